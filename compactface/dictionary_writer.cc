/*
 * Serialises model descriptions into little-endian blobs laid out in the order the dictionary
 * readers walk them. Every writer lays down a common header with the relocated flag 0 and writes
 * reserved slots as zero. The size, which counts the trailing size word, goes both at offset 4 and
 * as the last word. Write builds detection blobs and records where each part lands;
 * WriteDetectionBlob keeps its bytes and DetectionBlobOffsets keeps only those offsets. PutNodes
 * serves detection, parts and classifier blocks alike.
 */
#include "compactface/dictionary_writer.h"

#include <cstdio>
#include <cstring>

#include "compactface/node_kinds.h"

namespace compactface {
namespace {

// Always little-endian, independent of the host's byte order.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// Tags are exactly four bytes: a shorter tag is padded with spaces and a longer one cut to its
// first four characters.
void PutTag(std::vector<uint8_t>& out, const std::string& tag) {
  for (int i = 0; i < 4; ++i) out.push_back(i < int(tag.size()) ? uint8_t(tag[i]) : uint8_t(' '));
}
void PutFloat(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}

// Element bytes are laid out in three parts. First come the 16-bit positions: positionsPerSet of
// them, doubled for pair kinds. The test's fields follow, then a 32-bit r for kinds with reject.
void PutElement(std::vector<uint8_t>& out, const NodeKindInfo& info, const ElementDesc& e) {
  const int positions = info.positionsPerSet * (info.pair ? 2 : 1);
  for (int i = 0; i < positions; ++i) Put16(out, e.pos[i]);
  // After the positions, Diff adds 4 bytes and Diff2 adds 8. Bits adds 12: three thresholds, the
  // mask, a zero byte, the value and a zero 16-bit pad. Lut adds 28: four thresholds, nine table
  // values and a zero pad.
  switch (info.test) {
    case NodeTest::kDiff:
      Put16(out, uint16_t(e.w[0]));
      Put16(out, uint16_t(e.t[0]));
      break;
    case NodeTest::kDiff2:
      Put16(out, uint16_t(e.w[0]));
      Put16(out, uint16_t(e.w[1]));
      Put16(out, uint16_t(e.t[0]));
      Put16(out, uint16_t(e.t[1]));
      break;
    case NodeTest::kBits:
      for (int i = 0; i < 3; ++i) Put16(out, uint16_t(e.t[i]));
      out.push_back(e.mask);
      out.push_back(0);
      Put16(out, uint16_t(e.value));
      Put16(out, 0);
      break;
    case NodeTest::kLut:
      for (int i = 0; i < 4; ++i) Put16(out, uint16_t(e.t[i]));
      for (int i = 0; i < 9; ++i) Put16(out, uint16_t(e.table[i]));
      Put16(out, 0);
      break;
    case NodeTest::kNone:
      break;
  }
  if (info.reject) Put32(out, uint32_t(e.r));
}

// Gives the count a node stores. An owning kind stores its own list size. A sharing kind stores
// shareCount when that is not negative; otherwise it takes the count of the node `share` points
// back to, followed recursively. Recursion ends because that owner lies strictly before j: j = 5,
// share = -2 reads node 3, and node 3's 7 elements give 7.
int32_t OwnerCount(const DetectionModelDesc& m, size_t j) {
  const NodeDesc& n = m.nodes[j];
  if (!KindInfo(n.kind).second) return int32_t(n.elements.size());
  const int64_t owner = int64_t(j) + n.share;
  // An owner out of range (share 0 or positive, or reaching before node 0) gives 0 when no
  // shareCount is set.
  if (n.shareCount >= 0 || owner < 0 || owner >= int64_t(j)) return n.shareCount < 0 ? 0 : n.shareCount;
  return OwnerCount(m, size_t(owner));
}

// The nodes of a model, in index order; their offsets go to `nodeOffsets`.
void PutNodes(std::vector<uint8_t>& out, const DetectionModelDesc& m, std::vector<uint32_t>* nodeOffsets) {
  (*nodeOffsets).clear();
  for (size_t j = 0; j < m.nodes.size(); ++j) {
    const NodeDesc& node = m.nodes[j];
    const NodeKindInfo& info = KindInfo(node.kind);
    (*nodeOffsets).push_back(uint32_t(out.size()));
    // countOverride, when not negative, is written as the count even if it differs from the
    // elements emitted.
    const int32_t count = node.countOverride >= 0 ? node.countOverride : OwnerCount(m, j);
    Put32(out, 0);
    Put32(out, uint32_t(node.kind));
    Put32(out, uint32_t(count));
    Put32(out, uint32_t(node.bias));
    // A sharing node stores `share` in its elements word, the stored form the reader takes as a
    // negative relative node index, and emits no elements.
    if (info.second) {
      Put32(out, uint32_t(node.share));
      continue;
    }
    Put32(out, 0);
    if (info.test == NodeTest::kNone) continue;
    for (const ElementDesc& e : node.elements) PutElement(out, info, e);
  }
}

std::vector<uint8_t> Write(const DetectionModelDesc& m, BlobOffsets* offsets) {
  std::vector<uint8_t> out;
  // Only a four-character format ending in '1' is PD31. Any other format gets the 12 padding bytes
  // below and a body at offset 32.
  const bool pd31 = m.format.size() == 4 && m.format[3] == '1';
  PutTag(out, "FACE");
  Put32(out, 0);  // size, patched below
  PutTag(out, m.format);
  PutTag(out, m.version);
  Put32(out, 0);  // relocated
  if (!pd31) {
    for (int i = 0; i < 3; ++i) Put32(out, 0);
  }
  // The body starts with the model class and header slots, the score count, and the score and
  // percent slots, so the detection header lands at body + 20.
  offsets->body = uint32_t(out.size());
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, uint32_t(m.scores.size()));
  Put32(out, 0);
  Put32(out, 0);
  offsets->header = uint32_t(out.size());
  const int32_t n = int32_t(m.entries.size());
  Put32(out, uint32_t(n));
  Put32(out, uint32_t(m.windowWidth));
  Put32(out, uint32_t(m.windowHeight));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, uint32_t(m.scoreScale));
  Put32(out, uint32_t(m.defaultThreshold));
  Put32(out, m.multiChannel);

  // Parents come from the child lists. An entry listed under several parents keeps the last one,
  // and children out of range are skipped.
  std::vector<int32_t> parent(size_t(n), -1);
  for (int32_t e = 0; e < n; ++e) {
    for (int32_t c : m.entries[e].children) {
      if (c >= 0 && c < n) parent[c] = e;
    }
  }
  offsets->entries = uint32_t(out.size());
  for (int32_t e = 0; e < n; ++e) {
    const EntryDesc& d = m.entries[e];
    Put32(out, uint32_t(d.node >= 0 ? d.node : e));
    Put32(out, uint32_t(d.poseId));
    // explicitParent writes d.parent as given, even where it disagrees with the child lists.
    Put32(out, uint32_t(d.explicitParent ? d.parent : parent[e]));
    Put32(out, uint32_t(d.children.size()));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, uint32_t(d.restart));
  }
  // Entries are visited in order, and each contributes its children, then as many margins (0 where
  // missing). This is the order in which the reader assigns these arrays.
  offsets->childArrays = uint32_t(out.size());
  for (const EntryDesc& d : m.entries) {
    for (int32_t c : d.children) Put32(out, uint32_t(c));
    for (size_t i = 0; i < d.children.size(); ++i) {
      Put32(out, uint32_t(i < d.margins.size() ? d.margins[i] : 0));
    }
  }
  offsets->nodeIndex = uint32_t(out.size());
  for (int32_t j = 0; j < int32_t(m.nodes.size()); ++j) Put32(out, 0);
  PutNodes(out, m, &offsets->nodes);
  offsets->scores = uint32_t(out.size());
  for (float s : m.scores) PutFloat(out, s);
  // Percents are zero-padded or cut to the score count, so both arrays hold scores.size() floats.
  for (size_t i = 0; i < m.scores.size(); ++i) PutFloat(out, i < m.percents.size() ? m.percents[i] : 0.0f);
  // 200 bytes of content give a size of 204, stored as the last word and at offset 4.
  const uint32_t size = uint32_t(out.size() + 4);
  Put32(out, size);
  std::memcpy(&out[4], &size, 4);
  return out;
}

void PatchSize(std::vector<uint8_t>& out) {
  const uint32_t size = uint32_t(out.size() + 4);
  Put32(out, size);
  std::memcpy(&out[4], &size, 4);
}

// Unlike Write, which pads every format not ending in '1', this adds the 12 zero bytes only for a
// four-character format ending in '2'.
void PutCommonHeader(std::vector<uint8_t>& out, const std::string& magic, const std::string& format,
                     const std::string& version) {
  PutTag(out, magic);
  Put32(out, 0);  // size, patched at the end
  PutTag(out, format);
  PutTag(out, version);
  Put32(out, 0);  // relocated
  if (format.size() == 4 && format[3] == '2') {
    for (int i = 0; i < 3; ++i) Put32(out, 0);
  }
}

}  // namespace

// A parts blob holds the face size, entry count, box, references and yaw tolerance. One record per
// entry follows. After all records come each entry's stage entries, index slots and nodes, in
// entry order.
std::vector<uint8_t> WritePartsBlob(const PartsModelDesc& m) {
  std::vector<uint8_t> out;
  PutCommonHeader(out, m.magic, m.format, m.version);
  Put32(out, uint32_t(m.faceWidth));
  Put32(out, uint32_t(m.faceHeight));
  Put32(out, uint32_t(m.entries.size()));
  Put32(out, 0);
  for (float v : m.box) PutFloat(out, v);
  Put32(out, uint32_t(m.references.size()));
  Put32(out, 0);
  PutFloat(out, m.yawTolerance);
  for (float v : m.references) PutFloat(out, v);
  for (const PartEntryDesc& e : m.entries) {
    const DetectionModelDesc& d = e.detector;
    Put32(out, uint32_t(e.type));
    for (float v : {e.yawMin, e.yawMax, e.pitchMin, e.pitchMax}) PutFloat(out, v);
    for (float v : e.allowed) PutFloat(out, v);
    for (float v : e.anchor) PutFloat(out, v);
    for (int32_t v : e.rect) Put32(out, uint32_t(v));
    for (float v : {e.startScale, e.scaleStep, e.minScale}) PutFloat(out, v);
    // Each record ends with a zero slot and an 8-word detection header whose entries and
    // node-index words are zero.
    Put32(out, 0);
    Put32(out, uint32_t(d.entries.size()));
    Put32(out, uint32_t(d.windowWidth));
    Put32(out, uint32_t(d.windowHeight));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, uint32_t(d.scoreScale));
    Put32(out, uint32_t(d.defaultThreshold));
    Put32(out, d.multiChannel);
  }
  for (const PartEntryDesc& e : m.entries) {
    const DetectionModelDesc& d = e.detector;
    for (size_t j = 0; j < d.entries.size(); ++j) {
      const EntryDesc& s = d.entries[j];
      Put32(out, uint32_t(s.node >= 0 ? s.node : int32_t(j)));
      Put32(out, uint32_t(s.poseId));
      // Parents are -1 unless explicit, and no child or margin arrays are emitted between the
      // entries and the index slots.
      Put32(out, uint32_t(s.explicitParent ? s.parent : -1));
      Put32(out, uint32_t(s.children.size()));
      Put32(out, 0);
      Put32(out, 0);
      Put32(out, uint32_t(s.restart));
    }
    for (size_t j = 0; j < d.nodes.size(); ++j) Put32(out, 0);
    std::vector<uint32_t> nodes;
    PutNodes(out, d, &nodes);
  }
  PatchSize(out);
  return out;
}

// The checker blob has magic PART: mean count, dimension, three zero slots and the threshold, then
// all means, all precisions and the constants, each flattened in order.
std::vector<uint8_t> WriteCheckerBlob(const CheckerModelDesc& m) {
  std::vector<uint8_t> out;
  PutCommonHeader(out, "PART", m.format, m.version);
  Put32(out, uint32_t(m.means.size()));
  Put32(out, uint32_t(m.dimension));
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  PutFloat(out, m.threshold);
  for (const auto& v : m.means) for (float f : v) PutFloat(out, f);
  for (const auto& v : m.precisions) for (float f : v) PutFloat(out, f);
  for (float f : m.constants) PutFloat(out, f);
  PatchSize(out);
  return out;
}

std::vector<uint8_t> WriteShapeBlob(const ShapeModelDesc& m) {
  std::vector<uint8_t> out;
  PutCommonHeader(out, "ALLP", m.format, m.version);
  for (const ShapeSubModelDesc& s : m.models) {
    Put32(out, uint32_t(s.modeCount));
    // Each sub-model has a fixed size: a count word plus 3300 + 110 + 30 floats, 13764 bytes.
    // Short arrays are padded with zeros and longer ones cut.
    for (size_t i = 0; i < 3300; ++i) PutFloat(out, i < s.modes.size() ? s.modes[i] : 0.0f);
    for (size_t i = 0; i < 110; ++i) PutFloat(out, i < s.mean.size() ? s.mean[i] : 0.0f);
    for (size_t i = 0; i < 30; ++i) PutFloat(out, i < s.limits.size() ? s.limits[i] : 0.0f);
  }
  PatchSize(out);
  return out;
}

std::vector<uint8_t> WriteDetectionBlob(const DetectionModelDesc& model) {
  BlobOffsets offsets;
  return Write(model, &offsets);
}

std::vector<uint8_t> EncodeElements(int32_t kind, const std::vector<ElementDesc>& elements) {
  std::vector<uint8_t> out;
  const NodeKindInfo& info = KindInfo(kind);
  for (const ElementDesc& e : elements) PutElement(out, info, e);
  return out;
}

BlobOffsets DetectionBlobOffsets(const DetectionModelDesc& model) {
  BlobOffsets offsets;
  Write(model, &offsets);
  return offsets;
}

// Writes path + ".tmp" and only then renames it over path, so the rename is the only step that
// touches the target.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, so the handle is released. Any failure removes the
  // temporary file.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

namespace {
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(b, v);
}
// The normaliser block: W1, H1, W2, H2, n, three slots (kind 2: the depth slot, divisor
// and offset), then the arrays.
void PutNormaliser(std::vector<uint8_t>& b, int kind, int W1, int H1, int W2, int H2,
                   const std::vector<float>& X, const std::vector<float>& Y,
                   const std::vector<float>& Z, const std::vector<uint8_t>& depth, float divisor,
                   float offset) {
  PutU32(b, uint32_t(W1)), PutU32(b, uint32_t(H1)), PutU32(b, uint32_t(W2)), PutU32(b, uint32_t(H2));
  PutU32(b, uint32_t(W2 * H2));
  PutU32(b, 0);
  // Kind 2 stores the divisor and offset as floats followed by the raw depth bytes, which can
  // leave the length unaligned until FinishBlob pads it. Other kinds get two zero words and the X,
  // Y and Z arrays.
  if (kind == 2) {
    PutF32(b, divisor), PutF32(b, offset);
    b.insert(b.end(), depth.begin(), depth.end());
  } else {
    PutU32(b, 0), PutU32(b, 0);
    for (float v : X) PutF32(b, v);
    for (float v : Y) PutF32(b, v);
    for (float v : Z) PutF32(b, v);
  }
}

void FinishBlob(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
  const uint32_t size = uint32_t(b.size() + 4);
  PutU32(b, size);
  std::memcpy(b.data() + 4, &size, 4);
}

// A classifier block: 8 bytes for the model object, the 32-byte header, the stage
// entries, the child and margin arrays (when `children`), the node index and the nodes.
void PutClassifierBlock(std::vector<uint8_t>& out, const DetectionModelDesc& d, bool children) {
  // The model object comes first: class word and header offset, both 0 until relocation.
  Put32(out, 0);
  Put32(out, 0);
  const int32_t n = int32_t(d.entries.size());
  Put32(out, uint32_t(n));
  Put32(out, uint32_t(d.windowWidth));
  Put32(out, uint32_t(d.windowHeight));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, uint32_t(d.scoreScale));
  Put32(out, uint32_t(d.defaultThreshold));
  Put32(out, d.multiChannel);
  for (int32_t j = 0; j < n; ++j) {
    const EntryDesc& s = d.entries[j];
    Put32(out, uint32_t(s.node >= 0 ? s.node : j));
    Put32(out, uint32_t(s.poseId));
    // childCount is always children.size(), but the arrays themselves follow only when `children`
    // is set.
    Put32(out, uint32_t(s.explicitParent ? s.parent : -1));
    Put32(out, uint32_t(s.children.size()));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, uint32_t(s.restart));
  }
  if (children) {
    for (const EntryDesc& s : d.entries) {
      for (int32_t c : s.children) Put32(out, uint32_t(c));
      for (size_t i = 0; i < s.children.size(); ++i) {
        Put32(out, uint32_t(i < s.margins.size() ? s.margins[i] : 0));
      }
    }
  }
  for (size_t j = 0; j < d.nodes.size(); ++j) Put32(out, 0);
  std::vector<uint32_t> nodes;
  PutNodes(out, d, &nodes);
}

}  // namespace

// The common header is padded to 32 bytes. Next come the image bytes and pose ranges, then the
// classifier header with zero node-array and normaliser slots. One zero index slot per node
// follows, then the nodes and the normaliser.
std::vector<uint8_t> WriteIdentifyLiteBlob(const IdentifyLiteModelDesc& m) {
  std::vector<uint8_t> b;
  PutU32(b, 0x54414546u);  // "FEAT"
  PutU32(b, 0);            // size, patched below
  PutU32(b, 0x324D4450u);  // "PDM2"
  PutU32(b, 0x30303031u);  // version "1000"
  PutU32(b, 0);            // relocated flag
  b.resize(32, 0);
  b.push_back(uint8_t(m.width));
  b.push_back(uint8_t(m.height));
  b.push_back(uint8_t(m.kind));
  b.push_back(0);
  PutF32(b, m.pitchMin), PutF32(b, m.pitchMax), PutF32(b, m.yawMin), PutF32(b, m.yawMax);
  PutU32(b, uint32_t(m.nodes.size()));
  PutU32(b, uint32_t(m.windowWidth)), PutU32(b, uint32_t(m.windowHeight));
  PutU32(b, 0);  // node array slot
  PutU32(b, uint32_t(m.divisor)), PutU32(b, uint32_t(m.dimension)), PutU32(b, uint32_t(m.constant));
  PutU32(b, m.fourChannel);
  PutU32(b, 0);  // normaliser slot
  for (size_t i = 0; i < m.nodes.size(); ++i) PutU32(b, 0);
  for (const LiteNodeDesc& n : m.nodes) {
    PutU32(b, 0);
    PutU32(b, uint32_t(n.kind));
    PutU32(b, uint32_t(n.records.size()));
    PutU32(b, uint32_t(n.outputs));
    PutU32(b, 0), PutU32(b, 0);
    // A record is three 16-bit values, then either a zero pad with lo and hi for kind 2 or the
    // threshold otherwise, then eight bytes of votes, low byte first. That makes 20 bytes for kind
    // 2 and 16 otherwise.
    for (const LiteRecordDesc& r : n.records) {
      Put16(b, r.a), Put16(b, r.b), Put16(b, uint16_t(r.delta));
      if (n.kind == 2) {
        Put16(b, 0), Put16(b, uint16_t(r.lo)), Put16(b, uint16_t(r.hi));
      } else {
        Put16(b, uint16_t(r.threshold));
      }
      for (int i = 0; i < 8; ++i) b.push_back(uint8_t(r.votes >> (8 * i)));
    }
    // Writes exactly `outputs` bias words, using zero past the end of the bias list.
    for (int j = 0; j < n.outputs; ++j) PutU32(b, uint32_t(j < int(n.bias.size()) ? n.bias[j] : 0));
  }
  PutNormaliser(b, m.kind, m.W1, m.H1, m.W2, m.H2, m.X, m.Y, m.Z, m.depth, m.divisorDepth, m.offset);
  FinishBlob(b);
  return b;
}

std::vector<uint8_t> WriteAttributeBlob(const AttributeModelDesc& m) {
  std::vector<uint8_t> out;
  PutCommonHeader(out, "ATTR", m.format, m.version);
  Put32(out, uint32_t(m.entries.size()));
  Put32(out, 0);
  // Each entry gets a 48-byte record: code, size, normalisation, yaw and pitch ranges, mirror and
  // three zero slots.
  for (const AttributeEntryDesc& e : m.entries) {
    Put32(out, uint32_t(e.code));
    Put32(out, uint32_t(e.width));
    Put32(out, uint32_t(e.height));
    Put32(out, uint32_t(e.normalisation));
    for (float v : {e.yawMin, e.yawMax, e.pitchMin, e.pitchMax}) PutFloat(out, v);
    Put32(out, e.mirror);
    for (int i = 0; i < 3; ++i) Put32(out, 0);
  }
  for (const AttributeEntryDesc& e : m.entries) {
    const DetectionModelDesc& d = e.classifier;
    // The classifier block carries no child arrays. Its score table follows: count, two zero
    // slots, scores, and percents padded to the same length.
    PutClassifierBlock(out, d, false);
    Put32(out, uint32_t(d.scores.size()));
    Put32(out, 0);
    Put32(out, 0);
    for (float v : d.scores) PutFloat(out, v);
    for (size_t i = 0; i < d.scores.size(); ++i) PutFloat(out, i < d.percents.size() ? d.percents[i] : 0.0f);
  }
  FinishBlob(out);
  return out;
}

std::vector<uint8_t> WriteAgeBlob(const AgeModelDesc& m) {
  std::vector<uint8_t> out;
  PutCommonHeader(out, "AGET", m.format, m.version);
  Put32(out, uint32_t(m.entries.size()));
  Put32(out, 0);
  for (const AgeEntryDesc& e : m.entries) {
    Put32(out, uint32_t(e.normalisation));
    for (float v : {e.yawMin, e.yawMax, e.pitchMin, e.pitchMax}) PutFloat(out, v);
    Put32(out, e.mirror);
    Put32(out, 0);
    // A mirrored entry writes its `shares` value into both of the last two words of its 36-byte
    // record and gets no block of its own. Other entries write 0 there.
    const uint32_t shared = e.mirror ? uint32_t(e.shares) : 0;
    Put32(out, shared);
    Put32(out, shared);
  }
  for (const AgeEntryDesc& e : m.entries) {
    if (e.mirror) continue;
    PutClassifierBlock(out, e.tree, true);
    // The table that follows each block is 2 bytes per stage entry, zero-padded or cut from
    // e.table.
    for (size_t i = 0; i < 2 * e.tree.entries.size(); ++i) out.push_back(i < e.table.size() ? e.table[i] : 0);
  }
  FinishBlob(out);
  return out;
}

std::vector<uint8_t> WriteIdentifyBlob(const IdentifyModelDesc& m) {
  std::vector<uint8_t> b;
  PutU32(b, 0x54414546u);  // "FEAT"
  PutU32(b, 0);            // size, patched below
  // rf02 selects both the format word and the padding of the common header to 32 bytes. Without
  // rf02 the body starts at offset 20.
  PutU32(b, m.rf02 ? 0x32304652u : 0x31304652u);
  PutU32(b, 0x30303031u);  // version "1000"
  PutU32(b, 0);            // relocated flag
  if (m.rf02) b.resize(32, 0);
  b.push_back(uint8_t(m.width));
  b.push_back(uint8_t(m.height));
  b.push_back(uint8_t(m.kind));
  b.push_back(0);
  PutF32(b, m.pitchMin), PutF32(b, m.pitchMax), PutF32(b, m.yawMin), PutF32(b, m.yawMax);
  PutU32(b, uint32_t(m.blocks));
  b.push_back(uint8_t(m.per));
  b.push_back(0);
  b.push_back(uint8_t(m.jitterX));
  b.push_back(uint8_t(m.jitterY));
  PutU32(b, 0), PutU32(b, 0);  // record and normaliser slots
  PutF32(b, m.scoreScale);
  PutU32(b, 0), PutU32(b, 0), PutU32(b, 0);  // array slots
  PutF32(b, m.bias);
  // Records are copied as raw bytes. Three per-block float arrays follow: weights (zero-padded),
  // an all-zero array, and thresholds.
  for (const auto& r : m.records) b.insert(b.end(), r.begin(), r.end());
  for (int i = 0; i < m.blocks; ++i) PutF32(b, i < int(m.weights.size()) ? m.weights[i] : 0.0f);
  for (int i = 0; i < m.blocks; ++i) PutF32(b, 0.0f);
  for (int i = 0; i < m.blocks; ++i) PutF32(b, i < int(m.thresholds.size()) ? m.thresholds[i] : 0.0f);
  PutNormaliser(b, m.kind, m.W1, m.H1, m.W2, m.H2, m.X, m.Y, m.Z, m.depth, m.divisor, m.offset);
  while (b.size() % 4) b.push_back(0);
  const uint32_t size = uint32_t(b.size() + 4);
  PutU32(b, size);
  std::memcpy(b.data() + 4, &size, 4);
  return b;
}

}  // namespace compactface
