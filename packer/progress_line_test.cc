/*
 * Checks progress_text alone, with fixed counts and times, so no clock or terminal is involved.
 */
#include "packer/progress_line.h"

#include <gtest/gtest.h>

namespace packer {
namespace {

TEST(ProgressLine, ShowsCountsThenRateAndTimeLeftOnceThereIsARate) {
  struct Case {
    CreateProgress progress;
    double seconds;
    const char* text;
  };
  // At 0.01 s the rate is still left out though bytes are done; 180 MB left at 1 MB/s is 180 s,
  // shown as 3:00.
  const Case cases[] = {
      {{0, 130, 0, 194000000}, 0.0, "0/130 files  0.0/194.0 MB"},
      {{12, 130, 45200000, 194000000}, 0.01, "12/130 files  45.2/194.0 MB"},
      {{12, 130, 45000000, 194000000}, 1.0, "12/130 files  45.0/194.0 MB  45.0 MB/s  0:03 left"},
      {{1, 2, 1000000, 181000000}, 1.0, "1/2 files  1.0/181.0 MB  1.0 MB/s  3:00 left"},
      {{2, 2, 500000, 500000}, 0.5, "2/2 files  0.5/0.5 MB  1.0 MB/s  0:00 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.progress, c.seconds), c.text);
  }
}

}  // namespace
}  // namespace packer
