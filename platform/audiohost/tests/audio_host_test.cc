// The host's values are fixed by the platform: the chain compares device words against
// combined masks (0xb80, 0x380, 0xa380), so each bit must sit where the host puts it.
#include "audiohost/audio_host.h"

#include <gtest/gtest.h>

namespace {

TEST(AudioHost, DeviceBitsAndMasks) {
  EXPECT_EQ(AUDIO_DEVICE_OUT_SPEAKER, 0x2);
  EXPECT_EQ(AUDIO_DEVICE_OUT_WIRED_HEADSET, 0x4);
  EXPECT_EQ(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, 0x8);
  EXPECT_EQ(AUDIO_DEVICE_OUT_ALL_A2DP, 0x380);
  EXPECT_EQ(AUDIO_DEVICE_OUT_ALL_A2DP | AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET, 0xb80);
  EXPECT_EQ(AUDIO_DEVICE_OUT_ALL_A2DP | AUDIO_DEVICE_OUT_USB_ACCESSORY | AUDIO_DEVICE_OUT_REMOTE_SUBMIX,
            0xa380);
}

TEST(AudioHost, ModesAreSigned) {
  EXPECT_EQ(AUDIO_MODE_NORMAL, 0);
  EXPECT_EQ(AUDIO_MODE_IN_CALL, 2);
  EXPECT_LT(AUDIO_MODE_INVALID, 0);
  EXPECT_EQ(sizeof(audio_mode_t), 4u);
}

}  // namespace
