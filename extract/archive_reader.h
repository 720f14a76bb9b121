// Reading the archive: the trailer, the header, the entry records and passing over packed data.
//
// Format notes (the layout is in archive_layout.h):
// - The reader's only cursor is the archive handle's file position. The only absolute positions
//   are the end of the file, the trailer (the last 44 bytes), the header and the first record;
//   from there every step reads or seeks forward from where the previous one stopped.
// - Bytes appended behind the trailer hide it: the trailer is whatever the last 44 bytes hold.
// - Every read and seek goes through the checked calls, so a short or failed read ends the run
//   with message 1 and a failed seek with message 4.
#pragma once

#include <cstdint>

#include "archive/archive_layout.h"
#include "archive/options.h"
#include "extract/entry_outcome.h"

// The stored options that take effect only when the command line gives them as well.
inline constexpr ExtractOptions kOptionsNeedingTheWord = OPT_ABSOLUTE | OPT_VOLUME;

// Opens the archive read-only, reads the trailer into the run state and merges its stored
// options: options |= stored_options & ~undo_mask, except that the kOptionsNeedingTheWord bits
// that the command line did not give are set aside (run_state.set_aside). Returns 0, or the
// host's code when the file cannot be opened.
[[nodiscard]] int open_archive(const char* archive_path);

// Checks the "-ZAZO" magic at archive_offset and reads the two version bytes. Returns 0, or 13
// after printing "ERROR: not a ZAZO file \n" when the magic is wrong.
[[nodiscard]] int check_archive_header();
inline constexpr int kWrongMagic = 13;

// Positions the archive at its first entry record. Returns 0, or 1 when the position that the
// seek reports is not the one asked for.
[[nodiscard]] int seek_first_entry();

// Reads one entry record's header and stored name (number counts from 1, for messages), leaving
// the file at its packed data. kEntryRestored; kRead when a read fails or comes up short;
// kDamaged for a record that cannot be an entry (archive/entry_rules.h), before anything is
// written for it. The caller reports the failure.
[[nodiscard]] EntryOutcome read_entry_record(uint32_t number, EntryHeader* header,
                                             char (&name)[kStoredNameSize]);

// Passes over packed_size bytes of packed data with a relative seek; kSeek when it fails.
[[nodiscard]] EntryOutcome skip_packed_data(uint32_t packed_size);
