/*
 * Finds salient regions in an 8-bit saliency map and ranks them as rectangles. CMapLabeling marks
 * foreground pixels at a byte threshold, either per pixel or by block means, and gives each
 * connected group one label using a union-find table. CMapSegmentIndex::Indexing picks two
 * thresholds by mode: one labels the whole map, the other decides which labelled regions become
 * properties. Regions can optionally be relabelled inside their bounding box with a local
 * threshold. The properties are then ranked by a chosen key into at most kMaxRects rectangles,
 * which GetSegmentIndex hands out. Both labellers and the indexer share their maximum sizes, and
 * the indexer's measure scratch is reused by every labelling pass.
 */
#include "calib/map_segment_index.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "calib/image_plane.h"
#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

// Maps a fraction to a byte by rounding up, so 0.5 gives ceil(127.5) = 128; NaN and non-positive
// products give 0.
uint8_t SegmentByteThreshold(float t) {
  const float product = t * 255.0f;
  const double up = std::ceil(static_cast<double>(product));
  if (!(up > 0.0)) return 0;
  // The byte is capped rather than wrapped: a threshold of 1.0000001 (a float sum of
  // tenths) must stay the highest threshold, not become 0.
  if (up >= 255.0) return 255;
  return static_cast<uint8_t>(up);
}

namespace {

// Computed in 64 bits so that a large height times stride cannot overflow int before the 2^30
// limit is checked.
int64_t BufferCells(int maxHeight, int maxStride) {
  return static_cast<int64_t>(maxHeight) * static_cast<int64_t>(maxStride);
}

// ceil((97 - k) / 100 * 255), the percentage step of the histogram searches.
uint8_t HistogramThreshold(int k) {
  // k = 0 gives ceil(247.35) = 248 and k = 2 gives ceil(242.25) = 243; any k of 97 or more yields
  // 0.
  const float value = static_cast<float>(97 - k) / 100.0f * 255.0f;
  const double up = std::ceil(static_cast<double>(value));
  if (!(up > 0.0)) return 0;
  return up >= 255.0 ? 255 : static_cast<uint8_t>(up);
}

}  // namespace

// ---------------------------------------------------------------------------
// CMapLabeling

int CMapLabeling::Initialize(int maxW, int maxH, int maxS, const ParamVA* p) {
  // Any earlier buffers are freed first, so a failed call leaves the labeller empty and Labeling
  // then rejects it because param is null.
  Reset();
  if (p == nullptr || maxS < maxW || maxW < 1 || maxH < 1) return kSegmentBadInit;
  const int64_t cells = BufferCells(maxH, maxS);
  // Keeps the byte and int32 label buffers within size_t and the label count within int32.
  if (cells > (int64_t{1} << 30)) return kSegmentBadInit;
  param = p;
  filterStep = p->SalRectAvgFilterStep;
  // Any mode other than 8 falls back to 4-adjacency.
  adjacency = p->SalRectAdjacentMode == 8 ? 8 : 4;
  maxWidth = maxW;
  maxHeight = maxH;
  maxStride = maxS;
  // One label per two cells bounds the provisional labels, since under 4-adjacency a new label
  // needs a background pixel to its left, or the region's left edge; parent_ gets one extra slot.
  labelCapacity = static_cast<int32_t>((cells + 1) / 2);
  foreground = static_cast<uint8_t*>(platform::Calloc(static_cast<size_t>(cells), 1));
  labels = static_cast<int32_t*>(platform::Calloc(static_cast<size_t>(cells), sizeof(int32_t)));
  parent_ = static_cast<int32_t*>(platform::Calloc(static_cast<size_t>(labelCapacity) + 1, sizeof(int32_t)));
  if (foreground == nullptr || labels == nullptr || parent_ == nullptr) {
    Reset();
    return kSegmentBadInit;
  }
  return 0;
}

void CMapLabeling::Reset() {
  platform::Free(foreground);
  platform::Free(labels);
  platform::Free(parent_);
  foreground = nullptr;
  labels = nullptr;
  parent_ = nullptr;
  param = nullptr;
  labelCount = 0;
}

// Path halving: each step points a node at its grandparent, which shortens later searches without
// recursion.
int32_t CMapLabeling::Find(int32_t a) {
  while (parent_[a] != a) {
    parent_[a] = parent_[parent_[a]];
    a = parent_[a];
  }
  return a;
}

// Joining two labels keeps the smaller one: the result equals rewriting every earlier
// occurrence of the larger label, since no later pixel carries a label yet.
int32_t CMapLabeling::Merge(int32_t a, int32_t b) {
  a = Find(a);
  b = Find(b);
  if (a == b) return a;
  if (a < b) {
    parent_[b] = a;
    return a;
  }
  parent_[a] = b;
  return b;
}

void CMapLabeling::MarkForeground(const unsigned char* map, unsigned char threshold) {
  // filterStep below 1 thresholds each pixel on its own; otherwise every pixel of a block takes
  // the verdict of the block's truncated mean.
  if (filterStep < 1) {
    for (int y = y0; y < y1; ++y) {
      const unsigned char* row = map + static_cast<int64_t>(y) * stride;
      uint8_t* fg = foreground + static_cast<int64_t>(y) * stride;
      for (int x = x0; x < x1; ++x) fg[x] = row[x] >= threshold ? 1 : 0;
    }
    return;
  }
  // Blocks tile the region from its own top-left corner; the last ones are cut short.
  for (int by = y0; by < y1; by += filterStep) {
    // Edge blocks shrink: with x0 = 0, x1 = 10 and step 4, the columns split as 4, 4, 2.
    const int bh = (y1 - by) < filterStep ? (y1 - by) : filterStep;
    for (int bx = x0; bx < x1; bx += filterStep) {
      const int bw = (x1 - bx) < filterStep ? (x1 - bx) : filterStep;
      int64_t sum = 0;
      for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x) sum += map[static_cast<int64_t>(y) * stride + x];
      // Example: a 3 x 3 block summing to 1000 has mean 111, so it is foreground only for a
      // threshold up to 111.
      const uint8_t value = (sum / (static_cast<int64_t>(bw) * bh)) >= threshold ? 1 : 0;
      for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x) foreground[static_cast<int64_t>(y) * stride + x] = value;
    }
  }
}

// Labels the foreground of [rx0, rx1) x [ry0, ry1) in one raster pass and then resolves each label
// to its root. Background pixels in the region get -1, while pixels outside it keep 0. Labels are
// not renumbered, so labelCount counts provisional labels, including ones later merged away.
int CMapLabeling::Labeling(const unsigned char* map, unsigned char threshold, int w, int h, int s, int rx0,
                           int rx1, int ry0, int ry1) {
  // w and h must each be at least filterStep, and the picture must fit the sizes given to
  // Initialize.
  if (param == nullptr || map == nullptr || w > maxWidth || h > maxHeight || s > maxStride || w < 1 || h < 1 ||
      w > s || w < filterStep || h < filterStep)
    return kSegmentBadLabeling;
  if (rx0 < 0 || ry0 < 0 || rx1 > w || ry1 > h || rx0 > rx1 || ry0 > ry1) return kSegmentBadLabeling;
  width = w;
  height = h;
  stride = s;
  x0 = rx0;
  x1 = rx1;
  y0 = ry0;
  y1 = ry1;
  regionWidth = x1 - x0;
  const int64_t cells = BufferCells(maxHeight, maxStride);
  // The whole buffers are cleared on every call, so results of an earlier, larger region cannot
  // leak into this one.
  std::memset(foreground, 0, static_cast<size_t>(cells));
  std::memset(labels, 0, static_cast<size_t>(cells) * sizeof(int32_t));
  labelCount = 0;
  MarkForeground(map, threshold);

  const bool eight = adjacency == 8;
  for (int y = y0; y < y1; ++y) {
    const int64_t row = static_cast<int64_t>(y) * stride;
    const int64_t up = row - stride;
    for (int x = x0; x < x1; ++x) {
      const int64_t i = row + x;
      if (!foreground[i]) {
        labels[i] = -1;
        continue;
      }
      const bool hasUp = y > y0 && foreground[up + x];
      const bool hasLeft = x > x0 && foreground[i - 1];
      const bool hasUpLeft = eight && y > y0 && x > x0 && foreground[up + x - 1];
      const bool hasUpRight = eight && y > y0 && x + 1 < x1 && foreground[up + x + 1];
      int32_t label;
      // With up set, the up-left and up-right pixels touch up and already share its label; with
      // left set, up-left touches left. Only left with up-right, or up-left with up-right, can
      // join two different labels.
      if (hasUp && hasLeft) {
        label = Merge(labels[up + x], labels[i - 1]);
      } else if (hasUp) {
        label = Find(labels[up + x]);
      } else if (hasLeft && hasUpRight) {
        label = Merge(labels[i - 1], labels[up + x + 1]);
      } else if (hasLeft) {
        label = Find(labels[i - 1]);
      } else if (hasUpRight && hasUpLeft) {
        label = Merge(labels[up + x + 1], labels[up + x - 1]);
      } else if (hasUpRight) {
        label = Find(labels[up + x + 1]);
      } else if (hasUpLeft) {
        label = Find(labels[up + x - 1]);
      } else {
        // The new label is its own root; Merge and Find only ever see labels created this way
        // during this pass.
        label = labelCount;
        parent_[label] = label;
        ++labelCount;
      }
      labels[i] = label;
    }
  }
  // Every pixel takes the final (smallest) label of its region.
  for (int y = y0; y < y1; ++y) {
    int32_t* row = labels + static_cast<int64_t>(y) * stride;
    for (int x = x0; x < x1; ++x)
      if (row[x] >= 0) row[x] = Find(row[x]);
  }
  return 0;
}

// Labels the whole picture as one region.
int CMapLabeling::Labeling(const unsigned char* map, unsigned char threshold, int w, int h, int s) {
  return Labeling(map, threshold, w, h, s, 0, w, 0, h);
}

// ---------------------------------------------------------------------------
// CMapSegmentIndex

int CMapSegmentIndex::Initialize(int maxW, int maxH, int maxS, const ParamVA* p) {
  Reset();
  if (p == nullptr || maxS < maxW || maxW < 1 || maxH < 1) return kSegmentBadInit;
  const int64_t cells = BufferCells(maxH, maxS);
  if (cells > (int64_t{1} << 30)) return kSegmentBadInit;
  param = p;
  maxWidth = maxW;
  maxHeight = maxH;
  maxStride = maxS;
  propertyCapacity = static_cast<int32_t>((cells + 1) / 2);
  // Histogram buffers exist only for the automatic modes 2 and 3; in other modes Indexing never
  // touches them.
  if (p->SalRectThreshMode == 2 || p->SalRectThreshMode == 3) {
    histogram = static_cast<int32_t*>(platform::Calloc(101, sizeof(int32_t)));
    histInvCumSum = static_cast<int32_t*>(platform::Calloc(100, sizeof(int32_t)));
    histBinInvCumSum = static_cast<int32_t*>(platform::Calloc(100, sizeof(int32_t)));
    if (histogram == nullptr || histInvCumSum == nullptr || histBinInvCumSum == nullptr) {
      Reset();
      return kSegmentBadInit;
    }
  }
  labeling = platform::New<CMapLabeling>();
  localLabeling = platform::New<CMapLabeling>();
  if (labeling == nullptr || localLabeling == nullptr) {
    Reset();
    return kSegmentBadInit;
  }
  int code = labeling->Initialize(maxW, maxH, maxS, p);
  if (code == 0) code = localLabeling->Initialize(maxW, maxH, maxS, p);
  if (code != 0) {
    Reset();
    return code;
  }
  properties = static_cast<tagSIProperty*>(platform::Calloc(static_cast<size_t>(propertyCapacity), sizeof(tagSIProperty)));
  // measures_ is sized by the whole-map labeller's capacity and shared with the local labeller,
  // which has the same capacity since it was initialised with the same sizes.
  measures_ = static_cast<Measure*>(platform::Calloc(static_cast<size_t>(labeling->labelCapacity) + 1, sizeof(Measure)));
  if (properties == nullptr || measures_ == nullptr) {
    Reset();
    return kSegmentBadInit;
  }
  param = p;
  return 0;
}

void CMapSegmentIndex::Reset() {
  platform::Free(histogram);
  platform::Free(histInvCumSum);
  platform::Free(histBinInvCumSum);
  histogram = histInvCumSum = histBinInvCumSum = nullptr;
  delete labeling;
  delete localLabeling;
  labeling = localLabeling = nullptr;
  platform::Free(properties);
  properties = nullptr;
  platform::Free(measures_);
  measures_ = nullptr;
  param = nullptr;
  threshold1 = threshold2 = 0;
  rectCount = 0;
  propertyCount = 0;
  propertyCapacity = 0;
}

// Clears the per-call histograms and properties but keeps every allocation.
void CMapSegmentIndex::ResetIndexing() {
  if (histogram) std::memset(histogram, 0, 101 * sizeof(int32_t));
  if (histInvCumSum) std::memset(histInvCumSum, 0, 100 * sizeof(int32_t));
  if (histBinInvCumSum) std::memset(histBinInvCumSum, 0, 100 * sizeof(int32_t));
  if (properties) std::memset(properties, 0, static_cast<size_t>(propertyCapacity) * sizeof(tagSIProperty));
  propertyCount = 0;
}

// The float threshold is used only in mode 0, where it sets both thresholds; other modes ignore it
// and derive theirs inside Indexing.
int CMapSegmentIndex::Indexing(float threshold, const unsigned char* map, int w, int h, int s) {
  if (param == nullptr) return kSegmentBadIndexing;
  if (param->SalRectThreshMode == 0) threshold1 = threshold2 = SegmentByteThreshold(threshold);
  return Indexing(map, w, h, s);
}

int CMapSegmentIndex::Indexing(const unsigned char* map, int w, int h, int s) {
  if (param == nullptr || map == nullptr || w > maxWidth || h > maxHeight || s > maxStride || w > s || w < 1 ||
      h < 1)
    return kSegmentBadIndexing;
  ResetIndexing();
  width = w;
  height = h;
  stride = s;
  rectCount = 0;
  const int mode = param->SalRectThreshMode;
  // Mode 1 takes fixed low and high fractions from the parameters, and modes 2 and 3 derive both
  // thresholds from the map's histogram. Any other mode keeps threshold1 and threshold2 from
  // before.
  if (mode == 1) {
    threshold1 = SegmentByteThreshold(param->SalRectThreshLow);
    threshold2 = SegmentByteThreshold(param->SalRectThreshHigh);
  } else if (mode == 2 || mode == 3) {
    if (histogram == nullptr || CalcAutoTwoThreshold(map) != 0) return kSegmentBadIndexing;
  }
  if (param->OutputDebugInfo) {
    std::printf("Threshold1: %d\n", threshold1);
    std::printf("Threshold2: %d\n", threshold2);
  }
  // threshold1 decides which pixels are foreground; threshold2 then decides which labelled regions
  // are kept.
  const int code = labeling->Labeling(map, threshold1, w, h, s);
  if (code != 0) return code;
  UpdateProperty(map, threshold2, param->SalRectMinArea);
  SortProperty(param->SalRectSortMode);
  if (param->OutputDebugDump) {
    const int dump = DebugDump();
    if (dump != 0) return dump;
  }
  return 0;
}

// The returned pointer refers to the indexer's own rects array, so it stays valid only until the
// next Indexing or Reset; with no rectangles it is null.
void CMapSegmentIndex::GetSegmentIndex(tagVA_RECT** out, int* count) {
  if (count) *count = rectCount;
  if (out) *out = rectCount >= 1 ? rects : nullptr;
}

namespace {

// Writes the header and then all values on one comma-separated line; only a failed open is
// reported.
int WriteCsv(const char* base, const char* name, const char* header, const int32_t* values, int n) {
  char path[256];
  sprintf_s(path, sizeof(path), "%s%s", base, name);
  FILE* f = nullptr;
  if (fopen_s(&f, path, "wb") != 0 || f == nullptr) return kSegmentBadDumpFile;
  std::fputs(header, f);
  for (int i = 0; i < n; ++i) std::fprintf(f, "%d, ", values[i]);
  std::fputs("\n", f);
  std::fclose(f);
  return 0;
}

}  // namespace

int CMapSegmentIndex::CalcMapHistogram(const unsigned char* map) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = map + static_cast<int64_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // The offset pushes 0 to -0.0196, which truncates toward zero to bin 0, and 255 to 99.98,
      // giving bin 99. Values fill histogram[1..100], and histogram[0] stays 0.
      const int bin = static_cast<int>(row[x] / 2.55 - 0.0196);
      ++histogram[bin + 1];
    }
  }
  // histInvCumSum[k] counts the pixels in histogram[100 - k..100], so it grows from the brightest
  // bin; histInvCumSum[99] equals the pixel count. histBinInvCumSum[k] counts how many of those
  // bins are non-empty.
  histInvCumSum[0] = histogram[100];
  histBinInvCumSum[0] = histogram[100] != 0 ? 1 : 0;
  for (int k = 1; k < 100; ++k) {
    histInvCumSum[k] = histInvCumSum[k - 1] + histogram[100 - k];
    histBinInvCumSum[k] = histBinInvCumSum[k - 1] + (histogram[100 - k] != 0 ? 1 : 0);
  }
  if (param->OutputDebugInfo) {
    const struct {
      const char* title;
      const int32_t* values;
      int n;
    } lists[] = {{"Histogram:\n", histogram, 101},
                 {"\nHistInvCumSum:\n", histInvCumSum, 100},
                 {"\nHistBinInvCumSum:\n", histBinInvCumSum, 100}};
    for (const auto& list : lists) {
      std::fputs(list.title, stdout);
      for (int i = 0; i < list.n; ++i) std::printf("%d ", list.values[i]);
      std::fputs("\n", stdout);
    }
  }
  if (param->OutputDebugDump) {
    int code = WriteCsv(param->OutputBaseName, "_segidx_hist.csv", "Histogram,\n", histogram, 101);
    if (code == 0)
      code = WriteCsv(param->OutputBaseName, "_segidx_histinvcumsum.csv", "HistInvCumSum,\n", histInvCumSum, 100);
    if (code == 0)
      code = WriteCsv(param->OutputBaseName, "_segidx_histbininvcumsum.csv", "HistBinInvCumSum,\n", histBinInvCumSum,
                      100);
    return code;
  }
  return 0;
}

// threshold1 always comes from SalRectHistTop. threshold2 comes from the non-empty bin count in
// mode 2 and from SalRectHistTop2 in mode 3.
int CMapSegmentIndex::CalcAutoTwoThreshold(const unsigned char* map) {
  const int code = CalcMapHistogram(map);
  if (code != 0) return code;
  const float n = static_cast<float>(width) * static_cast<float>(height);
  // Returns the threshold at the first k whose cumulative count reaches n * top. Example: 10000
  // pixels and top 0.05 give a target of 500; if the counts run 200, 350, 600, then k = 2 and the
  // threshold is 243.
  auto byTop = [&](float top) -> uint8_t {
    const float want = n * top;
    // Truncates and clamps, so negative or NaN products become 0 and huge ones become INT_MAX.
    const int target = (want >= 2147483647.0f) ? 2147483647 : (want > 0.0f ? static_cast<int>(want) : 0);
    for (int k = 0; k < 100; ++k)
      if (target <= histInvCumSum[k]) return HistogramThreshold(k);
    // Reached only when the target exceeds every count, meaning top is above 1. 248 is also the k
    // = 0 threshold.
    return 248;
  };
  threshold1 = byTop(param->SalRectHistTop);
  if (param->SalRectThreshMode == 2) {
    threshold2 = 248;
    for (int k = 0; k < 100; ++k) {
      // Since each step adds 0 or 1, the first match for a positive count N is the bin where the
      // N-th non-empty bin from the top appears. When no count matches, 248 is kept.
      if (histBinInvCumSum[k] == param->SalRectHistTopBin) {
        threshold2 = HistogramThreshold(k);
        break;
      }
    }
  } else if (param->SalRectThreshMode == 3) {
    threshold2 = byTop(param->SalRectHistTop2);
  }
  return 0;
}

// Resets measures for labels 0..labelCount-1 and then accumulates, over the box [bx0, bx1) x [by0,
// by1), each label's size, sum, extremes, bounding box and the number of pixels at or above level.
// Merged-away labels keep size 0.
void CMapSegmentIndex::MeasureLabels(const CMapLabeling& from, const unsigned char* map, uint8_t level, int bx0,
                                     int bx1, int by0, int by1) {
  const int count = from.labelCount;
  for (int k = 0; k < count; ++k) {
    Measure& m = measures_[k];
    m.size = m.sum = m.above = 0;
    m.minX = m.minY = 0x7fffffff;
    m.maxX = m.maxY = -1;
    m.minValue = 255;
    m.maxValue = 0;
  }
  for (int y = by0; y < by1; ++y) {
    const int32_t* lrow = from.labels + static_cast<int64_t>(y) * stride;
    const unsigned char* row = map + static_cast<int64_t>(y) * stride;
    for (int x = bx0; x < bx1; ++x) {
      const int32_t k = lrow[x];
      // Skips background (-1) pixels.
      if (k < 0 || k >= count) continue;
      Measure& m = measures_[k];
      const uint8_t v = row[x];
      ++m.size;
      m.sum += v;
      if (v >= level) ++m.above;
      if (v < m.minValue) m.minValue = v;
      if (v > m.maxValue) m.maxValue = v;
      if (x < m.minX) m.minX = x;
      if (x > m.maxX) m.maxX = x;
      if (y < m.minY) m.minY = y;
      if (y > m.maxY) m.maxY = y;
    }
  }
}

// A label becomes a property only if it is a root with pixels, reaches t2, has more than minArea
// pixels at or above t2, and, when asked, has a bounding box holding the given point.
void CMapSegmentIndex::UpdateProperty(const unsigned char* map, uint8_t t2, int minArea) {
  propertyCount = 0;
  // The whole-map labelling leaves 0 outside the picture's columns, so only the
  // region it labelled is measured.
  MeasureLabels(*labeling, map, t2, 0, width, 0, height);
  const int count = labeling->labelCount;
  // Accepted labels are kept aside first: the local refinement reuses the scratch.
  for (int k = 0; k < count; ++k) {
    // Copied by value because the local pass below overwrites measures_.
    Measure m = measures_[k];
    if (m.size == 0 || m.maxValue < t2) continue;
    // The test is strict: with minArea 50, exactly 50 pixels at or above t2 is rejected.
    if (static_cast<int64_t>(m.above) <= minArea) continue;
    if (param->SalRectPosSpecifyFlag) {
      if (param->SalRectXPos < m.minX || param->SalRectXPos > m.maxX || param->SalRectYPos < m.minY ||
          param->SalRectYPos > m.maxY)
        continue;
    }
    if (param->SalRectLocalThreshFlag) {
      UpdateLocalProperty(map, t2, minArea, m.maxValue, m.minX, m.maxX, m.minY, m.maxY);
      // The local pass overwrote the scratch measures of the whole map: measure again.
      MeasureLabels(*labeling, map, t2, 0, width, 0, height);
    } else {
      tagSIProperty p = {m.minX, m.maxX, m.minY, m.maxY, m.size, m.sum, m.maxValue, m.minValue, false};
      SetProperty(p);
    }
  }
}

// Relabels the bounding box of one accepted region with a local threshold and turns each passing
// local component into a property. The accepted region itself is not added. Any foreground inside
// the box counts, including parts of other regions that reach into it.
void CMapSegmentIndex::UpdateLocalProperty(const unsigned char* map, uint8_t t2, int minArea, uint8_t regionMax,
                                           int minX, int maxX, int minY, int maxY) {
  // A region whose maximum falls below the local-max byte uses the low local threshold, and any
  // other region uses the high one.
  const uint8_t local = SegmentByteThreshold(param->SalRectLocalMaxThresh) > regionMax
                            ? SegmentByteThreshold(param->SalRectLocalThreshLow)
                            : SegmentByteThreshold(param->SalRectLocalThreshHigh);
  // The box ends are exclusive, so the inclusive maxima are incremented and clamped to the
  // picture.
  const int bx1 = maxX + 1 < width ? maxX + 1 : width;
  const int by1 = maxY + 1 < height ? maxY + 1 : height;
  if (localLabeling->Labeling(map, local, width, height, stride, minX, bx1, minY, by1) != 0) return;
  if (param->OutputDebugDump) DebugDumpLocal();
  MeasureLabels(*localLabeling, map, local, minX, bx1, minY, by1);
  for (int k = 0; k < localLabeling->labelCount; ++k) {
    const Measure& m = measures_[k];
    // above was counted against the local threshold here, not t2, while the maximum is still
    // compared with t2.
    if (m.size == 0 || m.maxValue < t2 || static_cast<int64_t>(m.above) <= minArea) continue;
    tagSIProperty p = {m.minX, m.maxX, m.minY, m.maxY, m.size, m.sum, m.maxValue, m.minValue, false};
    SetProperty(p);
  }
}

// Properties beyond the capacity are dropped without an error.
void CMapSegmentIndex::SetProperty(const tagSIProperty& property) {
  if (propertyCount >= propertyCapacity) return;
  properties[propertyCount++] = property;
}

// Mode 1 ranks by mean value, 2 by sum, 3 by size, and any other mode by maximum value. Keys above
// INT32_MAX are clamped so that they compare as int32.
int32_t CMapSegmentIndex::GetValueForSearchMax(const tagSIProperty& p, int mode) const {
  uint32_t key;
  switch (mode) {
    case 1: key = p.Size == 0 ? 0 : p.SumOfValue / p.Size; break;
    case 2: key = p.SumOfValue; break;
    case 3: key = p.Size; break;
    default: key = p.MaxValue; break;
  }
  return key > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(key);
}

// Picks the untaken property with the largest key, with ties going to the lowest index, and marks
// it taken. It returns -1 once every property is taken.
int CMapSegmentIndex::GetMaxProperty(int mode) {
  int best = -1;
  int32_t bestKey = 0;
  for (int i = 0; i < propertyCount; ++i) {
    if (properties[i].taken) continue;
    const int32_t key = GetValueForSearchMax(properties[i], mode);
    if (best < 0 || key > bestKey) {
      best = i;
      bestKey = key;
    }
  }
  if (best >= 0) properties[best].taken = true;
  return best;
}

// Selection sort of at most kMaxRects passes, each scanning every property, so the rects come out
// in falling key order.
void CMapSegmentIndex::SortProperty(int mode) {
  std::memset(rects, 0, sizeof(rects));
  rectCount = 0;
  const int n = propertyCount < kMaxRects ? propertyCount : kMaxRects;
  for (int i = 0; i < n; ++i) {
    const int best = GetMaxProperty(mode);
    if (best < 0) break;
    const tagSIProperty& p = properties[best];
    // Inclusive bounds become width and height: minX 10 and maxX 19 give width 10.
    rects[rectCount++] = {p.MinXPos, p.MinYPos, p.MaxXPos + 1 - p.MinXPos, p.MaxYPos + 1 - p.MinYPos,
                          GetValueForSearchMax(p, mode)};
  }
}

namespace {

// "%s_segidx_mode0_th%d" or "%s_segidx_mode%d_th%d_%d" into `out`.
void ModeName(char* out, unsigned size, const ParamVA* param, int t1, int t2) {
  if (param->SalRectThreshMode == 0)
    sprintf_s(out, size, "%s_segidx_mode0_th%d", param->OutputBaseName, t1);
  else
    sprintf_s(out, size, "%s_segidx_mode%d_th%d_%d", param->OutputBaseName, param->SalRectThreshMode, t1, t2);
}

// Wraps the caller's bytes in a non-owning plane so they can be saved as PGM; the path is copied
// because iSavePGM takes a mutable string.
int SaveBytes(const uint8_t* pixels, int w, int h, int stride, int bufHeight, const char* path) {
  ImagePlane plane;
  int code = plane.iInit(w, h, const_cast<uint8_t*>(pixels), stride, bufHeight, 0, 0);
  if (code != 0) return code;
  char name[256];
  sprintf_s(name, sizeof(name), "%s", path);
  return plane.iSavePGM(name);
}

}  // namespace

// Saves two pictures: foreground as 0 or 255, then the labels as their low byte. Background -1
// shows as 255, and label 256 would show as 0.
int CMapSegmentIndex::DumpLabels(const CMapLabeling& from, const char* suffix) {
  char base[200];
  ModeName(base, sizeof(base), param, threshold1, threshold2);
  const int64_t cells = static_cast<int64_t>(height) * stride;
  uint8_t* picture = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(cells)));
  if (picture == nullptr) return kSegmentBadDumpFile;
  for (int64_t i = 0; i < cells; ++i) picture[i] = from.foreground[i] ? 255 : 0;
  char path[256];
  sprintf_s(path, sizeof(path), "%s%s.pgm", base, suffix);
  int code = SaveBytes(picture, width, height, stride, height, path);
  if (code == 0) {
    for (int64_t i = 0; i < cells; ++i) picture[i] = static_cast<uint8_t>(from.labels[i] & 0xff);
    sprintf_s(path, sizeof(path), "%s_LabeledBuffer%s.pgm", param->OutputBaseName, suffix);
    if (SaveBytes(picture, width, height, stride, height, path) != 0) code = kSegmentBadDumpFile;
  }
  platform::Free(picture);
  return code;
}

// Writes the whole-map label pictures, then a CSV holding the thresholds and parameters followed
// by one row per property.
int CMapSegmentIndex::DebugDump() {
  int code = DumpLabels(*labeling, "");
  if (code != 0) return code;
  char base[200];
  ModeName(base, sizeof(base), param, threshold1, threshold2);
  char path[256];
  sprintf_s(path, sizeof(path), "%s.csv", base);
  FILE* f = nullptr;
  if (fopen_s(&f, path, "wb") != 0 || f == nullptr) return kSegmentBadDumpFile;
  std::fputs("Threshold1,Threshold2,SortMode,AdjacentMode,MinArea,AvgFilterStep,PosSpecifyFlag,XPos,YPos\n", f);
  std::fprintf(f, "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", threshold1, threshold2, param->SalRectSortMode,
               param->SalRectAdjacentMode, param->SalRectMinArea, param->SalRectAvgFilterStep,
               param->SalRectPosSpecifyFlag, param->SalRectXPos, param->SalRectYPos);
  std::fputs("MaxValue,MinValue,MaxXPos,MinXPos,MaxYPos,MinYPos,Size,SumOfValue\n", f);
  for (int i = 0; i < propertyCount; ++i) {
    const tagSIProperty& p = properties[i];
    std::fprintf(f, "%d,%d,%d,%d,%d,%d,%u,%u\n", p.MaxValue, p.MinValue, p.MaxXPos, p.MinXPos, p.MaxYPos,
                 p.MinYPos, p.Size, p.SumOfValue);
  }
  std::fclose(f);
  return 0;
}

// The name carries no region index, so each local pass overwrites the previous region's local
// pictures.
int CMapSegmentIndex::DebugDumpLocal() { return DumpLabels(*localLabeling, "_local"); }
