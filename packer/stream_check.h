// Decoding one stream as the stub does, writing nothing: its status and where its end code lies.
//
// Format notes:
// - The stub stops each stream at its end code and passes over whatever packed bytes remain.
//   Zero bytes there are harmless filler (other tools leave one); other bytes mean the stream
//   ended early, so the file would come out short.
// - A stream of 4 bytes or fewer cannot hold anything but the empty file; the stub writes an
//   empty file for it without looking at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "extract/entry_outcome.h"
#include "packer/archive_walk.h"
#include "packer/byte_source.h"

namespace packer {

// The outcome of decoding one stream as the stub does, writing nothing.
struct StreamCheck {
  uint16_t status;       // the decoder's: 0 good, 1 dictionary, 2 literal mode, 4 bad data
  bool ran_past_end;     // the stream wanted more than its packed data
  uint64_t used;         // status 0: packed bytes up to the one holding the end code's last bit;
                         // otherwise the packed bytes the decoder was handed
  uint64_t spare;        // status 0: packed bytes after that one
  bool spare_nonzero;    // whether any of those is not zero
  uint64_t unpacked;     // bytes the decoder gave out
  uint32_t crc;          // the CRC-32 of those bytes
  EntryOutcome outcome;  // the stub's reader's verdict on the stream (packed_feed.h): kNone, or
                         // the first failure, kExplode with the status its message shows
};
// Streams may be checked on several threads at once (the source is only read with read_at).
[[nodiscard]] StreamCheck check_stream(const ByteSource& source, uint64_t offset,
                                       uint32_t packed_size);

// Checks the stream of every record on every processor, with at most 256 MiB of packed data
// under way (the oldest may always begin), and hands each check to `take` on the calling thread
// in the records' order.
void check_streams_in_order(const ByteSource& source, const std::vector<RecordInfo>& records,
                            const std::function<void(size_t, StreamCheck&&)>& take);

}  // namespace packer
