// Trains the two identification dictionaries from the pictures identify_data.py made:
// the rectangle-feature dictionary ("FEAT"/"RF02") and the light one ("FEAT"/"PDM2"),
// both over the designed head's depth map (kind-2 normaliser, a 64 x 64 face sampled
// from a 64 x 64 cut of the face box), and writes them with a training manifest.
//
// usage: identify_train DATA_DIR HEAD_DEPTH OUT_DIR [--seed N] [--smoke]
//
// Every picture is frontalised by the library's own normaliser. A training pair is two
// pictures of one face (the original and a copy, or two copies: positive) or of two
// faces (negative).
//
// Rectangle features: candidate blocks are square cells of the face with 32 Haar-like
// features inside (two and three bars either way, the checker, two tilted bars), each
// read with one pixel of jitter. Discrete AdaBoost over the pairs picks 32 blocks, each a
// vote [cosine of the block > threshold]; the vote weights are 2 alpha, the bias minus
// the sum of the alphas, so a score above 0 says "same face".
//
// Light features: candidate comparisons are pixel pairs on the face at most 10 pixels
// apart, their threshold the median difference over the pictures (each bit fires on
// about half of them). Bits are ranked by how much more often they flip between two
// faces than between copies of one face and taken greedily unless they correlate with
// a bit already taken; each gets delta = sqrt of its log-odds weight. Four nodes of 64
// comparisons vote on 64 outputs with the rows of a 64 x 64 Hadamard matrix as vote
// bits, so the Euclidean distance of two features is sqrt(sum of delta^2 over the bits
// that differ) / divisor: a weighted Hamming distance.
//
// Deterministic for a seed: one mt19937 drawn with plain modulo, no threads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/frontalise.h"
#include "compactface/identify.h"
#include "compactface/identify_lite.h"

namespace {

using namespace compactface;

constexpr int kPicture = 128, kSide = 64, kWarp = 64, kPer = 32, kBlocks = 32;
constexpr int kJitter = 1, kNodes = 4, kOutputs = 64;
constexpr float kDepthDivisor = 6.0f, kDepthOffset = -16.0f;  // the head tool's bytes

struct Item {
  int face = 0;
  bool copy = false;
  float box[4] = {};
  float points[4][2] = {};
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<Item> ReadItems(const std::string& path) {
  std::vector<Item> items;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Item it;
    int copy = 0;
    float yaw = 0, pitch = 0;
    s >> it.face >> copy >> yaw >> pitch;
    for (auto& p : it.points) s >> p[0] >> p[1];
    for (float& b : it.box) s >> b;
    if (!s) break;
    it.copy = copy != 0;
    items.push_back(it);
  }
  return items;
}

// The part points go through the same face-box fractions as a caller's part records.
bool Normalise(const uint8_t* picture, const Item& it, const NormaliserParams& p,
               std::vector<uint8_t>& scratch, uint8_t* out) {
  KFaceDetectionResult face{};
  face.x = it.box[0] / kPicture, face.y = it.box[1] / kPicture;
  face.width = it.box[2] / kPicture, face.height = it.box[3] / kPicture;
  KFacePartPoint parts[4];
  for (int i = 0; i < 4; ++i) {
    parts[i] = {i + 1, (it.points[i][0] - it.box[0]) / it.box[2],
                (it.points[i][1] - it.box[1]) / it.box[3], 1.0f};
  }
  FacePoint pt[4];
  if (!PartImagePoints(face, parts, 4, kPicture, kPicture, pt)) return false;
  float angles[3];
  return frontaliseByDepthMap(out, kSide, kSide, kSide, picture, kPicture, kPicture, kPicture,
                              pt[0], pt[1], pt[2], pt[3], angles, p, scratch.data(),
                              scratch.size()) == 0;
}

uint32_t Draw(std::mt19937& rng, uint32_t n) { return n ? rng() % n : 0; }

// Local copy of the library's placement rule, so that candidates are drawn valid.
bool RectFits(int x, int y, int w, int h, bool tilted) {
  for (int s = -kJitter; s <= kJitter; s += 2 * kJitter) {
    const int X = x + s, Y = y + s;
    if (!tilted) {
      if (X < 0 || Y < 0 || X + w > kSide || Y + h > kSide) return false;
      continue;
    }
    auto in = [](int px, int py) { return px >= 0 && px < kSide && py >= 0 && py < kSide; };
    if (!in(X + w - h, Y + w + h - 1) || !in(X - h, Y + h - 1) || !in(X + w, Y + w - 1) ||
        (Y != 0 && !in(X, Y - 1))) {
      return false;
    }
  }
  return true;
}

using Record = std::array<uint8_t, 16>;

// One Haar-like feature inside the cell (x0, y0, side). The main rectangle counts +1,
// the sub-rectangles w; the divisor makes the value about twice the mean contrast.
Record DrawRecord(std::mt19937& rng, int x0, int y0, int side) {
  for (;;) {
    Record r{};
    const int type = int(Draw(rng, 7));
    const int a = 2 + int(Draw(rng, uint32_t(std::max(1, side / 3 - 1))));
    const int b = 2 + int(Draw(rng, uint32_t(std::max(1, side - 2))));
    int x = 0, y = 0, mw = 0, mh = 0, k = 1, weight = -2, divisor = 9 * a * b;
    bool tilted = false;
    auto place = [&](int w, int h) {
      x = x0 + int(Draw(rng, uint32_t(std::max(1, side - w + 1))));
      y = y0 + int(Draw(rng, uint32_t(std::max(1, side - h + 1))));
    };
    switch (type) {
      case 0:  // left | right
        mw = 2 * a, mh = b, place(mw, mh);
        r[8] = uint8_t(x), r[10] = uint8_t(y), r[12] = uint8_t(a), r[14] = uint8_t(b);
        divisor = 9 * a * b / 2;
        break;
      case 1:  // top / bottom
        mw = b, mh = 2 * a, place(mw, mh);
        r[8] = uint8_t(x), r[10] = uint8_t(y), r[12] = uint8_t(b), r[14] = uint8_t(a);
        divisor = 9 * a * b / 2;
        break;
      case 2:  // outer bars against the middle one, across
        mw = 3 * a, mh = b, place(mw, mh), weight = -3;
        r[8] = uint8_t(x + a), r[10] = uint8_t(y), r[12] = uint8_t(a), r[14] = uint8_t(b);
        break;
      case 3:  // outer bars against the middle one, down
        mw = b, mh = 3 * a, place(mw, mh), weight = -3;
        r[8] = uint8_t(x), r[10] = uint8_t(y + a), r[12] = uint8_t(b), r[14] = uint8_t(a);
        break;
      case 4: {  // checker
        const int c = 2 + int(Draw(rng, uint32_t(std::max(1, side / 2 - 1))));
        mw = 2 * a, mh = 2 * c, place(mw, mh), k = 2, divisor = 9 * a * c;
        r[8] = uint8_t(x + a), r[9] = uint8_t(x), r[10] = uint8_t(y), r[11] = uint8_t(y + c);
        r[12] = uint8_t(a), r[13] = uint8_t(a), r[14] = uint8_t(c), r[15] = uint8_t(c);
        break;
      }
      default: {  // tilted bars along one diagonal or the other
        tilted = true;
        const int s = std::max(2, a), t = std::max(2, std::min(b, side / 2));
        const bool along = type == 5;
        mw = along ? 2 * s : s, mh = along ? t : 2 * t;
        x = x0 + mh + int(Draw(rng, uint32_t(std::max(1, side - mw - mh))));
        y = y0 + int(Draw(rng, uint32_t(std::max(1, side - mw - mh))));
        r[8] = uint8_t(x), r[10] = uint8_t(y), r[12] = uint8_t(s), r[14] = uint8_t(t);
        divisor = 9 * s * t;
        break;
      }
    }
    r[0] = uint8_t((tilted ? 16 : 0) | k);
    r[1] = uint8_t(int8_t(weight));
    divisor = std::max(1, std::min(divisor, 65535));
    r[2] = uint8_t(divisor & 0xff), r[3] = uint8_t(divisor >> 8);
    r[4] = uint8_t(x), r[5] = uint8_t(y), r[6] = uint8_t(mw), r[7] = uint8_t(mh);
    bool fits = RectFits(x, y, mw, mh, tilted);
    for (int j = 0; j < k && fits; ++j) fits = RectFits(r[8 + j], r[10 + j], r[12 + j], r[14 + j], tilted);
    if (fits) return r;
  }
}

struct Pair {
  int a = 0, b = 0;
  bool same = false;
};

std::vector<Pair> MakePairs(const std::vector<Item>& items, std::mt19937& rng) {
  std::vector<Pair> pairs;
  std::vector<int> original(items.size(), -1);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].copy) continue;
    for (size_t j = i + 1; j < items.size() && items[j].copy && items[j].face == items[i].face; ++j) {
      pairs.push_back({int(i), int(j), true});
      if (j + 1 < items.size() && items[j + 1].copy && items[j + 1].face == items[i].face) {
        pairs.push_back({int(j), int(j + 1), true});
      }
    }
  }
  const size_t positives = pairs.size();
  std::vector<int> originals;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].copy) originals.push_back(int(i));
  }
  while (pairs.size() < 4 * positives) {
    // half original against another face's copy (the gallery case), half copy against copy
    const bool gallery = pairs.size() % 2 == 0;
    const int a = gallery ? originals[Draw(rng, uint32_t(originals.size()))]
                          : int(Draw(rng, uint32_t(items.size())));
    const int b = int(Draw(rng, uint32_t(items.size())));
    if (items[a].face == items[b].face || (gallery && !items[b].copy)) continue;
    pairs.push_back({a, b, false});
  }
  return pairs;
}

struct Rounds {
  std::vector<int> chosen;
  std::vector<float> thresholds, alphas;
};

// Discrete AdaBoost over the pairs; values[c][p] is candidate c's cosine of pair p.
Rounds Boost(const std::vector<std::vector<float>>& values, const std::vector<Pair>& pairs, int rounds) {
  const size_t P = pairs.size(), C = values.size();
  size_t positives = 0;
  for (const Pair& p : pairs) positives += p.same;
  std::vector<double> w(P);
  for (size_t p = 0; p < P; ++p) w[p] = 0.5 / double(pairs[p].same ? positives : P - positives);
  std::vector<std::vector<int>> order(C);
  for (size_t c = 0; c < C; ++c) {
    order[c].resize(P);
    for (size_t p = 0; p < P; ++p) order[c][p] = int(p);
    std::stable_sort(order[c].begin(), order[c].end(),
                     [&](int a, int b) { return values[c][a] < values[c][b]; });
  }
  Rounds out;
  std::vector<bool> used(C, false);
  for (int t = 0; t < rounds; ++t) {
    double negatives = 0;
    for (size_t p = 0; p < P; ++p) negatives += pairs[p].same ? 0 : w[p];
    double bestErr = 2;
    int best = -1;
    float bestThr = 0;
    for (size_t c = 0; c < C; ++c) {
      if (used[c]) continue;
      const std::vector<float>& v = values[c];
      double err = negatives;  // threshold below every value: every pair voted "same"
      for (size_t i = 0; i < P; ++i) {
        const int p = order[c][i];
        err += pairs[p].same ? w[p] : -w[p];
        if (i + 1 < P && v[order[c][i + 1]] == v[p]) continue;
        if (err < bestErr) {
          bestErr = err, best = int(c);
          bestThr = i + 1 < P ? 0.5f * (v[p] + v[order[c][i + 1]]) : v[p];
        }
      }
    }
    if (best < 0) break;
    const double e = std::min(std::max(bestErr, 1e-6), 1 - 1e-6);
    const double alpha = 0.5 * std::log((1 - e) / e);
    used[size_t(best)] = true;
    out.chosen.push_back(best), out.thresholds.push_back(bestThr), out.alphas.push_back(float(alpha));
    double sum = 0;
    for (size_t p = 0; p < P; ++p) {
      const int h = values[size_t(best)][p] > bestThr ? 1 : -1, y = pairs[p].same ? 1 : -1;
      w[p] *= std::exp(-alpha * h * y);
      sum += w[p];
    }
    for (double& x : w) x /= sum;
    std::fprintf(stderr, "round %d: block %d threshold %.3f error %.4f\n", t, best, bestThr, bestErr);
  }
  return out;
}

struct Separation {
  double sameAbove = 0, otherBelow = 0;  // fractions of pairs on the right side of 0 / C
};

std::string Json(const char* key, double v, bool last = false) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "  \"%s\": %.6g%s\n", key, v, last ? "" : ",");
  return buf;
}

int Main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: identify_train DATA_DIR HEAD_DEPTH OUT_DIR [--seed N] [--smoke]\n");
    return 2;
  }
  const std::string dataDir = argv[1], out = argv[3];
  uint32_t seed = 4101;
  bool smoke = false;
  for (int i = 4; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = uint32_t(std::stoul(argv[++i]));
    if (!std::strcmp(argv[i], "--smoke")) smoke = true;
  }
  const std::vector<uint8_t> depth = ReadAll(argv[2]);
  const std::vector<uint8_t> pictures = ReadAll(dataDir + "/train.u8");
  const std::vector<Item> items = ReadItems(dataDir + "/train.txt");
  if (depth.size() != size_t(kSide * kSide) || items.empty() ||
      pictures.size() != items.size() * kPicture * kPicture) {
    std::fprintf(stderr, "identify_train: bad inputs\n");
    return 1;
  }
  NormaliserParams np;
  np.kind = 2, np.W1 = np.H1 = kWarp, np.W2 = np.H2 = kSide, np.n = kSide * kSide;
  np.depth = depth.data(), np.divisor = kDepthDivisor, np.offset = kDepthOffset;
  std::vector<uint8_t> scratch(NormaliserScratchSize(np, kPicture, kPicture));
  const size_t N = items.size(), area = size_t(kSide) * kSide;
  std::vector<uint8_t> faces(N * area);
  for (size_t i = 0; i < N; ++i) {
    if (!Normalise(&pictures[i * kPicture * kPicture], items[i], np, scratch, &faces[i * area])) {
      std::fprintf(stderr, "identify_train: picture %zu not normalised\n", i);
      return 1;
    }
  }
  std::mt19937 rng(seed);
  const std::vector<Pair> pairs = MakePairs(items, rng);
  size_t positives = 0;
  for (const Pair& p : pairs) positives += p.same;
  std::fprintf(stderr, "%zu pictures, %zu pairs (%zu same face)\n", N, pairs.size(), positives);

  // ---- rectangle features
  const int candidates = smoke ? 48 : 800;
  std::vector<std::vector<Record>> blocks(static_cast<size_t>(candidates));
  std::vector<std::vector<float>> cosines(size_t(candidates), std::vector<float>(pairs.size()));
  std::vector<uint8_t> integral(area * 4), tilted(area * 4);
  std::vector<std::vector<int8_t>> features(size_t(candidates), std::vector<int8_t>(N * kPer));
  for (int c = 0; c < candidates; ++c) {
    const int side = 12 + 4 * int(Draw(rng, 4));
    const int x0 = 2 + int(Draw(rng, uint32_t(kSide - 4 - side + 1)));
    const int y0 = 2 + int(Draw(rng, uint32_t(kSide - 4 - side + 1)));
    for (int e = 0; e < kPer; ++e) blocks[size_t(c)].push_back(DrawRecord(rng, x0, y0, side));
  }
  for (size_t i = 0; i < N; ++i) {
    buildIntegralImage(&faces[i * area], kSide, kSide, integral.data());
    buildTiltedIntegralImage(&faces[i * area], kSide, kSide, tilted.data());
    for (int c = 0; c < candidates; ++c) {
      int8_t* f = &features[size_t(c)][i * kPer];
      for (int e = 0; e < kPer; ++e) {
        const Record& r = blocks[size_t(c)][size_t(e)];
        const bool t = r[0] >= 16;
        f[e] = rectFeature(t ? tilted.data() : integral.data(), kSide, r.data(), kJitter, kJitter, t);
      }
      KFaceIdentifier::removeBlockMean(f, kPer);
    }
  }
  for (int c = 0; c < candidates; ++c) {
    for (size_t p = 0; p < pairs.size(); ++p) {
      cosines[size_t(c)][p] = KFaceIdentifier::blockCosine(&features[size_t(c)][size_t(pairs[p].a) * kPer],
                                                           &features[size_t(c)][size_t(pairs[p].b) * kPer], kPer);
    }
  }
  const Rounds rounds = Boost(cosines, pairs, smoke ? 8 : kBlocks);
  IdentifyModelDesc rf;
  rf.rf02 = true;
  rf.width = rf.height = kSide, rf.kind = 2;
  rf.pitchMin = rf.yawMin = -1, rf.pitchMax = rf.yawMax = 1;
  rf.blocks = int(rounds.chosen.size()), rf.per = kPer, rf.jitterX = rf.jitterY = kJitter;
  rf.scoreScale = 1;
  float alphaSum = 0;
  for (size_t j = 0; j < rounds.chosen.size(); ++j) {
    for (const Record& r : blocks[size_t(rounds.chosen[j])]) rf.records.push_back(r);
    rf.weights.push_back(2 * rounds.alphas[j]);
    rf.thresholds.push_back(rounds.thresholds[j]);
    alphaSum += rounds.alphas[j];
  }
  rf.bias = -alphaSum;
  rf.W1 = rf.H1 = kWarp, rf.W2 = rf.H2 = kSide;
  rf.depth = depth;
  rf.divisor = kDepthDivisor, rf.offset = kDepthOffset;
  const std::vector<uint8_t> rfBlob = WriteIdentifyBlob(rf);
  // training pairs on the right side of 0
  double rfSame = 0, rfOther = 0;
  for (size_t p = 0; p < pairs.size(); ++p) {
    float s = rf.bias;
    for (size_t j = 0; j < rounds.chosen.size(); ++j) {
      s += cosines[size_t(rounds.chosen[j])][p] > rounds.thresholds[j] ? rf.weights[j] : 0;
    }
    (pairs[p].same ? rfSame : rfOther) += pairs[p].same ? (s > 0) : (s <= 0);
  }

  // ---- light features
  const int want = smoke ? 64 : kNodes * kOutputs;
  const int tries = smoke ? 800 : 8000;
  std::vector<int> onFace;
  for (int i = 0; i < kSide * kSide; ++i) {
    const int x = i % kSide, y = i / kSide;
    if (x < 2 || y < 2 || x >= kSide - 2 || y >= kSide - 2) continue;
    bool inside = true;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) inside &= depth[size_t((y + dy) * kSide + x + dx)] != 255;
    if (inside) onFace.push_back(i);
  }
  struct Bit {
    int a = 0, b = 0, threshold = 0;
    double pSame = 0, pOther = 0, score = 0;
  };
  std::vector<Bit> bits;
  std::vector<std::vector<uint8_t>> fired;
  std::vector<int> diffs(N);
  for (int t = 0; t < tries; ++t) {
    Bit b;
    b.a = onFace[Draw(rng, uint32_t(onFace.size()))];
    const int bx = b.a % kSide + int(Draw(rng, 21)) - 10, by = b.a / kSide + int(Draw(rng, 21)) - 10;
    if (bx < 0 || by < 0 || bx >= kSide || by >= kSide) continue;
    b.b = by * kSide + bx;
    if (b.b == b.a || !std::binary_search(onFace.begin(), onFace.end(), b.b)) continue;
    for (size_t i = 0; i < N; ++i) diffs[i] = int(faces[i * area + size_t(b.a)]) - faces[i * area + size_t(b.b)];
    std::vector<int> sorted = diffs;
    std::nth_element(sorted.begin(), sorted.begin() + long(N / 2), sorted.end());
    b.threshold = sorted[N / 2];
    std::vector<uint8_t> f(N);
    for (size_t i = 0; i < N; ++i) f[i] = diffs[i] > b.threshold;
    double same = 0, other = 0;
    for (const Pair& p : pairs) (p.same ? same : other) += f[size_t(p.a)] != f[size_t(p.b)];
    b.pSame = (same + 1) / double(positives + 2);
    b.pOther = (other + 1) / double(pairs.size() - positives + 2);
    b.score = b.pOther - b.pSame;
    bits.push_back(b);
    fired.push_back(std::move(f));
  }
  std::vector<int> rank(bits.size());
  for (size_t i = 0; i < rank.size(); ++i) rank[i] = int(i);
  std::stable_sort(rank.begin(), rank.end(), [&](int x, int y) { return bits[size_t(x)].score > bits[size_t(y)].score; });
  std::vector<int> taken;
  for (int r : rank) {
    if (int(taken.size()) == want) break;
    bool fresh = true;
    for (int q : taken) {
      double n11 = 0, n1a = 0, n1b = 0;
      for (size_t i = 0; i < N; ++i) {
        n11 += fired[size_t(r)][i] & fired[size_t(q)][i];
        n1a += fired[size_t(r)][i], n1b += fired[size_t(q)][i];
      }
      const double pa = n1a / N, pb = n1b / N, cov = n11 / N - pa * pb;
      const double den = std::sqrt(pa * (1 - pa) * pb * (1 - pb));
      if (den > 0 && std::fabs(cov / den) > 0.5) {
        fresh = false;
        break;
      }
    }
    if (fresh) taken.push_back(r);
  }
  while (int(taken.size()) < want) taken.push_back(rank[taken.size()]);  // never short
  double wMax = 0;
  std::vector<double> weights;
  for (int r : taken) {
    const Bit& b = bits[size_t(r)];
    const double w = std::max(0.05, std::log(b.pOther * (1 - b.pSame) / (b.pSame * (1 - b.pOther))));
    weights.push_back(w);
    wMax = std::max(wMax, w);
  }
  IdentifyLiteModelDesc lite;
  lite.width = lite.height = kSide, lite.kind = 2;
  lite.pitchMin = lite.yawMin = -1, lite.pitchMax = lite.yawMax = 1;
  lite.windowWidth = lite.windowHeight = kSide;
  lite.divisor = 8;
  const int nodeCount = want / kOutputs;
  double deltaSquares = 0;
  for (int n = 0; n < nodeCount; ++n) {
    LiteNodeDesc node;
    node.kind = 1, node.outputs = kOutputs;
    for (int j = 0; j < kOutputs; ++j) {
      const size_t at = size_t(n * kOutputs + j);
      const Bit& b = bits[size_t(taken[at])];
      LiteRecordDesc r;
      r.a = uint16_t(b.a), r.b = uint16_t(b.b), r.threshold = int16_t(b.threshold);
      r.delta = int16_t(std::max(1.0, std::round(64 * std::sqrt(weights[at] / wMax))));
      deltaSquares += double(r.delta) * r.delta;
      // Sylvester's Hadamard matrix: entry (output i, record j) is +1 when i & j has an
      // even number of bits; the columns are orthogonal.
      for (int i = 0; i < kOutputs; ++i) {
        if (__builtin_popcount(unsigned(i & j)) % 2 == 0) r.votes |= uint64_t(1) << i;
      }
      node.records.push_back(r);
    }
    lite.nodes.push_back(node);
  }
  lite.dimension = nodeCount * kOutputs;
  // Two features differ by at most sqrt(sum delta^2 * 64) / divisor = sqrt(sum delta^2):
  // scores run from 0 (every bit differs) to C (identical).
  lite.constant = int32_t(std::ceil(std::sqrt(deltaSquares * kOutputs) / lite.divisor));
  lite.W1 = lite.H1 = kWarp, lite.W2 = lite.H2 = kSide;
  lite.depth = depth;
  lite.divisorDepth = kDepthDivisor, lite.offset = kDepthOffset;
  const std::vector<uint8_t> liteBlob = WriteIdentifyLiteBlob(lite);

  // The library must accept both as written.
  std::vector<uint8_t> check = rfBlob;
  void* body = nullptr;
  if (_kFaceIdentifyGetDict(check.data(), &body) != 0) {
    std::fprintf(stderr, "identify_train: the library refuses the RF dictionary\n");
    return 1;
  }
  check = liteBlob;
  if (_kFaceIdentifyLiteGetDict(check.data(), &body) != 0) {
    std::fprintf(stderr, "identify_train: the library refuses the light dictionary\n");
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (!WriteFileAtomically(out + "/face_identify_rf.bin", rfBlob) ||
      !WriteFileAtomically(out + "/face_identify_lite.bin", liteBlob)) {
    std::fprintf(stderr, "identify_train: cannot write to %s\n", out.c_str());
    return 1;
  }
  double meanSame = 0, meanOther = 0;
  for (int r : taken) meanSame += bits[size_t(r)].pSame, meanOther += bits[size_t(r)].pOther;
  std::string m = "{\n";
  m += Json("seed", seed);
  m += Json("warp side", kWarp);
  m += Json("pictures", double(N));
  m += Json("pairs", double(pairs.size()));
  m += Json("same-face pairs", double(positives));
  m += Json("rf candidate blocks", candidates);
  m += Json("rf blocks", rf.blocks);
  m += Json("rf features per block", kPer);
  m += Json("rf jitter", kJitter);
  m += Json("rf bias", rf.bias);
  m += Json("rf training same-face pairs above 0", rfSame / double(positives));
  m += Json("rf training other-face pairs at or below 0", rfOther / double(pairs.size() - positives));
  m += Json("rf bytes", double(rfBlob.size()));
  m += Json("lite candidate comparisons", double(bits.size()));
  m += Json("lite comparisons", double(taken.size()));
  m += Json("lite nodes", nodeCount);
  m += Json("lite dimension", lite.dimension);
  m += Json("lite divisor", lite.divisor);
  m += Json("lite constant", lite.constant);
  m += Json("lite mean flip rate same face", meanSame / double(taken.size()));
  m += Json("lite mean flip rate other faces", meanOther / double(taken.size()));
  m += Json("lite bytes", double(liteBlob.size()), true);
  m += "}\n";
  if (!WriteFileAtomically(out + "/training_manifest.json", std::vector<uint8_t>(m.begin(), m.end()))) return 1;
  std::fprintf(stderr, "%s", m.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
