// Tests of the errno map.
#include "platform/host.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

TEST(Host, ErrorNumbersFollowTheTable) {
  struct Case {
    int error_number;
    bool missing_directory;
    APIRET expected;
  };
  const Case cases[] = {
      {ENOENT, false, kErrorFileNotFound},      {ENOENT, true, kErrorPathNotFound},
      {ENOTDIR, false, kErrorPathNotFound},     {ENOTDIR, true, kErrorPathNotFound},
      {EACCES, false, kErrorAccessDenied},      {EPERM, false, kErrorAccessDenied},
      {EISDIR, false, kErrorAccessDenied},      {EEXIST, false, kErrorAccessDenied},
      {ELOOP, false, kErrorAccessDenied},       {EBADF, false, kErrorInvalidHandle},
      {ENOMEM, false, kErrorNotEnoughMemory},   {EROFS, false, kErrorWriteProtect},
      {EIO, false, kErrorGenFailure},           {EBUSY, false, kErrorSharingViolation},
      {ETXTBSY, false, kErrorSharingViolation}, {EINVAL, false, kErrorInvalidParameter},
      {ENOSPC, false, kErrorDiskFull},          {EDQUOT, false, kErrorDiskFull},
      {EFBIG, false, kErrorDiskFull},           {ENAMETOOLONG, false, kErrorFilenameExceedRange},
      {EMFILE, false, kErrorGenFailure},        {EXDEV, false, kErrorGenFailure},
      {ESPIPE, false, kErrorGenFailure},        {0, false, kErrorGenFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(host_error(c.error_number, c.missing_directory), c.expected);
  }
  EXPECT_EQ(host_error(ENOENT), kErrorFileNotFound);
}

}  // namespace
