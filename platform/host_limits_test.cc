// Tests of the thread bound: the cgroup CPU limit's text, and the processors and descriptors that
// bound the decoding threads.
#include "platform/host_limits.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/host.h"
#include "platform/startup.h"

namespace {

TEST(HostLimits, CpuMaxTextGivesTheProcessorsItAllows) {
  struct Case {
    const char* text;
    int processors;
  };
  // Quotas round up: 50000 of 100000 gives (50000 + 99999) / 100000 = 1. A zero period is refused
  // before the division, a missing period for want of the space, and the 23-digit quota before its
  // multiplication could overflow.
  const Case cases[] = {
      {"max 100000\n", 0},
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},
      {"50000 100000", 1},
      {"800000 100000\n", 8},
      {"1 100000\n", 1},
      {"100000 0\n", 0},
      {"", 0},
      {"100000\n", 0},
      {"abc 100000\n", 0},
      {"99999999999999999999999 1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::processors_of_cpu_max(c.text, strlen(c.text)), c.processors);
  }
}

TEST(HostLimits, ThreadsAreBoundedByProcessorsAndDescriptors) {
  struct Case {
    int wanted;
    int processors;
    long descriptors_left;
    int threads;
  };
  // With 40 descriptors, (40 - 8) / 3 leaves room for 10 threads. 8 + 3 * 8 is the exact edge for
  // 8 threads, and one descriptor less gives 23 / 3 = 7. With 0 the room is negative, yet one
  // thread remains, as it does when 0 are wanted.
  const Case cases[] = {
      {16, 15, -1, 15},         {4, 15, -1, 4},  {16, 1, -1, 1}, {16, 15, 40, 10},
      {16, 15, 1000, 15},       {16, 15, 13, 1}, {16, 15, 0, 1}, {8, 8, 8 + 3 * 8, 8},
      {8, 8, 8 + 3 * 8 - 1, 7}, {0, 4, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wanted) + " wanted, " + std::to_string(c.processors) +
                 " processors, " + std::to_string(c.descriptors_left) + " descriptors");
    EXPECT_EQ(platform::bound_threads(c.wanted, c.processors, c.descriptors_left), c.threads);
  }
}

int two_processors() { return 2; }
// The limit comes to 13, so even with none open (13 - 8) / 3 allows one thread.
int few_descriptors(int, struct rlimit* limit) {
  // Less than two threads and the main thread need, even before the test's own are counted.
  limit->rlim_cur = platform::kDescriptorsForMain + 2 * platform::kDescriptorsPerThread - 1;
  limit->rlim_max = limit->rlim_cur;
  return 0;
}

TEST(HostLimits, TheRunsThreadsFollowTheAffinityAndTheDescriptorLimit) {
  struct Case {
    const char* variable;  // WQ4SFX_THREADS, or null
    bool few_descriptors;
    int threads;
  };
  // The variable can lower the count but not raise it: "8" still gives the 2 stubbed processors,
  // and "2" gives 1 under the descriptor limit.
  const Case cases[] = {
      {nullptr, false, 2}, {"8", false, 2}, {"1", false, 1}, {nullptr, true, 1}, {"2", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable == nullptr ? "unset" : c.variable) +
                 (c.few_descriptors ? ", few descriptors" : ""));
    host.affinity_processors = two_processors;
    if (c.few_descriptors) host.getrlimit = few_descriptors;
    if (c.variable == nullptr) {
      unsetenv("WQ4SFX_THREADS");
    } else {
      setenv("WQ4SFX_THREADS", c.variable, 1);
    }
    // The stubs and the variable must be in place before this call, as the count checked next
    // depends on them.
    ASSERT_EQ(platform_configure(nullptr, nullptr), 0);
    EXPECT_EQ(platform_decode_threads(), c.threads);
    reset_host_calls();
  }
  // The last case leaves one thread configured; configuring again with the real calls and no
  // variable keeps that from later tests.
  unsetenv("WQ4SFX_THREADS");
  ASSERT_EQ(platform_configure(nullptr, nullptr), 0);
}

}  // namespace
