// Drives the parts locator (four parts and all parts, with blob detectors planted so
// that points are found and repaired and shapes fitted), the four normalisations, the
// blur scorer, the attribute classifier and the shape fit with pictures, boxes, points
// and angles taken from the input: NaN, infinities, huge values and places outside the
// picture included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/face_attribute_classifier.h"
#include "face/face_blur_scorer.h"
#include "face/face_normaliser.h"
#include "face/face_parts_locator.h"
#include "face/face_shape_fit.h"
#include "face/model_catalogue.h"
#include "face/tests/parts_test_models.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  int Range(int lo, int hi) { return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1)); }
  // Mostly a value in [lo, hi]; now and then one that tests the guards.
  float F(float lo, float hi) {
    const uint8_t pick = U8();
    if (pick < 232) return lo + (hi - lo) * static_cast<float>(U16()) / 65535.0f;
    static const float kSpecial[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e9f, -3e9f, 0.0f,
                                     -0.0f, 1e-30f, 16000.0f, -5.0f, 2.0f, 1.0f, 0.5f, 1e7f,
                                     -1e7f, 65536.0f, 4e6f, 1.0001f, -1.0f, 0.99999f, 100.0f, -100.0f};
    return kSpecial[pick % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Planted models, built once: blob detectors over the compiled-in geometry.
struct Models {
  parts_test::PlantedModel four{FourPartsSearchModel};
  parts_test::PlantedModel all{AllPartsSearchModel};
  ScopedModelOverride fourOverride{"FourPartsSearchModel", four.Get()};
  ScopedModelOverride allOverride{"AllPartsSearchModel", all.Get()};
  FacePartsLocator locator;
  AllPartsProcess frontal;
  Models() {
    locator.SetEnabled(true);
    frontal.Init(APSD_FRONTAL);
  }
};

Models& Shared() {
  static Models models;
  return models;
}

std::vector<uint8_t> Picture(Bytes& in, int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  const uint8_t seed = in.U8(), step = in.U8();
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((seed + i * step) ^ (i >> 5));
  // A few dark blobs so that the planted detectors answer.
  const int blobs = in.Range(0, 12);
  for (int b = 0; b < blobs; ++b) {
    const int cx = in.Range(0, w - 1), cy = in.Range(0, h - 1);
    for (int y = cy - 3; y <= cy + 3; ++y)
      for (int x = cx - 3; x <= cx + 3; ++x)
        if (x >= 0 && y >= 0 && x < w && y < h && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 7)
          p[static_cast<size_t>(y) * w + x] = 10;
  }
  return p;
}

KFace_areaInfo Area(Bytes& in) {
  KFace_areaInfo a;
  std::memset(&a, 0, sizeof(a));
  a.x = in.F(-0.3f, 1.0f);
  a.y = in.F(-0.3f, 1.0f);
  a.width = in.F(0.0f, 1.2f);
  a.height = in.F(0.0f, 1.2f);
  a.roll = in.F(-1.0f, 1.0f);
  a.pitch = in.F(-0.6f, 0.6f);
  a.yaw = in.F(-0.9f, 0.9f);
  a.ageMax = 0xFF;
  a.parts.status = static_cast<int32_t>(in.Range(0, 4)) - 1;
  for (auto& p : a.parts.points) {
    p[0] = in.F(-0.2f, 1.2f);
    p[1] = in.F(-0.2f, 1.2f);
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  Models& models = Shared();
  const int w = in.Range(1, 260), h = in.Range(1, 260);
  std::vector<uint8_t> pixels = Picture(in, w, h);
  GrayImageBuffer image(pixels.data(), w, h, w);
  switch (in.U8() % 6) {
    case 0: {  // four parts, then the all-parts loop on the same faces
      KFace_areaInfo faces[3] = {Area(in), Area(in), Area(in)};
      KFace_faceAreaArray array{static_cast<uint32_t>(in.Range(0, 3)), faces};
      models.locator.LocateParts(image, array);
      // The all-parts search runs 110 detectors a face: one face, now and then.
      if (in.U8() % 4 == 0) {
        KFace_allPartsInfo records[1];
        KFace_faceAreaArray first{array.count > 0 ? 1u : 0u, faces};
        KFace_faceAllPartsArray out{first.count, records};
        models.locator.LocateAllParts(image, first, out);
      }
      break;
    }
    case 1: {  // the normalisations
      const int dw = in.Range(1, 96), dh = in.Range(1, 96), stride = dw + in.Range(0, 3);
      std::vector<uint8_t> dst(static_cast<size_t>(stride) * dh);
      float xs[4], ys[4];
      for (int i = 0; i < 4; ++i) {
        xs[i] = in.F(-50.0f, w + 50.0f);
        ys[i] = in.F(-50.0f, h + 50.0f);
      }
      float pose[3] = {in.F(-1, 1), in.F(-1, 1), in.F(-1, 1)}, ones[3], outX[4], outY[4], scale, centre[2];
      if (in.U8() & 1) PrepareNormalizeBuffer(in.Range(0, 200), in.Range(0, 200));
      if (in.U8() & 1) PreparePointsBuffer(in.Range(0, 200), in.Range(0, 200));
      NormalizeFaceByEyes(dst.data(), dw, dh, stride, pixels.data(), w, h, w, xs[0], ys[0], xs[1], ys[1]);
      NormalizeFaceByEyesAndMouth(dst.data(), dw, dh, stride, pixels.data(), w, h, w, xs[0], ys[0], xs[1], ys[1], xs[3],
                                  ys[3], in.F(1.0f, 100.0f));
      NormalizeFaceByPoints(dst.data(), dw, dh, stride, pose, ones, outX, outY, pixels.data(), w, h, w, 4, xs, ys,
                            in.U8() & 1, in.U8() & 1);
      NormalizeFaceByPointsUpright(dst.data(), dw, dh, stride, pose, &scale, centre, outX, outY, pixels.data(), w, h, w,
                                   4, xs, ys, in.U8() & 1, in.U8() & 1);
      if (in.U8() & 1) {
        ReleaseNormalizeBuffer();
        ReleasePointsBuffer();
      }
      break;
    }
    case 2: {  // blur, on gray or colour bytes
      const KFace_InputColorMode mode = in.Range(0, 4);
      const int bpp = mode == 0 ? 1 : mode == 3 ? 4 : 3;
      const int stride = w * bpp + in.Range(0, 3);
      std::vector<uint8_t> colour(static_cast<size_t>(stride) * h, 0x40);
      for (size_t i = 0; i < colour.size(); ++i) colour[i] = pixels[i % pixels.size()];
      KFace_areaInfo face = Area(in);
      FaceBlurScorer::Score(colour.data(), w, h, mode, stride, face, static_cast<uint32_t>(in.Range(0, 300)));
      float out;
      FaceBlurScorer::GetBlurScoreNormalized(image, static_cast<uint32_t>(in.Range(0, 300)), &out);
      FaceBlurScorer::ImageGradientEnergy(colour.data(), w, h, mode, stride, face);
      break;
    }
    case 3: {  // attributes with the compiled-in views
      FaceAttributeClassifier classifier;
      KFace_ExtraDetectionMode mode = in.U32() | 0x11;
      classifier.SetMode(mode);
      KFace_areaInfo faces[2] = {Area(in), Area(in)};
      KFace_faceAreaArray array{static_cast<uint32_t>(in.Range(0, 2)), faces};
      classifier.ClassifyAttributes(image, array, &models.locator);
      classifier.ScoreBlur(pixels.data(), w, h, KFACE_COLOR_GRAY, w, array, &models.locator);
      break;
    }
    case 4: {  // repair rules and the shape fit on free points
      KFace_areaInfo face = Area(in);
      FacePartsLocator::RepairParts(face, in.F(-2, 2), in.F(-2, 2));
      FacePartPointList points;
      const int n = in.Range(0, 70);
      for (int i = 0; i < n; ++i)
        points.PushBack(FacePartPoint{in.Range(0, 63), in.F(-0.5f, 1.5f), in.F(-0.5f, 1.5f), 0.0});
      models.frontal.Fit(points, in.U8() & 1);
      points.Clear();
      break;
    }
    default: {  // one face, the single-face operation with its point list
      KFace_areaInfo face = Area(in);
      FacePartPointList points;
      models.locator.LocateParts(image, face, points);
      points.Clear();
      break;
    }
  }
  return 0;
}
