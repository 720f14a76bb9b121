// Large transfers behind small calls: read-ahead and gathered writes for the handles that are
// opened for sequential use (kLocalitySequential in DosOpen's open mode).
//
// The extractor moves its data in small pieces (2,048-byte reads of the archive, 4,096-byte
// writes of each file). For a handle opened with sequential locality the platform moves them in
// large blocks instead: a read-only handle reads ahead kReadAheadSize bytes at a time, and a
// handle open for writing gathers kGatherSize bytes before each host write. The Dos* calls'
// results stay what they would be without the blocks:
// - A read is served from the block; a refill takes what one host read gives, and an error is
//   reported only when it stops the bytes the caller asked for, so it comes at the same call
//   as without read-ahead. A seek is made on the position the caller sees.
// - A write that fills the block writes it out; its failure is that write's failure, and a
//   block that the host takes only in part makes that write short. DosBufReset writes out what
//   is gathered, so a caller learns of every failure before it stamps or closes the file;
//   DosSetFileInfo, DosChgFilePtr and DosClose write it out first as well, and DosExit writes
//   out what every handle gathered (the decoding threads are stopped by then).
// - A handle is used by one thread at a time; different handles may be used by different
//   threads at once (each has its own block).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/error_numbers.h"

namespace platform {

inline constexpr size_t kReadAheadSize = 64 * 1024;
inline constexpr size_t kGatherSize = 256 * 1024;
// Handles with a block at once: the archive for each of 16 decoding threads and the main
// thread, and an output file for each decoding thread.
inline constexpr size_t kTransferSlots = 40;

// Gives a block to a handle just opened with sequential locality; false when every slot is in
// use (the handle then works without one). writing: gathered writes; else read-ahead.
bool attach_transfer(int fd, bool writing);
// Whether the handle reads ahead, or gathers its writes.
bool has_read_ahead(int fd);
bool has_gather(int fd);
// Writes out the gathered bytes of fd (none for read-ahead). 0, or the error number (ENOSPC for
// a host that took no more); afterwards the block is empty either way.
int flush_transfer(int fd);
// Writes out and releases the block of fd when it has one; the flush's result.
int detach_transfer(int fd);
// The same for a gathering block only (DosBufReset: the file's last writes are done, and the
// block serves the next file); a read-ahead block stays.
int release_gather(int fd);
// The end of a run, when no other thread uses a handle any more: writes out what every handle
// gathered, ignoring failures, and releases every block.
void flush_every_transfer();

// Buffered DosRead and DosWrite bodies for a handle with a block: count bytes (already lowered
// by the fault hook), the bytes moved in *done, the result 0 or an errno value.
int transfer_read(int fd, uint8_t* buffer, size_t count, size_t* done);
int transfer_write(int fd, const uint8_t* buffer, size_t count, size_t* done);
// The position the caller sees, for a read-ahead handle (the host's less what is held); -1 and
// errno on failure.
off_t transfer_position(int fd);
// Moves a read-ahead handle to position, within the block when it holds it (no host call),
// else with a host seek after dropping the block. The new position, or -1 and errno.
off_t transfer_seek_to(int fd, off_t position);

}  // namespace platform
