// FeRVL against a numpy transcription (pmlib/tests/oracle/fervl_oracle.py): every
// step of a classification on random dictionaries of the built-in shape.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/ksm_color.h"
#include "gtest/gtest.h"
#include "pmlib/fervl.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

// Random tables of the built-in shape: 200 centroids of 75 values, and two weight rows of 801 in
// which the second negates the first. It also holds a 75-value whitening mean with a 75 x 75
// matrix, and an 800-value feature mean with scales in [0.5, 2). d points into these members, so
// the object must not be copied or moved.
struct RandomDictionary {
  std::vector<std::vector<double>> centroids, weights, whitening;
  std::vector<double> whiteningMean, featureMean, featureScale;
  std::vector<const double*> centroidRows, weightRows, whiteningRows;
  _FeRVLDictionary d;
  explicit RandomDictionary(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    auto row = [&](size_t len, double s) {
      std::vector<double> v(len);
      for (double& x : v) x = s * n(rng);
      return v;
    };
    for (int k = 0; k < 200; ++k) centroids.push_back(row(75, 1.0));
    weights.push_back(row(801, 0.05));
    weights.push_back(weights[0]);
    for (double& w : weights[1]) w = -w;
    whiteningMean = row(75, 0.2);
    for (int j = 0; j < 75; ++j) whitening.push_back(row(75, 0.3));
    featureMean = row(800, 1.0);
    for (int i = 0; i < 800; ++i) featureScale.push_back(u(rng));
    // The row-pointer vectors are filled only after the row vectors have stopped growing, since a
    // later push_back could move the rows and leave the pointers dangling.
    for (auto& r : centroids) centroidRows.push_back(r.data());
    for (auto& r : weights) weightRows.push_back(r.data());
    for (auto& r : whitening) whiteningRows.push_back(r.data());
    // The fields run in this order: 2 classes, 200 centroids, patch dimension 75, a 10 x 10 scaled
    // image, patch size 5 and step 2, then the table pointers.
    d = {2, 200, 75, 10, 10, 5, 2, centroidRows.data(), weightRows.data(), whiteningMean.data(), whiteningRows.data(),
         featureMean.data(), featureScale.data()};
  }
  // Raw doubles in host byte order with no header or sizes, in the order centroids, weights,
  // whitening mean, whitening rows, feature mean, feature scale. A reader must know the shapes to
  // split the file.
  void Write(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    auto put = [&](const std::vector<double>& v) {
      f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 8));
    };
    for (auto& r : centroids) put(r);
    for (auto& r : weights) put(r);
    put(whiteningMean);
    for (auto& r : whitening) put(r);
    put(featureMean);
    put(featureScale);
  }
};

TEST(FervlOracle, EveryStepMatchesNumpy) {
  const platform_testing::ScopedTempDir temp("fervl_oracle");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  const RandomDictionary dict(7);
  dict.Write(dir + "/dict.bin");
  std::mt19937 rng(11);
  // 10 x 10 RGB pictures (the scaled image is the picture) and a 13 x 9 BGRA one.
  struct Shape {
    uint32_t w, h;
    _ksm_PixelOrder order;
  } shapes[] = {{10, 10, KSM_ORDER_RGB}, {10, 10, KSM_ORDER_RGB}, {10, 10, KSM_ORDER_RGB}, {13, 9, KSM_ORDER_BGRA}};
  int index = 0;
  for (const Shape& s : shapes) {
    // The byte count per pixel for each order gives both the buffer size and the stride of s.w x
    // bpp.
    const int bpp = KsiuBytesPerPixel(s.order);
    std::vector<uint8_t> pixels(s.w * s.h * bpp);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
    // The steps one by one.
    _ksm_Image* rgb = KsiuCreate(static_cast<int>(s.w), static_cast<int>(s.h), KSM_ORDER_RGB);
    // Every pixel order is first converted into an RGB image and then resized to the dictionary's
    // 10 x 10.
    ASSERT_EQ(FeRVL::setRgbColorOrderedBuffToImage(pixels.data(), s.w, s.h, s.w * bpp, s.order, rgb), 0);
    _ksm_Image* scaled = KsiuCreate(10, 10, KSM_ORDER_RGB);
    ASSERT_EQ(KsiuResize(rgb, scaled), 0);
    std::vector<double> patches, whitened, distances, feature, scores, all;
    ASSERT_EQ(FeRVL::createPatches(scaled, dict.d, patches), 0);
    whitened = patches;
    ASSERT_EQ(FeRVL::whitenPatches(dict.d, whitened), 0);
    ASSERT_EQ(FeRVL::calcDistance(whitened, dict.d, distances), 0);
    ASSERT_EQ(FeRVL::cnvPatchesTo4KFeature(distances, dict.d, feature), 0);
    std::vector<double> normalised = feature;
    ASSERT_EQ(FeRVL::normalize4KFeature(dict.d, normalised), 0);
    ASSERT_EQ(FeRVL::calcScores(normalised, dict.d, scores), 0);
    feature.pop_back();  // the bias slot is only set by the normalisation
    // Each picture's steps are joined in a fixed order into one .steps file of doubles. The .rgb
    // file holds the scaled picture.
    for (const auto* v : {&patches, &whitened, &distances, &feature, &normalised, &scores})
      all.insert(all.end(), v->begin(), v->end());
    const std::string name = dir + "/img" + std::to_string(index++);
    std::ofstream(name + ".steps", std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size() * 8));
    std::ofstream img(name + ".rgb", std::ios::binary);
    // Each row is written on its own, 10 pixels x 3 bytes = 30, through the row pointer, so any
    // padding between image rows is left out.
    for (int y = 0; y < 10; ++y) img.write(reinterpret_cast<const char*>(KsiuGetConstPointer(scaled, 0, y)), 30);
    img.close();
    // The whole classification gives the same two scores, negatives of each other.
    std::vector<double> direct;
    ASSERT_EQ(FeRVLClassify(pixels.data(), s.w, s.h, s.w * bpp, s.order, &dict.d, direct), 0);
    ASSERT_EQ(direct.size(), 2u);
    // The one-call classification must match the stepwise score exactly, not just nearly.
    EXPECT_EQ(direct[0], scores[0]);
    EXPECT_EQ(direct[1], -direct[0]);
    KsiuDispose(&rgb);
    KsiuDispose(&scaled);
  }
  // The script reads the directory, and stderr is merged into the output so its errors show up.
  // The test passes only on exit status 0 and output of exactly "ok\n".
  FILE* pipe = popen(("/usr/bin/python3 " PROJECT_SOURCE_ROOT "/pmlib/tests/oracle/fervl_oracle.py '" + dir + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof(buf), pipe)) out += buf;
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out, "ok\n");
}

}  // namespace
