/*
 * Reads and writes the Multi-Picture Format APP2 segment of a JPEG head. MSLD_MpfBase owns four
 * fixed tag arrays, each with an IFD view over it: the read index and read individual IFDs, and
 * the write index and write individual IFDs. On the read side, AnaMpfData finds the APP2 segment
 * and parses its TIFF header. For the first image it also parses the index IFD and copies the
 * 16-byte entry table to the heap; the query methods then read only that copy. On the write side,
 * the order is InitRecMpfIfds, SetMpIndexData and SetMpIndividualData, SetMpIndexValid,
 * GetAppTwoSize, SetMpIndexOffset once the image positions are known, and MakeAppTwo, which writes
 * a little-endian TIFF block.
 */
#include "stillfile/msld_mpf.h"

#include <cstring>
#include <initializer_list>

#include "stillfile/msla_print.h"

namespace MSL {

namespace {

// Standard Exif field type codes: 4 is one 32-bit unsigned word, 5 an unsigned
// numerator/denominator pair, 7 raw bytes, 10 a signed pair.
enum : UInt16 { T_LONG = 4, T_RATIONAL = 5, T_UNDEFINED = 7, T_SRATIONAL = 10 };

// Count and value keep whatever a default-constructed Tag holds; callers set them afterwards when
// needed.
void SetTemplate(MSLD_Base::Ifd::Tag* slot, UInt16 tag, UInt16 type) {
  *slot = MSLD_Base::Ifd::Tag();
  slot->tag = tag;
  slot->type = type;
}

// Byte order 0 is little-endian (MakeAppTwo writes "II" with the same order), so the inline value
// matches the written TIFF block.
void PutLong(MSLD_Base::Ifd::Tag* slot, UInt16 tag, UInt32 value) {
  SetTemplate(slot, tag, T_LONG);
  slot->count = 1;
  MSLD_Base::SetUInt32(0, value, slot->value.bytes);
}

// The pair is stored inline, numerator in the first four bytes and denominator in the next four,
// so value.bytes must hold at least eight bytes.
void PutRational(MSLD_Base::Ifd::Tag* slot, UInt16 tag, UInt16 type, UInt32 num, UInt32 den) {
  SetTemplate(slot, tag, type);
  slot->count = 1;
  MSLD_Base::SetUInt32(0, num, slot->value.bytes);
  MSLD_Base::SetUInt32(0, den, slot->value.bytes + 4);
}

// Returns the first slot with the tag, so a duplicate later in the IFD is never seen; returns null
// when the tag is absent.
const MSLD_Base::Ifd::Tag* Find(const MSLD_Base::Ifd& ifd, UInt16 tag) {
  for (UInt16 i = 0; i < ifd.count; ++i) {
    if (ifd.tags[i].tag == tag) return &ifd.tags[i];
  }
  return nullptr;
}

}  // namespace

// The zero byte belongs to the identifier: all four bytes are compared on read and written at
// offset 4 of the segment.
const Char MSLD_MpfBase::APP2_IDENT[4] = {'M', 'P', 'F', 0};
// No terminator: the four bytes are the count-4 value of tag 0xB000 in both written IFDs.
const Char MSLD_MpfBase::MPFVER[4] = {'0', '1', '0', '0'};

// ---------------------------------------------------------------- MSLD_MpfBase

MSLD_MpfBase::MSLD_MpfBase() {
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_MpfBase::MSLD_MpfBase()");
}
MSLD_MpfBase::~MSLD_MpfBase() = default;

// Each IFD is reset and then pointed back at its own zeroed array, so parsing and building always
// fill these fixed arrays.
void MSLD_MpfBase::InitMemberParam() {
  std::memset(static_cast<void*>(readIndexTags_), 0, sizeof(readIndexTags_));
  std::memset(static_cast<void*>(readIndividualTags_), 0, sizeof(readIndividualTags_));
  std::memset(static_cast<void*>(writeIndexTags_), 0, sizeof(writeIndexTags_));
  std::memset(static_cast<void*>(writeIndividualTags_), 0, sizeof(writeIndividualTags_));
  readIndexIfd_ = Ifd();
  readIndexIfd_.tags = readIndexTags_;
  readIndividualIfd_ = Ifd();
  readIndividualIfd_.tags = readIndividualTags_;
  writeIndexIfd_ = Ifd();
  writeIndexIfd_.tags = writeIndexTags_;
  writeIndividualIfd_ = Ifd();
  writeIndividualIfd_.tags = writeIndividualTags_;
}

// ---------------------------------------------------------------- MSLD_MpfR

MSLD_MpfR::MSLD_MpfR() {
  InitMemberParamDependOnFile();
  MSL_PRINT_CTOR(this, "MSL::MSLD_MpfR::MSLD_MpfR()");
}

// Frees the heap copy of the entry table, the only memory this reader owns.
MSLD_MpfR::~MSLD_MpfR() { ReleaseTable(); }

void MSLD_MpfR::ReleaseTable() {
  MSLA_Sys::Free(tableCopy_);
  // Nulling the pointer makes GetEntry refuse reads afterwards and keeps a later call from freeing
  // the same block twice.
  tableCopy_ = nullptr;
}

// Clears everything learned from a file, including the byte order and the table copy; AnaMpfData
// calls it again for image 1.
void MSLD_MpfR::InitMemberParamDependOnFile() {
  MSLD_MpfBase::InitMemberParam();
  scnOffset_ = 0;
  scnSize_ = 0;
  mainOffset_ = 0;
  mainSize_ = 0;
  entryInfo_ = PlayMpEntryInfo();
  bigEndian_ = false;
  std::memset(ident_, 0, sizeof(ident_));
  ReleaseTable();
}

bool MSLD_MpfR::CheckIdentifierOfAPP2(UInt16 length, const Char* data) {
  // Needs a non-null buffer of at least 10 bytes whose first four bytes equal APP2_IDENT, zero
  // byte included.
  return data != nullptr && length >= 10 && std::memcmp(data, APP2_IDENT, 4) == 0;
}

// Presets the read IFDs with the tags and types the analysis expects (three index, six individual
// templates) before each parse.
void MSLD_MpfR::InitPlayMpfIfds() {
  SetTemplate(&readIndexTags_[0], 0xB000, T_UNDEFINED);
  SetTemplate(&readIndexTags_[1], 0xB001, T_LONG);
  SetTemplate(&readIndexTags_[2], 0xB002, T_UNDEFINED);
  readIndexIfd_.count = kReadIndexSlots;
  readIndexIfd_.next = 0;
  SetTemplate(&readIndividualTags_[0], 0xB101, T_LONG);
  SetTemplate(&readIndividualTags_[1], 0xB201, T_LONG);
  SetTemplate(&readIndividualTags_[2], 0xB204, T_LONG);
  SetTemplate(&readIndividualTags_[3], 0xB205, T_SRATIONAL);
  SetTemplate(&readIndividualTags_[4], 0xB206, T_RATIONAL);
  SetTemplate(&readIndividualTags_[5], 0xB207, T_SRATIONAL);
  readIndividualIfd_.count = kReadIndividualSlots;
  readIndividualIfd_.next = 0;
}

ErrCd MSLD_MpfR::AnaMpfData(const void* buffer, UInt32 length, bool wholeBuffer, UInt32 imageNumber) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_MpfR::AnaMpfData(const void*, UInt32, bool, UInt32)");
  // Only image 1 resets the table copy and entry count; a later image keeps them, so entry queries
  // still answer from the first image's table.
  if (imageNumber == 1) {
    InitMemberParamDependOnFile();
  } else {
    mainOffset_ = 0;
    mainSize_ = 0;
    scnOffset_ = 0;
    scnSize_ = 0;
    // The buffer now holds another image's head: the first image's table is no longer in it.
    entryInfo_.table = nullptr;
  }
  InitPlayMpfIfds();
  ErrCd ec = AnaMpfStructure(static_cast<const UInt8*>(buffer), length, wholeBuffer, imageNumber);
  // Only a request for more data is passed on: any other error reports EC_OK with the main and
  // screen-nail positions left at zero.
  return ec == EC_SHORT_DATA ? EC_SHORT_DATA : EC_OK;
}

ErrCd MSLD_MpfR::AnaMpfStructure(const UInt8* buffer, UInt32 length, bool wholeBuffer, UInt32 imageNumber) {
  if (buffer == nullptr) return EC_ARGUMENT;
  UInt32 position = 0, size = 0;
  Int8 scan = GetAppMarker(buffer, length, &appTwoSegStatTbl, true, true, &position, &size);
  // With a partial buffer, scan result 2 or a segment reaching past the end asks for more data;
  // the sum is taken in 64 bits so a huge size cannot wrap.
  if (!wholeBuffer && (scan == 2 || UInt64{position} + size > length)) return EC_SHORT_DATA;
  // Any other non-zero scan result means no MPF segment was found, which is not an error:
  // positions are zeroed and the call succeeds.
  if (scan != 0) {
    mainOffset_ = mainSize_ = 0;
    scnOffset_ = scnSize_ = 0;
    return EC_OK;
  }
  // A segment that claims more than the buffer holds is read as far as it goes.
  UInt32 present = length - position;
  // Example: length 100, position 90, size 30 gives size 10, which the next check then refuses.
  if (size > present) size = present;
  // The TIFF part gets size - 8, so size counts from the marker: 8 bytes of marker, length and
  // identifier plus the 8-byte TIFF header make 16.
  if (size <= 15) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, size);
    MSL_PRINT_ERR(this, "Err AnaMpfTags Size is too small! = [0x%08X]", size);
    return EC_FORMAT;
  }
  std::memcpy(ident_, buffer + position + 4, sizeof(ident_));
  // Kept writable because entryInfo_.table points into this block and ShiftImageOffsetInAppTwo
  // writes through it.
  UInt8* tiff = const_cast<UInt8*>(buffer) + position + 8;
  ErrCd ec = AnaMpfTags(imageNumber, tiff, size - 8);
  if (ec != EC_OK) return ec;

  if (imageNumber == 1) {
    GetMpEntryInfo(tiff);
    // Entry offsets count from the TIFF header, so the base is the header's position in the
    // buffer.
    entryInfo_.baseOffset = position + 8;
  }
  MSL_PRINT_DBG(this, "Mpf Entry Num  = [%d]", static_cast<int>(entryInfo_.count));
  MSL_PRINT_DBG(this, "Mpf Entry imgCount = [%d]", static_cast<int>(entryInfo_.imageCount));
  MSL_PRINT_DBG(this, "Mpf Entry repNum  = [%d]", static_cast<int>(entryInfo_.representative));
  SetMainData(imageNumber);
  return EC_OK;
}

ErrCd MSLD_MpfR::AnaMpfTags(UInt32 imageNumber, const UInt8* tiff, UInt32 length) {
  // The first two bytes give the TIFF byte order; anything but "II" or "MM" is a format error.
  if (length < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, length);
    MSL_PRINT_ERR(this, "Err AnaMpfTags ByteOrder Unknow");
    return EC_FORMAT;
  }
  bigEndian_ = tiff[0] == 'M';
  const UInt8 order = bigEndian_ ? 1 : 0;
  // An IFD needs at least its 2-byte count and 4-byte next pointer inside the block, past the
  // header. Example: with length 40, offset 34 passes and offset 35 fails.
  auto inRange = [length](UInt32 off) { return off >= 8 && UInt64{off} + 6 <= length; };
  // The header's first-IFD offset is the index IFD for image 1; for a later image it is taken
  // directly as the individual IFD.
  UInt32 individual = GetUInt32(order, tiff + 4);
  if (imageNumber == 1) {
    UInt32 indexOffset = individual;
    if (!inRange(indexOffset)) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, indexOffset);
      MSL_PRINT_ERR(this, "Err AnaMpfTags Not Find MP Index IFD");
      return EC_FORMAT;
    }
    // A bad index IFD aborts with its error, whereas a bad individual IFD below only empties that
    // IFD and still returns EC_OK.
    ErrCd ec = AnaTagStructure(tiff, length, indexOffset, length - indexOffset, order, &readIndexIfd_);
    if (ec != EC_OK) return ec;
    individual = readIndexIfd_.next;
  }
  if (individual != 0) {
    if (!inRange(individual)) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, individual);
      MSL_PRINT_ERR(this, "Err AnaMpfTags Mp Individual IFD size is wrong");
      readIndividualIfd_.count = 0;
    } else if (AnaTagStructure(tiff, length, individual, length - individual, order, &readIndividualIfd_) != EC_OK) {
      readIndividualIfd_.count = 0;
    }
  } else {
    readIndividualIfd_.count = 0;
  }
  return EC_OK;
}

// Needs a LONG 0xB001 with a count and an UNDEFINED 0xB002 of at least 16 bytes per entry (3
// entries need 48); otherwise entryInfo_ is left unchanged.
void MSLD_MpfR::GetMpEntryInfo(UInt8* tiff) {
  const UInt8 order = bigEndian_ ? 1 : 0;
  const Ifd::Tag* number = Find(readIndexIfd_, 0xB001);
  const Ifd::Tag* entries = Find(readIndexIfd_, 0xB002);
  if (number == nullptr || number->type != T_LONG || number->count == 0) return;
  UInt32 n = GetUInt32(order, number->value.ptr);
  // 16 * n in 64 bits: a NumberOfImages from the file whose product wraps in 32 bits
  // would pass the count check and have the copy read far past the table.
  if (n == 0 || entries == nullptr || entries->type != T_UNDEFINED || entries->count < UInt64{16} * n) return;
  // The table lies inside the segment (checked by the IFD analysis): copy it.
  UInt8* copy = static_cast<UInt8*>(MSLA_Sys::Malloc(UInt64{16} * n));
  if (copy == nullptr) return;
  std::memcpy(copy, entries->value.ptr, static_cast<size_t>(UInt64{16} * n));
  ReleaseTable();
  tableCopy_ = copy;
  entryInfo_.count = n;
  // The in-buffer table pointer is kept beside the copy so an offset shift can patch the head
  // being written as well as the copy.
  entryInfo_.table = tiff + (entries->value.ptr - tiff);
  // One entry means one image and no representative. With more, children are left out of the
  // count, and the representative is the first flagged entry, numbered from 1.
  entryInfo_.imageCount = 1;
  entryInfo_.representative = 0;
  if (n > 1) {
    entryInfo_.imageCount = 0;
    for (UInt32 i = 1; i <= n; ++i) {
      MpEntryData e;
      GetEntry(i, &e);
      if ((e.attribute & ATTR_DEPENDENT_CHILD) == 0) ++entryInfo_.imageCount;
      if (entryInfo_.representative == 0 && (e.attribute & ATTR_REPRESENTATIVE) != 0) entryInfo_.representative = i;
      MSL_PRINT_DBG(this, "==============================");
      if (i == 1) {
        MSL_PRINT_DBG(this, "Mpf Entry Info Main = [%d]", static_cast<int>(i));
      } else {
        MSL_PRINT_DBG(this, "Mpf Entry Info Mpf = [%d]", static_cast<int>(i));
      }
      MSL_PRINT_DBG(this, "===imageInfo  = [0x%08X]", e.attribute);
      MSL_PRINT_DBG(this, "===dataSize  = [0x%08X]", e.size);
      MSL_PRINT_DBG(this, "===dataOffset = [0x%08X]", e.offset);
      MSL_PRINT_DBG(this, "===entryNo1  = [0x%08X]", UInt32{e.dependent1});
      MSL_PRINT_DBG(this, "===entryNo2  = [0x%08X]", UInt32{e.dependent2});
    }
  }
}

// Entry numbers are 1-based. Each 16-byte entry holds attribute, size and offset (4 bytes each)
// and two 2-byte dependent entry numbers, all in the file's byte order.
bool MSLD_MpfR::GetEntry(UInt32 entryNumber, MpEntryData* entry) const {
  if (entry != nullptr) *entry = MpEntryData();
  // An entry number beyond the table names no entry (all zero), never bytes behind it.
  if (entryNumber == 0 || entryNumber > entryInfo_.count || tableCopy_ == nullptr || entry == nullptr) return false;
  const UInt8 order = bigEndian_ ? 1 : 0;
  const UInt8* p = tableCopy_ + UInt64{16} * (entryNumber - 1);
  entry->attribute = GetUInt32(order, p);
  entry->size = GetUInt32(order, p + 4);
  entry->offset = GetUInt32(order, p + 8);
  entry->dependent1 = GetUInt16(order, p + 12);
  entry->dependent2 = GetUInt16(order, p + 14);
  return true;
}

// Takes the entry numbered imageNumber as the main image and its large-thumbnail child, if any, as
// the screen nail.
void MSLD_MpfR::SetMainData(UInt32 imageNumber) {
  if (entryInfo_.count == 0) return;
  MpEntryData e;
  if (!GetEntry(imageNumber, &e)) return;
  // Positions past 32 bits cannot be in a still: they count as absent.
  if (e.offset != 0) {
    // Example: base 30 and entry offset 0x1000 give a main image at 0x101E from the buffer start.
    UInt64 pos = UInt64{entryInfo_.baseOffset} + e.offset;
    if (pos <= 0xFFFFFFFFu) {
      mainOffset_ = static_cast<UInt32>(pos);
      mainSize_ = e.size;
    }
  } else {
    // An offset of 0 keeps the main position at 0 but still takes the entry's size.
    mainOffset_ = 0;
    mainSize_ = e.size;
  }
  if (entryInfo_.count <= 1) return;
  // Only the first dependent entry that is both a child and a large thumbnail supplies the
  // screen-nail position; numbers of 0 or past the table are skipped.
  for (UInt16 dep : {e.dependent1, e.dependent2}) {
    if (dep == 0 || dep > entryInfo_.count) continue;
    MpEntryData child;
    GetEntry(dep, &child);
    if ((child.attribute & ATTR_DEPENDENT_CHILD) == 0 || (child.attribute & ATTR_TYPE_MASK) != MPTYPE_LARGE_THUMBNAIL) {
      continue;
    }
    UInt64 pos = UInt64{entryInfo_.baseOffset} + child.offset;
    if (pos <= 0xFFFFFFFFu) {
      scnOffset_ = static_cast<UInt32>(pos);
      scnSize_ = child.size;
    }
    break;
  }
}

void MSLD_MpfR::GetMainDataInfo(UInt32* offset, UInt32* size) {
  if (offset != nullptr) *offset = mainOffset_;
  if (size != nullptr) *size = mainSize_;
}

bool MSLD_MpfR::GetMpIndividualInfo(UInt32* individualNumber, bool* panPresent, UInt32* panOrientation) {
  if (individualNumber != nullptr) *individualNumber = 0;
  if (panPresent != nullptr) *panPresent = false;
  if (panOrientation != nullptr) *panOrientation = 0;
  const UInt8 order = bigEndian_ ? 1 : 0;
  bool haveNumber = false, havePan = false, taken = false;
  // The first 0xB101 and the first 0xB201 are taken; a later duplicate is ignored, and a slot of
  // the wrong type or with count 0 still counts as seen but yields nothing.
  for (UInt16 i = 0; i < readIndividualIfd_.count && !(haveNumber && havePan); ++i) {
    const Ifd::Tag& t = readIndividualIfd_.tags[i];
    if (t.tag == 0xB101 && !haveNumber) {
      haveNumber = true;
      if (t.type == T_LONG && t.count != 0) {
        if (individualNumber != nullptr) *individualNumber = GetUInt32(order, t.value.ptr);
        taken = true;
      }
    } else if (t.tag == 0xB201 && !havePan) {
      havePan = true;
      if (t.type == T_LONG && t.count != 0) {
        if (panOrientation != nullptr) *panOrientation = GetUInt32(order, t.value.ptr);
        if (panPresent != nullptr) *panPresent = true;
        taken = true;
      }
    }
  }
  return taken;
}

// Values of absent tags are left as the caller had them; only the three presence flags are
// cleared. Signed pairs reinterpret the stored words as int32.
bool MSLD_MpfR::GetMpfSrcData(PubStillCom::MpfSrcData* out) {
  if (out == nullptr) return false;
  out->convergenceAnglePresent = false;
  out->viewpointDistancePresent = false;
  out->verticalDivergencePresent = false;
  const UInt8 order = bigEndian_ ? 1 : 0;
  bool taken = false;
  auto slot = [this](UInt16 tag, UInt16 type) -> const Ifd::Tag* {
    const Ifd::Tag* t = Find(readIndividualIfd_, tag);
    return t != nullptr && t->type == type && t->count != 0 ? t : nullptr;
  };
  if (const Ifd::Tag* t = slot(0xB101, T_LONG)) {
    out->individualNum = GetUInt32(order, t->value.ptr);
    taken = true;
  }
  if (const Ifd::Tag* t = slot(0xB204, T_LONG)) {
    out->baseViewpointNum = GetUInt32(order, t->value.ptr);
    taken = true;
  }
  if (const Ifd::Tag* t = slot(0xB205, T_SRATIONAL)) {
    out->convergenceAnglePresent = true;
    out->convergenceAngleNum = static_cast<int32_t>(GetUInt32(order, t->value.ptr));
    out->convergenceAngleDen = static_cast<int32_t>(GetUInt32(order, t->value.ptr + 4));
    taken = true;
  }
  if (const Ifd::Tag* t = slot(0xB206, T_RATIONAL)) {
    out->viewpointDistancePresent = true;
    out->viewpointDistanceNum = GetUInt32(order, t->value.ptr);
    out->viewpointDistanceDen = GetUInt32(order, t->value.ptr + 4);
    taken = true;
  }
  if (const Ifd::Tag* t = slot(0xB207, T_SRATIONAL)) {
    out->verticalDivergencePresent = true;
    out->verticalDivergenceNum = static_cast<int32_t>(GetUInt32(order, t->value.ptr));
    out->verticalDivergenceDen = static_cast<int32_t>(GetUInt32(order, t->value.ptr + 4));
    taken = true;
  }
  return taken;
}

// Dependent children never qualify; type 0 accepts any other entry.
bool MSLD_MpfR::Qualifies(const MpEntryData& e, UInt32 type) const {
  if ((e.attribute & ATTR_DEPENDENT_CHILD) != 0) return false;
  return type == 0 || (e.attribute & ATTR_TYPE_MASK) == type;
}

// n is 1-based over non-child entries; an n of 0 or past the last one leaves type 0 and
// hasDependent false.
void MSLD_MpfR::GetMainMpType(UInt32 n, UInt32* type, bool* hasDependent) {
  if (type != nullptr) *type = 0;
  if (hasDependent != nullptr) *hasDependent = false;
  if (n == 0) return;
  UInt32 seen = 0;
  for (UInt32 i = 1; i <= entryInfo_.count; ++i) {
    MpEntryData e;
    GetEntry(i, &e);
    if ((e.attribute & ATTR_DEPENDENT_CHILD) != 0) continue;
    if (++seen == n) {
      if (type != nullptr) *type = e.attribute & ATTR_TYPE_MASK;
      if (hasDependent != nullptr) *hasDependent = e.dependent1 != 0 || e.dependent2 != 0;
      return;
    }
  }
}

UInt32 MSLD_MpfR::GetImageIndex(UInt32 n, UInt32 type) {
  // n 0 asks for the representative when it matches the type, otherwise for the first matching
  // entry.
  if (n == 0) {
    MpEntryData rep;
    if (entryInfo_.representative != 0 && GetEntry(entryInfo_.representative, &rep) && Qualifies(rep, type)) {
      return entryInfo_.representative;
    }
    n = 1;
  }
  // With fewer than two entries, or when nothing matches below, the answer is entry 1. Example:
  // [primary, child, parent] with n 2 and type 0 gives 3.
  if (entryInfo_.count < 2) return 1;
  UInt32 seen = 0;
  for (UInt32 i = 1; i <= entryInfo_.count; ++i) {
    MpEntryData e;
    GetEntry(i, &e);
    if (Qualifies(e, type) && ++seen == n) return i;
  }
  return 1;
}

void MSLD_MpfR::GetImageOffset(UInt32 entryNumber, UInt32* offset, UInt32* size) {
  UInt32 o = 0, s = 0;
  MpEntryData e;
  // Only entries after the first, in a table of more than one entry, give a position; every other
  // case reports 0 and 0.
  if (entryNumber > 1 && entryInfo_.count > 1 && GetEntry(entryNumber, &e)) {
    UInt64 pos = UInt64{entryInfo_.baseOffset} + e.offset;
    if (pos <= 0xFFFFFFFFu) {
      o = static_cast<UInt32>(pos);
      s = e.size;
    }
  }
  if (offset != nullptr) *offset = o;
  if (size != nullptr) *size = s;
}

void MSLD_MpfR::GetImageInfo(UInt32* totalEntries, UInt32* imageCount, UInt32* representativeNumber, UInt32 type) {
  UInt32 count = 0, rep = 0;
  // With a type filter, entries are counted afresh, and the representative falls back to the first
  // match (0 when none). Without a filter, the counts cached at parse time are used and the
  // representative defaults to 1.
  if (type != 0) {
    UInt32 first = 0;
    for (UInt32 i = 1; i <= entryInfo_.count; ++i) {
      MpEntryData e;
      GetEntry(i, &e);
      if (!Qualifies(e, type)) continue;
      ++count;
      if (first == 0) first = i;
    }
    MpEntryData r;
    if (entryInfo_.representative != 0 && GetEntry(entryInfo_.representative, &r) && Qualifies(r, type)) {
      rep = entryInfo_.representative;
    } else {
      rep = first;
    }
  } else {
    count = entryInfo_.imageCount;
    rep = entryInfo_.representative != 0 ? entryInfo_.representative : 1;
  }
  if (totalEntries != nullptr) *totalEntries = entryInfo_.count;
  if (imageCount != nullptr) *imageCount = count;
  if (representativeNumber != nullptr) *representativeNumber = rep;
}

// Adds delta to the copy and to the in-buffer table, skipping either when null. AnaMpfData nulls
// the buffer table for images after the first.
void MSLD_MpfR::ShiftImageOffsetInAppTwo(UInt32 delta) {
  const UInt8 order = bigEndian_ ? 1 : 0;
  for (UInt8* table : {tableCopy_, entryInfo_.table}) {
    if (table == nullptr) continue;
    for (UInt32 i = 0; i < entryInfo_.count; ++i) {
      // For entry 0 the word at byte 4, its size field, is shifted; for every later entry the word
      // at byte 8, its offset. Sums wrap modulo 2^32.
      UInt8* field = table + UInt64{16} * i + (i == 0 ? 4 : 8);
      SetUInt32(order, GetUInt32(order, field) + delta, field);
    }
  }
}

// ---------------------------------------------------------------- MSLD_MpfRW

MSLD_MpfRW::MSLD_MpfRW() { MSL_PRINT_CTOR(this, "MSL::MSLD_MpfRW::MSLD_MpfRW()"); }
MSLD_MpfRW::~MSLD_MpfRW() = default;

void MSLD_MpfRW::InitRecMpfIfds() {
  std::memset(static_cast<void*>(writeIndexTags_), 0, sizeof(writeIndexTags_));
  std::memset(static_cast<void*>(writeIndividualTags_), 0, sizeof(writeIndividualTags_));
  writeIndexIfd_.count = 0;
  writeIndexIfd_.next = 0;
  writeIndividualIfd_.count = 0;
  writeIndividualIfd_.next = 0;
}

// Writes one 16-byte entry, always little-endian. The index is not checked here; SetMpIndexData
// writes indices up to 29.
void MSLD_MpfRW::SetEntry(UInt32 index, UInt32 attribute, UInt32 size, UInt32 offset, UInt16 dependent1,
                          UInt16 dependent2) {
  UInt8* p = writeTable_ + 16 * index;
  SetUInt32(0, attribute, p);
  SetUInt32(0, size, p + 4);
  SetUInt32(0, offset, p + 8);
  SetUInt16(0, dependent1, p + 12);
  SetUInt16(0, dependent2, p + 14);
}

void MSLD_MpfRW::SetMpIndexData(const PubStillCom::StillInfo* still, UInt32 mpType) {
  std::memset(writeTable_, 0, sizeof(writeTable_));
  writeEntryCount_ = 0;
  totalFrames_ = 0;
  if (still == nullptr) return;
  auto hasScreenNail = [](const PubStillCom::JpgInfoArea& a) { return a.screenNail.size != 0; };
  // A primary image is one entry, or a parent plus its large-thumbnail child, which the parent
  // names as entry 2.
  if (mpType == MPTYPE_PRIMARY) {
    if (hasScreenNail(still->primary)) {
      SetEntry(0, ATTR_DEPENDENT_PARENT | ATTR_REPRESENTATIVE | MPTYPE_PRIMARY, 0, 0, 2, 0);
      SetEntry(1, ATTR_DEPENDENT_CHILD | MPTYPE_LARGE_THUMBNAIL, still->primary.screenNail.size, 0, 0, 0);
      writeEntryCount_ = 2;
    } else {
      SetEntry(0, ATTR_REPRESENTATIVE | MPTYPE_PRIMARY, 0, 0, 0, 0);
      writeEntryCount_ = 1;
    }
    return;
  }
  totalFrames_ = still->imageCount;
  UInt32 next = 0;
  // Each image takes one entry, or two when it has a screen nail; the loop starts another image
  // only while next is at most 28.
  for (UInt32 i = 0; i < still->imageCount && still->images != nullptr && next <= 28; ++i) {
    const PubStillCom::JpgInfoArea& image = still->images[i];
    UInt32 attribute = mpType & ATTR_TYPE_MASK;
    // representativeNum is 1-based. Example: images A with a screen nail and B without give A
    // (naming entry 2), A's child, then B.
    if (i + 1 == still->representativeNum) attribute |= ATTR_REPRESENTATIVE;
    if (hasScreenNail(image)) {
      SetEntry(next, attribute | ATTR_DEPENDENT_PARENT, 0, 0, static_cast<UInt16>(next + 2), 0);
      SetEntry(next + 1, ATTR_DEPENDENT_CHILD | MPTYPE_LARGE_THUMBNAIL, image.screenNail.size, 0, 0, 0);
      next += 2;
    } else {
      SetEntry(next, attribute, 0, 0, 0, 0);
      next += 1;
    }
  }
  // Sizes and offsets stay zero, except each child's size, until SetMpIndexOffset fills them.
  writeEntryCount_ = next;
}

// Writes version, entry count and the 16-byte-per-entry table, plus 0xB004 with the frame total
// only when it is non-zero; an invalid index leaves the IFD empty.
void MSLD_MpfRW::MakeMpIndexIfds(bool valid) {
  writeIndexIfd_.count = 0;
  writeIndexIfd_.next = 0;
  if (!valid) return;
  UInt16 n = 0;
  SetTemplate(&writeIndexTags_[n], 0xB000, T_UNDEFINED);
  writeIndexTags_[n].count = 4;
  writeIndexTags_[n].value.ptr = reinterpret_cast<const UInt8*>(MPFVER);
  ++n;
  PutLong(&writeIndexTags_[n++], 0xB001, writeEntryCount_);
  SetTemplate(&writeIndexTags_[n], 0xB002, T_UNDEFINED);
  writeIndexTags_[n].count = 16 * writeEntryCount_;
  writeIndexTags_[n].value.ptr = writeTable_;
  ++n;
  if (totalFrames_ != 0) PutLong(&writeIndexTags_[n++], 0xB004, totalFrames_);
  writeIndexIfd_.count = n;
}

void MSLD_MpfRW::SetMpIndexValid(bool valid) { MakeMpIndexIfds(valid); }

// Version, 0xB101 and 0xB204 are always written; each pair goes in only when flagged present. A
// null source leaves the IFD empty.
void MSLD_MpfRW::MakeMpIndividualIfds(const PubStillCom::MpfSrcData* src) {
  writeIndividualIfd_.count = 0;
  writeIndividualIfd_.next = 0;
  if (src == nullptr) return;
  UInt16 n = 0;
  SetTemplate(&writeIndividualTags_[n], 0xB000, T_UNDEFINED);
  writeIndividualTags_[n].count = 4;
  writeIndividualTags_[n].value.ptr = reinterpret_cast<const UInt8*>(MPFVER);
  ++n;
  PutLong(&writeIndividualTags_[n++], 0xB101, src->individualNum);
  PutLong(&writeIndividualTags_[n++], 0xB204, src->baseViewpointNum);
  if (src->convergenceAnglePresent) {
    PutRational(&writeIndividualTags_[n++], 0xB205, T_SRATIONAL, static_cast<UInt32>(src->convergenceAngleNum),
                static_cast<UInt32>(src->convergenceAngleDen));
  }
  if (src->viewpointDistancePresent) {
    PutRational(&writeIndividualTags_[n++], 0xB206, T_RATIONAL, src->viewpointDistanceNum, src->viewpointDistanceDen);
  }
  if (src->verticalDivergencePresent) {
    PutRational(&writeIndividualTags_[n++], 0xB207, T_SRATIONAL, static_cast<UInt32>(src->verticalDivergenceNum),
                static_cast<UInt32>(src->verticalDivergenceDen));
  }
  writeIndividualIfd_.count = n;
}

void MSLD_MpfRW::SetMpIndividualData(const PubStillCom::JpgInfoArea* area) {
  const PubStillCom::MpfSrcData* src = nullptr;
  if (area != nullptr) {
    const PubStillCom::BufferArea& a = area->src.area[PubStillCom::ExifSrcInfoArea::AREA_MPF_SRC];
    // The area is used only when it is large enough to hold a whole MpfSrcData.
    if (a.virtTopAddr != nullptr && a.size >= sizeof(PubStillCom::MpfSrcData)) {
      src = static_cast<const PubStillCom::MpfSrcData*>(a.virtTopAddr);
    }
  }
  MakeMpIndividualIfds(src);
}

UInt32 MSLD_MpfRW::GetAppTwoSize() {
  Ifd ifds[2] = {writeIndexIfd_, writeIndividualIfd_};
  UInt16 sizes[2] = {0, 0};
  GetIfdsSize(ifds, 2, sizes);
  // 16 bytes of marker, length, identifier and TIFF header, plus the two IFD sizes.
  return 16u + sizes[0] + sizes[1];
}

void MSLD_MpfRW::SetMpIndexOffset(const UInt8* app2Position, UInt32 entryIndex, const UInt8* imagePosition,
                                  UInt32 imageSize) {
  // The size is always stored. An offset is stored only for entries after the first, measured from
  // the TIFF header 8 bytes past the marker: APP2 at 1000 and an image at 5000 give 3992.
  if (entryIndex >= kMaxWriteEntries) return;
  UInt8* p = writeTable_ + 16 * entryIndex;
  SetUInt32(0, imageSize, p + 4);
  if (entryIndex > 0 && app2Position != nullptr && imagePosition != nullptr) {
    SetUInt32(0, static_cast<UInt32>(imagePosition - app2Position - 8), p + 8);
  }
}

void MSLD_MpfRW::SetAppTwoOffset(const UInt16* sizes) {
  // The individual IFD follows the index IFD, so its offset from the TIFF header is the 8-byte
  // header plus the index IFD's size; it is chained only when non-empty.
  if (writeIndividualIfd_.count != 0) writeIndexIfd_.next = 8u + sizes[0];
}

UInt16 MSLD_MpfRW::CalcAppTwoLength(const UInt16* sizes, UInt32 padding) const {
  // The segment length excludes the 2-byte marker (16 - 2 = 14) and is narrowed to 16 bits, so a
  // total above 65535 wraps.
  return static_cast<UInt16>(padding + sizes[0] + sizes[1] + 14u);
}

ErrCd MSLD_MpfRW::MakeAppTwo(UInt8* destination, UInt32 padding) {
  if (destination == nullptr) return EC_ARGUMENT;
  Ifd ifds[2] = {writeIndexIfd_, writeIndividualIfd_};
  UInt16 sizes[2] = {0, 0};
  GetIfdsSize(ifds, 2, sizes);
  SetAppTwoOffset(sizes);
  UInt16 length = CalcAppTwoLength(sizes, padding);
  destination[0] = 0xFF;
  destination[1] = 0xE2;
  // JPEG segment lengths are big-endian, unlike the little-endian TIFF block that follows.
  SetUInt16(1, length, destination + 2);
  std::memcpy(destination + 4, APP2_IDENT, 4);
  destination[8] = 'I';
  destination[9] = 'I';
  SetUInt16(0, 42, destination + 10);
  // The first IFD always starts at offset 8. If the index IFD is empty, the individual IFD is
  // written there instead.
  SetUInt32(0, 8, destination + 12);
  UInt32 position = 16;
  for (Ifd* ifd : {&writeIndexIfd_, &writeIndividualIfd_}) {
    if (ifd->count == 0) continue;
    SetUInt16(0, ifd->count, destination + position);
    position += 2;
    UInt16 dataSize = 0;
    // Base 8 makes value offsets count from the TIFF header, as the entry offsets do.
    ErrCd ec = MakeTagsData(ifd, destination, 8, &position, &dataSize);
    if (ec != EC_OK) return ec;
    SetUInt32(0, ifd->next, destination + position);
    // Skips the next pointer and the value bytes MakeTagsData wrote behind the entries. The
    // padding counted in the length is not written here.
    position += 4u + dataSize;
  }
  return EC_OK;
}

}  // namespace MSL
