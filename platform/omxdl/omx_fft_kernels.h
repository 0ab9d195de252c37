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
// multiple of 4. `stage_twiddles` holds the stage's own table: six rows of l words,
// the real and imaginary Q31 parts of W^2j, W^j and W^3j for j < l (the forward
// twiddles; the inverse conjugates them). `shift` is the stage's block-exponent shift.
// Returns false, touching nothing, for a shift it has no form for (above 3).
bool Stage4Neon(int32_t* z, int m, int l, const int32_t* stage_twiddles, int shift,
                bool inverse);

// The radix-2 stage of blocks of 2 points (see Stage in omx_fft.cc with len 2) over m
// points; false, touching nothing, for a shift above 3 or m below 4.
bool Stage2Neon(int32_t* z, int m, int shift);

}  // namespace omxdl
