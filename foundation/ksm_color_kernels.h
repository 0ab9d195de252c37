// Row kernels of the RGB-family -> grey conversion: the NEON form (intrinsics; on
// x86 compiled through SIMDe) beside the portable one in ksm_color.cc, and the switch
// that picks between them. Internal to the foundation module and its tests.
#pragma once

#include <cstdint>

namespace ksm {

// Converts the first pixels of one row of `order` (an RGB-family order) to grey
// with the same arithmetic as the portable kernel, in whole 16-pixel blocks, and
// returns how many pixels it wrote; the caller finishes the row. Never reads or
// writes past `width` pixels.
int GrayRowNeon(int order, const uint8_t* src, uint8_t* dst, int width);

// Chooses the kernels from cpu-features (NEON on ARM processors with NEON; on x86
// when the processor has the SSSE3 and SSE4.1 that the SIMDe build uses) and returns
// true for the vector ones. Runs once on first use; tests call it again after platform_cpuForce().
bool SelectColorKernels();

}  // namespace ksm
