// Hand-made test models for the scanner tests: trees whose nodes respond to planted
// patterns (a dark disc, a dark bar at three tilts) and trees of random nodes.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "face/model_builder.h"
#include "face/model_validator.h"

namespace scan_test {

// A packed offset of channel c at (x, y) in a window of the given side.
inline uint16_t Packed(int x, int y, int c, int side) { return static_cast<uint16_t>((y * side + x) * 4 + c); }

// Lut node that adds `score` when window[a] - window[b] > t.
inline LutNode Test(uint16_t a, uint16_t b, int16_t t, int16_t score) { return LutNode{a, b, score, 0, t, 32767, INT32_MIN}; }

// Sets the fourth node of each block (and the last) to require `need` by then.
inline void RequireAll(std::vector<LutNode>& nodes, int perNode) {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (i % 4 == 3 || i + 1 == nodes.size()) nodes[i].rejectBelow = perNode * static_cast<int>(i + 1);
}

// Dark disc of radius 5 to 7 (window pixels) at the centre of a 20 x 20 packed
// window: the centre and four points at radius 5 are darker than four points at
// radius 7, so the window fixes the disc's place and size.
inline bool DiscTree(ClassifierTree* out) {
  const int side = 20, c = 10;
  std::vector<LutNode> nodes;
  const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : dirs) {
    const uint16_t bright = Packed(c + 7 * d[0], c + 7 * d[1], 0, side);
    nodes.push_back(Test(bright, Packed(c + 5 * d[0], c + 5 * d[1], 0, side), 60, 10));
    nodes.push_back(Test(bright, Packed(c, c, 0, side), 60, 10));
  }
  RequireAll(nodes, 10);
  TreeBuilder b(side, true, 8192, 0);
  b.Add(-1, 1, 8, nodes);
  return b.Build(out);
}

// Dark bar of thickness ~3 through the window centre, tilted by 0, -20 or +20 degrees
// (poses 1, 16, 31 of rotations 0, 1, 2): points on the bar darker than points 5
// pixels to the side of it.
inline std::vector<LutNode> BarNodes(double degrees) {
  const int side = 20;
  const double a = degrees * M_PI / 180, c = 9.5;
  std::vector<LutNode> nodes;
  for (int t : {-7, -5, 5, 7}) {
    const double px = c + t * std::cos(a), py = c + t * std::sin(a);
    const double ox = px - 5 * std::sin(a), oy = py + 5 * std::cos(a);
    nodes.push_back(Test(Packed(static_cast<int>(std::lround(ox)), static_cast<int>(std::lround(oy)), 0, side),
                         Packed(static_cast<int>(std::lround(px)), static_cast<int>(std::lround(py)), 0, side), 60, 25));
  }
  RequireAll(nodes, 25);
  return nodes;
}

inline bool BarTree(ClassifierTree* out) {
  TreeBuilder b(20, true, 8192, 0);
  // Root: the centre is darker than the corners.
  const int s = 20;
  std::vector<LutNode> root = {Test(Packed(1, 1, 0, s), Packed(10, 10, 0, s), 40, 1), Test(Packed(18, 1, 0, s), Packed(10, 10, 0, s), 40, 1),
                               Test(Packed(1, 18, 0, s), Packed(10, 10, 0, s), 40, 1), Test(Packed(18, 18, 0, s), Packed(10, 10, 0, s), 40, 1)};
  RequireAll(root, 1);
  b.Add(-1, 1, 8, root);
  b.Add(0, 1, 8, BarNodes(0), 0, true);
  b.Add(0, 16, 8, BarNodes(-20), 0, true);
  b.Add(0, 31, 8, BarNodes(20), 0, true);
  return b.Build(out);
}

// Random valid nodes of one kind over a window of `side` (packed or plain).
inline uint16_t RandomOffset(std::mt19937& rng, int side, bool packed) {
  if (!packed) return static_cast<uint16_t>(rng() % (side * side));
  const int c = static_cast<int>(rng() % 4);
  const int reach = side - (1 << c);
  return Packed(static_cast<int>(rng() % (reach + 1)), static_cast<int>(rng() % (reach + 1)), c, side);
}

// Root kind 2 (never rejects); three children: kind 8 with a loose rejection, a
// mirror-off / mirror-on lut pair; margins and restarts mixed.
inline bool RandomTree(std::mt19937& rng, int side, bool packed, ClassifierTree* out) {
  TreeBuilder b(side, packed, 8192, 0);
  std::vector<TwoStepNode> root(6);
  for (TwoStepNode& n : root)
    n = TwoStepNode{RandomOffset(rng, side, packed), RandomOffset(rng, side, packed), static_cast<int16_t>(rng() % 40),
                    static_cast<int16_t>(rng() % 40), static_cast<int16_t>(rng() % 60 - 30), static_cast<int16_t>(rng() % 60 - 30)};
  b.Add(-1, 1, 2, root);
  std::vector<LutNode> lut(7);
  for (LutNode& n : lut)
    n = LutNode{RandomOffset(rng, side, packed), RandomOffset(rng, side, packed), static_cast<int16_t>(rng() % 50 - 10), 0,
                static_cast<int16_t>(rng() % 60 - 30), 0, -60};
  b.Add(0, 1, 8, lut, -20, false);
  std::vector<MirrorLutNode> ml(5);
  for (MirrorLutNode& n : ml) {
    n.a = RandomOffset(rng, side, packed);
    n.b = RandomOffset(rng, side, packed);
    n.ma = packed ? MirrorPackedPixelIndex(n.a, side) : MirrorPixelIndex(n.a, side);
    n.mb = packed ? MirrorPackedPixelIndex(n.b, side) : MirrorPixelIndex(n.b, side);
    n.s1 = static_cast<int16_t>(rng() % 50 - 10);
    n.s2 = 0;
    n.t1 = static_cast<int16_t>(rng() % 60 - 30);
    n.t2 = 0;
    n.rejectBelow = -40;
  }
  const int twin = b.Add(0, 16, 11, ml, -15, true);
  b.AddMirrorOn(0, 31, 12, twin, -15, true);
  return b.Build(out);
}

}  // namespace scan_test
