// The volume label of a drive: a file in the drive's root, holding the label and a line end.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/doscalls.h"
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/host_io.h"

namespace {

// The name of the volume-label file in a drive's root.
constexpr char kVolumeLabelName[] = "/.volume-label";
// How often the label file is made again when its name was taken between clearing and making.
constexpr int kLabelAttempts = 4;

}  // namespace

APIRET DosSetFSInfo(uint16_t drive, uint16_t level, const uint8_t* buffer, uint16_t size) {
  if (const APIRET hooked = platform::ask_dos_hook(DosCall::kSetFSInfo, nullptr)) return hooked;
  if (level != kFsInfoLevelVolumeLabel || buffer == nullptr || size == 0) {
    return kErrorInvalidParameter;
  }
  const int index = drive == 0 ? platform::current_drive() : drive - 1;
  if (!platform::drive_mapped(index)) return kErrorInvalidDrive;

  // The label: at most what the length byte says and what the record holds after it, and no
  // further than a NUL.
  const uint8_t* label = buffer + 1;
  size_t limit = buffer[0];
  if (limit > size - 1u) limit = size - 1u;
  size_t label_length = 0;
  while (label_length < limit && label[label_length] != 0) ++label_length;

  char path[platform::kHostPathSize];
  const char* root = platform::drive_root(index);
  const size_t root_length = strcmp(root, "/") == 0 ? 0 : strlen(root);
  if (root_length + sizeof kVolumeLabelName > sizeof path) return kErrorFilenameExceedRange;
  memcpy(path, root, root_length);
  memcpy(path + root_length, kVolumeLabelName, sizeof kVolumeLabelName);

  if (label_length == 0) {
    if (host.unlink(path) != 0 && errno != ENOENT) return host_error(errno);
    return 0;
  }
  // The label file is made anew, never written into: what stands at its name is removed first
  // and the new file is made with O_EXCL, so a hard link there to a file elsewhere loses only
  // this name, and a FIFO there is not waited on. A symbolic link or a directory there is
  // refused, as before. Another run labelling the drive at the same moment may take the name
  // between the two steps; that is tried again a few times.
  int fd = -1;
  for (int attempt = 0; attempt < kLabelAttempts && fd < 0; ++attempt) {
    struct stat st;
    if (host.lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) return host_error(ELOOP);
      if (S_ISDIR(st.st_mode)) return host_error(EISDIR);
      if (host.unlink(path) != 0 && errno != ENOENT) return host_error(errno);
    } else if (errno != ENOENT) {
      return host_error(errno);
    }
    fd = platform::open_resumed(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                platform::kFileMode);
    if (fd < 0 && (errno != EEXIST || attempt + 1 == kLabelAttempts)) return host_error(errno);
  }
  static constexpr uint8_t kLineEnd[1] = {'\n'};
  size_t done = 0;
  int error_number = platform::write_fully(fd, label, label_length, &done);
  if (error_number == 0 && done == label_length) {
    error_number = platform::write_fully(fd, kLineEnd, sizeof kLineEnd, &done);
    if (error_number == 0 && done != sizeof kLineEnd) error_number = ENOSPC;
  } else if (error_number == 0) {
    error_number = ENOSPC;  // the host took no more
  }
  if (host.close(fd) != 0 && errno != EINTR && error_number == 0) error_number = errno;
  return error_number == 0 ? 0 : host_error(error_number);
}
