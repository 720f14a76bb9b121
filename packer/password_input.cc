/*
 * Reads a password line into the caller's buffer, from a given descriptor or from the controlling
 * terminal with its echo off. Both ways go through read_line, and line_error turns its result into
 * a message. On the terminal a guard object installs handlers that only note a signal; read_line
 * sees the note when its read is interrupted, and the guard puts the terminal back before it
 * raises the signal again.
 */
#include "packer/password_input.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace packer {

namespace {

// The signals that may end the program while the terminal's echo is off: they are caught, the
// echo is put back, and the signal is raised again with its old handling.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
volatile std::sig_atomic_t caught_signal = 0;
extern "C" void note_signal(int number) { caught_signal = number; }

enum class LineResult { kOk, kEnd, kTooLong, kFailed, kSignal };

// One line from fd into the password, a byte at a time.
LineResult read_line(int fd, minisign::Password* password, int* error_number) {
  password->length = 0;
  bool any = false;
  for (;;) {
    char c;
    // Single bytes take nothing past the newline, so a following line stays unread for the next
    // call.
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (caught_signal != 0) return LineResult::kSignal;
      continue;
    }
    if (got < 0) {
      *error_number = errno;
      return LineResult::kFailed;
    }
    // Input that ends without a newline still counts as a line if it had any bytes. An empty line
    // is kOk with length 0, while an end at once is kEnd.
    if (got == 0) return any ? LineResult::kOk : LineResult::kEnd;
    any = true;
    if (c == '\n') break;
    // Tested before storing, so a line that exactly fills the buffer is accepted when its newline
    // comes next.
    if (password->length == password->bytes.size()) {
      // Drain the rest of the line so that it is not read as something else.
      while (read(fd, &c, 1) == 1 && c != '\n') {
      }
      return LineResult::kTooLong;
    }
    password->bytes.data()[password->length++] = static_cast<uint8_t>(c);
  }
  // A line ending in "\r\n" loses both characters: "abc\r\n" gives length 3.
  if (password->length > 0 && password->bytes.data()[password->length - 1] == '\r') {
    --password->length;
  }
  return LineResult::kOk;
}

bool line_error(LineResult result, int error_number, const std::string& where, std::string* error) {
  switch (result) {
    case LineResult::kOk:
      return true;
    case LineResult::kEnd:
      *error = "no password: " + where + " ended";
      break;
    case LineResult::kTooLong:
      *error = "the password is over " + std::to_string(minisign::kMaxPasswordSize) + " bytes";
      break;
    case LineResult::kFailed:
      *error = "cannot read the password from " + where + ": " + std::strerror(error_number);
      break;
    case LineResult::kSignal:
      *error = "interrupted";
      break;
  }
  return false;
}

// The terminal with its echo off for as long as this lives.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    caught_signal = 0;
    struct sigaction action;
    // Zeroed flags leave out SA_RESTART, so a caught signal makes a waiting read fail with EINTR
    // instead of resuming.
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &action, &old_actions_[i]);
    }
    if (tcgetattr(fd_, &old_) == 0) {
      termios quiet = old_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // The newline is still echoed, so the cursor moves on after Enter although the password
      // stays hidden.
      quiet.c_lflag |= ECHONL;
      // TCSAFLUSH drops input typed before the prompt. restore_ stays false unless the change
      // succeeded, so the destructor never applies settings that were not read.
      restore_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~QuietTerminal() {
    if (restore_) tcsetattr(fd_, TCSAFLUSH, &old_);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &old_actions_[i], nullptr);
    }
    // Raised last, with the echo and the old actions back in place, because the old handling may
    // end the process here.
    if (caught_signal != 0) raise(caught_signal);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  int fd_;
  termios old_{};
  bool restore_ = false;
  struct sigaction old_actions_[std::size(kEndingSignals)];
};

void say(int fd, const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    ssize_t done = write(fd, text, left);
    // An interrupted write is retried and a short one continues where it stopped; after another
    // failure the rest of the text is dropped.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    left -= static_cast<size_t>(done);
  }
}

bool ask_terminal(const char* prompt, bool confirm, minisign::Password* password,
                  std::string* error) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    *error = "no terminal to ask for the password on; give it through --password-fd N";
    return false;
  }
  bool ok = false;
  {
    // The inner block ends this object before tty is closed, as its destructor still needs the
    // descriptor.
    QuietTerminal quiet(tty);
    int error_number = 0;
    say(tty, prompt);
    LineResult result = read_line(tty, password, &error_number);
    ok = line_error(result, error_number, "the terminal", error);
    if (ok && confirm) {
      minisign::Password again;
      say(tty, "Password (once more): ");
      result = again.bytes.valid() ? read_line(tty, &again, &error_number) : LineResult::kFailed;
      ok = line_error(result, error_number, "the terminal", error);
      // The lengths are compared first, since sodium_memcmp reads the same number of bytes from
      // both buffers.
      if (ok && (again.length != password->length ||
                 sodium_memcmp(again.bytes.data(), password->bytes.data(), again.length) != 0)) {
        *error = "the two passwords differ";
        ok = false;
      }
    }
  }
  close(tty);
  return ok;
}

}  // namespace

bool read_password(const PasswordOrigin& origin, const char* prompt, bool confirm,
                   minisign::Password* password, std::string* error) {
  if (!password->bytes.valid()) {
    *error = "no locked memory could be had for the password";
    return false;
  }
  // The prompt and the confirmation apply only to the terminal; a descriptor is read once.
  if (origin.fd < 0) return ask_terminal(prompt, confirm, password, error);
  int error_number = 0;
  // A signal noted by an earlier terminal prompt must not make an interrupted read here return
  // kSignal.
  caught_signal = 0;
  LineResult result = read_line(origin.fd, password, &error_number);
  return line_error(result, error_number, "descriptor " + std::to_string(origin.fd), error);
}

}  // namespace packer
