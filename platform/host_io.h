// Host file calls made whole, for the DOS-style calls: opens resumed after an interruption,
// transfers continued until they are complete, and the modes of the files and directories that
// the calls create.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// The host mode of created files and directories, less the umask.
inline constexpr mode_t kFileMode = 0666;
inline constexpr mode_t kDirectoryMode = 0777;
// The bits of a mode that DosSetFilePermissions and DosMakeDirectoryWithBits set: rwxrwxrwx,
// nothing above.
inline constexpr mode_t kPermissionBits = 0777;

// host.open, made again for as long as it is interrupted.
int open_resumed(const char* path, int flags, mode_t mode);

// Reads until count bytes have come, the end of the file or an error; 0 or errno, and the bytes
// read in *done either way.
int read_fully(int fd, uint8_t* buffer, size_t count, size_t* done);

// Writes until count bytes have gone, the host takes none, or an error; 0 or errno, and the
// bytes written in *done either way.
int write_fully(int fd, const uint8_t* buffer, size_t count, size_t* done);

}  // namespace platform
