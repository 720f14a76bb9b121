// Checking one entry without writing it: its packed data through the decoder into nothing but a
// CRC-32, for a test run that writes no file.
#pragma once

#include <cstdint>

#include "archive/wq4zip_fields.h"

// Decodes packed_size bytes from the archive's current position as extract_entry would, writing
// nothing, and checks the result: the stream must be whole (zeros alone after its end code) and,
// when `checks` is given (a file made by wq4zip), its bytes must have the entry's CRC-32. The
// archive then stands behind the entry's packed data. Every failure ends the run with the message
// a restore would give for it, naming path: 1 (read), 10 (damaged stream), 4 (seek), 14 (CRC).
void check_entry(const char* path, uint32_t packed_size, const EntryChecks* checks);
