// Subject detection on photos: faces from OpenCV's Haar cascade become the enlarged
// face areas; without faces a salient area lies on the hand-marked subject. A PNG per
// photo with the areas drawn is left in the test's temporary directory for review.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "calib/ca_api.h"
#include "gtest/gtest.h"

namespace {

// Runs the subject oracle through system and returns its raw status; its output goes straight to
// the console, not captured.
int Oracle(const std::string& args) {
  const std::string command =
      "/usr/bin/python3 " PROJECT_SOURCE_ROOT "/calib/tests/oracles/subject_oracle.py " + args;
  return std::system(command.c_str());
}

bool ReadPpm(const std::string& path, int* w, int* h, std::vector<unsigned char>* rgb) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(f >> magic >> *w >> *h >> maxval) || magic != "P6" || maxval != 255) return false;
  f.get();
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  return static_cast<bool>(f.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size())));
}

// Writes one line per area: normalised x, y, width, height, then the face direction for face
// arrays or the saliency truncated to an int. The oracle then draws these areas over the photo
// into a PNG.
void Draw(const std::string& dir, const std::string& name, const std::string& tag, const _CAAttentionAreaArray& a) {
  const std::string areas = dir + "/" + name + "_" + tag + ".areas";
  FILE* f = std::fopen(areas.c_str(), "w");
  // In a void helper a failed ASSERT returns only from Draw; the test goes on.
  ASSERT_NE(f, nullptr);
  for (uint32_t i = 0; i < a.numAreas; ++i) {
    const auto& s = a.pAreas[i];
    std::fprintf(f, "%.6f %.6f %.6f %.6f %d\n", s.nx, s.ny, s.nw, s.nh,
                 a.isFace ? s.val.direction : static_cast<int>(s.val.saliency));
  }
  std::fclose(f);
  EXPECT_EQ(Oracle("draw " + dir + "/" + name + ".ppm " + areas + " " + dir + "/" + name + "_" + tag + ".png"), 0);
}

TEST(SubjectOracle, PhotosWithAndWithoutHaarFaces) {
  const std::string dir = testing::TempDir() + "/subject_oracle_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  // The photos step writes name.ppm for each photo and name.faces for the cascade's boxes.
  ASSERT_EQ(Oracle("photos " + dir), 0);
  const struct {
    const char* name;
    float x0, y0, x1, y1;  // hand-marked subject, fractions; x1 < 0: none
  } photos[] = {
      {"astronaut", -1, 0, -1, 0},
      {"coffee", 0.08f, 0.05f, 0.78f, 0.75f},
      {"chelsea", 0.2f, 0.1f, 0.8f, 0.95f},
      {"rocket", 0.38f, 0.05f, 0.62f, 0.95f},
      {"grace_hopper", -1, 0, -1, 0},
  };
  int facesSeen = 0;
  for (const auto& p : photos) {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(ReadPpm(dir + "/" + p.name + ".ppm", &w, &h, &rgb)) << p.name;

    _CAAttentionAreaArray salient{};
    // No face list is passed, so areas come from saliency and isFace must be 0.
    ASSERT_EQ(CADetectSubject(rgb.data(), w, h, 3 * w, CA_COLOR_RGB, nullptr, &salient), 0) << p.name;
    EXPECT_EQ(salient.isFace, 0u);
    Draw(dir, p.name, "saliency", salient);
    if (p.x1 > 0) {
      bool hit = false;
      for (uint32_t i = 0; i < salient.numAreas; ++i) {
        const auto& s = salient.pAreas[i];
        // An area hits when its overlap with the marked box is positive along both axes. For
        // coffee, area (0.7, 0.7, 0.2, 0.2) gives ox = 0.78 - 0.7 = 0.08 and oy = 0.75 - 0.7 =
        // 0.05, a hit.
        const float ox = std::min(s.nx + s.nw, p.x1) - std::max(s.nx, p.x0);
        const float oy = std::min(s.ny + s.nh, p.y1) - std::max(s.ny, p.y0);
        hit = hit || (ox > 0 && oy > 0);
      }
      EXPECT_TRUE(hit) << p.name;
    }

    // Each line holds one normalised box; a missing file leaves faces empty, and the face path is
    // skipped.
    std::vector<CAFaceInfo> faces;
    std::ifstream ff(dir + "/" + p.name + ".faces");
    CAFaceInfo f{};
    while (ff >> f.nx >> f.ny >> f.nw >> f.nh) faces.push_back(f);
    if (!faces.empty()) {
      ++facesSeen;
      // The array points into faces, which stays alive until this iteration ends.
      _CAFaceInfoArray fa{static_cast<uint32_t>(faces.size()), faces.data()};
      _CAAttentionAreaArray fareas{};
      ASSERT_EQ(CADetectSubject(rgb.data(), w, h, 3 * w, CA_COLOR_RGB, &fa, &fareas), 0) << p.name;
      ASSERT_EQ(fareas.isFace, 1u);
      ASSERT_EQ(fareas.numAreas, faces.size());
      Draw(dir, p.name, "faces", fareas);
      // The face box enlarged 1.5 times about its centre, on the statistics picture
      // (long side 40): within one of its pixels of the cascade's box.
      const float ratio = static_cast<float>(h) / w;
      // The statistics picture has its long side at 40. For 300 x 400, ratio 1.333 gives sw =
      // (int)(30 + 0.5) = 30 and sh = 40, so a tolerance of one of its pixels is 1/30 across.
      const int sw = ratio <= 1 ? 40 : static_cast<int>(40 / ratio + 0.5f);
      const int sh = ratio <= 1 ? static_cast<int>(0.5f + 40 * ratio) : 40;
      for (size_t i = 0; i < faces.size(); ++i) {
        const auto& s = fareas.pAreas[i];
        // Enlarging 1.5 times about the centre puts each edge 0.75 of the side from it, clipped to
        // 0 to 1; far edges get 1.5 pixels of slack instead of 1.
        const double cx = faces[i].nx + faces[i].nw / 2, cy = faces[i].ny + faces[i].nh / 2;
        const double x0 = std::max(0.0, cx - 0.75 * faces[i].nw), y0 = std::max(0.0, cy - 0.75 * faces[i].nh);
        const double x1 = std::min(1.0, cx + 0.75 * faces[i].nw), y1 = std::min(1.0, cy + 0.75 * faces[i].nh);
        EXPECT_NEAR(s.nx, x0, 1.0 / sw) << p.name;
        EXPECT_NEAR(s.ny, y0, 1.0 / sh) << p.name;
        EXPECT_NEAR(s.nx + s.nw, x1, 1.5 / sw) << p.name;
        EXPECT_NEAR(s.ny + s.nh, y1, 1.5 / sh) << p.name;
        EXPECT_EQ(s.val.direction, 0);
      }
      _CAParam param;
      _CAResult r;
      ASSERT_EQ(CASearchFraming(w, h, &param, &fareas, &r), 0);
      // The crop holds the main face's centre.
      const double cx = faces[0].nx + faces[0].nw / 2, cy = faces[0].ny + faces[0].nh / 2;
      EXPECT_GE(cx, r.nx);
      EXPECT_LE(cx, r.nx + r.nw);
      EXPECT_GE(cy, r.ny);
      EXPECT_LE(cy, r.ny + r.nh);
      // The face areas are released here and the saliency areas just below, before the next photo
      // reuses the names.
      CADisposeAttentionAreaArray(&fareas);
    }
    CADisposeAttentionAreaArray(&salient);
  }
  // At least two photos must give cascade faces for the face path to have been exercised.
  EXPECT_GE(facesSeen, 2);  // astronaut and grace_hopper
  std::printf("drawn areas in %s\n", dir.c_str());
}

}  // namespace
