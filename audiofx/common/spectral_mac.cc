#include "audiofx/common/spectral_mac.h"

#include <cpu-features.h>

#include <atomic>
#include <cstring>

#include "audiofx/common/fixed_point.h"

namespace audiofx {
namespace spectral {
namespace {

using fxp::AddSaturate;
using fxp::SaturateToInt32;

// The x86 build of the vector file uses SSE4.1, which cpu-features does not report.
inline bool HostHasSse41() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse4.1");
#else
  return true;
#endif
}

// Vector kernels in use (chosen once, on first use).
std::atomic<int> g_vector_kernels{-1};

bool UseVectorKernels() {
  const int v = g_vector_kernels.load(std::memory_order_relaxed);
  return v < 0 ? SelectKernels() : v != 0;
}

}  // namespace

// The spectral sums saturate instead of wrapping: an overloaded spectrum clips rather
// than turning into sign-flipped clicks; the words are the same whenever nothing overflows.
void ConvolveBins(int32_t* acc, const int32_t* coef, const int32_t* x, int begin, int end) {
  for (int k = begin; k < end; ++k) {
    const int64_t cr = static_cast<int16_t>(static_cast<uint32_t>(coef[k]) >> 16);
    const int64_t ci = static_cast<int16_t>(static_cast<uint32_t>(coef[k]) & 0xFFFF);
    const int64_t xr = x[2 * k], xi = x[2 * k + 1];
    acc[2 * k] = AddSaturate(acc[2 * k], SaturateToInt32((cr * xr + ci * xi + 0x8000) >> 16));
    acc[2 * k + 1] = AddSaturate(acc[2 * k + 1], SaturateToInt32((cr * xi - ci * xr + 0x8000) >> 16));
  }
}

void ConvolvePartition(int32_t* acc, const int32_t* coef, const int32_t* x) {
  {
    const int64_t cr = static_cast<int16_t>(static_cast<uint32_t>(coef[0]) >> 16);
    const int64_t cn = static_cast<int16_t>(static_cast<uint32_t>(coef[0]) & 0xFFFF);
    acc[0] = AddSaturate(acc[0], SaturateToInt32((cr * x[0] + 0x8000) >> 16));
    acc[1] = AddSaturate(acc[1], SaturateToInt32((cr * x[1] + 0x8000) >> 16));
    acc[1024] = AddSaturate(acc[1024], SaturateToInt32((cn * x[1024]) >> 16));
  }
  if (UseVectorKernels()) {
    ConvolveBins(acc, coef, x, 1, 4);
    ConvolveBinsNeon(acc, coef, x, 4, 512);
  } else {
    ConvolveBins(acc, coef, x, 1, 512);
  }
}

// The vector form runs on ARM processors with NEON, and on x86 through SIMDe (the NEON
// intrinsics map onto SSSE3/SSE4.1 there).
bool SelectKernels() {
  const AndroidCpuFamily family = android_getCpuFamily();
  const uint64_t features = android_getCpuFeatures();
  bool use = false;
  if (family == ANDROID_CPU_FAMILY_ARM) use = (features & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
  if (family == ANDROID_CPU_FAMILY_ARM64) use = true;
  if (family == ANDROID_CPU_FAMILY_X86 || family == ANDROID_CPU_FAMILY_X86_64)
    use = (features & ANDROID_CPU_X86_FEATURE_SSSE3) != 0 && HostHasSse41();
  g_vector_kernels.store(use ? 1 : 0, std::memory_order_relaxed);
  return use;
}

// Any shift count is taken: an output shift (or adjustment) the caller copies unchecked
// can make the count negative or above 63, where a plain shift is undefined; a negative
// count shifts left with saturation, one above 62 leaves only the sign.
int32_t ScaleSaturate(int32_t v, int32_t gain_q31, int shift) {
  const int64_t p = static_cast<int64_t>(v) * gain_q31;
  if (shift >= 0) return SaturateToInt32(shift > 62 ? (p < 0 ? -1 : 0) : p >> shift);
  if (p == 0) return 0;
  const int left = -shift;
  const int64_t magnitude = p < 0 ? -p : p;
  if (left >= 31 || magnitude >= (int64_t{1} << (31 - left))) return p > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(p * (int64_t{1} << left));
}

}  // namespace spectral
}  // namespace audiofx

extern "C" {

void hxv_ramp(const int32_t* y, int32_t* overlap, int32_t* out, int16_t gain, int shift, int n) {
  const int32_t g = static_cast<int32_t>(gain) * 65536;
  // y + overlap saturates: a wrapped sum would flip a loud sample's sign.
  for (int i = 0; i < n; ++i)
    out[2 * i] = audiofx::spectral::ScaleSaturate(audiofx::fxp::AddSaturate(y[i], overlap[i]), g, 31 - shift);
  std::memmove(overlap, y + n, sizeof(int32_t) * static_cast<size_t>(n));
}

void tremalo_ramp(const int32_t* y, int32_t* overlap, int32_t* out, int16_t gain, int shift, int n) {
  hxv_ramp(y, overlap, out, gain, shift, n);
}

void hxv_zeropad(int32_t* buffer, int words) {
  if (words > 0) std::memset(buffer, 0, sizeof(int32_t) * static_cast<size_t>(words));
}

void tremalo_zeropad(int32_t* buffer, int words) { hxv_zeropad(buffer, words); }

}  // extern "C"
