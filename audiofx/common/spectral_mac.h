// The spectral multiply-accumulate of the partitioned FFT convolvers (tremalo and hxv),
// in a portable form (spectral_mac.cc, the reference) and a NEON form
// (spectral_mac_neon.cc; compiled through SIMDe on hosts without NEON) that gives
// identical words, plus the overlap-add output stage they share. Which multiply-accumulate
// runs is chosen once, on first use, from the processor's features; SelectKernels() makes
// the choice again (tests use it after forcing a processor through platform_cpuForce).
//
// Partition record (512 int32 words, a 1024-point spectrum C): word k holds the real part
// of C[k] in its upper and the imaginary part in its lower 16 bits, except word 0, whose
// lower half holds the real part of bin 512. Read as 1024 little-endian int16 this is
// {Re C[512], Re C[0], Im C[1], Re C[1], ...}: hxv's table records, whose elements 2k are
// -Im H[k], i.e. C = conj(H).
#ifndef AUDIOFX_COMMON_SPECTRAL_MAC_H_
#define AUDIOFX_COMMON_SPECTRAL_MAC_H_

#include <stdint.h>

namespace audiofx {
namespace spectral {

// acc[2k], acc[2k+1] += X[k] * conj(C[k]) for bins k in [begin, end), begin >= 1:
// (cr xr + ci xi + 2^15) >> 16 and (cr xi - ci xr + 2^15) >> 16, each saturated to 32
// bits and added with saturation. C[k] is coef[k], real part in the upper and imaginary
// part in the lower 16 bits. The NEON form needs (end - begin) a multiple of 4.
void ConvolveBins(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end);
void ConvolveBinsNeon(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end);

// One whole partition: acc (1026 words, CCS) += X * conj(C) over bins 0..512 with the
// chosen kernel; bin 0 has no imaginary coefficient (rounded like the others) and the
// Nyquist bin's real word gains (Re C[512] Xr(512)) >> 16, truncated. Sums saturate.
void ConvolvePartition(int32_t* acc, const int32_t* coef, const int32_t* x);

// Returns true when the vector form was chosen.
bool SelectKernels();

// (v * gain_q31) >> shift on a 64-bit product, saturated to int32; a negative shift
// shifts left with saturation (never undefined), a shift above 62 leaves the sign.
int32_t ScaleSaturate(int32_t v, int32_t gain_q31, int shift);

}  // namespace spectral
}  // namespace audiofx

extern "C" {
// Overlap-add output of one partition: for i < n, out[2i] = ((y[i] + overlap[i]) x gain x
// 65536) >> (31 - shift), the sum saturated to 32 bits and the product taken on 64 bits
// and saturated (out steps over the other channel's words); then overlap[i] = y[n + i].
// y holds 2n words. A shift above 31 shifts left, saturating.
void hxv_ramp(const int32_t* y, int32_t* overlap, int32_t* out, int16_t gain, int shift, int n);
void tremalo_ramp(const int32_t* y, int32_t* overlap, int32_t* out, int16_t gain, int shift, int n);
// Clears `words` 32-bit words.
void hxv_zeropad(int32_t* buffer, int words);
void tremalo_zeropad(int32_t* buffer, int words);
}

#endif  // AUDIOFX_COMMON_SPECTRAL_MAC_H_
