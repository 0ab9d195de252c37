// vantro: primitives against hand-computed words, the loaders' and the block's result
// codes, allocation failures through the seam, frame counts, and the block's behaviour on
// silence, mono and hot tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audiofx/vantro/vantro.h"
#include "platform/alloc.h"

namespace {

struct Block {
  vantro_state s{};
  int rc;
  explicit Block(int rate = 48000) { rc = vantro_typeII_init(rate, 320, &s); }
  ~Block() { vantro_typeII_end(&s); }
  std::vector<int16_t> Run(const std::vector<int16_t>& in, int call_frames) {
    std::vector<int16_t> out(in.size());
    const int frames = static_cast<int>(in.size() / 2);
    for (int done = 0; done < frames; done += call_frames) {
      const int n = std::min(call_frames, frames - done);
      // Exact-size copies, so that a read or write past `n` frames is caught.
      std::vector<int16_t> i(in.begin() + 2 * done, in.begin() + 2 * (done + n)), o(2 * n);
      vantro_typeII_proc(i.data(), o.data(), n, &s);
      std::copy(o.begin(), o.end(), out.begin() + 2 * done);
    }
    return out;
  }
};

std::vector<int16_t> Noise(size_t frames, uint32_t seed, double level = 0.5, bool mono = false) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-level, level);
  std::vector<int16_t> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<int16_t>(u(rng) * 32767);
    v[2 * i + 1] = mono ? v[2 * i] : static_cast<int16_t>(u(rng) * 32767);
  }
  return v;
}

constexpr int32_t kOne = 1 << 29;

TEST(VantroPrimitives, ScaleStagesRoundDownAndSaturate) {
  struct Case {
    const char* what;
    int32_t in, k;
    int32_t scale, output;  // scale_block, scale_output_block
  } cases[] = {
      {"unity", 12345, kOne, 12345, 49380},
      {"half of odd floors", 3, kOne / 2, 1, 6},
      {"negative floors down", -3, kOne / 2, -2, -6},
      {"x4 at the top", 1 << 29, INT32_MIN, INT32_MIN, INT32_MIN},
      {"x4 overflow", (1 << 29) + 1, -INT32_MAX - 1, INT32_MIN, INT32_MIN},
      {"output saturates high", 1 << 29, kOne, 1 << 29, INT32_MAX},
      {"output reaches the bottom exactly", -(1 << 29), kOne, -(1 << 29), INT32_MIN},
      {"output saturates low", -(1 << 29) - 1, kOne, -(1 << 29) - 1, INT32_MIN},
      {"Q29 overflow saturates", INT32_MAX, 2 * kOne, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    int32_t a = 0, b = 0;
    scale_block(&c.in, c.k, &a, 1);
    scale_output_block(&c.in, c.k, &b, 1);
    EXPECT_EQ(a, c.scale) << c.what;
    EXPECT_EQ(b, c.output) << c.what;
  }
  // Sums: a + b k saturates; mixes keep a 64-bit sum before the shift.
  int32_t a[3] = {INT32_MAX, -5, 100}, b[3] = {1 << 29, 7, -100}, out[3];
  scale_add_block(a, b, kOne, out, 3);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0);
  int32_t x[2] = {INT32_MAX, 10}, y[2] = {INT32_MAX, 4};
  scale_mix_2blocks(x, y, kOne, kOne, kOne, -kOne, 2);
  EXPECT_EQ(x[0], INT32_MAX);  // 2^32 - 2 saturates
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(x[1], 14);
  EXPECT_EQ(y[1], 6);
  int32_t before = 77;
  scale_block(&before, kOne, &before, 0);  // n <= 0 does nothing
  EXPECT_EQ(before, 77);
}

// Ring of 5 words (length 4), both gains 0.5. Positive products are floored after moving
// half a step down, negative ones after moving half a step up.
TEST(VantroPrimitives, AllPassRoundsAsSpecified) {
  const int32_t table[18] = {kOne / 2, kOne / 2, 4, kOne / 2, kOne / 2, 4, kOne / 2, kOne / 2, 4,
                             kOne / 2, kOne / 2, 4, kOne / 2, kOne / 2, 4, kOne / 2, kOne / 2, 4};
  vantro_apd apd[6]{};
  ASSERT_EQ(apd_init(apd, table, 0), 0);
  const int32_t in[10] = {3, 0, 0, 0, 5, -3, 0, 0, 0, 0};
  const int32_t want[10] = {1, 0, 0, 0, 4, -1, 0, 0, 4, -3};
  int32_t out[10];
  apd_proc_c(in, out, &apd[0], 4);
  apd_proc_c(in + 4, out + 4, &apd[0], 6);
  EXPECT_EQ(std::vector<int32_t>(out, out + 10), std::vector<int32_t>(want, want + 10));
  end_apd(apd);
}

TEST(VantroPrimitives, DelayLinesOfEachLength) {
  for (int length : {0, 2, 4, 17}) {
    vantro_delay line{};
    ASSERT_EQ(init_delay(&line, 0, length, 0), 0);
    std::vector<int32_t> in(60), want(60, 0);
    for (int i = 0; i < 60; ++i) in[i] = i + 1;
    for (int i = length; i < 60; ++i) want[i] = in[i - length];
    std::vector<int32_t> got = in;
    int done = 0;
    for (int chunk : {7, 13, 1, 20, 19}) {  // uneven calls wrap the ring anywhere
      delay(got.data() + done, &line, chunk);
      done += chunk;
    }
    EXPECT_EQ(got, want) << "length " << length;
    end_delay(&line);
  }
}

TEST(VantroPrimitives, FirDescramblesAndConvolves) {
  EXPECT_EQ(vantro_fir_key(0), 0x7F4A7C15u);
  EXPECT_EQ(vantro_fir_key(1), 0x1D81F5C6u);
  int32_t coef[64] = {}, stored[64];
  coef[0] = kOne;
  coef[1] = -kOne / 2;
  coef[5] = kOne / 4;
  coef[63] = INT32_MIN;
  for (int i = 0; i < 64; ++i) stored[i] = static_cast<int32_t>(static_cast<uint32_t>(coef[i]) ^ vantro_fir_key(i));
  vantro_fir f{};
  ASSERT_EQ(init_fir(&f, 64, stored, 0), 0);
  EXPECT_EQ(std::vector<int32_t>(f.coefficients, f.coefficients + 64), std::vector<int32_t>(coef, coef + 64));
  std::vector<int32_t> x(70, 0), y(70);
  x[0] = 1 << 20;
  fir(&f, x.data(), y.data(), 33);
  fir(&f, x.data() + 33, y.data() + 33, 37);
  for (int k = 0; k < 70; ++k) EXPECT_EQ(y[k], k < 64 ? coef[k] >> 9 : 0) << k;
  // A reload clears the history: the impulse's tail does not come back.
  std::vector<int32_t> z(10, 0), w(10, 1);
  fir(&f, x.data(), w.data(), 1);
  ASSERT_EQ(init_fir(&f, 64, stored, 1), 0);
  fir(&f, z.data(), w.data(), 10);
  EXPECT_EQ(w, std::vector<int32_t>(10, 0));
  end_fir(&f);
}

// The FIR's and the biquad's Q29 narrowings saturate: four (three) unit taps on a
// full-scale input clip at the rail instead of wrapping to the other sign.
TEST(VantroPrimitives, FirAndBiquadNarrowingsSaturateInsteadOfWrapping) {
  int32_t stored[64];
  for (int i = 0; i < 64; ++i)
    stored[i] = static_cast<int32_t>(static_cast<uint32_t>(i < 4 ? kOne : 0) ^ vantro_fir_key(i));
  const int32_t b[5] = {kOne, kOne, kOne, 0, 0}, a[5] = {0, 0, 0, 0, 0};
  for (int32_t rail : {INT32_MAX, INT32_MIN}) {
    vantro_fir f{};
    ASSERT_EQ(init_fir(&f, 64, stored, 0), 0);
    vantro_iir cascade{};
    ASSERT_EQ(init_iir(&cascade, 1, b, a, 0), 0);
    std::vector<int32_t> x(8, rail), y(8), z(8);
    fir(&f, x.data(), y.data(), 8);
    iir(&cascade, x.data(), z.data(), 8);
    for (int k = 1; k < 8; ++k) {  // from the second sample on, two or more taps add up
      EXPECT_EQ(y[k], rail) << k;
      EXPECT_EQ(z[k], rail) << k;
    }
    end_fir(&f);
    end_iir(&cascade);
  }
}

TEST(VantroCodes, LoadersAndBlockRefuseWhatTheyCannotHold) {
  const int before = vantro_nbytes.load();
  vantro_state s{};
  EXPECT_EQ(vantro_typeII_init(96000, 320, &s), VANTRO_ERR_RATE);
  EXPECT_EQ(vantro_nbytes.load(), before);

  struct DelayCase {
    int type, length, code;
  } delays[] = {{0, 32, 0}, {0, 33, 5}, {2, 33, 5}, {3, 512, 0}, {4, 513, 5}, {0, -1, 5}, {5, 4, 6}, {-1, 4, 6}};
  for (const DelayCase& c : delays) {
    vantro_delay line{};
    EXPECT_EQ(init_delay(&line, c.type, c.length, 0), c.code) << c.type << " " << c.length;
    end_delay(&line);
  }
  // The type is judged before the length; a reload may not ask for more than its ring.
  vantro_delay line{};
  EXPECT_EQ(init_delay(&line, 7, 600, 0), VANTRO_ERR_DELAY_TYPE);
  ASSERT_EQ(init_delay(&line, 0, 17, 0), 0);
  EXPECT_EQ(init_delay(&line, 0, 18, 1), VANTRO_ERR_TOO_LONG);
  EXPECT_EQ(init_delay(&line, 0, 17, 1), 0);
  EXPECT_EQ(init_delay(&line, 0, 16, 1), 0);
  EXPECT_EQ(line.length, 16);
  end_delay(&line);
  struct ApdCase {
    int32_t length;
    int code, loaded;
  } apds[] = {{17, 0, 17}, {32, 0, 32}, {33, 5, 32}, {1000, 5, 32}, {3, 7, 4}, {-8, 7, 4}};
  for (const ApdCase& c : apds) {
    int32_t table[18];
    for (int i = 0; i < 6; ++i) {
      table[3 * i] = kOne / 2;
      table[3 * i + 1] = kOne / 2;
      table[3 * i + 2] = i == 2 ? c.length : 8;
    }
    vantro_apd apd[6]{};
    EXPECT_EQ(apd_init(apd, table, 0), c.code) << c.length;
    EXPECT_EQ(apd[2].length, c.loaded);
    EXPECT_EQ(apd[2].write - apd[2].read, c.loaded);
    end_apd(apd);
  }
  {
    // A reload keeps to the rings it has: a section one longer is refused.
    int32_t table[18];
    for (int i = 0; i < 6; ++i) table[3 * i] = table[3 * i + 1] = kOne / 2, table[3 * i + 2] = 8;
    vantro_apd apd[6]{};
    ASSERT_EQ(apd_init(apd, table, 0), 0);
    table[3 * 4 + 2] = 9;
    EXPECT_EQ(apd_init(apd, table, 1), VANTRO_ERR_TOO_LONG);
    EXPECT_EQ(apd[4].length, 8);
    table[3 * 4 + 2] = 6;
    EXPECT_EQ(apd_init(apd, table, 1), 0);
    EXPECT_EQ(apd[4].length, 6);
    end_apd(apd);
  }
  EXPECT_EQ(vantro_nbytes.load(), before);
}

// A record whose lengths exceed the rings init allocated is refused before anything is
// touched: the stream goes on as if the call had not been made.
TEST(VantroCodes, LongerReloadIsRefusedAndChangesNothing) {
  struct Change {
    const char* what;
    void (*apply)(vantro_param_t* p, int32_t* apd);
  } changes[] = {
      {"delay 0", [](vantro_param_t* p, int32_t*) { p->delay0 = 18; }},
      {"delay 1 beyond its type", [](vantro_param_t* p, int32_t*) { p->delay1 = 40; }},
      {"delay 4", [](vantro_param_t* p, int32_t*) { p->delay4 = 328; }},
      {"all-pass 4", [](vantro_param_t*, int32_t* apd) { apd[3 * 3 + 2] = 18; }},
  };
  const auto in = Noise(2000, 5);
  Block reference;
  ASSERT_EQ(reference.rc, 0);
  ASSERT_EQ(vantro_typeII_update_param(&up_param[1], 316, &reference.s), 0);
  const auto want = reference.Run(in, 320);
  for (const Change& c : changes) {
    Block b;
    ASSERT_EQ(vantro_typeII_update_param(&up_param[1], 316, &b.s), 0);
    std::vector<int16_t> first(in.begin(), in.begin() + 1000), rest(in.begin() + 1000, in.end());
    auto out = b.Run(first, 320);
    vantro_param_t p = up_param[1];
    int32_t apd[18];
    std::memcpy(apd, p.apd, sizeof apd);
    p.apd = apd;
    c.apply(&p, apd);
    EXPECT_EQ(vantro_typeII_update_param(&p, 316, &b.s), VANTRO_ERR_TOO_LONG) << c.what;
    const auto tail = b.Run(rest, 320);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, want) << c.what;
  }
  // A shorter record is fine and reloads.
  Block b;
  vantro_param_t p = up_param[1];
  p.delay3 = 100;
  EXPECT_EQ(vantro_typeII_update_param(&p, 316, &b.s), 0);
  EXPECT_EQ(b.s.delay3.length, 100);
}

// end nulls what it frees: a second end (as after a failed init the controller retries)
// frees nothing twice and leaves the byte count where it was before init.
TEST(VantroCodes, SecondEndFreesNothingTwice) {
  const int before = vantro_nbytes.load();
  vantro_state s{};
  ASSERT_EQ(vantro_typeII_init(48000, 320, &s), 0);
  EXPECT_EQ(vantro_typeII_end(&s), 0);
  EXPECT_EQ(s.delay0.ring, nullptr);
  EXPECT_EQ(s.apd[0].ring, nullptr);
  EXPECT_EQ(s.fir[0].coefficients, nullptr);
  EXPECT_EQ(vantro_typeII_end(&s), 0);
  EXPECT_EQ(vantro_nbytes.load(), before);
}

// Every allocation of init failed in turn: the code of what it was for, and nothing kept
// (vantro_nbytes back where it was; ASan reports any leak).
TEST(VantroCodes, EachFailedAllocationGivesItsCodeAndKeepsNothing) {
  // 10 equaliser cascades, 2 x 2 FIR buffers, 4 delay rings, 6 all-pass rings, 6 work buffers.
  std::vector<int> want;
  want.insert(want.end(), 10, VANTRO_ERR_IIR_ALLOC);
  want.insert(want.end(), 4, VANTRO_ERR_FIR_ALLOC);
  want.insert(want.end(), 16, VANTRO_ERR_BUFFER_ALLOC);
  const int before = vantro_nbytes.load();
  std::vector<int> got;
  for (long nth = 0;; ++nth) {
    vantro_state s{};
    platform::ScopedAllocationFailure fail(nth);
    const int rc = vantro_typeII_init(48000, 320, &s);
    if (!fail.Triggered()) {
      EXPECT_EQ(rc, 0);
      vantro_typeII_end(&s);
      break;
    }
    got.push_back(rc);
    EXPECT_EQ(vantro_nbytes.load(), before) << nth;
    EXPECT_EQ(s.fir[0].history, nullptr);
    EXPECT_EQ(s.left, nullptr);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(vantro_nbytes.load(), before);
}

// The output does not depend on how the stream is cut into calls: 320 frames (ten
// sub-blocks), 1, 31, 33 and 321 frames per call all equal one frame at a time, and no
// call reads or writes past its frames (exact-size buffers under ASan).
TEST(VantroFrames, AnyFrameCountRunsExactly) {
  const auto in = Noise(3210, 17);
  Block one;
  ASSERT_EQ(one.rc, 0);
  EXPECT_EQ(one.s.sub_blocks, 10);
  const auto want = one.Run(in, 1);
  for (int frames : {320, 31, 33, 321, 32}) {
    Block b;
    EXPECT_EQ(b.Run(in, frames), want) << frames;
  }
  Block b;
  std::vector<int16_t> buf(8, 123);
  EXPECT_EQ(vantro_typeII_proc(buf.data(), buf.data(), 0, &b.s), 0);
  EXPECT_EQ(vantro_typeII_proc(buf.data(), buf.data(), -5, &b.s), 0);
  EXPECT_EQ(buf, std::vector<int16_t>(8, 123));
}

TEST(VantroBlock, MemoryInfoText) {
  Block b;
  const int heap = vantro_nbytes.load();
  testing::internal::CaptureStdout();
  get_mem_info_vantro_typeII(2);
  get_mem_info_vantro_typeII(0);
  const std::string text = testing::internal::GetCapturedStdout();
  const std::string heap_line = "\tHeap Memory : " + std::to_string(heap) + " Bytes\n";
  EXPECT_EQ(text, "Vantro type II \tData RAM : 4556 Bytes\n\tData ROM : 2360 Bytes\n" + heap_line +
                      "Vantro type II \tData RAM : 4696 Bytes\n\tData ROM : 2360 Bytes\n" + heap_line);
  EXPECT_GT(heap, 0);
}

// A fresh state gives exact silence. After a signal, the narrowings (floors) leave some
// filter memories stuck one step below zero, so drained silence comes out as a steady
// 0 or -1 (the upper half of a tiny negative word): no noise, no tail, nothing growing.
TEST(VantroBlock, SilenceStaysSilentOnceDrained) {
  for (int rate : {44100, 48000}) {
    Block fresh(rate);
    ASSERT_EQ(fresh.rc, 0);
    EXPECT_EQ(fresh.Run(std::vector<int16_t>(2 * 4800, 0), 320), std::vector<int16_t>(2 * 4800, 0));
    Block b(rate);
    auto in = Noise(4800, 3, 1.0);
    in.resize(in.size() + 2 * 48000, 0);
    const auto out = b.Run(in, 320);
    // Half a second after the noise stops, every filter and line has drained.
    const size_t from = 2 * (4800 + 24000);
    for (size_t i = from; i < out.size(); ++i) {
      ASSERT_TRUE(out[i] == 0 || out[i] == -1) << rate << " at " << i << ": " << out[i];
      ASSERT_EQ(out[i], out[from + (i & 1)]) << rate << " at " << i;
    }
  }
}

// L = R: the difference path after the first mix is zero, so FIR 1 never sees a sample.
TEST(VantroBlock, MonoLeavesTheDifferencePathEmpty) {
  Block b;
  ASSERT_EQ(vantro_typeII_update_param(&up_param[1], 316, &b.s), 0);
  const auto out = b.Run(Noise(3200, 8, 1.0, true), 320);
  for (int i = 0; i <= b.s.fir[1].taps; ++i) EXPECT_EQ(b.s.fir[1].history[i], 0);
  bool any = false;
  for (int i = 0; i <= b.s.fir[0].taps; ++i) any |= b.s.fir[0].history[i] != 0;
  EXPECT_TRUE(any);
}

// Hot tables (gains near 4.0 everywhere): every stage saturates. A steady input then
// gives a steady rail, and the opposite input the opposite rail; a wrapping stage would
// throw the output between the rails and everywhere in between.
TEST(VantroBlock, HotTablesClipNeverWrap) {
  static int32_t scalefac[37];
  std::memcpy(scalefac, up_param[1].scalefac, sizeof scalefac);
  for (int w : {0, 1, 13, 14, 23, 24, 26, 27, 28, 29, 33, 34}) scalefac[w] = INT32_MAX;
  scalefac[35] = scalefac[36] = INT32_MAX;
  static const int32_t identity[10] = {0, 0, 1 << 29, 0, 0, 0, 0, 1 << 29, 0, 0};
  vantro_param_t hot = up_param[1];
  hot.scalefac = scalefac;
  hot.eq[11] = hot.eq[12] = identity;  // no voicing high-pass: DC reaches the output
  Block b;
  ASSERT_EQ(vantro_typeII_update_param(&hot, 316, &b.s), 0);
  int rail[2] = {0, 0};
  for (int16_t level : {int16_t{32767}, int16_t{20000}, int16_t{-32768}, int16_t{-9000}}) {
    std::vector<int16_t> in(2 * 9600, level);
    const auto out = b.Run(in, 320);
    const int16_t want = out[2 * 4800];
    ASSERT_TRUE(want == 32767 || want == -32768) << level;
    if (rail[level < 0] == 0) rail[level < 0] = want;
    EXPECT_EQ(want, rail[level < 0]) << level;
    for (size_t i = 2 * 4800; i < out.size(); ++i) ASSERT_EQ(out[i], want) << level << " at " << i;
  }
  EXPECT_EQ(rail[0], -rail[1] - 1);  // opposite rails
}

// init loads the record of its rate from the first set: 44.1 kHz plays as a 48 kHz
// state reloaded with that record, and the other way round.
TEST(VantroBlock, InitLoadsTheRatesRecord) {
  const auto in = Noise(1600, 21);
  for (int rate : {44100, 48000}) {
    Block native(rate), other(rate == 44100 ? 48000 : 44100);
    ASSERT_EQ(vantro_typeII_update_param(&vantro_param[rate == 44100 ? 0 : 1], 316, &other.s), 0);
    EXPECT_EQ(native.Run(in, 320), other.Run(in, 320)) << rate;
  }
}

// The block's steps one after another from the exported primitives, on a record whose
// every word differs from its partner's (the shipped records are the same left and
// right): the loaders put the equalisers of words 10, 11, 13-20 into the ten cascades,
// the all-pass triples into {feed-forward, feedback, length}, and per 32 frames the
// input gains (0, 1), the ambience (28, 29, cascades of 17 and 18, delays 3 and 4), the
// crosstalk matrix (7, 9 / 8, 10), path gains (13, 14), first mix (15, 18 / 17, 16), the
// two FIRs, second mix (19, 22 / 21, 20), cascades 13 and 14, all-passes 1-3 left and
// 4-6 right, the direct path (cascade 10 and delay 0, cascade 11 and delay 1), the mix
// (23, 26 / 24, 27), cascades 15 and 16, the ambience return (33, 34), cascades 19 and 20
// and the output gains (35, 36, Q27).
TEST(VantroBlock, BlockGivesTheBitsOfItsStepsRunOneAfterAnother) {
  auto q29 = [](double v) { return static_cast<int32_t>(std::lround(v * kOne)); };
  static int32_t sf[37];
  for (int w = 0; w < 37; ++w) sf[w] = q29(0.31 + 0.01 * w);  // the unused words too
  const std::pair<int, double> words[] = {
      {0, 0.9},   {1, 0.7},   {7, -1.05}, {9, 0.08},  {8, 0.05},  {10, -0.9}, {13, 1.0},  {14, 0.8},
      {15, 0.9},  {18, 0.6},  {17, 0.7},  {16, -0.8}, {19, 0.95}, {22, 0.5},  {21, 0.65}, {20, -0.85},
      {23, 1.3},  {24, 1.1},  {26, 1.9},  {27, 1.6},  {28, 1.0},  {29, 0.6},  {33, 1.7},  {34, 1.2},
      {35, 0.5},  {36, 0.4}};
  for (auto [w, v] : words) sf[w] = q29(v);
  // Equaliser tables of sections {a1, a2, b0, b1, b2}, different for every word; words 8,
  // 9 and 12 (tables 01, 02, 05) are not loaded and point at a table that would blow up.
  static int32_t eq[13][20];
  static int32_t unloaded[20];
  for (int t = 0; t < 13; ++t)
    for (int j = 0; j < 4; ++j) {
      int32_t* sec = eq[t] + 5 * j;
      sec[0] = q29(0.2 + 0.01 * t - 0.05 * j);
      sec[1] = q29(-0.1 - 0.005 * t);
      sec[2] = q29(0.6 + 0.01 * t + 0.02 * j);
      sec[3] = q29(0.1 * ((t + j) % 3) - 0.1);
      sec[4] = q29(0.05);
    }
  for (int32_t& v : unloaded) v = q29(3.9);
  static int32_t apd[18];
  const int lengths[6] = {16, 7, 5, 12, 6, 4};  // within the rings init allocated
  for (int i = 0; i < 6; ++i) apd[3 * i] = q29(0.5 + 0.05 * i), apd[3 * i + 1] = q29(0.3 - 0.04 * i), apd[3 * i + 2] = lengths[i];
  vantro_param_t rec = up_param[1];
  rec.fir1 = vantro_param[0].fir0;
  rec.scalefac = sf;
  rec.delay0 = 15, rec.delay1 = 23, rec.delay3 = 300, rec.delay4 = 250;
  for (int t = 0; t < 13; ++t) rec.eq[t] = (t == 0 || t == 1 || t == 4) ? unloaded : eq[t];
  rec.apd = apd;

  Block b, m;  // the block, and the state whose members the steps below run on
  ASSERT_EQ(vantro_typeII_update_param(&rec, 316, &b.s), 0);
  ASSERT_EQ(vantro_typeII_update_param(&rec, 316, &m.s), 0);
  // The loaders.
  const int word_of[10] = {10, 11, 13, 14, 15, 16, 17, 18, 19, 20};
  const int sections_of[10] = {2, 2, 4, 4, 2, 2, 3, 3, 2, 2};
  for (int i = 0; i < 10; ++i) {
    const int32_t* t = eq[word_of[i] - 8];
    ASSERT_EQ(m.s.iir[i].sections, sections_of[i]) << i;
    for (int j = 0; j < sections_of[i]; ++j) {
      const vantro_biquad& q = m.s.iir[i].biquads[j];
      EXPECT_TRUE(q.a1 == t[5 * j] && q.a2 == t[5 * j + 1] && q.b0 == t[5 * j + 2] && q.b1 == t[5 * j + 3] &&
                  q.b2 == t[5 * j + 4])
          << "cascade " << i << " section " << j;
    }
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m.s.apd[i].feedforward, apd[3 * i]) << i;
    EXPECT_EQ(m.s.apd[i].feedback, apd[3 * i + 1]) << i;
    EXPECT_EQ(m.s.apd[i].length, lengths[i]) << i;
  }
  for (int k = 0; k < 64; ++k) {
    ASSERT_EQ(static_cast<uint32_t>(m.s.fir[0].coefficients[k]), static_cast<uint32_t>(rec.fir0[k]) ^ vantro_fir_key(k));
    ASSERT_EQ(static_cast<uint32_t>(m.s.fir[1].coefficients[k]), static_cast<uint32_t>(rec.fir1[k]) ^ vantro_fir_key(k));
  }
  EXPECT_EQ(m.s.delay0.length, 15);
  EXPECT_EQ(m.s.delay1.length, 23);
  EXPECT_EQ(m.s.delay3.length, 300);
  EXPECT_EQ(m.s.delay4.length, 250);

  const auto in = Noise(3200, 31, 0.8);
  const auto got = b.Run(in, 320);
  std::vector<int16_t> want(in.size());
  vantro_state& s = m.s;
  int32_t L[32], R[32], AL[32], AR[32], XL[32], XR[32];
  for (size_t f0 = 0; f0 < in.size() / 2; f0 += 32) {
    for (int i = 0; i < 32; ++i) {
      L[i] = in[2 * (f0 + i)] * 65536;
      R[i] = in[2 * (f0 + i) + 1] * 65536;
    }
    scale_block(L, sf[0], L, 32);
    scale_block(R, sf[1], R, 32);
    scale_block(L, sf[28], AL, 32);
    scale_block(R, sf[29], AR, 32);
    iir(&s.iir[6], AL, AL, 32);
    iir(&s.iir[7], AR, AR, 32);
    delay(AL, &s.delay3, 32);
    delay(AR, &s.delay4, 32);
    scale_add_2blocks(L, R, sf[7], sf[9], XL, 32);
    scale_add_2blocks(L, R, sf[8], sf[10], XR, 32);
    scale_block(XL, sf[13], XL, 32);
    scale_block(XR, sf[14], XR, 32);
    scale_mix_2blocks(XL, XR, sf[15], sf[18], sf[17], sf[16], 32);
    fir(&s.fir[0], XL, XL, 32);
    fir(&s.fir[1], XR, XR, 32);
    scale_mix_2blocks(XL, XR, sf[19], sf[22], sf[21], sf[20], 32);
    iir(&s.iir[2], XL, XL, 32);
    iir(&s.iir[3], XR, XR, 32);
    for (int a = 0; a < 3; ++a) apd_proc_c(XL, XL, &s.apd[a], 32);
    for (int a = 3; a < 6; ++a) apd_proc_c(XR, XR, &s.apd[a], 32);
    iir(&s.iir[0], L, L, 32);
    delay(L, &s.delay0, 32);
    iir(&s.iir[1], R, R, 32);
    delay(R, &s.delay1, 32);
    scale_add_2blocks(L, XL, sf[23], sf[26], L, 32);
    scale_add_2blocks(R, XR, sf[24], sf[27], R, 32);
    iir(&s.iir[4], L, L, 32);
    iir(&s.iir[5], R, R, 32);
    scale_add_block(L, AL, sf[33], L, 32);
    scale_add_block(R, AR, sf[34], R, 32);
    iir(&s.iir[8], L, L, 32);
    iir(&s.iir[9], R, R, 32);
    scale_output_block(L, sf[35], L, 32);
    scale_output_block(R, sf[36], R, 32);
    for (int i = 0; i < 32; ++i) {
      want[2 * (f0 + i)] = static_cast<int16_t>(L[i] >> 16);
      want[2 * (f0 + i) + 1] = static_cast<int16_t>(R[i] >> 16);
    }
  }
  EXPECT_EQ(got, want);
  int loud = 0;
  for (int16_t v : got) loud += std::abs(v) > 1000;
  EXPECT_GT(loud, static_cast<int>(got.size()) / 4);
}

}  // namespace
