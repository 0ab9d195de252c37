// Light identification features: the frontalised face described by lists of pixel
// comparisons, each of which adds or subtracts its delta to every output value of its
// node according to a bit pattern; two features are compared by a constant minus their
// Euclidean distance.
//
// Light identification dictionary: the common header ("FEAT", size, "PDM2", version,
// relocated flag, body at +32); the body {u8 W, u8 H, u8 normaliser kind, pad, pitch
// and yaw ranges, nine header words: node count N, window width and height, node array
// slot, divisor, dimension D, similarity constant C, four-channel flag, normaliser slot},
// the N-word node array, N nodes back to back, then the normaliser block. A node is six
// words {class, kind, m records, k outputs, bias slot, records slot}, m records (16 bytes
// for kind 1, 20 for kind 2), then k int32 bias values. Slots hold 32-bit offsets from
// the blob start once relocated; the class word names the node kind.
#pragma once

#include <cstdint>

#include "compactface/detection_model.h"
#include "compactface/frontalise.h"
#include "compactface/kface.h"

namespace compactface {

constexpr uint32_t kFormatPDM2 = 0x324D4450u;  // "PDM2"
constexpr int kLiteGalleryStride = 1024;
constexpr int kLiteMaxOutputs = 256;   // all nodes' k together
constexpr int kLiteMaxNodeOutputs = 64;
constexpr uint32_t kLiteCompareClass = 0x314E4C4Bu;  // "KLN1"
constexpr uint32_t kLiteBandClass = 0x324E4C4Bu;     // "KLN2"

namespace liteblob {
constexpr uint32_t kBody = 32;
// relative to the body
constexpr uint32_t kWidth = 0, kHeight = 1, kKind = 2, kPitchMin = 4, kPitchMax = 8,
                   kYawMin = 12, kYawMax = 16, kNodeCount = 20, kWindowWidth = 24,
                   kWindowHeight = 28, kNodesRef = 32, kDivisor = 36, kDimension = 40,
                   kConstant = 44, kFourChannel = 48, kParamsRef = 52, kNodes = 56;
// relative to a node
constexpr uint32_t kNodeClass = 0, kNodeKind = 4, kNodeRecords = 8, kNodeOutputs = 12,
                   kNodeBiasRef = 16, kNodeRecordsRef = 20, kNodeHeader = 24;
}  // namespace liteblob

// A checked light identification dictionary (offsets from the blob start).
struct LiteDictionary {
  uint8_t* blob = nullptr;
  uint32_t body = 0;
  int W = 0, H = 0;
  float pitchMin = 0, pitchMax = 0, yawMin = 0, yawMax = 0;
  int32_t nodeCount = 0, windowWidth = 0, windowHeight = 0, divisor = 0, dimension = 0;
  int32_t constant = 0;
  bool fourChannel = false;
  uint32_t nodes = 0;  // the node array
  NormaliserParams normaliser;
};

// Checks the blob whole and relocates it on first use; 0 or KFACE_ERR_DICTIONARY with
// the blob unchanged.
uint32_t GetLiteDictionary(void* blob, LiteDictionary* out);

// One node of the light model, read through the blob.
class KFaceLiteNode {
 public:
  KFaceLiteNode(const uint8_t* blob, uint32_t node) : blob_(blob), node_(node) {}
  virtual ~KFaceLiteNode() = default;
  // Writes the node's k values: its bias, plus or minus each voting record's delta.
  virtual void evaluate(const uint8_t* image, int32_t* out) const = 0;
  virtual const uint8_t* element(int j) const = 0;
  bool hasRejectThresholds() const { return false; }
  int32_t finalThreshold() const { return 0; }
  int32_t records() const;
  int32_t outputs() const;

 protected:
  // Adds +delta where vote bit j is set and -delta where it is clear, for j < k.
  void vote(const uint8_t* bits, int16_t delta, int32_t* out) const;
  const uint8_t* bias() const;
  const uint8_t* blob_;
  uint32_t node_;
};

// Votes when the difference image[a] - image[b] is above the threshold.
class KFaceLiteCompareNode : public KFaceLiteNode {
 public:
  using KFaceLiteNode::KFaceLiteNode;
  static constexpr int kRecordSize = 16;
  void evaluate(const uint8_t* image, int32_t* out) const override;
  const uint8_t* element(int j) const override;
};

// Votes when the difference lies between lo and hi (either order; the upper end counts).
class KFaceLiteBandNode : public KFaceLiteNode {
 public:
  using KFaceLiteNode::KFaceLiteNode;
  static constexpr int kRecordSize = 20;
  void evaluate(const uint8_t* image, int32_t* out) const override;
  const uint8_t* element(int j) const override;
};

class KFaceLiteModel : public KFaceWindowModel {
 public:
  float toScore(int32_t raw) const override;
  int32_t toRaw(float score) const override;
  int windowWidth() const override { return d_ ? d_->windowWidth : 0; }
  int windowHeight() const override { return d_ ? d_->windowHeight : 0; }
  int outputCount() const override;
  bool isMultiChannel() const override { return d_ && d_->fourChannel; }
  bool hasRejectThresholds() const override { return false; }
  int32_t leafThreshold(int) const override { return 0; }
  int32_t defaultThreshold() const override { return 0; }
  // The window model's form: the first output value and pose 0.
  void evaluate(const uint8_t* window, int32_t* score, int32_t* poseId) const override;
  // Runs every node, node i writing its k values after those of the nodes before it
  // (at most kLiteMaxOutputs together).
  void evaluate(const uint8_t* image, int32_t* values) const;

 protected:
  const LiteDictionary* d_ = nullptr;
  float constant_ = 0;
};

class KFaceIdentifierLite : public KFaceLiteModel {
 public:
  static int64_t workingMemorySize(int width, int height, int stride, const LiteDictionary& d);
  int setWorkingMemory(uint8_t* memory, int64_t size);
  void clearWorkingMemory();
  // -3 for a missing dictionary, else 0.
  int setDictionary(const LiteDictionary* d);
  // 0, -1 no memory, -2 too little, -4 unknown normaliser, -6 pose out of range, -3 other.
  int extract(const uint8_t* image, int width, int height, int stride, float* feature,
              FacePoint eyeA, FacePoint eyeB, FacePoint nose, FacePoint mouth, float angles[3]);
  // C minus the Euclidean distance of the first D values (features as unaligned floats).
  float similarity(const uint8_t* a, const uint8_t* b) const;

 private:
  uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  bool set_ = false;
  uint8_t* scratch_ = nullptr;
  uint8_t* image_ = nullptr;
};

}  // namespace compactface

extern "C" {
int kFaceIdentifyLiteGetWorkingMemorySize(int width, int height, int stride, void* dict);
uint32_t kFaceIdentifyLiteGetFeature(const uint8_t* image, int width, int height, int stride,
                                     void* dict, const KFaceDetectionResult* face,
                                     const KFacePartPoint* parts, int partCount, float* feature,
                                     void* work, int workSize);
uint32_t kFaceIdentifyLiteSimilarity(const void* query, const void* gallery, int count, void* dict,
                                     float* bestScore, int* bestIndex, float* scores);
uint32_t _kFaceIdentifyLiteGetDict(void* dict, void** body);
}
