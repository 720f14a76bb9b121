// The setup command that a file made by wq4zip may store in its extension block, read from the
// archive for the run to start once every entry is restored.
#pragma once

#include <cstddef>

#include "archive/extension_block.h"

// The command's text and its NUL.
inline constexpr size_t kSetupCommandSize = kMaxSetupCommand + 1;

// Reads the block's setup command record, if the archive (open, its trailer read) has a block
// that holds one, into command; false when there is none. The block is read record by record
// from the file. A block whose records do not fit it, or a command that is empty, longer than
// kMaxSetupCommand or holds a NUL, ends the run with message 12 for entry 0 before anything is
// written. The archive's position is left anywhere: the header check positions it again.
[[nodiscard]] bool read_setup_command(char (&command)[kSetupCommandSize]);
