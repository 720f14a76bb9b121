/*
 * Drives the ordered runner with 1, 2 and 8 threads, which covers both the loop on the calling
 * thread and the pool of workers. Uneven pauses let results become ready out of order while the
 * callbacks record what was begun and taken. What the workers record is an atomic or sits behind a
 * mutex, and it is checked after the run has returned.
 */
#include "packer/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace packer {
namespace {

// Uneven work: later items often finish before earlier ones.
void pause_for(size_t i) {
  // Evaluated from left to right: items 0 to 4 pause 0, 400, 800, 200 and 600 microseconds, then
  // the pattern repeats. Item 3 can thus end before item 2.
  std::this_thread::sleep_for(std::chrono::microseconds(i * 37 % 5 * 200));
}

constexpr unsigned kThreadCounts[] = {1, 2, 8};

TEST(OrderedWork, TakesEveryResultInOrderWhateverTheThreads) {
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    // Even 16 items of weight 10 make only 160, so the item count is the limit that binds here,
    // not the weight.
    OrderedWorkLimits limits{threads, 2 * size_t{threads}, 1000};
    std::vector<std::pair<size_t, uint64_t>> taken;  // only the calling thread appends
    const std::thread::id caller = std::this_thread::get_id();
    bool done = run_in_order<uint64_t>(
        40, limits, [](size_t) { return 10; },
        [](size_t i) {
          pause_for(i);
          return uint64_t{i} * i;
        },
        [&](size_t i, uint64_t&& result) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          taken.emplace_back(i, result);
          return true;
        });
    EXPECT_TRUE(done);
    ASSERT_EQ(taken.size(), 40u);
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i], std::make_pair(i, uint64_t{i} * i));
    }
  }
}

TEST(OrderedWork, NothingIsTakenOrBegunAfterARefusal) {
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const size_t max_items = 3;
    std::atomic<size_t> highest_begun{0};
    std::vector<size_t> taken;
    bool done = run_in_order<size_t>(
        100, OrderedWorkLimits{threads, max_items, 1000}, [](size_t) { return 1; },
        [&](size_t i) {
          size_t seen = highest_begun.load();
          // A failed exchange reloads seen, so the loop ends once this item or a higher one is
          // stored.
          while (seen < i && !highest_begun.compare_exchange_weak(seen, i)) {
          }
          pause_for(i);
          return i;
        },
        [&](size_t i, size_t&&) {
          taken.push_back(i);
          // While item 10 is being taken the runner still counts 10 results as taken, so items 11
          // and 12 may already have begun.
          return i != 10;
        });
    EXPECT_FALSE(done);
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Items begin only while fewer than max_items are under way, so none beyond 10 + max_items.
    EXPECT_LE(highest_begun.load(), 10 + max_items);
  }
}

TEST(OrderedWork, WorkUnderWayKeepsWithinTheLimits) {
  // Weights of 10, with one item of 100 that is more than the budget of 35 on its own.
  auto weight = [](size_t i) -> uint64_t { return i == 20 ? 100 : 10; };
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    // Three ordinary items weigh 30 and a fourth would make 40, so the weight binds before the 8
    // items do.
    const OrderedWorkLimits limits{threads, 8, 35};
    std::mutex mutex;
    uint64_t weight_under_way = 0, most_weight = 0;
    size_t items_under_way = 0, most_items = 0;
    // Starts at 1 so that the check for 0 fails if item 20 never ran.
    uint64_t beside_the_large_one = 1;  // the weight under way when item 20 began
    bool done = run_in_order<int>(
        60, limits, weight,
        [&](size_t i) {
          {
            std::lock_guard lock(mutex);
            if (i == 20) beside_the_large_one = weight_under_way;
            weight_under_way += weight(i);
            ++items_under_way;
            if (i != 20) most_weight = std::max(most_weight, weight_under_way);
            most_items = std::max(most_items, items_under_way);
          }
          pause_for(i);
          return 0;
        },
        [&](size_t i, int&&) {
          std::lock_guard lock(mutex);
          // The runner adds a weight before it calls work and subtracts it after take returns, so
          // this sum never exceeds the runner's own.
          weight_under_way -= weight(i);
          --items_under_way;
          return true;
        });
    EXPECT_TRUE(done);
    EXPECT_LE(most_weight, 35u);
    EXPECT_LE(most_items, 8u);
    EXPECT_EQ(beside_the_large_one, 0u);  // it began alone, once everything before was taken
  }
}

}  // namespace
}  // namespace packer
