/*
 * Builds the Exif APP1 head of a still image, either from a caller's source record and buffers or
 * by rewriting a head parsed from an existing file, and serializes it into a destination buffer.
 * SetExifData stores borrowed pointers and derived values. The Make*Ifds builders then fill fixed
 * template slots per IFD through WriteSlot and the Put helpers, which keep numeric values inline
 * in byte order 0 and texts or blobs as pointers. ConvertAppOneIfd brings pointer-held numeric
 * values of a parsed source into that same inline form. GetAppOneSize and MakeAppOne each run
 * PrepareLayout before GetExifIfdsSize, so sizing and writing count the same entries. MakeAppOne
 * then checks the 64 KiB limit, patches the IFD offsets and writes header, entries and values;
 * ChangeRotationAngle edits a parsed orientation in place.
 */
#include "stillfile/msld_exif_rw.h"

#include <cstring>
#include <initializer_list>

#include "stillfile/msla_print.h"

namespace MSL {

namespace {

// TIFF field types by their standard numbers; here only their element sizes and the split between
// pointer-held texts or blobs and inline numbers matter.
enum : UInt16 { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_SSHORT = 8, T_SLONG = 9,
                T_UNDEFINED = 7, T_SRATIONAL = 10 };
// Marks a source field as not given; Given and GivenPair test it so that such a field leaves its
// slot untouched.
constexpr UInt32 kNotGiven = 0xFFFFFFFFu;
// Largest APP1 length, and largest single IFD size, that the 16-bit segment length field can hold.
constexpr UInt32 kMaxSegment = 0xFFFF;

bool Given(UInt32 v) { return v != kNotGiven; }
bool GivenPair(const UInt32* p) { return Given(p[0]) && Given(p[1]); }

// Rounds up to even, as the value area pads odd values: Even(5) is 6 and Even(4) stays 4.
UInt64 Even(UInt64 n) { return (n + 1) & ~UInt64{1}; }

// Element size of a numeric TIFF type, 0 for bytes and texts.
UInt32 NumericUnit(UInt16 type) {
  // Rationals return 4, not 8, so callers step word by word and swap numerator and denominator
  // separately; bytes, texts and undefined data give 0 and are copied unswapped.
  switch (type) {
    case T_SHORT: case T_SSHORT: return 2;
    case T_LONG: case T_SLONG: return 4;
    case T_RATIONAL: case T_SRATIONAL: return 4;  // two 32-bit words per value
    default: return 0;
  }
}

}  // namespace

MSLD_ExifRW::MSLD_ExifRW() {
  InitMemberParam();
  // The date texts start as 19 spaces plus a terminator, so a head written before SetRecTime
  // carries blanks in its 20-byte date tags.
  std::memset(dateTime_, ' ', 19);
  dateTime_[19] = 0;
  std::memset(recTime_, ' ', 19);
  recTime_[19] = 0;
  std::memcpy(recMakerNoteId_, MAKERNOTEID_DSC, sizeof(recMakerNoteId_));
  thmType_ = THM_JPEG;
  fileSource_ = 0;
  sceneType_ = 0;
  gpsValid_ = false;
  gps_ = PubGps::GpsInfo();
  std::memset(gpsDateStamp_, 0, sizeof(gpsDateStamp_));
  MSL_PRINT_CTOR(this, "MSL::MSLD_ExifRW::MSLD_ExifRW()");
}
MSLD_ExifRW::~MSLD_ExifRW() = default;

// Resets the per-record state that SetExifData fills; the borrowed text pointers and buffer areas
// go back to empty.
void MSLD_ExifRW::InitMemberParam() {
  recPixel_ = SizeInfo();
  colorType_ = 0;
  src_ = nullptr;
  printIm_ = PubStillCom::BufferArea();
  publicNote_ = PubStillCom::BufferArea();
  privateNote_ = PubStillCom::BufferArea();
  screenNail_ = PubStillCom::BufferArea();
  modelLength_ = softwareLength_ = lensModelLength_ = 0;
  model_ = software_ = lensModel_ = nullptr;
  bitsPerPixel_ = 0;
  thumbnailSize_ = 0;
  std::memset(userComment_, 0, sizeof(userComment_));
  makerNoteFromSource_ = false;
}

void MSLD_ExifRW::InitMemberParamDependOnFile() {
  // Base state first, then this class's own.
  MSLD_ExifR::InitMemberParamDependOnFile();
  InitMemberParam();
}

// ---------------------------------------------------------------- clean-ups and conversion

void MSLD_ExifRW::InitRecMakerNote() {
  // Empties the maker-note slot of the Exif IFD and shortens the count by one; the slot stays in
  // the template, and the next builder sets the count back to the template's full number.
  Ifd::Tag* t = FindSlot(IFD_EXIF, 0x927C);
  if (t == nullptr) return;
  *t = Ifd::Tag();
  if (ifds_[IFD_EXIF].count > 0) --ifds_[IFD_EXIF].count;
}

void MSLD_ExifRW::InitRecPimData() {
  // Same clean-up for the 0th IFD slot that MakeZeroIfds fills from the print area.
  Ifd::Tag* t = FindSlot(IFD_0TH, 0xC4A5);
  if (t == nullptr) return;
  *t = Ifd::Tag();
  if (ifds_[IFD_0TH].count > 0) --ifds_[IFD_0TH].count;
}

void MSLD_ExifRW::ConvertAppOneIfd() {
  // Every slot of each store is converted, also one that a clean-up moved beyond the
  // IFD's count for a while (the builders restore the full count).
  for (UInt32 i = 0; i < IFD_NUM; ++i) {
    // Only the copy's count is widened, so the stored IFD keeps the count a clean-up gave it.
    Ifd all = ifds_[i];
    // An empty IFD stays empty; otherwise the count spans every template slot, raw or not
    // according to rawTemplates_.
    if (all.count != 0) all.count = TemplateSlots(i, rawTemplates_ != 0);
    ConvertIfdData(&all);
  }
}

void MSLD_ExifRW::ConvertIfdData(Ifd* ifd) {
  if (ifd == nullptr) return;
  // The Exif IFD is recognised by its slot array, since a maker note is only handled there.
  const bool exifIfd = ifd->tags == ifds_[IFD_EXIF].tags;
  for (UInt16 s = 0; s < ifd->count; ++s) {
    Ifd::Tag& t = ifd->tags[s];
    // Unused slots are skipped, and texts and undefined blobs stay pointers because the writer
    // copies them verbatim.
    if (t.count == 0 || t.type == T_ASCII || t.type == T_UNDEFINED) continue;
    const UInt8* p = t.value.ptr;
    if (p == nullptr) continue;
    if (exifIfd && t.tag == 0x927C) {
      // The maker-note code reads the note through the slot's pointer: a note of another
      // type is no maker note and is left out rather than converted over its pointer.
      MSL_PRINT_ERR(this, "Err ConvertIfdData MakerNote Type = [0x%08X]", UInt32{t.type});
      t.count = 0;
      t.value.ptr = nullptr;
      continue;
    }
    // For example a RATIONAL with count 2 needs 16 bytes.
    UInt64 size = GetTagValueSize64(t.type, t.count, nullptr);
    if (size > sizeof(t.value.bytes)) {
      // No inline form holds it: the tag is left out of the written head.
      MSL_PRINT_ERR(this, "Err ConvertIfdData Tag too large = [0x%08X]", UInt32{t.tag});
      t.count = 0;
      t.value.ptr = nullptr;
      continue;
    }
    // Staging buffer: values are assembled here and then copied into the slot's inline bytes.
    UInt8 inline_[sizeof(t.value.bytes)];
    UInt32 unit = NumericUnit(t.type);
    if (unit == 0) {
      std::memcpy(inline_, p, static_cast<size_t>(size));
    } else {
      // An SRATIONAL with count 1 is 8 bytes: two words, each read in byteOrder_ and stored in
      // order 0, the order the Put helpers and MakeAppOneTags expect.
      for (UInt64 i = 0; i < size; i += unit) {
        if (unit == 2) {
          SetUInt16(0, GetUInt16(byteOrder_, p + i), inline_ + i);
        } else {
          SetUInt32(0, GetUInt32(byteOrder_, p + i), inline_ + i);
        }
      }
    }
    std::memcpy(t.value.bytes, inline_, static_cast<size_t>(size));
  }
}

void MSLD_ExifRW::InitRecIfds(bool keepParsed) {
  // keepParsed keeps a parsed source's slots, so the builders only overwrite what they put;
  // otherwise every slot is cleared and each IFD left empty with no next link.
  if (keepParsed) return;
  ClearSlots();
  for (Ifd& ifd : ifds_) {
    ifd.count = 0;
    ifd.next = 0;
  }
}

void MSLD_ExifRW::SetRecTime(T_LTM& dateTime, T_LTM& recordingTime) {
  char text[20];
  // Zeroing first leaves byte 19 as the terminator, which the 20-byte date tags include.
  std::memset(dateTime_, 0, sizeof(dateTime_));
  std::memset(recTime_, 0, sizeof(recTime_));
  CnvDateToStr(dateTime, text);
  std::memcpy(dateTime_, text, 19);
  CnvDateToStr(recordingTime, text);
  std::memcpy(recTime_, text, 19);
}

// ---------------------------------------------------------------- slot writing

MSLD_Base::Ifd::Tag* MSLD_ExifRW::WriteSlot(UInt32 ifd, UInt16 tag, bool raw) {
  // Each IFD has a fixed template of slots; a tag missing from the chosen template, raw or not,
  // gives nullptr, so every Put helper below drops it silently.
  int index = TemplateSlot(ifd, tag, raw);
  if (index < 0) return nullptr;
  Ifd::Tag* t = &ifds_[ifd].tags[index];
  t->tag = tag;
  return t;
}

void MSLD_ExifRW::PutShort(UInt32 ifd, UInt16 tag, bool raw, UInt16 v) {
  Ifd::Tag* t = WriteSlot(ifd, tag, raw);
  if (t == nullptr) return;
  t->type = T_SHORT;
  t->count = 1;
  // Clears all four inline bytes so the two after the short are written as zero.
  std::memset(t->value.bytes, 0, 4);
  SetUInt16(0, v, t->value.bytes);
}

void MSLD_ExifRW::PutLong(UInt32 ifd, UInt16 tag, bool raw, UInt32 v) {
  Ifd::Tag* t = WriteSlot(ifd, tag, raw);
  if (t == nullptr) return;
  t->type = T_LONG;
  t->count = 1;
  SetUInt32(0, v, t->value.bytes);
}

void MSLD_ExifRW::PutRationals(UInt32 ifd, UInt16 tag, bool raw, UInt16 type, const UInt32* words, UInt32 count) {
  Ifd::Tag* t = WriteSlot(ifd, tag, raw);
  if (t == nullptr) return;
  t->type = type;
  t->count = count;
  // count is the number of rationals: count 6 writes 12 words, 48 bytes, each in order 0.
  for (UInt32 i = 0; i < 2 * count; ++i) SetUInt32(0, words[i], t->value.bytes + 4 * i);
}

void MSLD_ExifRW::PutPointer(UInt32 ifd, UInt16 tag, bool raw, UInt16 type, UInt32 count, const void* p) {
  Ifd::Tag* t = WriteSlot(ifd, tag, raw);
  if (t == nullptr) return;
  t->type = type;
  t->count = count;
  t->value.ptr = static_cast<const UInt8*>(p);
}

void MSLD_ExifRW::ClearSlot(UInt32 ifd, UInt16 tag, bool raw) {
  Ifd::Tag* t = WriteSlot(ifd, tag, raw);
  if (t == nullptr) return;
  // A count of 0 keeps the slot in the template but makes sizing and writing skip it.
  t->count = 0;
}

// Any type other than T_SHORT is written as a LONG; a short keeps only the low 16 bits of the
// value.
void MSLD_ExifRW::PutGiven(UInt32 ifd, UInt16 tag, UInt16 type, UInt32 value) {
  if (!Given(value)) return;
  if (type == T_SHORT) {
    PutShort(ifd, tag, false, static_cast<UInt16>(value));
  } else {
    PutLong(ifd, tag, false, value);
  }
}

void MSLD_ExifRW::PutGivenRational(UInt32 ifd, UInt16 tag, UInt16 type, const UInt32* pair) {
  // Written only when both numerator and denominator are given.
  if (GivenPair(pair)) PutRationals(ifd, tag, false, type, pair, 1);
}

// ---------------------------------------------------------------- SetExifData and builders

void MSLD_ExifRW::DispExifIfd(const PubStillCom::ExifSrcData* src) {
  // Debug dump of the source record; a null source prints nothing.
  if (src == nullptr) return;
  MSL_PRINT_DBG(this, "===Disp Exif Data====");
  auto one = [this](const char* name, UInt32 v) { MSL_PRINT_DBG(this, "%s = [0x%08X]", name, v); };
  auto pair = [this](const char* name, const UInt32* v) {
    MSL_PRINT_DBG(this, "%s = [0x%08X/0x%08X]", name, v[0], v[1]);
  };
  one("ul_Orientation", src->ul_Orientation);
  pair("ul_ExposureTime", src->ul_ExposureTime);
  pair("ul_Fnumber", src->ul_Fnumber);
  one("ul_ExposureProg", src->ul_ExposureProg);
  one("ul_PhotogrphicSensitivity", src->ul_PhotogrphicSensitivity);
  one("ul_SensitivityType", src->ul_SensitivityType);
  one("ul_StandardOutputSensitivity", src->ul_StandardOutputSensitivity);
  one("ul_RecommendedExposureIndex", src->ul_RecommendedExposureIndex);
  one("ul_ISOSpeed", src->ul_ISOSpeed);
  pair("ul_BrightnessValue", src->ul_BrightnessValue);
  pair("ul_ExposureBias", src->ul_ExposureBias);
  pair("ul_MaxApeature", src->ul_MaxApeature);
  one("ul_MeterMode", src->ul_MeterMode);
  one("ul_LightSource", src->ul_LightSource);
  one("ul_Flash", src->ul_Flash);
  pair("ul_FocalLength", src->ul_FocalLength);
  one("ul_ColorSpace", src->ul_ColorSpace);
  one("ul_mainPixelXDimension", src->ul_mainPixelXDimension);
  one("ul_mainPixelYDimension", src->ul_mainPixelYDimension);
  one("ul_SNPixelXDimension", src->ul_SNPixelXDimension);
  one("ul_SNPixelYDimension", src->ul_SNPixelYDimension);
  one("ul_FileSource", src->ul_FileSource);
  one("ul_SceneType", src->ul_SceneType);
  one("ul_CustomRendered", src->ul_CustomRendered);
  one("ul_ExposureMode", src->ul_ExposureMode);
  one("ul_WhiteBalance", src->ul_WhiteBalance);
  pair("ul_DigitalZoomRatio", src->ul_DigitalZoomRatio);
  one("ul_FocalLengthIn35mmFilm", src->ul_FocalLengthIn35mmFilm);
  one("ul_SceneCaptureType", src->ul_SceneCaptureType);
  one("ul_Contrast", src->ul_Contrast);
  one("ul_Saturation", src->ul_Saturation);
  one("ul_Sharpness", src->ul_Sharpness);
  pair("ul_LensFocalLensthMin", src->ul_LensFocalLensthMin);
  pair("ul_LensFocalLensthMax", src->ul_LensFocalLensthMax);
  pair("ul_LensMaxApeatureMin", src->ul_LensMaxApeatureMin);
  pair("ul_LensMaxApeatureMax", src->ul_LensMaxApeatureMax);
}

void MSLD_ExifRW::SetExifData(PubStillCom::ExifSrcInfoArea* areas, PubStillCom::BufferArea* mainImage,
                              PubStillCom::BufferArea* screenNail, bool raw, bool convertExif, AddScnInfo* scnInfo,
                              bool exifOption) {
  MSLA_Trace trace(this, "void MSL::MSLD_ExifRW::SetExifData(...)");
  using A = PubStillCom::ExifSrcInfoArea;
  PubStillCom::ExifSrcInfoArea none;
  // A null area set behaves as a default-constructed one.
  if (areas == nullptr) areas = &none;
  const PubStillCom::BufferArea& srcArea = areas->area[A::AREA_EXIF_SRC];
  // A source area smaller than ExifSrcData is ignored; with src_ null the builders skip every
  // source-derived tag.
  src_ = srcArea.virtTopAddr != nullptr && srcArea.size >= sizeof(PubStillCom::ExifSrcData)
             ? static_cast<const PubStillCom::ExifSrcData*>(srcArea.virtTopAddr)
             : nullptr;
  DispExifIfd(src_);
  // An area with zero size or no address becomes an empty area, so later size checks see zero.
  auto take = [](const PubStillCom::BufferArea& a) {
    return a.size != 0 && a.virtTopAddr != nullptr ? a : PubStillCom::BufferArea();
  };
  printIm_ = take(areas->area[A::AREA_PRINT_IM]);
  publicNote_ = take(areas->area[A::AREA_PUBLIC_MAKER_NOTE]);
  privateNote_ = take(areas->area[A::AREA_PRIVATE_MAKER_NOTE]);
  // The first 164 bytes of a screen-nail area are its own head. A shorter area counts as
  // none: its size - 164 would wrap to a length of nearly 4 GiB.
  screenNail_ = PubStillCom::BufferArea();
  if (screenNail != nullptr && screenNail->size >= 164 && screenNail->virtTopAddr != nullptr) {
    screenNail_.virtTopAddr = static_cast<UInt8*>(screenNail->virtTopAddr) + 164;
    screenNail_.size = screenNail->size - 164;
  }
  // A pixel size of 0xFFFFFFFF is "not given" and written as none: copied, it would be a
  // width of 4294967295 that overflows the bits per pixel and replaces a source's real size.
  UInt32 width = src_ != nullptr && Given(src_->ul_mainPixelXDimension) ? src_->ul_mainPixelXDimension : 0;
  UInt32 height = src_ != nullptr && Given(src_->ul_mainPixelYDimension) ? src_->ul_mainPixelYDimension : 0;
  SetRecPixelSize(width, height);

  struct Text {
    const PubStillCom::BufferArea& area;
    UInt8* length;
    const Char** text;
    const char* name;
  };
  // The texts are borrowed, not copied: the caller's areas must stay valid until MakeAppOne has
  // written them.
  for (const Text& t : {Text{areas->area[A::AREA_MODEL], &modelLength_, &model_, "model"},
                        Text{areas->area[A::AREA_SOFTWARE], &softwareLength_, &software_, "software"},
                        Text{areas->area[A::AREA_LENS_MODEL], &lensModelLength_, &lensModel_, "lensModel"}}) {
    // The size is the ASCII count of the tag; only its low 8 bits count.
    UInt8 length = static_cast<UInt8>(t.area.size);
    // For example a size of 300 gives a count of 44, while a size of 256 gives 0 and counts as no
    // text.
    if (t.area.virtTopAddr != nullptr && length != 0) {
      *t.length = length;
      *t.text = static_cast<const Char*>(t.area.virtTopAddr);
      MSL_PRINT_DBG(this, "%s = [%.*s]", t.name, static_cast<int>(length), *t.text);
    } else {
      *t.length = 0;
      *t.text = nullptr;
      MSL_PRINT_DBG(this, "%s is NULL", t.name);
    }
  }

  // Bits per pixel of the compressed main image, rounded; 64-bit products.
  UInt64 pixels = UInt64{width} * height;
  UInt32 mainSize = mainImage != nullptr ? mainImage->size : 0;
  if (pixels == 0 || mainSize == 0) {
    bitsPerPixel_ = 2;
  } else {
    // Multiplying by 80 and adding 5 before dividing by 10 rounds to the nearest integer:
    // 1,180,000 bytes over 1,000,000 pixels gives 94, then 99, then 9. Without a size or pixel
    // count the value is 2.
    UInt64 v = (UInt64{mainSize} * 80 / pixels + 5) / 10;
    bitsPerPixel_ = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(v);
  }

  // Each builder ends by setting its IFD count to the full template, which restores slots that a
  // clean-up had cut off.
  MakeZeroIfds(raw, convertExif, exifOption);
  MakeExifIfds(raw, convertExif, scnInfo, exifOption);
  MakeGpsIfds();
  MakeInterIfds(convertExif, exifOption);
  MakeFirstIfds(raw, convertExif, exifOption);
}

void MSLD_ExifRW::MakeZeroIfds(bool raw, bool convertExif, bool exifOption) {
  const bool fresh = !convertExif;
  // fresh builds every tag; refresh also rewrites orientation, color and positioning tags of a
  // converted head when exifOption is set.
  const bool refresh = fresh || exifOption;
  const UInt32 I = IFD_0TH;
  if (raw) {
    PutLong(I, 0x00FE, raw, 1);
    PutShort(I, 0x0103, raw, COMPRESSION);
  }
  if (fresh) {
    PutPointer(I, 0x010E, raw, T_ASCII, sizeof(IMAGEDESC), IMAGEDESC);
    if (modelLength_ != 0) {
      PutPointer(I, 0x010F, raw, T_ASCII, sizeof(MAKE), MAKE);
      PutPointer(I, 0x0110, raw, T_ASCII, modelLength_, model_);
    } else {
      PutPointer(I, 0x010F, raw, T_ASCII, sizeof(SPACE7), SPACE7);
      PutPointer(I, 0x0110, raw, T_ASCII, sizeof(SPACE7), SPACE7);
    }
  }
  if (refresh && src_ != nullptr) {
    UInt32 o = src_->ul_Orientation;
    // Any other orientation value leaves the slot as the source had it, or empty.
    if (o == 1 || o == 3 || o == 6 || o == 8) PutShort(I, 0x0112, raw, static_cast<UInt16>(o));
  }
  if (raw) {
    PutRationals(I, 0x011A, raw, T_RATIONAL, XRESOLUTION_RAW, 1);
    PutRationals(I, 0x011B, raw, T_RATIONAL, YRESOLUTION_RAW, 1);
  } else if (fresh) {
    PutRationals(I, 0x011A, raw, T_RATIONAL, XRESOLUTION_JPG, 1);
    PutRationals(I, 0x011B, raw, T_RATIONAL, YRESOLUTION_JPG, 1);
  } else if (recPixel_.width != 0 && recPixel_.height != 0 && mainSize_.width != 0 && mainSize_.height != 0 &&
             (recPixel_.width != mainSize_.width || recPixel_.height != mainSize_.height) &&
             recPixel_.width <= 160 && recPixel_.height <= 160) {
    PutRationals(I, 0x011A, raw, T_RATIONAL, XRESOLUTION, 1);
    PutRationals(I, 0x011B, raw, T_RATIONAL, YRESOLUTION, 1);
  }
  if (fresh) PutShort(I, 0x0128, raw, RESOLUNIT);
  // A converted source's software text is cleared when none is given now.
  if (softwareLength_ != 0) {
    PutPointer(I, 0x0131, raw, T_ASCII, softwareLength_, software_);
  } else {
    ClearSlot(I, 0x0131, raw);
  }
  // Count 20 covers the 19 characters and the terminator.
  PutPointer(I, 0x0132, raw, T_ASCII, 20, dateTime_);
  if (refresh) {
    if (colorType_ == PubExif::COLOR_OPTION) {
      PutRationals(I, 0x013E, raw, T_RATIONAL, WHITEPOINT, 2);
      PutRationals(I, 0x013F, raw, T_RATIONAL, PRICHROMATIC, 6);
      PutRationals(I, 0x0211, raw, T_RATIONAL, YCBCRCOE, 3);
    } else {
      ClearSlot(I, 0x013E, raw);
      ClearSlot(I, 0x013F, raw);
      ClearSlot(I, 0x0211, raw);
    }
    PutShort(I, 0x0213, raw, YCBCRPOS);
  }
  if (raw && fresh) {
    PutLong(I, 0x014A, raw, 0);
    PutLong(I, 0x0201, raw, 0);
    // The length covers the screen-nail data after its 164-byte head, plus two bytes.
    PutLong(I, 0x0202, raw, screenNail_.size + 2);
    static const UInt8 kZero4[4] = {0, 0, 0, 0};
    Ifd::Tag* dng = WriteSlot(I, 0xC634, raw);
    if (dng != nullptr) {
      dng->type = T_BYTE;
      dng->count = 4;
      std::memcpy(dng->value.bytes, kZero4, 4);
    }
  }
  // Placeholder; SetAppOneOffset writes the real offset of the Exif IFD.
  PutLong(I, 0x8769, raw, 0);
  // PrepareLayout drops this pointer again when the GPS IFD ends up with no entries.
  if (gpsValid_) PutLong(I, 0x8825, raw, 0);
  // The print area is taken only when longer than 21 bytes and starting with PIMID; the slot
  // points into the caller's buffer.
  if (fresh && printIm_.size > 21 && std::memcmp(printIm_.virtTopAddr, PIMID, sizeof(PIMID)) == 0) {
    PutPointer(I, 0xC4A5, raw, T_UNDEFINED, printIm_.size, printIm_.virtTopAddr);
  }
  ifds_[I].count = TemplateSlots(I, raw);
  ifds_[I].next = 0;
  MSL_PRINT_TRACE(this, "0th IFD total idx = [%d]", static_cast<int>(ifds_[I].count));
}

void MSLD_ExifRW::MakeExifIfds(bool raw, bool convertExif, AddScnInfo* scnInfo, bool exifOption) {
  const bool fresh = !convertExif;
  const bool refresh = fresh || exifOption;
  const UInt32 E = IFD_EXIF;
  const PubStillCom::ExifSrcData* s = src_;
  // True only when both sizes are known and differ in width or height.
  const bool sizesDiffer = recPixel_.width != 0 && recPixel_.height != 0 && mainSize_.width != 0 &&
                           mainSize_.height != 0 &&
                           (recPixel_.width != mainSize_.width || recPixel_.height != mainSize_.height);
  if (fresh && s != nullptr) {
    PutGivenRational(E, 0x829A, T_RATIONAL, s->ul_ExposureTime);
    PutGivenRational(E, 0x829D, T_RATIONAL, s->ul_Fnumber);
    PutGiven(E, 0x8822, T_SHORT, s->ul_ExposureProg);
    if (Given(s->ul_PhotogrphicSensitivity)) {
      // The slot is a SHORT, so larger values saturate: 102400 is written as 65535.
      UInt32 v = s->ul_PhotogrphicSensitivity > 65535 ? 65535 : s->ul_PhotogrphicSensitivity;
      PutShort(E, 0x8827, false, static_cast<UInt16>(v));
    }
    PutGiven(E, 0x8830, T_SHORT, s->ul_SensitivityType);
    PutGiven(E, 0x8831, T_LONG, s->ul_StandardOutputSensitivity);
    PutGiven(E, 0x8832, T_LONG, s->ul_RecommendedExposureIndex);
    PutGiven(E, 0x8833, T_LONG, s->ul_ISOSpeed);
  }
  if (fresh) {
    PutPointer(E, 0x9000, false, T_UNDEFINED, 4, EXIFVER);
    PutPointer(E, 0x9003, false, T_ASCII, 20, recTime_);
    PutPointer(E, 0x9004, false, T_ASCII, 20, recTime_);
    PutPointer(E, 0x9101, false, T_UNDEFINED, 4, COMPOCFG);
  }
  if (fresh || exifOption || sizesDiffer) {
    const UInt32 bpp[2] = {bitsPerPixel_, 1};
    // Written as the rational bitsPerPixel_/1.
    PutRationals(E, 0x9102, false, T_RATIONAL, bpp, 1);
  }
  if (fresh && s != nullptr) {
    PutGivenRational(E, 0x9203, T_SRATIONAL, s->ul_BrightnessValue);
    PutGivenRational(E, 0x9204, T_SRATIONAL, s->ul_ExposureBias);
    PutGivenRational(E, 0x9205, T_RATIONAL, s->ul_MaxApeature);
    PutGiven(E, 0x9207, T_SHORT, s->ul_MeterMode);
    PutGiven(E, 0x9208, T_SHORT, s->ul_LightSource);
    PutGiven(E, 0x9209, T_SHORT, s->ul_Flash);
    PutGivenRational(E, 0x920A, T_RATIONAL, s->ul_FocalLength);
  }
  DecideMakerNote(raw, scnInfo);
  if (fresh) {
    // The comment tag spans the whole userComment_ buffer, which InitMemberParam zeroes.
    PutPointer(E, 0x9286, false, T_UNDEFINED, sizeof(userComment_), userComment_);
    PutPointer(E, 0xA000, false, T_UNDEFINED, 4, FPIXVER);
  }
  if (refresh) {
    PutShort(E, 0xA001, false, colorType_ == PubExif::COLOR_OPTION ? COLORSPACE_UNCALIBRATED : COLORSPACE_SRGB);
  }
  // A zero dimension leaves the slot as it is, so a converted source keeps its own size.
  if (recPixel_.width != 0) PutLong(E, 0xA002, false, recPixel_.width);
  if (recPixel_.height != 0) PutLong(E, 0xA003, false, recPixel_.height);
  // Placeholder for the interoperability IFD offset, set by SetAppOneOffset.
  PutLong(E, 0xA005, false, 0);
  if (s != nullptr) {
    if (fresh && Given(s->ul_FileSource)) {
      // Held in members because the tag stores only a pointer, which must stay valid until
      // writing; only the low byte is kept.
      fileSource_ = static_cast<UInt8>(s->ul_FileSource);
      PutPointer(E, 0xA300, false, T_UNDEFINED, 1, &fileSource_);
    }
    if (fresh && Given(s->ul_SceneType)) {
      sceneType_ = static_cast<UInt8>(s->ul_SceneType);
      PutPointer(E, 0xA301, false, T_UNDEFINED, 1, &sceneType_);
    }
    const Ifd::Tag* custom = FindSlot(E, 0xA401);
    // In conversion the source's value is replaced only when the source already had this tag.
    bool sourceHasCustom = custom != nullptr && custom->count != 0;
    if (fresh || sourceHasCustom) PutGiven(E, 0xA401, T_SHORT, s->ul_CustomRendered);
    if (fresh) {
      PutGiven(E, 0xA402, T_SHORT, s->ul_ExposureMode);
      PutGiven(E, 0xA403, T_SHORT, s->ul_WhiteBalance);
      PutGivenRational(E, 0xA404, T_RATIONAL, s->ul_DigitalZoomRatio);
      PutGiven(E, 0xA405, T_SHORT, s->ul_FocalLengthIn35mmFilm);
      PutGiven(E, 0xA406, T_SHORT, s->ul_SceneCaptureType);
      PutGiven(E, 0xA408, T_SHORT, s->ul_Contrast);
      PutGiven(E, 0xA409, T_SHORT, s->ul_Saturation);
      PutGiven(E, 0xA40A, T_SHORT, s->ul_Sharpness);
      // Written only when all four pairs are given, as four rationals in one tag.
      if (GivenPair(s->ul_LensFocalLensthMin) && GivenPair(s->ul_LensFocalLensthMax) &&
          GivenPair(s->ul_LensMaxApeatureMin) && GivenPair(s->ul_LensMaxApeatureMax)) {
        const UInt32 lens[8] = {s->ul_LensFocalLensthMin[0], s->ul_LensFocalLensthMin[1],
                                s->ul_LensFocalLensthMax[0], s->ul_LensFocalLensthMax[1],
                                s->ul_LensMaxApeatureMin[0], s->ul_LensMaxApeatureMin[1],
                                s->ul_LensMaxApeatureMax[0], s->ul_LensMaxApeatureMax[1]};
        PutRationals(E, 0xA432, false, T_RATIONAL, lens, 4);
      }
    }
  }
  if (fresh && lensModelLength_ != 0) PutPointer(E, 0xA434, false, T_ASCII, lensModelLength_, lensModel_);
  if (refresh) {
    if (colorType_ == PubExif::COLOR_OPTION) {
      PutRationals(E, 0xA500, false, T_RATIONAL, GAMMA, 1);
    } else {
      ClearSlot(E, 0xA500, false);
    }
  }
  ifds_[E].count = TemplateSlots(E, raw);
  ifds_[E].next = 0;
}

void MSLD_ExifRW::MakeInterIfds(bool convertExif, bool exifOption) {
  const bool fresh = !convertExif;
  if (fresh || exifOption) {
    // PrepareLayout replaces this index text when the thumbnail is a separate DCF file.
    PutPointer(IFD_INTEROP, 0x0001, false, T_ASCII, 4,
               colorType_ == PubExif::COLOR_OPTION ? APP1_INTERIDX_R03 : APP1_INTERIDX);
  }
  if (fresh) PutPointer(IFD_INTEROP, 0x0002, false, T_UNDEFINED, 4, APP1_INTERVER);
  ifds_[IFD_INTEROP].count = TemplateSlots(IFD_INTEROP, false);
  ifds_[IFD_INTEROP].next = 0;
}

void MSLD_ExifRW::MakeFirstIfds(bool raw, bool convertExif, bool exifOption) {
  const bool fresh = !convertExif;
  const bool refresh = fresh || exifOption;
  const UInt32 F = IFD_1ST;
  // The 1st IFD describes the thumbnail; GetAppOneSize builds it again once the thumbnail size is
  // known.
  if (raw) PutLong(F, 0x00FE, raw, 1);
  if (fresh) {
    PutShort(F, 0x0103, raw, COMPRESSION);
    PutPointer(F, 0x010E, raw, T_ASCII, sizeof(IMAGEDESC), IMAGEDESC);
    if (modelLength_ != 0) {
      PutPointer(F, 0x010F, raw, T_ASCII, sizeof(MAKE), MAKE);
      PutPointer(F, 0x0110, raw, T_ASCII, modelLength_, model_);
    }
    PutRationals(F, 0x011A, raw, T_RATIONAL, XRESOLUTION, 1);
    PutRationals(F, 0x011B, raw, T_RATIONAL, YRESOLUTION, 1);
    PutShort(F, 0x0128, raw, RESOLUNIT);
  }
  if (refresh && src_ != nullptr) {
    UInt32 o = src_->ul_Orientation;
    if (o == 1 || o == 3 || o == 6 || o == 8) PutShort(F, 0x0112, raw, static_cast<UInt16>(o));
  }
  if (softwareLength_ != 0) PutPointer(F, 0x0131, raw, T_ASCII, softwareLength_, software_);
  PutPointer(F, 0x0132, raw, T_ASCII, 20, dateTime_);
  PutLong(F, 0x0201, raw, 0);
  // thumbnailSize_ is whatever GetAppOneSize stored last, zero after InitMemberParam; MakeAppOne
  // overwrites this length with padding plus thumbnail.
  PutLong(F, 0x0202, raw, thumbnailSize_);
  if (refresh) PutShort(F, 0x0213, raw, YCBCRPOS);
  ClearSlot(F, 0x8298, raw);
  // The 1st IFD points at no sub-IFD: a source's old offsets are not carried over.
  ClearSlot(F, 0x8769, raw);
  ClearSlot(F, 0x8825, raw);
  ifds_[F].count = TemplateSlots(F, raw);
  ifds_[F].next = 0;
}

// ---------------------------------------------------------------- layout and writing

void MSLD_ExifRW::GetExifIfdsSize(UInt32 sizes[IFD_NUM]) {
  // Each IFD takes 2 bytes of count, 4 of next link and 12 per entry, plus values over 4 bytes
  // padded to even: 3 entries with one 21-byte text give 6 + 36 + 22 = 64.
  for (UInt32 i = 0; i < IFD_NUM; ++i) {
    sizes[i] = 0;
    const Ifd& ifd = ifds_[i];
    // With a separate DCF thumbnail file the 1st IFD is not written and takes no space.
    if (ifd.count == 0 || (i == IFD_1ST && thmType_ == THM_DCF_FILE)) continue;
    UInt64 size = 6;
    for (UInt16 s = 0; s < ifd.count; ++s) {
      const Ifd::Tag& t = ifd.tags[s];
      if (t.count == 0) continue;
      size += 12;
      UInt64 vs = GetTagValueSize64(t.type, t.count, nullptr);
      if (vs > 4) size += Even(vs);
    }
    // Clamped so that CalcAppOneLength refuses the head instead of seeing a wrapped size.
    sizes[i] = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(size);
  }
}

void MSLD_ExifRW::SetAppOneOffset(const UInt32 sizes[IFD_NUM], UInt32 extra) {
  // Offsets count from the TIFF header, whose 8 bytes precede the 0th IFD: with sizes 100, 300, 0,
  // 30 and 90, the Exif IFD lies at 108, the interoperability IFD at 408, the 1st IFD at 438 and
  // the thumbnail at 528.
  const UInt32 s0 = sizes[0], s1 = sizes[1], s2 = sizes[2], s3 = sizes[3], s4 = sizes[4];
  PutLong(IFD_0TH, 0x8769, rawTemplates_ != 0, 8 + s0);
  if (s2 != 0) PutLong(IFD_0TH, 0x8825, rawTemplates_ != 0, 8 + s0 + s1);
  // Only the 0th IFD links on, to the 1st IFD; there is no link when the thumbnail is a separate
  // file.
  ifds_[IFD_0TH].next = thmType_ == THM_DCF_FILE ? 0 : 8 + s0 + s1 + s2 + s3;
  PutLong(IFD_EXIF, 0xA005, false, 8 + s0 + s1 + s2);
  PutLong(IFD_1ST, 0x0201, rawTemplates_ != 0, 8 + s0 + s1 + s2 + s3 + s4 + extra);
}

ErrCd MSLD_ExifRW::CalcAppOneLength(const UInt32 sizes[IFD_NUM], UInt32 extra, UInt32 thumbnailSize, UInt16 padding,
                                    UInt16* length) {
  // The 16 bytes are the 2-byte length field, the 6-byte Exif marker and the 8-byte TIFF header;
  // the SOI and APP1 markers are not counted.
  UInt64 total = 16 + UInt64{extra} + thumbnailSize + padding;
  bool ifdTooLarge = false;
  for (UInt32 i = 0; i < IFD_NUM; ++i) {
    total += sizes[i];
    ifdTooLarge |= sizes[i] > kMaxSegment;
  }
  // Sizes are summed in 32 and 64 bits: a head whose IFD or APP1 passes 65535 bytes is
  // refused before a byte is written, instead of wrapping the 16-bit fields and running
  // past the buffer GetAppOneSize sized.
  if (total > kMaxSegment || ifdTooLarge) {
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, total > 0xFFFFFFFFu ? 0xFFFFFFFFu : total);
    MSL_PRINT_ERR(this, "Err APP1 Length Over 64Kbytes length = [%d]", static_cast<int>(total > 0x7FFFFFFF ? 0x7FFFFFFF : total));
    return EC_ARGUMENT;
  }
  // total is at most 65535 here, so the cast keeps it whole.
  if (length != nullptr) *length = static_cast<UInt16>(total);
  return EC_OK;
}

// Settles which pointers the layout will set before any size is computed, so that the
// sizes and the bytes written always agree: a GPS IFD without entries is not written
// and has no pointer; the other pointers exist (their values come later).
void MSLD_ExifRW::PrepareLayout(bool raw) {
  // Must run before GetExifIfdsSize, so that the placeholder pointer entries set here are counted
  // in the sizes.
  Ifd& gps = ifds_[IFD_GPS];
  UInt16 entries = 0;
  for (UInt16 s = 0; s < gps.count; ++s) entries += gps.tags[s].count != 0 ? 1 : 0;
  // A GPS IFD without entries gets count 0, which gives it size 0, so MakeAppOne skips it and no
  // pointer refers to it.
  if (entries == 0) {
    gps.count = 0;
    ClearSlot(IFD_0TH, 0x8825, raw);
  } else {
    PutLong(IFD_0TH, 0x8825, raw, 0);
  }
  PutLong(IFD_0TH, 0x8769, raw, 0);
  PutLong(IFD_EXIF, 0xA005, false, 0);
  // With a separate DCF thumbnail file the 1st IFD is dropped and the interoperability index takes
  // its thumbnail text.
  if (thmType_ == THM_DCF_FILE) {
    ifds_[IFD_1ST].count = 0;
    PutPointer(IFD_INTEROP, 0x0001, false, T_ASCII, 4, APP1_INTERIDX_THM);
  } else {
    PutLong(IFD_1ST, 0x0201, raw, 0);
  }
}

UInt32 MSLD_ExifRW::GetAppOneSize(UInt32 thumbnailSize, bool raw, bool convertExif, bool exifOption) {
  MSLA_Trace trace(this, "UInt32 MSL::MSLD_ExifRW::GetAppOneSize(UInt32, bool, bool, bool)");
  // Stored for MakeFirstIfds, which writes it as the thumbnail length.
  thumbnailSize_ = thumbnailSize;
  MakeFirstIfds(raw, convertExif, exifOption);
  PrepareLayout(raw);
  UInt32 sizes[IFD_NUM];
  GetExifIfdsSize(sizes);
  // The 20 bytes are SOI, APP1 marker, length, Exif marker and TIFF header, the bytes MakeAppOne
  // writes before the first IFD; a raw head counts only the 8-byte TIFF header.
  UInt64 total = raw ? 8 : 20;
  for (UInt32 s : sizes) total += s;
  // The thumbnail and padding are not part of this size.
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(total);
}

UInt32 MSLD_ExifRW::MakeThumbnailAreaTop(UInt8* thumbnail) {
  if (thumbnail == nullptr) return 0;
  // Writes the JPEG start-of-image marker and returns the bytes written, 0 for a null buffer.
  thumbnail[0] = 0xFF;
  thumbnail[1] = 0xD8;
  return 2;
}

ErrCd MSLD_ExifRW::MakeAppOneTags(Ifd& ifd, UInt8* destination, UInt32 base, UInt32* position, UInt8 order,
                                  UInt32* valueBytes, bool raw, const AddScnInfo* scnInfo) {
  UInt32 n = 0;
  for (UInt16 s = 0; s < ifd.count; ++s) n += ifd.tags[s].count != 0 ? 1 : 0;
  UInt32 entry = *position;
  // Values follow the entries and the 4-byte next link: 3 entries starting at 22 put the first
  // value at 62.
  UInt32 value = entry + 12 * n + 4;
  const UInt32 valueStart = value;
  for (UInt16 s = 0; s < ifd.count; ++s) {
    Ifd::Tag& t = ifd.tags[s];
    if (t.count == 0) continue;
    // The maker note is written by MakeMakerNoteTags, which advances entry and value itself.
    if (t.tag == 0x927C && &ifd == &ifds_[IFD_EXIF]) {
      UInt32 mnBytes = 0;
      ErrCd ec = MakeMakerNoteTags(t, destination, base, &entry, &value, order, &mnBytes, raw, scnInfo);
      if (ec != EC_OK) return EC_ARGUMENT;
      continue;
    }
    UInt8* e = destination + entry;
    SetUInt16(order, t.tag, e);
    SetUInt16(order, t.type, e + 2);
    SetUInt32(order, t.count, e + 4);
    UInt64 vs = GetTagValueSize64(t.type, t.count, nullptr);
    UInt8* out;
    // This tag's four inline bytes are copied as stored, without byte swapping.
    if (t.tag == 0x7250) {
      std::memcpy(e + 8, t.value.bytes, 4);
      entry += 12;
      continue;
    }
    if (vs > 4) {
      // Offsets are relative to base: a value at destination byte 200 is recorded as 188.
      SetUInt32(order, value - base, e + 8);
      out = destination + value;
    } else {
      // Values of up to 4 bytes sit left-justified in the zeroed offset field.
      std::memset(e + 8, 0, 4);
      out = e + 8;
    }
    bool byPointer = t.type == T_ASCII || t.type == T_UNDEFINED;
    UInt32 unit = NumericUnit(t.type);
    if (byPointer) {
      // A null pointer writes nothing here, though the space is still reserved.
      if (t.value.ptr != nullptr) std::memcpy(out, t.value.ptr, static_cast<size_t>(vs));
    } else if (unit == 0) {
      std::memcpy(out, t.value.bytes, static_cast<size_t>(vs));
    } else {
      for (UInt64 i = 0; i < vs; i += unit) {
        if (unit == 2) {
          // Inline numbers are stored in order 0 and written in the target order.
          SetUInt16(order, GetUInt16(0, t.value.bytes + i), out + i);
        } else {
          SetUInt32(order, GetUInt32(0, t.value.bytes + i), out + i);
        }
      }
    }
    if (vs > 4) {
      value += static_cast<UInt32>(vs);
      // The pad byte keeps the next value even, matching Even in GetExifIfdsSize.
      if (vs & 1) destination[value++] = 0;
    }
    entry += 12;
  }
  *position = entry;
  // Reports the value bytes so the caller can step past them to the next IFD.
  if (valueBytes != nullptr) *valueBytes = value - valueStart;
  return EC_OK;
}

ErrCd MSLD_ExifRW::MakeAppOne(UInt8* destination, UInt32 thumbnailSize, UInt16 padding, bool sourceByteOrder,
                              const AddScnInfo* scnInfo) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifRW::MakeAppOne(UInt8*, UInt32, UInt16, bool, const AddScnInfo*)");
  if (destination == nullptr) return EC_ARGUMENT;
  // Order 0 is written as "II", any other order as "MM".
  const UInt8 order = sourceByteOrder ? byteOrder_ : 0;
  // A separate DCF thumbnail file contributes no bytes to this segment.
  const UInt32 thumb = thmType_ == THM_DCF_FILE ? 0 : thumbnailSize;
  PrepareLayout(rawTemplates_ != 0);
  UInt32 sizes[IFD_NUM];
  GetExifIfdsSize(sizes);
  UInt16 length = 0;
  // The limit is checked before any byte is written, so a refused head leaves the destination
  // unchanged.
  ErrCd ec = CalcAppOneLength(sizes, 0, thumb, padding, &length);
  if (ec != EC_OK) return ec;
  SetAppOneOffset(sizes, 0);
  // The thumbnail length entry includes the padding bytes.
  if (thmType_ != THM_DCF_FILE) PutLong(IFD_1ST, 0x0202, rawTemplates_ != 0, UInt32{padding} + thumb);

  destination[0] = 0xFF;
  destination[1] = 0xD8;
  destination[2] = 0xFF;
  destination[3] = 0xE1;
  // The JPEG segment length is big-endian whatever the TIFF byte order.
  SetUInt16(1, length, destination + 4);
  std::memcpy(destination + 6, "Exif\0\0", 6);
  destination[12] = order == 0 ? 'I' : 'M';
  destination[13] = order == 0 ? 'I' : 'M';
  // TIFF magic 42, then the 0th IFD offset, 8, directly after the header.
  SetUInt16(order, 42, destination + 14);
  SetUInt32(order, 8, destination + 16);
  // The TIFF header starts after SOI, APP1 marker, length and the 6-byte Exif marker, 12 bytes in.
  const UInt32 base = 12;
  UInt32 position = 20;
  // IFDs are written in index order, the order the offsets from SetAppOneOffset assume; IFDs of
  // size 0 are skipped.
  for (UInt32 i = 0; i < IFD_NUM; ++i) {
    if (sizes[i] == 0) continue;
    Ifd& ifd = ifds_[i];
    UInt16 n = 0;
    for (UInt16 s = 0; s < ifd.count; ++s) n += ifd.tags[s].count != 0 ? 1 : 0;
    SetUInt16(order, n, destination + position);
    position += 2;
    UInt32 valueBytes = 0;
    if (MakeAppOneTags(ifd, destination, base, &position, order, &valueBytes, false, scnInfo) != EC_OK) {
      return EC_ARGUMENT;
    }
    SetUInt32(order, ifd.next, destination + position);
    // Skips the value area that MakeAppOneTags filled after the next link.
    position += 4 + valueBytes;
  }
  // Per-record values are reset so the next record does not inherit them.
  recPixel_ = SizeInfo();
  colorType_ = 0;
  return EC_OK;
}

// ---------------------------------------------------------------- orientation

void MSLD_ExifRW::ConvertAngle(PubExif::RelativeAngle angle, UInt16 orientation, UInt16* result) {
  // Rows follow the current orientation 1, 3, 6 and 8, columns the angle 0 to 5.
  static const UInt16 kTable[4][6] = {
      {6, 3, 8, 8, 3, 6},  // 1
      {8, 1, 6, 6, 1, 8},  // 3
      {3, 8, 1, 1, 8, 3},  // 6
      {1, 6, 3, 3, 6, 1},  // 8
  };
  UInt16 r = 0xFFFF;
  // Orientation 6 with angle 0 gives row 2 and result 3; any other orientation or an angle over 5
  // leaves 0xFFFF.
  int row = orientation == 1 ? 0 : orientation == 3 ? 1 : orientation == 6 ? 2 : orientation == 8 ? 3 : -1;
  if (row >= 0 && angle <= 5) r = kTable[row][angle];
  if (result != nullptr) *result = r;
}

ErrCd MSLD_ExifRW::ChangeRotationAngle(PubExif::RelativeAngle angle) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifRW::ChangeRotationAngle(PubExif::RelativeAngle)");
  bool any = false;
  struct Which {
    UInt32 ifd;
    const char* error;
  };
  // The 0th IFD is handled first, then the 1st.
  for (const Which& w : {Which{IFD_0TH, "[DCF][0x%08X]: Err Main RotateInfo ec\r\n"},
                         Which{IFD_1ST, "[DCF][0x%08X]: Err Thum RotateInfo ec\r\n"}}) {
    Ifd::Tag* t = FindSlot(w.ifd, 0x0112);
    // Only an orientation slot held by pointer, as in a parsed source, is edited.
    if (t == nullptr || t->type != T_SHORT || t->count == 0 || t->value.ptr == nullptr) continue;
    any = true;
    UInt16 result = 0xFFFF;
    // Read in the source byte order and written back the same way into the parsed buffer, in
    // place.
    ConvertAngle(angle, GetUInt16(byteOrder_, t->value.ptr), &result);
    // An unknown value stops the edit and still returns EC_OK, leaving the 1st IFD untouched.
    if (result == 0xFFFF) {
      MSLA_Print::Print(MSLA_Print::PL_DEBUG, w.error, MslAddr(this));
      return EC_OK;
    }
    SetUInt16(byteOrder_, result, const_cast<UInt8*>(t->value.ptr));
    // Editing ends after the 1st IFD.
    if (w.ifd == IFD_1ST) return EC_OK;
  }
  // Only logged when neither IFD has an orientation; every path of this method returns EC_OK.
  if (!any) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    MSL_PRINT_ERR(this, "Err orientation Tag not existing!");
  }
  return EC_OK;
}

}  // namespace MSL
