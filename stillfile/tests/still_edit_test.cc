// In-place edits of the still-file layer: the reserved APP3 insertion (where it goes,
// what it refuses before any byte moves, MP entries shifted) and the rotation change.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "gtest/gtest.h"
#include "stillfile/msla_fs_bytebuffer.h"
#include "stillfile/mslf_sound.h"
#include "stillfile/mslf_still.h"
#include "stillfile/tests/fake_direct_buffer.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::ErrCd;
using MSL::UInt32;
using MSL::UInt64;
using MSL::UInt8;
using MSL::MSLA_Fs::GenFile;
using MSL::MSLA_Fs::MemFile;
using MSL::MSLA_Fs::VFile;
namespace Pub = MSL::PubStillCom;
namespace Fs = MSL::MSLA_Fs;

constexpr UInt32 kArea = 4098;

struct Engine {
  // A small copy buffer makes the tail move take many chunks.
  explicit Engine(VFile* target, UInt32 copySize = 5000) : work(0x20000, 0), copy(copySize, 0) {
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    rw.SetConfig(target, area);
  }
  ErrCd Insert() {
    Pub::BufferArea area{copy.data(), static_cast<UInt32>(copy.size())};
    return rw.InsertReservedAppThreeMarker(area);
  }
  Bytes work;
  Bytes copy;
  MSL::MSLF_WDStillRW rw;
};

Bytes FreeArea() {
  Bytes area(kArea);
  MSL::MSLD_XqrRW::MakeAppThreeForRsv(area.data(), 0);
  return area;
}

Bytes InsertedAt(const Bytes& jpeg, size_t position) {
  Bytes area = FreeArea();
  Bytes out(jpeg.begin(), jpeg.begin() + position);
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), jpeg.begin() + position, jpeg.end());
  return out;
}

std::string Put(const std::string& name, const Bytes& bytes) {
  std::string path = TempPath(name);
  ::chmod(path.c_str(), 0644);
  WriteFile(path, bytes);
  return path;
}

ErrCd InsertInto(const std::string& path, UInt32 copySize = 5000) {
  GenFile file(path.c_str());
  Engine e(&file, copySize);
  return e.Insert();
}

// The same insertion into a Java direct buffer of `capacity` bytes that holds the still
// at its start, its position left where the app last read; gives the bytes up to the limit.
Bytes InsertIntoBuffer(const Bytes& jpeg, size_t capacity, UInt32 copySize, ErrCd* ec) {
  FakeDirectBuffer buffer;
  buffer.Hold(jpeg, capacity);
  buffer.position = static_cast<int>(jpeg.size() / 2);
  {
    Fs::ByteBuffer file(FakeDirectBuffer::Env, "JPG", FakeDirectBuffer::Ref());
    Engine e(&file, copySize);
    *ec = e.Insert();
  }
  return Bytes(buffer.bytes.begin(), buffer.bytes.begin() + buffer.limit);
}

TEST(StillInsertion, GoesBehindTheLeadingAppSegmentsOrRightBehindSoi) {
  const Bytes app0 = Segment(0xE0, Text("JFIF\0\1\1\0\0\1\0\1\0\0"));
  const Bytes app1 = Segment(0xE1, Text("Exif\0\0II*\0\10\0\0\0\0\0\0\0\0\0"));
  const Bytes com = Segment(0xFE, Text("a comment"));
  const Bytes app13 = Segment(0xED, Text("Photoshop 3.0\0"));
  const Bytes app14 = Segment(0xEE, Text("Adobe\0\1\0\0\0\0\1"));
  // A scan segment ahead of the tables whose bytes read like an APP1 marker and length.
  Bytes sosData = {0xFF, 0xE1, 0xFF, 0xF0};
  sosData.resize(40, 0x5A);
  const Bytes sos = Segment(0xDA, sosData);
  // The same bytes in a scan segment of length 20, then zeros: the Exif scan, which walks
  // into the scan segment, meets an APP1 running past the end of the still.
  Bytes shortSosData = {0xFF, 0xE1, 0xFF, 0xF0};
  shortSosData.resize(18, 0);
  const Bytes shortSos = Segment(0xDA, shortSosData);
  struct Case {
    const char* name;
    Bytes jpeg;
    size_t position;
  } cases[] = {
      {"bare", SyntheticJpeg({}), 2},
      {"com only", SyntheticJpeg({com}), 2},
      {"app13 and app14", SyntheticJpeg({app13, app14}), 2},
      {"app0", SyntheticJpeg({app0}), 2 + app0.size()},
      {"app0 app1 then com", SyntheticJpeg({app0, app1, com}), 2 + app0.size() + app1.size()},
      {"app1 then app14", SyntheticJpeg({app1, app14}), 2 + app1.size()},
      // The walk ends at the SOS, as the APP3 reader's does: nothing inside it counts.
      {"app0 then sos", SyntheticJpeg({app0, sos}), 2 + app0.size()},
      {"app0 then sos of 20", SyntheticJpeg({app0, shortSos}), 2 + app0.size()},
      {"app0 app1 then sos", SyntheticJpeg({app0, app1, sos, app1}), 2 + app0.size() + app1.size()},
      // A tiny tail (shorter than the area) still moves right.
      {"photo", ReadFile(TestDataPath("photo.jpg")), 440},
  };
  for (const Case& c : cases) {
    for (UInt32 copySize : {UInt32{kArea}, UInt32{0x100000}, UInt32{5000}}) {
      std::string path = Put("INS_0001.JPG", c.jpeg);
      ASSERT_EQ(InsertInto(path, copySize), MSL::EC_OK) << c.name;
      Bytes expected = InsertedAt(c.jpeg, c.position);
      EXPECT_EQ(ReadFile(path), expected) << c.name << " " << copySize;
      // A second insertion finds the free area and changes nothing.
      EXPECT_EQ(InsertInto(path, copySize), MSL::EC_OK) << c.name;
      EXPECT_EQ(ReadFile(path), expected) << c.name;
      // A direct buffer with just the room, or with 64 KiB, gives the same bytes.
      for (size_t capacity : {c.jpeg.size() + kArea, std::max<size_t>(c.jpeg.size() + kArea, 0x10000)}) {
        ErrCd ec = MSL::EC_ARGUMENT;
        EXPECT_EQ(InsertIntoBuffer(c.jpeg, capacity, copySize, &ec), expected) << c.name << " " << capacity;
        EXPECT_EQ(ec, MSL::EC_OK) << c.name << " " << capacity;
        EXPECT_EQ(InsertIntoBuffer(expected, capacity, copySize, &ec), expected) << c.name << " " << capacity;
        EXPECT_EQ(ec, MSL::EC_OK) << c.name << " " << capacity;
      }
    }
  }
  EXPECT_EQ(ReadFile(TempPath("INS_0001.JPG")), InsertedAt(ReadFile(TestDataPath("photo.jpg")), 440));
  EXPECT_EQ(InsertedAt(ReadFile(TestDataPath("photo.jpg")), 440), ReadFile(TestDataPath("photo_free.jpg")));
}

// Where field `field` (0 attribute, 1 size, 2 offset) of entry k (1-based) of the MP
// table of a big- or little-endian MPF APP2 at `app2` lies; 0 when there is no table.
size_t EntryFieldAt(const Bytes& f, size_t app2, int k, int field, bool* be) {
  size_t tiff = app2 + 8;
  *be = f[tiff] == 'M';
  const bool big = *be;
  auto u16 = [&](size_t o) { return big ? (f[o] << 8 | f[o + 1]) : (f[o] | f[o + 1] << 8); };
  auto u32 = [&](size_t o) {
    return big ? UInt32(f[o]) << 24 | UInt32(f[o + 1]) << 16 | UInt32(f[o + 2]) << 8 | f[o + 3]
               : UInt32(f[o + 3]) << 24 | UInt32(f[o + 2]) << 16 | UInt32(f[o + 1]) << 8 | f[o];
  };
  size_t ifd = tiff + u32(tiff + 4);
  int n = u16(ifd);
  for (int i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * i;
    if (u16(e) == 0xB002) return tiff + u32(e + 8) + 16 * (k - 1) + 4 * field;
  }
  return 0;
}

UInt32 EntryField(const Bytes& f, size_t app2, int k, int field) {
  bool be = false;
  const size_t at = EntryFieldAt(f, app2, k, field, &be);
  if (at == 0) return 0xDEADBEEF;
  return be ? UInt32(f[at]) << 24 | UInt32(f[at + 1]) << 16 | UInt32(f[at + 2]) << 8 | f[at + 3]
            : UInt32(f[at + 3]) << 24 | UInt32(f[at + 2]) << 16 | UInt32(f[at + 1]) << 8 | f[at];
}

void SetEntryField(Bytes& f, size_t app2, int k, int field, UInt32 v) {
  bool be = false;
  const size_t at = EntryFieldAt(f, app2, k, field, &be);
  ASSERT_NE(at, 0u);
  for (int i = 0; i < 4; ++i) f[at + (be ? 3 - i : i)] = static_cast<UInt8>(v >> (8 * i));
}

size_t FindMpf(const Bytes& f) {
  for (size_t i = 2; i + 8 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xE2 && std::memcmp(&f[i + 4], "MPF", 4) == 0) return i;
  return 0;
}

// A representative disparity image whose entry points at or past the end of the file has
// no head to read: the first image's parse stands.
// An edit writes the parsed head back, so it parses the first image only: with a
// disparity image as the representative, the insertion gives the same bytes as without.
TEST(StillInsertion, ParsesTheFirstImageOnlyWhenTheRepresentativeIsADisparityImage) {
  const Bytes mpo = ReadFile(TestDataPath("exif/cipa.mpo"));
  const size_t app2 = FindMpf(mpo);
  ASSERT_NE(app2, 0u);
  ASSERT_EQ(EntryField(mpo, app2, 4, 0) & 0xFFFFFF, 0x020002u);  // a disparity image
  Bytes f = mpo;
  SetEntryField(f, app2, 1, 0, EntryField(f, app2, 1, 0) & ~0x20000000u);
  SetEntryField(f, app2, 4, 0, EntryField(f, app2, 4, 0) | 0x20000000u);
  const std::string plain = Put("DSC_0101.MPO", mpo), representative = Put("DSC_0102.MPO", f);
  ASSERT_EQ(InsertInto(plain), MSL::EC_OK);
  ASSERT_EQ(InsertInto(representative), MSL::EC_OK);
  const Bytes a = ReadFile(plain);
  Bytes b = ReadFile(representative);
  ASSERT_EQ(a.size(), mpo.size() + kArea);
  SetEntryField(b, app2, 1, 0, EntryField(a, app2, 1, 0));
  SetEntryField(b, app2, 4, 0, EntryField(a, app2, 4, 0));
  EXPECT_EQ(b, a);
}

TEST(StillDisparity, EntryAtTheEndOfTheFileKeepsTheFirstImage) {
  const Bytes mpo = ReadFile(TestDataPath("exif/cipa.mpo"));
  const size_t app2 = FindMpf(mpo);
  ASSERT_NE(app2, 0u);
  ASSERT_EQ(EntryField(mpo, app2, 4, 0) & 0xFFFFFF, 0x020002u);  // a disparity image
  Bytes work(0x20000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  auto pixels = [&](Bytes f) {
    MemFile file("MPO", f.data(), f.size());
    MSL::MSLF_WDStillR r;
    r.SetConfig(&file, area);
    EXPECT_EQ(r.ParseStill(), MSL::EC_OK);
    UInt32 w = 0, h = 0;
    EXPECT_EQ(r.GetPixelSize(0, &w, &h, false), MSL::EC_OK);
    return std::make_pair(w, h);
  };
  const auto first = pixels(mpo);
  ASSERT_NE(first.first, 0u);
  Bytes f = mpo;
  SetEntryField(f, app2, 1, 0, EntryField(f, app2, 1, 0) & ~0x20000000u);
  SetEntryField(f, app2, 4, 0, EntryField(f, app2, 4, 0) | 0x20000000u);
  SetEntryField(f, app2, 4, 2, static_cast<UInt32>(f.size() - (app2 + 8)));
  EXPECT_EQ(pixels(f), first);
}

// A screen-nail that ends with the file is read; one byte more than the file holds is
// refused with 7.
TEST(StillScreenNail, EndingAtTheEndOfTheFileIsRead) {
  const Bytes mpo = ReadFile(TestDataPath("exif/cipa.mpo"));
  const size_t app2 = FindMpf(mpo);
  ASSERT_NE(app2, 0u);
  ASSERT_EQ(EntryField(mpo, app2, 3, 0), 0x40010002u);  // the large thumbnail
  const UInt32 toEnd = static_cast<UInt32>(mpo.size() - (app2 + 8) - EntryField(mpo, app2, 3, 2));
  Bytes work(0x20000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  UInt32 width = 0, height = 0;
  {
    Bytes f = mpo;
    MemFile file("MPO", f.data(), f.size());
    MSL::MSLF_WDStillR r;
    r.SetConfig(&file, area);
    ASSERT_EQ(r.GetPixelSize(2, &width, &height, false), MSL::EC_OK);
    ASSERT_NE(width, 0u);
  }
  for (UInt32 extra : {0u, 1u}) {
    Bytes f = mpo;
    SetEntryField(f, app2, 3, 1, toEnd + extra);
    MemFile file("MPO", f.data(), f.size());
    MSL::MSLF_WDStillR r;
    r.SetConfig(&file, area);
    UInt32 w = 0, h = 0;
    EXPECT_EQ(r.GetPixelSize(2, &w, &h, false), extra == 0 ? MSL::EC_OK : MSL::EC_FORMAT) << extra;
    EXPECT_EQ(w, extra == 0 ? width : 0u) << extra;
    EXPECT_EQ(h, extra == 0 ? height : 0u) << extra;
  }
}

// The reader's refusals and their codes: null outputs give 1, a missing thumbnail or
// screen-nail 7; an edit without a target, with a name the extension check refuses, or
// with a copy buffer smaller than the free area gives 1.
TEST(StillQueries, RefusalsGiveTheirCodes) {
  Bytes work(0x20000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  Bytes dcf = ReadFile(TestDataPath("exif/dcf.jpg"));
  MemFile file("JPG", dcf.data(), dcf.size());
  MSL::MSLF_WDStillR r;
  r.SetConfig(&file, area);
  UInt32 w = 0, h = 0, size = 0;
  EXPECT_EQ(r.GetRotateInfo(0, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(r.ReadThumbnail(nullptr), MSL::EC_ARGUMENT);
  Pub::BufferArea noData{nullptr, 100000};
  EXPECT_EQ(r.ReadThumbnail(&noData), MSL::EC_ARGUMENT);
  EXPECT_EQ(r.GetImageDataSize(1, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(r.GetPixelSize(0, nullptr, &h, false), MSL::EC_ARGUMENT);
  EXPECT_EQ(r.GetPixelSize(0, &w, nullptr, false), MSL::EC_ARGUMENT);
  EXPECT_EQ(r.GetPixelSize(2, &w, &h, false), MSL::EC_FORMAT);  // no screen-nail
  EXPECT_EQ(r.GetImageDataSize(1, &size), MSL::EC_OK);
  EXPECT_NE(size, 0u);

  Bytes bare = ReadFile(TestDataPath("exif/dcf_nothumb.jpg"));
  MemFile bareFile("JPG", bare.data(), bare.size());
  MSL::MSLF_WDStillR nothumb;
  nothumb.SetConfig(&bareFile, area);
  Bytes out(100000);
  Pub::BufferArea outArea{out.data(), static_cast<UInt32>(out.size())};
  EXPECT_EQ(nothumb.ReadThumbnail(&outArea), MSL::EC_FORMAT);

  MSL::MSLF_WDStillRW noTarget;
  noTarget.SetConfig(nullptr, area);
  EXPECT_EQ(noTarget.ChangeRotationAngle(0), MSL::EC_ARGUMENT);
  const Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  std::string unnamed = Put("noextension", photo);
  {
    GenFile f(unnamed.c_str());
    MSL::MSLF_WDStillRW rw;
    rw.SetConfig(&f, area);
    EXPECT_EQ(rw.ChangeRotationAngle(0), MSL::EC_ARGUMENT);
  }
  EXPECT_EQ(ReadFile(unnamed), photo);
  std::string path = Put("COPY0001.JPG", photo);
  EXPECT_EQ(InsertInto(path, kArea - 1), MSL::EC_ARGUMENT);
  EXPECT_EQ(ReadFile(path), photo);
}

TEST(StillInsertion, MpEntriesShiftForDcfAndNonDcfMpos) {
  for (const char* name : {"cipa.mpo", "cipa_nodcf.mpo", "pillow.mpo"}) {
    Bytes mpo = ReadFile(TestDataPath(std::string("exif/") + name));
    size_t app2 = FindMpf(mpo);
    ASSERT_NE(app2, 0u) << name;
    std::string path = Put("MPO_0001.MPO", mpo);
    ASSERT_EQ(InsertInto(path), MSL::EC_OK) << name;
    Bytes now = ReadFile(path);
    ASSERT_EQ(now.size(), mpo.size() + kArea);
    EXPECT_EQ(EntryField(now, app2, 1, 1), EntryField(mpo, app2, 1, 1) + kArea) << name;
    for (int k = 2; k <= 2; ++k) {
      UInt32 before = EntryField(mpo, app2, k, 2), after = EntryField(now, app2, k, 2);
      EXPECT_EQ(after, before + kArea) << name;
      // The later image is where the table says, byte for byte.
      UInt32 size = EntryField(mpo, app2, k, 1);
      EXPECT_TRUE(std::equal(mpo.begin() + app2 + 8 + before, mpo.begin() + app2 + 8 + before + size,
                             now.begin() + app2 + 8 + after))
          << name;
    }
  }
}

// The MP fields the insertion shifts may reach 0xFFFFFFFF and no further: entry 1's
// size, and the offsets of the later entries up to the last.
TEST(StillInsertion, MpFieldsUpToThirtyTwoBits) {
  const Bytes mpo = ReadFile(TestDataPath("exif/cipa_nodcf.mpo"));
  const size_t app2 = FindMpf(mpo);
  ASSERT_NE(app2, 0u);
  struct Case {
    int entry, field;
  } cases[] = {{1, 1}, {2, 2}, {5, 2}};
  for (const Case& c : cases) {
    for (UInt32 value : {0xFFFFFFFFu - kArea, 0xFFFFFFFFu - kArea + 1}) {
      Bytes f = mpo;
      SetEntryField(f, app2, c.entry, c.field, value);
      std::string path = Put("WRAP0001.MPO", f);
      const bool fits = value == 0xFFFFFFFFu - kArea;
      EXPECT_EQ(InsertInto(path), fits ? MSL::EC_OK : MSL::EC_FORMAT) << c.entry << " " << value;
      Bytes now = ReadFile(path);
      if (fits) {
        EXPECT_EQ(EntryField(now, app2, c.entry, c.field), 0xFFFFFFFFu) << c.entry;
      } else {
        EXPECT_EQ(now, f) << c.entry;
      }
    }
  }
}

TEST(StillInsertion, RefusalsLeaveTheStillUnchanged) {
  Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  Bytes mpo = ReadFile(TestDataPath("exif/cipa_nodcf.mpo"));
  size_t app2 = FindMpf(mpo);
  // Entry 2's offset near 2^32: shifted it would wrap.
  Bytes wrapping = mpo;
  {
    size_t tiff = app2 + 8;
    UInt32 off = EntryField(mpo, app2, 2, 2);
    // The entry's offset field, found by its value (the file is big-endian).
    for (size_t i = tiff; i + 4 < app2 + 200; ++i) {
      if ((UInt32(wrapping[i]) << 24 | UInt32(wrapping[i + 1]) << 16 | UInt32(wrapping[i + 2]) << 8 |
           wrapping[i + 3]) == off) {
        wrapping[i] = wrapping[i + 1] = 0xFF;
        wrapping[i + 2] = 0xF0;
        break;
      }
    }
    ASSERT_EQ(EntryField(wrapping, app2, 2, 2) >> 16, 0xFFFFu);
  }
  Bytes unreadable = mpo;
  unreadable[app2 + 8] = 'X';  // byte order unknown: the table cannot be read
  unreadable[app2 + 9] = 'X';
  Bytes late;  // the tables lie beyond the parse window
  {
    Bytes big(60000, 'c');
    Bytes com = Segment(0xFE, big);
    late = SyntheticJpeg({com, com, com});
  }
  Bytes soi = Bytes{0x00, 0x11, 0x22, 0x33, 0x44};
  struct Case {
    const char* name;
    std::string file;
    Bytes bytes;
    ErrCd expected;
  } cases[] = {
      {"wrapping table", "WRAP0001.MPO", wrapping, MSL::EC_FORMAT},
      {"unreadable table", "UNRD0001.MPO", unreadable, MSL::EC_FORMAT},
      {"tables past the window", "LATE0001.JPG", late, MSL::EC_FORMAT},
      {"no SOI", "NSOI0001.JPG", soi, MSL::EC_FORMAT},
      {"zrf", "RAW_0001.ZRF", photo, MSL::EC_UNSUPPORTED},
      {"no extension", "noext", photo, MSL::EC_ARGUMENT},
  };
  for (const Case& c : cases) {
    std::string path = Put(c.file, c.bytes);
    EXPECT_EQ(InsertInto(path), c.expected) << c.name;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.name;
  }
  // Read-only.
  std::string ro = Put("RDON0001.JPG", photo);
  ::chmod(ro.c_str(), 0444);
  EXPECT_EQ(InsertInto(ro), MSL::EC_FORMAT);
  EXPECT_EQ(ReadFile(ro), photo);
  ::chmod(ro.c_str(), 0644);
  // A sound photo keeps its sound.
  Bytes withSound;
  {
    std::string path = Put("SND_0001.JPG", InsertedAt(photo, 440));
    GenFile file(path.c_str());
    Bytes work(0x20000);
    MSL::MSLF_WDSoundRW sound;
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    sound.SetConfig(&file, area);
    Pub::SPTagSrcInfo info;
    info.individualNum = 1;
    info.pair[0] = {true, 100};
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    meta.spType = 1;
    Bytes payload(300, 7);
    MemFile src("MP4", payload.data(), payload.size());
    ASSERT_EQ(sound.AddSoundDataToStillFile(meta, &src), MSL::EC_OK);
    withSound = ReadFile(path);
    EXPECT_EQ(InsertInto(path), MSL::EC_FORMAT);
    EXPECT_EQ(ReadFile(path), withSound);
  }
}

TEST(StillInsertion, NothingMovesWhenTheFirstWriteFailsOrTheStillWouldReachFourGigabytes) {
  Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  for (UInt64 extra : {UInt64{0}, UInt64{0xFFFFF000} - photo.size()}) {
    std::string path = Put("FAIL0001.JPG", photo);
    GenFile file(path.c_str());
    FaultyFile wrapped(&file);
    wrapped.failWriteAt = extra == 0 ? 0 : -1;
    wrapped.extraStatSize = extra;
    Engine e(&wrapped);
    EXPECT_EQ(e.Insert(), MSL::EC_FILE_SYSTEM) << extra;
    EXPECT_EQ(ReadFile(path), photo);
    if (extra != 0) {
      EXPECT_EQ(wrapped.writes, 0);
    }
  }
  // A fixed block of memory cannot grow: the still in it stays as it was.
  Bytes memory = photo;
  MemFile mem("JPG", memory.data(), memory.size());
  Engine e(&mem);
  EXPECT_NE(e.Insert(), MSL::EC_OK);
  EXPECT_EQ(memory, photo);
}

}  // namespace
