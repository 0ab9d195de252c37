/*
 * Reads and writes an "XQR" APP3 segment, a small TIFF structure holding an SP Index IFD (version,
 * entry count, table of 16-byte entries) and one SP Individual IFD (individual number and up to
 * five optional LONG values). AnaXqrData scans the buffer's APP3 segments and sorts the first
 * non-foreign one into free area (all zero) or XQR, then parses its tags into the preset slots of
 * MSLD_XqrBase, which reader and writer share. The reader's entry table stays a pointer into the
 * parsed buffer, so that buffer must outlive later queries and ModifySoundOffsetInAppThree. The
 * writer fills the entry with SetSpIndexData and SetSpIndexOffset, builds the IFDs with
 * SetSpIndexValid and SetSpIndividualData, then MakeAppThreeForOW writes "II" data over the
 * segment found by the last parse.
 */
#include "stillfile/msld_xqr.h"

#include <cstring>

#include "stillfile/msla_print.h"

namespace MSL {

const Char MSLD_XqrBase::APP3_IDENT[4] = {'X', 'Q', 'R', '\0'};
const Char MSLD_XqrBase::XQRVER[5] = "0100";
const Char MSLD_XqrBase::XQR_HEADER[8] = {'S', 'D', '_', 'H', 'E', 'A', 'D', '\0'};
const Char MSLD_XqrBase::XQR_FOOTER[8] = {'S', 'D', '_', 'F', 'O', 'O', 'T', '\0'};

namespace {

// Index IFD tags use 0xB0xx and Individual IFD tags 0xB1xx and 0xB2xx; kTagVersion appears in both
// IFDs.
constexpr UInt16 kTagVersion = 0xB000;
constexpr UInt16 kTagEntryCount = 0xB001;
constexpr UInt16 kTagEntryTable = 0xB002;
constexpr UInt16 kTagIndividualNum = 0xB101;
constexpr UInt16 kTagFirstMeta = 0xB201;  // 0xB201 to 0xB205: pairs 1 to 5

// Makes a single inline LONG (TIFF type 4) in order 0, little-endian. Zeroing the value bytes
// first leaves none of the unused bytes stale.
void SetLong(MSLD_Base::Ifd::Tag* t, UInt16 tag, UInt32 value) {
  t->tag = tag;
  t->type = 4;
  t->count = 1;
  std::memset(t->value.bytes, 0, sizeof(t->value.bytes));
  MSLD_Base::SetUInt32(0, value, t->value.bytes);
}

// Makes a type 7 (undefined bytes) tag that keeps only the pointer, so the bytes must stay valid
// until the segment is written.
void SetPointer(MSLD_Base::Ifd::Tag* t, UInt16 tag, UInt32 count, const void* p) {
  t->tag = tag;
  t->type = 7;
  t->count = count;
  t->value.ptr = static_cast<const UInt8*>(p);
}

}  // namespace

// ---------------------------------------------------------------- MSLD_XqrBase

MSLD_XqrBase::MSLD_XqrBase() {
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_XqrBase::MSLD_XqrBase()");
}
MSLD_XqrBase::~MSLD_XqrBase() = default;

void MSLD_XqrBase::InitMemberParam() { InitXqrIfdsForWrite(); }

// Assigning Ifd() would drop the tags pointer, so each IFD is re-pointed at its own slot array
// after being reset.
void MSLD_XqrBase::InitXqrIfdsForWrite() {
  for (auto& t : spIndexTags_) t = Ifd::Tag();
  for (auto& t : spIndividualTags_) t = Ifd::Tag();
  spIndexIfd_ = Ifd();
  spIndexIfd_.tags = spIndexTags_;
  spIndividualIfd_ = Ifd();
  spIndividualIfd_.tags = spIndividualTags_;
}

// Presets every read slot with the tag number and TIFF type expected: 7 for the version and table
// bytes, 4 for LONG values.
void MSLD_XqrBase::InitXqrIfdsForRead() {
  InitXqrIfdsForWrite();
  const UInt16 index[kIndexSlots][2] = {{kTagVersion, 7}, {kTagEntryCount, 4}, {kTagEntryTable, 7}};
  for (UInt16 i = 0; i < kIndexSlots; ++i) {
    spIndexTags_[i].tag = index[i][0];
    spIndexTags_[i].type = index[i][1];
  }
  spIndexIfd_.count = kIndexSlots;
  const UInt16 individual[kIndividualSlots][2] = {{kTagVersion, 7}, {kTagIndividualNum, 4}, {0xB201, 4},
                                                  {0xB202, 4},      {0xB203, 4},             {0xB204, 4},
                                                  {0xB205, 4}};
  for (UInt16 i = 0; i < kIndividualSlots; ++i) {
    spIndividualTags_[i].tag = individual[i][0];
    spIndividualTags_[i].type = individual[i][1];
  }
  spIndividualIfd_.count = kIndividualSlots;
}

// ---------------------------------------------------------------- MSLD_XqrR

MSLD_XqrR::MSLD_XqrR() {
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_XqrR::MSLD_XqrR()");
}
MSLD_XqrR::~MSLD_XqrR() = default;

// Resets every parse result; status NONE means no XQR or free-area segment has been seen.
void MSLD_XqrR::InitMemberParam() {
  entryInfo_ = PlaySpEntryInfo();
  bigEndian_ = false;
  std::memset(ident_, 0, sizeof(ident_));
  status_ = XQR_STATUS_NONE;
  app3Offset_ = 0;
  app3Size_ = 0;
}

void MSLD_XqrR::InitMemberParamDependOnFile() {
  MSLD_XqrBase::InitMemberParam();
  MSLD_XqrR::InitMemberParam();
}

// At least 10 bytes are required, and the first four must equal "XQR" with its terminating zero.
bool MSLD_XqrR::CheckIdentifierOfAPP3(UInt16 length, const Char* ident) {
  return ident != nullptr && length >= 10 && std::memcmp(ident, APP3_IDENT, 4) == 0;
}

// Every result except short data is reported as EC_OK. Callers learn the outcome from status_,
// app3Offset_ and app3Size_, the entry info and the IFD counts.
ErrCd MSLD_XqrR::AnaXqrData(const void* buffer, UInt32 length, bool whole) {
  InitMemberParamDependOnFile();
  InitXqrIfdsForRead();
  UInt32 offset = 0, size = 0;
  ErrCd ec = AnaXqrStructure(buffer, length, whole, &offset, &size);
  return ec == EC_SHORT_DATA ? EC_SHORT_DATA : EC_OK;
}

// Loops over APP3 segments, skipping foreign ones, until it finds a free area or an XQR segment or
// runs out of markers.
ErrCd MSLD_XqrR::AnaXqrStructure(const void* buffer, UInt32 length, bool whole, UInt32* offset, UInt32* size) {
  if (offset != nullptr) *offset = 0;
  if (size != nullptr) *size = 0;
  status_ = XQR_STATUS_NONE;
  app3Offset_ = 0;
  app3Size_ = 0;
  if (buffer == nullptr) return EC_ARGUMENT;
  const UInt8* data = static_cast<const UInt8*>(buffer);
  UInt32 searchFrom = 0;
  for (;;) {
    UInt32 found = 0, segSize = 0;
    // An rc of 2, which is also used when the search start reaches the end, means the data ran
    // out. In a window (!whole) that asks the caller for more data; otherwise any nonzero rc ends
    // the scan with EC_OK.
    Int8 rc = searchFrom < length
                  ? GetAppMarker(data + searchFrom, length - searchFrom, &appThreeSegStatTbl, false, false, &found,
                                 &segSize)
                  : Int8{2};
    if (!whole && rc == 2) return EC_SHORT_DATA;
    if (rc != 0) return EC_OK;
    UInt64 start = UInt64{searchFrom} + found;
    UInt64 present = length - start;
    if (!whole && segSize > present) return EC_SHORT_DATA;
    // segSize counts the 2 marker bytes plus the 16-bit length field, so 65537 (0xFFFF + 2) is the
    // largest possible value.
    if (segSize < 16 || segSize > 65537) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, segSize);
      MSL_PRINT_ERR(this, "Err AnaXqrTags Size is too small! = [0x%08X]", segSize);
      std::memset(ident_, 0, sizeof(ident_));
      return EC_FORMAT;
    }
    // A segment that claims more bytes than the data holds is taken as far as it goes.
    if (segSize > present) segSize = static_cast<UInt32>(present);
    if (segSize < 16) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, segSize);
      MSL_PRINT_ERR(this, "Err AnaXqrTags Size is too small! = [0x%08X]", segSize);
      std::memset(ident_, 0, sizeof(ident_));
      return EC_FORMAT;
    }
    const UInt8* segment = data + start;
    app3Offset_ = static_cast<UInt32>(start);
    app3Size_ = segSize;
    if (offset != nullptr) *offset = app3Offset_;
    if (size != nullptr) *size = app3Size_;
    // A payload of at least 4094 zero bytes behind marker and length is the reserved area that
    // MakeAppThreeForRsv writes (4094 + extra zero bytes).
    if (segSize - 4 >= 4094 && IsAllZero(segment + 4, segSize - 4)) {
      status_ = XQR_STATUS_FREE_AREA_EXISTING;
      return EC_OK;
    }
    std::memcpy(ident_, segment + 4, 4);
    if (std::memcmp(ident_, APP3_IDENT, 4) == 0) {
      status_ = XQR_STATUS_EXISTING;
      // The TIFF data starts at byte 8, after marker (2), length (2) and identifier (4).
      ErrCd ec = AnaXqrTags(segment + 8, segSize - 8);
      if (ec == EC_OK) {
        Int8 info = GetSpEntryInfo(&entryInfo_);
        if (info != 0) {
          MSL_PRINT_ERR(this, "GetSpEntryInfo = [%d]", info);
          return EC_FORMAT;
        }
        // Entry offsets are relative to the TIFF header. For example, a segment at 0x20 gives a
        // baseOffset of 0x28.
        entryInfo_.baseOffset = app3Offset_ + 8;
        MSLA_Print::Print(MSLA_Print::PL_TRACE, "[MSL][0x%08X]: Xqr Entry Num  = [%d]\r\n", MslAddr(this),
                          static_cast<int>(entryInfo_.count));
      }
      return ec;
    }
    // Searching resumes just past the foreign segment. FOREIGN stays the status if no XQR segment
    // follows.
    status_ = XQR_STATUS_FOREIGN_APP3;
    searchFrom = static_cast<UInt32>(start + segSize);
  }
}

// Requires a TIFF header "II" or "MM"; bigEndian_ then drives every later read of this segment's
// values.
ErrCd MSLD_XqrR::AnaXqrTags(const UInt8* tiff, UInt32 length) {
  if (tiff == nullptr || length < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, length);
    MSL_PRINT_ERR(this, "Err AnaMpfTags ByteOrder Unknow");
    return EC_FORMAT;
  }
  bigEndian_ = tiff[0] == 'M';
  UInt8 order = bigEndian_ ? 1 : 0;
  UInt32 first = GetUInt32(order, tiff + 4);
  // The first IFD must lie past the 8-byte TIFF header and leave room for the 2-byte count and
  // 4-byte next pointer. Because length >= 8, length - 6 cannot wrap.
  if (first < 8 || first > length - 6) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, first);
    MSL_PRINT_ERR(this, "Err AnaMpfTags Not Find MP Index IFD");
    return EC_FORMAT;
  }
  ErrCd ec = AnaTagStructure(tiff, length, first, length - first, order, &spIndexIfd_);
  if (ec != EC_OK) return ec;
  // One SP Individual IFD is read; a chain of further IFDs is not followed.
  UInt32 next = spIndexIfd_.next;
  // A bad or unreadable Individual IFD only empties that IFD's count. The Index IFD stays usable
  // and EC_OK is returned.
  if (next != 0 && spIndividualIfd_.count != 0) {
    if (next < 8 || next > length - 6) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, next);
      MSL_PRINT_ERR(this, "Err AnaXqrTags Sp Individual IFD size is wrong");
      spIndividualIfd_.count = 0;
    } else if (AnaTagStructure(tiff, length, next, length - next, order, &spIndividualIfd_) != EC_OK) {
      MSL_PRINT_DBG(this, "Err AnaXqrTags Analyze Mp Individual IFD ");
      spIndividualIfd_.count = 0;
    }
  }
  return EC_OK;
}

// Searches only the first count slots, so a slot beyond count is never matched.
const MSLD_Base::Ifd::Tag* MSLD_XqrR::FindSlot(const Ifd& ifd, UInt16 tag) const {
  for (UInt16 i = 0; i < ifd.count && ifd.tags != nullptr; ++i) {
    if (ifd.tags[i].tag == tag) return &ifd.tags[i];
  }
  return nullptr;
}

// Returns -1 unless both the count tag and a table with at least kEntrySize * entries bytes are
// present. The product is formed in 64 bits so a huge count cannot wrap. The table pointer refers
// into the parsed buffer.
Int8 MSLD_XqrR::GetSpEntryInfo(PlaySpEntryInfo* info) {
  if (info == nullptr) return -1;
  UInt8 order = bigEndian_ ? 1 : 0;
  const Ifd::Tag* countTag = FindSlot(spIndexIfd_, kTagEntryCount);
  if (countTag == nullptr || countTag->type != 4 || countTag->count == 0 || countTag->value.ptr == nullptr) return -1;
  UInt32 entries = GetUInt32(order, countTag->value.ptr);
  if (entries == 0) return -1;
  const Ifd::Tag* table = FindSlot(spIndexIfd_, kTagEntryTable);
  if (table == nullptr || table->type != 7 || table->value.ptr == nullptr ||
      UInt64{table->count} < UInt64{kEntrySize} * entries) {
    return -1;
  }
  info->count = entries;
  info->table = table->value.ptr;
  return 0;
}

// Entry layout: type, size, offset (4 bytes each), then 16-bit header and footer sizes, all in the
// segment's byte order.
void MSLD_XqrR::GetSpEntryData(SpEntryData* out, const UInt8* entry) const {
  if (out == nullptr || entry == nullptr) return;
  UInt8 order = bigEndian_ ? 1 : 0;
  out->type = GetUInt32(order, entry);
  out->size = GetUInt32(order, entry + 4);
  out->offset = GetUInt32(order, entry + 8);
  out->headerSize = GetUInt16(order, entry + 12);
  out->footerSize = GetUInt16(order, entry + 14);
}

// n is 1-based; 0 or anything past count gives false.
bool MSLD_XqrR::EntryData(UInt32 n, SpEntryData* out) const {
  if (n == 0 || n > entryInfo_.count || entryInfo_.table == nullptr) return false;
  GetSpEntryData(out, entryInfo_.table + UInt64{kEntrySize} * (n - 1));
  return true;
}

ErrCd MSLD_XqrR::GetImageOffset(UInt32 n, UInt32* offset, UInt32* size) {
  SpEntryData e;
  if (offset == nullptr || size == nullptr || !EntryData(n, &e)) return EC_ARGUMENT;
  // Adds the entry offset to the TIFF header position in 64 bits. For example, base 0x28 and
  // offset 0x100 give 0x128.
  UInt64 position = UInt64{entryInfo_.baseOffset} + e.offset;
  if (position + e.size > kMaxStillSize) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, e.offset);
    MSL_PRINT_ERR(this, "Err entry offset = [0x%08X] size = [0x%08X]", e.offset, e.size);
    return EC_FILE_SYSTEM;  // past what a still of 32-bit offsets can hold
  }
  *offset = static_cast<UInt32>(position);
  *size = e.size;
  return EC_OK;
}

ErrCd MSLD_XqrR::GetSoundHeaderFooterSizeFromSpEntry(UInt32 n, UInt32* header, UInt32* footer) {
  SpEntryData e;
  if (header == nullptr || footer == nullptr || !EntryData(n, &e)) return EC_ARGUMENT;
  *header = e.headerSize;
  *footer = e.footerSize;
  return EC_OK;
}

UInt32 MSLD_XqrR::GetSpType(UInt32 n) {
  SpEntryData e;
  return EntryData(n, &e) ? e.type : 0;
}

// A type of 0 matches every entry; otherwise each entry's type is decoded and compared.
void MSLD_XqrR::GetXqrInfo(UInt32* total, UInt32* matching, UInt32 type) {
  if (total != nullptr) *total = entryInfo_.count;
  if (matching == nullptr) return;
  if (type == 0) {
    *matching = entryInfo_.count;
    return;
  }
  UInt32 m = 0;
  for (UInt32 i = 1; i <= entryInfo_.count; ++i) {
    if (GetSpType(i) == type) ++m;
  }
  *matching = m;
}

// n only validates the entry and supplies spType. The individual values come from the one
// Individual IFD read, so every entry gets the same ones.
ErrCd MSLD_XqrR::GetSoundMeta(UInt32 n, PubStillCom::SoundMetaArea* meta) {
  if (meta == nullptr || meta->sPTagSrcInfoArea.virtTopAddr == nullptr ||
      meta->sPTagSrcInfoArea.size < sizeof(PubStillCom::SPTagSrcInfo)) {
    return EC_ARGUMENT;
  }
  SpEntryData e;
  if (!EntryData(n, &e)) return EC_ARGUMENT;
  meta->spType = e.type;
  auto* info = static_cast<PubStillCom::SPTagSrcInfo*>(meta->sPTagSrcInfoArea.virtTopAddr);
  // Clearing the flags first makes a tag that is missing read as not present. Slots that are not a
  // single LONG are skipped.
  for (int i = 0; i < 5; ++i) info->pair[i].present = false;
  UInt8 order = bigEndian_ ? 1 : 0;
  for (UInt16 s = 0; s < spIndividualIfd_.count; ++s) {
    const Ifd::Tag& t = spIndividualTags_[s];
    if (t.count != 1 || t.value.ptr == nullptr || t.type != 4) continue;
    UInt32 v = GetUInt32(order, t.value.ptr);
    if (t.tag == kTagIndividualNum) {
      info->individualNum = v;
    } else if (t.tag >= kTagFirstMeta && t.tag < kTagFirstMeta + 5) {
      // The tag selects the pair; for example, 0xB203 fills pair[2].
      info->pair[t.tag - kTagFirstMeta].present = true;
      info->pair[t.tag - kTagFirstMeta].value = v;
    }
  }
  return EC_OK;
}

// Splits an entry's block into header, body and footer. The footer position comes from the entry
// size, not from the footer's own size field.
ErrCd MSLD_XqrR::GetSoundDataBody(UInt32 n, PubStillCom::SoundDataAreaWhole* whole,
                                  PubStillCom::SoundDataAreaDiv* div) {
  SpEntryData e;
  if (whole == nullptr || div == nullptr || whole->virtTopAddr == nullptr || !EntryData(n, &e)) return EC_ARGUMENT;
  UInt32 s = e.size;
  if (whole->size < s || s < 10) return EC_FORMAT;
  UInt8* block = static_cast<UInt8*>(whole->virtTopAddr);
  if (std::memcmp(block, XQR_HEADER, 8) != 0) return EC_FORMAT;
  // The header length is 8 plus a big-endian 16-bit value at bytes 8 and 9. Blocks written by
  // CreateSoundDataHeader store 8, so this gives 16. The s < 10 check above keeps both bytes
  // inside the block.
  UInt32 header = 8u + ((UInt32{block[8]} << 8) | block[9]);
  // The header and the footer must both lie inside the entry's block.
  if (UInt64{header} + kFooterSize > s) return EC_FORMAT;
  UInt8* footer = block + s - kFooterSize;
  if (std::memcmp(footer, XQR_FOOTER, 8) != 0) return EC_FORMAT;
  div->header.virtTopAddr = block;
  div->header.size = header;
  div->body.virtTopAddr = block + header;
  div->body.size = s - header - kFooterSize;
  div->footer.virtTopAddr = footer;
  div->footer.size = kFooterSize;
  return EC_OK;
}

// Parses the header in the same way but does not check a footer, which is assumed to be
// kFooterSize bytes.
ErrCd MSLD_XqrR::GetSoundHeaderFooterSize(PubStillCom::BufferArea& block, UInt32* header, UInt32* footer) {
  if (header == nullptr || footer == nullptr || block.virtTopAddr == nullptr || block.size < 10) return EC_FORMAT;
  const UInt8* b = static_cast<const UInt8*>(block.virtTopAddr);
  if (std::memcmp(b, XQR_HEADER, 8) != 0) return EC_FORMAT;
  *header = 8u + ((UInt32{b[8]} << 8) | b[9]);
  *footer = kFooterSize;
  return EC_OK;
}

// A missing footer yields both *found false and EC_FORMAT.
ErrCd MSLD_XqrR::IsExistingSoundFooter(PubStillCom::BufferArea& tail, bool* found) {
  if (found == nullptr) return EC_FORMAT;
  *found = tail.virtTopAddr != nullptr && tail.size >= 8 && std::memcmp(tail.virtTopAddr, XQR_FOOTER, 8) == 0;
  return *found ? EC_OK : EC_FORMAT;
}

// Only the first two characters are compared with "0100": "0199" and "0000" are accepted, "0200"
// is not.
bool MSLD_XqrR::IsHandleableVersion() {
  const Ifd::Tag* v = FindSlot(spIndexIfd_, kTagVersion);
  if (v == nullptr || v->count < 4 || v->value.ptr == nullptr) return false;
  const UInt8* s = v->value.ptr;
  if (s[0] < static_cast<UInt8>(XQRVER[0])) return true;
  return s[0] == static_cast<UInt8>(XQRVER[0]) && s[1] <= static_cast<UInt8>(XQRVER[1]);
}

// The four characters are read as hex, so "0100" gives 0x0100. A missing tag leaves 0 and still
// returns EC_OK.
ErrCd MSLD_XqrR::GetXqrVersion(UInt16* version) {
  if (version == nullptr) return EC_OK;
  *version = 0;
  const Ifd::Tag* v = FindSlot(spIndexIfd_, kTagVersion);
  if (v == nullptr || v->count < 4 || v->value.ptr == nullptr) return EC_OK;
  char text[5] = {0, 0, 0, 0, 0};
  std::memcpy(text, v->value.ptr, 4);
  *version = static_cast<UInt16>(StrHexToUInt32(text));
  return EC_OK;
}

// A null pointer gives false; a length of zero gives true.
bool MSLD_XqrR::IsAllZero(const UInt8* data, UInt32 length) {
  if (data == nullptr) return false;
  for (UInt32 i = 0; i < length; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------- MSLD_XqrRW

MSLD_XqrRW::MSLD_XqrRW() {
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_XqrRW::MSLD_XqrRW()");
}
MSLD_XqrRW::~MSLD_XqrRW() = default;

void MSLD_XqrRW::InitMemberParam() {
  writeEntryCount_ = 0;
  std::memset(writeEntries_, 0, sizeof(writeEntries_));
  meta_ = nullptr;
}

void MSLD_XqrRW::InitMemberParamDependOnFile() {
  MSLD_XqrR::InitMemberParamDependOnFile();
  MSLD_XqrRW::InitMemberParam();
}

// Always sets up exactly one entry in little-endian order. Size and offset stay zero until
// SetSpIndexOffset. This must run before SetSpIndexValid, whose table tag uses writeEntryCount_.
void MSLD_XqrRW::SetSpIndexData(PubStillCom::SoundMetaArea& meta) {
  writeEntryCount_ = 1;
  std::memset(writeEntries_, 0, sizeof(writeEntries_));
  SetUInt32(0, meta.spType, writeEntries_);
  SetUInt16(0, kHeaderSize, writeEntries_ + 12);
  SetUInt16(0, kFooterSize, writeEntries_ + 14);
}

void MSLD_XqrRW::SetSpIndexValid(bool valid) { MakeSpIndexIfds(valid); }

// When invalid, the Index IFD stays empty, and MakeAppThreeForOW then writes no Index IFD.
void MSLD_XqrRW::MakeSpIndexIfds(bool valid) {
  for (auto& t : spIndexTags_) t = Ifd::Tag();
  spIndexIfd_.count = 0;
  spIndexIfd_.next = 0;
  if (!valid) return;
  SetPointer(&spIndexTags_[0], kTagVersion, 4, XQRVER);
  SetLong(&spIndexTags_[1], kTagEntryCount, writeEntryCount_);
  SetPointer(&spIndexTags_[2], kTagEntryTable, kEntrySize * writeEntryCount_, writeEntries_);
  spIndexIfd_.count = 3;
}

// The stored offset is relative to the TIFF header, 8 bytes after the segment start. For example,
// a segment at 0x1000 and a block at 0x1400 store 0x3F8.
ErrCd MSLD_XqrRW::SetSpIndexOffset(UInt32 segmentOffset, UInt32 index, UInt32 blockOffset, UInt32 size) {
  if (index >= writeEntryCount_ || UInt64{blockOffset} < UInt64{segmentOffset} + 8) return EC_ARGUMENT;
  UInt8* entry = writeEntries_ + kEntrySize * index;
  SetUInt32(0, size, entry + 4);
  SetUInt32(0, blockOffset - segmentOffset - 8, entry + 8);
  return EC_OK;
}

// A meta area smaller than SPTagSrcInfo leaves the Individual IFD empty.
void MSLD_XqrRW::SetSpIndividualData(PubStillCom::SoundMetaArea& meta) {
  meta_ = meta.sPTagSrcInfoArea.size >= sizeof(PubStillCom::SPTagSrcInfo)
              ? static_cast<const PubStillCom::SPTagSrcInfo*>(meta.sPTagSrcInfoArea.virtTopAddr)
              : nullptr;
  MakeSpIndividualIfds();
}

// Writes version, individual number and each present pair in ascending tag order, so at most seven
// slots are used.
void MSLD_XqrRW::MakeSpIndividualIfds() {
  for (auto& t : spIndividualTags_) t = Ifd::Tag();
  spIndividualIfd_.count = 0;
  spIndividualIfd_.next = 0;
  if (meta_ == nullptr) return;
  UInt16 n = 0;
  SetPointer(&spIndividualTags_[n++], kTagVersion, 4, XQRVER);
  SetLong(&spIndividualTags_[n++], kTagIndividualNum, meta_->individualNum);
  for (UInt16 i = 0; i < 5; ++i) {
    if (meta_->pair[i].present) {
      SetLong(&spIndividualTags_[n++], static_cast<UInt16>(kTagFirstMeta + i), meta_->pair[i].value);
    }
  }
  spIndividualIfd_.count = n;
}

// The block is the sound data wrapped in a header and a footer. The sizes are returned so callers
// can place the data.
UInt32 MSLD_XqrRW::CalcSoundDataSizeForRec(UInt32 soundSize, UInt32* header, UInt32* footer) {
  if (header != nullptr) *header = kHeaderSize;
  if (footer != nullptr) *footer = kFooterSize;
  return soundSize + kHeaderSize + kFooterSize;
}

// Writes 16 bytes: the identifier, a big-endian length of 8 for the bytes after it, then six
// zeros.
void MSLD_XqrRW::CreateSoundDataHeader(UInt8* out) {
  std::memcpy(out, XQR_HEADER, 8);
  out[8] = 0;
  out[9] = 8;
  std::memset(out + 10, 0, 6);
}

// The footer holds its identifier and the whole block's size in big-endian order.
void MSLD_XqrRW::CreateSoundDataFooter(UInt8* out, UInt32 soundSize) {
  std::memcpy(out, XQR_FOOTER, 8);
  SetUInt32(1, soundSize + kHeaderSize + kFooterSize, out + 8);
}

// Overwrites the segment found by the last parse in place. Bytes 0-3 (marker and length) are kept,
// and app3Size_ must already be set.
ErrCd MSLD_XqrRW::MakeAppThreeForOW(UInt8* segment, UInt32 extra) {
  if (segment == nullptr) return EC_ARGUMENT;
  Ifd ifds[2] = {spIndexIfd_, spIndividualIfd_};
  UInt16 sizes[2] = {0, 0};
  GetIfdsSize(ifds, 2, sizes);
  // The Index IFD sits at TIFF offset 8 and the Individual IFD right after it at 8 + sizes[0].
  // Without an Individual IFD the chain ends.
  spIndexIfd_.next = spIndividualIfd_.count != 0 ? 8u + sizes[0] : 0u;
  spIndividualIfd_.next = 0;
  // Together with the +2 below, this requires 16 header bytes, both IFDs and extra to fit into
  // app3Size_.
  UInt64 length = UInt64{14} + extra + sizes[0] + sizes[1];
  if (length + 2 > app3Size_ || app3Size_ < 16) {
    MSL_PRINT_ERR(this, "Err APP3 size = [%u] needed = [%u]", app3Size_, static_cast<UInt32>(length + 2));
    return EC_ARGUMENT;
  }
  // Zeroing the rest first leaves every byte past the written IFDs zero.
  std::memset(segment + 4, 0, app3Size_ - 4);
  std::memcpy(segment + 4, APP3_IDENT, 4);
  segment[8] = 'I';
  segment[9] = 'I';
  SetUInt16(0, 42, segment + 10);
  SetUInt32(0, 8, segment + 12);
  UInt32 position = 16;
  const Ifd* order[2] = {&spIndexIfd_, &spIndividualIfd_};
  for (const Ifd* ifd : order) {
    if (ifd->count == 0) continue;
    SetUInt16(0, ifd->count, segment + position);
    position += 2;
    UInt16 dataSize = 0;
    // Tag data is laid out with the TIFF header at byte 8 of the segment. position then advances
    // past the tag entries, the next pointer and the value data.
    MakeTagsData(ifd, segment, 8, &position, &dataSize);
    SetUInt32(0, ifd->next, segment + position);
    position += 4 + dataSize;
  }
  return EC_OK;
}

// Rewrites the first count entries of the table in its parsed byte order. Entries before a
// rejected offset stay changed.
ErrCd MSLD_XqrRW::ModifySoundOffsetInAppThree(UInt32 count, const UInt32* offsets, const UInt32* sizes) {
  if (count > entryInfo_.count || entryInfo_.table == nullptr || offsets == nullptr || sizes == nullptr) {
    return EC_ARGUMENT;
  }
  UInt8 order = bigEndian_ ? 1 : 0;
  // The table points into the caller's own copy of the segment, analysed last.
  UInt8* table = const_cast<UInt8*>(entryInfo_.table);
  for (UInt32 i = 0; i < count; ++i) {
    // The offsets are measured from the segment start and stored 8 less, relative to the TIFF
    // header.
    if (offsets[i] < 8) return EC_ARGUMENT;
    SetUInt32(order, sizes[i], table + kEntrySize * i + 4);
    SetUInt32(order, offsets[i] - 8, table + kEntrySize * i + 8);
  }
  return EC_OK;
}

// Marker and length stay; the zeroed payload reads back as a free area when it holds at least 4094
// bytes.
void MSLD_XqrRW::DeleteAppThree(UInt8* segment, UInt32 size) {
  if (segment == nullptr || size <= 4) return;
  std::memset(segment + 4, 0, size - 4);
}

// Writes an APP3 (0xFFE3) whose big-endian length 4096 + extra counts the 2 length bytes plus 4094
// + extra zero bytes. The cap on extra keeps that length within 16 bits.
ErrCd MSLD_XqrRW::MakeAppThreeForRsv(UInt8* out, UInt32 extra) {
  if (out == nullptr || extra > 0xFFFFu - 4096u) return EC_ARGUMENT;
  out[0] = 0xFF;
  out[1] = 0xE3;
  SetUInt16(1, static_cast<UInt16>(4096 + extra), out + 2);
  std::memset(out + 4, 0, 4094 + extra);
  return EC_OK;
}

}  // namespace MSL
