// The saliency engine and its rectangles against OpenCV: connected components for the
// segmentation, the fine-grained static saliency for the maps (Spearman correlation).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calib/map_segment_index.h"
#include "calib/visual_attention.h"
#include "gtest/gtest.h"

namespace {

// Builds a directory under gtest's temporary directory named from the process id and the given
// name, so parallel test processes never share one; a failed mkdir is only an expectation, so the
// path is returned either way.
std::string Dir(const std::string& name) {
  const std::string d = testing::TempDir() + "/sal_oracle_" + std::to_string(getpid()) + "_" + name;
  EXPECT_EQ(std::system(("mkdir -p '" + d + "'").c_str()), 0);
  return d;
}

// Runs the Python oracle with stderr folded into stdout (2>&1) and collects every output line. It
// returns -1 when popen fails, else the pclose status. When that status is nonzero it prints the
// command and everything the script said. said may be null when the output is not wanted.
int Oracle(const std::string& args, std::string* said) {
  const std::string command =
      "/usr/bin/python3 " PROJECT_SOURCE_ROOT "/calib/tests/oracles/saliency_oracle.py " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), pipe)) out += buf;
  const int status = pclose(pipe);
  if (said) *said = out;
  if (status != 0) std::fprintf(stderr, "%s\n%s", command.c_str(), out.c_str());
  return status;
}

// Reads a binary PPM only when its header is P6 with maxval 255; any other header, or a raster
// shorter than w * h * 3 bytes, returns false.
bool ReadPpm(const std::string& path, int* w, int* h, std::vector<unsigned char>* rgb) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(f >> magic >> *w >> *h >> maxval) || magic != "P6" || maxval != 255) return false;
  // Skips the single whitespace byte that ends the header, so the raster read starts at the first
  // pixel byte.
  f.get();
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  return static_cast<bool>(f.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size())));
}

TEST(SaliencyOracle, SegmentationMatchesOpenCVComponents) {
  const std::string dir = Dir("segments");
  // The fixed seed makes the 24 maps, thresholds and options the same on every run, so a failing
  // map index can be reproduced.
  std::mt19937 rng(23);
  struct Case {
    int w, h, t1, t2, minArea, conn;
    std::vector<tagVA_RECT> ours;
  };
  std::vector<Case> cases;
  std::ofstream manifest(dir + "/manifest");
  for (int i = 0; i < 24; ++i) {
    Case c;
    // Widths run from 8 to 67 and heights from 6 to 50.
    c.w = 8 + static_cast<int>(rng() % 60);
    c.h = 6 + static_cast<int>(rng() % 45);
    // Smooth blobs over noise, so that regions have shape.
    std::vector<unsigned char> map(static_cast<size_t>(c.w) * c.h);
    // A 4 x 4 grid of random levels is bilinearly interpolated. fx and fy stay below 3, so ix + 1
    // and iy + 1 never pass index 3: x = w - 1 gives fx just under 3, ix = 2.
    std::vector<float> coarse(16);
    for (auto& v : coarse) v = static_cast<float>(rng() % 256);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const float fx = 3.0f * x / c.w, fy = 3.0f * y / c.h;
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        const float ax = fx - ix, ay = fy - iy;
        const float v = coarse[iy * 4 + ix] * (1 - ax) * (1 - ay) + coarse[iy * 4 + ix + 1] * ax * (1 - ay) +
                        coarse[(iy + 1) * 4 + ix] * (1 - ax) * ay + coarse[(iy + 1) * 4 + ix + 1] * ax * ay;
        // Noise of -30 to +30 is added, then clamped to 0 to 255 before narrowing to a byte.
        const int noisy = static_cast<int>(v) + static_cast<int>(rng() % 61) - 30;
        map[y * c.w + x] = static_cast<unsigned char>(noisy < 0 ? 0 : (noisy > 255 ? 255 : noisy));
      }
    // low falls in 0.2 to 0.596 and high in low to low + 0.297, so high is never below low.
    const float low = 0.2f + 0.4f * static_cast<float>(rng() % 100) / 100.0f;
    const float high = low + 0.3f * static_cast<float>(rng() % 100) / 100.0f;
    // Odd cases use 8-connectivity and even cases 4-connectivity, so both adjacency modes are
    // covered.
    c.conn = i % 2 ? 8 : 4;
    c.minArea = static_cast<int>(rng() % 4);
    ParamMem p;
    p.SalRectThreshMode = 1;
    p.SalRectThreshLow = low;
    p.SalRectThreshHigh = high;
    p.SalRectLocalThreshFlag = 0;
    p.SalRectAdjacentMode = c.conn;
    p.SalRectMinArea = c.minArea;
    CMapSegmentIndex s;
    ASSERT_EQ(s.Initialize(c.w, c.h, c.w, &p), 0);
    ASSERT_EQ(s.Indexing(map.data(), c.w, c.h, c.w), 0);
    // The integer thresholds the engine derived from low and high are read after Indexing and
    // written to the manifest, so the oracle segments with exactly the same cut-offs.
    c.t1 = s.threshold1;
    c.t2 = s.threshold2;
    tagVA_RECT* rects = nullptr;
    int count = 0;
    // The rectangles belong to s, which is destroyed at the end of this iteration, so they are
    // copied out first.
    s.GetSegmentIndex(&rects, &count);
    c.ours.assign(rects, rects + count);
    const std::string pgm = dir + "/map" + std::to_string(i) + ".pgm";
    ASSERT_EQ(save_pgm(map.data(), c.w, c.h, pgm.c_str()), 0);
    // Each manifest line holds the map path, both thresholds, the minimum area, the connectivity
    // and the path of the oracle's result file.
    manifest << pgm << " " << c.t1 << " " << c.t2 << " " << c.minArea << " " << c.conn << " " << pgm << ".txt\n";
    cases.push_back(c);
  }
  manifest.close();
  ASSERT_EQ(Oracle("segments " + dir + "/manifest", nullptr), 0);
  int compared = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::ifstream in(dir + "/map" + std::to_string(i) + ".pgm.txt");
    std::vector<std::vector<int>> theirs;
    int x, y, w, h;
    while (in >> x >> y >> w >> h) theirs.push_back({x, y, w, h});
    std::vector<std::vector<int>> ours;
    for (const auto& r : cases[i].ours) ours.push_back({r.x, r.y, r.width, r.height});
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs) << "map " << i << " t1 " << cases[i].t1 << " t2 " << cases[i].t2 << " conn "
                            << cases[i].conn;
    compared += static_cast<int>(theirs.size());
  }
  // More than 24 rectangles across the 24 maps, so at least one map has two or more.
  EXPECT_GT(compared, 24);  // the cases are not all empty
  // Cleanup is skipped when an ASSERT above ends the test early.
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The Spearman correlation of each photo's saliency map with OpenCV's, as measured
// (0.550, 0.671, 0.653 and 0.713, the same on every run: both sides are deterministic);
// a photo fails when its correlation falls more than 0.1 below its measure.
TEST(SaliencyOracle, MapsCorrelateWithFineGrainedSaliency) {
  struct Photo {
    const char* name;
    double measured;
  };
  const Photo photos[] = {{"astronaut", 0.550}, {"chelsea", 0.671}, {"coffee", 0.653}, {"grace_hopper", 0.713}};
  const double margin = 0.1;
  const std::string dir = Dir("photos");
  // The oracle's photos step writes each photo as name.ppm into dir.
  ASSERT_EQ(Oracle("photos " + dir, nullptr), 0);
  for (const Photo& photo : photos) {
    const char* name = photo.name;
    int w, h;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(ReadPpm(dir + "/" + name + ".ppm", &w, &h, &rgb)) << name;
    MIPlane picture;
    // The picture is a format-4 plane filled from the interleaved RGB bytes.
    ASSERT_EQ(picture.iInit(w, h, 4), 0);
    ASSERT_EQ(picture.iCopyPixel(rgb.data(), w, h), 0);
    ParamMem p;
    VisualAttention va;
    ASSERT_EQ(va.iInit(&picture, &p), 0);
    ASSERT_EQ(va.iCreateSaliency(), 0);
    ImagePlane* map = nullptr;
    ASSERT_EQ(va.iGetSaliencyMap(&map), 0);
    const std::string ours = dir + "/" + name + "_ours.pgm";
    // Our map is saved as name_ours.pgm, which the spearman step compares with OpenCV's map.
    ASSERT_EQ(save_pgm(map->pPixel, map->iWidth, map->iHeight, ours.c_str()), 0);
  }
  std::string said;
  ASSERT_EQ(Oracle("spearman " + dir, &said), 0);
  std::istringstream lines(said);
  std::map<std::string, double> rhos;
  std::string name;
  double rho;
  while (lines >> name >> rho) rhos[name] = rho;
  for (const Photo& photo : photos) {
    const auto found = rhos.find(photo.name);
    ASSERT_NE(found, rhos.end()) << photo.name << " has no correlation in: " << said;
    std::printf("%s: Spearman %.3f against StaticSaliencyFineGrained\n", photo.name, found->second);
    // The photo passes when its value beats measured minus margin: astronaut needs more than
    // 0.450.
    EXPECT_GT(found->second, photo.measured - margin) << photo.name;
  }
  // Checks the oracle reported exactly one value per photo, no extra names.
  EXPECT_EQ(rhos.size(), std::size(photos)) << said;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
