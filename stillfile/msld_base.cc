/*
 * Scans JPEG byte streams and reads and writes TIFF-style tag directories. RunScan is one marker
 * state machine that jumps over length-bearing segments and stops at the first marker its lookup
 * table flags. FindMainData, AnaSof and GetAppMarker differ only in the table they pass and in how
 * they treat that stop. AnaTagStructure fills caller-provided tag slots from a directory, while
 * GetIfdsSize and MakeTagsData size tags and write them back out, always little-endian. The
 * remaining helpers convert between dates, decimal text and hex text.
 */
#include "stillfile/msld_base.h"

#include <cstring>

#include "stillfile/msla_print.h"

namespace MSL {

// Marker actions of the four scans. Markers not listed follow the common rule: a
// length-bearing marker is skipped as a segment, a fill byte FF stays in the marker
// state, anything else goes back to seeking FF.
const MSLD_Base::SegStatTbl MSLD_Base::mainDataSegStatTbl = {
    14,
    {{0xD8, SS_SEEK}, {0xE0, SS_SKIP}, {0xE1, SS_SKIP}, {0xE2, SS_SKIP}, {0xEE, SS_SKIP},
     {0xEF, SS_SKIP}, {0xFE, SS_SKIP}, {0xDB, SS_FOUND}, {0xC4, SS_FOUND}, {0xDD, SS_FOUND},
     {0xC0, SS_FOUND}, {0xDA, SS_SKIP}, {0xD9, SS_SEEK}, {0x00, SS_SEEK}}};
// For AnaSof: DQT, DHT, DRI and SOS are skipped as segments, so only SOF0 (C0) stops the scan for
// analysis; other SOF markers fall under the common rule and are skipped too.
const MSLD_Base::SegStatTbl MSLD_Base::sofSegStatTbl = {
    8,
    {{0xD8, SS_SEEK}, {0xDB, SS_SKIP}, {0xC4, SS_SKIP}, {0xDD, SS_SKIP}, {0xC0, SS_ANALYSE},
     {0xDA, SS_SKIP}, {0xD9, SS_SEEK}, {0x00, SS_SEEK}}};

// Builds a 12-row table that targets one of APP0 to APP3 and skips the other three. Any table,
// restart-interval or SOF0 marker ends the search with SS_STOP, so only the segments before those
// markers are searched.
#define MSL_APP_TABLE(t0, t1, t2, t3)                                                         \
  {                                                                                          \
    12, {                                                                                    \
      {0xD8, SS_SEEK}, {0xE0, t0}, {0xE1, t1}, {0xE2, t2}, {0xE3, t3}, {0xDB, SS_STOP},      \
          {0xC4, SS_STOP}, {0xDD, SS_STOP}, {0xC0, SS_STOP}, {0xDA, SS_SEEK}, {0xD9, SS_SEEK}, \
          {0x00, SS_SEEK}                                                                    \
    }                                                                                        \
  }
const MSLD_Base::SegStatTbl MSLD_Base::appZeroSegStatTbl = MSL_APP_TABLE(SS_TARGET, SS_SKIP, SS_SKIP, SS_SKIP);
const MSLD_Base::SegStatTbl MSLD_Base::appOneSegStatTbl = MSL_APP_TABLE(SS_SKIP, SS_TARGET, SS_SKIP, SS_SKIP);
const MSLD_Base::SegStatTbl MSLD_Base::appTwoSegStatTbl = MSL_APP_TABLE(SS_SKIP, SS_SKIP, SS_TARGET, SS_SKIP);
const MSLD_Base::SegStatTbl MSLD_Base::appThreeSegStatTbl = MSL_APP_TABLE(SS_SKIP, SS_SKIP, SS_SKIP, SS_TARGET);
#undef MSL_APP_TABLE

namespace {

// Big-endian read, the byte order of JPEG segment lengths.
UInt16 Be16(const UInt8* p) { return static_cast<UInt16>((p[0] << 8) | p[1]); }

// One run of the common marker state machine over data[pos, end). It stops at the
// first marker whose table state is not SEEK or SKIP, or at the window end.
struct ScanStop {
  UInt8 state = 0;      // the table state that stopped it; SS_NONE at the window end
  UInt32 markerFF = 0;  // offset of the FF before the marker
  UInt32 next = 0;      // offset of the byte after the marker code
  UInt8 marker = 0;
};

// Outside a marker it hunts for FF; the byte after FF is looked up in the table, and unlisted
// bytes fall back to GetSegSyntax. A SKIP reads the length right after the code and jumps over the
// segment: FF E1 00 10 with the code at 3 moves pos from 4 to 20. If the length field or the
// segment crosses end, the default stop is returned, so callers see nothing found.
ScanStop RunScan(const UInt8* data, UInt64 pos, UInt64 end, const MSLD_Base::SegStatTbl* table) {
  ScanStop stop;
  bool inMarker = false;
  UInt64 lastFF = 0;
  while (pos < end) {
    UInt8 byte = data[pos];
    if (!inMarker) {
      if (byte == 0xFF) {
        inMarker = true;
        lastFF = pos;
      }
      ++pos;
      continue;
    }
    ++pos;
    UInt8 state = MSLD_Base::GetSegStat(table, byte);
    if (state == MSLD_Base::SS_NONE) {
      if (MSLD_Base::GetSegSyntax(byte)) {
        state = MSLD_Base::SS_SKIP;
      } else if (byte == 0xFF) {
        lastFF = pos - 1;
        continue;
      } else {
        state = MSLD_Base::SS_SEEK;
      }
    }
    if (state == MSLD_Base::SS_SEEK) {
      inMarker = false;
      continue;
    }
    if (state == MSLD_Base::SS_SKIP) {
      if (pos + 2 > end) return stop;  // window ended inside the length field
      UInt64 length = Be16(data + pos);
      // Lengths below 2 are taken as 2, so a zero length still moves past the length field and the
      // loop cannot stall.
      UInt64 next = pos + (length < 2 ? 2 : length);
      if (next > end) return stop;  // the segment runs past the window
      pos = next;
      inMarker = false;
      continue;
    }
    stop.state = state;
    stop.markerFF = static_cast<UInt32>(lastFF);
    stop.next = static_cast<UInt32>(pos);
    stop.marker = byte;
    return stop;
  }
  return stop;
}

}  // namespace

MSLD_Base::MSLD_Base() { MSL_PRINT_CTOR(this, "MSL::MSLD_Base::MSLD_Base()"); }
MSLD_Base::~MSLD_Base() = default;

bool MSLD_Base::CheckIdentifierOfAPP1(UInt16, const Char*) { return false; }
bool MSLD_Base::CheckIdentifierOfAPP2(UInt16, const Char*) { return false; }
bool MSLD_Base::CheckIdentifierOfAPP3(UInt16, const Char*) { return false; }

// Linear lookup. The row count is capped at 14, the row count of the widest table here. A null
// table or an unlisted marker gives SS_NONE, which leaves the decision to RunScan's common rule.
UInt8 MSLD_Base::GetSegStat(const SegStatTbl* table, UInt8 marker) {
  if (table == nullptr) return SS_NONE;
  UInt16 rows = table->rows > 14 ? 14 : table->rows;
  for (UInt16 i = 0; i < rows; ++i) {
    if (table->row[i].marker == marker) return table->row[i].state;
  }
  return SS_NONE;
}

// True for markers followed by a two-byte length: every C0 to CF except C8, plus DA to DF, APP0 to
// APP15 and COM. RSTn, SOI, EOI and TEM give false, so they are never skipped as segments.
bool MSLD_Base::GetSegSyntax(UInt8 m) {
  switch (m) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9:
    case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF: case 0xC4: case 0xCC: case 0xDA:
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE:
      return true;
    default:
      return m >= 0xE0 && m <= 0xEF;
  }
}

// The offset is the FF of the first DQT, DHT, DRI or SOF0 marker, after passing SOI, APP, COM and
// SOS segments; reaching end without one gives EC_FORMAT.
ErrCd MSLD_Base::FindMainData(const UInt8* data, UInt32 start, UInt32 end, UInt32* offset) {
  if (data == nullptr || offset == nullptr) return EC_FORMAT;
  ScanStop stop = RunScan(data, start, end, &mainDataSegStatTbl);
  if (stop.state != SS_FOUND) return EC_FORMAT;
  *offset = stop.markerFF;
  return EC_OK;
}

// Reads the frame header that follows SOF0's code: Lf at +0, height at +3, width at +5, Nf at +7.
// For example, FF C0 00 11 08 01 E0 02 80 03 gives Lf 17, height 480, width 640 and Nf 3, and 17
// >= 8 + 9 passes. A missing SOF0, a short header or a bad Lf leaves size untouched.
ErrCd MSLD_Base::AnaSof(UInt8, const UInt8* data, UInt32 start, UInt32 length, SizeInfo* size,
                        JpgSampling* sampling) {
  if (sampling != nullptr) *sampling = 3;
  if (data == nullptr || size == nullptr) return EC_FORMAT;
  // Summed in 64 bits so that start + length cannot wrap.
  UInt64 end = UInt64{start} + length;
  ScanStop stop = RunScan(data, start, end, &sofSegStatTbl);
  if (stop.state == SS_ANALYSE) {
    UInt64 p = stop.next;
    // Lf(2) P(1) Y(2) X(2) Nf(1): the frame header must be inside the window.
    if (p + 8 <= end) {
      UInt16 lf = Be16(data + p);
      UInt8 nf = data[p + 7];
      // A frame of Nf components carries Lf = 8 + 3 * Nf; greyscale (Nf = 1) is valid.
      if (nf == 0 || lf < 8u + 3u * nf) {
        MSL_PRINT_ERR(this, "Err SOF Length");
      } else {
        size->height = Be16(data + p + 3);
        size->width = Be16(data + p + 5);
        return EC_OK;
      }
    }
  }
  if (sampling != nullptr) {
    MSLA_Print::Print(MSLA_Print::PL_DEBUG, "[MSL][0x%08X]: *p_sampling = [0x%08X]\r\n", MslAddr(this), *sampling);
  }
  return EC_FORMAT;
}

// mainData points into the caller's buffer, and the SOF0 search starts at that same offset, so the
// size comes from the first SOF0 at or after the main data.
ErrCd MSLD_Base::ParseJpegImage(UInt8* data, UInt32 length, UInt8** mainData, UInt32* width, UInt32* height) {
  if (data == nullptr || length == 0 || mainData == nullptr || width == nullptr || height == nullptr) {
    return EC_ARGUMENT;
  }
  UInt32 offset = 0;
  if (FindMainData(data, 0, length, &offset) != EC_OK) return EC_FORMAT;
  *mainData = data + offset;
  SizeInfo size;
  if (AnaSof(0, data, offset, length - offset, &size, nullptr) != EC_OK) return EC_FORMAT;
  *width = size.width;
  *height = size.height;
  return EC_OK;
}

// Returns -1 for bad arguments or a missing SOI, 0 when found, 1 when a table or frame marker
// comes first, and 2 at the window end or on a truncated segment. *size counts the FF and code
// bytes: FF E1 00 10 at offset 20 gives offset 20 and size 18.
Int8 MSLD_Base::GetAppMarker(const UInt8* data, UInt32 length, const SegStatTbl* table, bool checkSoi,
                             bool checkIdent, UInt32* offset, UInt32* size) {
  // Outputs are zeroed first, so every path except success leaves them at 0.
  if (offset != nullptr) *offset = 0;
  if (size != nullptr) *size = 0;
  if (data == nullptr || table == nullptr || offset == nullptr || size == nullptr || length <= 3) {
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, length);
    MSL_PRINT_ERR(this, "GetAppMarker error: invalid arg");
    return -1;
  }
  UInt64 pos = 0;
  if (checkSoi) {
    if (data[0] != 0xFF) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, data[0]);
      MSL_PRINT_ERR(this, "Err PREFIX");
      return -1;
    }
    if (data[1] != 0xD8) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, data[1]);
      MSL_PRINT_ERR(this, "Err SOI");
      return -1;
    }
    pos = 2;
  }
  const UInt64 end = length;
  for (;;) {
    ScanStop stop = RunScan(data, pos, end, table);
    if (stop.state == SS_STOP) return 1;
    if (stop.state != SS_TARGET) return 2;
    UInt64 p = stop.next;
    if (p + 2 > end) return 2;
    UInt16 segLength = Be16(data + p);
    bool found = true;
    // When the APP1 to APP3 hook rejects a segment, the loop resumes after it to look for a later
    // one; APP0 has no hook and is accepted at once.
    if (checkIdent) {
      // The hook sees no more than the bytes present in the window.
      UInt64 present = end - p;
      UInt16 hookLength = static_cast<UInt16>(present < segLength ? present : segLength);
      const Char* ident = reinterpret_cast<const Char*>(data + p + 2);
      switch (stop.marker) {
        case 0xE1: found = CheckIdentifierOfAPP1(hookLength, ident); break;
        case 0xE2: found = CheckIdentifierOfAPP2(hookLength, ident); break;
        case 0xE3: found = CheckIdentifierOfAPP3(hookLength, ident); break;
        default: break;
      }
    }
    if (found) {
      *offset = stop.markerFF;
      *size = static_cast<UInt32>(segLength) + 2;
      return 0;
    }
    // A rejected segment is jumped over, with lengths below 2 taken as 2 as in RunScan.
    UInt64 next = p + (segLength < 2 ? 2 : segLength);
    if (next > end) return 2;
    pos = next;
  }
}

// *position becomes the offset just past the last APP0 to APP(lastApp) segment before the main
// data, or stays 0 if there is none. With SOI, APP0 ending at 20, APP1 ending at 100 and APP5
// ending at 140, lastApp 1 gives 100, and lastApp 9, clamped to 3, also gives 100.
ErrCd MSLD_Base::SearchInsertAppPos(UInt8* data, UInt32 length, UInt32 lastApp, UInt32* position) {
  if (position != nullptr) *position = 0;
  if (data == nullptr || position == nullptr) return EC_ARGUMENT;
  UInt32 mainOffset = 0;
  ErrCd ec = FindMainData(data, 0, length, &mainOffset);
  if (ec != EC_OK) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    MSL_PRINT_ERR(this, "Err FindMainData ec = [0x%08X]", ec);
    return ec;
  }
  // Only the leading segments count: the walk passes over APP0 to APP15 and COM and ends
  // at the first other marker (SOS, the tables), where the APP3 reader's scan of the
  // leading segments ends too. Bytes after that marker are never taken for markers.
  const UInt32 last = lastApp > 3 ? 3 : lastApp;
  UInt64 pos = 0;
  bool inMarker = false;
  while (pos < mainOffset) {
    const UInt8 byte = data[pos];
    if (!inMarker) {
      inMarker = byte == 0xFF;
      ++pos;
      continue;
    }
    if (byte == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    inMarker = false;
    // SOI counts only at offset 1, the code byte of a stream that starts FF D8.
    if (byte == 0xD8 && pos == 1) {  // SOI
      ++pos;
      continue;
    }
    const bool app = byte >= 0xE0 && byte <= 0xEF;
    if (!app && byte != 0xFE) break;
    if (pos + 3 > mainOffset) break;
    const UInt16 segLength = Be16(data + pos + 1);
    // pos is at the code byte, so the segment ends at pos + 1 + length: a code at 3 with length 16
    // ends at 20.
    const UInt64 next = pos + 1 + segLength;
    // A short length or a segment crossing the main data ends the walk and keeps the last position
    // found.
    if (segLength < 2 || next > mainOffset) break;
    if (app && static_cast<UInt32>(byte - 0xE0) <= last) *position = static_cast<UInt32>(next);
    pos = next;
  }
  return EC_OK;
}

// Searches backwards for FF D9 within the last range bytes; *back is the number of bytes after it.
// With length 100 and FF D9 at 96 and 97, i = 2 is returned.
bool MSLD_Base::FindEOI(UInt8* data, UInt32 length, UInt32 range, UInt32* back) {
  if (data == nullptr || back == nullptr || range < 2 || length < 2) return false;
  for (UInt32 i = 0; i + 2 <= range && UInt64{i} + 2 <= length; ++i) {
    if (data[length - 2 - i] == 0xFF && data[length - 1 - i] == 0xD9) {
      *back = i;
      return true;
    }
  }
  return false;
}

// TIFF type units: BYTE, ASCII and UNDEFINED are 1, SHORT and SSHORT 2, LONG and SLONG 4, RATIONAL
// and SRATIONAL 8. Other types set *error to 1 and give 0. The 64-bit product cannot overflow for
// any 32-bit count.
UInt64 MSLD_Base::GetTagValueSize64(UInt16 type, UInt32 count, UInt8* error) {
  UInt64 unit = 0;
  switch (type) {
    case 1: case 2: case 7: unit = 1; break;
    case 3: case 8: unit = 2; break;
    case 4: case 9: unit = 4; break;
    case 5: case 10: unit = 8; break;
    default: break;
  }
  if (error != nullptr) *error = unit == 0 ? 1 : 0;
  return unit * count;
}

UInt32 MSLD_Base::GetTagValueSize(UInt16 type, UInt32 count, UInt8* error) {
  UInt64 size = GetTagValueSize64(type, count, error);
  // Saturates instead of wrapping.
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(size);
}

UInt32 MSLD_Base::GetTagSize(UInt16 type, UInt32 count) {
  UInt64 size = GetTagValueSize64(type, count, nullptr);
  // An entry is 12 bytes, and values over 4 bytes are stored outside it: RATIONAL count 2 gives 12
  // + 16 = 28, while SHORT count 2 fits and gives 12.
  UInt64 total = size <= 4 ? 12 : 12 + size;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(total);
}

// Fills only the tags already listed in ifd->tags. The directory needs 2 + 12n + 4 bytes (count,
// entries, next offset), so n = 3 needs 42 bytes, checked against both ifdSize and dataLength.
// Values of up to 4 bytes are pointed at inside the entry, larger ones at data + offset. Entries
// that fail a check are skipped, and their slot stays unchanged.
ErrCd MSLD_Base::AnaTagStructure(const UInt8* data, UInt32 dataLength, UInt32 ifdOffset, UInt32 ifdSize,
                                 UInt8 byteOrder, Ifd* ifd) {
  if (data == nullptr || ifd == nullptr || UInt64{ifdOffset} + 2 > dataLength) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, ifdOffset);
    MSL_PRINT_ERR(this, "Err AnaTagStructure Number of Entry Bigger IFD Size");
    return EC_FORMAT;
  }
  const UInt8* ifdData = data + ifdOffset;
  UInt16 n = GetUInt16(byteOrder, ifdData);
  UInt64 needed = UInt64{12} * n + 6;
  if (ifdSize < needed || UInt64{ifdOffset} + needed > dataLength) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, ifdSize);
    MSL_PRINT_ERR(this, "Err AnaTagStructure Number of Entry Bigger IFD Size");
    return EC_FORMAT;
  }
  for (UInt16 e = 0; e < n; ++e) {
    const UInt8* entry = ifdData + 2 + 12 * UInt32{e};
    UInt16 tag = GetUInt16(byteOrder, entry);
    Ifd::Tag* slot = nullptr;
    // If the directory repeats a tag, the later entry overwrites the slot.
    for (UInt16 s = 0; s < ifd->count && ifd->tags != nullptr; ++s) {
      if (ifd->tags[s].tag == tag) {
        slot = &ifd->tags[s];
        break;
      }
    }
    if (slot == nullptr) continue;
    UInt16 type = GetUInt16(byteOrder, entry + 2);
    UInt32 count = GetUInt32(byteOrder, entry + 4);
    UInt64 valueSize = GetTagValueSize64(type, count, nullptr);
    if (valueSize == 0) {
      MSL_PRINT_ERR(this, "Err AnaTagStructure TagType Unknown");
      continue;
    }
    if (valueSize > 4) {
      UInt32 valueOffset = GetUInt32(byteOrder, entry + 8);
      if (valueOffset < 8 || UInt64{valueOffset} + valueSize > dataLength) {
        MSL_PRINT_ERR(this, "Err AnaTagStructure Value Size Bigger IFD Size = [0x%08X]", tag);
        continue;
      }
      slot->value.ptr = data + valueOffset;
    } else {
      slot->value.ptr = entry + 8;
    }
    slot->type = type;
    slot->count = count;
  }
  ifd->next = GetUInt32(byteOrder, ifdData + 2 + 12 * UInt32{n});
  return EC_OK;
}

// Size of each directory when written: 6 bytes for the count and next pointer, 12 per tag that has
// a count, and out-of-entry values rounded up to even. Tag 0x0111 still reserves an entry with
// count 0. For SHORT count 1 plus ASCII count 5 this gives 6 + 12 + 12 + 6 = 36.
void MSLD_Base::GetIfdsSize(const Ifd* ifds, UInt32 n, UInt16* sizes) {
  if (ifds == nullptr || sizes == nullptr) return;
  for (UInt32 i = 0; i < n; ++i) {
    const Ifd& ifd = ifds[i];
    if (ifd.count == 0 || ifd.tags == nullptr) {
      sizes[i] = 0;
      continue;
    }
    UInt32 size = 6;
    for (UInt16 s = 0; s < ifd.count; ++s) {
      const Ifd::Tag& t = ifd.tags[s];
      if (t.count == 0) {
        if (t.tag == 0x0111) size += 12;
        continue;
      }
      size += 12;
      UInt64 vs = GetTagValueSize64(t.type, t.count, nullptr);
      if (vs > 4) size += static_cast<UInt32>((vs + 1) & ~UInt64{1});
    }
    sizes[i] = static_cast<UInt16>(size);
  }
}

// Writes entries little-endian from *position and places values over 4 bytes in a data area after
// the entries and a 4-byte gap, padding odd sizes to even. Each offset field holds p - base. With
// *position 10 and two tags, the data area starts at 10 + 24 + 4 = 38. Neither the entry count nor
// the next pointer is written here.
ErrCd MSLD_Base::MakeTagsData(const Ifd* ifd, UInt8* buffer, UInt32 base, UInt32* position, UInt16* dataSize) {
  if (dataSize != nullptr) *dataSize = 0;
  if (ifd == nullptr || buffer == nullptr || position == nullptr) return EC_OK;
  UInt16 p = static_cast<UInt16>(*position + 12u * ifd->count + 4u);
  UInt16 written = 0;
  for (UInt16 s = 0; s < ifd->count && ifd->tags != nullptr; ++s) {
    const Ifd::Tag& t = ifd->tags[s];
    UInt8* entry = buffer + *position;
    SetUInt16(0, t.tag, entry);
    SetUInt16(0, t.type, entry + 2);
    SetUInt32(0, t.count, entry + 4);
    UInt64 vs = GetTagValueSize64(t.type, t.count, nullptr);
    // ASCII and UNDEFINED values are read through value.ptr; other types come from value.bytes,
    // cut to that array's size.
    bool byPointer = t.type == 2 || t.type == 7;
    const UInt8* src = byPointer ? t.value.ptr : t.value.bytes;
    if (!byPointer && vs > sizeof(t.value.bytes)) vs = sizeof(t.value.bytes);
    if (vs <= 4) {
      std::memset(entry + 8, 0, 4);
      if (src != nullptr && vs > 0) std::memcpy(entry + 8, src, static_cast<size_t>(vs));
    } else {
      SetUInt32(0, static_cast<UInt32>(p - base), entry + 8);
      if (src != nullptr) std::memcpy(buffer + p, src, static_cast<size_t>(vs));
      p = static_cast<UInt16>(p + vs);
      written = static_cast<UInt16>(written + vs);
      if (vs & 1) {
        buffer[p] = 0;
        p = static_cast<UInt16>(p + 1);
        written = static_cast<UInt16>(written + 1);
      }
    }
    *position += 12;
  }
  if (dataSize != nullptr) *dataSize = written;
  return EC_OK;
}

// Order 0 is little-endian and any other value is big-endian, here and in the three helpers that
// follow.
UInt16 MSLD_Base::GetUInt16(UInt8 order, const UInt8* p) {
  return order == 0 ? static_cast<UInt16>(p[0] | (p[1] << 8)) : static_cast<UInt16>((p[0] << 8) | p[1]);
}

UInt32 MSLD_Base::GetUInt32(UInt8 order, const UInt8* p) {
  if (order == 0) {
    return UInt32{p[0]} | (UInt32{p[1]} << 8) | (UInt32{p[2]} << 16) | (UInt32{p[3]} << 24);
  }
  return (UInt32{p[0]} << 24) | (UInt32{p[1]} << 16) | (UInt32{p[2]} << 8) | UInt32{p[3]};
}

void MSLD_Base::SetUInt16(UInt8 order, UInt16 v, UInt8* p) {
  if (order == 0) {
    p[0] = static_cast<UInt8>(v);
    p[1] = static_cast<UInt8>(v >> 8);
  } else {
    p[0] = static_cast<UInt8>(v >> 8);
    p[1] = static_cast<UInt8>(v);
  }
}

void MSLD_Base::SetUInt32(UInt8 order, UInt32 v, UInt8* p) {
  for (int i = 0; i < 4; ++i) {
    int shift = order == 0 ? 8 * i : 8 * (3 - i);
    p[i] = static_cast<UInt8>(v >> shift);
  }
}

// Each field is checked alone, so day 31 passes in every month.
bool MSLD_Base::ChkDateTime(T_LTM& t) {
  return t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59;
}

namespace {

// *value is written only when all count characters are digits.
bool Digits(const char* text, int from, int count, UInt32* value) {
  UInt32 v = 0;
  for (int i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<UInt32>(text[i] - '0');
  }
  *value = v;
  return true;
}

// True when text holds at least n characters (stops at the first NUL).
bool HasLength(const char* text, int n) {
  for (int i = 0; i < n; ++i) {
    if (text[i] == '\0') return false;
  }
  return true;
}

}  // namespace

// Fields are read by position (digits at 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18); the separator
// characters between them are never checked. *out is left untouched on any failure.
bool MSLD_Base::ChgDateTime(const char* text, T_LTM* out) {
  if (text == nullptr || out == nullptr || !HasLength(text, 19)) return false;
  UInt32 y, mo, d, h, mi, s;
  if (!Digits(text, 0, 4, &y) || !Digits(text, 5, 2, &mo) || !Digits(text, 8, 2, &d) || !Digits(text, 11, 2, &h) ||
      !Digits(text, 14, 2, &mi) || !Digits(text, 17, 2, &s)) {
    return false;
  }
  T_LTM t;
  t.zone = 0;
  t.year = static_cast<UInt16>(y);
  t.month = static_cast<UInt8>(mo);
  t.day = static_cast<UInt8>(d);
  t.hour = static_cast<UInt8>(h);
  t.minute = static_cast<UInt8>(mi);
  t.second = static_cast<UInt8>(s);
  if (!ChkDateTime(t)) return false;
  *out = t;
  return true;
}

// The year is written unpadded, and the other fields are zero-padded to two digits. Writes stop at
// 19 characters, so text[19] stays the terminator.
void MSLD_Base::CnvDateToStr(T_LTM& t, char (&text)[20]) {
  std::memset(text, 0, sizeof(text));
  char year[11];
  StrUInt32ToDec(t.year, year);
  UInt32 pos = 0;
  for (const char* c = year; *c != '\0' && pos < 19; ++c) text[pos++] = *c;
  if (pos < 19) text[pos++] = ':';
  CnvIntToStr(':', t.month, text, &pos);
  CnvIntToStr(' ', t.day, text, &pos);
  CnvIntToStr(':', t.hour, text, &pos);
  CnvIntToStr(':', t.minute, text, &pos);
  CnvIntToStr(0, t.second, text, &pos);
}

bool MSLD_Base::ChkDateStamp(UInt16 year, UInt8 month, UInt8 day) {
  return year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Same positional rule as ChgDateTime, and the outputs are written only after every check passes.
bool MSLD_Base::ChgDateStamp(const char* text, UInt16* year, UInt8* month, UInt8* day) {
  if (text == nullptr || year == nullptr || month == nullptr || day == nullptr || !HasLength(text, 10)) return false;
  UInt32 y, m, d;
  if (!Digits(text, 0, 4, &y) || !Digits(text, 5, 2, &m) || !Digits(text, 8, 2, &d)) return false;
  if (!ChkDateStamp(static_cast<UInt16>(y), static_cast<UInt8>(m), static_cast<UInt8>(d))) return false;
  *year = static_cast<UInt16>(y);
  *month = static_cast<UInt8>(m);
  *day = static_cast<UInt8>(d);
  return true;
}

// Writes at most 10 digits plus a NUL, so out needs 11 bytes; 0 gives "0".
void MSLD_Base::StrUInt32ToDec(UInt32 value, char* out) {
  if (out == nullptr) return;
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

// Values up to 9 get a leading '0', and a separator of 0 means none is written.
void MSLD_Base::CnvIntToStr(char separator, UInt16 value, char (&text)[20], UInt32* position) {
  if (position == nullptr) return;
  // The last byte stays a terminator.
  auto put = [&](char c) {
    if (*position < 19) text[(*position)++] = c;
  };
  if (value <= 9) put('0');
  char digits[11];
  StrUInt32ToDec(value, digits);
  for (const char* c = digits; *c != '\0'; ++c) put(*c);
  if (separator != 0) put(separator);
}

char MSLD_Base::StrToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int MSLD_Base::StrChar2Int(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Stops at the first non-hex character, so "1Fz" gives 0x1F. Beyond 8 digits the earlier ones
// shift out of the 32 bits.
UInt32 MSLD_Base::StrHexToUInt32(const char* text) {
  UInt32 v = 0;
  if (text == nullptr) return 0;
  for (; *text != '\0'; ++text) {
    int d = StrChar2Int(*text);
    if (d < 0) break;
    v = (v << 4) | static_cast<UInt32>(d);
  }
  return v;
}

}  // namespace MSL
