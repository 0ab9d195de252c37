/*
 * Validates a parts dictionary, of magic "PART" or the all-parts magic and format PD31 or PD32,
 * and reads its header into a KFacePartsModel. Walk checks each detector entry, its stage entries
 * and its node table against the blob end, keeping a cursor through the data that follows the
 * entry array. References reuses that walk to list every reserved word and the offset it should
 * receive, and GetPartsDictionary hands it to RelocateOnce. entry and entryDictionary later read a
 * single entry, and entryDictionary follows the stored words, so both need a successful
 * GetPartsDictionary on the blob first.
 */
#include "compactface/parts_dictionary.h"

#include <cmath>

#include "compactface/bytes.h"

namespace compactface {
namespace {

using namespace partsblob;

// This is a bit set of the node kinds a part detector's table may use: kinds 8, 11 and 12.
constexpr uint64_t kPartNodeKinds = (uint64_t(1) << 8) | (uint64_t(1) << 11) | (uint64_t(1) << 12);
constexpr uint32_t kLimit = 65535;  // face image and window sides

// The range is inclusive, and NaN fails both comparisons.
bool InUnit(float v) { return v >= 0 && v <= 1; }

// Walks the whole blob; for every entry, once its node table has passed, calls
// onEntry(entryOffset, stageEntries, table, nodeCount). False on the first fault.
template <class F>
bool Walk(const uint8_t* data, bool relocated, KFacePartsModel* m, F onEntry) {
  const uint32_t size = LoadU32(data + blob::kSize);
  const uint32_t format = LoadU32(data + blob::kFormat);
  // GetPartsDictionary has already limited the format to the two known ones.
  const uint32_t b = format == kFormatPD31 ? blob::kBodyPD31 : blob::kBodyPD32;
  // The size must hold the body up to the references, plus the trailing size word.
  if (size % 4 != 0 || uint64_t(size) < uint64_t(b) + kReferences + 4) return false;
  const uint64_t end = size - 4;  // the trailing size word is not content
  m->magic = LoadU32(data + blob::kMagic);
  m->body = b;
  m->faceWidth = LoadI32(data + b + kFaceWidth);
  m->faceHeight = LoadI32(data + b + kFaceHeight);
  m->entryCount = LoadI32(data + b + kEntryCount);
  m->referenceCount = LoadI32(data + b + kReferenceCount);
  m->boxX = LoadF32(data + b + kBoxX);
  m->boxY = LoadF32(data + b + kBoxY);
  m->boxWidth = LoadF32(data + b + kBoxWidth);
  m->boxHeight = LoadF32(data + b + kBoxHeight);
  m->yawTolerance = LoadF32(data + b + kYawTolerance);
  if (m->faceWidth < 1 || m->faceHeight < 1 || uint32_t(m->faceWidth) > kLimit ||
      uint32_t(m->faceHeight) > kLimit) {
    return false;
  }
  if (m->entryCount < 0 || m->referenceCount < 0) return false;
  // Fixed-size entries follow referenceCount reference floats. Each entry's stage entries and node
  // table then follow the whole entry array, in entry order. The sums are taken in 64 bits so
  // large counts cannot wrap.
  const uint64_t entries = uint64_t(b) + kReferences + 4ull * uint64_t(m->referenceCount);
  uint64_t cursor = entries + uint64_t(kPartEntrySize) * uint64_t(m->entryCount);
  if (cursor > end) return false;
  m->maxWindow = 0;
  for (int32_t i = 0; i < m->entryCount; ++i) {
    const uint64_t e = entries + uint64_t(kPartEntrySize) * i;
    const uint8_t* p = data + e;
    const int32_t rx = LoadI32(p + kRectX), ry = LoadI32(p + kRectY);
    const int32_t rw = LoadI32(p + kRectWidth), rh = LoadI32(p + kRectHeight);
    const uint8_t* h = p + kHeader;
    const int32_t n = LoadI32(h + blob::kNodeCount);
    const int32_t winW = LoadI32(h + blob::kWindowWidth), winH = LoadI32(h + blob::kWindowHeight);
    if (n < 1 || n > kMaxStageEntries) return false;
    if (winW < 1 || winH < 1 || uint32_t(winW) > kLimit || uint32_t(winH) > kLimit) return false;
    // The rectangle lies inside the face image and holds at least one window.
    if (rx < 0 || ry < 0 || rw < winW || rh < winH || int64_t(rx) + rw > m->faceWidth ||
        int64_t(ry) + rh > m->faceHeight) {
      return false;
    }
    const float start = LoadF32(p + kStartScale), step = LoadF32(p + kScaleStep);
    const float minScale = LoadF32(p + kMinScale);
    // The start scale must be in (0, 1], and the step and minimum scale in [0, 1].
    if (!(start > 0 && start <= 1) || !InUnit(step) || !InUnit(minScale)) return false;
    // maxWindow ends as the widest window of any entry.
    if (winW > m->maxWindow) m->maxWindow = winW;

    const uint64_t stage = cursor;
    if (stage + uint64_t(blob::kEntrySize) * n > end) return false;
    for (int32_t s = 0; s < n; ++s) {
      const uint8_t* se = data + stage + uint64_t(blob::kEntrySize) * s;
      const int32_t node = LoadI32(se + blob::kEntryNode);
      const int32_t parent = LoadI32(se + blob::kEntryParent);
      // Node and parent must index this entry's table, and parent -1 is allowed.
      if (node < 0 || node >= n || parent < -1 || parent >= n) return false;
      // Children of a part detector's stage entries are never relocated.
      if (LoadI32(se + blob::kEntryChildCount) > 0) return false;
    }
    cursor = stage + uint64_t(blob::kEntrySize) * n;
    NodeTableLayout table;
    const uint32_t windowBytes = WindowBytes(winW, winH, LoadU32(h + blob::kMultiChannel) != 0);
    // InspectNodeTable checks the n nodes found at the cursor against the window size and the
    // allowed kinds. relocated tells it whether the reserved words already hold offsets.
    if (!InspectNodeTable(data, end, cursor, n, windowBytes, kPartNodeKinds, relocated, &table)) {
      return false;
    }
    cursor = table.end;
    // The callback runs only after an entry has fully passed, but callbacks for earlier entries
    // have already run when a later entry fails.
    onEntry(uint32_t(e), uint32_t(stage), table, n);
  }
  return true;
}

// The reserved words of the blob and what relocation stores in them.
template <class F>
bool References(const uint8_t* data, bool relocated, KFacePartsModel* m, F f) {
  // For each entry, the reserved words are the stage entry reference, the node index reference and
  // the node table's own references. The body's two words follow.
  bool ok = Walk(data, relocated, m, [&](uint32_t e, uint32_t stage, const NodeTableLayout& t, int32_t n) {
    f(e + kHeader + blob::kEntriesRef, stage);
    f(e + kHeader + blob::kNodeIndexRef, t.nodeIndex);
    NodeTableReferences(data, t, n, f);
  });
  if (!ok) return false;
  f(m->body + kReferencesRef, m->body + kReferences);
  f(m->body + kEntriesRef, m->body + kReferences + 4 * uint32_t(m->referenceCount));
  return true;
}

}  // namespace

// i is expected to lie in 0 to referenceCount - 1.
float KFacePartsModel::reference(int i) const {
  return LoadF32(blob + body + kReferences + 4 * uint32_t(i));
}

KFacePartEntry KFacePartsModel::entry(int i) const {
  // The entry is found by arithmetic from the body, not through the stored entries reference.
  const uint8_t* p = blob + body + kReferences + 4 * uint32_t(referenceCount) + uint32_t(kPartEntrySize) * uint32_t(i);
  KFacePartEntry e;
  e.type = LoadI32(p + kType);
  e.yawMin = LoadF32(p + kYawMin);
  e.yawMax = LoadF32(p + kYawMax);
  e.pitchMin = LoadF32(p + kPitchMin);
  e.pitchMax = LoadF32(p + kPitchMax);
  e.allowedX = LoadF32(p + kAllowedX);
  e.allowedY = LoadF32(p + kAllowedY);
  e.allowedWidth = LoadF32(p + kAllowedWidth);
  e.allowedHeight = LoadF32(p + kAllowedHeight);
  e.anchorX = LoadF32(p + kAnchorX);
  e.anchorY = LoadF32(p + kAnchorY);
  e.rectX = LoadI32(p + kRectX);
  e.rectY = LoadI32(p + kRectY);
  e.rectWidth = LoadI32(p + kRectWidth);
  e.rectHeight = LoadI32(p + kRectHeight);
  e.startScale = LoadF32(p + kStartScale);
  e.scaleStep = LoadF32(p + kScaleStep);
  e.minScale = LoadF32(p + kMinScale);
  e.scoreScale = LoadI32(p + kHeader + blob::kScoreScale);
  return e;
}

void KFacePartsModel::entryDictionary(int i, DetectionDictionary* out) const {
  const uint8_t* p = blob + body + kReferences + 4 * uint32_t(referenceCount) + uint32_t(kPartEntrySize) * uint32_t(i);
  const uint8_t* h = p + kHeader;
  out->blob = blob;
  out->nodeCount = LoadI32(h + blob::kNodeCount);
  out->windowWidth = LoadI32(h + blob::kWindowWidth);
  out->windowHeight = LoadI32(h + blob::kWindowHeight);
  out->scoreScale = LoadI32(h + blob::kScoreScale);
  out->defaultThreshold = LoadI32(h + blob::kDefaultThreshold);
  out->multiChannel = LoadU32(h + blob::kMultiChannel) != 0;
  // The stage entries and the node index are reached through the stored offsets, so the blob must
  // already be relocated.
  const uint8_t* stage = blob + LoadU32(h + blob::kEntriesRef);
  const uint8_t* index = blob + LoadU32(h + blob::kNodeIndexRef);
  NodeTableLayout t;
  t.nodeIndex = LoadU32(h + blob::kNodeIndexRef);
  for (int32_t j = 0; j < out->nodeCount; ++j) {
    const uint8_t* se = stage + blob::kEntrySize * uint32_t(j);
    StageEntry& s = out->entries[j];
    s.node = LoadI32(se + blob::kEntryNode);
    s.poseId = LoadI32(se + blob::kEntryPose);
    s.parent = LoadI32(se + blob::kEntryParent);
    s.childCount = LoadI32(se + blob::kEntryChildCount);
    s.children = s.margins = nullptr;
    s.restart = LoadI32(se + blob::kEntryRestart);
    t.nodes[j] = LoadU32(index + 4 * uint32_t(j));
    t.elements[j] = LoadU32(blob + t.nodes[j] + blob::kNodeElements);
  }
  FillNodes(blob, t, out->nodeCount, out->nodes);
  // Part detectors start from a default score table.
  out->scoreTable = KFaceScoreTable();
}

uint32_t GetPartsDictionary(kFaceDictionary* dictionary, KFacePartsModel* model) {
  uint8_t* data = reinterpret_cast<uint8_t*>(dictionary);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  const uint32_t magic = LoadU32(data + blob::kMagic);
  if (magic != kMagicPart && magic != kMagicAllp) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + blob::kFormat);
  if (format != kFormatPD31 && format != kFormatPD32) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + blob::kSize);
  // Only the size word is checked here; Walk checks every body bound against it.
  if (size < 24 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;

  KFacePartsModel m;
  m.blob = data;
  const uint32_t rc = RelocateOnce(
      data, [&](bool relocated, auto&& visit) { return References(data, relocated, &m, visit); });
  // The model is copied out only on success, so a failed call leaves *model unchanged.
  if (rc == 0) *model = m;
  return rc;
}

}  // namespace compactface
