// Detection dictionary blobs: layout, validation and relocation.
//
// A blob starts with the common header {magic, size, format, version, relocated} and
// ends with its size repeated. A detection blob has magic "FACE" and format "PD31" (body
// at offset 20) or "PD32" (body at 32). The body holds, in order: the model word pair,
// the score table words, the 32-byte header {nodeCount, windowWidth, windowHeight,
// entries, nodeIndex, scoreScale, defaultThreshold, multiChannel}, nodeCount stage
// entries of seven words {node, poseId, parent, childCount, children, margins, restart},
// the child and margin arrays of the entries that have children, the node index, the
// nodes, and the score and percent arrays.
//
// Words called reserved receive references when the blob is first used ("relocation").
// References are stored as 32-bit offsets from the blob start, so a relocated blob is
// the same bytes on 32-bit and 64-bit hosts (and stays valid when copied elsewhere).
//
// Before its first byte is rewritten a blob is checked completely: every count, offset,
// child and parent index, sharing reference and pixel position. A refused blob stays
// unchanged. Relocation happens once per blob, under a lock, and publishes the relocated
// flag last, so that concurrent first calls on one shared blob are safe. A blob that
// says it is relocated is checked again on every use (a read-only pass that also
// verifies each stored reference), so no blob bytes are ever trusted blindly.
#pragma once

#include <cstdint>
#include <mutex>

#include "compactface/bytes.h"

#include "compactface/kface.h"
#include "compactface/node_kinds.h"
#include "compactface/score_table.h"

namespace compactface {

constexpr int kMaxStageEntries = 91;
constexpr uint32_t kMagicFace = 0x45434146u;   // "FACE"
constexpr uint32_t kFormatPD31 = 0x31334450u;  // "PD31"
constexpr uint32_t kFormatPD32 = 0x32334450u;  // "PD32"
constexpr uint32_t kModelClassTag = 0x4D44464Bu;  // class word of the model object, "KFDM"

// Offsets inside the common header and the detection body.
namespace blob {
constexpr uint32_t kMagic = 0, kSize = 4, kFormat = 8, kVersion = 12, kRelocated = 16;
constexpr uint32_t kBodyPD31 = 20, kBodyPD32 = 32;
// relative to the body
constexpr uint32_t kModelClass = 0, kModelHeader = 4, kScoreCount = 8, kScoreRef = 12,
                   kPercentRef = 16, kHeader = 20, kEntries = 52;
// relative to the header
constexpr uint32_t kNodeCount = 0, kWindowWidth = 4, kWindowHeight = 8, kEntriesRef = 12,
                   kNodeIndexRef = 16, kScoreScale = 20, kDefaultThreshold = 24,
                   kMultiChannel = 28;
constexpr uint32_t kEntrySize = 28;
// relative to an entry
constexpr uint32_t kEntryNode = 0, kEntryPose = 4, kEntryParent = 8, kEntryChildCount = 12,
                   kEntryChildren = 16, kEntryMargins = 20, kEntryRestart = 24;
// relative to a node
constexpr uint32_t kNodeType = 0, kNodeKind = 4, kNodeCount_ = 8, kNodeBias = 12,
                   kNodeElements = 16;
}  // namespace blob

struct StageEntry {
  int32_t node;
  int32_t poseId;
  int32_t parent;
  int32_t childCount;
  const uint8_t* children;  // childCount i32, or null
  const uint8_t* margins;   // childCount i32, or null
  int32_t restart;
};

// Everything the detection model needs, read from a checked blob.
struct DetectionDictionary {
  const uint8_t* blob = nullptr;
  int32_t nodeCount = 0;
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  int32_t scoreScale = 0;
  int32_t defaultThreshold = 0;
  bool multiChannel = false;
  StageEntry entries[kMaxStageEntries];
  NodeRef nodes[kMaxStageEntries];
  KFaceScoreTable scoreTable;
};

// One node table: the node-index slots and the nodes after them, as offsets from the
// blob start. Detection blobs hold one; parts blobs one per entry.
struct NodeTableLayout {
  uint32_t nodeIndex = 0;
  uint32_t nodes[kMaxStageEntries] = {};
  uint32_t elements[kMaxStageEntries] = {};
  uint64_t end = 0;  // first byte after the last node
};

// Bit k set: node kind k may appear in the table.
constexpr uint64_t kAllNodeKinds = ~uint64_t(0);

// Checks the n index slots at `cursor` and the n nodes after them, within the first
// `contentEnd` bytes of the blob: kinds in `allowedKinds` that exist, counts that fit,
// element positions inside a window of `windowBytes`, and sharing nodes that read an
// earlier node of their pair's first kind. `relocated` selects how a sharing node's
// elements word is read (stored: a negative relative node index; relocated: the offset
// of the elements it shares).
bool InspectNodeTable(const uint8_t* data, uint64_t contentEnd, uint64_t cursor, int32_t n,
                      uint32_t windowBytes, uint64_t allowedKinds, bool relocated,
                      NodeTableLayout* out);

// Calls f(offset, value) for every reserved word of the table and the value relocation
// stores there: the index slots, the nodes' class words and their elements words.
template <class F>
void NodeTableReferences(const uint8_t* data, const NodeTableLayout& t, int32_t n, F f) {
  for (int32_t j = 0; j < n; ++j) {
    f(t.nodeIndex + 4 * uint32_t(j), t.nodes[j]);
    f(t.nodes[j] + blob::kNodeType, NodeClassOf(LoadI32(data + t.nodes[j] + blob::kNodeKind)));
    f(t.nodes[j] + blob::kNodeElements, t.elements[j]);
  }
}

// Fills the node views of a checked table.
void FillNodes(const uint8_t* data, const NodeTableLayout& t, int32_t n, NodeRef* nodes);

// The window-byte limit of element positions for a window of this size.
uint32_t WindowBytes(int32_t windowWidth, int32_t windowHeight, bool multiChannel);

// Serialises the first relocation of every blob; a relocated blob is only read.
std::mutex& RelocationMutex();

// Relocates a blob on its first use and checks it on every later one. `references(
// relocated, visit)` walks the blob's reference slots, calling visit(offset, value)
// with the value each slot holds once relocated, and returns false for a blob it
// refuses. The first caller walks the whole blob before writing a byte, then writes
// every slot and sets the relocated flag, under the shared lock; later callers check
// that each slot still holds its value. Returns 0 or KFACE_ERR_DICTIONARY (the blob
// unchanged).
template <class References>
uint32_t RelocateOnce(uint8_t* data, References&& references) {
  uint32_t* flag = reinterpret_cast<uint32_t*>(data + blob::kRelocated);
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 1) {
    std::lock_guard<std::mutex> lock(RelocationMutex());
    if (__atomic_load_n(flag, __ATOMIC_RELAXED) != 1) {
      if (!references(false, [](uint32_t, uint32_t) {})) return KFACE_ERR_DICTIONARY;
      references(false, [&](uint32_t o, uint32_t v) { StoreU32(data + o, v); });
      __atomic_store_n(flag, 1u, __ATOMIC_RELEASE);
      return 0;
    }
  }
  bool match = true;
  if (!references(true, [&](uint32_t o, uint32_t v) { match &= LoadU32(data + o) == v; }) || !match)
    return KFACE_ERR_DICTIONARY;
  return 0;
}

// Checks the blob and relocates it on first use. Returns 0 and fills `out`, or
// KFACE_ERR_DICTIONARY leaving the blob unchanged.
uint32_t GetDetectionDictionary(kFaceDictionary* blob, DetectionDictionary* out);

}  // namespace compactface
