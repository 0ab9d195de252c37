// The colour transport and the neighbour mixing against outside references on real
// photos (Debian's scikit-image and matplotlib pictures, and variants of them):
//  - cv2.EMD gives the exact optimum of the same transport problem: the greedy emd is
//    never below it, cemd never above emd, scemd never above cemd;
//  - a numpy transcription of normalisation and mixing gives the same integers.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corla2/idc/corla_idc.h"
#include "corla2/idc/idc_distance.h"
#include "gtest/gtest.h"
#include "pmlib/pm_meta.h"

namespace {

const std::string kScript = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT + "/corla2/tests/idc_emd_reference.py";

// Runs the command through the shell and collects all of its standard output in 64 KiB reads. A
// nonzero exit status is recorded as a non-fatal failure, and the output read so far is still
// returned. Standard error is not captured unless the command redirects it, as the ffmpeg call
// does. If popen fails, the result is empty and later size checks report it.
std::string RunCommand(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(0, pclose(p)) << command;
  return out;
}

// Writes the text to a new file created by mkstemp and returns its path. mkstemp replaces the
// XXXXXX in `path` in place, so the returned string is the real name. The caller must unlink it.
std::string TempFile(const std::string& text) {
  char path[] = "/tmp/corla_idc_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

// Parses the script's photo stream. Each frame is 8 bytes holding width and height as 32-bit words
// in host byte order, followed by width*height*3 RGB bytes with rows of width*3 bytes. Each frame
// is extracted into a similarity record, which is copied by value before the library's allocation
// is disposed. A frame cut short at the end stops the loop. For example, a 640x480 frame takes 8 +
// 921600 bytes.
struct Photos {
  std::vector<_PmMetaSimilarity> records;
  Photos() {
    const std::string bytes = RunCommand(kScript + " photos");
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
      uint32_t w, h;
      std::memcpy(&w, bytes.data() + at, 4);
      std::memcpy(&h, bytes.data() + at + 4, 4);
      at += 8;
      // Widening `w` before multiplying keeps the product from wrapping in 32 bits on large
      // frames.
      const size_t n = static_cast<size_t>(w) * h * 3;
      if (at + n > bytes.size()) break;
      _PmMetaSimilarity* m = nullptr;
      EXPECT_EQ(0, PmSimlExtract(reinterpret_cast<const uint8_t*>(bytes.data() + at), w, h,
                                 static_cast<int32_t>(w * 3), 0, &m));
      if (m != nullptr) records.push_back(*m);
      PmSimlDisposeMeta(&m);
      at += n;
    }
  }
};

// A function-local static, so the script runs once per test process and both photo tests share the
// same records.
const Photos& TestPhotos() {
  static const Photos photos;
  return photos;
}

// Spearman's rank correlation (average ranks for ties).
double RankCorrelation(const std::vector<double>& x, const std::vector<double>& y) {
  // Ranks are zero-based positions after sorting, and a run of equal values gets the mean of its
  // positions. For example, {5, 3, 3} ranks the two 3s at (0 + 1) / 2 = 0.5 each and the 5 at 2.
  auto ranks = [](const std::vector<double>& v) {
    std::vector<size_t> order(v.size());
    for (size_t k = 0; k < v.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    std::vector<double> r(v.size());
    for (size_t k = 0; k < order.size();) {
      size_t e = k;
      while (e + 1 < order.size() && v[order[e + 1]] == v[order[k]]) ++e;
      for (size_t q = k; q <= e; ++q) r[order[q]] = (k + e) / 2.0;
      k = e + 1;
    }
    return r;
  };
  // The result is the Pearson correlation of the two rank vectors.
  std::vector<double> rx = ranks(x), ry = ranks(y);
  double mx = 0, my = 0;
  for (size_t k = 0; k < rx.size(); ++k) mx += rx[k], my += ry[k];
  mx /= rx.size();
  my /= ry.size();
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t k = 0; k < rx.size(); ++k) {
    sxy += (rx[k] - mx) * (ry[k] - my);
    sxx += (rx[k] - mx) * (rx[k] - mx);
    syy += (ry[k] - my) * (ry[k] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Writes every palette (size, colour count, then Lab colour and pixel count per colour) to a
// temporary file. The script prints one exact optimum per pair, in the same i < j order as the
// nested loop below.
TEST(IdcOracle, TransportAgainstTheExactOptimum) {
  const auto& records = TestPhotos().records;
  // Twenty photos give 190 pairs, enough for the rank correlation to mean something.
  ASSERT_GE(records.size(), 20u);
  std::ostringstream palettes;
  for (const _PmMetaSimilarity& m : records) {
    palettes << m.width << " " << m.height << " " << m.numColors << "\n";
    for (uint32_t k = 0; k < m.numColors; ++k) {
      const _ColHist& c = m.colHist[k];
      // `int{}` makes the stream write the byte-sized channels as numbers instead of characters.
      palettes << int{c.color.l} << " " << int{c.color.a} << " " << int{c.color.b} << " " << c.count << "\n";
    }
  }
  const std::string path = TempFile(palettes.str());
  std::istringstream exact(RunCommand(kScript + " exact " + path));
  unlink(path.c_str());

  std::vector<double> optimum, emd, cemd;
  for (size_t i = 0; i < records.size(); ++i) {
    for (size_t j = i + 1; j < records.size(); ++j) {
      double best;
      // Running out of reference values means the two sides disagree on the pair order or count,
      // so this check is fatal.
      ASSERT_TRUE(static_cast<bool>(exact >> best)) << i << " " << j;
      const uint32_t e = CalcSimilarityDistanceEMD(&records[i], &records[j]);
      const uint32_t c = CalcSimilarityDistanceCEMD(&records[i], &records[j]);
      const uint32_t s = CalcSimilarityDistanceSCEMD(&records[i], &records[j]);
      // cv2.EMD works in float: allow its rounding (1e-5) and our truncation (1).
      EXPECT_GE(static_cast<double>(e) + 1, best * (1 - 1e-5)) << i << " " << j;
      EXPECT_LE(c, e) << i << " " << j;
      EXPECT_LE(s, c) << i << " " << j;
      optimum.push_back(best);
      emd.push_back(e);
      cemd.push_back(c);
    }
  }
  size_t cemd_below = 0;  // the re-routing's penalty is a heuristic: it may undercut the optimum
  // Counts pairs where cemd falls below the optimum by more than both tolerances. The count is
  // only printed, never asserted.
  for (size_t k = 0; k < optimum.size(); ++k) cemd_below += cemd[k] < optimum[k] * (1 - 1e-5) - 1 ? 1 : 0;
  const double rho_emd = RankCorrelation(emd, optimum);
  const double rho_cemd = RankCorrelation(cemd, optimum);
  std::printf("pairs %zu: rank correlation with the exact EMD: emd %.4f, cemd %.4f; cemd below it: %zu\n",
              optimum.size(), rho_emd, rho_cemd, cemd_below);
  RecordProperty("rank_correlation_emd", std::to_string(rho_emd));
  RecordProperty("rank_correlation_cemd", std::to_string(rho_cemd));
  // Only cemd's agreement with the optimum is required; emd's correlation is printed and recorded.
  EXPECT_GT(rho_cemd, 0.8);
}

// The raw colour, texture and edge distances of one pair of records.
struct Raw {
  uint32_t c, t, e;
};

// Our normalised and mixed distances of every triple against the numpy transcription
// (the four layers: the defaults, then the digest's).
void ExpectMixingAsNumpy(const std::vector<Raw>& triples) {
  // Layers 0 and 2 carry the same weights. Every triple yields seven values: three normalised
  // distances and one mix per layer. The script prints them in the same order.
  const _CorlaIdcSimParam layers[4] = {{0.4642f, 0.2498f, 0.2860f, 0},
                                       {0.2851f, 0.2403f, 0.4746f, 0},
                                       {0.4642f, 0.2498f, 0.2860f, 0},
                                       {0.3244f, 0.2538f, 0.4218f, 0}};
  std::ostringstream raw;
  std::vector<std::vector<uint32_t>> ours;
  for (const Raw& r : triples) {
    raw << r.c << " " << r.t << " " << r.e << "\n";
    const corla_idc::NormalizedDistances n = corla_idc::Normalize({r.c, r.t, r.e});
    std::vector<uint32_t> row = {n.color, n.texture, n.edge};
    for (const auto& layer : layers) row.push_back(corla_idc::Mix(n, layer));
    ours.push_back(row);
  }
  const std::string path = TempFile(raw.str());
  std::istringstream numpy(RunCommand(kScript + " mix " + path));
  unlink(path.c_str());
  for (size_t k = 0; k < ours.size(); ++k) {
    for (size_t v = 0; v < ours[k].size(); ++v) {
      // The reference values are read as 64-bit integers, so a reference value outside the 32-bit
      // range shows up as a mismatch instead of wrapping.
      uint64_t want;
      ASSERT_TRUE(static_cast<bool>(numpy >> want)) << k;
      EXPECT_EQ(want, ours[k][v]) << "pair " << k << " value " << v;
    }
  }
}

// The colour distance is the cemd variant, the same one the clustering's mixing is fed in this
// test.
Raw RawOf(const _PmMetaSimilarity& a, const _PmMetaSimilarity& b) {
  return Raw{CalcSimilarityDistanceCEMD(&a, &b), CalcSimilarityDistanceTexture(&a, &b),
             CalcSimilarityDistanceEdge(&a, &b)};
}

TEST(IdcOracle, NormalisationAndMixingAgainstNumpy) {
  const auto& records = TestPhotos().records;
  ASSERT_GE(records.size(), 2u);
  std::vector<Raw> triples;
  for (size_t i = 0; i < records.size(); ++i) {
    for (size_t j = i + 1; j < records.size(); ++j) triples.push_back(RawOf(records[i], records[j]));
  }
  // The all-zero and all-ones triples probe both ends of the normalisation's input range.
  triples.push_back({0, 0, 0});
  triples.push_back({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  ExpectMixingAsNumpy(triples);
}

struct Score {
  size_t hits, ours, theirs;
  // An empty set counts as perfect: claiming no boundaries gives precision 1, and a reference with
  // none gives recall 1.
  double Precision() const { return ours == 0 ? 1.0 : static_cast<double>(hits) / ours; }
  double Recall() const { return theirs == 0 ? 1.0 : static_cast<double>(hits) / theirs; }
};

// For example, ours {3, 7} against theirs {3, 5, 9} gives 1 hit, precision 1/2 and recall 1/3.
Score Compare(const std::set<uint32_t>& ours, const std::set<uint32_t>& theirs) {
  size_t hits = 0;
  for (uint32_t b : ours) hits += theirs.count(b);
  return Score{hits, ours.size(), theirs.size()};
}

// Slide shows made by tools/corla2/make_slideshows.py (ffmpeg pans over Debian's
// pictures at 1 fps, with exact and near-identical repeats), clustered with the
// digest's two layers.
TEST(IdcOracle, SlideShows) {
  // The script fills this directory with truth.txt and frames.rgb. truth.txt holds width, height
  // and count, then a slide index and a kind for each frame. frames.rgb holds `count` raw rgb24
  // frames.
  char dir[] = "/tmp/corla_idc_show_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string out = dir;
  RunCommand(std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT + "/tools/corla2/make_slideshows.py " + out);
  std::ifstream truth(out + "/truth.txt");
  uint32_t width = 0, height = 0, count = 0;
  ASSERT_TRUE(static_cast<bool>(truth >> width >> height >> count));
  std::vector<uint32_t> slide(count);
  std::vector<std::string> kind(count);
  for (uint32_t k = 0; k < count; ++k) ASSERT_TRUE(static_cast<bool>(truth >> slide[k] >> kind[k]));
  std::ifstream frames(out + "/frames.rgb", std::ios::binary);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  std::vector<_PmMetaSimilarity> records;
  for (uint32_t k = 0; k < count; ++k) {
    ASSERT_TRUE(static_cast<bool>(frames.read(reinterpret_cast<char*>(pixels.data()), pixels.size())));
    _PmMetaSimilarity* m = nullptr;
    ASSERT_EQ(0, PmSimlExtract(pixels.data(), width, height, static_cast<int32_t>(width * 3), 0, &m));
    records.push_back(*m);
    PmSimlDisposeMeta(&m);
  }
  // ffmpeg's own scene-change detector on the same frames (1 fps: time = frame).
  std::set<uint32_t> scdet;
  {
    // The "lavfi.scd.time: " marker is 16 characters long. At 1 fps the reported time is the frame
    // index, and adding 0.5 before truncating rounds it to the nearest frame.
    std::istringstream log(RunCommand("ffmpeg -v info -f rawvideo -pix_fmt rgb24 -s " + std::to_string(width) + "x" +
                                      std::to_string(height) + " -r 1 -i " + out +
                                      "/frames.rgb -vf scdet=threshold=10 -f null - 2>&1"));
    std::string line;
    while (std::getline(log, line)) {
      const size_t at = line.find("lavfi.scd.time: ");
      if (at != std::string::npos) scdet.insert(static_cast<uint32_t>(std::atof(line.c_str() + at + 16) + 0.5));
    }
  }
  // The frames are already in memory, so the directory can go before clustering.
  RunCommand("rm -rf " + out);

  CorlaHandle* handle = CorlaIdcCreate();
  ASSERT_EQ(0, CorlaInitialize(handle));
  const _CorlaIdcSimParam digest[2] = {{0.4642f, 0.2498f, 0.2860f, 89000}, {0.3244f, 0.2538f, 0.4218f, 85541}};
  CorlaIdcParam* param = CorlaIdcParamCreate();
  // The arguments are two layers, grouping mode 0, the digest's layers, selecting mode 0 and no
  // representative weights.
  ASSERT_EQ(0, CorlaIdcParamSetConfig(param, 2, 0, digest, 0, nullptr));
  ASSERT_EQ(0, CorlaSetParam(handle, param));
  CorlaIdcParamDispose(&param);
  std::vector<_CorlaContent> contents;
  // The content ids are frame indices, later used to index `group` and `shots`. `records` must
  // outlive the clustering because each content points into it.
  for (uint32_t k = 0; k < count; ++k) contents.push_back(_CorlaContent{k, &records[k]});
  for (const auto& c : contents) ASSERT_EQ(0, CorlaInsertContent(handle, &c, nullptr, nullptr));
  ASSERT_EQ(0, CorlaDoClustering(handle, nullptr, nullptr));

  std::vector<uint32_t> group(count), shots(count);
  uint32_t groups = 0, runs = 0;
  // The root's children are layer-0 groups, their children are layer-1 runs, and those hold the
  // leaves. The `runs` counter is never reset, so run numbers are unique across all groups.
  for (const _CorlaCluster* g = CorlaGetClusterData(handle)->firstChild; g != nullptr; g = g->nextSibling, ++groups) {
    for (const _CorlaCluster* c = g->firstChild; c != nullptr; c = c->nextSibling, ++runs) {
      for (const _CorlaCluster* leaf = c->firstChild; leaf != nullptr; leaf = leaf->nextSibling) {
        group[leaf->contentId] = groups;
        shots[leaf->contentId] = runs;
      }
    }
  }
  CorlaFinalize(handle);
  CorlaIdcDispose(&handle);

  std::set<uint32_t> ours, changes;
  // A boundary is a frame whose group or slide differs from the previous frame's. For example,
  // slides 0, 0, 1 give a change at frame 2.
  for (uint32_t k = 1; k < count; ++k) {
    if (group[k] != group[k - 1]) ours.insert(k);
    if (slide[k] != slide[k - 1]) changes.insert(k);
    // a run of exact repeats shares one continuous-shots cluster
    if (kind[k] == "exact") {
      EXPECT_EQ(shots[k - 1], shots[k]) << "frame " << k;
    }
  }
  const Score vs_slides = Compare(ours, changes);
  const Score vs_scdet = Compare(ours, scdet);
  std::printf("%u frames, %zu slide changes, %zu scdet cuts; layer 0: %u groups, layer 1: %u runs\n", count,
              changes.size(), scdet.size(), groups, runs);
  std::printf("layer-0 boundaries against slide changes: precision %.3f recall %.3f\n", vs_slides.Precision(),
              vs_slides.Recall());
  std::printf("layer-0 boundaries against scdet cuts:    precision %.3f recall %.3f\n", vs_scdet.Precision(),
              vs_scdet.Recall());
  RecordProperty("precision_slides", std::to_string(vs_slides.Precision()));
  RecordProperty("recall_slides", std::to_string(vs_slides.Recall()));

  std::vector<Raw> triples;
  // Only consecutive frames are compared here, the pairs the clustering actually weighs against
  // each other.
  for (uint32_t k = 1; k < count; ++k) triples.push_back(RawOf(records[k - 1], records[k]));
  ExpectMixingAsNumpy(triples);
}

}  // namespace
