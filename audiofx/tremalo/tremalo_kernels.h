// The spectral multiply-accumulate of tremalo, in a portable form (tremalo.cc, the
// reference) and a NEON form (tremalo_neon.cc; compiled through SIMDe on hosts without
// NEON) that gives identical words. Which one runs is chosen once, on first use, from
// the processor's features; SelectKernels() makes the choice again (tests use it after
// forcing a processor through platform_cpuForce).
#pragma once

#include <cstdint>

namespace audiofx {
namespace tremalo {

// acc[2k], acc[2k+1] += X[k] * conj(C[k]) for bins k in [begin, end), begin >= 1:
// (cr xr + ci xi + 2^15) >> 16 and (cr xi - ci xr + 2^15) >> 16, each saturated to 32
// bits and added with saturation. C[k] is coef[k], real part in the upper and imaginary
// part in the lower 16 bits. The NEON form needs (end - begin) a multiple of 4.
void ConvolveBins(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end);
void ConvolveBinsNeon(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end);

// Returns true when the vector form was chosen.
bool SelectKernels();

}  // namespace tremalo
}  // namespace audiofx
