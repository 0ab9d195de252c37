// The controller's configuration side: defaults, enabled-effects masks, gain rows, state
// promotion, parameter checks and their messages, and the repaired failure paths. Each
// case is a host script (host_script.h) played on the module, then read through the
// test-only view of the context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audiofx/hxv/hxv_stages.h"
#include "controller_test_support.h"
#include "platform/alloc.h"

namespace {

using android::KovaSWEffect;
using audiofx_test::AllParameters;
using audiofx_test::Ctx;
using audiofx_test::Logged;
using audiofx_test::Open;
using audiofx_test::Play;

TEST(Controller, InitFillsTheDocumentedDefaults) {
  KovaSWEffect fx;
  ASSERT_EQ(fx.init(), 0);
  auto& c = Ctx(fx);
  EXPECT_EQ(c.mConfig.samplingRate, 44100);
  EXPECT_EQ(c.mConfig.channels, 3);
  EXPECT_EQ(c.mConfig.format, 1);
  EXPECT_EQ(c.mConfig.device, 2);
  EXPECT_EQ(c.mBlockSize, 1024u);
  EXPECT_EQ(c.mVolume, 4096u);
  EXPECT_EQ(c.mState, 0);
  EXPECT_EQ(c.mEnabledEffects, 0xFF);
  EXPECT_EQ(c.mUsbDirect, 1);
  EXPECT_EQ(c.mGorvelParam.inputGain, 13044);
  EXPECT_EQ(c.mGorvelParam.outputGain, 28996);
  EXPECT_EQ(c.mGorvelParam.outputShift, 3);
  EXPECT_EQ(c.mGorvelParam.bandLimiterFlag, 1u);
  EXPECT_EQ(c.mHxvParam.outputGain, 26027);
  EXPECT_EQ(c.mHxvParam.mode, 4);
  EXPECT_EQ(c.mTremaloParam.mode, 4);
  EXPECT_EQ(c.mAlcParam.gain, 5144);
  EXPECT_EQ(c.mAlcParam.limit, -3772);
  EXPECT_EQ(c.mAlcParam.lowerThreshold, -32768);
  EXPECT_EQ(c.mAlcParam.samplingRate, 44100);
  EXPECT_EQ(c.mAlcParam.gainShift, 3);
  EXPECT_EQ(c.mAlcParam.delaySamples, 22);
  EXPECT_EQ(c.mAlcParam.attack, 0x6B231A90);
  EXPECT_EQ(c.mAlcParam.release, 0x7FFF67D3);
  EXPECT_EQ(c.mGorvelParam.samplingRate, 44100);
  EXPECT_EQ(c.mGorvelParam.attack, 0x6B231A90);
  EXPECT_EQ(c.mGorvelParam.release, 0x7FFF67D3);
  EXPECT_EQ(c.mGorvelParam.separationLevel, 0);
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(c.mGorvelParam.bandLimit[b], 0);
    EXPECT_EQ(c.mGorvelParam.bandLevel[b], 0);
  }
  EXPECT_EQ(c.mHxvParam.samplingRate, 44100);
  EXPECT_EQ(c.mHxvParam.directGain, 0x7FFF);
  EXPECT_EQ(c.mHxvParam.outputShift, 0);
  EXPECT_EQ(c.mTremaloParam.samplingRate, 44100);
  EXPECT_EQ(c.mTremaloParam.inputGain, 0x7FFF);
  EXPECT_EQ(c.mTremaloParam.outputGain, 0x7FFF);
  EXPECT_EQ(c.mTremaloParam.outputShiftAdj, 0);
  EXPECT_EQ(c.mNormalizerParam.samplingRate, 44100);
  EXPECT_EQ(c.mNormalizerParam.mode, 0u);
  EXPECT_EQ(c.mHxvMode, 0);
  EXPECT_EQ(c.mTrhpOn, 0);
  EXPECT_EQ(c.mParamSeen, 0);
  EXPECT_EQ(c.mFrameCount, 0u);
  EXPECT_FALSE(android::isTrhpCoefValid(&c));
  for (int i = 0; i < android::kWorkCount; ++i) {
    ASSERT_NE(c.mWork[i], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.mWork[i]) % 32, 0u);
  }
}

TEST(Controller, SetConfigRefusesAndKeepsEverything) {
  platform::LogCapture log;
  KovaSWEffect fx;
  ASSERT_EQ(fx.init(), 0);
  EXPECT_EQ(fx.setConfig(nullptr), -22);
  EXPECT_TRUE(Logged(log, "Invalid argument: config != NULL"));
  kova_effect_config mono{48000, 1, 1, 8, 0, 3};
  EXPECT_EQ(fx.setConfig(&mono), -22);
  EXPECT_TRUE(Logged(log, "Invalid argument: pContext->mConfig.channels == config->channels"));
  EXPECT_EQ(Ctx(fx).mConfig.samplingRate, 44100);
  EXPECT_EQ(Ctx(fx).mState, 0);
  // 16-bit at 44.1 kHz: the first 960-frame block is refused by the equaliser (kept; only
  // 512-frame streams work at that rate).
  kova_effect_config cd{44100, 3, 1, 8, 0, 3};
  EXPECT_EQ(fx.setConfig(&cd), -22);
  EXPECT_TRUE(Logged(log, "gorvel_set failed -3"));
  EXPECT_EQ(Ctx(fx).mState, 1);
}

// Each rate's row of the rate table: the first two words into both the alc and the
// gorvel record, the third into the alc's half-millisecond count. (44.1 kHz with 16-bit
// samples: the equaliser refuses its 960-frame blocks, after its record has been filled.)
TEST(Controller, RateTableRowsFillTheAlcAndGorvelRecords) {
  struct Case {
    int rate, format;
    int32_t first, second;
    uint16_t half_ms;
  } cases[] = {{44100, 1, 0x6B231A90, 0x7FFF67D3, 22},
               {48000, 1, 0x67D2EC9B, 0x7FFF7430, 24},
               {96000, 3, 0x67D2EC9B, 0x7FFF7430, 48}};
  for (const Case& k : cases) {
    KovaSWEffect fx;
    Play(fx, Open(k.rate, k.format, 8));
    const auto& c = Ctx(fx);
    SCOPED_TRACE(k.rate);
    EXPECT_EQ(c.mAlcParam.samplingRate, k.rate);
    EXPECT_EQ(c.mAlcParam.attack, k.first);
    EXPECT_EQ(c.mAlcParam.release, k.second);
    EXPECT_EQ(c.mAlcParam.delaySamples, k.half_ms);
    EXPECT_EQ(c.mGorvelParam.samplingRate, k.rate);
    EXPECT_EQ(c.mGorvelParam.attack, k.first);
    EXPECT_EQ(c.mGorvelParam.release, k.second);
  }
  platform::LogCapture log;
  KovaSWEffect fx;
  ASSERT_EQ(fx.init(), 0);
  kova_effect_config config{32000, 3, 1, 8, 0, 3};
  EXPECT_EQ(fx.setConfig(&config), -22);
  EXPECT_TRUE(Logged(log, "Unsupported sampling rate 32000"));
}

TEST(Controller, EnabledEffectsFollowDeviceStreamAndUsb) {
  struct Case {
    unsigned device;
    int kind;
    bool usb_direct;
    uint16_t mask;
  } cases[] = {
      {0x2, 3, false, 0x3b},    {0x80, 3, false, 0x2b},   {0x100, 3, false, 0x2b}, {0x800, 3, false, 0x2b},
      {0x8000, 3, false, 0x20}, {0x8, 0, false, 0x20},    {0x8, 3, false, 0x2f},   {0x4, 3, false, 0x2f},
      {0x1, 3, false, 0x2f},    {0x2000, 3, false, 0},    {0x8, 3, true, 0},       {0x2, 3, true, 0},
      {0xa, 3, false, 0x2f},  // speaker together with another bit is not "the speaker"
      {0x8080, 3, false, 0x2b},  // a2dp before the remote submix
      {0x8, 0, true, 0},         // USB direct over the stream kind
      {0x2000, 0, false, 0},
  };
  for (const Case& k : cases) {
    KovaSWEffect fx;
    Play(fx, "0 init\n0 setConfig 48000 3 1 " + std::to_string(k.device) + " 0 " + std::to_string(k.kind) +
                "\n0 setUsbDirectStatus " + (k.usb_direct ? "1" : "0") + "\n");
    EXPECT_EQ(Ctx(fx).mEnabledEffects, k.mask) << "device " << k.device << " kind " << k.kind;
  }
  // A new object keeps everything off until the host clears USB direct.
  KovaSWEffect fx;
  Play(fx, "0 init\n0 setConfig 48000 3 1 8 0 3\n");
  EXPECT_EQ(Ctx(fx).mEnabledEffects, 0);
}

TEST(Controller, VolumeGivesTheGainRowsWords) {
  struct Case {
    unsigned device;
    int hxv_param;
    unsigned volume;
    int16_t alc_gain, alc_limit, gorvel_in, band_limit, hxv_gain;
  } cases[] = {
      // row 0 (alc only), 1 (headphones, hxv on), 2 (headphones, hxv bypass), 3 (speaker)
      {0x8000, 2, 2048, 16383, 0, 32767, 0, 32767},
      {0x8, 2, 4096, 28996, -8016, 5826, -19334, 32767},
      {0x8, 2, 2048, 14498, -5177, 5826, -12487, 32767},
      {0x8, 0, 2048, 14498, -5177, 5826, -12487, 26027},
      {0x2, 2, 4096, 16305, -5658, 8230, -13647, 32767},
      {0x2, 2, 1000, 3980, 0, 8230, 0, 32767},
      {0x8, 2, 0, 0, 0, 5826, 0, 32767},
      {0x80, 2, 2048, 14498, -5177, 5826, 0, 32767},  // A2DP: no band limits
      {0x200, 2, 2048, 14498, -5177, 5826, 0, 32767},
      {0x800, 2, 2048, 14498, -5177, 5826, -12487, 32767},  // the dock has them
  };
  for (const Case& k : cases) {
    KovaSWEffect fx;
    Play(fx, Open(48000, 1, k.device) + "0 setParameters 3 u16:" + std::to_string(k.hxv_param) +
                "\n0 setVolume 4095\n0 setVolume " + std::to_string(k.volume) + "\n");
    const auto& c = Ctx(fx);
    SCOPED_TRACE("device " + std::to_string(k.device) + " volume " + std::to_string(k.volume));
    EXPECT_EQ(c.mAlcParam.gain, k.alc_gain);
    EXPECT_EQ(c.mAlcParam.limit, k.alc_limit);
    EXPECT_EQ(c.mAlcParam.gainShift, k.device == 0x8000 ? 0 : 3);
    EXPECT_EQ(c.mAlcParam.lowerThreshold, -32768);
    EXPECT_EQ(c.mGorvelParam.inputGain, k.gorvel_in);
    EXPECT_EQ(c.mGorvelParam.outputGain, 32767);
    EXPECT_EQ(c.mGorvelParam.outputShift, 0);
    for (int16_t l : c.mGorvelParam.bandLimit) EXPECT_EQ(l, k.band_limit);
    EXPECT_EQ(c.mHxvParam.outputGain, k.hxv_gain);
    EXPECT_EQ(c.mHxvParam.directGain, 32767);
  }
}

// setVolume pushes the alc, gorvel and hxv records; a USB-direct change only works out
// the words. Here the hxv block keeps the 0 dB second gain of the mask at setConfig (0,
// USB direct) after the host clears USB direct (headphones, hxv bypassed: -2 dB), and
// takes the -2 dB word at the next volume.
TEST(Controller, VolumePushesTheWordsAndUsbDirectOnlyWorksThemOut) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8));
  const auto& c = Ctx(fx);
  int16_t gains[4];
  EXPECT_EQ(c.mHxvParam.outputGain, 26027);
  hxv_header_gains(c.mWork[android::kWorkHxv], gains);
  EXPECT_EQ(gains[1], 32767);
  Play(fx, "0 setVolume 3000\n");
  hxv_header_gains(c.mWork[android::kWorkHxv], gains);
  EXPECT_EQ(gains[1], 26027);
}

TEST(Controller, DeviceChangeMovesMaskAndRow) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8) + AllParameters() + "0 setVolume 2048\n");
  EXPECT_EQ(Ctx(fx).mEnabledEffects, 0x2f);
  EXPECT_EQ(Ctx(fx).mGorvelParam.inputGain, 5826);  // row 1
  Play(fx, "0 setDevice 2\n");
  EXPECT_EQ(Ctx(fx).mEnabledEffects, 0x3b);
  EXPECT_EQ(Ctx(fx).mGorvelParam.inputGain, 8230);  // row 3
  EXPECT_EQ(Ctx(fx).mHxvParam.mode, 4);            // the speaker bypasses hxv
  EXPECT_EQ(Ctx(fx).mTremaloParam.mode, 4);
}

TEST(Controller, StatePromotionWaitsForAConfigure) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8) + AllParameters());
  EXPECT_EQ(Ctx(fx).mParamSeen, 0x1F);
  EXPECT_EQ(Ctx(fx).mState, 1);  // parameters 6 and 7 do not configure
  Play(fx, "0 setVolume 4096\n");  // the current volume: nothing happens
  EXPECT_EQ(Ctx(fx).mState, 1);
  Play(fx, "0 setVolume 3000\n");
  EXPECT_EQ(Ctx(fx).mState, 2);
  // Every kind but vantro on: configured, still 1.
  KovaSWEffect four;
  Play(four, Open(48000, 1, 8) + "0 setParameters 0 i16:0,0,0,0,0,0\n0 setParameters 3 u16:2\n" +
                 "0 setParameters 4 u16:1\n0 setParameters 6 u16:1\n0 setVolume 3000\n");
  EXPECT_EQ(Ctx(four).mParamSeen, 0x0F);
  EXPECT_EQ(Ctx(four).mState, 1);
}

// Band levels at -10 and 10 are taken as they are.
TEST(Controller, BandLevelsAtTheirLimitsAreTaken) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8) + "0 setParameters 0 i16:10,-10,0,0,-10,10\n");
  const int16_t want[6] = {10, -10, 0, 0, -10, 10};
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(Ctx(fx).mBandLevels[b], want[b]);
    EXPECT_EQ(Ctx(fx).mGorvelParam.bandLevel[b], want[b]);
  }
  EXPECT_EQ(Ctx(fx).mParamSeen, 0x01);
}

// tremalo takes the mode map's entry only on exactly the wired headphone or headset;
// anything else (other bits with them included) bypasses it.
TEST(Controller, TremaloModeByDevice) {
  struct Case {
    unsigned device;
    int on;
    int mode;
  } cases[] = {{8, 1, 0}, {4, 1, 0}, {8, 0, 4}, {0xc, 1, 4}, {0x1, 1, 4}, {0x2, 1, 4}, {0x88, 1, 4}};
  for (const Case& k : cases) {
    KovaSWEffect fx;
    Play(fx, Open(48000, 1, k.device) + "0 setParameters 4 u16:" + std::to_string(k.on) + "\n0 setVolume 3000\n" +
                 "0 setPhoneState 2\n");
    EXPECT_EQ(Ctx(fx).mTremaloParam.mode, k.mode) << k.device << " " << k.on;
  }
}

TEST(Controller, HxvModeMapAndSpeaker) {
  struct Case {
    unsigned device;
    int param;
    int mode;
  } cases[] = {{8, 0, 4}, {8, 1, 0}, {8, 2, 1}, {8, 3, 4}, {8, 4, 3}, {2, 2, 4}, {0x80, 4, 3},
               {0xa, 2, 1}};  // only exactly the speaker bypasses
  for (const Case& k : cases) {
    KovaSWEffect fx;
    Play(fx, Open(48000, 1, k.device) + "0 setParameters 3 u16:" + std::to_string(k.param) + "\n");
    EXPECT_EQ(Ctx(fx).mHxvParam.mode, k.mode) << k.device << " " << k.param;
    EXPECT_EQ(Ctx(fx).mHxvMode, k.param);
  }
}

TEST(Controller, RefusedParametersLogAndChangeNothing) {
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"setParameters 0 i16:0,0,0,-11,0,0", "PARAM_LMX_BAND_LEVEL invalid param band 3, level -11"},
      {"setParameters 0 i16:11,0,0,0,0,0", "PARAM_LMX_BAND_LEVEL invalid param band 0, level 11"},
      {"setParameters 3 u16:5", "PARAM_HXV_CUR_MODE invalid mode 5"},
      {"setParameters 4 u16:2", "PARAM_TRHP_ON invalid state 2"},
      {"setParameters 6 u16:2", "PARAM_EVK_ON invalid state 2"},
      {"setParameters 7 u16:9", "PARAM_VANTRO_ON invalid state 9"},
      {"setParameters 8 u16:0", "setParameters() no cmd found 8"},
      {"setParameters -70000 u16:0", "setParameters() no cmd found -70000"},
      {"setVolume 4097", "Invalid volume 0x1001"},
  };
  for (const Case& k : cases) {
    platform::LogCapture log;
    KovaSWEffect fx;
    Play(fx, Open(48000, 1, 8));
    const uint16_t seen = Ctx(fx).mParamSeen;
    Play(fx, std::string("0 ") + k.call + "\n");
    EXPECT_TRUE(Logged(log, k.message)) << k.call;
    EXPECT_EQ(Ctx(fx).mParamSeen, seen) << k.call;
  }
}

TEST(Controller, InvalidVolumeZeroesGainsAndStillReconfigures) {
  platform::LogCapture log;
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8) + "0 setVolume 4097\n");
  EXPECT_TRUE(Logged(log, "Invalid volume 1001"));
  EXPECT_TRUE(Logged(log, "Invalid volume 0x1001"));
  const auto& c = Ctx(fx);
  EXPECT_EQ(c.mVolume, 4097u);
  EXPECT_EQ(c.mAlcParam.gain, 0);
  EXPECT_EQ(c.mAlcParam.limit, 0);
  EXPECT_EQ(c.mGorvelParam.outputGain, 0);
  for (int16_t l : c.mGorvelParam.bandLimit) EXPECT_EQ(l, 0);
}

TEST(Controller, TremaloCoefficientsWhileOffWaitForTheNextReset) {
  platform::LogCapture log;
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8));
  std::vector<uint8_t> block(2064, 0);
  block[0] = 0x4C, block[1] = 0x50, block[2] = 0x53, block[3] = 0x50;  // kind tag
  block[4] = 3;                                                         // plain
  block[6] = 0x00, block[7] = 0x02;                                     // 512 coefficients
  for (int i = 0; i < 512; ++i) block[16 + 4 * i + 2] = static_cast<uint8_t>(i & 0x7F);
  fx.setParameters(PARAM_TRHP_COEF, block.data());
  EXPECT_TRUE(Logged(log, "tremalo_update_coef failed because mode is OFF"));
  EXPECT_TRUE(android::isTrhpCoefValid(&Ctx(fx)));
  EXPECT_EQ(std::memcmp(Ctx(fx).mTrhpCoef, block.data(), block.size()), 0);
  log.Clear();
  // On now: applied at once; a count the 2064 bytes cannot hold is refused with -5.
  Play(fx, "0 setParameters 4 u16:1\n");
  fx.setParameters(PARAM_TRHP_COEF, block.data());
  EXPECT_FALSE(Logged(log, "tremalo_update_coef failed"));
  block[7] = 0x04;  // 1024 coefficients
  fx.setParameters(PARAM_TRHP_COEF, block.data());
  EXPECT_TRUE(Logged(log, "tremalo_update_coef failed -5"));
}

TEST(Controller, SeparationOnAndOffAndARefusedLevel) {
  platform::LogCapture log;
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 8) + AllParameters() + "0 setVolume 3000\n");
  Play(fx, "0 setParameters 2 i32:-40\n0 setParameters 1 i16:1\n");
  EXPECT_TRUE(Logged(log, "PARAM_LMX_CHSEP Wideglass On(0xffffffd8)"));
  EXPECT_EQ(Ctx(fx).mGorvelParam.separationLevel, -40);
  EXPECT_EQ(Ctx(fx).mChsepOn, 1);
  Play(fx, "0 setParameters 1 i16:0\n");
  EXPECT_TRUE(Logged(log, "PARAM_LMX_CHSEP Wideglass Off(0x0)"));
  EXPECT_EQ(Ctx(fx).mGorvelParam.separationLevel, 0);
  // A level the equaliser refuses: the previous level stays, and later configurations
  // still reach every block (here hxv, after a device change).
  Play(fx, "0 setParameters 2 i32:-5\n0 setParameters 1 i16:1\n");
  EXPECT_TRUE(Logged(log, "gorvel_set failed -8"));
  EXPECT_EQ(Ctx(fx).mGorvelParam.separationLevel, 0);
  EXPECT_EQ(Ctx(fx).mChsepOn, 0);
  log.Clear();
  Play(fx, "0 setParameters 3 u16:4\n0 setDevice 4\n");
  EXPECT_FALSE(Logged(log, "failed"));
  EXPECT_EQ(Ctx(fx).mHxvParam.mode, 3);
  std::vector<int16_t> in(2 * 960, 1000), out(2 * 960);
  EXPECT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 960, false), 0);
}

TEST(Controller, BlockSizeRule) {
  struct Case {
    unsigned device;
    unsigned frames;
    int result;
    unsigned block;
  } cases[] = {
      {8, 2048, 0, 1024}, {8, 1920, 0, 960}, {8, 1536, 0, 512},  {8, 1000, -22, 0}, {8, 0, 0, 1024},
      {0x80, 2048, 0, 512}, {0x80, 1920, 0, 960}, {0x80, 0, 0, 960}, {0x2000, 3072, 0, 512},
      {0x100, 2048, 0, 512}, {0x200, 2048, 0, 512}, {0x800, 2048, 0, 1024}, {0x4000, 2048, 0, 1024},
      {0x8000, 1024, 0, 512}, {2, 4800, 0, 960},  {2, 480, -22, 0},
  };
  for (const Case& k : cases) {
    KovaSWEffect fx;
    Play(fx, Open(48000, 1, k.device));
    unsigned block = 99;
    EXPECT_EQ(android::KovaSWEffectInspector::BlockSize(fx, k.frames, &block), k.result) << k.frames;
    EXPECT_EQ(block, k.block) << k.device << " " << k.frames;
    platform::LogCapture log;
    EXPECT_EQ(fx.checkSupportedFrameCount(k.frames), k.result == 0);
    EXPECT_EQ(Logged(log, "Unsupported frame count " + std::to_string(k.frames)), k.result != 0);
  }
}

// Calls that must never crash: after a failed setConfig, a failed allocation, release,
// and on an object that was never initialised.
TEST(Controller, CallsOnMissingStorageAreRefused) {
  std::vector<int16_t> in(2 * 1920, 100), out(2 * 1920, 7);
  auto every_call = [&](KovaSWEffect& fx) {
    int16_t bands[6] = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> coef(2064, 1);
    uint16_t on = 1;
    fx.setParameters(PARAM_LMX_BAND_LEVEL, bands);
    fx.setParameters(PARAM_TRHP_ON, &on);
    fx.setParameters(PARAM_TRHP_COEF, coef.data());
    fx.setParameters(PARAM_HXV_CUR_MODE, nullptr);
    fx.setVolume(100);
    fx.setDevice(4);
    fx.setPhoneState(AUDIO_MODE_IN_CALL);
    fx.setUsbDirectStatus(false);
    fx.checkSupportedFrameCount(960);
    const int rc = fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 1920, false);
    EXPECT_EQ(rc, -22);
    EXPECT_EQ(out[0], 7);
    fx.release();
  };
  platform::LogCapture log;
  {
    KovaSWEffect never;
    every_call(never);
  }
  {
    KovaSWEffect released;
    Play(released, Open(48000, 1, 8) + AllParameters());
    released.release();
    every_call(released);
    kova_effect_config config{48000, 3, 1, 8, 0, 3};
    EXPECT_EQ(released.setConfig(&config), -22);  // no work areas: reset refuses
    every_call(released);
  }
  for (long nth = 0; nth < 12; ++nth) {
    KovaSWEffect fx;
    ASSERT_EQ(fx.init(), 0);
    kova_effect_config config{48000, 3, 1, 8, 0, 3};
    int rc;
    {
      platform::ScopedAllocationFailure fail(nth);
      rc = fx.setConfig(&config);
    }
    if (rc == 0 || rc == -61) continue;
    EXPECT_TRUE(rc == -12 || rc == -22 || rc == -19) << nth << " " << rc;
    every_call(fx);
  }
}

TEST(Controller, InitFailuresReleaseWhatTheyTook) {
  for (long nth = 0; nth < 9; ++nth) {
    platform::LogCapture log;
    KovaSWEffect fx;
    int rc;
    {
      platform::ScopedAllocationFailure fail(nth);
      rc = fx.init();
    }
    if (nth < 8) {
      EXPECT_EQ(rc, -12) << nth;
    }
    if (rc == -12 && nth > 0) {
      for (void* w : Ctx(fx).mWorkRaw) EXPECT_EQ(w, nullptr);
      EXPECT_EQ(Ctx(fx).mBandLevels, nullptr);
    }
  }
}

// A second init frees the first context and all it held (LeakSanitizer checks the rest).
TEST(Controller, SecondInitLeaksNothing) {
  KovaSWEffect fx;
  Play(fx, Open(48000, 1, 2) + AllParameters());
  std::vector<int16_t> in(2 * 960, 100), out(2 * 960);
  ASSERT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 960, false), 0);
  ASSERT_EQ(fx.init(), 0);
  EXPECT_EQ(Ctx(fx).mState, 0);
  EXPECT_EQ(Ctx(fx).mVantroReady, 0);
  EXPECT_EQ(fx.process(reinterpret_cast<int*>(in.data()), reinterpret_cast<int*>(out.data()), 960, false), -22);
}

}  // namespace
