// alc limiter: argument and state checks, the look-ahead delay, the limit and the gain
// at the controller's full-volume settings, and smooth gain changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audiofx/alc/alc.h"
#include "audiofx/common/fixed_point.h"
#include "block_test_support.h"
#include "chain_settings.h"

namespace {

using audiofx_test::WorkArea;
using audiofx_tools::AlcParamForVolume;
using audiofx_tools::AlcRow;

alc_param FullVolume(int rate, AlcRow row) {
  alc_param p{};
  EXPECT_TRUE(AlcParamForVolume(rate, 4096, row, &p));
  return p;
}

std::vector<int16_t> Run16(void* work, const std::vector<int16_t>& in, int block) {
  std::vector<int16_t> out(in.size());
  for (size_t pos = 0; pos + 2 * block <= in.size(); pos += 2 * block)
    EXPECT_EQ(alc_proc_16(work, in.data() + pos, out.data() + pos), 0);
  return out;
}

TEST(Alc, RefusesBadArgumentsWithTheirCodes) {
  EXPECT_EQ(alc_get_worksize(), 9092);
  EXPECT_EQ(alc_get_version(), 0x10000);
  WorkArea work(9092);
  std::vector<int32_t> buf(2048);
  std::vector<int16_t> buf16(2048);
  alc_param p = FullVolume(48000, AlcRow::kHeadphone);
  EXPECT_EQ(alc_init(nullptr, 960), ALC_ERR_POINTER);
  EXPECT_EQ(alc_init(work.misaligned(), 960), ALC_ERR_POINTER);
  for (int block : {0, 256, 511, 513, 959, 961, 1023, 1025, 2048})
    EXPECT_EQ(alc_init(work.get(), block), ALC_ERR_BLOCK_SIZE) << block;
  EXPECT_EQ(alc_set(work.get(), &p), ALC_ERR_STATE);  // not initialised
  ASSERT_EQ(alc_init(work.get(), 960), 0);
  EXPECT_EQ(alc_proc(work.get(), buf.data(), buf.data()), ALC_ERR_STATE);  // before set
  EXPECT_EQ(alc_set(work.get(), nullptr), ALC_ERR_POINTER);
  alc_param bad_rate = p;
  for (int rate : {0, 32000, 44099, 44101, 47999, 48001, 88200, 95999, 96001, 192000}) {
    bad_rate.samplingRate = rate;
    EXPECT_EQ(alc_set(work.get(), &bad_rate), ALC_ERR_RATE) << rate;
  }
  bad_rate.delaySamples = 51;  // the rate is tested first
  EXPECT_EQ(alc_set(work.get(), &bad_rate), ALC_ERR_RATE);
  ASSERT_EQ(alc_set(work.get(), &p), 0);
  const auto before = work.Snapshot();
  alc_param bad_delay = p;
  bad_delay.delaySamples = 51;
  bad_delay.gain = 1;
  EXPECT_EQ(alc_set(work.get(), &bad_delay), ALC_ERR_DELAY);
  EXPECT_EQ(work.Snapshot(), before);  // the previous parameters stay
  EXPECT_EQ(alc_proc(work.get(), nullptr, buf.data()), ALC_ERR_POINTER);
  EXPECT_EQ(alc_proc_16(work.get(), buf16.data(),
                        reinterpret_cast<int16_t*>(reinterpret_cast<char*>(buf16.data()) + 2)),
            ALC_ERR_POINTER);
  EXPECT_EQ(alc_proc(work.get(), buf.data(), buf.data()), 0);
  EXPECT_EQ(alc_proc_16(work.get(), buf16.data(), buf16.data()), 0);
}

TEST(Alc, OutputIsTheInputDelayedByTheLookAhead) {
  for (int rate : {44100, 48000, 96000}) {
    WorkArea work(9092);
    ASSERT_EQ(alc_init(work.get(), 1024), 0);
    alc_param p = FullVolume(rate, AlcRow::kPlain);  // unity gain, limit at full scale
    ASSERT_EQ(alc_set(work.get(), &p), 0);
    const int d = p.delaySamples;
    EXPECT_EQ(d, rate == 44100 ? 22 : rate == 48000 ? 24 : 48);
    // A quiet ramp, well below the limit; run a block first so the gain has settled.
    std::vector<int32_t> in(2048 * 3), out(2048 * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>((i % 977) * 100000);
    for (size_t pos = 0; pos < in.size(); pos += 2048)
      ASSERT_EQ(alc_proc(work.get(), in.data() + pos, out.data() + pos), 0);
    for (size_t f = 1024; f < 3072; ++f) {
      ASSERT_NEAR(out[2 * f], in[2 * (f - d)], std::abs(in[2 * (f - d)]) * 1e-4 + 2) << rate << " " << f;
      ASSERT_NEAR(out[2 * f + 1], in[2 * (f - d) + 1], std::abs(in[2 * (f - d) + 1]) * 1e-4 + 2);
    }
  }
}

TEST(Alc, FullVolumeLimitsLoudSinesAndRaisesQuietOnes) {
  struct Case {
    AlcRow row;
    double in_db;
    double expected_db;  // output peak
  } cases[] = {
      {AlcRow::kHeadphone, 0.0, 0.0},     // limited to -17 dB, then +17 dB of gain
      {AlcRow::kHeadphone, -30.0, -13.0},  // below the limit: the full +17 dB
      {AlcRow::kSpeaker, 0.0, 0.0},
      {AlcRow::kSpeaker, -30.0, -18.0},
      {AlcRow::kPlain, 0.0, 0.0},
      {AlcRow::kPlain, -30.0, -30.0},
  };
  for (const Case& c : cases) {
    WorkArea work(9092);
    ASSERT_EQ(alc_init(work.get(), 960), 0);
    alc_param p = FullVolume(48000, c.row);
    ASSERT_EQ(alc_set(work.get(), &p), 0);
    const auto in = audiofx_test::Sine16(960 * 25, 997, 48000, std::pow(10, c.in_db / 20));
    const auto out = Run16(work.get(), in, 960);
    const double peak = audiofx_test::PeakDb16(out.data() + 960 * 10, out.size() - 960 * 10);
    EXPECT_NEAR(peak, c.expected_db, 0.15) << static_cast<int>(c.row) << " " << c.in_db;
    EXPECT_LE(peak, 0.0);
  }
}

TEST(Alc, LoudStepIsCaughtBeforeItArrives) {
  WorkArea work(9092);
  ASSERT_EQ(alc_init(work.get(), 960), 0);
  alc_param p = FullVolume(48000, AlcRow::kHeadphone);
  ASSERT_EQ(alc_set(work.get(), &p), 0);
  auto in = audiofx_test::Sine16(960 * 6, 440, 48000, 0.01);
  const auto loud = audiofx_test::Sine16(960 * 6, 440, 48000, 1.0);
  std::copy(loud.begin() + 2 * 960 * 3 + 2 * 100, loud.end(), in.begin() + 2 * 960 * 3 + 2 * 100);
  const auto out = Run16(work.get(), in, 960);
  // Without look-ahead the first loud sub-block would pass at +17 dB and clip hard.
  const double limit = std::exp(p.limit / 4096.0) * p.gain / 32768.0 * 8;
  int peak = 0;
  for (int16_t s : out) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LE(peak / 32768.0, limit * 1.02);
}

TEST(Alc, GainChangesAreSmoothedAndSetKeepsHistory) {
  WorkArea work(9092);
  ASSERT_EQ(alc_init(work.get(), 512), 0);
  alc_param p = FullVolume(44100, AlcRow::kPlain);
  p.gain = 0;
  ASSERT_EQ(alc_set(work.get(), &p), 0);
  std::vector<int16_t> dc(2 * 512, 8000), out(2 * 512);
  ASSERT_EQ(alc_proc_16(work.get(), dc.data(), out.data()), 0);
  p.gain = 0x7FFF;
  ASSERT_EQ(alc_set(work.get(), &p), 0);
  ASSERT_EQ(alc_proc_16(work.get(), dc.data(), out.data()), 0);
  // First-order smoothing: about 7.4 % of the way on the first frame, then rising
  // monotonically without steps larger than that.
  EXPECT_NEAR(out[0], 8000 * 0.0743, 30);
  for (size_t f = 1; f < 512; ++f) {
    ASSERT_GE(out[2 * f], out[2 * (f - 1)]);
    ASSERT_LE(out[2 * f] - out[2 * (f - 1)], 8000 * 0.15);
  }
  EXPECT_NEAR(out[2 * 511], 8000, 3);
}

// The block written out from its description, with the published tables: sub-blocks of
// 8 frames (16 at 96 kHz); the peak of both channels moves the envelope (Q31 products);
// the limiter gain of a sub-block is the curve with slope -1 above the limit and 0 below
// the lower threshold (the shared level and curve arithmetic is checked on its own in
// fixed_point_test.cc); the samples are delayed by D through the memory of the last
// block and multiplied by their sub-block's gain, (s g) >> 15 on 64 bits with the low 32
// kept; then each frame's output gain is smoothed by the rate's {b0, b1, a1} row and
// applies as (s g) >> (15 - shift) (31 - shift for 16-bit samples), saturated.
class AlcModel {
 public:
  explicit AlcModel(int rate) : rate_(rate) {}

  std::vector<int32_t> Block(const alc_param& p, const std::vector<int32_t>& in, bool sixteen) {
    using namespace audiofx::fxp;
    const size_t n = in.size() / 2;
    const size_t sub = rate_ == 96000 ? 16 : 8;
    const int64_t* smooth = rate_ == 96000 ? kSmooth96 : kSmooth;
    memory_.resize(2 * p.delaySamples);
    std::vector<int32_t> delayed(in.size());
    for (size_t f = 0; f < n; ++f)
      for (size_t c = 0; c < 2; ++c)
        delayed[2 * f + c] = f < p.delaySamples ? memory_[2 * f + c] : in[2 * (f - p.delaySamples) + c];
    std::copy(in.end() - 2 * p.delaySamples, in.end(), memory_.begin());
    std::vector<int32_t> out(in.size());
    for (size_t f0 = 0; f0 < n; f0 += sub) {
      int32_t peak = 0;
      for (size_t i = 2 * f0; i < 2 * (f0 + sub); ++i) peak = std::max(peak, AbsSaturate(in[i]));
      envelope_ = FollowEnvelope(envelope_, peak, p.attack, p.release);
      const int64_t gain = CurveGainQ15(LevelQ28(envelope_), p.limit * 65536, -32768, p.lowerThreshold * 65536, 0);
      for (size_t f = f0; f < f0 + sub; ++f) {
        const int64_t x = int64_t{p.gain} * 65536;
        const int64_t y = (smooth[0] * x + smooth[1] * x_prev_ + smooth[2] * y_prev_) >> 31;
        x_prev_ = x, y_prev_ = y;
        for (size_t c = 0; c < 2; ++c) {
          const int64_t s = static_cast<int32_t>((delayed[2 * f + c] * gain) >> 15);
          const int64_t v = (s * (y >> 16)) >> ((sixteen ? 31 : 15) - p.gainShift);
          out[2 * f + c] = sixteen ? std::clamp<int64_t>(v, -32768, 32767) : SaturateToInt32(v);
        }
      }
    }
    return out;
  }

 private:
  static constexpr int64_t kSmooth[3] = {0x0983D380, 0x0983D380, 0x6CF858D0};    // 44.1, 48 kHz
  static constexpr int64_t kSmooth96[3] = {0x04C1E9C0, 0x04C1E9C0, 0x767C2C60};  // 96 kHz
  int rate_;
  int32_t envelope_ = 0;
  int64_t x_prev_ = 0, y_prev_ = 0;
  std::vector<int32_t> memory_;
};

// A quiet stretch at a low gain, the gain raised (the smoothing ramps up), a full-scale step
// (the limit comes down ahead of it; the output gain drives the rest into both rails),
// then a release back to quiet: every word follows the published tables of the rate.
// The work area starts dirty: init must clear what it owns.
TEST(Alc, EveryWordFollowsTheRatesSubBlockSmoothingAndDelay) {
  struct Case {
    int rate, block;
    bool sixteen;
    int32_t attack, release;
    uint16_t delay;
    int16_t lower;  // the chain passes -32768; above the quiet level, slope 0 keeps unity
  } cases[] = {{44100, 512, true, 0x6B231A90, 0x7FFF67D3, 22, -32768},
               {48000, 960, true, 0x67D2EC9B, 0x7FFF7430, 24, -32768},
               {48000, 1024, false, 0x67D2EC9B, 0x7FFF7430, 24, -4096},
               {96000, 1024, false, 0x67D2EC9B, 0x7FFF7430, 48, -32768},
               {96000, 960, true, 0x67D2EC9B, 0x7FFF7430, 48, -4096},
               {96000, 512, true, 0x67D2EC9B, 0x7FFF7430, 50, -32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << (c.sixteen ? ", 16-bit" : ", 32-bit"));
    WorkArea work(9092);
    std::memset(work.get(), 0x5A, 9092);
    ASSERT_EQ(alc_init(work.get(), c.block), 0);
    alc_param p{c.rate, 0, 3, c.delay, c.attack, c.release, -2000, c.lower};
    AlcModel model(c.rate);
    uint32_t noise = 1;
    for (int b = 0; b < 8; ++b) {
      p.gain = b == 0 ? 6000 : b < 6 ? 20000 : 9000;
      p.gainShift = b < 6 ? 3 : -1;
      ASSERT_EQ(alc_set(work.get(), &p), 0);
      std::vector<int32_t> in(2 * c.block);
      for (size_t i = 0; i < in.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const int32_t a = (b < 2 || b >= 6) ? 3000 : (b == 2 && i < in.size() / 3) ? 3000 : 32767;
        // The noise could take a full-scale square below -32768: it stops there.
        const int32_t square =
            std::max(((i / 2) % 20 < 10 ? a : -a) - static_cast<int32_t>(noise >> 29), int32_t{-32768});
        in[i] = c.sixteen ? square : square * 65536 + static_cast<int32_t>(noise >> 16);
      }
      const std::vector<int32_t> want = model.Block(p, c.sixteen ? [&] {
        std::vector<int32_t> w(in);
        for (int32_t& v : w) v *= 65536;
        return w;
      }() : in, c.sixteen);
      std::vector<int32_t> got(in.size());
      if (c.sixteen) {
        std::vector<int16_t> in16(in.begin(), in.end()), out16(in.size());
        ASSERT_EQ(alc_proc_16(work.get(), in16.data(), out16.data()), 0);
        std::copy(out16.begin(), out16.end(), got.begin());
      } else {
        ASSERT_EQ(alc_proc(work.get(), in.data(), got.data()), 0);
      }
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "block " << b << " sample " << i;
    }
  }
}

TEST(Alc, SixteenAndThirtyTwoBitPathsAgree) {
  WorkArea a(9092), b(9092);
  alc_param p = FullVolume(48000, AlcRow::kHeadphone);
  ASSERT_EQ(alc_init(a.get(), 960), 0);
  ASSERT_EQ(alc_init(b.get(), 960), 0);
  ASSERT_EQ(alc_set(a.get(), &p), 0);
  ASSERT_EQ(alc_set(b.get(), &p), 0);
  const auto in16 = audiofx_test::Sine16(960 * 8, 1234, 48000, 0.5);
  std::vector<int32_t> in32(in16.size()), out32(in16.size());
  for (size_t i = 0; i < in16.size(); ++i) in32[i] = in16[i] * 65536;
  const auto out16 = Run16(a.get(), in16, 960);
  for (size_t pos = 0; pos < in32.size(); pos += 1920)
    ASSERT_EQ(alc_proc(b.get(), in32.data() + pos, out32.data() + pos), 0);
  for (size_t i = 0; i < in16.size(); ++i) ASSERT_NEAR(out16[i], out32[i] / 65536.0, 1.0) << i;
}

// The gain shift is copied unchecked: above 15 the output stage shifts left and
// saturates instead of using a negative shift count. Shift 16 doubles what shift 15
// gives; shift 47 (32 places left) takes every non-zero word to its rail.
TEST(Alc, GainShiftAboveFifteenShiftsLeftAndSaturates) {
  std::vector<int32_t> in(2 * 512 * 4);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>((i * 7919) % 60001) - 30000;
  auto run = [&](int shift) {
    WorkArea work(9092);
    EXPECT_EQ(alc_init(work.get(), 512), 0);
    alc_param p = FullVolume(48000, AlcRow::kPlain);
    p.gain = 0x4000;
    p.gainShift = static_cast<int16_t>(shift);
    EXPECT_EQ(alc_set(work.get(), &p), 0);
    std::vector<int32_t> out(in.size());
    for (size_t pos = 0; pos < in.size(); pos += 1024)
      EXPECT_EQ(alc_proc(work.get(), in.data() + pos, out.data() + pos), 0);
    return out;
  };
  const auto at15 = run(15), at16 = run(16), at47 = run(47);
  int nonzero = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_LT(std::abs(static_cast<int64_t>(at15[i])), int64_t{1} << 30) << i;
    ASSERT_EQ(at16[i], 2 * at15[i]) << i;
    ASSERT_EQ(at47[i], at15[i] > 0 ? INT32_MAX : at15[i] < 0 ? INT32_MIN : 0) << i;
    nonzero += at15[i] != 0;
  }
  EXPECT_GT(nonzero, static_cast<int>(in.size()) / 2);
}

}  // namespace
