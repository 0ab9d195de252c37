// Feeds arbitrary bytes to the "PD30" dictionary reader; every accepted dictionary
// then scans a small picture in each stabilisation mode.
#include <cstdint>
#include <vector>

#include "calib/pixdif_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kfacecore_VA;
  PixDifTreeData dictionary = {0, nullptr, nullptr, 0, 0, false};
  // Only dictionaries the loader accepts are exercised; rejected input returns at once.
  if (!PixDifTreeData_LoadFromMemory(&dictionary, data, size)) return 0;
  const int w = dictionary.learners[0].windowWidth, h = dictionary.learners[0].windowHeight;
  // Bounds the picture so each input stays quick: a 24x24 window gives a 53x51 picture.
  if (w <= 48 && h <= 48) {
    const int W = 2 * w + 5, H = 2 * h + 3;
    std::vector<unsigned char> picture(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 37 + (i >> 5) * 11);
    // Each pass uses a fresh detector whose stabilisation mode and step both follow mode, so mode
    // 2 steps by 3 pixels. An allocation failure ends the loop.
    for (int mode = 0; mode < 3; ++mode) {
      PixDifTreeDetector detector;
      detector.AttachData(&dictionary);
      if (!detector.AllocateMemory(W, H, w, 64)) break;
      detector.stabilizeMode = mode;
      detector.stepX = 1 + mode;
      detector.stepY = 1 + mode;
      FaceResultList list;
      detector.CreateEmptyResultHolder(list);
      detector.EvalPixDifTreeMultiLayer(picture.data(), W, H, W, 1.0f, 0.8f, 0.0f, list);
      int score, label;
      detector.EvalPixDifTreeVector(picture.data(), &score, &label);
      list.Clear();
    }
  }
  PixDifTreeData_Delete(&dictionary);
  return 0;
}
