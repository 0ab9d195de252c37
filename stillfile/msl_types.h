// Integer types, result codes and the public records shared by the still-image library.
//
// Every operation of the library returns an `MSL::ErrCd`; 0 is success. Callers pass
// their own buffers as `PubStillCom::BufferArea` {address, size}; the library never
// keeps ownership of such a buffer.
#pragma once

#include <cstdint>

namespace MSL {

using UInt8 = uint8_t;
using UInt16 = uint16_t;
using UInt32 = uint32_t;
using UInt64 = uint64_t;
using Int8 = int8_t;
using Int16 = int16_t;
using Int64 = int64_t;
using Char = char;

using ErrCd = UInt32;
// Values 2, 3, 4 and 10 exist in the numbering but are never returned.
enum : ErrCd {
  EC_OK = 0,
  EC_ARGUMENT = 1,
  EC_FILE_SYSTEM = 5,
  EC_SHORT_DATA = 6,
  EC_FORMAT = 7,
  EC_SIZE_MISMATCH = 8,
  EC_UNSUPPORTED = 9,
};

// Sizes and offsets inside a still are 32-bit: no still may reach 4 GiB.
constexpr UInt64 kMaxStillSize = UInt64{1} << 32;

// The low 32 bits of an object's address, as printed by the "[MSL][0x%08X]: " lines.
// The low 32 bits of an object's address, the word a log line's "0x%08X" prints: a whole
// 64-bit pointer passed for it would not match the format.
inline UInt32 MslAddr(const void* p) { return static_cast<UInt32>(reinterpret_cast<uintptr_t>(p)); }

namespace PubStillCom {

struct BufferArea {
  void* virtTopAddr = nullptr;
  UInt32 size = 0;
};

using SpType = UInt32;

struct SPTagPair {
  bool present = false;
  UInt32 value = 0;
};

// Metadata of one recording. Pair 1 duration (0xB201), 2 shutter-sound status (0xB202),
// 3 pre-duration (0xB203), 4 microphone count (0xB204), 5 microphone type (0xB205);
// pair 6 is never written to a tag.
struct SPTagSrcInfo {
  UInt32 individualNum = 0;
  SPTagPair pair[6];
};

struct SoundMetaArea {
  BufferArea sPTagSrcInfoArea;  // points at an SPTagSrcInfo
  SpType spType = 0;
};

using SoundDataAreaWhole = BufferArea;

struct SoundDataAreaDiv {
  BufferArea header;
  BufferArea body;
  BufferArea footer;
};


// The multi-picture values of one image that the MP Individual IFD carries.
struct MpfSrcData {
  UInt32 individualNum = 0;
  UInt32 baseViewpointNum = 0;
  bool convergenceAnglePresent = false;
  int32_t convergenceAngleNum = 0;
  int32_t convergenceAngleDen = 0;
  bool viewpointDistancePresent = false;
  UInt32 viewpointDistanceNum = 0;
  UInt32 viewpointDistanceDen = 0;
  bool verticalDivergencePresent = false;
  int32_t verticalDivergenceNum = 0;
  int32_t verticalDivergenceDen = 0;
};

// The sources of a head to be written: 0 the Exif writer's values, 1 Model, 2 Software,
// 3 LensModel, 4 public maker-note data, 5 a PrintIM block, 6 private maker-note data,
// 7 the MpfSrcData of the image.
struct ExifSrcInfoArea {
  enum : UInt32 {
    AREA_EXIF_SRC = 0, AREA_MODEL = 1, AREA_SOFTWARE = 2, AREA_LENS_MODEL = 3, AREA_PUBLIC_MAKER_NOTE = 4,
    AREA_PRINT_IM = 5, AREA_PRIVATE_MAKER_NOTE = 6, AREA_MPF_SRC = 7, AREA_NUM = 8
  };
  BufferArea area[AREA_NUM];
};

// Where an image's bytes are: in memory (`virtTopAddr`) or at `fileOffset` of the source.
struct ImageArea {
  void* virtTopAddr = nullptr;
  UInt32 fileOffset = 0;
  UInt32 size = 0;
};

// One image of a head to be written.
struct JpgInfoArea {
  ExifSrcInfoArea src;
  BufferArea mainReserve;  // the head is built at the end of this buffer
  ImageArea mainImage;
  BufferArea thumbnail;
  ImageArea screenNail;    // file offset and size of the large display image
};

// A still to be written (zeroed before use). `images` is the caller's array of
// `imageCount` per-image areas of a multi-image file.
struct StillInfo {
  UInt32 reserved0 = 0;
  UInt32 reserved1 = 0;
  JpgInfoArea primary;
  UInt32 imageCount = 0;
  UInt32 representativeNum = 0;
  const JpgInfoArea* images = nullptr;
  bool optionColour = false;  // the source's colour type was 2
};

// The values of a freshly written Exif head: 47 words, 0xFFFFFFFF = not given (a
// rational only counts when both its words are given).
struct ExifSrcData {
  UInt32 ul_Orientation;
  UInt32 ul_ExposureTime[2];
  UInt32 ul_Fnumber[2];
  UInt32 ul_ExposureProg;
  UInt32 ul_PhotogrphicSensitivity;
  UInt32 ul_SensitivityType;
  UInt32 ul_StandardOutputSensitivity;
  UInt32 ul_RecommendedExposureIndex;
  UInt32 ul_ISOSpeed;
  UInt32 ul_BrightnessValue[2];  // signed
  UInt32 ul_ExposureBias[2];     // signed
  UInt32 ul_MaxApeature[2];
  UInt32 ul_MeterMode;
  UInt32 ul_LightSource;
  UInt32 ul_Flash;
  UInt32 ul_FocalLength[2];
  UInt32 ul_ColorSpace;  // printed, not written
  UInt32 ul_mainPixelXDimension;
  UInt32 ul_mainPixelYDimension;
  UInt32 ul_SNPixelXDimension;
  UInt32 ul_SNPixelYDimension;
  UInt32 ul_FileSource;
  UInt32 ul_SceneType;
  UInt32 ul_CustomRendered;
  UInt32 ul_ExposureMode;
  UInt32 ul_WhiteBalance;
  UInt32 ul_DigitalZoomRatio[2];
  UInt32 ul_FocalLengthIn35mmFilm;
  UInt32 ul_SceneCaptureType;
  UInt32 ul_Contrast;
  UInt32 ul_Saturation;
  UInt32 ul_Sharpness;
  UInt32 ul_LensFocalLensthMin[2];
  UInt32 ul_LensFocalLensthMax[2];
  UInt32 ul_LensMaxApeatureMin[2];
  UInt32 ul_LensMaxApeatureMax[2];
};
static_assert(sizeof(ExifSrcData) == 47 * 4, "ExifSrcData is 47 words");

}  // namespace PubStillCom

namespace PubGps {
// A 16-bit rational.
struct Pair {
  UInt16 num = 0;
  UInt16 den = 0;
};

struct GpsInfo {
  enum : UInt32 {
    P_VERSION = 0, P_LATITUDE, P_LONGITUDE, P_ALTITUDE, P_DATE_STAMP, P_TIME_STAMP, P_STATUS, P_MEASURE_MODE,
    P_DOP, P_SPEED, P_TRACK, P_IMG_DIRECTION, P_MAP_DATUM, P_NUM
  };
  UInt8 present[P_NUM] = {};
  UInt8 version[4] = {};
  UInt32 latitudeRef = 0;  // 0 north, other south
  Pair latitude[3];
  UInt32 longitudeRef = 0;  // 0 east, other west
  Pair longitude[3];
  UInt32 altitudeRef = 0;  // 0 above sea level, other below
  Pair altitude;
  UInt16 year = 0;
  UInt8 month = 0;
  UInt8 day = 0;
  Pair timeStamp[3];
  UInt32 status = 0;       // 0 "A", other "V"
  UInt32 measureMode = 0;  // 0 "2", other "3"
  Pair dop;
  UInt32 speedRef = 0;  // 0 "K", 1 "M", other "N"
  Pair speed;
  UInt32 trackRef = 0;  // 0 "T", other "M"
  Pair track;
  UInt32 imgDirectionRef = 0;  // 0 "T", other "M"
  Pair imgDirection;
  Char mapDatum[12] = {};
};
}  // namespace PubGps
}  // namespace MSL
