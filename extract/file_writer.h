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
#pragma once

#include <cstdint>

#include "platform/doscalls.h"

// Creates or replaces the file at output_path, decodes packed_size bytes from the archive's
// current position into it, stamps it with the date record and closes it, which gives it its
// name: until then what stood at output_path stays as it was. Returns 0; every failure ends the
// run: message 3 (open, or naming at the close), 1 (read), 2 (write), 10 (the stream is
// damaged or ends before its packed data with bytes other than zeros), 8 (stamps). A file left by a failure keeps what was written, without its stamps,
// named at output_path by the run's exit.
int extract_entry(const char* output_path, uint32_t packed_size, const FILESTATUS* dates);

// The decoder's callbacks: the entry's packed bytes from the archive, and the decoded bytes to
// the output file.
uint16_t read_packed(uint8_t* buffer, uint16_t* count);
uint16_t write_unpacked(uint8_t* buffer, uint16_t* count);
