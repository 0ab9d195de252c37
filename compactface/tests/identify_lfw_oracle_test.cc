// The trained identification dictionaries on the 20 LFW faces the training data holds
// out: each face is painted on the designed head and rendered as an untouched original
// and as augmented copies (yaw up to 30 degrees, light, blur, noise, JPEG); every copy
// is compared with the 20 originals through the exported functions, and its own
// original must score best for most copies. identify_roc.py then prints the ROC of both
// dictionaries beside OpenCV's LBPH recogniser on the same pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "compactface/identify.h"
#include "compactface/identify_lite.h"

namespace compactface {
namespace {

// Side in pixels of each square picture in heldout.u8. It is passed as width, height and stride,
// and it also divides the box's pixel coordinates into fractions of the picture.
constexpr int kPicture = 128;

// Reads the whole file as bytes. A missing or unreadable file gives an empty vector, which the
// callers' emptiness or size assertions then catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One line of heldout.txt: the face it shows, whether it is an augmented copy rather than the
// original, the box as fractions of the picture, and the four part points as fractions of the box.
struct Item {
  int face = 0;
  bool copy = false;
  KFaceDetectionResult box{};
  KFacePartPoint parts[4]{};
};

// Each line holds the face, the copy flag, yaw, pitch, four x y part points in pixels, then box x,
// y, width and height in pixels. Yaw and pitch are read only to get past them. Reading stops at
// the first line that fails to parse, so a short trailing line ends the list instead of adding a
// half-filled item.
std::vector<Item> ReadItems(const std::string& path) {
  std::vector<Item> items;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Item it;
    int copy = 0;
    float yaw = 0, pitch = 0, p[4][2], b[4];
    s >> it.face >> copy >> yaw >> pitch;
    for (auto& q : p) s >> q[0] >> q[1];
    for (float& v : b) s >> v;
    if (!s) break;
    it.copy = copy != 0;
    // Pixels become fractions of the 128-pixel picture: a box at x = 32 with width 64 becomes 0.25
    // and 0.5. The last four fields are the same 0, 0, 0 and 100 for every item.
    it.box = {b[0] / kPicture, b[1] / kPicture, b[2] / kPicture, b[3] / kPicture, 0, 0, 0, 100};
    // Parts get types 1 to 4 in file order, and their coordinates are taken relative to the box: x
    // = 64 in a box starting at 32 with width 64 gives (64 - 32) / 64 = 0.5.
    for (int i = 0; i < 4; ++i) it.parts[i] = {i + 1, (p[i][0] - b[0]) / b[2], (p[i][1] - b[1]) / b[3], 1};
    items.push_back(it);
  }
  return items;
}

// Area under the ROC of scores of same-face pairs against other-face pairs (ties count
// half).
double Auc(const std::vector<float>& same, const std::vector<float>& other) {
  // Compares every same-face score with every other-face score. For example same {0.9} and other
  // {0.5, 0.9} give 1 + 0.5 = 1.5 wins over 2 pairs, so 0.75. If either list is empty, the result
  // is 0 / 0, which is NaN.
  double wins = 0;
  for (float s : same)
    for (float o : other) wins += s > o ? 1 : s == o ? 0.5 : 0;
  return wins / (double(same.size()) * double(other.size()));
}

// Builds held-out data in a directory for this process, takes features with both dictionaries,
// matches every copy against the gallery of originals, writes every pair's scores and checks
// rank-1 rate and AUC for both dictionaries.
TEST(IdentifyLfwOracle, CopiesOutrankOtherFaces) {
  const std::string root = PROJECT_SOURCE_ROOT;
  const std::string tools = root + "/tools/facetrain/identify/";
  const std::string dir = "/tmp/identify_lfw_oracle_" + std::to_string(getpid());
  // The script writes heldout.u8 and heldout.txt into dir. Eight copies per face plus the original
  // gives 20 × 9 = 180 items, which the next assertion requires. Only the exit status is checked,
  // since stderr is discarded.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + tools + "identify_data.py " + dir +
                         " --heldout-only --copies 8 2>/dev/null").c_str()), 0);
  const std::vector<uint8_t> pictures = ReadAll(dir + "/heldout.u8");
  const std::vector<Item> items = ReadItems(dir + "/heldout.txt");
  ASSERT_EQ(items.size(), 20u * 9);
  // The pictures are 128 × 128 byte images laid end to end in the same order as the lines of
  // heldout.txt.
  ASSERT_EQ(pictures.size(), items.size() * kPicture * kPicture);

  std::vector<uint8_t> rf = ReadAll(tools + "face_identify_rf.bin");
  std::vector<uint8_t> lite = ReadAll(tools + "face_identify_lite.bin");
  ASSERT_FALSE(rf.empty());
  ASSERT_FALSE(lite.empty());
  // Each dictionary reports its own need, and one block of the larger size then serves both
  // feature calls.
  const int rfWork = kFaceIdentifyGetWorkingMemorySize(kPicture, kPicture, kPicture, rf.data());
  const int liteWork = kFaceIdentifyLiteGetWorkingMemorySize(kPicture, kPicture, kPicture, lite.data());
  ASSERT_GT(rfWork, 0);
  ASSERT_GT(liteWork, 0);
  void* body = nullptr;
  // The full dictionary must be accepted by _kFaceIdentifyGetDict before any feature is taken from
  // it.
  ASSERT_EQ(_kFaceIdentifyGetDict(rf.data(), &body), 0u);
  std::vector<uint8_t> work(size_t(std::max(rfWork, liteWork)));

  // Features: 4096-byte records for the full one, 1024-byte ones for the light one.
  std::vector<int8_t> rfFeatures(items.size() * kGalleryStride);
  // The light records are floats, so each record of kLiteGalleryStride bytes spans
  // kLiteGalleryStride / 4 elements. Every index into this vector uses that element count.
  std::vector<float> liteFeatures(items.size() * kLiteGalleryStride / sizeof(float));
  for (size_t i = 0; i < items.size(); ++i) {
    // Picture i starts i × 128 × 128 bytes into the file.
    const uint8_t* px = &pictures[i * kPicture * kPicture];
    ASSERT_EQ(kFaceIdentifyGetFeature(px, kPicture, kPicture, kPicture, rf.data(), &items[i].box,
                                      items[i].parts, 4, &rfFeatures[i * kGalleryStride], work.data(),
                                      rfWork), 0u) << i;
    ASSERT_EQ(kFaceIdentifyLiteGetFeature(px, kPicture, kPicture, kPicture, lite.data(), &items[i].box,
                                          items[i].parts, 4, &liteFeatures[i * kLiteGalleryStride / 4],
                                          work.data(), liteWork), 0u) << i;
  }

  // The gallery: the 20 originals, in their records.
  std::vector<size_t> originals;
  // Originals are kept in item order. Gallery slot g stands for item originals[g], and this is how
  // a returned best index is turned back into a face.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].copy) originals.push_back(i);
  }
  ASSERT_EQ(originals.size(), 20u);
  std::vector<int8_t> rfGallery(originals.size() * kGalleryStride);
  std::vector<float> liteGallery(originals.size() * kLiteGalleryStride / 4);
  for (size_t g = 0; g < originals.size(); ++g) {
    // Whole records are copied so that each gallery is one contiguous array of 20 records, the
    // layout the similarity calls read with a count.
    std::copy_n(&rfFeatures[originals[g] * kGalleryStride], kGalleryStride, &rfGallery[g * kGalleryStride]);
    std::copy_n(&liteFeatures[originals[g] * kLiteGalleryStride / 4], kLiteGalleryStride / 4,
                &liteGallery[g * kLiteGalleryStride / 4]);
  }

  // One row per copy and original pair: the copy's item index, the original's item index and the
  // two scores. identify_roc.py reads this file.
  std::ofstream out(dir + "/scores.txt");
  out << "copy original compactface_rf compactface_lite\n";
  int rfHits = 0, liteHits = 0, copies = 0;
  std::vector<float> rfSame, rfOther, liteSame, liteOther;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].copy) continue;
    ++copies;
    // The index starts at -1, so the ASSERT_GE below fails if a call returns success without
    // choosing a best entry.
    float rfBest = 0, liteBest = 0;
    int rfIndex = -1, liteIndex = -1;
    std::vector<float> rfScores(originals.size()), liteScores(originals.size());
    ASSERT_EQ(kFaceIdentifySimilarity(&rfFeatures[i * kGalleryStride], rfGallery.data(), int(originals.size()),
                                      rf.data(), &rfBest, &rfIndex, rfScores.data()), 0u);
    ASSERT_EQ(kFaceIdentifyLiteSimilarity(&liteFeatures[i * kLiteGalleryStride / 4], liteGallery.data(),
                                          int(originals.size()), lite.data(), &liteBest, &liteIndex,
                                          liteScores.data()), 0u);
    ASSERT_GE(rfIndex, 0);
    ASSERT_GE(liteIndex, 0);
    // A hit counts as 1 when the best-scoring original shows the copy's own face, and as 0
    // otherwise.
    rfHits += items[originals[size_t(rfIndex)]].face == items[i].face;
    liteHits += items[originals[size_t(liteIndex)]].face == items[i].face;
    // Every copy adds 20 scores per dictionary, split by whether the original shows the same face.
    // These lists are the inputs to the AUC.
    for (size_t g = 0; g < originals.size(); ++g) {
      const bool same = items[originals[g]].face == items[i].face;
      (same ? rfSame : rfOther).push_back(rfScores[g]);
      (same ? liteSame : liteOther).push_back(liteScores[g]);
      out << i << ' ' << originals[g] << ' ' << rfScores[g] << ' ' << liteScores[g] << '\n';
    }
  }
  out.close();
  // There are 180 - 20 = 160 copies, so a rank-1 rate of 0.9 needs at least 144 hits.
  const double rfRank1 = double(rfHits) / copies, liteRank1 = double(liteHits) / copies;
  const double rfAuc = Auc(rfSame, rfOther), liteAuc = Auc(liteSame, liteOther);
  std::printf("rank-1 over %d copies: rf %.3f, lite %.3f; AUC rf %.4f, lite %.4f\n", copies, rfRank1,
              liteRank1, rfAuc, liteAuc);
  std::fflush(stdout);
  EXPECT_GE(rfRank1, 0.9);
  EXPECT_GE(liteRank1, 0.9);
  EXPECT_GE(rfAuc, 0.97);
  EXPECT_GE(liteAuc, 0.97);
  // The ROC script gets the data directory and the scores file, and must exit with status 0.
  EXPECT_EQ(std::system(("/usr/bin/python3 " + tools + "identify_roc.py " + dir + " " + dir +
                         "/scores.txt").c_str()), 0);
  // This line is reached only if no ASSERT above stopped the test, because an ASSERT returns from
  // the test early and leaves the directory behind.
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace compactface
