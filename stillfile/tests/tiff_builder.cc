/*
 * Builds a TIFF byte stream in `tiff_`, starting from an 8-byte header whose first-IFD offset is
 * 8, so the first IFD added sits right behind it. AddIfd appends one directory followed by its
 * out-of-line values, and AddBytes appends raw blobs. Offsets of later parts (next IFD, sub-IFD
 * pointers, thumbnail) are only known once those parts are appended, so they are written
 * afterwards with SetNext and PatchLong. Those two calls need an offset that AddIfd returned.
 * ExifApp1 wraps the finished stream in an APP1 segment.
 */
#include "stillfile/tests/tiff_builder.h"

namespace stillfile_test {

Bytes TiffBuilder::U16(uint16_t v) const {
  // Big-endian puts the high byte first: 0x1234 gives 12 34, little-endian gives 34 12.
  return big_ ? Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}
              : Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes TiffBuilder::U32(uint32_t v) const {
  Bytes hi = U16(static_cast<uint16_t>(v >> 16)), lo = U16(static_cast<uint16_t>(v));
  // Each half is already in the builder's order, so only the halves' order changes: little-endian
  // 0x01020304 gives 04 03 02 01.
  return big_ ? Concat({hi, lo}) : Concat({lo, hi});
}

TiffEntry TiffBuilder::Ascii(uint16_t tag, const std::string& s) const {
  Bytes b(s.begin(), s.end());
  // The NUL is counted, so "KOVA" has count 5 and no longer fits inline.
  b.push_back(0);
  return {tag, 2, static_cast<uint32_t>(b.size()), b};
}

TiffEntry TiffBuilder::Rational(uint16_t tag, uint32_t num, uint32_t den) const {
  // Eight bytes, so a rational always goes out of line.
  return {tag, 5, 1, Concat({U32(num), U32(den)})};
}

Bytes TiffBuilder::Header() const {
  Bytes h = big_ ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  Bytes first = U32(8);
  h.insert(h.end(), first.begin(), first.end());
  return h;
}

uint32_t TiffBuilder::AddIfd(const std::vector<TiffEntry>& entries) {
  // An IFD must start on an even offset, so one pad byte is added after odd data.
  if (tiff_.size() & 1) tiff_.push_back(0);
  uint32_t at = static_cast<uint32_t>(tiff_.size());
  // Out-of-line values begin after the count (2), 12 bytes per entry and the next-IFD pointer (4):
  // two entries at offset 8 put them at 38.
  uint32_t values = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  Bytes ifd = U16(static_cast<uint16_t>(entries.size()));
  Bytes tail;
  for (const TiffEntry& e : entries) {
    Bytes head = Concat({U16(e.tag), U16(e.type), U32(e.count)});
    ifd.insert(ifd.end(), head.begin(), head.end());
    // Values of 4 bytes or fewer live in the entry itself, zero-filled on the right.
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4, 0);
      ifd.insert(ifd.end(), v.begin(), v.end());
    } else {
      // The value's offset is its place in `tail`. `tail` is padded to even after each value, so
      // every following value also starts even.
      Bytes off = U32(values + static_cast<uint32_t>(tail.size()));
      ifd.insert(ifd.end(), off.begin(), off.end());
      tail.insert(tail.end(), e.value.begin(), e.value.end());
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  Bytes next = U32(0);
  ifd.insert(ifd.end(), next.begin(), next.end());
  tiff_.insert(tiff_.end(), ifd.begin(), ifd.end());
  tiff_.insert(tiff_.end(), tail.begin(), tail.end());
  return at;
}

void TiffBuilder::SetNext(uint32_t ifdOffset, uint32_t next) {
  // Reads the entry count in the stream's byte order to find the next-IFD slot at 2 + 12·n.
  uint16_t n = big_ ? static_cast<uint16_t>(tiff_[ifdOffset] << 8 | tiff_[ifdOffset + 1])
                    : static_cast<uint16_t>(tiff_[ifdOffset + 1] << 8 | tiff_[ifdOffset]);
  Bytes v = U32(next);
  std::copy(v.begin(), v.end(), tiff_.begin() + ifdOffset + 2 + 12 * n);
}

void TiffBuilder::PatchLong(uint32_t ifdOffset, uint16_t tag, uint32_t value) {
  uint16_t n = big_ ? static_cast<uint16_t>(tiff_[ifdOffset] << 8 | tiff_[ifdOffset + 1])
                    : static_cast<uint16_t>(tiff_[ifdOffset + 1] << 8 | tiff_[ifdOffset]);
  Bytes t = U16(tag);
  for (uint16_t i = 0; i < n; ++i) {
    size_t e = ifdOffset + 2 + 12 * i;
    // Tag bytes are compared in stream order, and every matching entry gets its 4-byte value field
    // (entry byte 8) overwritten. With no match nothing changes.
    if (tiff_[e] == t[0] && tiff_[e + 1] == t[1]) {
      Bytes v = U32(value);
      std::copy(v.begin(), v.end(), tiff_.begin() + e + 8);
    }
  }
}

void TiffBuilder::SetFirstIfd(uint32_t offset) {
  Bytes v = U32(offset);
  std::copy(v.begin(), v.end(), tiff_.begin() + 4);
}

uint32_t TiffBuilder::AddBytes(const Bytes& b) {
  if (tiff_.size() & 1) tiff_.push_back(0);
  uint32_t at = static_cast<uint32_t>(tiff_.size());
  tiff_.insert(tiff_.end(), b.begin(), b.end());
  return at;
}

// All offsets above count from the TIFF header, so the Exif prefix in front of it leaves them
// valid inside the segment.
Bytes TiffBuilder::ExifApp1() const { return Segment(0xE1, Concat({Bytes{'E', 'x', 'i', 'f', 0, 0}, tiff_})); }

}  // namespace stillfile_test
