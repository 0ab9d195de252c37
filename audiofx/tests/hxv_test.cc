// hxv: the engine's order and scale through delta tables, the FIFO and its latency, the
// bypass, history across set, the four-partition tail, the reflections, the upmix's two
// forms, the rate converters and every result code.
#include <gtest/gtest.h>

#include <cpu-features.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "audiofx/common/spectral_mac.h"
#include "audiofx/hxv/hxv.h"
#include "audiofx/hxv/hxv_stages.h"
#include "audiofx/hxv/hxv_upmix_state.h"
#include "block_test_support.h"

namespace {

using audiofx_test::WorkArea;

// A response table whose records for (source, ear) in `pairs` are unit impulses delayed
// by whole partitions listed in `partitions`, in every section (x table) or the dry one.
struct DeltaTables {
  std::vector<int16_t> x = std::vector<int16_t>(HXV_X_HRTF_ELEMENTS, 0);
  std::vector<int16_t> z = std::vector<int16_t>(HXV_Z_HRTF_ELEMENTS, 0);
  DeltaTables(std::vector<std::pair<int, int>> pairs, std::vector<int> partitions,
              std::vector<int> sections = {0, 1, 2, 3}) {
    for (auto [source, ear] : pairs)
      for (int k : partitions) {
        for (int section : sections) Unit(x.data() + (((section * 4 + source) * 2 + ear) * 4 + k) * 1024);
        if (source < 2) Unit(z.data() + ((source * 2 + ear) * 4 + k) * 1024);
      }
    hxv_use_tables(x.data(), x.data(), z.data(), z.data());
  }
  ~DeltaTables() { hxv_use_tables(nullptr, nullptr, nullptr, nullptr); }
  static void Unit(int16_t* record) {
    record[0] = 4096;
    for (int k = 0; k < 512; ++k) record[2 * k + 1] = 4096;
  }
};

std::vector<int16_t> Noise16(size_t frames, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(2 * frames);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

struct Config {
  int rate, block, mode;
  int16_t direct = 0x7FFF, output = 0x7FFF, shift = 0;
};

// Runs whole blocks of `in` (padded with silence) through a fresh block.
std::vector<int16_t> Run16(const Config& s, const std::vector<int16_t>& in, WorkArea* keep = nullptr) {
  WorkArea local(HXV_WORK_SIZE);
  WorkArea& work = keep ? *keep : local;
  EXPECT_EQ(hxv_init(work.get(), s.block), 0);
  hxv_param p{s.rate, s.direct, s.output, s.shift, s.mode};
  EXPECT_EQ(hxv_set(work.get(), &p), 0);
  const size_t words = 2 * static_cast<size_t>(s.block);
  std::vector<int16_t> padded(in);
  padded.resize((in.size() + words - 1) / words * words);
  std::vector<int16_t> out(padded.size());
  for (size_t i = 0; i < padded.size(); i += words) EXPECT_EQ(hxv_proc_16(work.get(), &padded[i], &out[i]), 0);
  return out;
}

std::vector<int32_t> Run32(const Config& s, const std::vector<int32_t>& in) {
  WorkArea work(HXV_WORK_SIZE);
  EXPECT_EQ(hxv_init(work.get(), 1024), 0);
  hxv_param p{96000, s.direct, s.output, s.shift, s.mode};
  EXPECT_EQ(hxv_set(work.get(), &p), 0);
  std::vector<int32_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += 2048) EXPECT_EQ(hxv_proc(work.get(), &in[i], &out[i]), 0);
  return out;
}

// Order and scale: source 0 to the left ear and source 1 to the right, unit impulses in
// partition 0: the output is the input halved, exactly 512 frames late, in the modes
// whose front pair is the input (0 and the dry pair 9), at both rates and block sizes.
TEST(HxvEngine, DeltaTableHalvesAndDelaysBy512Frames) {
  DeltaTables tables({{0, 0}, {1, 1}}, {0});
  const auto in = Noise16(4 * 960, 20000, 1);
  for (Config s : {Config{44100, 512, 0}, Config{48000, 960, 0}, Config{48000, 512, 0}, Config{48000, 960, 9},
                  Config{44100, 512, 9}}) {
    SCOPED_TRACE(testing::Message() << s.rate << " " << s.block << " mode " << s.mode);
    const auto out = Run16(s, in);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
    int worst = 0;
    for (size_t i = 1024; i < out.size(); ++i)
      worst = std::max(worst, std::abs(out[i] - in[i - 1024] / 2));
    EXPECT_LE(worst, 2);  // the fixed-point FFT and the >> 8 of the sources round
  }
}

// At 96 kHz there is no partition delay: an impulse comes out within the rate
// converters' group delay, halved.
TEST(HxvEngine, NoPartitionDelayAt96k) {
  DeltaTables tables({{0, 0}, {1, 1}}, {0});
  std::vector<int32_t> in(2 * 4096, 0);
  // A short 3 kHz burst (inside the band kept by the decimator).
  for (int i = 0; i < 256; ++i) in[2 * (100 + i)] = static_cast<int32_t>(8e8 * std::sin(2 * M_PI * 3000 * i / 96000.0));
  const auto out = Run32({96000, 1024, 0}, in);
  int peak_at = 0;
  int64_t peak = 0;
  double energy_in = 0, energy_out = 0;
  for (int i = 0; i < 4096; ++i) {
    if (std::llabs(out[2 * i]) > peak) peak = std::llabs(out[2 * i]), peak_at = i;
    energy_in += static_cast<double>(in[2 * i]) * in[2 * i];
    energy_out += static_cast<double>(out[2 * i]) * out[2 * i];
  }
  EXPECT_LT(peak_at, 100 + 256 + 64);
  EXPECT_NEAR(std::sqrt(energy_out / energy_in), 0.5, 0.03);
}

// The FIFO: 960-frame blocks give the same stream as 512-frame blocks, and the first
// call returns 512 frames of silence, then the first 448 processed frames.
TEST(HxvEngine, FifoIsIndependentOfBlockSize) {
  const auto in = Noise16(8 * 960, 12000, 2);
  for (int mode : {0, 1, 3, 4, 9}) {
    SCOPED_TRACE(mode);
    const auto a = Run16({48000, 960, mode}, in);
    const auto b = Run16({48000, 512, mode}, in);
    ASSERT_EQ(std::vector<int16_t>(a.begin(), a.begin() + in.size()), std::vector<int16_t>(b.begin(), b.begin() + in.size()));
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(a[i], 0);
    bool any = false;
    for (int i = 1024; i < 1920; ++i) any |= a[i] != 0;
    EXPECT_TRUE(any);
  }
}

// At 960 frames a call the pending output grows by 128 words a call and is 896, exactly
// n - 1024, on the eighth: that call runs a second partition, so a gain set after it
// reaches the output only from the sixteenth partition on.
TEST(HxvEngine, PendingOutputOfExactlyNMinus1024RunsAnotherPartition) {
  const auto in = Noise16(10 * 960, 12000, 5);
  WorkArea work(HXV_WORK_SIZE);
  ASSERT_EQ(hxv_init(work.get(), 960), 0);
  hxv_param p{48000, 0x7FFF, 0x4000, 1, 4};  // bypass at unity
  ASSERT_EQ(hxv_set(work.get(), &p), 0);
  std::vector<int16_t> out(in.size());
  for (size_t b = 0; b < 10; ++b) {
    if (b == 8) {
      p.outputGain = 0x2000;  // half, same mode: the FIFO stays
      ASSERT_EQ(hxv_set(work.get(), &p), 0);
    }
    ASSERT_EQ(hxv_proc_16(work.get(), &in[b * 1920], &out[b * 1920]), 0);
  }
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
  for (size_t i = 1024; i < out.size(); ++i)
    ASSERT_EQ(out[i], i < 16 * 1024 ? in[i - 1024] : in[i - 1024] >> 1) << i;
}

// The bypass: gain only, 512 frames late in 16-bit blocks, not late in 32-bit ones.
// Output shifts far outside the usual range saturate instead of misbehaving.
TEST(HxvEngine, BypassGainAndLatency) {
  const auto in = Noise16(2 * 960, 30000, 3);
  struct Case { int16_t gain, shift; double factor; } cases[] = {
      {0x4000, 0, 0.5}, {0x4000, 1, 1.0}, {0x7FFF, 0, 32767.0 / 32768}, {0x4000, 40, 1e9},
      {0x4000, 3000, 1e9}, {0x4000, -60, 0.0}, {0x4000, -3000, 0.0}};
  for (const Case& c : cases) {
    const auto out = Run16({48000, 960, 4, 0x7FFF, c.gain, c.shift}, in);
    for (size_t i = 1024; i < in.size(); ++i) {
      const double want = std::clamp(std::floor(in[i - 1024] * 65536.0 * c.factor) / 65536.0, -32768.0, 32767.0);
      ASSERT_NEAR(out[i], want, 1.0) << i << " shift " << c.shift;
    }
  }
  std::vector<int32_t> in32(4096);
  for (size_t i = 0; i < in32.size(); ++i) in32[i] = static_cast<int32_t>(in[i % in.size()]) * 65536;
  const auto out32 = Run32({96000, 1024, 4, 0x7FFF, 0x4000, 0}, in32);
  for (size_t i = 0; i < in32.size(); ++i) ASSERT_EQ(out32[i], in32[i] / 2);
}

// Setting the same mode again keeps history; another mode clears it and restarts the
// FIFO (512 frames of silence again).
TEST(HxvEngine, SetKeepsOrClearsHistory) {
  const auto in = Noise16(6 * 512, 12000, 4);
  const auto plain = Run16({44100, 512, 1}, in);
  for (int other : {1, 3, 0}) {
    WorkArea work(HXV_WORK_SIZE);
    ASSERT_EQ(hxv_init(work.get(), 512), 0);
    hxv_param p{44100, 0x7FFF, 0x7FFF, 0, 1};
    ASSERT_EQ(hxv_set(work.get(), &p), 0);
    std::vector<int16_t> out(in.size());
    for (size_t b = 0; b < 6; ++b) {
      if (b == 3) {
        p.mode = other;
        ASSERT_EQ(hxv_set(work.get(), &p), 0);
        p.mode = 1;
        ASSERT_EQ(hxv_set(work.get(), &p), 0);
      }
      ASSERT_EQ(hxv_proc_16(work.get(), &in[b * 1024], &out[b * 1024]), 0);
    }
    if (other == 1) {
      EXPECT_EQ(out, plain);
    } else {
      for (int i = 3 * 1024; i < 4 * 1024; ++i) ASSERT_EQ(out[i], 0) << "mode " << other;
      EXPECT_NE(out, plain);
    }
  }
}

// Four partitions: unit impulses in all of them give the input plus three copies 512,
// 1024 and 1536 frames later; the tail ends after the fourth partition.
TEST(HxvEngine, FourPartitionTail) {
  std::vector<int16_t> in(2 * 512 * 8, 0);
  for (int i = 0; i < 512; ++i) in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(4000 + i);
  {
    DeltaTables tables({{0, 0}, {1, 1}}, {0, 1, 2, 3});
    const auto out = Run16({48000, 512, 9}, in);
    for (int f = 0; f < 512 * 8; ++f) {
      const int partition = f / 512 - 1;
      const int want = partition >= 0 && partition < 4 ? (4000 + f % 512) / 2 : 0;
      ASSERT_NEAR(out[2 * f], want, 2) << f;
    }
  }
  // Record k of a pair meets the spectrum of k partitions ago: a unit in record 1 alone
  // (or 3 alone) delays by one (or three) more partitions, in the dry and the room modes.
  for (int k : {1, 3}) {
    DeltaTables tables({{0, 0}, {1, 1}}, {k});
    for (int mode : {9, 0}) {
      const auto out = Run16({48000, 512, mode}, in);
      for (int f = 0; f < 512 * 8; ++f) {
        const int want = f / 512 == 1 + k ? (4000 + f % 512) / 2 : 0;
        ASSERT_NEAR(out[2 * f], want, 2) << "record " << k << " mode " << mode << " frame " << f;
      }
    }
  }
}

// Each mode convolves with the section of its number (0, 1 or 3): a table whose units
// are in one section only is heard in that mode alone.
TEST(HxvEngine, ModeSelectsItsResponseSection) {
  const auto in = Noise16(3 * 960, 12000, 8);
  for (int section : {0, 1, 3}) {
    DeltaTables tables({{0, 0}, {1, 1}}, {0}, {section});
    for (int mode : {0, 1, 3}) {
      const auto out = Run16({48000, 960, mode}, in);
      const bool loud = std::any_of(out.begin(), out.end(), [](int16_t v) { return v != 0; });
      EXPECT_EQ(loud, mode == section) << "section " << section << " mode " << mode;
    }
  }
}

// Mode 3 through sources 0 (left ear) and 2 (right ear): the front left with the phantom
// centre (x 5799 / 8192) and low-frequency channel (x 8191 / 8192) added, and the surround
// left, each at the scale the front pair has in mode 0, 512 frames late. The upmix they
// come from is the one set for the block's rate (44.1 kHz, or 48 kHz for 48 and 96 kHz),
// run here by hand on the halved input.
TEST(HxvEngine, UpmixSourcesReachTheEarsAtTheRatesSettings) {
  DeltaTables tables({{0, 0}, {2, 1}}, {0});
  for (Config s : {Config{44100, 512, 3}, Config{48000, 960, 3}}) {
    SCOPED_TRACE(s.rate);
    auto in = Noise16(3 * 960, 9000, 11);
    for (size_t i = 0; i < in.size(); i += 2) in[i] = static_cast<int16_t>(in[i] * 2);  // left-heavy
    const auto out = Run16(s, in);
    std::vector<unsigned char> upmix(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(upmix.data());
    hxv_upmix_set(upmix.data(), s.rate == 44100 ? 0 : 1);
    for (size_t part = 0; part + 1 < in.size() / 1024; ++part) {
      std::vector<int32_t> stereo(1024), six(6 * 512);
      for (int i = 0; i < 1024; ++i) stereo[i] = (in[part * 1024 + i] * 65536) >> 1;
      hxv_upmix(upmix.data(), stereo.data(), six.data());
      for (int t = 0; t < 512; ++t) {
        const int32_t* c = &six[6 * t];
        const double left = (c[0] + (c[4] * 5798.0 + c[5] * 8190.0) / 8191) / 65536;
        const double right = c[2] / 65536.0;
        const size_t f = (part + 1) * 512 + t;
        ASSERT_NEAR(out[2 * f], left, 3) << f;
        ASSERT_NEAR(out[2 * f + 1], right, 3) << f;
      }
    }
  }
  // A set that changes only the rate (the mode stays, so nothing is reset) moves the
  // upmix and the reflections to the new rate all the same.
  const auto in = Noise16(16 * 512, 9000, 12);  // past the first reflection
  WorkArea work(HXV_WORK_SIZE);
  ASSERT_EQ(hxv_init(work.get(), 512), 0);
  hxv_param p{48000, 0x7FFF, 0x7FFF, 0, 3};
  ASSERT_EQ(hxv_set(work.get(), &p), 0);
  p.samplingRate = 44100;
  ASSERT_EQ(hxv_set(work.get(), &p), 0);
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += 1024) ASSERT_EQ(hxv_proc_16(work.get(), &in[i], &out[i]), 0);
  EXPECT_EQ(out, Run16({44100, 512, 3}, in));
}

// Reflections of a left impulse at 44.1 kHz, mode 1, at the listed samples (the fourth
// right one inverted); mode 0 halves full scale exactly; equal channels only halve.
TEST(HxvReflections, ImpulseTapsAndHalving) {
  std::vector<unsigned char> state(HXV_ER_WORK_SIZE);
  ASSERT_EQ(hxv_er_init(state.data()), 0);
  ASSERT_EQ(hxv_er_set(state.data(), 44100, 1), 0);
  std::vector<int32_t> left, right;
  for (int p = 0; p < 28; ++p) {
    std::vector<int32_t> part(1024, 0);
    if (p == 0) part[0] = 0x40000000;
    ASSERT_EQ(hxv_er_proc(state.data(), part.data(), nullptr, 0), 0);
    for (int i = 0; i < 512; ++i) left.push_back(part[2 * i]), right.push_back(part[2 * i + 1]);
  }
  const int ltaps[] = {6615, 10473, 11686, 12789, 13000}, rtaps[] = {6615, 10436, 11723, 12789, 13003};
  const int rsign[] = {1, 1, 1, -1, 1};
  EXPECT_EQ(left[0], 0x20000000);
  for (int i = 1; i < 6615; ++i) ASSERT_EQ(left[i], 0) << i;
  for (int t = 0; t < 5; ++t) {
    EXPECT_GT(left[ltaps[t]], 0) << t;
    EXPECT_GT(rsign[t] * right[rtaps[t]], 0) << t;
  }
  for (int i = 0; i < 6615; ++i) ASSERT_EQ(right[i], 0) << i;

  // Every sample against the reflections rebuilt from the row of the mode and rate: the
  // low-passed difference (L >> 1) - (R >> 1) (Q30 biquad) enters the line in its top 16
  // bits, and each ear adds 4 x the sum of its five gain-weighted taps to its halved
  // input. 48 kHz in mode 3 takes row 7 (its own fifth delays and the mode-3 gains);
  // any rate but 44.1 and 48 kHz takes row 3 or 9, whose delays are twice the 48 kHz
  // ones (their low-pass words are design data). An impulse of the full-scale difference
  // included. The last row plays 2048 frames of a full-scale square difference (50 frames
  // a half period) instead of an impulse: the low-pass overshoots it, and its output is
  // held to int32 rather than wrapped into the line with the opposite sign.
  struct Row {
    int rate, mode, row;
    int32_t l, r;
    std::vector<int> ldelay, rdelay, lgain, rgain;
    bool square = false;
  };
  const std::vector<int> mode1_lgain = {2297, 1351, 1351, 2297, 980}, mode1_rgain = {2270, 1529, 1297, -2223, 1032};
  const std::vector<int> mode3_lgain = {2552, 1501, 1501, 2552, 1089}, mode3_rgain = {2522, 1699, 1441, -2470, 1146};
  const Row rows[] = {
      {44100, 1, 0, INT32_MAX, INT32_MIN, {6615, 10473, 11686, 12789, 13000}, {6615, 10436, 11723, 12789, 13003},
       mode1_lgain, mode1_rgain},
      {48000, 3, 7, 0x40000000, -0x20000000, {7200, 11399, 12719, 13920, 15238}, {7200, 11359, 12760, 13920, 15238},
       mode3_lgain, mode3_rgain},
      {48000, 1, 1, 0x40000000, 0, {7200, 11399, 12719, 13920, 14150}, {7200, 11359, 12760, 13920, 14153},
       mode1_lgain, mode1_rgain},
      {96000, 1, 3, 0x40000000, 0, {14400, 22798, 25438, 27840, 28300}, {14400, 22718, 25520, 27840, 28306},
       mode1_lgain, mode1_rgain},
      {88200, 3, 9, 0x40000000, 0, {14400, 22798, 25438, 27840, 30476}, {14400, 22718, 25520, 27840, 30476},
       mode3_lgain, mode3_rgain},
      {192000, 1, 3, 0x40000000, 0, {14400, 22798, 25438, 27840, 28300}, {14400, 22718, 25520, 27840, 28306},
       mode1_lgain, mode1_rgain},
      {44100, 1, 0, INT32_MAX, INT32_MIN, {6615, 10473, 11686, 12789, 13000}, {6615, 10436, 11723, 12789, 13003},
       mode1_lgain, mode1_rgain, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz mode " << r.mode);
    ASSERT_EQ(hxv_er_init(state.data()), 0);
    ASSERT_EQ(hxv_er_set(state.data(), r.rate, r.mode), 0);
    const int32_t* row = hxv_er_coef[r.row];
    const int frames = (r.ldelay[4] / 512 + 2) * 512;
    std::vector<int32_t> got_l, got_r;
    // The input of frame f: the row's pair at frame 0, or the square's pair (the row's,
    // then swapped) for the first 2048 frames.
    auto input = [&r](int f, int channel) -> int32_t {
      if (!r.square) return f == 0 ? (channel == 0 ? r.l : r.r) : 0;
      if (f >= 2048) return 0;
      const bool up = (f / 50) % 2 == 0;
      return (channel == 0) == up ? r.l : r.r;
    };
    for (int p = 0; p < frames / 512; ++p) {
      std::vector<int32_t> part(1024, 0);
      for (int i = 0; i < 512; ++i) part[2 * i] = input(p * 512 + i, 0), part[2 * i + 1] = input(p * 512 + i, 1);
      ASSERT_EQ(hxv_er_proc(state.data(), part.data(), nullptr, 0), 0);
      for (int i = 0; i < 512; ++i) got_l.push_back(part[2 * i]), got_r.push_back(part[2 * i + 1]);
    }
    if (r.row == 0 || r.row == 1 || r.row == 6 || r.row == 7) {
      const bool b44 = r.rate == 44100;
      EXPECT_EQ(row[0], b44 ? 4943505 : 4204909);
      EXPECT_EQ(row[3], b44 ? 1931765120 : 1949207680);
      EXPECT_EQ(row[4], b44 ? -877797248 : -892285440);
    }
    const int64_t b0 = row[0], b1 = row[1], b2 = row[2], a1 = row[3], a2 = row[4];
    std::vector<int32_t> line(frames);
    int64_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < frames; ++i) {
      const int64_t x = (input(i, 0) >> 1) - (input(i, 1) >> 1);
      const int64_t y = std::clamp<int64_t>((b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2) >> 30, INT32_MIN, INT32_MAX);
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      line[i] = static_cast<int32_t>(y >> 16);
    }
    for (int i = 0; i < frames; ++i) {
      int64_t lsum = 0, rsum = 0;
      for (int t = 0; t < 5; ++t) {
        if (i >= r.ldelay[t]) lsum += r.lgain[t] * line[i - r.ldelay[t]];
        if (i >= r.rdelay[t]) rsum += r.rgain[t] * line[i - r.rdelay[t]];
      }
      const int64_t dry_l = input(i, 0) >> 1, dry_r = input(i, 1) >> 1;
      ASSERT_EQ(got_l[i], std::clamp<int64_t>(4 * lsum + dry_l, INT32_MIN, INT32_MAX)) << i;
      ASSERT_EQ(got_r[i], std::clamp<int64_t>(4 * rsum + dry_r, INT32_MIN, INT32_MAX)) << i;
    }
  }

  struct Case { int mode; int32_t l, r; int32_t want_l, want_r; } cases[] = {
      {0, INT32_MAX, INT32_MIN, INT32_MAX >> 1, INT32_MIN >> 1},
      {0, -77, 77, -39, 38},  // an arithmetic shift, not a division
      {1, 123456789, 123456789, 123456789 >> 1, 123456789 >> 1},
      {3, -99999, -99999, -99999 >> 1, -99999 >> 1},
      {4, 77, -77, 77, -77}};
  for (const Case& c : cases) {
    ASSERT_EQ(hxv_er_init(state.data()), 0);
    ASSERT_EQ(hxv_er_set(state.data(), 48000, c.mode), 0);
    for (int p = 0; p < 40; ++p) {
      std::vector<int32_t> part(1024);
      for (int i = 0; i < 512; ++i) part[2 * i] = c.l, part[2 * i + 1] = c.r;
      ASSERT_EQ(hxv_er_proc(state.data(), part.data(), nullptr, 0), 0);
      for (int i = 0; i < 512; ++i) ASSERT_TRUE(part[2 * i] == c.want_l && part[2 * i + 1] == c.want_r) << c.mode;
    }
  }
}

// A full-scale difference through the reflections clips, never wraps.
TEST(HxvReflections, FullScaleDifferenceSaturates) {
  std::vector<unsigned char> state(HXV_ER_WORK_SIZE);
  ASSERT_EQ(hxv_er_init(state.data()), 0);
  ASSERT_EQ(hxv_er_set(state.data(), 44100, 3), 0);
  for (int p = 0; p < 40; ++p) {
    std::vector<int32_t> part(1024);
    for (int i = 0; i < 512; ++i) {
      const bool up = ((p * 512 + i) / 50) % 2 == 0;
      part[2 * i] = up ? INT32_MAX : INT32_MIN;
      part[2 * i + 1] = up ? INT32_MIN : INT32_MAX;
    }
    ASSERT_EQ(hxv_er_proc(state.data(), part.data(), nullptr, 0), 0);
    for (int i = 0; i < 512; ++i) {
      const bool up = ((p * 512 + i) / 50) % 2 == 0;
      // The reflections add to the halved input with the input's sign or against it;
      // a wrapped sum would flip the sign of a full-scale sample.
      ASSERT_TRUE(up ? part[2 * i] >= -(1 << 29) : part[2 * i] <= (1 << 29)) << p << " " << i;
    }
  }
}

// Every result code of the interface.
TEST(HxvInterface, ResultCodes) {
  WorkArea work(HXV_WORK_SIZE);
  void* w = work.get();
  void* odd = static_cast<char*>(w) + 16;
  hxv_param p{48000, 0x7FFF, 0x7FFF, 0, 0};
  int16_t buf16[2 * 960] = {};
  std::vector<int32_t> buf32(2048);
  EXPECT_EQ(hxv_get_worksize(), 454240);
  EXPECT_EQ(hxv_get_version(), 0x10000);
  EXPECT_GT(hxv_get_fftspec_size(10), 0);
  EXPECT_LE(hxv_get_fftspec_size(10), 13408);  // the work area's room for it
  EXPECT_EQ(hxv_get_fftspec_size(40), 0);
  EXPECT_EQ(hxv_init(nullptr, 960), HXV_ERR_POINTER);
  EXPECT_EQ(hxv_init(odd, 960), HXV_ERR_POINTER);
  for (int block : {0, 511, 513, 959, 961, 1000, 1023, 1025})
    EXPECT_EQ(hxv_init(w, block), HXV_ERR_BLOCK_SIZE) << block;
  EXPECT_EQ(hxv_set(w, &p), HXV_ERR_STATE);
  ASSERT_EQ(hxv_init(w, 960), 0);
  EXPECT_EQ(hxv_proc_16(w, buf16, buf16), HXV_ERR_STATE);
  EXPECT_EQ(hxv_set(w, nullptr), HXV_ERR_POINTER);
  EXPECT_EQ(hxv_set(odd, &p), HXV_ERR_POINTER);
  struct { int rate, mode, want; } sets[] = {{44100, 0, HXV_ERR_BLOCK_SIZE}, {96000, 0, HXV_ERR_BLOCK_SIZE},
                                             {32000, 0, HXV_ERR_RATE}, {48000, 2, HXV_ERR_MODE},
                                             {48000, 5, HXV_ERR_MODE}, {48000, -1, HXV_ERR_MODE},
                                             {48000, 8, HXV_ERR_MODE}, {48000, 10, HXV_ERR_MODE},
                                             {44100, 7, HXV_ERR_BLOCK_SIZE}, {8000, 7, HXV_ERR_RATE}};
  for (auto c : sets) {
    hxv_param q{c.rate, 0x7FFF, 0x7FFF, 0, c.mode};
    EXPECT_EQ(hxv_set(w, &q), c.want) << c.rate << " " << c.mode;
  }
  for (int mode : {0, 1, 3, 4, 9}) {
    p.mode = mode;
    EXPECT_EQ(hxv_set(w, &p), 0) << mode;
  }
  EXPECT_EQ(hxv_proc_16(w, nullptr, buf16), HXV_ERR_POINTER);
  EXPECT_EQ(hxv_proc_16(w, buf16 + 1, buf16), HXV_ERR_POINTER);
  EXPECT_EQ(hxv_proc_16(w, buf16, buf16), 0);
  EXPECT_EQ(hxv_proc(w, buf32.data(), buf32.data()), HXV_ERR_BLOCK_SIZE);
  EXPECT_EQ(hxv_reset(w), 0);
  ASSERT_EQ(hxv_init(w, 1024), 0);
  p.samplingRate = 96000;
  EXPECT_EQ(hxv_set(w, &p), 0);
  EXPECT_EQ(hxv_proc(w, nullptr, buf32.data()), HXV_ERR_POINTER);
  EXPECT_EQ(hxv_proc(w, buf32.data(), buf32.data()), 0);
  EXPECT_EQ(hxv_proc_16(w, buf16, buf16), HXV_ERR_BLOCK_SIZE);

  std::vector<unsigned char> er(HXV_ER_WORK_SIZE);
  EXPECT_EQ(hxv_er_get_worksize(), 139300);
  EXPECT_EQ(hxv_upmix_get_worksize(), 16688);
  EXPECT_EQ(hxv_er_init(nullptr), -1);
  EXPECT_EQ(hxv_er_set(nullptr, 44100, 1), -1);
  EXPECT_EQ(hxv_er_proc(er.data(), buf32.data(), nullptr, 0), -2);
  ASSERT_EQ(hxv_er_init(er.data()), 0);
  EXPECT_EQ(hxv_er_set(er.data(), 32000, 1), -3);
  EXPECT_EQ(hxv_er_set(er.data(), 44100, 9), -4);
  EXPECT_EQ(hxv_er_set(er.data(), 32000, 9), -3);  // the rate first
  EXPECT_EQ(hxv_er_set(er.data(), 44100, 2), -4);
  for (int rate : {44100, 48000, 88200, 96000, 176400, 192000}) EXPECT_EQ(hxv_er_set(er.data(), rate, 3), 0);
  EXPECT_EQ(hxv_er_proc(nullptr, buf32.data(), nullptr, 0), -1);
  EXPECT_EQ(hxv_srcnv_down(w, buf32.data(), buf32.data(), 3), -1);
  EXPECT_EQ(hxv_srcnv_up(w, buf32.data(), buf32.data(), 0), -1);
  EXPECT_EQ(hxv_hpf(w, buf32.data(), buf32.data(), 1), -1);
}

// The overlap-add sum saturates: the loudest sample plus a little overlap stays at the
// rail instead of wrapping to the other one (gain 0x4000 and shift 1 pass the sum on).
TEST(HxvRamp, OverlapAddSaturatesInsteadOfWrapping) {
  const int32_t y[4] = {INT32_MAX, INT32_MIN, 0, 0};
  int32_t overlap[2] = {1, -1};
  int32_t out[4] = {};
  hxv_ramp(y, overlap, out, 0x4000, 1, 2);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[2], INT32_MIN);
  int32_t overlap_in_range[2] = {-1, 1};
  hxv_ramp(y, overlap_in_range, out, 0x4000, 1, 2);
  EXPECT_EQ(out[0], INT32_MAX - 1);
  EXPECT_EQ(out[2], INT32_MIN + 1);
}

// The upmix's float-to-Q31 conversion checks before it converts: NaN gives 0 and values
// at or beyond full scale give the rails, where a plain conversion is undefined.
TEST(HxvUpmix, FloatToQ31TakesNaNAsZeroAndSaturates) {
  // Through a volatile, so that the conversion runs as it does on audio, not folded.
  auto ToQ31 = [](float v) {
    volatile float at_run_time = v;
    return audiofx::hxv::ToQ31(at_run_time);
  };
  EXPECT_EQ(ToQ31(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ToQ31(1.0f), INT32_MAX);
  EXPECT_EQ(ToQ31(2.5f), INT32_MAX);
  EXPECT_EQ(ToQ31(std::numeric_limits<float>::infinity()), INT32_MAX);
  EXPECT_EQ(ToQ31(-1.0f), INT32_MIN);
  EXPECT_EQ(ToQ31(-std::numeric_limits<float>::infinity()), INT32_MIN);
  EXPECT_EQ(ToQ31(0.5f), 0x40000000);
  EXPECT_EQ(ToQ31(-0.25f), -0x20000000);
}

// The gains hxv_init sets and hxv_set derives from the direct gain: source = direct >> 2
// (arithmetic), centre = source x 5799 >> 13, low-frequency = source x 8191 >> 13.
TEST(HxvInterface, HeaderGains) {
  WorkArea work(HXV_WORK_SIZE);
  int16_t g[4];
  ASSERT_EQ(hxv_init(work.get(), 960), 0);
  hxv_header_gains(work.get(), g);
  EXPECT_EQ((std::vector<int16_t>{16422, 32689, 11624, 16419}), std::vector<int16_t>(g, g + 4));
  struct Case { int16_t direct, output; std::vector<int16_t> want; } cases[] = {
      {0x7FFF, 0x7FFF, {8191, 0x7FFF, 5798, 8190}},
      {0x4000, 1234, {4096, 1234, 2899, 4095}},
      {-3, -5, {-1, -5, -1, -1}},
      {-32768, 0, {-8192, 0, -5799, -8191}}};
  for (const Case& c : cases) {
    hxv_param p{48000, c.direct, c.output, 2, 3};
    ASSERT_EQ(hxv_set(work.get(), &p), 0);
    hxv_header_gains(work.get(), g);
    EXPECT_EQ(c.want, std::vector<int16_t>(g, g + 4)) << c.direct;
  }
}

// 44.1 kHz runs on the 44.1 kHz responses, 48 and 96 kHz on the 48 kHz ones.
TEST(HxvEngine, RateSelectsTheResponseTable) {
  DeltaTables delta({{0, 0}, {1, 1}}, {0});
  const std::vector<int16_t> silent(HXV_X_HRTF_ELEMENTS, 0);
  const auto in = Noise16(4 * 960, 12000, 6);
  // At 96 kHz the band above the decimator passes unprocessed: a 1 kHz tone has none.
  std::vector<int32_t> in32(2048 * 4);
  for (size_t i = 0; i < in32.size(); ++i) in32[i] = static_cast<int32_t>(5e8 * std::sin(2 * M_PI * 1000 * (i / 2) / 96000.0));
  for (bool silent44 : {true, false}) {
    if (silent44)
      hxv_use_tables(silent.data(), delta.x.data(), delta.z.data(), delta.z.data());
    else
      hxv_use_tables(delta.x.data(), silent.data(), delta.z.data(), delta.z.data());
    const auto out44 = Run16({44100, 512, 1}, in);
    const auto out48 = Run16({48000, 960, 1}, in);
    const auto out96 = Run32({96000, 1024, 1}, in32);
    auto loud = [](const auto& v) { return std::any_of(v.begin(), v.end(), [](auto x) { return x != 0; }); };
    EXPECT_EQ(loud(out44), !silent44);
    EXPECT_EQ(loud(out48), silent44);
    int64_t peak96 = 0;
    for (int32_t v : out96) peak96 = std::max<int64_t>(peak96, std::llabs(v));
    EXPECT_EQ(peak96 > 10000000, silent44) << peak96;
  }
}

// The set stores the rate before it tests the mode.
TEST(HxvInterface, RefusedModeKeepsTheNewRate) {
  DeltaTables tables({{0, 0}, {1, 1}}, {0});
  std::vector<int16_t> x44(HXV_X_HRTF_ELEMENTS, 0);
  WorkArea work(HXV_WORK_SIZE);
  ASSERT_EQ(hxv_init(work.get(), 512), 0);
  hxv_param p{48000, 0x7FFF, 0x7FFF, 0, 0};
  ASSERT_EQ(hxv_set(work.get(), &p), 0);
  // The 44.1 kHz table is silent: a block that runs on it gives silence.
  hxv_use_tables(x44.data(), tables.x.data(), tables.z.data(), tables.z.data());
  hxv_param bad{44100, 0x7FFF, 0x7FFF, 0, 7};
  ASSERT_EQ(hxv_set(work.get(), &bad), HXV_ERR_MODE);
  const auto in = Noise16(512 * 4, 10000, 5);
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += 1024) ASSERT_EQ(hxv_proc_16(work.get(), &in[i], &out[i]), 0);
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

// Whether two upmix states are the same. Where NEON runs on ARMv7 it flushes subnormal
// floats to zero (the portable form, on VFP or x86, keeps them), so a filter that decays
// in silence holds a subnormal in one state and zero in the other, and the tiny values
// computed from them may differ until a real input swamps them. There, words that are
// both below 2^-100 in magnitude count as the same; everywhere else, and for the integer
// fields always, the words must be identical.
::testing::AssertionResult SameUpmixState(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
#if defined(__arm__)
  const bool flushes = android_getCpuFamily() == ANDROID_CPU_FAMILY_ARM &&
                       (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
#else
  const bool flushes = false;
#endif
  auto x = std::make_unique<audiofx::hxv::UpmixState>();
  auto y = std::make_unique<audiofx::hxv::UpmixState>();
  std::memcpy(x.get(), a.data(), sizeof *x);
  std::memcpy(y.get(), b.data(), sizeof *y);
  if (x->state != y->state || x->rate_index != y->rate_index || x->ring_index != y->ring_index ||
      x->ring_length != y->ring_length)
    return ::testing::AssertionFailure() << "integer fields differ";
  x->state = y->state = x->rate_index = y->rate_index = x->ring_index = y->ring_index = 0;
  x->ring_length = y->ring_length = 0;
  static_assert(sizeof(audiofx::hxv::UpmixState) % sizeof(float) == 0, "the state is whole words");
  const size_t words = sizeof(audiofx::hxv::UpmixState) / sizeof(float);
  for (size_t i = 0; i < words; ++i) {
    float u, v;
    std::memcpy(&u, reinterpret_cast<const unsigned char*>(x.get()) + 4 * i, 4);
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(y.get()) + 4 * i, 4);
    if (std::memcmp(&u, &v, 4) == 0) continue;
    const float tiny = std::ldexp(1.0f, -100);
    if (flushes && std::fabs(u) < tiny && std::fabs(v) < tiny) continue;
    return ::testing::AssertionFailure() << "word " << i << ": " << u << " against " << v;
  }
  if (std::memcmp(a.data() + sizeof *x, b.data() + sizeof *y, a.size() - sizeof *x) != 0)
    return ::testing::AssertionFailure() << "the unused tail differs";
  return ::testing::AssertionSuccess();
}

// The upmix's vector form gives the portable form's words, over loud, quiet, one-sided,
// equal and opposite input, at both rates.
TEST(HxvUpmix, VectorFormMatchesPortableBitForBit) {
  std::mt19937 rng(7);
  for (int rate_index : {0, 1, 3, 5}) {
    std::vector<unsigned char> a(HXV_UPMIX_WORK_SIZE), b(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(a.data());
    hxv_upmix_set(a.data(), rate_index);
    hxv_upmix_init(b.data());
    hxv_upmix_set(b.data(), rate_index);
    for (int step = 0; step < 4000; ++step) {
      int32_t in[16], oa[48], ob[48];
      const int kind = (step / 500) % 5;
      for (int i = 0; i < 8; ++i) {
        const int32_t v = static_cast<int32_t>(rng());
        in[2 * i] = kind == 3 ? INT32_MIN : v;
        in[2 * i + 1] = kind == 0 ? v : kind == 1 ? 0 : kind == 2 ? -v : kind == 3 ? INT32_MAX : static_cast<int32_t>(rng()) >> 12;
      }
      hxv_upmix_before(a.data());
      hxv_upmix_before(b.data());
      for (int h = 0; h < 2; ++h) {
        hxv_upmix_main_portable(a.data(), in + 8 * h, oa + 24 * h);
        hxv_upmix_main_vector(b.data(), in + 8 * h, ob + 24 * h);
      }
      hxv_upmix_after(a.data());
      hxv_upmix_after(b.data());
      ASSERT_EQ(0, std::memcmp(oa, ob, sizeof oa)) << step;
      ASSERT_TRUE(SameUpmixState(a, b)) << step;
    }
  }
}

// Identical channels: the surround difference C stays zero and the centre takes the
// signal; left only: the front left keeps it and centre and surround lose it.
TEST(HxvUpmix, SteeringFollowsTheInput) {
  std::vector<unsigned char> s(HXV_UPMIX_WORK_SIZE);
  std::vector<int32_t> in(1024), out(6 * 512);
  struct Case { bool right_equal; } cases[] = {{true}, {false}};
  for (auto c : cases) {
    hxv_upmix_init(s.data());
    hxv_upmix_set(s.data(), 1);
    double centre = 0, front_left = 0, surround = 0;
    for (int block = 0; block < 400; ++block) {
      for (int i = 0; i < 512; ++i) {
        const int32_t v = static_cast<int32_t>(6e8 * std::sin(2 * M_PI * 700 * (block * 512 + i) / 48000.0));
        in[2 * i] = v;
        in[2 * i + 1] = c.right_equal ? v : 0;
      }
      hxv_upmix(s.data(), in.data(), out.data());
      if (block >= 390)
        for (int i = 0; i < 512; ++i) {
          centre += std::fabs(out[6 * i + 4]);
          front_left += std::fabs(out[6 * i + 0]);
          surround += std::fabs(out[6 * i + 2]) + std::fabs(out[6 * i + 3]);
        }
    }
    if (c.right_equal) {
      EXPECT_GT(centre, 3 * front_left);
      EXPECT_LT(surround, 0.05 * centre);
    } else {
      EXPECT_GT(front_left, 5 * centre);
      EXPECT_LT(surround, 0.1 * front_left);
    }
  }
}

double ToneGain(const std::vector<int32_t>& out, int stride, int offset, int from, int to, double freq, double rate) {
  std::complex<double> acc = 0;
  for (int i = from; i < to; ++i) acc += static_cast<double>(out[stride * i + offset]) * std::polar(1.0, -2 * M_PI * freq * i / rate);
  return 2 * std::abs(acc) / (to - from);
}

// The upmix's published tables: the five matrices, and per rate index the rate, the
// surround delay and the coefficient sets (any other index takes the 48 kHz row).
TEST(HxvUpmix, PublishedMatricesAndRateRows) {
  const float m[5][8] = {{0.7071068f, 0, 0.5f, 0.5f, 0, 0.7071068f, 0.7071068f, -0.7071068f},
                         {0.2928932f, 0, -0.5f, 0, 0, 0, -0.7071068f, 0.2071068f},
                         {0, 0, 0, 0.5f, 0, -0.2928932f, 0.2071068f, -0.7071068f},
                         {-0.3535534f, -0.3535534f, 0.2071068f, 0.2071068f, -0.3535534f, -0.3535534f, -0.2071068f, 0.2071068f},
                         {0.3535534f, -0.3535534f, 0, 0, -0.3535534f, 0.3535534f, 0, 0}};
  for (int t = 0; t < 5; ++t)
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(hxv_upmix_getMatrix(t)[c], m[t][c], 1e-7) << t << " " << c;
  const int rates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
  const int delays[6] = {440, 480, 880, 960, 1764, 1920};
  const float p0[6] = {1.959707f, 1.96298f, 1.9798287f, 1.9814885f, 1.9899255f, 1.9907441f};
  const float q0[6] = {1.4594531f, 1.4961691f, 1.6931547f, 1.7151703f, 1.8353177f, 1.8477716f};
  const float r0[6] = {1.9838811f, 1.9851905f, 1.9919404f, 1.9925951f, 1.9959702f, 1.9962977f};
  const float s[6][2] = {{0.0075301f, 0.9924699f}, {0.0069204f, 0.9930796f}, {0.003765f, 0.996235f},
                         {0.0034602f, 0.9965398f}, {0.0018825f, 0.9981175f}, {0.0017301f, 0.9982699f}};
  for (int i = 0; i < 6; ++i) {
    const hxv_upmix_rate_row* row = hxv_upmix_getCoefs(i);
    EXPECT_EQ(row->rate, rates[i]);
    EXPECT_EQ(row->delay, delays[i]);
    // The higher rates' rows are designed (tools/audiofx/hxv_design.md): their leading
    // values lie within 2e-3 (P, R) and 1e-2 (Q) of the printed ones.
    const bool given = i < 2;
    EXPECT_NEAR(row->p[0], p0[i], given ? 1e-6 : 2e-3) << i;
    EXPECT_NEAR(row->q[0], q0[i], given ? 1e-6 : 1e-2) << i;
    EXPECT_NEAR(row->r[0], r0[i], given ? 1e-6 : 2e-3) << i;
    EXPECT_NEAR(row->s[0], s[i][0], 1e-7) << i;
    EXPECT_NEAR(row->s[1], s[i][1], 1e-7) << i;
    // T and U: the 44.1 kHz pair at 44.1, 88.2 and 176.4 kHz, the 48 kHz pair otherwise.
    const bool like44 = i % 2 == 0;
    EXPECT_NEAR(row->t[0], like44 ? 0.0001296f : 0.000119f, 1e-9) << i;
    EXPECT_NEAR(row->t[1], like44 ? 0.9998704f : 0.999881f, 1e-7) << i;
    EXPECT_NEAR(row->u[0], like44 ? 0.0150035f : 0.0137929f, 1e-7) << i;
    EXPECT_NEAR(row->u[1], like44 ? 0.9849966f : 0.9862071f, 1e-7) << i;
  }
  const float p44[5] = {1.959707f, -0.9605029f, -1.9601049f, 0.9800525f, 0.9800525f};
  const float q48[5] = {1.4961691f, -0.5095255f, 0, -0.2452373f, 0.2452373f};
  const float r48[5] = {1.9851905f, -0.9852995f, 5.44e-05f, 2.72e-05f, 2.72e-05f};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(hxv_upmix_getCoefs(0)->p[k], p44[k], 1e-6) << k;
    EXPECT_NEAR(hxv_upmix_getCoefs(1)->q[k], q48[k], 1e-6) << k;
    EXPECT_NEAR(hxv_upmix_getCoefs(1)->r[k], r48[k], 1e-9) << k;
  }
  for (int other : {-1, 6, 100}) EXPECT_EQ(hxv_upmix_getCoefs(other)->rate, 48000) << other;
}

// The 512-, 1024- and 2048-frame forms steer every 8, 16 and 32 frames: before, the
// four-frame matrix over the step, after.
TEST(HxvUpmix, EachFormSteersAtItsStep) {
  const auto noise = Noise16(2048, 20000, 13);
  std::vector<int32_t> in(noise.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = noise[i] * 65536 / (i % 2 ? 3 : 1);
  struct Form {
    void (*run)(void*, const int32_t*, int32_t*);
    int frames, step;
  } forms[] = {{hxv_upmix, 512, 8}, {hxv_upmix_1K, 1024, 16}, {hxv_upmix_2K, 2048, 32}};
  for (const Form& f : forms) {
    std::vector<unsigned char> a(HXV_UPMIX_WORK_SIZE), b(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(a.data());
    hxv_upmix_set(a.data(), 0);
    hxv_upmix_init(b.data());
    hxv_upmix_set(b.data(), 0);
    std::vector<int32_t> got(6 * 2048), want(6 * 2048);
    for (int at = 0; at < 2048; at += f.frames) f.run(a.data(), &in[2 * at], &got[6 * at]);
    for (int at = 0; at < 2048; at += f.step) {
      hxv_upmix_before(b.data());
      for (int i = 0; i < f.step; i += 4) hxv_upmix_main_neon(b.data(), &in[2 * (at + i)], &want[6 * (at + i)]);
      hxv_upmix_after(b.data());
    }
    EXPECT_EQ(got, want) << f.frames;
  }
}

// The steering after each step, from the envelopes (48 kHz row): the ratios with the
// 0.00039763513 guard, the slow values, the fast values taking the raw ratios of a pair
// when either of the pair is past 0.495 (the balance on its own), and the matrix from the
// fast lr and cs. A fresh state: slow = T.alpha r, fast = U.alpha (raw or slow).
TEST(HxvUpmix, SteeringAfterEachStepFollowsTheRatios) {
  const double e = 0.00039763513, at = 0.000119, au = 0.0137929;
  const double m[5][8] = {{0.7071068, 0, 0.5, 0.5, 0, 0.7071068, 0.7071068, -0.7071068},
                          {0.2928932, 0, -0.5, 0, 0, 0, -0.7071068, 0.2071068},
                          {0, 0, 0, 0.5, 0, -0.2928932, 0.2071068, -0.7071068},
                          {-0.3535534, -0.3535534, 0.2071068, 0.2071068, -0.3535534, -0.3535534, -0.2071068, 0.2071068},
                          {0.3535534, -0.3535534, 0, 0, -0.3535534, 0.3535534, 0, 0}};
  struct Case {
    float lt, rt, ct, st, l1, r1, s1;
  } cases[] = {
      {1, 1, 1, 0.2f, 1, 0.45f, 0.4f},          // r1 alone past the threshold; r2 alone; r4 = 0.55
      {1, 0.8f, 0.5f, 0.45f, 0.5f, 0.48f, 0.45f},  // nothing past it: the slow values
      {0.001f, 0, 0.0005f, 0.0002f, 0.0003f, 0, 0.0001f},  // small envelopes: the guard shows
      {0.2f, 1, 0.2f, 1, 0.4f, 0.45f, 1},        // both negative: M2 and M4; r3 alone past it
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> raw(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(raw.data());
    hxv_upmix_set(raw.data(), 1);
    auto* st = reinterpret_cast<audiofx::hxv::UpmixState*>(raw.data());
    const float t[4] = {c.lt, c.rt, c.ct, c.st}, o[3] = {c.l1, c.r1, c.s1};
    std::copy(t, t + 4, st->env_t);
    std::copy(o, o + 3, st->env_1);
    hxv_upmix_after(raw.data());
    auto ratio = [&](double a, double b) { return (a - b) / (std::max(a, b) + e); };
    const double r[5] = {ratio(t[0], t[1]), ratio(t[2], t[3]), ratio(o[0], o[2]), ratio(o[1], o[2]), ratio(o[0], o[1])};
    const bool front = std::fabs(r[0]) > 0.495 || std::fabs(r[1]) > 0.495;
    const bool sides = std::fabs(r[2]) > 0.495 || std::fabs(r[3]) > 0.495;
    const bool balance = std::fabs(r[4]) > 0.495;
    double fast[5];
    for (int i = 0; i < 5; ++i) {
      const double slow = at * r[i];
      EXPECT_NEAR(st->slow[i], slow, 1e-6 * std::fabs(slow) + 1e-12) << i;
      const bool use_raw = i < 2 ? front : i < 4 ? sides : balance;
      fast[i] = au * (use_raw ? r[i] : slow);
      EXPECT_NEAR(st->fast[i], fast[i], 1e-6 * std::fabs(fast[i]) + 1e-12) << i << " ratio " << r[i];
    }
    const double* m1 = m[fast[0] >= 0 ? 1 : 2];
    const double* m2 = m[fast[1] >= 0 ? 3 : 4];
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(st->m[k], m[0][k] + fast[0] * m1[k] + fast[1] * m2[k], 1e-6) << k;
  }
}

// The gains before each step, from the slow and fast values, inside each piece of their
// rules: (eL, eR) by s0 against +-0.6, l and h from the steering magnitude, the surround
// gains through p and q (1 - p for a positive s2 or s3), and the front gain falling to 0
// as cs goes from -0.5 to -0.8.
TEST(HxvUpmix, SteeringGainsBeforeEachStep) {
  struct Case {
    float s0, lr, cs, s2, s3;
  } cases[] = {{0.8f, 0.3f, 0.2f, 0.5f, -0.4f},   {0.3f, -0.2f, 0.4f, -0.3f, 0.6f}, {-0.3f, 0.1f, -0.55f, 0.2f, 0.7f},
               {-0.9f, 0.6f, -0.7f, -0.5f, -0.9f}, {0.1f, 0.0f, -0.9f, 0.9f, 0.3f},  {0.0f, 0.2f, -0.3f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    std::vector<unsigned char> raw(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(raw.data());
    hxv_upmix_set(raw.data(), 1);
    auto* st = reinterpret_cast<audiofx::hxv::UpmixState*>(raw.data());
    st->slow[0] = c.s0, st->slow[2] = c.s2, st->slow[3] = c.s3;
    st->fast[0] = c.lr, st->fast[1] = c.cs;
    hxv_upmix_before(raw.data());
    const double x = c.s0, n = std::hypot(double{c.lr}, double{c.cs});
    double el, er;
    if (x >= 0.6) el = 1.2500001 * x - 0.25000012, er = 1;
    else if (x >= 0) el = 0.8333333 * x, er = 1.6666666 * x;
    else if (x >= -0.6) el = -1.6666666 * x, er = -0.8333333 * x;
    else el = 1, er = -1.2500001 * x - 0.25000012;
    const double l = 1 - el * n, h = 1 - er * n;
    double p = 1 / (2 - std::fabs(c.s2)), q = 1 / (2 - std::fabs(c.s3));
    if (c.s2 > 0) p = 1 - p;
    if (c.s3 > 0) q = 1 - q;
    double g4 = 1;
    if (c.cs < 0 && (std::fabs(c.lr) > 0.5 || std::fabs(c.cs) > 0.5)) {
      if (c.cs < -0.8) g4 = 0;
      else if (c.cs < -0.65) g4 = 4.733332 * c.cs + 3.0766659 + 0.71;
      else if (c.cs < -0.5) g4 = 1.9333338 * c.cs + 0.9666669 + 1;
    }
    const double want[5] = {0.2 * l, 0.2 * h, 1.4 * p * l, 1.4 * q * h, g4};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(st->g[i], want[i], 2e-6) << "s0 " << c.s0 << " cs " << c.cs << " g" << i;
  }
}

// The surround pair is read back from the ring the row's delay later (440 frames at
// 44.1 kHz, 480 at 48 kHz, 960 at 96 kHz); a rate index out of range takes 48 kHz.
TEST(HxvUpmix, SurroundComesTheRowsDelayLate) {
  struct Case { int index, delay; } cases[] = {{0, 440}, {1, 480}, {3, 960}, {9, 480}, {-2, 480}};
  for (const Case& c : cases) {
    std::vector<unsigned char> state(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(state.data());
    hxv_upmix_set(state.data(), c.index);
    std::vector<int32_t> in(2 * 2048, 0), six(6 * 2048);
    in[0] = 1 << 30;  // left
    for (int at = 0; at < 2048; at += 512) hxv_upmix(state.data(), &in[2 * at], &six[6 * at]);
    int first = 0;
    while (first < 2048 && six[6 * first + 2] == 0) ++first;
    EXPECT_EQ(first, c.delay) << c.index;
  }
}

// Rate conversion: the figures of the decimator, the round trip, and the high band.
TEST(HxvRateConversion, FiguresAndHighBand) {
  WorkArea work(HXV_WORK_SIZE);
  ASSERT_EQ(hxv_init(work.get(), 1024), 0);
  const double amp = 5e8;
  struct Case { double freq, down, round, high, tol; } cases[] = {
      {1000, 1.0, 0.998, 0.0, 0.01}, {20000, 0.88, -1, -1, 0.03}, {24000, 0.07, -1, -1, 0.02}, {40000, 0.0, -1, 1.0, 0.03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    ASSERT_EQ(hxv_reset(work.get()), 0);
    std::vector<int32_t> in(2048), down(1024), up(2048), high(2048);
    std::vector<int32_t> all_down, all_up, all_high;
    for (int b = 0; b < 8; ++b) {
      for (int i = 0; i < 1024; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<int32_t>(amp * std::sin(2 * M_PI * c.freq * (b * 1024 + i) / 96000.0));
      ASSERT_EQ(hxv_srcnv_down(work.get(), in.data(), down.data(), 2), 0);
      ASSERT_EQ(hxv_srcnv_up(work.get(), down.data(), up.data(), 2), 0);
      ASSERT_EQ(hxv_hpf(work.get(), in.data(), high.data(), 2), 0);
      all_down.insert(all_down.end(), down.begin(), down.end());
      all_up.insert(all_up.end(), up.begin(), up.end());
      all_high.insert(all_high.end(), high.begin(), high.end());
    }
    const double d = ToneGain(all_down, 2, 0, 2048, 4096, c.freq, 48000) / amp;
    EXPECT_NEAR(d, c.down, c.tol);
    if (c.round >= 0) {
      EXPECT_NEAR(ToneGain(all_up, 2, 1, 4096, 8192, c.freq, 96000) / amp, c.round, c.tol);
    }
    if (c.high >= 0) {
      EXPECT_NEAR(ToneGain(all_high, 2, 0, 4096, 8192, c.freq, 96000) / amp, c.high, c.tol);
    }
  }
}

// A 0 dBFS 20 kHz tone through the 32-bit path clips, never wraps; so does a loud 1 kHz
// tone pushed into the rails by the output shift, with a 40 kHz tone in the high band
// added on top (the interpolator's doubling and the high band's sum saturate).
TEST(HxvRateConversion, FullScaleToneClips) {
  std::vector<int32_t> in(2048 * 8), mixed(2048 * 8);
  for (int i = 0; i < 1024 * 8; ++i) {
    in[2 * i] = in[2 * i + 1] = static_cast<int32_t>(std::lround(2147483647.0 * std::sin(2 * M_PI * 20000 * i / 96000.0)));
    mixed[2 * i] = mixed[2 * i + 1] = static_cast<int32_t>(std::lround(
        2147483647.0 * (0.6 * std::sin(2 * M_PI * 1000 * i / 96000.0) + 0.35 * std::sin(2 * M_PI * 40000 * i / 96000.0))));
  }
  for (const auto& [signal, config] : {std::pair{in, Config{96000, 1024, 9, 0x7FFF, 0x7FFF, 2}},
                                       std::pair{mixed, Config{96000, 1024, 0, 0x7FFF, 0x7FFF, 3}}}) {
    const auto out = Run32(config, signal);
    // Wrapping shows as a jump of more than half the range between neighbours.
    for (size_t i = 2; i < out.size(); i += 2)
      ASSERT_LT(std::llabs(static_cast<int64_t>(out[i]) - out[i - 2]), int64_t{3} << 30) << i;
  }
}

// At 96 kHz the reflections run at the engine's 48 kHz with the 48 kHz row: the first
// comes 2 x 7200 output frames after an impulse (the difference of mode 1 and mode 0,
// whose direct paths are the same here).
TEST(HxvReflections, EachRateRunsItsEngineRatesRow) {
  DeltaTables tables({{0, 0}, {1, 1}}, {0});
  std::vector<int32_t> in(2048 * 16, 0);
  in[0] = 0x40000000;
  const auto room = Run32({96000, 1024, 1}, in);
  const auto plain = Run32({96000, 1024, 0}, in);
  size_t first = 0;
  while (first < in.size() / 2 && room[2 * first] == plain[2 * first]) ++first;
  EXPECT_GE(first, 14400u);
  EXPECT_LE(first, 14402u);
  // At 44.1 and 48 kHz the rows of those rates: 6615 and 7200 frames, after the 512 of
  // the partition FIFO.
  for (Config c : {Config{44100, 512, 1}, Config{48000, 960, 1}}) {
    std::vector<int16_t> impulse(2 * 9600, 0);
    impulse[0] = 32767;
    const auto room16 = Run16(c, impulse);
    Config dry = c;
    dry.mode = 0;
    const auto plain16 = Run16(dry, impulse);
    size_t at = 0;
    while (at < impulse.size() / 2 && room16[2 * at] == plain16[2 * at]) ++at;
    EXPECT_EQ(at, 512u + (c.rate == 44100 ? 6615 : 7200)) << c.rate;
  }
}

}  // namespace
