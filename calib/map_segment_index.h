// Salient rectangles of an 8-bit map.
//
// CMapSegmentIndex picks two byte thresholds (fixed, from the parameter record, or
// from the map's histogram), labels the connected regions at or above the lower one
// with CMapLabeling, keeps the regions that also reach the higher one over more than
// `SalRectMinArea` pixels (optionally splitting each kept region again with a local
// threshold), and returns at most 256 rectangles ordered by `SalRectSortMode`.
//
// Maps are (pointer, width, height, stride) with stride >= width, all within the
// limits given to Initialize. A parameter threshold t in 0..1 becomes the byte
// ceil(t * 255) (product in float, rounded up in double), limited to 0..255.
//
// Codes: 0x3007000 Initialize, 0x3007001 Indexing, 0x3007002 Labeling,
// 0x3006000 a debug file that cannot be written.
#pragma once

#include <cstdint>

#include "calib/param_va.h"

constexpr int kSegmentBadInit = 0x3007000;
constexpr int kSegmentBadIndexing = 0x3007001;
constexpr int kSegmentBadLabeling = 0x3007002;
constexpr int kSegmentBadDumpFile = 0x3006000;

// One result rectangle in map pixels; `val` is the region's sort key.
struct tagVA_RECT {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t val;
};

// One accepted region. Size and SumOfValue are full 32-bit counts, so that the sort
// modes that rank by them see true values on large maps.
struct tagSIProperty {
  int32_t MinXPos;
  int32_t MaxXPos;
  int32_t MinYPos;
  int32_t MaxYPos;
  uint32_t Size;
  uint32_t SumOfValue;
  uint8_t MaxValue;
  uint8_t MinValue;
  bool taken;
};

// ceil(t * 255) as a byte: NaN and values at or below 0 give 0, values above 255 give 255.
uint8_t SegmentByteThreshold(float t);

class CMapLabeling {
 public:
  CMapLabeling() = default;
  ~CMapLabeling() { Reset(); }
  CMapLabeling(const CMapLabeling&) = delete;
  CMapLabeling& operator=(const CMapLabeling&) = delete;

  int Initialize(int maxWidth, int maxHeight, int maxStride, const ParamVA* param);
  // Labels the pixels >= threshold of columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
  // Every label is the smallest label its connected region was given; merged labels
  // leave gaps in 0 .. labelCount - 1. Background pixels of the region hold -1,
  // pixels outside it 0.
  int Labeling(const unsigned char* map, unsigned char threshold, int width, int height, int stride,
               int x0, int x1, int y0, int y1);
  int Labeling(const unsigned char* map, unsigned char threshold, int width, int height, int stride);
  void Reset();

  const ParamVA* param = nullptr;
  int32_t filterStep = 0;
  int32_t adjacency = 4;
  int32_t maxWidth = 0, maxHeight = 0, maxStride = 0;
  int32_t labelCapacity = 0;
  int32_t width = 0, height = 0, stride = 0;
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  int32_t regionWidth = 0;
  uint8_t* foreground = nullptr;  // maxHeight x maxStride, 1 = foreground
  int32_t* labels = nullptr;      // maxHeight x maxStride
  int32_t labelCount = 0;

 private:
  void MarkForeground(const unsigned char* map, unsigned char threshold);
  int32_t* parent_ = nullptr;  // union-find over labels, labelCapacity entries
  int32_t Find(int32_t a);
  int32_t Merge(int32_t a, int32_t b);
};

class CMapSegmentIndex {
 public:
  static constexpr int kMaxRects = 256;

  CMapSegmentIndex() = default;
  ~CMapSegmentIndex() { Reset(); }
  CMapSegmentIndex(const CMapSegmentIndex&) = delete;
  CMapSegmentIndex& operator=(const CMapSegmentIndex&) = delete;

  int Initialize(int maxWidth, int maxHeight, int maxStride, const ParamVA* param);
  // Whole segmentation with the record's threshold mode (mode 0 keeps the thresholds set).
  int Indexing(const unsigned char* map, int width, int height, int stride);
  // Mode 0 sets both thresholds to the byte threshold of `threshold` first.
  int Indexing(float threshold, const unsigned char* map, int width, int height, int stride);
  // The array stays owned by this object until the next Indexing; null when count < 1.
  void GetSegmentIndex(tagVA_RECT** rects, int* count);
  void Reset();

  // Steps of Indexing.
  void ResetIndexing();
  int CalcMapHistogram(const unsigned char* map);
  int CalcAutoTwoThreshold(const unsigned char* map);
  void UpdateProperty(const unsigned char* map, uint8_t threshold2, int minArea);
  void UpdateLocalProperty(const unsigned char* map, uint8_t threshold2, int minArea, uint8_t regionMax,
                           int minX, int maxX, int minY, int maxY);
  void SetProperty(const tagSIProperty& property);
  int32_t GetValueForSearchMax(const tagSIProperty& property, int mode) const;
  int GetMaxProperty(int mode);
  void SortProperty(int mode);
  int DebugDump();
  int DebugDumpLocal();

  const ParamVA* param = nullptr;
  int32_t maxWidth = 0, maxHeight = 0, maxStride = 0;
  int32_t propertyCapacity = 0;
  int32_t width = 0, height = 0, stride = 0;
  uint8_t threshold1 = 0, threshold2 = 0;
  int32_t* histogram = nullptr;         // 101 entries, modes 2 and 3
  int32_t* histInvCumSum = nullptr;     // 100
  int32_t* histBinInvCumSum = nullptr;  // 100
  CMapLabeling* labeling = nullptr;
  CMapLabeling* localLabeling = nullptr;
  tagSIProperty* properties = nullptr;
  tagVA_RECT rects[kMaxRects] = {};
  int32_t rectCount = 0;
  int32_t propertyCount = 0;

 private:
  // Per-label measures of one labelling over a box; scratch sized like the labels.
  struct Measure {
    uint32_t size;
    uint32_t sum;
    uint32_t above;
    int32_t minX, maxX, minY, maxY;
    uint8_t minValue, maxValue;
  };
  void MeasureLabels(const CMapLabeling& from, const unsigned char* map, uint8_t level, int bx0, int bx1,
                     int by0, int by1);
  Measure* measures_ = nullptr;
  int DumpLabels(const CMapLabeling& from, const char* suffix);
};
