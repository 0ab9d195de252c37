/*
 * Holds the convolution routines to hand-worked values and to each other. convolve and
 * BoundaryHandler fix what each boundary rule reads outside the picture. The whole-picture,
 * byte-output, separable, directional and complex-power forms must agree with them. Byte results
 * are checked for clamping and truncation, the step argument for which positions get computed, and
 * conv_temporal for its frame rules, with unknown rule numbers checked by their stderr message.
 */
#include "calib/convolution.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace kfacecore_VA;

// A 3 x 3 picture 1..9 and a kernel that picks single taps.
const unsigned char kPicture[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(Convolution, BoundaryRulesAtTheCorner) {
  const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Rule 0 counts outside taps as zero, so the centred kernel at the corner sums only 1 + 2 + 4 +
  // 5.
  EXPECT_FLOAT_EQ(convolve(0, 0, 3, 3, kPicture, ones, 3, 3, 0), 1 + 2 + 4 + 5);
  // Replicate: the five outside taps read the corner pixel.
  EXPECT_FLOAT_EQ(convolve(0, 0, 3, 3, kPicture, ones, 3, 3, 3), 1 + 1 + 2 + 1 + 1 + 2 + 4 + 4 + 5);
  // Rule 1 mirrors (-1 reads column 0), rule 2 wraps (-1 reads column 2), rule 3 replicates, and
  // rules 0 and 7 give 0 outside. Far out, -5 mirrors to 4 and 7 wraps to 4, both clamping to
  // column 2 (value 3); -7 wraps to -4 and clamps to column 0, where row 2 gives 7.
  struct Case {
    int x, y, rule;
    float want;
  } cases[] = {
      {-1, 0, 1, 1}, {3, 0, 1, 3}, {-1, 0, 2, 3}, {3, 1, 2, 4}, {-1, -1, 3, 1},
      {5, 5, 3, 9},  {-1, 0, 0, 0}, {-1, 0, 7, 0}, {1, 1, 7, 5},
      // Beyond one picture size: one reflection or wrap, then clamped.
      {-5, 0, 1, 3}, {7, 0, 2, 3}, {-7, 2, 2, 7},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(BoundaryHandler(c.x, c.y, 3, 3, kPicture, c.rule), c.want)
        << c.x << "," << c.y << " rule " << c.rule;
  }
  // Rules 0 ... 3 are known; rule 4 outside a float picture is reported (the byte
  // version is silent), inside it reads the pixel.
  const float floats[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Rule 3 and inside reads stay silent; on rule 4 the byte overload returns 0 outside without
  // printing.
  const struct {
    int x, rule;
    bool floatPicture, reported;
    float want;
  } rules[] = {{-1, 3, true, false, 1}, {-1, 4, true, true, 0}, {-1, 4, false, false, 0}, {1, 4, true, false, 2},
               {-1, -1, true, true, 0}};
  for (const auto& r : rules) {
    testing::internal::CaptureStderr();
    const float v = r.floatPicture ? BoundaryHandler(r.x, 0, 3, 3, floats, r.rule)
                                   : BoundaryHandler(r.x, 0, 3, 3, kPicture, r.rule);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(v, r.want) << r.x << " rule " << r.rule;
    EXPECT_EQ(said, r.reported ? "ERROR!! Convolve:: Unknown Boundary Handler!!\n" : "") << r.x << " rule " << r.rule;
  }
}

TEST(Convolution, StepRepeatsThePreviousPosition) {
  const unsigned char picture[8] = {0, 10, 20, 30, 40, 50, 60, 70};
  const float kernel[3] = {-1, 0, 1};  // 3 x 1, anchored at column 1
  std::vector<unsigned char> out(8, 77);
  // Step 2 computes every second column of every second row. Each skipped position holds the last
  // value computed before it in scan order, so all of row 1 repeats 20; computing (0,1) would have
  // given 50.
  Conv2UCABS(4, 2, picture, out.data(), kernel, 3, 1, 0, 2);
  // (0,0): |0*-1 + 10| = 10; (2,0): |-10 + 30| = 20; the rest repeat.
  const unsigned char want[8] = {10, 10, 20, 20, 20, 20, 20, 20};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;

  std::vector<unsigned char> untouched(8, 77);
  // Step 0 computes nothing: the fill value 77 survives.
  Conv2UCABS(4, 2, picture, untouched.data(), kernel, 3, 1, 0, 0);
  EXPECT_EQ(untouched, std::vector<unsigned char>(8, 77));
}

TEST(Convolution, ByteResultsSaturate) {
  const unsigned char picture[1] = {200};
  const float twice[1] = {2}, minus[1] = {-2};
  unsigned char out = 0;
  // 200 x 2 clamps to 255 and 200 x -2 clamps to 0; the ABS variants take |-400| first and clamp
  // to 255.
  Conv2C(1, 1, picture, &out, twice, 1, 1, 0, 1);
  EXPECT_EQ(out, 255);
  Conv2C(1, 1, picture, &out, minus, 1, 1, 0, 1);
  EXPECT_EQ(out, 0);
  Conv2UCABS(1, 1, picture, &out, minus, 1, 1, 0, 1);
  EXPECT_EQ(out, 255);
  const float floatPicture[1] = {200.0f};
  out = 0;
  ConvF2UCABS(1, 1, floatPicture, &out, minus, 1, 1, 0, 1);
  EXPECT_EQ(out, 255);
  const float half[1] = {0.499f};
  // 200 x 0.499 = 99.8 is stored as 99, so the conversion truncates; step -1 still writes this
  // single position over the 255 left by the call before.
  Conv2C(1, 1, picture, &out, half, 1, 1, 0, -1);
  EXPECT_EQ(out, 99);
}

TEST(Convolution, SeparableEqualsTwoDimensional) {
  std::vector<unsigned char> picture(7 * 5);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 37 % 251);
  const float kx[3] = {1, 2, 1}, ky[3] = {-1, 0, 1};
  float outer[9];
  // Row i is ky[i] times kx, so kx runs along x and ky along y, as in the separable calls.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) outer[i * 3 + j] = ky[i] * kx[j];
  std::vector<float> separable(7 * 5), direct(7 * 5);
  ApplySeparableFilter(3, kx, ky, 7, 5, picture.data(), separable.data());
  Conv2(7, 5, picture.data(), direct.data(), outer, 3, 3, 0, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // A different summing order gives small float differences, hence the tolerance.
      EXPECT_NEAR(separable[y * 7 + x], direct[y * 7 + x], 1e-3);
      EXPECT_NEAR(convolveXYSeparable(x, y, 7, 5, picture.data(), kx, ky, 3), direct[y * 7 + x], 1e-3);
    }
}

TEST(Convolution, DirectionalFiltersOfEvenLength) {
  // Four taps: r = (int)(3 x 0.5) = 1, so output x reads x - 1 ... x + 2.
  const float kernel[4] = {1, 2, 3, 4};
  const unsigned char row[6] = {0, 0, 10, 0, 0, 0};
  const float column[6] = {0, 0, 10, 0, 0, 0};
  float along[6], down[6];
  ApplyXDirectionalFilter(4, kernel, 6, 1, row, along);
  ApplyYDirectionalFilter(4, kernel, 1, 6, column, down);
  // The spike at index 2 meets tap k at output 3 - k: output 0 gets 4 x 10, output 3 gets 1 x 10,
  // and outputs 4 and 5 never reach it.
  const float want[6] = {40, 30, 20, 10, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(along[i], want[i]) << i;
    EXPECT_FLOAT_EQ(down[i], want[i]) << i;
  }
}

TEST(Convolution, TemporalRules) {
  // Three frames of one pixel each: 10, 20, 30.
  const unsigned char volume[3] = {10, 20, 30};
  const float kernel[3] = {1, 1, 1};
  // Frame 0 with a centred 3-tap kernel reads frames -1, 0 and 1. Rule 0 zeroes frame -1 (0 + 10 +
  // 20), and rule 3 repeats frame 0 (10 + 10 + 20). At t = 2, rule 3 repeats frame 2 (20 + 30 +
  // 30).
  EXPECT_FLOAT_EQ(conv_temporal(0, 0, 1, 1, volume, 3, 0, kernel, 3, 0), 30);
  EXPECT_FLOAT_EQ(conv_temporal(0, 0, 1, 1, volume, 3, 0, kernel, 3, 3), 40);
  EXPECT_FLOAT_EQ(conv_temporal(0, 0, 1, 1, volume, 3, 2, kernel, 3, 3), 80);
  // An even kernel starts n / 2 frames back: frames 0 and 1 for t = 1.
  const float pair[2] = {1, 2};
  // 1 x 10 + 2 x 20 = 50.
  EXPECT_FLOAT_EQ(conv_temporal(0, 0, 1, 1, volume, 3, 1, pair, 2, 0), 50);
  testing::internal::CaptureStderr();
  // Rule 1 is not accepted along time: the message is printed and the missing frame still counts
  // as zero.
  EXPECT_FLOAT_EQ(conv_temporal(0, 0, 1, 1, volume, 3, 0, kernel, 3, 1), 30);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown Temporal Boundary Handler"),
            std::string::npos);
}

}  // namespace

namespace {

// Whole-picture results equal one convolve call per position, bit for bit.
TEST(Convolution, WholePictureEqualsPointwise) {
  const int W = 23, H = 11;
  std::vector<unsigned char> picture(W * H);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 97 % 256);
  // The 8 x 1 kernel is even-sized and the 25 x 3 one is wider than the 23-column picture.
  struct Kernel {
    int kc, kr;
  } kernels[] = {{3, 3}, {1, 9}, {8, 1}, {9, 9}, {25, 3}};
  for (const Kernel& k : kernels) {
    std::vector<float> kernel(k.kc * k.kr);
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = 0.37f * static_cast<float>(i % 7) - 1.1f;
    for (int rule = 0; rule <= 3; ++rule) {
      std::vector<float> out(W * H), power(W * H), phase(W * H);
      Conv2(W, H, picture.data(), out.data(), kernel.data(), k.kc, k.kr, rule, 1);
      ConvComplexPowerPhase(W, H, picture.data(), power.data(), phase.data(), kernel.data(),
                            kernel.data(), k.kc, k.kr, rule, -1);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const float want = convolve(x, y, W, H, picture.data(), kernel.data(), k.kc, k.kr, rule);
          // This is exact float equality: the whole-picture sum must be bit-identical to convolve,
          // so changing the tap order on either side can break it.
          ASSERT_EQ(out[y * W + x], want) << k.kc << "x" << k.kr << " rule " << rule << " at " << x << "," << y;
          // The expected power comes from the pointwise value, used as both parts, formed in
          // double and cast to float.
          ASSERT_EQ(power[y * W + x], static_cast<float>(std::sqrt(static_cast<double>(want * want + want * want))));
        }
    }
  }
}

}  // namespace
