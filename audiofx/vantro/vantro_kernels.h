// The arithmetic of vantro's primitives in a portable form (vantro.cc, the reference) and
// a NEON form (vantro_neon.cc; compiled through SIMDe on hosts without NEON) that gives
// identical words. Which one the exported primitives run is chosen once, on first use,
// from the processor's features; SelectKernels() makes the choice again (tests use it
// after forcing a processor through platform_cpuForce).
#pragma once

#include <cstdint>

#include "audiofx/vantro/vantro.h"

namespace audiofx {
namespace vantro {

struct Kernels {
  void (*scale)(const int32_t* in, int32_t k, int32_t* out, int n);
  void (*scale_add)(const int32_t* a, const int32_t* b, int32_t k, int32_t* out, int n);
  void (*scale_add2)(const int32_t* a, const int32_t* b, int32_t ka, int32_t kb, int32_t* out, int n);
  void (*mix)(int32_t* a, int32_t* b, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int n);
  void (*output)(const int32_t* in, int32_t k, int32_t* out, int n);
  // y[i] = sum_j reversed[j] x[i + j] over taps words, i < n (x holds taps - 1 + n words).
  void (*fir_dot)(const int32_t* x, const int32_t* reversed, int taps, int32_t* out, int n);
  void (*biquad)(vantro_biquad* bq, const int32_t* in, int32_t* out, int n);
  void (*delay)(int32_t* buffer, vantro_delay* line, int n);
  void (*apd)(const int32_t* in, int32_t* out, vantro_apd* section, int n);
};

extern const Kernels kPortable;
extern const Kernels kNeon;

// The kernels in use.
const Kernels& Active();
// Returns true when the vector forms were chosen.
bool SelectKernels();

}  // namespace vantro
}  // namespace audiofx
