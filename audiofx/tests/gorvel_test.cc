// gorvel bass and clarity block: its tables against the example records, argument and
// state checks, the cases where the output is known exactly, the band limiters, the
// separation blend, and saturation where a boosted band passes full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "audiofx/common/fixed_point.h"
#include "audiofx/gorvel/gorvel.h"
#include "block_test_support.h"
#include "chain_settings.h"

namespace {

using audiofx_test::WorkArea;

// Baseline record for the tests: input and output gains at 32767, the given attack and release
// words, and the band limiter on. Value-initialisation leaves every band level, band limit, the
// output shift and the separation level at zero, so the equaliser starts flat and the blend is
// off.
gorvel_param Plain(int32_t rate) {
  gorvel_param p{};
  p.samplingRate = rate;
  p.inputGain = 32767;
  p.outputGain = 32767;
  p.attack = 0x67D2EC9B;
  p.release = 0x7FFF7430;
  p.bandLimiterFlag = 1;
  return p;
}

// Writes the listed levels to bands 0, 1, 2 and onward in order. Bands past the end of the list
// keep their earlier values, so callers pass all six.
void SetLevels(gorvel_param* p, std::initializer_list<int> levels) {
  int b = 0;
  for (int l : levels) p->bandLevel[b++] = static_cast<int16_t>(l);
}

// A gorvel instance in its own work area.
class Gorvel {
 public:
  // init must come before set, and both are expected to succeed here. Tests that need a refusal
  // call the C functions directly on a WorkArea instead.
  Gorvel(int block, const gorvel_param& p) : work_(GORVEL_WORK_SIZE), block_(block) {
    EXPECT_EQ(gorvel_init(work_.get(), block), 0);
    EXPECT_EQ(gorvel_set(work_.get(), &p), 0);
  }
  void* work() { return work_.get(); }
  // Feeds interleaved stereo in whole blocks of block_ frames, which is 2 * block_ samples. A tail
  // shorter than one block is never processed and stays zero in the returned vector, because the
  // output vector is value-initialised.
  std::vector<int16_t> Run16(const std::vector<int16_t>& in) {
    std::vector<int16_t> out(in.size());
    for (size_t pos = 0; pos + 2 * block_ <= in.size(); pos += 2 * block_)
      EXPECT_EQ(gorvel_proc_16(work_.get(), in.data() + pos, out.data() + pos), 0);
    return out;
  }
  // The 32-bit entry point, which the block takes only with 1024-frame blocks at 96 kHz. The same
  // whole-block rule as Run16 applies.
  std::vector<int32_t> Run32(const std::vector<int32_t>& in) {
    std::vector<int32_t> out(in.size());
    for (size_t pos = 0; pos + 2 * block_ <= in.size(); pos += 2 * block_)
      EXPECT_EQ(gorvel_proc(work_.get(), in.data() + pos, out.data() + pos), 0);
    return out;
  }

 private:
  // The block's state lives here and carries over between Run calls, so consecutive calls continue
  // one stream rather than restarting it.
  WorkArea work_;
  size_t block_;
};

// Interleaved stereo Gaussian noise whose standard deviation is sigma of full scale, saturated to
// int16. The seed makes runs repeatable. With right_too false the right channel is silent, which
// lets a test see what the blend moves into it.
std::vector<int16_t> Noise16(size_t frames, double sigma, uint32_t seed, bool right_too = true) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> d(0, sigma * 32768);
  std::vector<int16_t> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    v[2 * i] = audiofx::fxp::SaturateToInt16(std::lround(d(rng)));
    v[2 * i + 1] = right_too ? audiofx::fxp::SaturateToInt16(std::lround(d(rng))) : 0;
  }
  return v;
}

// The 32-bit counterpart of Noise16, saturated to int32, with both channels always filled.
std::vector<int32_t> Noise32(size_t frames, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> d(0, sigma * 2147483648.0);
  std::vector<int32_t> v(2 * frames);
  for (auto& s : v) s = audiofx::fxp::SaturateToInt32(std::llround(d(rng)));
  return v;
}

// Response of one record, 1 + k (1 - z^-2) / (1 - b1 z^-1 - b2 z^-2), as its band alone.
struct Section {
  // The words of the difference equation y = k (x - x[n-2]) + b1 y[n-1] + b2 y[n-2], in units of
  // full scale.
  double k, b1, b2;
  // Returns the band term alone, without the 1 of the dry path. z1 is e^(-j 2 pi f / fs), so z1 *
  // z1 stands for z^-2.
  std::complex<double> H(double f, double fs) const {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / fs);
    return k * (1.0 - z1 * z1) / (1.0 - b1 * z1 - b2 * z1 * z1);
  }
};

Section Geq(int rs, int s, int level) {
  const gorvel_geq_record& r = gorvel_geq_coef[rs][s][10 - level];
  return {2.0 * r.g / 32768, r.b1 / 1073741824.0, r.b2 / 1073741824.0};
}

// The five Q14 words have the form {k, 0, -k, b1, b2}, so only words 0, 3 and 4 are needed. Band
// 1's level +10 record, {497, 0, -497, 32255, -15923}, gives k = 0.0303, b1 = 1.9687, b2 =
// -0.9719.
Section Iir(int rs, int band, int level) {
  const int16_t* c = gorvel_iir_coef[rs][band - 1][10 - level];
  return {c[0] / 16384.0, c[3] / 16384.0, c[4] / 16384.0};
}

TEST(GorvelTables, HoldTheExampleRecordsAndTheBlendFormula) {
  // 6 rate sections × 2 sections × 21 levels = 252 records, which makes 12 bytes each. The IIR
  // table holds 6 × 5 bands × 21 levels × 5 int16 words = 6300 bytes.
  EXPECT_EQ(sizeof gorvel_geq_coef, 3024u);
  EXPECT_EQ(sizeof gorvel_iir_coef, 6300u);
  // Band 0, first section, 44.1 kHz, +10 and -10: integer words exactly, Q30 words to the
  // printed five decimals.
  struct GeqExample {
    int record;
    int g;
    double b1, b2;
  } geq[] = {{0, 210, 1.98930, -0.98937}, {20, -207, 1.96412, -0.96419}};
  // The Q30 words are compared by rounding both sides to five decimals, so only the printed
  // precision has to agree.
  for (const auto& e : geq) {
    const gorvel_geq_record& r = gorvel_geq_coef[0][0][e.record];
    EXPECT_EQ(r.g, e.g);
    EXPECT_EQ(std::round(r.b1 / 1073741824.0 * 1e5), std::round(e.b1 * 1e5)) << e.record;
    EXPECT_EQ(std::round(r.b2 / 1073741824.0 * 1e5), std::round(e.b2 * 1e5)) << e.record;
  }
  const int16_t band1[5] = {497, 0, -497, 32255, -15923};
  const int16_t band5[5] = {9747, 0, -9747, -15461, -7368};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(gorvel_iir_coef[0][0][0][i], band1[i]);
    EXPECT_EQ(gorvel_iir_coef[0][4][0][i], band5[i]);
  }
  // Level-0 records are zero at every rate, and every other record has the form
  // {k, 0, -k, b1, b2} with stable poles (|b2| < 1, |b1| < 1 - b2).
  for (int rs = 0; rs < 6; ++rs) {
    for (int s = 0; s < 2; ++s) {
      const gorvel_geq_record& z = gorvel_geq_coef[rs][s][10];
      EXPECT_EQ(z.g | z.b1 | z.b2, 0);
      for (int level = -10; level <= 10; ++level) {
        if (level == 0) continue;
        const Section q = Geq(rs, s, level);
        // This is the stability triangle: the roots of 1 - b1 z^-1 - b2 z^-2 lie inside the unit
        // circle exactly when |b2| < 1 and |b1| < 1 - b2.
        EXPECT_TRUE(std::fabs(q.b2) < 1 && std::fabs(q.b1) < 1 - q.b2) << rs << " " << s << " " << level;
        // k is positive exactly for boosts. Cut records carry a negative k.
        EXPECT_EQ(q.k > 0, level > 0);
      }
    }
    for (int band = 1; band <= 5; ++band) {
      for (int level = -10; level <= 10; ++level) {
        const int16_t* c = gorvel_iir_coef[rs][band - 1][10 - level];
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[2], -c[0]);
        if (level == 0) {
          EXPECT_EQ(c[0] | c[3] | c[4], 0);
          continue;
        }
        const Section q = Iir(rs, band, level);
        EXPECT_TRUE(std::fabs(q.b2) < 1 && std::fabs(q.b1) < 1 - q.b2) << rs << " " << band << " " << level;
      }
    }
  }
  // Each separation word is 32768 · 10^((-20 - i)/20), rounded. Index 0 (-20 dB) is 3276.8, hence
  // 3277. The loop stops before index 63 (-83 dB), which is checked on its own against 1.
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(gorvel_chsep_coef[i], std::lround(32768 * std::pow(10.0, (-20 - i) / 20.0))) << i;
  EXPECT_EQ(gorvel_chsep_coef[0], 3277);
  EXPECT_EQ(gorvel_chsep_coef[63], 1);
  EXPECT_EQ(gorvel_gate_ratio, 0);
  EXPECT_EQ(gorvel_comp_ratio, -32768);
  // These rates map as shown. 8000 Hz, which set refuses, maps to the same section as 192 kHz.
  EXPECT_EQ(gorvel_rate_section(44100), 0);
  EXPECT_EQ(gorvel_rate_section(96000), 3);
  EXPECT_EQ(gorvel_rate_section(192000), 5);
  EXPECT_EQ(gorvel_rate_section(8000), 5);
}

// The order of calls matters. Each refusal is made while the state it tests still holds: set
// before any init, and processing after init but before set.
TEST(Gorvel, RefusesBadCallsWithTheirCodes) {
  EXPECT_EQ(gorvel_get_version(), 0x10000);
  EXPECT_EQ(gorvel_get_worksize(), 43324);
  WorkArea work(GORVEL_WORK_SIZE);
  std::vector<int32_t> b32(2048);
  std::vector<int16_t> b16(2048);
  // The pointer is offset by two bytes. It is aligned for int16 yet still refused, so the entry
  // points require more alignment than the sample type alone.
  int16_t* odd16 = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(b16.data()) + 2);
  int32_t* odd32 = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(b32.data()) + 2);
  gorvel_param p = Plain(48000);
  EXPECT_EQ(gorvel_init(nullptr, 960), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_init(work.misaligned(), 960), GORVEL_ERR_POINTER);
  // Only 512, 960 and 1024 frames are accepted in the other tests. The neighbours on both sides of
  // each of these are refused here.
  for (int block : {0, 256, 511, 513, 959, 961, 1023, 1025, 2048})
    EXPECT_EQ(gorvel_init(work.get(), block), GORVEL_ERR_BLOCK_SIZE) << block;
  EXPECT_EQ(gorvel_set(work.get(), &p), GORVEL_ERR_STATE);  // never initialised
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), b16.data()), GORVEL_ERR_STATE);
  ASSERT_EQ(gorvel_init(work.get(), 960), 0);
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), b16.data()), GORVEL_ERR_STATE);  // before set
  EXPECT_EQ(gorvel_set(work.get(), nullptr), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_set(nullptr, &p), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_set(work.misaligned(), &p), GORVEL_ERR_POINTER);
  ASSERT_EQ(gorvel_set(work.get(), &p), 0);
  EXPECT_EQ(gorvel_proc_16(nullptr, b16.data(), b16.data()), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_proc_16(work.get(), nullptr, b16.data()), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), nullptr), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_proc_16(work.get(), odd16, b16.data()), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), odd16), GORVEL_ERR_POINTER);
  EXPECT_EQ(gorvel_proc(work.get(), odd32, b32.data()), GORVEL_ERR_POINTER);
  // With 960-frame blocks only the 16-bit entry runs. The reverse holds at 1024 frames below.
  EXPECT_EQ(gorvel_proc(work.get(), b32.data(), b32.data()), GORVEL_ERR_BLOCK_SIZE);  // 960 frames
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), b16.data()), 0);
  // A second set after processing is accepted, so parameters can change between blocks without
  // another init.
  EXPECT_EQ(gorvel_set(work.get(), &p), 0);  // again after a block
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), b16.data()), 0);
  // Re-initialising with a new block size needs a new set before processing, and the rate must be
  // one that block size admits.
  ASSERT_EQ(gorvel_init(work.get(), 1024), 0);
  p.samplingRate = 96000;
  ASSERT_EQ(gorvel_set(work.get(), &p), 0);
  EXPECT_EQ(gorvel_proc_16(work.get(), b16.data(), b16.data()), GORVEL_ERR_BLOCK_SIZE);
  EXPECT_EQ(gorvel_proc(work.get(), b32.data(), b32.data()), 0);
}

// Covers which rate and block pairs are admitted, the ranges of each field, and the order of the
// checks. A record with several bad fields gets the code of the first field checked: rate, then
// levels, then flag, then separation.
TEST(Gorvel, SetAdmitsOrRefusesEachRecordAndARefusalKeepsTheEarlierOne) {
  struct Case {
    const char* what;
    int32_t rate;
    int block;
    std::vector<int> levels;
    uint32_t flag;
    int32_t separation;
    int expected;
  } cases[] = {
      {"44.1 kHz, 512", 44100, 512, {0, 0, 0, 0, 0, 0}, 1, 0, 0},
      {"44.1 kHz, 960", 44100, 960, {0, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_BLOCK_SIZE},
      {"44.1 kHz, 1024", 44100, 1024, {0, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_BLOCK_SIZE},
      {"48 kHz, 960", 48000, 960, {0, 0, 0, 0, 0, 0}, 1, 0, 0},
      {"48 kHz, 512", 48000, 512, {0, 0, 0, 0, 0, 0}, 1, 0, 0},
      {"48 kHz, 1024", 48000, 1024, {0, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_BLOCK_SIZE},
      {"96 kHz, 1024", 96000, 1024, {0, 0, 0, 0, 0, 0}, 1, 0, 0},
      {"96 kHz, 960", 96000, 960, {0, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_BLOCK_SIZE},
      {"32 kHz", 32000, 512, {0, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_RATE},
      {"88.2 kHz (designed, not admitted)", 88200, 1024, {0, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_RATE},
      {"rate before levels", 32000, 512, {11, 0, 0, 0, 0, 0}, 2, -5, GORVEL_ERR_RATE},
      {"levels at the ends", 48000, 960, {10, -10, 10, -10, 10, -10}, 1, 0, 0},
      {"level 11", 48000, 960, {0, 0, 0, 11, 0, 0}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"level -11", 48000, 960, {0, 0, 0, 0, 0, -11}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"off set", 48000, 960, {32767, 0, 0, 0, 0, 0}, 1, 0, 0},
      {"off set is exact", 48000, 960, {32767, 0, 0, 0, 0, 1}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"off set is exact (band 1)", 48000, 960, {32767, 1, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"off set is exact (band 2)", 48000, 960, {32767, 0, -1, 0, 0, 0}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"off set is exact (band 3)", 48000, 960, {32767, 0, 0, 1, 0, 0}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"off set is exact (band 4)", 48000, 960, {32767, 0, 0, 0, 1, 0}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"off set is exact (band 0)", 48000, 960, {32766, 0, 0, 0, 0, 0}, 1, 0, GORVEL_ERR_BAND_LEVEL},
      {"flag 0", 48000, 960, {0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {"flag 2", 48000, 960, {0, 0, 0, 0, 0, 0}, 2, 0, GORVEL_ERR_LIMITER_FLAG},
      {"flag 2 with the off set", 48000, 960, {32767, 0, 0, 0, 0, 0}, 2, 0, GORVEL_ERR_LIMITER_FLAG},
      {"levels before flag", 48000, 960, {-11, 0, 0, 0, 0, 0}, 2, 0, GORVEL_ERR_BAND_LEVEL},
      {"flag before separation", 48000, 960, {0, 0, 0, 0, 0, 0}, 2, -5, GORVEL_ERR_LIMITER_FLAG},
      {"separation -20", 48000, 960, {0, 0, 0, 0, 0, 0}, 1, -20, 0},
      {"separation -83", 48000, 960, {0, 0, 0, 0, 0, 0}, 1, -83, 0},
      {"separation -19", 48000, 960, {0, 0, 0, 0, 0, 0}, 1, -19, GORVEL_ERR_SEPARATION},
      {"separation -84", 48000, 960, {0, 0, 0, 0, 0, 0}, 1, -84, GORVEL_ERR_SEPARATION},
      {"separation 1", 48000, 960, {0, 0, 0, 0, 0, 0}, 1, 1, GORVEL_ERR_SEPARATION},
  };
  for (const Case& c : cases) {
    WorkArea work(GORVEL_WORK_SIZE);
    ASSERT_EQ(gorvel_init(work.get(), c.block), 0);
    // An earlier record, different in every word, that a refusal must leave in force.
    gorvel_param earlier = Plain(c.block == 1024 ? 96000 : c.block == 512 ? 44100 : 48000);
    earlier.inputGain = 1234;
    earlier.outputShift = 2;
    earlier.bandLimit[3] = -500;
    earlier.separationLevel = -30;
    SetLevels(&earlier, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(gorvel_set(work.get(), &earlier), 0) << c.what;
    // Snapshot captures the whole work area. After a refusal the area must be byte for byte
    // unchanged, not just the visible parameters.
    const auto before = work.Snapshot();
    gorvel_param p = Plain(c.rate);
    for (size_t b = 0; b < 6; ++b) p.bandLevel[b] = static_cast<int16_t>(c.levels[b]);
    p.bandLimiterFlag = c.flag;
    p.separationLevel = c.separation;
    EXPECT_EQ(gorvel_set(work.get(), &p), c.expected) << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(work.Snapshot(), before) << c.what;
    }
  }
}

// Input x (int32) through the input gain, the output gain and the shift (clamped to
// 0..15), saturated: the block's output when no band contributes. The input product
// saturates too: a gain of -32768 on the most negative sample gives +2^31.
int32_t ThroughGains(int32_t x, int16_t in_gain, int16_t out_gain, int shift) {
  // The shift is clamped, so -1 acts as 0 and 16 or more acts as 15.
  shift = std::min(std::max(shift, 0), 15);
  // Taking >> 16 and then * 2 is a >> 15 with the lowest bit cleared. For x = INT32_MIN with gain
  // -32768: 2^46 >> 16 = 2^30, doubled to 2^31, saturated to INT32_MAX.
  const int64_t v = audiofx::fxp::SaturateToInt32(((static_cast<int64_t>(x) * in_gain) >> 16) * 2);
  // With shift 0 this is a Q15 multiply. With shift 15 it multiplies by the raw gain word, so any
  // sizeable input saturates.
  return audiofx::fxp::SaturateToInt32((v * out_gain) >> (15 - shift));
}

TEST(Gorvel, LevelsZeroOrOffGiveTheInputThroughTheThreeGainsExactly) {
  struct Case {
    int16_t in_gain, out_gain, shift;
    bool off;
  } cases[] = {
      {32767, 32767, 0, false}, {13044, 28996, 3, false}, {-32768, 32767, 15, false},
      {20000, 20000, -1, false},  // clamped to 0
      {20000, 20000, 16, false},  // clamped to 15
      {20000, 20000, -32768, true}, {32767, 32767, 100, true}, {5000, -7000, 7, true},
  };
  for (const Case& c : cases) {
    for (int32_t rate : {48000, 96000}) {
      gorvel_param p = Plain(rate);
      p.inputGain = c.in_gain;
      p.outputGain = c.out_gain;
      p.outputShift = c.shift;
      // Harsh limits: the zero sections stay zero whatever the limiter's gain.
      for (int16_t& l : p.bandLimit) l = -30000;
      // The off set: band 0 at 32767 with every other band exactly 0.
      if (c.off) p.bandLevel[0] = 32767;
      if (rate == 48000) {
        Gorvel g(960, p);
        const auto in = Noise16(960 * 3, 0.3, 7);
        const auto out = g.Run16(in);
        for (size_t i = 0; i < in.size(); ++i)
          ASSERT_EQ(out[i], ThroughGains(in[i] * 65536, c.in_gain, c.out_gain, c.shift) >> 16)
              << i << " shift " << c.shift;
      } else {
        Gorvel g(1024, p);
        const auto in = Noise32(1024 * 3, 0.3, 8);
        const auto out = g.Run32(in);
        for (size_t i = 0; i < in.size(); ++i)
          ASSERT_EQ(out[i], ThroughGains(in[i], c.in_gain, c.out_gain, c.shift)) << i;
      }
    }
  }
}

// Cuts, and any setting with a zero flag, must give bit-identical output whatever the limits are.
// Boosts with the flag at 1 must be held down.
TEST(Gorvel, CutsAndFlagZeroAreNeverLimited) {
  struct Case {
    std::vector<int> levels;
    uint32_t flag;
    bool limited;
  } cases[] = {
      {{-10, -10, -10, -10, -10, -10}, 1, false},
      {{-5, -3, -10, -1, -7, -2}, 1, false},
      {{10, 10, 10, 10, 10, 10}, 0, false},
      {{10, -4, 7, -10, 3, 10}, 0, false},
      {{10, 10, 10, 10, 10, 10}, 1, true},
      {{0, 0, 0, 0, 0, 6}, 1, true},
  };
  const auto in = Noise16(960 * 20, 0.2, 11);
  for (const Case& c : cases) {
    std::vector<int16_t> out[2];
    for (int harsh = 0; harsh < 2; ++harsh) {
      gorvel_param p = Plain(48000);
      for (size_t b = 0; b < 6; ++b) p.bandLevel[b] = static_cast<int16_t>(c.levels[b]);
      p.bandLimiterFlag = c.flag;
      // Limits are Q12 nepers, as the limiter test's exp(limit / 4096) shows. -20000 is -4.88
      // nepers, about -42.4 dB, and 0 is full scale.
      for (int16_t& l : p.bandLimit) l = harsh ? -20000 : 0;  // -42 dB or full scale
      Gorvel g(960, p);
      out[harsh] = g.Run16(in);
    }
    if (!c.limited) {
      EXPECT_EQ(out[0], out[1]) << c.levels[0] << " flag " << c.flag;
    } else {
      // e0 and e1 are the energy each output adds to the input, that is, what the boosts
      // contribute. Under the harsh limit this must be under 1% of the free energy.
      double e0 = 0, e1 = 0;
      for (size_t i = 0; i < in.size(); ++i) {
        e0 += std::pow(out[0][i] - in[i], 2.0);
        e1 += std::pow(out[1][i] - in[i], 2.0);
      }
      // The limited boost is far below the free one.
      EXPECT_LT(e1, e0 * 0.01) << c.levels[0];
    }
  }
}

// The noise is left-only, so correlating the input with each output channel gives the blend
// weights. The blend makes l' = (1 - c) l + c r and r' = (1 - c) r + c l.
TEST(Gorvel, SeparationMixesATenthOfTheOtherChannelAtMinusTwenty) {
  const auto in = Noise16(960 * 10, 0.2, 21, /*right_too=*/false);
  for (int32_t sep : {0, -20, -40, -83}) {
    gorvel_param p = Plain(48000);
    p.separationLevel = sep;
    Gorvel g(960, p);
    const auto out = g.Run16(in);
    double xx = 0, xl = 0, xr = 0;
    for (size_t f = 0; f < in.size() / 2; ++f) {
      xx += double(in[2 * f]) * in[2 * f];
      xl += double(in[2 * f]) * out[2 * f];
      xr += double(in[2 * f]) * out[2 * f + 1];
    }
    const double other = sep == 0 ? 0 : std::pow(10.0, sep / 20.0);
    // c is the table word over 32768. At -20 dB, round(3276.8) = 3277 gives 0.10001. -83 uses the
    // last word, 1, which is 1/32768. A level of 0 turns the blend off.
    const double c = sep == 0 ? 0 : (sep == -83 ? 1 : std::round(32768 * other)) / 32768;
    EXPECT_NEAR(xr / xx, c, 2e-4) << sep;
    EXPECT_NEAR(xl / xx, 1 - c, 2e-4) << sep;
  }
}

TEST(Gorvel, SeparationBlendOfFullScaleChannelsStaysInRangeUnsaturated) {
  // Output gain at shift 15 drives both channels to the int32 ends before the blend.
  const int32_t ends[4][2] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN},
                              {INT32_MIN, INT32_MAX}};
  // Steps of 7 from -20 land exactly on -83, so both ends of the table are covered.
  for (int32_t sep = -20; sep >= -83; sep -= 7) {
    gorvel_param p = Plain(96000);
    // With shift 15 the output gain of 32767 is applied unshifted, so every full-scale input
    // saturates to the int32 end of its own sign before the blend.
    p.outputShift = 15;
    p.separationLevel = sep;
    Gorvel g(1024, p);
    std::vector<int32_t> in(2048);
    for (size_t f = 0; f < 1024; ++f) {
      in[2 * f] = ends[f % 4][0];
      in[2 * f + 1] = ends[f % 4][1];
    }
    const auto out = g.Run32(in);
    // a + c = 32768, so each output is a weighted mean of two int32 values plus the rounding of
    // each term. The asserts confirm the expected sum stays in int32 and that the block gives it
    // exactly, without saturating.
    const int64_t c = gorvel_chsep_coef[-20 - sep], a = 32768 - c;
    for (size_t f = 0; f < 1024; ++f) {
      const int64_t l = ends[f % 4][0], r = ends[f % 4][1];
      const int64_t want_l = ((l * a + 16384) >> 15) + ((r * c + 16384) >> 15);
      const int64_t want_r = ((r * a + 16384) >> 15) + ((l * c + 16384) >> 15);
      ASSERT_GE(want_l, INT32_MIN);
      ASSERT_LE(want_l, INT32_MAX);
      ASSERT_EQ(out[2 * f], want_l) << sep << " " << f;
      ASSERT_EQ(out[2 * f + 1], want_r) << sep << " " << f;
    }
  }
}

// Double-precision model of the equaliser: (1 + H0a)(1 + H0b) + H1 + ... + H5 run as
// difference equations in units of full scale, without limiting. With `clip`, every
// section output and every sum is clipped to full scale where the block saturates, and
// the histories keep the clipped values.
class Model {
 public:
  // Sections are kept in the block's order: the two band-0 records at band 0's level, then the IIR
  // sections for bands 1 to 5. Each starts with four zero history words.
  Model(int rs, const int levels[6], bool clip) : clip_(clip) {
    sections_.push_back(Geq(rs, 0, levels[0]));
    sections_.push_back(Geq(rs, 1, levels[0]));
    for (int b = 1; b < 6; ++b) sections_.push_back(Iir(rs, b, levels[b]));
    state_.assign(sections_.size(), {0, 0, 0, 0});
  }
  // `g`: the limiter gain applied to every band (0x7FFF / 32768 when nothing is limited).
  double Step(double x, double g = 1.0) {
    const double s = Clip(x + g * Run(0, x));
    double y = Clip(s + g * Run(1, s));
    for (size_t k = 2; k < sections_.size(); ++k) y = Clip(y + g * Run(k, x));
    return y;
  }

 private:
  double Clip(double v) const { return clip_ ? std::min(1.0, std::max(-1.0, v)) : v; }
  // State is {x1, x2, y1, y2}, the same order as the block's history arrays. It stores the clipped
  // y, so the clipped model's recursion follows clipped values as the block's does.
  double Run(size_t k, double x) {
    auto& st = state_[k];  // x1, x2, y1, y2
    const Section& q = sections_[k];
    const double y = Clip(q.k * (x - st[1]) + q.b1 * st[2] + q.b2 * st[3]);
    st = {x, st[0], y, st[2]};
    return y;
  }
  bool clip_;
  std::vector<Section> sections_;
  std::vector<std::array<double, 4>> state_;
};

// Every band is boosted by 10 on bass at full scale. The block must clip where the sums pass full
// scale, never wrap, and follow a model that clips at the same points.
TEST(Gorvel, FullScaleBassWithEveryBandBoostedClipsAndNeverWraps) {
  const int levels[6] = {10, 10, 10, 10, 10, 10};
  for (int32_t rate : {48000, 96000}) {
    gorvel_param p = Plain(rate);
    SetLevels(&p, {10, 10, 10, 10, 10, 10});  // band limits 0: nothing is limited
    const int rs = gorvel_rate_section(rate);
    const int block = rate == 96000 ? 1024 : 960;
    const size_t frames = block * 24;
    // Full-scale bass (50 and 90 Hz) with a little treble on top.
    std::vector<double> x(frames);
    for (size_t i = 0; i < frames; ++i)
      x[i] = 0.6 * std::sin(2 * M_PI * 50 * i / rate) + 0.35 * std::sin(2 * M_PI * 90 * i / rate) +
             0.05 * std::sin(2 * M_PI * 7000 * i / rate);
    Gorvel g(block, p);
    std::vector<double> got(frames);
    if (rate == 96000) {
      std::vector<int32_t> in(2 * frames);
      // The three tone amplitudes sum to 1.0, so the peaks reach full scale. The scale of
      // 2147483647 (32767 for 16-bit) keeps them inside the sample range.
      for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = static_cast<int32_t>(x[i] * 2147483647.0);
      const auto out = g.Run32(in);
      for (size_t i = 0; i < frames; ++i) got[i] = out[2 * i] / 2147483648.0;
    } else {
      std::vector<int16_t> in(2 * frames);
      for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(x[i] * 32767.0);
      const auto out = g.Run16(in);
      for (size_t i = 0; i < frames; ++i) got[i] = out[2 * i] / 32768.0;
    }
    // The linear model shows how far past full scale the boost goes; the clipping model
    // is what the block must do.
    Model linear(rs, levels, false), clipped(rs, levels, true);
    // Input and output gains of 32767 each scale by 32767/32768. The same factor stands for the
    // limiter's unity word 0x7FFF, since a limit of 0 is full scale.
    const double gain = 32767.0 / 32768.0;
    size_t beyond = 0;
    double worst = 0;
    for (size_t i = 0; i < frames; ++i) {
      // Counts frames where the unclipped response passes 1.5 times full scale. This proves the
      // signal really drives the block into saturation.
      if (std::fabs(linear.Step(x[i] * gain)) > 1.5) ++beyond;
      const double want = clipped.Step(x[i] * gain, gain) * gain;
      worst = std::max(worst, std::fabs(got[i] - want));
      // Near zero crossings small rounding can flip the sign, so signs are compared only where the
      // model is above 5% of full scale. A wrapped sum would show as a flipped sign at large
      // values.
      if (std::fabs(want) > 0.05) {
        ASSERT_EQ(got[i] > 0, want > 0) << rate << " frame " << i << " model " << want;
      }
    }
    // Fixed-point rounding (about 2e-4 of full scale below clipping) grows briefly where
    // the clipped resonance takes a slightly different path; a wrap would be off by ~2.
    EXPECT_LT(worst, 0.05) << rate;
    EXPECT_GT(beyond, frames / 10) << "the test signal must drive the block far past full scale";
  }
}

TEST(Gorvel, HeadphoneLimitAtFullVolumeHoldsTheBassBoostNearMinus41Db) {
  gorvel_param p{};
  // Volume 4096 on the headphone row gives a band-0 limit of -41 dB and an input gain of -15 dB,
  // as the next two expectations pin down.
  ASSERT_TRUE(audiofx_tools::GorvelParamForVolume(48000, 4096, audiofx_tools::AlcRow::kHeadphone, false, &p));
  EXPECT_EQ(p.bandLimit[0], audiofx_tools::AlcCoef(-41));
  EXPECT_EQ(p.inputGain, audiofx_tools::AmpCoef(-15, 0));
  gorvel_param off = p;
  off.bandLimiterFlag = 0;
  SetLevels(&p, {10, 0, 0, 0, 0, 0});
  SetLevels(&off, {10, 0, 0, 0, 0, 0});
  const auto in = audiofx_test::Sine16(960 * 50, 60, 48000, 1.0);
  // Both instances get identical input and differ only in the limiter flag, so the difference
  // between them isolates the limiter.
  Gorvel limited(960, p), free(960, off);
  const auto out = limited.Run16(in);
  const auto out_free = free.Run16(in);
  // The dry path: the input through the input and output gains.
  const double dry = p.inputGain / 32768.0 * p.outputGain / 32768.0;
  double wet_peak = 0, wet_free_peak = 0, out_peak = 0;
  // Measuring starts after 25 blocks, once the envelope has settled. i steps by 2, so only the
  // left channel is measured.
  for (size_t i = 2 * 960 * 25; i < in.size(); i += 2) {
    wet_peak = std::max(wet_peak, std::fabs(out[i] - in[i] * dry));
    wet_free_peak = std::max(wet_free_peak, std::fabs(out_free[i] - in[i] * dry));
    out_peak = std::max(out_peak, std::fabs(double(out[i])));
  }
  // The limiter holds the first section's output at the limit; the second section rides
  // on the same gain, adding its share of the 60 Hz boost.
  const Section a = Geq(1, 0, 10), b = Geq(1, 1, 10);
  // The limiter holds section A's output at the limit. Section B, scaled by the same gain, adds
  // its response, so the wet peak is about the limit times |A + B| / |A| at 60 Hz.
  const double ratio = std::abs(a.H(60, 48000) + b.H(60, 48000)) / std::abs(a.H(60, 48000));
  const double want_db = -41 + 20 * std::log10(ratio);
  EXPECT_NEAR(20 * std::log10(wet_peak / 32768), want_db, 1.0);
  EXPECT_GT(20 * std::log10(wet_free_peak / 32768), -10.0);  // unlimited, the boost is loud
  // The dry signal passes: the output peak is the dry one, give or take the held boost.
  const double in_peak = 32767.0 * dry;
  // The output peak must lie within the held boost plus 2 LSB of the dry peak.
  EXPECT_GE(out_peak, in_peak - wet_peak - 2);
  EXPECT_LE(out_peak, in_peak + wet_peak + 2);
}

// Double model of the band limiter's envelope and gain for a constant peak per sub-block.
TEST(Gorvel, LimiterGainFollowsTheAttackAndReleaseOfTheRecord) {
  gorvel_param p{};
  ASSERT_TRUE(audiofx_tools::GorvelParamForVolume(44100, 4096, audiofx_tools::AlcRow::kHeadphone, false, &p));
  const double attack = p.attack / 2147483648.0, release = p.release / 2147483648.0;
  // The Q12-neper limit word converted to a linear amplitude.
  const double limit = std::exp(p.bandLimit[0] / 4096.0);
  // 40 sub-blocks of silence, 200 at a peak of -20 dB on the right only, 3000 of silence.
  const int n = 8 * 3240;
  std::vector<int32_t> left(n, 0), right(n, 0);
  const int32_t peak = static_cast<int32_t>(0.1 * 2147483647.0);
  // Alternating signs keep the peak magnitude constant. The left channel is silent, so the limiter
  // must take its peak from the right channel.
  for (int i = 8 * 40; i < 8 * 240; ++i) right[i] = (i % 2) ? peak : -peak;
  std::vector<int16_t> gains(n);
  int32_t envelope = 0;
  // Two calls: the envelope carries over.
  gorvel_alc(left.data(), right.data(), gains.data(), p.attack, p.release, p.bandLimit[0],
             gorvel_comp_ratio, 0, gorvel_gate_ratio, &envelope, n / 2, 44100);
  gorvel_alc(left.data() + n / 2, right.data() + n / 2, gains.data() + n / 2, p.attack, p.release,
             p.bandLimit[0], gorvel_comp_ratio, 0, gorvel_gate_ratio, &envelope, n / 2, 44100);
  double e = 0;
  for (int j = 0; j < n / 8; ++j) {
    const double pk = (j >= 40 && j < 240) ? peak / 2147483648.0 : 0;
    // One model step per sub-block. When the peak exceeds the envelope, the envelope rises by the
    // attack fraction of the gap; otherwise it decays by the release factor, matching
    // FollowEnvelope.
    e = pk > e ? e + (pk - e) * attack : e * release;
    // The gain is the limit over the envelope, capped at unity. The 1e-30 floor avoids dividing by
    // zero during silence.
    const double want = std::min(1.0, limit / std::max(e, 1e-30));
    for (int i = 8 * j; i < 8 * j + 8; ++i) ASSERT_EQ(gains[i], gains[8 * j]);
    // Gains are compared only below 0.9, where the limiter is clearly acting, and must agree with
    // the model to within 1%.
    if (want < 0.9) {
      ASSERT_NEAR(gains[8 * j] / 32768.0 / want, 1.0, 0.01) << "sub-block " << j;
    }
  }
  EXPECT_NEAR(envelope / 2147483648.0, e, 1e-4);
}

// The limiter's sub-block by rate: one full-scale sample at frame N (the second
// sub-block) leaves the first N gains at unity and lowers the next N alike.
TEST(Gorvel, LimiterSubBlockLengthFollowsTheRate) {
  // The expected sub-block is 8 frames at 44.1 and 48 kHz, 16 at 88.2 and 96 kHz, and 32 at 176.4
  // and 192 kHz.
  gorvel_param p{};
  ASSERT_TRUE(audiofx_tools::GorvelParamForVolume(44100, 4096, audiofx_tools::AlcRow::kHeadphone, false, &p));
  struct Case { int32_t rate; int frames; } cases[] = {{44100, 8},  {48000, 8},   {88200, 16},
                                                       {96000, 16}, {176400, 32}, {192000, 32}};
  for (const Case& c : cases) {
    const int n = 128;
    std::vector<int32_t> left(n, 0), right(n, 0);
    // The spike sits in the second sub-block. Unity gains before it show the first sub-block is
    // untouched. Equal, lower gains across the next N frames show a sub-block's gain comes from
    // its own peak and is held across it.
    left[c.frames] = INT32_MAX;
    std::vector<int16_t> gains(n);
    int32_t envelope = 0;
    gorvel_alc(left.data(), right.data(), gains.data(), p.attack, p.release, p.bandLimit[0], gorvel_comp_ratio, 0,
               gorvel_gate_ratio, &envelope, n, c.rate);
    for (int i = 0; i < c.frames; ++i) ASSERT_EQ(gains[i], 0x7FFF) << c.rate << " " << i;
    ASSERT_LT(gains[c.frames], 0x7FFF) << c.rate;
    for (int i = c.frames; i < 2 * c.frames; ++i) ASSERT_EQ(gains[i], gains[c.frames]) << c.rate << " " << i;
  }
}

TEST(Gorvel, SectionsSaturateInsteadOfWrappingAndHxvIirIsTheSameFilter) {
  // y = 4 (x c0 >> 16): c0 = 32767 nearly doubles the input, past full scale.
  const int16_t coef[5] = {32767, 0, -32767, 0, 0};
  const int32_t in[4] = {INT32_MAX, INT32_MIN, 1 << 29, 0};
  // h holds x1, x2, y1, y2 in that order, as the checks on h[2] and h[3] show.
  int32_t out[4], h[4] = {0, 0, 0, 0};
  gorvel_iir(in, out, coef, h, 4);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], INT32_MIN);  // 2 (x - x2) would be -2^33 - 2^32 and wrap
  EXPECT_EQ(out[2], INT32_MIN);  // 2 (2^29 - 2^31 + 1)
  EXPECT_EQ(out[3], INT32_MAX);  // 2 (0 + 2^31)
  EXPECT_EQ(h[2], INT32_MAX);    // histories keep the saturated value
  EXPECT_EQ(h[3], INT32_MIN);
  // By the 2g/32768 scale, g = 32767 is k ≈ 2, so the same inputs saturate the same way through a
  // geq record.
  const gorvel_geq_record rec{32767, 0, 0, 0};
  int32_t gh[4] = {0, 0, 0, 0};
  gorvel_geq(in, out, &rec, gh, 4);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], INT32_MIN);
  EXPECT_EQ(gh[2], INT32_MAX);

  // hxv_iir is gorvel_iir: the same outputs, and history carried across split calls.
  std::mt19937 rng(5);
  std::vector<int32_t> x(1000), y1(1000), y2(1000);
  // The samples lie in [-2^29, 2^29).
  for (auto& v : x) v = static_cast<int32_t>(rng() >> 2) - (1 << 29);
  const int16_t* c = gorvel_iir_coef[1][2][3];
  int32_t ha[4] = {0, 0, 0, 0}, hb[4] = {0, 0, 0, 0};
  gorvel_iir(x.data(), y1.data(), c, ha, 1000);
  // The split at 333 frames falls mid-stream. Matching the single call proves the four history
  // words carry across calls.
  hxv_iir(x.data(), y2.data(), c, hb, 333);
  hxv_iir(x.data() + 333, y2.data() + 333, c, hb, 667);
  EXPECT_EQ(y1, y2);
}

TEST(Gorvel, BlockSizeAndInPlaceProcessingDoNotChangeTheOutput) {
  gorvel_param p{};
  ASSERT_TRUE(audiofx_tools::GorvelParamForVolume(48000, 4096, audiofx_tools::AlcRow::kHeadphone, false, &p));
  SetLevels(&p, {8, -3, 5, -10, 10, 2});
  p.separationLevel = -26;
  // 15360 frames are exactly 16 blocks of 960 and 30 blocks of 512, so both block sizes process
  // all the input and the outputs compare in full.
  const auto in = Noise16(960 * 16, 0.25, 31);  // 30 blocks of 512 frames
  Gorvel a(960, p), b(512, p);
  const auto out960 = a.Run16(in);
  std::vector<int16_t> in_place = in;
  // Each step of 1024 samples is one 512-frame block, processed with the output written over the
  // input.
  for (size_t pos = 0; pos < in_place.size(); pos += 1024)
    ASSERT_EQ(gorvel_proc_16(b.work(), in_place.data() + pos, in_place.data() + pos), 0);
  EXPECT_EQ(out960, in_place);
  // init starts again from empty histories and envelopes.
  ASSERT_EQ(gorvel_init(b.work(), 960), 0);
  ASSERT_EQ(gorvel_set(b.work(), &p), 0);
  in_place = in;
  for (size_t pos = 0; pos < in_place.size(); pos += 1920)
    ASSERT_EQ(gorvel_proc_16(b.work(), in_place.data() + pos, in_place.data() + pos), 0);
  EXPECT_EQ(out960, in_place);
}

}  // namespace

namespace {

// The block's steps one after another over whole blocks, from the exported section and
// limiter functions: input gain; band 0 (first section, its limiter gain, the dry path,
// second section, the same gain, the first sum); bands 1 to 5 each filtered, limited and
// added; output gain and shift; blend. The block interleaves these steps per sub-block
// for speed and must give the same bits.
class StepByStep {
 public:
  // The record is kept by value. Histories and envelopes start at zero, as after gorvel_init.
  explicit StepByStep(const gorvel_param& p) : p_(p) {}
  // Processes one block of n interleaved frames. The histories and envelopes persist, so calling
  // Run once per block in order replays a whole stream.
  void Run(const int32_t* in, int32_t* out, int n) {
    std::vector<int32_t> x[2], s[2], y[2];
    std::vector<int16_t> g(n);
    const int rs = gorvel_rate_section(p_.samplingRate);
    for (int c = 0; c < 2; ++c) {
      x[c].resize(n);
      s[c].resize(n);
      y[c].resize(n);
      for (int i = 0; i < n; ++i)
        x[c][i] = audiofx::fxp::SaturateToInt32(((int64_t{in[2 * i + c]} * p_.inputGain) >> 16) * 2);
    }
    // With the off set, every section is skipped and the output is the input through the gains
    // alone.
    const bool on = !(p_.bandLevel[0] == 32767 && p_.bandLevel[1] == 0 && p_.bandLevel[2] == 0 &&
                      p_.bandLevel[3] == 0 && p_.bandLevel[4] == 0 && p_.bandLevel[5] == 0);
    // acc = band (times the limiter gain g when limited) + dry, saturated. acc may be band itself,
    // which works because each element is read before it is written.
    auto add = [&](std::vector<int32_t>& acc, const std::vector<int32_t>& band, const std::vector<int32_t>& dry,
                   bool limited) {
      for (int i = 0; i < n; ++i)
        acc[i] = audiofx::fxp::AddSaturate(limited ? audiofx::fxp::ApplyGainQ15(band[i], g[i]) : band[i], dry[i]);
    };
    if (on) {
      const int l0 = p_.bandLevel[0];
      for (int c = 0; c < 2; ++c) gorvel_geq(x[c].data(), s[c].data(), &gorvel_geq_coef[rs][0][10 - l0], h_[0][c], n);
      // g is computed once, from section A's stereo output, and is reused for both band-0
      // sections.
      Alc(s, g.data(), 0, n);
      // Limiting applies only with the flag at exactly 1 and only to boosts (level ≥ 0). Cuts pass
      // unlimited, as the cut test expects.
      const bool lim0 = p_.bandLimiterFlag == 1 && l0 >= 0;
      for (int c = 0; c < 2; ++c) {
        add(s[c], s[c], x[c], lim0);
        gorvel_geq(s[c].data(), y[c].data(), &gorvel_geq_coef[rs][1][10 - l0], h_[1][c], n);
        add(y[c], y[c], s[c], lim0);
      }
      for (int k = 1; k < 6; ++k) {
        const int lk = p_.bandLevel[k];
        // History slot k + 1 is used here: slots 0 and 1 belong to band 0's two sections, and
        // slots 2 to 6 to bands 1 to 5.
        for (int c = 0; c < 2; ++c) gorvel_iir(x[c].data(), s[c].data(), gorvel_iir_coef[rs][k - 1][10 - lk], h_[k + 1][c], n);
        // Each band has its own limiter and envelope, and g is overwritten for each band before
        // its add.
        Alc(s, g.data(), k, n);
        for (int c = 0; c < 2; ++c) add(y[c], s[c], y[c], p_.bandLimiterFlag == 1 && lk >= 0);
      }
    } else {
      y[0] = x[0];
      y[1] = x[1];
    }
    // The same clamp as ThroughGains, so 15 - shift never goes negative.
    const int shift = std::min<int>(std::max<int>(p_.outputShift, 0), 15);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c)
        out[2 * i + c] = audiofx::fxp::SaturateToInt32((int64_t{y[c][i]} * p_.outputGain) >> (15 - shift));
    if (p_.separationLevel != 0) {
      // The weight index is -20 - level: -20 gives 0 and -83 gives 63.
      const int64_t cw = gorvel_chsep_coef[-20 - p_.separationLevel], a = 32768 - cw;
      for (int i = 0; i < n; ++i) {
        const int64_t l = out[2 * i], r = out[2 * i + 1];
        // The blend is not saturated, only cast; the full-scale blend test shows the sums stay in
        // range.
        out[2 * i] = static_cast<int32_t>(((l * a + 16384) >> 15) + ((r * cw + 16384) >> 15));
        out[2 * i + 1] = static_cast<int32_t>(((r * a + 16384) >> 15) + ((l * cw + 16384) >> 15));
      }
    }
  }

 private:
  // Wraps gorvel_alc with the record's attack, release, this band's limit, the fixed ratios and
  // the record's limiterFloor. The band's envelope persists between blocks.
  void Alc(const std::vector<int32_t>* s, int16_t* g, int band, int n) {
    gorvel_alc(s[0].data(), s[1].data(), g, p_.attack, p_.release, p_.bandLimit[band], gorvel_comp_ratio,
               p_.limiterFloor, gorvel_gate_ratio, &envelope_[band], n, p_.samplingRate);
  }
  gorvel_param p_;
  // 7 sections × 2 channels × 4 history words.
  int32_t h_[7][2][4] = {};
  int32_t envelope_[6] = {};
};

// Randomised records, at quiet and at saturating levels, must give exactly the reference's bits at
// all three admitted rates.
TEST(Gorvel, BlockGivesTheBitsOfItsStepsRunOneAfterAnother) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 24; ++trial) {
    // Rates rotate 96 kHz, 48 kHz, 44.1 kHz, so trial 5 (at 44.1 kHz) is the one that takes the
    // off set.
    const int32_t rate = trial % 3 == 0 ? 96000 : trial % 3 == 1 ? 48000 : 44100;
    gorvel_param p{};
    // A random volume from 1 to 4096 and one of four rows supply attack, release and gains.
    ASSERT_TRUE(audiofx_tools::GorvelParamForVolume(rate, 1 + rng() % 4096,
                                                    static_cast<audiofx_tools::AlcRow>(rng() % 4), false, &p));
    for (int b = 0; b < 6; ++b) {
      p.bandLevel[b] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
      // Random limits from 0 down to -24999.
      p.bandLimit[b] = static_cast<int16_t>(-static_cast<int>(rng() % 25000));
    }
    if (trial == 5) p.bandLevel[0] = 32767, std::fill(p.bandLevel + 1, p.bandLevel + 6, 0);
    p.limiterFloor = static_cast<int16_t>(-static_cast<int>(rng() % 30000));
    p.bandLimiterFlag = rng() % 4 != 0;
    // Separation is off half the time; otherwise it is a random level from -20 to -83.
    p.separationLevel = rng() % 2 ? 0 : -20 - static_cast<int32_t>(rng() % 64);
    p.outputShift = static_cast<int16_t>(rng() % 4);
    p.inputGain = static_cast<int16_t>(rng() % 32768);
    // Each rate gets the block size it admits.
    const int block = rate == 96000 ? 1024 : rate == 48000 ? 960 : 512;
    StepByStep ref(p);
    Gorvel g(block, p);
    // Loud on odd trials, so saturation paths are covered as well.
    const double level = trial % 2 ? 0.9 : 0.05;  // loud enough to saturate on odd trials
    if (rate == 96000) {
      const auto in = Noise32(block * 6, level, 100 + trial);
      const auto out = g.Run32(in);
      std::vector<int32_t> want(in.size());
      // The reference is fed one block at a time, on the same boundaries as the block.
      for (size_t pos = 0; pos < in.size(); pos += 2 * block) ref.Run(in.data() + pos, want.data() + pos, block);
      ASSERT_EQ(out, want) << "trial " << trial;
    } else {
      const auto in = Noise16(block * 6, level, 100 + trial);
      const auto out = g.Run16(in);
      std::vector<int32_t> in32(in.size()), want(in.size());
      // 16-bit samples are moved to the top of an int32, and the expected output is the top 16
      // bits of the reference.
      for (size_t i = 0; i < in.size(); ++i) in32[i] = in[i] * 65536;
      for (size_t pos = 0; pos < in.size(); pos += 2 * block) ref.Run(in32.data() + pos, want.data() + pos, block);
      for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], static_cast<int16_t>(want[i] >> 16)) << "trial " << trial << " " << i;
    }
  }
}

}  // namespace
