// The decoder's entry points as the stub calls them, answered by today's decoder
// (explode_baseline.cc): the stub built with this file in place of codec/explode.cc,
// wq4sfx-before, gives bench/whole-job.sh the whole job's figure before the decoder's latest
// changes, measured beside the stub of today's sources in the same rounds.
#include "bench/explode_baseline.h"
#include "codec/explode.h"

static_assert(baseline::kBaselineWorkAreaSize <= kExplodeWorkAreaSize,
              "the decoder before fits in the work area the stub gives");

ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context, uint8_t* work_area) {
  return baseline::explode(read, write, context, work_area);
}

ExplodeStatus explode(ExplodeRead read, ExplodeWrite write, void* context, uint8_t* work_area,
                      uint16_t* last_used) {
  return baseline::explode(read, write, context, work_area, last_used);
}
