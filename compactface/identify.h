// Identification features: a frontalised face described by rectangle features on the
// upright and 45-degree summed-area tables, blocks compared by cosine votes.
//
// Identification dictionary: the common header ("FEAT", size, "RF01" body at +20 or
// "RF02" body at +32, version, relocated flag), a 56-byte body (image W, H, normaliser
// kind, pose ranges, blocks, per, jitter, reference slots, score scale, bias), then
// blocks * per 16-byte rectangle records, three float arrays of `blocks` (weights, an
// unused array, thresholds) and the normaliser block with its arrays. Reference slots
// hold 32-bit offsets from the blob start once relocated.
#pragma once

#include <cstdint>

#include "compactface/frontalise.h"
#include "compactface/kface.h"

namespace compactface {

constexpr uint32_t kMagicFeat = 0x54414546u;  // "FEAT"
constexpr uint32_t kFormatRF01 = 0x31304652u;  // "RF01"
constexpr uint32_t kFormatRF02 = 0x32304652u;  // "RF02"
constexpr int kGalleryStride = 4096;

namespace featblob {
constexpr uint32_t kBodyRF01 = 20, kBodyRF02 = 32;
// relative to the body
constexpr uint32_t kWidth = 0, kHeight = 1, kKind = 2, kPitchMin = 4, kPitchMax = 8,
                   kYawMin = 12, kYawMax = 16, kBlocks = 20, kPer = 24, kJitterX = 26,
                   kJitterY = 27, kRecordsRef = 28, kParamsRef = 32, kScoreScale = 36,
                   kWeightsRef = 40, kSecondRef = 44, kThresholdsRef = 48, kBias = 52,
                   kRecords = 56;
constexpr uint32_t kRecordSize = 16;
// normaliser block words
constexpr uint32_t kParamsSize = 32;
}  // namespace featblob

// A checked identification dictionary (offsets from the blob start).
struct FeatDictionary {
  uint8_t* blob = nullptr;
  uint32_t body = 0;
  int W = 0, H = 0, blocks = 0, per = 0, jx = 0, jy = 0;
  float pitchMin = 0, pitchMax = 0, yawMin = 0, yawMax = 0, scoreScale = 0, bias = 0;
  uint32_t records = 0, weights = 0, thresholds = 0;
  NormaliserParams normaliser;
};

// Reads and checks the normaliser block at `params` (32 bytes, then its arrays) that
// serves a W x H identification image, within the first `end` bytes of the blob.
bool ReadNormaliserBlock(const uint8_t* data, uint64_t params, uint64_t end, int kind, int W,
                         int H, NormaliserParams* out);

// The block's reference slots (20, 24, 28) and what relocation stores there: the offsets
// of its arrays (kind 1: X, Y, Z; kind 2: the depth bytes).
template <class F>
void NormaliserBlockReferences(uint32_t params, const NormaliserParams& n, const uint8_t* data, F f) {
  const uint32_t arr = params + featblob::kParamsSize;
  if (n.kind == 1) {
    f(params + 20, uint32_t(n.x - data));
    f(params + 24, uint32_t(n.y - data));
    f(params + 28, uint32_t(n.z - data));
  } else {
    f(params + 20, arr);
  }
}

// Checks the blob whole and relocates it on first use; 0 or KFACE_ERR_DICTIONARY with
// the blob unchanged.
uint32_t GetFeatDictionary(void* blob, FeatDictionary* out);

// Summed-area tables over a W x H image (int32, row-major, width W, unaligned storage).
void buildIntegralImage(const uint8_t* image, int W, int H, uint8_t* table);
// 45-degree table; needs W >= 2.
void buildTiltedIntegralImage(const uint8_t* image, int W, int H, uint8_t* table);
int32_t rectSum(const uint8_t* table, int W, int x, int y, int w, int h);
int32_t tiltedRectSum(const uint8_t* table, int W, int x, int y, int w, int h);
// One record's value with jitter, rounded and limited to -127 .. 127.
int8_t rectFeature(const uint8_t* table, int W, const uint8_t* record, int jx, int jy,
                   bool tilted);

// Image positions of parts of types 1 to 4 (eye A, eye B, nose, mouth) from records in
// face-box fractions; other types are skipped and a later record of a type replaces an
// earlier one. False unless all four types occur.
bool PartImagePoints(const KFaceDetectionResult& face, const KFacePartPoint* parts, int partCount,
                     int width, int height, FacePoint points[4]);

// The result code of an extraction status: -6 pose, -4 dictionary, -1 and -2 working
// memory, any other failure an argument error.
uint32_t ExtractionResult(int status);

class KFaceIdentifier {
 public:
  static int64_t workingMemorySize(int width, int height, int stride, const FeatDictionary& d);
  int setWorkingMemory(uint8_t* memory, int64_t size);
  void clearWorkingMemory();
  void setDictionary(const FeatDictionary* d) { dict_ = d; }
  // 0, -1 no memory, -2 too little, -4 unknown normaliser, -6 pose out of range, -3 other.
  int extract(const uint8_t* image, int width, int height, int stride, int8_t* feature,
              FacePoint eyeA, FacePoint eyeB, FacePoint nose, FacePoint mouth, float angles[3]);
  void computeFeatures(int8_t* feature);
  static void removeBlockMean(int8_t* values, int per);
  static float blockCosine(const int8_t* a, const int8_t* b, int n);
  float similarity(const int8_t* a, const int8_t* b) const;
  static void averageInto(int8_t* dst, const int8_t* src, int length, int k);

 private:
  const FeatDictionary* dict_ = nullptr;
  uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  bool set_ = false;
  uint8_t* scratch_ = nullptr;
  uint8_t* image_ = nullptr;
  uint8_t* integral_ = nullptr;
  uint8_t* tilted_ = nullptr;
};

}  // namespace compactface

extern "C" {
int kFaceIdentifyGetWorkingMemorySize(int width, int height, int stride, void* dict);
uint32_t kFaceIdentifyGetFeature(const uint8_t* image, int width, int height, int stride,
                                 void* dict, const KFaceDetectionResult* face,
                                 const KFacePartPoint* parts, int partCount, int8_t* feature,
                                 void* work, int workSize);
uint32_t kFaceIdentifySimilarity(const void* query, const void* gallery, int count, void* dict,
                                 float* bestScore, int* bestIndex, float* scores);
uint32_t _kFaceIdentifyGetDict(void* dict, void** body);
}
