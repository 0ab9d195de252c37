// Runs the saliency engine's face detector as the engine sets it up (scale step
// 0.841, steps 2, local-search stabilisation, FaceThresh 3.0) with a PD30 file on
// PGM pictures named on standard input, one per line; prints one line per picture:
// the number of faces, then x y width height score label of each (pixels, score in
// units of 1.0).
//
// usage: pd30detect DICTIONARY.pd30 < list
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "calib/pixdif_detector.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kfacecore_VA::PixDifTreeDetector detector;
  if (!detector.LoadData(argv[1]) || !detector.AllocateMemory(2048, 2048, 20, 1024)) return 1;
  detector.SetEndThresholdBias(3.0f);
  detector.stepX = detector.stepY = 2;
  detector.stabilizeMode = kfacecore_VA::STABILIZE_LOCAL_SEARCH_MERGE;
  const float scale = static_cast<float>(detector.data->scoreScale);
  std::string path;
  while (std::getline(std::cin, path)) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P5") {
      std::printf("0\n");
      continue;
    }
    f.get();
    std::vector<unsigned char> px(static_cast<size_t>(w) * h);
    f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    kfacecore_VA::FaceResultList list;
    detector.CreateEmptyResultHolder(list);
    detector.EvalPixDifTreeMultiLayer(px.data(), w, h, w, 1.0f, 0.841f, 0.0f, list);
    std::printf("%d", list.Size());
    for (auto* n = list.First(); n != list.End(); n = n->next)
      std::printf(" %.1f %.1f %.1f %.1f %.3f %d", n->payload.x * w, n->payload.y * h, n->payload.width * w,
                  n->payload.height * h, n->payload.score / scale, n->payload.label);
    std::printf("\n");
    std::fflush(stdout);
    list.Clear();
  }
  return 0;
}
