// Row kernels of the plane scaler and the YUV to RGBA conversion.
//
// Every kernel exists as a portable form and a vector form whose name ends in Neon
// (NEON intrinsics; on hosts without NEON they are compiled through SIMDe). Both forms
// give identical bytes, except the YUV to RGBA row kernels, whose vector form uses a
// coarser fixed-point precision by design (see yuv_to_rgba.h).
//
// Scaling: every output is a weighted sum of input samples whose weights total a power
// of two, divided by that total with a truncating right shift. Planar kernels count
// output pixels; semi-planar (SP) kernels work on rows of byte pairs and count pairs;
// the Swap twins exchange the two bytes of every output pair. `stride` is the signed
// byte distance between input rows (negative: rows are read upwards).
//
// Vector forms run whole vector blocks and finish any remaining outputs with the
// portable form, so no kernel reads or writes outside the samples its count covers.
// A count of 0 or less writes nothing.
#pragma once

#include <cstdint>

namespace livevideo {

// 1/2: box 2x2 from row0, row1.
void scaleRow2(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int n);
void scaleRow2Neon(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int n);
// 1/4: box 4x4 from src + 0..3 x stride.
void scaleRow4(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow4Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
// 3/8: three outputs from eight columns; 332 on three rows, 1331 on four.
void scaleRow38_332(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow38_332Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow38_1331(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow38_1331Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
// 3/4: three outputs from four columns; 31 and 11 on two rows.
void scaleRow34_31(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow34_31Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow34_11(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleRow34_11Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
// 2x up, even and odd output rows; `n` = source pixels. The vector forms run
// ceil(n / 16) - 1 (ceil(n / 8) - 1) blocks and return the source pixels done; the
// portable forms return 0. The caller finishes the row from there.
int scaleRowUp2_1(const uint8_t* src, int n, uint8_t* dst);
int scaleRowUp2_1Neon(const uint8_t* src, int n, uint8_t* dst);
int scaleRowUp2_2(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst);
int scaleRowUp2_2Neon(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst);

// Semi-planar twins (counts in pairs).
void scaleSPRow2(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int n);
void scaleSPRow2Neon(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int n);
void scaleSPRow2Swap(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int n);
void scaleSPRow2SwapNeon(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, int n);
void scaleSPRow4(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow4Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow4Swap(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow4SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_332(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_332Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_332Swap(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_332SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_1331(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_1331Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_1331Swap(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow38_1331SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_31(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_31Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_31Swap(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_31SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_11(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_11Neon(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_11Swap(const uint8_t* src, int stride, uint8_t* dst, int n);
void scaleSPRow34_11SwapNeon(const uint8_t* src, int stride, uint8_t* dst, int n);
// Up-scaling of pairs: vector forms only (the portable path uses scaleRowUp2_1/_2,
// which return 0, and finishes with the tails below).
int scaleSPRowUp2_1Neon(const uint8_t* src, int n, uint8_t* dst);
int scaleSPRowUp2_1SwapNeon(const uint8_t* src, int n, uint8_t* dst);
int scaleSPRowUp2_2Neon(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst);
int scaleSPRowUp2_2SwapNeon(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst);
// Row finishers of the 2x path for pairs, from source pair `start` on.
void scaleSPRowUp2Tail_1(const uint8_t* src, int n, uint8_t* dst, int start);
void scaleSPRowUp2Tail_1Swap(const uint8_t* src, int n, uint8_t* dst, int start);
void scaleSPRowUp2Tail_2(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst, int start);
void scaleSPRowUp2Tail_2Swap(const uint8_t* row0, const uint8_t* row1, int n, uint8_t* dst, int start);

// Copy kernels (n pairs).
void swapSPRow(const uint8_t* src, uint8_t* dst, int n);
void swapSPRowNeon(const uint8_t* src, uint8_t* dst, int n);
void copySPToPlanesRow(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int n);
void copySPToPlanesRowNeon(const uint8_t* src, uint8_t* dstA, uint8_t* dstB, int n);
void copyPlanesToSPRow(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst, int n);
void copyPlanesToSPRowNeon(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst, int n);

// YUV to RGBA rows (pixels as 32-bit words 0xFFRRGGBB, bytes B, G, R, 255 in memory).
void convertI420ToRGBARow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                          uint8_t* dst);
void convertI420ToRGBARowNeon(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                              uint8_t* dst);
void convertNV21ToRGBARow(const uint8_t* y, const uint8_t* vu, int width, uint8_t* dst);
void convertNV21ToRGBARowNeon(const uint8_t* y, const uint8_t* vu, int width, uint8_t* dst);

}  // namespace livevideo
