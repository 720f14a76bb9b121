/*
 * Accepts or refuses a command of counted bytes in place.
 */
#include "extract/setup_command.h"

#include <cstring>

StoredCommand finish_setup_command(char (&command)[kSetupCommandSize], uint32_t length) {
  // The upper bound keeps the NUL below inside the buffer.
  if (length == 0 || length > kMaxSetupCommand) return StoredCommand::kDamaged;
  if (std::memchr(command, '\0', length) != nullptr) return StoredCommand::kDamaged;
  command[length] = '\0';
  return StoredCommand::kFound;
}
