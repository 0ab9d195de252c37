// Both normalisers on the designed head rendered by an independent numpy renderer at
// yaw +-30 and pitch +-15 degrees, measured against the frontal view with scikit-image's
// PSNR and SSIM (head_reference.py holds the renderer and the thresholds).
// The figures are printed whether or not they pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "compactface/frontalise.h"

namespace compactface {
namespace {

// kGrid is the side of the frontal grid and of each output, kWarp the side of the warped image,
// kImage the side of each rendered pose, and kPoses the number of renders read back.
constexpr int kGrid = 64, kWarp = 128, kImage = 256, kPoses = 7;

// A missing or unreadable file yields an empty vector, which the size assertions below then
// reject.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The script renders the poses into a temporary directory, both normalisers frontalise each pose,
// their outputs are written back, and the script's compare step decides the result.
TEST(FrontaliseOracle, DesignedHeadAgainstFrontalView) {
  const std::string root = PROJECT_SOURCE_ROOT;
  // Adding the process id keeps runs that overlap from sharing one directory.
  const std::string dir = "/tmp/frontalise_oracle_" + std::to_string(getpid());
  const std::string script = "/usr/bin/python3 " + root + "/compactface/tests/head_reference.py ";
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  ASSERT_EQ(std::system((script + "render " + dir).c_str()), 0);

  // The point file holds three float planes, X, Y and Z, of n values each, hence 12 * n bytes and
  // planes starting at byte offsets 0, 4n and 8n.
  const std::vector<uint8_t> points = ReadAll(root + "/tools/facetrain/head/head_points_64.f32");
  const std::vector<uint8_t> depth = ReadAll(root + "/tools/facetrain/head/head_depth_64.u8");
  const int n = kGrid * kGrid;
  ASSERT_EQ(points.size(), size_t(12 * n));
  ASSERT_EQ(depth.size(), size_t(n));
  NormaliserParams p1;
  p1.kind = 1, p1.W1 = p1.H1 = kWarp, p1.W2 = p1.H2 = kGrid, p1.n = n;
  p1.x = points.data(), p1.y = points.data() + 4 * n, p1.z = points.data() + 8 * n;
  NormaliserParams p2 = p1;
  // Kind 2 keeps the grid and warp sizes but reads depth bytes in place of points.
  p2.kind = 2, p2.x = p2.y = p2.z = nullptr, p2.depth = depth.data();
  p2.divisor = 6, p2.offset = -16;  // the head tool's depth bytes
  ASSERT_TRUE(ValidNormaliser(p1));
  ASSERT_TRUE(ValidNormaliser(p2));
  // One block sized for both normalisers is shared by every call.
  std::vector<uint8_t> scratch(NormaliserScratchSize(p2, kImage, kImage) +
                               NormaliserScratchSize(p1, kImage, kImage));

  for (int k = 0; k < kPoses; ++k) {
    const std::vector<uint8_t> image = ReadAll(dir + "/pose_" + std::to_string(k) + ".raw");
    ASSERT_EQ(image.size(), size_t(kImage * kImage));
    // Four points per pose, read in the order the frontalise calls take them.
    std::ifstream partsFile(dir + "/parts_" + std::to_string(k) + ".txt");
    FacePoint pt[4];
    for (FacePoint& q : pt) partsFile >> q.x >> q.y;
    for (const NormaliserParams* p : {&p1, &p2}) {
      std::vector<uint8_t> out(size_t(n), 0);
      float angles[3] = {9, 9, 9};
      const auto f = p->kind == 1 ? frontaliseByPointModel : frontaliseByDepthMap;
      ASSERT_EQ(f(out.data(), kGrid, kGrid, kGrid, image.data(), kImage, kImage, kImage, pt[0], pt[1],
                  pt[2], pt[3], angles, *p, scratch.data(), scratch.size()),
                0u)
          << "pose " << k << " kind " << p->kind;
      // The renders turn the head only in yaw and pitch, so the returned roll must be exactly 0.
      EXPECT_EQ(angles[0], 0.0f);
      WriteAll(dir + "/kind" + std::to_string(p->kind) + "_" + std::to_string(k) + ".raw", out);
    }
  }
  EXPECT_EQ(std::system((script + "compare " + dir).c_str()), 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace compactface
