// Normalisation and per-layer mixing of the three raw neighbour distances.
//
// Each raw distance is centred on its typical value and scaled by its spread:
//   n = (raw - mean) / spread x 10000 + 100000, in double,
// and a layer mixes them in float, in this order of addition:
//   mixed = n_colour x colour_weight + n_texture x texture_weight + n_edge x edge_weight.
// Both are truncated to u32, clamped to 0 .. 0xFFFFFFFF first (NaN gives 0), so no
// value ever reaches an undefined float-to-integer conversion.
#pragma once

#include <cstdint>

#include "corla2/idc/corla_idc.h"

namespace corla_idc {

struct RawDistances {
  uint32_t color;
  uint32_t texture;
  uint32_t edge;
};

struct NormalizedDistances {
  uint32_t color;
  uint32_t texture;
  uint32_t edge;
};

NormalizedDistances Normalize(const RawDistances& raw);
uint32_t Mix(const NormalizedDistances& n, const _CorlaIdcSimParam& layer);

// A double or float as u32: truncated, negatives and NaN 0, above 0xFFFFFFFF 0xFFFFFFFF.
uint32_t ClampToU32(double value);

}  // namespace corla_idc
