// Writes synthetic Zrf raw files for the tests: one TIFF structure whose 0th IFD holds
// the Exif data, the DevInfo IFD pointer (0xC634, four BYTEs) and the RawMain IFD pointer
// (0x014A), and points at a real JPEG screen-nail (0x0201/0x0202); its 1st IFD holds a
// real 160x120 JPEG thumbnail; the Exif IFD holds an identifier-less maker note (Make
// "KOVA") with the valid pixel size (0xB02B) and the screen-nail pixel size (0xB02C) as
// LONG pairs, height first. The raw data (12-bit CFA in 16-bit words) closes the file.
#pragma once

#include <cstdint>

#include "stillfile/tests/fixtures.h"

namespace stillfile_test {

struct ZrfOptions {
  bool bigEndian = false;
  uint16_t orientation = 1;
  uint32_t width = 64, height = 48;            // Exif pixel size and RawMain size
  uint32_t validWidth = 60, validHeight = 44;  // maker note 0xB02B
  uint32_t scnWidth = 320, scnHeight = 214;    // maker note 0xB02C
  bool screenNail = true;
  Bytes screenNailJpeg;  // empty: testdata photo.jpg
  Bytes thumbnailJpeg;   // empty: the 160x120 thumbnail of testdata exif/dcf.jpg
  uint32_t devInfoCount = 4;  // count of the 0xC634 entry; 0 leaves it out
  uint32_t rawMainCount = 1;  // count of the 0x014A entry; 0 leaves it out
  uint32_t devInfoOffset = 0;  // non-zero: written instead of the real offset
  uint32_t rawMainOffset = 0;
  // Where the maker-note pairs point: 0 their real place, else this offset instead.
  uint32_t validPairOffset = 0;
  // Type of the maker-note entry; its bytes are padded to whole values of that type.
  uint16_t makerNoteType = 7;
};

struct ZrfFile {
  Bytes bytes;
  Bytes thumbnail, screenNail;
  uint32_t screenNailOffset = 0;
  uint32_t rawOffset = 0, rawSize = 0;
  uint32_t headEnd = 0;  // bytes before the screen-nail: IFDs, values and thumbnail
};

ZrfFile BuildZrf(const ZrfOptions& options = ZrfOptions());

}  // namespace stillfile_test
