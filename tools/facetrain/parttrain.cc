// Trains the two part-location dictionaries of the compact face library from the part
// labels that prepare_data.py made, and writes them with a manifest.
//
// usage: parttrain DATA_DIR OUT_DIR [--seed N] [--smoke]
//
// Writes face_parts_data.bin ("PART", the four parts), face_all_parts_data.bin ("ALLP",
// the 55 all-parts points) and parts_training_manifest.json.
//
// Every face of the labels that is accepted and not held out is cut out of its 100 x 100
// picture by the library's own warpRegion, as the locator cuts it, many times over: from
// the picture and its mirror image, through face boxes shifted, scaled and rolled a
// little against the crop, with photometric changes. Each entry of a dictionary is a
// single stage of boosted Diff2 elements (real boosting over the three bands of a pixel
// difference) on a window centred on its part: positives are the windows at the label,
// negatives the other windows of the entry's search rectangle at least two pixels away,
// topped up every few elements with the windows that then outscore the label most. The
// locator keeps the best window, so a detector only has to rank its part first.
//
// The eyes share one detector: eye A is trained on eye-A windows and mirrored eye-B
// windows and written as a pair (kind 11 with the mirrored positions as its second set,
// kind 12 sharing it); eye B's entry starts at the sharing node. The other parts, and
// the 55 points, are kind-8 nodes. The locator keeps at most 64 windows of a scan, so
// the elements' reject thresholds (set once the elements are chosen, from the positives'
// running sums) leave only a few windows near the part.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/face_geometry.h"
#include "compactface/kface.h"
#include "compactface/node_kinds.h"
#include "tools/facetrain/pgm_dir.h"

namespace {

using namespace compactface;

// The face image of both dictionaries and the search box around the caller's face box.
constexpr int kFaceSide = 56;
constexpr float kBox[4] = {-0.1f, -0.1f, 1.2f, 1.2f};
constexpr int kScoreUnit = 64;
constexpr int kMaxSurvivors = 40;  // windows a scan may leave (the locator keeps 64)

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

struct LabelledFace {
  std::string image;
  bool heldout = false, accepted = false;
  float four[4][2];
  float all[55][2];
  Picture picture;
};

// Point index of the mirror image of each all-parts point (the layout of part_labels.py:
// contour 0-10, brows 11-15 / 16-20, eye contours 21-26 / 27-32, eye centres 33 / 34,
// nose 35-42, mouth 43-54).
std::vector<int> AllPartsMirror() {
  std::vector<int> m(55);
  for (int i = 0; i <= 10; ++i) m[i] = 10 - i;
  for (int i = 0; i < 5; ++i) { m[11 + i] = 16 + i; m[16 + i] = 11 + i; }
  for (int i = 0; i < 6; ++i) { m[21 + i] = 27 + i; m[27 + i] = 21 + i; }
  m[33] = 34; m[34] = 33;
  const int nose[8] = {35, 36, 37, 39, 38, 41, 40, 42};
  for (int i = 0; i < 8; ++i) m[35 + i] = nose[i];
  // mouth: corners 43/47, upper 44/46, 45 itself, lower 48/50, 49 itself, 51-54 on the axis
  const int mouth[12] = {47, 46, 45, 44, 43, 50, 49, 48, 51, 52, 53, 54};
  for (int i = 0; i < 12; ++i) m[43 + i] = mouth[i];
  return m;
}

constexpr int kAllTypes[55] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                               15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                               29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 43, 46,
                               47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59};

bool ReadLabels(const std::string& dir, std::vector<LabelledFace>* faces) {
  std::ifstream f(dir + "/part_labels.txt");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    LabelledFace face;
    int held = 0, ok = 0;
    s >> face.image >> held >> ok;
    face.heldout = held != 0;
    face.accepted = ok != 0;
    for (auto& p : face.four) s >> p[0] >> p[1];
    for (auto& p : face.all) s >> p[0] >> p[1];
    if (!s) return false;
    const size_t open = face.image.find('[');
    const int index = std::atoi(face.image.c_str() + open + 1);
    char name[32];
    std::snprintf(name, sizeof name, "/faces/lfw_%03d.pgm", index);
    if (!facetrain::ReadPgm(dir + name, &face.picture)) return false;
    faces->push_back(std::move(face));
  }
  return !faces->empty();
}

// One cut of a face: the face image and the label points in its continuous pixel
// coordinates (four parts first, then the 55 points).
struct Sample {
  std::vector<uint8_t> img;  // kFaceSide x kFaceSide
  float pts[59][2];
};

// The face-image position of picture point (x, y) when the locator cuts `box` (the
// search box, in pixels: centre, size, roll): the inverse of its mapping back.
void ToFaceImage(float x, float y, float cx, float cy, float w, float h, float roll, float* u, float* v) {
  const float c = std::cos(roll), s = std::sin(roll);
  const float dx = x - cx, dy = y - cy;
  *u = ((c * dx - s * dy) / w + 0.5f) * kFaceSide;
  *v = ((s * dx + c * dy) / h + 0.5f) * kFaceSide;
}

Picture Mirror(const Picture& p) {
  Picture m = p;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) m.px[size_t(y) * p.w + x] = p.px[size_t(y) * p.w + p.w - 1 - x];
  return m;
}

void Photometric(std::vector<uint8_t>& img, std::mt19937& rng) {
  std::uniform_real_distribution<float> u01(0, 1);
  const float gamma = u01(rng) < 0.5f ? std::exp(std::uniform_real_distribution<float>(-0.4f, 0.4f)(rng)) : 1;
  const float contrast = u01(rng) < 0.5f ? std::uniform_real_distribution<float>(0.6f, 1.3f)(rng) : 1;
  const float shift = std::uniform_real_distribution<float>(-20, 20)(rng);
  const float noise = u01(rng) < 0.4f ? std::uniform_real_distribution<float>(1, 6)(rng) : 0;
  std::normal_distribution<float> n01(0, 1);
  for (uint8_t& p : img) {
    float v = 255 * std::pow(p / 255.0f, gamma);
    v = (v - 128) * contrast + 128 + shift;
    if (noise > 0) v += noise * n01(rng);
    p = uint8_t(std::clamp(std::lround(v), 0L, 255L));
  }
}

// The cuts of every face: `perFace` of them, odd ones from the mirror image.
std::vector<Sample> MakeSamples(const std::vector<const LabelledFace*>& faces, int perFace, std::mt19937& rng,
                                bool jitter) {
  const std::vector<int> mirror = AllPartsMirror();
  std::vector<Sample> out;
  std::uniform_real_distribution<float> shift(-0.06f, 0.06f), logScale(-0.1f, 0.1f), roll(-0.14f, 0.14f);
  for (const LabelledFace* f : faces) {
    const Picture mirrored = Mirror(f->picture);
    for (int k = 0; k < perFace; ++k) {
      const bool m = k % 2 == 1;
      const Picture& pic = m ? mirrored : f->picture;
      float pts[59][2];
      for (int i = 0; i < 4; ++i) {
        // the mirror swaps the eyes
        const int src = m && i < 2 ? 1 - i : i;
        pts[i][0] = m ? float(pic.w) - f->four[src][0] : f->four[src][0];
        pts[i][1] = f->four[src][1];
      }
      for (int i = 0; i < 55; ++i) {
        const int src = m ? mirror[i] : i;
        pts[4 + i][0] = m ? float(pic.w) - f->all[src][0] : f->all[src][0];
        pts[4 + i][1] = f->all[src][1];
      }
      // The caller's face box is the whole picture; the trainer varies it.
      float bw = float(pic.w), bh = float(pic.h), bx = 0, by = 0, r = 0;
      if (jitter && k >= 2) {
        const float s = std::exp(logScale(rng));
        bx = shift(rng) * bw + 0.5f * bw * (1 - s);
        by = shift(rng) * bh + 0.5f * bh * (1 - s);
        bw *= s;
        bh *= s;
        r = roll(rng);
      }
      // the locator's search box
      const float sw = bw * kBox[2], sh = bh * kBox[3];
      const float sx = bx + kBox[0] * bw, sy = by + kBox[1] * bh;
      const float cx = sx + sw / 2, cy = sy + sh / 2;
      Sample smp;
      smp.img.resize(size_t(kFaceSide) * kFaceSide);
      std::vector<uint8_t> scratch(WarpScratchSize(pic.w, pic.h));
      if (!warpRegion(smp.img.data(), kFaceSide, kFaceSide, kFaceSide, pic.px.data(), pic.w, pic.h, pic.w,
                      cx / pic.w, cy / pic.h, sw / pic.w, sh / pic.h, r, scratch.data(), scratch.size())) {
        continue;
      }
      for (int i = 0; i < 59; ++i) ToFaceImage(pts[i][0], pts[i][1], cx, cy, sw, sh, r, &smp.pts[i][0], &smp.pts[i][1]);
      if (jitter && k >= 1) Photometric(smp.img, rng);
      out.push_back(std::move(smp));
    }
  }
  return out;
}

struct Rect {
  int x, y, w, h;
};

// A part's detector: window, search rectangle, allowed box and elements.
struct Detector {
  int winW = 12, winH = 12;
  Rect rect{0, 0, 0, 0};
  float allowed[4] = {0, 0, 1, 1};
  std::vector<ElementDesc> elements;
  int32_t bias = 0;
};

struct Element {
  int p, q;       // window offsets c + r * winW
  int ta, tb;     // d <= ta, ta < d <= tb, d > tb
  int32_t h[3];   // integer votes of the three bands
  int32_t r;      // reject threshold of the running sum of (vote - h[0]) after this element
};

inline int Vote(const Element& e, const uint8_t* w) {
  const int d = int(w[e.p]) - int(w[e.q]);
  return d <= e.ta ? e.h[0] : d <= e.tb ? e.h[1] : e.h[2];
}

// The window position of a label point (continuous coordinates): its window's centre
// lies within half a pixel of the point.
void WindowAt(float px, float py, int winW, int winH, int* x, int* y) {
  *x = int(std::lround(px - winW / 2.0f));
  *y = int(std::lround(py - winH / 2.0f));
}

// Trains the elements of one part detector on the samples (label = point index `part`
// of Sample::pts; `twin` >= 0 adds the mirror images of that point's windows).
std::vector<Element> TrainPart(const std::vector<Sample>& samples, int part, int twin, const Detector& det,
                               int elements, int candidates, int maxNegatives, std::mt19937& rng,
                               std::string* log) {
  const int W = det.winW, H = det.winH;
  struct View {
    const Sample* s;
    bool mirrored;
    int px, py;  // positive window
  };
  std::vector<View> views;
  for (const Sample& s : samples) {
    int x, y;
    WindowAt(s.pts[part][0], s.pts[part][1], W, H, &x, &y);
    if (x >= det.rect.x && y >= det.rect.y && x + W <= det.rect.x + det.rect.w && y + H <= det.rect.y + det.rect.h)
      views.push_back({&s, false, x, y});
    if (twin >= 0) {
      // the twin point in the mirrored face image lies at kFaceSide - x
      WindowAt(kFaceSide - s.pts[twin][0], s.pts[twin][1], W, H, &x, &y);
      if (x >= det.rect.x && y >= det.rect.y && x + W <= det.rect.x + det.rect.w && y + H <= det.rect.y + det.rect.h)
        views.push_back({&s, true, x, y});
    }
  }
  auto cut = [&](const View& v, int x, int y) {
    std::vector<uint8_t> win(size_t(W) * H);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        const int sx = v.mirrored ? kFaceSide - 1 - (x + c) : x + c;
        win[size_t(r) * W + c] = v.s->img[size_t(y + r) * kFaceSide + sx];
      }
    return win;
  };
  // the score of the window at (x, y) of a view, read in place
  auto scoreAt = [&](const std::vector<Element>& e, const View& v, int x, int y) {
    const uint8_t* img = v.s->img.data();
    int32_t sum = 0;
    for (const Element& el : e) {
      const int pr = el.p / W, pc = el.p % W, qr = el.q / W, qc = el.q % W;
      const int pxx = v.mirrored ? kFaceSide - 1 - (x + pc) : x + pc;
      const int qxx = v.mirrored ? kFaceSide - 1 - (x + qc) : x + qc;
      const int d = int(img[(y + pr) * kFaceSide + pxx]) - int(img[(y + qr) * kFaceSide + qxx]);
      sum += d <= el.ta ? el.h[0] : d <= el.tb ? el.h[1] : el.h[2];
    }
    return sum;
  };
  std::vector<std::vector<uint8_t>> pos, neg;
  for (const View& v : views) pos.push_back(cut(v, v.px, v.py));
  // every candidate negative position of a view
  auto negatives = [&](const View& v, std::vector<std::pair<int, int>>* out) {
    out->clear();
    for (int y = det.rect.y; y + H <= det.rect.y + det.rect.h; ++y)
      for (int x = det.rect.x; x + W <= det.rect.x + det.rect.w; ++x)
        if (std::max(std::abs(x - v.px), std::abs(y - v.py)) >= 2) out->push_back({x, y});
  };
  std::vector<std::pair<int, int>> cand;
  for (const View& v : views) {
    negatives(v, &cand);
    for (int k = 0; k < 6 && !cand.empty(); ++k) {
      const auto& c = cand[rng() % cand.size()];
      neg.push_back(cut(v, c.first, c.second));
    }
  }
  std::vector<Element> els;
  std::vector<double> fp(pos.size(), 0), fn(neg.size(), 0);
  std::uniform_int_distribution<int> px(0, W * H - 1), near(-4, 4);
  const int kBins = 64;  // differences in bands of 8
  auto bin = [](int d) { return std::clamp((d + 256) >> 3, 0, kBins - 1); };
  for (int i = 0; i < elements; ++i) {
    if (i > 0 && i % 10 == 0) {
      // top up: per view, the three windows that outscore its label most
      // beyond the cap, the negatives the detector already scores lowest go first
      const size_t cap = size_t(maxNegatives);
      if (neg.size() > cap * 3 / 4) {
        std::vector<size_t> order(neg.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fn[a] > fn[b]; });
        order.resize(cap * 3 / 4);
        std::sort(order.begin(), order.end());
        std::vector<std::vector<uint8_t>> kept;
        std::vector<double> keptF;
        for (size_t k : order) {
          kept.push_back(std::move(neg[k]));
          keptF.push_back(fn[k]);
        }
        neg.swap(kept);
        fn.swap(keptF);
      }
      const size_t keep = neg.size();
      for (const View& v : views) {
        const int32_t ps = scoreAt(els, v, v.px, v.py);
        negatives(v, &cand);
        std::vector<std::pair<int32_t, size_t>> scored;
        for (size_t k = 0; k < cand.size(); ++k) {
          const int32_t s = scoreAt(els, v, cand[k].first, cand[k].second);
          if (s >= ps) scored.push_back({s, k});
        }
        std::sort(scored.rbegin(), scored.rend());
        for (size_t k = 0; k < scored.size() && k < 3; ++k)
          neg.push_back(cut(v, cand[scored[k].second].first, cand[scored[k].second].second));
      }
      fn.resize(neg.size());
      for (size_t k = keep; k < neg.size(); ++k) {
        int32_t sum = 0;
        for (const Element& e : els) sum += Vote(e, neg[k].data());
        fn[k] = double(sum) / kScoreUnit;
      }
    }
    std::vector<double> wp(pos.size()), wn(neg.size());
    double tp = 0, tn = 0;
    for (size_t k = 0; k < pos.size(); ++k) tp += wp[k] = std::exp(-std::min(fp[k], 30.0));
    for (size_t k = 0; k < neg.size(); ++k) tn += wn[k] = std::exp(std::min(fn[k], 30.0));
    for (double& w : wp) w /= 2 * tp;
    for (double& w : wn) w /= 2 * tn;
    Element best{};
    double bestZ = 1e300;
    for (int c = 0; c < candidates; ++c) {
      Element e{};
      e.p = px(rng);
      if (rng() & 1) {
        const int r = std::clamp(e.p / W + near(rng), 0, H - 1), cc = std::clamp(e.p % W + near(rng), 0, W - 1);
        e.q = r * W + cc;
      } else {
        e.q = px(rng);
      }
      if (e.q == e.p) continue;
      double hp[kBins] = {}, hn[kBins] = {};
      for (size_t k = 0; k < pos.size(); ++k) hp[bin(int(pos[k][e.p]) - int(pos[k][e.q]))] += wp[k];
      for (size_t k = 0; k < neg.size(); ++k) hn[bin(int(neg[k][e.p]) - int(neg[k][e.q]))] += wn[k];
      double cp[kBins + 1] = {}, cn[kBins + 1] = {};
      for (int b = 0; b < kBins; ++b) { cp[b + 1] = cp[b] + hp[b]; cn[b + 1] = cn[b] + hn[b]; }
      // bands [0, a), [a, b), [b, kBins) of bins
      for (int a = 1; a < kBins; ++a) {
        for (int b = a; b < kBins; ++b) {
          const double z = std::sqrt(cp[a] * cn[a]) + std::sqrt((cp[b] - cp[a]) * (cn[b] - cn[a])) +
                           std::sqrt((cp[kBins] - cp[b]) * (cn[kBins] - cn[b]));
          if (z < bestZ) {
            bestZ = z;
            best = e;
            // bin j holds d with (d + 256) >> 3 == j: d <= 8a - 257 lies below bin a
            best.ta = 8 * a - 257;
            best.tb = 8 * b - 257;
            const double band[3][2] = {{cp[a], cn[a]}, {cp[b] - cp[a], cn[b] - cn[a]},
                                       {cp[kBins] - cp[b], cn[kBins] - cn[b]}};
            for (int j = 0; j < 3; ++j) {
              const double h = std::clamp(0.5 * std::log((band[j][0] + 1e-4) / (band[j][1] + 1e-4)), -2.0, 2.0);
              best.h[j] = int32_t(std::lround(h * kScoreUnit));
            }
          }
        }
      }
    }
    els.push_back(best);
    for (size_t k = 0; k < pos.size(); ++k) fp[k] += double(Vote(best, pos[k].data())) / kScoreUnit;
    for (size_t k = 0; k < neg.size(); ++k) fn[k] += double(Vote(best, neg[k].data())) / kScoreUnit;
  }
  // Reject thresholds: the locator keeps at most 64 windows of a scan (in scan order),
  // so most windows must be rejected. After element i at most budget * (i + 1) / n of
  // the positives fall below; the budget is the smallest of a few that leaves at most
  // kMaxSurvivors windows in nine scans of ten.
  std::vector<std::vector<int32_t>> cum(els.size(), std::vector<int32_t>(pos.size()));
  for (size_t k = 0; k < pos.size(); ++k) {
    int32_t sum = 0;
    for (size_t i = 0; i < els.size(); ++i) {
      sum += Vote(els[i], pos[k].data()) - els[i].h[0];
      cum[i][k] = sum;
    }
  }
  for (auto& c : cum) std::sort(c.begin(), c.end());
  // running sums of a window as the library forms them; INT32_MIN when rejected
  auto libScore = [&](const View& v, int x, int y) {
    const uint8_t* img = v.s->img.data();
    int32_t sum = 0;
    for (const Element& el : els) {
      const int pr = el.p / W, pc = el.p % W, qr = el.q / W, qc = el.q % W;
      const int pxx = v.mirrored ? kFaceSide - 1 - (x + pc) : x + pc;
      const int qxx = v.mirrored ? kFaceSide - 1 - (x + qc) : x + qc;
      const int d = int(img[(y + pr) * kFaceSide + pxx]) - int(img[(y + qr) * kFaceSide + qxx]);
      sum += (d <= el.ta ? el.h[0] : d <= el.tb ? el.h[1] : el.h[2]) - el.h[0];
      if (sum < el.r) return INT32_MIN;
    }
    return sum;
  };
  struct Outcome {
    double budget, kept, first, survivors90;
  } outcome{};
  for (double budget : {0.02, 0.04, 0.07, 0.1, 0.15, 0.2, 0.3}) {
    for (size_t i = 0; i < els.size(); ++i) {
      const size_t at = size_t(budget * double(pos.size()) * double(i + 1) / double(els.size()));
      els[i].r = pos.empty() ? 0 : cum[i][std::min(at, pos.size() - 1)];
    }
    int kept = 0, first = 0;
    std::vector<int> survivors;
    // at most about 500 views decide (every step-th one)
    const size_t step = views.size() / 500 + 1;
    size_t seen = 0;
    for (size_t vi = 0; vi < views.size(); vi += step) {
      const View& v = views[vi];
      ++seen;
      const int32_t ps = libScore(v, v.px, v.py);
      int n = 0;
      bool beaten = false;
      for (int y = det.rect.y; y + H <= det.rect.y + det.rect.h; ++y)
        for (int x = det.rect.x; x + W <= det.rect.x + det.rect.w; ++x) {
          const int32_t s = libScore(v, x, y);
          if (s == INT32_MIN) continue;
          ++n;
          if (s > ps && std::max(std::abs(x - v.px), std::abs(y - v.py)) >= 2) beaten = true;
        }
      survivors.push_back(n);
      if (ps != INT32_MIN) {
        ++kept;
        first += !beaten;
      }
    }
    std::sort(survivors.begin(), survivors.end());
    const double s90 = survivors.empty() ? 0 : survivors[survivors.size() * 9 / 10];
    outcome = {budget, seen ? double(kept) / seen : 0, seen ? double(first) / seen : 0, s90};
    if (s90 <= kMaxSurvivors) break;
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "%d positives, %zu negatives, miss budget %.2f: label window kept in %.3f, first in %.3f, "
                "90th percentile of windows left %.0f",
                int(pos.size()), neg.size(), outcome.budget, outcome.kept, outcome.first, outcome.survivors90);
  *log = line;
  return els;
}

// Diff2 elements of the votes: d > ta adds h1 - h0, d > tb adds h2 - h1. The bias adds
// back each element's h0 less its lowest vote, so that every window's score is the sum of
// its votes above their minimum: never negative, as the merge of the best window with its
// neighbours weighs positions by score. The reject thresholds are those of the running
// sum without bias.
void Encode(const std::vector<Element>& els, int W, Detector* det) {
  det->elements.clear();
  int64_t bias = 0;
  for (const Element& e : els) {
    ElementDesc d;
    d.pos[0] = uint16_t(e.p);
    d.pos[1] = uint16_t(e.q);
    d.pos[2] = uint16_t((e.p / W) * W + W - 1 - e.p % W);
    d.pos[3] = uint16_t((e.q / W) * W + W - 1 - e.q % W);
    d.t[0] = int16_t(e.ta);
    d.t[1] = int16_t(e.tb);
    d.w[0] = int16_t(e.h[1] - e.h[0]);
    d.w[1] = int16_t(e.h[2] - e.h[1]);
    d.r = e.r;
    bias += e.h[0] - std::min({e.h[0], e.h[1], e.h[2]});
    det->elements.push_back(d);
  }
  det->bias = int32_t(bias);
}

// Window, search rectangle and allowed box of a part from its label spread over the
// samples: the allowed box holds them with a margin of 6 % of the face image.
Detector Place(const std::vector<Sample>& samples, int part, int winW, int winH) {
  Detector d;
  d.winW = winW;
  d.winH = winH;
  std::vector<float> xs, ys;
  for (const Sample& s : samples) {
    xs.push_back(s.pts[part][0]);
    ys.push_back(s.pts[part][1]);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  // the 1st to 99th percentile
  const size_t lo = xs.size() / 100, hi = xs.size() - 1 - xs.size() / 100;
  const float m = 0.06f * kFaceSide;
  const float x0 = std::max(0.0f, xs[lo] - m), x1 = std::min(float(kFaceSide), xs[hi] + m);
  const float y0 = std::max(0.0f, ys[lo] - m), y1 = std::min(float(kFaceSide), ys[hi] + m);
  d.allowed[0] = x0 / kFaceSide;
  d.allowed[1] = y0 / kFaceSide;
  d.allowed[2] = (x1 - x0) / kFaceSide;
  d.allowed[3] = (y1 - y0) / kFaceSide;
  d.rect.x = std::clamp(int(std::floor(x0 - winW / 2.0f)), 0, kFaceSide - winW);
  d.rect.y = std::clamp(int(std::floor(y0 - winH / 2.0f)), 0, kFaceSide - winH);
  d.rect.w = std::clamp(int(std::ceil(x1 + winW / 2.0f)) - d.rect.x, winW, kFaceSide - d.rect.x);
  d.rect.h = std::clamp(int(std::ceil(y1 + winH / 2.0f)) - d.rect.y, winH, kFaceSide - d.rect.y);
  return d;
}

// The mirror image of a detector's placement (eye B from eye A).
Detector Mirrored(const Detector& a) {
  Detector b = a;
  b.allowed[0] = 1 - a.allowed[0] - a.allowed[2];
  b.rect.x = kFaceSide - a.rect.x - a.rect.w;
  return b;
}

PartEntryDesc Entry(int type, const Detector& d) {
  PartEntryDesc e;
  e.type = type;
  for (int k = 0; k < 4; ++k) e.allowed[k] = d.allowed[k];
  e.anchor[0] = e.anchor[1] = 0.5f;
  e.rect[0] = d.rect.x;
  e.rect[1] = d.rect.y;
  e.rect[2] = d.rect.w;
  e.rect[3] = d.rect.h;
  e.startScale = 1;
  e.scaleStep = 0.9f;
  e.minScale = 1;  // one scale: the face image is normalised
  e.detector.format = "PD32";
  e.detector.windowWidth = d.winW;
  e.detector.windowHeight = d.winH;
  e.detector.scoreScale = kScoreUnit;
  e.detector.defaultThreshold = 0;
  EntryDesc s;
  s.restart = 1;
  e.detector.entries = {s};
  NodeDesc n;
  n.kind = 8;
  n.bias = d.bias;
  n.elements = d.elements;
  e.detector.nodes = {n};
  return e;
}

// The eye pair: eye A reads the first position set, eye B (the sharing node) the mirrored one.
PartEntryDesc EyeEntry(int type, const Detector& d, bool second) {
  PartEntryDesc e = Entry(type, d);
  e.detector.nodes[0].kind = 11;
  NodeDesc share;
  share.kind = 12;
  share.bias = d.bias;
  share.share = -1;
  e.detector.nodes.push_back(share);
  EntryDesc s0, s1;
  s0.node = second ? 1 : 0;
  s1.node = second ? 0 : 1;
  e.detector.entries = {s0, s1};
  return e;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  // FNV-1a 64, enough to tell two trainings apart in the manifest
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  char s[20];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
  return s;
}

// Median error, in eye distances, of kFaceParts (or kFaceAllParts' eye centres) on the
// faces as they are, at the face box that covers the picture.
struct Check {
  double median[4] = {};
  int located = 0;
};
Check Evaluate(std::vector<uint8_t> blob, const std::vector<const LabelledFace*>& faces) {
  Check c;
  std::vector<double> err[4];
  const int need = kFacePartsGetWorkingMemorySize(100, 100, 100, reinterpret_cast<kFaceDictionary*>(blob.data()));
  std::vector<uint8_t> work(size_t(std::max(need, 0)));
  for (const LabelledFace* f : faces) {
    KFaceDetectionResult box{0, 0, 1, 1, 0, 0, 0, 0};
    KFacePartPoint parts[4];
    int count = 0;
    if (kFaceParts(f->picture.px.data(), 100, 100, 100, reinterpret_cast<kFaceDictionary*>(blob.data()), 1, 1, &box,
                   parts, 4, &count, work.data(), need) != 0)
      continue;
    const double ed = std::hypot(f->four[1][0] - f->four[0][0], f->four[1][1] - f->four[0][1]);
    int found = 0;
    for (int i = 0; i < count; ++i) {
      const int k = parts[i].type - 1;
      if (k < 0 || k > 3) continue;
      ++found;
      err[k].push_back(std::hypot(parts[i].x * 100 - f->four[k][0], parts[i].y * 100 - f->four[k][1]) / ed);
    }
    c.located += found == 4;
  }
  for (int k = 0; k < 4; ++k) {
    if (err[k].empty()) continue;
    std::sort(err[k].begin(), err[k].end());
    c.median[k] = err[k][err[k].size() / 2];
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: parttrain DATA_DIR OUT_DIR [--seed N] [--smoke]\n");
    return 2;
  }
  const std::string data = argv[1], out = argv[2];
  uint32_t seed = 20261214;
  bool smoke = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    if (!std::strcmp(argv[i], "--smoke")) smoke = true;
  }
  std::vector<LabelledFace> faces;
  if (!ReadLabels(data, &faces)) {
    std::fprintf(stderr, "parttrain: cannot read %s/part_labels.txt and its faces\n", data.c_str());
    return 1;
  }
  std::vector<const LabelledFace*> train;
  for (const LabelledFace& f : faces)
    if (f.accepted && !f.heldout) train.push_back(&f);
  if (smoke && train.size() > 12) train.resize(12);
  const int perFace = smoke ? 8 : 40;
  const int elements4 = smoke ? 12 : 120, elementsAll = smoke ? 4 : 80;
  const int candidates = smoke ? 30 : 200;
  std::mt19937 rng(seed);
  const std::vector<Sample> samples = MakeSamples(train, perFace, rng, true);
  std::fprintf(stderr, "parttrain: %zu faces, %zu cuts\n", train.size(), samples.size());

  std::string manifest = "{\n \"tool\": \"tools/facetrain/parttrain\",\n";
  manifest += " \"seed\": " + std::to_string(seed) + ",\n \"smoke\": " + (smoke ? "true" : "false") + ",\n";
  manifest += " \"training faces\": " + std::to_string(train.size()) + ",\n \"cuts per face\": " +
              std::to_string(perFace) + ",\n \"face image\": " + std::to_string(kFaceSide) + ",\n";
  manifest += " \"elements\": {\"four parts\": " + std::to_string(elements4) + ", \"all parts\": " +
              std::to_string(elementsAll) + ", \"candidates\": " + std::to_string(candidates) + "},\n";

  // The four parts: eye A (with mirrored eye B), nose, mouth.
  PartsModelDesc part;
  part.magic = "PART";
  part.format = "PD32";
  part.version = "PT01";
  part.faceWidth = part.faceHeight = kFaceSide;
  for (int k = 0; k < 4; ++k) part.box[k] = kBox[k];
  part.yawTolerance = 0.2f;
  std::string log;
  manifest += " \"four parts\": {\n";
  Detector eye = Place(samples, 0, 16, 12);
  {
    // eye A's placement covers the mirrored eye B labels too
    const Detector twin = Mirrored(Place(samples, 1, 16, 12));
    const float x0 = std::min(eye.allowed[0], twin.allowed[0]), y0 = std::min(eye.allowed[1], twin.allowed[1]);
    const float x1 = std::max(eye.allowed[0] + eye.allowed[2], twin.allowed[0] + twin.allowed[2]);
    const float y1 = std::max(eye.allowed[1] + eye.allowed[3], twin.allowed[1] + twin.allowed[3]);
    eye.allowed[0] = x0; eye.allowed[1] = y0; eye.allowed[2] = x1 - x0; eye.allowed[3] = y1 - y0;
    const int rx0 = std::min(eye.rect.x, twin.rect.x), ry0 = std::min(eye.rect.y, twin.rect.y);
    const int rx1 = std::max(eye.rect.x + eye.rect.w, twin.rect.x + twin.rect.w);
    const int ry1 = std::max(eye.rect.y + eye.rect.h, twin.rect.y + twin.rect.h);
    eye.rect = {rx0, ry0, rx1 - rx0, ry1 - ry0};
  }
  Encode(TrainPart(samples, 0, 1, eye, elements4, candidates, 40000, rng, &log), eye.winW, &eye);
  manifest += "  \"eyes\": \"" + log + "\",\n";
  std::fprintf(stderr, "eyes: %s\n", log.c_str());
  Detector nose = Place(samples, 2, 12, 12);
  Encode(TrainPart(samples, 2, -1, nose, elements4, candidates, 40000, rng, &log), nose.winW, &nose);
  manifest += "  \"nose\": \"" + log + "\",\n";
  std::fprintf(stderr, "nose: %s\n", log.c_str());
  Detector mouth = Place(samples, 3, 16, 10);
  Encode(TrainPart(samples, 3, -1, mouth, elements4, candidates, 40000, rng, &log), mouth.winW, &mouth);
  manifest += "  \"mouth\": \"" + log + "\"\n },\n";
  std::fprintf(stderr, "mouth: %s\n", log.c_str());
  part.entries = {EyeEntry(60, eye, false), EyeEntry(61, Mirrored(eye), true), Entry(38, nose), Entry(62, mouth)};
  const std::vector<uint8_t> partBlob = WritePartsBlob(part);

  // The 55 points, one kind-8 detector each.
  PartsModelDesc all = part;
  all.magic = "ALLP";
  all.version = "PA01";
  all.entries.clear();
  manifest += " \"all parts\": [\n";
  for (int i = 0; i < 55; ++i) {
    Detector d = Place(samples, 4 + i, 12, 12);
    Encode(TrainPart(samples, 4 + i, -1, d, elementsAll, candidates / 2, 20000, rng, &log), d.winW, &d);
    all.entries.push_back(Entry(kAllTypes[i], d));
    manifest += "  \"" + std::to_string(i) + ": " + log + (i < 54 ? "\",\n" : "\"\n");
  }
  std::fprintf(stderr, "all parts: %zu entries\n", all.entries.size());
  manifest += " ],\n";
  const std::vector<uint8_t> allBlob = WritePartsBlob(all);

  // Check both through the library on the training faces as they are.
  const Check check = Evaluate(partBlob, train);
  char line[256];
  std::snprintf(line, sizeof line,
                " \"training faces, median error in eye distances\": {\"eye A\": %.3f, \"eye B\": %.3f, "
                "\"nose\": %.3f, \"mouth\": %.3f, \"all four located\": %d},\n",
                check.median[0], check.median[1], check.median[2], check.median[3], check.located);
  manifest += line;
  std::fprintf(stderr, "%s", line);
  manifest += " \"face_parts_data.bin\": {\"bytes\": " + std::to_string(partBlob.size()) + ", \"fnv1a64\": \"" +
              Hex(partBlob) + "\"},\n";
  manifest += " \"face_all_parts_data.bin\": {\"bytes\": " + std::to_string(allBlob.size()) + ", \"fnv1a64\": \"" +
              Hex(allBlob) + "\"}\n}\n";
  if (!WriteFileAtomically(out + "/face_parts_data.bin", partBlob) ||
      !WriteFileAtomically(out + "/face_all_parts_data.bin", allBlob) ||
      !WriteFileAtomically(out + "/parts_training_manifest.json", std::vector<uint8_t>(manifest.begin(), manifest.end()))) {
    std::fprintf(stderr, "parttrain: cannot write to %s\n", out.c_str());
    return 1;
  }
  return 0;
}
