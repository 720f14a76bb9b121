// What each of explode's results means, in words, for reports of a stream's decode.
#pragma once

#include <cstdint>

#include "codec/explode.h"

// The result's meaning as the decoder's result table states it; "unknown status" for a number
// that is no result.
[[nodiscard]] constexpr const char* describe(ExplodeStatus status) {
  switch (status) {
    case ExplodeStatus::kOk:
      return "the end code was reached";
    case ExplodeStatus::kBadDictionary:
      return "dictionary byte not 4, 5 or 6";
    case ExplodeStatus::kBadLiteralMode:
      return "literal-mode byte not 0 or 1";
    case ExplodeStatus::kShortHeader:
      return "no packed data";
    case ExplodeStatus::kBadData:
      return "bad data";
  }
  return "unknown status";
}
