// The blur score, the face normalisations and the shape fit's algebra against outside
// implementations (numpy, ImageMagick, OpenCV, scikit-image through /usr/bin/python3
// and parts_oracle.py), on two real portraits.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "face/face_blur_scorer.h"
#include "face/face_geometry.h"
#include "face/face_linear_algebra.h"
#include "face/face_normaliser.h"
#include "face/face_shape_fit.h"
#include "face/tests/oracle/oracle_files.h"
#include "gtest/gtest.h"

namespace {

// Scratch directory made once in SetUpTestSuite and shared by every test of the suite: the
// portraits, the job inputs and the script's outputs all live here until TearDownTestSuite removes
// it.
std::string g_dir;

using face_oracle::ReadFile;
using face_oracle::WriteFile;
std::string Script() { return std::string(PROJECT_SOURCE_ROOT) + "/face/tests/oracle/parts_oracle.py"; }
// Unlike g_dir, this directory is never removed, so the warped windows and their pictures stay for
// inspection after the run.
std::string DumpDir() { return std::string(PROJECT_BINARY_ROOT) + "/face/parts_oracle_windows"; }

// A portrait with its face box and four points (right eye, left eye, nose, mouth)
// placed by hand on the picture.
struct Portrait {
  std::string name;
  int w = 0, h = 0;
  std::vector<uint8_t> gray;
  int box[4];
  float xs[4], ys[4];
};

// Tests queue jobs with Job, run them all in one script call with RunJobs, then read each job's
// answer back from <name>.out in g_dir.
class PartsOracle : public ::testing::Test {
 protected:
  // Runs the script with "photos" to write each portrait's .size and .gray files; a portrait whose
  // .size file is missing or unreadable is skipped, and the suite needs at least one to load.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/parts_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_dir = pattern;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Script() + " " + g_dir + " photos").c_str()), 0);
    // The result is not checked; later writes to the dump directory simply fail if it is missing.
    std::system(("mkdir -p '" + DumpDir() + "'").c_str());
    const Portrait known[] = {
        {"astronaut", 0, 0, {}, {172, 62, 110, 118}, {204, 245.5f, 225, 223}, {101, 103, 130, 144}},
        {"hopper", 0, 0, {}, {168, 120, 190, 200}, {220, 305, 262, 262}, {187, 185, 245, 277}},
    };
    for (const Portrait& k : known) {
      Portrait p = k;
      std::ifstream size(g_dir + "/" + p.name + ".size");
      if (!(size >> p.w >> p.h)) continue;
      p.gray = ReadFile(g_dir + "/" + p.name + ".gray");
      // A size file that disagrees with the byte count stops the suite, since every later view
      // indexes rows of p.w bytes.
      ASSERT_EQ(p.gray.size(), static_cast<size_t>(p.w) * p.h);
      portraits_.push_back(p);
    }
    ASSERT_GE(portraits_.size(), 1u);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf '" + g_dir + "'").c_str());
    portraits_.clear();
  }
  // Each test starts with an empty job list, so it sends only its own lines.
  void SetUp() override { jobs_.clear(); }
  // The input bytes go to <name>.in and the line joins the list; the name must match the one later
  // passed to Result or Numbers.
  void Job(const std::string& line, const std::string& name, const void* in, size_t size) {
    WriteFile(g_dir + "/" + name + ".in", in, size);
    jobs_ += line + "\n";
  }
  // jobs_ is not cleared here, so a later RunJobs in the same test writes the earlier lines again
  // along with the new ones.
  void RunJobs() {
    std::ofstream(g_dir + "/jobs.txt") << jobs_;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Script() + " " + g_dir).c_str()), 0);
  }
  static std::vector<uint8_t> Result(const std::string& name) { return ReadFile(g_dir + "/" + name + ".out"); }
  // Reads whitespace-separated numbers until the first one that does not parse; a missing file
  // gives an empty vector.
  static std::vector<double> Numbers(const std::string& name) {
    std::ifstream in(g_dir + "/" + name + ".out");
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
  }

  static std::vector<Portrait> portraits_;
  std::string jobs_;
};
std::vector<Portrait> PartsOracle::portraits_;

// Ranks with ties shared, then Pearson's correlation of the ranks.
double Spearman(const std::vector<double>& a, const std::vector<double>& b) {
  auto ranks = [](const std::vector<double>& v) {
    std::vector<size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return v[i] < v[j]; });
    std::vector<double> r(v.size());
    for (size_t i = 0; i < order.size();) {
      size_t j = i;
      while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
      for (size_t k = i; k <= j; ++k) r[order[k]] = (i + j) / 2.0;
      i = j + 1;
    }
    return r;
  };
  const std::vector<double> ra = ranks(a), rb = ranks(b);
  const double ma = std::accumulate(ra.begin(), ra.end(), 0.0) / ra.size();
  const double mb = std::accumulate(rb.begin(), rb.end(), 0.0) / rb.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < ra.size(); ++i) {
    sab += (ra[i] - ma) * (rb[i] - mb);
    saa += (ra[i] - ma) * (ra[i] - ma);
    sbb += (rb[i] - mb) * (rb[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Each portrait gives three boxes (grown by 0, 12 and 24 pixels on each side, clipped to the
// picture) plus four synthetic patches; the score of each must equal the script's measure on the
// same 120 x 120 patch.
TEST_F(PartsOracle, BlurScoreEqualsAnIndependentMeasureOnTheSamePatch) {
  std::vector<std::pair<std::string, float>> ours;
  std::mt19937 rng(9);
  for (const Portrait& p : portraits_) {
    for (int variant = 0; variant < 3; ++variant) {
      // The face box, and two boxes around it, cut from the portrait.
      const int grow = variant * 12;
      const int x = std::max(0, p.box[0] - grow), y = std::max(0, p.box[1] - grow);
      const int fw = std::min(p.w - x, p.box[2] + 2 * grow), fh = std::min(p.h - y, p.box[3] + 2 * grow);
      GrayImageBuffer face(p.gray.data() + static_cast<size_t>(y) * p.w + x, fw, fh, p.w);
      KFace_areaInfo area{};
      area.x = static_cast<float>(x) / p.w;
      area.y = static_cast<float>(y) / p.h;
      area.width = static_cast<float>(fw) / p.w;
      area.height = static_cast<float>(fh) / p.h;
      // The box is passed as fractions of the picture, and the score comes back in area.blurScore.
      ASSERT_TRUE(FaceBlurScorer::Score(p.gray.data(), p.w, p.h, KFACE_COLOR_GRAY, p.w, area, 120));
      // The patch the score measures: the box resized to 120 x 120.
      const uint32_t bw = static_cast<uint32_t>(p.w * area.width), bh = static_cast<uint32_t>(p.h * area.height);
      // The pixel box is recovered from the stored fractions by truncation, so it may differ by a
      // pixel from x, y, fw and fh.
      const uint32_t bx = static_cast<uint32_t>(area.x * p.w), by = static_cast<uint32_t>(area.y * p.h);
      GrayImageBuffer box(p.gray.data() + static_cast<size_t>(by) * p.w + bx, bw, bh, p.w);
      GrayImageBuffer patch(120, 120);
      ResizeView(patch, box);
      const std::string name = p.name + "_blur" + std::to_string(variant);
      Job("blur " + name + " 120", name, patch.Data(), 120 * 120);
      ours.emplace_back(name, area.blurScore);
    }
  }
  // Random and smoothed patches reach the middle of the scale as well.
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> noise(120 * 120);
    for (size_t j = 0; j < noise.size(); ++j)
      noise[j] = static_cast<uint8_t>(128 + 60 * std::sin(j % 120 / (3.0 + 6 * i)) + (rng() % (8 + 10 * i)));
    GrayImageBuffer patch(noise.data(), 120, 120, 120);
    float score;
    ASSERT_TRUE(FaceBlurScorer::GetBlurScoreNormalized(patch, 120, &score));
    const std::string name = "noise" + std::to_string(i);
    Job("blur " + name + " 120", name, noise.data(), noise.size());
    ours.emplace_back(name, score);
  }
  RunJobs();
  for (const auto& o : ours) {
    const std::vector<double> theirs = Numbers(o.first);
    ASSERT_EQ(theirs.size(), 1u) << o.first;
    // The tolerance is 1e-4 absolute below 1 and relative above it.
    EXPECT_NEAR(o.second, theirs[0], 1e-4 * std::max(1.0, theirs[0])) << o.first;
    std::printf("blur %-16s ours %.6f numpy %.6f\n", o.first.c_str(), o.second, theirs[0]);
  }
}

// The script returns eight Laplacian variances and the eight face crops they were measured on; our
// score must fall strictly at each step and rank the crops as the variances do.
TEST_F(PartsOracle, BlurFallsWithGaussianBlurAndRanksAsLaplacianVariance) {
  for (const Portrait& p : portraits_) {
    const std::string name = p.name + "_series";
    Job("series " + name + " " + std::to_string(p.w) + " " + std::to_string(p.h) + " " + std::to_string(p.box[0]) +
            " " + std::to_string(p.box[1]) + " " + std::to_string(p.box[2]) + " " + std::to_string(p.box[3]),
        name, p.gray.data(), p.gray.size());
  }
  RunJobs();
  for (const Portrait& p : portraits_) {
    const std::string name = p.name + "_series";
    const std::vector<double> laplacian = Numbers(name);
    ASSERT_EQ(laplacian.size(), 8u);
    std::vector<double> ours;
    for (size_t i = 0; i < laplacian.size(); ++i) {
      const std::vector<uint8_t> face = ReadFile(g_dir + "/" + name + "_" + std::to_string(i) + ".face");
      ASSERT_EQ(face.size(), static_cast<size_t>(p.box[2]) * p.box[3]);
      float score;
      ASSERT_TRUE(FaceBlurScorer::GetBlurScoreNormalized(GrayImageBuffer(face.data(), p.box[2], p.box[3], p.box[2]),
                                                         120, &score));
      ours.push_back(score);
      std::printf("%s sigma #%zu: ours %.3f, Laplacian variance %.3f\n", p.name.c_str(), i, score, laplacian[i]);
    }
    for (size_t i = 1; i < ours.size(); ++i) EXPECT_LT(ours[i], ours[i - 1]) << p.name << " step " << i;
    EXPECT_GE(Spearman(ours, laplacian), 0.95) << p.name;
  }
}

// The similarity of index coordinates that takes two source points onto two window
// points, as the inverse map warpAffine wants (window -> source).
void InverseSimilarity(const float sx[2], const float sy[2], const float wx[2], const float wy[2], double m[6]) {
  // window = a R source + t; the inverse: source = (1/a) R^-1 (window - t).
  const double dsx = sx[1] - sx[0], dsy = sy[1] - sy[0], dwx = wx[1] - wx[0], dwy = wy[1] - wy[0];
  const double scale = std::hypot(dsx, dsy) / std::hypot(dwx, dwy);
  const double angle = std::atan2(dsy, dsx) - std::atan2(dwy, dwx);
  const double c = scale * std::cos(angle), s = scale * std::sin(angle);
  m[0] = c;
  m[1] = -s;
  m[3] = s;
  m[4] = c;
  m[2] = sx[0] - (c * wx[0] - s * wy[0]);
  m[5] = sy[0] - (s * wx[0] + c * wy[0]);
}

// Windows of 128 pixels: the astronaut's face square (114 pixels) is enlarged, the
// portrait of Grace Hopper's (235 pixels) halved once and then resized.
TEST_F(PartsOracle, EyeAndFourPointWindowsMatchASimilarityWarp) {
  const int d = 128;
  struct Window {
    std::string name;
    std::vector<uint8_t> ours;
  };
  std::vector<Window> windows;
  for (const Portrait& p : portraits_) {
    // Eyes: the canonical places of the 169-unit square, scaled to the window.
    std::vector<uint8_t> eyes(d * d);
    ASSERT_TRUE(NormalizeFaceByEyes(eyes.data(), d, d, d, p.gray.data(), p.w, p.h, p.w, p.xs[0], p.ys[0], p.xs[1],
                                    p.ys[1]));
    // 53.5 / 169 * 128 gives about 40.52 and 114.5 / 169 * 128 about 86.72, both at a height of
    // about 50.03.
    const float wx[2] = {53.5f / 169 * d, 114.5f / 169 * d};
    const float wy[2] = {66.05f / 169 * d, 66.05f / 169 * d};
    double m[6];
    // Only the two eye points (indices 0 and 1) fix the reference warp.
    InverseSimilarity(p.xs, p.ys, wx, wy, m);
    char line[256];
    std::snprintf(line, sizeof(line), " %d %d %d %d %.10g %.10g %.10g %.10g %.10g %.10g", p.w, p.h, d, d, m[0], m[1],
                  m[2], m[3], m[4], m[5]);
    Job("warp " + p.name + "_eyes" + line, p.name + "_eyes", p.gray.data(), p.gray.size());
    windows.push_back({p.name + "_eyes", eyes});
    // Four points: the routine reports where the points went; the eyes fix the warp.
    std::vector<uint8_t> four(d * d);
    float pose[3], ones[3], outX[4], outY[4];
    ASSERT_TRUE(NormalizeFaceByPoints(four.data(), d, d, d, pose, ones, outX, outY, p.gray.data(), p.w, p.h, p.w, 4,
                                      p.xs, p.ys, false, true));
    // The map is built from where the eyes landed in this window, so the reference warp uses the
    // routine's own placement rather than the canonical one.
    InverseSimilarity(p.xs, p.ys, outX, outY, m);
    std::snprintf(line, sizeof(line), " %d %d %d %d %.10g %.10g %.10g %.10g %.10g %.10g", p.w, p.h, d, d, m[0], m[1],
                  m[2], m[3], m[4], m[5]);
    Job("warp " + p.name + "_four" + line, p.name + "_four", p.gray.data(), p.gray.size());
    windows.push_back({p.name + "_four", four});
  }
  RunJobs();
  for (const Window& w : windows) {
    const std::vector<uint8_t> theirs = Result(w.name);
    ASSERT_EQ(theirs.size(), w.ours.size()) << w.name;
    WriteFile(DumpDir() + "/" + w.name + ".ours.gray", w.ours.data(), w.ours.size());
    WriteFile(DumpDir() + "/" + w.name + ".opencv.gray", theirs.data(), theirs.size());
    // The fixed-point rotation (1/1024 radian, 10-bit weights) and the scaler's
    // halvings blur a little and move the sampling grid by up to about half a pixel.
    double sum = 0;
    int far = 0, n = 0;
    // The outer two pixels are left out, which gives n = 124 * 124 = 15376.
    for (int y = 2; y < d - 2; ++y)
      for (int x = 2; x < d - 2; ++x) {
        const int diff = std::abs(w.ours[y * d + x] - theirs[y * d + x]);
        sum += diff;
        far += diff > 32;
        ++n;
      }
    std::printf("%s: mean |difference| %.2f, %d of %d pixels beyond 32\n", w.name.c_str(), sum / n, far, n);
    EXPECT_LT(sum / n, 6.0) << w.name;
    // At most n / 50 = 307 pixels may differ by more than 32 grey levels.
    EXPECT_LT(far, n / 50) << w.name;
  }
  for (const Window& w : windows) {
    Job("png " + w.name + "_ours 128 128", w.name + "_ours", w.ours.data(), w.ours.size());
  }
  // Because jobs_ still holds the warp lines, this run repeats those warps before making the
  // pictures.
  RunJobs();
  // The shell expands the glob; the copy's result is not checked.
  std::system(("cp " + g_dir + "/*_ours.png '" + DumpDir() + "/'").c_str());
}

TEST_F(PartsOracle, AlignSimilarityAgreesWithScikitImage) {
  std::mt19937 rng(4);
  std::normal_distribution<double> g(0, 1);
  const int n = AllPartsProcess::kPointCount;
  // One file carries both point sets: target in the first 2n values, source in the last 2n.
  std::vector<double> io(4 * n);  // target then source
  double* target = io.data();
  double* source = io.data() + 2 * n;
  for (int i = 0; i < 2 * n; ++i) source[i] = 50 * g(rng);
  const double p[4] = {0.0031, -0.0012, 0.47, 0.52};
  AllPartsProcess::ApplySimilarity(source, n, p, target);
  // The added noise has a standard deviation of 0.002, so the fit cannot be exact and both sides
  // must solve the same least-squares problem.
  for (int i = 0; i < 2 * n; ++i) target[i] += 0.002 * g(rng);
  Job("similarity sim " + std::to_string(n), "sim", io.data(), io.size() * sizeof(double));
  // Pseudo-inverses of a tall (the fit's shape) and a wide matrix.
  std::vector<double> tall(110 * 30), wide(6 * 20);
  for (double& v : tall) v = g(rng);
  for (double& v : wide) v = g(rng);
  Job("pinv tall 110 30", "tall", tall.data(), tall.size() * sizeof(double));
  Job("pinv wide 6 20", "wide", wide.data(), wide.size() * sizeof(double));
  RunJobs();

  double ours[4];
  ASSERT_EQ(AllPartsProcess::AlignSimilarity(target, source, n, nullptr, ours, nullptr), MatrixStatus::kOk);
  const std::vector<uint8_t> sim = Result("sim");
  ASSERT_EQ(sim.size(), 4 * sizeof(double));
  // The script's answer is four doubles in the machine's native layout, compared with a 1e-10
  // absolute plus 1e-8 relative tolerance.
  const double* theirs = reinterpret_cast<const double*>(sim.data());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-10 + 1e-8 * std::fabs(theirs[i])) << i;

  const struct {
    const char* name;
    int r, c;
    const std::vector<double>* data;
  } cases[] = {{"tall", 110, 30, &tall}, {"wide", 6, 20, &wide}};
  for (const auto& c : cases) {
    DenseMatrix a, pinv;
    ASSERT_TRUE(a.Resize(c.r, c.c));
    for (int i = 0; i < c.r; ++i)
      for (int j = 0; j < c.c; ++j) a(i, j) = (*c.data)[i * c.c + j];
    ASSERT_EQ(PseudoInverse(a, &pinv), MatrixStatus::kOk);
    const std::vector<uint8_t> out = Result(c.name);
    ASSERT_EQ(out.size(), static_cast<size_t>(c.r) * c.c * sizeof(double));
    const double* np = reinterpret_cast<const double*>(out.data());
    for (int i = 0; i < c.c; ++i)
      for (int j = 0; j < c.r; ++j) ASSERT_NEAR(pinv(i, j), np[i * c.r + j], 1e-10) << c.name << " " << i << "," << j;
  }
}

}  // namespace
