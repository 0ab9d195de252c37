// Planted-pattern dictionaries for the detector tests, in the tree shapes of the
// compiled-in dictionaries 4 and 7, and the targets they respond to.
//
// Targets are dark squares (value 10) holding a bright pattern: a bar of 0.8 x 0.15
// of the side through the centre, rolled by 0 or +-20 degrees, or a disc of radius
// 0.3 of the side. A zero border looks like the square, so targets cut by an image
// edge stay recognisable in bordered scans.
//
// Bar tree (shape of dictionary 4): root (centre brighter than the corners) -> views
// with poses 1, 2, 3 (only 1 passes) -> rotations with poses v, v + 15, v + 30 (bars
// at 0, -20 and +20 degrees) -> one restarting leaf each that checks the bar against
// both of its sides. Leaves of poses 1, 16, 31 score 25, 26, 27 per test, so the
// poses have different peak scores.
//
// Disc tree (shape of dictionary 7): root -> views with poses 1, 16, 31 (only 1
// passes) -> two-level branches -> restarting leaves; only the branch of pose 1 holds
// the disc tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "face/model_builder.h"
#include "face/tests/scan_test_models.h"

namespace detector_test {

using scan_test::Packed;
using scan_test::RequireAll;
using scan_test::Test;

constexpr int kSide = 20;
constexpr uint8_t kDark = 10;
constexpr uint8_t kBright = 240;
constexpr int kScoreScale = 100;

// A node table that passes every window with score `each` per node, or rejects all.
inline std::vector<LutNode> Pass(int each = 1) { return {LutNode{0, 0, static_cast<int16_t>(each), 0, -1, 0, INT32_MIN}}; }
inline std::vector<LutNode> Reject() { return {LutNode{0, 0, 0, 0, -1, 0, INT32_MAX}}; }

inline uint16_t At(double x, double y) {
  return Packed(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), 0, kSide);
}

// Points on a bar rolled by `degrees` brighter than the points 4.5 pixels to one side
// (both sides when strict); when strict also brighter than the two points just beyond
// the bar's ends, which keeps windows much smaller than the target out.
inline std::vector<LutNode> BarTests(double degrees, bool strict, int score) {
  const double a = degrees * M_PI / 180, c = 9.5;
  std::vector<LutNode> nodes;
  const int along[] = {-7, -5, -3, 3, 5, 7};
  for (int t : along) {
    const double px = c + t * std::cos(a), py = c + t * std::sin(a);
    for (int side : {1, -1}) {
      if (!strict && side < 0) continue;
      const double ox = px - 4.5 * side * std::sin(a), oy = py + 4.5 * side * std::cos(a);
      nodes.push_back(Test(At(px, py), At(ox, oy), 60, static_cast<int16_t>(score)));
    }
  }
  if (strict) {
    for (double t : {-9.5, 9.5}) {
      const double inner = t < 0 ? -5 : 5;
      nodes.push_back(Test(At(c + inner * std::cos(a), c + inner * std::sin(a)), At(c + t * std::cos(a), c + t * std::sin(a)),
                           60, static_cast<int16_t>(score)));
    }
  }
  RequireAll(nodes, score);
  return nodes;
}

// Centre brighter than the four corners.
inline std::vector<LutNode> CentreBright() {
  const uint16_t centre = At(9.5, 9.5);
  std::vector<LutNode> nodes = {Test(centre, At(1, 1), 40, 1), Test(centre, At(18, 1), 40, 1),
                                Test(centre, At(1, 18), 40, 1), Test(centre, At(18, 18), 40, 1)};
  RequireAll(nodes, 1);
  return nodes;
}

// defaultThreshold cancels the half-unit offset of dictionary 4 so that the leaf
// thresholds alone decide.
inline bool BarTree(ClassifierTree* out, int defaultThreshold = -kScoreScale / 2) {
  TreeBuilder b(kSide, true, kScoreScale, defaultThreshold);
  const int root = b.Add(-1, 1, 8, CentreBright());
  const int views[3] = {b.Add(root, 1, 8, Pass()), b.Add(root, 2, 8, Reject()), b.Add(root, 3, 8, Reject())};
  const double rolls[3] = {0, -20, 20};
  for (int v = 0; v < 3; ++v) {
    for (int r = 0; r < 3; ++r) {
      const int pose = v + 1 + 15 * r;
      const int rotation = b.Add(views[v], pose, 8, v == 0 ? BarTests(rolls[r], false, 1) : Reject());
      b.Add(rotation, pose, 8, v == 0 ? BarTests(rolls[r], true, 25 + r) : Reject(), 0, true);
    }
  }
  return b.Build(out);
}

// A bright disc of radius 4 to 8: the centre and four points at radius 3 brighter
// than four points at radius 9 (a disc of radius 6 passes when off by 2 pixels).
inline std::vector<LutNode> DiscTests(int score) {
  std::vector<LutNode> nodes;
  const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : dirs) {
    const uint16_t dark = At(9.5 + 9 * d[0], 9.5 + 9 * d[1]);
    nodes.push_back(Test(At(9.5 + 3 * d[0], 9.5 + 3 * d[1]), dark, 60, static_cast<int16_t>(score)));
    nodes.push_back(Test(At(9.5, 9.5), dark, 60, static_cast<int16_t>(score)));
  }
  RequireAll(nodes, score);
  return nodes;
}

inline bool DiscTree(ClassifierTree* out, int defaultThreshold = 0) {
  TreeBuilder b(kSide, true, kScoreScale, defaultThreshold);
  const int root = b.Add(-1, 1, 8, CentreBright());
  const int poses[3] = {1, 16, 31};
  for (int v = 0; v < 3; ++v) {
    const int view = b.Add(root, poses[v], 8, v == 0 ? DiscTests(1) : Reject());
    for (int k = 0; k < 3; ++k) {
      const int pose = poses[v] + k;
      const int branch = b.Add(view, pose, 8, v == 0 && k == 0 ? Pass() : Reject());
      b.Add(branch, pose, 8, v == 0 && k == 0 ? DiscTests(20) : Reject(), 0, true);
    }
  }
  return b.Build(out);
}

// A gray picture, rows `width` bytes apart.
struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Photo LoadPgm(const std::string& path) {
  Photo p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return p;
  int maxval = 0;
  if (std::fscanf(f, "P5 %d %d %d", &p.width, &p.height, &maxval) == 3 && std::fgetc(f) != EOF && maxval == 255) {
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    if (std::fread(p.pixels.data(), 1, p.pixels.size(), f) != p.pixels.size()) p.pixels.clear();
  }
  std::fclose(f);
  if (p.pixels.empty()) p.width = p.height = 0;
  return p;
}

enum class Shape { kBar, kDisc };

// A target of side `size` whose top-left corner is (x, y); parts outside the photo
// are cut off.
inline void Plant(Photo& p, Shape shape, int x, int y, int size, double rollDegrees = 0) {
  const double a = rollDegrees * M_PI / 180, c = (size - 1) / 2.0;
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      const int px = x + i, py = y + j;
      if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
      const double dx = i - c, dy = j - c;
      bool lit;
      if (shape == Shape::kBar) {
        const double along = dx * std::cos(a) + dy * std::sin(a), across = -dx * std::sin(a) + dy * std::cos(a);
        lit = std::fabs(along) <= 0.4 * size && std::fabs(across) <= 0.075 * size + 0.5;
      } else {
        lit = dx * dx + dy * dy <= 0.09 * size * size;
      }
      p.at(px, py) = lit ? kBright : kDark;
    }
}

}  // namespace detector_test
