/*
 * Builds the synthetic inputs the tests plant: a 20 by 20 block pattern and its mirror, noisy
 * background images with the pattern pasted in, detector descriptions whose elements compare the
 * pattern's neighbouring blocks, a four-part face model, cue faces and small attribute, age and
 * lite models. PatternBright is the one source of truth: PatternPixel, PatternElements and
 * RenderPlantedFace all derive from it, so editing kRows changes images and detectors together.
 * Element positions index a 20-pixel-wide window as row * 20 + column. Blob copies any written
 * dictionary into word-aligned storage before it is read.
 */
#include "compactface/tests/planted_dictionaries.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace compactface_test {

using compactface::DetectionModelDesc;
using compactface::ElementDesc;
using compactface::EntryDesc;
using compactface::NodeDesc;

namespace {
// Rows of the 4 x 4 block grid, bit 3 the leftmost block; chosen so that the mirror
// image differs from the pattern in most neighbouring pairs.
constexpr uint8_t kRows[4] = {0b1011, 0b0100, 0b1101, 0b0010};
}  // namespace

bool PatternBright(int bx, int by, bool mirrored) {
  // Mirroring flips only the column, so block (0, by) of the mirror is block (3, by) of the
  // pattern.
  if (mirrored) bx = 3 - bx;
  return (kRows[by] >> (3 - bx)) & 1;
}

uint8_t PatternPixel(int c, int r, bool mirrored) {
  // Each block spans five pixels: pixel (7, 12) falls in block (1, 2), bit 2 of 0b1101, so it is
  // bright.
  return PatternBright(c / 5, r / 5, mirrored) ? kBright : kDark;
}

std::vector<uint8_t> BackgroundImage(int width, int height, uint32_t seed) {
  std::vector<uint8_t> image(size_t(width) * height);
  // The seed is scrambled first so that neighbouring seeds do not start the same generator
  // sequence.
  uint32_t s = seed * 2654435761u + 12345;
  for (auto& p : image) {
    s = s * 1664525u + 1013904223u;
    // The top byte modulo 9 gives an offset from -4 to +4 around kBackground.
    p = uint8_t(kBackground - 4 + int((s >> 24) % 9));
  }
  return image;
}

// Nothing checks bounds: the square from (x, y) of side size must lie inside the image.
void PlantPattern(std::vector<uint8_t>& image, int width, int x, int y, int size, bool mirrored) {
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      // Nearest sampling of the 20-pixel pattern: for size 40, column 7 maps to 7 * 20 / 40 = 3,
      // still block 0.
      image[size_t(y + r) * width + x + c] = PatternPixel(c * 20 / size, r * 20 / size, mirrored);
    }
  }
}

std::vector<ElementDesc> PatternElements() {
  std::vector<ElementDesc> elements;
  auto pos = [](int c, int r, bool mirrored) {
    // Mirrored positions take column 19 - c, so pixel (2, 2) is 42 unmirrored and 57 mirrored.
    return uint16_t(r * 20 + (mirrored ? 19 - c : c));
  };
  for (int by = 0; by < 4; ++by) {
    for (int bx = 0; bx < 4; ++bx) {
      for (int dir = 0; dir < 2; ++dir) {
        const int nx = bx + (dir == 0), ny = by + (dir == 1);
        if (nx > 3 || ny > 3) continue;
        const bool a = PatternBright(bx, by, false), b = PatternBright(nx, ny, false);
        // Only pairs whose brightness differs yield an element; equal neighbours carry no
        // contrast.
        if (a == b) continue;
        // (c0, r0) in the bright block, (c1, r1) in the dark one.
        int cb = bx * 5 + 2, rb = by * 5 + 2, cd = nx * 5 + 2, rd = ny * 5 + 2;
        int eb_c, eb_r, ed_c, ed_r;  // pixels on both sides of the common edge
        // Block (0, 0) is bright and (1, 0) dark, so dir 0 gives centres (2, 2) and (7, 2) and
        // edge pixels (4, 2) and (5, 2).
        if (dir == 0) {
          eb_c = bx * 5 + 4; ed_c = nx * 5; eb_r = ed_r = by * 5 + 2;
        } else {
          eb_r = by * 5 + 4; ed_r = ny * 5; eb_c = ed_c = bx * 5 + 2;
        }
        // After these swaps the first position of each pair is always in the bright block.
        if (!a) {
          std::swap(cb, cd); std::swap(rb, rd);
          std::swap(eb_c, ed_c); std::swap(eb_r, ed_r);
        }
        ElementDesc e;
        // Slots 0 to 3 hold the pattern's positions and slots 4 to 7 the same pixels in the mirror
        // image.
        for (int m = 0; m < 2; ++m) {
          const bool mir = m == 1;
          e.pos[4 * m + 0] = pos(cb, rb, mir);
          e.pos[4 * m + 1] = pos(cd, rd, mir);
          e.pos[4 * m + 2] = pos(eb_c, eb_r, mir);
          e.pos[4 * m + 3] = pos(ed_c, ed_r, mir);
        }
        e.t[0] = 30; e.t[1] = 90; e.t[2] = 30; e.t[3] = 90;
        for (int q1 = 0; q1 < 3; ++q1)
          for (int q2 = 0; q2 < 3; ++q2) e.table[3 * q1 + q2] = int16_t(4 * q1 + q2);
        elements.push_back(e);
      }
    }
  }
  // r grows by 6 with each element's index, so the first gets 6, the second 12.
  for (size_t i = 0; i < elements.size(); ++i) elements[i].r = int32_t(6 * (i + 1));
  return elements;
}

DetectionModelDesc PlantedRollModel(const char* format) {
  DetectionModelDesc m;
  m.format = format;
  m.version = "PLNT";
  const std::vector<ElementDesc> elements = PatternElements();
  // scoreScale equals the element count, so it changes with any edit of kRows.
  const int count = int(elements.size());
  m.scoreScale = count;
  m.defaultThreshold = 0;
  m.scores = {0.0f, 4.0f, 10.0f};
  m.percents = {0.0f, 50.0f, 100.0f};

  EntryDesc root;
  root.poseId = 0;
  // Root entry 0 leads to entries 1 and 2, which carry pose ids 16 and 31.
  root.children = {1, 2};
  root.margins = {0, 0};
  EntryDesc left, right;
  left.poseId = 16;
  right.poseId = 31;
  m.entries = {root, left, right};

  NodeDesc rootNode;
  rootNode.kind = 34;
  ElementDesc pass;  // thresholds no difference can pass; r never rejects
  for (int i = 0; i < 4; ++i) pass.t[i] = 32767;
  pass.r = INT32_MIN;
  rootNode.elements = {pass};
  NodeDesc pattern;
  pattern.kind = 35;
  pattern.elements = elements;
  NodeDesc mirror;
  mirror.kind = 36;
  // The mirror node has no elements of its own; it is given share -1.
  mirror.share = -1;
  m.nodes = {rootNode, pattern, mirror};
  return m;
}

DetectionModelDesc PlantedDiffModel() {
  DetectionModelDesc m;
  m.version = "PDIF";
  m.scoreScale = 1;
  m.scores = {0.0f, 20.0f};
  m.percents = {0.0f, 100.0f};
  EntryDesc root, leaf;
  root.children = {1};
  leaf.poseId = 1;
  m.entries = {root, leaf};
  NodeDesc a;
  a.kind = 1;
  for (const ElementDesc& p : PatternElements()) {
    ElementDesc e;
    // Only the first pair is kept: the bright and dark block centres of the unmirrored pattern.
    e.pos[0] = p.pos[0];
    e.pos[1] = p.pos[1];
    e.w[0] = 1;
    e.t[0] = 90;
    a.elements.push_back(e);
  }
  a.bias = -int32_t(a.elements.size());  // a perfect window scores 0
  NodeDesc b = a;
  // Node b keeps a's elements but drops the bias.
  b.bias = 0;
  m.nodes = {a, b};
  return m;
}

// Each record is type, top-left position in the planted face, and whether the mirror pattern is
// drawn; only the second part is mirrored.
const PlantedPart kPlantedParts[4] = {{60, 2, 2, false}, {61, 42, 2, true}, {38, 22, 22, false}, {62, 22, 43, false}};

namespace {

// Two Diff2 elements per neighbouring pair of blocks: the block centres (vote 4 when
// they differ by more than 120) and the pixels on either side of the common edge (vote
// 6 when they differ by more than 50).
std::vector<ElementDesc> PartElements() {
  std::vector<ElementDesc> out;
  for (const ElementDesc& p : PatternElements()) {
    ElementDesc centres, edges;
    centres.pos[0] = p.pos[0]; centres.pos[1] = p.pos[1];
    centres.pos[2] = p.pos[4]; centres.pos[3] = p.pos[5];
    // Centre and edge weights sum to 2 + 2 + 3 + 3 = 10 for each pair, the 10 per pair in
    // maxScore.
    centres.w[0] = 2; centres.w[1] = 2; centres.t[0] = 60; centres.t[1] = 120;
    edges.pos[0] = p.pos[2]; edges.pos[1] = p.pos[3];
    edges.pos[2] = p.pos[6]; edges.pos[3] = p.pos[7];
    edges.w[0] = 3; edges.w[1] = 3; edges.t[0] = 25; edges.t[1] = 50;
    centres.r = edges.r = INT32_MIN;
    out.push_back(centres);
    out.push_back(edges);
  }
  // With integer arithmetic this is pairs * 8, 80 percent of the largest score, set on the last
  // element only.
  out.back().r = int32_t(out.size() / 2 * 10 * 8 / 10);
  return out;
}

}  // namespace

compactface::PartsModelDesc PlantedPartsModel(const char* magic) {
  compactface::PartsModelDesc m;
  m.magic = magic;
  m.faceWidth = m.faceHeight = kPlantedFaceSize;
  const std::vector<ElementDesc> elements = PartElements();
  const int32_t maxScore = int32_t(elements.size() / 2 * 10);
  // Search rectangles in face units as x, y, width, height, one per entry of kPlantedParts in the
  // same order.
  const int rects[4][4] = {{0, 0, 32, 32}, {32, 0, 32, 32}, {12, 18, 40, 26}, {12, 40, 40, 24}};
  for (int i = 0; i < 4; ++i) {
    compactface::PartEntryDesc e;
    e.type = kPlantedParts[i].type;
    for (int k = 0; k < 4; ++k) e.rect[k] = rects[i][k];
    e.startScale = 1;
    e.scaleStep = 0.9f;
    e.minScale = 1;
    DetectionModelDesc& d = e.detector;
    d.windowWidth = d.windowHeight = 20;
    d.scoreScale = maxScore;
    d.defaultThreshold = 0;
    EntryDesc stage;
    stage.poseId = 1;
    NodeDesc node;
    node.kind = 8;
    node.elements = elements;
    // The mirrored part uses node kinds 11 and 12 and a second entry pointing at the shared mirror
    // node; stage.node = 1 ties the stage to it.
    if (kPlantedParts[i].mirrored) {
      node.kind = 11;
      NodeDesc mirror;
      mirror.kind = 12;
      mirror.share = -1;
      EntryDesc unused;
      unused.poseId = 1;
      stage.node = 1;
      d.entries = {stage, unused};
      d.nodes = {node, mirror};
    } else {
      d.entries = {stage};
      d.nodes = {node};
    }
    m.entries.push_back(e);
  }
  return m;
}

void PlantedToImage(float cx, float cy, float scale, float roll, float u, float v, float* x, float* y) {
  // Offsets are taken from the face centre and scaled before rotating: with roll 0 and scale 2, u
  // ten units right of centre lands 20 pixels right of cx.
  const float du = (u - kPlantedFaceSize / 2.0f) * scale, dv = (v - kPlantedFaceSize / 2.0f) * scale;
  const float c = std::cos(roll), s = std::sin(roll);
  *x = cx + c * du + s * dv;
  *y = cy - s * du + c * dv;
}

void RenderPlantedFace(std::vector<uint8_t>& image, int width, int height, float cx, float cy,
                       float scale, float roll, unsigned parts) {
  const float c = std::cos(roll), s = std::sin(roll);
  for (int Y = 0; Y < height; ++Y) {
    for (int X = 0; X < width; ++X) {
      // Inverse of PlantedToImage at the pixel centre.
      const float dx = X + 0.5f - cx, dy = Y + 0.5f - cy;
      // These two lines invert the rotation of PlantedToImage, so sampling at pixel centres
      // reproduces the planted pattern at any roll.
      const float u = (c * dx - s * dy) / scale + kPlantedFaceSize / 2.0f;
      const float v = (s * dx + c * dy) / scale + kPlantedFaceSize / 2.0f;
      const int iu = int(std::floor(u)), iv = int(std::floor(v));
      for (int k = 0; k < 4; ++k) {
        const PlantedPart& p = kPlantedParts[k];
        // Bit k of parts selects kPlantedParts[k]; pixels outside every selected part keep their
        // previous value, and later parts overwrite earlier ones where they overlap.
        if (!((parts >> k) & 1)) continue;
        if (iu >= p.x && iu < p.x + 20 && iv >= p.y && iv < p.y + 20) {
          image[size_t(Y) * width + X] = PatternPixel(iu - p.x, iv - p.y, p.mirrored);
        }
      }
    }
  }
}

PlantedCueFace::PlantedCueFace(bool cue) : img(160 * 160, 128) {
  if (cue) {
    // With the cue the left half is dark (40) and the right half bright (215), the contrast
    // CueElement reads.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) img[y * W + x] = x < 80 ? 40 : 215;
  }
  const float mx = 80, my = 64, s = 0.5f;
  // Eyes 30.5 units either side of the midpoint, nose 34 and mouth 68 below, at half scale: eyes
  // at x 64.75 and 95.25.
  const float px[4] = {mx - 30.5f * s, mx + 30.5f * s, mx, mx};
  const float py[4] = {my, my, my + 34 * s, my + 68 * s};
  for (int i = 0; i < 4; ++i) {
    // Pixel positions are divided by the image size and then expressed as fractions of the face
    // box, with codes 1 to 4 and score 1.
    parts[i] = {i + 1, (px[i] / W - box.x) / box.width, (py[i] / H - box.y) / box.height, 1};
  }
}

namespace {
// The cue element: face-image pixel (15, 10) against (4, 10), k bytes a pixel.
ElementDesc CueElement(int k, int16_t weight) {
  ElementDesc el;
  // Positions are byte offsets: row 10, column 15 of a kCueSide-wide window, times k for four-byte
  // pixels.
  el.pos[0] = uint16_t(k * (10 * kCueSide + 15));
  el.pos[1] = uint16_t(k * (10 * kCueSide + 4));
  el.w[0] = weight, el.t[0] = 50;
  return el;
}
}  // namespace

compactface::AttributeEntryDesc PlantedAttributeEntry(int32_t code, int weight, uint32_t mirror,
                                                      int32_t norm, bool fourChannel) {
  compactface::AttributeEntryDesc e;
  e.code = code, e.width = e.height = kCueSide, e.normalisation = norm, e.mirror = mirror;
  DetectionModelDesc& d = e.classifier;
  d.windowWidth = d.windowHeight = kCueSide;
  d.scoreScale = 10;
  d.multiChannel = fourChannel;
  d.entries = {EntryDesc()};
  NodeDesc n;
  n.kind = 1;
  n.elements = {CueElement(fourChannel ? 4 : 1, int16_t(weight))};
  d.nodes = {n};
  d.scores = {0, 1};
  d.percents = {0, 100};
  return e;
}

compactface::AgeEntryDesc PlantedAgeTree(int32_t lo, int32_t hi, int32_t norm, uint32_t multi) {
  compactface::AgeEntryDesc e;
  e.normalisation = norm;
  e.yawMin = e.pitchMin = -1, e.yawMax = e.pitchMax = 1;
  DetectionModelDesc& d = e.tree;
  d.windowWidth = d.windowHeight = kCueSide;
  d.scoreScale = 10;
  d.multiChannel = multi;
  d.entries.resize(5);
  // Entry 0 splits by margins lo and hi into entries 1 and 2; entry 1 splits again with margins 0
  // and 5.
  d.entries[0].children = {1, 2}, d.entries[0].margins = {lo, hi};
  d.entries[1].children = {3, 4}, d.entries[1].margins = {0, 5};
  NodeDesc cue;
  cue.kind = 1;
  cue.elements = {CueElement(multi ? 4 : 1, 10)};
  NodeDesc constant;
  constant.kind = 2, constant.bias = 7;
  d.nodes = {cue, constant, constant, constant, constant};
  // Two table bytes per entry: entry i gets 10 * i + 20 and 10 * i + 29, so entry 0 has 20 and 29.
  for (int i = 0; i < 5; ++i) e.table.push_back(uint8_t(10 * i + 20)), e.table.push_back(uint8_t(10 * i + 29));
  return e;
}

compactface::IdentifyLiteModelDesc PlantedLiteModel() {
  using compactface::LiteNodeDesc;
  using compactface::LiteRecordDesc;
  auto record = [](uint16_t a, uint16_t b, int16_t delta, int16_t t, int16_t lo, int16_t hi, uint64_t votes) {
    LiteRecordDesc r;
    r.a = a, r.b = b, r.delta = delta, r.threshold = t, r.lo = lo, r.hi = hi, r.votes = votes;
    return r;
  };
  compactface::IdentifyLiteModelDesc m;
  m.width = m.height = 16, m.kind = 2;
  m.windowWidth = m.windowHeight = 16;
  m.divisor = 4, m.dimension = 5, m.constant = 100;
  LiteNodeDesc compare;
  compare.kind = 1, compare.outputs = 3, compare.bias = {1, -2, 3};
  // Record fields in order: a, b, delta, threshold, lo, hi, and a bit mask of votes over the
  // node's outputs.
  compare.records = {record(0, 17, 5, 0, 0, 0, 0b101), record(34, 200, 3, -10, 0, 0, 0b010)};
  LiteNodeDesc band;
  band.kind = 2, band.outputs = 2, band.bias = {10, 20};
  band.records = {record(5, 250, 7, 0, -50, 50, 0b01)};
  m.nodes = {compare, band};
  m.W1 = m.H1 = 32, m.W2 = m.H2 = 16;
  // 256 depth values, all 20.
  m.depth.assign(256, 20);
  return m;
}

// Rounding up keeps every byte: 25 bytes need 7 words; the zero-filled tail is padding, and size
// keeps the exact length.
Blob::Blob(const std::vector<uint8_t>& bytes) : words((bytes.size() + 3) / 4), size(bytes.size()) {
  std::memcpy(words.data(), bytes.data(), bytes.size());
}

}  // namespace compactface_test
