// Similarity features of a photo: a palette of at most 32 Lab colours from a colour
// octree, two texture histograms (the dominant spatial frequency of the 16-pixel
// lines of each 16 x 16 block, horizontally and vertically), and an edge description
// (Haar detail energy per level, 3 x 3 region and orientation), with the distances
// that compare them.
//
// Plain-structure style: functions return 0 or -1 (null for constructors) and report
// failures through cbs_error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pmlib/cbs_numeric.h"

// The features' own image: 4 bytes a pixel (R, G, B, 0), rows packed.
struct _image_s {
  uint32_t width;
  uint32_t height;
  uint8_t* data;
};

constexpr int64_t kImageMaxPixels = 16000000;

_image_s* image_init();
int image_create(_image_s* image, int width, int height);
int image_free(_image_s* image);
int image_kill(_image_s* image);
int image_reset(_image_s* image);
int image_pget(const _image_s* image, int x, int y, int* r, int* g, int* b);
int image_pset(_image_s* image, int x, int y, int r, int g, int b);
int image_copy(_image_s* dst, const _image_s* src);

// Palette entry: packed RGB while building, packed Lab (L << 16 | a << 8 | b) in
// the result.
struct _colhist_s {
  uint32_t color;
  uint32_t count;
};

struct _octnode_s {
  uint32_t sumRed;
  uint32_t sumGreen;
  uint32_t sumBlue;
  uint32_t count;
  uint32_t usedChildren;
};

struct _octlayer_s {
  uint32_t nodeCount;  // 8^k
  uint32_t usedCount;
  _octnode_s* nodes;
};

struct _octree {
  uint32_t levelCount;  // always 5
  _octlayer_s* levels;
};

// The 12-bit level-4 index of a colour: bits 7..4 of R, G, B interleaved, red first.
uint32_t octree_get_five_layer_index(int r, int g, int b);
_octree* octree_create();
int octree_build(_octree* octree, const _image_s* image);
// Fills exactly n entries of out and returns the palette size (0..n); entries with
// fewer than minCount pixels are merged into their nearest entry with more.
int octree_get_lab_palette(const _octree* octree, _colhist_s* out, int n, uint32_t minCount);
void octree_kill(_octree** octree);

struct _texture_s {
  int width;
  int height;
  int bins;
  int verHist[8];
  int horHist[8];
};

int texture_init(_texture_s* t);
int texture_clear(_texture_s* t);
int texture_histogram_t2(_texture_s* t, const _image_s* image);
int texture_histogram_t(_texture_s* t, const _image_s* image);
// 0x7FFFFFFF when a size or bin count is not positive, or when one histogram of a
// pair sums to 0 and the other does not; -1 for more than 8 bins. Bins are taken
// as counts in 0..2^24 (a larger or negative value is limited), the arithmetic is
// 64-bit and the result is limited to 0x7FFFFFFF.
int texture_distance(const _texture_s* a, const _texture_s* b);
int texture_distance(int width1, int height1, int bins1, const int* vertical1, const int* horizontal1,
                     int width2, int height2, int bins2, const int* vertical2, const int* horizontal2);
int texture_distance_rotatable(const _texture_s* a, const _texture_s* b);
void texture_print(FILE* file, const _texture_s* t);

struct edge_s {
  float value[81];  // [level 0..2][region 0..8][orientation 0..2]
};

inline int EdgeIndex(int level, int region, int orientation) { return level * 27 + region * 3 + orientation; }

int edge_feature(edge_s* edge, const _image_s* image);
// 0 for identical descriptions up to 10000; 10000 when either holds a value that is
// not finite.
unsigned edge_distance(const edge_s* e1, const edge_s* e2);

class Wavelet {
 public:
  Wavelet(uint32_t width, uint32_t height);
  ~Wavelet();
  Wavelet(const Wavelet&) = delete;
  Wavelet& operator=(const Wavelet&) = delete;
  // 1 when the samples could not be allocated (or pixels is null), else 0.
  int detectEdge(const uint8_t* pixels);
  int countEdge(edge_s* edge) const;
  const double* samples() const { return samples_; }

 private:
  uint32_t width_;
  uint32_t height_;
  Haar* haar_ = nullptr;
  double* samples_ = nullptr;
};

class Metric {
 public:
  Metric(const edge_s* e1, const edge_s* e2);
  double calculateSizeCorrelation() const;
  double calculateAngleCorrelation() const;
  double calculateSizeDistance() const;
  double calculateAngleDistance() const;
  void takeStatistic(double, double, int) const {}
  void debugPrintRegionSumEdge() const {}

 private:
  const edge_s* edge_[2];
  double regionSum_[2][3][9];
  double bandSum_[2][3];
};
