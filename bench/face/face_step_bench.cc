// The whole face step per 640 x 480 gray frame (testdata/compactface/astronaut_640x480.pgm)
// with the compiled-in tables, as the photo analysis runs it: DIvuzAvoz_DetectFace with
// word 9 = 0x107E01F1 (detection, the four part points, pose, attributes and blur), at
// mode 4 (word 1 = 0.0, area 307,200) and mode 7 (word 1 = 1.0, area 76,800), then a
// recognition vector per face. Beside it, dlib's HOG frontal detector with its 68-point
// shape predictor on every face it finds, on the frame as it is and after one
// pyramid_up (faces from about 40 pixels; the engine's smallest window is 20).
#include <benchmark/benchmark.h>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/face/analysis_frame.h"
#include "face/face_engine_api.h"

namespace {

using face_bench::kFrameH;
using face_bench::kFrameW;
constexpr int kW = kFrameW, kH = kFrameH;

void BM_FaceStep(benchmark::State& state) {
  std::vector<uint8_t> frame = face_bench::LoadAnalysisFrame();
  DIvuzAvoz_Handle engine = nullptr;
  if (DIvuzAvoz_Initialize(&engine) != 0) {
    state.SkipWithError("initialise");
    return;
  }
  face_bench::SetAnalysisSetting(engine, static_cast<int>(state.range(0)), true);
  uint32_t dim = 0;
  DIvuzAvoz_GetFaceVectorDim(&dim, engine);
  std::vector<uint8_t> data(dim > 0 ? dim : 256);
  size_t faces = 0, withParts = 0;
  for (auto _ : state) {
    KFace_faceAreaArray out{0, nullptr};
    DIvuzAvoz_DetectFace(frame.data(), kW, kH, KFACE_COLOR_GRAY, kW, &out, engine);
    for (uint32_t i = 0; i < out.count; ++i) {
      KFace_faceVectorData v{{0, 0, 0}, 0, 0, data.data()};
      DIvuzAvoz_MakeFaceVector(frame.data(), kW, kH, KFACE_COLOR_GRAY, kW, &out.areas[i], &v, engine);
      withParts += out.areas[i].parts.status == 2;
    }
    faces += out.count;
    DIvuzAvoz_ReleaseArrayMadeByDetectFace(&out, engine);
  }
  DIvuzAvoz_Finalize(&engine);
  const double n = static_cast<double>(std::max<size_t>(1, state.iterations()));
  state.counters["faces"] = static_cast<double>(faces) / n;
  state.counters["faces_with_parts"] = static_cast<double>(withParts) / n;
}
BENCHMARK(BM_FaceStep)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_DlibHogLandmarks(benchmark::State& state) {
  const bool up = state.range(0) == 1;
  std::vector<uint8_t> frame = face_bench::LoadAnalysisFrame();
  dlib::array2d<unsigned char> img(kH, kW);
  for (int y = 0; y < kH; ++y) std::copy_n(&frame[static_cast<size_t>(y) * kW], kW, &img[y][0]);
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  dlib::shape_predictor predictor;
  try {
    dlib::deserialize("/usr/share/dlib/shape_predictor_68_face_landmarks.dat") >> predictor;
  } catch (const std::exception&) {
    state.SkipWithError("no shape_predictor_68_face_landmarks.dat (libdlib-data)");
    return;
  }
  size_t faces = 0;
  for (auto _ : state) {
    dlib::array2d<unsigned char> scan;
    dlib::assign_image(scan, img);
    if (up) dlib::pyramid_up(scan);
    const std::vector<dlib::rectangle> found = detector(scan);
    for (const dlib::rectangle& r : found) benchmark::DoNotOptimize(predictor(scan, r));
    faces += found.size();
  }
  state.counters["faces"] = static_cast<double>(faces) / static_cast<double>(std::max<size_t>(1, state.iterations()));
}
BENCHMARK(BM_DlibHogLandmarks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
