// The tree's own parts in a file made by wq4zip: the extension block's records read and checked
// before anything is written, and its links and empty directories made after the files.
//
// Format notes (the block's bytes are in archive/extension_block.h):
// - Only a marked trailer whose reserved2 places a block that holds the magic and ends exactly at
//   archive_offset has one; any other file is read as before, and nothing here changes its run.
// - The block is read record by record from the file into fixed buffers. A record that reaches
//   past the block's end, a link or directory record whose fields do not fit, an offset record
//   that is not 4 bytes or a checksum record that does not hold one CRC for the trailer and one
//   per entry is damage: message 12 with entry number 0.
// - The checksum's first CRC covers the trailer and the block (the checksum and signature
//   payloads as zeros); a mismatch is message 12 with entry 0. Then every entry's header and name
//   are read once, in order, and each is compared with its CRC; the first that disagrees is
//   message 12 with its number (from 1). All this comes before any file is written.
// - Links and empty directories are restored with the stored directories (/D) only, like the
//   tree they belong to, and only when their stored names are selected by the patterns. A link's
//   target that is absolute, or whose ".." components lead above the write root from the link's
//   directory, is message 11 naming the link, before anything is written. A link is made only in
//   a directory reached from the write root through real directories, so that the count by names
//   holds: a symbolic link on the way is message 11 naming the link, and nothing is made for it.
#pragma once

#include "extract/setup_command.h"

// Walks the block of the run's archive once, when it has one, right after the trailer is read:
// every record is checked and fed to the block's checksum, the first setup command record is
// taken into command, the stored offset from UTC is set for every stamp that follows, and what
// ends the run is kept for prepare_tree_records. Returns the command's state (kNone without a
// block or command). Ends the run only when the file cannot be read.
[[nodiscard]] StoredCommand read_tree_block(char (&command)[kSetupCommandSize]);

// Ends the run for what read_tree_block found, in the block's order, with the output paths under
// target_directory: the records, the checksum
// over the trailer, the block and every entry's header and name, and (not in information mode)
// the links' targets against the output paths under target_directory. A listing of a whole file
// is the same as without the block; a trailer whose stored options were changed, say to list
// instead of restoring, is damage like any other. Ends the run with message 12 or 11 as above.
// Leaves the archive's position anywhere: the caller seeks to the first entry afterwards.
void prepare_tree_records(const char* target_directory);

// Makes the empty directories (their bits less the umask), then the symbolic links, under
// target_directory, after every file of the run (not in information or test mode). A directory
// or link that cannot be made ends the run with message 3 naming its path; a link whose path
// passes through a symbolic link, with message 11 naming the link.
void restore_tree_records(const char* target_directory);
