// Small hand-made dictionaries whose stages respond to one synthetic pattern, and the
// images they are planted in, so that detection can be tested at known places, sizes
// and poses.
//
// The pattern is a 4 x 4 grid of 5 x 5 blocks, each dark (40) or bright (215). Each
// element of the pattern stage looks at one pair of neighbouring blocks of different
// brightness: a Lut element whose first difference compares the two block centres and
// whose second compares the two pixels on either side of their common edge, voting
// 4 x q1 + q2 (10 when both differences pass both thresholds). The stage rejects a window
// once its running sum drops below 6 per element, so the pattern is found at its exact
// place and size, and a window one pixel off scores lower.
#pragma once

#include <cstdint>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/kface.h"

namespace compactface_test {

constexpr int kDark = 40;
constexpr int kBright = 215;
constexpr int kBackground = 128;

// Brightness of block (bx, by) of the pattern, or of its mirror image.
bool PatternBright(int bx, int by, bool mirrored);
// Value of window pixel (c, r) of the 20 x 20 pattern.
uint8_t PatternPixel(int c, int r, bool mirrored);

// A grey image with mild deterministic noise around kBackground.
std::vector<uint8_t> BackgroundImage(int width, int height, uint32_t seed = 1);
// Draws the pattern scaled to size x size pixels with its top-left corner at (x, y).
void PlantPattern(std::vector<uint8_t>& image, int width, int x, int y, int size, bool mirrored);

// The pattern stage's elements (first set: the pattern; second set: its mirror image).
std::vector<compactface::ElementDesc> PatternElements();

// Root (never rejects) with two leaves: the pattern (pose 16, rolled -20 degrees) and its
// mirror image (pose 31, +20 degrees) through a pair of kinds 35 and 36 that share one
// element array. scoreScale is the element count E, so a perfect window scores 10; the
// score table maps 0, 4, 10 to 0, 50, 100 percent.
compactface::DetectionModelDesc PlantedRollModel(const char* format = "PD32");

// A chain root -> leaf (pose 1) of plain Diff nodes (kinds 1): no reject thresholds.
compactface::DetectionModelDesc PlantedDiffModel();

// Parts models over the same pattern, in a 64 x 64 face image: eye A (type 60) at
// window (2, 2), eye B (61) the mirror image at (42, 2), nose (38) at (22, 22) and mouth
// (62) at (22, 43), each 20 x 20 and searched in its own rectangle, anchor at the window
// centre. Kind 8 Diff2 stages (eye B: a kind 11 and 12 pair whose sharing node reads the
// mirrored positions); only a window on the pattern's exact place and size scores at
// least 80 % of the maximum, which the last element's reject threshold demands.
constexpr int kPlantedFaceSize = 64;
struct PlantedPart {
  int type;
  int x, y;  // window top-left in the face image
  bool mirrored;
};
extern const PlantedPart kPlantedParts[4];
compactface::PartsModelDesc PlantedPartsModel(const char* magic = "PART");

// Renders the planted face's 64 x 64 image into a grey image, scaled by `scale` image
// pixels per face pixel, centred on (cx, cy) and turned by `roll` radians (the face's
// roll angle as the locator reads it). Face pixels outside [0, 64) are left alone;
// `parts` selects which of the four patterns are drawn.
void RenderPlantedFace(std::vector<uint8_t>& image, int width, int height, float cx, float cy,
                       float scale, float roll, unsigned parts = 15);
// Image position of face-image point (u, v) of such a rendering.
void PlantedToImage(float cx, float cy, float scale, float roll, float u, float v, float* x, float* y);

// Face-analysis fixtures. The cue face is a 160 x 160 image whose left half (as seen in
// the image) is dark (40) and right half bright (215), or plain grey (128) without the
// cue, with the four parts of an upright frontal face (eyes 30.5 apart, nose 17 and
// mouth 34 below them) in a box of half the image.
struct PlantedCueFace {
  int W = 160, H = 160;
  std::vector<uint8_t> img;
  KFaceDetectionResult box{0.25f, 0.25f, 0.5f, 0.5f, 0, 0, 0, 100};
  KFacePartPoint parts[4];
  explicit PlantedCueFace(bool cue = true);
};

// Side of the planted classifiers' face images and windows.
constexpr int kCueSide = 20;

// An attribute classifier with one Diff element comparing face-image pixel (15, 10) with
// (4, 10): `weight` when the right one is brighter by more than 50. Score scale 10; the
// score table maps 0 and 1 to 0 and 100 percent, so the cue gives weight * 10 percent and
// its mirror image 0. fourChannel reads the same pixels in the four-channel image.
compactface::AttributeEntryDesc PlantedAttributeEntry(int32_t code = 23, int weight = 10,
                                                      uint32_t mirror = 0, int32_t norm = 0,
                                                      bool fourChannel = false);

// An age tree whose root scores 10 on the cue and 0 without it: entry 0 -> {1, 2} with
// margins {lo, hi}; entry 1 -> {3, 4} with a node that always scores 7 and margins
// {0, 5}, so a descent through entry 1 ends at 3. Entry e holds the ages {10 e + 20,
// 10 e + 29}. Pose ranges [-1, 1).
compactface::AgeEntryDesc PlantedAgeTree(int32_t lo, int32_t hi, int32_t norm = 2, uint32_t multi = 0);

// A 16 x 16 depth-map light identification model (flat face): a compare node with 3
// outputs and a band node with 2, divisor 4, D = 5, C = 100.
compactface::IdentifyLiteModelDesc PlantedLiteModel();

// A 4-byte-aligned, writable copy of a blob.
struct Blob {
  explicit Blob(const std::vector<uint8_t>& bytes);
  compactface::DetectionModelDesc desc;
  std::vector<uint32_t> words;
  size_t size;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  struct kFaceDictionary* dict() { return reinterpret_cast<struct kFaceDictionary*>(words.data()); }
  std::vector<uint8_t> bytes() const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(words.data());
    return std::vector<uint8_t>(p, p + size);
  }
};

}  // namespace compactface_test
