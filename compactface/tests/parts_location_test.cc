// kFaceParts and kFacePartsEx on planted dictionaries and rendered faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/kface.h"
#include "compactface/parts_dictionary.h"
#include "compactface/parts_checker.h"
#include "compactface/parts_locator.h"
#include "compactface/tests/planted_dictionaries.h"

namespace compactface {
namespace {

using compactface_test::Blob;
using compactface_test::kPlantedParts;
using compactface_test::PlantedPartsModel;
using compactface_test::PlantedToImage;
using compactface_test::RenderPlantedFace;

constexpr int kW = 320, kH = 240;
constexpr float kDeg = 3.14159265f / 180.0f;

struct Scene {
  std::vector<uint8_t> image;
  KFaceDetectionResult face{};
  float cx, cy, scale, roll;
};

// A face of 64 * scale pixels centred on (cx, cy), turned by roll degrees.
Scene MakeScene(float cx, float cy, float scale, float rollDeg, unsigned parts = 15) {
  Scene s{compactface_test::BackgroundImage(kW, kH), {}, cx, cy, scale, rollDeg * kDeg};
  RenderPlantedFace(s.image, kW, kH, cx, cy, scale, s.roll, parts);
  const float side = 64 * scale;
  s.face = {(cx - side / 2) / kW, (cy - side / 2) / kH, side / kW, side / kH, s.roll, 0, 0, 0};
  return s;
}

struct Call {
  std::vector<KFacePartPoint> parts = std::vector<KFacePartPoint>(10, KFacePartPoint{7, 7, 7, 7});
  int count = -1;
  uint32_t result = 0;
};

Call RunParts(Blob& dict, const Scene& s, int maxParts = 4, int sizeDelta = 0) {
  Call c;
  const int need = kFacePartsGetWorkingMemorySize(kW, kH, kW, dict.dict());
  EXPECT_GT(need, 0);
  std::vector<uint32_t> work(size_t(need + 3) / 4);
  c.result = kFaceParts(s.image.data(), kW, kH, kW, dict.dict(), 1, 1, &s.face, c.parts.data(),
                        maxParts, &c.count, work.data(), need + sizeDelta);
  return c;
}

// Distance in face-image pixels between a record and where the pattern was drawn.
float ErrorOf(const Scene& s, const KFacePartPoint& p, int k) {
  const float px = (s.face.x + s.face.width * p.x) * kW, py = (s.face.y + s.face.height * p.y) * kH;
  float ex, ey;
  PlantedToImage(s.cx, s.cy, s.scale, s.roll, kPlantedParts[k].x + 10.0f, kPlantedParts[k].y + 10.0f, &ex, &ey);
  return std::hypot(px - ex, py - ey) / s.scale;
}

TEST(PartsLocation, FindsAllFourThroughRollsAndAtBorders) {
  struct Case {
    float cx, cy, scale, roll;
  } cases[] = {
      {160, 120, 2, 0},    {160, 120, 2, 20},  {160, 120, 2, -20}, {150, 110, 2, 10},
      {161, 119, 1, 0},    {160, 120, 1.5f, -12},
      // The face box reaches past the left and top edges; eye A's pattern touches them.
      {60, 60, 2, 0},
  };
  Blob dict(WritePartsBlob(PlantedPartsModel()));
  for (const Case& c : cases) {
    const Scene s = MakeScene(c.cx, c.cy, c.scale, c.roll);
    const Call r = RunParts(dict, s);
    ASSERT_EQ(r.result, 0u) << c.cx << " " << c.roll;
    EXPECT_EQ(r.count, 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r.parts[k].type, k + 1);
      EXPECT_LE(ErrorOf(s, r.parts[k], k), 1.0f) << "part " << k << " roll " << c.roll << " at " << c.cx;
      EXPECT_GT(r.parts[k].score, 0.79f);
    }
  }
}

TEST(PartsLocation, RecordsAndCounts) {
  Blob dict(WritePartsBlob(PlantedPartsModel()));
  // Only the nose drawn: records 0, 1 and 3 zero, record 2 the nose, count 1; with
  // maxParts 10 records 4 to 9 are zeroed too.
  const Scene nose = MakeScene(160, 120, 2, 0, 4);
  const Call r = RunParts(dict, nose, 10);
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.count, 1);
  for (int k = 0; k < 10; ++k) {
    if (k == 2) continue;
    EXPECT_EQ(r.parts[k].type, 0) << k;
    EXPECT_EQ(r.parts[k].x, 0) << k;
  }
  EXPECT_EQ(r.parts[2].type, 3);

  // Two entries of type 60 that both find eye A, yaw outside every reference band: both
  // parts stay in the list, the later one fills record 0, and the count stays 1 record
  // (a count above the records written would send callers past a four-record array).
  auto model = PlantedPartsModel();
  model.entries.push_back(model.entries[0]);
  Blob twice(WritePartsBlob(model));
  const Scene eye = MakeScene(160, 120, 2, 0, 1);
  const Call t = RunParts(twice, eye, 4);
  ASSERT_EQ(t.result, 0u);
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.parts[0].type, 1);

  // The same two entries, the second anchored further right, and one reference yaw 0.5
  // with tolerance 0.25. Within the band the later part takes the blend weight
  // 0.5 x ((yaw - 0.5) + 0.25) / 0.25 of its own position: nothing of it at yaw 0.25 and
  // all of it at 0.75 (both band ends belong to the band). Outside the band both parts are
  // written into record 0, which counts once.
  auto alone = PlantedPartsModel();
  alone.entries.resize(1);
  auto shifted = alone;
  shifted.entries[0].anchor[0] = 0.6f;
  auto both = alone;
  both.entries.push_back(shifted.entries[0]);
  both.references = {0.5f};
  both.yawTolerance = 0.25f;
  Blob firstDict(WritePartsBlob(alone)), secondDict(WritePartsBlob(shifted)), bothDict(WritePartsBlob(both));
  const float x1 = RunParts(firstDict, eye).parts[0].x, x2 = RunParts(secondDict, eye).parts[0].x;
  ASSERT_GT(x2, x1);
  struct Case {
    float yaw, weight;  // of the later part
    int count;
  } cases[] = {{0.25f, 0.0f, 1}, {0.5f, 0.5f, 1}, {0.6f, 0.7f, 1}, {0.75f, 1.0f, 1},
               {0.24f, 1.0f, 1}, {0.76f, 1.0f, 1}};  // 0.24, 0.76: no band, the later part
  for (const Case& c : cases) {
    Scene turned = eye;
    turned.face.yawAngle = c.yaw;
    const Call b = RunParts(bothDict, turned);
    ASSERT_EQ(b.result, 0u) << c.yaw;
    EXPECT_EQ(b.count, c.count) << c.yaw;
    EXPECT_NEAR(b.parts[0].x, (1 - c.weight) * x1 + c.weight * x2, 1e-5f) << c.yaw;
  }
}

TEST(PartsLocation, Errors) {
  const Scene s = MakeScene(160, 120, 2, 0);
  {
    // A yaw outside every entry's range: KFACE_ERR_POSE, records untouched.
    auto model = PlantedPartsModel();
    for (auto& e : model.entries) e.yawMax = 0.1f;
    Blob dict(WritePartsBlob(model));
    Scene turned = s;
    turned.face.yawAngle = 0.3f;
    const Call r = RunParts(dict, turned);
    EXPECT_EQ(r.result, KFACE_ERR_POSE);
    EXPECT_EQ(r.count, -1);
    EXPECT_EQ(r.parts[0].type, 7);
  }
  {
    // An entry applies when its yaw and pitch ranges hold the face's angles, both ends
    // included: here every range is the single value 0.3 (yaw) or -0.2 (pitch).
    auto model = PlantedPartsModel();
    for (auto& e : model.entries) {
      e.yawMin = e.yawMax = 0.3f;
      e.pitchMin = e.pitchMax = -0.2f;
    }
    Blob dict(WritePartsBlob(model));
    struct Range {
      const char* what;
      float yaw, pitch;
      uint32_t result;
    } ranges[] = {
        {"on the ends", 0.3f, -0.2f, 0},
        {"yaw above", std::nextafter(0.3f, 1.0f), -0.2f, KFACE_ERR_POSE},
        {"yaw below", std::nextafter(0.3f, 0.0f), -0.2f, KFACE_ERR_POSE},
        {"pitch above", 0.3f, std::nextafter(-0.2f, 0.0f), KFACE_ERR_POSE},
        {"pitch below", 0.3f, std::nextafter(-0.2f, -1.0f), KFACE_ERR_POSE},
    };
    for (const Range& r : ranges) {
      Scene turned = s;
      turned.face.yawAngle = r.yaw;
      turned.face.pitchAngle = r.pitch;
      const Call c = RunParts(dict, turned);
      EXPECT_EQ(c.result, r.result) << r.what;
      EXPECT_EQ(c.count, r.result ? -1 : 4) << r.what;
    }
  }
  {
    // One byte short of the reported size fails; the size itself works.
    Blob dict(WritePartsBlob(PlantedPartsModel()));
    EXPECT_EQ(RunParts(dict, s, 4, -1).result, KFACE_ERR_WORKMEM);
    EXPECT_EQ(RunParts(dict, s, 4, 0).result, 0u);
  }
  {
    // An all-parts blob has no four-part working-memory size, yet kFaceParts takes it.
    Blob allp(WritePartsBlob(PlantedPartsModel("ALLP")));
    EXPECT_EQ(kFacePartsGetWorkingMemorySize(kW, kH, kW, allp.dict()), 0);
    Blob part(WritePartsBlob(PlantedPartsModel()));
    const int need = kFacePartsGetWorkingMemorySize(kW, kH, kW, part.dict());
    std::vector<uint32_t> work(size_t(need) / 4 + 1);
    KFacePartPoint parts[4];
    int count = 0;
    EXPECT_EQ(kFaceParts(s.image.data(), kW, kH, kW, allp.dict(), 1, 1, &s.face, parts, 4, &count,
                         work.data(), need), 0u);
    EXPECT_EQ(count, 4);
  }
  // Argument errors come before the dictionary is relocated.
  struct Bad {
    const char* what;
    int width, stride, stepX, maxParts;
    KFaceDetectionResult face;
  } bad[] = {
      {"width above stride", kW + 1, kW, 1, 4, s.face},
      {"stepX past width", kW, kW, kW + 1, 4, s.face},
      {"maxParts 3", kW, kW, 1, 3, s.face},
      {"face width 0", kW, kW, 1, 4, {0.1f, 0.1f, 0, 0.2f, 0, 0, 0, 0}},
      {"face height below 0", kW, kW, 1, 4, {0.1f, 0.1f, 0.2f, -0.2f, 0, 0, 0, 0}},
      {"NaN x", kW, kW, 1, 4, {NAN, 0.1f, 0.2f, 0.2f, 0, 0, 0, 0}},
      {"infinite roll", kW, kW, 1, 4, {0.1f, 0.1f, 0.2f, 0.2f, INFINITY, 0, 0, 0}},
      {"NaN yaw", kW, kW, 1, 4, {0.1f, 0.1f, 0.2f, 0.2f, 0, 0, NAN, 0}},
  };
  for (const Bad& b : bad) {
    Blob dict(WritePartsBlob(PlantedPartsModel()));
    const std::vector<uint8_t> before = dict.bytes();
    std::vector<uint32_t> work(1 << 16);
    KFacePartPoint parts[4];
    int count = 0;
    EXPECT_EQ(kFaceParts(s.image.data(), b.width, kH, b.stride, dict.dict(), b.stepX, 1, &b.face, parts,
                         b.maxParts, &count, work.data(), int(work.size() * 4)),
              KFACE_ERR_ARGUMENT) << b.what;
    EXPECT_EQ(dict.bytes(), before) << b.what;
  }
}

// A checker centred on the planted face's feature at the given spread and threshold.
CheckerModelDesc PlantedChecker(const KFacePartPoint* parts, float sigma, float threshold, float offset = 0) {
  KFacePart p[4];
  for (int k = 0; k < 4; ++k) p[k] = {KFacePart::kNone, parts[k].x, parts[k].y, 0};
  KFaceCandidate face;
  float mean[9];
  KFacePartsChecker::feature(face, p[0], p[1], p[2], p[3], mean);
  mean[5] += offset;
  CheckerModelDesc m;
  m.threshold = threshold;
  m.means = {std::vector<float>(mean, mean + 9)};
  std::vector<float> prec(81, 0.0f);
  for (int i = 0; i < 9; ++i) prec[i * 9 + i] = 1 / (sigma * sigma);
  m.precisions = {prec};
  m.constants = {float(-4.5 * 1.8378770664093453 - 9 * std::log(double(sigma)))};
  return m;
}

TEST(PartsLocation, ExWithChecker) {
  const Scene s = MakeScene(160, 120, 2, 0);
  Blob dict(WritePartsBlob(PlantedPartsModel()));
  const Call plain = RunParts(dict, s);
  ASSERT_EQ(plain.result, 0u);
  const int need = kFacePartsGetWorkingMemorySize(kW, kH, kW, dict.dict());
  std::vector<uint32_t> work(size_t(need) / 4 + 1);
  struct Case {
    const char* what;
    float sigma, threshold, offset;
    int count;
  } cases[] = {
      {"accepting checker", 0.02f, 0, 0, 4},
      // A checker whose own threshold takes anything still needs 11.0: the planted
      // face lies 10 spreads from its mean.
      {"far checker with open threshold", 0.02f, -1e30f, 0.2f, 0},
  };
  for (const Case& c : cases) {
    Blob checker(WriteCheckerBlob(PlantedChecker(plain.parts.data(), c.sigma, c.threshold, c.offset)));
    std::vector<KFacePartPoint> parts(6, KFacePartPoint{7, 7, 7, 7});
    int count = -1;
    ASSERT_EQ(kFacePartsEx(s.image.data(), kW, kH, kW, dict.dict(), checker.dict(), 1, 1, &s.face, parts.data(),
                           6, &count, work.data(), need), 0u) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(parts[k].type, c.count ? k + 1 : 0) << c.what;
      if (c.count) {
        EXPECT_LE(ErrorOf(s, parts[k], k), 1.0f) << c.what;
      }
    }
    EXPECT_EQ(parts[4].type, 7) << c.what;  // beyond record 3 nothing is touched
  }
  // The search accepts a log-likelihood above 11 whatever the dictionary's threshold: a
  // flat checker (zero precision) scores its constant for every combination.
  for (float constant : {11.0f, std::nextafter(11.0f, 12.0f)}) {
    CheckerModelDesc flat = PlantedChecker(plain.parts.data(), 0.02f, -1e30f);
    flat.precisions = {std::vector<float>(81, 0)};
    flat.constants = {constant};
    Blob checker(WriteCheckerBlob(flat));
    std::vector<KFacePartPoint> parts(4);
    int count = -1;
    ASSERT_EQ(kFacePartsEx(s.image.data(), kW, kH, kW, dict.dict(), checker.dict(), 1, 1, &s.face, parts.data(), 4,
                           &count, work.data(), need), 0u);
    EXPECT_EQ(count, constant == 11.0f ? 0 : 4) << constant;
  }
  // Two yaw groups (one reference, eight entries) feed each list; every list is sorted by
  // part score before the search, so the first combination takes each list's best part:
  // here eye A of the second group (anchored further right), as its first group's entry
  // halves its scores with a doubled score scale.
  {
    auto groups = PlantedPartsModel();
    groups.references = {3.0f};
    for (int k = 0; k < 4; ++k) groups.entries.push_back(groups.entries[k]);
    groups.entries[0].detector.scoreScale *= 2;
    groups.entries[4].anchor[0] = 0.6f;
    Blob groupDict(WritePartsBlob(groups));
    auto alone = PlantedPartsModel();
    alone.entries[0].anchor[0] = 0.6f;
    Blob aloneDict(WritePartsBlob(alone));
    const Call best = RunParts(aloneDict, s);
    ASSERT_EQ(best.result, 0u);
    CheckerModelDesc flat = PlantedChecker(plain.parts.data(), 0.02f, 0);
    flat.precisions = {std::vector<float>(81, 0)};
    flat.constants = {12};
    Blob checker(WriteCheckerBlob(flat));
    const int groupNeed = kFacePartsGetWorkingMemorySize(kW, kH, kW, groupDict.dict());
    std::vector<uint32_t> groupWork(size_t(groupNeed) / 4 + 1);
    std::vector<KFacePartPoint> parts(4);
    int count = -1;
    ASSERT_EQ(kFacePartsEx(s.image.data(), kW, kH, kW, groupDict.dict(), checker.dict(), 1, 1, &s.face, parts.data(),
                           4, &count, groupWork.data(), groupNeed), 0u);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(parts[0].x, best.parts[0].x);
    EXPECT_EQ(parts[0].score, best.parts[0].score);
  }
  // Without a checker kFacePartsEx is kFaceParts.
  std::vector<KFacePartPoint> parts(4);
  int count = 0;
  ASSERT_EQ(kFacePartsEx(s.image.data(), kW, kH, kW, dict.dict(), nullptr, 1, 1, &s.face, parts.data(), 4,
                         &count, work.data(), need), 0u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(0, std::memcmp(parts.data(), plain.parts.data(), 4 * sizeof(KFacePartPoint)));
}

// With a checker, entry i feeds list i mod L of the search's four lists, L = E / (R + 1):
// a dictionary giving L of 0 (a division by zero) or above 4 (a list past the four) is
// refused as a dictionary fault, before the working memory is looked at; 1 and 4 pass.
TEST(PartsLocation, ExRefusesListCountOutsideOneToFour) {
  const Scene s = MakeScene(160, 120, 2, 0);
  Blob dict(WritePartsBlob(PlantedPartsModel()));
  const Call plain = RunParts(dict, s);
  ASSERT_EQ(plain.result, 0u);
  Blob checker(WriteCheckerBlob(PlantedChecker(plain.parts.data(), 0.02f, 0)));
  struct Case {
    const char* what;
    int entries;
    std::vector<float> references;
    bool refused;
  } cases[] = {
      {"L 0: four entries, four references", 4, {0.1f, 0.2f, 0.3f, 0.4f}, true},
      {"L 1: four entries, three references", 4, {0.1f, 0.2f, 0.3f}, false},
      {"L 4: four entries, no reference", 4, {}, false},
      {"L 5: five entries, no reference", 5, {}, true},
      {"L 8: eight entries, no reference", 8, {}, true},
  };
  for (const Case& c : cases) {
    auto m = PlantedPartsModel();
    for (int k = 4; k < c.entries; ++k) m.entries.push_back(m.entries[k % 4]);
    m.references = c.references;
    Blob blob(WritePartsBlob(m));
    const int need = kFacePartsGetWorkingMemorySize(kW, kH, kW, blob.dict());
    ASSERT_GT(need, 0) << c.what;
    std::vector<uint32_t> work(size_t(need) / 4 + 1);
    std::vector<KFacePartPoint> parts(4);
    int count = -1;
    EXPECT_EQ(kFacePartsEx(s.image.data(), kW, kH, kW, blob.dict(), checker.dict(), 1, 1, &s.face, parts.data(),
                           4, &count, work.data(), need),
              c.refused ? KFACE_ERR_DICTIONARY : 0u)
        << c.what;
    EXPECT_EQ(kFacePartsEx(s.image.data(), kW, kH, kW, blob.dict(), checker.dict(), 1, 1, &s.face, parts.data(),
                           4, &count, nullptr, 0),
              c.refused ? KFACE_ERR_DICTIONARY : KFACE_ERR_WORKMEM)
        << c.what;
  }
}

// The working memory's node stores keep their 4-byte alignment whatever the image's
// odd sizes, and an exactly sized block keeps its 64 candidate nodes.
TEST(PartsLocation, WorkingMemoryLayout) {
  Blob dict(WritePartsBlob(PlantedPartsModel()));
  KFacePartsModel model;
  ASSERT_EQ(GetPartsDictionary(dict.dict(), &model), 0u);
  for (int height : {239, 240}) {
    for (int stride : {321, 323}) {
      const uint64_t need = KFacePartsLocator::workingMemorySize(320, height, stride, model);
      const uint64_t detector = KFaceScanDetector::workSize(64, 64, 64, 20, true);
      EXPECT_EQ(need, detector + 64 * 64 + 3072 + uint64_t(stride) * height / 2);
      EXPECT_EQ(kFacePartsGetWorkingMemorySize(320, height, stride, dict.dict()), int(need + 6144));
    }
  }
  // On two rows a stride of s asks for s more bytes: the largest need an int holds is
  // reported, one byte more is not.
  const int fixed = int(KFaceScanDetector::workSize(64, 64, 64, 20, true)) + 64 * 64 + 3072 + 6144;
  EXPECT_EQ(kFacePartsGetWorkingMemorySize(1, 2, INT32_MAX - fixed, dict.dict()), INT32_MAX);
  EXPECT_EQ(kFacePartsGetWorkingMemorySize(1, 2, INT32_MAX - fixed + 1, dict.dict()), 0);
  Blob allp(WritePartsBlob(PlantedPartsModel("ALLP")));
  const int fixedAll = fixed - 6144 + 2640;
  EXPECT_EQ(kFaceAllPartsGetWorkingMemorySize(1, 2, INT32_MAX - fixedAll, allp.dict()), INT32_MAX);
  EXPECT_EQ(kFaceAllPartsGetWorkingMemorySize(1, 2, INT32_MAX - fixedAll + 1, allp.dict()), 0);
}

}  // namespace
}  // namespace compactface
