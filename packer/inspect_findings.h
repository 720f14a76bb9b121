// What list and test both report about a file: the lines they format, a record's damage in the
// stub's terms, and a file the stub cannot reach.
#pragma once

#include <string>
#include <vector>

#include "packer/archive_walk.h"
#include "packer/block_contents.h"
#include "packer/byte_source.h"

namespace packer {

// Appends printf-formatted text (at most 511 bytes of it) to out.
void append_format(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Why the stub refuses a record, or null when it takes it: the stub's verdict on the record,
// then, stricter than the stub, a NUL inside the name (the stub would restore the name cut at
// it).
const char* name_damage(const RecordInfo& record);

// What a file too long for the stub's seeks is (trailer_within_reach).
inline constexpr const char* kOutOfReach =
    "the trailer lies beyond 2 GiB, where the stub's signed 32-bit seeks cannot reach: the stub "
    "refuses the whole file (message 4)";

// Whether the extension block's checksum of the record's header and name holds, as the stub
// checks it before it writes anything (message 12); true when the block has no checksum.
[[nodiscard]] bool entry_matches_checksum(const ByteSource& source, const RecordInfo& record,
                                          const BlockContents& block);
inline constexpr const char* kChecksumMismatch =
    "its header or name differs from the extension block's checksum";

// Why the stub refuses the stored name of a link or empty directory of the block (message 11),
// or null: the rule it applies to an entry's name (name_refusal).
[[nodiscard]] const char* tree_name_damage(const std::string& name);
// Why the stub refuses a link of the block (message 11), or null: its name (tree_name_damage),
// or its target, which is absolute or climbs above the directory the tree is restored into.
[[nodiscard]] const char* link_damage(const BlockLink& link);
// The same for each link of the block, in order, adding a link whose path passes through another
// link of the block: the stub makes links through real directories only.
[[nodiscard]] std::vector<const char*> link_damages(const BlockContents& block);
// Why the stub refuses an empty directory of the block, or null (tree_name_damage).
[[nodiscard]] const char* directory_damage(const BlockDirectory& directory);

}  // namespace packer
