/*
 * Scales 8-bit image planes, either one byte per sample or interleaved byte pairs, and uses them
 * to crop a camera frame to an encoder's aspect ratio and fill the encoder's input buffer. Each
 * scaler first tries fixed-ratio fast paths (half, quarter, 3/8, copy, double, 3/4) built on row
 * kernels from row_kernels.h, picking the vector or scalar set from scaleEnableNeon once per call,
 * and otherwise falls back to nearest-neighbour sampling. cameraLayout and encoderLayout turn
 * frame sizes into strides, plane offsets and byte counts in 64 bits; cropScaleFrame computes
 * both, then scales luma and routes the two chroma channels by input fourcc and output colour
 * format.
 */
#include "livevideo/plane_scaler.h"

#include <cstddef>
#include <cstring>

#include "livevideo/row_kernels.h"

namespace livevideo {

// Read with relaxed ordering once at the start of a scaler call, so a change takes effect for
// calls that begin afterwards.
std::atomic<bool> scaleEnableNeon{false};

namespace {

inline bool neon() { return scaleEnableNeon.load(std::memory_order_relaxed); }

// The row index is 64-bit and the stride is widened to ptrdiff_t, so row * stride never wraps in
// int; a negative stride steps upwards.
inline const uint8_t* rowAt(const uint8_t* base, int64_t row, int stride) {
  return base + row * static_cast<ptrdiff_t>(stride);
}
inline uint8_t* rowAt(uint8_t* base, int64_t row, int stride) {
  return base + row * static_cast<ptrdiff_t>(stride);
}

// The row kernels one scaler call uses, chosen once per call.
struct Kernels {
  // row2 gets two source rows; the other downscalers get one row plus a stride and reach the
  // following rows themselves.
  void (*row2)(const uint8_t*, const uint8_t*, uint8_t*, int);
  void (*row4)(const uint8_t*, int, uint8_t*, int);
  void (*row38a)(const uint8_t*, int, uint8_t*, int);
  void (*row38b)(const uint8_t*, int, uint8_t*, int);
  void (*row34a)(const uint8_t*, int, uint8_t*, int);
  void (*row34b)(const uint8_t*, int, uint8_t*, int);
  // The up-scalers return how many source samples they finished; fastPaths hands the rest of the
  // row to a tail function.
  int (*up1)(const uint8_t*, int, uint8_t*);
  int (*up2)(const uint8_t*, const uint8_t*, int, uint8_t*);
};

Kernels planarKernels(bool vec) {
  if (vec) {
    return {scaleRow2Neon, scaleRow4Neon, scaleRow38_332Neon, scaleRow38_1331Neon,
            scaleRow34_31Neon, scaleRow34_11Neon, scaleRowUp2_1Neon, scaleRowUp2_2Neon};
  }
  return {scaleRow2, scaleRow4, scaleRow38_332, scaleRow38_1331,
          scaleRow34_31, scaleRow34_11, scaleRowUp2_1, scaleRowUp2_2};
}

Kernels spKernels(bool vec, bool swap) {
  if (vec) {
    if (swap) {
      return {scaleSPRow2SwapNeon, scaleSPRow4SwapNeon, scaleSPRow38_332SwapNeon,
              scaleSPRow38_1331SwapNeon, scaleSPRow34_31SwapNeon, scaleSPRow34_11SwapNeon,
              scaleSPRowUp2_1SwapNeon, scaleSPRowUp2_2SwapNeon};
    }
    return {scaleSPRow2Neon, scaleSPRow4Neon, scaleSPRow38_332Neon, scaleSPRow38_1331Neon,
            scaleSPRow34_31Neon, scaleSPRow34_11Neon, scaleSPRowUp2_1Neon, scaleSPRowUp2_2Neon};
  }
  if (swap) {
    return {scaleSPRow2Swap, scaleSPRow4Swap, scaleSPRow38_332Swap, scaleSPRow38_1331Swap,
            scaleSPRow34_31Swap, scaleSPRow34_11Swap, scaleRowUp2_1, scaleRowUp2_2};
  }
  return {scaleSPRow2, scaleSPRow4, scaleSPRow38_332, scaleSPRow38_1331,
          scaleSPRow34_31, scaleSPRow34_11, scaleRowUp2_1, scaleRowUp2_2};
}

// The 3/8 and 3/4 paths: each group of `span` source rows gives three output rows,
// `outer` from the group's first row downwards, `middle` from row `mid` of it, and
// `outer` again from its last row upwards. When the output height is not a multiple of
// three, the last one or two rows repeat the last row written instead of keeping
// whatever the buffer held.
void threeRowGroups(void (*outer)(const uint8_t*, int, uint8_t*, int),
                    void (*middle)(const uint8_t*, int, uint8_t*, int), int span, int mid,
                    const uint8_t* src, int srcStride, uint8_t* dst, int dstW, int dstH, int dstStride,
                    int rowBytes) {
  // Example, 3/8 with dstH = 8: groups 0 and 1 write rows 0 to 5 from source rows 0 to 15 (group 0
  // uses rows 0, 2 and 7), then rows 6 and 7 copy row 5.
  for (int g = 0; g < dstH / 3; ++g) {
    outer(rowAt(src, span * g, srcStride), srcStride, rowAt(dst, 3 * g, dstStride), dstW);
    middle(rowAt(src, span * g + mid, srcStride), srcStride, rowAt(dst, 3 * g + 1, dstStride), dstW);
    // The negated stride makes the kernel read the group's rows from the bottom up, mirroring the
    // first output row.
    outer(rowAt(src, span * g + span - 1, srcStride), -srcStride, rowAt(dst, 3 * g + 2, dstStride), dstW);
  }
  int written = dstH / 3 * 3;
  // With dstH below three no row was written, so there is nothing to repeat and the buffer is left
  // as it was.
  if (written == 0) return;
  for (int r = written; r < dstH; ++r) {
    std::memcpy(rowAt(dst, r, dstStride), rowAt(dst, written - 1, dstStride), rowBytes);
  }
}

// Planar 2x even/odd row finishers, from source pixel `start` on.
void up2EvenTail(const uint8_t* s, int n, uint8_t* dst, int start) {
  // Output 2j copies sample j and 2j + 1 averages it with its right neighbour, truncating; the
  // last sample has no neighbour and is doubled. Example s = {10, 21} gives 10, 15, 21, 21.
  for (int j = start; j < n - 1; ++j) {
    dst[2 * j] = s[j];
    dst[2 * j + 1] = static_cast<uint8_t>((s[j] + s[j + 1]) >> 1);
  }
  dst[2 * (n - 1)] = s[n - 1];
  dst[2 * (n - 1) + 1] = s[n - 1];
}

void up2OddTail(const uint8_t* a, const uint8_t* b, int n, uint8_t* dst, int start) {
  // Row between a and b: even outputs average vertically, odd outputs average the 2x2 block.
  // Example a = {10, 20}, b = {30, 40} gives 20, 25, 30, 30.
  for (int j = start; j < n - 1; ++j) {
    dst[2 * j] = static_cast<uint8_t>((a[j] + b[j]) >> 1);
    dst[2 * j + 1] = static_cast<uint8_t>((a[j] + a[j + 1] + b[j] + b[j + 1]) >> 2);
  }
  uint8_t last = static_cast<uint8_t>((a[n - 1] + b[n - 1]) >> 1);
  dst[2 * (n - 1)] = last;
  dst[2 * (n - 1) + 1] = last;
}

// The shared fast paths of scalePlane (C = 1) and scaleSPToSP (C = 2). Returns false
// when no fast path applies.
template <int C>
bool fastPaths(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dst, int dstW,
               int dstH, int dstStride, bool swap) {
  // The checks run in this order and the first match wins.
  const bool vec = neon();
  const Kernels k = C == 1 ? planarKernels(vec) : spKernels(vec, swap);
  // Integer division floors, so odd sizes still match: 101x75 to 50x37 takes this path and leaves
  // out the last source column and row.
  if (dstW == srcW / 2 && dstH == srcH / 2) {
    for (int r = 0; r < dstH; ++r) {
      k.row2(rowAt(src, 2 * r, srcStride), rowAt(src, 2 * r + 1, srcStride), rowAt(dst, r, dstStride), dstW);
    }
    return true;
  }
  if (dstW == srcW / 4 && dstH == srcH / 4) {
    for (int r = 0; r < dstH; ++r) k.row4(rowAt(src, 4 * r, srcStride), srcStride, rowAt(dst, r, dstStride), dstW);
    return true;
  }
  // 3 * srcW is taken in 64 bits so large sizes do not overflow. Example 640x480 to 240x180: 60
  // groups, group g reading source rows 8g to 8g + 7.
  if (dstW == static_cast<int>(3 * int64_t{srcW} / 8) && dstH == static_cast<int>(3 * int64_t{srcH} / 8)) {
    threeRowGroups(k.row38a, k.row38b, 8, 2, src, srcStride, dst, dstW, dstH, dstStride, C * dstW);
    return true;
  }
  // memmove copies C * dstW bytes per row even when source and destination overlap; in the
  // two-channel swap case the bytes of each pair are exchanged.
  if (dstW == srcW && dstH == srcH) {
    for (int r = 0; r < dstH; ++r) {
      const uint8_t* s = rowAt(src, r, srcStride);
      uint8_t* d = rowAt(dst, r, dstStride);
      if (C == 2 && swap) {
        (vec ? swapSPRowNeon : swapSPRow)(s, d, dstW);
      } else {
        std::memmove(d, s, static_cast<size_t>(C) * dstW);
      }
    }
    return true;
  }
  if (int64_t{dstW} == 2 * int64_t{srcW} && int64_t{dstH} == 2 * int64_t{srcH}) {
    // An empty source counts as handled and writes nothing.
    if (srcW <= 0 || srcH <= 0) return true;
    auto evenRow = [&](const uint8_t* s, uint8_t* d) {
      int done = k.up1(s, srcW, d);
      if (C == 1) {
        up2EvenTail(s, srcW, d, done);
      } else {
        (swap ? scaleSPRowUp2Tail_1Swap : scaleSPRowUp2Tail_1)(s, srcW, d, done);
      }
    };
    // Output row 2i is source row i doubled across, row 2i + 1 blends rows i and i + 1. Example
    // srcH = 3: the loop fills rows 0 to 3.
    for (int i = 0; i + 1 < srcH; ++i) {
      const uint8_t* a = rowAt(src, i, srcStride);
      const uint8_t* b = rowAt(src, i + 1, srcStride);
      evenRow(a, rowAt(dst, 2 * i, dstStride));
      uint8_t* odd = rowAt(dst, 2 * i + 1, dstStride);
      int done = k.up2(a, b, srcW, odd);
      if (C == 1) {
        up2OddTail(a, b, srcW, odd, done);
      } else {
        (swap ? scaleSPRowUp2Tail_2Swap : scaleSPRowUp2Tail_2)(a, b, srcW, odd, done);
      }
    }
    // The last source row has no row below it, so row 2 * srcH - 2 is its doubled row and row 2 *
    // srcH - 1 repeats it; for srcH = 3 these are rows 4 and 5.
    uint8_t* last = rowAt(dst, 2 * int64_t{srcH} - 2, dstStride);
    evenRow(rowAt(src, srcH - 1, srcStride), last);
    std::memcpy(rowAt(dst, 2 * int64_t{srcH} - 1, dstStride), last, static_cast<size_t>(C) * dstW);
    return true;
  }
  // Example 640x480 to 480x360: groups of four source rows, the middle output from the group's
  // second row.
  if (dstW == static_cast<int>(3 * int64_t{srcW} / 4) && dstH == static_cast<int>(3 * int64_t{srcH} / 4)) {
    threeRowGroups(k.row34a, k.row34b, 4, 1, src, srcStride, dst, dstW, dstH, dstStride, C * dstW);
    return true;
  }
  // Any other ratio falls back to nearest-neighbour sampling.
  return false;
}

// Nearest neighbour: output row y takes source row y * srcH / dstH, output sample x
// takes source sample (x * step) >> 16 with step = (srcW << 16) / dstW.
template <class Sample>
void nearest(int srcW, int srcH, int dstW, int dstH, Sample sample) {
  if (dstH <= 0 || dstW <= 0) return;
  // Step is 16.16 fixed point. Example srcW = 640, dstW = 480: step = 87381, and x = 3 gives
  // 262143 >> 16 = 3.
  int64_t step = (int64_t{srcW} << 16) / dstW;
  for (int y = 0; y < dstH; ++y) {
    // Products are 64-bit, so y * srcH cannot overflow; the result floors, keeping sy below srcH.
    int64_t sy = int64_t{y} * srcH / dstH;
    for (int x = 0; x < dstW; ++x) sample(sy, (int64_t{x} * step) >> 16, y, x);
  }
}

}  // namespace

void scalePlane(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dst, int dstW,
                int dstH, int dstStride) {
  if (fastPaths<1>(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, false)) return;
  nearest(srcW, srcH, dstW, dstH, [&](int64_t sy, int64_t sx, int y, int x) {
    rowAt(dst, y, dstStride)[x] = rowAt(src, sy, srcStride)[sx];
  });
}

void scaleSPToSP(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dst, int dstW,
                 int dstH, int dstStride, bool swap) {
  if (fastPaths<2>(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, swap)) return;
  // sx counts pairs, so its byte offset is 2 * sx; swap exchanges the two bytes of each pair.
  nearest(srcW, srcH, dstW, dstH, [&](int64_t sy, int64_t sx, int y, int x) {
    const uint8_t* s = rowAt(src, sy, srcStride) + 2 * sx;
    uint8_t* d = rowAt(dst, y, dstStride) + 2 * int64_t{x};
    d[0] = s[swap ? 1 : 0];
    d[1] = s[swap ? 0 : 1];
  });
}

void scalePlanesToSP(const uint8_t* srcA, const uint8_t* srcB, int srcW, int srcH, int srcStride,
                     uint8_t* dst, int dstW, int dstH, int dstStride) {
  // Only an exact size match has a row kernel; it interleaves A then B into each pair.
  if (dstW == srcW && dstH == srcH) {
    auto copy = neon() ? copyPlanesToSPRowNeon : copyPlanesToSPRow;
    for (int r = 0; r < dstH; ++r) {
      copy(rowAt(srcA, r, srcStride), rowAt(srcB, r, srcStride), rowAt(dst, r, dstStride), dstW);
    }
    return;
  }
  nearest(srcW, srcH, dstW, dstH, [&](int64_t sy, int64_t sx, int y, int x) {
    uint8_t* d = rowAt(dst, y, dstStride) + 2 * int64_t{x};
    d[0] = rowAt(srcA, sy, srcStride)[sx];
    d[1] = rowAt(srcB, sy, srcStride)[sx];
  });
}

void scaleSPToPlanes(const uint8_t* src, int srcW, int srcH, int srcStride, uint8_t* dstA,
                     uint8_t* dstB, int dstW, int dstH, int dstStride) {
  // The first byte of each pair goes to dstA, the second to dstB.
  if (dstW == srcW && dstH == srcH) {
    auto copy = neon() ? copySPToPlanesRowNeon : copySPToPlanesRow;
    for (int r = 0; r < dstH; ++r) {
      copy(rowAt(src, r, srcStride), rowAt(dstA, r, dstStride), rowAt(dstB, r, dstStride), dstW);
    }
    return;
  }
  nearest(srcW, srcH, dstW, dstH, [&](int64_t sy, int64_t sx, int y, int x) {
    const uint8_t* s = rowAt(src, sy, srcStride) + 2 * sx;
    rowAt(dstA, y, dstStride)[x] = s[0];
    rowAt(dstB, y, dstStride)[x] = s[1];
  });
}

namespace {
// Both assume non-negative input; roundUp(100, 64) is 128.
int64_t roundUp16(int64_t v) { return (v + 15) / 16 * 16; }
int64_t roundUp(int64_t v, int64_t to) { return (v + to - 1) / to * to; }
}  // namespace

bool cameraLayout(int width, int height, int fourcc, CameraLayout* out) {
  // Sizes come from Java: none below 1, and every product in 64 bits, so that a
  // wrapped size never lets a short buffer through the caller's size check.
  if (width <= 0 || height <= 0) return false;
  // Odd heights round chroma rows up: h = 481 gives 241.
  int64_t w = width, h = height, ch = (h + 1) / 2;
  CameraLayout l{};
  l.chromaRows = ch;
  if (fourcc == kFourccYV12) {
    // Example w = 100, h = 50: yStride 112, cStride 64, firstChroma 5600, secondChroma 7200, bytes
    // 8800.
    l.yStride = roundUp16(w);
    l.cStride = roundUp16(l.yStride / 2);
    l.firstChroma = l.yStride * h;
    l.secondChroma = l.firstChroma + l.cStride * ch;
    l.bytes = l.yStride * h + 2 * l.cStride * ch;
  } else {
    // One interleaved chroma plane holds both channels, so both offsets are equal; its stride is
    // the width rounded up to even, e.g. 102 for w = 101.
    l.yStride = w;
    l.cStride = 2 * ((w + 1) / 2);
    l.firstChroma = w * h;
    l.secondChroma = l.firstChroma;
    l.bytes = w * h + l.cStride * ch;
  }
  *out = l;
  return true;
}

namespace {
bool isSemiPlanar(int colorFormat) {
  return colorFormat == 21 || colorFormat == 0x7F000100 || colorFormat == 0x5F000001;
}
}  // namespace

bool encoderLayout(int outW, int outH, int outStride, int outSliceHeight, int outAlignment,
                   int colorFormat, EncoderLayout* out) {
  // As for the camera frame: sizes below 1, a stride below the width or a slice below
  // the height are refused, and every product is taken in 64 bits.
  if (outW <= 0 || outH <= 0 || outStride < outW || outSliceHeight < outH) return false;
  EncoderLayout l{};
  l.ySize = int64_t{outStride} * outSliceHeight;
  l.chromaStride = (int64_t{outStride} + 1) / 2;
  l.chromaSliceRows = (int64_t{outSliceHeight} + 1) / 2;
  l.cSize = l.chromaStride * l.chromaSliceRows;
  // A non-positive alignment leaves sizes unrounded. Example stride 100, slice 50, alignment 64:
  // ySize 5000 becomes 5056, cSize 1250 becomes 1280.
  l.alignedY = outAlignment > 0 ? roundUp(l.ySize, outAlignment) : l.ySize;
  l.alignedC = outAlignment > 0 ? roundUp(l.cSize, outAlignment) : l.cSize;
  l.semiPlanar = isSemiPlanar(colorFormat);
  // Semi-planar: aligned Y then one interleaved plane of 2 * cSize (7556 bytes in the example
  // above); otherwise aligned Y, aligned first chroma plane, then the second (7586).
  l.bytes = l.semiPlanar ? l.alignedY + 2 * l.cSize : l.alignedY + l.alignedC + l.cSize;
  *out = l;
  return true;
}

void cropScaleFrame(const uint8_t* frame, int width, int height, int fourcc, uint8_t* out,
                    int outW, int outH, int outStride, int outSliceHeight, int outAlignment,
                    int colorFormat) {
  CameraLayout in;
  EncoderLayout enc;
  // If either layout is refused, nothing is written.
  if (!cameraLayout(width, height, fourcc, &in) ||
      !encoderLayout(outW, outH, outStride, outSliceHeight, outAlignment, colorFormat, &enc)) {
    return;
  }
  // Centred crop to the output's aspect ratio.
  int64_t w = width, h = height;
  // hc is the height the full width would need at the output's aspect ratio. Example 1280x720 to
  // 480x480: hc = 1280 ≥ 720, so the crop is 720x720 at xOff 280.
  int64_t hc = w * outH / outW;
  int64_t cropW, cropH, xOff, yOff;
  if (h <= hc) {
    cropW = int64_t{outW} * h / outH;
    cropH = h;
    xOff = (w - cropW) / 2;
    yOff = 0;
  } else {
    cropW = w;
    cropH = hc;
    xOff = 0;
    yOff = (h - hc) / 2;
  }
  const int yStride = static_cast<int>(in.yStride), cStride = static_cast<int>(in.cStride);
  scalePlane(frame + yOff * in.yStride + xOff, static_cast<int>(cropW), static_cast<int>(cropH), yStride,
             out, outW, outH, outStride);

  // Chroma sizes halve the luma sizes, rounding up, and the crop offsets are halved, rounding
  // down.
  const int ccw = static_cast<int>((cropW + 1) / 2), cch = static_cast<int>((cropH + 1) / 2);
  const int ocw = (outW + 1) / 2, ocH = (outH + 1) / 2;
  const int ocs = static_cast<int>(enc.chromaStride);
  // Chroma starts after the aligned Y plane; a planar second plane sits alignedC further on.
  uint8_t* chroma = out + enc.alignedY;
  if (fourcc == kFourccYV12) {
    int64_t offset = (yOff / 2) * in.cStride + xOff / 2;
    const uint8_t* v = frame + in.firstChroma + offset;
    const uint8_t* u = frame + in.secondChroma + offset;
    // Format 19 keeps the channels in separate planes, u first; the interleaved formats get a
    // stride of 2 * ocs bytes, with v first only for 0x5F000001.
    if (colorFormat == 19) {
      scalePlane(u, ccw, cch, cStride, chroma, ocw, ocH, ocs);
      scalePlane(v, ccw, cch, cStride, chroma + enc.alignedC, ocw, ocH, ocs);
    } else if (colorFormat == 0x5F000001) {
      scalePlanesToSP(v, u, ccw, cch, cStride, chroma, ocw, ocH, 2 * ocs);
    } else {
      scalePlanesToSP(u, v, ccw, cch, cStride, chroma, ocw, ocH, 2 * ocs);
    }
  } else {
    // 2 * (xOff / 2) keeps the read on a pair boundary.
    const uint8_t* vu = frame + in.firstChroma + (yOff / 2) * in.cStride + 2 * (xOff / 2);
    // These two formats take each pair byte-swapped, 0x5F000001 takes it as is, and any other
    // format splits it, the first byte going to the second output plane.
    if (colorFormat == 21 || colorFormat == 0x7F000100) {
      scaleSPToSP(vu, ccw, cch, cStride, chroma, ocw, ocH, 2 * ocs, true);
    } else if (colorFormat == 0x5F000001) {
      scaleSPToSP(vu, ccw, cch, cStride, chroma, ocw, ocH, 2 * ocs, false);
    } else {
      scaleSPToPlanes(vu, ccw, cch, cStride, chroma + enc.alignedC, chroma, ocw, ocH, ocs);
    }
  }
}

}  // namespace livevideo
