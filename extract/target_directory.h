// The target directory and the creation of directories along a path.
//
// A target word may be relative to the current directory, relative to another drive's current
// directory, rooted, with or without a drive, with backslashes or forward slashes. It becomes one
// absolute form, a drive letter, a colon, a path and a final backslash, and every directory along
// it is submitted for creation before the archive is opened.
#pragma once

#include <cstddef>

// make_absolute's work buffer: the absolute form holds at most 255 characters and the NUL.
inline constexpr size_t kAbsolutePathSize = 256;

// Writes the absolute form of argument into out (kAbsolutePathSize bytes): the drive prefix as
// given or the current drive's, then, for a relative remainder, a backslash, the drive's current
// directory and a backslash before it. Returns false, with out empty, when the form would not fit
// (the drive's current directory included), or when it needs a current directory that is unknown.
[[nodiscard]] bool make_absolute(const char* argument, char* out);

// Makes argument the absolute target directory in target (kTargetDirectorySize bytes), ending in a
// backslash, and submits every directory along it for creation. A target that does not fit, or a
// forward-slash target that can be neither entered nor created, ends the run with message 7.
void set_target_directory(const char* argument, char* target);

// Submits a creation request for every directory along path up to its last backslash, outermost
// first, the drive alone included; every failure is ignored.
void make_directories(const char* path);
