#include "core/fatal.h"

#include <cstdio>
#include <cstring>

#include "core/shown_text.h"

namespace {

// The format's literal rest, "%%" printed as '%'.
void print_format_rest(const char* rest) {
  for (const char* p = rest; *p != '\0'; ++p) {
    std::putchar(*p);
    if (p[0] == '%' && p[1] == '%') ++p;
  }
}

// Return codes are the host's 16-bit error numbers, shown as signed values.
int as_code(int value) { return static_cast<int16_t>(value); }

// The longest conversion a message may hold ("%-10lu" and its NUL, with room to spare).
constexpr size_t kConversionSize = 16;

// Prints one argument by the conversion written for it (conversion[0, length) is "%d", "%lu",
// with any flags and width): numbers through printf, texts with their control bytes shown as '?'.
template <typename Number>
void print_argument(const char* conversion, size_t length, Number value) {
  char spelled[kConversionSize] = {};
  std::memcpy(spelled, conversion, length < kConversionSize - 1 ? length : kConversionSize - 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::printf(spelled, value);
#pragma GCC diagnostic pop
}
void print_argument(const char*, size_t, const char* text) { print_shown(text); }

// Prints the format up to its next conversion, then that conversion with the argument, and moves
// *format past it. The message types guarantee one conversion per argument, in order.
template <typename Arg>
void print_next(const char** format, Arg arg) {
  const char* p = *format;
  for (;;) {
    if (*p == '\0') {
      *format = p;
      return;
    }
    if (p[0] == '%' && p[1] == '%') {
      std::putchar('%');
      p += 2;
      continue;
    }
    if (*p == '%') break;
    std::putchar(*p++);
  }
  const char* start = p++;
  while (*p == '-' || (*p >= '0' && *p <= '9')) ++p;
  while (*p == 'l') ++p;
  if (*p != '\0') ++p;
  print_argument(start, static_cast<size_t>(p - start), arg);
  *format = p;
}

FatalHook fatal_hook = nullptr;
void* fatal_hook_context = nullptr;

// Prints the prefix and the message with the arguments that its type names, then ends the run.
template <typename Message, typename... Args>
[[noreturn]] void print_and_exit(const Message& message, Args... args) {
  if (FatalHook hook = fatal_hook) {
    fatal_hook = nullptr;
    hook(fatal_hook_context);
  }
  std::printf("WQ4%04d:  ", message.number);
  const char* rest = message.format;
  (print_next(&rest, args), ...);
  print_format_rest(rest);
  DosExit(static_cast<uint32_t>(message.number));
}

}  // namespace

void set_fatal_hook(FatalHook hook, void* context) {
  fatal_hook = hook;
  fatal_hook_context = context;
}

void fatal_message(CodeMessage message, int code) { print_and_exit(message, as_code(code)); }

void fatal_message(CodeTextMessage message, int code, const char* text) {
  print_and_exit(message, as_code(code), text);
}

void fatal_message(TextMessage message, const char* text) { print_and_exit(message, text); }

void fatal_message(TextCodeMessage message, const char* text, int code) {
  print_and_exit(message, text, as_code(code));
}

void fatal_message(EntryMessage message, unsigned long entry) { print_and_exit(message, entry); }

uint16_t checked_read(HFILE handle, void* buffer, uint16_t count) {
  uint16_t got = 0;
  APIRET rc = DosRead(handle, buffer, count, &got);
  if (rc != 0 || got != count) fatal_message(kMsgReadError, static_cast<int>(rc));
  return got;
}

uint16_t checked_write(HFILE handle, const void* buffer, uint16_t count) {
  uint16_t written = 0;
  APIRET rc = DosWrite(handle, buffer, count, &written);
  if (rc != 0 || written != count) fatal_message(kMsgWriteError, static_cast<int>(rc));
  return written;
}

uint32_t checked_seek(HFILE handle, int32_t distance, uint16_t method) {
  uint32_t position = 0;
  APIRET rc = DosChgFilePtr(handle, distance, method, &position);
  if (rc != 0) fatal_message(kMsgSeekError, static_cast<int>(rc));
  return position;
}
