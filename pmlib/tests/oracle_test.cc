// Checks against outside implementations: numpy transcriptions, scikit-image Lab,
// numpy.fft, math.isqrt and PyWavelets for the numeric helpers; Pillow and OpenCV
// palettes and a per-pixel numpy labelling on real photos; ImageMagick Gaussian
// blurs, OpenCV motion blurs and OpenCV's Laplacian for the blur scorer; and an
// independent Python reader and writer of the SIML and CLBL chunks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "pmlib/blur_scorer.h"
#include "pmlib/cbs_numeric.h"
#include "pmlib/color_convert.h"
#include "pmlib/pm_color_label.h"
#include "pmlib/pm_meta.h"
#include "pmlib/pm_representative.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

// Both scripts live in the source tree; PROJECT_SOURCE_ROOT is joined to the path by
// string-literal concatenation.
const char kScript[] = PROJECT_SOURCE_ROOT "/pmlib/tests/oracle/pmlib_oracle.py";
const char kCodec[] = PROJECT_SOURCE_ROOT "/tools/pmlib/pm_chunks.py";
// The sample photos installed with scikit-image. kPhotos and kPhotoFiles are parallel arrays
// indexed together, and the names become the file prefixes and oracle keys.
const char kPhotoDir[] = "/usr/lib/python3/dist-packages/skimage/data/";
const char* const kPhotos[] = {"astronaut", "coffee", "chelsea", "rocket"};
const char* const kPhotoFiles[] = {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg"};

// Runs a command and returns its standard output; the status goes to *status.
std::string RunCommand(const std::string& command, int* status) {
  // Standard error is merged into the pipe so that a failing tool's messages reach the assertion
  // output.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return "";
  }
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), pipe)) out += buf;
  *status = pclose(pipe);
  return out;
}

// The "key value" lines of the oracle script. Reading a key the script did not print
// fails the test and gives NaN, which no comparison accepts.
class OracleValues {
 public:
  explicit OracleValues(std::map<std::string, double> values) : values_(std::move(values)) {}
  // The lookup uses find, so a missing key is reported instead of quietly inserting a zero.
  double operator[](const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) {
      ADD_FAILURE() << "the oracle printed no " << key;
      return std::nan("");
    }
    return found->second;
  }
  bool empty() const { return values_.empty(); }
  std::map<std::string, double>::const_iterator begin() const { return values_.begin(); }
  std::map<std::string, double>::const_iterator end() const { return values_.end(); }

 private:
  std::map<std::string, double> values_;
};

OracleValues Oracle(const std::string& mode, const std::string& dir) {
  int status = 0;
  // dir is single-quoted for the shell; the script receives the mode and the folder where the test
  // left its input files.
  const std::string out = RunCommand(std::string("/usr/bin/python3 ") + kScript + " " + mode + " '" + dir + "'", &status);
  // EXPECT rather than ASSERT, so whatever the script did print is still parsed and checked.
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, double> values;
  std::istringstream lines(out);
  std::string key;
  double value;
  while (lines >> key >> value) values[key] = value;
  return OracleValues(std::move(values));
}

template <class T>
void WriteAll(const std::string& path, const std::vector<T>& v) {
  // Writes the raw element bytes in host byte order. The temporary stream closes at the end of the
  // statement, before any reader runs.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

// Binary PGM (P5) or PPM (P6) with maxval 255.
Picture ReadPnm(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  // Header tokens, skipping "#" comments (ImageMagick writes one).
  auto token = [&in]() {
    std::string t;
    // A token that starts with '#' makes the rest of its line a comment; getline discards that
    // line before the next token is read.
    while (in >> t && t[0] == '#') {
      std::string rest;
      std::getline(in, rest);
    }
    return t;
  };
  const std::string magic = token();
  p.width = std::atoi(token().c_str());
  p.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  // One whitespace byte separates maxval from the pixel data; skipping it keeps the first pixel
  // byte intact.
  in.get();
  p.channels = magic == "P6" ? 3 : 1;
  // Any other format or depth gives an empty Picture with 0 channels, which callers catch with
  // their channel checks.
  if ((magic != "P5" && magic != "P6") || maxval != 255) return Picture{};
  p.pixels.resize(static_cast<size_t>(p.width) * p.height * p.channels);
  in.read(reinterpret_cast<char*>(p.pixels.data()), p.pixels.size());
  // A short read also gives the empty Picture.
  if (!in) return Picture{};
  return p;
}

// Spearman rank correlation of two equal-length vectors: 1 when both orders agree, -1 when one is
// the reverse of the other. Ties get distinct consecutive ranks in whatever order std::sort leaves
// them.
double Spearman(const std::vector<double>& a, const std::vector<double>& b) {
  auto ranks = [](const std::vector<double>& v) {
    std::vector<size_t> idx(v.size());
    for (size_t i = 0; i < v.size(); ++i) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return v[x] < v[y]; });
    std::vector<double> r(v.size());
    for (size_t i = 0; i < idx.size(); ++i) r[idx[i]] = static_cast<double>(i);
    return r;
  };
  const std::vector<double> ra = ranks(a), rb = ranks(b);
  const double n = static_cast<double>(a.size());
  double d2 = 0;
  for (size_t i = 0; i < a.size(); ++i) d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
  // For n = 3 reversed, ranks 0 1 2 against 2 1 0 give d2 = 8, and 1 - 48 / 24 = -1.
  return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

TEST(PmlibOracle, NumericHelpers) {
  const platform_testing::ScopedTempDir temp("pmlib_oracle_numeric");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  // Holds one L, a, b byte triple for every 24-bit colour c = r << 16 | g << 8 | b, 48 MiB in all,
  // so the script can compare the whole gamut.
  std::vector<uint8_t> lab(3u << 24);
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    int l, a, b;
    srgb2lab(c >> 16, (c >> 8) & 0xFF, c & 0xFF, &l, &a, &b);
    lab[3 * c] = static_cast<uint8_t>(l);
    lab[3 * c + 1] = static_cast<uint8_t>(a);
    lab[3 * c + 2] = static_cast<uint8_t>(b);
  }
  WriteAll(dir + "/lab.bin", lab);

  std::mt19937 rng(4);
  std::vector<int32_t> fft;
  // Each record is 16 input samples followed by the 9 bins that fft16 produces in x[0..8].
  for (int v = 0; v < 2000; ++v) {
    int x[16];
    for (int& s : x) s = static_cast<int>(rng() % 256);
    // The first draw is still consumed before the redraw, which keeps the rng sequence fixed for
    // later data.
    if (v % 3 == 1) {  // signed and larger samples too
      for (int& s : x) s = static_cast<int>(rng() % 2001) - 1000;
    }
    fft.insert(fft.end(), x, x + 16);
    fft16(x);
    fft.insert(fft.end(), x, x + 9);
  }
  WriteAll(dir + "/fft.bin", fft);

  std::vector<uint32_t> roots;
  std::vector<uint32_t> ns = {0, 1, 2, 3, 0xFFFFFFFFu, 0xFFFE0001u, 0xFFFE0000u};
  // Rows of eight words follow: n, then isqrt, isqrt1 and the five other floor variants. The
  // inputs alternate between full-range words and values under 100000.
  for (int i = 0; i < 20000; ++i) ns.push_back(i % 2 ? rng() : rng() % 100000);
  for (uint32_t n : ns) {
    const uint32_t row[8] = {n, isqrt(n), isqrt1(n), isqrt2(n), isqrt3(n), isqrt4(n), isqrt5(n), isqrt7(n)};
    roots.insert(roots.end(), row, row + 8);
  }
  WriteAll(dir + "/isqrt.bin", roots);

  const int32_t w = 24, h = 16;
  std::vector<double> src(w * h);
  for (double& v : src) v = rng() % 256;
  std::vector<double> out = src;
  // One decomposition level: every row, then every column with stride w.
  for (int y = 0; y < h; ++y) Haar::decompositionStepRow(out.data(), y, w, w);
  for (int x = 0; x < w; ++x) Haar::decompositionStepColumn(out.data(), x, h, w);
  {
    // The surrounding block closes the file, so it is flushed before the script reads it. Layout:
    // w and h as 4-byte ints, then src and out as doubles.
    std::ofstream f(dir + "/haar.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&w), 4).write(reinterpret_cast<const char*>(&h), 4);
    f.write(reinterpret_cast<const char*>(src.data()), src.size() * 8);
    f.write(reinterpret_cast<const char*>(out.data()), out.size() * 8);
  }

  std::vector<double> cdf;
  for (int v = 0; v < 20; ++v) {
    std::vector<double> x(64);
    for (double& s : x) s = rng() % 256;
    cdf.insert(cdf.end(), x.begin(), x.end());
    // Each record is 64 samples followed by their forward transform, computed in place, 128
    // doubles in all.
    Cohen::forwardTransform(x, 64);
    cdf.insert(cdf.end(), x.begin(), x.end());
  }
  WriteAll(dir + "/cdf.bin", cdf);

  const OracleValues r = Oracle("numeric", dir);
  // Every value is printed so that a failing run shows what was measured.
  for (const auto& kv : r) std::printf("  %s = %g\n", kv.first.c_str(), kv.second);
  // The transcription uses the same formula; a handful of half-way roundings may differ.
  EXPECT_LE(r["lab_transcription_mismatches"], 64);
  EXPECT_LE(r["lab_transcription_worst"], 1);
  // /256 instead of /255 and the BT.709 curve instead of sRGB's.
  // Measured: L within 8.2, a within 14, b within 12 (saturated colours), mean 2.7,
  // 99 % of colours within 7.5.
  EXPECT_LE(r["lab_skimage_max_L"], 9);
  EXPECT_LE(r["lab_skimage_max_a"], 15);
  EXPECT_LE(r["lab_skimage_max_b"], 13);
  EXPECT_LE(r["lab_skimage_mean"], 3);
  EXPECT_LE(r["lab_skimage_p99"], 8);
  // The FFT and root checks must be exact, and the Haar level must match to rounding.
  EXPECT_EQ(r["fft_violations"], 0);
  EXPECT_EQ(r["isqrt_bad"], 0);
  EXPECT_LE(r["haar_max_error"], 1e-9);
  // Our low band is PyWavelets' bior4.4 approximation / sqrt(2), the high band its
  // detail / -sqrt(2) (the lifting normalises the low-pass DC gain to 1).
  EXPECT_NEAR(r["cdf_low_scale"], std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(r["cdf_high_scale"], -std::sqrt(2.0), 1e-6);
  EXPECT_LE(r["cdf_low_spread"], 1e-6);
  EXPECT_LE(r["cdf_high_spread"], 1e-6);
}

TEST(PmlibOracle, PhotoPalettesAndColourLabels) {
  const platform_testing::ScopedTempDir temp("pmlib_oracle_photos");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  for (int i = 0; i < 4; ++i) {
    const char* name = kPhotos[i];
    int status = 0;
    // ImageMagick scales each photo to fit within 160 x 120 while keeping its aspect ratio, and
    // writes a binary PPM.
    const std::string out = RunCommand(std::string("convert ") + kPhotoDir + kPhotoFiles[i] + " -resize 160x120 '" + dir + "/" +
                                    name + ".ppm'",
                                &status);
    ASSERT_EQ(status, 0) << out;
    const Picture p = ReadPnm(dir + "/" + name + ".ppm");
    ASSERT_EQ(p.channels, 3) << name;
    _PmMetaSimilarity* s = nullptr;
    // The stride is width * 3 for packed RGB rows.
    ASSERT_EQ(PmSimlExtract(p.pixels.data(), p.width, p.height, p.width * 3, 0, &s), 0);
    std::ofstream pal(dir + "/" + name + ".palette");
    // One line per palette entry: L, a, b and pixel count, from which the script computes the
    // palette's colour error.
    for (uint32_t i = 0; i < s->numColors; ++i) {
      pal << int(s->colHist[i].color.l) << " " << int(s->colHist[i].color.a) << " " << int(s->colHist[i].color.b)
          << " " << s->colHist[i].count << "\n";
    }
    _PmMetaColorLabel* labels = nullptr;
    ASSERT_EQ(PmClblExtract(s, &labels), 0);
    std::ofstream(dir + "/" + name + ".labels") << int(labels->white) << " " << int(labels->black) << " "
                                                << int(labels->red) << " " << int(labels->yellow) << " "
                                                << int(labels->green) << " " << int(labels->blue) << "\n";
    std::printf("  %s labels: white %d black %d red %d yellow %d green %d blue %d\n", name, labels->white,
                labels->black, labels->red, labels->yellow, labels->green, labels->blue);
    // The labels were derived from s, so they are disposed of first and s after.
    PmClblDisposeMeta(&labels);
    PmSimlDisposeMeta(&s);
  }
  const OracleValues r = Oracle("photos", dir);
  for (const auto& kv : r) std::printf("  %s = %g\n", kv.first.c_str(), kv.second);
  for (const char* name : kPhotos) {
    const std::string n = name;
    // Each photo must yield at least four palette colours.
    EXPECT_GE(r[n + "_ours_colours"], 4) << n;
    // The octree palette is coarser than the peers' (measured 1.1 to 1.5 times
    // Pillow's mean colour error, 1.3 to 1.8 times that of 32-means).
    EXPECT_LE(r[n + "_ours_delta_e"], 1.6 * r[n + "_pillow_delta_e"]) << n;
  }
  // Labels from the 32-colour palette against per-pixel labels of scikit-image Lab:
  // within 5 points on average and 10 at worst, except black on the night scene
  // (rocket), measured 14.6: the BT.709 curve of srgb2lab lifts dark L by up to 6
  // units over sRGB's, so fewer dark pixels fall inside the black ellipsoid.
  EXPECT_LE(r["label_mean_difference"], 5.0);
  EXPECT_LE(r["label_worst_difference_except_rocket_black"], 10.0);
  EXPECT_LE(r["label_worst_difference"], 15.0);
}

TEST(PmlibOracle, BlurScoresFollowImageMagickAndOpenCvBlurs) {
  const platform_testing::ScopedTempDir temp("pmlib_oracle_blur");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  const int sigmas[] = {0, 1, 2, 4, 8};
  for (int i = 0; i < 4; ++i) {
    const char* name = kPhotos[i];
    // The photo is forced to exactly 640 x 480 (the '!' ignores aspect), made 8-bit gray and kept
    // in the mpr:g register, so every sigma starts from the same image.
    std::string cmd = std::string("convert ") + kPhotoDir + kPhotoFiles[i] + " -resize '640x480!' -colorspace gray " +
                      "-depth 8 -write mpr:g +delete";
    for (int s : sigmas) {
      // Each parenthesised branch clones the register, blurs it unless sigma is 0, and writes
      // name_sS.pgm; the final null: discards what is left.
      cmd += " \\( mpr:g ";
      // A radius of 2 sigma keeps ImageMagick's 2-D kernel affordable at sigma 8.
      if (s > 0) cmd += "-gaussian-blur " + std::to_string(2 * s) + "x" + std::to_string(s) + " ";
      cmd += "-write '" + dir + "/" + name + "_s" + std::to_string(s) + ".pgm' \\)";
    }
    cmd += " null:";
    int status = 0;
    const std::string out = RunCommand(cmd, &status);
    ASSERT_EQ(status, 0) << out;
  }
  const OracleValues r = Oracle("blur", dir);
  // An empty result means the script printed nothing, and the lookups below would otherwise fail
  // one by one.
  ASSERT_FALSE(r.empty());
  // Scores one grayscale file. The ASSERTs inside return from the lambda only, not from the test.
  auto score = [&](const std::string& file, BlurScores* s) {
    const Picture p = ReadPnm(dir + "/" + file + ".pgm");
    ASSERT_EQ(p.channels, 1) << file;
    ASSERT_EQ(p.width, 640);
    _ksm_Image* image = KsiuCreateFromData(p.pixels.data(), p.width, p.height, p.width, KSM_ORDER_GRAY);
    ASSERT_NE(image, nullptr);
    _ksm_Image* map = nullptr;
    ASSERT_EQ(CalcBlurScorer(image, &map, s), 0);
    ASSERT_NE(map, nullptr);
    // A 640 x 480 input must give a 79 x 59 blur map.
    EXPECT_EQ(map->width, 79);
    EXPECT_EQ(map->height, 59);
    KsiuDispose(&map);
    KsiuDispose(&image);
  };
  std::vector<double> focus, shake, laplacian;
  for (const char* name : kPhotos) {
    // Starting at -1 lets the sharp image pass; each stronger sigma must then strictly raise
    // outOfFocus.
    double previous = -1.0;
    for (int s : sigmas) {
      const std::string file = std::string(name) + "_s" + std::to_string(s);
      BlurScores b;
      score(file, &b);
      std::printf("  %s: outOfFocus %.4f cameraShake %.4f laplacian var %.1f\n", file.c_str(), b.outOfFocus,
                  b.cameraShake, r[file + "_laplacian_var"]);
      EXPECT_GT(b.outOfFocus, previous) << file;
      previous = b.outOfFocus;
      focus.push_back(b.outOfFocus);
      shake.push_back(b.cameraShake);
      // The Laplacian variance falls as blur grows, so it is negated to rise with blur, like the
      // scores.
      laplacian.push_back(-r[file + "_laplacian_var"]);
    }
    previous = -1.0;
    // These files, named like coffee_motion05.pgm with the length in two digits, are not written
    // by this test; they are read after the blur oracle run.
    for (int length : {1, 5, 9, 15, 25}) {
      char file[64];
      std::snprintf(file, sizeof(file), "%s_motion%02d", name, length);
      BlurScores b;
      score(file, &b);
      std::printf("  %s: outOfFocus %.4f cameraShake %.4f laplacian var %.1f\n", file, b.outOfFocus, b.cameraShake,
                  r[std::string(file) + "_laplacian_var"]);
      // cameraShake must rise strictly with the motion length.
      EXPECT_GT(b.cameraShake, previous) << file;
      previous = b.cameraShake;
    }
  }
  // Both correlations use only the 20 Gaussian images: 4 photos times 5 sigmas.
  const double rankFocus = Spearman(focus, laplacian);
  const double rankShake = Spearman(shake, laplacian);
  std::printf("  Spearman against -var(Laplacian): outOfFocus %.3f, cameraShake %.3f\n", rankFocus, rankShake);
  EXPECT_GE(rankFocus, 0.8);
  EXPECT_GE(rankShake, 0.8);
}

// Writes one text line: payload size, meta major and minor, engine major, minor and build, then
// the record's fields.
void WriteFields(const std::string& path, const PmChunkHeader& h, const std::vector<long long>& fields) {
  std::ofstream f(path);
  f << h.payloadSize << " " << int(h.metaVersion.major) << " " << int(h.metaVersion.minor) << " "
    << int(h.engineVersion.major) << " " << int(h.engineVersion.minor) << " " << h.engineVersion.build;
  for (long long v : fields) f << " " << v;
  f << "\n";
}

// Flattens a SIML record into integers in the order of the .fields files. Edge floats keep their
// bit patterns, so the comparison is exact.
std::vector<long long> SimlFields(const _PmMetaSimilarity& m) {
  std::vector<long long> f = {m.width, m.height, m.mainColor.reserved, m.mainColor.l, m.mainColor.a, m.mainColor.b,
                              m.numColors};
  for (const _ColHist& e : m.colHist) {
    f.insert(f.end(), {e.color.reserved, e.color.l, e.color.a, e.color.b, e.count});
  }
  for (uint32_t v : m.verHist) f.push_back(v);
  for (uint32_t v : m.horHist) f.push_back(v);
  for (float v : m.edge.value) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    f.push_back(bits);
  }
  return f;
}

std::vector<long long> ReadNumbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<long long> v;
  long long x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file. A missing file gives an empty vector, which differs from any real chunk.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PmlibOracle, ChunksCrossCheckWithThePythonCodec) {
  const platform_testing::ScopedTempDir temp("pmlib_oracle_codec");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  std::mt19937 rng(8);
  _PmMetaVersion mv;
  _PmEngineVersion ev;
  for (int k = 0; k < 6; ++k) {
    // Six sizes, from 24 x 18 up to 89 x 53.
    const int w = 24 + k * 13, h = 18 + k * 7;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    // A ramp whose slope depends on k, plus noise in 0..39.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * (k + 3)) / 7 + rng() % 40);
    _PmMetaSimilarity* s = nullptr;
    ASSERT_EQ(PmSimlExtract(px.data(), w, h, w * 3, 0, &s), 0);
    PmSimlGetVersion(&mv, &ev);
    // 676 bytes hold the 16-byte header and the 660-byte payload given in the expected header.
    std::vector<uint8_t> chunk(676);
    ASSERT_EQ(PmSimlSerialize(&mv, &ev, s, chunk.data(), 676), 0);
    const std::string name = dir + "/c" + std::to_string(k);
    WriteAll(name + ".siml", chunk);
    PmChunkHeader header{{'S', 'I', 'M', 'L'}, 660, mv, ev};
    WriteFields(name + ".fields", header, SimlFields(*s));
    _PmMetaColorLabel* label = nullptr;
    ASSERT_EQ(PmClblExtract(s, &label), 0);
    label->red = static_cast<uint8_t>(k * 11);  // vary the bytes beyond what the pixels give
    PmClblGetVersion(&mv, &ev);
    std::vector<uint8_t> clbl(32);
    ASSERT_EQ(PmClblSerialize(&mv, &ev, label, clbl.data(), 32), 0);
    const std::string lname = dir + "/l" + std::to_string(k);
    WriteAll(lname + ".clbl", clbl);
    PmChunkHeader lheader{{'C', 'L', 'B', 'L'}, 16, mv, ev};
    // The CLBL payload is compared as the first 16 bytes of the label struct, one number per byte.
    std::vector<long long> lf(reinterpret_cast<uint8_t*>(label), reinterpret_cast<uint8_t*>(label) + 16);
    WriteFields(lname + ".fields", lheader, lf);
    PmClblDisposeMeta(&label);
    PmSimlDisposeMeta(&s);
  }
  int status = 0;
  // With --generate 8 the codec also writes its own chunks py0 to py7 from seed 5, and .py.siml
  // and .py.clbl re-encodings of ours; its whole output must be "ok".
  const std::string out =
      RunCommand(std::string("/usr/bin/python3 ") + kCodec + " check '" + dir + "' --generate 8 --seed 5", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
  for (int k = 0; k < 6; ++k) {
    const std::string name = dir + "/c" + std::to_string(k);
    // The independent writer must re-encode each chunk byte for byte.
    EXPECT_EQ(ReadBytes(name + ".py.siml"), ReadBytes(name + ".siml")) << k;
    const std::string lname = dir + "/l" + std::to_string(k);
    EXPECT_EQ(ReadBytes(lname + ".py.clbl"), ReadBytes(lname + ".clbl")) << k;
  }
  for (int k = 0; k < 8; ++k) {
    const std::string name = dir + "/py" + std::to_string(k);
    std::vector<uint8_t> bytes = ReadBytes(name + ".siml");
    PmChunkHeader h;
    _PmMetaSimilarity* s = nullptr;
    // Our parser must read the Python chunks. The header values are prepended so that the vector
    // follows the .fields layout.
    ASSERT_EQ(PmSimlParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &h, &s), 0) << k;
    std::vector<long long> expected = ReadNumbers(name + ".siml.fields");
    std::vector<long long> got = SimlFields(*s);
    got.insert(got.begin(), {h.payloadSize, h.metaVersion.major, h.metaVersion.minor, h.engineVersion.major,
                             h.engineVersion.minor, h.engineVersion.build});
    EXPECT_EQ(got, expected) << k;
    std::vector<uint8_t> again(676);
    // Re-serialising the parsed record with its own versions must reproduce the input bytes
    // exactly.
    ASSERT_EQ(PmSimlSerialize(&h.metaVersion, &h.engineVersion, s, again.data(), 676), 0);
    EXPECT_EQ(again, bytes);
    PmSimlDisposeMeta(&s);

    bytes = ReadBytes(name + ".clbl");
    _PmMetaColorLabel* l = nullptr;
    ASSERT_EQ(PmClblParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &h, &l), 0) << k;
    expected = ReadNumbers(name + ".clbl.fields");
    // assign drops the SIML numbers before the CLBL header values are added.
    got.assign({h.payloadSize, h.metaVersion.major, h.metaVersion.minor, h.engineVersion.major, h.engineVersion.minor,
                h.engineVersion.build});
    got.insert(got.end(), reinterpret_cast<uint8_t*>(l), reinterpret_cast<uint8_t*>(l) + 16);
    EXPECT_EQ(got, expected) << k;
    PmClblDisposeMeta(&l);
  }
}

// Flattens a REPM record: six scores as float bits, the analysed size, each finger with its
// points, then the map dimensions and mapWidth * mapHeight map bytes.
std::vector<long long> RepmFields(const _PmMetaRepresentative& m) {
  auto bits = [](float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return static_cast<long long>(b);
  };
  std::vector<long long> f = {bits(m.colorVariation), bits(m.badExposure), bits(m.fingerOnLens), bits(m.outOfFocus),
                              bits(m.cameraShake),    bits(m.motionBlur),  m.analyzedWidth,     m.analyzedHeight,
                              m.numFinger};
  for (uint32_t i = 0; i < m.numFinger; ++i) {
    const PmFinger& g = m.fingers[i];
    f.insert(f.end(), {bits(g.detectionScore), g.area, g.numPoint});
    for (uint32_t k = 0; k < g.numPoint; ++k) f.insert(f.end(), {g.points[k].x, g.points[k].y});
  }
  f.insert(f.end(), {m.mapWidth, m.mapHeight});
  // An empty map has 0 x 0 dimensions, so this loop never reads through a null blurMap.
  for (uint32_t i = 0; i < m.mapWidth * m.mapHeight; ++i) f.push_back(m.blurMap[i]);
  return f;
}

TEST(PmlibOracle, RepresentativeChunksCrossWithThePythonCodec) {
  const platform_testing::ScopedTempDir temp("pmlib_oracle_repm");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  std::mt19937 rng(25);
  _PmMetaVersion mv;
  _PmEngineVersion ev;
  PmRepmGetVersion(&mv, &ev);
  for (int k = 0; k < 6; ++k) {
    // Value-initialised, so every field not set below is zero.
    _PmMetaRepresentative m{};
    m.colorVariation = 0.1f * k;
    // k = 0 stores -1 so that a negative score also round-trips.
    m.badExposure = k == 0 ? -1.0f : 0.33f;
    m.fingerOnLens = 0.7f;
    m.outOfFocus = 0.25f;
    m.cameraShake = 1.0f;
    m.analyzedWidth = 80;
    m.analyzedHeight = 60;
    // Gives finger counts 0, 2, ... 10 for k = 0..5; the cap at 10 is never exceeded by these k.
    m.numFinger = static_cast<uint32_t>(k * 2 <= 10 ? k * 2 : 10);
    // fingers, points and map own the memory that m only points into, so they must outlive
    // RepmFields below.
    std::vector<PmFinger> fingers(m.numFinger);
    std::vector<std::vector<PmPoint>> points(m.numFinger);
    for (uint32_t i = 0; i < m.numFinger; ++i) {
      // 0 to 29 random points per finger, so empty point lists occur too.
      points[i].resize(rng() % 30);
      for (PmPoint& p : points[i]) p = {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng())};
      fingers[i] = {0.6f + 0.01f * i, static_cast<uint32_t>(rng() % 5000), static_cast<uint32_t>(points[i].size()),
                    points[i].data()};
    }
    m.fingers = fingers.data();
    // Odd k carries a 20 x 15 map; even k has none, with zero dimensions and a null pointer.
    std::vector<uint8_t> map(k % 2 ? 20 * 15 : 0);
    for (uint8_t& b : map) b = static_cast<uint8_t>(rng());
    m.mapWidth = k % 2 ? 20 : 0;
    m.mapHeight = k % 2 ? 15 : 0;
    m.blurMap = map.empty() ? nullptr : map.data();
    uint32_t size = 0;
    // The size is queried first because the chunk grows with fingers, points and map.
    ASSERT_EQ(PmRepmGetSerializedSize(&m, &size), 0);
    std::vector<uint8_t> chunk(size);
    ASSERT_EQ(PmRepmSerialize(&mv, &ev, &m, chunk.data(), size), 0);
    const std::string name = dir + "/r" + std::to_string(k);
    WriteAll(name + ".repm", chunk);
    // The payload size excludes the 16-byte header.
    PmChunkHeader header{{'R', 'E', 'P', 'M'}, size - 16, mv, ev};
    WriteFields(name + ".fields", header, RepmFields(m));
  }
  int status = 0;
  const std::string out =
      RunCommand(std::string("/usr/bin/python3 ") + kCodec + " check '" + dir + "' --generate 8 --seed 25", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
  for (int k = 0; k < 6; ++k) {
    const std::string name = dir + "/r" + std::to_string(k);
    EXPECT_EQ(ReadBytes(name + ".py.repm"), ReadBytes(name + ".repm")) << k;
  }
  for (int k = 0; k < 8; ++k) {
    const std::string name = dir + "/py" + std::to_string(k);
    std::vector<uint8_t> bytes = ReadBytes(name + ".repm");
    PmChunkHeader h;
    _PmMetaRepresentative* r = nullptr;
    // Parse allocates r, which PmRepmDisposeMeta releases after the checks.
    ASSERT_EQ(PmRepmParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &h, &r), 0) << k;
    std::vector<long long> got = RepmFields(*r);
    got.insert(got.begin(), {h.payloadSize, h.metaVersion.major, h.metaVersion.minor, h.engineVersion.major,
                             h.engineVersion.minor, h.engineVersion.build});
    EXPECT_EQ(got, ReadNumbers(name + ".repm.fields")) << k;
    // A buffer of the parsed chunk's size must be filled exactly by re-serialising.
    std::vector<uint8_t> again(bytes.size());
    ASSERT_EQ(PmRepmSerialize(&h.metaVersion, &h.engineVersion, r, again.data(), static_cast<uint32_t>(again.size())), 0);
    EXPECT_EQ(again, bytes);
    PmRepmDisposeMeta(&r);
  }
}

}  // namespace
