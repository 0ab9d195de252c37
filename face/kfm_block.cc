/*
 * Encodes face-region records into a binary block made of one header followed by equal-sized
 * entries, and decodes such blocks back into records. Writing runs KFM_GetKfmBlockInfo, which
 * scans all records for the fields any of them uses and for the largest score, point and data
 * counts. KFM_GetKfmBlockSize then turns those flags and maxima into fixed and variable entry
 * sizes, and KFM_SerializeKfm writes the header and pads every entry to that size. Reading runs
 * KFM_GetKfmHeader, optionally KFM_GetKfmSize so the caller can size each record's arrays, then
 * KFM_ParseKfm or KFM_ParseKfmData. Both directions share the flag bits and the sizes from
 * GetKfmEntrySize, and WriteEntry and ParseEntry must keep the same field order.
 */
#include "face/kfm_block.h"

#include <cstring>

namespace {

// Return codes shared by every exported function; kNoFaces comes only from KFM_GetKfmBlockInfo
// when it is given no records, and the callers in this file handle zero records before reaching
// it.
enum : int { kOk = 0, kFailed = 1, kNull = 2, kBadVersion = 3, kTooSmall = 4, kNoFaces = 16 };

// Flag set 1, byte 0.
constexpr uint8_t kBox = 0x02, kAuxWord = 0x08, kFlagByte = 0x10, kAuxByte = 0x20,
                  kPoints12 = 0x40, kPoints34 = 0x80;
// Flag set 1, byte 1.
constexpr uint8_t kCodes = 0x01, kClass = 0x02, kAuxValues = 0x04, kOrientation = 0x08,
                  kAngles = 0x10, kAttributeBytes = 0x20, kLabel = 0x40;
// Flag set 2, byte 0.
constexpr uint8_t kScores = 0x01, kPointsBlock = 0x02, kDataBlock = 0x04;

// Marks an absent value: a packed point pair of (-1, -1) and an unset rotation angle both have
// this bit pattern.
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// Any order word other than the big-endian one is treated as little-endian, so a damaged order
// word still gives a usable reader or writer.
_ksm_WriteEndianType OrderOf(uint16_t orderWord) {
  return orderWord == KFM_ORDER_BIG_ENDIAN ? KSM_ENDIAN_BIG : KSM_ENDIAN_LITTLE;
}

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Bounds-checked reader over one byte range.
class Reader {
 public:
  Reader(const uint8_t* data, uint32_t size, _ksm_WriteEndianType order)
      : data_(data), size_(size), pos_(0), order_(order) {}
  // The sum is taken in 64 bits so that a large n cannot wrap past the end of the range and pass
  // the check.
  bool Has(uint64_t n) const { return static_cast<uint64_t>(pos_) + n <= size_; }
  uint32_t Left() const { return size_ - pos_; }
  bool U8(uint8_t* v) {
    if (!Has(1)) return false;
    *v = data_[pos_++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (!Has(2)) return false;
    ksm_Write16(v, data_ + pos_, order_);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    ksm_Write32(v, data_ + pos_, order_);
    pos_ += 4;
    return true;
  }
  // On a short range nothing is copied and the position stays put, so the caller's destination
  // keeps its earlier contents.
  bool Bytes(void* out, uint32_t n) {
    if (!Has(n)) return false;
    if (n != 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(uint32_t n) {
    if (!Has(n)) return false;
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t pos_;
  _ksm_WriteEndianType order_;
};

// Writer over a byte range whose size the caller has checked beforehand.
class Writer {
 public:
  // Has no bounds checks; every write relies on KFM_SerializeKfm having checked the full block
  // size against the output size first.
  Writer(uint8_t* data, _ksm_WriteEndianType order) : data_(data), pos_(0), order_(order) {}
  void U8(uint8_t v) { data_[pos_++] = v; }
  void U16(uint16_t v) { pos_ += ksm_Write16(data_ + pos_, &v, order_); }
  void U32(uint32_t v) { pos_ += ksm_Write32(data_ + pos_, &v, order_); }
  void Bytes(const void* src, uint32_t n) {
    if (n != 0) std::memcpy(data_ + pos_, src, n);
    pos_ += n;
  }
  void Zeros(uint32_t n) {
    std::memset(data_ + pos_, 0, n);
    pos_ += n;
  }
  uint32_t pos() const { return pos_; }
  uint8_t* at(uint32_t p) { return data_ + p; }

 private:
  uint8_t* data_;
  uint32_t pos_;
  _ksm_WriteEndianType order_;
};

// Versions above 0x101 get the long header and 0x100 and 0x101 the short one; KFM_GetKfmBufferSize
// uses this on its own only when there are no records.
uint32_t HeaderSizeForBufferSize(uint16_t version) {
  if (version < 0x100) return 1;
  return version > 0x101 ? KFM_HEADER_SIZE_LONG : KFM_HEADER_SIZE_SHORT;
}

// The high value fills the upper 16 bits and the low value is ORed in whole. Example: (10, 20)
// gives 0x000A0014, and (-1, -1) gives 0xFFFFFFFF, which is kAllBits, the absent pair.
uint32_t PackPair(int32_t high, int32_t low) {
  return (static_cast<uint32_t>(high) << 16) | static_cast<uint32_t>(low);
}

// A packed point pair with all bits set is an absent point (-1, -1).
int32_t PairHigh(uint32_t packed) {
  // Any other value yields its upper half as a number from 0 to 65535, so only the all-bits
  // pattern reads back as -1.
  return packed == kAllBits ? -1 : static_cast<int32_t>(packed >> 16);
}
int32_t PairLow(uint32_t packed) {
  return packed == kAllBits ? -1 : static_cast<int32_t>(packed & 0xFFFF);
}

bool PointsAbsent(int32_t a, int32_t b, int32_t c, int32_t d) {
  return a == -1 && b == -1 && c == -1 && d == -1;
}

// Values 0 to 2 go into bits 5 and 6; every larger value saturates to 0x60. Example: code 7 is
// written as 0x60 and DecodeCode12 reads it back as 3.
uint8_t EncodeCode12(uint32_t v) {
  if (v == 0) return 0;
  if (v == 1) return 0x20;
  if (v == 2) return 0x40;
  return 0x60;
}
// Values 0 to 3 take one bit each in bits 4 to 6; any other value is written as 0x70, which
// decodes to 4.
uint8_t EncodeCode3(uint32_t v) {
  if (v == 0) return 0;
  if (v == 1) return 0x10;
  if (v == 2) return 0x20;
  if (v == 3) return 0x40;
  return 0x70;
}
uint32_t DecodeCode12(uint8_t b) { return (b >> 5) & 3; }
uint32_t DecodeCode3(uint8_t b) {
  // Only the four single patterns map back to 0 to 3; any mix of bits, such as 0x30, decodes to 4.
  switch (b & 0x70) {
    case 0x00: return 0;
    case 0x10: return 1;
    case 0x20: return 2;
    case 0x40: return 3;
    default: return 4;
  }
}

// 0x80000000 is the pattern of the float -0.0 and of the smallest int32, so both are written as 0.
uint32_t ZeroIfSignBit(uint32_t v) { return v == 0x80000000u ? 0 : v; }

// Sum of the sizes of the set bits of flag set 1; false when a set bit has no size.
bool FixedPartSize(const uint8_t* entryFlags, uint32_t* size) {
  uint32_t total = 0;
  for (uint8_t byte = 0; byte < 2; ++byte) {
    for (int b = 0; b < 8; ++b) {
      const uint8_t bit = static_cast<uint8_t>(1u << b);
      if ((entryFlags[byte] & bit) == 0) continue;
      const uint32_t s = GetKfmEntrySize(1, byte, bit);
      if (s == 0) return false;
      total += s;
    }
  }
  *size = total;
  return true;
}

// Sum of the sizes of the defined set bits only (the reader steps over what it knows).
uint32_t DefinedFixedPartSize(const uint8_t* entryFlags) {
  uint32_t total = 0;
  for (uint8_t byte = 0; byte < 2; ++byte)
    for (int b = 0; b < 8; ++b) {
      const uint8_t bit = static_cast<uint8_t>(1u << b);
      if (entryFlags[byte] & bit) total += GetKfmEntrySize(1, byte, bit);
    }
  return total;
}

// The bytes each record writes into its variable part.
uint32_t RecordDataBytes(const FaceRegion& r) { return r.feature != nullptr ? r.featureSize : 0; }

// Writes the fixed fields in ascending flag-bit order, which is the order ParseEntry reads them
// in. Each field occupies exactly the size that GetKfmEntrySize gives for its bit, so the fixed
// part matches the fixed size computed from the same flags.
void WriteEntry(Writer* w, const FaceRegion& r, const uint8_t* f1, const uint8_t* f2,
                uint32_t entrySize) {
  const uint32_t start = w->pos();
  if (f1[0] & kBox) {
    w->U32(PackPair(r.x, r.y));
    w->U32(PackPair(r.width, r.height));
  }
  if (f1[0] & kAuxWord) w->U32(r.auxWord);
  if (f1[0] & kFlagByte) {
    // The flag field is four bytes wide to match its table size: one byte of flags followed by
    // three zero bytes.
    w->U8(static_cast<uint8_t>((r.kfmFlag1 ? 0x80 : 0) | (r.kfmFlag2 ? 0x40 : 0)));
    w->Zeros(3);
  }
  if (f1[0] & kAuxByte) w->U8(r.auxByte);
  if (f1[0] & kPoints12) {
    w->U32(PackPair(r.rightEyeX, r.rightEyeY));
    w->U32(PackPair(r.leftEyeX, r.leftEyeY));
  }
  if (f1[0] & kPoints34) {
    uint32_t p3 = PackPair(r.rightMouthEndX, r.rightMouthEndY);
    uint32_t p4 = PackPair(r.leftMouthEndX, r.leftMouthEndY);
    // If either mouth pair is the absent pattern, both are written as absent, so a reader never
    // sees just one of them.
    if (p3 == kAllBits || p4 == kAllBits) p3 = p4 = kAllBits;
    w->U32(p3);
    w->U32(p4);
  }
  if (f1[1] & kCodes) {
    const FaceRegionKfmSettings& s = r.kfmSettings;
    w->U8(static_cast<uint8_t>((s.codeFlag1 ? 0x80 : 0) | EncodeCode12(s.code1)));
    w->U8(static_cast<uint8_t>((s.codeFlag2 ? 0x80 : 0) | EncodeCode12(s.code2)));
    w->U8(static_cast<uint8_t>((s.codeFlag3 ? 0x80 : 0) | EncodeCode3(s.code3)));
  }
  if (f1[1] & kClass) w->U8(static_cast<uint8_t>((r.classFlag ? 0x80 : 0) | (r.classValue & 0x0F)));
  // The four values are written even when they hold -1; the flag is set for the whole block once
  // any record has a value other than -1.
  if (f1[1] & kAuxValues)
    for (int i = 0; i < 4; ++i) w->U32(ZeroIfSignBit(static_cast<uint32_t>(r.reservedBox[i])));
  if (f1[1] & kOrientation) w->U8(r.orientation);
  if (f1[1] & kAngles) {
    w->U32(ZeroIfSignBit(FloatBits(r.rotation3)));
    w->U32(ZeroIfSignBit(FloatBits(r.rotation2)));
    w->U32(ZeroIfSignBit(FloatBits(r.rotation1)));
  }
  if (f1[1] & kAttributeBytes) {
    w->U8(r.ageMax);
    w->U8(r.ageMin);
  }
  if (f1[1] & kLabel) w->Bytes(r.featureType, 16);
  // f2 is null for versions below 0x102, whose entries have no variable part.
  if (f2 != nullptr) {
    if (f2[0] & kScores) {
      const uint32_t n = r.attributes != nullptr ? r.attributeCount : 0;
      // Each length counts its own 2-byte field: three scores give 2 + 6 = 8.
      w->U16(static_cast<uint16_t>(2 + 2 * n));
      // Scores are copied as raw memory, so the block's byte order is not applied to them.
      w->Bytes(r.attributes, 2 * n);
    }
    if (f2[0] & kPointsBlock) {
      const uint32_t n = r.parts != nullptr ? r.partCount : 0;
      // Each point takes 9 bytes, one id byte and two floats: two points give a length of 2 + 18 =
      // 20.
      w->U16(static_cast<uint16_t>(2 + 9 * n));
      for (uint32_t i = 0; i < n; ++i) {
        w->U8(r.parts[i].id);
        w->U32(FloatBits(r.parts[i].x));
        w->U32(FloatBits(r.parts[i].y));
      }
    }
    if (f2[0] & kDataBlock) {
      const uint32_t n = RecordDataBytes(r);
      // Unlike the two blocks above, this length is 32-bit and includes its own 4 bytes.
      w->U32(4 + n);
      w->Bytes(r.feature, n);
    }
  }
  // Pads to the block-wide entry size, which covers the largest counts of any record, so a record
  // with fewer scores, points or data bytes ends in zeros.
  w->Zeros(entrySize - (w->pos() - start));
}

}  // namespace

// Returns 0 for any flag set other than 1, for a byte index other than 0 or 1, and for any bit
// value not listed, including a value with more than one bit set; callers treat 0 as a bit without
// a field.
extern "C" uint32_t GetKfmEntrySize(uint8_t flagSet, uint8_t byteIndex, uint8_t bit) {
  if (flagSet != 1) return 0;
  if (byteIndex == 0) {
    switch (bit) {
      case kBox: return 8;
      case kAuxWord: return 4;
      case kFlagByte: return 4;
      case kAuxByte: return 1;
      case kPoints12: return 8;
      case kPoints34: return 8;
      default: return 0;
    }
  }
  if (byteIndex == 1) {
    switch (bit) {
      case kCodes: return 3;
      case kClass: return 1;
      case kAuxValues: return 16;
      case kOrientation: return 1;
      case kAngles: return 12;
      case kAttributeBytes: return 2;
      case kLabel: return 16;
      default: return 0;
    }
  }
  return 0;
}

// Only versions 0x100 to 0x103 are accepted; 0x102 and later use the long header.
extern "C" int KFM_GetKfmHeaderSize(uint16_t version, uint16_t* size) {
  if (size == nullptr) return kNull;
  if (version < 0x100 || version > 0x103) return kBadVersion;
  *size = version >= 0x102 ? KFM_HEADER_SIZE_LONG : KFM_HEADER_SIZE_SHORT;
  return kOk;
}

extern "C" int KFM_GetKfmBlockInfo(const FaceRegion* regions, uint32_t count, uint16_t version,
                                   uint8_t* entryFlags, uint32_t entryFlagsLength,
                                   uint8_t* variableFlags, uint32_t variableFlagsLength,
                                   uint16_t* maxScores, uint16_t* maxPoints, uint16_t* maxData) {
  // regions may be null only when count is zero.
  if (entryFlags == nullptr || variableFlags == nullptr || (count > 0 && regions == nullptr) ||
      maxScores == nullptr || maxPoints == nullptr || maxData == nullptr)
    return kNull;
  if (entryFlagsLength < 2 || variableFlagsLength == 0 || version < 0x100) return kFailed;
  // The outputs are cleared before the count test, so zero records leave empty flags and zero
  // maxima along with kNoFaces.
  std::memset(entryFlags, 0, entryFlagsLength);
  std::memset(variableFlags, 0, variableFlagsLength);
  *maxScores = *maxPoints = *maxData = 0;
  if (count == 0) return kNoFaces;
  uint32_t scores = 0, points = 0, data = 0;
  // The box is always present, and orientation from 0x102 on, whatever the records hold.
  entryFlags[0] |= kBox;
  if (version >= 0x102) entryFlags[1] |= kOrientation;
  for (uint32_t i = 0; i < count; ++i) {
    const FaceRegion& r = regions[i];
    if (r.hasFlags) entryFlags[0] |= kFlagByte;
    // Flags are gated by version: codes, class and the eye and mouth points need 0x101; extra
    // values, angles, ages and both variable blocks need 0x102; the label needs 0x103.
    if (version >= 0x101) {
      if (r.kfmSettings.hasCodes) entryFlags[1] |= kCodes;
      if (r.hasClass) entryFlags[1] |= kClass;
    }
    if (r.auxWord != 0) entryFlags[0] |= kAuxWord;
    if (r.auxByte != 0) entryFlags[0] |= kAuxByte;
    if (version >= 0x101) {
      if (!PointsAbsent(r.rightEyeX, r.rightEyeY, r.leftEyeX, r.leftEyeY)) entryFlags[0] |= kPoints12;
      if (!PointsAbsent(r.rightMouthEndX, r.rightMouthEndY, r.leftMouthEndX, r.leftMouthEndY))
        entryFlags[0] |= kPoints34;
    }
    if (version >= 0x102) {
      for (int k = 0; k < 4; ++k)
        if (r.reservedBox[k] != -1) entryFlags[1] |= kAuxValues;
      // Any angle whose bits differ from the all-bits absent pattern makes all three angles be
      // written for every record.
      if (FloatBits(r.rotation1) != kAllBits || FloatBits(r.rotation2) != kAllBits ||
          FloatBits(r.rotation3) != kAllBits)
        entryFlags[1] |= kAngles;
      // 0xFF marks an unset age, so the age bytes are written once any record has a lower value.
      if (r.ageMin < 0xFF || r.ageMax < 0xFF) entryFlags[1] |= kAttributeBytes;
      if (r.attributeCount != 0) {
        variableFlags[0] |= kScores;
        if (r.attributeCount > scores) scores = r.attributeCount;
      }
      if (r.partCount != 0) {
        variableFlags[0] |= kPointsBlock;
        if (r.partCount > points) points = r.partCount;
      }
    }
    if (version >= 0x103) {
      for (char c : r.featureType)
        if (c != 0) entryFlags[1] |= kLabel;
    }
  }
  // The data block goes with the label: decided once the label flag is known for the
  // whole block, so that every record's data has room in its entry.
  if (entryFlags[1] & kLabel) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = RecordDataBytes(regions[i]);
      if (n != 0) {
        variableFlags[0] |= kDataBlock;
        if (n > data) data = n;
      }
    }
  }
  // The lengths of the variable blocks are 16-bit (scores, points) and the entry size
  // is 16-bit: counts that cannot be written are refused.
  if (scores > 32766 || points > 7281 || data > 0xFFFF) return kFailed;
  *maxScores = static_cast<uint16_t>(scores);
  *maxPoints = static_cast<uint16_t>(points);
  *maxData = static_cast<uint16_t>(data);
  return kOk;
}

extern "C" int KFM_GetKfmBlockSize(const uint8_t* entryFlags, uint32_t length1,
                                   const uint8_t* variableFlags, uint32_t length2,
                                   uint16_t maxScores, uint16_t maxPoints, uint16_t maxData,
                                   uint16_t* fixedSize, uint16_t* variableSize) {
  if (entryFlags == nullptr || variableFlags == nullptr || fixedSize == nullptr ||
      variableSize == nullptr)
    return kNull;
  if (length1 < 2 || length2 == 0) return kFailed;
  uint32_t fixed = 0;
  // A set flag bit with no known size fails here, so only blocks whose every fixed field has a
  // size get sizes.
  if (!FixedPartSize(entryFlags, &fixed)) return kFailed;
  uint32_t variable = 0;
  // Each variable block is sized for the largest count across all records. Example: maxScores 3
  // gives 8, maxPoints 2 gives 20 and maxData 10 gives 14, so the variable part is 42 bytes.
  if (variableFlags[0] & kScores) variable += (static_cast<uint32_t>(maxScores) + 1) * 2;
  if (variableFlags[0] & kPointsBlock) variable += static_cast<uint32_t>(maxPoints) * 9 + 2;
  if (variableFlags[0] & kDataBlock) variable += static_cast<uint32_t>(maxData) + 4;
  if (fixed + variable > 0xFFFF) return kFailed;  // the entry size is a 16-bit field
  *fixedSize = static_cast<uint16_t>(fixed);
  *variableSize = static_cast<uint16_t>(variable);
  return kOk;
}

extern "C" int KFM_GetKfmBufferSize(const FaceRegion* regions, uint32_t count, uint16_t version,
                                    uint32_t* size) {
  // Gives the output size KFM_SerializeKfm will need for the same records and version, by running
  // the same two sizing steps.
  if (size == nullptr || (count > 0 && regions == nullptr)) return kNull;
  const uint32_t header = HeaderSizeForBufferSize(version);
  if (count == 0) {
    *size = header;
    return kOk;
  }
  uint8_t f1[16], f2[16];
  uint16_t ms, mp, md;
  int rc = KFM_GetKfmBlockInfo(regions, count, version, f1, 16, f2, 16, &ms, &mp, &md);
  if (rc != kOk) return rc;
  uint16_t fixed, variable;
  rc = KFM_GetKfmBlockSize(f1, 16, f2, 16, ms, mp, md, &fixed, &variable);
  if (rc != kOk) return rc;
  // Computed in 64 bits so a large count times the entry size is refused rather than wrapped.
  const uint64_t total = header + static_cast<uint64_t>(count) * (fixed + variable);
  if (total > 0xFFFFFFFFull) return kFailed;
  *size = static_cast<uint32_t>(total);
  return kOk;
}

extern "C" int KFM_SerializeKfm(uint16_t orderWord, uint8_t* out, uint32_t outSize,
                                const _FaceMeta* meta, uint32_t* written) {
  if (out == nullptr || meta == nullptr) return kNull;
  // faceCount must equal regionCount, so a region array of a different length is refused.
  if (meta->faceCount != meta->regionCount) return kFailed;
  if (meta->faceCount != 0 && meta->regions == nullptr) return kNull;
  const uint16_t version = meta->version;
  // The header size depends only on the version; it decides whether the value, the variable flags
  // and the fixed size are written after the short header.
  const uint32_t headerSize = version >= 0x102 ? KFM_HEADER_SIZE_LONG : KFM_HEADER_SIZE_SHORT;

  uint8_t f1[16] = {0}, f2[16] = {0};
  uint16_t fixed = 0, variable = 0;
  if (meta->faceCount != 0) {
    uint16_t ms, mp, md;
    int rc = KFM_GetKfmBlockInfo(meta->regions, meta->faceCount, version, f1, 16, f2, 16, &ms,
                                 &mp, &md);
    if (rc != kOk) return rc;
    rc = KFM_GetKfmBlockSize(f1, 16, f2, 16, ms, mp, md, &fixed, &variable);
    if (rc != kOk) return rc;
  }
  const uint32_t entrySize = static_cast<uint32_t>(fixed) + variable;
  const uint64_t total = headerSize + static_cast<uint64_t>(meta->faceCount) * entrySize;
  // Everything is checked before the first byte is written.
  if (total > outSize) return kFailed;

  // The order word picks the byte order of every field that follows and is itself written in that
  // order.
  Writer w(out, OrderOf(orderWord));
  // The fields written in the short header add up to 72 bytes, and the 0x102 extension adds 22
  // more.
  w.U16(orderWord);
  w.U16(static_cast<uint16_t>(headerSize));
  w.U16(version);
  w.Bytes(meta->dateTime, 20);
  // Width goes in the upper half and height in the lower, matching how KFM_GetKfmHeader splits it.
  w.U32((static_cast<uint32_t>(meta->width) << 16) | meta->height);
  w.U16(0);
  w.Bytes(f1, 16);
  w.U16(meta->faceCount);
  // entrySize fits 16 bits because KFM_GetKfmBlockSize refuses any fixed plus variable size above
  // 0xFFFF.
  w.U16(static_cast<uint16_t>(entrySize));
  w.Bytes(meta->engineId, 16);
  w.U32(0);
  if (version >= 0x102) {
    w.U32(FloatBits(meta->value));
    w.Bytes(f2, 16);
    // The fixed size is stored so readers can find where each entry's variable part starts without
    // recomputing it from the flags.
    w.U16(fixed);
  }
  for (uint32_t i = 0; i < meta->faceCount; ++i)
    WriteEntry(&w, meta->regions[i], f1, version >= 0x102 ? f2 : nullptr, entrySize);
  // written is optional; when given, it receives the full block length, header included.
  if (written != nullptr) *written = static_cast<uint32_t>(total);
  return kOk;
}

extern "C" int KFM_GetKfmHeader(uint16_t orderWord, const uint8_t* block, uint32_t size,
                                _KfmHeaderInfo* info) {
  (void)orderWord;  // the block's own order word decides, see below
  // The checks below only need the short header size; the long size is checked once the version
  // asks for it.
  if (block == nullptr || info == nullptr) return kNull;
  if (size < KFM_HEADER_SIZE_SHORT) return kFailed;
  _KfmHeaderInfo h;
  // Zeroing first means any field the reader cannot reach stays zero, since a failed read leaves
  // its destination untouched.
  std::memset(&h, 0, sizeof(h));
  // The two order words are palindromes: the first two bytes name the block's order
  // whatever order they are read in, and the whole header is read in that order.
  uint16_t own;
  std::memcpy(&own, block, 2);
  h.orderWord = own;
  Reader r(block, size, OrderOf(own));
  uint16_t ignored16;
  uint32_t picture = 0, ignored32;
  r.U16(&ignored16);
  r.U16(&h.headerSize);
  r.U16(&h.version);
  // Versions below 0x100 keep only the order word, header size and version; everything else stays
  // zero.
  if (h.version >= 0x100) {
    r.Bytes(h.dateTime, 20);
    r.U32(&picture);
    h.width = static_cast<uint16_t>(picture >> 16);
    h.height = static_cast<uint16_t>(picture & 0xFFFF);
    r.U16(&ignored16);
    r.Bytes(h.entryFlags, 16);
    r.U16(&h.faceCount);
    r.U16(&h.entrySize);
    r.Bytes(h.engineId, 16);
    r.U32(&ignored32);
  }
  const uint32_t expectedHeader =
      h.version >= 0x102 ? KFM_HEADER_SIZE_LONG : KFM_HEADER_SIZE_SHORT;
  if (h.version >= 0x102) {
    // A 0x102 or later header is refused unless the block holds the whole long header.
    if (size < KFM_HEADER_SIZE_LONG) return kFailed;
    uint32_t bits = 0;
    r.U32(&bits);
    h.value = BitsFloat(bits);
    r.Bytes(h.variableFlags, 16);
    r.U16(&h.fixedSize);
  }
  // The header size must be the one of the version: the entries start right after it.
  if (h.headerSize != expectedHeader) return kFailed;
  // Flags a version cannot define are cleared, so a parse never reads fields the version lacks.
  // Example: version 0x100 keeps only bits 0x02, 0x08, 0x10 and 0x20 of byte 0, cuts byte 1 to
  // codes and class, and drops all variable flags.
  if (h.version < 0x100) {
    std::memset(h.entryFlags, 0, 16);
    std::memset(h.variableFlags, 0, 16);
  } else {
    if (h.version == 0x100) h.entryFlags[0] &= kBox | kAuxWord | kFlagByte | kAuxByte;
    if (h.version <= 0x101) {
      h.entryFlags[1] &= kCodes | kClass;
      std::memset(h.variableFlags, 0, 16);
    }
  }
  *info = h;
  return kOk;
}


// Walks the variable blocks in the order WriteEntry writes them and turns each length back into a
// count. Every block must lie inside the given range or the call fails, and outputs for absent
// blocks stay zero.
int kfm_getBblockVariableSize(_ksm_WriteEndianType order, const uint8_t* variablePart,
                              uint32_t size, const uint8_t* variableFlags, uint32_t length,
                              uint16_t* scores, uint16_t* points, uint16_t* dataBytes) {
  if (variablePart == nullptr || variableFlags == nullptr || scores == nullptr ||
      points == nullptr || dataBytes == nullptr)
    return kNull;
  if (length == 0) return kFailed;
  *scores = *points = *dataBytes = 0;
  Reader r(variablePart, size, order);
  if (variableFlags[0] & kScores) {
    uint16_t L;
    // A length below 2 cannot even hold its own field. Example: L = 8 gives 3 scores; an odd
    // leftover byte is dropped by the division.
    if (!r.U16(&L) || L < 2 || !r.Skip(L - 2)) return kFailed;
    *scores = static_cast<uint16_t>((L - 2) / 2);
  }
  if (variableFlags[0] & kPointsBlock) {
    uint16_t L;
    if (!r.U16(&L) || L < 2 || !r.Skip(L - 2)) return kFailed;
    *points = static_cast<uint16_t>((L - 2) / 9);
  }
  if (variableFlags[0] & kDataBlock) {
    uint32_t L;
    if (!r.U32(&L)) return kFailed;
    // A length of 4 or less means no data, and the byte count stays 0.
    if (L > 4) {
      if (!r.Skip(L - 4) || L - 4 > 0xFFFF) return kFailed;
      *dataBytes = static_cast<uint16_t>(L - 4);
    }
  }
  return kOk;
}

// Scans every entry for its variable counts and returns the largest, so the caller can size each
// record's arrays before parsing.
extern "C" int KFM_GetKfmSize(uint16_t orderWord, uint16_t entrySize, uint16_t fixedSize,
                              uint32_t count, const uint8_t* entryFlags, uint32_t length1,
                              const uint8_t* variableFlags, uint32_t length2,
                              const uint8_t* entries, uint32_t size, uint16_t* maxScores,
                              uint16_t* maxPoints, uint16_t* maxData) {
  if (entries == nullptr || maxScores == nullptr || maxPoints == nullptr || maxData == nullptr)
    return kNull;
  *maxScores = *maxPoints = *maxData = 0;
  // Null flags mean the block has no variable part, which is a success with all maxima zero.
  if (entryFlags == nullptr || variableFlags == nullptr) return kOk;
  if (length1 < 2 || length2 == 0) return kFailed;
  // All count entries must lie inside the given buffer, checked in 64 bits before any entry is
  // touched.
  if (static_cast<uint64_t>(count) * entrySize > size) return kFailed;
  if (count == 0) return kOk;
  if (fixedSize > entrySize) return kFailed;  // the fixed part must fit the entry
  for (uint32_t i = 0; i < count; ++i) {
    // The variable part starts fixedSize bytes into each entry and runs to its end, so padding
    // after the last block is ignored.
    const uint8_t* var = entries + static_cast<uint64_t>(i) * entrySize + fixedSize;
    uint16_t s, p, d;
    const int rc = kfm_getBblockVariableSize(OrderOf(orderWord), var, entrySize - fixedSize,
                                             variableFlags, length2, &s, &p, &d);
    if (rc != kOk) return rc;
    if (s > *maxScores) *maxScores = s;
    if (p > *maxPoints) *maxPoints = p;
    if (d > *maxData) *maxData = d;
  }
  return kOk;
}

// Same as one step of KFM_GetKfmSize, but the fixed size is computed from the flags, so a flag bit
// without a size fails here.
extern "C" int KFM_GetKfmDataSize(uint16_t orderWord, const uint8_t* entryFlags, uint32_t length1,
                                  const uint8_t* variableFlags, uint32_t length2,
                                  const uint8_t* entry, uint32_t size, uint16_t* scores,
                                  uint16_t* points, uint16_t* dataBytes) {
  if (entryFlags == nullptr || variableFlags == nullptr || entry == nullptr ||
      scores == nullptr || points == nullptr || dataBytes == nullptr)
    return kNull;
  if (length1 < 2 || length2 == 0) return kFailed;
  uint32_t fixed = 0;
  if (!FixedPartSize(entryFlags, &fixed) || fixed > size) return kFailed;
  return kfm_getBblockVariableSize(OrderOf(orderWord), entry + fixed, size - fixed, variableFlags,
                                   length2, scores, points, dataBytes);
}

namespace {

// Parses one entry into a temporary copy of the record; commits only on success.
int ParseEntry(_ksm_WriteEndianType order, const uint8_t* entry, uint32_t entrySize,
               const uint8_t* f1, const uint8_t* f2, FaceRegion* out) {
  // Works on a copy so the record's own fields change only when the whole entry parses. The copy
  // keeps the caller's attribute, part and feature pointers and their capacities, which are the
  // destinations for the variable blocks.
  FaceRegion r = *out;
  Reader rd(entry, entrySize, order);
  // Once this passes, every fixed-part read below stays in range, which is why their results are
  // not checked.
  if (DefinedFixedPartSize(f1) > entrySize) return kFailed;
  uint32_t a = 0, b = 0;
  // Each field is reset to its absent value when its flag is clear, so stale values from the
  // record never survive: 0 for the box, -1 for points and extra values, all bits for angles, 0xFF
  // for ages.
  r.x = r.y = r.width = r.height = 0;
  if (f1[0] & kBox) {
    rd.U32(&a);
    rd.U32(&b);
    r.x = static_cast<int32_t>(a >> 16);
    r.y = static_cast<int32_t>(a & 0xFFFF);
    r.width = static_cast<int32_t>(b >> 16);
    r.height = static_cast<int32_t>(b & 0xFFFF);
  }
  r.auxWord = 0;
  if (f1[0] & kAuxWord) rd.U32(&r.auxWord);
  r.hasFlags = r.kfmFlag1 = r.kfmFlag2 = 0;
  if (f1[0] & kFlagByte) {
    uint8_t v = 0;
    rd.U8(&v);
    rd.Skip(3);
    r.hasFlags = 1;
    r.kfmFlag1 = (v >> 7) & 1;
    r.kfmFlag2 = (v >> 6) & 1;
  }
  r.auxByte = 0;
  if (f1[0] & kAuxByte) rd.U8(&r.auxByte);
  r.rightEyeX = r.rightEyeY = r.leftEyeX = r.leftEyeY = -1;
  if (f1[0] & kPoints12) {
    rd.U32(&a);
    rd.U32(&b);
    r.rightEyeX = PairHigh(a);
    r.rightEyeY = PairLow(a);
    r.leftEyeX = PairHigh(b);
    r.leftEyeY = PairLow(b);
  }
  r.rightMouthEndX = r.rightMouthEndY = r.leftMouthEndX = r.leftMouthEndY = -1;
  if (f1[0] & kPoints34) {
    rd.U32(&a);
    rd.U32(&b);
    r.rightMouthEndX = PairHigh(a);
    r.rightMouthEndY = PairLow(a);
    r.leftMouthEndX = PairHigh(b);
    r.leftMouthEndY = PairLow(b);
  }
  FaceRegionKfmSettings& s = r.kfmSettings;
  if (f1[1] & kCodes) {
    uint8_t c1 = 0, c2 = 0, c3 = 0;
    rd.U8(&c1);
    rd.U8(&c2);
    rd.U8(&c3);
    s.codeFlag1 = c1 >> 7;
    s.codeFlag2 = c2 >> 7;
    s.codeFlag3 = c3 >> 7;
    s.code1 = DecodeCode12(c1);
    s.code2 = DecodeCode12(c2);
    s.code3 = DecodeCode3(c3);
  } else {
    s.hasCodes = 0;
    s.code1 = 3;
    s.code2 = 3;
    s.code3 = 4;
  }
  r.hasClass = r.classFlag = r.classValue = 0;
  if (f1[1] & kClass) {
    uint8_t v = 0;
    rd.U8(&v);
    r.hasClass = 1;
    r.classFlag = v >> 7;
    // Class values of 12 or more read back as 0. Example: byte 0x8D gives flag 1 and value 13, so
    // the value is 0.
    r.classValue = (v & 0x0F) < 12 ? (v & 0x0F) : 0;
  }
  for (int k = 0; k < 4; ++k) r.reservedBox[k] = -1;
  if (f1[1] & kAuxValues)
    for (int k = 0; k < 4; ++k) {
      rd.U32(&a);
      r.reservedBox[k] = static_cast<int32_t>(a);
    }
  r.orientation = 0;
  if (f1[1] & kOrientation) rd.U8(&r.orientation);
  r.rotation3 = r.rotation2 = r.rotation1 = BitsFloat(kAllBits);
  if (f1[1] & kAngles) {
    rd.U32(&a);
    r.rotation3 = BitsFloat(a);
    rd.U32(&a);
    r.rotation2 = BitsFloat(a);
    rd.U32(&a);
    r.rotation1 = BitsFloat(a);
  }
  r.ageMin = r.ageMax = 0xFF;
  if (f1[1] & kAttributeBytes) {
    rd.U8(&r.ageMax);
    rd.U8(&r.ageMin);
  }
  std::memset(r.featureType, 0, 16);
  if (f1[1] & kLabel) rd.Bytes(r.featureType, 16);
  // Unknown flag bits carry no field: the variable part starts after the known fields.

  if (f2 != nullptr) {
    if (f2[0] & kScores) {
      uint16_t L;
      // Has is checked before the count is compared, so a too-short block fails rather than
      // reporting a small array.
      if (!rd.U16(&L) || L < 2 || !rd.Has(L - 2u)) return kFailed;
      const uint32_t n = (L - 2u) / 2;
      // The record's own count is its capacity: a block with more scores than that fails with
      // kTooSmall, and the caller can learn the needed count from KFM_GetKfmSize.
      if (n > r.attributeCount) return kTooSmall;
      if (r.attributeCount != 0 && r.attributes == nullptr) return kNull;
      rd.Bytes(r.attributes, 2 * n);
      // Unused capacity is zeroed so entries from an earlier parse do not survive.
      if (r.attributeCount > n) std::memset(r.attributes + n, 0, 2 * (r.attributeCount - n));
      rd.Skip((L - 2u) - 2 * n);
    }
    if (f2[0] & kPointsBlock) {
      uint16_t L;
      if (!rd.U16(&L) || L < 2 || !rd.Has(L - 2u)) return kFailed;
      const uint32_t n = (L - 2u) / 9;
      // Same capacity rule as the scores, using partCount.
      if (n > r.partCount) return kTooSmall;
      if (r.partCount != 0 && r.parts == nullptr) return kNull;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t id = 0;
        rd.U8(&id);
        rd.U32(&a);
        rd.U32(&b);
        r.parts[i].id = id;
        r.parts[i].x = BitsFloat(a);
        r.parts[i].y = BitsFloat(b);
      }
      if (r.partCount > n) std::memset(static_cast<void*>(r.parts + n), 0, 9 * (r.partCount - n));
      rd.Skip((L - 2u) - 9 * n);
    }
    if (f2[0] & kDataBlock) {
      uint32_t L;
      if (!rd.U32(&L)) return kFailed;
      // Lengths of 4 or less carry no bytes, so the record's whole feature buffer is cleared.
      if (L < 5) {
        if (r.feature != nullptr) std::memset(r.feature, 0, r.featureSize);
      } else {
        if (!rd.Has(L - 4u)) return kFailed;
        // featureSize is the capacity of the feature buffer; the bytes read are L - 4, and any
        // space left after them is left as it was.
        if (L - 4u > r.featureSize) return kTooSmall;
        if (r.feature == nullptr) return kNull;
        rd.Bytes(r.feature, L - 4u);
      }
    }
  }
  *out = r;
  return kOk;
}

}  // namespace

// variableFlags may be null, which is how versions before 0x102 skip the variable part. Entries
// are parsed in sequence and the first failure stops the loop, leaving the records before it
// already filled.
extern "C" int KFM_ParseKfmData(uint16_t orderWord, uint16_t entrySize, uint32_t count,
                                const uint8_t* entryFlags, uint32_t length1,
                                const uint8_t* variableFlags, uint32_t length2,
                                const uint8_t* entries, uint32_t size, FaceRegion* records) {
  if (entries == nullptr || records == nullptr || entryFlags == nullptr) return kNull;
  if (length1 < 2 || (variableFlags != nullptr && length2 == 0)) return kFailed;
  // Checked in 64 bits so that every entry read stays inside the buffer.
  if (static_cast<uint64_t>(count) * entrySize > size) return kFailed;
  for (uint32_t i = 0; i < count; ++i) {
    const int rc = ParseEntry(OrderOf(orderWord), entries + static_cast<uint64_t>(i) * entrySize,
                              entrySize, entryFlags, variableFlags, &records[i]);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// Copies the header's metadata into meta before parsing, so meta shows the block's face count and
// other values even when parsing then fails.
extern "C" int KFM_ParseKfm(const _KfmHeaderInfo* info, const uint8_t* entries, uint32_t size,
                            _FaceMeta* meta) {
  if (info == nullptr || entries == nullptr || meta == nullptr) return kNull;
  std::memcpy(meta->engineId, info->engineId, 16);
  meta->value = info->value;
  meta->version = info->version;
  meta->width = info->width;
  meta->height = info->height;
  std::memcpy(meta->dateTime, info->dateTime, 20);
  meta->faceCount = info->faceCount;
  if (info->faceCount == 0) return kOk;
  if (meta->regionCount != 0 && meta->regions == nullptr) return kNull;
  // The number of entries parsed is the caller's regionCount, not the header's face count, and the
  // variable flags are passed only for versions that have them.
  return KFM_ParseKfmData(info->orderWord, info->entrySize, meta->regionCount, info->entryFlags,
                          16, info->version >= 0x102 ? info->variableFlags : nullptr, 16, entries,
                          size, meta->regions);
}
