// Boosted training of Lut stages for the compact face detector.
//
// A stage is a run of Lut elements (two pixel-pair differences, two thresholds each, a
// 9-entry table) with cumulative reject thresholds, as the detector's kind-34 and 35
// nodes hold them. Training is real boosting over the table cells; every vote and every
// running sum is computed with the detector's own node code on 20 x 20 windows, so the
// trainer and the detector agree bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/node_kinds.h"

namespace facetrain {

using Window = std::array<uint8_t, 400>;

struct StageSettings {
  int elements = 100;          // number of elements of the stage
  int candidates = 300;        // random features tried per element
  double missBudget = 0.01;    // share of the stage's positives its thresholds may reject
  int negativeTarget = 6000;   // negatives kept in training
  bool mirrorPositions = false;  // also fill the second position set with mirrored positions
};

// A chain of stages evaluated one after the other, each starting from the sum of the
// previous one (restart 0), as in the blobs the trainer writes.
struct Chain {
  std::vector<compactface::NodeDesc> nodes;
};

// A chain encoded once for fast evaluation with the detector's node code.
class CompiledChain {
 public:
  explicit CompiledChain(const Chain& chain);
  // Running sum after the whole chain, or INT32_MIN when a stage rejects the window.
  int32_t Evaluate(const uint8_t* window) const;

 private:
  std::vector<std::vector<uint8_t>> bytes_;
  std::vector<compactface::NodeRef> refs_;
};

// Supplies negative windows that pass a chain: hard negatives for the next element.
class NegativeSource {
 public:
  virtual ~NegativeSource() = default;
  virtual std::vector<Window> Mine(const CompiledChain& chain, size_t wanted, std::mt19937& rng) = 0;
};

// Trains one stage that continues `prefix` (whose sums start every window) and appends it
// to the chain. Positives that the prefix rejects are ignored.
compactface::NodeDesc TrainStage(Chain& prefix, const std::vector<Window>& positives,
                                 NegativeSource& negatives, const StageSettings& settings,
                                 std::mt19937& rng, int kind, int scoreUnit);

// Mirror image of a window position (column c -> 19 - c).
inline uint16_t MirrorPosition(uint16_t p) { return uint16_t((p / 20) * 20 + 19 - p % 20); }

}  // namespace facetrain
