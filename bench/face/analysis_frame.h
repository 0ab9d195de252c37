// What the face engine's frame benchmarks share: the 640 x 480 gray astronaut frame
// (testdata/compactface/astronaut_640x480.pgm; mid-grey if it cannot be read) and the
// photo analysis's two detection settings.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "face/face_engine_api.h"

namespace face_bench {

constexpr int kFrameW = 640, kFrameH = 480;

inline std::vector<uint8_t> LoadAnalysisFrame() {
  std::ifstream f(std::string(TESTDATA_DIR) + "/compactface/astronaut_640x480.pgm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  std::vector<uint8_t> px(static_cast<size_t>(kFrameW) * kFrameH, 128);
  if (w == kFrameW && h == kFrameH) f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  return px;
}

// Mode 4: word 1 = 0.0 and area 307,200 (the frame as it is); mode 7: word 1 = 1.0 and
// area 76,800 (the frame halved). With `analysisSteps`, the photo analysis's steps after
// detection too (word 9); otherwise the engine's default steps.
inline void SetAnalysisSetting(DIvuzAvoz_Handle engine, int mode, bool analysisSteps) {
  const bool analysis = mode == 7;
  KFace_engineConfig config;
  DIvuzAvoz_GetEngineConfig(&config, engine);
  config.dictionaryMode = static_cast<KFace_DetectDictionaryMode>(mode);
  config.scoreOffset = analysis ? 1.0f : 0.0f;
  config.maxProcessArea = analysis ? 76800u : 307200u;
  if (analysisSteps) config.extraMode = KFACE_EXTRA_PHOTO_ANALYSIS;
  DIvuzAvoz_SetEngineConfig(&config, engine);
}

}  // namespace face_bench
