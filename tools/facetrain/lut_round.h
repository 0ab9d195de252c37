// One round of real AdaBoost over kind-8 Lut nodes, shared by the face engine's trainers.
// A node reads two bytes a and b of a packed window; its two thresholds cut d = w[a] -
// w[b] into three cells, each scoring half the log odds of its weighted positives and
// negatives (clamped to ±1.9). Differences fall into 128 cells of four steps, so a
// threshold sits between cells. Scores are stored in `scale` units per 1.0; the first
// cell's constant is left to the stage bias.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "face/weak_learner.h"

namespace facetrain {

constexpr int kLutCells = 128;
inline int LutCellOf(int d) { return (d + 256) >> 2; }
inline int16_t LutThresholdAt(int k) { return int16_t(k * 4 - 257); }

// Packed offsets (four channels interleaved) whose 2^channel block lies inside a
// side x side window.
inline std::vector<uint16_t> LutValidOffsets(int side, int channel) {
  std::vector<uint16_t> out;
  const int width = 1 << channel;
  for (int y = 0; y + width <= side; ++y)
    for (int x = 0; x + width <= side; ++x) out.push_back(uint16_t((y * side + x) * 4 + channel));
  return out;
}

// The round's weights: positives by exp(-f), negatives by exp(f), each class summing
// to one half. S has `w` (a pointer to the packed window), `acc` and `f`.
template <class S>
void LutWeights(const std::vector<S>& pos, const std::vector<S>& neg, std::vector<double>& wp,
                std::vector<double>& wn) {
  wp.resize(pos.size());
  wn.resize(neg.size());
  double tp = 0, tn = 0;
  for (size_t k = 0; k < pos.size(); ++k) tp += wp[k] = std::exp(-pos[k].f);
  for (size_t k = 0; k < neg.size(); ++k) tn += wn[k] = std::exp(neg[k].f);
  for (double& w : wp) w /= 2 * tp;
  for (double& w : wn) w /= 2 * tn;
}

// The best split of the pair (a, b); replaces `best` (and its first cell's constant
// `bestH0`) when its Z is below `bestZ`.
template <class S>
void TryLutPair(const std::vector<S>& pos, const std::vector<S>& neg, const std::vector<double>& wp,
                const std::vector<double>& wn, uint16_t a, uint16_t b, int scale, double& bestZ,
                LutNode& best, double& bestH0) {
  double hp[kLutCells] = {}, hn[kLutCells] = {};
  for (size_t k = 0; k < pos.size(); ++k) hp[LutCellOf(int((*pos[k].w)[a]) - int((*pos[k].w)[b]))] += wp[k];
  for (size_t k = 0; k < neg.size(); ++k) hn[LutCellOf(int((*neg[k].w)[a]) - int((*neg[k].w)[b]))] += wn[k];
  double cp[kLutCells + 1] = {}, cn[kLutCells + 1] = {};
  for (int k = 0; k < kLutCells; ++k) {
    cp[k + 1] = cp[k] + hp[k];
    cn[k + 1] = cn[k] + hn[k];
  }
  for (int k1 = 1; k1 < kLutCells; ++k1) {
    const double z0 = std::sqrt(cp[k1] * cn[k1]);
    if (z0 >= bestZ) continue;
    for (int k2 = k1 + 1; k2 < kLutCells; ++k2) {
      const double p1 = cp[k2] - cp[k1], n1 = cn[k2] - cn[k1];
      const double p2 = cp[kLutCells] - cp[k2], n2 = cn[kLutCells] - cn[k2];
      const double z = z0 + std::sqrt(p1 * n1) + std::sqrt(p2 * n2);
      if (z < bestZ) {
        bestZ = z;
        const double eps = 1e-5;
        auto h = [&](double p, double n) { return std::clamp(0.5 * std::log((p + eps) / (n + eps)), -1.9, 1.9); };
        const double h0 = h(cp[k1], cn[k1]), h1 = h(p1, n1), h2 = h(p2, n2);
        best.a = a;
        best.b = b;
        best.t1 = LutThresholdAt(k1);
        best.t2 = LutThresholdAt(k2);
        best.s1 = int16_t(std::lround((h1 - h0) * scale));
        best.s2 = int16_t(std::lround((h2 - h1) * scale));
        bestH0 = h0;
      }
    }
  }
}

// Adds the chosen node's vote to a sample's sums: its integer score to `acc`, the
// score with the first cell's constant to `f`.
template <class S>
void LutVote(S& s, const LutNode& n, double h0, int scale) {
  const int d = int((*s.w)[n.a]) - int((*s.w)[n.b]);
  const int v = (d > n.t1 ? n.s1 : 0) + (d > n.t2 ? n.s2 : 0);
  s.acc += v;
  s.f += v / double(scale) + h0;
}

}  // namespace facetrain
