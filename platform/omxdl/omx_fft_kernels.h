// Inner kernels of the fixed-point FFT that exist in a portable and a vector form.
//
// The portable code in omx_fft.cc is the reference; the vector forms (NEON intrinsics in
// omx_fft_neon.cc, compiled through SIMDe on hosts without NEON) give identical words.
// Which form runs is chosen once, on first use, from the processor's features
// (omxdl_select.h).
#pragma once

#include <cstdint>

namespace omxdl {

// One radix-4 stage over blocks of 4 l points (see Stage4 in omx_fft.cc) for l a
// multiple of 4, or l = 2 with m at least 16; sets *max_abs to the largest magnitude of
// the stage's outputs (as MaxAbs in omx_fft.cc). `stage_twiddles` holds the stage's own table: six rows of l words,
// the real and imaginary Q31 parts of W^2j, W^j and W^3j for j < l (the forward
// twiddles; the inverse conjugates them). `shift` is the stage's block-exponent shift.
// Returns false, touching nothing, for a shift it has no form for (above 3).
bool Stage4Neon(int32_t* z, int m, int l, const int32_t* stage_twiddles, int shift,
                bool inverse, int64_t* max_abs);

// The radix-2 stage of blocks of 2 points (see Stage in omx_fft.cc with len 2) over m
// points; false, touching nothing, for a shift above 3 or m below 4. Sets *max_abs as
// Stage4Neon does.
bool Stage2Neon(int32_t* z, int m, int shift, int64_t* max_abs);

// The forward split step of omx_fft.cc (bins k and M - k from Z[k] and Z[M - k], then
// ScaleOut by out_exp) for k = 1, 2, ... up to the returned k, which the caller
// continues from; m is M, z holds the stage output (every word below 2^30).
int SplitForwardNeon(int32_t* z, const int32_t* split, int m, int out_exp);

// The inverse split step of omx_fft.cc (2 Z[k] and 2 Z[M - k] from the normalised bins k
// and M - k, stored shifted right by pre_shift, rounding half to even) for k = 1, 2, ...
// up to the returned k, which the caller continues from (every input word below 2^29).
int SplitInverseNeon(int32_t* z, const int32_t* split, int m, int pre_shift);

// Largest magnitude of `count` words, |INT32_MIN| counting as 2^31.
int64_t MaxAbsNeon(const int32_t* v, int count);

}  // namespace omxdl
