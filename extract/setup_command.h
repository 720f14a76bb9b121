// The setup command that a file made by wq4zip may store in its extension block, read from the
// archive for the run to start once every entry is restored.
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

// Reads the block's setup command record, if the archive (open, its trailer read) has a block
// that holds one, into command. The block is read record by record from the file. The archive's
// position is left anywhere: the header check positions it again.
[[nodiscard]] StoredCommand read_setup_command(char (&command)[kSetupCommandSize]);
