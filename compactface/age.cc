/*
 * Checks and relocates an age dictionary blob, then uses it to estimate a two-byte age range for
 * one face and to fold such ranges into a running age distribution. GetAgeDictionary checks the
 * header and hands References to RelocateOnce, which walks the entries and fills an AgeDictionary.
 * The estimator runs each entry whose yaw and pitch window holds the face pose: it warps the face
 * into the entry's window, descends the entry's tree and reads two bytes from the entry's table.
 * Working memory must be set before estimate and is laid out as warp scratch, then the face image,
 * then a four-channel image.
 */
#include "compactface/age.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "compactface/bytes.h"
#include "compactface/classifier_block.h"
#include "compactface/dictionary.h"
#include "compactface/face_call.h"
#include "compactface/identify.h"
#include "compactface/image_helpers.h"

namespace compactface {
namespace {

using namespace agetblob;

// Byte offset of entry i inside the blob, kept in 32 bits; for example, i = 2 gives entries + 2 *
// kAgeEntrySize.
uint32_t EntryAt(const AgeDictionary& d, int32_t i) {
  return d.entries + uint32_t(kAgeEntrySize) * uint32_t(i);
}

// An earlier plain entry whose word at `slot` holds `value` (relocated form), or -1.
int32_t PlainEntryWith(const uint8_t* data, const AgeDictionary& d, int32_t before, uint32_t slot,
                       uint32_t value) {
  // The first matching plain entry wins. In a relocated blob a mirror slot holds an offset rather
  // than an index, so its source entry is found by matching that offset.
  for (int32_t j = 0; j < before; ++j) {
    const uint32_t e = EntryAt(d, j);
    if (LoadU32(data + e + kMirror) == 0 && LoadU32(data + e + slot) == value) return j;
  }
  return -1;
}

// Checks the blob and reports each reference slot with the value relocation stores there.
// Entries are visited in order, so when the values are being stored a mirror entry reads
// the already relocated slots of the entry it names.
template <class F>
bool References(const uint8_t* data, bool relocated, AgeDictionary* d, F f) {
  // The size must be a multiple of 4 and leave room for the count word, the word at b + 4 and the
  // trailing size word. A negative count is walked as zero entries.
  const uint32_t size = LoadU32(data + blob::kSize);
  const uint32_t format = LoadU32(data + blob::kFormat);
  const uint32_t b = format == kFormatPD31 ? blob::kBodyPD31 : blob::kBodyPD32;
  if (size % 4 != 0 || uint64_t(size) < uint64_t(b) + 8 + 4) return false;
  const uint64_t end = size - 4;  // the trailing size word is not content
  d->body = b;
  d->count = LoadI32(data + b);
  d->entries = b + 8;
  d->maxWindowArea = 0;
  const int32_t m = d->count < 0 ? 0 : d->count;
  // Classifier blocks start right after the fixed-size entry table, and the table itself must end
  // before the trailing word.
  uint64_t cursor = uint64_t(b) + 8 + uint64_t(kAgeEntrySize) * uint64_t(m);
  if (cursor > end) return false;
  for (int32_t i = 0; i < m; ++i) {
    const uint32_t e = EntryAt(*d, i);
    if (LoadU32(data + e + kMirror) != 0) {
      // A mirror entry uses the tree and table of earlier plain entries.
      for (uint32_t slot : {kTreeRef, kTableRef}) {
        const uint32_t word = LoadU32(data + e + slot);
        int32_t j;
        if (!relocated) {
          // In an unrelocated blob, a mirror slot holds the index of an earlier plain entry; self,
          // forward and mirror-to-mirror references are refused.
          j = int32_t(word);
          if (j < 0 || j >= i || LoadU32(data + EntryAt(*d, j) + kMirror) != 0) return false;
        } else {
          j = PlainEntryWith(data, *d, i, slot, word);
          if (j < 0) return false;
        }
        f(e + slot, LoadU32(data + EntryAt(*d, j) + slot));
      }
      continue;
    }
    ClassifierBlock c;
    // Plain entries' blocks lie back to back from the cursor; each is followed by a table of two
    // bytes per node, which estimate indexes by the node the tree stops at.
    if (!InspectClassifierBlock(data, end, cursor, 0, 0, kKindsOneToTwo, true, relocated, &c)) {
      return false;
    }
    const uint64_t table = c.table.end;
    const uint64_t next = table + 2 * uint64_t(c.nodeCount);
    if (next > end) return false;
    // The largest window among plain entries sizes the face image buffer; mirror entries reuse
    // plain entries' trees, so they add nothing here.
    const uint64_t area = uint64_t(c.windowWidth) * uint64_t(c.windowHeight);
    if (area > d->maxWindowArea) d->maxWindowArea = area;
    ClassifierBlockReferences(data, c, true, f);
    f(e + kTreeRef, c.block);
    f(e + kTableRef, uint32_t(table));
    cursor = next;
  }
  // The word at b + 4 is relocated to point at the entry table.
  f(b + 4, b + 8);
  return true;
}

// Half-open, so a value equal to hi belongs to the entry whose range starts there.
bool InRange(float v, float lo, float hi) { return v >= lo && v < hi; }

bool Finite(FacePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// The blob must be 4-byte aligned, and its last word must repeat its size. out is written only
// when relocation succeeds.
uint32_t GetAgeDictionary(void* blobPtr, AgeDictionary* out) {
  uint8_t* data = static_cast<uint8_t*>(blobPtr);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kMagic) != kMagicAget) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + blob::kFormat);
  if (format != kFormatPD31 && format != kFormatPD32) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  if (size < 24 || size % 4 != 0 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;
  AgeDictionary d;
  d.blob = data;
  const uint32_t rc = RelocateOnce(
      data, [&](bool relocated, auto&& visit) { return References(data, relocated, &d, visit); });
  if (rc == 0) *out = d;
  return rc;
}

KFaceAgeTreeModel::KFaceAgeTreeModel(const uint8_t* blob, uint32_t block) {
  ClassifierDictionary(blob, block, &d_);
}

float KFaceAgeTreeModel::toScore(int32_t raw) const { return float(raw) / float(d_.scoreScale); }

int32_t KFaceAgeTreeModel::toRaw(float score) const {
  return SaturatingFloatToInt(float(d_.scoreScale) * score + 0.5f);
}

// A node whose score exceeds its upper margin moves to the first child, one below its lower margin
// moves to the second, and one inside [lo, hi] stops the descent. The reached node indexes the
// entry's table.
void KFaceAgeTreeModel::evaluate(const uint8_t* window, int32_t* score, int32_t* entry) const {
  int32_t e = 0, s = 0;
  // The tree is acyclic (checked with the blob), so the descent ends within nodeCount steps.
  while (d_.entries[e].childCount != 0) {
    const StageEntry& t = d_.entries[e];
    s = d_.nodes[e].Evaluate(window, 0);
    const int32_t lo = LoadI32(t.margins), hi = LoadI32(t.margins + 4);
    if (s > hi) {
      e = LoadI32(t.children);
    } else if (s < lo) {
      e = LoadI32(t.children + 4);
    } else {
      break;
    }
  }
  *score = s;
  *entry = e;
}

// Width is not needed. One maxWindowArea holds the face image and four more hold the four-channel
// image, whose rows are 4 * W bytes.
int64_t KFaceAgeEstimator::workingMemorySize(int width, int height, int stride,
                                             const AgeDictionary& d) {
  (void)width;
  return int64_t(WarpScratchSize(stride, height) + 5 * maxWindowArea(d));
}

// Only the first call takes effect; later calls return 0 until clearWorkingMemory.
int KFaceAgeEstimator::setWorkingMemory(uint8_t* memory, int64_t size) {
  if (set_) return 0;
  memory_ = memory, size_ = size, set_ = true;
  return 1;
}

void KFaceAgeEstimator::clearWorkingMemory() {
  memory_ = scratch_ = faceImage_ = fourChannel_ = nullptr;
  size_ = 0, set_ = false;
}

int KFaceAgeEstimator::estimate(const uint8_t* image, int width, int height, int stride,
                                const KFaceCandidate& face, const KFacePart parts[4],
                                uint8_t result[2]) {
  // Return codes: -1 means not set up, -2 too little memory, -3 a non-finite point or a failed
  // warp, -4 an unknown normalisation, and -6 no entries or no entry matching the pose.
  if (!set_ || !memory_ || !dict_) return -1;
  const AgeDictionary& d = *dict_;
  const uint64_t scratchBytes = WarpScratchSize(stride, height);
  const uint64_t maxA = maxWindowArea(d);
  if (size_ < 0 || scratchBytes + 5 * maxA > uint64_t(size_)) return -2;
  scratch_ = memory_;
  faceImage_ = scratch_ + scratchBytes;
  fourChannel_ = faceImage_ + maxA;
  FacePoint p[4];
  // Part points are relative to the face box, which is relative to the image. For example, box x
  // 0.25, box width 0.5, part x 0.5 and image width 640 give (0.5 * 0.5 + 0.25) * 640 = 320.
  for (int i = 0; i < 4; ++i) {
    p[i] = {(face.width * parts[i].x + face.x) * float(width),
            (face.height * parts[i].y + face.y) * float(height)};
    if (!Finite(p[i])) return -3;
  }
  if (d.count <= 0) return -6;
  FaceSquare square;
  faceSquareFromPose(p[0], p[1], p[2], p[3], &square);
  const float pitch = square.angles[1], yaw = square.angles[2];
  const uint8_t* data = d.blob;
  bool any = false;
  // Every matching entry runs and overwrites result, so the last matching entry in blob order
  // decides the answer.
  for (int32_t i = 0; i < d.count; ++i) {
    const uint8_t* e = data + EntryAt(d, i);
    if (!InRange(yaw, LoadF32(e + kYawMin), LoadF32(e + kYawMax)) ||
        !InRange(pitch, LoadF32(e + kPitchMin), LoadF32(e + kPitchMax))) {
      continue;
    }
    const KFaceAgeTreeModel tree(data, LoadU32(e + kTreeRef));
    const int W = tree.windowWidth(), H = tree.windowHeight();
    bool cut;
    float angles[3];
    switch (LoadI32(e + kNormalisation)) {
      case 0:
        cut = warpFaceByEyes(faceImage_, W, H, W, image, width, height, stride, p[0], p[1],
                             scratch_, scratchBytes);
        break;
      case 1:
        cut = warpFaceByEyesMouth(faceImage_, W, H, W, image, width, height, stride, p[0], p[1],
                                  p[3], scratch_, scratchBytes);
        break;
      case 2:
        // The pose square above, centred on its corners' mean and turned by its roll.
        cut = warpFaceByPose(faceImage_, W, H, W, image, width, height, stride, p[0], p[1], p[2],
                             p[3], angles, scratch_, scratchBytes);
        break;
      default:
        return -4;
    }
    if (!cut) return -3;
    // A mirror entry evaluates its source entry's tree on the image after mirrorRows.
    if (LoadU32(e + kMirror) != 0) mirrorRows(faceImage_, W, H, W);
    if (tree.isMultiChannel()) tree.buildFourChannelImage(faceImage_, W, H, W, fourChannel_, 4 * W);
    int32_t score, reached;
    tree.evaluate(tree.isMultiChannel() ? fourChannel_ : faceImage_, &score, &reached);
    const uint8_t* table = data + LoadU32(e + kTableRef);
    result[0] = table[2 * reached];
    result[1] = table[2 * reached + 1];
    any = true;
  }
  return any ? 0 : -6;
}

void addAgeGaussian(float mean, float width, KFaceAgeDistrData* distr) {
  const float sigma = width / 2;
  if (sigma == 0) return;
  // A negative count counts as none; the count stops at INT32_MAX.
  const int32_t c = distr->count < 0 ? 0 : distr->count;
  const float k = float(c);
  for (int i = 0; i < kAgeBins; ++i) {
    const float x = float(i) - mean;
    // 2.5066283 is the square root of 2 pi, which normalises the density.
    const float g = std::exp(-(x * x) / (2 * sigma * sigma)) / (sigma * 2.5066283f);
    distr->bins[i] = (k * distr->bins[i] + g) / (k + 1);
  }
  distr->count = c == INT32_MAX ? INT32_MAX : c + 1;
}

// Ties keep the lowest bin. If no bin is above zero, the result is age 0 and height 0.
void peakAge(const KFaceAgeDistrData* distr, int* age, float* height) {
  int best = 0;
  float top = 0;
  for (int i = 0; i < kAgeBins; ++i) {
    if (distr->bins[i] > top) top = distr->bins[i], best = i;
  }
  *age = best;
  *height = top;
}

}  // namespace compactface

using namespace compactface;

extern "C" {

__attribute__((visibility("default"))) uint32_t _kFaceAgeGetDict(void* dict, void** body) {
  return DictionaryBody(dict, body, GetAgeDictionary);
}

__attribute__((visibility("default"))) int kFaceAgeGetWorkingMemorySize(int width, int height,
                                                                        int stride, void* dict) {
  return WorkingMemorySize(width, height, stride, dict, GetAgeDictionary, [&](const AgeDictionary& d) {
    return KFaceAgeEstimator::workingMemorySize(width, height, stride, d);
  });
}

__attribute__((visibility("default"))) uint32_t kFaceAgeRangeEstimate(
    const uint8_t* image, int width, int height, int stride, void* dict,
    const KFaceDetectionResult* face, const KFacePartPoint* parts, int partCount,
    uint8_t result[2], void* work, int workSize) {
  // The dictionary is checked again here, so that the working-memory need is computed from the
  // same AgeDictionary the estimator uses.
  if (!ValidFaceCall(image, width, height, stride, face, parts)) return KFACE_ERR_ARGUMENT;
  // Exactly four records: a complete set counted as 5 is refused.
  if (partCount != 4) return KFACE_ERR_PARTS;
  if (!result) return KFACE_ERR_ARGUMENT;
  AgeDictionary d;
  if (GetAgeDictionary(dict, &d) != 0) return KFACE_ERR_DICTIONARY;
  const int64_t need = KFaceAgeEstimator::workingMemorySize(width, height, stride, d);
  if (!HoldsNeed(work, workSize, need)) return KFACE_ERR_WORKMEM;
  KFaceCandidate c;
  KFacePart p[4];
  if (!FaceAndFourParts(face, parts, &c, p)) return KFACE_ERR_PARTS;
  KFaceAgeEstimator estimator;
  estimator.setDictionary(&d);
  estimator.setWorkingMemory(static_cast<uint8_t*>(work), workSize);
  uint8_t range[2];
  const uint32_t r = ExtractionResult(estimator.estimate(image, width, height, stride, c, p, range));
  if (r != 0) return r;
  // The caller's form holds the two bytes the other way round.
  result[0] = range[1];
  result[1] = range[0];
  return 0;
}

__attribute__((visibility("default"))) uint32_t kFaceAgeRangeIntegrate(const uint8_t range[2],
                                                                      KFaceAgeDistrData* distr,
                                                                      int* age) {
  if (!range || !distr || !age) return KFACE_ERR_ARGUMENT;
  // For example, range {30, 20} gives centre 25 and width 10; the 20 to 30 factor 1.216545 widens
  // this to about 12.17, so addAgeGaussian uses a sigma of about 6.08.
  const float centre = (float(range[0]) + float(range[1])) * 0.5f;
  // The width of a range is its extent whichever byte holds the upper end: a reversed
  // pair would otherwise fold a negative density into the caller's bins.
  float width = std::fabs(float(range[0]) - float(range[1]));
  float factor;
  if (centre < 10) factor = 1.010101f;
  else if (centre < 20) factor = 0.8084074f;
  else if (centre < 30) factor = 1.216545f;
  else if (centre < 40) factor = 1.519757f;
  else if (centre < 50) factor = 0.8090615f;
  else if (centre < 60) factor = 0.9363296f;
  else factor = 1.074114f;
  width *= factor;
  addAgeGaussian(centre, width, distr);
  float height;
  peakAge(distr, age, &height);
  return 0;
}

}  // extern "C"

