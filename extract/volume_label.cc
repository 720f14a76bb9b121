#include "extract/volume_label.h"

#include <cstring>

#include "control/fatal.h"
#include "platform/doscalls.h"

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
