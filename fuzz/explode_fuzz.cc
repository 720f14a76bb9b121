// Fuzz target: the decoder, with the stream delivered in pieces whose sizes the input chooses.
//
// Input: one byte n, then the stream; deliveries are 1 + (n * k) % 2048 bytes for the k-th call,
// so one input exercises many delivery sizes. The decoder must end, use only what it is given,
// and write blocks of exactly 4,096 bytes until its last call.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/explode.h"

namespace {

const uint8_t* stream;
size_t stream_left;
unsigned step;
unsigned calls;
bool finished;
bool wrote;

uint16_t feed(void*, uint8_t* buffer, uint16_t* count) {
  if (*count != 2048 || finished) std::abort();
  size_t amount = 1 + (step * ++calls) % 2048;
  if (amount > stream_left) amount = stream_left;
  std::memcpy(buffer, stream, amount);
  stream += amount;
  stream_left -= amount;
  return static_cast<uint16_t>(amount);
}

uint16_t take(void*, uint8_t* buffer, uint16_t* count) {
  if (finished || *count > 4096) std::abort();
  wrote = true;
  if (*count != 4096) finished = true;
  volatile uint8_t sink = 0;
  for (uint16_t i = 0; i < *count; i += 512) sink = static_cast<uint8_t>(sink ^ buffer[i]);
  return *count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  step = data[0];
  stream = data + 1;
  stream_left = size - 1;
  calls = 0;
  finished = false;
  wrote = false;
  // The smallest work area the decoder may be given, on the heap so that ASan sees its edges.
  uint8_t* work = static_cast<uint8_t*>(std::malloc(kExplodeWorkAreaSize));
  ExplodeStatus status = explode(feed, take, nullptr, work);
  std::free(work);
  bool header_rejected = status == ExplodeStatus::kBadDictionary ||
                         status == ExplodeStatus::kBadLiteralMode ||
                         status == ExplodeStatus::kShortHeader;
  if (header_rejected && wrote) std::abort();
  if (status == ExplodeStatus::kOk && !finished) std::abort();  // the last block never came
  return 0;
}
