// alc limiter: argument and state checks, the look-ahead delay, the limit and the gain
// at the controller's full-volume settings, and smooth gain changes.
#include <gtest/gtest.h>

#include <cmath>

#include "audiofx/alc/alc.h"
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
  EXPECT_EQ(alc_init(work.get(), 256), ALC_ERR_BLOCK_SIZE);
  EXPECT_EQ(alc_set(work.get(), &p), ALC_ERR_STATE);  // not initialised
  ASSERT_EQ(alc_init(work.get(), 960), 0);
  EXPECT_EQ(alc_proc(work.get(), buf.data(), buf.data()), ALC_ERR_STATE);  // before set
  EXPECT_EQ(alc_set(work.get(), nullptr), ALC_ERR_POINTER);
  alc_param bad_rate = p;
  bad_rate.samplingRate = 32000;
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

}  // namespace
