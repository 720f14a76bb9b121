/*
 * Turns what the archive walk and the extension block reader found into phrases that list and test
 * can both print, so the two commands word the same damage alike. Functions that judge a record,
 * link or directory return a phrase, or null when there is nothing to report, and change nothing.
 * The checks on the block's names all go through tree_name_damage; link_damages builds on
 * link_damage and adds the check that needs all links at once.
 */
#include "packer/inspect_findings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "archive/entry_rules.h"
#include "archive/extension_block.h"
#include "archive/wq4zip_fields.h"
#include "packer/stored_name.h"

namespace packer {

void append_format(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what fitted: for 600 bytes it
  // returns 600 while the buffer holds 511 and a NUL. Without the min, append would read past the
  // buffer. A negative result is a formatting error and appends nothing.
  if (length > 0) out->append(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
}

const char* name_damage(const RecordInfo& record) {
  if (record.fault != RecordFault::kNone) return describe(record.fault);
  if (record.nul_inside) return "a NUL inside the stored name";
  return nullptr;
}

bool entry_matches_checksum(const ByteSource& source, const RecordInfo& record,
                            const BlockContents& block) {
  // Record numbers count from 1, so 0 has no checksum to compare with, nor has a number beyond the
  // list; both pass as not mismatched.
  if (!block.stored_block_crc || record.number == 0 ||
      record.number > block.stored_entry_crcs.size()) {
    return true;
  }
  // The CRC covers the header and name as they lie in the file, so these bytes are read again. If
  // they cannot be read, the entry counts as not matching.
  std::vector<uint8_t> bytes(kEntryHeaderSize + record.header.name_length);
  if (!source.read_at(record.offset, bytes.data(), bytes.size())) return false;
  return crc32_update(kCrc32Start, bytes.data(), bytes.size()) ==
         block.stored_entry_crcs[record.number - 1];
}

const char* tree_name_damage(const std::string& name) {
  switch (name_refusal(name.data(), name.size())) {
    case NameRefusal::kNone:
      return nullptr;
    case NameRefusal::kParentComponent:
      return "a \"..\" component in its stored name; the stub refuses it";
    case NameRefusal::kControlCharacter:
      return "a control byte in its stored name; the stub refuses it";
  }
  return "its stored name; the stub refuses it";
}

const char* directory_damage(const BlockDirectory& directory) {
  return tree_name_damage(directory.name);
}

const char* link_damage(const BlockLink& link) {
  if (const char* damage = tree_name_damage(link.name)) return damage;
  // Restored with its directories, the link lies deepest below the target: the strictest case.
  if (link_target_stays_beneath(link.target.c_str(), stored_name_depth(link.name.c_str(), false))) {
    return nullptr;
  }
  return "its target leads out of the tree; the stub refuses it";
}

std::vector<const char*> link_damages(const BlockContents& block) {
  std::vector<std::string> names;
  for (const BlockLink& link : block.links) names.push_back(link.name);
  // Whether a path runs through another link can be told only with all the names together, so they
  // are collected first. The result is indexed like block.links.
  const std::vector<size_t> beneath = links_beneath_links(names, false);
  std::vector<const char*> damages;
  for (size_t i = 0; i < block.links.size(); ++i) {
    const char* damage = link_damage(block.links[i]);
    // A link's own damage takes precedence, so one phrase per link is kept. Sound links keep their
    // null, which holds the indexes in step with the block.
    if (damage == nullptr && beneath[i] != kNotBeneathLink) {
      damage = "its path passes through another link of the file; the stub refuses it";
    }
    damages.push_back(damage);
  }
  return damages;
}

}  // namespace packer
