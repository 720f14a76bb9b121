// Tests of the errno map: what holds for every error number, whichever host number it becomes.
#include "platform/host.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

TEST(Host, AFailureIsNeverReportedAsSuccess) {
  for (int error_number = 0; error_number < 4096; ++error_number) {
    SCOPED_TRACE(error_number);
    EXPECT_NE(host_error(error_number), 0);
    // Whether a directory on the way was missing tells only ENOENT apart.
    if (error_number != ENOENT) {
      EXPECT_EQ(host_error(error_number, true), host_error(error_number, false));
    }
  }
  EXPECT_EQ(host_error(ENOENT, false), kErrorFileNotFound);
  EXPECT_EQ(host_error(ENOENT, true), kErrorPathNotFound);
}

}  // namespace
