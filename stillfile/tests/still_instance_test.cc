// Still objects working through structure objects the caller owns (SetInstance): the
// same answers and edits as through the still's own objects, the caller's objects left
// alive and undeleted, the still's own objects freed, and a reused object's per-file
// state cleared by every SetConfig. Leaks and double frees show under the ASan build.
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "stillfile/mslf_still.h"
#include "stillfile/tests/fixtures.h"
#include "stillfile/tests/zrf_writer.h"

namespace {

using namespace stillfile_test;
using MSL::EC_ARGUMENT;
using MSL::EC_OK;
using MSL::ErrCd;
using MSL::UInt32;
using MSL::MSLA_Fs::MemFile;
namespace Pub = MSL::PubStillCom;

struct Source {
  std::string name;
  const char* extension;
  Bytes bytes;
};

// JPEGs with and without a thumbnail or free area, DCF and non-DCF MPOs, a Zrf file and
// a bare JPEG without Exif data. The order puts stills with MPF and raw data in front of
// stills without, so a reused object that kept a previous file's state answers wrong.
std::vector<Source> Sources() {
  std::vector<Source> s;
  s.push_back({"cipa.mpo", "MPO", ReadFile(TestDataPath("exif/cipa.mpo"))});
  s.push_back({"bare", "JPG", SyntheticJpeg({})});
  s.push_back({"zrf", "ZRF", BuildZrf().bytes});
  s.push_back({"dcf.jpg", "JPG", ReadFile(TestDataPath("exif/dcf.jpg"))});
  s.push_back({"pillow.mpo", "MPO", ReadFile(TestDataPath("exif/pillow.mpo"))});
  s.push_back({"photo_free.jpg", "JPG", ReadFile(TestDataPath("photo_free.jpg"))});
  s.push_back({"cipa_nodcf.mpo", "MPO", ReadFile(TestDataPath("exif/cipa_nodcf.mpo"))});
  s.push_back({"dcf_nothumb.jpg", "JPG", ReadFile(TestDataPath("exif/dcf_nothumb.jpg"))});
  return s;
}

struct Answers {
  ErrCd parse = 0;
  bool xqr = false;
  UInt32 sounds = 0;
  MSL::PubExif::RotateDegree degree = 0;
  Bytes thumbnail;
  std::vector<UInt32> sizes;
  std::vector<bool> existing;
  std::vector<ErrCd> pixelCodes;
  std::vector<UInt32> pixels;
  bool operator==(const Answers& o) const {
    return parse == o.parse && xqr == o.xqr && sounds == o.sounds && degree == o.degree &&
           thumbnail == o.thumbnail && sizes == o.sizes && existing == o.existing && pixelCodes == o.pixelCodes &&
           pixels == o.pixels;
  }
};

std::ostream& operator<<(std::ostream& os, const Answers& a) {
  os << "parse " << a.parse << " xqr " << a.xqr << "/" << a.sounds << " rot " << a.degree << " thumb "
     << a.thumbnail.size() << " sizes";
  for (UInt32 v : a.sizes) os << " " << v;
  os << " existing";
  for (bool v : a.existing) os << " " << v;
  os << " pixels";
  for (size_t i = 0; i < a.pixelCodes.size(); ++i)
    os << " [" << a.pixelCodes[i] << " " << a.pixels[2 * i] << "x" << a.pixels[2 * i + 1] << "]";
  return os;
}

Answers Ask(MSL::MSLF_WDStillR& s) {
  Answers a;
  a.parse = s.ParseStill();
  a.xqr = s.IsXqrFile(&a.sounds);
  s.GetRotateInfo(0, &a.degree);
  UInt32 size = 0;
  if (s.GetImageDataSize(1, &size) == EC_OK && size != 0) {
    a.thumbnail.assign(size, 0);
    Pub::BufferArea out{a.thumbnail.data(), size};
    EXPECT_EQ(s.ReadThumbnail(&out), EC_OK);
  }
  for (UInt32 type : {0u, 1u, 2u}) {
    size = 0xDEAD;
    s.GetImageDataSize(type, &size);
    a.sizes.push_back(size);
  }
  for (UInt32 type : {0u, 1u, 2u, 3u}) a.existing.push_back(s.IsImageExisting(type));
  const std::pair<UInt32, bool> kinds[] = {{0, false}, {0, true}, {1, false}, {2, false}};
  for (const auto& k : kinds) {
    UInt32 w = 0, h = 0;
    a.pixelCodes.push_back(s.GetPixelSize(k.first, &w, &h, k.second));
    a.pixels.push_back(w);
    a.pixels.push_back(h);
  }
  return a;
}

// Asks a fresh still with its own objects about `src`.
Answers OwnAnswers(const Source& src) {
  Bytes copy = src.bytes;
  MemFile file(src.extension, copy.data(), copy.size());
  Bytes work(0x40000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  MSL::MSLF_WDStillR still;
  still.SetConfig(&file, area);
  return Ask(still);
}

// The caller's objects as a reader holds them: the Exif reader apart from the Zrf one.
struct ReaderObjects {
  MSL::MSLD_ExifR exif;
  MSL::MSLD_MpfR mpf;
  MSL::MSLD_ZrfR zrf;
};

// As a writer holds them: the Zrf writer's Exif part serves as the Exif writer.
struct WriterObjects {
  MSL::MSLD_MpfRW mpf;
  MSL::MSLD_ZrfRW zrf;
  MSL::MSLD_XqrRW xqr;
};

TEST(StillInstance, SuppliedObjectsAnswerAsOwnOnesAndAreClearedByEverySetConfig) {
  const std::vector<Source> sources = Sources();
  ReaderObjects r;
  WriterObjects w;
  // One reader and one writer reused over all sources, each SetConfig naming the next.
  MSL::MSLF_WDStillR reader;
  MSL::MSLF_WDStillRW writer;
  reader.SetInstance(&r.exif, &r.mpf, &r.zrf);
  writer.SetInstance(&w.zrf, &w.mpf, &w.zrf, &w.xqr);
  Bytes work(0x40000);
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    const Answers own = OwnAnswers(src);
    EXPECT_EQ(own.parse, EC_OK);
    Bytes copy = src.bytes;
    MemFile file(src.extension, copy.data(), copy.size());
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    reader.SetConfig(&file, area);
    EXPECT_EQ(Ask(reader), own);
    writer.SetConfig(&file, area);
    EXPECT_EQ(Ask(writer), own);
  }
  // The stills' answers live in the caller's objects.
  UInt32 w0 = 0, h0 = 0;
  r.exif.GetMainPixelSize(&w0, &h0);
  UInt32 w1 = 0, h1 = 0;
  w.zrf.GetMainPixelSize(&w1, &h1);
  EXPECT_NE(w0, 0u);
  EXPECT_EQ(w0, w1);
  EXPECT_EQ(h0, h1);
}

TEST(StillInstance, CallerObjectsOutliveTheStillOwnObjectsAreFreed) {
  const Bytes jpeg = ReadFile(TestDataPath("photo_free.jpg"));
  auto exif = std::make_unique<MSL::MSLD_ExifRW>();
  auto mpf = std::make_unique<MSL::MSLD_MpfRW>();
  auto zrf = std::make_unique<MSL::MSLD_ZrfRW>();
  auto xqr = std::make_unique<MSL::MSLD_XqrRW>();
  UInt32 width = 0, height = 0;
  {
    Bytes copy = jpeg;
    MemFile file("JPG", copy.data(), copy.size());
    Bytes work(0x40000);
    Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
    auto still = std::make_unique<MSL::MSLF_WDStillRW>();
    // SetConfig makes the still's own objects, SetInstance frees them (ASan: no leak),
    // and the next parse goes to the caller's, its Xqr object included.
    still->SetConfig(&file, area);
    ASSERT_EQ(still->ParseStill(), EC_OK);
    still->SetInstance(exif.get(), mpf.get(), zrf.get(), xqr.get());
    ASSERT_EQ(still->ParseStill(), EC_OK);
    ASSERT_EQ(still->GetPixelSize(0, &width, &height, false), EC_OK);
    EXPECT_EQ(xqr->GetXqrAreaStatus(), MSL::MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING);
    // SetConfig makes a new Xqr object of the still's own and leaves the caller's alone.
    still->SetConfig(&file, area);
    xqr->InitMemberParamDependOnFile();
    ASSERT_EQ(still->ParseStill(), EC_OK);
    EXPECT_EQ(xqr->GetXqrAreaStatus(), MSL::MSLD_XqrR::XQR_STATUS_NONE);
    UInt32 n = 0;
    EXPECT_FALSE(still->IsXqrFile(&n));
    // The reader overload likewise frees its own objects and none of the caller's.
    MSL::MSLF_WDStillR reader;
    reader.SetConfig(&file, area);
    reader.SetInstance(exif.get(), mpf.get(), zrf.get());
    reader.SetConfig(&file, area);
    ASSERT_EQ(reader.ParseStill(), EC_OK);
  }
  // Both stills are gone; the caller's objects still hold the last parse.
  EXPECT_NE(width, 0u);
  UInt32 w = 0, h = 0;
  exif->GetMainPixelSize(&w, &h);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
}

std::string Put(const std::string& name, const Bytes& bytes) {
  std::string path = TempPath(name);
  ::chmod(path.c_str(), 0644);
  WriteFile(path, bytes);
  return path;
}

// The edits through the caller's writer objects write the same bytes as through the
// still's own; given reader objects only, a read-write still answers but refuses edits.
TEST(StillInstance, EditsThroughSuppliedWritersMatchOwnAndNeedWriters) {
  struct Case {
    const char* fixture;
    const char* name;
  } cases[] = {{"exif/dcf.jpg", "DSC_0001.JPG"}, {"exif/cipa_nodcf.mpo", "DSC_0002.MPO"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes original = ReadFile(TestDataPath(c.fixture));
    Bytes results[2];
    for (int supplied = 0; supplied < 2; ++supplied) {
      const std::string path = Put(c.name, original);
      MSL::MSLA_Fs::GenFile file(path.c_str());
      Bytes work(0x20000), copy(5000);
      Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
      Pub::BufferArea chunk{copy.data(), static_cast<UInt32>(copy.size())};
      WriterObjects w;
      MSL::MSLF_WDStillRW still;
      if (supplied) still.SetInstance(&w.zrf, &w.mpf, &w.zrf, &w.xqr);
      still.SetConfig(&file, area);
      ASSERT_EQ(still.InsertReservedAppThreeMarker(chunk), EC_OK);
      if (std::string(c.name).find(".JPG") != std::string::npos) {
        ASSERT_EQ(still.ChangeRotationAngle(0), EC_OK);
      }
      results[supplied] = ReadFile(path);
    }
    EXPECT_EQ(results[0].size(), original.size() + 4098);
    EXPECT_EQ(results[0], results[1]);
  }

  const Bytes jpeg = ReadFile(TestDataPath("exif/dcf.jpg"));
  const std::string path = Put("DSC_0003.JPG", jpeg);
  MSL::MSLA_Fs::GenFile file(path.c_str());
  Bytes work(0x20000), copy(5000), out(0x10000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  Pub::BufferArea chunk{copy.data(), static_cast<UInt32>(copy.size())};
  ReaderObjects r;
  MSL::MSLF_WDStillRW still;
  still.SetInstance(&r.exif, &r.mpf, &r.zrf);
  still.SetConfig(&file, area);
  Source src{"dcf.jpg", "JPG", jpeg};
  EXPECT_EQ(Ask(still), OwnAnswers(src));
  EXPECT_EQ(still.InsertReservedAppThreeMarker(chunk), EC_ARGUMENT);
  EXPECT_EQ(still.ChangeRotationAngle(0), EC_ARGUMENT);
  MSL::MSLA_Fs::GenFile destination(TempPath("DSC_0004.JPG").c_str());
  EXPECT_EQ(still.CreateResizedFile(MSL::MSLF_WDStillRW::TARGET_THUMBNAIL, &destination, nullptr, nullptr, chunk),
            EC_ARGUMENT);
  EXPECT_EQ(ReadFile(path), jpeg);
}

// A parse with a missing object gives 1 instead of touching a null pointer.
TEST(StillInstance, MissingObjectRefusesTheParse) {
  Bytes jpeg = ReadFile(TestDataPath("exif/dcf.jpg"));
  MemFile file("JPG", jpeg.data(), jpeg.size());
  Bytes work(0x40000);
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  ReaderObjects r;
  MSL::MSLF_WDStillR still;
  still.SetInstance(&r.exif, &r.mpf, nullptr);
  still.SetConfig(&file, area);
  EXPECT_EQ(still.ParseStill(), EC_ARGUMENT);
  UInt32 n = 0;
  EXPECT_FALSE(still.IsXqrFile(&n));
  EXPECT_FALSE(still.IsImageExisting(0));
}

}  // namespace
