// The processing side of the controller: block size choice, the per-buffer chain
// normaliser -> vantro -> gorvel -> hxv -> tremalo -> alc over blocks of mBlockSize
// frames, the output copy or saturating mix, and the fade that hides an hxv mode change.
#include <android/log.h>

#include <cstring>

#include "audiofx/controller/kova_sw_effect.h"
#include "audiofx/controller/sw_effect_context.h"
#include "platform/alloc.h"

#define LOG_TAG "KovaSWEffect"
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)

namespace android {
namespace {

// Number of 320-frame vantro calls per 960-frame block; set when the library loads.
int32_t vantroSubBlocks = 3;

// Devices that take 960- or 512-frame blocks only: A2DP outputs, USB accessory, remote submix.
constexpr uint32_t kDeviceSmallBlocks = 0xa380;

constexpr int32_t kUnity16 = 1 << 28;
constexpr int32_t kUnity32 = 1 << 24;

int16_t clamp16(int v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Saturates to the 24-bit range.
int32_t clamp24(int32_t v) {
  if (v > 8388607) return 8388607;
  if (v < -8388608) return -8388608;
  return v;
}

// Starts the phase of `ramp` named by the state's phase bits; false for no phase.
bool StartPhase(FadeRamp* ramp, int32_t state, int32_t unity) {
  if (state & kFadeOut) {
    ramp->gain = unity;
    ramp->increment = -static_cast<int32_t>(ramp->step);
  } else if (state & kFadeHold) {
    ramp->gain = 0;
    ramp->increment = 0;
  } else if (state & kFadeIn) {
    ramp->gain = 0;
    ramp->increment = static_cast<int32_t>(ramp->step);
  } else {
    return false;
  }
  return true;
}

// The ramp's gain advances once per frame until the phase has run its length.
void Advance(FadeRamp* ramp, uint32_t j) {
  if (static_cast<uint64_t>(ramp->done) + j < ramp->length) ramp->gain += ramp->increment;
}

void FinishPhase(FadeRamp* ramp, int32_t* state, uint32_t frames) {
  ramp->done += frames;
  *state &= ~(kFadeStart | kFadeFinished | kFadeRunning);
  if (ramp->done < ramp->length) {
    *state |= kFadeRunning;
  } else {
    *state |= kFadeFinished;
    ramp->done = 0;
  }
}

}  // namespace

int KovaSWEffect::BlockSize(unsigned int frames, unsigned int* blockSize) {
  *blockSize = 0;
  if (mContext == nullptr) return -22;
  if (static_cast<uint32_t>(mContext->mConfig.device) & kDeviceSmallBlocks) {
    if (frames % 960 == 0) *blockSize = 960;
    else if (frames % 512 == 0) *blockSize = 512;
    else return -22;
    return 0;
  }
  // The sample format plays no part: a 16-bit multiple of 1024 takes 1024-frame blocks,
  // which the 16-bit blocks then refuse.
  if (frames % 1024 == 0) *blockSize = 1024;
  else if (frames % 960 == 0) *blockSize = 960;
  else if (frames % 512 == 0) *blockSize = 512;
  else return -22;
  return 0;
}

bool KovaSWEffect::checkSupportedFrameCount(unsigned int frames) {
  unsigned int block = 0;
  if (BlockSize(frames, &block) != 0) {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "Unsupported frame count %d", static_cast<int>(frames));
    return false;
  }
  return true;
}

int KovaSWEffect::AdjustFadeVol(short* block, unsigned int frames) {
  SWEffectContext* c = mContext;
  FadeRamp* ramp = &c->mFade16;
  if (!ramp->ready) {
    ramp->ready = true;
    ramp->length = 3 * frames;
    ramp->step = ramp->length ? static_cast<uint32_t>(kUnity16) / ramp->length : 0;
  }
  if ((c->mFadeState & kFadeStart) && !StartPhase(ramp, c->mFadeState, kUnity16)) {
    ALOGE("Fade type is invalid");
    return -22;
  }
  for (uint32_t j = 0; j < frames; ++j) {
    const int32_t g = ramp->gain >> 16;  // 12 fractional bits
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t v = static_cast<int32_t>(block[2 * j + ch]) * g;
      if (v >= -(1 << 27) && v < (1 << 27)) block[2 * j + ch] = static_cast<short>(v >> 12);
      else block[2 * j + ch] = v < 0 ? -32768 : 32767;
    }
    Advance(ramp, j);
  }
  FinishPhase(ramp, &c->mFadeState, frames);
  return 0;
}

int KovaSWEffect::AdjustFadeVol(int* block, unsigned int frames) {
  SWEffectContext* c = mContext;
  FadeRamp* ramp = &c->mFade32;
  if (!ramp->ready) {
    ramp->ready = true;
    ramp->length = 8 * frames;
    ramp->step = ramp->length ? static_cast<uint32_t>(kUnity32) / ramp->length : 0;
  }
  if ((c->mFadeState & kFadeStart) && !StartPhase(ramp, c->mFadeState, kUnity32)) {
    ALOGE("Fade type is invalid");
    return -22;
  }
  for (uint32_t j = 0; j < frames; ++j) {
    const int64_t g = ramp->gain >> 16;  // 8 fractional bits
    for (int ch = 0; ch < 2; ++ch) {
      const int64_t v = static_cast<int64_t>(block[2 * j + ch] >> 8) * g;
      block[2 * j + ch] = static_cast<int>(static_cast<uint32_t>(v) & ~0xFFu);
    }
    Advance(ramp, j);
  }
  FinishPhase(ramp, &c->mFadeState, frames);
  return 0;
}

// The fade step of one block, before the normaliser; 0 or -22.
int KovaSWEffect::FadeStep() {
  SWEffectContext* c = mContext;
  const int32_t f = c->mFadeState;
  bool adjust = false;
  if (f & kFadeFinished) {
    if (f & kFadeOut) {
      // The fade-out is over: switch the mode while the output is silent.
      c->mHxvParam.mode = hxv_mode_map[c->mHxvMode];
      calculateAlcSetting(c->mVolume);
      if (configure(kEffectHxv) < 0) ALOGE("configure failed");
      c->mFadeState = kFadeHold | kFadeStart;
      adjust = true;
    } else if (f & kFadeHold) {
      c->mFadeState = kFadeIn | kFadeStart;
      adjust = true;
    } else if (f & kFadeIn) {
      c->mFadeState = 0;
    }
  } else if (f & (kFadeOut | kFadeHold | kFadeIn)) {
    adjust = true;
  }
  if (!adjust) return 0;
  const int rc = c->mIs16Bit ? AdjustFadeVol(reinterpret_cast<short*>(c->mBlockBuf), c->mBlockSize)
                             : AdjustFadeVol(reinterpret_cast<int*>(c->mBlockBuf), c->mBlockSize);
  if (rc < 0) {
    ALOGE("AdjustFadeVol failed");
    return -22;
  }
  return 0;
}

// Runs the enabled blocks over mBlockBuf in place; 0 or -22.
int KovaSWEffect::RunBlock(unsigned char* block) {
  SWEffectContext* c = mContext;
  const uint16_t mask = c->mEnabledEffects;
  const bool sixteen = c->mIs16Bit != 0;
  auto* b16 = reinterpret_cast<int16_t*>(block);
  auto* b32 = reinterpret_cast<int32_t*>(block);
  int rc;
  if (mask != 0x20 && mask != 0) {
    if (FadeStep() < 0) return -22;
    if ((mask & kEffectNormalizer) && (c->mEvkOn & 1)) {
      rc = sixteen ? normalizer_proc_16(c->mWork[kWorkNormalizer], b16, b16)
                   : normalizer_proc(c->mWork[kWorkNormalizer], b32, b32);
      if (rc < 0) {
        ALOGE("normalizer_proc failed %d", rc);
        return -22;
      }
    }
    if ((mask & kEffectVantro) && (c->mVantroOn & 1) && c->mVantroReady == 1 && sixteen &&
        c->mBlockSize == 960) {
      for (int32_t piece = 0; piece < vantroSubBlocks; ++piece) {
        int16_t* at = b16 + static_cast<size_t>(piece) * kVantroPieceFrames * 2;
        std::memcpy(c->mVantroPiece, at, kVantroPieceBytes);
        vantro_typeII_proc(c->mVantroPiece, c->mVantroPiece, kVantroPieceFrames, &c->mVantroState);
        std::memcpy(at, c->mVantroPiece, kVantroPieceBytes);
      }
    }
  }
  if ((mask & kEffectGorvel) && (c->mParamSeen & kSeenBandLevels)) {
    rc = sixteen ? gorvel_proc_16(c->mWork[kWorkGorvel], b16, b16) : gorvel_proc(c->mWork[kWorkGorvel], b32, b32);
    if (rc < 0) {
      ALOGE("gorvel_proc failed %d", rc);
      return -22;
    }
  }
  if ((mask & kEffectHxv) && (c->mParamSeen & kSeenHxvMode)) {
    rc = sixteen ? hxv_proc_16(c->mWork[kWorkHxv], b16, b16) : hxv_proc(c->mWork[kWorkHxv], b32, b32);
    if (rc < 0) {
      ALOGE("hxv_proc failed %d", rc);
      return -22;
    }
  }
  if ((mask & kEffectTremalo) && (c->mParamSeen & kSeenTremaloOn) && sixteen) {
    rc = tremalo_proc_16(c->mWork[kWorkTremalo], b16, b16);
    if (rc < 0) {
      ALOGE("tremalo_proc_16 %d", rc);
      return -22;
    }
  }
  if (mask & kEffectAlc) {
    rc = sixteen ? alc_proc_16(c->mWork[kWorkAlc], b16, b16) : alc_proc(c->mWork[kWorkAlc], b32, b32);
    if (rc < 0) {
      ALOGE("alc_proc failed %d", rc);
      return -22;
    }
  }
  return 0;
}

int KovaSWEffect::process(const int* in, int* out, unsigned int frames, bool accumulate) {
  if (in == nullptr || out == nullptr) return -22;
  SWEffectContext* c = mContext;
  // Missing storage (never initialised, released, or a failed init) is refused
  // before anything is touched.
  if (c == nullptr || c->mState == 0 || !HasWorkAreas()) {
    ALOGE("SWEffect wrapper is not initialized");
    return -22;
  }
  const bool keep = c->mScratch != nullptr && c->mBlockBuf != nullptr && c->mBlockSize <= frames &&
                    frames == c->mFrameCount && frames % c->mBlockSize == 0;
  if (!keep) {
    unsigned int block = 0;
    if (BlockSize(frames, &block) != 0) {
      ALOGE("Incorrect frame count %d", static_cast<int>(frames));
      return -22;
    }
    // Until every step below has passed, the next call must take this road again.
    c->mFrameCount = 0;
    c->mBlockSize = block;
    platform::Free(c->mScratch);
    platform::Free(c->mBlockBuf);
    // Sizes in 64 bits (frames x 8 passes 2^32 from 2^29 frames); an empty buffer still
    // gets one frame so that 0 frames is no failure.
    const uint64_t scratchBytes = static_cast<uint64_t>(frames > 0 ? frames : 1) * 8;
    c->mScratch = scratchBytes <= SIZE_MAX ? static_cast<uint8_t*>(platform::Malloc(scratchBytes)) : nullptr;
    c->mBlockBuf = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(block) * 8));
    if (c->mScratch == nullptr || c->mBlockBuf == nullptr) {
      platform::Free(c->mScratch);
      platform::Free(c->mBlockBuf);
      c->mScratch = nullptr;
      c->mBlockBuf = nullptr;
      ALOGE("Cannot allocate process buffers for %u frames", frames);
      return -12;
    }
    int rc = reset();
    if (rc != 0) {
      ALOGE("reset failed %d", rc);
      return -22;
    }
    rc = configure(0x3F);
    if (rc != 0) {
      ALOGE("configure failed %d", rc);
      return -22;
    }
    c->mFrameCount = frames;
  }

  const uint64_t sampleCount = static_cast<uint64_t>(frames) * 2;
  std::memset(c->mScratch, 0, static_cast<size_t>(frames) * 8);
  std::memset(c->mBlockBuf, 0, static_cast<size_t>(c->mBlockSize) * 8);
  const size_t blockBytes = static_cast<size_t>(c->mBlockSize) * (c->mIs16Bit ? 4 : 8);
  const uint32_t blocks = frames / c->mBlockSize;
  const auto* source = reinterpret_cast<const uint8_t*>(in);
  for (uint32_t i = 0; i < blocks; ++i) {
    std::memcpy(c->mBlockBuf, source + static_cast<size_t>(i) * blockBytes, blockBytes);
    if (RunBlock(c->mBlockBuf) < 0) return -22;
    std::memcpy(c->mScratch + static_cast<size_t>(i) * blockBytes, c->mBlockBuf, blockBytes);
  }

  if (c->mIs16Bit) {
    const auto* staged = reinterpret_cast<const int16_t*>(c->mScratch);
    auto* dst = reinterpret_cast<int16_t*>(out);
    if (!accumulate) {
      std::memcpy(dst, staged, static_cast<size_t>(sampleCount) * 2);
    } else {
      for (uint64_t i = 0; i < sampleCount; ++i) dst[i] = clamp16(dst[i] + staged[i]);
    }
  } else {
    const auto* staged = reinterpret_cast<const int32_t*>(c->mScratch);
    if (!accumulate) {
      std::memcpy(out, staged, static_cast<size_t>(sampleCount) * 4);
    } else {
      // Mixed at 24 significant bits: the low 8 bits of both words are dropped.
      for (uint64_t i = 0; i < sampleCount; ++i) {
        const int32_t s = clamp24((staged[i] >> 8) + (out[i] >> 8));
        out[i] = static_cast<int>(static_cast<uint32_t>(s) << 8);
      }
    }
  }
  return c->mState == 1 ? -61 : 0;
}

}  // namespace android
