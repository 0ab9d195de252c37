// The audio host's vocabulary as the effect chain sees it: the audio mode the host reports
// through setPhoneState, and the output-device bits it reports through setDevice and the
// configuration's device word. The values are the platform's; a device word may carry
// several bits at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  AUDIO_MODE_INVALID = -2,
  AUDIO_MODE_CURRENT = -1,
  AUDIO_MODE_NORMAL = 0,
  AUDIO_MODE_RINGTONE = 1,
  AUDIO_MODE_IN_CALL = 2,
  AUDIO_MODE_IN_COMMUNICATION = 3,
  AUDIO_MODE_CNT,
  AUDIO_MODE_MAX = AUDIO_MODE_CNT - 1,
} audio_mode_t;

// Output devices.
enum {
  AUDIO_DEVICE_OUT_EARPIECE = 0x1,
  AUDIO_DEVICE_OUT_SPEAKER = 0x2,
  AUDIO_DEVICE_OUT_WIRED_HEADSET = 0x4,
  AUDIO_DEVICE_OUT_WIRED_HEADPHONE = 0x8,
  AUDIO_DEVICE_OUT_BLUETOOTH_SCO = 0x10,
  AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET = 0x20,
  AUDIO_DEVICE_OUT_BLUETOOTH_SCO_CARKIT = 0x40,
  AUDIO_DEVICE_OUT_BLUETOOTH_A2DP = 0x80,
  AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES = 0x100,
  AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER = 0x200,
  AUDIO_DEVICE_OUT_AUX_DIGITAL = 0x400,
  AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET = 0x800,
  AUDIO_DEVICE_OUT_DGTL_DOCK_HEADSET = 0x1000,
  AUDIO_DEVICE_OUT_USB_ACCESSORY = 0x2000,
  AUDIO_DEVICE_OUT_USB_DEVICE = 0x4000,
  AUDIO_DEVICE_OUT_REMOTE_SUBMIX = 0x8000,
};

// Groups the effect chain tests as one.
enum {
  AUDIO_DEVICE_OUT_ALL_A2DP = AUDIO_DEVICE_OUT_BLUETOOTH_A2DP | AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES |
                              AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER,
};

#ifdef __cplusplus
}
#endif
