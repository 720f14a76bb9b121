/*
 * Turns a failed host call into the end of the run. The checked wrappers make one host call each
 * and hand its return code to fatal_message. That function looks the number up in a constant
 * table, whose entry tells which variadic arguments to fetch, prints the line and exits with the
 * number as status. A caller that gets a value back therefore needs no error check of its own.
 */
#include "control/fatal.h"

#include <cstdarg>
#include <cstdio>

namespace {

// What a message's format takes, in order.
enum class Args { kCode, kCodeText, kText, kTextCode, kEntryNumber };

// The compiler cannot check a format taken from this table, so args must match the conversions in
// type and order; a mismatch makes va_arg read the wrong type.
struct Message {
  const char* format;
  Args args;
};

// Indexed by message number.
constexpr Message kMessages[] = {
    {"", Args::kCode},
    {"DosRead error rc=%d.\n", Args::kCode},
    {"DosWrite error rc=%d.\n", Args::kCode},
    {"DosOpen error rc=%d on %s.\n", Args::kCodeText},
    {"DosChgFilePtr seek error rc=%d.\n", Args::kCode},
    {"DosOpen error rc=%d on %s.\n", Args::kCodeText},
    {"Version error rc=%d.\n", Args::kCode},
    {"Invalid target directory %s.\n", Args::kText},
    {"Unable to set date/time rc=%d.\n", Args::kCode},
    {"Unable to set volume %s rc=%d.\n", Args::kTextCode},
    {"Explode error rc=%d on %s.\n", Args::kCodeText},
    {"Invalid file name %s.\n", Args::kText},
    {"Damaged archive entry %lu.\n", Args::kEntryNumber},
    {"Too many file patterns; at most %d.\n", Args::kCode},
};
// 14 entries give valid numbers 1 to 13; a new message must be appended at the index equal to its
// number.
constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

// Return codes are the host's 16-bit error numbers, shown as signed values.
int as_code(int value) { return static_cast<int16_t>(value); }

}  // namespace

void fatal_message(int number, ...) {
  std::printf("WQ4%04d:  ", number);
  // Number 0 or one past the table prints the prefix alone, fetches no arguments and still exits
  // with that number.
  if (number > 0 && number < kMessageCount) {
    const Message& m = kMessages[number];
    va_list ap;
    va_start(ap, number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (m.args) {
      case Args::kCode:
        std::printf(m.format, as_code(va_arg(ap, int)));
        break;
      case Args::kCodeText: {
        // Fetched in its own statement because C++ leaves the evaluation order of call arguments
        // open, and two va_arg calls in one printf could swap.
        int code = as_code(va_arg(ap, int));
        std::printf(m.format, code, va_arg(ap, const char*));
        break;
      }
      case Args::kText:
        std::printf(m.format, va_arg(ap, const char*));
        break;
      case Args::kTextCode: {
        const char* text = va_arg(ap, const char*);
        std::printf(m.format, text, as_code(va_arg(ap, int)));
        break;
      }
      case Args::kEntryNumber:
        std::printf(m.format, va_arg(ap, unsigned long));
        break;
    }
#pragma GCC diagnostic pop
    va_end(ap);
  }
  DosExit(static_cast<uint32_t>(number));
}

uint16_t checked_read(HFILE handle, void* buffer, uint16_t count) {
  uint16_t got = 0;
  APIRET rc = DosRead(handle, buffer, count, &got);
  // With 100 of 512 bytes read and rc 0, this still ends the run, showing rc=0.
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
