/*
 * Drives the public detection API on a 640 × 480 synthetic image:
 * kFaceDetectionGetWorkingMemorySize, kFaceDetection over the whole image and kFaceDetectionLocal
 * around given regions. The image carries three planted pattern targets, and the dictionary is the
 * planted roll model. The fixture owns the blob and the image, sizes the working memory with Need
 * and runs full-image detection through Detect, while Find matches normalized results back to
 * targets in pixels. The tests cover the three modes, the score threshold, working-memory sizing
 * and limits, result caps, the order of argument checks, local rescans with exact box values, and
 * concurrent first use of one unrelocated blob.
 */
#include "compactface/kface.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace {

using compactface_test::Blob;
using compactface_test::PlantPattern;

// Result boxes are normalized to the image, so the tests multiply x and width by kW, and y and
// height by kH, to get pixels.
constexpr int kW = 640, kH = 480;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// x and y are the pixel position of the planted pattern, compared with a result's x and y; size is
// its side in pixels; a mirrored pattern is expected to come back with a negative roll.
struct Target {
  int x, y, size;
  bool mirrored;
};

// Three planted targets: one at scale 1 (20 px), one on the halved level (40 px, at
// coordinates that are multiples of 4), one between scales (24 px), mirrored.
const Target kTargets[] = {{100, 60, 20, false}, {400, 300, 40, true}, {480, 80, 24, true}};

std::vector<uint8_t> PlantedImage() {
  std::vector<uint8_t> image = compactface_test::BackgroundImage(kW, kH);
  for (const Target& t : kTargets) PlantPattern(image, kW, t.x, t.y, t.size, t.mirrored);
  return image;
}

// code is the call's return value; faces holds only the reported count on success and is empty on
// error.
struct Detection {
  uint32_t code = 0;
  std::vector<KFaceDetectionResult> faces;
};

struct Fixture : ::testing::Test {
  Blob blob{compactface::WriteDetectionBlob(compactface_test::PlantedRollModel())};
  std::vector<uint8_t> image = PlantedImage();

  // Buffer size for a full-image scan with stride equal to width; a later call answers the same,
  // because the blob is relocated only once.
  int Need() { return kFaceDetectionGetWorkingMemorySize(kW, kH, kW, blob.dict()); }

  // The scan starts at scale 1 and steps by 0.841 down to scale 0, moving 2 pixels in x and y.
  // workDelta enlarges both the buffer and the reported size, but a negative delta only shrinks
  // the reported size, so an undersized size claim can be tested on a full buffer.
  Detection Detect(uint32_t mode, float threshold = 0.0f, int workDelta = 0, uint32_t maxResults = 16) {
    Detection d;
    std::vector<uint8_t> work(static_cast<size_t>(Need() + std::max(workDelta, 0)));
    d.faces.resize(maxResults);
    // 777 is a sentinel, so the test would notice if the count went unwritten.
    uint32_t count = 777;
    d.code = kFaceDetection(image.data(), kW, kH, kW, blob.dict(), 1.0f, 0.841f, 0.0f, 2, 2,
                            threshold, mode, d.faces.data(), maxResults, &count, work.data(),
                            Need() + workDelta);
    // Trims to the reported count; on any error no faces are kept, whatever the call left in the
    // array.
    d.faces.resize(d.code == 0 ? count : 0);
    return d;
  }
};

// The detection that matches a planted target: same place within `tol` pixels.
const KFaceDetectionResult* Find(const Detection& d, const Target& t, float tol) {
  // A match lies within tol pixels in x and y, and its width lies within 15 % of the target's
  // side: a 24-pixel target accepts widths from 20.4 to 27.6 pixels.
  for (const auto& f : d.faces) {
    if (std::fabs(f.x * kW - t.x) <= tol && std::fabs(f.y * kH - t.y) <= tol &&
        std::fabs(f.width * kW - t.size) <= 0.15f * t.size) {
      return &f;
    }
  }
  return nullptr;
}

// A correct run must report exactly the three targets, each with roll ±20 degrees, zero pitch and
// yaw, a score between 50 and 100, and a box that is square in pixels to within half a pixel.
void ExpectTargetsFound(const Detection& d, float tol) {
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.faces.size(), 3u);
  for (const Target& t : kTargets) {
    SCOPED_TRACE(::testing::Message() << "target at " << t.x << "," << t.y);
    const KFaceDetectionResult* f = Find(d, t, tol);
    ASSERT_NE(f, nullptr);
    // 20 degrees is about 0.349 radians; the sign follows the mirroring.
    const float roll = (t.mirrored ? -20.0f : 20.0f) * 3.14159265f / 180.0f;
    EXPECT_NEAR(f->rollAngle, roll, 1e-4);
    EXPECT_NEAR(f->pitchAngle, 0, 1e-6);
    EXPECT_NEAR(f->yawAngle, 0, 1e-6);
    EXPECT_GE(f->score, 50.0f);
    EXPECT_LE(f->score, 100.0f);
    EXPECT_NEAR(f->height * kH, f->width * kW, 0.5f);
  }
}

TEST_F(Fixture, EveryModeFindsThePlantedTargets) {
  {
    SCOPED_TRACE("mode 2: suppression only");
    const Detection d = Detect(2);
    ExpectTargetsFound(d, 2.0f);
    // Targets on a scanned scale are found exactly.
    EXPECT_EQ(Find(d, kTargets[0], 0.01f)->score, 100.0f);
    EXPECT_NE(Find(d, kTargets[1], 0.01f), nullptr);
    // Mode 2 must return faces in order of non-increasing score.
    for (size_t i = 1; i < d.faces.size(); ++i) EXPECT_GE(d.faces[i - 1].score, d.faces[i].score);
  }
  {
    SCOPED_TRACE("mode 0: merged");
    ExpectTargetsFound(Detect(0), 2.0f);
  }
  {
    SCOPED_TRACE("mode 1: refined");
    ExpectTargetsFound(Detect(1), 2.0f);
  }
}

TEST_F(Fixture, RefinementClipsRegionsAtTheImageBorder) {
  // Seed 3 gives a different background; the two targets touch the top-left corner and the
  // bottom-right corner, at (620, 460).
  image = compactface_test::BackgroundImage(kW, kH, 3);
  PlantPattern(image, kW, 0, 0, 20, false);
  PlantPattern(image, kW, kW - 20, kH - 20, 20, true);
  const Detection d = Detect(1);
  ASSERT_EQ(d.code, 0u);
  // Refinement must keep both border targets, and each box must stay within 1 pixel of its target.
  ASSERT_EQ(d.faces.size(), 2u);
  EXPECT_NE(Find(d, {0, 0, 20, false}, 1.0f), nullptr);
  EXPECT_NE(Find(d, {kW - 20, kH - 20, 20, true}, 1.0f), nullptr);
}

TEST_F(Fixture, ThresholdFiltersByScore) {
  // 100 percent asks for a score beyond what any window reaches.
  const Detection none = Detect(2, 1.0f);
  ASSERT_EQ(none.code, 0u);
  EXPECT_TRUE(none.faces.empty());
  // 50 percent keeps only perfect windows: the targets on scanned scales.
  const Detection perfect = Detect(2, 0.5f);
  ASSERT_EQ(perfect.code, 0u);
  EXPECT_NE(Find(perfect, kTargets[0], 0.01f), nullptr);
  EXPECT_NE(Find(perfect, kTargets[1], 0.01f), nullptr);
  // Every face that passes 0.5 scores exactly 100.
  for (const auto& f : perfect.faces) EXPECT_EQ(f.score, 100.0f);
}

TEST_F(Fixture, Pd31AndPd32GiveTheSameDetections) {
  Blob pd31(compactface::WriteDetectionBlob(compactface_test::PlantedRollModel("PD31")));
  const Detection a = Detect(0);
  std::swap(blob, pd31);
  const Detection b = Detect(0);
  ASSERT_EQ(a.faces.size(), b.faces.size());
  // The whole result structs are compared bytewise, so even padding and the last float bit must
  // match between the two format tags.
  EXPECT_EQ(std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(KFaceDetectionResult)), 0);
}

TEST_F(Fixture, WorkingMemorySizeAndLimits) {
  const int need = Need();
  // Worked for 640 × 480: (307200 + 15) / 16 × 16 = 307200, and 479 × 20 + 640 = 10220, which
  // rounds up to 10224, so the scanner needs 317424 bytes before the reserve is added.
  const int scanner = ((kW * kH + 15) / 16) * 16 + (((kH - 1) * 20 + kW + 15) / 16) * 16;
  EXPECT_EQ(need, scanner + KFACE_WORK_RESERVE);
  EXPECT_EQ(Need(), need);  // the second call relocates nothing and answers the same
  // A stride below the width, a zero dimension, a null dictionary, or a size past 2^31 (60000 ×
  // 60000) all answer 0 instead of a size.
  EXPECT_EQ(kFaceDetectionGetWorkingMemorySize(kW, kH, kW - 1, blob.dict()), 0);
  EXPECT_EQ(kFaceDetectionGetWorkingMemorySize(0, kH, kW, blob.dict()), 0);
  EXPECT_EQ(kFaceDetectionGetWorkingMemorySize(kW, 0, kW, blob.dict()), 0);
  EXPECT_EQ(kFaceDetectionGetWorkingMemorySize(kW, kH, kW, nullptr), 0);
  EXPECT_EQ(kFaceDetectionGetWorkingMemorySize(60000, 60000, 60000, blob.dict()), 0);  // beyond 2^31
  // The stride, not the width, sets the first term: 1000 × 480 bytes.
  EXPECT_EQ(kFaceDetectionGetWorkingMemorySize(kW, kH, 1000, blob.dict()),
            ((1000 * kH + 15) / 16) * 16 + (((kH - 1) * 20 + kW + 15) / 16) * 16 + KFACE_WORK_RESERVE);

  // A size claim one byte short fails with the working-memory error, while the exact size
  // succeeds.
  EXPECT_EQ(Detect(2, 0, -1).code, KFACE_ERR_WORKMEM);
  EXPECT_EQ(Detect(2, 0, 0).code, 0u);
  uint32_t count = 5;
  KFaceDetectionResult r[1];
  EXPECT_EQ(kFaceDetection(image.data(), kW, kH, kW, blob.dict(), 1, 0.841f, 0, 2, 2, 0, 0, r, 1,
                           &count, nullptr, need),
            KFACE_ERR_WORKMEM);
  std::vector<uint8_t> work(static_cast<size_t>(need));
  EXPECT_EQ(kFaceDetection(image.data(), kW, kH, kW, blob.dict(), 1, 0.841f, 0, 2, 2, 0, 0, r, 1,
                           &count, work.data(), -5),
            KFACE_ERR_WORKMEM);
  // Neither working-memory failure may write the count, which still holds 5.
  EXPECT_EQ(count, 5u);
}

TEST_F(Fixture, MaxResultsAndSmallImages) {
  const Detection one = Detect(2, 0.0f, 0, 1);
  ASSERT_EQ(one.code, 0u);
  ASSERT_EQ(one.faces.size(), 1u);
  // With room for one face, the one kept is a score-100 window.
  EXPECT_EQ(one.faces[0].score, 100.0f);
  // A 19-pixel-wide image is narrower than the planted 20-pixel window, so the call succeeds with
  // zero faces.
  std::vector<uint8_t> tiny(19 * 40, 128);
  const int need = kFaceDetectionGetWorkingMemorySize(19, 40, 19, blob.dict());
  std::vector<uint8_t> work(static_cast<size_t>(need));
  KFaceDetectionResult r[4];
  uint32_t count = 9;
  EXPECT_EQ(kFaceDetection(tiny.data(), 19, 40, 19, blob.dict(), 1, 0.841f, 0, 1, 1, 0, 0, r, 4,
                           &count, work.data(), need),
            0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(Fixture, ExactWorkingMemoryHolds256Candidates) {
  // A model whose stages never reject accepts every window: the pool bounds the list and
  // surplus windows are dropped without an error.
  Blob all(compactface::WriteDetectionBlob(compactface_test::PlantedDiffModel()));
  std::swap(blob, all);
  const int need = Need();
  std::vector<uint8_t> work(static_cast<size_t>(need));
  std::vector<KFaceDetectionResult> r(1000);
  uint32_t count = 0;
  // Suppression at 0.37 keeps windows that barely overlap: 20-pixel windows on a 40 x 40
  // grid of a 640 x 480 image at scale 1 alone give more than 256.
  ASSERT_EQ(kFaceDetection(image.data(), kW, kH, kW, blob.dict(), 1, 0.0f, 0, 14, 14, 0, 2,
                           r.data(), 1000, &count, work.data(), need),
            0u);
  EXPECT_GT(count, 200u);
  EXPECT_LE(count, 256u);
  // Windows 20 pixels apart only touch, so none is suppressed and every node that the
  // block holds ends as a face: 768 windows at scale 1, 256 of them kept; 47 bytes more
  // hold no further node, 48 hold one.
  for (int extra : {0, 47, 48}) {
    std::vector<uint8_t> block(static_cast<size_t>(need + extra));
    count = 0;
    ASSERT_EQ(kFaceDetection(image.data(), kW, kH, kW, blob.dict(), 1, 0.0f, 0, 20, 20, 0, 2, r.data(), 1000,
                             &count, block.data(), need + extra),
              0u) << extra;
    // Each extra 48 bytes holds one more candidate, so only the 48-byte extra raises the count to
    // 257.
    EXPECT_EQ(count, extra == 48 ? 257u : 256u) << extra;
  }
}

TEST_F(Fixture, ArgumentsAreCheckedInOrderBeforeTheDictionary) {
  std::vector<uint8_t> work(static_cast<size_t>(Need()));
  KFaceDetectionResult r[2];
  uint32_t count = 3;
  struct Args {
    const uint8_t* pixels; int w, h, stride; float start, step, minScale; int sx, sy;
    float threshold; uint32_t mode; KFaceDetectionResult* results; uint32_t max; uint32_t* count;
  };
  // A valid call: start 1, step 0.841, minScale 0, 2-pixel strides, threshold 0.5, mode 0, room
  // for two faces.
  const Args ok = {image.data(), kW, kH, kW, 1, 0.841f, 0, 2, 2, 0.5f, 0, r, 2, &count};
  auto call = [&](const Args& a, kFaceDictionary* dict) {
    return kFaceDetection(a.pixels, a.w, a.h, a.stride, dict, a.start, a.step, a.minScale, a.sx,
                          a.sy, a.threshold, a.mode, a.results, a.max, a.count, work.data(),
                          int(work.size()));
  };
  // Together the bad cases probe each range: start in (0, 1], step and minScale in [0, 1], stepX
  // in [1, width], stepY in [1, height], threshold in [0, 1], mode at most 2, and maxResults of at
  // least 1. NaN and infinities are refused as well.
  std::vector<std::pair<const char*, Args>> bad;
  auto with = [&](const char* what, auto change) { Args a = ok; change(a); bad.emplace_back(what, a); };
  with("null pixels", [](Args& a) { a.pixels = nullptr; });
  with("width > stride", [](Args& a) { a.stride = kW - 1; });
  with("height 0", [](Args& a) { a.h = 0; });
  with("start 0", [](Args& a) { a.start = 0; });
  with("start 1.01", [](Args& a) { a.start = 1.01f; });
  with("start NaN", [](Args& a) { a.start = kNaN; });
  with("step -0.1", [](Args& a) { a.step = -0.1f; });
  with("step NaN", [](Args& a) { a.step = kNaN; });
  with("step inf", [](Args& a) { a.step = kInf; });
  with("minScale NaN", [](Args& a) { a.minScale = kNaN; });
  with("stepX 0", [](Args& a) { a.sx = 0; });
  with("stepX width + 1", [](Args& a) { a.sx = kW + 1; });
  with("stepY height + 1", [](Args& a) { a.sy = kH + 1; });
  with("threshold 1.5", [](Args& a) { a.threshold = 1.5f; });
  with("threshold NaN", [](Args& a) { a.threshold = kNaN; });
  with("threshold -inf", [](Args& a) { a.threshold = -kInf; });
  with("minScale above 1", [](Args& a) { a.minScale = std::nextafter(1.0f, 2.0f); });
  with("minScale below 0", [](Args& a) { a.minScale = -std::numeric_limits<float>::denorm_min(); });
  with("step above 1", [](Args& a) { a.step = std::nextafter(1.0f, 2.0f); });
  with("stepY 0", [](Args& a) { a.sy = 0; });
  with("threshold above 1", [](Args& a) { a.threshold = std::nextafter(1.0f, 2.0f); });
  with("threshold below 0", [](Args& a) { a.threshold = -std::numeric_limits<float>::denorm_min(); });
  with("mode 3", [](Args& a) { a.mode = 3; });
  with("mode 0xFFFFFFFF", [](Args& a) { a.mode = 0xFFFFFFFFu; });
  with("null results", [](Args& a) { a.results = nullptr; });
  with("max 0", [](Args& a) { a.max = 0; });
  with("null count", [](Args& a) { a.count = nullptr; });
  // Each bad argument must give the argument error with a valid dictionary and with a null one,
  // which shows that arguments are checked before the dictionary.
  for (const auto& [what, a] : bad) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call(a, blob.dict()), KFACE_ERR_ARGUMENT);
    EXPECT_EQ(call(a, nullptr), KFACE_ERR_ARGUMENT);
  }
  // No refused call may touch the count.
  EXPECT_EQ(count, 3u);
  // Only when every argument is valid does the null dictionary surface as its own error.
  EXPECT_EQ(call(ok, nullptr), KFACE_ERR_DICTIONARY);
  Args edge = ok;
  edge.step = 1.0f;  // scans with 0.999 and terminates
  edge.minScale = 0.9f;
  edge.threshold = 0;
  EXPECT_EQ(call(edge, blob.dict()), 0u);
  // A step of 0 is accepted as well.
  edge.step = 0;
  EXPECT_EQ(call(edge, blob.dict()), 0u);
  // Every bound of the ranges is accepted.
  std::vector<std::pair<const char*, Args>> good;
  auto edgeCase = [&](const char* what, auto change) { Args a = ok; change(a); good.emplace_back(what, a); };
  edgeCase("start 1", [](Args& a) { a.start = 1; });
  edgeCase("smallest start", [](Args& a) { a.start = std::numeric_limits<float>::denorm_min(); });
  edgeCase("minScale 1", [](Args& a) { a.minScale = 1; });
  edgeCase("stepX width", [](Args& a) { a.sx = kW; });
  edgeCase("stepY height", [](Args& a) { a.sy = kH; });
  edgeCase("threshold 1", [](Args& a) { a.threshold = 1; });
  edgeCase("mode 2", [](Args& a) { a.mode = 2; });
  edgeCase("max 1", [](Args& a) { a.max = 1; });
  for (const auto& [what, a] : good) {
    count = 77;
    EXPECT_EQ(call(a, blob.dict()), 0u) << what;
    // Succeeding at a bound must still respect the caller's cap on results.
    EXPECT_LE(count, a.max) << what;
  }
}

TEST_F(Fixture, LocalDetectionAroundRegions) {
  const int need = Need();
  std::vector<uint8_t> work(static_cast<size_t>(need));
  KFaceDetectionResult regions[3] = {};
  // Each region is moved 3 pixels right and 2 pixels up from its target and made 10 % larger, so
  // the rescan has to search around it instead of taking it as given.
  for (int i = 0; i < 3; ++i) {
    // Roughly where the targets are, a little off.
    regions[i].x = (kTargets[i].x + 3.0f) / kW;
    regions[i].y = (kTargets[i].y - 2.0f) / kH;
    regions[i].width = kTargets[i].size * 1.1f / kW;
    regions[i].height = kTargets[i].size * 1.1f / kH;
  }
  KFaceDetectionResult r[16];
  uint32_t count = 0;
  // Scale step 0.841, enlargement 1.5 in both directions, 1-pixel strides, threshold 0.
  ASSERT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.841f, 1.5f, 1.5f, 1, 1,
                                0.0f, regions, 3, r, 16, &count, work.data(), need),
            0u);
  Detection d;
  d.faces.assign(r, r + count);
  ExpectTargetsFound(d, 2.0f);
  // Only the first region: only its target.
  ASSERT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.0f, 1.5f, 1.5f, 1, 1,
                                0.0f, regions, 1, r, 16, &count, work.data(), need),
            0u);
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(r[0].x * kW, kTargets[0].x, 2.0f);

  // Bad regions and enlargements are argument errors.
  const KFaceDetectionResult good = regions[0];
  // A zero or negative size, NaN x, y beyond 1, infinite width, or NaN roll in a region each make
  // the call refuse.
  for (auto change : std::vector<void (*)(KFaceDetectionResult&)>{
           [](KFaceDetectionResult& g) { g.width = 0; },
           [](KFaceDetectionResult& g) { g.height = -0.1f; },
           [](KFaceDetectionResult& g) { g.x = kNaN; },
           [](KFaceDetectionResult& g) { g.y = 1.5f; },
           [](KFaceDetectionResult& g) { g.width = kInf; },
           [](KFaceDetectionResult& g) { g.rollAngle = kNaN; }}) {
    KFaceDetectionResult b = good;
    change(b);
    EXPECT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.841f, 1.5f, 1.5f, 1, 1,
                                  0.0f, &b, 1, r, 16, &count, work.data(), need),
              KFACE_ERR_ARGUMENT);
  }
  // An enlargement below 1, NaN or infinite is refused.
  for (float e : {0.99f, kNaN, kInf}) {
    EXPECT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.841f, e, 1.5f, 1, 1,
                                  0.0f, &good, 1, r, 16, &count, work.data(), need),
              KFACE_ERR_ARGUMENT);
  }
  // Each argument at its bound (accepted) and one step past it (refused), also with no
  // dictionary: arguments are checked first.
  struct LocalArgs {
    const char* what;
    int w, stride;
    float step, ex, ey;
    int sx, sy;
    float threshold;
    uint32_t regionCount, max;
    bool nullResults, nullCount, nullPixels;
    uint32_t code;
  };
  const float above1 = std::nextafter(1.0f, 2.0f), below1 = std::nextafter(1.0f, 0.0f);
  const float belowZero = -std::numeric_limits<float>::denorm_min();
  const LocalArgs args[] = {
      {"all at their bounds", kW, kW, 1, 1, 1, kW, kH, 1, 1, 1, false, false, false, 0},
      {"step 0", kW, kW, 0, 1.5f, 1.5f, 1, 1, 0, 1, 1, false, false, false, 0},
      {"null pixels", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, 0, 1, 1, false, false, true, KFACE_ERR_ARGUMENT},
      {"width above stride", kW, kW - 1, 0.841f, 1.5f, 1.5f, 1, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"step above 1", kW, kW, above1, 1.5f, 1.5f, 1, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"step below 0", kW, kW, belowZero, 1.5f, 1.5f, 1, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"enlargeX below 1", kW, kW, 0.841f, below1, 1.5f, 1, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"enlargeY below 1", kW, kW, 0.841f, 1.5f, below1, 1, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"stepX width + 1", kW, kW, 0.841f, 1.5f, 1.5f, kW + 1, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"stepX 0", kW, kW, 0.841f, 1.5f, 1.5f, 0, 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"stepY height + 1", kW, kW, 0.841f, 1.5f, 1.5f, 1, kH + 1, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"stepY 0", kW, kW, 0.841f, 1.5f, 1.5f, 1, 0, 0, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"threshold above 1", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, above1, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"threshold below 0", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, belowZero, 1, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"no regions", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, 0, 0, 1, false, false, false, KFACE_ERR_ARGUMENT},
      {"null results", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, 0, 1, 1, true, false, false, KFACE_ERR_ARGUMENT},
      {"max 0", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, 0, 1, 0, false, false, false, KFACE_ERR_ARGUMENT},
      {"null count", kW, kW, 0.841f, 1.5f, 1.5f, 1, 1, 0, 1, 1, false, true, false, KFACE_ERR_ARGUMENT},
  };
  // Each row runs with the real dictionary and with null: a valid row gives 0 and the dictionary
  // error respectively, and an invalid row gives the argument error both times. The count must
  // keep 55 whenever the call fails.
  for (const LocalArgs& a : args) {
    for (kFaceDictionary* dict : {blob.dict(), static_cast<kFaceDictionary*>(nullptr)}) {
      count = 55;
      const uint32_t code = kFaceDetectionLocal(a.nullPixels ? nullptr : image.data(), a.w, kH, a.stride, dict,
                                                a.step, a.ex, a.ey, a.sx, a.sy, a.threshold, &good,
                                                a.regionCount, a.nullResults ? nullptr : r, a.max,
                                                a.nullCount ? nullptr : &count, work.data(), need);
      EXPECT_EQ(code, a.code == 0 && dict == nullptr ? KFACE_ERR_DICTIONARY : a.code) << a.what;
      if (code != 0) {
        EXPECT_EQ(count, 55u) << a.what;
      }
    }
  }
  EXPECT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.841f, 1.5f, 1.5f, 1, 1,
                                0.0f, &good, 0, r, 16, &count, work.data(), need),
            KFACE_ERR_ARGUMENT);
  // One byte below the reported size fails with the working-memory error, after the arguments have
  // passed.
  EXPECT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.841f, 1.5f, 1.5f, 1, 1,
                                0.0f, &good, 1, r, 16, &count, work.data(), need - 1),
            KFACE_ERR_WORKMEM);
}

// A stricter planted model accepts only the perfect window, so a local rescan finds the
// target once, at scale 1, and reports it through the region it was found in: its box
// keeps the rounding of that region's pixels (values from a float32 model of the steps).
TEST_F(Fixture, LocalRegionsEnlargedSuppressedAndMerged) {
  auto strict = compactface_test::PlantedRollModel();
  // Sets node 1's element r values to 10, 20, 30 and so on; the comment above the test describes
  // this as the stricter model.
  for (size_t i = 0; i < strict.nodes[1].elements.size(); ++i) {
    strict.nodes[1].elements[i].r = int32_t(10 * (i + 1));
  }
  Blob dict(compactface::WriteDetectionBlob(strict));
  image = compactface_test::BackgroundImage(kW, kH, 5);
  PlantPattern(image, kW, 100, 60, 20, false);
  const int need = kFaceDetectionGetWorkingMemorySize(kW, kH, kW, dict.dict());
  std::vector<uint8_t> work(static_cast<size_t>(need));
  // A 20 × 20 pixel region at (x, y), with roll, pitch, yaw and score zero.
  auto region = [](float x, float y) { return KFaceDetectionResult{x / kW, y / kH, 20.0f / kW, 20.0f / kH, 0, 0, 0, 0}; };
  struct Case {
    const char* what;
    std::vector<KFaceDetectionResult> regions;
    float scaleStep, enlargeX, enlargeY, threshold;
    std::vector<std::array<float, 4>> boxes;
  } cases[] = {
      // Grown by 1.5 / 0.841 and 1.2 / 0.841: pixels (92, 56) to (128, 84).
      {"grown by the factors over the step", {region(100, 60)}, 0.841f, 1.5f, 1.2f, 0,
       {{0.15639244f, 0.124600105f, 0.0309651215f, 0.0424664542f}}},
      // A step of 0 counts as 1, and 1 as itself: the region (95, 58) to (125, 82) has
      // whole-pixel edges and the box comes back exact.
      {"step 0", {region(100, 60)}, 0, 1.5f, 1.2f, 0, {{0.15625f, 0.125f, 0.03125f, 20.0f / kH}}},
      {"step 1", {region(100, 60)}, 1, 1.5f, 1.2f, 0, {{0.15625f, 0.125f, 0.03125f, 20.0f / kH}}},
      // The perfect window scores exactly the leaf's final threshold: kept with threshold 0,
      // dropped once the threshold adds to it (the final filter runs whatever the model).
      {"threshold 1", {region(100, 60)}, 0.841f, 1.5f, 1.2f, 1, {}},
      // Regions 12.55 pixels apart overlap by 0.3725: the second one is suppressed and
      // only the first is rescanned, whichever comes first (equal scores).
      {"regions overlapping 0.3725", {region(100, 60), region(100, 72.55f)}, 0.841f, 1.5f, 3, 0,
       {{0.15639244f, 0.125189915f, 0.0309651215f, 0.0412868299f}}},
      {"regions overlapping 0.3725, the other way round", {region(100, 72.55f), region(100, 60)}, 0.841f,
       1.5f, 3, 0, {{0.15639244f, 0.124877304f, 0.0309651215f, 0.0418683365f}}},
      // 12.65 apart (0.3675) both are rescanned; the first find absorbs the second
      // (weights 2 : 1, its own values counted again).
      {"regions overlapping 0.3675", {region(100, 60), region(100, 72.65f)}, 0.841f, 1.5f, 3, 0,
       {{0.15639244f, 0.125155166f, 0.0309651196f, 0.0414806642f}}},
  };
  // Every case must succeed, return exactly the listed boxes to within 1e-6, and score each one
  // 100.
  for (const Case& c : cases) {
    KFaceDetectionResult r[4];
    uint32_t count = 99;
    ASSERT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, dict.dict(), c.scaleStep, c.enlargeX, c.enlargeY, 1, 1,
                                  c.threshold, c.regions.data(), uint32_t(c.regions.size()), r, 4, &count,
                                  work.data(), need),
              0u) << c.what;
    ASSERT_EQ(count, c.boxes.size()) << c.what;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_NEAR(r[i].x, c.boxes[i][0], 1e-6) << c.what;
      EXPECT_NEAR(r[i].y, c.boxes[i][1], 1e-6) << c.what;
      EXPECT_NEAR(r[i].width, c.boxes[i][2], 1e-6) << c.what;
      EXPECT_NEAR(r[i].height, c.boxes[i][3], 1e-6) << c.what;
      EXPECT_EQ(r[i].score, 100.0f) << c.what;
    }
  }

  // Rescans run from s = 20 / (region width) / step (at most 1) down to s x step^2 x
  // 0.999. A region of 24 x 0.841 pixels on the 24-pixel target of the planted image has
  // s = 1.19: scales 1 and 0.841 lie above the bound 0.832, and the windows of 23.8
  // pixels at 0.841 find the target.
  image = PlantedImage();
  const Target& t = kTargets[2];
  const float side = t.size * 0.841f;
  // The region starts at the target's corner and is 24 × 0.841 ≈ 20.2 pixels on a side.
  const KFaceDetectionResult around{t.x / float(kW), t.y / float(kH), side / kW, side / kH, 0, 0, 0, 0};
  KFaceDetectionResult r[4];
  uint32_t count = 99;
  ASSERT_EQ(kFaceDetectionLocal(image.data(), kW, kH, kW, blob.dict(), 0.841f, 1.5f, 1.5f, 1, 1, 0, &around, 1, r,
                                4, &count, work.data(), need),
            0u);
  ASSERT_EQ(count, 1u);
  Detection d;
  d.faces.assign(r, r + 1);
  EXPECT_NE(Find(d, t, 1.0f), nullptr);
}

TEST_F(Fixture, ConcurrentDetectionsOnOneSharedBlob) {
  // The blob is fresh: the first calls race to relocate it.
  std::vector<Detection> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, &results, t] {
      Detection& d = results[size_t(t)];
      std::vector<uint8_t> work(static_cast<size_t>(kFaceDetectionGetWorkingMemorySize(kW, kH, kW, blob.dict())));
      d.faces.resize(16);
      uint32_t count = 0;
      d.code = kFaceDetection(image.data(), kW, kH, kW, blob.dict(), 1.0f, 0.841f, 0.0f, 2, 2, 0.0f,
                              uint32_t(t % 3), d.faces.data(), 16, &count, work.data(), int(work.size()));
      d.faces.resize(count);
    });
  }
  for (auto& t : threads) t.join();
  // Every thread must get the full result, whichever one performed the relocation.
  for (const Detection& d : results) ExpectTargetsFound(d, 2.0f);
}

}  // namespace
