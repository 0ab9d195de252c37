// NEON forms of the row kernels. On ARM they use the processor's NEON unit; on other
// hosts the same intrinsics compile through SIMDe, so every vector path is built and
// checked against the portable kernels here. Only ARMv7 NEON intrinsics are used.
//
// Each kernel runs whole vector blocks and leaves the remaining outputs to its
// portable twin, so no block ever touches bytes outside the row.
#include <cstddef>
#include <cstring>

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include "livevideo/row_kernels.h"

namespace livevideo {
namespace {

// ---- 3/8 and 3/4: gather columns by phase, filter, scatter the outputs ----
//
// A block reads `InBytes` bytes of each input row (64 for 3/8, 32 for 3/4) and writes
// 24 output bytes. For phase k, lane l of the gathered vector holds the sample that
// the table kGather[k][l] names; the three outputs of each group (vectors o0, o1, o2)
// are then scattered into output order by kScatter.

struct GroupLayout {
  uint8_t gather[8][8];   // byte offset within the block, per phase and lane
  uint8_t scatter[24];    // index into {o0, o1, o2} (8 lanes each) per output byte
};

// Planar 3/8: 8 groups of 8 columns; lane g = group g.
constexpr GroupLayout makePlanar(int groupColumns) {
  GroupLayout l{};
  for (int k = 0; k < groupColumns; ++k)
    for (int g = 0; g < 8; ++g) l.gather[k][g] = static_cast<uint8_t>(groupColumns * g + k);
  for (int b = 0; b < 24; ++b) l.scatter[b] = static_cast<uint8_t>(8 * (b % 3) + b / 3);
  return l;
}

// Semi-planar: 4 groups; lanes 0..3 = first channel of groups 0..3, lanes 4..7 = second.
constexpr GroupLayout makeSemiPlanar(int groupPairs, bool swap) {
  GroupLayout l{};
  for (int k = 0; k < groupPairs; ++k)
    for (int c = 0; c < 2; ++c)
      for (int g = 0; g < 4; ++g) l.gather[k][4 * c + g] = static_cast<uint8_t>(2 * groupPairs * g + 2 * k + c);
  for (int b = 0; b < 24; ++b) {
    int pair = b / 2, c = b % 2;
    if (swap) c = 1 - c;
    l.scatter[b] = static_cast<uint8_t>(8 * (pair % 3) + 4 * c + pair / 3);
  }
  return l;
}

constexpr GroupLayout kPlanar38 = makePlanar(8);
constexpr GroupLayout kPlanar34 = makePlanar(4);
constexpr GroupLayout kSP38 = makeSemiPlanar(8, false);
constexpr GroupLayout kSP38Swap = makeSemiPlanar(8, true);
constexpr GroupLayout kSP34 = makeSemiPlanar(4, false);
constexpr GroupLayout kSP34Swap = makeSemiPlanar(4, true);

// Gathers phase k of one row block.
inline uint8x8_t gatherPhase(const uint8x8x4_t& lo, const uint8x8x4_t& hi, bool wide, const uint8_t* idx) {
  uint8x8_t i = vld1_u8(idx);
  if (!wide) return vtbl4_u8(lo, i);
  // Offsets 0..31 come from the first table, 32..63 from the second (vtbx leaves
  // lanes whose index is out of its table's range unchanged).
  uint8x8_t r = vtbl4_u8(lo, i);
  return vtbx4_u8(r, hi, vsub_u8(i, vdup_n_u8(32)));
}

inline uint8x8x4_t loadTable(const uint8_t* p) {
  uint8x8x4_t t;
  t.val[0] = vld1_u8(p);
  t.val[1] = vld1_u8(p + 8);
  t.val[2] = vld1_u8(p + 16);
  t.val[3] = vld1_u8(p + 24);
  return t;
}

inline void scatterStore(uint8x8_t o0, uint8x8_t o1, uint8x8_t o2, const GroupLayout& l, uint8_t* dst) {
  uint8x8x3_t t;
  t.val[0] = o0;
  t.val[1] = o1;
  t.val[2] = o2;
  vst1_u8(dst, vtbl3_u8(t, vld1_u8(l.scatter)));
  vst1_u8(dst + 8, vtbl3_u8(t, vld1_u8(l.scatter + 8)));
  vst1_u8(dst + 16, vtbl3_u8(t, vld1_u8(l.scatter + 16)));
}

// Vertical sums per phase: acc[k] = sum over rows of weight x gathered sample.
template <int Phases, int InBytes, int Rows>
inline void verticalSums(const uint8_t* src, int stride, const uint8_t (&weights)[Rows],
                         const GroupLayout& l, uint16x8_t* acc) {
  for (int k = 0; k < Phases; ++k) acc[k] = vdupq_n_u16(0);
  for (int r = 0; r < Rows; ++r) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * stride;
    uint8x8x4_t lo = loadTable(row);
    uint8x8x4_t hi = InBytes > 32 ? loadTable(row + 32) : lo;
    uint8x8_t w = vdup_n_u8(weights[r]);
    for (int k = 0; k < Phases; ++k) acc[k] = vmlal_u8(acc[k], gatherPhase(lo, hi, InBytes > 32, l.gather[k]), w);
  }
}

// 3/8 block: 24 outputs; every output's weights total 64.
template <int Rows>
inline void block38(const uint8_t* src, int stride, uint8_t* dst, const uint8_t (&rows)[Rows],
                    const GroupLayout& l) {
  uint16x8_t v[8];
  verticalSums<8, 64, Rows>(src, stride, rows, l, v);
  uint16x8_t s0 = vmlaq_n_u16(vmlaq_n_u16(vmulq_n_u16(v[0], 3), v[1], 3), v[2], 2);
  uint16x8_t s1 = vaddq_u16(vmlaq_n_u16(vmlaq_n_u16(v[2], v[3], 3), v[4], 3), v[5]);
  uint16x8_t s2 = vmlaq_n_u16(vmlaq_n_u16(vmulq_n_u16(v[5], 2), v[6], 3), v[7], 3);
  scatterStore(vshrn_n_u16(s0, 6), vshrn_n_u16(s1, 6), vshrn_n_u16(s2, 6), l, dst);
}

// 3/4 block: 24 outputs from 32 bytes per row; shifts give the weights' totals.
template <int Shift0, int Shift1>
inline void block34(const uint8_t* src, int stride, uint8_t* dst, const uint8_t (&rows)[2],
                    const GroupLayout& l) {
  uint16x8_t v[4];
  verticalSums<4, 32, 2>(src, stride, rows, l, v);
  uint16x8_t s0 = vaddq_u16(vmulq_n_u16(v[0], 3), v[1]);
  uint16x8_t s1 = vaddq_u16(v[1], v[2]);
  uint16x8_t s2 = vaddq_u16(v[2], vmulq_n_u16(v[3], 3));
  scatterStore(vshrn_n_u16(s0, Shift0), vshrn_n_u16(s1, Shift1), vshrn_n_u16(s2, Shift0), l, dst);
}

const uint8_t kRows332[3] = {3, 3, 2};
const uint8_t kRows1331[4] = {1, 3, 3, 1};
const uint8_t kRows31[2] = {3, 1};
const uint8_t kRows11[2] = {1, 1};

using GroupKernel = void (*)(const uint8_t*, int, uint8_t*, int);

// Runs whole blocks (24 output bytes each = 24 pixels or 12 pairs), then the portable
// kernel from the first output the blocks did not cover.
template <class Block>
inline void runBlocks(const uint8_t* src, int stride, uint8_t* dst, int n, int outPerBlock,
                      int inBytesPerBlock, int outBytesPerBlock, Block block, GroupKernel tail) {
  if (n <= 0) return;
  int blocks = n / outPerBlock;
  for (int b = 0; b < blocks; ++b) block(src + b * inBytesPerBlock, stride, dst + b * outBytesPerBlock);
  int done = blocks * outPerBlock;
  if (done < n) tail(src + blocks * inBytesPerBlock, stride, dst + blocks * outBytesPerBlock, n - done);
}

// ---- 1/2 and 1/4 ----

inline void planarBox2Block(const uint8_t* r0, const uint8_t* r1, uint8_t* dst) {
  uint16x8_t s = vpaddlq_u8(vld1q_u8(r0));
  s = vpadalq_u8(s, vld1q_u8(r1));
  vst1_u8(dst, vshrn_n_u16(s, 2));
}

// Two blocks at once, narrowed and stored as one 16-byte vector.
inline void planarBox2Double(const uint8_t* r0, const uint8_t* r1, uint8_t* dst) {
  uint16x8_t s0 = vshrq_n_u16(vpadalq_u8(vpaddlq_u8(vld1q_u8(r0)), vld1q_u8(r1)), 2);
  uint16x8_t s1 = vshrq_n_u16(vpadalq_u8(vpaddlq_u8(vld1q_u8(r0 + 16)), vld1q_u8(r1 + 16)), 2);
  vst1q_u8(dst, vuzpq_u8(vreinterpretq_u8_u16(s0), vreinterpretq_u8_u16(s1)).val[0]);
}

inline void planarBox4Block(const uint8_t* src, int stride, uint8_t* dst) {
  uint16x8_t a = vdupq_n_u16(0), b = vdupq_n_u16(0);
  for (int r = 0; r < 4; ++r) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * stride;
    a = vpadalq_u8(a, vld1q_u8(row));
    b = vpadalq_u8(b, vld1q_u8(row + 16));
  }
  uint16x8_t s = vcombine_u16(vpadd_u16(vget_low_u16(a), vget_high_u16(a)),
                              vpadd_u16(vget_low_u16(b), vget_high_u16(b)));
  vst1_u8(dst, vshrn_n_u16(s, 4));
}

// Semi-planar 1/2: 8 output pairs from 16 input pairs of two rows.
template <bool Swap>
inline void spBox2Block(const uint8_t* r0, const uint8_t* r1, uint8_t* dst) {
  uint8x16x2_t a = vld2q_u8(r0);  // channel 0 and channel 1 of pairs 0..15
  uint8x16x2_t b = vld2q_u8(r1);
  uint8x8_t c0 = vshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[0]), b.val[0]), 2);
  uint8x8_t c1 = vshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[1]), b.val[1]), 2);
  uint8x8_t zero = vdup_n_u8(0);
  uint8x16x2_t z = vzipq_u8(vcombine_u8(Swap ? c1 : c0, zero), vcombine_u8(Swap ? c0 : c1, zero));
  vst1q_u8(dst, z.val[0]);
}

// Two blocks at once: 16 output pairs from 32 input pairs.
template <bool Swap>
inline void spBox2Double(const uint8_t* r0, const uint8_t* r1, uint8_t* dst) {
  uint8x16x2_t a = vld2q_u8(r0), a2 = vld2q_u8(r0 + 32);
  uint8x16x2_t b = vld2q_u8(r1), b2 = vld2q_u8(r1 + 32);
  uint8x16x2_t out;
  for (int ch = 0; ch < 2; ++ch) {
    uint16x8_t lo = vshrq_n_u16(vpadalq_u8(vpaddlq_u8(a.val[ch]), b.val[ch]), 2);
    uint16x8_t hi = vshrq_n_u16(vpadalq_u8(vpaddlq_u8(a2.val[ch]), b2.val[ch]), 2);
    out.val[Swap ? 1 - ch : ch] = vuzpq_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi)).val[0];
  }
  vst2q_u8(dst, out);
}

// Semi-planar 1/4: 4 output pairs from 16 input pairs of four rows.
template <bool Swap>
inline void spBox4Block(const uint8_t* src, int stride, uint8_t* dst) {
  uint16x8_t c0 = vdupq_n_u16(0), c1 = vdupq_n_u16(0);
  for (int r = 0; r < 4; ++r) {
    uint8x8x4_t a = vld4_u8(src + static_cast<ptrdiff_t>(r) * stride);
    c0 = vaddq_u16(c0, vaddl_u8(a.val[0], a.val[2]));
    c1 = vaddq_u16(c1, vaddl_u8(a.val[1], a.val[3]));
  }
  // Lane i of c0/c1 sums pairs 2i and 2i+1; add neighbouring lanes for groups of four.
  uint16x8_t s = vcombine_u16(vpadd_u16(vget_low_u16(c0), vget_high_u16(c0)),
                              vpadd_u16(vget_low_u16(c1), vget_high_u16(c1)));
  static const uint8_t kInterleave[8] = {0, 4, 1, 5, 2, 6, 3, 7};
  static const uint8_t kInterleaveSwap[8] = {4, 0, 5, 1, 6, 2, 7, 3};
  vst1_u8(dst, vtbl1_u8(vshrn_n_u16(s, 4), vld1_u8(Swap ? kInterleaveSwap : kInterleave)));
}

template <bool Swap>
void spBox2(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n, void (*tail)(const uint8_t*, const uint8_t*, uint8_t*, int)) {
  if (n <= 0) return;
  int blocks = n / 8;
  int b = 0;
  for (; b + 1 < blocks; b += 2) spBox2Double<Swap>(r0 + 32 * b, r1 + 32 * b, dst + 16 * b);
  for (; b < blocks; ++b) spBox2Block<Swap>(r0 + 32 * b, r1 + 32 * b, dst + 16 * b);
  if (blocks * 8 < n) tail(r0 + 32 * blocks, r1 + 32 * blocks, dst + 16 * blocks, n - blocks * 8);
}

// ---- YUV to RGBA: 16 pixels per step, 16-bit lanes, coefficients / 4 ----

// y: 16 luma samples; ud, vd: each chroma sample of the 8 pairs twice (u0 u0 u1 u1 ...).
// Everything stays in 128-bit registers.
inline void yuvBlock(uint8x16_t y, uint8x16_t ud, uint8x16_t vd, uint8_t* dst) {
  const uint8x16_t zero = vdupq_n_u8(0);
  uint8x16x2_t yw = vzipq_u8(y, zero);  // widen to 16 bits (little-endian lanes)
  uint8x16x2_t uw = vzipq_u8(ud, zero);
  uint8x16x2_t vw = vzipq_u8(vd, zero);
  const int16x8_t k16 = vdupq_n_s16(16), k128 = vdupq_n_s16(128);
  uint8x8_t b[2], g[2], r[2];
  for (int h = 0; h < 2; ++h) {
    int16x8_t c = vmulq_n_s16(vsubq_s16(vreinterpretq_s16_u8(yw.val[h]), k16), 74);
    int16x8_t d = vsubq_s16(vreinterpretq_s16_u8(uw.val[h]), k128);
    int16x8_t e = vsubq_s16(vreinterpretq_s16_u8(vw.val[h]), k128);
    b[h] = vqrshrun_n_s16(vqaddq_s16(c, vmulq_n_s16(d, 129)), 6);
    g[h] = vqrshrun_n_s16(vqsubq_s16(c, vaddq_s16(vmulq_n_s16(d, 25), vmulq_n_s16(e, 52))), 6);
    r[h] = vqrshrun_n_s16(vqaddq_s16(c, vmulq_n_s16(e, 102)), 6);
  }
  // Interleave to B, G, R, 255 with zips (the same bytes a four-way store gives).
  uint8x16x2_t bg = vzipq_u8(vcombine_u8(b[0], b[1]), vcombine_u8(g[0], g[1]));
  uint8x16x2_t ra = vzipq_u8(vcombine_u8(r[0], r[1]), vdupq_n_u8(255));
  for (int h = 0; h < 2; ++h) {
    uint16x8x2_t px = vzipq_u16(vreinterpretq_u16_u8(bg.val[h]), vreinterpretq_u16_u8(ra.val[h]));
    vst1q_u8(dst + 32 * h, vreinterpretq_u8_u16(px.val[0]));
    vst1q_u8(dst + 32 * h + 16, vreinterpretq_u8_u16(px.val[1]));
  }
}

void i420Block(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst) {
  uint8x16_t uv = vcombine_u8(vld1_u8(u), vld1_u8(v));
  uint8x16x2_t twice = vzipq_u8(uv, uv);  // u0 u0 u1 u1 ... | v0 v0 v1 v1 ...
  yuvBlock(vld1q_u8(y), twice.val[0], twice.val[1], dst);
}

void nv21Block(const uint8_t* y, const uint8_t* vu, uint8_t* dst) {
  uint8x16_t pairs = vld1q_u8(vu);                 // v0 u0 v1 u1 ...
  uint8x16x2_t twice = vtrnq_u8(pairs, pairs);     // v0 v0 v1 v1 ... | u0 u0 u1 u1 ...
  yuvBlock(vld1q_u8(y), twice.val[1], twice.val[0], dst);
}

}  // namespace

// ---- planar scaling ----

void scaleRow2Neon(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) {
  if (n <= 0) return;
  int blocks = n / 8;
  int b = 0;
  for (; b + 1 < blocks; b += 2) planarBox2Double(r0 + 16 * b, r1 + 16 * b, dst + 8 * b);
  for (; b < blocks; ++b) planarBox2Block(r0 + 16 * b, r1 + 16 * b, dst + 8 * b);
  if (blocks * 8 < n) scaleRow2(r0 + 16 * blocks, r1 + 16 * blocks, dst + 8 * blocks, n - blocks * 8);
}

void scaleRow4Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 8, 32, 8, planarBox4Block, scaleRow4);
}

void scaleRow38_332Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 24, 64, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block38<3>(s, st, d, kRows332, kPlanar38); },
            scaleRow38_332);
}

void scaleRow38_1331Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 24, 64, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block38<4>(s, st, d, kRows1331, kPlanar38); },
            scaleRow38_1331);
}

void scaleRow34_31Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 24, 32, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block34<4, 3>(s, st, d, kRows31, kPlanar34); },
            scaleRow34_31);
}

void scaleRow34_11Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 24, 32, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block34<3, 2>(s, st, d, kRows11, kPlanar34); },
            scaleRow34_11);
}

int scaleRowUp2_1Neon(const uint8_t* src, int n, uint8_t* dst) {
  if (n <= 16) return 0;
  int blocks = (n + 15) / 16 - 1;  // each block also reads the next block's first pixel
  for (int b = 0; b < blocks; ++b) {
    uint8x16_t s = vld1q_u8(src + 16 * b);
    uint8x16_t next = vld1q_u8(src + 16 * b + 1);
    uint8x16x2_t out;
    out.val[0] = s;
    out.val[1] = vhaddq_u8(s, next);
    vst2q_u8(dst + 32 * b, out);
  }
  return 16 * blocks;
}

int scaleRowUp2_2Neon(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst) {
  if (n <= 8) return 0;
  int blocks = (n + 7) / 8 - 1;
  for (int b = 0; b < blocks; ++b) {
    uint8x8_t a = vld1_u8(row0 + 8 * b), a1 = vld1_u8(row0 + 8 * b + 1);
    uint8x8_t c = vld1_u8(row1 + 8 * b), c1 = vld1_u8(row1 + 8 * b + 1);
    uint8x8x2_t out;
    out.val[0] = vhadd_u8(a, c);
    out.val[1] = vshrn_n_u16(vaddq_u16(vaddl_u8(a, a1), vaddl_u8(c, c1)), 2);
    vst2_u8(dst + 16 * b, out);
  }
  return 8 * blocks;
}

// ---- semi-planar scaling ----

void scaleSPRow2Neon(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) {
  spBox2<false>(r0, r1, dst, n, scaleSPRow2);
}
void scaleSPRow2SwapNeon(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int n) {
  spBox2<true>(r0, r1, dst, n, scaleSPRow2Swap);
}
void scaleSPRow4Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 4, 32, 8, spBox4Block<false>, scaleSPRow4);
}
void scaleSPRow4SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 4, 32, 8, spBox4Block<true>, scaleSPRow4Swap);
}
void scaleSPRow38_332Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 64, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block38<3>(s, st, d, kRows332, kSP38); },
            scaleSPRow38_332);
}
void scaleSPRow38_332SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 64, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block38<3>(s, st, d, kRows332, kSP38Swap); },
            scaleSPRow38_332Swap);
}
void scaleSPRow38_1331Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 64, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block38<4>(s, st, d, kRows1331, kSP38); },
            scaleSPRow38_1331);
}
void scaleSPRow38_1331SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 64, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block38<4>(s, st, d, kRows1331, kSP38Swap); },
            scaleSPRow38_1331Swap);
}
void scaleSPRow34_31Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 32, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block34<4, 3>(s, st, d, kRows31, kSP34); },
            scaleSPRow34_31);
}
void scaleSPRow34_31SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 32, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block34<4, 3>(s, st, d, kRows31, kSP34Swap); },
            scaleSPRow34_31Swap);
}
void scaleSPRow34_11Neon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 32, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block34<3, 2>(s, st, d, kRows11, kSP34); },
            scaleSPRow34_11);
}
void scaleSPRow34_11SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n) {
  runBlocks(src, stride, dst, n, 12, 32, 24,
            [](const uint8_t* s, int st, uint8_t* d) { block34<3, 2>(s, st, d, kRows11, kSP34Swap); },
            scaleSPRow34_11Swap);
}

namespace {

template <bool Swap>
int spUp2Even(const uint8_t* src, int n, uint8_t* dst) {
  if (n <= 16) return 0;
  int blocks = (n + 15) / 16 - 1;
  for (int b = 0; b < blocks; ++b) {
    uint8x16x2_t s = vld2q_u8(src + 32 * b);
    uint8x16x2_t next = vld2q_u8(src + 32 * b + 2);
    uint8x16x4_t out;
    out.val[Swap ? 1 : 0] = s.val[0];
    out.val[Swap ? 0 : 1] = s.val[1];
    out.val[Swap ? 3 : 2] = vhaddq_u8(s.val[0], next.val[0]);
    out.val[Swap ? 2 : 3] = vhaddq_u8(s.val[1], next.val[1]);
    vst4q_u8(dst + 64 * b, out);
  }
  return 16 * blocks;
}

template <bool Swap>
int spUp2Odd(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst) {
  if (n <= 8) return 0;
  int blocks = (n + 7) / 8 - 1;
  for (int b = 0; b < blocks; ++b) {
    uint8x8x2_t a = vld2_u8(row0 + 16 * b), a1 = vld2_u8(row0 + 16 * b + 2);
    uint8x8x2_t c = vld2_u8(row1 + 16 * b), c1 = vld2_u8(row1 + 16 * b + 2);
    uint8x8x4_t out;
    for (int ch = 0; ch < 2; ++ch) {
      int even = Swap ? 1 - ch : ch;
      out.val[even] = vhadd_u8(a.val[ch], c.val[ch]);
      out.val[2 + even] =
          vshrn_n_u16(vaddq_u16(vaddl_u8(a.val[ch], a1.val[ch]), vaddl_u8(c.val[ch], c1.val[ch])), 2);
    }
    vst4_u8(dst + 32 * b, out);
  }
  return 8 * blocks;
}

}  // namespace

int scaleSPRowUp2_1Neon(const uint8_t* src, int n, uint8_t* dst) { return spUp2Even<false>(src, n, dst); }
int scaleSPRowUp2_1SwapNeon(const uint8_t* src, int n, uint8_t* dst) { return spUp2Even<true>(src, n, dst); }
int scaleSPRowUp2_2Neon(const uint8_t* r0, const uint8_t* r1, int n, uint8_t* dst) {
  return spUp2Odd<false>(r0, r1, n, dst);
}
int scaleSPRowUp2_2SwapNeon(const uint8_t* r0, const uint8_t* r1, int n, uint8_t* dst) {
  return spUp2Odd<true>(r0, r1, n, dst);
}

// ---- copies ----

void swapSPRowNeon(const uint8_t* src, uint8_t* dst, int n) {
  if (n <= 0) return;
  int blocks = n / 16;
  for (int b = 0; b < blocks; ++b) {
    uint8x16x2_t p = vld2q_u8(src + 32 * b);
    uint8x16x2_t q;
    q.val[0] = p.val[1];
    q.val[1] = p.val[0];
    vst2q_u8(dst + 32 * b, q);
  }
  swapSPRow(src + 32 * blocks, dst + 32 * blocks, n - 16 * blocks);
}

void copySPToPlanesRowNeon(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int n) {
  if (n <= 0) return;
  int blocks = n / 16;
  for (int b = 0; b < blocks; ++b) {
    uint8x16x2_t p = vld2q_u8(src + 32 * b);
    vst1q_u8(dstA + 16 * b, p.val[0]);
    vst1q_u8(dstB + 16 * b, p.val[1]);
  }
  copySPToPlanesRow(src + 32 * blocks, dstA + 16 * blocks, dstB + 16 * blocks, n - 16 * blocks);
}

void copyPlanesToSPRowNeon(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst, int n) {
  if (n <= 0) return;
  int blocks = n / 16;
  for (int b = 0; b < blocks; ++b) {
    uint8x16x2_t p;
    p.val[0] = vld1q_u8(srcA + 16 * b);
    p.val[1] = vld1q_u8(srcB + 16 * b);
    vst2q_u8(dst + 32 * b, p);
  }
  copyPlanesToSPRow(srcA + 16 * blocks, srcB + 16 * blocks, dst + 32 * blocks, n - 16 * blocks);
}

// ---- YUV to RGBA ----
// A width that is not a multiple of 16 ends with one block run on copies of the last
// pixels, so the whole row follows the vector arithmetic and nothing is read or
// written past the row.

void convertI420ToRGBARowNeon(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                              uint8_t* dst) {
  if (width <= 0) return;
  int blocks = width / 16;
  for (int b = 0; b < blocks; ++b) i420Block(y + 16 * b, u + 8 * b, v + 8 * b, dst + 64 * b);
  int rest = width - 16 * blocks;
  if (rest == 0) return;
  uint8_t ty[16] = {}, tu[8] = {}, tv[8] = {}, out[64];
  std::memcpy(ty, y + 16 * blocks, rest);
  std::memcpy(tu, u + 8 * blocks, (rest + 1) / 2);
  std::memcpy(tv, v + 8 * blocks, (rest + 1) / 2);
  i420Block(ty, tu, tv, out);
  std::memcpy(dst + 64 * blocks, out, 4 * rest);
}

void convertNV21ToRGBARowNeon(const uint8_t* y, const uint8_t* vu, int width, uint8_t* dst) {
  if (width <= 0) return;
  int blocks = width / 16;
  for (int b = 0; b < blocks; ++b) nv21Block(y + 16 * b, vu + 16 * b, dst + 64 * b);
  int rest = width - 16 * blocks;
  if (rest == 0) return;
  uint8_t ty[16] = {}, tvu[16] = {}, out[64];
  std::memcpy(ty, y + 16 * blocks, rest);
  std::memcpy(tvu, vu + 16 * blocks, 2 * ((rest + 1) / 2));
  nv21Block(ty, tvu, out);
  std::memcpy(dst + 64 * blocks, out, 4 * rest);
}

}  // namespace livevideo
