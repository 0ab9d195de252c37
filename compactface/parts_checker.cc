/*
 * Loads a checker dictionary, scores a combination of four located parts with a Gaussian mixture,
 * and searches score-sorted part lists for a combination that scores above a threshold.
 * GetPartsCheckerDictionary validates the blob and, on its first use, stores offsets into the
 * blob's reserved words under a mutex. The model it returns holds a pointer to the blob, so the
 * blob must outlive it. KFacePartsChecker reads that model through a pointer, so setDictionary
 * must precede check. searchPartCombination calls check on the list heads first, then on widening
 * sets of candidates.
 */
#include "compactface/parts_checker.h"

#include <cfloat>
#include <cmath>
#include <mutex>

#include "compactface/bytes.h"
#include "compactface/dictionary.h"
#include "compactface/parts_dictionary.h"

namespace compactface {
namespace {

// These are byte offsets of the words within the checker body; the arrays begin at offset 24.
constexpr uint32_t kComponents = 0, kDimension = 4, kMeansRef = 8, kPrecisionsRef = 12,
                   kConstantsRef = 16, kThreshold = 20, kArrays = 24;
constexpr float kPi = 3.14159265358979f;

}  // namespace

uint32_t GetPartsCheckerDictionary(kFaceDictionary* dictionary, KFacePartsCheckerModel* model) {
  uint8_t* data = reinterpret_cast<uint8_t*>(dictionary);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + blob::kMagic) != kMagicPart) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + blob::kFormat);
  if (format != kFormatCHK1 && format != kFormatCHK2) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  // The size must be a multiple of 4 and must be repeated in the blob's last word. Example: size
  // 1000 needs the word at 996 to read 1000.
  if (size < 24 || size % 4 != 0 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;
  const uint32_t b = format == kFormatCHK1 ? blob::kBodyPD31 : blob::kBodyPD32;
  if (uint64_t(b) + kArrays + 4 > size) return KFACE_ERR_DICTIONARY;
  KFacePartsCheckerModel m;
  m.blob = data;
  m.componentCount = LoadI32(data + b + kComponents);
  m.dimension = LoadI32(data + b + kDimension);
  m.threshold = LoadF32(data + b + kThreshold);
  const int64_t K = m.componentCount, d = m.dimension;
  // K is at most 5 and d is exactly 9, so the fixed arrays in logLikelihood always suffice.
  if (K < 1 || K > kCheckerMaxComponents || d != kCheckerDimension) return KFACE_ERR_DICTIONARY;
  m.means = b + kArrays;
  m.precisions = uint32_t(m.means + 4 * K * d);
  // Example with K = 2: means start at b + 24 and take 72 bytes, precisions start at b + 96 and
  // take 648 bytes, and constants start at b + 744. The products are computed in 64 bits.
  m.constants = uint32_t(m.precisions + 4 * K * d * d);
  if (uint64_t(m.constants) + 4 * K + 4 > size) return KFACE_ERR_DICTIONARY;

  uint32_t* flag = reinterpret_cast<uint32_t*>(data + blob::kRelocated);
  // The flag is read with acquire and written with release after the three words. A reader that
  // sees 1 therefore also sees the words; the second check under the mutex keeps two first calls
  // from both writing.
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 1) {
    std::lock_guard<std::mutex> lock(RelocationMutex());
    if (__atomic_load_n(flag, __ATOMIC_RELAXED) != 1) {
      StoreU32(data + b + kMeansRef, m.means);
      StoreU32(data + b + kPrecisionsRef, m.precisions);
      StoreU32(data + b + kConstantsRef, m.constants);
      __atomic_store_n(flag, 1u, __ATOMIC_RELEASE);
    }
  } else if (LoadU32(data + b + kMeansRef) != m.means ||
             LoadU32(data + b + kPrecisionsRef) != m.precisions ||
             LoadU32(data + b + kConstantsRef) != m.constants) {
    return KFACE_ERR_DICTIONARY;
  }
  *model = m;
  return 0;
}

float KFacePartsChecker::logLikelihood(const float* x) const {
  // With no model set, the result is -1.
  if (!model_) return -1.0f;
  const int K = model_->componentCount, d = model_->dimension;
  const uint8_t* blob = model_->blob;
  float v[kCheckerMaxComponents];
  float delta[kCheckerDimension + 1];
  for (int k = 0; k < K; ++k) {
    const uint8_t* mean = blob + model_->means + 4 * uint32_t(k * d);
    const uint8_t* p = blob + model_->precisions + 4 * uint32_t(k * d * d);
    for (int i = 0; i < d; ++i) delta[i] = x[i] - LoadF32(mean + 4 * i);
    float q = 0;
    for (int i = 0; i < d; ++i) {
      for (int j = 0; j < d; ++j) q += delta[i] * delta[j] * LoadF32(p + 4 * (i * d + j));
    }
    v[k] = LoadF32(blob + model_->constants + 4 * k) - 0.5f * q;
  }
  // This is log-sum-exp: the largest v is subtracted before exp so the terms cannot all underflow
  // to 0. Example: v = {-1000, -1001} gives m = -1000, sum ≈ 1.368, and a result ≈ -999.687.
  float m = -FLT_MAX;
  for (int k = 0; k < K; ++k) {
    if (v[k] > m) m = v[k];
  }
  float sum = 0;
  for (int k = 0; k < K; ++k) sum += std::exp(v[k] - m);
  return std::log(sum) + m;
}

void KFacePartsChecker::feature(const KFaceCandidate& face, const KFacePart& a, const KFacePart& b,
                                const KFacePart& c, const KFacePart& d, float f[9]) {
  const bool left = face.yawAngle < 0;
  const KFacePart& o = left ? b : a;
  const KFacePart& e = left ? a : b;
  f[0] = e.x - o.x;
  f[1] = e.y - o.y;
  f[2] = c.x - o.x;
  f[3] = c.y - o.y;
  f[4] = d.x - o.x;
  f[5] = d.y - o.y;
  f[6] = face.rollAngle / kPi;
  f[7] = face.pitchAngle / kPi;
  f[8] = face.yawAngle / kPi;
  if (left) {
    for (int i : {0, 2, 4, 6, 8}) f[i] = -f[i];
  }
}

bool KFacePartsChecker::check(const KFaceCandidate& face, const KFacePart& a, const KFacePart& b,
                              const KFacePart& c, const KFacePart& d, float* score) const {
  float f[9];
  feature(face, a, b, c, d, f);
  const float l = logLikelihood(f);
  if (score) *score = l;
  // The comparison is strict: a score equal to the threshold is rejected.
  return threshold_ < l;
}

int CombinationSlot(int32_t type) {
  switch (type) {
    case KFacePart::kEyeB: return 1;
    case KFacePart::kNose: return 2;
    case KFacePart::kMouth: return 3;
    // Eye A and every type not listed both map to slot 0.
    default: return 0;
  }
}

bool searchPartCombination(const KFacePartsChecker& checker, const KFaceCandidate& face,
                           const KFacePartList lists[4], KFacePart out[4]) {
  // cur[k] is the first node of list k not yet opened; the nodes before it count as opened.
  uint32_t cur[4];
  for (int k = 0; k < 4; ++k) {
    if (lists[k].empty()) return false;
    out[k] = lists[k].at(lists[k].first());
    cur[k] = lists[k].next(lists[k].first());
  }
  if (checker.check(face, out[0], out[1], out[2], out[3], nullptr)) return true;
  KFacePart w[4] = {out[0], out[1], out[2], out[3]};
  int failed = 0;
  for (;;) {
    // Open next the part that loses the least score against its list's best.
    int pick = -1;
    float best = 0;
    for (int k = 0; k < 4; ++k) {
      if (cur[k] == kNil) continue;
      const float drop = lists[k].at(lists[k].first()).score - lists[k].at(cur[k]).score;
      // The smallest drop wins, and ties keep the lower list. Example: heads 90, 80, 70, 60 and
      // cursors 85, 50, 69 and none give drops 5, 30 and 1, so list 2 is picked.
      if (pick < 0 || drop < best) {
        pick = k;
        best = drop;
      }
    }
    if (pick < 0) return false;
    const KFacePart& n = lists[pick].at(cur[pick]);
    // The new part is placed by its type, not by the index of the list it came from.
    const int slot = CombinationSlot(n.type);
    w[slot] = n;
    int others[3], o = 0;
    for (int k = 0; k < 4; ++k) {
      if (k != slot) others[o++] = k;
    }
    // Each other list offers the parts opened so far: from its first up to its cursor.
    auto opened = [&](int k, uint32_t node) { return node != kNil && node != cur[k]; };
    const KFacePartList &l1 = lists[others[0]], &l2 = lists[others[1]], &l3 = lists[others[2]];
    // The new part is tried with every mix of opened parts from the three other slots. A list
    // whose cursor is kNil offers all of its nodes.
    for (uint32_t c = l3.first(); opened(others[2], c); c = l3.next(c)) {
      for (uint32_t b = l2.first(); opened(others[1], b); b = l2.next(b)) {
        for (uint32_t a = l1.first(); opened(others[0], a); a = l1.next(a)) {
          w[CombinationSlot(l3.at(c).type)] = l3.at(c);
          w[CombinationSlot(l2.at(b).type)] = l2.at(b);
          w[CombinationSlot(l1.at(a).type)] = l1.at(a);
          if (checker.check(face, w[0], w[1], w[2], w[3], nullptr)) {
            for (int k = 0; k < 4; ++k) out[k] = w[k];
            return true;
          }
          ++failed;
        }
      }
    }
    // failed is never reset, so the limit counts rejections over all passes. It is tested only
    // after a whole pass, so a pass can go past 150.
    if (failed > kCombinationFailureLimit) return false;
    // Advancing the cursor makes the part just tried count as opened in later passes.
    cur[pick] = lists[pick].next(cur[pick]);
  }
}

}  // namespace compactface
