// Stored names: the base part and the relative part of every entry's name, formed and checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_layout.h"

namespace packer {

// A stored name is \base/rel\path: the base part, one forward slash, the relative part. The base
// of the host's root directory is empty, which gives /rel\path; the extractor forms the same
// output paths from that as from any other base (rooted: the drive's root plus rel\path). A
// stored name holds at most 255 characters and its NUL.
inline constexpr size_t kMaxStoredNameCharacters = kStoredNameSize - 1;

// Why a base or a stored name cannot be formed.
enum class NameResult : uint8_t {
  kOk,
  kBaseNotRooted,     // a --base text that does not begin with a backslash
  kBaseHasSlash,      // a --base text with a forward slash: the slash divides base from rel
  kEmptyComponent,    // two separators in a row inside a base
  kDotComponent,      // a component "." or ".."
  kBackslashInName,   // a host name holding a backslash, which would split it in two
  kControlCharacter,  // a byte below 0x20 or 0x7F
  kTooLong,           // more than 255 characters
  kEmptyRelative,     // no file name at all
};
[[nodiscard]] const char* describe(NameResult result);

// The base part of a host directory: its absolute path with each '/' as '\' ("/home/u/app" gives
// "\home\u\app", "/" gives ""). The path must be absolute and normal (no "." or "..").
[[nodiscard]] NameResult base_from_host_directory(std::string_view absolute_directory,
                                                  std::string* base);
// The base part given on the command line: a backslash, then components separated by single
// backslashes; one trailing backslash is dropped, so "\" alone is the root's empty base.
[[nodiscard]] NameResult base_from_text(std::string_view text, std::string* base);
// The stored name of a file: base, '/', and its host path relative to the source directory with
// each '/' as '\'.
[[nodiscard]] NameResult form_stored_name(std::string_view base, std::string_view relative,
                                          std::string* stored_name);

// For each stored link name, the index of another of them whose path its path lies below as the
// stub restores them (lies_beneath_link: at the relative parts, or at the whole names), or
// kNotBeneathLink. The stub refuses such a link: it makes links through real directories only.
// With exact_case, the link's path must begin the name's as written, not only with a to z
// folded: names that differ only in case are a clash of their own, which create reports.
inline constexpr size_t kNotBeneathLink = static_cast<size_t>(-1);
[[nodiscard]] std::vector<size_t> links_beneath_links(const std::vector<std::string>& names,
                                                      bool exact_case);

}  // namespace packer
