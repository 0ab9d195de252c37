#include "face/face_blur_scorer.h"

#include <cmath>

#include "face/face_geometry.h"
#include "platform/alloc.h"

namespace {

// Sum of the four squared differences of each 2 x 2 cell whose top-left byte is
// row[j - 1], j = 1 ... count; rows are `pitch` bytes apart.
int64_t CellEnergy(const uint8_t* row, int count, int64_t pitch) {
  int64_t g = 0;
  for (int j = 1; j <= count; ++j) {
    const int a = row[j - 1], b = row[j], c = row[j - 1 + pitch], d = row[j + pitch];
    g += (a - b) * (a - b) + (a - c) * (a - c) + (b - c) * (b - c) + (a - d) * (a - d);
  }
  return g;
}

// The patch resized to n x n, the margin m and the measured side k; false when there
// is nothing to measure or no memory.
bool ResizedPatch(const GrayImageBuffer& patch, uint32_t n, GrayImageBuffer** out, int* m, int* k) {
  *out = nullptr;
  if (n == 0 || n > 4000 || patch.Data() == nullptr) return false;  // 4000^2: the pixel cap
  *m = static_cast<int>(static_cast<float>(n) * 0.15f);
  *k = static_cast<int>(n) - 2 * *m;
  if (*k <= 0) return false;
  GrayImageBuffer* p = platform::New<GrayImageBuffer>(static_cast<int32_t>(n), static_cast<int32_t>(n));
  if (p == nullptr) return false;
  if (!p->Valid()) {
    delete p;
    return false;
  }
  ResizeView(*p, patch);
  *out = p;
  return true;
}

// G over the sheared band: row i starts at m + i * (pitch - 1).
int64_t BandEnergy(const uint8_t* data, int64_t pitch, int m, int k) {
  int64_t g = 0;
  for (int i = 0; i <= k - 2; ++i) g += CellEnergy(data + m + i * (pitch - 1), k - 1, pitch);
  return g;
}

}  // namespace

float FaceBlurScorer::calculateScore(float x) {
  const float y = x > 0.1f ? 50.0f + (x - 0.1f) / 0.4f * 50.0f : x / 0.1f * 50.0f;
  return y < 100.0f ? y : 100.0f;
}

bool FaceBlurScorer::GetBlurScoreNormalized(const GrayImageBuffer& patch, uint32_t n, float* out) {
  GrayImageBuffer* p = nullptr;
  int m = 0, k = 0;
  if (out == nullptr || !ResizedPatch(patch, n, &p, &m, &k)) return false;
  const uint8_t* data = p->Data();
  const int64_t pitch = p->Stride();
  const float kk = static_cast<float>(k) * static_cast<float>(k);
  // Mean and variance over the band, in single precision and divided by k * k (not
  // by the (k - 1)^2 pixels counted), as the calibration was made.
  uint32_t sum = 0;
  for (int i = 0; i <= k - 2; ++i) {
    const uint8_t* row = data + m + i * (pitch - 1);
    for (int j = 0; j <= k - 2; ++j) sum += row[j];
  }
  const float mean = static_cast<float>(sum) / kk;
  float v = 0.0f;
  for (int i = 0; i <= k - 2; ++i) {
    const uint8_t* row = data + m + i * (pitch - 1);
    for (int j = 0; j <= k - 2; ++j) {
      const float q = static_cast<float>(row[j]) - mean;
      v += q * q;
    }
  }
  float variance = v / kk;
  if (variance < 0.01f) variance = 0.01f;
  const int64_t g = BandEnergy(data, pitch, m, k);
  delete p;
  *out = calculateScore(static_cast<float>(g) / (variance * kk));
  return true;
}

bool FaceBlurScorer::GradientEnergy(const GrayImageBuffer& patch, uint32_t n, float& out) {
  GrayImageBuffer* p = nullptr;
  int m = 0, k = 0;
  if (!ResizedPatch(patch, n, &p, &m, &k)) return false;
  const int64_t g = BandEnergy(p->Data(), p->Stride(), m, k);
  delete p;
  out = static_cast<float>(g) / (static_cast<float>(k) * static_cast<float>(k));
  return true;
}

bool FaceBlurScorer::Score(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                           int32_t stride, KFace_areaInfo& face, uint32_t size) {
  face.blurScore = -1.0f;
  // The box is checked in floating point before any conversion: faces of the bordered
  // scans may start left of or above the image.
  const float fw = static_cast<float>(width) * face.width, fh = static_cast<float>(height) * face.height;
  if (!(fw >= 0.0f) || !(fh >= 0.0f) || !(fw < 4294967296.0f) || !(fh < 4294967296.0f)) return false;
  const uint32_t w = static_cast<uint32_t>(fw), h = static_cast<uint32_t>(fh);
  if (static_cast<uint64_t>(w) * h == 0) return true;
  const float fx = face.x * static_cast<float>(width), fy = face.y * static_cast<float>(height);
  if (!(fx >= 0.0f) || !(fy >= 0.0f) || !(fx < static_cast<float>(width)) || !(fy < static_cast<float>(height)))
    return false;
  const uint32_t x = static_cast<uint32_t>(fx), y = static_cast<uint32_t>(fy);
  if (static_cast<uint64_t>(x) + w > width || static_cast<uint64_t>(y) + h > height) return false;
  if (w > INT32_MAX || h > INT32_MAX) return false;
  GrayImageBuffer patch(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!patch.Valid()) return false;
  if (!ImageConverter::RectToGray(pixels, &patch, width, height, x, y, w, h, mode, stride)) return false;
  return GetBlurScoreNormalized(patch, size, &face.blurScore);
}

int FaceBlurScorer::ImageGradientEnergy(const uint8_t* pixels, uint32_t width, uint32_t height,
                                        KFace_InputColorMode mode, int32_t stride, KFace_areaInfo& face) {
  if (width < 2 || height < 2 || pixels == nullptr) return 0;
  const uint64_t area = static_cast<uint64_t>(width) * height;
  if (area > 16000000u) return 0;
  uint8_t* gray = platform::NewArray<uint8_t>(static_cast<size_t>(area));
  if (gray == nullptr) return 0;
  if (ImageConverter::ColourToGray(pixels, gray, width, height, mode, stride)) {
    int64_t g = 0;
    for (uint32_t r = 0; r + 1 < height; ++r) g += CellEnergy(gray + static_cast<uint64_t>(r) * width, static_cast<int>(width) - 1, width);
    face.blurScore = static_cast<float>(g) / (static_cast<float>(height - 1) * static_cast<float>(width - 1));
  }
  delete[] gray;
  return 0;
}
