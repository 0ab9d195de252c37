// FaceRegion: the in-memory record of one face, shared by the face engine's KFM block
// reader and writer, the photo analysis record and the video metadata reader.
//
// The record is byte-packed. It holds three pointers, so its size differs between
// 32-bit targets (150 bytes) and 64-bit hosts: always use sizeof(FaceRegion) and the
// named fields, never a fixed size or offset.
//
// FormatFaceRegion gives every field its default; CreateFaceRegion formats a record
// and allocates its three arrays; ReleaseFaceRegionArray frees an array of records
// together with their arrays. Arrays are allocated with array-new.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

// One located face part: an id and a point whose coordinates are float bit patterns.
struct FaceRegionPart {
  uint8_t id;
  float x;
  float y;
};
static_assert(sizeof(FaceRegionPart) == 9, "a face part is 9 bytes");

// One attribute score of a face.
struct FaceRegionAttribute {
  uint8_t id;
  uint8_t score;
};
static_assert(sizeof(FaceRegionAttribute) == 2, "a face attribute is 2 bytes");

// The three classification codes a KFM entry may carry (16 bytes; the codes default
// to 3, 3 and 4).
struct FaceRegionKfmSettings {
  uint8_t hasCodes;
  uint8_t codeFlag1;
  uint32_t code1;
  uint8_t codeFlag2;
  uint32_t code2;
  uint8_t codeFlag3;
  uint32_t code3;
};
static_assert(sizeof(FaceRegionKfmSettings) == 16, "the code settings are 16 bytes");

struct FaceRegion {
  uint8_t faceTag;  // low byte of the engine's per-face tag word; the KFM index
  int32_t x, y, width, height;  // face box in pixels
  // Four auxiliary words of a KFM entry; all bits set (-1) means absent.
  int32_t reservedBox[4];
  // Pose angles as float bit patterns; all bits set means absent. rotation1 is the
  // engine's first (in-plane) angle.
  float rotation3, rotation2, rotation1;
  uint32_t auxWord;  // KFM only
  uint8_t auxByte;   // KFM only
  // Part points in pixels; -1 means absent.
  int32_t rightEyeX, rightEyeY;
  int32_t leftEyeX, leftEyeY;
  int32_t rightMouthEndX, rightMouthEndY;
  int32_t leftMouthEndX, leftMouthEndY;
  // KFM class byte: presence, flag and value (0 ... 11), then three zero bytes.
  uint8_t hasClass;
  uint8_t classFlag;
  uint8_t classValue;
  uint8_t reserved[3];
  uint8_t orientation;
  uint8_t hasFlags;  // KFM flag byte present
  uint8_t kfmFlag1;
  uint8_t kfmFlag2;
  FaceRegionKfmSettings kfmSettings;
  uint8_t ageMin;  // 255 = absent
  uint8_t ageMax;  // 255 = absent
  uint32_t partCount;  // capacity of parts
  FaceRegionPart* parts;
  uint32_t attributeCount;  // capacity of attributes
  FaceRegionAttribute* attributes;
  char featureType[16];  // zero-terminated name of the recognition feature
  uint32_t featureSize;  // capacity of feature
  uint8_t* feature;
};

#pragma pack(pop)

// The tail of _FaceMeta: a count and its records.
struct FaceRegionArray {
  uint32_t count;
  FaceRegion* regions;
};

extern "C" {
// Sets every field to its default; a null pointer does nothing.
void FormatFaceRegion(FaceRegion* region);
// Formats the record, stores the three capacities and allocates zero-filled arrays of
// attributeCount x 2, partCount x 9 and featureSize bytes (each only when non-zero).
// 0 on success (also for a null record, left alone); 1 when an allocation fails, with
// the three pointers freed and nulled (the capacities stay as stored).
int CreateFaceRegion(uint32_t attributeCount, uint32_t partCount, uint32_t featureSize,
                     FaceRegion* region);
// Frees the arrays of each of the count records and the records themselves (array
// delete), nulling the pointers; the count is left as it is. Null does nothing.
void ReleaseFaceRegionArray(FaceRegionArray* array);
}
