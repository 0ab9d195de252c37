// KFM face-metadata block: the serialised record of the faces found in one picture.
//
// A block is a header (order word, header size, version, date text, picture size,
// entry flags, face count, entry size, engine id; from version 0x102 also a float,
// the variable-part flags and the fixed-part size) followed by one entry of exactly
// entry-size bytes per face. The order word 0x4D4D ("MM") makes every multi-byte
// field big-endian; any other word means little-endian (0x4949, "II", is written).
// Each entry holds the fixed fields whose flag is set, then the length-prefixed
// variable blocks (scores, points, data), then zero padding up to the entry size.
//
// All functions return 0 on success; 1 too small or inconsistent; 2 null argument;
// 3 version out of range; 4 a record's array too small. Every length read from a
// block is checked against the entry and the buffer before use.
#pragma once

#include <cstdint>

#include "foundation/ksm_base.h"
#include "pmlib/face_region.h"

#pragma pack(push, 1)

// A block in memory: the header side and the caller-owned records.
struct _FaceMeta {
  char engineId[16];
  float value;
  uint16_t version;  // 0x100 ... 0x103
  uint16_t width;
  uint16_t height;
  char dateTime[20];
  uint16_t faceCount;
  uint32_t regionCount;  // must equal faceCount for writing
  FaceRegion* regions;
};

// The decoded header of a block. orderWord is the block's own order word.
struct _KfmHeaderInfo {
  char engineId[16];
  float value;
  uint16_t version;
  uint16_t width;
  uint16_t height;
  char dateTime[20];
  uint16_t faceCount;
  uint16_t entrySize;
  uint16_t headerSize;
  uint16_t fixedSize;
  uint16_t orderWord;
  uint8_t entryFlags[16];
  uint8_t variableFlags[16];
};

#pragma pack(pop)

static_assert(sizeof(_KfmHeaderInfo) == 16 + 4 + 6 + 20 + 10 + 32, "packed header info");

enum : uint16_t {
  KFM_ORDER_BIG_ENDIAN = 0x4D4D,     // "MM"
  KFM_ORDER_LITTLE_ENDIAN = 0x4949,  // "II"
  KFM_HEADER_SIZE_SHORT = 72,        // versions 0x100, 0x101
  KFM_HEADER_SIZE_LONG = 94,         // versions 0x102, 0x103
};

extern "C" {
int KFM_SerializeKfm(uint16_t orderWord, uint8_t* out, uint32_t outSize, const _FaceMeta* meta,
                     uint32_t* written);
int KFM_GetKfmBufferSize(const FaceRegion* regions, uint32_t count, uint16_t version,
                         uint32_t* size);
int KFM_GetKfmBlockInfo(const FaceRegion* regions, uint32_t count, uint16_t version,
                        uint8_t* entryFlags, uint32_t entryFlagsLength, uint8_t* variableFlags,
                        uint32_t variableFlagsLength, uint16_t* maxScores, uint16_t* maxPoints,
                        uint16_t* maxData);
int KFM_GetKfmBlockSize(const uint8_t* entryFlags, uint32_t length1, const uint8_t* variableFlags,
                        uint32_t length2, uint16_t maxScores, uint16_t maxPoints, uint16_t maxData,
                        uint16_t* fixedSize, uint16_t* variableSize);
int KFM_GetKfmHeaderSize(uint16_t version, uint16_t* size);
int KFM_GetKfmHeader(uint16_t orderWord, const uint8_t* block, uint32_t size,
                     _KfmHeaderInfo* info);
int KFM_ParseKfm(const _KfmHeaderInfo* info, const uint8_t* entries, uint32_t size,
                 _FaceMeta* meta);
int KFM_ParseKfmData(uint16_t orderWord, uint16_t entrySize, uint32_t count,
                     const uint8_t* entryFlags, uint32_t length1, const uint8_t* variableFlags,
                     uint32_t length2, const uint8_t* entries, uint32_t size, FaceRegion* records);
int KFM_GetKfmSize(uint16_t orderWord, uint16_t entrySize, uint16_t fixedSize, uint32_t count,
                   const uint8_t* entryFlags, uint32_t length1, const uint8_t* variableFlags,
                   uint32_t length2, const uint8_t* entries, uint32_t size, uint16_t* maxScores,
                   uint16_t* maxPoints, uint16_t* maxData);
int KFM_GetKfmDataSize(uint16_t orderWord, const uint8_t* entryFlags, uint32_t length1,
                       const uint8_t* variableFlags, uint32_t length2, const uint8_t* entry,
                       uint32_t size, uint16_t* scores, uint16_t* points, uint16_t* dataBytes);
// Size of one fixed-part field: only flag set 1 and the defined bits of bytes 0 and 1
// have a size; anything else gives 0.
uint32_t GetKfmEntrySize(uint8_t flagSet, uint8_t byteIndex, uint8_t bit);
}

// Walks the length-prefixed blocks of one entry's variable part.
int kfm_getBblockVariableSize(_ksm_WriteEndianType order, const uint8_t* variablePart,
                              uint32_t size, const uint8_t* variableFlags, uint32_t length,
                              uint16_t* scores, uint16_t* points, uint16_t* dataBytes);
