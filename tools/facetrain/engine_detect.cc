// The face engine's detection on PGM pictures named on standard input, one per line,
// as the photo analysis configures it: prints one line per picture, the number of
// faces, then x y width height of each in the picture's pixels (the protocol of
// dlib_hog_detect). An evaluation tool of evaluate.py.
//
// usage: engine_detect [--mode M] [--word1 F] [--area A] [--parts]
//   the dictionary mode (default 4), the score offset (word 1, default 0.0) and the
//   largest area given to detection (word 0, default 307200). With --parts the steps
//   after detection are the photo analysis's (word 9 = 0x107E01F1) and each face's
//   box is followed by its parts status and the four points (right eye, left eye,
//   nose, mouth; x y in the picture's pixels).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "face/face_engine_api.h"

int main(int argc, char** argv) {
  uint32_t mode = 4, area = 307200;
  float word1 = 0.0f;
  bool parts = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--parts")) parts = true;
    if (i + 1 >= argc) continue;
    if (!std::strcmp(argv[i], "--mode")) mode = uint32_t(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--word1")) word1 = std::strtof(argv[++i], nullptr);
    else if (!std::strcmp(argv[i], "--area")) area = uint32_t(std::atol(argv[++i]));
  }
  DIvuzAvoz_Handle engine = nullptr;
  if (DIvuzAvoz_Initialize(&engine) != 0) return 1;
  KFace_engineConfig config;
  DIvuzAvoz_GetEngineConfig(&config, engine);
  config.maxProcessArea = area;
  config.scoreOffset = word1;
  config.dictionaryMode = static_cast<KFace_DetectDictionaryMode>(mode);
  if (parts) config.extraMode = KFACE_EXTRA_PHOTO_ANALYSIS;
  if (DIvuzAvoz_SetEngineConfig(&config, engine) != 0) {
    std::fprintf(stderr, "engine_detect: configuration refused\n");
    return 1;
  }
  std::string path;
  while (std::getline(std::cin, path)) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P5" || w <= 0 || h <= 0) {
      std::printf("0\n");
      continue;
    }
    f.get();
    std::vector<uint8_t> px(size_t(w) * h);
    f.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
    KFace_faceAreaArray faces{0, nullptr};
    const DIvuzAvoz_Result r =
        DIvuzAvoz_DetectFace(px.data(), uint32_t(w), uint32_t(h), KFACE_COLOR_GRAY, w, &faces, engine);
    std::printf("%u", r == 0 ? faces.count : 0u);
    for (uint32_t i = 0; r == 0 && i < faces.count; ++i) {
      const KFace_areaInfo& a = faces.areas[i];
      std::printf(" %.1f %.1f %.1f %.1f", a.x * w, a.y * h, a.width * w, a.height * h);
      if (!parts) continue;
      std::printf(" %d", a.parts.status);
      for (const auto& pt : a.parts.points)
        std::printf(" %.2f %.2f", (a.x + pt[0] * a.width) * w, (a.y + pt[1] * a.height) * h);
    }
    std::printf("\n");
    std::fflush(stdout);
    DIvuzAvoz_ReleaseArrayMadeByDetectFace(&faces, engine);
  }
  DIvuzAvoz_Finalize(&engine);
  return 0;
}
