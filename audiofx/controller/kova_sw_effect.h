// The effect chain's controller: the one class the platform audio host drives. The host
// creates it, calls init and setConfig, passes parameters and reports volume, output
// device, audio mode and USB-direct state as they change, and hands every buffer of
// interleaved stereo PCM to process.
//
// Results are 0 or a negative error number: -12 out of memory, -19 a block refused to
// initialise, -22 invalid argument or failed step, -61 parameters incomplete (process
// only, and the buffer is processed all the same). Setters return nothing; their failures
// go to the log under "KovaSWEffect". One call at a time per object; nothing is locked.
#pragma once

#include <stdint.h>

#include "audiohost/audio_host.h"

// The configuration the host passes to setConfig.
struct kova_effect_config {
  int32_t samplingRate;  // Hz: 44100, 48000 or 96000
  int32_t channels;      // channel mask; stays 3 (stereo)
  int32_t format;        // 1: 16-bit samples; any other value: 32-bit samples
  int32_t device;        // output-device bits
  int32_t mode;          // audio_mode_t
  int32_t streamKind;    // only 3 keeps the effects other than the limiter
};
static_assert(sizeof(kova_effect_config) == 24, "six 32-bit words");

// Parameter ids of setParameters and the data each reads. The host may pass any 32-bit
// value (unknown ids are logged and ignored), hence the fixed underlying type.
enum kova_effect_params_t : int32_t {
  PARAM_LMX_BAND_LEVEL = 0,   // six int16 band levels, each -10..10
  PARAM_LMX_CHSEP = 1,        // int16: 0 off, other on
  PARAM_LMX_CHSEP_LEVEL = 2,  // int32 separation level (applied at the next "on")
  PARAM_HXV_CUR_MODE = 3,     // uint16 0..4
  PARAM_TRHP_ON = 4,          // uint16 0 or 1
  PARAM_TRHP_COEF = 5,        // 2064-byte tremalo coefficient block
  PARAM_EVK_ON = 6,           // uint16 0 or 1
  PARAM_VANTRO_ON = 7,        // uint16 0 or 1
};

// Bytes of parameter data each id reads (0 for an unknown id).
int kova_effect_param_size(int id);

namespace android {

struct SWEffectContext;
struct KovaSWEffectInspector;  // test-only view of the context

class KovaSWEffect {
 public:
  KovaSWEffect();
  virtual ~KovaSWEffect();
  KovaSWEffect(const KovaSWEffect&) = delete;
  KovaSWEffect& operator=(const KovaSWEffect&) = delete;

  int init();
  int setConfig(kova_effect_config* config);
  void setParameters(kova_effect_params_t id, void* data);
  void setVolume(unsigned int volume);
  void setDevice(unsigned int device);
  void setPhoneState(audio_mode_t mode);
  void setUsbDirectStatus(bool status);
  int process(const int* in, int* out, unsigned int frames, bool accumulate);
  bool checkSupportedFrameCount(unsigned int frames);
  void release();

 private:
  friend struct KovaSWEffectInspector;

  int reset();
  int configure(unsigned short mask);
  void updateEnabledEffects();
  int calculateAlcSetting(unsigned int volume);
  int BlockSize(unsigned int frames, unsigned int* blockSize);
  int AdjustFadeVol(short* block, unsigned int frames);
  int AdjustFadeVol(int* block, unsigned int frames);
  int FadeStep();
  int RunBlock(unsigned char* block);
  bool HasWorkAreas() const;

  SWEffectContext* mContext;
};

bool is16BitMode(SWEffectContext* context);
bool isTrhpCoefValid(SWEffectContext* context);

}  // namespace android
