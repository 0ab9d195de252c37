// Trains the face engine's detection dictionaries (facetrain --engine): the frontal
// views of dictionary mode 4 at rolls 0 and -20 degrees (poses 1 and 16; pose 31 is the
// mirror image of 16), from the engine's crop that prepare_data.py writes
// (engine_upright.u8, engine_rolled.u8) and hard negatives mined from the face-free
// pictures.
//
// Every window is packed with the scanner's own BuildChannels and every score comes
// from the engine's own learners, so the trainer and the detector agree bit for bit.
// A Lut node is a three-level step function of one difference of block means; the
// boosting is real AdaBoost over those three cells, scaled to the dictionary's score
// unit. The constant of a node's first cell goes into the stage bias, so a stage's
// score is its boosted sum. Stages longer than the training budget end in nodes that
// add nothing and never reject; the last node's rejectBelow places the acceptance
// threshold at the chosen point of the held-back faces' scores.
//
// Dictionary mode 7 (sign-table kinds 28 and 29, their kind-30 twins reading the
// mirrored pairs) is trained the same way with discrete AdaBoost, along its upright and
// rolled chains; its other branches keep the neutral tables.
//
// The four-parts detectors of the two middle yaw bins follow (engine_parts_train.cc), from a
// random stream of their own; --four-parts-only trains them alone.
//
// Output: OUT_DIR/engine_trees.json (the trained trees in the model description's
// format; mode 7 as patches of the neutral tree's nodes), OUT_DIR/engine_manifest.json,
// OUT_DIR/four_parts_trees.json and four_parts_manifest.json.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "face/classifier_model.h"
#include "face/ii_image.h"
#include "face/weak_learner.h"
#include "face/window_scanner.h"
#include "tools/facetrain/lut_round.h"
#include "tools/facetrain/pgm_dir.h"

namespace {

constexpr int kSide = 20;
constexpr int kPackedSize = kSide * kSide * 4;
constexpr int kScoreScale = 8192;    // dictionary mode 4: score units per 1.0
constexpr int kScoreScale7 = 32768;  // dictionary mode 7
using Packed = std::array<uint8_t, kPackedSize>;
using Plain = std::array<uint8_t, kSide * kSide>;

Packed Pack(const uint8_t* px, int stride) {
  Plain plain;
  for (int r = 0; r < kSide; ++r) std::memcpy(&plain[size_t(r) * kSide], px + int64_t(r) * stride, kSide);
  Packed p{};
  WindowScanner::BuildChannels(plain.data(), kSide, kSide, kSide, p.data(), 4 * kSide, kSide);
  return p;
}

Plain Mirrored(const Plain& w) {
  Plain m;
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) m[size_t(r) * kSide + c] = w[size_t(r) * kSide + kSide - 1 - c];
  return m;
}

std::vector<Plain> ReadWindows(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<Plain> windows;
  Plain w;
  while (f.read(reinterpret_cast<char*>(w.data()), w.size())) windows.push_back(w);
  return windows;
}

// Packed offsets whose block lies inside the window, per channel.
std::vector<uint16_t> ValidOffsets(int channel) { return facetrain::LutValidOffsets(kSide, channel); }

struct Stage {
  int kind = 8;  // 8, or 11 for a stage whose mirror-on twin serves the mirrored pose
  std::vector<LutNode> nodes;
  int32_t bias = 0;
  int Evaluate(const uint8_t* w, int start) const {
    LutWeakLearner learner(nodes.data(), int32_t(nodes.size()), false);
    return learner.evaluate(bias, w, start);
  }
  // The same stage reading mirrored pairs, through the mirror-on learner.
  int EvaluateMirrored(const uint8_t* w, int start) const {
    std::vector<MirrorLutNode> table = MirrorTable();
    MirrorOnLutWeakLearner learner(table.data(), int32_t(table.size()));
    return learner.evaluate(bias, w, start);
  }
  std::vector<MirrorLutNode> MirrorTable() const {
    std::vector<MirrorLutNode> table;
    for (const LutNode& n : nodes) {
      MirrorLutNode m;
      m.a = n.a;
      m.b = n.b;
      m.ma = MirrorPackedPixelIndex(n.a, kSide);
      m.mb = MirrorPackedPixelIndex(n.b, kSide);
      m.s1 = n.s1;
      m.s2 = n.s2;
      m.t1 = n.t1;
      m.t2 = n.t2;
      m.rejectBelow = n.rejectBelow;
      table.push_back(m);
    }
    return table;
  }
};

// A kind-8 stage that reads the mirrored pairs of `s` as its own plain pairs.
Stage MirrorStage(const Stage& s) {
  Stage m = s;
  for (LutNode& n : m.nodes) {
    n.a = MirrorPackedPixelIndex(n.a, kSide);
    n.b = MirrorPackedPixelIndex(n.b, kSide);
  }
  return m;
}

struct Picture {
  std::string name;
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

struct Sample {
  const Packed* w;
  int32_t acc;  // running sum inside the stage (start included, bias not)
  double f;     // boosted sum of this stage, for the weights
};

struct BoostSettings {
  int rounds = 64;       // trained nodes (a multiple of four)
  int count = 64;        // nodes of the stage; the rest add nothing
  int candidates = 150;  // random pairs tried per node
  double missBudget = 0.01;
  bool reject = true;    // rejectBelow after every block of four
  size_t negativeTarget = 4000;
};

// Windows that reach a stage, with the start value the stage gets there.
using Reach = std::function<bool(const Packed&, int32_t* start)>;

class Miner {
 public:
  Miner(std::vector<Picture> pictures, bool light) : light_(light) {
    for (auto& p : pictures) {
      views_.push_back(p);
      if (light) continue;
      Picture m = p;  // mirrored
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) m.px[size_t(y) * p.w + x] = p.px[size_t(y) * p.w + p.w - 1 - x];
      views_.push_back(m);
      Picture u = p;  // upside down
      for (int y = 0; y < p.h; ++y) std::memcpy(&u.px[size_t(y) * p.w], &p.px[size_t(p.h - 1 - y) * p.w], p.w);
      views_.push_back(u);
      Picture t;  // transposed
      t.w = p.h;
      t.h = p.w;
      t.px.resize(p.px.size());
      for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) t.px[size_t(y) * t.w + x] = p.px[size_t(x) * p.w + y];
      views_.push_back(t);
    }
  }
  // A sample of the pyramid windows that reach the stage and pass `partial` from
  // there, at window step 2 from a random offset and start scale: the views in a random
  // order, a reservoir over the windows seen until eight times the wanted number have
  // passed. Each level is packed once; a window is its 20 rows of the packed level
  // (block means depend only on the block's pixels, so they equal a packed window's).
  // With `plain` a window is the level's own 20 x 20 pixels, in the first 400 bytes.
  std::vector<std::pair<Packed, int32_t>> Mine(const Reach& reach, const Stage* partial, size_t wanted,
                                               std::mt19937& rng, bool plain = false) {
    std::vector<std::pair<Packed, int32_t>> reservoir;
    uint64_t seen = 0;
    const int offset = int(rng() % 2);
    const float start = 1.0f - 0.159f * float(rng() % 4) / 4.0f;
    std::vector<size_t> order(views_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint8_t> level, packed;
    Packed w;
    for (size_t v : order) {
      const Picture& p = views_[v];
      for (float s = start; s * p.w >= kSide && s * p.h >= kSide; s *= 0.841f) {
        const int lw = int(p.w * s), lh = int(p.h * s);
        if (lw < kSide || lh < kSide) break;
        level.resize(size_t(lw) * lh);
        IIScaleImage(level.data(), lw, lh, lw, p.px.data(), p.w, p.h, p.w);
        if (!plain) {
          packed.assign(size_t(lw) * lh * 4, 0);
          WindowScanner::BuildChannels(level.data(), lw, lh, lw, packed.data(), 4 * lw, lw);
        }
        for (int y = offset; y + kSide <= lh; y += 2) {
          for (int x = offset; x + kSide <= lw; x += 2) {
            for (int r = 0; r < kSide; ++r) {
              if (plain)
                std::memcpy(&w[size_t(r) * kSide], &level[size_t(y + r) * lw + x], kSide);
              else
                std::memcpy(&w[size_t(r) * kSide * 4], &packed[(size_t(y + r) * lw + x) * 4], kSide * 4);
            }
            int32_t st = 0;
            if (!reach(w, &st)) continue;
            if (partial != nullptr && partial->Evaluate(w.data(), st) == kRejectedScore) continue;
            ++seen;
            if (reservoir.size() < wanted) {
              reservoir.emplace_back(w, st);
            } else {
              const uint64_t k = std::uniform_int_distribution<uint64_t>(0, seen - 1)(rng);
              if (k < wanted) reservoir[size_t(k)] = {w, st};
            }
          }
        }
        if (light_) break;
      }
      if (seen >= 8 * wanted) break;
    }
    return reservoir;
  }

 private:
  std::vector<Picture> views_;
  bool light_;
};

struct Feature {
  uint16_t a, b;
};

Feature RandomFeature(const std::vector<uint16_t> offsets[4], std::mt19937& rng) {
  static const int kChannelOdds[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  const int c = kChannelOdds[rng() % 10];
  const std::vector<uint16_t>& o = offsets[c];
  const uint16_t a = o[rng() % o.size()];
  uint16_t b = o[rng() % o.size()];
  if (rng() & 1) {  // a near neighbour half the time
    const int p = a / 4, span = 1 + (6 >> c) + (c > 0);
    const int width = 1 << c;
    const int y = std::clamp(p / kSide + int(rng() % (2 * span + 1)) - span, 0, kSide - width);
    const int x = std::clamp(p % kSide + int(rng() % (2 * span + 1)) - span, 0, kSide - width);
    b = uint16_t((y * kSide + x) * 4 + c);
  }
  if (a == b) b = o[(std::find(o.begin(), o.end(), a) - o.begin() + 1) % o.size()];
  return {a, b};
}

// Differences fall in [-255, 255]; cells are 4 wide, threshold k*4 - 257 separating
// d <= t from d > t at cell k.

// After node i of a rejecting stage: the rejection point that keeps the positives lost
// so far within the stage's share of its miss budget, with the samples below it dropped
// (`rejected` counts the positives lost).
int32_t RejectWithinBudget(std::vector<Sample>& pos, std::vector<Sample>& neg, const BoostSettings& st,
                           size_t positivesIn, int i, size_t& rejected) {
  const size_t allowed = size_t(st.missBudget * double(positivesIn) * (i + 1) / st.rounds);
  const size_t more = allowed > rejected ? allowed - rejected : 0;
  std::vector<int32_t> sorted;
  for (const Sample& s : pos) sorted.push_back(s.acc);
  std::sort(sorted.begin(), sorted.end());
  const int32_t rejectBelow = sorted.empty() ? INT32_MIN : sorted[std::min(more, sorted.size() - 1)];
  auto keep = [&](std::vector<Sample>& v) {
    const size_t n = v.size();
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Sample& s) { return s.acc < rejectBelow; }), v.end());
    return n - v.size();
  };
  rejected += keep(pos);
  keep(neg);
  return rejectBelow;
}

struct Trained {
  Stage stage;
  size_t positivesIn = 0, positivesOut = 0;
};

// Boosts one stage. `pos` start from their prefix sums; `fixedNeg` (if any) are the
// negatives, otherwise `mine` supplies windows that reach the stage and pass it so far.
Trained Boost(const char* label, std::vector<Sample> pos, std::vector<Sample> fixedNeg, Miner* miner,
              const Reach& reach, const BoostSettings& st, std::mt19937& rng) {
  static const std::vector<uint16_t> offsets[4] = {ValidOffsets(0), ValidOffsets(1), ValidOffsets(2),
                                                   ValidOffsets(3)};
  Trained out;
  Stage& stage = out.stage;
  std::deque<Packed> owned;
  std::vector<Sample> neg = fixedNeg;
  auto topUp = [&]() {
    if (miner == nullptr) return size_t(0);
    auto more = miner->Mine(reach, stage.nodes.empty() ? nullptr : &stage, st.negativeTarget - neg.size(), rng);
    for (auto& m : more) {
      owned.push_back(m.first);
      Stage partial = stage;
      partial.bias = 0;
      const int32_t acc = stage.nodes.empty() ? m.second : partial.Evaluate(owned.back().data(), m.second);
      neg.push_back({&owned.back(), acc, 0.0});
    }
    return more.size();
  };
  double h0Sum = 0;
  // Negatives mined at a later node start with the float sum the stage gives them so far.
  auto scoreF = [&](const Packed& w) {
    double f = h0Sum;
    for (const LutNode& n : stage.nodes) {
      const int d = int(w[n.a]) - int(w[n.b]);
      f += ((d > n.t1 ? n.s1 : 0) + (d > n.t2 ? n.s2 : 0)) / double(kScoreScale);
    }
    return f;
  };
  topUp();
  out.positivesIn = pos.size();
  size_t rejected = 0;
  int mineAgainAt = 0;
  for (int i = 0; i < st.rounds; ++i) {
    if (miner != nullptr && neg.size() < st.negativeTarget / 4 && i >= mineAgainAt) {
      const size_t before = neg.size();
      if (topUp() < st.negativeTarget / 20) mineAgainAt = i + 16;
      for (size_t k = before; k < neg.size(); ++k) neg[k].f = scoreF(*neg[k].w);
    }
    if (neg.empty() || pos.empty()) break;
    std::vector<double> wp, wn;
    facetrain::LutWeights(pos, neg, wp, wn);
    double bestZ = 1e300;
    LutNode best{};
    double bestH0 = 0;
    for (int c = 0; c < st.candidates; ++c) {
      const Feature f = RandomFeature(offsets, rng);
      facetrain::TryLutPair(pos, neg, wp, wn, f.a, f.b, kScoreScale, bestZ, best, bestH0);
    }
    best.rejectBelow = INT32_MIN;
    h0Sum += bestH0;
    for (Sample& s : pos) facetrain::LutVote(s, best, bestH0, kScoreScale);
    for (Sample& s : neg) facetrain::LutVote(s, best, bestH0, kScoreScale);
    if (st.reject && i % 4 == 3) {
      best.rejectBelow = RejectWithinBudget(pos, neg, st, out.positivesIn, i, rejected);
    }
    stage.nodes.push_back(best);
    if ((i + 1) % 32 == 0 || i + 1 == st.rounds)
      std::fprintf(stderr, "  %s node %d: positives %zu/%zu, negatives %zu, z %.4f\n", label, i + 1, pos.size(),
                   out.positivesIn, neg.size(), bestZ);
  }
  // The first cells' constants: the bias makes the stage's score its boosted sum.
  stage.bias = int32_t(std::lround(h0Sum * kScoreScale));
  LutNode idle{};
  idle.rejectBelow = INT32_MIN;
  while (int(stage.nodes.size()) < st.count) stage.nodes.push_back(idle);
  stage.nodes.resize(size_t(st.count));
  out.positivesOut = pos.size();
  return out;
}

// ---------------------------------------------------------------------------------
// Sign-table stages (dictionary mode 7): a node tests three differences against three
// thresholds, and the bit of its sign table that the three outcomes select adds or
// subtracts its score; every node may reject. Discrete AdaBoost: the table's bits are
// the majority of the weighted cells, the score the vote's weight.

struct SignStage {
  std::vector<SignTableNode> nodes;
  int32_t bias = 0;
  int Evaluate(const uint8_t* w, int start) const {
    SignTableWeakLearner learner(nodes.data(), int32_t(nodes.size()), false);
    return learner.evaluate(bias, w, start);
  }
};

inline int SignCode(const uint8_t* w, const SignTableNode& n) {
  int code = 0;
  for (int k = 0; k < 3; ++k) code = 2 * code + (int(w[n.pairs[k][0]]) - int(w[n.pairs[k][1]]) > n.t[k]);
  return code;
}

struct SignTrained {
  SignStage stage;
  size_t positivesIn = 0, positivesOut = 0;
};

// `reach` must include the stage trained so far when mining: it is handed the stage.
using SignReach = std::function<bool(const Packed&, int32_t* start, const SignStage* partial)>;

SignTrained BoostSign(const char* label, std::vector<Sample> pos, Miner& miner, const SignReach& reach,
                      const BoostSettings& st, int scale, std::mt19937& rng) {
  static const std::vector<uint16_t> offsets[4] = {ValidOffsets(0), ValidOffsets(1), ValidOffsets(2),
                                                   ValidOffsets(3)};
  SignTrained out;
  SignStage& stage = out.stage;
  std::deque<Packed> owned;
  std::vector<Sample> neg;
  auto topUp = [&]() {
    const Reach r = [&](const Packed& w, int32_t* start) { return reach(w, start, &stage); };
    auto more = miner.Mine(r, nullptr, st.negativeTarget - neg.size(), rng);
    for (auto& m : more) {
      owned.push_back(m.first);
      SignStage partial = stage;
      partial.bias = 0;
      const int32_t acc = partial.Evaluate(owned.back().data(), m.second);
      double f = 0;
      for (const SignTableNode& n : stage.nodes)
        f += ((n.signTable >> SignCode(owned.back().data(), n)) & 1 ? n.score : -n.score) / double(scale);
      neg.push_back({&owned.back(), acc, f});
    }
    return more.size();
  };
  topUp();
  out.positivesIn = pos.size();
  size_t rejected = 0;
  int mineAgainAt = 0;
  for (int i = 0; i < st.rounds; ++i) {
    if (neg.size() < st.negativeTarget / 4 && i >= mineAgainAt) {
      if (topUp() < st.negativeTarget / 20) mineAgainAt = i + 16;
    }
    if (neg.empty() || pos.empty()) break;
    std::vector<double> wp(pos.size()), wn(neg.size());
    double tp = 0, tn = 0;
    for (size_t k = 0; k < pos.size(); ++k) tp += wp[k] = std::exp(-pos[k].f);
    for (size_t k = 0; k < neg.size(); ++k) tn += wn[k] = std::exp(neg[k].f);
    for (double& w : wp) w /= 2 * tp;
    for (double& w : wn) w /= 2 * tn;
    double bestErr = 1.0;
    SignTableNode best{};
    for (int c = 0; c < st.candidates; ++c) {
      SignTableNode n{};
      for (int k = 0; k < 3; ++k) {
        const Feature f = RandomFeature(offsets, rng);
        n.pairs[k][0] = f.a;
        n.pairs[k][1] = f.b;
        // a threshold at the difference of a random positive, so both sides are used
        const Packed& w = *pos[rng() % pos.size()].w;
        n.t[k] = int16_t(int(w[f.a]) - int(w[f.b]) - int(rng() % 2));
      }
      double cp[8] = {}, cn[8] = {};
      for (size_t k = 0; k < pos.size(); ++k) cp[SignCode(pos[k].w->data(), n)] += wp[k];
      for (size_t k = 0; k < neg.size(); ++k) cn[SignCode(neg[k].w->data(), n)] += wn[k];
      double err = 0;
      uint8_t table = 0;
      for (int j = 0; j < 8; ++j) {
        if (cp[j] >= cn[j]) table |= uint8_t(1 << j);
        err += std::min(cp[j], cn[j]);
      }
      if (err < bestErr) {
        bestErr = err;
        n.signTable = table;
        best = n;
      }
    }
    const double e = std::clamp(bestErr, 1e-4, 0.4999);
    const double alpha = std::min(0.5 * std::log((1 - e) / e), 32000.0 / scale);
    best.score = int16_t(std::lround(alpha * scale));
    best.rejectBelow = INT32_MIN;
    auto vote = [&](Sample& s) {
      const int v = (best.signTable >> SignCode(s.w->data(), best)) & 1 ? best.score : -best.score;
      s.acc += v;
      s.f += v / double(scale);
    };
    for (Sample& s : pos) vote(s);
    for (Sample& s : neg) vote(s);
    if (st.reject) {
      best.rejectBelow = RejectWithinBudget(pos, neg, st, out.positivesIn, i, rejected);
    }
    stage.nodes.push_back(best);
    if ((i + 1) % 32 == 0 || i + 1 == st.rounds)
      std::fprintf(stderr, "  %s node %d: positives %zu/%zu, negatives %zu, error %.4f\n", label, i + 1, pos.size(),
                   out.positivesIn, neg.size(), bestErr);
  }
  SignTableNode idle{};
  idle.signTable = 0xFF;
  idle.rejectBelow = INT32_MIN;
  while (int(stage.nodes.size()) < st.count) stage.nodes.push_back(idle);
  stage.nodes.resize(size_t(st.count));
  out.positivesOut = pos.size();
  return out;
}

// ---------------------------------------------------------------------------------
// Grid stages (dictionaries 10 and 11): a node reads two differences of the plain
// 20 x 20 window, cuts each into three cells at two thresholds and adds the score of
// its 3 x 3 cell, half the log odds of the cell's weighted positives and negatives
// (clamped to +-1.9, within 16 bits at 8192 units per 1.0). The window is checked
// after every node; rejectBelow is set after every fourth.

struct GridStage {
  std::vector<GridNode> nodes;
  int32_t bias = 0;
  int Evaluate(const uint8_t* w, int start) const {
    GridWeakLearner learner(nodes.data(), int32_t(nodes.size()), false);
    return learner.evaluate(bias, w, start);
  }
};

inline uint16_t MirrorPlain(uint16_t p) { return uint16_t(p / kSide * kSide + (kSide - 1 - p % kSide)); }

GridStage MirrorGridStage(const GridStage& s) {
  GridStage m = s;
  for (GridNode& n : m.nodes)
    for (auto& pair : n.pairs)
      for (uint16_t& p : pair) p = MirrorPlain(p);
  return m;
}

inline int GridCell(const uint8_t* w, const GridNode& n) {
  const int d0 = int(w[n.pairs[0][0]]) - int(w[n.pairs[0][1]]), d1 = int(w[n.pairs[1][0]]) - int(w[n.pairs[1][1]]);
  return 3 * ((d0 > n.t0a) + (d0 > n.t0b)) + (d1 > n.t1a) + (d1 > n.t1b);
}

struct GridTrained {
  GridStage stage;
  size_t positivesIn = 0, positivesOut = 0;
};

using GridReach = std::function<bool(const Packed&, int32_t* start, const GridStage* partial)>;

// A random pixel pair of the plain window, a near neighbour half the time.
std::pair<uint16_t, uint16_t> RandomPlainPair(std::mt19937& rng) {
  const int a = int(rng() % (kSide * kSide));
  int b = int(rng() % (kSide * kSide));
  if (rng() & 1) {
    const int y = std::clamp(a / kSide + int(rng() % 9) - 4, 0, kSide - 1);
    const int x = std::clamp(a % kSide + int(rng() % 9) - 4, 0, kSide - 1);
    b = y * kSide + x;
  }
  if (a == b) b = (a + 1) % (kSide * kSide);
  return {uint16_t(a), uint16_t(b)};
}

GridTrained BoostGrid(const char* label, std::vector<Sample> pos, std::vector<Sample> fixedNeg, Miner* miner,
                      const GridReach& reach, const BoostSettings& st, int scale, std::mt19937& rng) {
  GridTrained out;
  GridStage& stage = out.stage;
  std::deque<Packed> owned;
  std::vector<Sample> neg = fixedNeg;
  auto topUp = [&]() {
    if (miner == nullptr) return size_t(0);
    const Reach r = [&](const Packed& w, int32_t* start) { return reach(w, start, &stage); };
    auto more = miner->Mine(r, nullptr, st.negativeTarget - neg.size(), rng, true);
    for (auto& m : more) {
      owned.push_back(m.first);
      int32_t acc = m.second;
      double f = 0;
      for (const GridNode& n : stage.nodes) {
        const int v = n.grid[GridCell(owned.back().data(), n)];
        acc += v;
        f += v / double(scale);
      }
      neg.push_back({&owned.back(), acc, f});
    }
    return more.size();
  };
  topUp();
  out.positivesIn = pos.size();
  size_t rejected = 0;
  int mineAgainAt = 0;
  std::vector<int> d0(pos.size()), d1;
  for (int i = 0; i < st.rounds; ++i) {
    if (miner != nullptr && neg.size() < st.negativeTarget / 4 && i >= mineAgainAt) {
      if (topUp() < st.negativeTarget / 20) mineAgainAt = i + 16;
    }
    if (neg.empty() || pos.empty()) break;
    std::vector<double> wp, wn;
    facetrain::LutWeights(pos, neg, wp, wn);
    double bestZ = 1e300;
    GridNode best{};
    double bestH[9] = {};
    for (int c = 0; c < st.candidates; ++c) {
      GridNode n{};
      int16_t* t[2][2] = {{&n.t0a, &n.t0b}, {&n.t1a, &n.t1b}};
      for (int k = 0; k < 2; ++k) {
        const auto pr = RandomPlainPair(rng);
        n.pairs[k][0] = pr.first;
        n.pairs[k][1] = pr.second;
        // thresholds at the differences of two random positives, the lower first
        const Packed& u = *pos[rng() % pos.size()].w;
        const Packed& v = *pos[rng() % pos.size()].w;
        int ta = int(u[pr.first]) - int(u[pr.second]), tb = int(v[pr.first]) - int(v[pr.second]);
        if (ta > tb) std::swap(ta, tb);
        *t[k][0] = int16_t(ta - 1);
        *t[k][1] = int16_t(tb);
      }
      double cp[9] = {}, cn[9] = {};
      for (size_t k = 0; k < pos.size(); ++k) cp[GridCell(pos[k].w->data(), n)] += wp[k];
      for (size_t k = 0; k < neg.size(); ++k) cn[GridCell(neg[k].w->data(), n)] += wn[k];
      double z = 0;
      for (int j = 0; j < 9; ++j) z += std::sqrt(cp[j] * cn[j]);
      if (z < bestZ) {
        bestZ = z;
        best = n;
        for (int j = 0; j < 9; ++j)
          bestH[j] = std::clamp(0.5 * std::log((cp[j] + 1e-4) / (cn[j] + 1e-4)), -1.9, 1.9);
      }
    }
    for (int j = 0; j < 9; ++j) best.grid[j] = int16_t(std::clamp(std::lround(bestH[j] * scale), -32767L, 32767L));
    best.rejectBelow = INT32_MIN;
    auto vote = [&](Sample& s) {
      const int v = best.grid[GridCell(s.w->data(), best)];
      s.acc += v;
      s.f += v / double(scale);
    };
    for (Sample& s : pos) vote(s);
    for (Sample& s : neg) vote(s);
    if (st.reject && i % 4 == 3) {
      best.rejectBelow = RejectWithinBudget(pos, neg, st, out.positivesIn, i, rejected);
    }
    stage.nodes.push_back(best);
    if ((i + 1) % 32 == 0 || i + 1 == st.rounds)
      std::fprintf(stderr, "  %s node %d: positives %zu/%zu, negatives %zu, z %.4f\n", label, i + 1, pos.size(),
                   out.positivesIn, neg.size(), bestZ);
  }
  GridNode idle{};
  idle.pairs[0][1] = idle.pairs[1][1] = 1;
  idle.rejectBelow = INT32_MIN;
  while (int(stage.nodes.size()) < st.count) stage.nodes.push_back(idle);
  stage.nodes.resize(size_t(st.count));
  out.positivesOut = pos.size();
  return out;
}

std::string GridNodeJson(const GridNode& n, bool mirrorPairs) {
  std::ostringstream o;
  o << "[" << n.pairs[0][0] << ", " << n.pairs[0][1] << ", " << n.pairs[1][0] << ", " << n.pairs[1][1] << ", ";
  if (mirrorPairs)
    o << MirrorPlain(n.pairs[0][0]) << ", " << MirrorPlain(n.pairs[0][1]) << ", " << MirrorPlain(n.pairs[1][0])
      << ", " << MirrorPlain(n.pairs[1][1]) << ", ";
  o << n.t0a << ", " << n.t0b << ", " << n.t1a << ", " << n.t1b;
  for (int16_t g : n.grid) o << ", " << g;
  o << ", " << n.rejectBelow << "]";
  return o.str();
}

struct GridTreeNode {
  int pose, parent;
  int32_t margin;
  bool restart;
  int kind;
  const GridStage* stage;
  int twin = -1;
};

std::string GridTreeJson(const char* name, int scoreScale, int defaultThreshold, const std::vector<GridTreeNode>& nodes) {
  std::ostringstream o;
  o << "{\"name\": \"" << name << "\", \"scoreScale\": " << scoreScale << ", \"defaultThreshold\": "
    << defaultThreshold << ", \"packed\": false, \"side\": " << kSide << ", \"nodes\": [\n";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const GridTreeNode& n = nodes[i];
    o << "  {\"pose\": " << n.pose << ", \"parent\": " << n.parent << ", \"margin\": " << n.margin
      << ", \"restart\": " << (n.restart ? "true" : "false") << ", \"kind\": " << n.kind
      << ", \"bias\": " << (n.stage != nullptr ? n.stage->bias : 0) << ", \"table\": ";
    if (n.twin >= 0) {
      o << "{\"twin\": " << n.twin << "}";
    } else {
      o << "{\"nodes\": [";
      for (size_t k = 0; k < n.stage->nodes.size(); ++k)
        o << (k ? ", " : "") << GridNodeJson(n.stage->nodes[k], n.kind == 35);
      o << "]}";
    }
    o << "}" << (i + 1 < nodes.size() ? "," : "") << "\n";
  }
  o << "]}";
  return o.str();
}

std::string SignNodeJson(const SignTableNode& n, bool mirrorPairs) {
  std::ostringstream o;
  o << "[";
  for (const auto& pair : n.pairs) o << pair[0] << ", " << pair[1] << ", ";
  if (mirrorPairs)
    for (const auto& pair : n.pairs)
      o << MirrorPackedPixelIndex(pair[0], kSide) << ", " << MirrorPackedPixelIndex(pair[1], kSide) << ", ";
  o << n.t[0] << ", " << n.t[1] << ", " << n.t[2] << ", " << int(n.signTable) << ", " << n.score << ", "
    << n.rejectBelow << "]";
  return o.str();
}

std::string SignPatchJson(int node, const SignStage& s, bool mirrorPairs) {
  std::ostringstream o;
  o << "  {\"node\": " << node << ", \"bias\": " << s.bias << ", \"table\": {\"nodes\": [";
  for (size_t k = 0; k < s.nodes.size(); ++k) o << (k ? ", " : "") << SignNodeJson(s.nodes[k], mirrorPairs);
  o << "]}}";
  return o.str();
}

std::string NodeJson(const LutNode& n, bool mirrorPairs) {
  std::ostringstream o;
  o << "[" << n.a << ", " << n.b << ", ";
  if (mirrorPairs) o << MirrorPackedPixelIndex(n.a, kSide) << ", " << MirrorPackedPixelIndex(n.b, kSide) << ", ";
  o << n.s1 << ", " << n.s2 << ", " << n.t1 << ", " << n.t2 << ", " << n.rejectBelow << "]";
  return o.str();
}

struct TreeNode {
  int pose, parent;
  bool restart;
  int kind;
  const Stage* stage;  // null: rejects every window
  int twin = -1;       // kind 12 over this node's table
  int rejectCount = 64;
};

std::string TreeJson(const char* name, int scoreScale, int defaultThreshold, const std::vector<TreeNode>& nodes) {
  std::ostringstream o;
  o << "{\"name\": \"" << name << "\", \"scoreScale\": " << scoreScale << ", \"defaultThreshold\": "
    << defaultThreshold << ", \"packed\": true, \"side\": " << kSide << ", \"nodes\": [\n";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode& n = nodes[i];
    o << "  {\"pose\": " << n.pose << ", \"parent\": " << n.parent << ", \"margin\": 0, \"restart\": "
      << (n.restart ? "true" : "false") << ", \"kind\": " << n.kind << ", \"bias\": "
      << (n.stage != nullptr ? n.stage->bias : 0) << ", \"table\": ";
    if (n.twin >= 0) {
      o << "{\"twin\": " << n.twin << "}";
    } else if (n.stage == nullptr) {
      const int m = MirrorPackedPixelIndex(0, kSide);
      if (n.kind == 8)
        o << "{\"fill\": [0, 0, 0, 0, 0, 0, 2147483647], \"count\": " << n.rejectCount << "}";
      else
        o << "{\"fill\": [0, 0, " << m << ", " << m << ", 0, 0, 0, 0, 2147483647], \"count\": " << n.rejectCount << "}";
    } else {
      o << "{\"nodes\": [";
      for (size_t k = 0; k < n.stage->nodes.size(); ++k)
        o << (k ? ", " : "") << NodeJson(n.stage->nodes[k], n.kind == 11);
      o << "]}";
    }
    o << "}" << (i + 1 < nodes.size() ? "," : "") << "\n";
  }
  o << "]}";
  return o.str();
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return bool(f);
}

// Dictionaries 2 and 6: their frontal views (pose 1; mode 6 also 16 and 31), each from
// a random stream of its own, so that the trees of modes 4 and 7 keep their bytes for a
// seed. The acceptance point is placed at word 1 = 0.0, where the scanner's threshold
// is the dictionary's default. Returns the trees' JSON and appends to *record.
struct FaceSets {
  const std::vector<Packed>& upTrain;
  const std::vector<Packed>& upHeld;
  const std::vector<Packed>& roTrain;
  const std::vector<Packed>& roHeld;
  const std::vector<Packed>& roMirror;
};

std::string TrainLutDictionaries(const FaceSets& f, Miner& miner, uint32_t seed, bool smoke, int leafRounds,
                                 double acceptQuantile, std::string* record) {
  BoostSettings inner;
  inner.candidates = smoke ? 20 : 150;
  inner.negativeTarget = smoke ? 300 : 4000;
  inner.missBudget = 0.01;
  BoostSettings leaf = inner;
  leaf.rounds = smoke ? 8 : leafRounds;
  auto samples = [](const std::vector<Packed>& v, const Reach& reach) {
    std::vector<Sample> s;
    for (const Packed& w : v) {
      int32_t st = 0;
      if (reach(w, &st)) s.push_back({&w, st, 0.0});
    }
    return s;
  };
  const Reach all = [](const Packed&, int32_t* st) {
    *st = 0;
    return true;
  };
  // The last node's rejectBelow puts the stage's acceptance at a quantile of the
  // held-back faces' sums (bias excluded, start included) that reach it.
  auto place = [&](Stage& stage, const std::vector<Packed>& held, const Reach& reach, bool mirrored,
                   int32_t threshold) {
    std::vector<int32_t> sums;
    for (const Packed& w : held) {
      int32_t st = 0;
      if (!reach(w, &st)) continue;
      const int32_t s = mirrored ? stage.EvaluateMirrored(w.data(), st) : stage.Evaluate(w.data(), st);
      if (s != kRejectedScore) sums.push_back(s - stage.bias);
    }
    std::sort(sums.begin(), sums.end());
    const int32_t point =
        sums.empty() ? INT32_MAX / 2 : sums[std::min(sums.size() - 1, size_t(acceptQuantile * double(sums.size())))];
    stage.nodes.back().rejectBelow = point - threshold;
    return held.empty() ? 0.0
                        : double(std::count_if(sums.begin(), sums.end(), [&](int32_t s) { return s >= point; })) /
                              double(held.size());
  };

  // Mode 2: one kind-8 stage over the upright faces, rejecting after every block of four.
  // Its bias is the catalogue's -119883: the acceptance compares the sum before the bias,
  // so the bias only moves the reported scores.
  std::mt19937 rng2(seed + 2000);
  leaf.count = 1567;
  Trained mode2 = Boost("mode 2 node 0", samples(f.upTrain, all), {}, &miner, all, leaf, rng2);
  mode2.stage.bias = -119883;
  const double recall2 = place(mode2.stage, f.upHeld, all, false, 16384);
  const std::vector<TreeNode> tree2 = {{1, -1, false, 8, &mode2.stage}};

  // Mode 6: a root over all frontal faces, roll choosers for poses 1 and 16 (31 reads
  // 16's pairs mirrored), and leaves that continue from their chooser's score.
  std::mt19937 rng6(seed + 6000);
  std::vector<Sample> faces = samples(f.upTrain, all);
  for (const Sample& s : samples(f.roTrain, all)) faces.push_back(s);
  for (const Sample& s : samples(f.roMirror, all)) faces.push_back(s);
  const Trained root = Boost("mode 6 node 0", faces, {}, &miner, all, inner, rng6);
  const Reach afterRoot = [&](const Packed& w, int32_t* st) {
    *st = root.stage.Evaluate(w.data(), 0);
    return *st != kRejectedScore;
  };
  BoostSettings chooser = inner;
  chooser.reject = false;
  auto others = [&](const std::vector<Packed>& a, const std::vector<Packed>& b) {
    std::vector<Sample> n = samples(a, afterRoot);
    for (const Sample& s : samples(b, afterRoot)) n.push_back(s);
    return n;
  };
  const Trained pose1 = Boost("mode 6 node 1", samples(f.upTrain, afterRoot), others(f.roTrain, f.roMirror), nullptr,
                              afterRoot, chooser, rng6);
  const Trained pose16 = Boost("mode 6 node 2", samples(f.roTrain, afterRoot), others(f.upTrain, f.roMirror), nullptr,
                               afterRoot, chooser, rng6);
  const Stage pose31 = MirrorStage(pose16.stage);
  // The walk keeps the best-scoring chooser (margins 0); its leaf starts from its score.
  auto toPose = [&](int pose) {
    return Reach([&, pose](const Packed& w, int32_t* st) {
      int32_t s0;
      if (!afterRoot(w, &s0)) return false;
      const int32_t a = pose1.stage.Evaluate(w.data(), s0), b = pose16.stage.Evaluate(w.data(), s0),
                    c = pose31.Evaluate(w.data(), s0);
      const int chosen = (a >= b && a >= c) ? 1 : b >= c ? 16 : 31;
      *st = chosen == 1 ? a : chosen == 16 ? b : c;
      return chosen == pose && *st != kRejectedScore;
    });
  };
  const Reach to1 = toPose(1), to16 = toPose(16);
  leaf.count = 2048;
  Trained leaf1 = Boost("mode 6 leaf 4", samples(f.upTrain, to1), {}, &miner, to1, leaf, rng6);
  Trained leaf16 = Boost("mode 6 leaf 5", samples(f.roTrain, to16), {}, &miner, to16, leaf, rng6);
  const double recall6up = place(leaf1.stage, f.upHeld, to1, false, 65536);
  const double recall6ro = place(leaf16.stage, f.roHeld, to16, false, 65536);
  const std::vector<TreeNode> tree6 = {
      {1, -1, false, 8, &root.stage},    {1, 0, false, 8, &pose1.stage},  {16, 0, false, 8, &pose16.stage},
      {31, 0, false, 8, &pose31},        {1, 1, false, 8, &leaf1.stage},  {16, 2, false, 11, &leaf16.stage},
      {31, 3, false, 12, nullptr, 5},
  };
  std::fprintf(stderr, "mode 2 held-back window recall: pose 1 %.3f; mode 6: pose 1 %.3f, pose 16 %.3f\n", recall2,
               recall6up, recall6ro);
  std::ostringstream m;
  m << " \"FaceDictionaryMode2\": {\"seed\": " << seed + 2000 << ", \"trained nodes\": " << leaf.rounds
    << ", \"acceptance point\": \"quantile " << acceptQuantile
    << " of held-back sums at word 1 = 0.0\", \"held-back window recall\": {\"pose 1\": " << recall2
    << "}, \"stage positives kept\": [" << mode2.positivesOut << "]},\n"
    << " \"FaceDictionaryMode6\": {\"seed\": " << seed + 6000 << ", \"trained nodes per leaf\": " << leaf.rounds
    << ", \"acceptance point\": \"quantile " << acceptQuantile
    << " of held-back leaf sums at word 1 = 0.0\", \"held-back window recall\": {\"pose 1\": " << recall6up
    << ", \"pose 16\": " << recall6ro << "}, \"stage positives kept\": [" << root.positivesOut << ", "
    << leaf1.positivesOut << ", " << leaf16.positivesOut << "]},\n";
  *record += m.str();
  return TreeJson("FaceDictionaryMode2", kScoreScale, 16384, tree2) + ",\n" +
         TreeJson("FaceDictionaryMode6", kScoreScale, 65536, tree6);
}

// Dictionaries 10 and 11 (grid nodes over plain windows), each from a stream of its
// own. Mode 10 is a chain of three stages, each restarting its score, so the first two
// only filter; mode 11 has a root, roll choosers (31 reading 16's pairs mirrored) kept
// within the catalogue's margins of the best, and leaves that restart. Acceptance is
// placed at word 1 = 0.0 as for the Lut dictionaries.
std::string TrainGridDictionaries(const FaceSets& f, Miner& miner, uint32_t seed, bool smoke, int leafRounds,
                                  double acceptQuantile, std::string* record) {
  BoostSettings inner;
  inner.candidates = smoke ? 20 : 150;
  inner.negativeTarget = smoke ? 300 : 4000;
  inner.missBudget = 0.01;
  auto plainOf = [](const std::vector<Packed>& v) {
    // the packed windows' first channel is the plain window, byte by byte
    std::vector<Packed> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
      for (int p = 0; p < kSide * kSide; ++p) out[i][size_t(p)] = v[i][size_t(p) * 4];
    return out;
  };
  const std::vector<Packed> upTrain = plainOf(f.upTrain), upHeld = plainOf(f.upHeld), roTrain = plainOf(f.roTrain),
                            roHeld = plainOf(f.roHeld), roMirror = plainOf(f.roMirror);
  using Chain = std::function<bool(const Packed&, int32_t*)>;
  auto samples = [](const std::vector<Packed>& v, const Chain& reach) {
    std::vector<Sample> s;
    for (const Packed& w : v) {
      int32_t st = 0;
      if (reach(w, &st)) s.push_back({&w, st, 0.0});
    }
    return s;
  };
  auto grid = [](const Chain& before) {
    return GridReach([before](const Packed& w, int32_t* st, const GridStage* partial) {
      if (!before(w, st)) return false;
      return partial->nodes.empty() || partial->Evaluate(w.data(), *st) != kRejectedScore;
    });
  };
  auto place = [&](GridStage& stage, const std::vector<Packed>& held, const Chain& reach, int32_t threshold) {
    std::vector<int32_t> sums;
    for (const Packed& w : held) {
      int32_t st = 0;
      if (!reach(w, &st)) continue;
      GridStage open = stage;
      open.nodes.back().rejectBelow = INT32_MIN;
      const int32_t s = open.Evaluate(w.data(), st);
      if (s != kRejectedScore) sums.push_back(s - stage.bias);
    }
    std::sort(sums.begin(), sums.end());
    const int32_t point =
        sums.empty() ? INT32_MAX / 2 : sums[std::min(sums.size() - 1, size_t(acceptQuantile * double(sums.size())))];
    stage.nodes.back().rejectBelow = point - threshold;
    return held.empty() ? 0.0
                        : double(std::count_if(sums.begin(), sums.end(), [&](int32_t s) { return s >= point; })) /
                              double(held.size());
  };
  const Chain all = [](const Packed&, int32_t* st) {
    *st = 0;
    return true;
  };

  // Mode 10 (34 score units per 1.0).
  std::mt19937 rng10(seed + 10000);
  BoostSettings chain = inner;
  const int counts10[3] = {195, 364, 521};
  std::vector<GridTrained> stages10;
  stages10.reserve(3);
  auto through = [&](size_t n) {
    return Chain([&stages10, n](const Packed& w, int32_t* st) {
      for (size_t k = 0; k < n; ++k)
        if (stages10[k].stage.Evaluate(w.data(), 0) == kRejectedScore) return false;
      *st = 0;
      return true;
    });
  };
  for (int k = 0; k < 3; ++k) {
    chain.count = counts10[k];
    chain.rounds = std::min(smoke ? 8 : leafRounds, counts10[k]);
    const Chain before = through(size_t(k));
    const std::string label = "mode 10 node " + std::to_string(k);
    stages10.push_back(BoostGrid(label.c_str(), samples(upTrain, before), {}, &miner, grid(before), chain, 34, rng10));
  }
  const double recall10 = place(stages10[2].stage, upHeld, through(2), 204);
  const std::vector<GridTreeNode> tree10 = {{1, -1, 0, true, 34, &stages10[0].stage},
                                            {1, 0, 0, true, 34, &stages10[1].stage},
                                            {1, 1, 0, true, 34, &stages10[2].stage}};

  // Mode 11 (8192 units per 1.0).
  std::mt19937 rng11(seed + 11000);
  BoostSettings inner11 = inner;
  inner11.rounds = inner11.count = 16;
  std::vector<Sample> faces = samples(upTrain, all);
  for (const Sample& s : samples(roTrain, all)) faces.push_back(s);
  for (const Sample& s : samples(roMirror, all)) faces.push_back(s);
  const GridTrained root = BoostGrid("mode 11 node 0", faces, {}, &miner, grid(all), inner11, kScoreScale, rng11);
  const Chain afterRoot = [&](const Packed& w, int32_t* st) {
    *st = root.stage.Evaluate(w.data(), 0);
    return *st != kRejectedScore;
  };
  BoostSettings chooser = inner11;
  chooser.reject = false;
  auto others = [&](const std::vector<Packed>& a, const std::vector<Packed>& b) {
    std::vector<Sample> n = samples(a, afterRoot);
    for (const Sample& s : samples(b, afterRoot)) n.push_back(s);
    return n;
  };
  const GridTrained pose1 = BoostGrid("mode 11 node 1", samples(upTrain, afterRoot), others(roTrain, roMirror),
                                      nullptr, grid(afterRoot), chooser, kScoreScale, rng11);
  const GridTrained pose16 = BoostGrid("mode 11 node 2", samples(roTrain, afterRoot), others(upTrain, roMirror),
                                       nullptr, grid(afterRoot), chooser, kScoreScale, rng11);
  const GridStage pose31 = MirrorGridStage(pose16.stage);
  // A chooser lets a window on when its score is within its margin of every sibling's.
  const int32_t margins[3] = {-13622, -17884, -21652};
  auto toPose = [&](int which) {
    return Chain([&, which](const Packed& w, int32_t* st) {
      int32_t s0;
      if (!afterRoot(w, &s0)) return false;
      const int32_t sc[3] = {pose1.stage.Evaluate(w.data(), s0), pose16.stage.Evaluate(w.data(), s0),
                             pose31.Evaluate(w.data(), s0)};
      for (int j = 0; j < 3; ++j)
        if (j != which && int64_t(sc[which]) - sc[j] < margins[which]) return false;
      *st = 0;
      return true;
    });
  };
  const Chain to1 = toPose(0), to16 = toPose(1);
  BoostSettings leaf = inner;
  leaf.rounds = smoke ? 8 : leafRounds;
  leaf.count = 783;
  GridTrained leaf1 = BoostGrid("mode 11 leaf 4", samples(upTrain, to1), {}, &miner, grid(to1), leaf, kScoreScale, rng11);
  leaf.count = 787;
  GridTrained leaf16 =
      BoostGrid("mode 11 leaf 5", samples(roTrain, to16), {}, &miner, grid(to16), leaf, kScoreScale, rng11);
  const double recall11up = place(leaf1.stage, upHeld, to1, 57344);
  const double recall11ro = place(leaf16.stage, roHeld, to16, 57344);
  const std::vector<GridTreeNode> tree11 = {
      {1, -1, 0, false, 34, &root.stage},          {1, 0, margins[0], false, 34, &pose1.stage},
      {16, 0, margins[1], false, 34, &pose16.stage}, {31, 0, margins[2], false, 34, &pose31},
      {1, 1, 0, true, 34, &leaf1.stage},           {16, 2, 0, true, 35, &leaf16.stage},
      {31, 3, 0, true, 36, nullptr, 5},
  };
  std::fprintf(stderr, "mode 10 held-back window recall: pose 1 %.3f; mode 11: pose 1 %.3f, pose 16 %.3f\n",
               recall10, recall11up, recall11ro);
  std::ostringstream m;
  m << " \"SV01_S2R2_DV3\": {\"seed\": " << seed + 10000 << ", \"trained nodes per stage\": ["
    << stages10[0].stage.nodes.size() << ", " << std::min(leaf.rounds, 364) << ", " << std::min(leaf.rounds, 521)
    << "], \"acceptance point\": \"quantile " << acceptQuantile
    << " of held-back sums at word 1 = 0.0\", \"held-back window recall\": {\"pose 1\": " << recall10
    << "}, \"stage positives kept\": [" << stages10[0].positivesOut << ", " << stages10[1].positivesOut << ", "
    << stages10[2].positivesOut << "]},\n"
    << " \"SV03_S2R2_BK20\": {\"seed\": " << seed + 11000 << ", \"trained nodes per leaf\": " << leaf.rounds
    << ", \"acceptance point\": \"quantile " << acceptQuantile
    << " of held-back leaf sums at word 1 = 0.0\", \"held-back window recall\": {\"pose 1\": " << recall11up
    << ", \"pose 16\": " << recall11ro << "}, \"stage positives kept\": [" << root.positivesOut << ", "
    << leaf1.positivesOut << ", " << leaf16.positivesOut << "]},\n";
  *record += m.str();
  return GridTreeJson("SV01_S2R2_DV3", 34, 204, tree10) + ",\n" +
         GridTreeJson("SV03_S2R2_BK20", kScoreScale, 57344, tree11);
}

}  // namespace

// Trains the four-parts detectors into OUT_DIR/four_parts_trees.json and
// four_parts_manifest.json; the manifest's record also goes to *record.
int TrainFourParts(const std::string& data, const std::string& out, uint32_t seed, bool smoke, int rounds,
                   double acceptQuantile, std::string* record);

int EngineMain(int argc, char** argv) {
  // facetrain --engine DATA_DIR OUT_DIR [--seed N] [--smoke] [--leaf-rounds N] [--leaf-rounds-7 N]
  //                   [--accept-quantile Q] [--accept-quantile-7 Q] [--four-parts-only]
  //                   [--four-parts-rounds N] [--four-parts-quantile Q]
  //                   [--dictionaries-only] [--dictionary-rounds N] [--dictionary-quantile Q]
  if (argc < 4) {
    std::fprintf(stderr, "usage: facetrain --engine DATA_DIR OUT_DIR [--seed N] [--smoke] [--leaf-rounds N]\n");
    return 2;
  }
  const std::string data = argv[2], out = argv[3];
  uint32_t seed = 20261215;
  bool smoke = false;
  int leafRounds = 480, leafRounds7 = 240;
  double acceptQuantile = 0.05, acceptQuantile7 = 0.05;
  bool partsOnly = false;
  int partRounds = 384;
  double partQuantile = 0.02;
  bool dictionariesOnly = false;
  int dictionaryRounds = 320;
  double dictionaryQuantile = 0.15;
  for (int i = 4; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = uint32_t(std::stoul(argv[++i]));
    if (!std::strcmp(argv[i], "--leaf-rounds") && i + 1 < argc) leafRounds = std::stoi(argv[++i]) / 4 * 4;
    if (!std::strcmp(argv[i], "--accept-quantile-7") && i + 1 < argc) acceptQuantile7 = std::stod(argv[++i]);
    if (!std::strcmp(argv[i], "--leaf-rounds-7") && i + 1 < argc) leafRounds7 = std::stoi(argv[++i]);
    if (!std::strcmp(argv[i], "--accept-quantile") && i + 1 < argc) acceptQuantile = std::stod(argv[++i]);
    if (!std::strcmp(argv[i], "--smoke")) smoke = true;
    if (!std::strcmp(argv[i], "--four-parts-only")) partsOnly = true;
    if (!std::strcmp(argv[i], "--four-parts-rounds") && i + 1 < argc) partRounds = std::stoi(argv[++i]) / 32 * 32;
    if (!std::strcmp(argv[i], "--four-parts-quantile") && i + 1 < argc) partQuantile = std::stod(argv[++i]);
    if (!std::strcmp(argv[i], "--dictionaries-only")) dictionariesOnly = true;
    if (!std::strcmp(argv[i], "--dictionary-rounds") && i + 1 < argc)
      dictionaryRounds = std::clamp(std::stoi(argv[++i]) / 4 * 4, 8, 1564);
    if (!std::strcmp(argv[i], "--dictionary-quantile") && i + 1 < argc) dictionaryQuantile = std::stod(argv[++i]);
  }
  partRounds = std::clamp(partRounds, 96, 1024);
  std::string partsRecord;
  if (partsOnly) return TrainFourParts(data, out, seed, smoke, partRounds, partQuantile, &partsRecord);
  if (smoke) leafRounds = 8;
  const std::vector<Plain> upright = ReadWindows(data + "/engine_upright.u8");
  const std::vector<Plain> rolled = ReadWindows(data + "/engine_rolled.u8");
  std::vector<Picture> pictures;
  for (const std::string& n : facetrain::ListDir(data + "/negatives", ".pgm")) {
    Picture p;
    p.name = n;
    if (facetrain::ReadPgm(data + "/negatives/" + n, &p) && p.w >= kSide && p.h >= kSide)
      pictures.push_back(std::move(p));
  }
  if (upright.empty() || rolled.empty() || pictures.empty()) {
    std::fprintf(stderr, "facetrain: no engine data in %s\n", data.c_str());
    return 1;
  }
  // Every tenth face window (by position) is held back to place the acceptance point.
  std::vector<Packed> upTrain, upHeld, roTrain, roHeld, roMirror;
  for (size_t i = 0; i < upright.size(); ++i) (i % 10 == 9 ? upHeld : upTrain).push_back(Pack(upright[i].data(), kSide));
  for (size_t i = 0; i < rolled.size(); ++i) {
    (i % 10 == 9 ? roHeld : roTrain).push_back(Pack(rolled[i].data(), kSide));
    if (i % 10 != 9) roMirror.push_back(Pack(Mirrored(rolled[i]).data(), kSide));
  }
  std::fprintf(stderr, "facetrain --engine: %zu upright, %zu rolled training windows, %zu pictures\n", upTrain.size(),
               roTrain.size(), pictures.size());
  Miner miner(pictures, smoke);
  // Dictionaries 2 and 6 go to dictionary_trees.json and dictionary_manifest.json.
  std::string dictionaryRecord;
  auto trainDictionaries = [&]() {
    const FaceSets sets{upTrain, upHeld, roTrain, roHeld, roMirror};
    const std::string lut =
        TrainLutDictionaries(sets, miner, seed, smoke, dictionaryRounds, dictionaryQuantile, &dictionaryRecord);
    const std::string grid =
        TrainGridDictionaries(sets, miner, seed, smoke, dictionaryRounds, dictionaryQuantile, &dictionaryRecord);
    const std::string trees = "{\"trees\": [\n" + lut + ",\n" + grid + "\n]}\n";
    std::string record = dictionaryRecord;
    if (record.size() >= 2) record.erase(record.size() - 2, 1);  // the last section's comma
    return WriteText(out + "/dictionary_trees.json", trees) &&
           WriteText(out + "/dictionary_manifest.json", "{\n \"seed\": " + std::to_string(seed) + ",\n" + record + "}\n");
  };
  if (dictionariesOnly) return trainDictionaries() ? 0 : 1;
  std::mt19937 rng(seed);
  BoostSettings inner;
  inner.candidates = smoke ? 20 : 150;
  inner.negativeTarget = smoke ? 300 : 4000;
  inner.missBudget = 0.01;
  auto samples = [](const std::vector<Packed>& v, const std::function<bool(const Packed&, int32_t*)>& reach) {
    std::vector<Sample> s;
    for (const Packed& w : v) {
      int32_t st = 0;
      if (reach(w, &st)) s.push_back({&w, st, 0.0});
    }
    return s;
  };
  auto all = [](const Packed&, int32_t* st) { *st = 0; return true; };

  // Node 0: all frontal faces.
  std::vector<Sample> faces = samples(upTrain, all);
  for (const Sample& s : samples(roTrain, all)) faces.push_back(s);
  for (const Sample& s : samples(roMirror, all)) faces.push_back(s);
  const Trained root = Boost("node 0", faces, {}, &miner, all, inner, rng);
  Reach afterRoot = [&](const Packed& w, int32_t* st) {
    *st = root.stage.Evaluate(w.data(), 0);
    return *st != kRejectedScore;
  };
  // Node 1: the upright-view group (poses 1, 16, 31), continuing.
  faces = samples(upTrain, afterRoot);
  for (const Sample& s : samples(roTrain, afterRoot)) faces.push_back(s);
  for (const Sample& s : samples(roMirror, afterRoot)) faces.push_back(s);
  const Trained group = Boost("node 1", faces, {}, &miner, afterRoot, inner, rng);
  Reach afterGroup = [&](const Packed& w, int32_t* st) {
    int32_t s0;
    if (!afterRoot(w, &s0)) return false;
    *st = group.stage.Evaluate(w.data(), s0);
    return *st != kRejectedScore;
  };
  // Nodes 4 and 5 choose the roll: each is boosted for its pose against the faces of
  // the other two, without rejection; node 6 reads node 5's pairs mirrored.
  BoostSettings chooser = inner;
  chooser.reject = false;
  auto chooserNeg = [&](const std::vector<Packed>& a, const std::vector<Packed>& b) {
    std::vector<Sample> n = samples(a, afterGroup);
    for (const Sample& s : samples(b, afterGroup)) n.push_back(s);
    return n;
  };
  const Trained pose1 = Boost("node 4", samples(upTrain, afterGroup), chooserNeg(roTrain, roMirror), nullptr,
                              afterGroup, chooser, rng);
  const Trained pose16 = Boost("node 5", samples(roTrain, afterGroup), chooserNeg(upTrain, roMirror), nullptr,
                               afterGroup, chooser, rng);
  const Stage pose31 = MirrorStage(pose16.stage);
  // Which leaf a window reaches: the child of node 1 with the highest score (ties go to
  // the first, as margins of 0 let both through and the walk takes the higher one).
  auto route = [&](const Packed& w) {
    int32_t s1;
    if (!afterGroup(w, &s1)) return -1;
    const int32_t a = pose1.stage.Evaluate(w.data(), s1), b = pose16.stage.Evaluate(w.data(), s1),
                  c = pose31.Evaluate(w.data(), s1);
    if (a >= b && a >= c) return 1;
    return b >= c ? 16 : 31;
  };
  Reach toPose1 = [&](const Packed& w, int32_t* st) {
    *st = 0;
    return route(w) == 1;
  };
  Reach toPose16 = [&](const Packed& w, int32_t* st) {
    *st = 0;
    return route(w) == 16;
  };
  BoostSettings leaf = inner;
  leaf.rounds = leafRounds;
  leaf.count = 1828;
  const Trained leaf1 = Boost("leaf 13", samples(upTrain, toPose1), {}, &miner, toPose1, leaf, rng);
  leaf.count = 1777;
  const Trained leaf16 = Boost("leaf 14", samples(roTrain, toPose16), {}, &miner, toPose16, leaf, rng);

  // Acceptance: at word 1 = 0.0 the scanner's threshold is 49152 (the default 45056 and
  // half a unit); the leaf accepts when its running sum reaches the last node's
  // rejectBelow plus that. The point: a quantile of the held-back faces' leaf sums.
  const int32_t settingThreshold = 45056 + int32_t(0.5f + 0.5f * kScoreScale);
  auto place = [&](Stage& stage, const std::vector<Packed>& held, int pose, bool mirrored, double* recall) {
    std::vector<int32_t> sums;
    size_t reached = 0;
    for (const Packed& w : held) {
      if (route(w) != pose) continue;
      ++reached;
      const int32_t s = mirrored ? stage.EvaluateMirrored(w.data(), 0) : stage.Evaluate(w.data(), 0);
      if (s != kRejectedScore) sums.push_back(s - stage.bias);
    }
    std::sort(sums.begin(), sums.end());
    const int32_t point =
        sums.empty() ? INT32_MAX / 2 : sums[std::min(sums.size() - 1, size_t(acceptQuantile * double(sums.size())))];
    stage.nodes.back().rejectBelow = point - settingThreshold;
    *recall = held.empty() ? 0 : double(std::count_if(sums.begin(), sums.end(), [&](int32_t s) { return s >= point; })) /
                                     double(held.size());
    return reached;
  };
  Trained l1 = leaf1, l16 = leaf16;
  double recall1 = 0, recall16 = 0;
  place(l1.stage, upHeld, 1, false, &recall1);
  place(l16.stage, roHeld, 16, false, &recall16);

  std::vector<TreeNode> tree = {
      {1, -1, false, 8, &root.stage},    {1, 0, false, 8, &group.stage},   {2, 0, false, 8, nullptr},
      {3, 0, false, 8, nullptr},         {1, 1, false, 8, &pose1.stage},   {16, 1, false, 8, &pose16.stage},
      {31, 1, false, 8, &pose31},        {2, 2, false, 8, nullptr},        {17, 2, false, 8, nullptr},
      {32, 2, false, 8, nullptr},        {3, 3, false, 8, nullptr},        {18, 3, false, 8, nullptr},
      {33, 3, false, 8, nullptr},        {1, 4, true, 8, &l1.stage},       {16, 5, true, 11, &l16.stage},
      {31, 6, true, 12, nullptr, 14},    {2, 7, true, 11, nullptr},        {17, 8, true, 11, nullptr},
      {32, 9, true, 11, nullptr},        {3, 10, true, 12, nullptr, 16},   {18, 11, true, 12, nullptr, 18},
      {33, 12, true, 12, nullptr, 17},
  };
  tree[16].rejectCount = 1547;
  tree[17].rejectCount = 1463;
  tree[18].rejectCount = 1547;
  // Dictionary mode 7: the upright chain (nodes 0, 1, 2, 5, leaf 10) and the rolled
  // chain (nodes 0, 13, 14, 17, leaf 22; nodes 25, 26, 29 and leaf 34 are their mirror
  // twins already). The other branches keep the neutral tables. A leaf's negatives are
  // the windows that pass its chain; siblings within a node's margin are walked too.
  BoostSettings inner7 = inner;
  inner7.rounds = inner7.count = 16;
  auto chainScore = [](const std::vector<const SignStage*>& chain, const Packed& w, int32_t* st) {
    int32_t s = 0;
    for (const SignStage* stage : chain) {
      s = stage->Evaluate(w.data(), s);
      if (s == kRejectedScore) return false;
    }
    *st = s;
    return true;
  };
  std::vector<SignTrained> held7;
  held7.reserve(9);
  auto trainChainNode = [&](const char* label, const std::vector<const SignStage*>& chain,
                            const std::vector<const std::vector<Packed>*>& positives, const BoostSettings& st,
                            bool restart) {
    const SignReach reach = [&, chain, restart](const Packed& w, int32_t* start, const SignStage* partial) {
      int32_t s = 0;
      if (!chainScore(chain, w, &s)) return false;
      *start = restart ? 0 : s;
      return partial->nodes.empty() || partial->Evaluate(w.data(), *start) != kRejectedScore;
    };
    std::vector<Sample> pos;
    for (const auto* set : positives)
      for (const Packed& w : *set) {
        int32_t s = 0;
        if (chainScore(chain, w, &s)) pos.push_back({&w, restart ? 0 : s, 0.0});
      }
    held7.push_back(BoostSign(label, pos, miner, reach, st, kScoreScale7, rng));
    return &held7.back().stage;
  };
  const SignStage* m0 = trainChainNode("mode 7 node 0", {}, {&upTrain, &roTrain, &roMirror}, inner7, false);
  const SignStage* m1 = trainChainNode("mode 7 node 1", {m0}, {&upTrain}, inner7, false);
  const SignStage* m2 = trainChainNode("mode 7 node 2", {m0, m1}, {&upTrain}, inner7, false);
  const SignStage* m5 = trainChainNode("mode 7 node 5", {m0, m1, m2}, {&upTrain}, inner7, false);
  BoostSettings leaf7 = inner;
  leaf7.rounds = smoke ? 8 : leafRounds7;
  leaf7.count = 400;
  const SignStage* m10 = trainChainNode("mode 7 leaf 10", {m0, m1, m2, m5}, {&upTrain}, leaf7, true);
  const SignStage* m13 = trainChainNode("mode 7 node 13", {m0}, {&roTrain}, inner7, false);
  const SignStage* m14 = trainChainNode("mode 7 node 14", {m0, m13}, {&roTrain}, inner7, false);
  const SignStage* m17 = trainChainNode("mode 7 node 17", {m0, m13, m14}, {&roTrain}, inner7, false);
  const SignStage* m22 = trainChainNode("mode 7 leaf 22", {m0, m13, m14, m17}, {&roTrain}, leaf7, true);
  // Acceptance at word 1 = 1.0: the scanner's threshold is 131072 + 32768.
  const int32_t setting7 = 131072 + 32768;
  auto place7 = [&](SignStage& leafStage, const std::vector<const SignStage*>& chain, const std::vector<Packed>& held,
                    double* recall) {
    std::vector<int32_t> sums;
    for (const Packed& w : held) {
      int32_t s = 0;
      if (!chainScore(chain, w, &s)) continue;
      const int32_t v = leafStage.Evaluate(w.data(), 0);
      if (v != kRejectedScore) sums.push_back(v - leafStage.bias);
    }
    std::sort(sums.begin(), sums.end());
    const int32_t point =
        sums.empty() ? INT32_MAX / 2 : sums[std::min(sums.size() - 1, size_t(acceptQuantile7 * double(sums.size())))];
    leafStage.nodes.back().rejectBelow = point - setting7;
    *recall = held.empty() ? 0
                           : double(std::count_if(sums.begin(), sums.end(), [&](int32_t v) { return v >= point; })) /
                                 double(held.size());
  };
  SignStage leaf10 = *m10, leaf22 = *m22;
  double recall7up = 0, recall7ro = 0;
  place7(leaf10, {m0, m1, m2, m5}, upHeld, &recall7up);
  place7(leaf22, {m0, m13, m14, m17}, roHeld, &recall7ro);
  std::string patch7 = "{\"name\": \"FaceDictionaryMode7\", \"patch\": [\n";
  patch7 += SignPatchJson(0, *m0, false) + ",\n" + SignPatchJson(1, *m1, false) + ",\n" + SignPatchJson(2, *m2, false) +
            ",\n" + SignPatchJson(5, *m5, false) + ",\n" + SignPatchJson(10, leaf10, false) + ",\n" +
            SignPatchJson(13, *m13, true) + ",\n" + SignPatchJson(14, *m14, true) + ",\n" +
            SignPatchJson(17, *m17, true) + ",\n" + SignPatchJson(22, leaf22, true) + "\n]}";
  std::fprintf(stderr, "mode 7 held-back window recall: pose 1 %.3f, pose 16 %.3f\n", recall7up, recall7ro);

  const std::string trees = "{\"trees\": [\n" + TreeJson("FaceDictionaryMode4", kScoreScale, 45056, tree) + ",\n" +
                            patch7 + "\n]}\n";
  if (!WriteText(out + "/engine_trees.json", trees)) {
    std::fprintf(stderr, "facetrain: cannot write %s/engine_trees.json\n", out.c_str());
    return 1;
  }
  std::fprintf(stderr, "held-back window recall: pose 1 %.3f, pose 16 %.3f\n", recall1, recall16);
  if (!trainDictionaries()) {
    std::fprintf(stderr, "facetrain: cannot write %s/dictionary_trees.json\n", out.c_str());
    return 1;
  }
  std::string parts;
  if (TrainFourParts(data, out, seed, smoke, partRounds, partQuantile, &parts) != 0) return 1;
  std::ostringstream m;
  m << "{\n \"seed\": " << seed << ",\n \"smoke\": " << (smoke ? "true" : "false")
    << ",\n \"settings\": {\"candidates per node\": " << inner.candidates
    << ", \"negatives in training\": " << inner.negativeTarget << ", \"positive miss budget per stage\": "
    << inner.missBudget << ", \"trained nodes per leaf\": " << leafRounds << ", \"held-back share\": 0.1"
    << ", \"acceptance point\": \"quantile " << acceptQuantile << " of held-back leaf sums at word 1 = 0.0\"},\n"
    << " \"FaceDictionaryMode4\": {\"training windows\": {\"upright\": " << upTrain.size()
    << ", \"rolled\": " << roTrain.size() << "}, \"held-back window recall\": {\"pose 1\": " << recall1
    << ", \"pose 16\": " << recall16 << "}, \"stage positives kept\": [" << root.positivesOut << ", "
    << group.positivesOut << ", " << leaf1.positivesOut << ", " << leaf16.positivesOut << "]},\n"
    << " \"FaceDictionaryMode7\": {\"trained nodes per leaf\": " << leaf7.rounds << ", \"acceptance point\": "
    << "\"quantile " << acceptQuantile7 << " of held-back leaf sums at word 1 = 1.0\", \"held-back window recall\": "
    << "{\"pose 1\": " << recall7up << ", \"pose 16\": " << recall7ro << "}},\n"
    << dictionaryRecord
    << " \"FourPartsSearchModel\": " << parts << "\n}\n";
  return WriteText(out + "/engine_manifest.json", m.str()) ? 0 : 1;
}
