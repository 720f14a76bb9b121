#include "core/fatal.h"

#include <cstdio>

namespace {

// Return codes are the host's 16-bit error numbers, shown as signed values.
int as_code(int value) { return static_cast<int16_t>(value); }

// Prints the prefix and the message with the arguments that its type names, then ends the run.
template <typename Message, typename... Args>
[[noreturn]] void print_and_exit(const Message& message, Args... args) {
  std::printf("WQ4%04d:  ", message.number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::printf(message.format, args...);
#pragma GCC diagnostic pop
  DosExit(static_cast<uint32_t>(message.number));
}

}  // namespace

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
