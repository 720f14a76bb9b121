// The setup command that a file made by wq4zip may store in its extension block, taken from the
// block's one walk for the run to start once every entry is restored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/extension_block.h"

// The command's text and its NUL.
inline constexpr size_t kSetupCommandSize = kMaxSetupCommand + 1;

enum class StoredCommand : uint8_t {
  kNone,     // no block, or a block without a command record
  kFound,    // the command is in the buffer, NUL-ended
  kDamaged,  // the block's records do not fit it, or the command is empty, too long or holds a NUL
};

// Judges the `length` bytes of the block's first setup command record, read into command by the
// block's one walk (tree_records.h, read_tree_block), and ends them with a NUL: kDamaged when
// the command is empty, too long or holds a NUL.
[[nodiscard]] StoredCommand finish_setup_command(char (&command)[kSetupCommandSize],
                                                 uint32_t length);
