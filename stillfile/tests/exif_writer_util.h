// Test support for the Exif writer: a head written by MSLD_ExifRW made into a whole JPEG
// (head, thumbnail, padding, then a real JPEG's tables and scan), and the shot values and
// sources the tests start from.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "stillfile/msld_exif_rw.h"
#include "stillfile/tests/fixtures.h"

namespace stillfile_test {

struct FreshHead {
  MSL::PubStillCom::ExifSrcData src;
  std::string model, software, lensModel;  // empty: not given
  MSL::PubExif::ColorType colour = 0;
  MSL::MSLD_Base::ThmType thumbType = MSL::MSLD_Base::THM_JPEG;
  Bytes thumbnail;
  uint16_t padding = 0;
  bool gps = false;
  MSL::PubGps::GpsInfo gpsInfo;
  Bytes printIm, publicNote, privateNote;
  MSL::MSLD_ExifRW::AddScnInfo scn;
  FreshHead() { std::memset(&src, 0xFF, sizeof(src)); }
};

struct Written {
  std::unique_ptr<MSL::MSLD_ExifRW> writer = std::make_unique<MSL::MSLD_ExifRW>();
  MSL::ErrCd ec = 0;
  uint32_t headSize = 0;
  Bytes head;  // exactly headSize bytes
  Bytes jpeg;  // head, thumbnail, padding, body
  // A take-over writer points into its parsed source and shot values until it is gone.
  std::shared_ptr<Bytes> parsed = std::make_shared<Bytes>();
  std::shared_ptr<MSL::PubStillCom::ExifSrcData> src = std::make_shared<MSL::PubStillCom::ExifSrcData>();
};

// The tables and scan of a real JPEG: everything after its SOI and APP segments.
Bytes JpegBody(const Bytes& jpeg);

Written WriteFreshHead(const FreshHead& f, const Bytes& body);

// A take-over head from a parsed source: clean-ups, conversion, a new recorded size.
struct TakeOver {
  uint32_t width = 0, height = 0;  // recorded size; 0: the source's
  bool sourceByteOrder = true;
  bool dropGps = false;
  Bytes publicNote, privateNote;
};
Written WriteTakeOverHead(const Bytes& source, const TakeOver& t, const Bytes& body);

}  // namespace stillfile_test
