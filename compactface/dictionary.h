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

// Checks the blob and relocates it on first use. Returns 0 and fills `out`, or
// KFACE_ERR_DICTIONARY leaving the blob unchanged.
uint32_t GetDetectionDictionary(kFaceDictionary* blob, DetectionDictionary* out);

}  // namespace compactface
