// A drawn upright face (dark discs at the locator's four part places) and a detector
// tree that accepts it, for the tests that run the engine on such a face.
#pragma once

#include <vector>

#include "face/model_builder.h"
#include "face/tests/drawn_face.h"
#include "face/tests/scan_test_models.h"

namespace drawn_face {

// Part places of an upright face (eyes, nose, mouth), as fractions of its box.
constexpr float kParts[4][2] = {{53.5f / 169, 66.05f / 169},
                                {114.5f / 169, 66.05f / 169},
                                {84.0f / 169, 100.05f / 169},
                                {84.0f / 169, 134.05f / 169}};

// A face of `side` pixels whose box starts at (bx, by), on the textured background.
inline Picture DrawFace(int width, int height, float bx, float by, float side) {
  Picture p = Blank(width, height);
  for (const auto& part : kParts) Disc(p, bx + part[0] * side - 0.5f, by + part[1] * side - 0.5f, 2.8f * side / 72);
  return p;
}

// A 20 x 20 packed tree that accepts a window whose eyes and mouth (at the part places
// above) are darker than points three pixels beside them.
inline bool DrawnFaceTree(ClassifierTree* out) {
  using scan_test::Packed;
  using scan_test::Test;
  auto at = [](int x, int y) { return Packed(x, y, 0, 20); };
  std::vector<LutNode> nodes = {Test(at(6, 4), at(6, 7), 50, 10),    Test(at(3, 7), at(6, 7), 50, 10),
                                Test(at(13, 4), at(13, 7), 50, 10),  Test(at(16, 7), at(13, 7), 50, 10),
                                Test(at(10, 18), at(10, 15), 50, 10), Test(at(6, 15), at(10, 15), 50, 10),
                                Test(at(14, 15), at(10, 15), 50, 10), Test(at(10, 2), at(10, 12), -30, 10)};
  scan_test::RequireAll(nodes, 10);
  TreeBuilder b(20, true, 100, -50);
  b.Add(-1, 1, 8, nodes);
  return b.Build(out);
}

}  // namespace drawn_face
