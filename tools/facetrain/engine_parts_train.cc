// Trains the four-parts detectors of the two middle yaw bins (facetrain --engine, and
// alone with --four-parts-only): the right eye, left eye, nose tip and mouth centre of
// frontal faces, from the labelled pictures that prepare_data.py writes (parts/*.pgm,
// parts/labels.txt).
//
// Each training face is cut into the 64 x 56 search image exactly as the parts locator
// cuts it: a face box (the canonical face square placed from the labelled eyes, with
// the shifts, scale changes and residual rolls a detection box has) goes through the
// engine's own crop-and-resize, captured by a search object whose scan keeps the
// picture. The labels follow through the inverse of the map the locator uses to bring
// points back, so a point the trained detector finds lands where the label was.
//
// A detector is one kind-8 stage over the 17 x 17 packed window. Positives are the
// windows whose anchor sits on the labelled point; negatives are windows of the same
// search region whose anchor lies more than a few pixels away (nearer ones are neither),
// with a second round on the windows that outscore the true point. Real AdaBoost over
// the three cells of a Lut node, scaled to 16384 units per 1.0; the first cells'
// constants go into the stage bias, so a window's score is its boosted sum and the
// score-weighted merge of neighbouring windows leans towards the best. Only the last
// block rejects: its rejectBelow is the acceptance point, a low quantile of the true
// points' sums. The [-3, 25.5] degree bin is the mirror image of the [-25.5, 3] bin:
// its right eye reads the left eye's pairs mirrored, and so on.
//
// The trainer has a random stream of its own (seed + 1), so training these detectors
// leaves every other table of the run as it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "face/classifier_model.h"
#include "face/face_local_search.h"
#include "face/model_catalogue.h"
#include "face/weak_learner.h"
#include "face/window_scanner.h"
#include "tools/facetrain/lut_round.h"
#include "tools/facetrain/pgm_dir.h"

namespace {

using facetrain::LutValidOffsets;
using facetrain::LutVote;
using facetrain::LutWeights;
using facetrain::TryLutPair;

constexpr int kSide = 17;
constexpr int kPacked = kSide * kSide * 4;
constexpr int kScale = 16384;
constexpr int kImageW = 64, kImageH = 56;
constexpr double kPi = 3.14159265358979323846;
// Part ids in record order and the entries of the [-25.5, 3] degree bin.
constexpr int kPartIds[4] = {60, 61, 38, 62};
constexpr int kFirstEntry = 4;      // entries 4..7: bin [-25.5, 3]
constexpr int kMirrorEntry = 8;     // entries 8..11: bin [-3, 25.5]
constexpr int kMirrorPart[4] = {1, 0, 2, 3};  // the part whose detector a mirrored entry reads
using Window = std::array<uint8_t, kPacked>;

struct Picture {
  std::string name;
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

struct Face {
  Picture picture, mirrored;
  float points[4][2];  // right eye, left eye, nose tip, mouth centre, picture pixels
};

// The locator's search image of one face box, and the affine map from face-box
// fractions back to it.
class SearchCapture : public LocalFaceSearch {
 public:
  std::vector<uint8_t> image;
  void Scan(const uint8_t* pixels, int width, int height, int stride, FacePartPointList& out, float,
            float) override {
    image.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y) std::memcpy(&image[size_t(y) * width], pixels + int64_t(y) * stride, width);
    out.PushBack(FacePartPoint{0, 0.0f, 0.0f, 0.0});
    out.PushBack(FacePartPoint{1, 1.0f, 0.0f, 0.0});
    out.PushBack(FacePartPoint{2, 0.0f, 1.0f, 0.0});
  }
};

struct SearchImage {
  std::vector<uint8_t> px;  // kImageW x kImageH
  float points[4][2];       // in search-image pixels
  float eyeDistance;        // in search-image pixels
};

// Cuts the search image of `face` (mirrored or not) for a box with the given centre,
// side and roll; false when the engine declines the box.
bool Cut(SearchCapture& capture, const Picture& p, const float pts[4][2], double cx, double cy, double side,
         double roll, SearchImage* out) {
  FaceCandidate c{};
  c.x = float((cx - side / 2) / p.w);
  c.y = float((cy - side / 2) / p.h);
  c.width = float(side / p.w);
  c.height = float(side / p.h);
  c.poseAngles[0] = float(roll);
  FacePartPointList found;
  FaceSearchBase::Buffers buffers;
  const bool ok = capture.CropAndScan(p.px.data(), p.w, p.h, p.w, c, found, buffers, true);
  buffers.Free();
  double m[3][2] = {};  // picture pixels of search fractions (0,0), (1,0), (0,1)
  int n = 0;
  while (!found.Empty()) {
    const FacePartPoint q = FacePartPointList::At(found.Begin());
    found.Erase(found.Begin());
    if (q.id >= 0 && q.id < 3) {
      m[q.id][0] = (c.x + q.x * c.width) * p.w;
      m[q.id][1] = (c.y + q.y * c.height) * p.h;
      ++n;
    }
  }
  if (!ok || n != 3 || capture.image.size() != size_t(kImageW) * kImageH) return false;
  // picture = m0 + A * fraction; invert A.
  const double a = m[1][0] - m[0][0], b = m[2][0] - m[0][0], cc = m[1][1] - m[0][1], d = m[2][1] - m[0][1];
  const double det = a * d - b * cc;
  if (std::fabs(det) < 1e-9) return false;
  out->px = capture.image;
  for (int k = 0; k < 4; ++k) {
    const double X = pts[k][0] - m[0][0], Y = pts[k][1] - m[0][1];
    out->points[k][0] = float((d * X - b * Y) / det * kImageW);
    out->points[k][1] = float((-cc * X + a * Y) / det * kImageH);
  }
  out->eyeDistance = std::hypot(out->points[1][0] - out->points[0][0], out->points[1][1] - out->points[0][1]);
  return true;
}

// The pixel view of an entry's search region, as the scan computes it.
struct View {
  int x0, y0, x1, y1;
  float ax, ay;                     // anchor inside the window
  float rx0, ry0, rx1, ry1;         // anchor region, search-image pixels
};

View EntryView(const LocalFaceSearch& search, int entry) {
  float x, y, w, h;
  search.EntrySearchRegion(entry, &x, &y, &w, &h);
  View v;
  v.x0 = int(0.9999f + x * kImageW);
  v.x1 = int(kImageW * (x + w));
  v.y0 = int(0.9999f + y * kImageH);
  v.y1 = int(kImageH * (y + h));
  const PartDetectorEntry& e = search.Model()->entries[entry];
  v.ax = e.anchorX;
  v.ay = e.anchorY;
  v.rx0 = e.anchorRegionX * kImageW;
  v.rx1 = (e.anchorRegionX + e.anchorRegionW) * kImageW;
  v.ry0 = e.anchorRegionY * kImageH;
  v.ry1 = (e.anchorRegionY + e.anchorRegionH) * kImageH;
  return v;
}

Window PackAt(const SearchImage& s, int x, int y) {
  uint8_t plain[kSide * kSide];
  for (int r = 0; r < kSide; ++r) std::memcpy(&plain[r * kSide], &s.px[size_t(y + r) * kImageW + x], kSide);
  Window w{};
  WindowScanner::BuildChannels(plain, kSide, kSide, kSide, w.data(), 4 * kSide, kSide);
  return w;
}

struct Sample {
  const Window* w;
  int32_t acc;
  double f;
};

struct PartStage {
  std::vector<LutNode> nodes;
  int32_t bias = 0;
  // The boosted sum without the bias and without rejection.
  int32_t Sum(const Window& w) const {
    int32_t acc = 0;
    for (const LutNode& n : nodes) {
      const int d = int(w[n.a]) - int(w[n.b]);
      acc += (d > n.t1 ? n.s1 : 0) + (d > n.t2 ? n.s2 : 0);
    }
    return acc;
  }
};

// Real AdaBoost over the three cells of a Lut node; no rejection inside the stage.
PartStage Boost(const std::vector<Window>& positives, const std::vector<Window>& negatives, int rounds,
                int candidates, std::mt19937& rng) {
  static const std::vector<uint16_t> offsets[4] = {LutValidOffsets(kSide, 0), LutValidOffsets(kSide, 1),
                                                   LutValidOffsets(kSide, 2), LutValidOffsets(kSide, 3)};
  static const int kChannelOdds[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  std::vector<Sample> pos, neg;
  for (const Window& w : positives) pos.push_back({&w, 0, 0.0});
  for (const Window& w : negatives) neg.push_back({&w, 0, 0.0});
  PartStage stage;
  double h0Sum = 0;
  std::vector<double> wp(pos.size()), wn(neg.size());
  for (int i = 0; i < rounds; ++i) {
    LutWeights(pos, neg, wp, wn);
    double bestZ = 1e300, bestH0 = 0;
    LutNode best{};
    for (int c = 0; c < candidates; ++c) {
      const int ch = kChannelOdds[rng() % 10];
      const std::vector<uint16_t>& o = offsets[ch];
      const uint16_t a = o[rng() % o.size()];
      uint16_t b = o[rng() % o.size()];
      if (a == b) b = o[(std::find(o.begin(), o.end(), a) - o.begin() + 1) % o.size()];
      TryLutPair(pos, neg, wp, wn, a, b, kScale, bestZ, best, bestH0);
    }
    best.rejectBelow = INT32_MIN;
    h0Sum += bestH0;
    for (Sample& s : pos) LutVote(s, best, bestH0, kScale);
    for (Sample& s : neg) LutVote(s, best, bestH0, kScale);
    stage.nodes.push_back(best);
  }
  stage.bias = int32_t(std::lround(h0Sum * kScale));
  return stage;
}

struct PartSet {
  std::vector<Window> positives, negatives;
};

// Windows of one search image for one entry: the true window, and negatives whose
// anchor lies at least kFar pixels from the point (up to `wanted`, random; with a
// stage, the highest-scoring ones instead).
constexpr float kFar = 2.5f;

void Collect(const SearchImage& s, const View& v, int part, const PartStage* stage, size_t wanted, PartSet* set,
             std::mt19937& rng) {
  const float px = s.points[part][0], py = s.points[part][1];
  const int wx = int(std::lround(px - v.x0 - kSide * v.ax)), wy = int(std::lround(py - v.y0 - kSide * v.ay));
  const int maxX = v.x1 - v.x0 - kSide, maxY = v.y1 - v.y0 - kSide;
  if (stage == nullptr && wx >= 0 && wx <= maxX && wy >= 0 && wy <= maxY) set->positives.push_back(PackAt(s, v.x0 + wx, v.y0 + wy));
  std::vector<std::pair<int32_t, std::pair<int, int>>> far;
  for (int y = 0; y <= maxY; ++y)
    for (int x = 0; x <= maxX; ++x) {
      const float ax = v.x0 + x + kSide * v.ax, ay = v.y0 + y + kSide * v.ay;
      if (!(ax > v.rx0 && ax < v.rx1 && ay > v.ry0 && ay < v.ry1)) continue;  // never reported
      if (std::hypot(ax - px, ay - py) < kFar) continue;
      far.push_back({0, {x, y}});
    }
  if (stage != nullptr) {
    for (auto& f : far) f.first = stage->Sum(PackAt(s, v.x0 + f.second.first, v.y0 + f.second.second));
    std::sort(far.begin(), far.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  } else {
    std::shuffle(far.begin(), far.end(), rng);
  }
  for (size_t k = 0; k < far.size() && k < wanted; ++k)
    set->negatives.push_back(PackAt(s, v.x0 + far[k].second.first, v.y0 + far[k].second.second));
}

// The error of the best window's anchor, in eye distances.
double BestError(const SearchImage& s, const View& v, int part, const PartStage& stage) {
  int32_t best = INT32_MIN;
  float bx = 0, by = 0;
  for (int y = 0; y + kSide <= v.y1 - v.y0; ++y)
    for (int x = 0; x + kSide <= v.x1 - v.x0; ++x) {
      const float ax = v.x0 + x + kSide * v.ax, ay = v.y0 + y + kSide * v.ay;
      if (!(ax > v.rx0 && ax < v.rx1 && ay > v.ry0 && ay < v.ry1)) continue;
      const int32_t sum = stage.Sum(PackAt(s, v.x0 + x, v.y0 + y));
      if (sum > best) {
        best = sum;
        bx = ax;
        by = ay;
      }
    }
  if (best == INT32_MIN) return 9.0;
  return std::hypot(bx - s.points[part][0], by - s.points[part][1]) / s.eyeDistance;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string TreeJson(const std::string& name, const PartStage& stage, bool mirrored) {
  std::ostringstream o;
  o << "{\"name\": \"" << name << "\", \"scoreScale\": " << kScale
    << ", \"defaultThreshold\": 0, \"packed\": true, \"side\": " << kSide
    << ", \"nodes\": [{\"pose\": 1, \"parent\": -1, \"kind\": 8, \"bias\": " << stage.bias
    << ", \"table\": {\"nodes\": [";
  for (size_t k = 0; k < stage.nodes.size(); ++k) {
    const LutNode& n = stage.nodes[k];
    const int a = mirrored ? MirrorPackedPixelIndex(n.a, kSide) : n.a;
    const int b = mirrored ? MirrorPackedPixelIndex(n.b, kSide) : n.b;
    o << (k ? ", " : "") << "[" << a << ", " << b << ", " << n.s1 << ", " << n.s2 << ", " << n.t1 << ", " << n.t2
      << ", " << n.rejectBelow << "]";
  }
  o << "]}}]}";
  return o.str();
}

}  // namespace

// Returns 0 on success. Writes OUT_DIR/four_parts_trees.json and four_parts_manifest.json
// (its record also in *record).
int TrainFourParts(const std::string& data, const std::string& out, uint32_t seed, bool smoke, int rounds,
                   double acceptQuantile, std::string* record) {
  std::ifstream labels(data + "/parts/labels.txt");
  std::vector<Face> faces;
  std::string line;
  while (std::getline(labels, line)) {
    std::istringstream in(line);
    Face f;
    in >> f.picture.name;
    for (auto& p : f.points) in >> p[0] >> p[1];
    if (!in || !facetrain::ReadPgm(data + "/parts/" + f.picture.name, &f.picture)) continue;
    f.mirrored = f.picture;
    for (int y = 0; y < f.picture.h; ++y)
      for (int x = 0; x < f.picture.w; ++x)
        f.mirrored.px[size_t(y) * f.picture.w + x] = f.picture.px[size_t(y) * f.picture.w + f.picture.w - 1 - x];
    faces.push_back(std::move(f));
  }
  if (faces.size() < 2) {
    std::fprintf(stderr, "facetrain: no part labels in %s/parts\n", data.c_str());
    return 1;
  }
  std::mt19937 rng(seed + 1);
  SearchCapture capture;
  if (!capture.Init(&FourPartsSearchModel)) return 1;
  const int perFace = smoke ? 4 : 48;
  // Every tenth face is held back to measure the localisation.
  std::vector<SearchImage> train, held;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    for (int k = 0; k < perFace; ++k) {
      const bool mirror = k % 2 == 1;
      const Picture& p = mirror ? f.mirrored : f.picture;
      float pts[4][2];
      for (int q = 0; q < 4; ++q) {
        const int from = mirror ? kMirrorPart[q] : q;
        pts[q][0] = mirror ? float(p.w) - f.points[from][0] : f.points[from][0];
        pts[q][1] = f.points[from][1];
      }
      // The canonical face square from the eyes (169 units, eyes 61 apart, 66.05 below
      // the top), then a detection box's error: scale, shift and residual roll.
      const double dx = pts[1][0] - pts[0][0], dy = pts[1][1] - pts[0][1];
      const double d = std::hypot(dx, dy), angle = std::atan2(dy, dx);
      double side = d * 169.0 / 61.0;
      const double down = (84.5 - 66.05) / 169.0 * side;
      double cx = (pts[0][0] + pts[1][0]) / 2 - std::sin(angle) * down;
      double cy = (pts[0][1] + pts[1][1]) / 2 + std::cos(angle) * down;
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      side *= std::exp(0.08 * u(rng));
      cx += 0.05 * side * u(rng);
      cy += 0.05 * side * u(rng);
      const double residual = 9.0 * kPi / 180.0 * u(rng);
      SearchImage s;
      // The engine's roll turns the picture's eye-line angle (y down) level when
      // negated.
      if (!Cut(capture, p, pts, cx, cy, side, -angle + residual, &s)) continue;
      // Contrast and brightness.
      const double gain = std::exp(0.25 * u(rng)), shift = 20.0 * u(rng);
      double mean = 0;
      for (uint8_t v : s.px) mean += v;
      mean /= double(s.px.size());
      for (uint8_t& v : s.px) v = uint8_t(std::clamp(std::lround((v - mean) * gain + mean + shift), 0L, 255L));
      (i % 10 == 9 ? held : train).push_back(std::move(s));
    }
  }
  // The residual roll must leave the eye line about level: a check of the roll's sign.
  std::vector<double> tilt;
  for (const SearchImage& s : train)
    tilt.push_back(std::fabs(std::atan2(s.points[1][1] - s.points[0][1], s.points[1][0] - s.points[0][0])));
  const double medianTilt = Median(tilt) * 180.0 / kPi;
  std::fprintf(stderr, "facetrain four parts: %zu faces, %zu training and %zu held-back search images, "
               "median eye-line tilt %.1f degrees\n", faces.size(), train.size(), held.size(), medianTilt);
  if (medianTilt > 10.0) {
    std::fprintf(stderr, "facetrain: the search images are not upright\n");
    return 1;
  }
  const int candidates = smoke ? 20 : 120;
  PartStage stages[4];
  double errors[4] = {}, heldRecall[4] = {};
  for (int part = 0; part < 4; ++part) {
    const View v = EntryView(capture, kFirstEntry + part);
    PartSet set;
    for (const SearchImage& s : train) Collect(s, v, part, nullptr, smoke ? 8 : 20, &set, rng);
    PartStage first = Boost(set.positives, set.negatives, smoke ? 8 : rounds / 2, candidates, rng);
    // Second round: add the windows that score highest away from the point.
    for (const SearchImage& s : train) Collect(s, v, part, &first, smoke ? 2 : 6, &set, rng);
    PartStage stage = Boost(set.positives, set.negatives, smoke ? 8 : rounds, candidates, rng);
    // Acceptance: the quantile of the held-back faces' true windows' sums (the
    // training windows', in a run without held-back faces).
    // A smoke run's short stage ends in idle nodes, up to the smallest table (96 nodes).
    LutNode idle{};
    idle.rejectBelow = INT32_MIN;
    while (stage.nodes.size() < 96 || stage.nodes.size() % 32 != 0) stage.nodes.push_back(idle);
    std::vector<int32_t> sums;
    std::vector<double> err;
    for (const SearchImage& s : held) {
      err.push_back(BestError(s, v, part, stage));
      PartSet one;
      Collect(s, v, part, nullptr, 0, &one, rng);
      for (const Window& w : one.positives) sums.push_back(stage.Sum(w));
    }
    if (sums.empty())
      for (const Window& w : set.positives) sums.push_back(stage.Sum(w));
    std::sort(sums.begin(), sums.end());
    const int32_t point = sums[std::min(sums.size() - 1, size_t(acceptQuantile * double(sums.size())))];
    stage.nodes.back().rejectBelow = point;
    size_t accepted = 0;
    for (int32_t sum : sums) accepted += sum >= point;
    errors[part] = Median(err);
    heldRecall[part] = double(accepted) / double(sums.size());
    std::fprintf(stderr, "  part %d: %zu positives, %zu negatives, held-back median error %.3f eye distances, "
                 "true window accepted %.2f\n", kPartIds[part], set.positives.size(), set.negatives.size(),
                 errors[part], heldRecall[part]);
    stages[part] = stage;
  }
  std::ostringstream t;
  t << "{\"trees\": [\n";
  for (int part = 0; part < 4; ++part)
    t << TreeJson("FourParts" + std::to_string(kFirstEntry + part), stages[part], false) << ",\n";
  for (int part = 0; part < 4; ++part)
    t << TreeJson("FourParts" + std::to_string(kMirrorEntry + part), stages[kMirrorPart[part]], true)
      << (part < 3 ? ",\n" : "\n");
  t << "]}\n";
  std::ofstream trees(out + "/four_parts_trees.json", std::ios::binary | std::ios::trunc);
  trees << t.str();
  std::ostringstream m;
  m << "{\"seed\": " << seed + 1 << ", \"faces\": " << faces.size() << ", \"search images per face\": " << perFace
    << ", \"training search images\": " << train.size() << ", \"held-back search images\": " << held.size()
    << ",\n  \"trained nodes per detector\": " << (smoke ? 8 : rounds) << ", \"candidates per node\": " << candidates
    << ", \"acceptance point\": \"quantile " << acceptQuantile << " of the held-back true windows' sums\""
    << ",\n  \"held-back median error (eye distances)\": {\"60\": " << errors[0] << ", \"61\": " << errors[1]
    << ", \"38\": " << errors[2] << ", \"62\": " << errors[3] << "}"
    << ",\n  \"held-back true window accepted\": {\"60\": " << heldRecall[0] << ", \"61\": " << heldRecall[1]
    << ", \"38\": " << heldRecall[2] << ", \"62\": " << heldRecall[3] << "}}";
  *record = m.str();
  std::ofstream manifest(out + "/four_parts_manifest.json", std::ios::binary | std::ios::trunc);
  manifest << *record << "\n";
  return trees && manifest ? 0 : 1;
}
