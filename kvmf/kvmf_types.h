// Records of the kvmf video analysis metadata file, in host byte order.
//
// A kvmf file is a sequence of big-endian boxes: a 16-byte box header (total size,
// four-character type, CLSID, parent CLSID), then the box's data header and its
// elements. The reader converts every record field by field into the packed host
// records below; callers pass arrays of them, so their sizes are exact.
#pragma once

#include <cstdint>

#include "pmlib/face_region.h"

#pragma pack(push, 1)

struct tag_kvmfBoxHeader {
  uint32_t nTotalBytes;
  uint32_t nBoxType;
  uint32_t nBoxCLSID;
  uint32_t nParentBoxCLSID;
};

struct tag_kvmfBaseHeader {
  uint16_t nHeaderSize;
  uint16_t nHeaderVersion;
  uint32_t nDataType;
  uint32_t nNumOfElement;
  uint32_t nElementSize;
};

struct tag_kvmfTimelineInfo {
  uint32_t nTimelineValue1;
  uint32_t nTimelineValue2;
  int32_t nPositionOffset;
  uint32_t nStartPosition;
  uint32_t nEndPosition;
};

struct tag_kvmfEngineInfo {
  uint32_t nEngineValue1;
  uint16_t nEngineValue2;
  int32_t nEngineValue3;
};

struct tag_kvmfFaceEngineInfo {
  char engineId[16];
  int32_t nFaceEngineValue;
};

struct tag_kvmfTimelineHeader {
  tag_kvmfBaseHeader base;
  tag_kvmfTimelineInfo timeline;
  tag_kvmfEngineInfo engine;
};

struct tag_kvmfFaceHeader {
  tag_kvmfBaseHeader base;
  tag_kvmfTimelineInfo timeline;
  tag_kvmfFaceEngineInfo engine;
  uint16_t nFaceDataOffset;
  uint8_t kfmFlags1[16];
  uint8_t kfmFlags2[16];
  uint16_t nFaceFixedSize;
};

struct tag_kvmfPersonHeader {
  tag_kvmfBaseHeader base;
  tag_kvmfEngineInfo engine;
  uint16_t nPersonValue;
};

struct tag_kvmfVideoInfoHeader {
  tag_kvmfBaseHeader base;
  uint16_t nWidth;
  uint16_t nHeight;
  uint32_t nVideoValueA;
  uint32_t nVideoValueB;
  uint32_t nVideoValueC;
  uint64_t nVideoValue64;
  uint8_t videoExtra[20];
};

struct tag_kvmfTimelineElementHeader {
  uint32_t nElementID;
  uint32_t nParentElementID;
  uint32_t nSamplePosition;
};

struct tag_kvmfPersonElementHeader {
  uint32_t nElementID;
  uint32_t nParentElementID;
};

struct tag_kvmfPersonData {
  uint8_t personBytes[128];
  uint32_t nPersonDataValue;
};

struct tag_kvmfImageElementHeader {
  uint32_t nElementID;
  uint32_t nParentElementID;
  uint32_t nSamplePosition;
  uint32_t nImageValue1;
  uint32_t nImageValue2;
  uint32_t nImageDataBytes;
  uint8_t nImageValue3;
};

struct tag_kvmfIntervalElement {
  uint32_t nElementID;
  uint32_t nParentElementID;
  uint32_t nStartPosition;
  uint32_t nLength;
  uint8_t flags;
};

#pragma pack(pop)

static_assert(sizeof(tag_kvmfBoxHeader) == 16, "box header");
static_assert(sizeof(tag_kvmfBaseHeader) == 16, "base header");
static_assert(sizeof(tag_kvmfTimelineInfo) == 20, "timeline info");
static_assert(sizeof(tag_kvmfEngineInfo) == 10, "engine info");
static_assert(sizeof(tag_kvmfFaceEngineInfo) == 20, "face engine info");
static_assert(sizeof(tag_kvmfTimelineHeader) == 46, "timeline header");
static_assert(sizeof(tag_kvmfFaceHeader) == 92, "face header");
static_assert(sizeof(tag_kvmfPersonHeader) == 28, "person header");
static_assert(sizeof(tag_kvmfVideoInfoHeader) == 60, "video info header");
static_assert(sizeof(tag_kvmfTimelineElementHeader) == 12, "timeline element header");
static_assert(sizeof(tag_kvmfPersonElementHeader) == 8, "person element header");
static_assert(sizeof(tag_kvmfPersonData) == 132, "person data");
static_assert(sizeof(tag_kvmfImageElementHeader) == 25, "image element header");
static_assert(sizeof(tag_kvmfIntervalElement) == 17, "interval element");

// Box types: four ASCII characters read as a big-endian number.
enum : uint32_t {
  KVMF_BOX_MAIN = 0x4D41494E,
  KVMF_BOX_VERS = 0x56455253,
  KVMF_BOX_FACE = 0x46414345,
  KVMF_BOX_PERS = 0x50455253,
  KVMF_BOX_GIMG = 0x47494D47,
  KVMF_BOX_GINT = 0x47494E54,
  KVMF_BOX_GVEC = 0x47564543,
  KVMF_BOX_TOFS = 0x544F4653,
  KVMF_BOX_RIND = 0x52494E44,
  KVMF_BOX_LIND = 0x4C494E44,
};

enum : uint32_t {
  KVMF_FILE_TYPE_KVMF = 0,
  KVMF_FILE_TYPE_MP4 = 1,
  KVMF_FILE_TYPE_AVCHD = 2,
  KVMF_CLSID_MAIN = 0x40800000,
};

enum : uint8_t {
  KVMF_INTERVAL_CONTINUES = 0x01,     // the interval goes on in a later box
  KVMF_INTERVAL_CONTINUATION = 0x10,  // this record is the rest of an earlier one
};

// Result codes of the kvmfp* functions.
enum : uint32_t {
  KVMF_OK = 0,
  KVMF_FAILED = 1,
  KVMF_NULL_ARGUMENT = 2,
  KVMF_BAD_ARGUMENT = 3,
  KVMF_NO_MEMORY = 4,
  KVMF_NOT_INITIALIZED = 9,
  KVMF_AMBIGUOUS = 10,  // several elements equally near, or an index absent
  KVMF_BAD_FORMAT = 11,
  KVMF_TOO_SMALL = 12,
  KVMF_NOT_SUPPORTED = 13,
  KVMF_NOT_FOUND = 16,
};

// Log callback: the user pointer, a printf format and its arguments. Every message
// ends with " : %s(%d)\n" (operation name, line).
typedef void (*kvmfLogFunction)(void* pUser, const char* format, ...);
