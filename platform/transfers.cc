#include "platform/transfers.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/host.h"

namespace platform {
namespace {

// One block. fd is -1 while the slot is free; a thread claims a free slot by setting it, and
// only the thread that uses the handle touches the rest.
template <size_t kSize>
struct Block {
  std::atomic<int> fd{-1};
  // Read-ahead: the unread bytes are bytes[start, end), and host_position is the host's file
  // position, just behind bytes[end - 1]. Gathering: bytes[0, end) wait to be written.
  size_t start;
  size_t end;
  off_t host_position;
  uint8_t bytes[kSize];
};

constexpr size_t kReadAheadSlots = kTransferSlots / 2;
constexpr size_t kGatherSlots = kTransferSlots - kReadAheadSlots;
Block<kReadAheadSize> read_blocks[kReadAheadSlots];
Block<kGatherSize> gather_blocks[kGatherSlots];

template <size_t kSize, size_t kCount>
Block<kSize>* find(Block<kSize> (&blocks)[kCount], int fd) {
  for (Block<kSize>& block : blocks) {
    if (block.fd.load(std::memory_order_acquire) == fd) return &block;
  }
  return nullptr;
}

template <size_t kSize, size_t kCount>
bool claim(Block<kSize> (&blocks)[kCount], int fd) {
  // A block left on this descriptor number by a file closed without DosClose (a run ended
  // early) belongs to no file any more: the new file starts it afresh.
  if (Block<kSize>* left = find(blocks, fd)) {
    left->start = left->end = 0;
    left->host_position = 0;
    return true;
  }
  for (Block<kSize>& block : blocks) {
    int free_mark = -1;
    if (block.fd.compare_exchange_strong(free_mark, fd, std::memory_order_acq_rel)) {
      block.start = 0;
      block.end = 0;
      block.host_position = 0;  // a handle is attached as it is opened
      return true;
    }
  }
  return false;
}

// write_out's answer when the host takes no more bytes without naming an error.
constexpr int kTookNoMore = -1;

// Writes bytes[0, end) of a gathering block; 0, an errno value or kTookNoMore. The block is
// empty afterwards.
int write_out(Block<kGatherSize>& block) {
  size_t total = 0;
  int error_number = 0;
  while (total < block.end) {
    const int fd = block.fd.load(std::memory_order_relaxed);
    const ssize_t put =
        resumed([&] { return host.write(fd, block.bytes + total, block.end - total); });
    if (put < 0) {
      error_number = errno;
      break;
    }
    if (put == 0) {
      error_number = kTookNoMore;
      break;
    }
    total += static_cast<size_t>(put);
  }
  block.end = 0;
  return error_number;
}

// One host read into an empty read-ahead block, resumed after an interruption: the bytes it
// got (0 at the end of the file), or -1 and errno.
ssize_t refill(Block<kReadAheadSize>& block) {
  const int fd = block.fd.load(std::memory_order_relaxed);
  const ssize_t got = resumed([&] { return host.read(fd, block.bytes, sizeof block.bytes); });
  block.start = 0;
  block.end = got < 0 ? 0 : static_cast<size_t>(got);
  if (got > 0) block.host_position += got;
  return got;
}

// Puts the host's position of a read-ahead handle where its caller sees it and empties the
// block; 0 or an errno value.
int drop(Block<kReadAheadSize>& block) {
  const off_t seen = block.host_position - static_cast<off_t>(block.end - block.start);
  if (block.start != block.end) {
    if (host.lseek(block.fd.load(std::memory_order_relaxed), seen, SEEK_SET) < 0) return errno;
    block.host_position = seen;
  }
  block.start = block.end = 0;
  return 0;
}

}  // namespace

bool attach_transfer(int fd, bool writing) {
  return writing ? claim(gather_blocks, fd) : claim(read_blocks, fd);
}

bool has_read_ahead(int fd) { return find(read_blocks, fd) != nullptr; }

bool has_gather(int fd) { return find(gather_blocks, fd) != nullptr; }

int flush_transfer(int fd) {
  if (Block<kGatherSize>* block = find(gather_blocks, fd)) {
    const int error_number = write_out(*block);
    return error_number == kTookNoMore ? ENOSPC : error_number;
  }
  if (Block<kReadAheadSize>* block = find(read_blocks, fd)) return drop(*block);
  return 0;
}

int detach_transfer(int fd) {
  if (Block<kGatherSize>* block = find(gather_blocks, fd)) {
    const int error_number = write_out(*block);
    block->fd.store(-1, std::memory_order_release);
    return error_number == kTookNoMore ? ENOSPC : error_number;
  }
  if (Block<kReadAheadSize>* block = find(read_blocks, fd)) {
    block->fd.store(-1, std::memory_order_release);
  }
  return 0;
}

int release_gather(int fd) { return has_gather(fd) ? detach_transfer(fd) : 0; }

void flush_every_transfer() {
  for (Block<kGatherSize>& block : gather_blocks) {
    if (block.fd.load(std::memory_order_acquire) < 0) continue;
    (void)write_out(block);
    block.fd.store(-1, std::memory_order_release);
  }
  for (Block<kReadAheadSize>& block : read_blocks) block.fd.store(-1, std::memory_order_release);
}

int transfer_read(int fd, uint8_t* buffer, size_t count, size_t* done) {
  Block<kReadAheadSize>* block = find(read_blocks, fd);
  size_t total = 0;
  while (total < count) {
    if (block->start == block->end) {
      const ssize_t got = refill(*block);
      if (got < 0) {
        *done = total;
        return errno;
      }
      if (got == 0) break;
    }
    size_t now = block->end - block->start;
    if (now > count - total) now = count - total;
    std::memcpy(buffer + total, block->bytes + block->start, now);
    block->start += now;
    total += now;
  }
  *done = total;
  return 0;
}

int transfer_write(int fd, const uint8_t* buffer, size_t count, size_t* done) {
  Block<kGatherSize>* block = find(gather_blocks, fd);
  size_t total = 0;
  while (total < count) {
    size_t now = sizeof block->bytes - block->end;
    if (now > count - total) now = count - total;
    std::memcpy(block->bytes + block->end, buffer + total, now);
    block->end += now;
    total += now;
    if (block->end == sizeof block->bytes) {
      const int error_number = write_out(*block);
      if (error_number != 0) {
        *done = 0;
        // A host that took no more makes this write short, as it would without the block.
        return error_number == kTookNoMore ? 0 : error_number;
      }
    }
  }
  *done = total;
  return 0;
}

off_t transfer_position(int fd) {
  Block<kReadAheadSize>* block = find(read_blocks, fd);
  return block->host_position - static_cast<off_t>(block->end - block->start);
}

off_t transfer_seek_to(int fd, off_t position) {
  Block<kReadAheadSize>* block = find(read_blocks, fd);
  const off_t first = block->host_position - static_cast<off_t>(block->end);
  if (block->end != 0 && position >= first && position <= block->host_position) {
    block->start = static_cast<size_t>(position - first);
    return position;
  }
  const off_t after = host.lseek(fd, position, SEEK_SET);
  if (after < 0) return -1;
  block->host_position = after;
  block->start = block->end = 0;
  return after;
}

}  // namespace platform
