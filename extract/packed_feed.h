// The packed-data reader: one entry's packed bytes handed to the decoder, the unpacked bytes
// handed on, and the check of what lies after the stream's end.
//
// Format notes:
// - The packed data holds one compressed stream. The decoder asks for input in requests of
//   2,048 bytes and is handed at most the entry's packed size in all (0 once that is used up);
//   it stops at the end code.
// - A first delivery of 4 bytes or fewer (the header and at most an end code: packed data of 4
//   bytes or fewer) is an empty file: the decoder answers kShortHeader and writes nothing.
// - A stream may end before its packed data does. Zero bytes after the end code are filler (some
//   compressors write one); any other byte there means the stream ended early, which is damage
//   (the decoder's status for bad data, 4).
// - The first failure stands: after it nothing more is read or written, and the decode ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codec/explode.h"
#include "extract/entry_outcome.h"

// The decoder's work area that a feed decodes in. The decoder needs kExplodeWorkAreaSize; each
// decode reserves the 35,256 bytes that the stub has always reserved for it.
inline constexpr size_t kWorkAreaSize = 35256;
static_assert(kWorkAreaSize >= kExplodeWorkAreaSize, "the decoder must fit in its work area");

// Reads exactly count bytes that start `position` bytes into the entry's packed data; the feed
// asks for them in order, each once. False when the read failed or came up short, with the
// host's code (0 for a short read) in *code.
using PackedRead = bool (*)(void* source, uint32_t position, uint8_t* buffer, uint16_t count,
                            int* code);
// Writes count unpacked bytes; false when the write failed or came up short, with the host's code
// (0 when the device took no more) in *code.
using UnpackedWrite = bool (*)(void* sink, const uint8_t* buffer, uint16_t count, int* code);

// The most packed bytes that are restored as an empty file without being decoded: the decoder
// reads nothing of a first delivery this short.
inline constexpr uint32_t kLargestEmptyFile = 4;
[[nodiscard]] constexpr bool packed_data_is_empty_file(uint32_t packed_size) {
  return packed_size <= kLargestEmptyFile;
}

struct PackedFeed {
  // Set by the caller before decode_packed.
  PackedRead read;                // where the packed bytes come from
  void* source;                   // read's context
  UnpackedWrite write;            // where the unpacked bytes go; null: they are only counted
  void* sink;                     // write's context
  uint32_t packed_size;           // the entry's packed bytes
  bool crc_wanted;                // keep the CRC-32 of the unpacked bytes
  uint16_t first_at_least;        // a first delivery shorter than this is filled up with zeros
  const std::atomic<bool>* stop;  // when set and true, nothing more is read or written
  // Filled by decode_packed.
  uint32_t position;             // packed bytes read so far (the decoder's and the check's)
  const uint8_t* last_delivery;  // the decoder's input as last handed to it
  uint16_t last_real;            // the packed bytes in it (without a first delivery's filling)
  bool asked_past_end;           // the decoder wanted more than the packed data
  ExplodeStatus status;          // the decoder's
  uint32_t stream_size;          // kOk: packed bytes up to the one holding the end code's last bit
  bool spare_nonzero;            // kOk: a byte after that one is not zero
  uint64_t unpacked;             // bytes handed on
  uint32_t crc;                  // CRC-32 of them (crc_wanted)
  EntryOutcome outcome;          // the first failure: kRead, kWrite or kExplode
};

// The work area of the entries decoded on the main thread, reserved once for the run and reused
// for each (the decoding threads have their own).
[[nodiscard]] uint8_t* main_work_area();

// The run's own archive handle as a source, read where it stands (the feed asks in order).
bool read_run_archive(void* source, uint32_t position, uint8_t* buffer, uint16_t count, int* code);

// A feed of packed_size bytes from `source` to `sink`, the rest of the fields at their start.
[[nodiscard]] PackedFeed packed_feed(PackedRead read, void* source, UnpackedWrite write, void* sink,
                                     uint32_t packed_size, bool crc_wanted);

// Decodes the feed's stream in work_area (kWorkAreaSize bytes) and checks the packed bytes after
// its end code, which are read to the first one that is not zero: the whole packed data is read
// unless the decode failed or found damage (feed->position tells how far). The result is in
// feed->outcome: kNone for a stream decoded whole (also an empty file), or the first failure.
void decode_packed(PackedFeed* feed, uint8_t* work_area);

// After a whole decode from the run's archive handle, passes over the packed bytes the feed never
// read with one relative seek, so that the archive stands just behind the entry's packed data;
// kEntryRestored, or kSeek when the seek fails. The packed size is below 2 GiB (the record reader
// refuses larger), so one seek is enough.
[[nodiscard]] EntryOutcome pass_unread_packed(const PackedFeed& feed);
