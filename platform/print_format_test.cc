// Tests of the stub's printf: each conversion it formats against the C library's own, and what
// it does with those it does not format and with a stream that refuses bytes.
#include "platform/print_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The bytes print_formatted writes, through a memory stream, with its return value.
struct Printed {
  std::string text;
  int result;
};

// Turns a plain argument list into the va_list that print_formatted takes, on a stream of the
// test's choosing.
[[gnu::format(printf, 2, 3)]] int print_to(FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = print_formatted(out, format, args);
  va_end(args);
  return result;
}

[[gnu::format(printf, 1, 2)]] Printed ours(const char* format, ...) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  va_list args;
  va_start(args, format);
  const int result = print_formatted(out, format, args);
  va_end(args);
  // The memory stream sets data and size reliably only once flushed or closed, so both are read
  // after this. The buffer then belongs to the caller, who frees it after copying.
  fclose(out);
  Printed printed{std::string(data, size), result};
  free(data);
  return printed;
}

[[gnu::format(printf, 1, 2)]] std::string theirs(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length even when it truncates, so expected texts must stay below
  // 2048 bytes or the string would read past text.
  const int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::string(text, static_cast<size_t>(length));
}

// Both printfs on the same arguments: the same bytes, and the count of them returned.
#define EXPECT_LIKE_C(...)                                            \
  do {                                                                \
    SCOPED_TRACE(#__VA_ARGS__);                                       \
    const Printed printed = ours(__VA_ARGS__);                        \
    EXPECT_EQ(printed.text, theirs(__VA_ARGS__));                     \
    EXPECT_EQ(printed.result, static_cast<int>(printed.text.size())); \
  } while (false)

TEST(PrintFormat, SignedNumbersAsTheCLibraryWritesThem) {
  EXPECT_LIKE_C("plain text, 100%% sure");
  EXPECT_LIKE_C("%d %d %d %d", 0, -1, INT_MIN, INT_MAX);
  // '-' overrides '0', and so does a precision.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  EXPECT_LIKE_C("[%5d] [%-5d] [%05d] [%+d] [% d] [%+05d] [%-05d]", 42, 42, -42, 42, 42, -42, 42);
  // Precision sets the least number of digits, so 0 with "%.0d" leaves empty brackets, and -7 with
  // "%8.3d" is "-007" after four spaces.
  EXPECT_LIKE_C("[%.3d] [%.0d] [%.0d] [%8.3d] [%08.3d] [%-8.3d]", 7, 0, 5, -7, 7, 7);
#pragma GCC diagnostic pop
  // Width -6 means left-aligned in 6 columns; precision -1 means none, so 3 prints as "3".
  EXPECT_LIKE_C("[%*d] [%*d] [%.*d] [%.*d]", 6, 1, -6, 1, 4, 3, -1, 3);
  // The values 300 and 70000 exceed signed char and short on purpose: they print as 44 and 4464.
  EXPECT_LIKE_C("%ld %lld %hhd %hd %jd %td %zd", LONG_MIN, LLONG_MIN, 300, 70000, INTMAX_MAX,
                static_cast<ptrdiff_t>(-9), static_cast<ssize_t>(-3));
  EXPECT_LIKE_C("WQ4%04d:  %i", 12, -5);
}

TEST(PrintFormat, UnsignedNumbersInEachBase) {
  EXPECT_LIKE_C("%u %lu %llu %zu %hhu %hu", UINT_MAX, ULONG_MAX, ULLONG_MAX, SIZE_MAX, 300u,
                70000u);
  EXPECT_LIKE_C("File: %6lu [%-10lu] [%010lu]", 17ul, 3ul, 99ul);
  // The 0x counts towards the width: 255 with "%#08x" is "0x0000ff". Zero has no prefix, and with
  // precision 0 no digits either.
  EXPECT_LIKE_C("%x %X %#x %#X %#x %08x %#08x %#.0x", 255u, 255u, 255u, 255u, 0u, 255u, 255u, 0u);
  // The '#' puts one 0 in front, so 8 is "010", yet 0 stays a single "0", even with precision 0.
  EXPECT_LIKE_C("%o %#o %#o %#.0o %#5o %.4o", 8u, 8u, 0u, 0u, 8u, 8u);
  EXPECT_LIKE_C("%lx %llX %jx", ULONG_MAX, ULLONG_MAX, UINTMAX_MAX);
}

TEST(PrintFormat, CharactersAndTextsWithWidthAndPrecision) {
  EXPECT_LIKE_C("[%c] [%3c] [%-3c]", 'A', 'b', 'c');
  EXPECT_LIKE_C("[%s] [%5s] [%-5s] [%.2s] [%.0s] [%7.3s]", "abc", "abc", "abc", "abc", "abc",
                "abcdef");
  // A precision bounds what is read: the text needs no NUL after it.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_LIKE_C("\"%.*s\" \"%.*s\"", 3, unterminated, 2, unterminated);
  EXPECT_LIKE_C("%s", "");
  const char* volatile none = nullptr;
  // Compared with a fixed text, because C leaves a null %s argument undefined.
  EXPECT_EQ(ours("%s|", none).text, "(null)|");
}

TEST(PrintFormat, OutputLongerThanOneGatherIsWholeAndCounted) {
  const std::string long_text(1000, 'q');
  // These 1002 bytes fill the 256-byte buffer three times and leave 234 for the last flush.
  EXPECT_LIKE_C("<%s>", long_text.c_str());
  // Here the padding, not the text, crosses the end of the buffer.
  EXPECT_LIKE_C("%300d|%-300u|", -1, 2u);
  const Printed printed = ours("%s", long_text.c_str());
  EXPECT_EQ(printed.result, 1000);
}

TEST(PrintFormat, PointersAsMuslWritesThem) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "the figures are for 64-bit pointers";
  // The form of %p is left to each C library, so the expected text is written out.
  EXPECT_EQ(ours("%p", reinterpret_cast<void*>(0x1234)).text, "0x0000000000001234");
  // A null address has magnitude 0, which drops the 0x but keeps the 16 digits.
  EXPECT_EQ(ours("%p", static_cast<void*>(nullptr)).text, "0000000000000000");
}

TEST(PrintFormat, UnformattedConversionsStandAsWrittenAndKeepTheArgumentsInStep) {
  // Had 1.5 not been fetched, %d could read the wrong argument.
  EXPECT_EQ(ours("%f|%d", 1.5, 7).text, "%f|7");
  EXPECT_EQ(ours("%8.2Lf|%s", 2.5L, "after").text, "%8.2Lf|after");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  // An unknown letter takes no argument, so 3 still belongs to %d.
  EXPECT_EQ(ours("%w|%d", 3).text, "%w|3");
  EXPECT_EQ(ours("ends in %").text, "ends in %");
#pragma GCC diagnostic pop
}

TEST(PrintFormat, AStreamThatRefusesBytesGivesMinusOne) {
  FILE* read_only = fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  // The short line waits in the buffer until the final flush, whose fwrite fails on a stream
  // opened for reading.
  EXPECT_EQ(print_to(read_only, "%d lines", 3), -1);
  fclose(read_only);
}

}  // namespace
