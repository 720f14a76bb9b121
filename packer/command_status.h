// What every wq4zip command reports the same way: its error lines, the usage refusal, and the
// check that standard output was written out.
#pragma once

#include <string>

namespace packer {

// Exit statuses: a job that failed, and a command line that was refused.
inline constexpr int kFailure = 1;
inline constexpr int kBadUsage = 2;

// "wq4zip: MESSAGE" on standard error.
void print_error(const std::string& message);

// The error line, then the pointer to --help; returns kBadUsage.
int usage_error(const std::string& message);

// The usage refusal of a word that an option does not take: "bad OPTION 'VALUE': HINT", the
// value made printable; returns kBadUsage.
int bad_value(const std::string& option, const std::string& value, const std::string& hint);

// Writes standard output out; false, with the reason in *error, when the host did not take it
// all (a full device, a closed descriptor). The reason is the errno of the last failed call,
// which is the failed write's.
bool output_written(std::string* error);

// A command's status once its standard output is written out: kFailure, with a message on
// standard error, when it could not be.
int with_output_written(int status);

}  // namespace packer
