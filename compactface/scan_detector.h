// The window-scanning detector.
//
// KFaceScanDetector slides the model's window over an image pyramid: levels halved by
// 2x2 averaging, and between them bilinear resamples at each scale of the schedule. Each
// level is scanned column by column through a rolling strip buffer in which pixel (c, r)
// of the level lives at byte k * (c + r * windowWidth) for the windowWidth columns under
// the window (k = 4 for multi-channel models), so a step to the right copies only the
// newly covered columns and the window is one block with a fixed pitch. Accepted windows
// become candidates; post-processing suppresses and merges them.
//
// KFaceDetector adds the refinement mode (5), in which every candidate left after
// suppression is rescanned at window step 1 in an enlarged region around it.
//
// Everything lives in the caller's working memory: the pyramid area, then the strip
// buffer (workSize), then the candidate nodes of the list pool.
#pragma once

#include <cstdint>

#include "compactface/candidates.h"
#include "compactface/detection_model.h"

namespace compactface {

constexpr float kSuppressThreshold = 0.37f;
constexpr float kMergeThreshold = 0.4f;
constexpr float kRefineEnlarge = 2.3781211f;
constexpr float kRefineScaleStep = 0.841f;

inline uint64_t Align16(uint64_t v) { return (v + 15) & ~uint64_t(15); }

// A candidate's box in pixels of a width x height image: rounded, then clipped to the
// image (width or height 0 when nothing of it lies inside).
struct PixelRect {
  int x, y, width, height;
};
PixelRect ClippedPixelRect(const KFaceCandidate& box, int width, int height);

// Appends to `out` the candidates of a rescan inside `box` (their coordinates relative
// to the box), in the coordinates of the whole image.
void AppendFromBox(const KFaceCandidate& box, const KFaceList& found, KFaceList* out);

class KFaceScanDetector {
 public:
  KFaceScanDetector() = default;
  virtual ~KFaceScanDetector() = default;

  void setImage(const KFaceWindowModel* model) { image_ = model; }
  bool setWorkMemory(void* block, int size);
  void resetWorkMemory();
  void setThreshold(float score) { thresholdRaw_ = image_->toRaw(score); }
  float threshold() const;
  void setStep(int stepX, int stepY) { stepX_ = stepX; stepY_ = stepY; }
  void setMode(int mode) { mode_ = mode; }
  int mode() const { return mode_; }

  // Bytes of working memory the scan of a width x height image needs (64-bit).
  static uint64_t workSize(int width, int height, int stride, int windowWidth, bool multiChannel);

  // 0, -1 without working memory, -2 when it is too small.
  virtual int scanPyramid(const uint8_t* pixels, int width, int height, int stride,
                          float startScale, float scaleStep, float minScale, KFaceList& out);
  virtual int detect(const uint8_t* pixels, int width, int height, int stride, float startScale,
                     float scaleStep, float minScale, KFaceList& out);
  virtual void postProcess(KFaceList& list);
  virtual void scanStrip(const uint8_t* pixels, int width, int height, int stride, KFaceList& out,
                         int x, bool first, uint8_t* strip);
  virtual void scanLevel(const uint8_t* pixels, int width, int height, int stride, KFaceList& out);

  void finalFilter(KFaceList& list);
  static void buildFourChannelImage(const uint8_t* src, int windowWidth, int height, int srcStride,
                                    uint8_t* dst, int dstPitch, int count);

 protected:
  const KFaceWindowModel* image_ = nullptr;
  int stepX_ = 2;
  int stepY_ = 2;
  int mode_ = 2;
  int32_t thresholdRaw_ = INT32_MIN;
  uint8_t* workMemory_ = nullptr;
  int workSize_ = 0;
  int workSet_ = 0;
  uint8_t* stripBuffer_ = nullptr;
};

class KFaceDetector : public KFaceScanDetector {
 public:
  KFaceDetector() { mode_ = 5; }
  int detect(const uint8_t* pixels, int width, int height, int stride, float startScale,
             float scaleStep, float minScale, KFaceList& out) override;
  virtual int redetectAround(const uint8_t* pixels, int width, int height, int stride,
                             const KFaceCandidate& c, KFaceList& out);
  virtual int detectRefined(const uint8_t* pixels, int width, int height, int stride,
                            float startScale, float scaleStep, float minScale, KFaceList& out);
};

}  // namespace compactface
