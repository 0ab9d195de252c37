// Colour distance between two palettes as a transport problem: how much work it takes
// to move one palette's pixel mass onto the other's, where moving one pixel between
// two Lab colours costs isqrt(8 x squared colour difference).
//
//   cemd_distance_emd    greedy transport: pairs in ascending cost, each moved as far as
//                        both sides' remaining mass allows;
//   cemd_distance_cemd   the greedy transport, then a bounded re-routing of its 20
//                        largest moves (cost x flow) through cheaper colours;
//   cemd_distance_scemd  the smaller of cemd on the palettes as they are and cemd with
//                        the second palette shifted towards the first one's mean colour.
//
// Results are 1024 x work / (pixels of the larger side) as a non-negative i32, or
// 0x7FFFFFFF (kCemdFailure) when either side has width, height or count 0. Before the
// transport the smaller side's weights are scaled by the ratio of the areas, so both
// sides carry about the same mass.
//
// The arithmetic is 64-bit throughout (areas, balanced weights, products, the total);
// a result too large for an i32 reads as 0x7FFFFFFE, never as the failure value.
// Out-of-range sides fail instead of being read past their 32 entries: a count above
// 32, a negative width, height or count, or a weight above 0x7FFFFFFF.
#pragma once

#include <cstdint>

#include "pmlib/similarity_features.h"

constexpr int32_t kCemdMaxColors = 32;
constexpr int32_t kCemdFailure = 0x7FFFFFFF;
constexpr int32_t kCemdLargest = 0x7FFFFFFE;

// A palette of an image of width x height pixels. Each entry's colour is
// L << 16 | a << 8 | b (components 0..255; bits above 23 are not read), its weight
// (the entry's count) a pixel count. Only the first `count` entries are used.
struct _cemd_s {
  int32_t width;
  int32_t height;
  _colhist_s entries[kCemdMaxColors];
  int32_t count;
};

// count = 32, every entry zero; 0.
int cemd_init(_cemd_s* h);
// Weights of the first count entries (at most 32) set to 0; 0.
int cemd_clear(_cemd_s* h);
// The image's Lab palette of at most h->count colours (colours with fewer than
// width x height / 2000 + 1 pixels are merged away); count becomes the palette size.
// 0 when the palette holds a colour, -1 otherwise (also when the octree fails).
int cemd_histogram_c(_cemd_s* h, const _image_s* image);

int32_t cemd_distance_emd(const _cemd_s* a, const _cemd_s* b);
int32_t cemd_distance_cemd(const _cemd_s* a, const _cemd_s* b);
int32_t cemd_distance_scemd(const _cemd_s* a, const _cemd_s* b);

// The forms on (width, height, count, entries) of each side.
int32_t cemd_distance_emd(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1,
                          int32_t width2, int32_t height2, int32_t count2, const _colhist_s* entries2);
int32_t cemd_distance_cemd(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1,
                           int32_t width2, int32_t height2, int32_t count2, const _colhist_s* entries2);
int32_t cemd_distance_scemd(int32_t width1, int32_t height1, int32_t count1, const _colhist_s* entries1,
                            int32_t width2, int32_t height2, int32_t count2, const _colhist_s* entries2);
