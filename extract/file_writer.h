// Writing one file: an entry's packed data through the decoder into a created or replaced file.
//
// Format notes:
// - The packed data holds one compressed stream. The decoder asks for input in requests of
//   2,048 bytes and is handed at most the entry's packed size in all; it stops at the end code.
// - A stream may end before its packed data does. Zero bytes after the end code are filler (some
//   compressors write one) and are passed over, so the archive always stands just behind the
//   entry's packed data afterwards; any other byte there means the stream ended early, which is
//   damage (message 10 with the decoder's status for bad data, 4).
// - A stream whose first delivery holds 4 bytes or fewer (header and end code alone) is an empty
//   file.
// - In a file made by wq4zip (archive/wq4zip_fields.h) the entry also holds the CRC-32 of the
//   unpacked bytes and their permission bits. The CRC is that of the bytes as written; it is
//   compared once the stream has ended and before the permission bits are set, so a file with a
//   wrong CRC keeps the mode it was opened with. The stored bits replace whatever the open gave
//   the file, also the bits that a replaced file passes on. Without the marker neither is looked
//   at.
#pragma once

#include <cstdint>

#include "archive/wq4zip_fields.h"
#include "platform/doscalls.h"

// Creates or replaces the file at output_path, decodes packed_size bytes from the archive's
// current position into it, checks it and sets its permissions when `checks` is given (a file
// made by wq4zip; null otherwise), stamps it with the date record and closes it, which gives it
// its name: until then what stood at output_path stays as it was. Returns 0; every failure ends
// the run: message 3 (open, or naming at the close), 1 (read), 2 (write), 10 (the stream is
// damaged or ends before its packed data with bytes other than zeros), 14 (the CRC differs),
// 15 (permissions), 8 (stamps). A file left by a failure keeps what was written, without its
// stamps, named at output_path by the run's exit.
int extract_entry(const char* output_path, uint32_t packed_size, const FILESTATUS* dates,
                  const EntryChecks* checks);

// The decoder's callbacks: the entry's packed bytes from the archive, and the decoded bytes to
// the output file (the run state's; the context is not used).
uint16_t read_packed(void* context, uint8_t* buffer, uint16_t* count);
uint16_t write_unpacked(void* context, uint8_t* buffer, uint16_t* count);

// Reads exactly count bytes of the archive into buffer for one reader of the packed data; false
// when the read failed (the reader has then recorded or reported the failure).
using SpareRead = bool (*)(void* reader, uint8_t* buffer, uint16_t count);

// Whether every packed byte after a stream's end is zero: the rest of the last delivery (the
// stream used last_used of its last_size bytes), then the *packed_remaining bytes never handed
// to the decoder, which are read here through `read` and so passed over. Reading stops at the
// first byte that is not zero; a failed read stops it too and answers true, leaving the failure
// to the reader.
bool spare_bytes_are_zero(const uint8_t* last_delivery, uint16_t last_size, uint16_t last_used,
                          uint32_t* packed_remaining, SpareRead read, void* reader);
