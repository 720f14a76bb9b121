// A slow reference decoder of the compressed format, for the tests and the decoder's fuzz target:
// it reads the stream one bit at a time, grows each code bit by bit from the code lengths, and
// keeps the whole output, so its result is easy to trust and to compare with explode's.
//
// Its results use explode's statuses, decided the way explode decides them:
//   kShortHeader     the first delivery (first_delivery bytes of the stream) holds 4 bytes or
//                    fewer; without that rule, the stream is shorter than its two header bytes
//   kBadDictionary   the dictionary byte is not 4, 5 or 6
//   kBadLiteralMode  the literal-mode byte is not 0 or 1 (the dictionary byte being valid)
//   kBadData         a distance reaches before the first output byte, or the stream ends before
//                    the end code; the output holds every token before the faulty one
//   kOk              the end code was reached; the output is the whole stream's
// The header statuses come with no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/explode.h"

namespace wq_test {

// A token as the decoder met it: length 1 is a literal (distance 0).
struct ReferenceToken {
  unsigned length;
  unsigned distance;
};

struct ReferenceDecode {
  ExplodeStatus status = ExplodeStatus::kShortHeader;
  std::vector<uint8_t> output;  // the bytes decoded
  size_t bytes_used = 0;        // after kOk: bytes up to the one with the end code's last bit
  bool input_ended = false;     // after kBadData: the stream ended before the end code
  std::vector<ReferenceToken> tokens;  // every token but the end code
};

// Decodes the stream as explode would whose first delivery held the first `first_delivery` bytes
// of it (the whole stream when it is shorter). With kNoFirstDelivery the rule of the first
// delivery is left out, so a stream of 4 bytes (the empty file's) decodes as the format reads it.
inline constexpr size_t kNoFirstDelivery = 0;
ReferenceDecode reference_explode(const std::vector<uint8_t>& stream,
                                  size_t first_delivery = kNoFirstDelivery);

}  // namespace wq_test
