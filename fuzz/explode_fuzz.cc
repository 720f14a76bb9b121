// Fuzz target: the decoder against the slow reference decoder, with the stream delivered in pieces
// whose sizes the input chooses.
//
// Input: one byte n, then the stream; deliveries are 1 + (n * k) % 2048 bytes for the k-th call,
// so one input exercises many delivery sizes (and n of 3 or less a first delivery too short for
// the header). explode must end, use only what it is given, write blocks of exactly 4,096 bytes
// until its last call, and agree with the reference decoder, which is told the size of the first
// delivery:
// - the same status, and byte for byte the same output (none for the three header statuses,
//   every token before the fault for bad data);
// - after the end code, the stream's length it reports (the deliveries before the last and the
//   bytes of the last one it used) is the reference's, so it asked for no delivery it did not
//   need;
// - when the stream ends before its end code, it asked for input until there was none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/explode.h"
#include "tests/support/reference_explode.h"

namespace {

struct Feed {
  const uint8_t* stream = nullptr;  // what is left to deliver
  size_t left = 0;                  // its size
  unsigned step = 0;                // n: the k-th delivery is 1 + (n * k) % 2048 bytes
  unsigned calls = 0;               // deliveries asked for
  size_t before_last = 0;           // bytes delivered before the latest delivery
  size_t delivered = 0;             // bytes delivered in all
  bool ended = false;               // a read found no input left
  bool finished = false;            // the last (short) write came
  std::vector<uint8_t> out;         // what explode wrote
};

uint16_t feed(void* context, uint8_t* buffer, uint16_t* count) {
  Feed& f = *static_cast<Feed*>(context);
  if (*count != 2048 || f.finished || f.ended) std::abort();
  size_t amount = 1 + (f.step * ++f.calls) % 2048;
  if (amount > f.left) amount = f.left;
  if (amount == 0) f.ended = true;
  std::memcpy(buffer, f.stream, amount);
  f.stream += amount;
  f.left -= amount;
  f.before_last = f.delivered;
  f.delivered += amount;
  return static_cast<uint16_t>(amount);
}

uint16_t take(void* context, uint8_t* buffer, uint16_t* count) {
  Feed& f = *static_cast<Feed*>(context);
  if (f.finished || *count > 4096) std::abort();
  if (*count != 4096) f.finished = true;
  f.out.insert(f.out.end(), buffer, buffer + *count);
  return *count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Feed f;
  f.stream = data + 1;
  f.left = size - 1;
  f.step = data[0];
  // The smallest work area the decoder may be given, on the heap so that ASan sees its edges.
  uint8_t* work = static_cast<uint8_t*>(std::malloc(kExplodeWorkAreaSize));
  uint16_t last_used = 0;
  const ExplodeStatus status = explode(feed, take, &f, work, &last_used);
  std::free(work);

  const std::vector<uint8_t> stream(data + 1, data + size);
  const wq_test::ReferenceDecode expected =
      wq_test::reference_explode(stream, 1 + size_t{data[0]} % 2048);
  if (status != expected.status || f.out != expected.output) std::abort();
  switch (status) {
    case ExplodeStatus::kOk:
      if (!f.finished || last_used == 0 || last_used > f.delivered - f.before_last ||
          f.before_last + last_used != expected.bytes_used)
        std::abort();
      break;
    case ExplodeStatus::kBadData:
      if (!f.finished || last_used != 0 || (expected.input_ended && !f.ended)) std::abort();
      break;
    default:  // the header statuses write nothing
      if (!f.out.empty() || f.finished || last_used != 0) std::abort();
      break;
  }
  return 0;
}
