// The Zrf raw reader on synthetic raw files: what the analysis finds (Exif, thumbnail,
// raw data, screen-nail, valid pixel size), what each broken part leaves at zero, the
// screen-nail fallback, and a Zrf through the still-file queries from a file and from
// memory.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "gtest/gtest.h"
#include "stillfile/mslf_still.h"
#include "stillfile/msld_zrf.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/zrf_writer.h"

namespace {

using namespace stillfile_test;
using MSL::EC_OK;
using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;

struct Parsed {
  std::unique_ptr<MSL::MSLD_ZrfRW> reader = std::make_unique<MSL::MSLD_ZrfRW>();
  Bytes data;
  UInt8 dcf = 9;
  MSL::ErrCd ec = 0;
};

// The analysed length is the smaller of `length` and the buffer size, so the default 0xFFFFFFFF
// means the whole file. For example, `length` 7 on a full file passes 7. `limit` goes straight
// through as the third argument of `AnaRawData`.
Parsed Analyse(Bytes data, bool limit = false, UInt32 length = 0xFFFFFFFF) {
  Parsed p;
  p.data = std::move(data);
  UInt32 n = length < p.data.size() ? length : static_cast<UInt32>(p.data.size());
  p.ec = p.reader->AnaRawData(p.data.data(), n, limit, &p.dcf, false);
  return p;
}

// Runs with the default options of `BuildZrf` in both byte orders. The valid size (60x44) must
// differ from the main pixel size (64x48), and the raw and screen-nail positions must match what
// the writer recorded.
TEST(ZrfReader, CompleteRawFileInEitherByteOrder) {
  for (bool big : {false, true}) {
    ZrfOptions o;
    o.bigEndian = big;
    ZrfFile z = BuildZrf(o);
    Parsed p = Analyse(z.bytes);
    SCOPED_TRACE(big ? "MM" : "II");
    EXPECT_EQ(p.ec, EC_OK);
    EXPECT_EQ(p.dcf, 0);
    EXPECT_TRUE(p.reader->IsRaw());
    UInt32 a = 0, b = 0;
    p.reader->GetValidPixelSize(&a, &b);
    EXPECT_EQ(a, 60u);
    EXPECT_EQ(b, 44u);
    p.reader->GetMainPixelSize(&a, &b);
    EXPECT_EQ(a, 64u);
    EXPECT_EQ(b, 48u);
    p.reader->GetMainDataInfo(&a, &b);
    EXPECT_EQ(a, z.rawOffset);
    EXPECT_EQ(b, z.rawSize);
    EXPECT_EQ(p.reader->GetScreenNailOffset(), z.screenNailOffset);
    EXPECT_EQ(p.reader->GetScreenNailSize(), z.screenNail.size());
    UInt8* thumb = nullptr;
    ASSERT_EQ(p.reader->ReadThumbnail(&thumb, &a), EC_OK);
    EXPECT_EQ(Bytes(thumb, thumb + a), z.thumbnail);
    // Even a complete file fills exactly the fixed number of RawMain template slots.
    EXPECT_EQ(p.reader->GetRawMainIfd().count, MSL::MSLD_ZrfBase::kRawMainSlots);
    EXPECT_EQ(p.reader->GetRotateInfo(0), 1);
    // The templates keep the tags found with the file's type and count.
    const auto& dev = p.reader->GetDevInfoIfd();
    ASSERT_EQ(dev.count, MSL::MSLD_ZrfBase::kDevInfoSlots);
    EXPECT_EQ(dev.tags[0].tag, 0x7200);
    EXPECT_EQ(dev.tags[0].count, 1u);
    EXPECT_EQ(MSL::MSLD_Base::GetUInt32(big, dev.tags[0].value.ptr), 0x0100u);
    EXPECT_EQ(dev.tags[4].count, 8u);  // 0x7221 "KOVA-DEV"
    EXPECT_EQ(dev.tags[7].count, 0u);  // 0x7250 absent
  }
}

// Each row breaks one part; AnaRawData still returns 0 and only that part is missing.
TEST(ZrfReader, BrokenPartsStayZero) {
  // `change` edits the default options before building; `limit` is passed to `Analyse`; the four
  // flags say which parts must be found.
  struct Row {
    const char* name;
    void (*change)(ZrfOptions&);
    bool limit;
    bool raw, screenNail, valid, thumbnail;
  } rows[] = {
      {"complete", [](ZrfOptions&) {}, false, true, true, true, true},
      {"limited analysis", [](ZrfOptions&) {}, true, false, true, true, true},
      {"DevInfo pointer of 3 bytes", [](ZrfOptions& o) { o.devInfoCount = 3; }, false, true, true, true, true},
      {"no DevInfo pointer", [](ZrfOptions& o) { o.devInfoCount = 0; }, false, true, true, true, true},
      {"RawMain pointer count 2", [](ZrfOptions& o) { o.rawMainCount = 2; }, false, false, true, true, true},
      {"no RawMain pointer", [](ZrfOptions& o) { o.rawMainCount = 0; }, false, false, true, true, true},
      // An IFD offset past the head ends the analysis at once: nothing after the Exif IFDs.
      {"DevInfo past the end", [](ZrfOptions& o) { o.devInfoOffset = 0x7FFFFFF0; }, false, false, false, false,
       false},
      {"RawMain past the end", [](ZrfOptions& o) { o.rawMainOffset = 0x7FFFFFF0; }, false, false, false, false,
       false},
      {"no screen-nail", [](ZrfOptions& o) { o.screenNail = false; }, false, true, false, true, true},
      {"zero valid height", [](ZrfOptions& o) { o.validHeight = 0; }, false, true, true, false, true},
      // The pair's offset must lie within the head: one byte short of it, and far out.
      {"valid pair past the head", [](ZrfOptions& o) { o.validPairOffset = 0xFFFFFFF9; }, false, true, true, false,
       true},
  };
  // Each row starts from fresh default options, so only its own change differs from the complete
  // file.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZrfOptions o;
    row.change(o);
    ZrfFile z = BuildZrf(o);
    Parsed p = Analyse(z.bytes, row.limit);
    EXPECT_EQ(p.ec, EC_OK);
    UInt32 offset = 0, size = 0;
    p.reader->GetMainDataInfo(&offset, &size);
    // The raw data counts as found only through a nonzero size; the offset alone is not checked.
    EXPECT_EQ(size != 0, row.raw);
    EXPECT_EQ(p.reader->GetScreenNailOffset() != 0, row.screenNail);
    UInt32 w = 0, h = 0;
    p.reader->GetValidPixelSize(&w, &h);
    EXPECT_EQ(w != 0 && h != 0, row.valid);
    // A missing valid size must leave both dimensions zero, not just one of them.
    if (!row.valid) {
      EXPECT_EQ(w | h, 0u);
    }
    UInt8* thumb = nullptr;
    // The thumbnail counts as present only when `ReadThumbnail` succeeds.
    EXPECT_EQ(p.reader->ReadThumbnail(&thumb, &size) == EC_OK, row.thumbnail);
  }
}

// The DevInfo and RawMain IFD offsets are taken from 8 to the head's length - 6; one
// outside ends the analysis before the raw data, the screen-nail and the valid size.
TEST(ZrfReader, IfdOffsetsAtTheirBounds) {
  const uint32_t length = static_cast<uint32_t>(BuildZrf().bytes.size());
  struct Row {
    bool devInfo;  // else RawMain
    uint32_t offset;
    bool inRange;
  } rows[] = {{true, 7, false},           {true, 8, true},           {true, length - 6, true},
              {true, length - 5, false},  {false, 7, false},         {false, 8, true},
              {false, length - 6, true},  {false, length - 5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.devInfo ? "DevInfo at " : "RawMain at ") + std::to_string(row.offset));
    ZrfOptions o;
    (row.devInfo ? o.devInfoOffset : o.rawMainOffset) = row.offset;
    ZrfFile z = BuildZrf(o);
    ASSERT_EQ(z.bytes.size(), length);
    Parsed p = Analyse(z.bytes);
    EXPECT_EQ(p.ec, EC_OK);
    // An offset out of range ends the analysis, so the screen-nail offset and the valid width are
    // expected to stay 0.
    EXPECT_EQ(p.reader->GetScreenNailOffset(), row.inRange ? z.screenNailOffset : 0u);
    UInt32 w = 0, h = 0;
    p.reader->GetValidPixelSize(&w, &h);
    EXPECT_EQ(w, row.inRange ? 60u : 0u);
    // The raw size survives only when DevInfo was moved. A RawMain offset moved elsewhere, even in
    // range, gives 0.
    UInt32 offset = 0, size = 0;
    p.reader->GetMainDataInfo(&offset, &size);
    // The RawMain IFD read elsewhere has no strips.
    EXPECT_EQ(size, row.inRange && row.devInfo ? z.rawSize : 0u);
  }
}

// Both lengths are shorter than the 8-byte TIFF header, so the analysis must still return `EC_OK`
// yet find nothing.
TEST(ZrfReader, HeadShorterThanATiffHeaderHoldsNothing) {
  ZrfFile z = BuildZrf();
  UInt32 w = 0, h = 0;
  for (UInt32 n : {0u, 7u}) {
    Parsed p = Analyse(z.bytes, false, n);
    EXPECT_EQ(p.ec, EC_OK);
    p.reader->GetValidPixelSize(&w, &h);
    EXPECT_EQ(w | h, 0u);
    EXPECT_EQ(p.reader->GetScreenNailOffset(), 0u);
    UInt32 offset = 0, size = 0;
    p.reader->GetMainDataInfo(&offset, &size);
    EXPECT_EQ(size, 0u);
  }
}

TEST(ZrfReader, ScreenNailPixelSizeFromFrameOrKeptMakerNote) {
  ZrfFile z = BuildZrf();
  Parsed p = Analyse(z.bytes);
  // A real JPEG gives its frame size.
  Bytes scn = z.screenNail;
  // A null first argument is accepted here. The size comes from the screen-nail JPEG's own frame:
  // 320x214.
  EXPECT_EQ(p.reader->AnaScreenNailDataRaw(nullptr, scn.data(), static_cast<UInt32>(scn.size())), EC_OK);
  UInt32 w = 0, h = 0;
  p.reader->GetScnPixelSize(&w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 214u);
  // No frame header: the maker note's size, even after the head's buffer was reused.
  std::memset(p.data.data(), 0xFF, p.data.size());
  Bytes noise(4096, 0x11);
  EXPECT_EQ(p.reader->AnaScreenNailDataRaw(nullptr, noise.data(), static_cast<UInt32>(noise.size())), EC_OK);
  p.reader->GetScnPixelSize(&w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 214u);
  // Without the maker-note pair the fallback fails and the size is 0.
  ZrfOptions o;
  // A screen-nail width of 0 removes the maker-note size pair that the fallback relies on.
  o.scnWidth = 0;
  Parsed q = Analyse(BuildZrf(o).bytes);
  EXPECT_EQ(q.reader->AnaScreenNailDataRaw(nullptr, noise.data(), static_cast<UInt32>(noise.size())), MSL::EC_FORMAT);
  q.reader->GetScnPixelSize(&w, &h);
  EXPECT_EQ(w | h, 0u);
}

// Each reader's APP1 identifier check is compared with the Exif reader's for two identifiers and
// lengths 11, 12 and 200. The calls go through `MSLD_Base` and `MSLD_ExifRW` references, so every
// base reaches the same answer.
TEST(ZrfReader, IdentifierHookIsTheExifReadersThroughEveryBase) {
  MSL::MSLD_ZrfR r;
  MSL::MSLD_ZrfRW rw;
  MSL::MSLD_ExifR exif;
  const char exifIdent[] = "Exif\0\0II";
  const char other[] = "XMP\0\0\0II";
  for (const char* ident : {exifIdent, other}) {
    for (MSL::UInt16 length : {11, 12, 200}) {
      const bool expected = exif.CheckIdentifierOfAPP1(length, ident);
      EXPECT_EQ(static_cast<MSL::MSLD_Base&>(r).CheckIdentifierOfAPP1(length, ident), expected);
      EXPECT_EQ(static_cast<MSL::MSLD_Base&>(rw).CheckIdentifierOfAPP1(length, ident), expected);
      EXPECT_EQ(static_cast<MSL::MSLD_ExifRW&>(rw).CheckIdentifierOfAPP1(length, ident), expected);
    }
  }
  // A direct call on the read-write reader, with the Exif identifier at length 12, must also be
  // true.
  EXPECT_TRUE(rw.CheckIdentifierOfAPP1(12, exifIdent));
}

// `work` is declared before `rw`, so it is constructed first and destroyed last. The buffer handed
// to `SetConfig` therefore outlives the still object that uses it.
struct Still {
  Still(MSL::MSLA_Fs::VFile* file, UInt32 workSize) : work(workSize) {
    Pub::BufferArea area{work.data(), workSize};
    rw.SetConfig(file, area);
  }
  Bytes work;
  MSL::MSLF_WDStillRW rw;
};

// `ParseStill` has to run before the queries. Image type 0 is the raw main image, 1 the thumbnail
// and 2 the screen-nail; type 3 does not exist. `limited` expects a raw data size of 0.
void ExpectQueries(MSL::MSLF_WDStillR& s, const ZrfFile& z, bool limited) {
  ASSERT_EQ(s.ParseStill(), EC_OK);
  UInt32 n = 9;
  EXPECT_FALSE(s.IsXqrFile(&n));
  MSL::PubExif::RotateDegree degree = 0;
  EXPECT_EQ(s.GetRotateInfo(0, &degree), EC_OK);
  EXPECT_EQ(degree, 1);
  Bytes thumb(z.thumbnail.size());
  Pub::BufferArea out{thumb.data(), static_cast<UInt32>(thumb.size())};
  ASSERT_EQ(s.ReadThumbnail(&out), EC_OK);
  EXPECT_EQ(thumb, z.thumbnail);
  UInt32 size = 0;
  EXPECT_EQ(s.GetImageDataSize(1, &size), EC_OK);
  EXPECT_EQ(size, z.thumbnail.size());
  EXPECT_EQ(s.GetImageDataSize(2, &size), EC_OK);
  EXPECT_EQ(size, z.screenNail.size());
  EXPECT_EQ(s.GetImageDataSize(0, &size), EC_OK);
  EXPECT_EQ(size, limited ? 0u : z.rawSize);
  EXPECT_TRUE(s.IsImageExisting(0));
  EXPECT_TRUE(s.IsImageExisting(1));
  EXPECT_TRUE(s.IsImageExisting(2));
  EXPECT_FALSE(s.IsImageExisting(3));
  // The last row repeats the first, so a valid-size query made after the thumbnail and screen-nail
  // queries must still give 60x44.
  struct {
    UInt32 type;
    bool valid;
    UInt32 w, h;
  } sizes[] = {{0, true, 60, 44}, {0, false, 64, 48}, {1, false, 160, 120}, {2, false, 320, 214},
               {0, true, 60, 44}};
  for (const auto& c : sizes) {
    UInt32 w = 0, h = 0;
    EXPECT_EQ(s.GetPixelSize(c.type, &w, &h, c.valid), EC_OK) << c.type;
    EXPECT_EQ(w, c.w) << c.type << " " << c.valid;
    EXPECT_EQ(h, c.h) << c.type << " " << c.valid;
  }
}

// Each work size is tried on the same bytes through a `GenFile` and through a `MemFile`. A work
// buffer of 0x20000 leaves the raw data size at 0; 0x40000 finds it.
TEST(ZrfStill, QueriesThroughFileAndMemory) {
  ZrfFile z = BuildZrf();
  std::string path = TempPath("KOVA0001.ZRF");
  ::chmod(path.c_str(), 0644);
  WriteFile(path, z.bytes);
  for (UInt32 workSize : {0x20000u, 0x40000u}) {
    SCOPED_TRACE(workSize);
    MSL::MSLA_Fs::GenFile file(path.c_str());
    Still s(&file, workSize);
    ExpectQueries(s.rw, z, workSize < 0x40000);
    Bytes copy = z.bytes;
    // The memory file gets its own copy so the fixture's bytes stay untouched for the comparisons.
    MSL::MSLA_Fs::MemFile mem("ZRF", copy.data(), copy.size());
    Still m(&mem, workSize);
    ExpectQueries(m.rw, z, workSize < 0x40000);
  }
}

// Inserting a reserved APP3 into a Zrf is refused and must not touch the file. Angle 0 then turns
// orientation 1 into 6, the same pair the exiftool table checks.
TEST(ZrfStill, InsertionRefusedRotationTurnsTheRawHead) {
  ZrfFile z = BuildZrf();
  std::string path = TempPath("KOVA0002.zrf");
  ::chmod(path.c_str(), 0644);
  WriteFile(path, z.bytes);
  MSL::MSLA_Fs::GenFile file(path.c_str());
  Still s(&file, 0x40000);
  Bytes copy(0x10000);
  Pub::BufferArea area{copy.data(), static_cast<UInt32>(copy.size())};
  EXPECT_EQ(s.rw.InsertReservedAppThreeMarker(area), MSL::EC_UNSUPPORTED);
  EXPECT_EQ(ReadFile(path), z.bytes);
  ASSERT_EQ(s.rw.ChangeRotationAngle(0), EC_OK);
  MSL::PubExif::RotateDegree degree = 0;
  EXPECT_EQ(s.rw.GetRotateInfo(0, &degree), EC_OK);
  EXPECT_EQ(degree, 6);
  Bytes after = ReadFile(path);
  // Rotation rewrites in place, so the file length must not change.
  ASSERT_EQ(after.size(), z.bytes.size());
  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) changed += after[i] != z.bytes[i];
  EXPECT_EQ(changed, 1u);  // the low byte of the 0th IFD's orientation
}

}  // namespace
