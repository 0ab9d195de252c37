// The kFaceParts* entry points.
#include <cmath>
#include <cstring>

#include "compactface/candidates.h"
#include "compactface/face_geometry.h"
#include "compactface/kface.h"
#include "compactface/parts_checker.h"
#include "compactface/parts_dictionary.h"
#include "compactface/parts_locator.h"
#include "compactface/shape_fit.h"

using namespace compactface;

namespace {

// Refuses a null image, a row wider than its stride, or any side or stride below 1. Example: width
// 641 with stride 640 is refused.
bool GeometryInvalid(const uint8_t* pixels, int width, int height, int stride) {
  return pixels == nullptr || width > stride || width < 1 || height < 1 || stride < 1;
}

// Each step must be at least 1 and no larger than the side it steps along. Example: width 100 with
// stepX 120 is refused, and stepX 100 passes.
bool StepsInvalid(int width, int height, int stepX, int stepY) {
  return width < stepX || stepX < 1 || height < stepY || stepY < 1;
}

// Reads words 0 to 6 of the caller's face. The box and angles must be finite and the
// box must have a size, since positions are divided by it.
bool ReadFace(const KFaceDetectionResult* face, KFaceCandidate* c) {
  // A null face is reported like any other bad face, as false, so callers return
  // KFACE_ERR_ARGUMENT.
  if (face == nullptr) return false;
  float w[7];
  // Copies the seven leading floats (x, y, width, height, roll, pitch, yaw) into a local array, so
  // every check below runs on one snapshot.
  std::memcpy(w, face, sizeof w);
  for (float v : w) {
    if (!std::isfinite(v)) return false;
  }
  // Width and height must be strictly positive; a zero or negative size stops here.
  if (!(w[2] > 0) || !(w[3] > 0)) return false;
  *c = KFaceCandidate();
  c->x = w[0];
  c->y = w[1];
  c->width = w[2];
  c->height = w[3];
  c->rollAngle = w[4];
  c->pitchAngle = w[5];
  c->yawAngle = w[6];
  // The caller's face enters the search with score and weight 65535, pose 0 and a count of 1.
  c->score = 65535;
  c->weight = 65535;
  c->poseId = 0;
  c->count = 1;
  return true;
}

// Both working-memory failures map to one public code. Any code not listed here, including ones
// this switch does not know, is reported as an argument error.
uint32_t MapLocateResult(int r) {
  switch (r) {
    case KFacePartsLocator::kOk: return 0;
    case KFacePartsLocator::kNoWorkMemory:
    case KFacePartsLocator::kWorkMemoryTooSmall: return KFACE_ERR_WORKMEM;
    case KFacePartsLocator::kBadNodeTable: return KFACE_ERR_DICTIONARY;
    case KFacePartsLocator::kNoEntryApplies: return KFACE_ERR_POSE;
    default: return KFACE_ERR_ARGUMENT;
  }
}

// The code stored in each record is what callers later read as the part type: 1 to 4 for the four
// parts, type + 99 for all parts.
void StoreRecord(KFacePartPoint* parts, int index, int32_t code, const KFacePart& p) {
  const KFacePartPoint r{code, p.x, p.y, p.score};
  std::memcpy(&parts[index], &r, sizeof r);
}

// Records 0 to 3 from the list; a later part of a type already written replaces it.
// The count is of distinct records, never above 4: callers pass it on as the number of
// records they hold, and a part found twice counted twice would send them past the four.
void WriteFourParts(const KFacePartList& list, KFacePartPoint* parts, int maxParts, int* partCount) {
  // Every record up to maxParts is cleared first, so a slot with no part reads as code 0 at point
  // 0,0. Prepare has already ensured maxParts is at least 4.
  std::memset(parts, 0, sizeof(KFacePartPoint) * size_t(maxParts));
  bool written[4] = {false, false, false, false};
  for (uint32_t n = list.first(); n != kNil; n = list.next(n)) {
    const KFacePart& p = list.at(n);
    int index;
    switch (p.type) {
      case KFacePart::kEyeA: index = 0; break;
      case KFacePart::kEyeB: index = 1; break;
      case KFacePart::kNose: index = 2; break;
      case KFacePart::kMouth: index = 3; break;
      // Part types other than the four are skipped and use no slot.
      default: continue;
    }
    // Code index + 1 gives eye A 1, eye B 2, nose 3 and mouth 4, the codes kFacePartsResultCheck
    // and kFaceEstimatePoseRegion read back. Example: a list holding eye A, nose, eye A fills
    // slots 0 and 2 and gives a count of 2.
    StoreRecord(parts, index, index + 1, p);
    written[index] = true;
  }
  int count = 0;
  for (bool w : written) count += w;
  *partCount = count;
}

// Prepare fills this for the entry points: the face read from the caller's box, and the parts
// model, whose blob pointer points into the caller's dictionary.
struct PartsCall {
  KFaceCandidate face;
  KFacePartsModel model;
};

// Argument checks in argument order, then the dictionary, then the working memory.
uint32_t Prepare(const uint8_t* pixels, int width, int height, int stride,
                 kFaceDictionary* dictionary, kFaceDictionary* checker,
                 KFacePartsCheckerModel* checkerModel, int stepX, int stepY,
                 const KFaceDetectionResult* face, KFacePartPoint* parts, int maxParts,
                 int* partCount, void* workMemory, int workMemorySize, PartsCall* call) {
  // Each check returns on its own, so when several arguments are bad the caller sees the code of
  // the first one in argument order.
  if (GeometryInvalid(pixels, width, height, stride)) return KFACE_ERR_ARGUMENT;
  if (dictionary == nullptr) return KFACE_ERR_ARGUMENT;
  if (StepsInvalid(width, height, stepX, stepY)) return KFACE_ERR_ARGUMENT;
  if (!ReadFace(face, &call->face)) return KFACE_ERR_ARGUMENT;
  if (parts == nullptr || maxParts < 4 || partCount == nullptr) return KFACE_ERR_ARGUMENT;
  if (GetPartsDictionary(dictionary, &call->model) != 0) return KFACE_ERR_DICTIONARY;
  if (checker != nullptr) {
    // Loading the checker can write reference words into the caller's checker blob the first time
    // it is seen.
    if (GetPartsCheckerDictionary(checker, checkerModel) != 0) return KFACE_ERR_DICTIONARY;
    // Entry i feeds list i mod L of the four lists the search reads. Refused as a
    // dictionary fault before the working memory: L = 0 would divide by zero and L above
    // 4 would feed lists the search does not have.
    const int slots = call->model.entryCount / (call->model.referenceCount + 1);
    if (slots < 1 || slots > 4) return KFACE_ERR_DICTIONARY;
  }
  // The block is a prefix of kPartListBytes for the list node pool, followed by the locator's own
  // working memory for this image and model.
  const uint64_t need =
      KFacePartsLocator::workingMemorySize(width, height, stride, call->model) + kPartListBytes;
  // A negative size is refused before it is converted, since -1 would otherwise become a huge
  // unsigned value.
  if (workMemory == nullptr || workMemorySize < 0 || uint64_t(workMemorySize) < need) {
    return KFACE_ERR_WORKMEM;
  }
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kFacePartsGetWorkingMemorySize(
    int width, int height, int stride, kFaceDictionary* dictionary) {
  // Every failure returns 0, so a result of 0 means the size cannot be given. The checks match
  // GeometryInvalid, except that there is no pixel pointer to test.
  if (width > stride || width < 1 || height < 1 || stride < 1 || dictionary == nullptr) return 0;
  uint32_t magic;
  std::memcpy(&magic, dictionary, 4);
  // Only a "PART" blob is sized here. GetPartsDictionary also accepts the all-parts magic, and
  // that blob is sized by kFaceAllPartsGetWorkingMemorySize with its own list prefix.
  if (magic != kMagicPart) return 0;
  KFacePartsModel model;
  if (GetPartsDictionary(dictionary, &model) != 0) return 0;
  const uint64_t need = KFacePartsLocator::workingMemorySize(width, height, stride, model) + kPartListBytes;
  // A size above INT32_MAX cannot be returned as an int and is reported as 0.
  return need > uint64_t(INT32_MAX) ? 0 : int(need);
}

__attribute__((visibility("default"))) uint32_t kFaceParts(
    const uint8_t* pixels, int width, int height, int stride, kFaceDictionary* dictionary,
    int stepX, int stepY, const KFaceDetectionResult* face, KFacePartPoint* parts, int maxParts,
    int* partCount, void* workMemory, int workMemorySize) {
  PartsCall call;
  if (uint32_t e = Prepare(pixels, width, height, stride, dictionary, nullptr, nullptr, stepX, stepY,
                           face, parts, maxParts, partCount, workMemory, workMemorySize, &call)) {
    return e;
  }
  uint8_t* block = static_cast<uint8_t*>(workMemory);
  KFacePartPool pool;
  // The list pool sits at the front of the caller's block, and the locator's memory starts
  // kPartListBytes in.
  pool.Carve(block, 8 * sizeof(KFaceListNodeT<KFacePart>));
  KFacePartList list(&pool);
  KFacePartsLocator locator;
  locator.setDictionary(&call.model);
  locator.detector().setStep(stepX, stepY);
  // Prepare has ensured workMemorySize is at least the prefix plus the locator's need, so this
  // subtraction cannot wrap.
  locator.setWorkingMemory(block + kPartListBytes, uint64_t(workMemorySize) - kPartListBytes);
  const uint32_t r = MapLocateResult(locator.locate(pixels, width, height, stride, call.face, list));
  // On a locate failure, parts and partCount are left as the caller passed them.
  if (r != 0) return r;
  WriteFourParts(list, parts, maxParts, partCount);
  return 0;
}

__attribute__((visibility("default"))) uint32_t kFacePartsEx(
    const uint8_t* pixels, int width, int height, int stride, kFaceDictionary* dictionary,
    kFaceDictionary* checkerDictionary, int stepX, int stepY, const KFaceDetectionResult* face,
    KFacePartPoint* parts, int maxParts, int* partCount, void* workMemory, int workMemorySize) {
  PartsCall call;
  KFacePartsCheckerModel checkerModel;
  if (uint32_t e = Prepare(pixels, width, height, stride, dictionary, checkerDictionary, &checkerModel,
                           stepX, stepY, face, parts, maxParts, partCount, workMemory,
                           workMemorySize, &call)) {
    return e;
  }
  uint8_t* block = static_cast<uint8_t*>(workMemory);
  KFacePartPool pool;
  // Unlike kFaceParts, the pool here is given the whole kPartListBytes prefix, and all four lists
  // share it.
  pool.Carve(block, kPartListBytes);
  KFacePartList lists[4] = {KFacePartList(&pool), KFacePartList(&pool), KFacePartList(&pool),
                            KFacePartList(&pool)};
  KFacePartsLocator locator;
  locator.setDictionary(&call.model);
  locator.detector().setStep(stepX, stepY);
  locator.setWorkingMemory(block + kPartListBytes, uint64_t(workMemorySize) - kPartListBytes);
  // Without a checker, one locate fills lists[0] and the result is written as in kFaceParts.
  if (checkerDictionary == nullptr) {
    const uint32_t r = MapLocateResult(locator.locate(pixels, width, height, stride, call.face, lists[0]));
    if (r != 0) return r;
    WriteFourParts(lists[0], parts, maxParts, partCount);
    return 0;
  }
  // With a checker, locateAll spreads found parts over the four lists; Prepare limited the model
  // to at most four lists.
  const uint32_t r = MapLocateResult(locator.locateAll(pixels, width, height, stride, call.face, lists, 4));
  if (r != 0) return r;
  KFacePartsChecker checker;
  checker.setDictionary(&checkerModel);
  // setDictionary copies the dictionary's threshold, so it must come first; the fixed threshold
  // set here then replaces it for this search.
  checker.setThreshold(11.0f);
  KFacePart out[4];
  // On acceptance the four records get codes 1 to 4 and the count is 4.
  if (searchPartCombination(checker, call.face, lists, out)) {
    for (int k = 0; k < 4; ++k) StoreRecord(parts, k, k + 1, out[k]);
    *partCount = 4;
  } else {
    // No accepted combination is not an error: the four records are cleared, the count is 0, and
    // the call still returns 0.
    std::memset(parts, 0, 4 * sizeof(KFacePartPoint));
    *partCount = 0;
  }
  return 0;
}

__attribute__((visibility("default"))) uint32_t kFacePartsResultCheck(
    const KFaceDetectionResult* face, const KFacePartPoint* parts, int partCount,
    kFaceDictionary* checkerDictionary, uint8_t* accepted, float* checkScore) {
  // Exactly four: a count of 5 over a complete set is refused rather than read as one.
  if (partCount != 4) return KFACE_ERR_PARTS;
  KFaceCandidate c;
  // Of the face, only roll, pitch and yaw enter the feature, but the box is still checked by
  // ReadFace.
  if (!ReadFace(face, &c) || parts == nullptr) return KFACE_ERR_ARGUMENT;
  // Records 0 to 3 in order: code 1 eye A, 2 eye B, 3 nose, 4 mouth (a later record of
  // a code replaces an earlier one; other codes are ignored). Points must be finite.
  KFacePart p[4];
  bool have[4] = {false, false, false, false};
  for (int i = 0; i < 4; ++i) {
    KFacePartPoint r;
    std::memcpy(&r, &parts[i], sizeof r);
    // A record with another code is skipped before its point is tested, so a non-finite point
    // there is not an error.
    if (r.type < 1 || r.type > 4) continue;
    if (!std::isfinite(r.x) || !std::isfinite(r.y)) return KFACE_ERR_ARGUMENT;
    p[r.type - 1].x = r.x;
    p[r.type - 1].y = r.y;
    p[r.type - 1].score = r.score;
    have[r.type - 1] = true;
  }
  // The output pointers are checked after the records, so a bad point and a null output both give
  // KFACE_ERR_ARGUMENT. Missing parts are reported only after the dictionary has loaded.
  if (accepted == nullptr || checkScore == nullptr) return KFACE_ERR_ARGUMENT;
  KFacePartsCheckerModel model;
  if (GetPartsCheckerDictionary(checkerDictionary, &model) != 0) return KFACE_ERR_DICTIONARY;
  if (!have[0] || !have[1] || !have[2] || !have[3]) return KFACE_ERR_PARTS;
  KFacePartsChecker checker;
  // No setThreshold here: acceptance uses the threshold stored in the checker dictionary.
  checker.setDictionary(&model);
  *accepted = checker.check(c, p[0], p[1], p[2], p[3], checkScore) ? 1 : 0;
  return 0;
}

__attribute__((visibility("default"))) int kFaceAllPartsGetWorkingMemorySize(
    int width, int height, int stride, kFaceDictionary* dictionary) {
  // This mirrors kFacePartsGetWorkingMemorySize, but accepts only the all-parts magic and adds
  // kAllPartsListBytes.
  if (width > stride || width < 1 || height < 1 || stride < 1 || dictionary == nullptr) return 0;
  uint32_t magic;
  std::memcpy(&magic, dictionary, 4);
  if (magic != kMagicAllp) return 0;
  KFacePartsModel model;
  if (GetPartsDictionary(dictionary, &model) != 0) return 0;
  const uint64_t need =
      KFacePartsLocator::workingMemorySize(width, height, stride, model) + kAllPartsListBytes;
  return need > uint64_t(INT32_MAX) ? 0 : int(need);
}

__attribute__((visibility("default"))) uint32_t kFaceAllParts(
    const uint8_t* pixels, int width, int height, int stride, kFaceDictionary* dictionary,
    kFaceDictionary* shapeDictionary, int stepX, int stepY, const KFaceDetectionResult* face,
    KFacePartPoint* parts, int maxParts, int* partCount, void* workMemory, int workMemorySize) {
  KFaceCandidate c;
  if (GeometryInvalid(pixels, width, height, stride)) return KFACE_ERR_ARGUMENT;
  if (dictionary == nullptr) return KFACE_ERR_ARGUMENT;
  if (StepsInvalid(width, height, stepX, stepY)) return KFACE_ERR_ARGUMENT;
  if (!ReadFace(face, &c)) return KFACE_ERR_ARGUMENT;
  // maxParts must hold kAllPartsPoints records, one per slot AllPartsIndex can give.
  if (parts == nullptr || maxParts < kAllPartsPoints || partCount == nullptr) return KFACE_ERR_ARGUMENT;
  KFacePartsModel model;
  if (GetPartsDictionary(dictionary, &model) != 0) return KFACE_ERR_DICTIONARY;
  const uint64_t need = KFacePartsLocator::workingMemorySize(width, height, stride, model) + kAllPartsListBytes;
  // A negative size is refused before the unsigned comparison.
  if (workMemory == nullptr || workMemorySize < 0 || uint64_t(workMemorySize) < need) {
    return KFACE_ERR_WORKMEM;
  }
  uint8_t* block = static_cast<uint8_t*>(workMemory);
  KFacePartPool pool;
  pool.Carve(block, kAllPartsListBytes);
  KFacePartList list(&pool);
  KFacePartsLocator locator;
  // The part detectors scan with step 1 in both directions; stepX and stepY are only checked.
  locator.setDictionary(&model);
  locator.setWorkingMemory(block + kAllPartsListBytes, uint64_t(workMemorySize) - kAllPartsListBytes);
  const uint32_t r = MapLocateResult(locator.locate(pixels, width, height, stride, c, list));
  if (r != 0) return r;
  // Every record up to maxParts is cleared, so slots with no part read as code 0.
  std::memset(parts, 0, sizeof(KFacePartPoint) * size_t(maxParts));
  // Distinct records, never above 55, as for the four parts.
  bool written[kAllPartsPoints] = {};
  for (uint32_t n = list.first(); n != kNil; n = list.next(n)) {
    const KFacePart& p = list.at(n);
    // A negative index marks a type with no all-parts slot; such parts are skipped.
    const int i = AllPartsIndex(p.type);
    if (i < 0) continue;
    // Example: a part of type 1 is stored with code 100.
    StoreRecord(parts, i, p.type + 99, p);
    written[i] = true;
  }
  int count = 0;
  for (bool w : written) count += w;
  if (shapeDictionary != nullptr) {
    ShapeModelView shape;
    if (GetShapeDictionary(shapeDictionary, c.yawAngle, &shape) != 0) return KFACE_ERR_DICTIONARY;
    // When ShapeConstraint returns 0, the count becomes kAllPartsPoints. Any other result keeps
    // the distinct count and is not an error. A shape dictionary fault returns an error after the
    // records have already been written.
    if (ShapeConstraint(parts, shape) == 0) count = kAllPartsPoints;
  }
  *partCount = count;
  return 0;
}

__attribute__((visibility("default"))) uint32_t kFaceEstimatePoseRegion(
    int width, int height, const float* face, const KFacePartPoint* parts, int partCount,
    float* pose, float* region) {
  // Here the face is a bare array of four floats (x, y, width, height) in fractions of the image,
  // not a detection result.
  if (width < 1 || height < 1 || face == nullptr) return KFACE_ERR_ARGUMENT;
  float box[4];
  std::memcpy(box, face, sizeof box);
  for (float v : box) {
    if (!std::isfinite(v)) return KFACE_ERR_ARGUMENT;
  }
  if (!(box[2] > 0) || !(box[3] > 0)) return KFACE_ERR_ARGUMENT;
  if (parts == nullptr || pose == nullptr || region == nullptr) return KFACE_ERR_ARGUMENT;
  // Any positive count is read, unlike the result check, which needs exactly four. For each code,
  // the last record wins.
  if (partCount <= 0) return KFACE_ERR_PARTS;
  FacePoint points[4];
  bool have[4] = {false, false, false, false};
  for (int i = 0; i < partCount; ++i) {
    KFacePartPoint r;
    std::memcpy(&r, &parts[i], sizeof r);
    if (r.type < 1 || r.type > 4) continue;
    // A point that is not finite is the caller's fault, never a NaN region.
    if (!std::isfinite(r.x) || !std::isfinite(r.y)) return KFACE_ERR_ARGUMENT;
    // Part points are fractions of the face box, and the box is a fraction of the image. Example:
    // box x 0.25, width 0.5, image width 640, part x 0.5 gives (0.25 + 0.25) * 640 = 320 pixels.
    points[r.type - 1] = {(r.x * box[2] + box[0]) * float(width), (r.y * box[3] + box[1]) * float(height)};
    have[r.type - 1] = true;
  }
  // All four codes must be present, whatever partCount was.
  if (!have[0] || !have[1] || !have[2] || !have[3]) return KFACE_ERR_PARTS;
  FaceSquare sq;
  faceSquareFromPose(points[0], points[1], points[2], points[3], &sq);
  // Corners clockwise from the top-left as seen in the upright face.
  static const int kClockwise[4] = {0, 1, 3, 2};
  float out[8];
  // region holds the four x values, then the four y values, each divided back to a fraction of the
  // image.
  for (int k = 0; k < 4; ++k) {
    out[k] = sq.corners[kClockwise[k]].x / float(width);
    out[4 + k] = sq.corners[kClockwise[k]].y / float(height);
  }
  // pose and region are written only after every check has passed, so on any error both are left
  // untouched.
  std::memcpy(pose, sq.angles, 3 * sizeof(float));
  std::memcpy(region, out, sizeof out);
  return 0;
}

}  // extern "C"
