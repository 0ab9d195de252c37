/*
 * Scans an image with a window model: scanPyramid visits scales from startScale down by scaleStep,
 * scanLevel moves a strip across each scaled image, and scanStrip evaluates every window position
 * in it. Accepted windows become candidates in fractions of the scanned image. All pyramid levels
 * and the strip live in one work block from setWorkMemory, which must be set, like the model
 * image, before detect. detect then post-processes by mode. KFaceDetector's mode 5 instead rescans
 * an enlarged box around each kept window at nearby scales and merges the results into it.
 */
#include "compactface/scan_detector.h"

#include <algorithm>
#include <cstring>

#include "compactface/bytes.h"
#include "compactface/image_helpers.h"

namespace compactface {

// Refused while a non-null block is set; call resetWorkMemory first.
bool KFaceScanDetector::setWorkMemory(void* block, int size) {
  if (workSet_ == 1 && workMemory_ != nullptr) return false;
  workMemory_ = static_cast<uint8_t*>(block);
  workSize_ = size;
  workSet_ = 1;
  return true;
}

void KFaceScanDetector::resetWorkMemory() {
  workMemory_ = nullptr;
  workSize_ = 0;
  workSet_ = 0;
}

// INT32_MIN marks an unset threshold and selects the model's default.
float KFaceScanDetector::threshold() const {
  return image_->toScore(thresholdRaw_ == INT32_MIN ? image_->defaultThreshold() : thresholdRaw_);
}

// The pyramid area is stride * height. Strip rows overlap by the window width, so the strip needs
// (height - 1) * windowWidth + width bytes, times 4 for multi-channel models. Example: 32 x 32
// with stride 32, window 16 and multi-channel gives 1024 + Align16(4 * 528) = 3136.
uint64_t KFaceScanDetector::workSize(int width, int height, int stride, int windowWidth,
                                     bool multiChannel) {
  const uint64_t k = multiChannel ? 4 : 1;
  const int64_t rows = int64_t(height) - 1;
  return Align16(uint64_t(int64_t(stride) * height)) +
         Align16(k * uint64_t(rows * windowWidth + width));
}

int KFaceScanDetector::scanPyramid(const uint8_t* pixels, int width, int height, int stride,
                                   float startScale, float scaleStep, float minScale,
                                   KFaceList& out) {
  const int winW = image_->windowWidth();
  const int winH = image_->windowHeight();
  // Scales above 1 are clamped, so the image is never enlarged.
  float s = startScale < 1.0f ? startScale : 1.0f;
  // A step of 1 would rescan one scale for ever; the entry points pass 0.999 instead.
  if (!(scaleStep < 1.0f)) scaleStep = 0.999f;
  const uint64_t k = image_->isMultiChannel() ? 4 : 1;
  if (workMemory_ == nullptr) return -1;
  // Halved levels and resized images fill the pyramid area from its start; the strip follows it.
  const uint64_t pyramidBytes = Align16(uint64_t(width) * uint64_t(height));
  const uint64_t stripBytes = Align16(k * uint64_t((int64_t(height) - 1) * winW + width));
  if (pyramidBytes + stripBytes > uint64_t(workSize_)) return -2;
  stripBuffer_ = workMemory_ + pyramidBytes;
  uint8_t* const pyramidEnd = stripBuffer_;

  const uint8_t* level = pixels;
  int levelW = width, levelH = height, levelStride = stride;
  float levelScale = 1.0f;
  uint8_t* cursor = workMemory_;
  // The outer loop runs once per halved level, and the inner loop scans the scales that level
  // serves. A scale within 0.0005 of the level's own scale scans it directly; a smaller one is
  // resized to s times the original size at the cursor, and the next resize overwrites it. Example
  // with start 1, step 0.8 and 100 x 100: 1 scans the original, 0.8, 0.64 and 0.512 resize to 80,
  // 64 and 51. At 0.4096 the target 40 is at most 50, so the image is halved first.
  for (;;) {
    const double lo = double(levelScale) - 0.0005, hi = double(levelScale) + 0.0005;
    const int halfW = (levelW + 1) / 2, halfH = (levelH + 1) / 2;
    for (;;) {
      if (lo < s && s < hi) {
        scanLevel(level, levelW, levelH, levelStride, out);
        s = s * scaleStep;
        continue;
      }
      const double tw64 = double(s) * width, th64 = double(s) * height;
      // Huge targets saturate, so the int conversion cannot overflow.
      const int tw = tw64 >= 2147483647.0 ? INT32_MAX : int(tw64);
      const int th = th64 >= 2147483647.0 ? INT32_MAX : int(th64);
      // Scanning ends successfully once the target is smaller than the window or s drops below
      // minScale.
      if (th < winH || tw < winW || s < minScale) return 0;
      if (tw <= halfW || th <= halfH) {
        const int64_t bytes = int64_t(halfW) * halfH;
        // A level that no longer fits before the strip area fails with -2.
        if (bytes > pyramidEnd - cursor) return -2;
        downsample(cursor, halfW, halfH, halfW, level, levelW, levelH, levelStride);
        level = cursor;
        levelW = halfW;
        levelH = halfH;
        levelStride = halfW;
        cursor += bytes;
        levelScale *= 0.5f;
        break;
      }
      if (int64_t(tw) * th > pyramidEnd - cursor) return -2;
      resizeBilinear(cursor, tw, th, tw, level, levelW, levelH, levelStride);
      scanLevel(cursor, tw, th, tw, out);
      s = s * scaleStep;
    }
  }
}

void KFaceScanDetector::scanLevel(const uint8_t* pixels, int width, int height, int stride,
                                  KFaceList& out) {
  const int winW = image_->windowWidth();
  // x steps by stepX_ up to the last position where the window fits; only the strip at x = 0 is
  // built whole.
  for (int64_t x = 0; x <= int64_t(width) - winW; x += stepX_) {
    scanStrip(pixels, width, height, stride, out, int(x), x == 0, stripBuffer_);
  }
}

// Channel 0 copies pixels; channel 1 averages 2 x 2 blocks of channel 0, channel 2 averages
// channel 1 samples 2 apart, and channel 3 averages channel 2 samples 4 apart. Only the last
// `count` columns are new, so each channel recomputes just the columns whose span reaches them.
// Example: window 16 and count 1 recompute column 15 of channel 0, 14 of channel 1, 12 of channel
// 2 and 8 of channel 3.
void KFaceScanDetector::buildFourChannelImage(const uint8_t* src, int winW, int h, int srcStride,
                                              uint8_t* dst, int pitch, int count) {
  auto at = [&](int c, int r, int ch) -> uint8_t& { return dst[int64_t(r) * pitch + 4 * c + ch]; };
  auto c0 = [&](int n) { return std::max(winW - n - count, 0); };
  for (int r = 0; r < h; ++r) {
    for (int c = std::max(winW - count, 0); c < winW; ++c) at(c, r, 0) = src[int64_t(r) * srcStride + c];
  }
  if (h > 1) {
    for (int r = 0; r <= h - 2; ++r)
      for (int c = c0(1); c <= winW - 2; ++c)
        at(c, r, 1) = uint8_t((at(c, r, 0) + at(c + 1, r, 0) + at(c, r + 1, 0) + at(c + 1, r + 1, 0)) >> 2);
  }
  if (h > 3) {
    for (int r = 0; r <= h - 4; ++r)
      for (int c = c0(3); c <= winW - 4; ++c)
        at(c, r, 2) = uint8_t((at(c, r, 1) + at(c + 2, r, 1) + at(c, r + 2, 1) + at(c + 2, r + 2, 1)) >> 2);
  }
  if (h >= 8) {
    for (int r = 0; r <= h - 8; ++r)
      for (int c = c0(7); c <= winW - 8; ++c)
        at(c, r, 3) = uint8_t((at(c, r, 2) + at(c + 4, r, 2) + at(c, r + 4, 2) + at(c + 4, r + 4, 2)) >> 2);
  }
}

// Strip rows are winW apart but start at offset x, so the window at x finds the previous window's
// columns, shifted by stepX_, at the same addresses. Only columns from winW - stepX_ on are copied
// anew; example: window 16 and step 2 copy columns 14 and 15. Multi-channel strips use 4 times the
// offsets.
void KFaceScanDetector::scanStrip(const uint8_t* pixels, int width, int height, int stride,
                                  KFaceList& out, int x, bool first, uint8_t* strip) {
  const int winW = image_->windowWidth();
  const int winH = image_->windowHeight();
  const bool multi = image_->isMultiChannel();
  const int64_t k = multi ? 4 : 1;
  if (multi) {
    buildFourChannelImage(pixels + x, winW, height, stride, strip + 4 * int64_t(x), 4 * winW,
                          first ? winW : stepX_);
  } else {
    const int from = first ? 0 : std::max(winW - stepX_, 0);
    for (int r = 0; r < height; ++r) {
      std::memcpy(strip + x + from + int64_t(r) * winW, pixels + int64_t(r) * stride + x + from,
                  size_t(winW - from));
    }
  }
  float yaw, pitch, roll;
  // Each row offset y gives the window's top-left in the strip; a negative pose id means the model
  // rejected the window.
  for (int64_t y = 0; y <= int64_t(height) - winH; y += stepY_) {
    int32_t score, poseId;
    image_->evaluate(strip + k * (y * winW + x), &score, &poseId);
    if (poseId < 0) continue;
    KFaceCandidate c;
    // Positions and sizes are fractions of this scaled image, so they hold at every scale.
    c.x = float(x) / float(width);
    c.y = float(y) / float(height);
    c.width = float(winW) / float(width);
    c.height = float(winH) / float(height);
    poseAngles(poseId, &yaw, &pitch, &roll);
    convertAngles(roll, pitch, yaw, &c.rollAngle, &c.pitchAngle, &c.yawAngle);
    c.score = score;
    // weight and count start the candidate as a single window for later merging.
    c.weight = score;
    c.poseId = static_cast<uint16_t>(poseId);
    c.count = 1;
    out.push_back(c);
  }
}

// Post-processing runs only after a successful scan; on an error, `out` keeps whatever was found
// so far.
int KFaceScanDetector::detect(const uint8_t* pixels, int width, int height, int stride,
                              float startScale, float scaleStep, float minScale, KFaceList& out) {
  const int r = scanPyramid(pixels, width, height, stride, startScale, scaleStep, minScale, out);
  if (r == 0) postProcess(out);
  return r;
}

// Mode 1 suppresses. Mode 2 merges every window, from a copy taken before suppression, into the
// survivors and then suppresses again. Other modes skip both, and the reject filter applies in
// every mode.
void KFaceScanDetector::postProcess(KFaceList& list) {
  if (mode_ == 1) {
    suppress(&list, kSuppressThreshold);
  } else if (mode_ == 2) {
    KFaceList copy(list);
    suppress(&list, kSuppressThreshold);
    mergeAll(&list, &copy, true, kMergeThreshold);
    suppress(&list, kSuppressThreshold);
  }
  if (image_->hasRejectThresholds()) finalFilter(list);
}

// Drops candidates scoring below the sum of their pose's leaf threshold and the detection
// threshold; erase returns the next node.
void KFaceScanDetector::finalFilter(KFaceList& list) {
  const int32_t t = thresholdRaw_ == INT32_MIN ? image_->defaultThreshold() : thresholdRaw_;
  for (uint32_t n = list.first(); n != kNil;) {
    const KFaceCandidate& c = list.at(n);
    // The sum wraps in 32 bits as on the target.
    n = c.score < WrapAdd(image_->leafThreshold(c.poseId), t) ? list.erase(n) : list.next(n);
  }
}

int KFaceDetector::detect(const uint8_t* pixels, int width, int height, int stride,
                          float startScale, float scaleStep, float minScale, KFaceList& out) {
  return detectRefined(pixels, width, height, stride, startScale, scaleStep, minScale, out);
}

// Mode 5 replaces postProcess: after a first suppression, each survivor is rescanned around itself
// and merged with what that finds. It is erased if the merge leaves it a count of 0.
int KFaceDetector::detectRefined(const uint8_t* pixels, int width, int height, int stride,
                                 float startScale, float scaleStep, float minScale,
                                 KFaceList& out) {
  if (mode_ != 5) {
    return KFaceScanDetector::detect(pixels, width, height, stride, startScale, scaleStep,
                                     minScale, out);
  }
  int r = scanPyramid(pixels, width, height, stride, startScale, scaleStep, minScale, out);
  if (r != 0) return r;
  suppress(&out, kSuppressThreshold);
  for (uint32_t n = out.first(); n != kNil;) {
    // The temporary list draws its nodes from out's pool.
    KFaceList tmp(out.pool());
    r = redetectAround(pixels, width, height, stride, out.at(n), tmp);
    if (r != 0) return r;
    mergeInto(&out.at(n), &tmp, true, kMergeThreshold);
    n = out.at(n).count == 0 ? out.erase(n) : out.next(n);
  }
  suppress(&out, kSuppressThreshold);
  if (image_->hasRejectThresholds()) finalFilter(out);
  return 0;
}

// s is the scale at which the candidate is as wide as the window, divided once more by the step.
// lowest lets s, s * step and s * step squared pass the minScale test and, for steps below 0.999,
// stops the next. Steps are forced to 1 for this scan and restored even when it fails.
int KFaceDetector::redetectAround(const uint8_t* pixels, int width, int height, int stride,
                                  const KFaceCandidate& c, KFaceList& out) {
  KFaceCandidate e = c;
  e.enlarge(kRefineEnlarge);
  // The enlarged box is clipped to the image, so the region lies inside it.
  const PixelRect region = ClippedPixelRect(e, width, height);
  const float s = float(image_->windowWidth()) / (float(width) * c.width) / kRefineScaleStep;
  const float lowest = s * kRefineScaleStep * kRefineScaleStep * 0.999f;
  const int keepX = stepX_, keepY = stepY_;
  stepX_ = stepY_ = 1;
  KFaceList tmp(out.pool());
  int r = 0;
  // An empty clipped region skips the scan and appends nothing.
  if (region.width > 0 && region.height > 0) {
    r = scanPyramid(pixels + int64_t(region.y) * stride + region.x, region.width, region.height,
                    stride, s, kRefineScaleStep, lowest, tmp);
  }
  stepX_ = keepX;
  stepY_ = keepY;
  // Results in fractions of the scanned region are mapped through the enlarged box into image
  // fractions.
  if (r == 0) AppendFromBox(e, tmp, &out);
  return r;
}

// Rounds each edge to pixels by adding 0.5 before a saturating conversion, then clamps both edges
// into the image. Width and height are never negative, since each far edge is clamped to at least
// the near one. Example: a right edge of 1.2 on a 100-pixel image clamps to 100.
PixelRect ClippedPixelRect(const KFaceCandidate& box, int width, int height) {
  const int x0 = SaturatingFloatToInt(double(box.x * float(width)) + 0.5);
  const int y0 = SaturatingFloatToInt(double(box.y * float(height)) + 0.5);
  const int x1 = SaturatingFloatToInt(double((box.x + box.width) * float(width)) + 0.5);
  const int y1 = SaturatingFloatToInt(double((box.y + box.height) * float(height)) + 0.5);
  PixelRect r;
  r.x = std::clamp(x0, 0, width);
  r.y = std::clamp(y0, 0, height);
  r.width = std::clamp(x1, r.x, width) - r.x;
  r.height = std::clamp(y1, r.y, height) - r.y;
  return r;
}

// Maps positions and sizes given as fractions of `box` into the frame `box` is expressed in; other
// fields are copied.
void AppendFromBox(const KFaceCandidate& box, const KFaceList& found, KFaceList* out) {
  for (uint32_t n = found.first(); n != kNil; n = found.next(n)) {
    KFaceCandidate m = found.at(n);
    m.x = box.x + box.width * m.x;
    m.y = box.y + box.height * m.y;
    m.width *= box.width;
    m.height *= box.height;
    out->push_back(m);
  }
}

}  // namespace compactface
