// Setting the target drive's volume label from the archive's label.
#pragma once

#include <cstdint>

#include "archive/archive_layout.h"
#include "archive/options.h"

// The label record: a length byte, then at most kLabelMaxCharacters characters and a NUL.
inline constexpr uint16_t kLabelRecordSize = 26;
inline constexpr uint16_t kLabelMaxCharacters = 24;

// Sets the volume label of drive (1 for A) to label, of which at most label_size bytes are read
// (the text ends at its NUL or there) and at most 24 characters are used. A failure ends the run
// with message 9.
void set_volume_label(uint16_t drive, const char* label, uint16_t label_size);

// Whether the label is set whatever the options say: the target lies on a diskette drive (A: or
// B:) and the trailer's label is not empty.
[[nodiscard]] bool diskette_rule_sets_label(const char* target_directory,
                                            const ArchiveTrailer& trailer);

// The volume-label step at the end of a run: sets the label of the target directory's drive from
// the trailer's label when the options ask for it (OPT_VOLUME), or when the target lies on a
// diskette drive (A: or B:) and the label is not empty. Information mode writes nothing, so it
// sets no label either.
void label_target_drive(ExtractOptions options, const char* target_directory,
                        const ArchiveTrailer& trailer);
