// The processing chain: the configuration matrix against the blocks called by hand in the
// chain's order, the output mix, the mode fade, and the repaired buffer handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "block_test_support.h"
#include "chain_settings.h"
#include "controller_test_support.h"
#include "platform/alloc.h"

namespace {

using android::KovaSWEffect;
using audiofx_test::AllParameters;
using audiofx_test::Ctx;
using audiofx_test::Logged;
using audiofx_test::Open;
using audiofx_test::Play;
using audiofx_test::WorkArea;

constexpr unsigned kSpeaker = 0x2, kHeadphone = 0x8, kA2dp = 0x80;
constexpr unsigned kVolume = 3000;
const int16_t kBands[6] = {3, -2, 0, 5, -4, 1};

// Block size by the chain's rule, or 0 when the frame count is refused.
unsigned RuleBlock(unsigned device, unsigned frames) {
  if (device & 0xa380) return frames % 960 == 0 ? 960 : frames % 512 == 0 ? 512 : 0;
  return frames % 1024 == 0 ? 1024 : frames % 960 == 0 ? 960 : frames % 512 == 0 ? 512 : 0;
}

// Whether every block accepts the rate with the block size (configure passes).
bool RuleConfigures(bool sixteen, int rate, unsigned block) {
  const bool rate_block = (rate == 44100 && block == 512) || (rate == 48000 && (block == 960 || block == 512)) ||
                          (rate == 96000 && block == 1024);
  return rate_block && !(sixteen && rate == 96000);  // tremalo has no 96 kHz
}

// The 16-bit entries take 512 or 960 frames, the 32-bit entries 1024.
bool RuleProcesses(bool sixteen, unsigned block) { return sixteen ? block != 1024 : block == 1024; }

// Interleaved test signal (a sine and a pseudo-random part) as host samples.
std::vector<int32_t> Signal(size_t frames, bool sixteen, uint32_t seed) {
  std::vector<int32_t> v(2 * frames);
  uint32_t s = seed;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    const double x = 0.3 * std::sin(0.031 * static_cast<double>(i / 2) + (i & 1)) +
                     0.2 * (static_cast<int32_t>(s) / 2147483648.0);
    const int32_t q = static_cast<int32_t>(x * 32767);
    v[i] = sixteen ? q : q * 65536 + static_cast<int32_t>(s & 0xFFFF);
  }
  return v;
}

// The enabled blocks, set up and called by hand in the chain's order, as the controller
// must call them for the configuration the tests script.
class HandChain {
 public:
  HandChain(bool sixteen, int rate, unsigned device, unsigned block, bool vantro_on = true)
      : sixteen_(sixteen), block_(block), rate_(rate), device_(device), gorvel_(gorvel_get_worksize()),
        hxv_(hxv_get_worksize()), tremalo_(tremalo_get_worksize()), normalizer_(NORMALIZER_WORK_SIZE),
        alc_(alc_get_worksize()) {
    using namespace audiofx_tools;
    mask_ = device == kSpeaker ? 0x3b : (device & 0xb80) ? 0x2b : 0x2f;
    const int b = static_cast<int>(block);
    normalizer_param np{rate, 0};
    EXPECT_EQ(normalizer_init(normalizer_.get(), b), 0);
    EXPECT_EQ(normalizer_set(normalizer_.get(), &np), 0);
    EXPECT_EQ(gorvel_init(gorvel_.get(), b), 0);
    EXPECT_EQ(hxv_init(hxv_.get(), b), 0);
    EXPECT_EQ(alc_init(alc_.get(), b), 0);
    Volume(kVolume);
    if (sixteen) {
      tremalo_param tp{rate, 0x7FFF, 0x7FFF, 0, 0};  // headphones, tremalo on: slot 0
      EXPECT_EQ(tremalo_init(tremalo_.get(), b), 0);
      EXPECT_EQ(tremalo_set(tremalo_.get(), &tp), 0);
    }
    vantro_ = sixteen && block == 960 && (mask_ & 0x10) && vantro_on;
    if (vantro_) {
      EXPECT_EQ(vantro_typeII_init(48000, 320, &vantro_state_), 0);
      EXPECT_EQ(vantro_typeII_update_param(&up_param[1], 316, &vantro_state_), 0);
    }
    fade_length_ = sixteen ? 0 : 8 * block;  // a 32-bit stream opens with a fade-in
  }
  ~HandChain() {
    if (vantro_) vantro_typeII_end(&vantro_state_);
  }

  // The words a volume gives the alc, gorvel and hxv (as setVolume pushes them).
  void Volume(unsigned volume) {
    using namespace audiofx_tools;
    const AlcRow row = device_ == kSpeaker ? AlcRow::kSpeaker : AlcRow::kHeadphone;
    const int hxv_mode = device_ == kSpeaker ? 4 : 1;  // parameter 2
    gorvel_param gp{};
    EXPECT_TRUE(GorvelParamForVolume(rate_, volume, row, (device_ & 0x380) != 0, &gp));
    std::copy(kBands, kBands + 6, gp.bandLevel);
    EXPECT_EQ(gorvel_set(gorvel_.get(), &gp), 0);
    hxv_param hp{rate_, 32767, HxvSecondGain(row), 0, hxv_mode};
    EXPECT_EQ(hxv_set(hxv_.get(), &hp), 0);
    alc_param ap{};
    EXPECT_TRUE(AlcParamForVolume(rate_, volume, row, &ap));
    EXPECT_EQ(alc_set(alc_.get(), &ap), 0);
  }

  // One host buffer in place (host sample width), then mixed into `out` as the host asks.
  void Buffer(std::vector<int32_t> in, std::vector<int32_t>* out, bool accumulate) {
    const size_t frames = in.size() / 2;
    for (size_t at = 0; at < frames; at += block_) {
      if (sixteen_) {
        std::vector<int16_t> b(2 * block_);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(in[2 * at + i]);
        Block16(b.data());
        for (size_t i = 0; i < b.size(); ++i) in[2 * at + i] = b[i];
      } else {
        Block32(in.data() + 2 * at);
      }
    }
    for (size_t i = 0; i < in.size(); ++i) {
      if (!accumulate) {
        (*out)[i] = in[i];
      } else if (sixteen_) {
        (*out)[i] = std::clamp((*out)[i] + in[i], -32768, 32767);
      } else {
        const int32_t s = std::clamp((in[i] >> 8) + ((*out)[i] >> 8), -8388608, 8388607);
        (*out)[i] = static_cast<int32_t>(static_cast<uint32_t>(s) << 8);
      }
    }
  }

 private:
  void Block16(int16_t* b) {
    normalizer_proc_16(normalizer_.get(), b, b);
    if (vantro_)
      for (int piece = 0; piece < 3; ++piece) vantro_typeII_proc(b + 640 * piece, b + 640 * piece, 320, &vantro_state_);
    ASSERT_EQ(gorvel_proc_16(gorvel_.get(), b, b), 0);
    ASSERT_EQ(hxv_proc_16(hxv_.get(), b, b), 0);
    if (mask_ & 0x04) {
      ASSERT_EQ(tremalo_proc_16(tremalo_.get(), b, b), 0);
    }
    ASSERT_EQ(alc_proc_16(alc_.get(), b, b), 0);
  }
  void Block32(int32_t* b) {
    // Fade-in: frame k of the phase is scaled by (k x 2^24 / length) >> 16, 8 fractional bits.
    for (unsigned j = 0; j < block_ && faded_ < fade_length_; ++j, ++faded_) {
      const int64_t g = (static_cast<int64_t>(faded_) * ((1 << 24) / fade_length_)) >> 16;
      for (int ch = 0; ch < 2; ++ch)
        b[2 * j + ch] = static_cast<int32_t>(static_cast<uint32_t>((b[2 * j + ch] >> 8) * g) & ~0xFFu);
    }
    normalizer_proc(normalizer_.get(), b, b);
    ASSERT_EQ(gorvel_proc(gorvel_.get(), b, b), 0);
    ASSERT_EQ(hxv_proc(hxv_.get(), b, b), 0);
    ASSERT_EQ(alc_proc(alc_.get(), b, b), 0);
  }

  bool sixteen_;
  unsigned block_;
  int rate_;
  unsigned device_;
  uint16_t mask_ = 0;
  WorkArea gorvel_, hxv_, tremalo_, normalizer_, alc_;
  bool vantro_ = false;
  vantro_state vantro_state_{};
  unsigned fade_length_ = 0, faded_ = 0;
};

// The host's buffers are never null, even for 0 frames: one spare frame each.
int Process(KovaSWEffect& fx, bool sixteen, const std::vector<int32_t>& in, std::vector<int32_t>* out,
            unsigned frames, bool accumulate) {
  if (!sixteen) {
    std::vector<int32_t> i32(in), o32(*out);
    i32.resize(in.size() + 2), o32.resize(out->size() + 2);
    const int rc = fx.process(i32.data(), o32.data(), frames, accumulate);
    std::copy(o32.begin(), o32.begin() + out->size(), out->begin());
    return rc;
  }
  std::vector<int16_t> i16(in.begin(), in.end()), o16(out->begin(), out->end());
  i16.resize(in.size() + 2), o16.resize(out->size() + 2);
  const int rc = fx.process(reinterpret_cast<const int*>(i16.data()), reinterpret_cast<int*>(o16.data()), frames,
                            accumulate);
  std::copy(o16.begin(), o16.begin() + out->size(), out->begin());
  return rc;
}

std::string Bands() {
  std::string s;
  for (int b = 0; b < 6; ++b) s += (b ? "," : "") + std::to_string(kBands[b]);
  return s;
}

TEST(ControllerProcess, ConfigurationMatrixMatchesTheBlocksByHand) {
  const unsigned frame_counts[] = {0, 512, 960, 1000, 1024, 1536, 1920, 2048};
  for (bool sixteen : {true, false}) {
    for (int rate : {44100, 48000, 96000}) {
      for (unsigned device : {kSpeaker, kHeadphone, kA2dp}) {
        for (unsigned frames : frame_counts) {
          for (bool accumulate : {false, true}) {
            SCOPED_TRACE(testing::Message() << (sixteen ? "16" : "32") << "-bit " << rate << " Hz device " << device
                                            << " frames " << frames << (accumulate ? " accumulate" : ""));
            platform::LogCapture log;
            KovaSWEffect fx;
            Play(fx, Open(rate, sixteen ? 1 : 3, device) + AllParameters(Bands()) + "0 setVolume 3000\n");
            const unsigned block = RuleBlock(device, frames);
            int expected = 0;
            if (block == 0 || !RuleConfigures(sixteen, rate, block)) expected = -22;
            else if (frames > 0 && !RuleProcesses(sixteen, block)) expected = -22;
            std::unique_ptr<HandChain> hand;
            if (expected == 0 && frames > 0) hand = std::make_unique<HandChain>(sixteen, rate, device, block);
            for (uint32_t buffer = 0; buffer < 3; ++buffer) {
              if (buffer == 2) {  // a new volume between buffers of the same size
                Play(fx, "0 setVolume 700\n");
                if (hand) hand->Volume(700);
              }
              const std::vector<int32_t> in = Signal(frames, sixteen, 77 + buffer);
              std::vector<int32_t> out = Signal(frames, sixteen, 1000 + buffer), want = out;
              const int rc = Process(fx, sixteen, in, &out, frames, accumulate);
              ASSERT_EQ(rc, expected) << "buffer " << buffer << "\n" << audiofx_test::LogText(log);
              if (expected != 0) {
                EXPECT_EQ(out, want);  // untouched
                continue;
              }
              EXPECT_EQ(Ctx(fx).mBlockSize, block);
              EXPECT_EQ(Ctx(fx).mFrameCount, frames);
              if (hand) hand->Buffer(in, &want, accumulate);
              ASSERT_EQ(out, want) << "buffer " << buffer;
            }
          }
        }
      }
    }
  }
}

TEST(ControllerProcess, AccumulateSaturates) {
  // USB direct left on: no effect runs, so the staged signal is the input.
  KovaSWEffect fx16, fx32;
  Play(fx16, "0 init\n0 setConfig 48000 3 1 8 0 3\n");
  Play(fx32, "0 init\n0 setConfig 96000 3 3 8 0 3\n");
  std::vector<int16_t> in16(2 * 960, 10000), out16(2 * 960, 30000);
  // {staged, output, sum}: past both limits, and at each limit and one beyond it.
  const int16_t rows16[][3] = {{10000, 30000, 32767}, {-20000, -20000, -32768}, {16384, 16383, 32767},
                               {16384, 16384, 32767},  {-16384, -16384, -32768}, {-16384, -16385, -32768},
                               {-1, 1, 0}};
  for (size_t r = 0; r < std::size(rows16); ++r) in16[r] = rows16[r][0], out16[r] = rows16[r][1];
  EXPECT_EQ(fx16.process(reinterpret_cast<int*>(in16.data()), reinterpret_cast<int*>(out16.data()), 960, true), -61);
  for (size_t r = 0; r < std::size(rows16); ++r) EXPECT_EQ(out16[r], rows16[r][2]) << r;
  std::vector<int32_t> in32(2 * 1024, 0x7F000000), out32(2 * 1024, 0x7F000000);
  // The low bytes are dropped before the sum, which saturates to 24 bits.
  const int32_t rows32[][3] = {{0x00000180, 0x000001FF, 2 << 8},
                               {0x40000000, 0x3FFFFF00, 8388607 << 8},
                               {0x40000000, 0x40000000, 8388607 << 8},
                               {-0x40000000, -0x40000000, -8388608 * 256},
                               {-0x40000000, -0x40000100, -8388608 * 256},
                               {-0x7F000000, -0x7F000000, -8388608 * 256},
                               {-0x40000000 + 0xFF, -0x40000000 + 0xFF, -8388608 * 256}};
  for (size_t r = 0; r < std::size(rows32); ++r) in32[r + 2] = rows32[r][0], out32[r + 2] = rows32[r][1];
  EXPECT_EQ(fx32.process(in32.data(), out32.data(), 1024, true), -61);
  EXPECT_EQ(out32[0], 8388607 << 8);
  for (size_t r = 0; r < std::size(rows32); ++r) EXPECT_EQ(out32[r + 2], rows32[r][2]) << r;
}

// The fade, one block at a time: frame j is scaled by g = gain >> 16 (12 fractional bits
// for 16-bit samples, (s g) >> 12; 8 for 32-bit, ((s >> 8) g) with the low 8 bits
// cleared), then the gain moves by the step (unity / length, rounded down) while the
// frames done in the phase stay below its length. The length is fixed by the first
// call's block: 3 blocks (16-bit) or 8 (32-bit).
TEST(ControllerProcess, FadeRampsFrameByFrame) {
  using android::KovaSWEffectInspector;
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, kHeadphone));
  auto& c = Ctx(fx);
  // 16-bit fade-out over 2880 frames, in one 960-frame block and then 512-frame blocks,
  // the last of which crosses the end of the phase.
  const int32_t step16 = (1 << 28) / 2880;
  c.mFadeState = 0x11;
  int32_t gain = 1 << 28;
  uint32_t done = 0;
  for (unsigned frames : {960u, 512u, 512u, 512u, 512u}) {
    std::vector<short> block(2 * frames);
    for (size_t i = 0; i < block.size(); ++i) block[i] = i % 2 ? -32768 : 32767;
    ASSERT_EQ(KovaSWEffectInspector::AdjustFadeVol(fx, block.data(), frames), 0);
    for (unsigned j = 0; j < frames; ++j) {
      const int32_t g = gain >> 16;
      ASSERT_EQ(block[2 * j], (32767 * g) >> 12) << done + j;
      ASSERT_EQ(block[2 * j + 1], (-32768 * g) >> 12) << done + j;
      if (done + j < 2880) gain -= step16;
    }
    done += frames;
    EXPECT_EQ(c.mFadeState, done < 2880 ? 0x41 : 0x21) << done;
  }
  EXPECT_EQ(c.mFade16.length, 2880u);
  EXPECT_EQ(c.mFade16.done, 0u);
  EXPECT_EQ(gain, (1 << 28) - 2880 * step16);  // 2176: the gain ends just above zero
  // Hold, then fade-in from zero.
  c.mFadeState = 0x12;
  std::vector<short> block(2 * 960, 30000);
  ASSERT_EQ(KovaSWEffectInspector::AdjustFadeVol(fx, block.data(), 960), 0);
  EXPECT_EQ(block, std::vector<short>(2 * 960, 0));
  c.mFade16.done = 0;
  c.mFadeState = 0x14;
  block.assign(2 * 960, 30000);
  ASSERT_EQ(KovaSWEffectInspector::AdjustFadeVol(fx, block.data(), 960), 0);
  for (unsigned j = 0; j < 960; ++j) ASSERT_EQ(block[2 * j], (30000 * ((j * step16) >> 16)) >> 12) << j;
  // A start bit without a phase is refused.
  platform::LogCapture log;
  c.mFadeState = 0x10;
  EXPECT_EQ(KovaSWEffectInspector::AdjustFadeVol(fx, block.data(), 960), -22);

  // 32-bit fade-in over 8 x 960 frames: a step of 2^24 / 7680, rounded down (2184).
  c.mFadeState = 0x14;
  std::vector<int> block32(2 * 960);
  for (size_t i = 0; i < block32.size(); ++i) block32[i] = i % 2 ? -0x7FFFFFFF + static_cast<int>(i) : 0x7FFFFF7F;
  const std::vector<int> in32 = block32;
  ASSERT_EQ(KovaSWEffectInspector::AdjustFadeVol(fx, block32.data(), 960), 0);
  EXPECT_EQ(c.mFade32.length, 7680u);
  EXPECT_EQ(c.mFade32.step, 2184u);
  for (unsigned j = 0; j < 960; ++j)
    for (int ch = 0; ch < 2; ++ch) {
      const int64_t g = (int64_t{j} * 2184) >> 16;
      ASSERT_EQ(block32[2 * j + ch], static_cast<int>(static_cast<uint32_t>((in32[2 * j + ch] >> 8) * g) & ~0xFFu))
          << j;
    }
}

TEST(ControllerProcess, AlcOnlyRunsBeforeAnyParameter) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 0x8000));  // remote submix: the limiter only
  ASSERT_EQ(Ctx(fx).mEnabledEffects, 0x20);
  WorkArea alc(alc_get_worksize());
  alc_param p{};
  ASSERT_TRUE(audiofx_tools::AlcParamForVolume(48000, 4096, audiofx_tools::AlcRow::kPlain, &p));
  ASSERT_EQ(alc_init(alc.get(), 960), 0);
  ASSERT_EQ(alc_set(alc.get(), &p), 0);
  for (int buffer = 0; buffer < 3; ++buffer) {
    const auto s = Signal(1920, true, 5 + buffer);
    std::vector<int16_t> in(s.begin(), s.end()), out(in.size()), want = in;
    for (int i : {0, 1}) alc_proc_16(alc.get(), want.data() + 1920 * i, want.data() + 1920 * i);
    EXPECT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 1920, false), -61);
    ASSERT_EQ(out, want);
  }
}

// An enabled block runs only once its parameter kind has been seen (the alc whatever
// was seen), and vantro and the normaliser only while switched on.
TEST(ControllerProcess, BlocksWaitForTheirParametersAndSwitches) {
  {
    KovaSWEffect fx;
    Play(fx, Open(48000, 1, kHeadphone));
    ASSERT_EQ(Ctx(fx).mEnabledEffects, 0x2f);
    WorkArea alc(alc_get_worksize());
    alc_param p{};
    ASSERT_TRUE(audiofx_tools::AlcParamForVolume(48000, 4096, audiofx_tools::AlcRow::kHeadphone, &p));
    ASSERT_EQ(alc_init(alc.get(), 960), 0);
    ASSERT_EQ(alc_set(alc.get(), &p), 0);
    for (int buffer = 0; buffer < 3; ++buffer) {
      const auto s = Signal(960, true, 9 + buffer);
      std::vector<int16_t> in(s.begin(), s.end()), out(in.size()), want = in;
      alc_proc_16(alc.get(), want.data(), want.data());
      EXPECT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 960, false), -61);
      ASSERT_EQ(out, want) << buffer;
    }
  }
  // The speaker with vantro switched off.
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, kSpeaker) + AllParameters(Bands(), 2, 1, 1, 0) + "0 setVolume 3000\n");
  HandChain hand(true, 48000, kSpeaker, 960, false);
  for (uint32_t buffer = 0; buffer < 3; ++buffer) {
    const std::vector<int32_t> in = Signal(960, true, 40 + buffer);
    std::vector<int32_t> out(in.size()), want(in.size());
    ASSERT_EQ(Process(fx, true, in, &out, 960, false), 0);
    hand.Buffer(in, &want, false);
    ASSERT_EQ(out, want) << buffer;
  }
}

TEST(ControllerProcess, ProcessRefusals) {
  platform::LogCapture log;
  KovaSWEffect fx;
  std::vector<int16_t> in(2 * 2048, 5), out(2 * 2048, 9);
  int* o = reinterpret_cast<int*>(out.data());
  const int* i = reinterpret_cast<const int*>(in.data());
  EXPECT_EQ(fx.process(i, o, 960, false), -22);
  ASSERT_EQ(fx.init(), 0);
  EXPECT_EQ(fx.process(nullptr, o, 960, false), -22);
  EXPECT_EQ(fx.process(i, nullptr, 960, false), -22);
  EXPECT_EQ(fx.process(i, o, 960, false), -22);
  EXPECT_TRUE(Logged(log, "SWEffect wrapper is not initialized"));
  Play(fx, "0 setConfig 48000 3 1 8 0 3\n0 setUsbDirectStatus 0\n");
  EXPECT_EQ(fx.process(nullptr, o, 960, false), -22);
  EXPECT_EQ(fx.process(i, nullptr, 960, false), -22);
  EXPECT_EQ(fx.process(i, o, 1000, false), -22);
  EXPECT_TRUE(Logged(log, "Incorrect frame count 1000"));
  EXPECT_EQ(out[0], 9);
  // 0 frames: every block is reset and configured, nothing is written, no -12. On
  // headphones 0 is a multiple of 1024, which the 16-bit blocks refuse; on A2DP it is 960.
  EXPECT_EQ(fx.process(i, o, 0, false), -22);
  Play(fx, "0 setDevice 0x80\n");
  EXPECT_EQ(fx.process(i, o, 0, false), -61);
  EXPECT_EQ(Ctx(fx).mBlockSize, 960u);
  EXPECT_EQ(out[0], 9);
}

// 16-bit, 44.1 kHz, 512-frame buffers: tremalo is prepared for 512-frame blocks.
TEST(ControllerProcess, CdRateSixteenBitStreamsProcess) {
  KovaSWEffect fx;
  Play(fx, Open(44100, 1, kHeadphone) + AllParameters() + "0 setVolume 3000\n");
  std::vector<int16_t> in(2 * 512, 1000), out(2 * 512);
  for (int b = 0; b < 4; ++b)
    ASSERT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 512, false), 0);
}

// setConfig leaves a staging buffer for one block; the next call with the old count sizes
// it again (ASan sees any overrun).
TEST(ControllerProcess, SetConfigBetweenLongBuffers) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, kHeadphone) + AllParameters() + "0 setVolume 3000\n");
  std::vector<int16_t> in(2 * 1920, 1000), out(2 * 1920);
  int* o = reinterpret_cast<int*>(out.data());
  const int* i = reinterpret_cast<const int*>(in.data());
  EXPECT_EQ(fx.process(i, o, 1920, false), 0);
  kova_effect_config config{48000, 3, 1, kHeadphone, 0, 3};
  EXPECT_EQ(fx.setConfig(&config), 0);
  EXPECT_EQ(Ctx(fx).mFrameCount, 0u);
  EXPECT_EQ(fx.process(i, o, 1920, false), 0);
  EXPECT_EQ(Ctx(fx).mFrameCount, 1920u);
}

TEST(ControllerProcess, FailedBufferAllocationAllocatesAgainNextCall) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, kHeadphone) + AllParameters() + "0 setVolume 3000\n");
  std::vector<int16_t> in(2 * 1920, 1000), out(2 * 1920, 3);
  int* o = reinterpret_cast<int*>(out.data());
  const int* i = reinterpret_cast<const int*>(in.data());
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(fx.process(i, o, 1920, false), -12);
  }
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(Ctx(fx).mFrameCount, 0u);
  EXPECT_EQ(fx.process(i, o, 1920, false), 0);
  // The block buffer's allocation failing instead.
  {
    platform::ScopedAllocationFailure fail(1);
    EXPECT_EQ(fx.process(i, o, 960, false), -12);
  }
  EXPECT_EQ(fx.process(i, o, 960, false), 0);
}

// Streams `buffers` 960-frame buffers of DC through fx; returns the output.
std::vector<int16_t> Stream(KovaSWEffect& fx, int buffers, const std::vector<int>& mode_changes_at = {}) {
  std::vector<int16_t> in(2 * 960, 8000), out(2 * 960), all;
  for (int b = 0; b < buffers; ++b) {
    for (int at : mode_changes_at)
      if (at == b) Play(fx, b % 2 ? "0 setParameters 3 u16:0\n" : "0 setParameters 3 u16:3\n");
    EXPECT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 960, false), 0);
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

// hxv parameters 0 and 3 both bypass, so a change between them is only the fade.
std::string FadeScript() { return Open(48000, 1, kHeadphone) + AllParameters("0,0,0,0,0,0", 0, 0, 0, 0) + "0 setVolume 1000\n"; }

TEST(ControllerProcess, ModeChangeFadesOutHoldsAndFadesIn) {
  KovaSWEffect fx, steady;
  Play(fx, FadeScript());
  Play(steady, FadeScript());
  ASSERT_EQ(Ctx(fx).mState, 2);
  const auto faded = Stream(fx, 16, {2});  // the change comes before input frame 1920
  const auto plain = Stream(steady, 16);
  EXPECT_EQ(Ctx(fx).mFadeState, 0);
  EXPECT_EQ(Ctx(fx).mFade16.length, 2880u);
  // Left channel, frame by frame.
  auto left = [](const std::vector<int16_t>& v, size_t f) { return v[2 * f]; };
  const size_t frames = faded.size() / 2;
  size_t latency = 0;
  while (latency < frames && left(plain, latency) == 0) ++latency;
  size_t first_diff = 0;
  while (first_diff < frames && left(faded, first_diff) == left(plain, first_diff)) ++first_diff;
  EXPECT_GE(first_diff, latency + 1920);
  EXPECT_LE(first_diff, latency + 1922);
  // The zero run: 2880 frames (plus the last frames of the ramp that round to zero).
  size_t zero_start = first_diff;
  while (zero_start < frames && left(faded, zero_start) != 0) ++zero_start;
  size_t zero_end = zero_start;
  while (zero_end < frames && left(faded, zero_end) == 0) ++zero_end;
  EXPECT_GE(zero_start, first_diff + 2700);
  EXPECT_LE(zero_start, first_diff + 2880);
  EXPECT_GE(zero_end - zero_start, 2880u);
  EXPECT_LE(zero_end - zero_start, 3060u);
  // Falling and rising monotonically, and back to the plain stream after the rise.
  for (size_t f = first_diff + 1; f < zero_start; ++f) ASSERT_LE(left(faded, f), left(faded, f - 1)) << f;
  for (size_t f = zero_end + 1; f < first_diff + 3 * 2880; ++f) ASSERT_GE(left(faded, f), left(faded, f - 1)) << f;
  for (size_t f = first_diff + 3 * 2880 + 1; f < frames; ++f) ASSERT_EQ(left(faded, f), left(plain, f)) << f;
}

TEST(ControllerProcess, TwoControllersFadeIndependently) {
  KovaSWEffect a, b, reference;
  Play(a, FadeScript());
  Play(b, FadeScript());
  Play(reference, FadeScript());
  // b fades with 512-frame blocks first: its ramp is 1536 frames, a's stays 2880.
  std::vector<int16_t> in(2 * 1536, 8000), out(2 * 1536);
  Play(b, "0 setParameters 3 u16:3\n");
  for (int k = 0; k < 10; ++k)
    ASSERT_EQ(b.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 1536, false), 0) << k;
  EXPECT_EQ(Ctx(b).mFade16.length, 1536u);
  const auto faded = Stream(a, 14, {2});
  const auto again = Stream(reference, 14, {2});
  EXPECT_EQ(Ctx(a).mFade16.length, 2880u);
  EXPECT_EQ(faded, again);
}

TEST(ControllerProcess, SecondChangeMidFadeRestartsAtUnity) {
  KovaSWEffect fx;
  Play(fx, FadeScript());
  Stream(fx, 1, {0});  // fade-out running, one block done
  EXPECT_EQ(Ctx(fx).mFadeState, 0x41);
  Play(fx, "0 setParameters 3 u16:0\n");
  EXPECT_EQ(Ctx(fx).mFadeState, 0x11);
  Stream(fx, 1);
  // The restarted phase began at unity and still counts the frames already done.
  EXPECT_EQ(Ctx(fx).mFade16.done, 1920u);
  EXPECT_EQ(Ctx(fx).mFade16.gain, (1 << 28) - 960 * static_cast<int32_t>((1u << 28) / 2880));
}

}  // namespace

namespace {

// The mode-fade script that the fxhost oracle also plays, run here on the module: the fade
// state after each 960-frame buffer follows the phases out, hold, in.
TEST(ControllerProcess, ScriptedModeFadeWalksThePhases) {
  audiofx_tools::HostScript script;
  std::string error;
  ASSERT_TRUE(audiofx_tools::ReadHostScript(
      std::string(PROJECT_SOURCE_ROOT) + "/audiofx/tests/host_scripts/mode_fade.txt", &script, &error))
      << error;
  audiofx_tools::Wav in;
  in.rate = 48000, in.channels = 2, in.bits = 16;
  const auto s = Signal(960 * 13, true, 3);
  for (int32_t v : s) in.samples.push_back(v * 65536);
  KovaSWEffect fx;
  audiofx_tools::HostStream stream(fx, script, in, audiofx_tools::StreamOptions{});
  std::vector<int32_t> states;
  while (stream.Step())
    if (states.size() < 13) states.push_back(Ctx(fx).mFadeState);
  ASSERT_TRUE(stream.ok()) << stream.error();
  const std::vector<int32_t> want = {0, 0, 0x41, 0x41, 0x21, 0x42, 0x42, 0x22, 0x44, 0x44, 0x24, 0, 0};
  EXPECT_EQ(states, want);
  for (int rc : stream.report().process_results) EXPECT_EQ(rc, 0);
}

}  // namespace
