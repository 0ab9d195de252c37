// The controller's configuration side: context set-up and release, the enabled-effects
// rule, the volume-to-gain translation and the pushing of parameter records into the
// blocks. process() and the mode fade are in kova_sw_effect_process.cc.
#include "audiofx/controller/kova_sw_effect.h"

#include <android/log.h>

#include <cmath>
#include <cstring>

#include "audiofx/controller/sw_effect_context.h"
#include "platform/alloc.h"

#define LOG_TAG "KovaSWEffect"
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)

// Returns the byte count setParameters reads for each parameter id, or 0 for ids it does not
// handle; the 12 bytes of band levels are six int16 levels.
int kova_effect_param_size(int id) {
  switch (id) {
    case PARAM_LMX_BAND_LEVEL: return 12;
    case PARAM_LMX_CHSEP: return 2;
    case PARAM_LMX_CHSEP_LEVEL: return 4;
    case PARAM_HXV_CUR_MODE:
    case PARAM_TRHP_ON:
    case PARAM_EVK_ON:
    case PARAM_VANTRO_ON: return 2;
    case PARAM_TRHP_COEF: return static_cast<int>(android::kTrhpCoefBytes);
    default: return 0;
  }
}

namespace android {

// Indexed by the PARAM_HXV_CUR_MODE value, which setParameters limits to 0..4, to give the mode
// handed to hxv_set when the device is not the speaker.
const uint16_t hxv_mode_map[5] = {4, 0, 1, 4, 3};
// Indexed by mTrhpOn (0 or 1), which setParameters limits to those two values.
const uint16_t tremalo_mode_map[2] = {4, 0};
// One row per supported sampling rate: column 0 is the rate AlcRateRow matches, columns 1 and 2
// become the ALC and Gorvel attack and release, and column 3 the ALC delaySamples.
const int32_t alc_rate_param_table[3][4] = {
    {44100, 0x6B231A90, 0x7FFF67D3, 22},
    {48000, 0x67D2EC9B, 0x7FFF7430, 24},
    {96000, 0x67D2EC9B, 0x7FFF7430, 48},
};
// Rows chosen by AlcVolumeGainRow, values in dB except the last: column 0 is the Gorvel input
// gain, 1 the hxv output gain, 2 is subtracted from the volume's dB before the ALC gain, and 3 is
// the ALC gainShift; row 0 serves every enabled-effects mask without a row of its own.
const int16_t alc_volume_gain_table[4][4] = {
    {0, 0, 0, 0},
    {-15, 0, -17, 3},
    {-15, -2, -17, 3},
    {-12, 0, -12, 3},
};

namespace {

// Output-device groups the rules test.
constexpr uint32_t kDeviceA2dpOrDock = 0xb80;
// Devices in this group get a Gorvel band limit of 0 in calculateAlcSetting.
constexpr uint32_t kDeviceA2dp = 0x380;

// ln(10) / 20: dB = ln(volume / 4096) / this.
constexpr double kNepersPerDb = 0.11512925464970229;

// NaN gives 0, values at or beyond the int16 range clamp to its ends, others truncate toward zero:
// 123.9 gives 123 and -0.7 gives 0.
int16_t SaturateToInt16(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::trunc(v));
}

}  // namespace

// 0x2f and 0x2b are the non-speaker masks updateEnabledEffects produces and 0x3b the speaker one;
// for the former, hxv bypass picks row 2 instead of row 1.
int AlcVolumeGainRow(uint16_t enabledEffects, int32_t hxvMode) {
  if (enabledEffects == 0x2f || enabledEffects == 0x2b) return hxvMode == HXV_MODE_BYPASS ? 2 : 1;
  if (enabledEffects == 0x3b) return 3;
  return 0;
}

// Returns -1 for a rate not in the table, such as 32000; configure then refuses the ALC and Gorvel
// stages.
int AlcRateRow(int32_t rate) {
  for (int row = 0; row < 3; ++row)
    if (alc_rate_param_table[row][0] == rate) return row;
  return -1;
}

// The linear gain 10^(dB/20), divided by 2^shift, in Q15 with 32767 as 1.0: 0 dB with shift 0
// gives 32767, 0 dB with shift 3 gives 4095 after truncation, and +6.02 dB with shift 0 saturates
// to 32767.
int16_t calculateAmpCoef(double dB, short shift) {
  return SaturateToInt16(std::pow(10.0, dB / 20.0) / std::ldexp(1.0, shift) * 32767.0);
}

// ln(10^(dB/20)) times 4096, about 471.6 per dB: -3 dB gives -1414, 0 dB gives 0.
int16_t calculateAlcCoef(double dB) {
  return SaturateToInt16(std::log(std::pow(10.0, dB / 20.0)) * 0.125 * 32768.0);
}

// A null context reads as not 16-bit.
bool is16BitMode(SWEffectContext* context) { return context != nullptr && context->mIs16Bit != 0; }

// An all-zero block counts as not loaded; init's Calloc leaves it that way until PARAM_TRHP_COEF
// copies data in.
bool isTrhpCoefValid(SWEffectContext* context) {
  if (context == nullptr || context->mTrhpCoef == nullptr) return false;
  for (uint32_t i = 0; i < kTrhpCoefBytes; ++i)
    if (context->mTrhpCoef[i] != 0) return true;
  return false;
}

KovaSWEffect::KovaSWEffect() : mContext(nullptr) {}

// release frees everything the context points to; the context itself is freed here.
KovaSWEffect::~KovaSWEffect() {
  release();  // logs when the object was never initialised
  platform::Free(mContext);
  mContext = nullptr;
}

// A failed init or a release leaves these pointers null, so reset and configure, which test this
// first, refuse a half-built context.
bool KovaSWEffect::HasWorkAreas() const {
  if (mContext == nullptr) return false;
  for (void* w : mContext->mWork)
    if (w == nullptr) return false;
  return mContext->mBandLevels != nullptr && mContext->mTrhpCoef != nullptr;
}

namespace {

// Allocates `bytes` + 31 and returns the start rounded up to 32 bytes; *raw keeps the
// allocation for freeing.
void* AllocateWorkArea(size_t bytes, void** raw) {
  *raw = platform::Calloc(1, bytes + 31);
  // The 31 extra bytes make room for rounding up: a raw pointer ending in 0x1004 rounds to 0x1020,
  // 28 bytes in, leaving `bytes` plus 3 spare.
  if (*raw == nullptr) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(*raw) + 31) & ~static_cast<uintptr_t>(31);
  return reinterpret_cast<void*>(at);
}

}  // namespace

// Each failure below calls release, which frees what was allocated so far but keeps the zeroed
// context, and returns -12; the effect stays unusable until a later init succeeds.
int KovaSWEffect::init() {
  // A second init starts from a new context; the old one and all it holds go first.
  if (mContext != nullptr) {
    release();
    platform::Free(mContext);
    mContext = nullptr;
  }
  // Calloc zeroes every field not set below, such as mIs16Bit, mVantroReady, mChsepLevel and the
  // buffer pointers.
  auto* c = static_cast<SWEffectContext*>(platform::Calloc(1, sizeof(SWEffectContext)));
  if (c == nullptr) {
    ALOGE("Context allocation failed");
    return -12;
  }
  mContext = c;
  c->mConfig = kova_effect_config{44100, 3, 1, AUDIO_DEVICE_OUT_SPEAKER, AUDIO_MODE_NORMAL, 0};
  c->mBlockSize = 1024;
  c->mVolume = 4096;
  c->mState = 0;
  c->mParamSeen = 0;
  // 0xFF is none of the masks updateEnabledEffects produces, so its first run always finds a
  // change and calls calculateAlcSetting.
  c->mEnabledEffects = 0xFF;
  // While this is set updateEnabledEffects yields mask 0, until setUsbDirectStatus(false).
  c->mUsbDirect = 1;
  c->mFrameCount = 0;

  gorvel_param& g = c->mGorvelParam;
  g.samplingRate = 44100;
  g.inputGain = 13044;
  g.outputGain = 28996;
  g.outputShift = 3;
  g.reserved0 = 0;
  // The 44.1 kHz row; configure overwrites attack and release from the configured rate.
  g.attack = alc_rate_param_table[0][1];
  g.release = alc_rate_param_table[0][2];
  g.separationLevel = 0;
  g.bandLimiterFlag = 1;

  c->mWork[kWorkGorvel] = AllocateWorkArea(static_cast<size_t>(gorvel_get_worksize()), &c->mWorkRaw[kWorkGorvel]);
  if (c->mWork[kWorkGorvel] == nullptr) {
    ALOGE("Cannot allocate Lumavox work space");
    release();
    return -12;
  }
  c->mBandLevels = static_cast<int16_t*>(platform::Calloc(6, sizeof(int16_t)));
  if (c->mBandLevels == nullptr) {
    ALOGE("Cannot allocate band levels");
    release();
    return -12;
  }
  // The band-level storage is freshly zeroed, so the Gorvel record starts with all levels at 0.
  std::memcpy(g.bandLevel, c->mBandLevels, sizeof g.bandLevel);

  c->mWork[kWorkHxv] = AllocateWorkArea(static_cast<size_t>(hxv_get_worksize()), &c->mWorkRaw[kWorkHxv]);
  if (c->mWork[kWorkHxv] == nullptr) {
    ALOGE("Cannot allocate HXV work space");
    release();
    return -12;
  }
  // mHxvMode 0 is the index into hxv_mode_map that configure uses for non-speaker devices.
  c->mHxvParam = hxv_param{44100, 0x7FFF, 26027, 0, HXV_MODE_BYPASS};
  c->mHxvMode = 0;

  c->mWork[kWorkTremalo] =
      AllocateWorkArea(static_cast<size_t>(tremalo_get_worksize()), &c->mWorkRaw[kWorkTremalo]);
  if (c->mWork[kWorkTremalo] == nullptr) {
    ALOGE("Cannot allocate Tremalo Headphone work space");
    release();
    return -12;
  }
  c->mTremaloParam = tremalo_param{44100, 0x7FFF, 0x7FFF, 0, TREMALO_MODE_BYPASS};
  c->mTrhpOn = 0;
  // Zeroed, so isTrhpCoefValid stays false and reset loads no coefficients until some are set.
  c->mTrhpCoef = static_cast<uint8_t*>(platform::Calloc(1, kTrhpCoefBytes));
  if (c->mTrhpCoef == nullptr) {
    ALOGE("Cannot allocate Tremalo Headphone coefficient block");
    release();
    return -12;
  }

  // The normalizer's work size is a fixed constant, unlike the other blocks, whose sizes come from
  // their get_worksize calls.
  c->mWork[kWorkNormalizer] = AllocateWorkArea(NORMALIZER_WORK_SIZE, &c->mWorkRaw[kWorkNormalizer]);
  if (c->mWork[kWorkNormalizer] == nullptr) {
    ALOGE("Cannot allocate Evenkeel work space");
    release();
    return -12;
  }
  c->mNormalizerParam = normalizer_param{44100, 0};

  c->mWork[kWorkAlc] = AllocateWorkArea(static_cast<size_t>(alc_get_worksize()), &c->mWorkRaw[kWorkAlc]);
  if (c->mWork[kWorkAlc] == nullptr) {
    ALOGE("Cannot allocate ALC work space");
    release();
    return -12;
  }
  alc_param& a = c->mAlcParam;
  a.samplingRate = 44100;
  a.gain = 5144;
  a.gainShift = 3;
  a.delaySamples = 22;
  a.attack = alc_rate_param_table[0][1];
  a.release = alc_rate_param_table[0][2];
  a.limit = -3772;
  a.lowerThreshold = -32768;
  // mState stays 0 until setConfig succeeds.
  return 0;
}

// Needs a prior successful init; the channel count is fixed by init and any other value is refused
// with -22.
int KovaSWEffect::setConfig(kova_effect_config* config) {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("setConfig: not initialized");
    return -22;
  }
  if (config == nullptr) {
    ALOGE("Invalid argument: config != NULL");
    return -22;
  }
  if (config->channels != c->mConfig.channels) {
    ALOGE("Invalid argument: pContext->mConfig.channels == config->channels");
    return -22;
  }
  c->mConfig = *config;
  size_t stagingBytes;
  // Both staging buffers hold one block at 8 bytes per frame: 960 x 8 = 7680 for format 1, 1024 x
  // 8 = 8192 otherwise.
  if (config->format == 1) {
    c->mIs16Bit = 1;
    c->mBlockSize = 960;
    stagingBytes = 7680;
  } else {
    c->mIs16Bit = 0;
    c->mBlockSize = 1024;
    stagingBytes = 8192;
    // Only the 32-bit path sets a fade; the 16-bit path leaves mFadeState as it was.
    c->mFadeState = kFadeIn | kFadeStart;  // a 32-bit stream opens with a fade-in
  }
  // Old buffers are freed before new ones are taken, so a failed allocation leaves no old buffer
  // either; release then clears the rest.
  platform::Free(c->mScratch);
  platform::Free(c->mBlockBuf);
  c->mScratch = static_cast<uint8_t*>(platform::Malloc(stagingBytes));
  c->mBlockBuf = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(c->mBlockSize) * 8));
  // The staging buffer now holds one block, whatever count it was sized for before: the
  // next process call must size it again.
  c->mFrameCount = 0;
  if (c->mScratch == nullptr || c->mBlockBuf == nullptr) {
    ALOGE("Cannot allocate process buffers");
    release();
    return -12;
  }
  // reset re-initialises every block for the block size just chosen, so it must come after
  // mBlockSize is set.
  const int rc = reset();
  if (rc != 0) {
    ALOGE("reset failed %d", rc);
    release();
    return -22;
  }
  // State 1 until configure finds every required parameter seen and raises it to 2.
  c->mState = 1;
  updateEnabledEffects();
  // 0x3F asks configure for every stage; its result is setConfig's result.
  return configure(0x3F);
}

// Returns -19 for missing work areas or any block init failure; a failed coefficient load is only
// logged.
int KovaSWEffect::reset() {
  SWEffectContext* c = mContext;
  if (!HasWorkAreas()) return -19;
  const int block = static_cast<int>(c->mBlockSize);
  int rc = gorvel_init(c->mWork[kWorkGorvel], block);
  if (rc < 0) {
    ALOGE("Cannot initialize Lumavox %d", rc);
    return -19;
  }
  rc = hxv_init(c->mWork[kWorkHxv], block);
  if (rc < 0) {
    ALOGE("Cannot initialize HXV %d", rc);
    return -19;
  }
  // tremalo runs only on 512- and 960-frame blocks; for 1024-frame blocks (where it never
  // runs) it is prepared for 960. A fixed 960 would fail every 16-bit 44.1 kHz configure
  // and at 48 kHz run 960 frames over a 512-frame block.
  const int tremaloBlock = (block == 512 || block == 960) ? block : 960;
  rc = tremalo_init(c->mWork[kWorkTremalo], tremaloBlock);
  if (rc < 0) {
    ALOGE("Cannot initialize Tremalo Headphone %d", rc);
    return -19;
  }
  // Coefficients survive a re-init this way, but only in 16-bit mode, where tremalo runs.
  if (isTrhpCoefValid(c) && c->mIs16Bit) {
    rc = tremalo_update_coef(c->mWork[kWorkTremalo], 0, c->mConfig.samplingRate, c->mTrhpCoef,
                             kTrhpCoefBytes);
    if (rc < 0) ALOGE("tremalo_update_coef failed %d", rc);
  }
  rc = normalizer_init(c->mWork[kWorkNormalizer], block);
  if (rc < 0) {
    ALOGE("Cannot initialize Evenkeel %d", rc);
    return -19;
  }
  rc = alc_init(c->mWork[kWorkAlc], block);
  if (rc < 0) {
    ALOGE("Cannot initialize ALC %d", rc);
    return -19;
  }
  // Vantro is initialised once per context and always at 48000; mVantroReady guards it, and
  // release ends it.
  if (c->mVantroReady == 0) {
    rc = vantro_typeII_init(48000, kVantroPieceFrames, &c->mVantroState);
    if (rc != 0) {
      ALOGE("Cannot initialize Vantro %d", rc);
      return -19;
    }
    c->mVantroReady = 1;
  }
  return 0;
}

// Stages run in a fixed order and the first failure returns at once, so stages after it are not
// pushed on that call.
int KovaSWEffect::configure(unsigned short mask) {
  SWEffectContext* c = mContext;
  if (!HasWorkAreas()) {
    ALOGE("configure: no work areas");
    return -22;
  }
  const int32_t rate = c->mConfig.samplingRate;
  const uint32_t device = static_cast<uint32_t>(c->mConfig.device);
  if (mask & kEffectAlc) {
    // Unlike the Gorvel stage, ALC also takes its delay from the rate row.
    const int row = AlcRateRow(rate);
    if (row < 0) {
      ALOGE("Unsupported sampling rate %d", rate);
      return -22;
    }
    c->mAlcParam.samplingRate = rate;
    c->mAlcParam.attack = alc_rate_param_table[row][1];
    c->mAlcParam.release = alc_rate_param_table[row][2];
    c->mAlcParam.delaySamples = static_cast<uint16_t>(alc_rate_param_table[row][3]);
    const int rc = alc_set(c->mWork[kWorkAlc], &c->mAlcParam);
    if (rc < 0) {
      ALOGE("alc_set failed %d", rc);
      return -22;
    }
  }
  if (mask & kEffectGorvel) {
    const int row = AlcRateRow(rate);
    if (row < 0) {
      ALOGE("Unsupported sampling rate %d", rate);
      return -22;
    }
    c->mGorvelParam.samplingRate = rate;
    c->mGorvelParam.reserved0 = 0;
    c->mGorvelParam.attack = alc_rate_param_table[row][1];
    c->mGorvelParam.release = alc_rate_param_table[row][2];
    const int rc = gorvel_set(c->mWork[kWorkGorvel], &c->mGorvelParam);
    if (rc < 0) {
      ALOGE("gorvel_set failed %d", rc);
      return -22;
    }
  }
  if (mask & kEffectHxv) {
    // The speaker always gets bypass, whatever mode was requested.
    c->mHxvParam.mode = device == AUDIO_DEVICE_OUT_SPEAKER ? HXV_MODE_BYPASS : hxv_mode_map[c->mHxvMode];
    c->mHxvParam.samplingRate = rate;
    const int rc = hxv_set(c->mWork[kWorkHxv], &c->mHxvParam);
    if (rc < 0) {
      ALOGE("hxv_set failed %d", rc);
      return -22;
    }
  }
  // Skipped entirely outside 16-bit mode; on other devices than wired headphone or headset tremalo
  // is set to bypass even when switched on.
  if ((mask & kEffectTremalo) && c->mIs16Bit) {
    const bool wired = device == AUDIO_DEVICE_OUT_WIRED_HEADPHONE || device == AUDIO_DEVICE_OUT_WIRED_HEADSET;
    c->mTremaloParam.mode = wired ? tremalo_mode_map[c->mTrhpOn] : TREMALO_MODE_BYPASS;
    c->mTremaloParam.samplingRate = rate;
    const int rc = tremalo_set(c->mWork[kWorkTremalo], &c->mTremaloParam);
    if (rc < 0) {
      ALOGE("tremalo_set failed %d", rc);
      return -22;
    }
  }
  if (mask & kEffectNormalizer) {
    // The record is rebuilt with only the rate; its second field is always 0 here.
    c->mNormalizerParam = normalizer_param{rate, 0};
    const int rc = normalizer_set(c->mWork[kWorkNormalizer], &c->mNormalizerParam);
    if (rc < 0) {
      ALOGE("normalizer_set failed %d", rc);
      return -22;
    }
  }
  // The same once-only initialisation as reset, for a context whose Vantro state was never set up.
  if ((mask & kEffectVantro) && c->mIs16Bit) {
    if (c->mVantroReady == 0) {
      const int rc = vantro_typeII_init(48000, kVantroPieceFrames, &c->mVantroState);
      if (rc != 0) {
        ALOGE("Cannot initialize Vantro %d", rc);
        return -19;
      }
      c->mVantroReady = 1;
    }
    const int rc = vantro_typeII_update_param(&up_param[1], 316, &c->mVantroState);
    if (rc != 0) {
      ALOGE("vantro_typeII_update_param failed %d", rc);
      return -22;
    }
  }
  // State reaches 2 only after a configure that ran to the end with every flag in kSeenAll set;
  // nothing here lowers it.
  if ((c->mParamSeen & kSeenAll) == kSeenAll) c->mState = 2;
  return 0;
}

// Later rules override earlier ones: a speaker stream of kind 3 with no USB gives 0x3b, the same
// speaker with another stream kind gives 0x20, and any USB-direct or USB-accessory case gives 0.
void KovaSWEffect::updateEnabledEffects() {
  SWEffectContext* c = mContext;
  if (c == nullptr) return;
  const uint16_t old = c->mEnabledEffects;
  const uint32_t device = static_cast<uint32_t>(c->mConfig.device);
  uint16_t mask;
  if (device == AUDIO_DEVICE_OUT_SPEAKER) mask = 0x3b;
  else if (device & kDeviceA2dpOrDock) mask = 0x2b;
  else if (device & AUDIO_DEVICE_OUT_REMOTE_SUBMIX) mask = 0x20;
  else mask = 0x2f;
  if (c->mConfig.streamKind != 3) mask = 0x20;
  if (c->mUsbDirect || (device & AUDIO_DEVICE_OUT_USB_ACCESSORY)) mask = 0;
  c->mEnabledEffects = mask;
  // Only the records are recomputed here; configure, called by the callers, pushes them to the
  // blocks.
  if (mask != old) calculateAlcSetting(c->mVolume);
}

// Volume runs from 0 to 4096, 4096 being 0 dB; the results stay in the records until configure
// pushes them.
int KovaSWEffect::calculateAlcSetting(unsigned int volume) {
  SWEffectContext* c = mContext;
  if (c == nullptr) return -22;
  // The row depends on mHxvParam.mode, so that field must already hold the new mode when this
  // runs.
  const int16_t* row = alc_volume_gain_table[AlcVolumeGainRow(c->mEnabledEffects, c->mHxvParam.mode)];
  // Out-of-range volume zeroes the gains and limits, so a later configure pushes silence.
  if (volume > 4096) {
    ALOGE("Invalid volume %x", volume);
    c->mGorvelParam.outputGain = 0;
    for (int16_t& limit : c->mGorvelParam.bandLimit) limit = 0;
    c->mAlcParam.gain = 0;
    c->mAlcParam.limit = 0;
    return -22;
  }
  // 20 log10(volume / 4096); volume 0 gives minus infinity, hence gain 0 and limits 0.
  const double dB = std::log(volume / 4096.0) / kNepersPerDb;
  c->mAlcParam.gainShift = row[3];
  // Example with row 1: volume 2048 is -6.02 dB, x = 10.98, the gain is 10^(10.98/20) / 8 in Q15,
  // about 14499, and the limit is about -5177.
  const double x = dB - row[2];
  c->mAlcParam.gain = calculateAmpCoef(x, row[3]);
  // Only a positive x gives a limit below 0 dB; otherwise the limit is 0.
  const double a = x > 0 ? -x : 0;
  c->mAlcParam.limit = calculateAlcCoef(a);
  c->mGorvelParam.outputShift = 0;
  c->mGorvelParam.outputGain = calculateAmpCoef(0, 0);
  c->mGorvelParam.inputGain = calculateAmpCoef(row[0], 0);
  // The band limit is the ALC limit's dB scaled by 41/17: a = -17 gives b = -41.
  const double b = a * 41 / 17;
  const int16_t bandLimit =
      (static_cast<uint32_t>(c->mConfig.device) & kDeviceA2dp) ? 0 : calculateAlcCoef(b);
  for (int16_t& limit : c->mGorvelParam.bandLimit) limit = bandLimit;
  c->mHxvParam.outputShift = 0;
  c->mHxvParam.directGain = 32767;
  // Row column 1 in dB, at shift 0; row 0 gives 32767.
  c->mHxvParam.outputGain = calculateAmpCoef(row[1], 0);
  return 0;
}

// An unchanged volume does nothing; an out-of-range one is still stored, and configure then pushes
// the zeroed gains.
void KovaSWEffect::setVolume(unsigned int volume) {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("setVolume: not initialized");
    return;
  }
  if (volume == c->mVolume) return;
  if (calculateAlcSetting(volume) < 0) ALOGE("Invalid volume 0x%04x", volume);
  c->mVolume = volume;
  // Only the three records calculateAlcSetting writes are pushed.
  configure(kEffectAlc | kEffectGorvel | kEffectHxv);
}

void KovaSWEffect::setDevice(unsigned int device) {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("setDevice: not initialized");
    return;
  }
  // Unchanged devices do nothing; otherwise the mask is recomputed first so the full configure
  // sees the new device.
  if (static_cast<uint32_t>(c->mConfig.device) == device) return;
  c->mConfig.device = static_cast<int32_t>(device);
  updateEnabledEffects();
  configure(0x3F);
}

void KovaSWEffect::setPhoneState(audio_mode_t mode) {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("setPhoneState: not initialized");
    return;
  }
  if (c->mConfig.mode == static_cast<int32_t>(mode)) return;
  c->mConfig.mode = static_cast<int32_t>(mode);
  updateEnabledEffects();
  configure(0x3F);
}

// Changes only the enabled mask and, if it changed, the ALC settings; nothing is pushed to the
// blocks here.
void KovaSWEffect::setUsbDirectStatus(bool status) {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("setUsbDirectStatus: not initialized");
    return;
  }
  if ((c->mUsbDirect != 0) == status) return;
  c->mUsbDirect = status ? 1 : 0;
  updateEnabledEffects();
}

namespace {

// memcpy reads the two bytes without any alignment requirement on data.
uint16_t ReadU16(const void* data) {
  uint16_t v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace

// The reads below match the byte counts kova_effect_param_size gives for band levels, the 16-bit
// switches and the coefficient block.
void KovaSWEffect::setParameters(kova_effect_params_t id, void* data) {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("setParameters: not initialized");
    return;
  }
  // No data, nothing to read: refused with a log line.
  if (data == nullptr) {
    ALOGE("setParameters: no data for %d", static_cast<int>(id));
    return;
  }
  switch (id) {
    case PARAM_LMX_BAND_LEVEL: {
      if (c->mBandLevels == nullptr) {
        ALOGE("PARAM_LMX_BAND_LEVEL: no band level storage");
        return;
      }
      int16_t levels[6];
      std::memcpy(levels, data, sizeof levels);
      for (int band = 0; band < 6; ++band) {
        // Accepts levels -10 to 10: -11 becomes 65535 and 11 becomes 21, both above 20.
        if (static_cast<uint16_t>(levels[band] + 10) > 20) {
          ALOGE("PARAM_LMX_BAND_LEVEL invalid param band %d, level %d", band, levels[band]);
          return;
        }
      }
      // Nothing is stored unless all six levels pass; the seen flag is set whatever configure
      // returns.
      std::memcpy(c->mBandLevels, levels, sizeof levels);
      std::memcpy(c->mGorvelParam.bandLevel, levels, sizeof levels);
      configure(kEffectGorvel);
      c->mParamSeen |= kSeenBandLevels;
      return;
    }
    case PARAM_LMX_CHSEP: {
      // Switching on uses the level PARAM_LMX_CHSEP_LEVEL stored earlier, 0 if none was ever sent.
      if (ReadU16(data) != 0) {
        // A level the equaliser refuses does not stay in its record: every later
        // configure would stop there.
        const int32_t previous = c->mGorvelParam.separationLevel;
        c->mGorvelParam.separationLevel = c->mChsepLevel;
        ALOGD("PARAM_LMX_CHSEP Wideglass On(0x%x)", static_cast<unsigned>(c->mChsepLevel));
        if (configure(kEffectGorvel) < 0) {
          c->mGorvelParam.separationLevel = previous;
          return;
        }
        c->mChsepOn = 1;
      } else {
        c->mGorvelParam.separationLevel = 0;
        ALOGD("PARAM_LMX_CHSEP Wideglass Off(0x%x)", 0u);
        c->mChsepOn = 0;
        configure(kEffectGorvel);
      }
      return;
    }
    case PARAM_LMX_CHSEP_LEVEL: {
      // Only stored; it takes effect at the next PARAM_LMX_CHSEP switch-on.
      std::memcpy(&c->mChsepLevel, data, sizeof c->mChsepLevel);
      return;
    }
    case PARAM_HXV_CUR_MODE: {
      const uint16_t mode = ReadU16(data);
      if (mode > 4) {
        ALOGE("PARAM_HXV_CUR_MODE invalid mode %d", mode);
        return;
      }
      if (mode != c->mHxvMode) {
        // While running, the change waits for the fade; before that it is applied at once.
        if (c->mState == 2) {
          c->mFadeState = kFadeOut | kFadeStart;  // fade out, then switch (process)
        } else {
          // configure() takes the mode from mHxvMode, so it is stored first.
          c->mHxvParam.mode = hxv_mode_map[mode];
          c->mHxvMode = mode;
          // The ALC row depends on the hxv mode, so the ALC settings are recomputed after
          // mHxvParam.mode changes.
          calculateAlcSetting(c->mVolume);
          configure(kEffectHxv);
        }
      }
      // Stored on both paths, including when the mode is unchanged.
      c->mHxvMode = mode;
      c->mParamSeen |= kSeenHxvMode;
      return;
    }
    case PARAM_TRHP_ON: {
      const uint16_t state = ReadU16(data);
      if (state > 1) {
        ALOGE("PARAM_TRHP_ON invalid state %d", state);
        return;
      }
      if (state != c->mTrhpOn) {
        c->mTrhpOn = state;
        c->mTremaloParam.mode = tremalo_mode_map[state];
        // configure pushes this only in 16-bit mode and maps it only for wired devices.
        configure(kEffectTremalo);
      }
      c->mParamSeen |= kSeenTremaloOn;
      return;
    }
    case PARAM_TRHP_COEF: {
      if (c->mTrhpCoef == nullptr) {
        ALOGE("PARAM_TRHP_COEF: no coefficient storage");
        return;
      }
      // The block is kept even when tremalo is off, so reset can load it later in 16-bit mode.
      std::memcpy(c->mTrhpCoef, data, kTrhpCoefBytes);
      if (c->mTrhpOn != 1) {
        ALOGE("tremalo_update_coef failed because mode is OFF");
        return;
      }
      if (c->mIs16Bit && c->mWork[kWorkTremalo] != nullptr) {
        const int rc = tremalo_update_coef(c->mWork[kWorkTremalo], 0, c->mConfig.samplingRate,
                                           c->mTrhpCoef, kTrhpCoefBytes);
        if (rc < 0) ALOGE("tremalo_update_coef failed %d", rc);
      }
      return;
    }
    case PARAM_EVK_ON: {
      const uint16_t state = ReadU16(data);
      if (state > 1) {
        ALOGE("PARAM_EVK_ON invalid state %d", state);
        return;
      }
      // Only stored; no block is configured here.
      c->mEvkOn = state;
      c->mParamSeen |= kSeenNormalizerOn;
      return;
    }
    case PARAM_VANTRO_ON: {
      const uint16_t state = ReadU16(data);
      if (state > 1) {
        ALOGE("PARAM_VANTRO_ON invalid state %d", state);
        return;
      }
      c->mVantroOn = state;
      c->mParamSeen |= kSeenVantroOn;
      return;
    }
  }
  // Reached only for ids without a case above, since every case returns.
  ALOGE("setParameters() no cmd found %d", static_cast<int>(id));
}

// Frees the work areas, coefficient and band-level storage and the staging buffers and ends
// Vantro; the context and its other fields stay, so setConfig refuses until init runs again.
void KovaSWEffect::release() {
  SWEffectContext* c = mContext;
  if (c == nullptr) {
    ALOGE("KovaSWEffect::release(): null pointer!\n");
    return;
  }
  for (int i = 0; i < kWorkCount; ++i) {
    platform::Free(c->mWorkRaw[i]);
    c->mWorkRaw[i] = nullptr;
    c->mWork[i] = nullptr;
  }
  platform::Free(c->mTrhpCoef);
  c->mTrhpCoef = nullptr;
  platform::Free(c->mBandLevels);
  c->mBandLevels = nullptr;
  platform::Free(c->mScratch);
  c->mScratch = nullptr;
  platform::Free(c->mBlockBuf);
  c->mBlockBuf = nullptr;
  c->mFrameCount = 0;
  if (c->mVantroReady) {
    vantro_typeII_end(&c->mVantroState);
    c->mVantroReady = 0;
  }
}

}  // namespace android
