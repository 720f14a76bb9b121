// The processors and descriptors the host allows, read through the host table.
//
// Notes on the cgroup CPU limit:
// - /proc/self/cgroup names the process's cgroup v2 in its line "0::PATH"; the limit of that
//   cgroup is PATH's cpu.max below /sys/fs/cgroup, "QUOTA PERIOD" in microseconds or "max PERIOD"
//   for none. Every cgroup above it may limit it too, so each one up to the root is read and the
//   smallest limit counts. A host without cgroup v2 (or without the files) sets no limit.
#include "platform/host_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "platform/host.h"

namespace platform {
namespace {

constexpr char kOwnCgroups[] = "/proc/self/cgroup";
constexpr char kCgroupRoot[] = "/sys/fs/cgroup";
constexpr char kCpuMax[] = "/cpu.max";
constexpr char kOwnDescriptors[] = "/proc/self/fd";
// /proc/self/cgroup, and one cpu.max, are short texts; a longer one is cut here.
constexpr size_t kTextSize = 4096;

// Reads a small file whole into text (NUL-terminated); its length, or -1.
long read_text(const char* path, char (&text)[kTextSize]) {
  const int fd = resumed([&] { return host.open(path, O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) return -1;
  size_t total = 0;
  while (total + 1 < sizeof text) {
    const ssize_t got =
        resumed([&] { return host.read(fd, text + total, sizeof text - 1 - total); });
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  host.close(fd);
  text[total] = '\0';
  return static_cast<long>(total);
}

bool parse_number(const char*& p, const char* end, unsigned long long* value) {
  if (p == end || *p < '0' || *p > '9') return false;
  unsigned long long v = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    if (v > (~0ull - 9) / 10) return false;
    v = v * 10 + static_cast<unsigned>(*p++ - '0');
  }
  *value = v;
  return true;
}

// The smallest cgroup v2 CPU limit on the process, in processors; 0 for none.
int cgroup_processors() {
  char text[kTextSize];
  if (read_text(kOwnCgroups, text) <= 0) return 0;
  const char* line = strstr(text, "0::");
  if (line != nullptr && line != text && line[-1] != '\n') line = nullptr;
  if (line == nullptr) return 0;
  const char* start = line + 3;
  const char* end = strchr(start, '\n');
  if (end == nullptr) end = start + strlen(start);
  char path[kTextSize];
  const size_t root_length = sizeof kCgroupRoot - 1;
  size_t length = root_length + static_cast<size_t>(end - start);
  if (length + sizeof kCpuMax > sizeof path) return 0;
  memcpy(path, kCgroupRoot, root_length);
  memcpy(path + root_length, start, static_cast<size_t>(end - start));
  while (length > root_length && path[length - 1] == '/') --length;
  int smallest = 0;
  for (;;) {
    memcpy(path + length, kCpuMax, sizeof kCpuMax);
    char limit[kTextSize];
    const long got = read_text(path, limit);
    if (got > 0) {
      const int processors = processors_of_cpu_max(limit, static_cast<size_t>(got));
      if (processors > 0 && (smallest == 0 || processors < smallest)) smallest = processors;
    }
    if (length <= root_length) break;
    while (length > root_length && path[length - 1] != '/') --length;
    while (length > root_length && path[length - 1] == '/') --length;
  }
  return smallest;
}

}  // namespace

int processors_of_cpu_max(const char* text, size_t length) {
  const char* p = text;
  const char* end = text + length;
  unsigned long long quota = 0;
  unsigned long long period = 0;
  if (!parse_number(p, end, &quota)) return 0;  // "max", or nothing readable
  if (p == end || *p != ' ') return 0;
  ++p;
  if (!parse_number(p, end, &period) || period == 0) return 0;
  const unsigned long long processors = (quota + period - 1) / period;
  if (processors < 1) return 1;
  return processors > 4096 ? 4096 : static_cast<int>(processors);
}

int usable_processors() {
  int processors = host.affinity_processors();
  if (processors < 1) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    processors = online < 1 ? 1 : online > 4096 ? 4096 : static_cast<int>(online);
  }
  const int limit = cgroup_processors();
  if (limit > 0 && limit < processors) processors = limit;
  return processors;
}

long descriptors_left() {
  struct rlimit limit;
  if (host.getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  const int listing =
      resumed([] { return host.open(kOwnDescriptors, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (listing < 0) return -1;
  DIR* entries = host.fdopendir(listing);
  if (entries == nullptr) {
    host.close(listing);
    return -1;
  }
  long open = -1;  // the listing's own descriptor is not one of the process's
  while (const struct dirent* entry = host.readdir(entries)) {
    if (entry->d_name[0] != '.') ++open;
  }
  host.closedir(entries);
  const long allowed = limit.rlim_cur > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(limit.rlim_cur);
  return allowed > open ? allowed - open : 0;
}

int bound_threads(int wanted, int processors, long descriptors_left) {
  int threads = wanted < 1 ? 1 : wanted;
  if (processors >= 1 && threads > processors) threads = processors;
  if (descriptors_left >= 0) {
    const long room = (descriptors_left - kDescriptorsForMain) / kDescriptorsPerThread;
    if (threads > room) threads = room < 1 ? 1 : static_cast<int>(room);
  }
  return threads;
}

}  // namespace platform
