// Planted part detectors for the locator tests: 17 x 17 packed kind-8 trees that
// accept a window only when a dark blob sits at one pixel of it (the pixel darker than
// eight points four pixels around it), and part-search models that take the geometry
// of a compiled-in model (or a synthetic one) with such trees in every entry.
#pragma once

#include <cmath>
#include <vector>

#include "face/model_builder.h"
#include "face/model_catalogue.h"
#include "face/tests/scan_test_models.h"

namespace parts_test {

constexpr int kSide = 17;

// A blob detector centred on window pixel (cx, cy); ring points that fall outside
// the window are left out.
inline bool BlobTree(int cx, int cy, ClassifierTree* out) {
  std::vector<LutNode> nodes;
  const int dirs[8][2] = {{4, 0}, {-4, 0}, {0, 4}, {0, -4}, {3, 3}, {-3, 3}, {3, -3}, {-3, -3}};
  for (const auto& d : dirs) {
    const int x = cx + d[0], y = cy + d[1];
    if (x < 0 || y < 0 || x >= kSide || y >= kSide) continue;
    nodes.push_back(scan_test::Test(scan_test::Packed(x, y, 0, kSide), scan_test::Packed(cx, cy, 0, kSide), 40, 10));
  }
  scan_test::RequireAll(nodes, 10);
  TreeBuilder b(kSide, true, 16384, 0);
  b.Add(-1, 1, 8, nodes);
  return b.Build(out);
}

// A tree that rejects every window.
inline bool NothingTree(ClassifierTree* out) {
  std::vector<LutNode> nodes = {scan_test::Test(0, 0, 0, 1)};
  nodes[0].rejectBelow = 1000;
  TreeBuilder b(kSide, true, 16384, 0);
  b.Add(-1, 1, 8, nodes);
  return b.Build(out);
}

// The window pixel of an anchor fraction: the reported point is window + 17 f, the
// centre of pixel 17 f - 0.5.
inline int AnchorPixel(float f) {
  const int p = static_cast<int>(std::lround(kSide * f - 0.5f));
  return p < 0 ? 0 : p > kSide - 1 ? kSide - 1 : p;
}

// A part-search model with planted trees; shift(entry) moves an entry's blob pixel
// sideways (so that two bins of one part answer at different places), and an entry
// for which `silent` says so rejects everything.
class PlantedModel {
 public:
  template <class Shift, class Silent>
  PlantedModel(const PartSearchModel& base, const std::vector<PartDetectorEntry>& entries, Shift shift, Silent silent)
      : entries_(entries) {
    model_ = base;
    for (size_t i = 0; i < entries_.size(); ++i) {
      PartDetectorEntry& e = entries_[i];
      const bool ok = silent(static_cast<int>(i))
                          ? NothingTree(&e.model)
                          : BlobTree(AnchorPixel(e.anchorX) + shift(static_cast<int>(i)), AnchorPixel(e.anchorY), &e.model);
      if (!ok) e.model = ClassifierTree{0, nullptr, nullptr, 0, 0, 0};
    }
    model_.entries = entries_.data();
    model_.entryCount = static_cast<int32_t>(entries_.size());
  }
  explicit PlantedModel(const PartSearchModel& base)
      : PlantedModel(base, std::vector<PartDetectorEntry>(base.entries, base.entries + base.entryCount),
                     [](int) { return 0; }, [](int) { return false; }) {}
  ~PlantedModel() {
    for (PartDetectorEntry& e : entries_) DestroyClassifierTree(&e.model);
  }
  PlantedModel(const PlantedModel&) = delete;
  PlantedModel& operator=(const PlantedModel&) = delete;
  const PartSearchModel* Get() const { return &model_; }

 private:
  std::vector<PartDetectorEntry> entries_;
  PartSearchModel model_;
};

}  // namespace parts_test
