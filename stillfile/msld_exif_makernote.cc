// The camera maker note of a written head: its size decision, a new maker note from the
// caller's blocks, a source maker note merged with them, and the rescaling of the
// source's face-information block (maker-note tag 0x3000) to the new pixel size.
//
// Maker note as written: 12-byte identifier, UInt16 entry count, 12-byte entries (offsets
// from the TIFF header), then the longer values; no next-IFD field.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "stillfile/msla_print.h"
#include "stillfile/msld_exif_rw.h"

namespace MSL {

namespace {

// TIFF field type codes. The signed 16- and 32-bit types are swapped like their unsigned forms
// when inline values are written.
enum : UInt16 { T_SHORT = 3, T_LONG = 4, T_UNDEFINED = 7, T_SSHORT = 8, T_SLONG = 9 };
// Length of the identifier that opens a maker note; a raw file's source note has none.
constexpr UInt32 kIdLength = 12;

// Bytes one maker-note entry adds to the note. An odd size above the 12-byte entry is raised by
// one, so 17 becomes 18, matching the zero byte the merge writes after an odd value.
UInt64 EvenEntry(UInt16 type, UInt32 count) {
  UInt64 size = MSLD_Base::GetTagSize(type, count);
  if (size > 12 && (size & 1)) ++size;
  return size;
}

// Input blocks hold a UInt32 entry count in byte order 0, then 12-byte entries in the same order;
// entry i starts at 4 + 12 * i.
UInt32 BlockCount(const UInt8* block) { return MSLD_Base::GetUInt32(0, block); }
const UInt8* BlockEntry(const UInt8* block, UInt32 i) { return block + 4 + 12 * UInt64{i}; }

// Which input block supplies a tag, and the bounds of its range.
struct Range {
  bool isPublic;
  UInt16 low, high;
};
// Tags 0x0000–0x7FFF and 0xB000–0xB03F come from the public block, and 0x9000–0xAFFF and
// 0xB040–0xBFFF from the private one. Anything else, 0x8000–0x8FFF included, falls to the private
// range 0xC000–0xFFFF.
Range RangeOf(UInt16 t) {
  if (t <= 0x07FF) return {true, 0x0000, 0x07FF};
  if (t <= 0x7FFF) return {true, 0x0800, 0x7FFF};
  if (t >= 0x9000 && t <= 0x9FFF) return {false, 0x9000, 0x9FFF};
  if (t >= 0xA000 && t <= 0xAFFF) return {false, 0xA000, 0xAFFF};
  if (t >= 0xB000 && t <= 0xB03F) return {true, 0xB000, 0xB03F};
  if (t >= 0xB040 && t <= 0xBFFF) return {false, 0xB040, 0xBFFF};
  return {false, 0xC000, 0xFFFF};
}

}  // namespace

// Linear search of an input block. Each entry whose tag exceeds `tag` overwrites position, so it
// ends at the last such entry scanned: for tags 0x0100, 0x3000, 0x4000 and tag 0x2001, position
// becomes 2. It stays 0 when no larger tag is met.
bool MSLD_ExifRW::ParseMkNoteTagInInputData(UInt16 tag, const UInt8* data, UInt16* position) {
  if (position != nullptr) *position = 0;
  if (data == nullptr) return false;
  UInt32 n = BlockCount(data);
  for (UInt32 i = 0; i < n; ++i) {
    UInt16 t = GetUInt16(0, BlockEntry(data, i));
    if (t == tag) return true;
    if (t > tag && position != nullptr) *position = static_cast<UInt16>(i);
  }
  return false;
}

const UInt8* MSLD_ExifRW::SourceMakerNote(UInt32* size) const {
  const Ifd::Tag* t = FindSlot(IFD_EXIF, 0x927C);
  if (t == nullptr || t->count == 0 || t->type != T_UNDEFINED || t->value.ptr == nullptr) return nullptr;
  if (size != nullptr) *size = t->count;
  return t->value.ptr;
}

// A source maker note is kept only when its entries and their values lie within its
// own bytes.
bool MSLD_ExifRW::SourceMakerNoteIsSound(UInt32 slot) {
  (void)slot;
  UInt32 size = 0;
  const UInt8* note = SourceMakerNote(&size);
  // A raw file's note has no identifier, so its entry count sits at its first byte.
  const UInt32 id = raw_ != 0 ? 0 : kIdLength;
  if (note == nullptr || size < id + 2 || headStart_ == nullptr) return false;
  UInt16 n = GetUInt16(byteOrder_, note + id);
  if (UInt64{id} + 2 + 12 * UInt64{n} > size) return false;
  // Entry offsets count from the TIFF header, which lies 10 bytes past the head start in a JPEG
  // head and at the head start in a raw head.
  const UInt8* tiff = headStart_ + (raw_ != 0 ? 0 : 10);
  if (note < tiff) return false;
  const UInt64 noteStart = static_cast<UInt64>(note - tiff);
  for (UInt32 i = 0; i < n; ++i) {
    const UInt8* e = note + id + 2 + 12 * i;
    UInt64 vs = GetTagValueSize64(GetUInt16(byteOrder_, e + 2), GetUInt32(byteOrder_, e + 4), nullptr);
    if (vs <= 4) continue;
    UInt64 off = GetUInt32(byteOrder_, e + 8);
    // A long value must lie wholly inside the note. For a note at offset 800 of 400 bytes, a
    // 40-byte value at 1150 passes (it ends at 1190) and one at 1170 fails (1210 > 1200).
    if (off < noteStart || off + vs > noteStart + size) return false;
  }
  return true;
}

// Size of the written note: 14 bytes for identifier and entry count, then each source entry by
// EvenEntry, then the input blocks' entries. A source entry whose tag is in deletions counts only
// its 12 bytes and has its count set to 0 in the caller's buffer, which makes the merge write it
// as a zeroed entry. Sums past 32 bits are clamped.
bool MSLD_ExifRW::CalcMakerNoteTagSize(const UInt8* publicData, const UInt8* privateData, UInt32 slot,
                                       DeleteTagInfo deletions, UInt32* size, bool raw) {
  (void)raw;
  UInt32 noteSize = 0;
  UInt8* note = const_cast<UInt8*>(SourceMakerNote(&noteSize));
  UInt64 total = 14;
  if (note != nullptr) {
    const UInt32 id = raw_ != 0 ? 0 : kIdLength;
    UInt16 n = GetUInt16(byteOrder_, note + id);
    for (UInt32 i = 0; i < n; ++i) {
      UInt8* e = note + id + 2 + 12 * i;
      UInt16 tag = GetUInt16(byteOrder_, e);
      bool deleted = false;
      for (UInt32 d = 0; d < deletions.count && deletions.tags != nullptr; ++d) {
        deleted |= deletions.tags[d] != 0 && deletions.tags[d] == tag;
      }
      if (deleted) {
        SetUInt32(byteOrder_, 0, e + 4);
        total += 12;
      } else {
        total += EvenEntry(GetUInt16(byteOrder_, e + 2), GetUInt32(byteOrder_, e + 4));
      }
    }
  }
  UInt32 sum = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(total);
  CalcMakerNoteTagSizeSub(publicData, slot, &sum);
  CalcMakerNoteTagSizeSub(privateData, slot, &sum);
  if (size != nullptr) *size = sum;
  return true;
}

// An input entry whose tag and type the source note already has replaces that entry's size instead
// of adding to it: a 40-byte input entry over a 24-byte source entry adds 16.
void MSLD_ExifRW::CalcMakerNoteTagSizeSub(const UInt8* data, UInt32 slot, UInt32* size) {
  if (data == nullptr || size == nullptr) return;
  UInt32 n = BlockCount(data);
  UInt64 total = *size;
  for (UInt32 i = 0; i < n; ++i) {
    const UInt8* e = BlockEntry(data, i);
    UInt16 tag = GetUInt16(0, e), type = GetUInt16(0, e + 2);
    UInt64 added = EvenEntry(type, GetUInt32(0, e + 4));
    UInt32 oldCount = 0, oldValue = 0;
    if (GetMakerNoteTag(slot, tag, type, &oldCount, &oldValue)) {
      total = total + added - EvenEntry(type, oldCount);
    } else {
      total += added;
    }
  }
  *size = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(total);
}

// Sets the maker-note slot's count to the byte size the note will take, and sets
// makerNoteFromSource_, which picks MakeMakerNoteTags' path. A source note is kept only when it is
// recognised and sound. Its size then leaves out the deleted screen-nail entry 0x2001, and may
// also leave out 0x1003, 0x0102 and a face block that cannot be rescaled.
void MSLD_ExifRW::DecideMakerNote(bool raw, AddScnInfo* scnInfo) {
  const int index = TemplateSlot(IFD_EXIF, 0x927C, raw);
  if (index < 0) return;
  Ifd::Tag& slot = ifds_[IFD_EXIF].tags[index];
  const UInt32 slotIndex = static_cast<UInt32>(index);
  // Only an UNDEFINED slot holds a pointer to a parsed maker note: in a slot of another
  // type the value bytes are the converted values themselves.
  bool parsed = slot.count != 0 && slot.type == T_UNDEFINED && slot.value.ptr != nullptr;
  UInt32 recognised = 0;
  if (slot.count != 0 && !(parsed && GetMakerNoteTagIndex(&recognised) && SourceMakerNoteIsSound(recognised))) {
    // A foreign, unrecognised or malformed maker note is never carried over.
    slot.count = 0;
    slot.value.ptr = nullptr;
    parsed = false;
  }
  slot.tag = 0x927C;
  makerNoteFromSource_ = false;
  // A block needs more than 15 bytes: the 4-byte count and at least one 12-byte entry make 16.
  const bool pub = publicNote_.size > 15;
  const bool priv = privateNote_.size > 15;
  bool addScn = false;
  // An enabled screen-nail entry is added only when the public block lacks 0x2001. Its insert
  // position comes from that search unless the caller gave a non-zero one.
  if (scnInfo != nullptr && scnInfo->enable) {
    if (pub) {
      UInt16 p = 0;
      if (ParseMkNoteTagInInputData(0x2001, static_cast<const UInt8*>(publicNote_.virtTopAddr), &p)) {
        scnInfo->present = true;
      } else if (scnInfo->insertPosition == 0) {
        scnInfo->insertPosition = p;
      }
    }
    addScn = !scnInfo->present;
  }
  const UInt8* publicData = pub ? static_cast<const UInt8*>(publicNote_.virtTopAddr) : nullptr;
  const UInt8* privateData = priv ? static_cast<const UInt8*>(privateNote_.virtTopAddr) : nullptr;

  // Reaching here without a parsed note means the slot's count is already 0, so with nothing to
  // add the slot stays empty.
  if (!parsed) {
    if (pub || priv || addScn) {
      slot.type = T_UNDEFINED;
      // A new note takes 14 bytes, plus each block less its 4-byte count, plus 12 for the
      // screen-nail entry. A 40-byte public block, a 16-byte private block and a screen-nail give
      // 14 + 36 + 12 + 12 = 74.
      slot.count = 14 + (pub ? publicNote_.size - 4 : 0) + (addScn ? 12 : 0) + (priv ? privateNote_.size - 4 : 0);
      slot.value.ptr = nullptr;
    }
    return;
  }
  const bool sizesDiffer = recPixel_.width != 0 && recPixel_.height != 0 && mainSize_.width != 0 &&
                           mainSize_.height != 0 &&
                           (recPixel_.width != mainSize_.width || recPixel_.height != mainSize_.height);
  UInt32 count = 0, value = 0;
  const bool orientationDrop =
      GetMakerNoteTag(recognised, 0x0102, T_LONG, &count, &value) && count != 0 && (value == 0 || value == 6);
  // Deletion list: 0x2001 is always dropped from the source; the other positions stay 0 unless
  // they are filled below.
  UInt16 tags[4] = {0, 0, 0x2001, 0};
  if (!pub && !priv && !addScn) {
    if (sizesDiffer) tags[0] = 0x1003;
    if (orientationDrop) tags[1] = 0x0102;
    // The tag's value is an offset from the TIFF header, while UpdateFaceInfo takes one from the
    // head start, 10 bytes earlier in a JPEG head. The face block is rescaled in the caller's
    // buffer and deleted from the size when that fails.
    if (GetMakerNoteTag(recognised, 0x3000, T_UNDEFINED, &count, &value) && count != 0 &&
        !UpdateFaceInfo(raw_ != 0 ? value : value + 10, count)) {
      tags[3] = 0x3000;
    }
    UInt32 size = 0;
    CalcMakerNoteTagSize(nullptr, nullptr, slotIndex, DeleteTagInfo{tags, 4}, &size, raw);
    slot.count = size;
    makerNoteFromSource_ = true;
    return;
  }
  UInt16 position = 0;
  // With input blocks, 0x1003 and 0x0102 are dropped from the source only when the public block
  // does not supply its own, and 0x0102 is never dropped for a raw head.
  if (sizesDiffer && !ParseMkNoteTagInInputData(0x1003, publicData, &position)) tags[0] = 0x1003;
  if (!ParseMkNoteTagInInputData(0x0102, publicData, &position) && !raw && orientationDrop) tags[1] = 0x0102;
  if (addScn) MSL_PRINT_ERR(this, "ERR : NOT SUPPORTED PATH!");
  if (pub || priv) {
    UInt32 size = 0;
    CalcMakerNoteTagSize(publicData, privateData, slotIndex, DeleteTagInfo{tags, 4}, &size, raw);
    slot.count = size;
    makerNoteFromSource_ = true;
  } else {
    slot.count = 0;
    slot.value.ptr = nullptr;
  }
}

// A zero count writes nothing and leaves both positions unchanged. Otherwise the choice made by
// DecideMakerNote picks a new note or a merge.
ErrCd MSLD_ExifRW::MakeMakerNoteTags(Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                                     UInt32* valuePosition, UInt8 byteOrder, UInt32* valueBytes, bool raw,
                                     const AddScnInfo* scnInfo) {
  if (tag.count == 0) return EC_OK;
  if (!makerNoteFromSource_) {
    return AddMakerNoteTags(tag, destination, base, entryPosition, valuePosition, byteOrder, valueBytes, raw, scnInfo);
  }
  return MergeMakerNoteTags(tag, destination, base, entryPosition, valuePosition, byteOrder, valueBytes, raw);
}

// Uses the same 15-byte threshold as DecideMakerNote, so both see the same blocks. A 40-byte block
// claiming 4 entries fails here, since 36 < 48.
bool MSLD_ExifRW::CheckInputBlocks(bool needEntries, InputBlocks* in) {
  in->pub = publicNote_.size > 15;
  in->priv = privateNote_.size > 15;
  in->pubData = in->pub ? static_cast<const UInt8*>(publicNote_.virtTopAddr) : nullptr;
  in->privData = in->priv ? static_cast<const UInt8*>(privateNote_.virtTopAddr) : nullptr;
  in->P = in->pub ? BlockCount(in->pubData) : 0;
  in->Q = in->priv ? BlockCount(in->privData) : 0;
  // A block's entries must fit it; a merge also needs at least one.
  if (in->pub && ((needEntries && in->P == 0) || UInt64{publicNote_.size} - 4 < 12 * UInt64{in->P})) {
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, in->P);
    MSL_PRINT_ERR(this, "Err Public MakerNote Data");
    return false;
  }
  if (in->priv && ((needEntries && in->Q == 0) || UInt64{privateNote_.size} - 4 < 12 * UInt64{in->Q})) {
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, in->Q);
    MSL_PRINT_ERR(this, "Err Private MakerNote Data");
    return false;
  }
  return true;
}

// The maker note's Exif entry, then the note's cleared area with its identifier and
// entry count; returns the note's start.
UInt8* MSLD_ExifRW::BeginMakerNote(const Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                                   UInt32 valuePosition, UInt8 order, const Char* id, UInt16 entries) {
  UInt8* e = destination + *entryPosition;
  SetUInt16(order, tag.tag, e);
  SetUInt16(order, tag.type, e + 2);
  SetUInt32(order, tag.count, e + 4);
  // The note's place is stored as an offset from base, the TIFF header's position in destination.
  SetUInt32(order, valuePosition - base, e + 8);
  *entryPosition += 12;
  UInt8* note = destination + valuePosition;
  // The whole decided count is zeroed first, so any space the entries and values do not fill stays
  // zero.
  std::memset(note, 0, tag.count);
  std::memcpy(note, id, kIdLength);
  SetUInt16(order, entries, note + kIdLength);
  return note;
}

// The note takes its decided count of bytes, an odd count padded with a zero byte.
void MSLD_ExifRW::EndMakerNote(UInt8* note, UInt32 count, UInt32* valuePosition, UInt32* valueBytes) {
  UInt32 written = count;
  // The pad byte goes at note[count], so an odd count needs one byte of room past it; a count of
  // 75 advances the positions by 76.
  if (written & 1) note[written++] = 0;
  *valuePosition += written;
  if (valueBytes != nullptr) *valueBytes += written;
}

// Builds a note from the input blocks alone, in this order: the public entries with the
// screen-nail entry inserted among them, the private entries, the public value area and the
// private value area. Input value offsets count from each block's start, count field included, and
// are turned into offsets from base.
ErrCd MSLD_ExifRW::AddMakerNoteTags(Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                                    UInt32* valuePosition, UInt8 order, UInt32* valueBytes, bool raw,
                                    const AddScnInfo* scnInfo) {
  (void)raw;
  InputBlocks in;
  if (!CheckInputBlocks(false, &in)) return EC_ARGUMENT;
  const bool pub = in.pub, priv = in.priv;
  const UInt8 *pubData = in.pubData, *privData = in.privData;
  const UInt32 P = in.P, Q = in.Q;
  const bool addScn = scnInfo != nullptr && scnInfo->enable && !scnInfo->present;
  const UInt32 N = P + (addScn ? 1 : 0) + Q;
  // The written note must fit the count decided for it.
  const UInt64 pubArea = pub ? publicNote_.size - 4 - 12 * UInt64{P} : 0;
  const UInt64 privArea = priv ? privateNote_.size - 4 - 12 * UInt64{Q} : 0;
  if (14 + 12 * UInt64{N} + pubArea + privArea > tag.count) return EC_ARGUMENT;

  UInt8* note = BeginMakerNote(tag, destination, base, entryPosition, *valuePosition, order, recMakerNoteId_,
                               static_cast<UInt16>(N));
  const UInt32 firstEntry = *valuePosition + 14;
  UInt8* out = note + 14;
  // A block's value area is copied only when at least one of its entries has a value longer than 4
  // bytes.
  bool pubValues = false, privValues = false;
  for (UInt32 i = 0; i < P; ++i) pubValues |= GetTagValueSize64(GetUInt16(0, BlockEntry(pubData, i) + 2), GetUInt32(0, BlockEntry(pubData, i) + 4), nullptr) > 4;
  for (UInt32 i = 0; i < Q; ++i) privValues |= GetTagValueSize64(GetUInt16(0, BlockEntry(privData, i) + 2), GetUInt32(0, BlockEntry(privData, i) + 4), nullptr) > 4;
  const UInt32 scnShift = addScn ? 12 : 0;

  auto finish = [&](const UInt8* in, bool isPublic) {
    UInt16 t = GetUInt16(0, in), type = GetUInt16(0, in + 2);
    UInt32 count = GetUInt32(0, in + 4), value = GetUInt32(0, in + 8);
    UInt64 vs = GetTagValueSize64(type, count, nullptr);
    SetUInt16(order, t, out);
    SetUInt16(order, type, out + 2);
    // A 0x2001 entry with a long value gets a count of 0. Its offset is scnInfo->offset relative
    // to base when a screen-nail entry is being added with a non-zero offset, and 0 otherwise.
    if (t == 0x2001 && vs > 4) {
      SetUInt32(order, 0, out + 4);
      UInt32 at = addScn && scnInfo->offset != 0 ? scnInfo->offset - base : 0;
      SetUInt32(order, at, out + 8);
    } else if (vs > 4) {
      SetUInt32(order, count, out + 4);
      // Example: P = 2, Q = 1 and a screen-nail entry. A public value at block offset 40, which is
      // 12 bytes into the area starting at 28, becomes 40 + 12 + 12 - 4 = 60 bytes past the first
      // entry, just after the four 12-byte entries.
      UInt64 shifted = isPublic ? UInt64{value} + 12 * UInt64{Q} + scnShift
                                : UInt64{value} + 12 * UInt64{P} + scnShift + (pubValues ? pubArea : 0);
      SetUInt32(order, static_cast<UInt32>(shifted - 4 + (firstEntry - base)), out + 8);
    } else {
      SetUInt32(order, count, out + 4);
      // Input blocks are in byte order 0. For the other order, each inline SHORT is swapped on its
      // own and a LONG as a whole; other types are copied as bytes.
      if (order != 0 && (type == T_SHORT || type == T_SSHORT)) {
        SetUInt16(order, GetUInt16(0, in + 8), out + 8);
        SetUInt16(order, GetUInt16(0, in + 10), out + 10);
      } else if (order != 0 && (type == T_LONG || type == T_SLONG)) {
        SetUInt32(order, value, out + 8);
      } else {
        std::memcpy(out + 8, in + 8, 4);
      }
    }
    out += 12;
  };
  UInt32 insertAt = addScn ? scnInfo->insertPosition : 0;
  // The screen-nail entry goes before public entry insertAt, or after the last one when insertAt
  // is not below P. With P = 3 and insertAt 1, the order is public 0, screen-nail, public 1,
  // public 2.
  for (UInt32 i = 0; i <= P; ++i) {
    if (addScn && i == (insertAt < P ? insertAt : P)) {
      UInt8 scn[12];
      SetUInt16(0, 0x2001, scn);
      SetUInt16(0, T_UNDEFINED, scn + 2);
      SetUInt32(0, scnInfo->size, scn + 4);
      SetUInt32(0, 0, scn + 8);
      finish(scn, true);
    }
    if (i < P) finish(BlockEntry(pubData, i), true);
  }
  for (UInt32 i = 0; i < Q; ++i) finish(BlockEntry(privData, i), false);
  if (pubValues) {
    std::memcpy(out, pubData + 4 + 12 * UInt64{P}, static_cast<size_t>(pubArea));
    out += pubArea;
  }
  if (privValues) {
    std::memcpy(out, privData + 4 + 12 * UInt64{Q}, static_cast<size_t>(privArea));
    out += privArea;
  }
  EndMakerNote(note, tag.count, valuePosition, valueBytes);
  return EC_OK;
}

// Returns and marks the first unused entry whose tag lies in [low, high] and is no greater than
// limit, reading tags in byte order 0. used is a bitmap with one bit per entry.
bool MSLD_ExifRW::MergeMakerNoteTagsSub(UInt16 low, UInt16 high, const UInt8* entries, UInt32 n, UInt8* used,
                                        UInt16 limit, const UInt8** found, UInt32* index) {
  for (UInt32 i = 0; i < n; ++i) {
    if (used[i / 8] & (1u << (i % 8))) continue;
    const UInt8* e = entries + 12 * UInt64{i};
    UInt16 t = GetUInt16(0, e);
    if (t < low || t > high || t > limit) continue;
    used[i / 8] |= static_cast<UInt8>(1u << (i % 8));
    *found = e;
    *index = i;
    return true;
  }
  return false;
}

// Merges the source note with the input blocks, in source order. Before each source entry, one
// unused input entry per step from the same tag range is written if its tag is no greater than the
// source's; one matching both tag and type replaces the source entry. Source entries 0x2001 and
// 0x8000–0x8FFF are copied as they stand. The remaining public, then private, entries follow the
// source's last entry.
ErrCd MSLD_ExifRW::MergeMakerNoteTags(Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                                      UInt32* valuePosition, UInt8 order, UInt32* valueBytes, bool raw) {
  (void)raw;
  InputBlocks in;
  if (!CheckInputBlocks(true, &in)) return EC_ARGUMENT;
  const bool pub = in.pub, priv = in.priv;
  const UInt8 *pubData = in.pubData, *privData = in.privData;
  const UInt32 P = in.P, Q = in.Q;
  // The source note is read in the head's byte order, which must be the source's.
  if (order != byteOrder_) {
    MSL_PRINT_ERR(this, "Err MakerNote byte order differs from the source");
    return EC_ARGUMENT;
  }
  UInt32 noteSize = 0;
  const UInt8* source = SourceMakerNote(&noteSize);
  const UInt32 id = raw_ != 0 ? 0 : kIdLength;
  if (source == nullptr) return EC_ARGUMENT;
  const UInt32 K = GetUInt16(order, source + id);
  if (K == 0) {
    MSL_DUMP(1, 0);
    MSL_PRINT_ERR(this, "Err orgTagEntry < 0");
    return EC_SIZE_MISMATCH;
  }
  const UInt8* sourceEntries = source + id + 2;
  const UInt8* pubEntries = pub ? pubData + 4 : nullptr;
  const UInt8* privEntries = priv ? privData + 4 : nullptr;
  auto hasSame = [](const UInt8* entries, UInt32 n, UInt16 t, UInt16 type) {
    for (UInt32 i = 0; i < n; ++i) {
      if (GetUInt16(0, entries + 12 * UInt64{i}) == t && GetUInt16(0, entries + 12 * UInt64{i} + 2) == type) return true;
    }
    return false;
  };
  // A block entry matching a source entry's tag and type replaces it and so counts once; one
  // matching only the tag counts separately.
  UInt64 N = UInt64{P} + Q + K;
  for (UInt32 i = 0; i < K; ++i) {
    const UInt8* s = sourceEntries + 12 * i;
    UInt16 t = GetUInt16(order, s), type = GetUInt16(order, s + 2);
    if (hasSame(pubEntries, P, t, type)) --N;
    if (hasSame(privEntries, Q, t, type)) --N;
  }
  MSL_PRINT_DBG(this, "****tagData.value.p_value = [%p]", static_cast<const void*>(source));
  MSL_PRINT_DBG(this, "****pubTagEntry = [%d]", static_cast<int>(P));
  MSL_PRINT_DBG(this, "****priTagEntry = [%d]", static_cast<int>(Q));
  MSL_PRINT_DBG(this, "****orgTagEntry = [%d]", static_cast<int>(K));
  MSL_PRINT_DBG(this, "****mkTagEntry  = [%d]", static_cast<int>(N));
  if (14 + 12 * N > tag.count) return EC_ARGUMENT;

  // One bit per entry, for up to 65535 entries. Only the bytes covering P and Q entries are
  // cleared, as no later bit is read.
  UInt8 pubUsed[(0xFFFF + 7) / 8 + 1];
  UInt8 privUsed[(0xFFFF + 7) / 8 + 1];
  if (P > 0xFFFF || Q > 0xFFFF) return EC_ARGUMENT;
  std::memset(pubUsed, 0, (P + 7) / 8 + 1);
  std::memset(privUsed, 0, (Q + 7) / 8 + 1);

  const UInt32 capacity = tag.count;
  UInt8* note = BeginMakerNote(tag, destination, base, entryPosition, *valuePosition, order,
                               raw_ != 0 ? MAKERNOTEID_DSC : makerNoteId_, static_cast<UInt16>(N));
  UInt8* out = note + 14;
  UInt64 valueAt = 14 + 12 * N;  // from the note's start
  const UInt8* tiff = headStart_ + (raw_ != 0 ? 0 : 10);
  const Ifd::Tag* dateTime = FindSlot(IFD_0TH, 0x0132);

  UInt32 nextSource = 0;
  for (UInt64 k = 0; k < N; ++k) {
    // Pick the next output entry: {tag, type, count, value field, value bytes}.
    UInt16 t = 0, type = 0;
    UInt32 count = 0;
    const UInt8* field = nullptr;      // the 4-byte value field as read
    const UInt8* longValue = nullptr;  // the value bytes when longer than 4
    bool fromSource = false;
    const UInt8* chosen = nullptr;
    UInt32 index = 0;
    if (nextSource < K) {
      const UInt8* s = sourceEntries + 12 * nextSource;
      UInt16 st = GetUInt16(order, s), stype = GetUInt16(order, s + 2);
      bool takeSource = true;
      if (!(st == 0x2001 || (st >= 0x8000 && st <= 0x8FFF))) {
        Range r = RangeOf(st);
        const UInt8* entries = r.isPublic ? pubEntries : privEntries;
        UInt32 n = r.isPublic ? P : Q;
        UInt8* usedBits = r.isPublic ? pubUsed : privUsed;
        if (entries != nullptr && MergeMakerNoteTagsSub(r.low, r.high, entries, n, usedBits, st, &chosen, &index)) {
          takeSource = false;
          // Only an exact tag-and-type match moves past the source entry. With source 0x0105 and
          // public entries 0x0100, 0x0105, the first step writes 0x0100 and the next writes the
          // public 0x0105 in the source's place.
          if (GetUInt16(0, chosen) == st && GetUInt16(0, chosen + 2) == stype) ++nextSource;
        }
      }
      if (takeSource) {
        chosen = s;
        fromSource = true;
        ++nextSource;
      }
    } else {
      // Once the source is used up, leftover public entries come first, then private ones; the
      // loop stops early when none is left.
      bool found = false;
      for (UInt32 i = 0; i < P && !found; ++i) {
        if (pubUsed[i / 8] & (1u << (i % 8))) continue;
        pubUsed[i / 8] |= static_cast<UInt8>(1u << (i % 8));
        chosen = pubEntries + 12 * UInt64{i};
        found = true;
      }
      for (UInt32 i = 0; i < Q && !found; ++i) {
        if (privUsed[i / 8] & (1u << (i % 8))) continue;
        privUsed[i / 8] |= static_cast<UInt8>(1u << (i % 8));
        chosen = privEntries + 12 * UInt64{i};
        found = true;
      }
      if (!found) break;
    }
    const UInt8 inOrder = fromSource ? order : 0;
    t = GetUInt16(inOrder, chosen);
    type = GetUInt16(inOrder, chosen + 2);
    count = GetUInt32(inOrder, chosen + 4);
    field = chosen + 8;
    UInt64 vs = GetTagValueSize64(type, count, nullptr);
    if (vs > 4) {
      UInt32 off = GetUInt32(inOrder, field);
      if (fromSource) {
        longValue = tiff + off;  // within the source note, checked at the size decision
      } else {
        const PubStillCom::BufferArea& block =
            (chosen >= pubEntries && pubEntries != nullptr && chosen < pubEntries + 12 * UInt64{P}) ? publicNote_
                                                                                                   : privateNote_;
        if (UInt64{off} + vs > block.size) return EC_ARGUMENT;
        longValue = static_cast<const UInt8*>(block.virtTopAddr) + off;
      }
    }
    // A zero count, which the size decision gives deleted source entries, becomes twelve zero
    // bytes with no value.
    if (count == 0) {
      std::memset(out, 0, 12);
      out += 12;
      continue;
    }
    SetUInt16(order, t, out);
    SetUInt16(order, type, out + 2);
    SetUInt32(order, count, out + 4);
    if (vs <= 4) {
      std::memset(out + 8, 0, 4);
      std::memcpy(out + 8, field, static_cast<size_t>(vs));
    } else {
      if (valueAt + vs > capacity) return EC_ARGUMENT;
      UInt8* dst = note + valueAt;
      std::memcpy(dst, longValue, static_cast<size_t>(vs));
      SetUInt32(order, static_cast<UInt32>(*valuePosition + valueAt - base), out + 8);
      // A face block's date is refreshed from the head's DateTime.
      if (t == 0x3000 && vs >= 26 && ((dst[0] == 'I' && dst[1] == 'I') || (dst[0] == 'M' && dst[1] == 'M'))) {
        UInt8 faceOrder = dst[0] == 'I' ? 0 : 1;
        if ((GetUInt16(faceOrder, dst + 4) >> 8) == 1 && dateTime != nullptr && dateTime->type == 2 &&
            dateTime->count == 20 && dateTime->value.ptr != nullptr) {
          std::memcpy(dst + 6, dateTime->value.ptr, 20);
        }
      }
      valueAt += vs;
      if (vs & 1) note[valueAt++] = 0;
    }
    out += 12;
  }
  // The note takes its whole decided size, however many bytes were written.
  EndMakerNote(note, capacity, valuePosition, valueBytes);
  return EC_OK;
}

// Rescales the face-information block in place, in the caller's buffer, from the analysed main
// size W x H to the recorded size w x h; false makes the caller delete the block. Aspect check:
// for 6000 x 4000 and h = 1000, expectedW is 1500, so w = 1500 passes and w = 1600 fails, since
// 100 * 100 > 1000.
bool MSLD_ExifRW::UpdateFaceInfo(UInt32 offset, UInt32 count) {
  const UInt64 W = mainSize_.width, H = mainSize_.height, w = recPixel_.width, h = recPixel_.height;
  if (W == 0 || H == 0 || w == 0 || h == 0 || headStart_ == nullptr || headEnd_ == nullptr) return false;
  UInt64 expectedW = h * W / H;
  UInt64 diff = w > expectedW ? w - expectedW : expectedW - w;
  if (diff * 100 > h) return false;
  // The block and everything read from it lie inside the analysed head and the value.
  if (UInt64{offset} + count > static_cast<UInt64>(headEnd_ - headStart_) || count < 52) return false;
  UInt8* b = const_cast<UInt8*>(headStart_) + offset;
  UInt8 o;
  if (b[0] == 'I' && b[1] == 'I') {
    o = 0;
  } else if (b[0] == 'M' && b[1] == 'M') {
    o = 1;
  } else {
    return false;
  }
  const UInt16 headerSize = GetUInt16(o, b + 2), version = GetUInt16(o, b + 4);
  // The block must be version 0x0102 or lower, with a size field at 26 holding W in its high and H
  // in its low 16 bits. That field is rewritten with w and h.
  if (version > 0x0102 || GetUInt32(o, b + 26) != W * 65536 + H) return false;
  SetUInt32(o, static_cast<UInt32>(w * 65536 + h), b + 26);
  const UInt8 flags0 = b[32], flags1 = b[33];
  // flags0 bits 0 and 2 must be clear and bit 1 set. Version 0x0102 also needs 94 bytes and flags1
  // bit 3.
  if ((flags0 & 1) || !(flags0 & 2) || (flags0 & 4)) return false;
  const bool v102 = version == 0x0102;
  if (v102 && (count < 94 || !(flags1 & 8))) return false;
  const UInt16 faces = GetUInt16(o, b + 48), stride = GetUInt16(o, b + 50);
  if (faces == 0) return true;
  if (stride == 0) return false;

  // Coordinate times size in 64 bits: a 32-bit product wraps for sizes past 65535.
  auto scalePacked = [&](UInt8* p) {
    UInt32 v = GetUInt32(o, p);
    // x is in the high and y in the low 16 bits: 3000, 2000 going from 6000 x 4000 to 1500 x 1000
    // become 750, 500.
    UInt64 x = (v >> 16) * w / W, y = (v & 0xFFFF) * h / H;
    SetUInt32(o, static_cast<UInt32>(((x & 0xFFFF) << 16) | (y & 0xFFFF)), p);
  };
  // Float rescaling of a big-endian coordinate; a result that is not finite or not in
  // range is clamped before it becomes an integer.
  auto scaleFloat = [](UInt8* p, UInt64 to, UInt64 from) {
    // These coordinates are big-endian whatever the block's own order. 4294967040 is 2^32 - 256,
    // the largest float below 2^32, so the clamped result fits UInt32.
    UInt32 v = GetUInt32(1, p);
    float r = static_cast<float>(to) * static_cast<float>(v) / static_cast<float>(from);
    UInt32 out;
    if (!std::isfinite(r) || r <= 0.0f) {
      out = 0;
    } else if (r >= 4294967040.0f) {
      out = 0xFFFFFF00u;
    } else {
      out = static_cast<UInt32>(r);
    }
    SetUInt32(1, out, p);
  };
  const UInt64 firstRecord = headerSize;
  const UInt64 secondList = v102 ? GetUInt16(o, b + 92) : 0;
  const UInt8 flags2 = v102 ? b[76] : 0;
  for (UInt32 i = 0; i < faces; ++i) {
    // Records start at headerSize and lie stride bytes apart; fits keeps every access inside both
    // the record and the block.
    const UInt64 at = firstRecord + UInt64{i} * stride;
    auto fits = [&](UInt64 from, UInt64 n) { return from + n <= stride && at + from + n <= count; };
    if (!fits(0, 8)) return false;
    UInt8* rec = b + at;
    scalePacked(rec);
    scalePacked(rec + 4);
    // Optional fields follow the two packed values as flags0 bits say: 8 adds 4 bytes, 0x10 adds 4
    // and 0x20 adds 1. Then 0x40 and 0x80 each add a packed pair that is scaled; with 0x08 and
    // 0x40 set, that pair sits at 12.
    UInt64 p = (flags0 & 8) ? 12 : 8;
    if (flags0 & 0x10) p += 4;
    if (flags0 & 0x20) p += 1;
    for (UInt8 bit : {0x40, 0x80}) {
      if (!(flags0 & bit)) continue;
      if (!fits(p, 8)) return false;
      scalePacked(rec + p);
      scalePacked(rec + p + 4);
      p += 8;
    }
    // flags1 bits 0 and 1 skip 3 and 1 bytes; bit 2 marks four floats in the order x, y, x, y.
    if (flags1 & 1) p += 3;
    if (flags1 & 2) p += 1;
    if (flags1 & 4) {
      if (!fits(p, 16)) return false;
      scaleFloat(rec + p, w, W);
      scaleFloat(rec + p + 4, h, H);
      scaleFloat(rec + p + 8, w, W);
      scaleFloat(rec + p + 12, h, H);
    }
    if (!v102) continue;
    // Version 0x0102 has a second record list at the offset stored at 92, with the same stride.
    const UInt64 at2 = firstRecord + secondList + UInt64{i} * stride;
    auto fits2 = [&](UInt64 from, UInt64 n) { return from + n <= stride && at2 + from + n <= count; };
    UInt8* rec2 = b + at2;
    UInt64 q = 0;
    if (flags2 & 1) {
      if (!fits2(q, 2)) return false;
      UInt16 L = GetUInt16(o, rec2 + q);
      // The item's length L counts its own 2 bytes. The skip is 2 plus L - 2 rounded down to even,
      // so L = 9 skips 8.
      q += 2 + ((L >= 2 ? L - 2u : 0u) & ~1u);
    }
    if (flags2 & 2) {
      if (!fits2(q, 2)) return false;
      UInt16 M = GetUInt16(o, rec2 + q);
      // M counts its 2 length bytes plus 9 bytes per point, each point being one byte and then x
      // and y floats. M = 20 gives two points, with floats at q + 3 and q + 12.
      UInt32 points = M >= 2 ? (M - 2u) / 9u : 0u;
      for (UInt32 k = 0; k < points; ++k) {
        UInt64 pt = q + 3 + 9 * UInt64{k};
        if (!fits2(pt, 8)) return false;
        scaleFloat(rec2 + pt, w, W);
        scaleFloat(rec2 + pt + 4, h, H);
      }
    }
  }
  return true;
}

}  // namespace MSL
