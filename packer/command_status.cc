/*
 * Puts messages on standard error and settles exit statuses: a refusal passes from bad_value
 * through usage_error to print_error, and with_output_written lets a failed flush of standard
 * output override the command's own status.
 */
#include "packer/command_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packer/printable_text.h"

namespace packer {

void print_error(const std::string& message) {
  std::fprintf(stderr, "wq4zip: %s\n", message.c_str());
}

int usage_error(const std::string& message) {
  print_error(message);
  std::fprintf(stderr, "Try 'wq4zip --help' for more information.\n");
  return kBadUsage;
}

int bad_value(const std::string& option, const std::string& value, const std::string& hint) {
  return usage_error("bad " + option + " '" + printable(value) + "': " + hint);
}

bool output_written(std::string* error) {
  // ferror catches a write that failed earlier, when the buffer filled, even if the last flush has
  // nothing left to do and succeeds.
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return true;
  // Copied before the string work below, which may change errno.
  const int error_number = errno;
  *error = std::string("cannot write standard output: ") +
           (error_number != 0 ? std::strerror(error_number) : "write error");
  return false;
}

int with_output_written(int status) {
  std::string error;
  if (output_written(&error)) return status;
  print_error(error);
  return kFailure;
}

}  // namespace packer
