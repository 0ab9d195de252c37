// The kFace* detection entry points.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "compactface/candidates.h"
#include "compactface/detection_model.h"
#include "compactface/dictionary.h"
#include "compactface/kface.h"
#include "compactface/scan_detector.h"

using namespace compactface;

namespace {

// Argument checks are written so that NaN fails them: !(lo <= x && x <= hi).
inline bool InClosed(float v, float lo, float hi) { return v >= lo && v <= hi; }

// True when the plane cannot be read: there are no pixels, a size or stride below 1, or rows wider
// than the stride between them.
bool GeometryInvalid(const uint8_t* pixels, int width, int height, int stride) {
  return pixels == nullptr || width > stride || width < 1 || height < 1 || stride < 1;
}

// A step equal to its image dimension passes; one below 1 or larger than that dimension fails.
bool StepsInvalid(int width, int height, int stepX, int stepY) {
  return width < stepX || stepX < 1 || height < stepY || stepY < 1;
}

// A caller's face region: box inside the image with a positive size, finite angles.
bool RegionValid(const KFaceDetectionResult& r) {
  // Origin and size are each bounded, but their sum is not, so x 0.9 with width 0.5 passes. A NaN
  // coordinate fails InClosed, and a NaN size fails the > 0 test.
  return InClosed(r.x, 0, 1) && InClosed(r.y, 0, 1) && r.width > 0 && r.width <= 1 &&
         r.height > 0 && r.height <= 1 && std::isfinite(r.rollAngle) &&
         std::isfinite(r.pitchAngle) && std::isfinite(r.yawAngle);
}

// The common start of both entry points once their arguments pass: reads the dictionary
// and tests the working memory; fills `need` (the scanner's share of it) on success.
uint32_t PrepareDetection(kFaceDictionary* dictionary, int width, int height, int stride,
                          const void* workMemory, int workMemorySize, DetectionDictionary* d,
                          uint64_t* need) {
  // The dictionary is read before the block is tested, so a bad dictionary is reported even when
  // no working memory is given.
  if (GetDetectionDictionary(dictionary, d) != 0) return KFACE_ERR_DICTIONARY;
  *need = KFaceScanDetector::workSize(width, height, stride, d->windowWidth, d->multiChannel);
  if (workMemory == nullptr) return KFACE_ERR_WORKMEM;
  // A negative size is refused before the unsigned conversion, which would otherwise turn it into
  // a huge value. The reserve above the scanner's need is what CarveNodes later gives to the
  // candidate store.
  if (workMemorySize < 0 || *need + KFACE_WORK_RESERVE > uint64_t(workMemorySize)) return KFACE_ERR_WORKMEM;
  return 0;
}

// Points a detector at the model, its share of the working memory, the scan steps and
// the caller's threshold (a percentage of the score table, given as 0..1).
void SetUpDetector(KFaceScanDetector* detector, const KFaceDetectionModel* model,
                   const DetectionDictionary& d, void* workMemory, uint64_t need, int stepX,
                   int stepY, float threshold) {
  // The narrowing to int holds because the test in PrepareDetection keeps need plus the reserve at
  // or below workMemorySize, which is an int.
  detector->setWorkMemory(workMemory, int(need));
  detector->setImage(model);
  detector->setStep(stepX, stepY);
  // A threshold of 0.5 becomes 50 percent, and the score table maps that to a raw score.
  detector->setThreshold(d.scoreTable.percentToScore(threshold * 100.0f));
}

// Carves the candidate nodes from the block after the scanner's area. The store is
// started on a 4-byte boundary; a block that is itself aligned loses nothing.
void CarveNodes(KFaceListPool* pool, void* workMemory, int workMemorySize, uint64_t need) {
  // With a start address of 1002, the misalignment is 2 and the store begins at 1004.
  uint8_t* start = static_cast<uint8_t*>(workMemory) + need;
  uint8_t* end = static_cast<uint8_t*>(workMemory) + workMemorySize;
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(start) % 4;
  if (misalign) start += 4 - misalign;
  // The clamp gives an empty store when rounding up has moved start past end.
  pool->Carve(start, start < end ? size_t(end - start) : 0);
}

void WriteResults(const KFaceDetectionModel& model, const KFaceScoreTable& table,
                  const KFaceList& list, KFaceDetectionResult* results, uint32_t maxResults,
                  uint32_t* resultCount) {
  uint32_t written = 0;
  // Candidates are copied in list order and stop at maxResults. The rest are dropped, and
  // resultCount counts only those written.
  for (uint32_t n = list.first(); n != kNil && written < maxResults; n = list.next(n)) {
    const KFaceCandidate& c = list.at(n);
    KFaceDetectionResult r;
    r.x = c.x;
    r.y = c.y;
    r.width = c.width;
    r.height = c.height;
    r.rollAngle = c.rollAngle;
    r.pitchAngle = c.pitchAngle;
    r.yawAngle = c.yawAngle;
    // The internal score goes through the model to a raw score and then through the table to the
    // percentage the caller sees.
    r.score = table.scoreToPercent(model.toScore(c.score));
    std::memcpy(&results[written++], &r, sizeof r);
  }
  *resultCount = written;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kFaceDetectionGetWorkingMemorySize(
    int width, int height, int stride, kFaceDictionary* dictionary) {
  // These are the GeometryInvalid checks minus the pixel pointer. A return of 0 means the call
  // cannot be served; it does not mean that no memory is needed.
  if (width > stride || width < 1 || height < 1 || stride < 1 || dictionary == nullptr) return 0;
  DetectionDictionary d;
  if (GetDetectionDictionary(dictionary, &d) != 0) return 0;
  // The reserve is included to match the test in PrepareDetection, so a block of exactly this size
  // is accepted.
  const uint64_t need =
      KFaceScanDetector::workSize(width, height, stride, d.windowWidth, d.multiChannel) +
      KFACE_WORK_RESERVE;
  // A need beyond INT32_MAX is reported as 0, since the result must fit the int return.
  if (need > uint64_t(INT32_MAX)) return 0;
  return int(need);
}

__attribute__((visibility("default"))) uint32_t kFaceDetection(
    const uint8_t* pixels, int width, int height, int stride, kFaceDictionary* dictionary,
    float startScale, float scaleStep, float minScale, int stepX, int stepY, float threshold,
    uint32_t mode, KFaceDetectionResult* results, uint32_t maxResults, uint32_t* resultCount,
    void* workMemory, int workMemorySize) {
  // Every argument is checked before the dictionary is read, so argument faults are reported ahead
  // of dictionary and memory faults.
  if (GeometryInvalid(pixels, width, height, stride)) return KFACE_ERR_ARGUMENT;
  // Unlike scaleStep and minScale, startScale may not be 0.
  if (!(startScale > 0 && startScale <= 1)) return KFACE_ERR_ARGUMENT;
  if (!InClosed(scaleStep, 0, 1) || !InClosed(minScale, 0, 1)) return KFACE_ERR_ARGUMENT;
  if (StepsInvalid(width, height, stepX, stepY)) return KFACE_ERR_ARGUMENT;
  // The bound on mode keeps the kScannerMode lookup below in range.
  if (!InClosed(threshold, 0, 1) || mode > 2) return KFACE_ERR_ARGUMENT;
  if (results == nullptr || maxResults == 0 || resultCount == nullptr) return KFACE_ERR_ARGUMENT;

  DetectionDictionary d;
  uint64_t need = 0;
  if (uint32_t e = PrepareDetection(dictionary, width, height, stride, workMemory, workMemorySize, &d, &need)) {
    return e;
  }

  KFaceDetectionModel model(&d);
  KFaceDetector detector;
  SetUpDetector(&detector, &model, d, workMemory, need, stepX, stepY, threshold);
  // Caller modes 0, 1 and 2 select scanner modes 2, 5 and 1.
  static const int kScannerMode[3] = {2, 5, 1};
  detector.setMode(kScannerMode[mode]);
  // A step of exactly 1 is lowered to 0.999, keeping every pyramid step below 1.
  if (scaleStep == 1.0f) scaleStep = 0.999f;

  KFaceListPool pool;
  CarveNodes(&pool, workMemory, workMemorySize, need);
  KFaceList list(&pool);
  // Any nonzero detector result is reported as a working-memory fault.
  if (detector.detectRefined(pixels, width, height, stride, startScale, scaleStep, minScale, list) != 0) {
    return KFACE_ERR_WORKMEM;
  }
  WriteResults(model, d.scoreTable, list, results, maxResults, resultCount);
  return 0;
}

__attribute__((visibility("default"))) uint32_t kFaceDetectionLocal(
    const uint8_t* pixels, int width, int height, int stride, kFaceDictionary* dictionary,
    float scaleStep, float enlargeX, float enlargeY, int stepX, int stepY, float threshold,
    const KFaceDetectionResult* regions, uint32_t regionCount, KFaceDetectionResult* results,
    uint32_t maxResults, uint32_t* resultCount, void* workMemory, int workMemorySize) {
  if (GeometryInvalid(pixels, width, height, stride)) return KFACE_ERR_ARGUMENT;
  if (!InClosed(scaleStep, 0, 1)) return KFACE_ERR_ARGUMENT;
  if (!InClosed(enlargeX, 1, FLT_MAX) || !InClosed(enlargeY, 1, FLT_MAX)) return KFACE_ERR_ARGUMENT;
  if (StepsInvalid(width, height, stepX, stepY)) return KFACE_ERR_ARGUMENT;
  if (!InClosed(threshold, 0, 1)) return KFACE_ERR_ARGUMENT;
  if (regions == nullptr || regionCount == 0) return KFACE_ERR_ARGUMENT;
  // Every region is validated before any work starts, so a single bad region fails the whole call.
  for (uint32_t i = 0; i < regionCount; ++i) {
    KFaceDetectionResult r;
    std::memcpy(&r, &regions[i], sizeof r);
    if (!RegionValid(r)) return KFACE_ERR_ARGUMENT;
  }
  if (results == nullptr || maxResults == 0 || resultCount == nullptr) return KFACE_ERR_ARGUMENT;

  DetectionDictionary d;
  uint64_t need = 0;
  if (uint32_t e = PrepareDetection(dictionary, width, height, stride, workMemory, workMemorySize, &d, &need)) {
    return e;
  }

  KFaceDetectionModel model(&d);
  KFaceScanDetector detector;
  SetUpDetector(&detector, &model, d, workMemory, need, stepX, stepY, threshold);

  KFaceListPool pool;
  CarveNodes(&pool, workMemory, workMemorySize, need);
  // Every list here draws its nodes from the one pool carved from the caller's block.
  KFaceList regionList(&pool);
  KFaceList found(&pool);
  for (uint32_t i = 0; i < regionCount; ++i) {
    KFaceDetectionResult r;
    std::memcpy(&r, &regions[i], sizeof r);
    KFaceCandidate c;
    c.x = r.x; c.y = r.y; c.width = r.width; c.height = r.height;
    c.rollAngle = r.rollAngle; c.pitchAngle = r.pitchAngle; c.yawAngle = r.yawAngle;
    c.count = 1;
    regionList.push_back(c);
  }
  suppress(&regionList, kSuppressThreshold);
  for (uint32_t n = regionList.first(); n != kNil; n = regionList.next(n)) {
    const KFaceCandidate& c = regionList.at(n);
    // A zero step becomes 1 before the divisions below. Because scaleStep persists across
    // iterations, this can only happen on the first region.
    if (scaleStep == 0.0f) scaleStep = 1.0f;
    KFaceCandidate e = c;
    // The enlargement grows as the step shrinks; enlargeX 1.5 with scaleStep 0.75 gives a factor
    // of 2.
    e.enlarge(enlargeX / scaleStep, enlargeY / scaleStep);
    const PixelRect region = ClippedPixelRect(e, width, height);
    // This is the scale at which the region's face width fills the window, raised one step. For
    // example, a 24-wide window, a 240-pixel image and width 0.5 give 0.2, which becomes 0.25 at
    // step 0.8.
    const float s = float(d.windowWidth) / (float(width) * c.width) / scaleStep;
    // The lower bound sits one step under the matching scale, times 0.999, so it falls just below
    // it: 0.25 × 0.64 × 0.999 ≈ 0.1598.
    const float lowest = s * scaleStep * scaleStep * 0.999f;
    // This lowering happens after s and lowest have used the true step. Because scaleStep
    // persists, later regions use 0.999 in their enlargement and scale as well.
    if (scaleStep == 1.0f) scaleStep = 0.999f;
    KFaceList scanned(&pool);
    // A region clipped to nothing is not scanned, but AppendFromBox still runs, with the empty
    // list.
    if (region.width > 0 && region.height > 0) {
      // The row offset is computed in 64 bits so that region.y times stride cannot overflow int.
      const int r = detector.scanPyramid(pixels + int64_t(region.y) * stride + region.x, region.width,
                                         region.height, stride, s, scaleStep, lowest, scanned);
      if (r != 0) return KFACE_ERR_WORKMEM;
    }
    AppendFromBox(e, scanned, &found);
  }
  // The full set is copied before suppression, so mergeAll receives both the suppressed list and
  // every candidate found.
  KFaceList copy(found);
  suppress(&found, kSuppressThreshold);
  mergeAll(&found, &copy, true, kMergeThreshold);
  detector.finalFilter(found);
  WriteResults(model, d.scoreTable, found, results, maxResults, resultCount);
  return 0;
}

}  // extern "C"
