// Evenkeel normaliser: argument and state checks, the static curve at the points the
// curve is built around, the two sample paths, and parameter changes without glitches.
#include <gtest/gtest.h>

#include <cmath>

#include "audiofx/normalizer/normalizer.h"
#include "block_test_support.h"

namespace {

using audiofx_test::WorkArea;

// Runs `signal` (interleaved stereo int16) block by block; returns the output.
std::vector<int16_t> Run16(void* work, const std::vector<int16_t>& signal, int block) {
  std::vector<int16_t> out(signal.size());
  for (size_t pos = 0; pos + 2 * block <= signal.size(); pos += 2 * block) {
    EXPECT_EQ(normalizer_proc_16(work, signal.data() + pos, out.data() + pos), 0);
  }
  return out;
}

void Prepare(WorkArea& work, int block, int rate, uint32_t mode = 0) {
  ASSERT_EQ(normalizer_init(work.get(), block), 0);
  normalizer_param p{rate, mode};
  ASSERT_EQ(normalizer_set(work.get(), &p), 0);
}

// Output peak in dBFS that the static curve predicts for a steady input peak (dBFS).
double PredictedPeakDb(double in_db, uint32_t mode) {
  const double np = 20 / std::log(10.0);  // dB per neper
  const double upper = (mode == 0 ? static_cast<int32_t>(0xD77978FD) : static_cast<int32_t>(0xD1F2C3AB)) /
                       268435456.0 * np;
  const double lower = (mode == 0 ? static_cast<int32_t>(0xD5A1E737) : static_cast<int32_t>(0xD01B31E5)) /
                       268435456.0 * np;
  const double makeup = 20 * std::log10((mode == 0 ? 8152 : 6476) / 65536.0 * 32);
  double gain = 0;
  if (in_db > upper) gain = -19661 / 32768.0 * (in_db - upper);
  if (in_db < lower) gain = -13926 / 32768.0 * (lower - in_db);
  return in_db + gain + makeup;
}

TEST(Normalizer, RefusesBadArgumentsWithTheirCodes) {
  WorkArea work(NORMALIZER_WORK_SIZE);
  std::vector<int16_t> buf16(2048);
  EXPECT_EQ(normalizer_init(nullptr, 960), NORMALIZER_ERR_POINTER);
  EXPECT_EQ(normalizer_init(work.misaligned(), 960), NORMALIZER_ERR_POINTER);
  EXPECT_EQ(normalizer_init(work.get(), 1000), NORMALIZER_ERR_BLOCK_SIZE);
  normalizer_param p{48000, 0};
  EXPECT_EQ(normalizer_set(work.get(), &p), NORMALIZER_ERR_STATE);  // never initialised
  EXPECT_EQ(normalizer_proc_16(work.get(), buf16.data(), buf16.data()), NORMALIZER_ERR_STATE);

  ASSERT_EQ(normalizer_init(work.get(), 960), 0);
  EXPECT_EQ(normalizer_proc_16(work.get(), buf16.data(), buf16.data()), NORMALIZER_ERR_STATE);
  EXPECT_EQ(normalizer_set(work.get(), nullptr), NORMALIZER_ERR_POINTER);
  EXPECT_EQ(normalizer_set(nullptr, &p), NORMALIZER_ERR_POINTER);
  struct {
    int32_t rate;
    uint32_t mode;
    int expected;
  } sets[] = {{44100, 0, NORMALIZER_ERR_BLOCK_SIZE}, {96000, 0, NORMALIZER_ERR_BLOCK_SIZE},
              {32000, 0, NORMALIZER_ERR_RATE},       {48000, 2, NORMALIZER_ERR_MODE},
              {48000, 1, 0}};
  for (const auto& s : sets) {
    normalizer_param q{s.rate, s.mode};
    EXPECT_EQ(normalizer_set(work.get(), &q), s.expected) << s.rate << " " << s.mode;
  }
  EXPECT_EQ(normalizer_proc_16(work.get(), nullptr, buf16.data()), NORMALIZER_ERR_POINTER);
  EXPECT_EQ(normalizer_proc_16(work.get(), buf16.data(),
                               reinterpret_cast<int16_t*>(reinterpret_cast<char*>(buf16.data()) + 2)),
            NORMALIZER_ERR_POINTER);
  std::vector<int32_t> buf32(2048);
  EXPECT_EQ(normalizer_proc(work.get(), buf32.data(), buf32.data()), NORMALIZER_ERR_BLOCK_SIZE);
  EXPECT_EQ(normalizer_proc_16(work.get(), buf16.data(), buf16.data()), 0);

  WorkArea big(NORMALIZER_WORK_SIZE);
  Prepare(big, 1024, 96000);
  EXPECT_EQ(normalizer_proc_16(big.get(), buf16.data(), buf16.data()), NORMALIZER_ERR_BLOCK_SIZE);
  EXPECT_EQ(normalizer_get_version(), 0x10000);
}

TEST(Normalizer, RefusedSetChangesNothing) {
  WorkArea work(NORMALIZER_WORK_SIZE);
  Prepare(work, 960, 48000);
  const auto before = work.Snapshot();
  normalizer_param bad_mode{96000, 7};
  normalizer_param bad_rate{8000, 0};
  normalizer_set(work.get(), &bad_mode);
  normalizer_set(work.get(), &bad_rate);
  EXPECT_EQ(work.Snapshot(), before);
}

TEST(Normalizer, SteadyLevelsFollowTheStaticCurveInBothModes) {
  // Square waves keep a constant peak, so the envelope settles on it exactly.
  for (uint32_t mode : {0u, 1u}) {
    for (double in_db : {0.0, -10.0, -22.5, -25.5, -40.0}) {
      WorkArea work(NORMALIZER_WORK_SIZE);
      Prepare(work, 960, 48000, mode);
      const auto in = audiofx_test::Square16(960 * 50, 96, std::pow(10, in_db / 20));
      const auto out = Run16(work.get(), in, 960);
      const double got = audiofx_test::PeakDb16(out.data() + out.size() / 2, out.size() / 2);
      // The log series is at most 0.23 dB off; the curve multiplies that by 0.6.
      EXPECT_NEAR(got, std::min(PredictedPeakDb(in_db, mode), 0.0), 0.25)
          << "mode " << mode << " input " << in_db;
    }
  }
}

TEST(Normalizer, SilenceLeavesTheExpansionGainAtItsFloor) {
  WorkArea work(NORMALIZER_WORK_SIZE);
  Prepare(work, 512, 44100);
  std::vector<int16_t> signal(2 * 512 * 20, 0);
  signal[2 * 512 * 19 + 100] = 300;  // one sample too small to lift the level off its floor
  const auto out = Run16(work.get(), signal, 512);
  // e^(-0.425 (lower + 11 ln 2)) = -18.4 dB, then +12 dB of make-up.
  const double lower = static_cast<int32_t>(0xD5A1E737) / 268435456.0;
  const double gain = std::exp(-0.425 * (lower + 11 * 186064426 / 268435456.0)) * 8152.0 / 65536 * 32;
  EXPECT_NEAR(20 * std::log10(gain), -6.4, 0.1);
  EXPECT_NEAR(out[2 * 512 * 19 + 100], 300 * gain, 1);
}

TEST(Normalizer, ThirtyTwoBitPathMatchesTheSixteenBitCurve) {
  WorkArea work(NORMALIZER_WORK_SIZE);
  Prepare(work, 1024, 96000);
  const auto in16 = audiofx_test::Square16(1024 * 60, 192, std::pow(10, -10 / 20.0));
  std::vector<int32_t> in(in16.size()), out(in16.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = in16[i] * 65536;
  for (size_t pos = 0; pos < in.size(); pos += 2048)
    ASSERT_EQ(normalizer_proc(work.get(), in.data() + pos, out.data() + pos), 0);
  int64_t peak = 0;
  for (size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max<int64_t>(peak, std::llabs(out[i]));
  EXPECT_NEAR(20 * std::log10(peak / 2147483648.0), PredictedPeakDb(-10, 0), 0.25);
}

// One gain per sub-block of N frames (8 at 48 kHz, 16 at 96 kHz): a full-scale sample
// in frame N - 1 changes frame 0, one in frame N leaves frames 0 .. N - 1 alone.
TEST(Normalizer, GainIsHeldOverSubBlocksOfTheRate) {
  struct Case { int rate, block, frames; } cases[] = {{48000, 960, 8}, {44100, 512, 8}, {96000, 1024, 16}};
  for (const Case& c : cases) {
    auto run = [&](int spike) {
      WorkArea work(NORMALIZER_WORK_SIZE);
      Prepare(work, c.block, c.rate);
      std::vector<int32_t> in(2 * c.block, 3000 * 65536), out(in.size());
      if (spike >= 0) in[2 * spike] = INT32_MAX;
      if (c.rate == 96000) {
        EXPECT_EQ(normalizer_proc(work.get(), in.data(), out.data()), 0);
      } else {
        std::vector<int16_t> in16(in.size()), out16(in.size());
        for (size_t i = 0; i < in.size(); ++i) in16[i] = static_cast<int16_t>(in[i] >> 16);
        EXPECT_EQ(normalizer_proc_16(work.get(), in16.data(), out16.data()), 0);
        for (size_t i = 0; i < in.size(); ++i) out[i] = out16[i];
      }
      return out;
    };
    const auto plain = run(-1), inside = run(c.frames - 1), after = run(c.frames);
    EXPECT_NE(inside[0], plain[0]) << c.rate;
    for (int i = 0; i < 2 * c.frames; ++i) EXPECT_EQ(after[i], plain[i]) << c.rate << " " << i;
  }
}

TEST(Normalizer, InPlaceAndRepeatedSetGiveTheSameSamples) {
  const auto in = audiofx_test::Sine16(960 * 12, 440, 48000, 0.8);
  WorkArea a(NORMALIZER_WORK_SIZE), b(NORMALIZER_WORK_SIZE);
  Prepare(a, 960, 48000);
  Prepare(b, 960, 48000);
  const auto out_a = Run16(a.get(), in, 960);
  // b runs in place and is set again (as the controller does on every change) mid-stream:
  // the envelope carries over, so nothing in the output changes.
  std::vector<int16_t> buf = in;
  normalizer_param p{48000, 0};
  for (size_t pos = 0; pos < buf.size(); pos += 1920) {
    if (pos == 1920 * 5) {
      ASSERT_EQ(normalizer_set(b.get(), &p), 0);
    }
    ASSERT_EQ(normalizer_proc_16(b.get(), buf.data() + pos, buf.data() + pos), 0);
  }
  EXPECT_EQ(out_a, buf);
}

}  // namespace
