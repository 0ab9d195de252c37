// Builds small TIFF structures, Exif APP1 and MPF APP2 segments for the tests: IFDs of
// chosen entries in either byte order, with long values placed after each IFD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stillfile/tests/fixtures.h"

namespace stillfile_test {

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes value;  // in the structure's byte order; up to 4 bytes inline
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian) : big_(bigEndian) {}

  Bytes U16(uint16_t v) const;
  Bytes U32(uint32_t v) const;
  TiffEntry Short(uint16_t tag, uint16_t v) const { return {tag, 3, 1, U16(v)}; }
  TiffEntry Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, U32(v)}; }
  TiffEntry Ascii(uint16_t tag, const std::string& s) const;  // with its NUL
  TiffEntry Undefined(uint16_t tag, const Bytes& b) const { return {tag, 7, static_cast<uint32_t>(b.size()), b}; }
  TiffEntry Rational(uint16_t tag, uint32_t num, uint32_t den) const;

  // Appends an IFD at the current end and returns its offset. `next` is patched later
  // with SetNext. Entries whose tag is 0x8769, 0x8825, 0xA005 or 0xB002 are written as given.
  uint32_t AddIfd(const std::vector<TiffEntry>& entries);
  void SetNext(uint32_t ifdOffset, uint32_t next);
  // Overwrites the value field of the entry `tag` in the IFD at ifdOffset.
  void PatchLong(uint32_t ifdOffset, uint16_t tag, uint32_t value);
  void SetFirstIfd(uint32_t offset);
  // Appends raw bytes (thumbnail, tables) and returns their offset.
  uint32_t AddBytes(const Bytes& b);

  const Bytes& Tiff() const { return tiff_; }
  Bytes ExifApp1() const;  // FF E1, length, "Exif\0\0", TIFF

 private:
  bool big_;
  Bytes tiff_ = Header();
  Bytes Header() const;
};

}  // namespace stillfile_test
