// tremalo: argument and state checks, the streaming delay for both block sizes, the
// impulse response of every built-in slot, coefficient loading and mode changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "block_test_support.h"
#include "tremalo_test_support.h"

namespace {

using audiofx_test::WorkArea;
using namespace tremalo_test;

constexpr int kWork = 156080;

TEST(Tremalo, RefusesBadCallsWithTheirCodesAndChangesNothing) {
  EXPECT_EQ(tremalo_get_worksize(), kWork);
  EXPECT_EQ(tremalo_get_version(), 0x10100);
  WorkArea work(kWork);
  std::vector<int16_t> buf(1920);
  tremalo_param p{48000, 0x7FFF, 0x7FFF, 0, 0};
  EXPECT_EQ(tremalo_init(nullptr, 960), TREMALO_ERR_POINTER);
  EXPECT_EQ(tremalo_init(static_cast<char*>(work.get()) + 16, 960), TREMALO_ERR_POINTER);
  for (int block : {0, 511, 513, 959, 961, 1024})
    EXPECT_EQ(tremalo_init(work.get(), block), TREMALO_ERR_BLOCK_SIZE) << block;
  EXPECT_EQ(tremalo_set(work.get(), &p), TREMALO_ERR_STATE);  // never initialised
  const auto block = MakeBlock(BuiltinSlot(48000, 2), 512, 3);
  EXPECT_EQ(tremalo_update_coef(work.get(), 0, 48000, block.data(), block.size()), TREMALO_ERR_STATE);
  ASSERT_EQ(tremalo_init(work.get(), 960), 0);
  EXPECT_EQ(tremalo_proc_16(work.get(), buf.data(), buf.data()), TREMALO_ERR_STATE);  // before set

  struct SetCase {
    int32_t rate;
    int32_t mode;
    int expected;
  } sets[] = {{48000, 5, TREMALO_ERR_MODE}, {48000, -1, TREMALO_ERR_MODE},
              {44100, 0, TREMALO_ERR_BLOCK_SIZE}, {32000, 0, TREMALO_ERR_RATE},
              {44100, 5, TREMALO_ERR_MODE}, {32000, 5, TREMALO_ERR_MODE}};  // the mode first
  const auto initialised = work.Snapshot();
  for (const auto& c : sets) {
    tremalo_param q{c.rate, 0x7FFF, 0x7FFF, 0, c.mode};
    EXPECT_EQ(tremalo_set(work.get(), &q), c.expected) << c.rate << " " << c.mode;
  }
  EXPECT_EQ(tremalo_set(work.get(), nullptr), TREMALO_ERR_POINTER);
  EXPECT_EQ(work.Snapshot(), initialised);
  ASSERT_EQ(tremalo_set(work.get(), &p), 0);
  EXPECT_EQ(tremalo_proc_16(work.get(), nullptr, buf.data()), TREMALO_ERR_POINTER);
  EXPECT_EQ(tremalo_proc_16(work.get(), buf.data() + 1, buf.data()), TREMALO_ERR_POINTER);

  // Coefficient blocks: every bad header, count and check is refused before a write.
  auto bad_tag = block;
  bad_tag[0] = 'X';
  auto bad_type = block;
  bad_type[4] = 5;
  auto scrambled = MakeBlock(BuiltinSlot(48000, 2), 512, 4);
  auto bad_check = scrambled;
  bad_check[13] ^= 0x5A;
  auto flipped_word = scrambled;
  flipped_word[100] ^= 0x01;
  // Seeded and checked with a check byte that is off from the words' sum in bit 7 only.
  const auto check_bit7 = MakeBlock(BuiltinSlot(48000, 2), 512, 4, 0x80);
  std::vector<unsigned char> count0 = block, count256 = block, count700 = block, count2560 = block;
  count0[6] = count0[7] = 0;
  count256[6] = 0;  // half a partition, within the block
  count256[7] = 1;
  count700[6] = 700 & 0xFF;
  count700[7] = 700 >> 8;
  count2560[6] = 2560 & 0xFF;
  count2560[7] = 2560 >> 8;
  auto count1024 = block;  // claims two partitions, carries one
  count1024[6] = 0;
  count1024[7] = 4;
  struct CoefCase {
    const char* what;
    unsigned slot;
    int rate;
    const std::vector<unsigned char>* b;
    size_t bytes;
    int expected;
  } coefs[] = {
      {"slot 4", 4, 48000, &block, block.size(), TREMALO_ERR_MODE},
      {"slot before rate", 4, 32000, &block, block.size(), TREMALO_ERR_MODE},
      {"check byte bit 7", 0, 48000, &check_bit7, check_bit7.size(), TREMALO_ERR_COEF_CHECK},
      {"rate", 0, 32000, &block, block.size(), TREMALO_ERR_RATE},
      {"tag", 0, 48000, &bad_tag, block.size(), TREMALO_ERR_COEF_HEADER},
      {"type", 0, 48000, &bad_type, block.size(), TREMALO_ERR_COEF_HEADER},
      {"count 0", 0, 48000, &count0, block.size(), TREMALO_ERR_COEF_HEADER},
      {"count 256", 0, 48000, &count256, block.size(), TREMALO_ERR_COEF_HEADER},
      {"count 700", 0, 48000, &count700, block.size(), TREMALO_ERR_COEF_HEADER},
      {"count 2560", 0, 48000, &count2560, block.size(), TREMALO_ERR_COEF_HEADER},
      {"count beyond the block", 0, 48000, &count1024, block.size(), TREMALO_ERR_COEF_HEADER},
      {"short header", 0, 48000, &block, 15, TREMALO_ERR_COEF_HEADER},
      {"truncated body", 0, 48000, &block, block.size() - 1, TREMALO_ERR_COEF_HEADER},
      {"check byte", 0, 48000, &bad_check, bad_check.size(), TREMALO_ERR_COEF_CHECK},
      {"damaged word", 0, 48000, &flipped_word, flipped_word.size(), TREMALO_ERR_COEF_CHECK},
  };
  const auto set_state = work.Snapshot();
  for (const auto& c : coefs)
    EXPECT_EQ(tremalo_update_coef(work.get(), c.slot, c.rate, c.b->data(), c.bytes), c.expected) << c.what;
  EXPECT_EQ(tremalo_update_coef(nullptr, 0, 48000, block.data(), block.size()), TREMALO_ERR_POINTER);
  EXPECT_EQ(tremalo_update_coef(work.get(), 0, 48000, nullptr, block.size()), TREMALO_ERR_POINTER);
  EXPECT_EQ(work.Snapshot(), set_state);
}

TEST(Tremalo, BypassDelaysByExactlyFiveHundredTwelveFramesForBothBlockSizes) {
  for (int block : {512, 960}) {
    WorkArea work(kWork);
    ASSERT_EQ(Prepare(work.get(), block, 48000, TREMALO_MODE_BYPASS), 0);
    std::vector<int16_t> in(2 * block * 9);
    std::mt19937 rng(block);
    for (auto& s : in) s = static_cast<int16_t>(rng());
    const auto out = RunBlocks(work.get(), in, block);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
    for (size_t i = 1024; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - 1024]) << block << " " << i;
  }
}

TEST(Tremalo, ImpulseResponseIsTheSlotFilterDelayedByFiveHundredTwelveFrames) {
  struct Case {
    int rate, block, mode;
  } cases[] = {{48000, 960, 0}, {48000, 960, 1}, {48000, 512, 2}, {48000, 960, 3},
               {44100, 512, 0}, {44100, 512, 2}};
  for (const Case& c : cases) {
    WorkArea work(kWork);
    ASSERT_EQ(Prepare(work.get(), c.block, c.rate, c.mode), 0);
    const int frames = c.block * 8;
    std::vector<int16_t> in(2 * frames, 0);
    in[0] = 16384;   // left impulse
    in[1] = -8192;   // right impulse, other sign and size
    const auto out = RunBlocks(work.get(), in, c.block);
    const auto h = SlotResponse(BuiltinSlot(c.rate, c.mode));
    const double g = (32767 / 32768.0) * (32767 / 32768.0);
    double worst = 0;
    for (int n = -512; n < 2560; ++n) {
      const int f = 512 + n;
      const double want_l = n < 0 ? 0 : 16384 * g * h[n];
      const double want_r = n < 0 ? 0 : -8192 * g * h[n];
      worst = std::max({worst, std::fabs(out[2 * f] - want_l), std::fabs(out[2 * f + 1] - want_r)});
    }
    EXPECT_LE(worst, 2.0) << c.rate << " block " << c.block << " mode " << c.mode;
    for (int f = 512 + 2560; f < frames; ++f) ASSERT_EQ(out[2 * f], 0) << f;
  }
}

TEST(Tremalo, PlainAndScrambledBlocksLoadTheSameFilter) {
  const int32_t* bass = BuiltinSlot(48000, 2);
  std::vector<int16_t> in(2 * 960 * 6);
  std::mt19937 rng(3);
  for (auto& s : in) s = static_cast<int16_t>(static_cast<int16_t>(rng()) / 4);
  WorkArea reference(kWork);
  ASSERT_EQ(Prepare(reference.get(), 960, 48000, 2), 0);
  const auto want = RunBlocks(reference.get(), in, 960);
  for (int type : {3, 4}) {
    WorkArea work(kWork);
    ASSERT_EQ(tremalo_init(work.get(), 960), 0);
    const auto b = MakeBlock(bass, 2048, type);
    ASSERT_EQ(tremalo_update_coef(work.get(), 1, 48000, b.data(), b.size()), 0) << type;
    tremalo_param p{48000, 0x7FFF, 0x7FFF, 0, 1};
    ASSERT_EQ(tremalo_set(work.get(), &p), 0);
    EXPECT_EQ(RunBlocks(work.get(), in, 960), want) << type;
  }
}

TEST(Tremalo, ToolWrittenBlocksOfOnePartitionZeroTheRest) {
  // The blocks written by tools/audiofx/make_tremalo_block.py (the 2064 bytes the chain
  // passes) hold partition 0 of the 48 kHz bass slot.
  const auto plain = ReadFile(std::string(TESTDATA_DIR) + "/audiofx/tremalo_bass48_p0_plain.bin");
  const auto scrambled = ReadFile(std::string(TESTDATA_DIR) + "/audiofx/tremalo_bass48_p0_scrambled.bin");
  ASSERT_EQ(plain.size(), 2064u);
  ASSERT_EQ(scrambled.size(), 2064u);
  std::vector<int32_t> expected_slot(2048, 0);
  std::copy(BuiltinSlot(48000, 2), BuiltinSlot(48000, 2) + 512, expected_slot.begin());
  const auto h = SlotResponse(expected_slot.data());
  for (const auto* b : {&plain, &scrambled}) {
    WorkArea work(kWork);
    ASSERT_EQ(tremalo_init(work.get(), 512), 0);
    ASSERT_EQ(tremalo_update_coef(work.get(), 0, 48000, b->data(), b->size()), 0);
    tremalo_param p{48000, 0x7FFF, 0x7FFF, 0, 0};
    ASSERT_EQ(tremalo_set(work.get(), &p), 0);
    std::vector<int16_t> in(2 * 512 * 6, 0);
    in[0] = in[1] = 16000;
    const auto out = RunBlocks(work.get(), in, 512);
    for (int n = 0; n < 2048; ++n) ASSERT_NEAR(out[2 * (512 + n)], 16000 * h[n], 2.0) << n;
  }
}

TEST(Tremalo, ModeChangeDropsPendingOutputAndRestartsFromSilence) {
  WorkArea work(kWork);
  ASSERT_EQ(Prepare(work.get(), 512, 48000, 1), 0);
  std::vector<int16_t> in(2 * 512 * 4);
  std::mt19937 rng(5);
  for (auto& s : in) s = static_cast<int16_t>(static_cast<int16_t>(rng()) / 2);
  std::vector<int16_t> out(2 * 512);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tremalo_proc_16(work.get(), in.data() + 1024 * i, out.data()), 0);
  // Same mode again: nothing is cleared, the stream goes on.
  tremalo_param same{48000, 0x7FFF, 0x7FFF, 0, 1};
  ASSERT_EQ(tremalo_set(work.get(), &same), 0);
  ASSERT_EQ(tremalo_proc_16(work.get(), in.data() + 1024 * 3, out.data()), 0);
  // The flat slot passes the stream on, delayed by one call.
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(out[i], in[1024 * 2 + i], 2) << i;
  tremalo_param bass{48000, 0x7FFF, 0x7FFF, 0, 2};
  ASSERT_EQ(tremalo_set(work.get(), &bass), 0);
  ASSERT_EQ(tremalo_proc_16(work.get(), in.data(), out.data()), 0);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  ASSERT_EQ(tremalo_proc_16(work.get(), in.data(), out.data()), 0);
  int nonzero = 0;
  for (int16_t s : out) nonzero += s != 0;
  EXPECT_GT(nonzero, 900);
  // From the change on, the stream is that of a block set to the new mode from the start:
  // no spectrum, tail or pending output of the old filter is left.
  WorkArea fresh(kWork);
  ASSERT_EQ(Prepare(fresh.get(), 512, 48000, 2), 0);
  std::vector<int16_t> want(2 * 512);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(tremalo_proc_16(fresh.get(), in.data(), want.data()), 0);
  EXPECT_EQ(out, want);
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(tremalo_proc_16(work.get(), in.data() + 1024 * i, out.data()), 0);
    ASSERT_EQ(tremalo_proc_16(fresh.get(), in.data() + 1024 * i, want.data()), 0);
    EXPECT_EQ(out, want) << i;
  }
  // Again from the bass slot, whose long response leaves a tail, to slot 0.
  tremalo_param zero{48000, 0x7FFF, 0x7FFF, 0, 0};
  ASSERT_EQ(tremalo_set(work.get(), &zero), 0);
  WorkArea fresh0(kWork);
  ASSERT_EQ(Prepare(fresh0.get(), 512, 48000, 0), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(tremalo_proc_16(work.get(), in.data() + 1024 * i, out.data()), 0);
    ASSERT_EQ(tremalo_proc_16(fresh0.get(), in.data() + 1024 * i, want.data()), 0);
    EXPECT_EQ(out, want) << "slot 0, call " << i;
  }
}

// The record's gains and shift adjustment: the input gain scales what enters the FFT, the
// output gain and 2^adjustment what leaves the overlap-add (saturated), shown on the flat
// 48 kHz slot (mode 1), which passes the stream on 512 frames late.
TEST(Tremalo, RecordGainsAndShiftAdjustmentScaleTheOutput) {
  std::vector<int16_t> in(2 * 512 * 6);
  std::mt19937 rng(9);
  for (auto& s : in) s = static_cast<int16_t>(static_cast<int16_t>(rng()) / 3);
  struct Case {
    int16_t in_gain, out_gain, adjust;
    double factor;
  } cases[] = {{0x7FFF, 0x7FFF, 0, 1.0}, {0x4000, 0x7FFF, 0, 0.5}, {0x7FFF, 0x4000, 0, 0.5},
               {0x7FFF, 0x7FFF, -1, 0.5}, {0x7FFF, 0x7FFF, 1, 2.0}, {0x4000, 0x7FFF, 2, 2.0}};
  for (const Case& c : cases) {
    WorkArea work(kWork);
    ASSERT_EQ(tremalo_init(work.get(), 512), 0);
    tremalo_param p{48000, c.in_gain, c.out_gain, c.adjust, 1};
    ASSERT_EQ(tremalo_set(work.get(), &p), 0);
    const auto out = RunBlocks(work.get(), in, 512);
    for (size_t i = 1024; i < in.size(); ++i)
      ASSERT_NEAR(out[i], std::clamp(in[i - 1024] * c.factor, -32768.0, 32767.0), 3)
          << c.in_gain << " " << c.out_gain << " " << c.adjust << " at " << i;
  }
}

// At 960 frames a call the output offset reaches 896, exactly S - 1024, on the eighth
// call, which then takes in and processes one frame more: an input gain set after that
// call leaves the output unchanged up to the end of the sixteenth frame.
TEST(Tremalo, OffsetOfExactlySMinus1024ProcessesAnotherFrame) {
  std::vector<int16_t> in(2 * 960 * 10);
  std::mt19937 rng(11);
  for (auto& s : in) s = static_cast<int16_t>(static_cast<int16_t>(rng()) / 3);
  std::vector<int16_t> steady(in.size()), changed(in.size());
  for (std::vector<int16_t>* out : {&steady, &changed}) {
    WorkArea work(kWork);
    ASSERT_EQ(tremalo_init(work.get(), 960), 0);
    tremalo_param p{48000, 0x7FFF, 0x7FFF, 0, 1};
    ASSERT_EQ(tremalo_set(work.get(), &p), 0);
    for (size_t b = 0; b < 10; ++b) {
      if (b == 8 && out == &changed) {
        p.inputGain = 0x4000;  // same mode: nothing is cleared
        ASSERT_EQ(tremalo_set(work.get(), &p), 0);
      }
      ASSERT_EQ(tremalo_proc_16(work.get(), &in[b * 1920], &(*out)[b * 1920]), 0);
    }
  }
  ASSERT_EQ(std::vector<int16_t>(steady.begin(), steady.begin() + 16 * 1024),
            std::vector<int16_t>(changed.begin(), changed.begin() + 16 * 1024));
  EXPECT_NE(std::vector<int16_t>(steady.begin() + 16 * 1024, steady.end()),
            std::vector<int16_t>(changed.begin() + 16 * 1024, changed.end()));
}

TEST(Tremalo, InPlaceMatchesSeparateBuffers) {
  WorkArea a(kWork), b(kWork);
  ASSERT_EQ(Prepare(a.get(), 960, 48000, 0), 0);
  ASSERT_EQ(Prepare(b.get(), 960, 48000, 0), 0);
  auto in = audiofx_test::Sine16(960 * 5, 220, 48000, 0.5);
  const auto want = RunBlocks(a.get(), in, 960);
  for (size_t pos = 0; pos < in.size(); pos += 1920)
    ASSERT_EQ(tremalo_proc_16(b.get(), in.data() + pos, in.data() + pos), 0);
  EXPECT_EQ(in, want);
}

}  // namespace

namespace {

TEST(Tremalo, OverloadSaturatesInsteadOfWrapping) {
  // Every bin of every partition at the largest coefficient (+18 dB each, four taps 512
  // frames apart) on a full-scale square wave whose period divides 512: the four echoes
  // add in phase and the spectral sums overflow. Saturated sums keep the output's sign
  // on the input's for all but the samples next to the edges; wrapped sums turn more than
  // half of it upside down.
  std::vector<int32_t> slot(2048, static_cast<int32_t>(0x7FFF7FFF));
  for (int p = 0; p < 4; ++p) slot[512 * p] = static_cast<int32_t>(0x7FFF7FFF);  // Nyquist too
  const auto b = tremalo_test::MakeBlock(slot.data(), 2048, 3);
  audiofx_test::WorkArea work(156080);
  ASSERT_EQ(tremalo_init(work.get(), 512), 0);
  ASSERT_EQ(tremalo_update_coef(work.get(), 3, 48000, b.data(), b.size()), 0);
  tremalo_param p{48000, 0x7FFF, 0x7FFF, 0, 3};
  ASSERT_EQ(tremalo_set(work.get(), &p), 0);
  const auto in = audiofx_test::Square16(512 * 12, 64, 1.0);
  const auto out = tremalo_test::RunBlocks(work.get(), in, 512);
  int agree = 0, total = 0;
  for (size_t f = 2048 + 512; f < in.size() / 2; ++f) {
    const int x = in[2 * (f - 512)], y = out[2 * f];
    ++total;
    agree += (x > 0) == (y > 0);
  }
  EXPECT_GT(agree, total * 85 / 100);
}

}  // namespace
