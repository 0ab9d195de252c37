// hxv matrix upmix: the steering (before/after every 8, 16 or 32 frames) and the portable
// per-frame matrix, the reference for the vector form in hxv_upmix_neon.cc.
#include <cpu-features.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "audiofx/hxv/hxv_stages.h"
#include "audiofx/hxv/hxv_upmix_state.h"

namespace {

using audiofx::hxv::Biquad;
using audiofx::hxv::kInvFullScale;
using audiofx::hxv::kRootHalf;
using audiofx::hxv::ToQ31;
using audiofx::hxv::UpmixState;

// -1 until a kernel is chosen, then 0 for the portable form or 1 for the vector form; any
// concurrent first callers store the value they each computed from the processor's features.
std::atomic<int> g_vector{-1};

// Only consulted from the x86 branch of hxv_upmix_select_kernels.
bool HostHasSse41() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse4.1");
#else
  return true;
#endif
}

const hxv_upmix_rate_row& Row(const UpmixState* s) { return hxv_upmix_rows[s->rate_index]; }

// v = beta v + alpha u with k = {alpha, beta}, as in the rate row's smoother pairs.
float Smooth(const float* k, float v, float u) { return k[1] * v + k[0] * u; }

// A state that was never set is first set to rate index 1. Each step runs before (gains from the
// current smoothers), step / 4 four-frame kernel calls, then after (ratios and matrix); 512 frames
// at step 8 make 64 steps of two kernel calls.
void Run(void* state, const int32_t* in, int32_t* out, int frames, int step) {
  if (state == nullptr) return;
  auto* s = static_cast<UpmixState*>(state);
  if (s->state != 2 && s->state != 3) hxv_upmix_set(state, 1);
  s->state = 3;
  for (int f = 0; f < frames; f += step) {
    hxv_upmix_before(state);
    for (int i = 0; i < step; i += 4) hxv_upmix_main_neon(state, in + 2 * (f + i), out + 6 * (f + i));
    hxv_upmix_after(state);
  }
}

}  // namespace

extern "C" {

int hxv_upmix_get_worksize(void) { return HXV_UPMIX_WORK_SIZE; }

// Out-of-range indices fall back to row 1, the 48000 row.
const hxv_upmix_rate_row* hxv_upmix_getCoefs(int rateIndex) {
  return &hxv_upmix_rows[rateIndex >= 0 && rateIndex <= 5 ? rateIndex : 1];
}

// Out-of-range indices fall back to the base matrix M0.
const float* hxv_upmix_getMatrix(int index) {
  return hxv_upmix_matrices[index >= 0 && index <= 4 ? index : 0];
}

// Zeroes the whole state, ring and histories included, starts from M0 at rate index 1 and marks it
// initialised but not yet set (1).
void hxv_upmix_init(void* state) {
  if (state == nullptr) return;
  auto* s = static_cast<UpmixState*>(state);
  std::memset(s, 0, sizeof *s);
  std::memcpy(s->m, hxv_upmix_matrices[0], sizeof s->m);
  s->rate_index = 1;
  s->state = 1;
}

void hxv_upmix_set(void* state, int rateIndex) {
  if (state == nullptr) return;
  auto* s = static_cast<UpmixState*>(state);
  // An unrecognised state word means the area was never initialised, so it is initialised here
  // first.
  if (s->state < 1 || s->state > 3) hxv_upmix_init(state);
  s->rate_index = rateIndex >= 0 && rateIndex <= 5 ? rateIndex : 1;
  const hxv_upmix_rate_row& row = Row(s);
  // The ring stores the two surround channels interleaved, two floats per frame, so it delays them
  // by row.delay frames.
  s->ring_length = 2 * row.delay;
  // A shorter ring after a rate change restarts the position; otherwise the position and the
  // delayed samples carry over.
  if (s->ring_index >= s->ring_length) s->ring_index = 0;
  // A shelf 5 dB down at low frequencies and flat at high ones, corner near 50 Hz.
  const float t = std::tan(314.15927f / static_cast<float>(row.rate));
  const float c = 1.3335215f * t;
  const float d = 1.0f / ((1.0f + c) * (1.0f + c));
  s->shelf[0] = 2.0f * d * (1.0f - 1.7782794f * t * t);
  s->shelf[1] = -d * (1.0f - c) * (1.0f - c);
  s->shelf[2] = 2.0f * d * (t * t - 1.0f);
  s->shelf[3] = d * (1.0f - t) * (1.0f - t);
  s->shelf[4] = d * (1.0f + t) * (1.0f + t);
  // 2 marks a set state; Run moves it to 3 once audio flows.
  s->state = 2;
}

void hxv_upmix(void* state, const int32_t* in, int32_t* out) { Run(state, in, out, 512, 8); }
void hxv_upmix_1K(void* state, const int32_t* in, int32_t* out) { Run(state, in, out, 1024, 16); }
void hxv_upmix_2K(void* state, const int32_t* in, int32_t* out) { Run(state, in, out, 2048, 32); }

// 32-bit ARM needs NEON, 64-bit ARM always qualifies, x86 hosts need both SSSE3 and SSE4.1, and
// every other family gets the portable form.
int hxv_upmix_select_kernels(void) {
  const AndroidCpuFamily family = android_getCpuFamily();
  const uint64_t features = android_getCpuFeatures();
  bool use = false;
  if (family == ANDROID_CPU_FAMILY_ARM) use = (features & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
  if (family == ANDROID_CPU_FAMILY_ARM64) use = true;
  if (family == ANDROID_CPU_FAMILY_X86 || family == ANDROID_CPU_FAMILY_X86_64)
    use = (features & ANDROID_CPU_X86_FEATURE_SSSE3) != 0 && HostHasSse41();
  g_vector.store(use ? 1 : 0, std::memory_order_relaxed);
  return use ? 1 : 0;
}

void hxv_upmix_main_neon(void* state, const int32_t* in, int32_t* out) {
  int v = g_vector.load(std::memory_order_relaxed);
  // The first call picks the kernel lazily if nothing has selected it yet.
  if (v < 0) v = hxv_upmix_select_kernels();
  if (v != 0)
    hxv_upmix_main_vector(state, in, out);
  else
    hxv_upmix_main_portable(state, in, out);
}

// Per four frames. The order of every float operation is fixed here (the build never
// contracts a multiply and an add), and the vector form keeps it.
void hxv_upmix_main_portable(void* state, const int32_t* in, int32_t* out) {
  auto* s = static_cast<UpmixState*>(state);
  const hxv_upmix_rate_row& row = Row(s);
  const float* m = s->m;
  float L[4], R[4], A[4], B[4], C[4], D[4];
  for (int i = 0; i < 4; ++i) {
    L[i] = static_cast<float>(in[2 * i]) * kInvFullScale * kRootHalf;
    R[i] = static_cast<float>(in[2 * i + 1]) * kInvFullScale * kRootHalf;
    A[i] = m[0] * L[i] + m[1] * R[i];
    D[i] = m[2] * L[i] + m[3] * R[i];
    B[i] = m[4] * L[i] + m[5] * R[i];
    C[i] = m[6] * L[i] + m[7] * R[i];
  }
  float lf[4];
  // A 0.15 share of the left-plus-right sum is low-passed into the low-frequency channel 5.
  for (int i = 0; i < 4; ++i) lf[i] = Biquad(row.r, s->lf_hist, 0.15f * (L[i] + R[i]));
  // The slots at ring_index hold the surround written one ring length earlier: they are read out
  // first (channels 2 and 3, times 2.5) and then overwritten with this step's surround input.
  float* ring = s->ring + s->ring_index;
  for (int i = 0; i < 4; ++i) {
    out[6 * i + 0] = ToQ31(A[i] * s->g[4]);
    out[6 * i + 1] = ToQ31(B[i] * s->g[4]);
    out[6 * i + 2] = ToQ31(ring[2 * i] * 2.5f);
    out[6 * i + 3] = ToQ31(ring[2 * i + 1] * 2.5f);
    out[6 * i + 4] = ToQ31(D[i]);
    out[6 * i + 5] = ToQ31(lf[i]);
  }
  for (int i = 0; i < 4; ++i) {
    ring[2 * i] = C[i] * s->g[0] + A[i] * s->g[2];
    ring[2 * i + 1] = C[i] * s->g[1] - B[i] * s->g[3];
  }
  // 8 floats are 4 frames; the local pointer still addresses the slots just written, so the shelf
  // below filters them in place before they wait out the delay.
  s->ring_index += 8;
  if (s->ring_index >= s->ring_length) s->ring_index = 0;
  for (int i = 0; i < 4; ++i) {
    ring[2 * i] = Biquad(s->shelf, s->shelf_hist[0], ring[2 * i]);
    ring[2 * i + 1] = Biquad(s->shelf, s->shelf_hist[1], ring[2 * i + 1]);
  }
  // Per-frame envelopes read by hxv_upmix_after: env_1 follows |A|, |B|, |C|, and env_t follows
  // the detector-filtered left, right, and their sum and difference scaled by root half.
  for (int i = 0; i < 4; ++i) {
    s->env_1[0] = Smooth(row.s, s->env_1[0], std::fabs(A[i]));
    s->env_1[1] = Smooth(row.s, s->env_1[1], std::fabs(B[i]));
    s->env_1[2] = Smooth(row.s, s->env_1[2], std::fabs(C[i]));
    const float lp = Biquad(row.q, s->q_hist[0], Biquad(row.p, s->p_hist[0], L[i]));
    const float rp = Biquad(row.q, s->q_hist[1], Biquad(row.p, s->p_hist[1], R[i]));
    s->env_t[0] = Smooth(row.s, s->env_t[0], std::fabs(lp));
    s->env_t[1] = Smooth(row.s, s->env_t[1], std::fabs(rp));
    s->env_t[2] = Smooth(row.s, s->env_t[2], std::fabs((lp + rp) * kRootHalf));
    s->env_t[3] = Smooth(row.s, s->env_t[3], std::fabs((lp - rp) * kRootHalf));
  }
}

void hxv_upmix_after(void* state) {
  auto* s = static_cast<UpmixState*>(state);
  const hxv_upmix_rate_row& row = Row(s);
  // e keeps each denominator above zero on silence; with t0 = 0.3 and t1 = 0.1 the first ratio is
  // 0.2 / 0.3004, about 0.67.
  const float e = 0.00039763513f;
  const float* t = s->env_t;
  const float* o = s->env_1;
  const float r[5] = {(t[0] - t[1]) / (std::fmax(t[0], t[1]) + e), (t[2] - t[3]) / (std::fmax(t[2], t[3]) + e),
                      (o[0] - o[2]) / (std::fmax(o[0], o[2]) + e), (o[1] - o[2]) / (std::fmax(o[1], o[2]) + e),
                      (o[0] - o[1]) / (std::fmax(o[0], o[1]) + e)};
  for (int i = 0; i < 5; ++i) s->slow[i] = Smooth(row.t, s->slow[i], r[i]);
  // Past the threshold the fast smoother follows the raw ratios, else the slow ones.
  const bool front = std::fabs(r[0]) > 0.495f || std::fabs(r[1]) > 0.495f;
  const bool sides = std::fabs(r[2]) > 0.495f || std::fabs(r[3]) > 0.495f;
  const bool balance = std::fabs(r[4]) > 0.495f;
  for (int i = 0; i < 5; ++i) {
    const bool raw = i < 2 ? front : i < 4 ? sides : balance;
    s->fast[i] = Smooth(row.u, s->fast[i], raw ? r[i] : s->slow[i]);
  }
  const float lr = s->fast[0], cs = s->fast[1];
  const float* m0 = hxv_upmix_matrices[0];
  // The sign of each fast ratio picks its steering matrix and its size weights it: lr = -0.4 adds
  // -0.4 times M2 to M0.
  const float* m1 = hxv_upmix_matrices[lr >= 0.0f ? 1 : 2];
  const float* m2 = hxv_upmix_matrices[cs >= 0.0f ? 3 : 4];
  for (int i = 0; i < 8; ++i) s->m[i] = m0[i] + lr * m1[i] + cs * m2[i];
}

void hxv_upmix_before(void* state) {
  auto* s = static_cast<UpmixState*>(state);
  const float x = s->slow[0], lr = s->fast[0], cs = s->fast[1];
  const float n = std::sqrt(lr * lr + cs * cs);
  float el, er;
  // The four pieces meet at the breaks: at x = 0.6 both upper branches give el = 0.5 and er = 1.0,
  // and at x = 0 both middle ones give 0.
  if (x >= 0.6f) {
    el = 1.2500001f * x - 0.25000012f;
    er = 1.0f;
  } else if (x >= 0.0f) {
    el = 0.8333333f * x;
    er = 1.6666666f * x;
  } else if (x >= -0.6f) {
    el = -1.6666666f * x;
    er = -0.8333333f * x;
  } else {
    el = 1.0f;
    er = -1.2500001f * x - 0.25000012f;
  }
  // n is the length of the steering vector (lr, cs); larger steering lowers both surround gains l
  // and h.
  const float l = 1.0f - el * n, h = 1.0f - er * n;
  s->g[0] = 0.2f * l;
  s->g[1] = 0.2f * h;
  // p = 1 / (2 - |slow[2]|) is 0.5 at zero and approaches 1 as the ratio nears magnitude 1; a
  // positive ratio takes 1 - p instead.
  float p = 1.0f / (2.0f - std::fabs(s->slow[2]));
  if (s->slow[2] > 0.0f) p = 1.0f - p;
  s->g[2] = 1.4f * p * l;
  float q = 1.0f / (2.0f - std::fabs(s->slow[3]));
  if (s->slow[3] > 0.0f) q = 1.0f - q;
  s->g[3] = 1.4f * q * h;
  float g4 = 1.0f;
  // The front gain ramps without steps: 1.0 at cs = -0.5, 0.71 at -0.65, 0 at -0.8 and below; with
  // cs between -0.5 and 0 and |lr| above 0.5, no branch applies and g4 stays 1.
  if (cs < 0.0f && (std::fabs(lr) > 0.5f || std::fabs(cs) > 0.5f)) {
    if (cs < -0.8f)
      g4 = 0.0f;
    else if (cs < -0.65f)
      g4 = 4.733332f * cs + 3.0766659f + 0.71f;
    else if (cs < -0.5f)
      g4 = 1.9333338f * cs + 0.9666669f + 1.0f;
  }
  s->g[4] = g4;
}

}  // extern "C"
