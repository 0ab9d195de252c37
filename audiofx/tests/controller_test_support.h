// The test-only view of the controller's context, and a few helpers shared by the
// controller tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiofx/controller/kova_sw_effect.h"
#include "audiofx/controller/sw_effect_context.h"
#include "host_script.h"
#include "platform/log_capture.h"

namespace android {

struct KovaSWEffectInspector {
  static SWEffectContext* Context(KovaSWEffect& effect) { return effect.mContext; }
  static int BlockSize(KovaSWEffect& effect, unsigned frames, unsigned* block) {
    return effect.BlockSize(frames, block);
  }
  static int AdjustFadeVol(KovaSWEffect& effect, short* block, unsigned frames) {
    return effect.AdjustFadeVol(block, frames);
  }
  static int AdjustFadeVol(KovaSWEffect& effect, int* block, unsigned frames) {
    return effect.AdjustFadeVol(block, frames);
  }
};

}  // namespace android

namespace audiofx_test {

inline android::SWEffectContext& Ctx(android::KovaSWEffect& effect) {
  return *android::KovaSWEffectInspector::Context(effect);
}

// Makes the calls of a host script (host_script.h) without streaming any audio.
inline void Play(android::KovaSWEffect& effect, const std::string& script_text) {
  audiofx_tools::HostScript script;
  std::string error;
  ASSERT_TRUE(audiofx_tools::ParseHostScript(script_text, ".", &script, &error)) << error;
  for (const auto& call : script.calls) {
    int result = 0;
    ASSERT_TRUE(audiofx_tools::ApplyHostCall(effect, call, ".", &result, &error)) << error;
  }
}

// The usual opening: init, a configuration, USB-direct cleared.
inline std::string Open(int rate, int format, unsigned device, int kind = 3) {
  return "0 init\n0 setConfig " + std::to_string(rate) + " 3 " + std::to_string(format) + " " +
         std::to_string(device) + " 0 " + std::to_string(kind) + "\n0 setUsbDirectStatus 0\n";
}

// Every parameter kind once: band levels, hxv mode, tremalo on, normaliser on, vantro on.
inline std::string AllParameters(const std::string& bands = "0,0,0,0,0,0", int hxv_mode = 2, int trhp = 1,
                                 int evk = 1, int vantro = 1) {
  return "0 setParameters 0 i16:" + bands + "\n0 setParameters 3 u16:" + std::to_string(hxv_mode) +
         "\n0 setParameters 4 u16:" + std::to_string(trhp) + "\n0 setParameters 6 u16:" + std::to_string(evk) +
         "\n0 setParameters 7 u16:" + std::to_string(vantro) + "\n";
}

inline bool Logged(const platform::LogCapture& log, const std::string& text) {
  return log.Contains("KovaSWEffect", text);
}

// Everything the controller logged, one line each (for failure messages).
inline std::string LogText(const platform::LogCapture& log) {
  std::string text;
  for (const auto& line : log.Lines()) text += line.text + "\n";
  return text;
}

}  // namespace audiofx_test
