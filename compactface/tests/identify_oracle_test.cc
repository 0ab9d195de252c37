// The identification tables against OpenCV's integral3 (upright and tilted) and the
// upright two-rectangle features against scikit-image's haar_like_feature.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "compactface/identify.h"

namespace compactface {
namespace {

TEST(IdentifyOracle, TablesAndUprightFeatures) {
  const int W = 7, H = 6;
  std::mt19937 rng(11);
  std::vector<uint8_t> img(W * H);
  for (auto& v : img) v = uint8_t(rng() % 4);  // small values: every feature stays in -127 .. 127
  const std::string base = "/tmp/identify_oracle_" + std::to_string(getpid());
  const std::string in = base + ".raw", out = base + ".txt";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  }
  const std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT +
                          "/compactface/tests/integral_reference.py " + in + " " + std::to_string(W) +
                          " " + std::to_string(H) + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out);
  std::vector<uint8_t> ii(4 * W * H), tt(4 * W * H);
  buildIntegralImage(img.data(), W, H, ii.data());
  buildTiltedIntegralImage(img.data(), W, H, tt.data());
  for (const std::vector<uint8_t>* table : {&ii, &tt}) {
    std::string line;
    std::getline(f, line);
    std::istringstream row(line);
    for (int i = 0; i < W * H; ++i) {
      int64_t want;
      row >> want;
      int32_t got;
      std::memcpy(&got, table->data() + 4 * i, 4);
      ASSERT_EQ(got, want) << (table == &ii ? "upright " : "tilted ") << i % W << "," << i / W;
    }
  }
  // Each two-rectangle feature as a record: the second rectangle plus the first with
  // weight -1 (scikit-image subtracts the first from the second), divisor 1.
  int features = 0;
  int a0r, a0c, a1r, a1c, b0r, b0c, b1r, b1c, want;
  while (f >> a0r >> a0c >> a1r >> a1c >> b0r >> b0c >> b1r >> b1c >> want) {
    uint8_t r[16] = {};
    r[0] = 1, r[1] = uint8_t(int8_t(-1)), r[2] = 1;
    r[4] = uint8_t(b0c), r[5] = uint8_t(b0r), r[6] = uint8_t(b1c - b0c + 1), r[7] = uint8_t(b1r - b0r + 1);
    r[8] = uint8_t(a0c), r[10] = uint8_t(a0r), r[12] = uint8_t(a1c - a0c + 1), r[14] = uint8_t(a1r - a0r + 1);
    // Features round by v + 0.5 truncated towards zero: -1 is stored as 0, -2 as -1.
    const int rounded = int(float(want) + 0.5f);
    ASSERT_EQ(rectFeature(ii.data(), W, r, 0, 0, false), rounded)
        << a0r << " " << a0c << " " << a1r << " " << a1c << " / " << b0r << " " << b0c;
    ++features;
  }
  EXPECT_GT(features, 100);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace
}  // namespace compactface
