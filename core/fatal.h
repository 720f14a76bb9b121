// The numbered fatal messages and the checked file calls through which all archive and file
// input and output pass.
//
// A failure of the host system ends the run at once: fatal_message prints "WQ4nnnn:  " and the
// message, flushes standard output and exits with the message number as status. A text in a
// message (a name, a path, a label) is printed with its control bytes as '?' (shown_text.h).
// Nothing is retried. Files restored before stay as they are; a file not yet finished is the
// engine's to discard (before its message, or through the hook).
#pragma once

#include <cstdint>

#include "platform/doscalls.h"

namespace fatal_detail {

// Called only when a message's format does not take what its type passes: a call that is not a
// constant expression, so such a message does not compile.
void message_format_disagrees_with_its_type();

// Whether the printf format's conversions, in order and without flags or widths ("d", "lu"),
// spell `takes` ("ds": an int, then a text).
consteval bool format_takes(const char* format, const char* takes) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '0' || (*p >= '1' && *p <= '9')) ++p;
    do {
      if (*takes++ != *p) return false;
    } while (*p++ == 'l');
    --p;
  }
  return *takes == '\0';
}

consteval void check(const char* format, const char* takes) {
  if (!format_takes(format, takes)) message_format_disagrees_with_its_type();
}

}  // namespace fatal_detail

// What a message's format takes, in order.
enum class MessageTakes { kCode, kCodeText, kText, kTextCode, kEntryNumber };

// A message: its number, which is also the exit status of the run it ends, and its text. Each
// kind of message is a type for what its format takes, and every message is checked against its
// type when it compiles, so neither a format nor a call can disagree with the other.
template <MessageTakes kTakes>
struct Message {
  consteval Message(int n, const char* f) : number(n), format(f) {
    constexpr const char* kSpelled[] = {"d", "ds", "s", "sd", "lu"};
    fatal_detail::check(f, kSpelled[static_cast<int>(kTakes)]);
  }
  int number;
  const char* format;
};
using CodeMessage = Message<MessageTakes::kCode>;          // a host return code or a status
using CodeTextMessage = Message<MessageTakes::kCodeText>;  // a return code, then a path
using TextMessage = Message<MessageTakes::kText>;          // a path or a name
using TextCodeMessage = Message<MessageTakes::kTextCode>;  // a label, then a return code
using EntryMessage = Message<MessageTakes::kEntryNumber>;  // an entry number, counted from 1

// Every message of the run, formed here and nowhere else.
inline constexpr CodeMessage kMsgReadError{1, "DosRead error rc=%d.\n"};
inline constexpr CodeMessage kMsgWriteError{2, "DosWrite error rc=%d.\n"};
inline constexpr CodeTextMessage kMsgOpenOutputError{3, "DosOpen error rc=%d on %s.\n"};
inline constexpr CodeMessage kMsgSeekError{4, "DosChgFilePtr seek error rc=%d.\n"};
inline constexpr CodeTextMessage kMsgOpenArchiveError{5, "DosOpen error rc=%d on %s.\n"};
inline constexpr CodeMessage kMsgVersionError{6, "Version error rc=%d.\n"};
inline constexpr TextMessage kMsgInvalidTarget{7, "Invalid target directory %s.\n"};
inline constexpr CodeMessage kMsgSetDateError{8, "Unable to set date/time rc=%d.\n"};
inline constexpr TextCodeMessage kMsgSetVolumeError{9, "Unable to set volume %s rc=%d.\n"};
inline constexpr CodeTextMessage kMsgExplodeError{10, "Explode error rc=%d on %s.\n"};
inline constexpr TextMessage kMsgInvalidFileName{11, "Invalid file name %s.\n"};
inline constexpr EntryMessage kMsgDamagedEntry{12, "Damaged archive entry %lu.\n"};
inline constexpr CodeMessage kMsgTooManyPatterns{13, "Too many file patterns; at most %d.\n"};
// In files made by wq4zip only: the unpacked bytes disagree with the entry's CRC-32, and setting
// the restored file's permission bits failed.
inline constexpr TextMessage kMsgCrcError{14, "CRC error on %s.\n"};
inline constexpr CodeTextMessage kMsgSetPermissionsError{
    15, "Unable to set permissions rc=%d on %s.\n"};

// Each prints "WQ4nnnn:  " and the message with its arguments, flushes standard output and ends
// the run with the message number as exit status. A hook set with set_fatal_hook runs first
// (once: it is cleared before it runs), with the context it was set with, so that work running
// beside the caller can be stopped and its unfinished files discarded before the message. The
// hook must not end the run itself (it never calls fatal_message).
[[noreturn]] void fatal_message(CodeMessage message, int code);
[[noreturn]] void fatal_message(CodeTextMessage message, int code, const char* text);
[[noreturn]] void fatal_message(TextMessage message, const char* text);
[[noreturn]] void fatal_message(TextCodeMessage message, const char* text, int code);
[[noreturn]] void fatal_message(EntryMessage message, unsigned long entry);

using FatalHook = void (*)(void* context);
void set_fatal_hook(FatalHook hook, void* context);

// Reads exactly count bytes, or ends the run with message 1 (return code 0 for a short read).
uint16_t checked_read(HFILE handle, void* buffer, uint16_t count);
// Writes exactly count bytes, or ends the run with message 2 (return code 0 for a short write).
uint16_t checked_write(HFILE handle, const void* buffer, uint16_t count);
// Moves the file position, or ends the run with message 4; returns the new position.
uint32_t checked_seek(HFILE handle, int32_t distance, uint16_t method);
