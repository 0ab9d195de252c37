/*
 * Trains one boosted Lut stage of the compact detector and runs chains through the detector's own
 * node code. CompiledChain encodes each node once and keeps NodeRefs pointing into its own byte
 * vectors; Evaluate passes the running sum from node to node and stops at the first rejection.
 * TrainStage scores positives and mined negatives through the prefix. For each element it keeps
 * the best of random features, turns its 9 cells into a table and votes with a one-element encoded
 * node. It then sets the cumulative reject threshold and drops windows below it, mining more
 * negatives through prefix plus partial node when they run short.
 */
#include "tools/facetrain/boosting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "compactface/bytes.h"
#include "compactface/node_kinds.h"

namespace facetrain {

using compactface::ElementDesc;
using compactface::NodeDesc;
using compactface::NodeRef;

namespace {


// Each difference against its two thresholds gives 0 to 2, so the cell is 0 to 8; e.g. d1 = 10
// with t 0 = -5 and t 1 = 20 gives 1, d2 = 50 with t 2 = 0 and t 3 = 30 gives 2, so the cell is 3
// + 2 = 5.
inline int Cell(const uint8_t* w, const ElementDesc& e) {
  const int d1 = int(w[e.pos[0]]) - int(w[e.pos[1]]);
  const int d2 = int(w[e.pos[2]]) - int(w[e.pos[3]]);
  return 3 * ((d1 > e.t[0]) + (d1 > e.t[1])) + (d2 > e.t[2]) + (d2 > e.t[3]);
}

// Positions index the 20 x 20 window (row p / 20, column p % 20); each upper threshold is the
// lower plus 4 to 45, so the pair is always ascending, as Cell needs; table and r are left for the
// caller.
ElementDesc RandomFeature(std::mt19937& rng) {
  std::uniform_int_distribution<int> pos(0, 399), near(-6, 6), low(-40, 5), gap(4, 45);
  ElementDesc e;
  for (int pair = 0; pair < 2; ++pair) {
    const int p = pos(rng);
    // the second pixel of a pair lies within a few pixels of the first half the time
    int q = pos(rng);
    if (rng() & 1) {
      const int r = std::clamp(p / 20 + near(rng), 0, 19), c = std::clamp(p % 20 + near(rng), 0, 19);
      q = r * 20 + c;
    }
    e.pos[2 * pair] = uint16_t(p);
    e.pos[2 * pair + 1] = uint16_t(q);
    const int t = low(rng);
    e.t[2 * pair] = int16_t(t);
    e.t[2 * pair + 1] = int16_t(t + gap(rng));
  }
  return e;
}

}  // namespace

// refs_ hold pointers into bytes_, so each ref stays usable only as long as this object's bytes_
// does.
CompiledChain::CompiledChain(const Chain& chain) {
  for (const NodeDesc& n : chain.nodes) {
    bytes_.push_back(compactface::EncodeElements(n.kind, n.elements));
  }
  for (size_t i = 0; i < chain.nodes.size(); ++i) {
    const NodeDesc& n = chain.nodes[i];
    refs_.push_back(NodeRef{n.kind, int32_t(n.elements.size()), n.bias, bytes_[i].data()});
  }
}

// An empty chain returns 0; the first kRejected is returned at once without running the rest.
int32_t CompiledChain::Evaluate(const uint8_t* window) const {
  int32_t sum = 0;
  for (const NodeRef& n : refs_) {
    sum = n.Evaluate(window, sum);
    if (sum == compactface::kRejected) return sum;
  }
  return sum;
}

NodeDesc TrainStage(Chain& prefix, const std::vector<Window>& positivesIn, NegativeSource& source,
                    const StageSettings& settings, std::mt19937& rng, int kind, int scoreUnit) {
  // Prefix sums of the positives; the rejected ones are not this stage's business.
  const CompiledChain compiledPrefix(prefix);
  std::vector<const Window*> pos;
  std::vector<int32_t> posSum;
  for (const Window& w : positivesIn) {
    const int32_t s = compiledPrefix.Evaluate(w.data());
    if (s != compactface::kRejected) {
      pos.push_back(&w);
      posSum.push_back(s);
    }
  }
  // Mined negatives pass the prefix, so their prefix sums are real starting sums, like the
  // surviving positives'.
  std::vector<Window> neg = source.Mine(compiledPrefix, size_t(settings.negativeTarget), rng);
  std::vector<int32_t> negSum;
  for (const Window& w : neg) negSum.push_back(compiledPrefix.Evaluate(w.data()));

  NodeDesc node;
  node.kind = kind;
  const size_t initialPositives = pos.size();
  size_t rejectedPositives = 0;
  // Float scores of the boosting, separate from the integer sums that carry the prefix.
  std::vector<double> posF(pos.size(), 0.0), negF(neg.size(), 0.0);
  std::vector<uint8_t> cells;

  int mineAgainAt = 0;  // after a poor mining pass, the next one waits 25 elements
  for (int i = 0; i < settings.elements; ++i) {
    // Top up the negatives with windows that pass everything so far.
    if (neg.size() < size_t(settings.negativeTarget) / 4 && i >= mineAgainAt) {
      Chain current = prefix;
      current.nodes.push_back(node);
      const CompiledChain compiled(current);
      std::vector<Window> more = source.Mine(compiled, size_t(settings.negativeTarget) - neg.size(), rng);
      if (more.size() < size_t(settings.negativeTarget) / 20) mineAgainAt = i + 25;
      for (Window& w : more) {
        negSum.push_back(compiled.Evaluate(w.data()));
        neg.push_back(w);
        negF.push_back(0.0);
      }
    }
    std::vector<double> wp(pos.size()), wn(neg.size());
    double totalP = 0, totalN = 0;
    // Positives weigh exp(-F) and negatives exp(F), each class normalised to a total of 1/2; the
    // 1e-300 floor covers an empty negative set.
    for (size_t k = 0; k < pos.size(); ++k) totalP += wp[k] = std::exp(-posF[k]);
    for (size_t k = 0; k < neg.size(); ++k) totalN += wn[k] = std::exp(negF[k]);
    for (double& w : wp) w /= 2 * totalP;
    for (double& w : wn) w /= 2 * std::max(totalN, 1e-300);

    ElementDesc best;
    double bestZ = 1e300;
    // Z sums sqrt(Wp * Wn) over the cells, lower meaning better separated; a cell's vote is half
    // the log ratio clamped to ±2, e.g. cp 0.2, cn 0.05 gives 0.693, which is 693 with a scoreUnit
    // of 1000.
    for (int c = 0; c < settings.candidates; ++c) {
      const ElementDesc f = RandomFeature(rng);
      double cp[9] = {}, cn[9] = {};
      for (size_t k = 0; k < pos.size(); ++k) cp[Cell(pos[k]->data(), f)] += wp[k];
      for (size_t k = 0; k < neg.size(); ++k) cn[Cell(neg[k].data(), f)] += wn[k];
      double z = 0;
      for (int j = 0; j < 9; ++j) z += std::sqrt(cp[j] * cn[j]);
      if (z < bestZ) {
        bestZ = z;
        best = f;
        const double eps = 1e-4;
        for (int j = 0; j < 9; ++j) {
          const double h = std::clamp(0.5 * std::log((cp[j] + eps) / (cn[j] + eps)), -2.0, 2.0);
          best.table[j] = int16_t(std::lround(h * scoreUnit));
        }
      }
    }
    if (settings.mirrorPositions) {
      for (int k = 0; k < 4; ++k) best.pos[4 + k] = MirrorPosition(best.pos[k]);
    }
    // Votes through the detector's own code.
    const std::vector<uint8_t> encoded = compactface::EncodeElements(31, {best});
    const NodeRef vote{31, 1, 0, encoded.data()};
    for (size_t k = 0; k < pos.size(); ++k) {
      const int32_t v = vote.Evaluate(pos[k]->data(), 0);
      posSum[k] += v;
      posF[k] += double(v) / scoreUnit;
    }
    for (size_t k = 0; k < neg.size(); ++k) {
      const int32_t v = vote.Evaluate(neg[k].data(), 0);
      negSum[k] += v;
      negF[k] += double(v) / scoreUnit;
    }
    // Cumulative reject threshold: at most missBudget * (i + 1) / n of the stage's
    // positives are rejected by element i or before.
    const size_t allowed = size_t(settings.missBudget * double(initialPositives) * (i + 1) / settings.elements);
    const size_t more = allowed > rejectedPositives ? allowed - rejectedPositives : 0;
    std::vector<int32_t> sorted = posSum;
    std::sort(sorted.begin(), sorted.end());
    best.r = sorted.empty() ? INT32_MIN : sorted[std::min(more, sorted.size() - 1)];
    node.elements.push_back(best);

    // Compacts the three parallel vectors in place, keeping order; the same test on negatives is
    // what removes them.
    auto keepIf = [&](auto& windows, auto& sums, auto& scores) {
      size_t out = 0;
      for (size_t k = 0; k < sums.size(); ++k) {
        if (sums[k] < best.r) continue;
        windows[out] = windows[k];
        sums[out] = sums[k];
        scores[out] = scores[k];
        ++out;
      }
      const size_t dropped = sums.size() - out;
      windows.resize(out);
      sums.resize(out);
      scores.resize(out);
      return dropped;
    };
    rejectedPositives += keepIf(pos, posSum, posF);
    keepIf(neg, negSum, negF);
    if ((i + 1) % 25 == 0 || i + 1 == settings.elements) {
      std::fprintf(stderr, "  element %d: positives %zu/%zu, negatives %zu, z %.4f\n", i + 1,
                   pos.size(), initialPositives, neg.size(), bestZ);
    }
  }
  // Appending to prefix lets the next stage's call continue from this one.
  prefix.nodes.push_back(node);
  return node;
}

}  // namespace facetrain
