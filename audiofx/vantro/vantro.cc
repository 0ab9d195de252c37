/*
 * Processes interleaved 16-bit stereo through a fixed-point network in sub-blocks of up to
 * VANTRO_SUB_BLOCK frames. Each sample is widened to 32 bits and split into three paths: a direct
 * path (biquad cascade and delay), a crosstalk path (2x2 mixes around two FIRs, then biquads and
 * three all-pass sections per side) and an ambience path (scale, biquads, delay). The paths are
 * summed, scaled and narrowed back to 16 bits. The arithmetic runs through a Kernels table that is
 * chosen on first use, either the portable C forms here or the NEON forms. Heap blocks go through
 * mem_alloc/mem_free, which keep a running byte count. The calls must come in the order
 * vantro_typeII_init, then vantro_typeII_update_param when needed, then vantro_typeII_proc, then
 * vantro_typeII_end.
 */
#include "audiofx/vantro/vantro.h"

#include <cpu-features.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audiofx/vantro/vantro_kernels.h"
#include "platform/alloc.h"

// Live heap bytes from mem_alloc; mem_free subtracts whatever size its caller passes, so each free
// must pass the size that was allocated for the count to stay right.
std::atomic<int> vantro_nbytes{0};

namespace {

// Coefficients are Q29: 1 << 29 is 1.0, and kHalfQ is half of one output step.
constexpr int kQ = 29;
constexpr int64_t kHalfQ = int64_t{1} << 28;
// Stored FIR word i = coefficient ^ (i * kKeyMultiplier + kKeyAddend), modulo 2^32.
constexpr uint32_t kKeyMultiplier = 0x9E3779B1u;
constexpr uint32_t kKeyAddend = 0x7F4A7C15u;

inline int32_t Sat32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The shift is arithmetic, so it floors. Example: a = 1 << 16 and k = 1 << 28 (0.5) give a product
// of 1 << 44, which shifts to 1 << 15.
inline int32_t MulQ29(int32_t a, int32_t k) { return Sat32((static_cast<int64_t>(a) * k) >> kQ); }

// A 32 x 32 product always fits in 63 bits, so this step cannot overflow.
inline int64_t Mul(int32_t a, int32_t b) { return static_cast<int64_t>(a) * b; }

// 64-bit sums wrap (as the vector form's lanes do); they cannot for coefficients below
// 1.0 in magnitude.
inline int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
// The addition goes through uint64_t so that overflow wraps instead of being undefined.
inline int64_t Sum(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }

// The all-pass rounding, deliberately lopsided: a positive product is moved half a step
// down before the floor shift (floor(v - 1/2): one below the nearest integer for
// fractions under one half, and for whole numbers), a negative one half a step up
// (floor(v + 1/2): the nearest integer, halves upwards).
inline int64_t RoundQ29(int64_t p) {
  // Example: p = 3 << 28 (1.5) gives (2 << 28) >> 29 = 1, and p = 1 << 29 (1.0) gives 0. For p =
  // -(3 << 28) the sum is -(1 << 29), which gives -1.
  if (p > 0) return (p - kHalfQ) >> kQ;
  if (p < 0) return (p + kHalfQ) >> kQ;
  return 0;
}

void ScaleC(const int32_t* in, int32_t k, int32_t* out, int n) {
  // The loop works element by element, so in and out may be the same buffer.
  for (int i = 0; i < n; ++i) out[i] = MulQ29(in[i], k);
}

void ScaleAddC(const int32_t* a, const int32_t* b, int32_t k, int32_t* out, int n) {
  // The product is saturated first, and then the sum is saturated.
  for (int i = 0; i < n; ++i) out[i] = Sat32(static_cast<int64_t>(a[i]) + MulQ29(b[i], k));
}

void ScaleAdd2C(const int32_t* a, const int32_t* b, int32_t ka, int32_t kb, int32_t* out, int n) {
  // Both products are summed at full width before the single shift, so there is only one floor
  // step instead of one per term.
  for (int i = 0; i < n; ++i) out[i] = Sat32(Sum(Mul(a[i], ka), Mul(b[i], kb)) >> kQ);
}

// Applies a 2x2 matrix in place, with a = k0 x + k1 y and b = k2 x + k3 y. x and y are copied
// first so that b is computed from the old a.
void MixC(int32_t* a, int32_t* b, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int n) {
  for (int i = 0; i < n; ++i) {
    const int32_t x = a[i], y = b[i];
    a[i] = Sat32(Sum(Mul(x, k0), Mul(y, k1)) >> kQ);
    b[i] = Sat32(Sum(Mul(x, k2), Mul(y, k3)) >> kQ);
  }
}

void OutputC(const int32_t* in, int32_t k, int32_t* out, int n) {
  // The shift is 27 rather than 29, so k = 1 << 29 multiplies by 4. Example: in = 1 << 20 gives 1
  // << 22.
  for (int i = 0; i < n; ++i) out[i] = Sat32(Mul(in[i], k) >> 27);
}

// x must hold taps - 1 earlier inputs followed by n new ones. out[i] sums reversed[j] * x[i + j],
// so the last word of reversed (coefficient 0) meets the newest input x[i + taps - 1].
void FirDotC(const int32_t* x, const int32_t* reversed, int taps, int32_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    uint64_t acc = 0;
    for (int j = 0; j < taps; ++j) acc += static_cast<uint64_t>(Mul(reversed[j], x[i + j]));
    out[i] = Sat32(Wrap(acc) >> kQ);
  }
}

void BiquadC(vantro_biquad* q, const int32_t* in, int32_t* out, int n) {
  int32_t x1 = q->x1, x2 = q->x2, y1 = q->y1, y2 = q->y2;
  for (int i = 0; i < n; ++i) {
    const int32_t x = in[i];
    const uint64_t acc = static_cast<uint64_t>(Mul(q->b0, x)) + static_cast<uint64_t>(Mul(q->b1, x1)) +
                         static_cast<uint64_t>(Mul(q->b2, x2)) + static_cast<uint64_t>(Mul(q->a1, y1)) +
                         static_cast<uint64_t>(Mul(q->a2, y2));
    const int32_t y = Sat32(Wrap(acc) >> kQ);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  // The state is written back so that the next call continues the recursion without a break.
  q->x1 = x1;
  q->x2 = x2;
  q->y1 = y1;
  q->y2 = y2;
}

// Swaps each input with the ring word at position, so the output is the input delayed by length
// samples. The first length outputs are the zeros left by init. A zero length or a null ring
// leaves the buffer as it is.
void DelayC(int32_t* buffer, vantro_delay* line, int n) {
  if (line->length <= 0 || line->ring == nullptr) return;
  int pos = line->position;
  for (int i = 0; i < n; ++i) {
    const int32_t t = line->ring[pos];
    line->ring[pos] = buffer[i];
    buffer[i] = t;
    if (++pos == line->length) pos = 0;
  }
  line->position = pos;
}

void ApdC(const int32_t* in, int32_t* out, vantro_apd* s, int n) {
  // The ring has length + 1 words, and write starts length words ahead of read. The word written
  // at step i is therefore read back at step i + length, a delay of length samples.
  int32_t* const end = s->ring + s->length + 1;
  int32_t* rd = s->read;
  int32_t* wr = s->write;
  for (int i = 0; i < n; ++i) {
    const int32_t e = *rd;
    // w = in - feedback * e and out = e + feedforward * w, each rounded by RoundQ29.
    const int32_t w = Sat32(static_cast<int64_t>(in[i]) - Sat32(RoundQ29(Mul(s->feedback, e))));
    *wr = w;
    out[i] = Sat32(static_cast<int64_t>(e) + Sat32(RoundQ29(Mul(s->feedforward, w))));
    if (++rd == end) rd = s->ring;
    if (++wr == end) wr = s->ring;
  }
  s->read = rd;
  s->write = wr;
}

// Stays null until the first call to Active or SelectKernels.
std::atomic<const audiofx::vantro::Kernels*> g_kernels{nullptr};

// ---- allocation helpers ----

template <class T>
T* AllocWords(int count) {
  // The byte count is sizeof(T) * count as an int; a count of zero or less gets null from
  // mem_alloc.
  return static_cast<T*>(mem_alloc(static_cast<int>(sizeof(T)) * count));
}

constexpr int kWorkBuffers = 6;
constexpr int kWorkBytes = VANTRO_SUB_BLOCK * static_cast<int>(sizeof(int32_t));

// Maps index 0-5 to the address of a scratch-pointer field so that init and EndAll can loop over
// all six. i must be in 0-5.
int32_t** WorkBuffer(vantro_state* s, int i) {
  int32_t** b[kWorkBuffers] = {&s->left, &s->right, &s->ambience_left, &s->ambience_right,
                               &s->crosstalk_left, &s->crosstalk_right};
  return b[i];
}

// Parameter word (8 + index into eq[]) and section count of each cascade.
constexpr int kIirTable[VANTRO_IIR_COUNT] = {2, 3, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr int kIirSections[VANTRO_IIR_COUNT] = {2, 2, 4, 4, 2, 2, 3, 3, 2, 2};
// Index names for s->iir[], in the same order as the two tables above. For example, kCrossL (2) is
// a four-section cascade read from eq[5].
enum { kDirectL, kDirectR, kCrossL, kCrossR, kMixL, kMixR, kAmbL, kAmbR, kOutL, kOutR };

// Types 0-2 allow 32 words and types 3-4 allow 512. Any other type gets -1, which init_delay
// rejects and for which FitsRing is always false.
int DelayLimit(int type) {
  if (type >= 0 && type <= 2) return 32;
  if (type == 3 || type == 4) return 512;
  return -1;
}

// A length out of range is clamped to the nearest bound and still used, and the code is written to
// *code. When several lengths are clamped, the last code wins.
int ClampApdLength(int32_t length, int* code) {
  if (length > VANTRO_APD_MAX_LENGTH) {
    *code = VANTRO_ERR_TOO_LONG;
    return VANTRO_APD_MAX_LENGTH;
  }
  if (length < VANTRO_APD_MIN_LENGTH) {
    *code = VANTRO_ERR_APD_TOO_SHORT;
    return VANTRO_APD_MIN_LENGTH;
  }
  return length;
}

// Every end_* call nulls its pointers and mem_free ignores null, so this is harmless after a
// partial init or when called twice. scalefac is not freed, only cleared.
void EndAll(vantro_state* s) {
  for (auto& f : s->fir) end_fir(&f);
  for (auto& c : s->iir) end_iir(&c);
  end_delay(&s->delay0);
  end_delay(&s->delay1);
  end_delay(&s->delay3);
  end_delay(&s->delay4);
  end_apd(s->apd);
  for (int i = 0; i < kWorkBuffers; ++i) {
    int32_t** b = WorkBuffer(s, i);
    mem_free(*b, *b ? kWorkBytes : 0);
    *b = nullptr;
  }
  s->scalefac = nullptr;
}

// Loads every filter, delay and all-pass section of `p` into `s` (reload: into the
// buffers that are there).
int Load(const struct vantro_param* p, vantro_state* s, int reload) {
  for (int i = 0; i < VANTRO_IIR_COUNT; ++i) {
    const int32_t* t = p->eq[kIirTable[i]];
    // Since b is t + 2, a is t and each section takes five words, section i reads t[5i..5i+4] as
    // a1, a2, b0, b1, b2.
    if (init_iir(&s->iir[i], kIirSections[i], t + 2, t, reload) != 0) return VANTRO_ERR_IIR_ALLOC;
  }
  // Both FIRs use the maximum tap count. The stored words are XOR-keyed and init_fir unscrambles
  // them.
  if (init_fir(&s->fir[0], VANTRO_FIR_MAX_TAPS, p->fir0, reload) != 0) return VANTRO_ERR_FIR_ALLOC;
  if (init_fir(&s->fir[1], VANTRO_FIR_MAX_TAPS, p->fir1, reload) != 0) return VANTRO_ERR_FIR_ALLOC;
  // Stops at the first failure. Types 0, 1, 3 and 4 select limits of 32, 32, 512 and 512.
  int rc = init_delay(&s->delay0, 0, p->delay0, reload);
  if (rc == 0) rc = init_delay(&s->delay1, 1, p->delay1, reload);
  if (rc == 0) rc = init_delay(&s->delay3, 3, p->delay3, reload);
  if (rc == 0) rc = init_delay(&s->delay4, 4, p->delay4, reload);
  if (rc != 0) return rc;
  // apd_init returns a clamp code only after it has set every section, so scalefac is still
  // assigned. That code becomes Load's result.
  rc = apd_init(s->apd, p->apd, reload);
  s->scalefac = p->scalefac;
  return rc;
}

bool FitsRing(const vantro_delay& line, int type, int32_t length) {
  // A length of 0 always fits. Otherwise the length must be within the type's limit and the ring
  // that init allocated.
  return length >= 0 && length <= DelayLimit(type) && length <= line.capacity;
}

// One sub-block of n <= 32 frames.
void ProcessSubBlock(vantro_state* s, const int16_t* in, int16_t* out, int n) {
  // The kernel table is fetched once per sub-block.
  const audiofx::vantro::Kernels& k = audiofx::vantro::Active();
  const int32_t* f = s->scalefac;
  int32_t *L = s->left, *R = s->right, *AL = s->ambience_left, *AR = s->ambience_right;
  int32_t *XL = s->crosstalk_left, *XR = s->crosstalk_right;
  for (int i = 0; i < n; ++i) {
    // The sample goes into the high half through uint32_t so that a negative value is not shifted.
    // Example: -1 becomes 0xFFFF0000.
    L[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(in[2 * i])) << 16);
    R[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(in[2 * i + 1])) << 16);
  }
  k.scale(L, f[0], L, n);
  k.scale(R, f[1], R, n);
  // Ambience.
  k.scale(L, f[28], AL, n);
  k.scale(R, f[29], AR, n);
  iir(&s->iir[kAmbL], AL, AL, n);
  iir(&s->iir[kAmbR], AR, AR, n);
  k.delay(AL, &s->delay3, n);
  k.delay(AR, &s->delay4, n);
  // Crosstalk.
  k.scale_add2(L, R, f[7], f[9], XL, n);
  k.scale_add2(L, R, f[8], f[10], XR, n);
  k.scale(XL, f[13], XL, n);
  k.scale(XR, f[14], XR, n);
  // XL becomes f15 XL + f18 XR and XR becomes f17 XL + f16 XR, both from the old values.
  k.mix(XL, XR, f[15], f[18], f[17], f[16], n);
  fir(&s->fir[0], XL, XL, n);
  fir(&s->fir[1], XR, XR, n);
  k.mix(XL, XR, f[19], f[22], f[21], f[20], n);
  iir(&s->iir[kCrossL], XL, XL, n);
  iir(&s->iir[kCrossR], XR, XR, n);
  // apd[0..2] form the left chain and apd[3..5] the right, run in series and in place.
  for (int a = 0; a < 3; ++a) k.apd(XL, XL, &s->apd[a], n);
  for (int a = 3; a < 6; ++a) k.apd(XR, XR, &s->apd[a], n);
  // Direct.
  iir(&s->iir[kDirectL], L, L, n);
  k.delay(L, &s->delay0, n);
  iir(&s->iir[kDirectR], R, R, n);
  k.delay(R, &s->delay1, n);
  // Mix.
  k.scale_add2(L, XL, f[23], f[26], L, n);
  k.scale_add2(R, XR, f[24], f[27], R, n);
  iir(&s->iir[kMixL], L, L, n);
  iir(&s->iir[kMixR], R, R, n);
  // The delayed ambience is added after the mix cascades, with f33 and f34.
  k.scale_add(L, AL, f[33], L, n);
  k.scale_add(R, AR, f[34], R, n);
  iir(&s->iir[kOutL], L, L, n);
  iir(&s->iir[kOutR], R, R, n);
  k.output(L, f[35], L, n);
  k.output(R, f[36], R, n);
  for (int i = 0; i < n; ++i) {
    // The high half is kept by truncation without rounding; the 32-bit saturation in the output
    // step keeps it within int16_t.
    out[2 * i] = static_cast<int16_t>(L[i] >> 16);
    out[2 * i + 1] = static_cast<int16_t>(R[i] >> 16);
  }
}

}  // namespace

namespace audiofx {
namespace vantro {

// The order follows the Kernels fields: scale, scale_add, scale_add2, mix, output, fir_dot,
// biquad, delay, apd.
const Kernels kPortable = {ScaleC, ScaleAddC, ScaleAdd2C, MixC, OutputC, FirDotC, BiquadC, DelayC, ApdC};

// When two threads make the first call together, each may run SelectKernels, and the last store
// wins.
const Kernels& Active() {
  const Kernels* k = g_kernels.load(std::memory_order_acquire);
  if (k == nullptr) {
    SelectKernels();
    k = g_kernels.load(std::memory_order_acquire);
  }
  return *k;
}

// The vector forms run on ARM processors with NEON. On x86 their SIMDe build takes about
// twice the portable form's time (the saturating 64-to-32-bit narrowing and the 32 x 32
// products have no single-instruction match there), so x86 runs the portable form;
// tests force either through platform_cpuForce.
bool SelectKernels() {
  // 32-bit ARM needs the NEON feature flag, ARM64 always uses the vector forms and every other
  // family gets the portable forms.
  const AndroidCpuFamily family = android_getCpuFamily();
  const uint64_t features = android_getCpuFeatures();
  bool use = false;
  if (family == ANDROID_CPU_FAMILY_ARM) use = (features & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
  if (family == ANDROID_CPU_FAMILY_ARM64) use = true;
  g_kernels.store(use ? &kNeon : &kPortable, std::memory_order_release);
  return use;
}

}  // namespace vantro
}  // namespace audiofx

extern "C" {

// The key wraps modulo 2^32; the key for tap 0 is kKeyAddend alone.
uint32_t vantro_fir_key(uint32_t tap) { return tap * kKeyMultiplier + kKeyAddend; }

void* mem_alloc(int size) {
  // A size of zero or less allocates nothing, and the counter grows only when allocation succeeds.
  if (size <= 0) return nullptr;
  void* p = platform::Malloc(static_cast<size_t>(size));
  if (p != nullptr) vantro_nbytes.fetch_add(size, std::memory_order_relaxed);
  return p;
}

void mem_free(void* p, int size) {
  if (p == nullptr) return;
  vantro_nbytes.fetch_sub(size, std::memory_order_relaxed);
  platform::Free(p);
}

// Each wrapper does nothing when n is zero or less.
void scale_block(const int32_t* in, int32_t k, int32_t* out, int n) {
  if (n > 0) audiofx::vantro::Active().scale(in, k, out, n);
}
void scale_add_block(const int32_t* a, const int32_t* b, int32_t k, int32_t* out, int n) {
  if (n > 0) audiofx::vantro::Active().scale_add(a, b, k, out, n);
}
void scale_add_2blocks(const int32_t* a, const int32_t* b, int32_t ka, int32_t kb, int32_t* out, int n) {
  if (n > 0) audiofx::vantro::Active().scale_add2(a, b, ka, kb, out, n);
}
void scale_mix_2blocks(int32_t* a, int32_t* b, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int n) {
  if (n > 0) audiofx::vantro::Active().mix(a, b, k0, k1, k2, k3, n);
}
void scale_output_block(const int32_t* in, int32_t k, int32_t* out, int n) {
  if (n > 0) audiofx::vantro::Active().output(in, k, out, n);
}

void fir(vantro_fir* f, const int32_t* in, int32_t* out, int n) {
  const int taps = f->taps;
  // If taps is outside 1..VANTRO_FIR_MAX_TAPS, out is left untouched.
  if (n <= 0 || taps <= 0 || taps > VANTRO_FIR_MAX_TAPS) return;
  const audiofx::vantro::Kernels& k = audiofx::vantro::Active();
  int32_t reversed[VANTRO_FIR_MAX_TAPS];
  // Each call reverses the coefficients into a stack copy to match FirDotC's indexing.
  for (int j = 0; j < taps; ++j) reversed[j] = f->coefficients[taps - 1 - j];
  // Linear window: the last taps - 1 inputs, then up to 32 new ones.
  int32_t x[VANTRO_FIR_MAX_TAPS - 1 + VANTRO_SUB_BLOCK];
  // Chunks of at most 32 frames keep the linear window within x.
  for (int done = 0; done < n; done += VANTRO_SUB_BLOCK) {
    const int m = n - done < VANTRO_SUB_BLOCK ? n - done : VANTRO_SUB_BLOCK;
    // history is a ring of taps words and position is the oldest word, the next to be overwritten.
    // Starting at position + 1 yields the newest taps - 1 inputs, oldest first.
    for (int j = 0; j < taps - 1; ++j) x[j] = f->history[(f->position + 1 + j) % taps];
    // The chunk is copied into x before fir_dot writes out, so in and out may be the same buffer.
    std::memcpy(x + taps - 1, in + done, sizeof(int32_t) * m);
    for (int i = 0; i < m; ++i) {
      f->history[f->position] = x[taps - 1 + i];
      if (++f->position == taps) f->position = 0;
    }
    k.fir_dot(x, reversed, taps, out + done, m);
  }
}

void iir_biquad(vantro_biquad* bq, const int32_t* in, int32_t* out, int n) {
  if (n > 0) audiofx::vantro::Active().biquad(bq, in, out, n);
}

void iir(vantro_iir* cascade, const int32_t* in, int32_t* out, int n) {
  // The first section reads in and the later sections run in place on out; an empty cascade leaves
  // out untouched.
  if (n <= 0 || cascade->sections <= 0) return;
  const audiofx::vantro::Kernels& k = audiofx::vantro::Active();
  k.biquad(&cascade->biquads[0], in, out, n);
  for (int i = 1; i < cascade->sections; ++i) k.biquad(&cascade->biquads[i], out, out, n);
}

void delay(int32_t* buffer, vantro_delay* line, int n) {
  if (n > 0) audiofx::vantro::Active().delay(buffer, line, n);
}

void apd_proc_c(const int32_t* in, int32_t* out, vantro_apd* section, int n) {
  // Always runs the portable all-pass, whichever kernels are active.
  if (n > 0) ApdC(in, out, section, n);
}

int init_fir(vantro_fir* f, int taps, const int32_t* stored, int reload) {
  if (taps <= 0 || taps > VANTRO_FIR_MAX_TAPS) return VANTRO_ERR_FIR_ALLOC;
  if (reload) {
    // A reload needs the existing buffers and the same tap count.
    if (f->coefficients == nullptr || f->history == nullptr || taps != f->taps) return VANTRO_ERR_FIR_ALLOC;
  } else {
    f->coefficients = AllocWords<int32_t>(taps);
    f->history = AllocWords<int32_t>(taps + 1);
    // If either allocation fails, the other is freed and the filter is left empty.
    if (f->coefficients == nullptr || f->history == nullptr) {
      mem_free(f->coefficients, f->coefficients ? taps * 4 : 0);
      mem_free(f->history, f->history ? (taps + 1) * 4 : 0);
      f->coefficients = f->history = nullptr;
      f->taps = 0;
      return VANTRO_ERR_FIR_ALLOC;
    }
    f->taps = taps;
  }
  for (int i = 0; i < taps; ++i)
    f->coefficients[i] = static_cast<int32_t>(static_cast<uint32_t>(stored[i]) ^ vantro_fir_key(static_cast<uint32_t>(i)));
  // Clearing history means a reload restarts the filter from silence.
  std::memset(f->history, 0, sizeof(int32_t) * (taps + 1));
  f->position = 0;
  return 0;
}

void init_biquad(vantro_biquad* bq, const int32_t* b, const int32_t* a) {
  bq->b0 = b[0];
  bq->b1 = b[1];
  bq->b2 = b[2];
  // a[0] and a[1] are the two feedback coefficients, and the delay state is cleared.
  bq->a1 = a[0];
  bq->a2 = a[1];
  bq->x1 = bq->x2 = bq->y1 = bq->y2 = 0;
}

int init_iir(vantro_iir* cascade, int sections, const int32_t* b, const int32_t* a, int reload) {
  if (sections <= 0) return VANTRO_ERR_IIR_ALLOC;
  if (reload) {
    // A reload may keep or shrink the number of sections but never grow it, since the biquad array
    // is not reallocated.
    if (cascade->biquads == nullptr || sections > cascade->sections) return VANTRO_ERR_IIR_ALLOC;
  } else {
    cascade->biquads = static_cast<vantro_biquad*>(mem_alloc(static_cast<int>(sizeof(vantro_biquad)) * sections));
    if (cascade->biquads == nullptr) {
      cascade->sections = 0;
      return VANTRO_ERR_IIR_ALLOC;
    }
  }
  cascade->sections = sections;
  for (int i = 0; i < sections; ++i) init_biquad(&cascade->biquads[i], b + 5 * i, a + 5 * i);
  return 0;
}

int init_delay(vantro_delay* line, int type, int length, int reload) {
  const int limit = DelayLimit(type);
  if (limit < 0) return VANTRO_ERR_DELAY_TYPE;
  if (length < 0 || length > limit) return VANTRO_ERR_TOO_LONG;
  if (reload) {
    if (length > line->capacity) return VANTRO_ERR_TOO_LONG;
  } else {
    // A length of 0 keeps no ring, and the line then passes samples through unchanged.
    line->ring = length > 0 ? AllocWords<int32_t>(length) : nullptr;
    if (length > 0 && line->ring == nullptr) {
      line->capacity = line->length = line->position = 0;
      return VANTRO_ERR_BUFFER_ALLOC;  // a ring is a buffer: the code for a failed buffer
    }
    line->capacity = length;
  }
  line->length = length;
  // The whole allocated capacity is cleared, not only the new length.
  if (line->ring != nullptr) std::memset(line->ring, 0, sizeof(int32_t) * line->capacity);
  line->position = 0;
  return 0;
}

// Each section reads three table words: feedforward, feedback and length. On a reload, the first
// loop checks every length before any section changes, so a refusal leaves all six intact.
int apd_init(vantro_apd* sections, const int32_t* table, int reload) {
  int code = 0;
  int length[VANTRO_APD_COUNT];
  for (int i = 0; i < VANTRO_APD_COUNT; ++i) {
    length[i] = ClampApdLength(table[3 * i + 2], &code);
    if (reload && (sections[i].ring == nullptr || length[i] + 1 > sections[i].capacity)) return VANTRO_ERR_TOO_LONG;
  }
  for (int i = 0; i < VANTRO_APD_COUNT; ++i) {
    vantro_apd& s = sections[i];
    if (!reload) {
      s.ring = AllocWords<int32_t>(length[i] + 1);
      // Sections allocated before a failure keep their rings; EndAll in init frees them.
      if (s.ring == nullptr) {
        s.capacity = 0;
        return VANTRO_ERR_BUFFER_ALLOC;
      }
      s.capacity = length[i] + 1;
    }
    s.feedforward = table[3 * i];
    s.feedback = table[3 * i + 1];
    s.length = length[i];
    std::memset(s.ring, 0, sizeof(int32_t) * s.capacity);
    s.read = s.ring;
    // The write pointer starts length words ahead, which sets the all-pass delay.
    s.write = s.ring + s.length;
  }
  return code;
}

void end_fir(vantro_fir* f) {
  // The sizes are recomputed from taps, matching what init_fir allocated.
  mem_free(f->coefficients, f->coefficients ? f->taps * 4 : 0);
  mem_free(f->history, f->history ? (f->taps + 1) * 4 : 0);
  f->coefficients = f->history = nullptr;
  f->taps = 0;
  f->position = 0;
}

void end_iir(vantro_iir* cascade) {
  mem_free(cascade->biquads, cascade->biquads ? cascade->sections * static_cast<int>(sizeof(vantro_biquad)) : 0);
  cascade->biquads = nullptr;
  cascade->sections = 0;
}

void end_delay(vantro_delay* line) {
  mem_free(line->ring, line->ring ? line->capacity * 4 : 0);
  line->ring = nullptr;  // nulled, so a retried init or a second end frees nothing twice
  line->capacity = line->length = line->position = 0;
}

void end_apd(vantro_apd* sections) {
  for (int i = 0; i < VANTRO_APD_COUNT; ++i) {
    vantro_apd& s = sections[i];
    mem_free(s.ring, s.ring ? s.capacity * 4 : 0);
    s.ring = s.read = s.write = nullptr;
    s.capacity = s.length = 0;
  }
}

// The state is zeroed first, so every pointer starts as null, as EndAll needs. Table entry 0
// serves 44100 Hz and entry 1 serves 48000 Hz.
int vantro_typeII_init(int rate, int blockSize, vantro_state* state) {
  if (rate != 44100 && rate != 48000) return VANTRO_ERR_RATE;
  std::memset(state, 0, sizeof *state);
  const struct vantro_param* p = &vantro_param[rate == 44100 ? 0 : 1];
  int rc = Load(p, state, 0);
  for (int i = 0; rc == 0 && i < kWorkBuffers; ++i) {
    int32_t** b = WorkBuffer(state, i);
    *b = AllocWords<int32_t>(VANTRO_SUB_BLOCK);
    if (*b == nullptr) rc = VANTRO_ERR_BUFFER_ALLOC;
  }
  if (rc != 0) {
    // The controller retries init after every reset until it succeeds: keep nothing.
    EndAll(state);
    return rc;
  }
  // The division is an integer one. Example: 512 gives 16 and 960 gives 30.
  state->sub_blocks = blockSize / VANTRO_SUB_BLOCK;
  return 0;
}

int vantro_typeII_update_param(const struct vantro_param* record, int /*n*/, vantro_state* state) {
  // Every length must fit the rings init allocated before anything is touched: a longer
  // one gives 5 and changes nothing, since a reload would clear and write past the rings.
  if (!FitsRing(state->delay0, 0, record->delay0) || !FitsRing(state->delay1, 1, record->delay1) ||
      !FitsRing(state->delay3, 3, record->delay3) || !FitsRing(state->delay4, 4, record->delay4))
    return VANTRO_ERR_TOO_LONG;
  // The clamped length is checked, the same value apd_init will use, so refusals here come before
  // any change.
  for (int i = 0; i < VANTRO_APD_COUNT; ++i) {
    int code = 0;
    const int length = ClampApdLength(record->apd[3 * i + 2], &code);
    if (state->apd[i].ring == nullptr || length + 1 > state->apd[i].capacity) return VANTRO_ERR_TOO_LONG;
  }
  // Refuses if the FIRs or biquad cascades were never allocated, since Load reloads into the
  // existing buffers.
  for (int i = 0; i < 2; ++i)
    if (state->fir[i].coefficients == nullptr) return VANTRO_ERR_FIR_ALLOC;
  for (int i = 0; i < VANTRO_IIR_COUNT; ++i)
    if (state->iir[i].biquads == nullptr) return VANTRO_ERR_IIR_ALLOC;
  return Load(record, state, 1);
}

// Works from `frames`, not from the count init was given: more frames would overrun the
// 32-word work buffers and fewer would read and write past the caller's buffers.
int vantro_typeII_proc(const int16_t* in, int16_t* out, int frames, vantro_state* state) {
  if (frames <= 0) return 0;
  // Example: 100 frames run as 32, 32, 32 and 4. Samples are interleaved, so the offset into the
  // buffers is 2 * done.
  for (int done = 0; done < frames; done += VANTRO_SUB_BLOCK) {
    const int n = frames - done < VANTRO_SUB_BLOCK ? frames - done : VANTRO_SUB_BLOCK;
    ProcessSubBlock(state, in + 2 * done, out + 2 * done, n);
  }
  return 0;
}

int vantro_typeII_end(vantro_state* state) {
  EndAll(state);
  return 0;
}

// The RAM and ROM figures are fixed, and kind 2 selects the smaller RAM figure; only the heap
// figure is measured.
void get_mem_info_vantro_typeII(int kind) {
  std::printf("Vantro type II ");
  std::printf("\tData RAM : %d Bytes\n", kind == 2 ? 4556 : 4696);
  std::printf("\tData ROM : %d Bytes\n", 2360);
  std::printf("\tHeap Memory : %d Bytes\n", vantro_nbytes.load(std::memory_order_relaxed));
}

}  // extern "C"
