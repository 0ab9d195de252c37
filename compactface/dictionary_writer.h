// Writes detection dictionary blobs ("FACE", "PD31" or "PD32") from a model description.
// Used by tests, benchmarks and the training tools; not part of the shipped library.
//
// The description names entries and nodes in index order (entry i is evaluated with node
// i). Parents are derived from the child lists unless an entry sets one explicitly, and
// reserved words are written as 0, so the blob is in its stored, unrelocated form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace compactface {

// One element of any kind; the writer stores the fields the node's kind uses:
// positions pos[0..P-1] (and pos[P..2P-1], the second set, for pair kinds, where P is 2,
// 6 or 4); Diff: w[0], t[0]; Diff2: w[0], w[1], t[0], t[1]; Bits: t[0..2], mask, value;
// Lut: t[0..3], table; and r for kinds with rejection.
struct ElementDesc {
  uint16_t pos[12] = {};
  int16_t t[4] = {};
  int16_t w[2] = {};
  int16_t table[9] = {};
  uint8_t mask = 0;
  int16_t value = 0;
  int32_t r = 0;
};

struct NodeDesc {
  int32_t kind = 34;
  int32_t bias = 0;
  std::vector<ElementDesc> elements;  // owning kinds
  int32_t share = -1;                 // sharing kinds: relative index of the node read
  int32_t shareCount = -1;            // sharing kinds: element count (-1: the owner's)
  int32_t countOverride = -1;         // >= 0: written as the count instead (bad blobs)
};

struct EntryDesc {
  int32_t poseId = 0;
  int32_t restart = 1;
  std::vector<int32_t> children;
  std::vector<int32_t> margins;  // one per child; missing ones are 0
  bool explicitParent = false;
  int32_t parent = -1;
  int32_t node = -1;  // -1: the entry's own index
};

struct DetectionModelDesc {
  std::string format = "PD32";
  std::string version = "TEST";
  int32_t windowWidth = 20;
  int32_t windowHeight = 20;
  int32_t scoreScale = 1;
  int32_t defaultThreshold = 0;
  uint32_t multiChannel = 0;
  std::vector<EntryDesc> entries;
  std::vector<NodeDesc> nodes;
  std::vector<float> scores;
  std::vector<float> percents;
};

std::vector<uint8_t> WriteDetectionBlob(const DetectionModelDesc& model);

// One entry of a parts blob. The detector's window, score scale, default threshold,
// stage entries and nodes are written as the entry's header and node table (its scores
// are not used); stage entries have no parent unless they set one.
struct PartEntryDesc {
  int32_t type = 60;
  float yawMin = -4, yawMax = 4, pitchMin = -4, pitchMax = 4;
  float allowed[4] = {0, 0, 1, 1};  // x, y, width, height (fractions of the face image)
  float anchor[2] = {0.5f, 0.5f};
  int32_t rect[4] = {0, 0, 0, 0};  // x, y, width, height (face-image pixels)
  float startScale = 1, scaleStep = 0.9f, minScale = 1;
  DetectionModelDesc detector;
};

// A "PART" or "ALLP" blob (format "PD31" or "PD32").
struct PartsModelDesc {
  std::string magic = "PART";
  std::string format = "PD32";
  std::string version = "TEST";
  int32_t faceWidth = 64;
  int32_t faceHeight = 64;
  float box[4] = {0, 0, 1, 1};  // search box: x, y, width, height (fractions of the face box)
  std::vector<float> references;
  float yawTolerance = 0.2f;
  std::vector<PartEntryDesc> entries;
};
std::vector<uint8_t> WritePartsBlob(const PartsModelDesc& model);

// A checker blob ("PART" with format "CHK1" or "CHK2"): K means of `dimension` floats,
// K row-major precision matrices and K constants.
struct CheckerModelDesc {
  std::string format = "CHK1";
  std::string version = "TEST";
  int32_t dimension = 9;
  float threshold = 0;
  std::vector<std::vector<float>> means;
  std::vector<std::vector<float>> precisions;
  std::vector<float> constants;
};
std::vector<uint8_t> WriteCheckerBlob(const CheckerModelDesc& model);

// A shape blob ("ALLP" with format "SHP1" or "SHP2"): four sub-models, each a mode count
// K, the 110 x K mode matrix (row-major), the 110-float mean and 30 limits.
struct ShapeSubModelDesc {
  int32_t modeCount = 0;
  std::vector<float> modes;   // 110 x modeCount
  std::vector<float> mean;    // 110
  std::vector<float> limits;  // up to 30
};
struct ShapeModelDesc {
  std::string format = "SHP1";
  std::string version = "TEST";
  ShapeSubModelDesc models[4];
};
std::vector<uint8_t> WriteShapeBlob(const ShapeModelDesc& model);

// An identification blob ("FEAT", format "RF01" or "RF02"). Records are 16 bytes each,
// blocks * per of them; weights and thresholds have `blocks` floats. The normaliser is a
// point model (kind 1: X, Y, Z of W2 * H2 points) or a depth map (kind 2: W2 * H2 bytes).
struct IdentifyModelDesc {
  bool rf02 = false;
  int width = 0, height = 0, kind = 1;
  float pitchMin = -1, pitchMax = 1, yawMin = -1, yawMax = 1;
  int blocks = 0, per = 0, jitterX = 0, jitterY = 0;
  float scoreScale = 1, bias = 0;
  std::vector<std::array<uint8_t, 16>> records;
  std::vector<float> weights, thresholds;
  int W1 = 0, H1 = 0, W2 = 0, H2 = 0;
  std::vector<float> X, Y, Z;   // kind 1
  std::vector<uint8_t> depth;   // kind 2
  float divisor = 1, offset = 0;
};
std::vector<uint8_t> WriteIdentifyBlob(const IdentifyModelDesc& model);

// A light identification blob ("FEAT", format "PDM2"). Nodes of kind 1 (compare) or 2
// (band) with k outputs; the normaliser as for IdentifyModelDesc.
struct LiteRecordDesc {
  uint16_t a = 0, b = 0;
  int16_t delta = 0;
  int16_t threshold = 0;  // kind 1
  int16_t lo = 0, hi = 0;  // kind 2
  uint64_t votes = 0;     // bit j: output j gains delta (else loses it)
};
struct LiteNodeDesc {
  int32_t kind = 1;
  int32_t outputs = 0;
  std::vector<LiteRecordDesc> records;
  std::vector<int32_t> bias;  // outputs values; missing ones are 0
};
struct IdentifyLiteModelDesc {
  int width = 0, height = 0, kind = 2;
  float pitchMin = -1, pitchMax = 1, yawMin = -1, yawMax = 1;
  int32_t windowWidth = 0, windowHeight = 0;
  int32_t divisor = 1, dimension = 0, constant = 0;
  uint32_t fourChannel = 0;
  std::vector<LiteNodeDesc> nodes;
  int W1 = 0, H1 = 0, W2 = 0, H2 = 0;
  std::vector<float> X, Y, Z;   // kind 1
  std::vector<uint8_t> depth;   // kind 2
  float divisorDepth = 1, offset = 0;
};
std::vector<uint8_t> WriteIdentifyLiteBlob(const IdentifyLiteModelDesc& model);

// An attribute blob ("ATTR", "PD31" or "PD32"): entries, each with a classifier written
// as a detection header, its stage entries (no children), node table and score table.
struct AttributeEntryDesc {
  int32_t code = 23;
  int32_t width = 20, height = 20;
  int32_t normalisation = 0;
  float yawMin = -4, yawMax = 4, pitchMin = -4, pitchMax = 4;
  uint32_t mirror = 0;
  DetectionModelDesc classifier;  // window, scale, threshold, flag, entries, nodes, scores
};
struct AttributeModelDesc {
  std::string format = "PD32";
  std::string version = "TEST";
  std::vector<AttributeEntryDesc> entries;
};
std::vector<uint8_t> WriteAttributeBlob(const AttributeModelDesc& model);

// An age blob ("AGET", "PD31" or "PD32"). A plain entry carries a tree (stage entries
// with children and margins, nodes of kinds 1 and 2) and two age bytes per tree entry;
// a mirror entry names the earlier entry whose tree and table it uses.
struct AgeEntryDesc {
  int32_t normalisation = 2;
  float yawMin = -4, yawMax = 4, pitchMin = -4, pitchMax = 4;
  uint32_t mirror = 0;  // nonzero: a mirror entry, no block of its own
  int32_t shares = 0;   // a mirror entry: the earlier entry whose tree and table it uses
  DetectionModelDesc tree;
  std::vector<uint8_t> table;  // 2 per tree entry; missing ones are 0
};
struct AgeModelDesc {
  std::string format = "PD32";
  std::string version = "TEST";
  std::vector<AgeEntryDesc> entries;
};
std::vector<uint8_t> WriteAgeBlob(const AgeModelDesc& model);

// The element array of an owning node of `kind` (for tests that evaluate single nodes).
std::vector<uint8_t> EncodeElements(int32_t kind, const std::vector<ElementDesc>& elements);

// Byte offsets of the parts of a blob written from `model` (for tests that corrupt one).
struct BlobOffsets {
  uint32_t body = 0, header = 0, entries = 0, childArrays = 0, nodeIndex = 0, scores = 0;
  std::vector<uint32_t> nodes;
};
BlobOffsets DetectionBlobOffsets(const DetectionModelDesc& model);

// Writes `bytes` to `path` through a temporary file and a rename. False on failure.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace compactface
