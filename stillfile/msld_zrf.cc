/*
 * Reads a Zrf raw head, which is one TIFF structure starting at byte 0. AnaRawData resets the Exif
 * state and the raw reader's state, then fills the DevInfo and RawMain slot tables from fixed
 * templates. After that it runs AnaZrfStructure. That step parses the Exif tags, then the raw IFDs
 * that the 0th IFD points at, and then the thumbnail data. It then reads the maker-note pixel
 * pairs and looks up the raw-data and screen-nail positions. Each step that fails is logged and
 * leaves its own fields at zero. AnaScreenNailDataRaw depends on the screen-nail size kept during
 * that pass.
 */
#include "stillfile/msld_zrf.h"

#include <cstring>

#include "stillfile/msla_print.h"

namespace MSL {

namespace {

// TIFF field type codes, used both in the templates and when checking the type of a pointer tag.
enum : UInt16 { T_BYTE = 1, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_UNDEFINED = 7, T_SSHORT = 8 };

struct RawRow {
  UInt16 tag;
  UInt16 type;
};

// DevInfo rows, in slot order; the static_assert below ties their number to kDevInfoSlots.
constexpr RawRow kDevInfoTemplate[] = {
    {0x7200, T_LONG},  {0x7201, T_LONG},  {0x7202, T_SHORT}, {0x7220, T_SHORT}, {0x7221, T_UNDEFINED},
    {0x7240, T_LONG},  {0x7241, T_LONG},  {0x7250, T_SHORT}, {0x7251, T_SHORT},
};

// In the camera's order, not by tag: StripOffsets (273) comes late, after the sensor rows.
constexpr RawRow kRawMainTemplate[] = {
    {254, T_LONG},     {256, T_SHORT},    {257, T_SHORT},    {258, T_SHORT},    {259, T_SHORT},
    {262, T_SHORT},    {277, T_SHORT},    {284, T_SHORT},    {282, T_RATIONAL}, {283, T_RATIONAL},
    {296, T_SHORT},    {0x828D, T_SHORT}, {0x828E, T_BYTE},  {0x7000, T_SHORT}, {0x7001, T_SHORT},
    {0x7010, T_SHORT}, {0x7011, T_SHORT}, {0x7020, T_LONG},  {273, T_LONG},     {278, T_SHORT},
    {279, T_LONG},     {0x7031, T_SHORT}, {0x7032, T_SSHORT}, {0x7034, T_SHORT}, {0x7035, T_SSHORT},
    {0x7036, T_SHORT}, {0x7037, T_SSHORT},
};

// If a row is added to either template without changing the slot constant, compilation stops here
// instead of writing past the member arrays.
static_assert(sizeof(kDevInfoTemplate) / sizeof(RawRow) == MSLD_ZrfBase::kDevInfoSlots, "DevInfo slots");
static_assert(sizeof(kRawMainTemplate) / sizeof(RawRow) == MSLD_ZrfBase::kRawMainSlots, "RawMain slots");

// Copies the template's tags and types into the slots and clears each count and value pointer. It
// returns N, which becomes the IFD's count, so a file's parse starts from the full template every
// time.
template <size_t N>
UInt16 LoadRawTemplate(const RawRow (&rows)[N], MSLD_Base::Ifd::Tag* slots) {
  for (size_t i = 0; i < N; ++i) {
    slots[i].tag = rows[i].tag;
    slots[i].type = rows[i].type;
    slots[i].count = 0;
    slots[i].value.ptr = nullptr;
  }
  return static_cast<UInt16>(N);
}

void ClearRawSlots(MSLD_Base::Ifd::Tag* slots, UInt16 n) {
  for (UInt16 i = 0; i < n; ++i) {
    slots[i].tag = 0;
    slots[i].type = 0;
    slots[i].count = 0;
    // Clears all 8 value bytes, not only the pointer, so no value stored inline survives from an
    // earlier file.
    std::memset(slots[i].value.bytes, 0, 8);
  }
}

// An IFD needs its entry count and next-offset words: offsets lie in 8 ... length - 6.
bool IfdOffsetInRange(UInt32 offset, UInt32 length) { return offset >= 8 && UInt64{offset} + 6 <= length; }

}  // namespace

// ---------------------------------------------------------------- MSLD_ZrfBase

MSLD_ZrfBase::MSLD_ZrfBase() {
  // The Ifd objects start pointing at this object's own slot arrays, with every slot zeroed.
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_ZrfBase::MSLD_ZrfBase()");
}
MSLD_ZrfBase::~MSLD_ZrfBase() = default;

void MSLD_ZrfBase::InitMemberParam() {
  ClearRawSlots(devInfoTags_, kDevInfoSlots);
  ClearRawSlots(rawMainTags_, kRawMainSlots);
  // Assigning a fresh Ifd also resets its tags pointer, so it has to be pointed back at the member
  // array straight away.
  devInfoIfd_ = Ifd();
  devInfoIfd_.tags = devInfoTags_;
  rawMainIfd_ = Ifd();
  rawMainIfd_.tags = rawMainTags_;
}

// ---------------------------------------------------------------- MSLD_ZrfR

MSLD_ZrfR::MSLD_ZrfR() {
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_ZrfR::MSLD_ZrfR()");
}
MSLD_ZrfR::~MSLD_ZrfR() = default;

void MSLD_ZrfR::InitMemberParam() {
  validWidth_ = 0;
  validHeight_ = 0;
  zrfScnOffset_ = 0;
  zrfScnSize_ = 0;
  rawDataOffset_ = 0;
  rawDataSize_ = 0;
  rawHead_ = nullptr;
  rawLength_ = 0;
  keptScnWidth_ = 0;
  keptScnHeight_ = 0;
}

// Clears the two raw IFDs (counts back to 0) and then the reader's fields, including the kept
// screen-nail size.
void MSLD_ZrfR::InitMemberParamDependOnFile() {
  MSLD_ZrfBase::InitMemberParam();
  MSLD_ZrfR::InitMemberParam();
}

bool MSLD_ZrfR::CheckIdentifierOfAPP1(UInt16 length, const Char* ident) {
  return MSLD_ExifR::CheckIdentifierOfAPP1(length, ident);
}

void MSLD_ZrfR::InitPlayRawIfds() {
  devInfoIfd_.count = LoadRawTemplate(kDevInfoTemplate, devInfoTags_);
  devInfoIfd_.next = 0;
  rawMainIfd_.count = LoadRawTemplate(kRawMainTemplate, rawMainTags_);
  rawMainIfd_.next = 0;
}

void MSLD_ZrfR::GetMainDataInfo(UInt32* offset, UInt32* size) {
  if (offset != nullptr) *offset = rawDataOffset_;
  if (size != nullptr) *size = rawDataSize_;
}

void MSLD_ZrfR::GetValidPixelSize(UInt32* width, UInt32* height) {
  if (width != nullptr) *width = validWidth_;
  if (height != nullptr) *height = validHeight_;
}

// Any result from AnaZrfStructure is discarded and EC_OK is returned. A null dcfStat is redirected
// to a local so the status can still be written.
ErrCd MSLD_ZrfR::AnaRawData(void* data, UInt32 length, bool limitAnalysis, UInt8* dcfStat, bool convertToJpg) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ZrfR::AnaRawData(void*, UInt32, bool, UInt8*, bool)");
  UInt8 localStatus = 1;
  if (dcfStat == nullptr) dcfStat = &localStatus;
  *dcfStat = 1;
  // The order matters. The resets clear the slots, so the templates must be loaded after them;
  // loading them first would leave empty IFDs for the parse.
  MSLD_ExifR::InitMemberParamDependOnFile();
  MSLD_ZrfR::InitMemberParamDependOnFile();
  InitPlayExifIfds(!convertToJpg);
  InitPlayRawIfds();
  if (data != nullptr) AnaZrfStructure(static_cast<const UInt8*>(data), length, limitAnalysis, dcfStat);
  if (zrfScnOffset_ != 0) {
    MSL_PRINT_DBG(this, "RAW ScreenNail Exist!!");
  } else {
    MSL_PRINT_DBG(this, "RAW ScreenNail Not Exist!!");
  }
  return EC_OK;
}

ErrCd MSLD_ZrfR::AnaZrfStructure(const UInt8* data, UInt32 length, bool limitAnalysis, UInt8* dcfStat) {
  rawHead_ = data;
  rawLength_ = length;
  raw_ = 1;  // the maker note of a raw head carries no identifier
  MarkHead(data, length);
  ErrCd ec = EC_OK;
  // A TIFF header takes 8 bytes, so a shorter head cannot be parsed at all.
  if (length < 8) {
    MSL_PRINT_ERR(this, "tiffSize of Raw is too small! = [0x%08X]", length);
    MSL_DUMP(MSLA_Log::LC_FORMAT, length);
    ec = EC_FORMAT;
  } else {
    ec = AnaExifTags(data, length);
    if (ec == EC_OK) {
      // With limitAnalysis set, the RawMain slots keep their template counts of 0. FindLongPair
      // skips slots with a count of 0, so GetRawMainPt later finds offset 0 and reports EC_FORMAT.
      if (!limitAnalysis) {
        ec = AnaZrfTags(data, length);
      } else {
        MSL_PRINT_ERR(this, "Warning b_limitAnaRawSize == true!!");
      }
    }
  }
  if (ec == EC_OK) {
    analysed_ = 1;
    anaAppLength_ = length;
    AnaDcfThumStructure(data, length, 0, length);
    GetDcfStat(dcfStat);
  } else if (ec == EC_SHORT_DATA) {
    return ec;
  }

  // Both lookups run before either result is checked, so each fills its own fields; failures are
  // only logged.
  ErrCd valid = GetMainValidPixel(data);
  ErrCd pixel = GetMainPixel();
  if (pixel != EC_OK || valid != EC_OK) {
    const ErrCd failing = pixel != EC_OK ? pixel : valid;
    MSL_PRINT_ERR(this, "Err RawMain Pixel ec = [0x%08X]", failing);
    MSL_DUMP(MSLA_Log::LC_FORMAT, failing);
  }
  // Kept for the screen-nail fallback; a missing pair is reported there.
  ReadMakerNotePair(0xB02C, &keptScnHeight_, &keptScnWidth_);

  GetRawMainPt(&rawDataOffset_, &rawDataSize_);
  // Only a failed screen-nail lookup changes the returned code. A missing raw area shows up as
  // zeros in rawDataOffset_ and rawDataSize_.
  ec = GetRawScnPt(&zrfScnOffset_, &zrfScnSize_);
  if (ec != EC_OK) {
    zrfScnOffset_ = 0;
    zrfScnSize_ = 0;
  }
  return ec;
}

// The DevInfo pointer is four BYTEs read as one LONG. If that pointer is missing or malformed, the
// RawMain pointer is still read. An out-of-range offset, however, returns EC_SHORT_DATA before
// RawMain is read.
ErrCd MSLD_ZrfR::AnaZrfTags(const UInt8* data, UInt32 length) {
  const UInt8 order = GetByteOrder();
  const Ifd::Tag* devInfo = FindSlot(IFD_0TH, 0xC634);
  if (devInfo == nullptr || devInfo->type != T_BYTE || devInfo->count != 4) {
    MSL_PRINT_ERR(this, "Err AnaZrfTags Not Find or Unknow DevInfo IFD Pointer");
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0xC634);
    devInfoIfd_.count = 0;
  } else {
    const UInt32 offset = GetUInt32(order, devInfo->value.ptr);
    // Example: with length 0x100, offset 0xFA passes because 0xFA + 6 = 0x100, while 0xFB fails.
    if (!IfdOffsetInRange(offset, length)) {
      MSL_PRINT_ERR(this, "Err AnaZrfTags DevInfo IFD size is wrong");
      MSL_DUMP(MSLA_Log::LC_FORMAT, offset);
      devInfoIfd_.count = 0;
      return EC_SHORT_DATA;
    }
    // length - offset cannot wrap, because the range check has already guaranteed offset + 6 <=
    // length.
    if (AnaTagStructure(data, length, offset, length - offset, order, &devInfoIfd_) != EC_OK) {
      MSL_PRINT_ERR(this, "Err AnaZrfTags Analyze DevInfo IFD");
      MSL_DUMP(MSLA_Log::LC_FORMAT, offset);
      devInfoIfd_.count = 0;
    }
  }

  const Ifd::Tag* rawMain = FindSlot(IFD_0TH, 0x014A);
  // A missing RawMain pointer is not treated as an error here; GetRawMainPt reports it later.
  if (rawMain == nullptr || rawMain->type != T_LONG || rawMain->count != 1) {
    MSL_PRINT_ERR(this, "Err AnaZrfTags Not Find or Unknow RawMain IFD Pointer");
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0x014A);
    rawMainIfd_.count = 0;
    return EC_OK;
  }
  const UInt32 offset = GetUInt32(order, rawMain->value.ptr);
  if (!IfdOffsetInRange(offset, length)) {
    MSL_PRINT_ERR(this, "Err AnaZrfTags RawMain IFD size is wrong");
    MSL_DUMP(MSLA_Log::LC_FORMAT, offset);
    rawMainIfd_.count = 0;
    return EC_SHORT_DATA;
  }
  if (AnaTagStructure(data, length, offset, length - offset, order, &rawMainIfd_) != EC_OK) {
    MSL_PRINT_ERR(this, "Err AnaZrfTags Analyze RawMain IFD");
    MSL_DUMP(MSLA_Log::LC_FORMAT, offset);
    rawMainIfd_.count = 0;
  }
  return EC_OK;
}

bool MSLD_ZrfR::ReadMakerNotePair(UInt16 tag, UInt32* first, UInt32* second) {
  *first = 0;
  *second = 0;
  // Both outputs are zeroed first, so every false return leaves the pair at zero.
  UInt32 count = 0, offset = 0;
  if (rawHead_ == nullptr || !GetMakerNoteTag(tag, T_LONG, &count, &offset) || count != 2) return false;
  // The pair's offset comes from the file: it must lie wholly inside the analysed head.
  if (UInt64{offset} + 8 > rawLength_) return false;
  const UInt8 order = GetByteOrder();
  *first = GetUInt32(order, rawHead_ + offset);
  *second = GetUInt32(order, rawHead_ + offset + 4);
  // Both values are still stored when one of them is 0; only the return value signals the failure.
  return *first != 0 && *second != 0;
}

ErrCd MSLD_ZrfR::GetMainValidPixel(const UInt8*) {
  // The maker note stores height first, then width.
  if (!ReadMakerNotePair(0xB02B, &validHeight_, &validWidth_)) {
    validWidth_ = 0;
    validHeight_ = 0;
    MSL_PRINT_ERR(this, "Err GetMainValidPixel");
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0xB02B);
    return EC_FORMAT;
  }
  return EC_OK;
}

ErrCd MSLD_ZrfR::GetScnPixelRaw(const UInt8*) {
  // The data pointer is ignored; only the size kept from the head is used.
  scnPixelSize_.width = keptScnWidth_;
  scnPixelSize_.height = keptScnHeight_;
  if (keptScnWidth_ == 0 || keptScnHeight_ == 0) {
    scnPixelSize_ = SizeInfo();
    MSL_PRINT_ERR(this, "Err GetScnPixel");
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0xB02C);
    return EC_FORMAT;
  }
  return EC_OK;
}

// The first `offsetTag` and `sizeTag` slots of an IFD; each counts only as LONG with a
// non-zero count.
static void FindLongPair(const MSLD_Base::Ifd& ifd, UInt16 offsetTag, UInt16 sizeTag, UInt8 order, UInt32* offset,
                         UInt32* size) {
  bool haveOffset = false, haveSize = false;
  *offset = 0;
  *size = 0;
  // Only the first slot with each tag counts, even if it is unusable. Example: if 273 appears
  // first as a SHORT, the offset stays 0 even when a later 273 slot is a LONG. Only the first
  // value of a multi-value LONG is read.
  for (UInt16 i = 0; i < ifd.count && !(haveOffset && haveSize); ++i) {
    const MSLD_Base::Ifd::Tag& t = ifd.tags[i];
    const bool usable = t.type == T_LONG && t.count != 0;
    if (t.tag == offsetTag && !haveOffset) {
      haveOffset = true;
      if (usable) *offset = MSLD_Base::GetUInt32(order, t.value.ptr);
    } else if (t.tag == sizeTag && !haveSize) {
      haveSize = true;
      if (usable) *size = MSLD_Base::GetUInt32(order, t.value.ptr);
    }
  }
}

ErrCd MSLD_ZrfR::GetRawMainPt(UInt32* offset, UInt32* size) {
  // StripOffsets (273) and StripByteCounts (279) in the RawMain IFD.
  FindLongPair(rawMainIfd_, 273, 279, GetByteOrder(), offset, size);
  if (*offset == 0 || *size == 0) {
    MSL_PRINT_ERR(this, "Err GetRawMainPt");
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    return EC_FORMAT;
  }
  return EC_OK;
}

ErrCd MSLD_ZrfR::GetRawScnPt(UInt32* offset, UInt32* size) {
  // JPEGInterchangeFormat (0x0201) and its length (0x0202) in the 0th IFD locate the screen-nail.
  FindLongPair(GetIfd(IFD_0TH), 0x0201, 0x0202, GetByteOrder(), offset, size);
  if (*offset == 0 || *size == 0) {
    MSL_PRINT_ERR(this, "Err GetRawScnPt");
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    return EC_FORMAT;
  }
  return EC_OK;
}

ErrCd MSLD_ZrfR::AnaScreenNailDataRaw(void* rawHead, void* screenNail, UInt32 screenNailLength) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ZrfR::AnaScreenNailDataRaw(void*, void*, UInt32)");
  const UInt8* d = static_cast<const UInt8*>(screenNail);
  UInt32 position = 0;
  // FindMainData gives where the JPEG data starts within the caller's buffer. scnData_ then points
  // into that buffer and does not own the bytes.
  ErrCd ec = d == nullptr ? EC_ARGUMENT : FindMainData(d, 0, screenNailLength, &position);
  if (ec == EC_OK) {
    scnData_ = d + position;
    scnSize_ = screenNailLength - position;
    ec = AnaSof(0, d, position, screenNailLength - position, &scnPixelSize_, nullptr);
  }
  if (ec != EC_OK) {
    // Any failure, including a null screen-nail buffer, falls back to the pixel size kept from the
    // maker note's 0xB02C entry.
    const UInt8* head = rawHead != nullptr ? static_cast<const UInt8*>(rawHead) : rawHead_;
    ec = GetScnPixelRaw(head);
  }
  return ec;
}

// ---------------------------------------------------------------- MSLD_ZrfRW

MSLD_ZrfRW::MSLD_ZrfRW() { MSL_PRINT_CTOR(this, "MSL::MSLD_ZrfRW::MSLD_ZrfRW()"); }
MSLD_ZrfRW::~MSLD_ZrfRW() = default;

bool MSLD_ZrfRW::CheckIdentifierOfAPP1(UInt16 length, const Char* ident) {
  return MSLD_ExifR::CheckIdentifierOfAPP1(length, ident);
}

// Zeroes the slots, and resetting the Ifd objects sets both raw IFD counts to 0.
void MSLD_ZrfRW::InitRecZrfIfds() { MSLD_ZrfBase::InitMemberParam(); }

void MSLD_ZrfRW::InitMemberParamDependOnFile() {
  // Clears the Exif writer's per-file state, then the raw reader's, which also empties the raw
  // IFDs.
  MSLD_ExifRW::InitMemberParamDependOnFile();
  MSLD_ZrfR::InitMemberParamDependOnFile();
}

}  // namespace MSL
