#include "extract/volume_label.h"

#include <cstring>

#include "core/fatal.h"
#include "platform/doscalls.h"
#include "platform/letter_case.h"

namespace {

// A drive number that no drive letter gives: one past Z.
constexpr uint16_t kNoDriveNumber = 'Z' - 'A' + 2;

}  // namespace

void set_volume_label(uint16_t drive, const char* label, uint16_t label_size) {
  uint8_t record[kLabelRecordSize] = {};
  size_t length = strnlen(label, label_size);
  if (length > kLabelMaxCharacters) length = kLabelMaxCharacters;
  record[0] = static_cast<uint8_t>(length);
  std::memcpy(record + 1, label, length);
  record[1 + length] = 0;
  APIRET rc = DosSetFSInfo(drive, kFsInfoLevelVolumeLabel, record, kLabelRecordSize);
  if (rc != 0) {
    // The message names the label as it was set.
    char shown[kLabelMaxCharacters + 1];
    std::memcpy(shown, label, length);
    shown[length] = '\0';
    fatal_message(kMsgSetVolumeError, shown, static_cast<int>(rc));
  }
}

bool diskette_rule_sets_label(const char* target_directory, const ArchiveTrailer& trailer) {
  const char letter = fold_letter(target_directory[0]);
  return (letter == 'A' || letter == 'B') && trailer_label_length(trailer) > 0;
}

void label_target_drive(ExtractOptions options, const char* target_directory,
                        const ArchiveTrailer& trailer) {
  if (options & OPT_INFO) return;
  if (!(options & OPT_VOLUME) && !diskette_rule_sets_label(target_directory, trailer)) return;
  // Only a letter names a drive. Any other first character (a target such as @:x) gets a number
  // past Z, which the host refuses, rather than 0, which it takes for the current drive.
  const uint16_t lettered = drive_number_of(target_directory[0]);
  const uint16_t drive = lettered != 0 ? lettered : kNoDriveNumber;
  set_volume_label(drive, trailer.volume_label, static_cast<uint16_t>(kTrailerLabelSize));
}
