#include "compactface/identify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "compactface/dictionary_writer.h"

namespace compactface {
namespace {

using Record = std::array<uint8_t, 16>;

Record Rect(int x, int y, int w, int h, uint16_t divisor = 1, bool tilted = false) {
  Record r{};
  r[0] = tilted ? 16 : 0;
  r[2] = uint8_t(divisor), r[3] = uint8_t(divisor >> 8);
  r[4] = uint8_t(x), r[5] = uint8_t(y), r[6] = uint8_t(w), r[7] = uint8_t(h);
  return r;
}

Record WithSub(Record r, int weight, int x, int y, int w, int h) {
  const int j = r[0] & 15;
  r[0] = uint8_t((r[0] & 0xF0) | (j + 1));
  r[1] = uint8_t(int8_t(weight));
  r[8 + j] = uint8_t(x), r[10 + j] = uint8_t(y), r[12 + j] = uint8_t(w), r[14 + j] = uint8_t(h);
  return r;
}

// A 16 x 16 depth-map dictionary (flat face), two blocks of three features.
IdentifyModelDesc SmallModel() {
  IdentifyModelDesc m;
  m.width = m.height = 16, m.kind = 2;
  m.blocks = 2, m.per = 3, m.jitterX = 1, m.jitterY = 1;
  m.records = {Rect(1, 1, 6, 6, 36), Rect(8, 1, 6, 6, 36), WithSub(Rect(1, 8, 14, 6, 84), -2, 1, 8, 7, 6),
               Rect(2, 2, 4, 4, 16), Rect(8, 2, 2, 2, 8, true), Rect(4, 9, 3, 3, 18, true)};
  m.weights = {1.0f, 2.0f}, m.thresholds = {0.5f, 0.5f};
  m.W1 = m.H1 = 32, m.W2 = m.H2 = 16;
  m.depth.assign(256, 20);
  return m;
}


TEST(IntegralTables, SumsAgainstBruteForce) {
  std::mt19937 rng(7);
  const int W = 11, H = 9;
  std::vector<uint8_t> img(W * H);
  for (auto& v : img) v = uint8_t(rng());
  std::vector<uint8_t> ii(4 * W * H), tt(4 * W * H);
  buildIntegralImage(img.data(), W, H, ii.data());
  buildTiltedIntegralImage(img.data(), W, H, tt.data());
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int h = 0; y + h <= H; ++h) {
        for (int w = 0; x + w <= W; ++w) {
          int want = 0;
          for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) want += img[j * W + i];
          ASSERT_EQ(rectSum(ii.data(), W, x, y, w, h), want) << x << "," << y << " " << w << "x" << h;
        }
      }
      // The 45-degree table is the sum over the upward triangle clipped to the image.
      int tri = 0;
      for (int j = 0; j <= y; ++j)
        for (int i = 0; i < W; ++i) tri += std::abs(i - x) <= y - j ? img[j * W + i] : 0;
      int32_t t;
      std::memcpy(&t, tt.data() + 4 * (y * W + x), 4);
      ASSERT_EQ(t, tri) << x << "," << y;
    }
  }
  // A tilted rectangle w x h covers 2wh pixels: on a uniform image its sum says so.
  std::vector<uint8_t> ones(W * H, 1);
  buildTiltedIntegralImage(ones.data(), W, H, tt.data());
  const int cases[][4] = {{4, 0, 1, 1}, {4, 0, 2, 2}, {5, 1, 3, 2}, {3, 2, 1, 3}};
  for (const auto& c : cases) EXPECT_EQ(tiltedRectSum(tt.data(), W, c[0], c[1], c[2], c[3]), 2 * c[2] * c[3]);
}

TEST(RectFeatures, RoundingAndLimits) {
  const int W = 16, H = 16;
  std::vector<uint8_t> ones(W * H, 1), ii(4 * W * H);
  buildIntegralImage(ones.data(), W, H, ii.data());
  struct Case {
    Record r;
    int8_t want;
    const char* what;
  } cases[] = {
      {WithSub(Rect(0, 0, 3, 1, 10), -1, 0, 0, 10, 3), -2, "-2.7 -> -2"},
      {Rect(0, 0, 5, 5, 10), 3, "2.5 -> 3"},
      {Rect(0, 0, 10, 10, 5), 20, "20"},
      {Rect(0, 0, 10, 10, 1), 127, "100 stays"} ,
      {Rect(0, 0, 16, 13, 1), 127, "208 -> 127"},
      {WithSub(Rect(0, 0, 1, 1, 2), -1, 0, 0, 16, 16), -127, "-127.5 -> -127"},
      {WithSub(Rect(0, 0, 1, 1, 1), -2, 0, 0, 16, 16), -127, "-511 -> -127"},
  };
  cases[3].want = 100;
  for (const Case& c : cases) EXPECT_EQ(rectFeature(ii.data(), W, c.r.data(), 0, 0, false), c.want) << c.what;
  // Jitter sums every shift: 3 x 3 shifts of a 2 x 2 rectangle on ones, divisor 36 -> 1.
  EXPECT_EQ(rectFeature(ii.data(), W, Rect(4, 4, 2, 2, 36).data(), 1, 1, false), 1);
}

// The value is defined by float additions in a fixed order; on bright images with large
// rectangles, weights and jitter the partial sums pass 2^24 and the float order rounds.
// rectFeature must give that order's result on small and large sums alike.
TEST(RectFeatures, FloatOrderOnLargeSums) {
  const int W = 64, H = 64;
  std::mt19937 rng(41);
  std::vector<uint8_t> img(W * H), ii(4 * W * H), tt(4 * W * H);
  for (auto& v : img) v = uint8_t(200 + rng() % 56);
  buildIntegralImage(img.data(), W, H, ii.data());
  buildTiltedIntegralImage(img.data(), W, H, tt.data());
  int large = 0;
  for (int n = 0; n < 4000; ++n) {
    const bool tilted = n % 2 == 1;
    const int j = int(rng() % 4);
    const int w = 1 + int(rng() % 14), h = 1 + int(rng() % 14);
    Record r = tilted ? Rect(h + j + int(rng() % (W - w - 2 * h - 2 * j)), j + int(rng() % (H - w - h - 2 * j)),
                             w, h, uint16_t(1 + rng() % 60000), true)
                      : Rect(j + int(rng() % (W - w - 2 * j)), j + int(rng() % (H - h - 2 * j)), w, h,
                             uint16_t(1 + rng() % 60000));
    const int weight = int(int8_t(uint8_t(rng())));
    r = WithSub(r, weight, r[4], r[5], w, h);
    r = WithSub(r, weight, r[4], r[5], w / 2 + 1, h);
    const uint8_t* table = tilted ? tt.data() : ii.data();
    float sum = 0.0f, magnitude = 0.0f;
    for (int dy = -j; dy <= j; ++dy) {
      for (int dx = -j; dx <= j; ++dx) {
        auto rs = [&](int x, int y, int rw, int rh) {
          return float(tilted ? tiltedRectSum(table, W, x, y, rw, rh) : rectSum(table, W, x, y, rw, rh));
        };
        sum += rs(r[4] + dx, r[5] + dy, r[6], r[7]);
        magnitude += std::fabs(rs(r[4] + dx, r[5] + dy, r[6], r[7]));
        for (int s = 0; s < 2; ++s) {
          const float q = float(weight) * rs(r[8 + s] + dx, r[10 + s] + dy, r[12 + s], r[14 + s]);
          sum += q, magnitude += std::fabs(q);
        }
      }
    }
    large += magnitude >= 16777216.0f;
    const float v = sum / float(r[2] | (r[3] << 8));
    const int8_t want = v > 127.0f ? 127 : v < -127.0f ? -127 : int8_t(int(v + 0.5f));
    ASSERT_EQ(rectFeature(table, W, r.data(), j, j, tilted), want) << n;
  }
  EXPECT_GT(large, 500);  // both paths were taken
}

TEST(Identifier, BlockMeanCosineAndAverage) {
  struct Case {
    std::vector<int8_t> in, out;
  } cases[] = {
      {{9, 9, 9, 9}, {0, 0, 0, 0}},
      {{127, -127, -3}, {-128, -126, -2}},  // mean -1; 127 + 1 wraps
      {{1, 2}, {0, 1}},                     // mean 3 / 2 = 1
      {{-1, -2}, {0, -1}},                  // mean -3 / 2 = -1 (towards zero)
  };
  for (Case c : cases) {
    KFaceIdentifier::removeBlockMean(c.in.data(), int(c.in.size()));
    EXPECT_EQ(c.in, c.out);
  }
  const int8_t a[3] = {1, 2, 3}, b[3] = {2, 4, 6}, z[3] = {0, 0, 0}, m[3] = {-1, -2, -3};
  EXPECT_FLOAT_EQ(KFaceIdentifier::blockCosine(a, b, 3), 1.0f);
  EXPECT_FLOAT_EQ(KFaceIdentifier::blockCosine(a, m, 3), -1.0f);
  EXPECT_EQ(KFaceIdentifier::blockCosine(a, z, 3), 0.0f);
  EXPECT_EQ(KFaceIdentifier::blockCosine(a, b, 0), 0.0f);
  int8_t d[3] = {10, -10, 5};
  const int8_t s[3] = {1, 2, -7};
  KFaceIdentifier::averageInto(d, s, 3, 2);  // (2 * d + s) / 3
  EXPECT_EQ(d[0], 7);
  EXPECT_EQ(d[1], -6);
  EXPECT_EQ(d[2], 1);
}

// The small model cut to `width` columns: one-pixel records and no jitter, so that only
// the width can refuse it.
void NarrowModel(IdentifyModelDesc& m, int width) {
  m.width = width, m.W2 = width, m.W1 = 2 * width;
  m.jitterX = m.jitterY = 0;
  m.depth.resize(size_t(width) * 16);
  m.records.assign(6, Rect(0, 0, 1, 1));
}

TEST(IdentifyDictionary, RelocationAndRefusals) {
  auto good = WriteIdentifyBlob(SmallModel());
  void* body = nullptr;
  ASSERT_EQ(_kFaceIdentifyGetDict(good.data(), &body), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(body), good.data() + 20);
  uint32_t flag;
  std::memcpy(&flag, good.data() + 16, 4);
  EXPECT_EQ(flag, 1u);
  auto again = good;
  ASSERT_EQ(_kFaceIdentifyGetDict(again.data(), &body), 0u);
  EXPECT_EQ(again, good);
  IdentifyModelDesc rf2 = SmallModel();
  rf2.rf02 = true;
  auto b2 = WriteIdentifyBlob(rf2);
  ASSERT_EQ(_kFaceIdentifyGetDict(b2.data(), &body), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(body), b2.data() + 32);

  struct Case {
    const char* what;
    void (*mutate)(IdentifyModelDesc&);
  } cases[] = {
      // The 45-degree table reads column W - 2.
      {"width 1", [](IdentifyModelDesc& m) { NarrowModel(m, 1); }},
      {"rectangle past the right edge with jitter", [](IdentifyModelDesc& m) { m.records[1] = Rect(10, 1, 6, 6, 36); }},
      {"rectangle before the left edge with jitter", [](IdentifyModelDesc& m) { m.records[0] = Rect(0, 1, 6, 6, 36); }},
      {"sub-rectangle outside", [](IdentifyModelDesc& m) { m.records[2] = WithSub(Rect(1, 8, 14, 6, 84), -2, 10, 8, 7, 6); }},
      {"tilted rectangle outside", [](IdentifyModelDesc& m) { m.records[4] = Rect(1, 2, 2, 2, 8, true); }},
      // A third sub-rectangle would be read past its 16-byte record (no jitter, so that
      // only the count refuses it).
      {"three sub-rectangles", [](IdentifyModelDesc& m) { m.records[0][0] = 3; m.jitterX = m.jitterY = 0; }},
      {"divisor 0", [](IdentifyModelDesc& m) { m.records[3][2] = m.records[3][3] = 0; }},
      {"per 0", [](IdentifyModelDesc& m) { m.per = 0; m.blocks = 6; m.records.resize(0); }},
      {"vector longer than a gallery record", [](IdentifyModelDesc& m) { m.blocks = 1366; m.records.assign(4098, Rect(2, 2, 2, 2)); }},
      {"normaliser kind 3", [](IdentifyModelDesc& m) { m.kind = 3; }},
      {"depth grid not the image", [](IdentifyModelDesc& m) { m.W2 = 8; m.H2 = 32; }},
      {"depth divisor 0", [](IdentifyModelDesc& m) { m.divisor = 0; }},
      {"point model with a warp under twice the grid", [](IdentifyModelDesc& m) {
         m.kind = 1; m.W1 = 31;
         for (int i = 0; i < 256; ++i) m.X.push_back(i % 16 + 0.5f), m.Y.push_back(i / 16 + 0.5f), m.Z.push_back(0);
       }},
      {"point model with a point outside its cell", [](IdentifyModelDesc& m) {
         m.kind = 1;
         for (int i = 0; i < 256; ++i) m.X.push_back(i % 16 + 0.5f), m.Y.push_back(i / 16 + 0.5f), m.Z.push_back(0);
         m.X[17] = 3.5f;
       }},
  };
  for (const Case& c : cases) {
    IdentifyModelDesc m = SmallModel();
    c.mutate(m);
    auto blob = WriteIdentifyBlob(m);
    const auto before = blob;
    ASSERT_EQ(_kFaceIdentifyGetDict(blob.data(), &body), KFACE_ERR_DICTIONARY) << c.what;
    EXPECT_EQ(blob, before) << c.what;
  }
  // Width 2, the narrowest that gives the 45-degree table its column W - 2, is accepted.
  IdentifyModelDesc narrow = SmallModel();
  NarrowModel(narrow, 2);
  auto narrowBlob = WriteIdentifyBlob(narrow);
  EXPECT_EQ(_kFaceIdentifyGetDict(narrowBlob.data(), &body), 0u);
  // A point model that is well formed is accepted.
  IdentifyModelDesc pm = SmallModel();
  pm.kind = 1;
  for (int i = 0; i < 256; ++i) pm.X.push_back(i % 16 + 0.5f), pm.Y.push_back(i / 16 + 0.5f), pm.Z.push_back(0);
  auto pb = WriteIdentifyBlob(pm);
  EXPECT_EQ(_kFaceIdentifyGetDict(pb.data(), &body), 0u);
  // Truncated blobs, a wrong trailing size and a relocated slot that was changed.
  for (size_t cut : {size_t(24), size_t(60), good.size() - 4}) {
    auto t = WriteIdentifyBlob(SmallModel());
    t.resize(cut);
    const uint32_t size = uint32_t(cut);
    std::memcpy(t.data() + 4, &size, 4);
    std::memcpy(t.data() + cut - 4, &size, 4);
    EXPECT_EQ(_kFaceIdentifyGetDict(t.data(), &body), KFACE_ERR_DICTIONARY) << cut;
  }
  auto moved = good;
  moved[20 + 28] ^= 4;
  EXPECT_EQ(_kFaceIdentifyGetDict(moved.data(), &body), KFACE_ERR_DICTIONARY);
}

struct Face {
  std::vector<uint8_t> img;
  int W = 160, H = 160;
  KFaceDetectionResult box{0.25f, 0.25f, 0.5f, 0.5f, 0, 0, 0, 100};
  KFacePartPoint parts[4];
  explicit Face(uint32_t seed) : img(160 * 160) {
    std::mt19937 rng(seed);
    for (auto& v : img) v = uint8_t(rng() % 200);
    // eyes 30.5 apart, nose 34 and mouth 68 below at scale 0.5: a frontal face
    const float mx = 80, my = 64, s = 0.5f;
    const float px[4] = {mx - 30.5f * s, mx + 30.5f * s, mx, mx};
    const float py[4] = {my, my, my + 34 * s, my + 68 * s};
    for (int i = 0; i < 4; ++i) parts[i] = {i + 1, (px[i] / W - box.x) / box.width, (py[i] / H - box.y) / box.height, 1};
  }
};

TEST(IdentifyApi, FeatureErrorsAndPose) {
  auto dict = WriteIdentifyBlob(SmallModel());
  Face f(3);
  const int need = kFaceIdentifyGetWorkingMemorySize(f.W, f.H, f.W, dict.data());
  // 9 W H + round8(W1 H1) + max(4 W1 H1 + 14 n, stride * height / 2)
  EXPECT_EQ(need, 9 * 256 + 1024 + std::max(4 * 1024 + 14 * 256, 160 * 160 / 2));
  EXPECT_EQ(kFaceIdentifyGetWorkingMemorySize(f.W, f.H, f.W - 1, dict.data()), 0);
  // On a small image the normaliser's own area decides: 4 W1 H1 + 14 n for the depth map,
  // 18 n for the point model; the largest need an int holds is still reported.
  EXPECT_EQ(kFaceIdentifyGetWorkingMemorySize(1, 2, 2, dict.data()), 9 * 256 + 1024 + 4 * 1024 + 14 * 256);
  IdentifyModelDesc pointModel = SmallModel();
  pointModel.kind = 1;
  for (int i = 0; i < 256; ++i) {
    pointModel.X.push_back(i % 16 + 0.5f), pointModel.Y.push_back(i / 16 + 0.5f), pointModel.Z.push_back(0);
  }
  auto pointDict = WriteIdentifyBlob(pointModel);
  EXPECT_EQ(kFaceIdentifyGetWorkingMemorySize(1, 2, 2, pointDict.data()), 9 * 256 + 1024 + 18 * 256);
  const int fixed = 9 * 256 + 1024;  // a stride of s on two rows asks for s more bytes
  EXPECT_EQ(kFaceIdentifyGetWorkingMemorySize(1, 2, INT32_MAX - fixed, dict.data()), INT32_MAX);
  EXPECT_EQ(kFaceIdentifyGetWorkingMemorySize(1, 2, INT32_MAX - fixed + 1, dict.data()), 0);
  std::vector<uint8_t> work(need + 1);
  int8_t feat[6], feat2[6];
  ASSERT_EQ(kFaceIdentifyGetFeature(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, f.parts, 4,
                                    feat, work.data() + 1, need),
            0u);
  // Deterministic, and block means removed.
  ASSERT_EQ(kFaceIdentifyGetFeature(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, f.parts, 4,
                                    feat2, work.data(), need),
            0u);
  EXPECT_EQ(0, std::memcmp(feat, feat2, 6));
  for (int b = 0; b < 2; ++b) EXPECT_LE(std::abs(feat[3 * b] + feat[3 * b + 1] + feat[3 * b + 2]), 3);
  // A first byte of exactly 16 is a tilted record without sub-rectangles: the same as
  // that record with one sub-rectangle of weight 0 (first byte 17). The divisor keeps
  // the value below the limit, where a tilted and an upright sum differ.
  IdentifyModelDesc bare = SmallModel(), withSub = SmallModel();
  bare.records[4] = Rect(8, 2, 2, 2, 200, true);
  withSub.records[4] = WithSub(bare.records[4], 0, 8, 2, 2, 2);
  ASSERT_EQ(bare.records[4][0], 16);
  ASSERT_EQ(withSub.records[4][0], 17);
  auto bareDict = WriteIdentifyBlob(bare), subDict = WriteIdentifyBlob(withSub);
  ASSERT_EQ(kFaceIdentifyGetFeature(f.img.data(), f.W, f.H, f.W, bareDict.data(), &f.box, f.parts, 4,
                                    feat, work.data(), need),
            0u);
  ASSERT_EQ(kFaceIdentifyGetFeature(f.img.data(), f.W, f.H, f.W, subDict.data(), &f.box, f.parts, 4,
                                    feat2, work.data(), need),
            0u);
  EXPECT_EQ(0, std::memcmp(feat, feat2, 6));

  KFacePartPoint three[4] = {f.parts[0], f.parts[1], f.parts[2], {5, 0.5f, 0.5f, 1}};
  KFacePartPoint zeroType[5] = {{0, 0, 0, 0}, f.parts[0], f.parts[1], f.parts[2], f.parts[3]};
  struct Case {
    const char* what;
    const uint8_t* image;
    int stride;
    const KFacePartPoint* parts;
    int count;
    int workSize;
    uint32_t want;
    bool noFeature = false, notDict = false, noWork = false;
  } cases[] = {
      {"null image", nullptr, f.W, f.parts, 4, need, KFACE_ERR_ARGUMENT},
      {"null feature", f.img.data(), f.W, f.parts, 4, need, KFACE_ERR_ARGUMENT, true},
      // Two faults at once: the earlier check decides.
      {"feature before the dictionary", f.img.data(), f.W, f.parts, 4, need, KFACE_ERR_ARGUMENT, true, true},
      {"dictionary before memory", f.img.data(), f.W, f.parts, 4, need, KFACE_ERR_DICTIONARY, false, true, true},
      {"memory before the part count", f.img.data(), f.W, f.parts, 0, need, KFACE_ERR_WORKMEM, false, false, true},
      {"memory before the part types", f.img.data(), f.W, three, 4, need, KFACE_ERR_WORKMEM, false, false, true},
      {"width over stride", f.img.data(), f.W - 1, f.parts, 4, need, KFACE_ERR_ARGUMENT},
      {"null parts", f.img.data(), f.W, nullptr, 4, need, KFACE_ERR_ARGUMENT},
      {"too little memory", f.img.data(), f.W, f.parts, 4, need - 1, KFACE_ERR_WORKMEM},
      {"no parts", f.img.data(), f.W, f.parts, 0, need, KFACE_ERR_PARTS},
      {"three types and a type 5", f.img.data(), f.W, three, 4, need, KFACE_ERR_PARTS},
      {"type 0 ignored", f.img.data(), f.W, zeroType, 5, need, 0u},
  };
  for (const Case& c : cases) {
    int8_t out[6] = {1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> notDict(64, 0);
    EXPECT_EQ(kFaceIdentifyGetFeature(c.image, f.W, f.H, c.stride, c.notDict ? notDict.data() : dict.data(), &f.box,
                                      c.parts, c.count, c.noFeature ? nullptr : out,
                                      c.noWork ? nullptr : work.data(), c.workSize),
              c.want)
        << c.what;
    if (c.want) {
      EXPECT_EQ(out[0], 1) << c.what;
    }
  }
  // The normalised pose is {0, 0, 0}: a range that holds 0, even only at one of its ends,
  // accepts every face; one that leaves out 0 refuses it and the feature stays untouched.
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct Range {
    const char* what;
    float pitchMin, pitchMax, yawMin, yawMax;
    uint32_t want;
  } ranges[] = {
      {"both ranges exactly 0", 0, 0, 0, 0, 0u},
      {"yaw minimum above 0", -1, 1, 0.1f, 1, KFACE_ERR_POSE},
      {"yaw maximum below 0", -1, 1, -1, -tiny, KFACE_ERR_POSE},
      {"pitch minimum above 0", tiny, 1, -1, 1, KFACE_ERR_POSE},
      {"pitch maximum below 0", -1, -tiny, -1, 1, KFACE_ERR_POSE},
  };
  int8_t out[6] = {1, 1, 1, 1, 1, 1};
  for (const Range& r : ranges) {
    IdentifyModelDesc m = SmallModel();
    m.pitchMin = r.pitchMin, m.pitchMax = r.pitchMax, m.yawMin = r.yawMin, m.yawMax = r.yawMax;
    auto picky = WriteIdentifyBlob(m);
    int8_t got[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(kFaceIdentifyGetFeature(f.img.data(), f.W, f.H, f.W, picky.data(), &f.box, f.parts, 4,
                                      got, work.data(), need),
              r.want) << r.what;
    if (r.want) {
      EXPECT_EQ(got[0], 1) << r.what;
    }
  }
  // A degenerate face (all parts on one point) is an argument error, not a crash.
  KFacePartPoint same[4];
  for (int i = 0; i < 4; ++i) same[i] = {i + 1, 0.5f, 0.5f, 1};
  EXPECT_EQ(kFaceIdentifyGetFeature(f.img.data(), f.W, f.H, f.W, dict.data(), &f.box, same, 4,
                                    out, work.data(), need),
            KFACE_ERR_ARGUMENT);
}

// Parts in image pixels: X = (face.width x part.x + face.x) x width, Y by the height;
// types other than 1 to 4 are skipped, a later part of a type replaces the earlier one.
// Extraction statuses map to the result codes.
TEST(IdentifyApi, PartPointsAndStatusCodes) {
  const KFaceDetectionResult face{0.25f, 0.2f, 0.5f, 0.4f, 0, 0, 0, 0};
  const KFacePartPoint parts[6] = {{1, 0.5f, 0.5f, 1}, {2, 0.75f, 0.25f, 1}, {3, 0, 1, 1},
                                   {0, 0.9f, 0.9f, 1}, {4, 1, 0, 1}, {1, 0.25f, 0.75f, 1}};
  FacePoint p[4];
  ASSERT_TRUE(PartImagePoints(face, parts, 6, 200, 100, p));
  EXPECT_FLOAT_EQ(p[0].x, (0.5f * 0.25f + 0.25f) * 200);  // the later eye A
  EXPECT_FLOAT_EQ(p[0].y, (0.4f * 0.75f + 0.2f) * 100);
  EXPECT_FLOAT_EQ(p[1].x, 125);
  EXPECT_FLOAT_EQ(p[1].y, 30);
  EXPECT_FLOAT_EQ(p[2].x, 50);
  EXPECT_FLOAT_EQ(p[2].y, 60);
  EXPECT_FLOAT_EQ(p[3].x, 150);
  EXPECT_FLOAT_EQ(p[3].y, 20);
  EXPECT_FALSE(PartImagePoints(face, parts, 4, 200, 100, p));  // no mouth among the first four
  const struct {
    int status;
    uint32_t code;
  } statuses[] = {{0, 0u}, {-6, KFACE_ERR_POSE}, {-4, KFACE_ERR_DICTIONARY}, {-1, KFACE_ERR_WORKMEM},
                  {-2, KFACE_ERR_WORKMEM}, {-3, KFACE_ERR_ARGUMENT}, {-5, KFACE_ERR_ARGUMENT}};
  for (const auto& s : statuses) EXPECT_EQ(ExtractionResult(s.status), s.code) << s.status;
}

TEST(IdentifyApi, SimilarityVotesTiesAndNaN) {
  IdentifyModelDesc m = SmallModel();
  m.bias = 0.25f, m.scoreScale = 2.0f;
  auto dict = WriteIdentifyBlob(m);
  std::vector<int8_t> gallery(4 * kGalleryStride, 0);
  const int8_t q[6] = {1, 2, 3, -5, 0, 5};
  auto put = [&](int i, std::array<int8_t, 6> v) { std::memcpy(&gallery[i * kGalleryStride], v.data(), 6); };
  put(0, {1, 2, 3, 5, 0, -5});   // block 0 agrees (weight 1), block 1 opposes
  put(1, {2, 4, 6, -10, 0, 10}); // both blocks agree: weights 1 + 2
  put(2, {1, 2, 3, -5, 0, 5});   // the same score: a tie with entry 1
  put(3, {0, 0, 0, 0, 0, 0});    // no votes
  float best = -1, scores[4];
  int index = -9;
  ASSERT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 4, dict.data(), &best, &index, scores), 0u);
  // entry 0: cos(block 0) = 1 > 0.5 votes 1; block 1 cos -1. (0.25 + 1) * 2
  EXPECT_FLOAT_EQ(scores[0], 2.5f);
  EXPECT_FLOAT_EQ(scores[1], (0.25f + 1 + 2) * 2);
  EXPECT_FLOAT_EQ(scores[2], scores[1]);
  EXPECT_FLOAT_EQ(scores[3], 0.5f);
  EXPECT_EQ(index, 1);  // the first of equal scores wins
  EXPECT_FLOAT_EQ(best, 6.5f);
  // A block cosine just at its threshold gives no vote (the threshold must be exceeded).
  const int8_t half[6] = {1, 0, 0, 1, 0, 0};
  put(0, {1, 1, 0, 1, 0, 0});  // block 0: cos 1/sqrt(2) ~ 0.707 > 0.5; block 1: cos 1
  ASSERT_EQ(kFaceIdentifySimilarity(half, gallery.data(), 1, dict.data(), &best, &index, scores), 0u);
  EXPECT_FLOAT_EQ(scores[0], (0.25f + 3) * 2);
  // An all-zero block has cosine 0: at a threshold of 0 it gives no vote.
  IdentifyModelDesc zm = SmallModel();
  zm.bias = 0.25f, zm.scoreScale = 2.0f, zm.thresholds = {0.0f, 0.5f};
  auto zeroDict = WriteIdentifyBlob(zm);
  const int8_t blank[6] = {0, 0, 0, 1, 0, 0};
  put(0, {0, 0, 0, 1, 0, 0});
  ASSERT_EQ(kFaceIdentifySimilarity(blank, gallery.data(), 1, zeroDict.data(), &best, &index, scores), 0u);
  EXPECT_FLOAT_EQ(scores[0], (0.25f + 2) * 2);

  // The search starts from the lowest float: a score equal to it is no match, one just
  // above it is.
  for (float bias : {-3.4028235e38f, std::nextafter(-3.4028235e38f, 0.0f)}) {
    IdentifyModelDesc low = SmallModel();
    low.bias = bias, low.scoreScale = 1, low.thresholds = {2, 2};
    auto lowDict = WriteIdentifyBlob(low);
    best = 7, index = 7;
    ASSERT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 1, lowDict.data(), &best, &index, nullptr), 0u);
    EXPECT_EQ(index, bias == -3.4028235e38f ? 7 : 0) << bias;
  }

  // Every score NaN (a NaN weight): best and index untouched, success.
  IdentifyModelDesc nm = SmallModel();
  nm.bias = NAN;
  auto nanDict = WriteIdentifyBlob(nm);
  best = 7, index = 7;
  EXPECT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 4, nanDict.data(), &best, &index, scores), 0u);
  EXPECT_EQ(best, 7);
  EXPECT_EQ(index, 7);
  EXPECT_TRUE(std::isnan(scores[0]));
  // A negative count compares nothing; count 0 and null outputs are argument errors.
  EXPECT_EQ(kFaceIdentifySimilarity(q, gallery.data(), -3, dict.data(), &best, &index, nullptr), 0u);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 0, dict.data(), &best, &index, nullptr), KFACE_ERR_ARGUMENT);
  EXPECT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 1, dict.data(), nullptr, &index, nullptr), KFACE_ERR_ARGUMENT);
  std::vector<uint8_t> notDict(64, 0);
  EXPECT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 1, notDict.data(), &best, &index, nullptr), KFACE_ERR_DICTIONARY);
  EXPECT_EQ(kFaceIdentifySimilarity(q, gallery.data(), 0, notDict.data(), &best, &index, nullptr), KFACE_ERR_ARGUMENT);
}

}  // namespace
}  // namespace compactface
