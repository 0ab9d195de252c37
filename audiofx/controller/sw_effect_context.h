// The controller's context: one zero-filled heap record per KovaSWEffect, holding the
// configuration, the five block work areas with their parameter records, the parameter
// state and the process buffers. Internal to the chain (tests reach it through
// KovaSWEffectInspector).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audiofx/alc/alc.h"
#include "audiofx/controller/kova_sw_effect.h"
#include "audiofx/gorvel/gorvel.h"
#include "audiofx/hxv/hxv.h"
#include "audiofx/normalizer/normalizer.h"
#include "audiofx/tremalo/tremalo.h"
#include "audiofx/vantro/vantro.h"

namespace android {

// Work areas, in the order the context keeps them.
enum WorkArea { kWorkGorvel = 0, kWorkHxv, kWorkTremalo, kWorkNormalizer, kWorkAlc, kWorkCount };

// Enabled-effects bits.
enum : uint16_t {
  kEffectGorvel = 0x01,
  kEffectHxv = 0x02,
  kEffectTremalo = 0x04,
  kEffectNormalizer = 0x08,
  kEffectVantro = 0x10,
  kEffectAlc = 0x20,
};

// Parameter-seen bits.
enum : uint16_t {
  kSeenBandLevels = 0x01,
  kSeenHxvMode = 0x02,
  kSeenTremaloOn = 0x04,
  kSeenNormalizerOn = 0x08,
  kSeenVantroOn = 0x10,
  kSeenAll = 0x1F,
};

// Mode-fade bits: the phase (fade out, hold at zero, fade in), then whether it starts at
// the next block, has finished, or is running.
enum : int32_t {
  kFadeOut = 0x01,
  kFadeHold = 0x02,
  kFadeIn = 0x04,
  kFadeStart = 0x10,
  kFadeFinished = 0x20,
  kFadeRunning = 0x40,
};

constexpr uint32_t kTrhpCoefBytes = 2064;
// vantro runs on 320-frame pieces of a 960-frame 16-bit block.
constexpr uint32_t kVantroPieceFrames = 320;
constexpr uint32_t kVantroPieceBytes = kVantroPieceFrames * 4;

// One sample width's fade ramp. The length is fixed by the block size of this object's
// first fade of that width (3 blocks for 16-bit, 8 for 32-bit) and kept from then on.
struct FadeRamp {
  bool ready;
  uint32_t length;  // frames per phase
  uint32_t step;    // unity / length
  int32_t gain;     // unity 2^28 (16-bit) or 2^24 (32-bit)
  int32_t increment;
  uint32_t done;    // frames done in the current phase
};

struct SWEffectContext {
  kova_effect_config mConfig;
  uint8_t mIs16Bit;
  void* mWork[kWorkCount];     // 32-byte aligned starts
  void* mWorkRaw[kWorkCount];  // the allocations behind them
  int32_t mState;              // 0 not configured, 1 configured, 2 every parameter kind seen
  gorvel_param mGorvelParam;
  hxv_param mHxvParam;
  tremalo_param mTremaloParam;
  normalizer_param mNormalizerParam;
  alc_param mAlcParam;
  uint32_t mBlockSize;
  int16_t* mBandLevels;
  uint16_t mHxvMode;
  uint16_t mTrhpOn;
  uint16_t mEvkOn;
  uint16_t mChsepOn;
  int32_t mChsepLevel;
  uint8_t* mTrhpCoef;
  uint16_t mVantroOn;
  uint32_t mVolume;
  uint16_t mParamSeen;
  uint16_t mEnabledEffects;
  int32_t mFadeState;
  uint8_t mUsbDirect;
  uint8_t* mScratch;
  uint8_t* mBlockBuf;
  uint32_t mFrameCount;
  uint8_t mVantroReady;
  vantro_state mVantroState;
  // Kept here so that the steady state allocates nothing.
  int16_t mVantroPiece[kVantroPieceFrames * 2];
  FadeRamp mFade16;
  FadeRamp mFade32;
};

// The controller's constant tables.
extern const uint16_t hxv_mode_map[5];
extern const uint16_t tremalo_mode_map[2];
// Per rate: rate, first (attack) coefficient, second (release) coefficient, half-ms samples.
extern const int32_t alc_rate_param_table[3][4];
// Per gain row: gorvel input dB, hxv second gain dB, alc threshold offset dB, alc shift.
extern const int16_t alc_volume_gain_table[4][4];

// Row of alc_volume_gain_table for an enabled-effects mask and the hxv record's mode.
int AlcVolumeGainRow(uint16_t enabledEffects, int32_t hxvMode);
// Row of alc_rate_param_table for a rate, or -1.
int AlcRateRow(int32_t rate);
// 10^(dB/20) / 2^shift x 32767, truncated toward zero (saturated to int16 outside it).
int16_t calculateAmpCoef(double dB, short shift);
// ln(10^(dB/20)) x 0.125 x 32768 (Q12 nepers), truncated toward zero, saturated.
int16_t calculateAlcCoef(double dB);

}  // namespace android
