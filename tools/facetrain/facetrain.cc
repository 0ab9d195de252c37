// Trains the six detection dictionaries of the face binding from the data that
// prepare_data.py made, and writes them with a manifest.
//
// usage: facetrain DATA_DIR OUT_DIR [--seed N] [--smoke] [--only frontal|tree]
//                  [--tree-elements ROOT,BRANCH]
//        facetrain --engine DATA_DIR OUT_DIR [--seed N] [--smoke] [--leaf-rounds N]
//                  (the face engine's dictionaries, engine_train.cc)
// (--only trains one part and writes only its dictionaries, so that the parts can be
// trained in parallel.)
//
// Stages are boosted Lut elements (boosting.h). Hard negatives come from scanning the
// face-free pictures with the library's own pyramid scanner and the partly trained
// chain. The pose trees: the frontal dictionary is a chain of three stages of 195, 364
// and 521 elements (its specified size, 43,500 bytes); the others share one root stage
// trained on upright and rolled faces, an upright branch and a rolled branch whose
// mirrored twin (a sharing node reading the mirrored positions) covers the other roll
// direction. Branches of poses that no data covers (yaw, pitch) reject every window.
// The score table maps held-out faces' score quantiles to 0, 12, 86, 97 and 100 percent.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compactface/bytes.h"
#include "compactface/detection_model.h"
#include "compactface/dictionary.h"
#include "compactface/dictionary_writer.h"
#include "compactface/image_helpers.h"
#include "compactface/scan_detector.h"
#include "tools/facetrain/boosting.h"
#include "tools/facetrain/pgm_dir.h"

namespace {

using namespace compactface;
using facetrain::Chain;
using facetrain::CompiledChain;
using facetrain::Window;
using facetrain::ListDir;
using facetrain::ReadPgm;

constexpr int kScoreUnit = 16;  // raw units per score unit (scoreScale)

struct Picture {
  std::string name;
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

std::vector<Window> ReadWindows(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<Window> windows;
  Window w;
  while (f.read(reinterpret_cast<char*>(w.data()), 400)) windows.push_back(w);
  return windows;
}

Window Mirrored(const Window& w) {
  Window m;
  for (int i = 0; i < 400; ++i) m[i] = w[facetrain::MirrorPosition(uint16_t(i))];
  return m;
}

// Only the window size matters to the scanner when scanLevel is replaced.
class WindowSize : public KFaceWindowModel {
 public:
  float toScore(int32_t raw) const override { return float(raw); }
  int32_t toRaw(float s) const override { return int32_t(s); }
  int windowWidth() const override { return 20; }
  int windowHeight() const override { return 20; }
  int outputCount() const override { return 1; }
  bool isMultiChannel() const override { return false; }
  bool hasRejectThresholds() const override { return false; }
  int32_t leafThreshold(int) const override { return 0; }
  int32_t defaultThreshold() const override { return 0; }
  void evaluate(const uint8_t*, int32_t* s, int32_t* p) const override { *s = 0; *p = -1; }
};

// Walks the library's pyramid of a picture and keeps a uniform sample of the windows
// that pass a chain (reservoir sampling), at window step 2 from a chosen offset.
class ReservoirScanner : public KFaceScanDetector {
 public:
  ReservoirScanner(const CompiledChain& chain, std::vector<Window>& reservoir, size_t wanted,
                   uint64_t& seen, std::mt19937& rng, int offset)
      : chain_(chain), reservoir_(reservoir), wanted_(wanted), seen_(seen), rng_(rng), offset_(offset) {}
  void scanLevel(const uint8_t* px, int w, int h, int stride, KFaceList&) override {
    Window win;
    for (int y = offset_; y + 20 <= h; y += 2) {
      for (int x = offset_; x + 20 <= w; x += 2) {
        for (int r = 0; r < 20; ++r) std::memcpy(&win[size_t(r) * 20], px + int64_t(y + r) * stride + x, 20);
        if (chain_.Evaluate(win.data()) == kRejected) continue;
        ++seen_;
        if (reservoir_.size() < wanted_) {
          reservoir_.push_back(win);
        } else {
          const uint64_t k = std::uniform_int_distribution<uint64_t>(0, seen_ - 1)(rng_);
          if (k < wanted_) reservoir_[size_t(k)] = win;
        }
      }
    }
  }

 private:
  const CompiledChain& chain_;
  std::vector<Window>& reservoir_;
  size_t wanted_;
  uint64_t& seen_;
  std::mt19937& rng_;
  int offset_;
};

// Turns a picture into another view of it: mirrored, upside down or transposed.
Picture Transformed(const Picture& p, int how) {
  Picture t;
  t.name = p.name + " view " + std::to_string(how);
  const bool transpose = how == 3;
  t.w = transpose ? p.h : p.w;
  t.h = transpose ? p.w : p.h;
  t.px.resize(p.px.size());
  for (int y = 0; y < t.h; ++y) {
    for (int x = 0; x < t.w; ++x) {
      int sx = x, sy = y;
      if (how == 1) sx = p.w - 1 - x;
      if (how == 2) sy = p.h - 1 - y;
      if (transpose) { sx = y; sy = x; }
      t.px[size_t(y) * t.w + x] = p.px[size_t(sy) * p.w + sx];
    }
  }
  return t;
}

class PictureMiner : public facetrain::NegativeSource {
 public:
  // `light`: only the pictures as they are, at one start scale (the smoke run).
  PictureMiner(const std::vector<Picture>& pictures, bool light) : light_(light) {
    for (int how = 0; how < (light ? 1 : 4); ++how)
      for (const Picture& p : pictures) views_.push_back(Transformed(p, how));
  }
  // Every view at two start scales (1 and 0.917, half a scale step apart), from a
  // random window offset.
  std::vector<Window> Mine(const CompiledChain& chain, size_t wanted, std::mt19937& rng) override {
    std::vector<Window> reservoir;
    uint64_t seen = 0;
    WindowSize size;
    const int offset = int(rng() % 2);
    for (float start : {1.0f, 0.917f}) {
      if (light_ && start != 1.0f) break;
      for (const Picture& p : views_) {
        ReservoirScanner scanner(chain, reservoir, wanted, seen, rng, offset);
        scanner.setImage(&size);
        std::vector<uint8_t> work(KFaceScanDetector::workSize(p.w, p.h, p.w, 20, false));
        scanner.setWorkMemory(work.data(), int(work.size()));
        KFaceListPool pool;
        KFaceList out(&pool);
        scanner.scanPyramid(p.px.data(), p.w, p.h, p.w, start, 0.841f, 0.0f, out);
      }
    }
    return reservoir;
  }

 private:
  std::vector<Picture> views_;
  bool light_;
};

NodeDesc RejectAll() {
  NodeDesc n;
  n.kind = 34;
  ElementDesc e;  // votes 0 (all differences at 0 pass no threshold of 32767) ...
  for (auto& t : e.t) t = 32767;
  e.r = INT32_MAX;  // ... and no sum reaches INT32_MAX after a zero vote from below it
  n.elements = {e};
  return n;
}

struct Trained {
  NodeDesc frontal[3];
  NodeDesc root, upright, rolled;
};

// Leaf stages end on a bias that puts their last reject threshold at 0.
void MakeLeaf(NodeDesc& n) {
  if (!n.elements.empty()) n.bias = -n.elements.back().r;
}

DetectionModelDesc FrontalModel(const Trained& t) {
  DetectionModelDesc m;
  m.version = "DV03";
  m.scoreScale = kScoreUnit;
  m.entries.resize(3);
  m.entries[0].children = {1};
  m.entries[1].children = {2};
  m.entries[1].restart = 0;
  m.entries[2].restart = 0;
  m.entries[2].poseId = 1;
  m.nodes = {t.frontal[0], t.frontal[1], t.frontal[2]};
  return m;
}

// Root with the upright leaf (pose 1), optionally the rolled pair (poses 16 and 31) and
// rejecting leaves for the given uncovered poses.
DetectionModelDesc TreeModel(const Trained& t, const char* version, bool roll, std::vector<int> uncovered) {
  DetectionModelDesc m;
  m.version = version;
  m.scoreScale = kScoreUnit;
  EntryDesc root;
  m.entries.push_back(root);
  m.nodes.push_back(t.root);
  auto add = [&](const NodeDesc& node, int pose) {
    EntryDesc e;
    e.poseId = pose;
    e.restart = 0;
    m.entries.push_back(e);
    m.nodes.push_back(node);
    m.entries[0].children.push_back(int32_t(m.entries.size() - 1));
    m.entries[0].margins.push_back(0);
  };
  add(t.upright, 1);
  if (roll) {
    add(t.rolled, 16);
    NodeDesc twin;
    twin.kind = 36;
    twin.share = -1;
    twin.bias = t.rolled.bias;
    add(twin, 31);
  }
  for (int pose : uncovered) add(RejectAll(), pose);
  return m;
}

// Scores (in score units) of windows that a blob accepts, through the library's model.
std::vector<float> AcceptedScores(const std::vector<uint8_t>& bytes, const std::vector<Window>& windows) {
  std::vector<uint32_t> blob((bytes.size() + 3) / 4);
  std::memcpy(blob.data(), bytes.data(), bytes.size());
  DetectionDictionary d;
  std::vector<float> scores;
  if (GetDetectionDictionary(reinterpret_cast<kFaceDictionary*>(blob.data()), &d) != 0) return scores;
  KFaceDetectionModel model(&d);
  for (const Window& w : windows) {
    int32_t score, pose;
    model.evaluate(w.data(), &score, &pose);
    if (pose >= 0 && score >= model.leafThreshold(pose)) scores.push_back(model.toScore(score));
  }
  return scores;
}

void CalibrateScores(DetectionModelDesc& m, const std::vector<Window>& heldout) {
  m.scores = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
  m.percents = {0, 12, 86, 97, 100};
  std::vector<float> s = AcceptedScores(WriteDetectionBlob(m), heldout);
  if (s.size() < 5) return;
  std::sort(s.begin(), s.end());
  auto q = [&](double f) { return s[std::min(s.size() - 1, size_t(f * double(s.size())))]; };
  m.scores = {0.0f, q(0.12), q(0.86), q(0.97), s.back()};
  for (size_t i = 1; i < m.scores.size(); ++i) m.scores[i] = std::max(m.scores[i], m.scores[i - 1] + 0.0625f);
}

std::string Hex(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

int EngineMain(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc > 1 && !std::strcmp(argv[1], "--engine")) return EngineMain(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: facetrain DATA_DIR OUT_DIR [--seed N] [--smoke]\n");
    return 2;
  }
  const std::string data = argv[1], out = argv[2];
  uint32_t seed = 20261214;
  bool smoke = false;
  std::string only;
  int rootElements = 120, branchElements = 250;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = uint32_t(std::stoul(argv[++i]));
    if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
    if (!std::strcmp(argv[i], "--tree-elements") && i + 1 < argc) {
      std::sscanf(argv[++i], "%d,%d", &rootElements, &branchElements);
    }
    if (!std::strcmp(argv[i], "--smoke")) smoke = true;
  }
  const bool frontal = only.empty() || only == "frontal";
  const bool tree = only.empty() || only == "tree";
  const std::vector<Window> upright = ReadWindows(data + "/upright.u8");
  const std::vector<Window> rolled = ReadWindows(data + "/rolled.u8");
  std::vector<Picture> pictures;
  for (const std::string& n : ListDir(data + "/negatives", ".pgm")) {
    Picture p;
    p.name = n;
    if (ReadPgm(data + "/negatives/" + n, &p) && p.w >= 20 && p.h >= 20) pictures.push_back(std::move(p));
  }
  // Held-out faces: the 25 x 25 crops resampled to the window with the library's code.
  std::vector<Window> heldout;
  for (const std::string& n : ListDir(data + "/heldout", ".pgm")) {
    Picture p;
    if (!ReadPgm(data + "/heldout/" + n, &p)) continue;
    Window w;
    resizeBilinear(w.data(), 20, 20, 20, p.px.data(), p.w, p.h, p.w);
    heldout.push_back(w);
    heldout.push_back(Mirrored(w));
  }
  if (upright.empty() || rolled.empty() || pictures.empty()) {
    std::fprintf(stderr, "facetrain: no data in %s\n", data.c_str());
    return 1;
  }
  std::fprintf(stderr, "facetrain: %zu upright, %zu rolled, %zu pictures, %zu held-out windows\n",
               upright.size(), rolled.size(), pictures.size(), heldout.size());
  PictureMiner miner(pictures, smoke);

  facetrain::StageSettings base;
  base.candidates = smoke ? 40 : 200;
  base.negativeTarget = smoke ? 300 : 4000;
  base.missBudget = 0.01;
  const int frontalCounts[3] = {195, 364, 521};
  const int smokeCounts[3] = {4, 3, 3};
  Trained t;
  if (frontal) {
    std::mt19937 rng(seed);
    std::fprintf(stderr, "frontal chain\n");
    Chain chain;
    for (int s = 0; s < 3; ++s) {
      facetrain::StageSettings st = base;
      st.elements = smoke ? smokeCounts[s] : frontalCounts[s];
      t.frontal[s] = facetrain::TrainStage(chain, upright, miner, st, rng, 34, kScoreUnit);
    }
    MakeLeaf(t.frontal[2]);
  }
  if (tree) {
    std::mt19937 rng(seed + 1);
    std::fprintf(stderr, "pose tree root\n");
    std::vector<Window> all = upright;
    for (const Window& w : rolled) {
      all.push_back(w);
      all.push_back(Mirrored(w));
    }
    facetrain::StageSettings st = base;
    st.elements = smoke ? 4 : rootElements;
    Chain root;
    t.root = facetrain::TrainStage(root, all, miner, st, rng, 34, kScoreUnit);
    st.elements = smoke ? 4 : branchElements;
    Chain up = root, ro = root;
    std::fprintf(stderr, "upright branch\n");
    t.upright = facetrain::TrainStage(up, upright, miner, st, rng, 34, kScoreUnit);
    std::fprintf(stderr, "rolled branch\n");
    st.mirrorPositions = true;
    t.rolled = facetrain::TrainStage(ro, rolled, miner, st, rng, 35, kScoreUnit);
    MakeLeaf(t.upright);
    MakeLeaf(t.rolled);
  }

  struct Named { const char* file; DetectionModelDesc model; };
  std::vector<Named> blobs = {
      {"face_detect_frontal_data", FrontalModel(t)},
      {"face_detect_pitch_data", TreeModel(t, "LB30", false, {4, 5})},
      {"face_detect_roll_data", TreeModel(t, "JG26", true, {})},
      {"face_detect_roll_yaw_data", TreeModel(t, "BM16", true, {2, 3})},
      {"face_detect_roll_yaw_pitch_data", TreeModel(t, "KA26", true, {2, 3, 4, 5})},
      {"face_detect_yaw_data", TreeModel(t, "CY50", false, {2, 3})},
  };
  std::ostringstream manifest;
  manifest << "{\n \"seed\": " << seed << ",\n \"smoke\": " << (smoke ? "true" : "false")
           << ",\n \"settings\": {\"candidates per element\": " << base.candidates
           << ", \"negatives in training\": " << base.negativeTarget
           << ", \"positive miss budget per stage\": " << base.missBudget
           << ", \"score unit\": " << kScoreUnit << ", \"tree elements (root, branch)\": [" << rootElements
           << ", " << branchElements << "]},\n \"blobs\": [\n";
  bool first = true;
  for (size_t i = 0; i < blobs.size(); ++i) {
    const bool isFrontal = i == 0;
    if ((isFrontal && !frontal) || (!isFrontal && !tree)) continue;
    CalibrateScores(blobs[i].model, heldout);
    const std::vector<uint8_t> bytes = WriteDetectionBlob(blobs[i].model);
    const std::vector<float> accepted = AcceptedScores(bytes, heldout);
    const std::string path = out + "/" + blobs[i].file + ".bin";
    if (!WriteFileAtomically(path, bytes)) {
      std::fprintf(stderr, "facetrain: cannot write %s\n", path.c_str());
      return 1;
    }
    manifest << (first ? "" : ",\n") << "  {\"name\": \"" << blobs[i].file << "\", \"version\": \"" << blobs[i].model.version
             << "\", \"bytes\": " << bytes.size() << ", \"fnv1a64\": \"" << Hex(Fnv1a(bytes))
             << "\", \"held-out window recall\": " << double(accepted.size()) / double(heldout.size())
             << ", \"score table\": [";
    for (size_t k = 0; k < blobs[i].model.scores.size(); ++k)
      manifest << (k ? ", " : "") << "[" << blobs[i].model.scores[k] << ", " << blobs[i].model.percents[k] << "]";
    manifest << "]}";
    first = false;
    std::fprintf(stderr, "%s: %zu bytes, held-out window recall %.3f\n", blobs[i].file, bytes.size(),
                 double(accepted.size()) / double(heldout.size()));
  }
  manifest << "\n ]\n}\n";
  const std::string text = manifest.str();
  const std::string manifestName = only.empty() ? "training_manifest.json" : "training_manifest_" + only + ".json";
  if (!WriteFileAtomically(out + "/" + manifestName, std::vector<uint8_t>(text.begin(), text.end()))) return 1;
  return 0;
}
