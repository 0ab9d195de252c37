// Evenkeel normaliser: argument and state checks, the static curve at the points the
// curve is built around, the two sample paths, and parameter changes without glitches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audiofx/common/fixed_point.h"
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
  for (int block : {0, 511, 513, 959, 961, 1000, 1023, 1025, 2048})
    EXPECT_EQ(normalizer_init(work.get(), block), NORMALIZER_ERR_BLOCK_SIZE) << block;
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
  normalizer_param bad_mode_at_a_good_rate{48000, 2};  // refused after the rate passed
  normalizer_set(work.get(), &bad_mode);
  normalizer_set(work.get(), &bad_rate);
  EXPECT_EQ(normalizer_set(work.get(), &bad_mode_at_a_good_rate), NORMALIZER_ERR_MODE);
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

// The block's arithmetic written out from its description, with the per-rate and
// per-mode constants as they are published: for each sub-block of N frames the peak of
// both channels moves the envelope (Q31 products, the rate's attack or release), the
// level's curve gives a Q15 gain (not applied at 0x7FFF), then every sample gets the
// make-up: (x g) >> 16, shifted left by shift + 1 with saturation, plus 0x8000 with
// saturation. The shared level and curve arithmetic is checked on its own in
// fixed_point_test.cc.
struct Published {
  int32_t attack, release;
  int sub_block;
  int32_t upper, lower;
  int16_t makeup_gain, makeup_shift;
};

std::vector<int32_t> Model(const Published& k, const std::vector<int32_t>& in, int32_t* envelope) {
  using namespace audiofx::fxp;
  std::vector<int32_t> out(in.size());
  for (size_t f0 = 0; f0 < in.size() / 2; f0 += k.sub_block) {
    int32_t peak = 0;
    for (size_t i = 2 * f0; i < 2 * (f0 + k.sub_block); ++i) peak = std::max(peak, AbsSaturate(in[i]));
    if (peak > *envelope) {
      *envelope += static_cast<int32_t>(((static_cast<int64_t>(peak - *envelope) * k.attack) >> 32) * 2);
    } else {
      *envelope = static_cast<int32_t>(((static_cast<int64_t>(*envelope) * k.release) >> 32) * 2);
    }
    const int16_t gain = CurveGainQ15(LevelQ28(*envelope), k.upper, -19661, k.lower, -13926);
    for (size_t i = 2 * f0; i < 2 * (f0 + k.sub_block); ++i) {
      const int64_t x = gain == 0x7FFF ? in[i] : ((static_cast<int64_t>(in[i]) * gain) >> 16) * 2;
      const int64_t v = ((x * k.makeup_gain) >> 16) * (int64_t{1} << (k.makeup_shift + 1));
      out[i] = SaturateToInt32(static_cast<int64_t>(SaturateToInt32(v)) + 0x8000);
    }
  }
  return out;
}

// A level that the envelope rises into between the two thresholds (expanded on the way,
// then passed at 0x7FFF), a full-scale step (the make-up drives the first sub-blocks into
// both rails), a hold that the envelope rises towards, then a slightly quieter stretch
// that it releases over: every output word follows the published constants of the rate
// and mode. At 48 kHz the attack is 0x021D9B7E and the release 0x7FFF513D, not the
// 44.1 kHz pair. The work area starts dirty: init must set everything it reads.
TEST(Normalizer, EveryWordFollowsTheRatesAttackReleaseAndTheModesCurve) {
  const Published k44{0x024D1256, 0x7FFF41C8, 8, static_cast<int32_t>(0xD77978FD),
                      static_cast<int32_t>(0xD5A1E737), 8152, 4};
  Published k48 = k44, k96 = k44, k48_mode1 = k44;
  k48.attack = k96.attack = k48_mode1.attack = 0x021D9B7E;
  k48.release = k96.release = k48_mode1.release = 0x7FFF513D;
  k96.sub_block = 16;
  k48_mode1.upper = static_cast<int32_t>(0xD1F2C3AB);
  k48_mode1.lower = static_cast<int32_t>(0xD01B31E5);
  k48_mode1.makeup_gain = 6476;
  struct Case {
    int rate, block;
    uint32_t mode;
    Published k;
  } cases[] = {{44100, 512, 0, k44}, {48000, 960, 0, k48}, {48000, 512, 0, k48},
               {48000, 512, 1, k48_mode1}, {96000, 1024, 0, k96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << ", mode " << c.mode);
    WorkArea work(NORMALIZER_WORK_SIZE);
    std::memset(work.get(), 0x5A, NORMALIZER_WORK_SIZE);
    Prepare(work, c.block, c.rate, c.mode);
    const bool sixteen = c.block != 1024;
    int32_t envelope = 0;
    // Square waves: 2458 (-22.5 dB) for 2880 frames, full scale for 4 blocks, then 0.8
    // of full scale (below the envelope) for 2 blocks.
    const int quiet_blocks = 2880 / c.block + 1;
    for (int b = 0; b < quiet_blocks + 6; ++b) {
      std::vector<int32_t> in(2 * c.block);
      for (size_t i = 0; i < in.size(); ++i) {
        const int32_t a = b < quiet_blocks ? 2458 : b < quiet_blocks + 4 ? 32767 : 26214;
        // A 32-bit word: the level in the top half, a dither of at most 15 bits below it.
        const int32_t dither = sixteen ? 0 : static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) >> 17);
        in[i] = ((i / 2) % 24 < 12 ? a : -a) * 65536 + dither;
      }
      const std::vector<int32_t> want = Model(c.k, in, &envelope);
      if (sixteen) {
        std::vector<int16_t> in16(in.size()), out16(in.size());
        for (size_t i = 0; i < in.size(); ++i) in16[i] = static_cast<int16_t>(in[i] >> 16);
        ASSERT_EQ(normalizer_proc_16(work.get(), in16.data(), out16.data()), 0);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out16[i], want[i] >> 16) << "block " << b << " sample " << i;
      } else {
        std::vector<int32_t> out(in.size());
        ASSERT_EQ(normalizer_proc(work.get(), in.data(), out.data()), 0);
        ASSERT_EQ(out, want) << "block " << b;
      }
    }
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
