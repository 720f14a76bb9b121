/*
 * Formats printf-style text into a small buffer and hands it to a stdio stream in blocks.
 * print_formatted walks the format, sending literal stretches straight to put and each conversion
 * to put_conversion, which parses it into a Conversion, fetches the argument and goes on to
 * put_integer or put_padded. All output passes through put, which shares one Printer with flush.
 * The buffer must be flushed once more at the end, before the result is judged.
 */
#include "platform/print_format.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Bytes gathered before they are handed to the stream: the longest of the stub's lines but those
// that name long paths.
constexpr size_t kGatherSize = 256;

// Nothing here has a default value, so the counters and out must be set before the first put. Only
// the first used bytes of gathered are meaningful.
struct Printer {
  FILE* out;
  size_t used;   // bytes of gathered waiting
  size_t total;  // bytes formatted so far
  bool refused;  // the stream took fewer bytes than it was given
  char gathered[kGatherSize];
};

// A short write is only remembered in refused, which stays set. used returns to 0 either way, so
// put finds room again and formatting runs on to the end.
void flush(Printer& p) {
  if (p.used != 0 && std::fwrite(p.gathered, 1, p.used, p.out) != p.used) p.refused = true;
  p.used = 0;
}

void put(Printer& p, const char* bytes, size_t count) {
  // Counted when asked for, not when written, in a size_t that can pass INT_MAX.
  p.total += count;
  while (count != 0) {
    // A full buffer is flushed only when another byte arrives, so room is at least 1 and the loop
    // advances. With 250 bytes waiting, 300 more go in as 6, 256 and 38, with a flush before each
    // of the last two.
    if (p.used == kGatherSize) flush(p);
    const size_t room = kGatherSize - p.used;
    const size_t now = count < room ? count : room;
    std::memcpy(p.gathered + p.used, bytes, now);
    p.used += now;
    bytes += now;
    count -= now;
  }
}

void put_repeated(Printer& p, char c, size_t count) {
  char run[16];
  std::memset(run, c, sizeof run);
  // A count of 40 goes out as runs of 16, 16 and 8.
  while (count != 0) {
    const size_t now = count < sizeof run ? count : sizeof run;
    put(p, run, now);
    count -= now;
  }
}

enum class Length {
  kInt,
  kChar,
  kShort,
  kLong,
  kLongLong,
  kMax,
  kSize,
  kPointerDifference,
  kLongDouble
};

struct Conversion {
  bool left = false;   // '-': padded on the right
  bool plus = false;   // '+': a sign also before positive numbers
  bool space = false;  // ' ': a space there instead
  bool alt = false;    // '#': 0x before hexadecimal, a leading 0 in octal
  bool zero = false;   // '0': padded with zeros after the sign
  size_t width = 0;
  int precision = -1;  // -1 when none was given
  Length length = Length::kInt;
};

// Parses a decimal number at *p, moving *p past it; large values stop growing at INT_MAX.
int parse_number(const char** p) {
  long value = 0;
  while (**p >= '0' && **p <= '9') {
    value = value * 10 + (**p - '0');
    // Clamping at each digit keeps the next value * 10 + 9 within a 64-bit long. Without any digit
    // the result is 0, which is what "%.d" needs for its precision.
    if (value > INT_MAX) value = INT_MAX;
    ++*p;
  }
  return static_cast<int>(value);
}

// Pads to the width around prefix, precision zeros and digits, as C's printf does: spaces before
// (or after, with '-'), or zeros after the prefix with '0' and no precision.
void put_padded(Printer& p, const Conversion& c, const char* prefix, size_t prefix_length,
                size_t zeros, const char* digits, size_t digit_count) {
  const size_t body = prefix_length + zeros + digit_count;
  // The comparison comes first because the unsigned subtraction would wrap when the body is wider
  // than the field.
  const size_t pad = c.width > body ? c.width - body : 0;
  const bool zero_pad = c.zero && !c.left;
  if (!c.left && !zero_pad) put_repeated(p, ' ', pad);
  put(p, prefix, prefix_length);
  // Zero padding follows the sign: -42 with "%+05d" has a body of 3 and a pad of 2, giving
  // "-0042".
  put_repeated(p, '0', zeros + (zero_pad ? pad : 0));
  put(p, digits, digit_count);
  if (c.left) put_repeated(p, ' ', pad);
}

// An integer conversion of magnitude with its sign ("" when none): digits in base 8, 10 or 16.
void put_integer(Printer& p, Conversion c, uintmax_t magnitude, const char* sign, unsigned base,
                 bool upper) {
  // One byte needs at most three octal digits, the longest of the three bases, so any uintmax_t
  // fits.
  char digits[3 * sizeof(uintmax_t) + 1];
  char* end = digits + sizeof digits;
  char* first = end;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits are stored from the end backwards. Zero produces none here and leaves count at 0; its
  // single 0 comes from the zeros computed below.
  for (uintmax_t rest = magnitude; rest != 0; rest /= base) *--first = symbols[rest % base];
  size_t count = static_cast<size_t>(end - first);
  char prefix[2] = {};
  size_t prefix_length = 0;
  if (sign[0] != '\0') prefix[prefix_length++] = sign[0];
  // Zero gets no 0x, so "%#x" of 0 is "0".
  if (base == 16 && c.alt && magnitude != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';
  }
  if (base == 8 && c.alt && c.precision <= static_cast<int>(count))
    c.precision = static_cast<int>(count) + 1;
  if (c.precision >= 0) c.zero = false;
  // Zero with precision 0 has no digits; otherwise zero is written as one digit 0.
  size_t zeros = 0;
  if (magnitude == 0 && c.precision == 0) {
    count = 0;
  } else {
    size_t least = c.precision < 0 ? 1 : static_cast<size_t>(c.precision);
    // least must not fall below count, or the subtraction would wrap. 7 with "%.3d" has least 3
    // and count 1, so two zeros make "007"; 5 with "%.0d" has least raised from 0 to 1 and gets
    // none.
    if (least < count + (magnitude == 0 ? 1 : 0)) least = count + (magnitude == 0 ? 1 : 0);
    zeros = least - count;
  }
  put_padded(p, c, prefix, prefix_length, zeros, first, count);
}

// Variadic char and short arguments arrive promoted to int, so they are fetched as int and then
// narrowed: 300 with hh becomes 44. The list is passed by pointer so that the caller's position
// advances too.
intmax_t signed_argument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort:
      return static_cast<short>(va_arg(*args, int));
    case Length::kLong:
      return va_arg(*args, long);
    case Length::kLongLong:
      return va_arg(*args, long long);
    case Length::kMax:
      return va_arg(*args, intmax_t);
    case Length::kSize:
      return va_arg(*args, std::make_signed_t<size_t>);
    case Length::kPointerDifference:
      return va_arg(*args, ptrdiff_t);
    case Length::kInt:
    case Length::kLongDouble:
      break;
  }
  return va_arg(*args, int);
}

// Mirrors signed_argument with unsigned types: 70000 with h becomes 70000 - 65536 = 4464.
uintmax_t unsigned_argument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLong:
      return va_arg(*args, unsigned long);
    case Length::kLongLong:
      return va_arg(*args, unsigned long long);
    case Length::kMax:
      return va_arg(*args, uintmax_t);
    case Length::kSize:
      return va_arg(*args, size_t);
    case Length::kPointerDifference:
      return va_arg(*args, std::make_unsigned_t<ptrdiff_t>);
    case Length::kInt:
    case Length::kLongDouble:
      break;
  }
  return va_arg(*args, unsigned);
}

// Formats one conversion, *format just past its '%', and moves *format past it.
void put_conversion(Printer& p, const char** format, va_list* args) {
  // Points at the '%' itself, so that a conversion not handled below can be copied out as written.
  const char* start = *format - 1;
  const char* f = *format;
  Conversion c;
  // Flags come in any order and may repeat. A 0 counts as a flag only before the width: "%08d" has
  // flag 0 and width 8, "%10d" just width 10.
  for (;; ++f) {
    if (*f == '-') {
      c.left = true;
    } else if (*f == '+') {
      c.plus = true;
    } else if (*f == ' ') {
      c.space = true;
    } else if (*f == '#') {
      c.alt = true;
    } else if (*f == '0') {
      c.zero = true;
    } else {
      break;
    }
  }
  // Width, precision and value must be fetched in this order, the order in which the caller passes
  // them.
  if (*f == '*') {
    ++f;
    const int width = va_arg(*args, int);
    if (width < 0) c.left = true;
    // Negating as unsigned also works for INT_MIN, whose positive value does not fit an int.
    c.width = width < 0 ? 0u - static_cast<unsigned>(width) : static_cast<unsigned>(width);
  } else {
    c.width = static_cast<size_t>(parse_number(&f));
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      ++f;
      const int precision = va_arg(*args, int);
      // A negative precision argument counts as none given.
      c.precision = precision < 0 ? -1 : precision;
    } else {
      c.precision = parse_number(&f);
    }
  }
  switch (*f) {
    case 'h':
      c.length = f[1] == 'h' ? Length::kChar : Length::kShort;
      f += f[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      c.length = f[1] == 'l' ? Length::kLongLong : Length::kLong;
      f += f[1] == 'l' ? 2 : 1;
      break;
    case 'j':
      c.length = Length::kMax;
      ++f;
      break;
    case 'z':
      c.length = Length::kSize;
      ++f;
      break;
    case 't':
      c.length = Length::kPointerDifference;
      ++f;
      break;
    case 'L':
      c.length = Length::kLongDouble;
      ++f;
      break;
    default:
      break;
  }
  const char conversion = *f;
  // The terminating NUL is not stepped over, so the loop in print_formatted still sees the end of
  // a format such as "ends in %".
  if (conversion != '\0') ++f;
  *format = f;
  switch (conversion) {
    case 'd':
    case 'i': {
      const intmax_t value = signed_argument(c.length, args);
      // Converted to unsigned before negating, because -INTMAX_MIN would overflow.
      const uintmax_t magnitude =
          value < 0 ? 0 - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
      const char* sign = value < 0 ? "-" : c.plus ? "+" : c.space ? " " : "";
      put_integer(p, c, magnitude, sign, 10, false);
      return;
    }
    case 'u':
      put_integer(p, c, unsigned_argument(c.length, args), "", 10, false);
      return;
    case 'o':
      put_integer(p, c, unsigned_argument(c.length, args), "", 8, false);
      return;
    case 'x':
    case 'X':
      put_integer(p, c, unsigned_argument(c.length, args), "", 16, conversion == 'X');
      return;
    case 'p': {
      c.alt = true;
      // Two digits for each byte of a pointer, 16 when pointers have 64 bits; a larger precision
      // stands.
      if (c.precision < static_cast<int>(2 * sizeof(void*)))
        c.precision = static_cast<int>(2 * sizeof(void*));
      const auto address = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
      put_integer(p, c, address, "", 16, false);
      return;
    }
    case 'c': {
      const char byte = static_cast<char>(va_arg(*args, int));
      // With the flag cleared, put_padded fills the width with spaces.
      c.zero = false;
      put_padded(p, c, "", 0, 0, &byte, 1);
      return;
    }
    case 's': {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) text = "(null)";
      size_t length = 0;
      // The precision is tested before the byte is read, so a text without a NUL is not read past
      // its precision.
      while ((c.precision < 0 || length < static_cast<size_t>(c.precision)) && text[length] != '\0')
        ++length;
      c.zero = false;
      put_padded(p, c, "", 0, 0, text, length);
      return;
    }
    // Reached when something stands between the two percent signs, as in "%5%"; the width is
    // ignored.
    case '%':
      put(p, "%", 1);
      return;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // The argument is fetched and dropped so that later conversions get their own. The type must
      // match, since long double and double can be passed differently.
      if (c.length == Length::kLongDouble) {
        (void)va_arg(*args, long double);
      } else {
        (void)va_arg(*args, double);
      }
      break;
    // No argument is consumed for an unknown letter.
    default:
      break;
  }
  put(p, start, static_cast<size_t>(f - start));
}

}  // namespace

int print_formatted(FILE* out, const char* format, va_list args) {
  Printer p;
  p.out = out;
  p.used = 0;
  p.total = 0;
  p.refused = false;
  va_list rest;
  // Where va_list is an array type, a parameter of it is really a pointer and its address has the
  // wrong type for put_conversion. A local copy has the right one.
  va_copy(rest, args);
  const char* f = format;
  while (*f != '\0') {
    const char* percent = std::strchr(f, '%');
    const char* literal_end = percent != nullptr ? percent : f + std::strlen(f);
    put(p, f, static_cast<size_t>(literal_end - f));
    if (percent == nullptr) break;
    if (percent[1] == '%') {
      put(p, "%", 1);
      f = percent + 2;
      continue;
    }
    f = percent + 1;
    put_conversion(p, &f, &rest);
  }
  va_end(rest);
  // Short output first reaches the stream here, so refused is not final until this returns.
  flush(p);
  if (p.refused || p.total > INT_MAX) return -1;
  return static_cast<int>(p.total);
}
