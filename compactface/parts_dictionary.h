// Parts dictionary blobs ("PART" four-part models, "ALLP" all-parts models): layout,
// validation and relocation.
//
// Common header {magic, size, format "PD31"/"PD32", version, relocated}; the body starts
// at 20 (PD31) or 32 (PD32):
//   0 faceWidth W0, 4 faceHeight H0, 8 entryCount E, 12 entries (reserved),
//   16..28 search box {x, y, width, height} (fractions of the face box),
//   32 referenceCount R, 36 references (reserved), 40 yawTolerance,
//   44 R reference yaws, then E entries of 108 bytes, then each entry's node table.
// An entry: type, yaw and pitch ranges, the allowed box and the anchor (fractions of the
// face image), the search rectangle (face-image pixels), startScale, scaleStep, minScale,
// a reserved word, and at 76 a 32-byte detection header {nodeCount, windowWidth,
// windowHeight, entries, nodeIndex, scoreScale, defaultThreshold, multiChannel}.
// A node table: nodeCount stage entries of 28 bytes, nodeCount index slots, the nodes
// (kinds 8, 11 and 12 only).
//
// As with detection blobs, references are 32-bit offsets from the blob start and the
// whole blob is checked before its first byte is rewritten; a refused blob is unchanged.
// Part detectors evaluate single-entry stage trees: a stage entry with children is refused.
#pragma once

#include <cstdint>

#include "compactface/dictionary.h"
#include "compactface/kface.h"

namespace compactface {

constexpr uint32_t kMagicPart = 0x54524150u;  // "PART"
constexpr uint32_t kMagicAllp = 0x504C4C41u;  // "ALLP"
constexpr int kPartEntrySize = 108;

namespace partsblob {
// relative to the body
constexpr uint32_t kFaceWidth = 0, kFaceHeight = 4, kEntryCount = 8, kEntriesRef = 12, kBoxX = 16,
                   kBoxY = 20, kBoxWidth = 24, kBoxHeight = 28, kReferenceCount = 32,
                   kReferencesRef = 36, kYawTolerance = 40, kReferences = 44;
// relative to an entry
constexpr uint32_t kType = 0, kYawMin = 4, kYawMax = 8, kPitchMin = 12, kPitchMax = 16,
                   kAllowedX = 20, kAllowedY = 24, kAllowedWidth = 28, kAllowedHeight = 32,
                   kAnchorX = 36, kAnchorY = 40, kRectX = 44, kRectY = 48, kRectWidth = 52,
                   kRectHeight = 56, kStartScale = 60, kScaleStep = 64, kMinScale = 68,
                   kHeader = 76;
}  // namespace partsblob

// One entry's fields (the node table is reached through EntryDictionary).
struct KFacePartEntry {
  int32_t type;
  float yawMin, yawMax, pitchMin, pitchMax;
  float allowedX, allowedY, allowedWidth, allowedHeight;
  float anchorX, anchorY;
  int32_t rectX, rectY, rectWidth, rectHeight;
  float startScale, scaleStep, minScale;
  int32_t scoreScale;
};

// A checked, relocated parts blob.
class KFacePartsModel {
 public:
  uint32_t magic = 0;
  int32_t faceWidth = 0;
  int32_t faceHeight = 0;
  int32_t entryCount = 0;
  float boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
  int32_t referenceCount = 0;
  float yawTolerance = 0;
  int32_t maxWindow = 0;  // largest window width among the entries

  float reference(int i) const;
  KFacePartEntry entry(int i) const;
  // The detection view of entry i's header and node table.
  void entryDictionary(int i, DetectionDictionary* out) const;

  const uint8_t* blob = nullptr;
  uint32_t body = 0;
};

// Checks the blob ("PART" or "ALLP") and relocates it on first use. Returns 0 and fills
// `model`, or KFACE_ERR_DICTIONARY leaving the blob unchanged.
uint32_t GetPartsDictionary(kFaceDictionary* blob, KFacePartsModel* model);

}  // namespace compactface
