// Trains the saliency engine's built-in face dictionary (the "PD30" tree of 22 nodes)
// from the data that prepare_data.py made, and writes it as a PD30 file with a manifest.
//
// usage: pd30train DATA_DIR OUT_DIR [--seed N] [--smoke]
//
// Stages are boosted pixel-difference learners on the four-channel window of the
// library's own MakeMultiScaleWindow: an entry pair, two thresholds on the difference
// and two int16 gains (a three-step confidence, real boosting over weighted
// histograms), with a rejection threshold from a miss budget on the node's training
// faces. Every running sum is the library's EvalPixDif over its learner objects.
// Hard negatives are windows of the face-free pictures, taken from the pyramid the
// scanner builds (IIScaleImage halvings and 0.841 steps) at scan positions, that pass
// the node's chain so far.
//
// The tree: nodes 0 and 1 learn all faces (upright, rolled, mirrored rolled); 4 and 13
// upright faces; 5 and 14 the rolled set (+20 degrees as the face engine counts it);
// 6 the mirrored rolled set (-20; leaf 15 mirrors 14). No data shows yaw: nodes 2, 3,
// 7-12 and 16-21 reject every window. Stages the data cannot fill are neutral. The last
// stage of each leaf sets the working point: its rejection threshold is the score at
// which the leaf keeps the validation recall asked for, minus FaceThresh 3.0; the
// leaf's final offset maps the validation faces' 95th-percentile score to
// FaceMaxScore 3.75.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "calib/pixdif_detector.h"
#include "calib/pixdif_tree.h"
#include "face/ii_image.h"
#include "tools/facetrain/pgm_dir.h"

namespace {

using namespace kfacecore_VA;
using facetrain::ListDir;
using facetrain::ReadPgm;

constexpr int kSide = 20;
constexpr int kEntries = 4 * kSide * kSide;
constexpr int32_t kScale = 8192;
constexpr int32_t kFaceThresh = 3 * kScale;
constexpr int32_t kFaceMaxScore = 30720;  // 3.75
using MsWindow = std::array<uint8_t, kEntries>;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

MsWindow ToMs(const uint8_t* plain, int stride) {
  MsWindow w{};
  MakeMultiScaleWindow(plain, kSide, kSide, stride, w.data(), 4 * kSide, kSide);
  return w;
}

std::vector<MsWindow> ReadWindows(const std::string& path, bool mirror) {
  std::ifstream f(path, std::ios::binary);
  std::vector<MsWindow> out;
  std::array<uint8_t, 400> w;
  while (f.read(reinterpret_cast<char*>(w.data()), 400)) {
    if (mirror) {
      std::array<uint8_t, 400> m;
      for (int i = 0; i < 400; ++i) m[i] = w[MirrorIndex(uint16_t(i), kSide)];
      w = m;
    }
    out.push_back(ToMs(w.data(), kSide));
  }
  return out;
}

// Entries whose block lies inside the window.
std::vector<uint16_t> ValidEntries() {
  std::vector<uint16_t> v;
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r + (1 << k) <= kSide; ++r)
      for (int c = 0; c + (1 << k) <= kSide; ++c) v.push_back(uint16_t(4 * (r * kSide + c) + k));
  return v;
}

// A chain being trained, evaluated through the library's learner.
struct Chain {
  std::vector<PixDifStage> stages;
  int32_t Eval(const MsWindow& w, long start) const {
    if (stages.empty()) return int32_t(start);
    PixDifWL_2Th_Reject l(stages.data(), false);
    return l.EvalPixDif(int(stages.size()), 0, w.data(), start);
  }
};

// A path of chains from the root: each continues from the previous score.
struct Path {
  std::vector<const Chain*> chains;
  std::vector<bool> restart;
  int32_t Eval(const MsWindow& w) const {
    long s = 0;
    for (size_t i = 0; i < chains.size(); ++i) {
      const int32_t v = chains[i]->Eval(w, restart[i] ? 0 : s);
      if (v == kPixDifReject) return kPixDifReject;
      s = v;
    }
    return int32_t(s);
  }
};

// The scanner's pyramid of one face-free picture: the levels its scale loop visits.
struct NegativePyramid {
  std::vector<Picture> levels;
};

NegativePyramid BuildPyramid(const Picture& p) {
  NegativePyramid out;
  float s = 1.0f;
  while (p.w * s >= kSide && p.h * s >= kSide) {
    Picture l;
    l.w = int(p.w * s);
    l.h = int(p.h * s);
    l.px.resize(size_t(l.w) * l.h);
    IIScaleImage(l.px.data(), l.w, l.h, l.w, p.px.data(), p.w, p.h, p.w);
    out.levels.push_back(std::move(l));
    s *= 0.841f;
  }
  return out;
}

// Negatives that pass `path`: scan positions (step 2) of the pyramids, visited in a
// seeded random order, until `wanted` are found or the budget of windows is spent.
std::vector<MsWindow> Mine(const std::vector<NegativePyramid>& pyramids, const Path& path, size_t wanted,
                           std::mt19937& rng, long budget) {
  std::vector<MsWindow> found;
  std::vector<std::pair<int, int>> levels;
  for (int i = 0; i < int(pyramids.size()); ++i)
    for (int l = 0; l < int(pyramids[i].levels.size()); ++l) levels.push_back({i, l});
  for (long tries = 0; tries < budget && found.size() < wanted; ++tries) {
    const auto& pick = levels[rng() % levels.size()];
    const Picture& p = pyramids[pick.first].levels[pick.second];
    const int x = 2 * int(rng() % ((p.w - kSide) / 2 + 1));
    const int y = 2 * int(rng() % ((p.h - kSide) / 2 + 1));
    const MsWindow w = ToMs(p.px.data() + size_t(y) * p.w + x, p.w);
    if (path.Eval(w) != kPixDifReject) found.push_back(w);
  }
  return found;
}

struct Settings {
  int candidates = 120;
  double missPerStage = 0.0005;
  size_t negatives = 3000;
  size_t positives = 3000;
  long mineBudget = 1500000;
};

inline int Bin(int d) { return (d + 256) >> 4; }  // 32 bins of 16
inline int Edge(int b) { return -256 + 16 * b + 15; }  // d > Edge(b) <=> Bin(d) > b

// Trains up to `count` stages of `chain`, continuing `prefix`. Returns the stages trained.
int TrainChain(Chain& chain, const Path& prefix, bool restart, int count, const std::vector<MsWindow>& pos,
               const std::vector<NegativePyramid>& pyramids, const Settings& st, std::mt19937& rng, FILE* log,
               const char* name) {
  const auto entries = ValidEntries();
  // Starting scores: the prefix's, or 0 for a restarting chain.
  std::vector<const MsWindow*> P;
  std::vector<double> pScore;
  for (const auto& w : pos) {
    const int32_t s = prefix.Eval(w);
    if (s == kPixDifReject) continue;
    P.push_back(&w);
    pScore.push_back(restart ? 0.0 : s);
  }
  if (P.size() > st.positives) {
    std::vector<size_t> idx(P.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), rng);
    idx.resize(st.positives);
    std::sort(idx.begin(), idx.end());
    std::vector<const MsWindow*> p2;
    std::vector<double> s2;
    for (size_t i : idx) {
      p2.push_back(P[i]);
      s2.push_back(pScore[i]);
    }
    P.swap(p2);
    pScore.swap(s2);
  }
  std::vector<MsWindow> N;
  std::vector<double> nScore;
  auto refill = [&]() {
    Path full = prefix;
    full.chains.push_back(&chain);
    full.restart.push_back(restart);
    auto more = Mine(pyramids, full, st.negatives - N.size(), rng, st.mineBudget);
    for (auto& w : more) {
      N.push_back(w);
      const int32_t base = restart ? 0 : prefix.Eval(w);
      nScore.push_back(chain.Eval(w, base));
    }
  };
  refill();
  int trained = 0;
  // The running sums of the chain exclude each stage's lowest step; `constant` keeps them.
  for (int stage = 0; stage < count; ++stage) {
    // When the face-free pictures no longer yield enough windows that pass, the data
    // cannot fill the remaining stages: they stay neutral.
    if (N.size() < st.negatives / 4) refill();
    if (N.size() < st.negatives / 4 || P.size() < 50) break;
    // Weights of real boosting from the current scores (in units of 1.0).
    std::vector<double> wp(P.size()), wn(N.size());
    double sp = 0, sn = 0;
    for (size_t i = 0; i < P.size(); ++i) sp += wp[i] = std::exp(-std::min(pScore[i] / kScale, 30.0));
    for (size_t i = 0; i < N.size(); ++i) sn += wn[i] = std::exp(std::min(nScore[i] / kScale, 30.0));
    for (auto& v : wp) v /= sp;
    for (auto& v : wn) v /= sn;
    double bestZ = 1e30;
    PixDifStage best{};
    double bestH[3] = {0, 0, 0};
    for (int c = 0; c < st.candidates; ++c) {
      const uint16_t a = entries[rng() % entries.size()], b = entries[rng() % entries.size()];
      if (a == b) continue;
      double hp[32] = {}, hn[32] = {};
      for (size_t i = 0; i < P.size(); ++i) hp[Bin((*P[i])[a] - (*P[i])[b])] += wp[i];
      for (size_t i = 0; i < N.size(); ++i) hn[Bin(N[i][a] - N[i][b])] += wn[i];
      double cp[33] = {0}, cn[33] = {0};
      for (int k = 0; k < 32; ++k) {
        cp[k + 1] = cp[k] + hp[k];
        cn[k + 1] = cn[k] + hn[k];
      }
      for (int t0 = 0; t0 < 31; ++t0)
        for (int t1 = t0; t1 < 32; ++t1) {
          // Bins: <= t0, (t0, t1], > t1.
          const double p3[3] = {cp[t0 + 1], cp[t1 + 1] - cp[t0 + 1], cp[32] - cp[t1 + 1]};
          const double n3[3] = {cn[t0 + 1], cn[t1 + 1] - cn[t0 + 1], cn[32] - cn[t1 + 1]};
          double z = 0;
          for (int k = 0; k < 3; ++k) z += std::sqrt(p3[k] * n3[k]);
          if (z < bestZ) {
            bestZ = z;
            best.index0 = a;
            best.index1 = b;
            best.threshold0 = int16_t(Edge(t0));
            best.threshold1 = int16_t(Edge(t1));
            for (int k = 0; k < 3; ++k) bestH[k] = 0.5 * std::log((p3[k] + 1e-4) / (n3[k] + 1e-4));
          }
        }
    }
    // Steps as int16 gains; the lowest step is dropped (it shifts every score alike).
    int32_t h[3];
    for (int k = 0; k < 3; ++k) h[k] = int32_t(std::lround(std::max(-1.9, std::min(1.9, bestH[k])) * kScale / 2));
    best.gain0 = int16_t(h[1] - h[0]);
    best.gain1 = int16_t(h[2] - h[1]);
    best.rejectThreshold = INT32_MIN;
    chain.stages.push_back(best);
    auto step = [&](const MsWindow& w) {
      const int d = w[best.index0] - w[best.index1];
      return (d > best.threshold0 ? best.gain0 : 0) + (d > best.threshold1 ? best.gain1 : 0);
    };
    for (size_t i = 0; i < P.size(); ++i) pScore[i] += step(*P[i]);
    for (size_t i = 0; i < N.size(); ++i) nScore[i] += step(N[i]);
    // Rejection threshold: the miss budget's quantile of the faces still trained on.
    std::vector<double> sorted(pScore);
    std::sort(sorted.begin(), sorted.end());
    const size_t cut = size_t(st.missPerStage * sorted.size());
    const int32_t reject = int32_t(std::floor(sorted[std::min(cut, sorted.size() - 1)]));
    chain.stages.back().rejectThreshold = reject;
    std::vector<const MsWindow*> p2;
    std::vector<double> s2;
    for (size_t i = 0; i < P.size(); ++i)
      if (pScore[i] >= reject) {
        p2.push_back(P[i]);
        s2.push_back(pScore[i]);
      }
    P.swap(p2);
    pScore.swap(s2);
    std::vector<MsWindow> n2;
    std::vector<double> ns2;
    for (size_t i = 0; i < N.size(); ++i)
      if (nScore[i] >= reject) {
        n2.push_back(N[i]);
        ns2.push_back(nScore[i]);
      }
    N.swap(n2);
    nScore.swap(ns2);
    ++trained;
    if (stage % 16 == 15) std::fprintf(log, "%s: stage %d, %zu faces, %zu negatives\n", name, stage + 1, P.size(), N.size());
  }
  return trained;
}

PixDifStage Neutral() { return {0, 0, 0, 0, 0, 0, INT32_MIN}; }

// Pads a chain with neutral stages before its last one to `count` stages.
void Pad(Chain& chain, int count) {
  if (chain.stages.empty()) chain.stages.push_back(Neutral());
  PixDifStage last = chain.stages.back();
  chain.stages.pop_back();
  while (int(chain.stages.size()) < count - 1) chain.stages.push_back(Neutral());
  chain.stages.push_back(last);
}

Chain Rejecting(int count) {
  Chain c;
  c.stages.assign(size_t(count), Neutral());
  c.stages[0].rejectThreshold = INT32_MAX;
  return c;
}

void Put32(std::vector<uint8_t>& out, int32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(uint32_t(v) >> (8 * k)));
}
void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(uint8_t(v & 0xff));
  out.push_back(uint8_t((v >> 8) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pd30train DATA_DIR OUT_DIR [--seed N] [--smoke]\n");
    return 2;
  }
  const std::string data = argv[1], out = argv[2];
  unsigned seed = 20261214;
  bool smoke = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    if (!std::strcmp(argv[i], "--smoke")) smoke = true;
  }
  std::mt19937 rng(seed);
  Settings st;
  int leafStages = 200, branchStages = 64;
  if (smoke) {
    st.candidates = 20;
    st.negatives = 200;
    st.positives = 300;
    st.mineBudget = 200000;
    leafStages = 24;
    branchStages = 8;
  }
  auto upright = ReadWindows(data + "/upright.u8", false);
  auto rolled = ReadWindows(data + "/rolled.u8", false);
  auto rolledMirror = ReadWindows(data + "/rolled.u8", true);
  std::vector<NegativePyramid> pyramids;
  for (const auto& n : ListDir(data + "/negatives", ".pgm")) {
    Picture p;
    if (ReadPgm(data + "/negatives/" + n, &p)) pyramids.push_back(BuildPyramid(p));
  }
  if (upright.empty() || rolled.empty() || pyramids.empty()) {
    std::fprintf(stderr, "pd30train: no data in %s\n", data.c_str());
    return 1;
  }
  // Validation slice: every tenth face (prepare_data.py writes each face's windows
  // one after the other), so that no validation face is also trained on.
  int facesCount = 0;
  {
    std::ifstream m(data + "/data_manifest.json");
    const std::string text((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"training faces\": ");
    if (at != std::string::npos) facesCount = std::atoi(text.c_str() + at + 18);
  }
  if (facesCount < 1) facesCount = 1;
  const size_t block = std::max<size_t>(1, upright.size() / size_t(facesCount));
  auto split = [block](std::vector<MsWindow>& all, std::vector<MsWindow>& validation) {
    std::vector<MsWindow> keep;
    for (size_t i = 0; i < all.size(); ++i) ((i / block) % 10 == 9 ? validation : keep).push_back(all[i]);
    all.swap(keep);
  };
  std::vector<MsWindow> vUpright, vRolled, vRolledMirror;
  split(upright, vUpright);
  split(rolled, vRolled);
  split(rolledMirror, vRolledMirror);
  std::vector<MsWindow> allFaces = upright;
  allFaces.insert(allFaces.end(), rolled.begin(), rolled.end());
  allFaces.insert(allFaces.end(), rolledMirror.begin(), rolledMirror.end());
  std::fprintf(stderr, "pd30train: %zu upright, %zu rolled training windows, %zu pictures\n", upright.size(),
               rolled.size(), pyramids.size());

  Chain node[22];
  int trained[22] = {};
  Path empty;
  trained[0] = TrainChain(node[0], empty, false, branchStages, allFaces, pyramids, st, rng, stderr, "node 0");
  Path p0{{&node[0]}, {false}};
  trained[1] = TrainChain(node[1], p0, false, branchStages, allFaces, pyramids, st, rng, stderr, "node 1");
  Path p1{{&node[0], &node[1]}, {false, false}};
  trained[4] = TrainChain(node[4], p1, false, branchStages, upright, pyramids, st, rng, stderr, "node 4");
  trained[5] = TrainChain(node[5], p1, false, branchStages, rolled, pyramids, st, rng, stderr, "node 5");
  trained[6] = TrainChain(node[6], p1, false, branchStages, rolledMirror, pyramids, st, rng, stderr, "node 6");
  Path p4{{&node[0], &node[1], &node[4]}, {false, false, false}};
  Path p5{{&node[0], &node[1], &node[5]}, {false, false, false}};
  trained[13] = TrainChain(node[13], p4, true, leafStages, upright, pyramids, st, rng, stderr, "leaf 13");
  trained[14] = TrainChain(node[14], p5, true, leafStages, rolled, pyramids, st, rng, stderr, "leaf 14");

  // Working points of the leaves from their validation faces.
  const double recall = 0.75;
  int32_t finalOffset[22] = {};
  auto workingPoint = [&](Chain& leaf, const Path& prefix, const std::vector<MsWindow>& validation, int total,
                          int id, double* keptShare) {
    std::vector<int32_t> scores;
    for (const auto& w : validation) {
      if (prefix.Eval(w) == kPixDifReject) continue;
      const int32_t s = leaf.Eval(w, 0);
      if (s != kPixDifReject) scores.push_back(s);
    }
    std::sort(scores.begin(), scores.end());
    *keptShare = validation.empty() ? 0 : double(scores.size()) / validation.size();
    const size_t n = scores.size();
    const int32_t accept = n ? scores[size_t((1.0 - recall) * n)] : 0;
    const int32_t top = n ? scores[std::min(n - 1, size_t(0.95 * n))] : 0;
    PixDifStage last = Neutral();
    last.rejectThreshold = accept - kFaceThresh;
    leaf.stages.push_back(last);
    Pad(leaf, total);
    finalOffset[id] = kFaceMaxScore - top;
  };
  double keep13 = 0, keep14 = 0;
  workingPoint(node[13], p4, vUpright, 1828, 13, &keep13);
  workingPoint(node[14], p5, vRolled, 1777, 14, &keep14);
  finalOffset[15] = finalOffset[14];
  for (int i : {0, 1, 4, 5, 6}) Pad(node[i], 64);
  for (int i : {2, 3, 7, 8, 9, 10, 11, 12}) node[i] = Rejecting(64);
  node[16] = Rejecting(1547);
  node[17] = Rejecting(1463);
  node[18] = Rejecting(1547);

  // The PD30 file: the shape of tools/facetrain/pd30_export.py.
  struct Shape {
    int label, group;
    std::vector<int> children;
    int restart, type, stages, source;
  };
  const Shape shape[22] = {
      {1, -1, {1, 2, 3}, 0, 8, 64, 0}, {1, 0, {4, 5, 6}, 0, 8, 64, 0}, {2, 0, {7, 8, 9}, 0, 8, 64, 0},
      {3, 0, {10, 11, 12}, 0, 8, 64, 0}, {1, 1, {13}, 0, 8, 64, 0},     {16, 1, {14}, 0, 8, 64, 0},
      {31, 1, {15}, 0, 8, 64, 0},      {2, 2, {16}, 0, 8, 64, 0},       {17, 2, {17}, 0, 8, 64, 0},
      {32, 2, {18}, 0, 8, 64, 0},      {3, 3, {19}, 0, 8, 64, 0},       {18, 3, {20}, 0, 8, 64, 0},
      {33, 3, {21}, 0, 8, 64, 0},      {1, 4, {}, 1, 8, 1828, 0},       {16, 5, {}, 1, 11, 1777, 0},
      {31, 6, {}, 1, 12, 1777, 15},    {2, 7, {}, 1, 11, 1547, 0},      {17, 8, {}, 1, 11, 1463, 0},
      {32, 9, {}, 1, 11, 1547, 0},     {3, 10, {}, 1, 12, 1547, 17},    {18, 11, {}, 1, 12, 1547, 19},
      {33, 12, {}, 1, 12, 1463, 18},
  };
  std::vector<uint8_t> file = {'P', 'D', '3', '0'};
  Put32(file, 22);
  Put32(file, kScale);
  Put32(file, 45056);
  Put32(file, 1);
  for (int i = 0; i < 22; ++i) {
    Put32(file, i);
    Put32(file, shape[i].label);
    Put32(file, shape[i].group);
    Put32(file, int32_t(shape[i].children.size()));
    for (int c : shape[i].children) Put32(file, c);
    for (size_t c = 0; c < shape[i].children.size(); ++c) Put32(file, 0);
    Put32(file, shape[i].restart);
  }
  for (int i = 0; i < 22; ++i) {
    Put32(file, shape[i].type);
    Put32(file, kSide);
    Put32(file, kSide);
    Put32(file, shape[i].stages);
    Put32(file, finalOffset[i]);
    if (shape[i].type == 12) {
      Put32(file, shape[i].source);
      continue;
    }
    const auto& s = node[i].stages;
    if (int(s.size()) != shape[i].stages) {
      std::fprintf(stderr, "pd30train: node %d has %zu stages\n", i, s.size());
      return 1;
    }
    for (const auto& x : s) {
      Put16(file, x.index0);
      Put16(file, x.index1);
    }
    for (const auto& x : s) {
      Put16(file, x.gain0);
      Put16(file, x.gain1);
    }
    for (const auto& x : s) {
      Put16(file, x.threshold0);
      Put16(file, x.threshold1);
    }
    for (const auto& x : s) Put32(file, x.rejectThreshold);
  }
  const std::string path = out + "/MV09_M2R_X5.pd30";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  PixDifTreeData check = {0, nullptr, nullptr, 0, 0, false};
  if (!PixDifTreeData_LoadFromFile(&check, path.c_str())) {
    std::fprintf(stderr, "pd30train: the library refuses %s\n", path.c_str());
    return 1;
  }
  PixDifTreeData_Delete(&check);

  std::ofstream manifest(out + "/training_manifest.json");
  manifest << "{\n \"seed\": " << seed << ",\n \"smoke\": " << (smoke ? "true" : "false")
           << ",\n \"training windows\": {\"upright\": " << upright.size() << ", \"rolled\": " << rolled.size()
           << "},\n \"validation windows\": {\"upright\": " << vUpright.size() << ", \"rolled\": " << vRolled.size()
           << "},\n \"negative pictures\": " << pyramids.size() << ",\n \"trained stages\": {";
  for (int i : {0, 1, 4, 5, 6, 13, 14}) manifest << (i ? ", " : "") << "\"" << i << "\": " << trained[i];
  manifest << "},\n \"validation recall kept at the working point\": " << recall
           << ",\n \"validation faces reaching the leaf\": {\"upright\": " << keep13 << ", \"rolled\": " << keep14
           << "},\n \"final offsets\": {\"13\": " << finalOffset[13] << ", \"14\": " << finalOffset[14]
           << "}\n}\n";
  std::fprintf(stderr, "pd30train: wrote %s\n", path.c_str());
  return 0;
}
