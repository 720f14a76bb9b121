// Work done on several threads and taken in order: the create job reads and compresses its
// files on worker threads while the calling thread writes each stream into the archive, in the
// files' order, as soon as it is ready.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host_limits.h"

namespace packer {

// The processors the process may run on (its affinity and any cgroup CPU limit), at least 1.
[[nodiscard]] inline unsigned online_processors() {
  return static_cast<unsigned>(platform::usable_processors());
}

// How much work may be under way at once. An item is under way from the moment a thread begins
// it until the calling thread has taken its result.
struct OrderedWorkLimits {
  unsigned threads = 1;     // 1: every item is done on the calling thread, just before it is taken
  size_t max_items = 1;     // items under way
  uint64_t max_weight = 0;  // their weights summed; the oldest item not yet taken may always begin
};

// Calls work(i) for each i in 0 .. count-1 on limits.threads threads and take(i, result) on the
// calling thread in the order 0, 1, 2, ...; items begin in that order too. When take returns
// false no further item begins, no further result is taken, and the call returns false once the
// items under way have ended. The results do not depend on the number of threads as long as
// work(i) depends on i alone. If no thread can be started, the calling thread does all the work.
template <typename Result>
bool run_in_order(size_t count, const OrderedWorkLimits& limits,
                  const std::function<uint64_t(size_t)>& weight,
                  const std::function<Result(size_t)>& work,
                  const std::function<bool(size_t, Result&&)>& take) {
  auto on_this_thread = [&] {
    for (size_t i = 0; i < count; ++i) {
      if (!take(i, work(i))) return false;
    }
    return true;
  };
  if (limits.threads <= 1 || count <= 1) return on_this_thread();

  std::mutex mutex;
  std::condition_variable may_begin;  // to the workers: the limits or the stop changed
  std::condition_variable ready;      // to the calling thread: the oldest result is there
  std::vector<std::optional<Result>> results(count);
  size_t next = 0;         // the next item to begin
  size_t taken = 0;        // results taken so far
  uint64_t under_way = 0;  // the weight of the items begun and not taken
  bool stop = false;

  const size_t max_items = std::max<size_t>(limits.max_items, 1);
  auto can_begin = [&] {
    if (next - taken >= max_items) return false;
    return next == taken || under_way + weight(next) <= limits.max_weight;
  };
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      may_begin.wait(lock, [&] { return stop || next == count || can_begin(); });
      if (stop || next == count) return;
      const size_t i = next++;
      under_way += weight(i);
      lock.unlock();
      Result result = work(i);
      lock.lock();
      results[i].emplace(std::move(result));
      if (i == taken) ready.notify_one();
    }
  };

  std::vector<std::thread> pool;
  const size_t wanted = std::min<size_t>(limits.threads, count);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for
    }
  }
  if (pool.empty()) return on_this_thread();

  bool completed = true;
  {
    std::unique_lock lock(mutex);
    while (taken < count) {
      ready.wait(lock, [&] { return results[taken].has_value(); });
      Result result = std::move(*results[taken]);
      results[taken].reset();
      lock.unlock();
      const bool go_on = take(taken, std::move(result));
      lock.lock();
      under_way -= weight(taken);
      ++taken;
      if (!go_on) {
        completed = false;
        break;
      }
      may_begin.notify_all();
    }
    stop = true;
  }
  may_begin.notify_all();
  for (std::thread& thread : pool) thread.join();
  return completed;
}

}  // namespace packer
