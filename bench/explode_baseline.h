// Today's decoder (explode_baseline.cc), kept beside the codec's so that the benchmarks measure
// both: its entry points, the codec's own in a namespace of their own. Only the benchmarks
// build it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/explode.h"

namespace baseline {

inline constexpr size_t kBaselineWorkAreaSize = 12574;

ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context, uint8_t* work_area);
ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context, uint8_t* work_area,
                      uint16_t* last_used);

}  // namespace baseline
