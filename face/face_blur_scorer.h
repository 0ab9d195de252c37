// Face blur score: the gradient energy of the face patch, resampled to size x size,
// relative to its gray-level variance, mapped to 0 (blurred) ... 100 (sharp) by a
// two-segment linear scale. Stateless.
//
// The measured region is a sheared band of (k - 1) x (k - 1) pixels, k = size - 2m,
// m = (int)(size * 0.15): row i starts at byte m + i * (pitch - 1) of the patch, so it
// drifts one column left per row, and the mean and variance divide by k * k, not by
// the pixel count. The calibration rests on this measure, so it is kept as it stands.
#pragma once

#include <cstdint>

#include "face/gray_image.h"
#include "face/kface_records.h"

class FaceBlurScorer {
 public:
  // face.blurScore = -1 first. A box that truncates to an empty rectangle leaves it
  // and succeeds; a box outside the image, not finite, or a failed conversion fails.
  static bool Score(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode, int32_t stride,
                    KFace_areaInfo& face, uint32_t size);
  static bool GetBlurScoreNormalized(const GrayImageBuffer& patch, uint32_t size, float* out);
  static float calculateScore(float x);
  // Uncalibrated: G / (k * k) of the resized patch.
  static bool GradientEnergy(const GrayImageBuffer& patch, uint32_t size, float& out);
  // G / ((h - 1)(w - 1)) of the whole input with straight rows, into face.blurScore.
  // Returns 0 in every case; leaves the face untouched when a side is below 2.
  static int ImageGradientEnergy(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                 int32_t stride, KFace_areaInfo& face);
};
