/*
 * Provides the low-level feature code behind the similarity record, all working on an image buffer
 * with 4 bytes per pixel. A five-level colour octree yields a palette in packed Lab, 16 x 16 block
 * spectra yield 8-bin texture histograms, and a Haar transform yields an 81-value edge
 * description; each feature has its own distance function. The image is filled first and read by
 * the other parts. octree_build must run on a created octree before octree_get_lab_palette, and
 * texture_init must set bins before a histogram is taken. Distances are integers where 0 means
 * alike; pairs that cannot be compared get 0x7FFFFFFF from texture_distance and 10000 from
 * edge_distance.
 */
#include "pmlib/similarity_features.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/alloc.h"
#include "pmlib/color_convert.h"

// ---------------------------------------------------------------------------
// Image buffer

_image_s* image_init() {
  // Fields start empty, so image_create can free data unconditionally and image_free works before
  // any create.
  _image_s* image = static_cast<_image_s*>(platform::Malloc(sizeof(_image_s)));
  if (image == nullptr) {
    CBS_ERROR("image_init: Out of memory");
    return nullptr;
  }
  image->width = 0;
  image->height = 0;
  image->data = nullptr;
  return image;
}

int image_create(_image_s* image, int width, int height) {
  if (image == nullptr || width < 0 || height < 0) {
    CBS_ERROR("image_create: invalid argument");
    return -1;
  }
  // The pixel limit is checked in 64 bits before allocation. A zero-area image still gets 4 bytes
  // so data is non-null. The bytes are not cleared; image_reset does that.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels > kImageMaxPixels) {
    CBS_ERROR("image is too large");
    return -1;
  }
  uint8_t* data = static_cast<uint8_t*>(platform::Malloc(static_cast<size_t>(pixels > 0 ? pixels : 1) * 4));
  if (data == nullptr) {
    CBS_ERROR("image_load_bmp: Out of memory");
    return -1;
  }
  // The old buffer is freed only after the new one is allocated, so a failed create leaves the
  // image as it was.
  platform::Free(image->data);
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->data = data;
  return 0;
}

int image_free(_image_s* image) {
  if (image == nullptr) return -1;
  platform::Free(image->data);
  image->data = nullptr;
  return 0;
}

int image_kill(_image_s* image) {
  // Frees the struct only, so image_free must run first or the pixel buffer is never released.
  platform::Free(image);
  return 0;
}

int image_reset(_image_s* image) {
  if (image == nullptr || image->data == nullptr) return -1;
  std::memset(image->data, 0, static_cast<size_t>(image->width) * image->height * 4);
  return 0;
}

// A read outside the image or from an empty image yields black and -1.
int image_pget(const _image_s* image, int x, int y, int* r, int* g, int* b) {
  if (image == nullptr || image->data == nullptr || x < 0 || y < 0 ||
      static_cast<uint32_t>(x) >= image->width || static_cast<uint32_t>(y) >= image->height) {
    *r = *g = *b = 0;
    return -1;
  }
  const uint8_t* p = image->data + (static_cast<size_t>(y) * image->width + static_cast<size_t>(x)) * 4;
  *r = p[0];
  *g = p[1];
  *b = p[2];
  return 0;
}

int image_pset(_image_s* image, int x, int y, int r, int g, int b) {
  if (image == nullptr || image->data == nullptr || x < 0 || y < 0 ||
      static_cast<uint32_t>(x) >= image->width || static_cast<uint32_t>(y) >= image->height) {
    CBS_ERROR("image_pset: out of range\n");
    return -1;
  }
  uint8_t* p = image->data + (static_cast<size_t>(y) * image->width + static_cast<size_t>(x)) * 4;
  // Values of 255 and above are stored as 255, and the pixel's fourth byte is left as it was.
  p[0] = static_cast<uint8_t>(r >= 255 ? 255 : r);
  p[1] = static_cast<uint8_t>(g >= 255 ? 255 : g);
  p[2] = static_cast<uint8_t>(b >= 255 ? 255 : b);
  return 0;
}

int image_copy(_image_s* dst, const _image_s* src) {
  if (dst == nullptr || src == nullptr || dst->width != src->width || dst->height != src->height ||
      dst->data == nullptr || src->data == nullptr) {
    CBS_ERROR("image_copy: Size does not match");
    return -1;
  }
  std::memcpy(dst->data, src->data, static_cast<size_t>(src->width) * src->height * 4);
  return 0;
}

// ---------------------------------------------------------------------------
// Colour octree

namespace {
// Level k holds 8^k nodes (1, 8, 64, 512, 4096), and node j's children are nodes 8j to 8j + 7 of
// the next level.
constexpr int kOctreeLevels = 5;

// Returns the squared distance of two colours packed in bits 23..16, 15..8 and 7..0.
int64_t ColourDistance2(uint32_t c1, uint32_t c2) {
  const int64_t dr = static_cast<int64_t>((c1 >> 16) & 0xFF) - ((c2 >> 16) & 0xFF);
  const int64_t dg = static_cast<int64_t>((c1 >> 8) & 0xFF) - ((c2 >> 8) & 0xFF);
  const int64_t db = static_cast<int64_t>(c1 & 0xFF) - (c2 & 0xFF);
  return dr * dr + dg * dg + db * db;
}

// Returns the integer mean of a node's pixels, packed the way ColourDistance2 reads it. Both
// callers pass only nodes with a count above 0.
uint32_t MeanColour(const _octnode_s& node) {
  const uint32_t r = node.sumRed / node.count;
  const uint32_t g = node.sumGreen / node.count;
  const uint32_t b = node.sumBlue / node.count;
  return (r << 16) | (g << 8) | b;
}

// Pairs a node index with its pixel count, and is sorted to choose which nodes to split.
struct NodeRank {
  uint32_t index;
  uint32_t count;
};
}  // namespace

// Concatenates bits 7 to 4 of red, green and blue, three bits per step with red highest, giving a
// 12-bit leaf index. The top 3k bits of that index are the node's index at level k. For example, r
// = 200, g = 100, b = 50 gives steps 4, 6, 3 and 1, for index 2457.
uint32_t octree_get_five_layer_index(int r, int g, int b) {
  uint32_t index = 0;
  for (int bit = 7; bit >= 4; --bit) {
    index = (index << 3) | (static_cast<uint32_t>((r >> bit) & 1) << 2) |
            (static_cast<uint32_t>((g >> bit) & 1) << 1) | static_cast<uint32_t>((b >> bit) & 1);
  }
  return index;
}

_octree* octree_create() {
  _octree* tree = static_cast<_octree*>(platform::Malloc(sizeof(_octree)));
  if (tree == nullptr) {
    CBS_ERROR("octree_s malloc failed.\n");
    return nullptr;
  }
  // levelCount is set before the layers are allocated, so octree_kill can walk all five levels
  // after a partial failure. Layers not yet reached hold null node pointers, since levels comes
  // from Calloc.
  tree->levelCount = kOctreeLevels;
  tree->levels = static_cast<_octlayer_s*>(platform::Calloc(kOctreeLevels, sizeof(_octlayer_s)));
  if (tree->levels == nullptr) {
    CBS_ERROR("octlayer_s malloc failed.\n");
    platform::Free(tree);
    return nullptr;
  }
  uint32_t count = 1;
  for (int k = 0; k < kOctreeLevels; ++k, count *= 8) {
    _octlayer_s& layer = tree->levels[k];
    layer.nodeCount = count;
    layer.usedCount = 0;
    layer.nodes = static_cast<_octnode_s*>(platform::Calloc(count, sizeof(_octnode_s)));
    if (layer.nodes == nullptr) {
      CBS_ERROR("octnode_s malloc failed.\n");
      CBS_ERROR("octlayer_init() failed.\n");
      octree_kill(&tree);
      return nullptr;
    }
  }
  return tree;
}

// Takes the owner's pointer so it can set it to null; a null or already-killed tree is ignored.
void octree_kill(_octree** octree) {
  if (octree == nullptr || *octree == nullptr) return;
  _octree* tree = *octree;
  if (tree->levels != nullptr) {
    for (uint32_t k = 0; k < tree->levelCount; ++k) platform::Free(tree->levels[k].nodes);
    platform::Free(tree->levels);
  }
  platform::Free(tree);
  *octree = nullptr;
}

int octree_build(_octree* octree, const _image_s* image) {
  if (octree == nullptr || image == nullptr || octree->levels == nullptr) {
    CBS_ERROR("octree_build: invalid argument");
    return -1;
  }
  // Every level is cleared first, so the same tree can be rebuilt for another image.
  for (int k = 0; k < kOctreeLevels; ++k) {
    std::memset(octree->levels[k].nodes, 0, sizeof(_octnode_s) * octree->levels[k].nodeCount);
    octree->levels[k].usedCount = 0;
  }
  _octnode_s* leaves = octree->levels[4].nodes;
  const size_t pixels = static_cast<size_t>(image->width) * image->height;
  const uint8_t* p = image->data;
  // Only bytes 0 to 2 of each pixel are read, and a null data pointer leaves the tree empty.
  for (size_t i = 0; p != nullptr && i < pixels; ++i, p += 4) {
    _octnode_s& node = leaves[octree_get_five_layer_index(p[0], p[1], p[2])];
    node.sumRed += p[0];
    node.sumGreen += p[1];
    node.sumBlue += p[2];
    node.count += 1;
  }
  // Each parent sums its eight children, and usedChildren counts the non-empty ones. The total of
  // usedChildren over a level is the number of non-empty nodes one level down, stored as that
  // level's usedCount.
  for (int k = 3; k >= 0; --k) {
    _octlayer_s& layer = octree->levels[k];
    const _octnode_s* children = octree->levels[k + 1].nodes;
    uint32_t used = 0;
    for (uint32_t j = 0; j < layer.nodeCount; ++j) {
      _octnode_s& node = layer.nodes[j];
      node = _octnode_s{0, 0, 0, 0, 0};
      for (uint32_t c = 8 * j; c < 8 * j + 8; ++c) {
        if (children[c].count == 0) continue;
        node.sumRed += children[c].sumRed;
        node.sumGreen += children[c].sumGreen;
        node.sumBlue += children[c].sumBlue;
        node.count += children[c].count;
        node.usedChildren += 1;
      }
      used += node.usedChildren;
    }
    octree->levels[k + 1].usedCount = used;
  }
  // The root always counts as used, even for an empty image.
  octree->levels[0].usedCount = 1;
  return 0;
}

int octree_get_lab_palette(const _octree* octree, _colhist_s* out, int n, uint32_t minCount) {
  if (octree == nullptr || octree->levels == nullptr || out == nullptr || n <= 0) {
    CBS_ERROR("octree_get_lab_palette: invalid argument");
    return 0;
  }
  // Stops at the first level whose children outnumber n, so k is the deepest level that still
  // fits. For example, with n = 32 and 40 non-empty nodes at level 2, k = 1. If every level fits,
  // k = 3 and the leaves themselves can be emitted.
  int k = 3;
  for (int level = 0; level <= 3; ++level) {
    if (octree->levels[level + 1].usedCount > static_cast<uint32_t>(n)) {
      k = level;
      break;
    }
  }
  const _octlayer_s& layer = octree->levels[k];
  const _octlayer_s& next = octree->levels[k + 1];
  // Working room: the ranked nodes, a split flag per node and up to 4096 entries.
  const size_t nodeCount = layer.nodeCount;
  const size_t maxEntries = next.nodeCount;
  void* block = platform::Malloc(maxEntries * sizeof(_colhist_s) + nodeCount * sizeof(NodeRank) + nodeCount);
  if (block == nullptr) {
    CBS_ERROR("node_index_s malloc failed.\n");
    CBS_ERROR("node_index_create() failed.\n");
    return 0;
  }
  _colhist_s* entries = static_cast<_colhist_s*>(block);
  NodeRank* ranked = reinterpret_cast<NodeRank*>(entries + maxEntries);
  uint8_t* split = reinterpret_cast<uint8_t*>(ranked + nodeCount);
  std::memset(split, 0, nodeCount);

  size_t rankedCount = 0;
  for (uint32_t j = 0; j < layer.nodeCount; ++j) {
    if (layer.nodes[j].count > 0) ranked[rankedCount++] = NodeRank{j, layer.nodes[j].count};
  }
  // Largest first; equal counts keep index order.
  std::stable_sort(ranked, ranked + rankedCount,
                   [](const NodeRank& a, const NodeRank& b) { return a.count > b.count; });
  // Nodes are split largest first, each replaced by its non-empty children, while the entry count
  // stays within n. A node with 5 non-empty children adds 4 entries. The first split that would
  // pass n ends the loop, so smaller nodes are not tried.
  int64_t size = static_cast<int64_t>(rankedCount);
  for (size_t i = 0; i < rankedCount; ++i) {
    const int64_t grown = size + layer.nodes[ranked[i].index].usedChildren - 1;
    if (grown > n) break;
    split[ranked[i].index] = 1;
    size = grown;
  }

  size_t entryCount = 0;
  // Entries are emitted in node index order, with a split node's children in its place, so there
  // are never more entries than nodes on the next level.
  for (uint32_t j = 0; j < layer.nodeCount; ++j) {
    const _octnode_s& node = layer.nodes[j];
    if (node.count == 0) continue;
    if (!split[j]) {
      entries[entryCount++] = _colhist_s{MeanColour(node), node.count};
      continue;
    }
    for (uint32_t c = 8 * j; c < 8 * j + 8; ++c) {
      const _octnode_s& child = next.nodes[c];
      if (child.count > 0) entries[entryCount++] = _colhist_s{MeanColour(child), child.count};
    }
  }

  // Entries below the minimum go to the nearest entry above it; an entry that finds
  // no receiver stays as it is.
  for (size_t i = 0; i < entryCount; ++i) {
    if (entries[i].count == 0 || entries[i].count >= minCount) continue;
    size_t best = entryCount;
    int64_t bestDistance = 0;
    for (size_t j = 0; j < entryCount; ++j) {
      // A receiver needs a count strictly above minCount and a donor strictly below it, so an
      // entry equal to minCount neither gives nor takes. On equal distances the first receiver
      // found wins.
      if (j == i || entries[j].count <= minCount) continue;
      const int64_t d = ColourDistance2(entries[i].color, entries[j].color);
      if (best == entryCount || d < bestDistance) {
        best = j;
        bestDistance = d;
      }
    }
    if (best == entryCount) continue;
    _colhist_s& to = entries[best];
    // The receiver takes the count-weighted mean of each channel, rounded down. For example, 10
    // pixels of (100, 0, 0) merged into 30 of (0, 0, 200) give (25, 0, 150) with count 40. The
    // donor is then zeroed and skipped.
    const uint64_t c1 = entries[i].count;
    const uint64_t c2 = to.count;
    const uint64_t total = c1 + c2;
    uint32_t colour = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
      const uint64_t v = (((entries[i].color >> shift) & 0xFF) * c1 + ((to.color >> shift) & 0xFF) * c2) / total;
      colour |= static_cast<uint32_t>(v) << shift;
    }
    to.color = colour;
    to.count = static_cast<uint32_t>(total);
    entries[i] = _colhist_s{0, 0};
  }

  int result = 0;
  // Surviving entries are converted from RGB with srgb2lab and packed as l << 16 | a << 8 | b, in
  // emission order, up to n of them. The rest of out is zeroed.
  for (size_t i = 0; i < entryCount && result < n; ++i) {
    if (entries[i].count == 0) continue;
    int l, a, b;
    const uint32_t c = entries[i].color;
    srgb2lab((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, &l, &a, &b);
    out[result].color = (static_cast<uint32_t>(l) << 16) | (static_cast<uint32_t>(a) << 8) | static_cast<uint32_t>(b);
    out[result].count = entries[i].count;
    ++result;
  }
  for (int i = result; i < n; ++i) out[i] = _colhist_s{0, 0};
  platform::Free(block);
  return result;
}

// ---------------------------------------------------------------------------
// Texture

namespace {

// Percent weights for spectrum cells 1 to 5, applied before the dominant bin is chosen.
constexpr int kTextureWeights[6] = {100, 60, 75, 85, 90, 95};

// The dominant frequency bin of one 16-cell spectrum (cells 1..bins), 0 when weak.
int DominantBin(const int* cells, int bins, int threshold) {
  // Cell 1 with value 50 weighs 50 x 60 / 100 = 30, while cells above 5 count at full value. The
  // array holds cells up to 8, the only bin count TextureHistogram accepts.
  int weighted[9] = {0};
  for (int i = 1; i <= bins; ++i) {
    weighted[i] = i <= 5 ? static_cast<int>(static_cast<int64_t>(cells[i]) * kTextureWeights[i] / 100) : cells[i];
  }
  int best = 1;
  for (int i = 2; i <= bins; ++i) {
    if (weighted[i] > weighted[best]) best = i;
  }
  // Ties go to the lowest bin. A peak below the threshold gives bin 0, and bin 8 is folded into 7
  // so the result fits an 8-entry histogram.
  if (weighted[best] < threshold) return 0;
  return best == 8 ? 7 : best;
}

enum class TextureMode { kPerLine, kPerBlock };

int TextureHistogram(_texture_s* t, const _image_s* image, TextureMode mode) {
  // Any bin count other than the 8 set by texture_init returns -1 with the histograms untouched.
  if (t == nullptr || image == nullptr || t->bins != 8) {
    CBS_ERROR("texture_histogram: invalid argument");
    return -1;
  }
  t->width = static_cast<int>(image->width);
  t->height = static_cast<int>(image->height);
  std::memset(t->verHist, 0, sizeof(t->verHist));
  std::memset(t->horHist, 0, sizeof(t->horHist));
  const int s = 2 * t->bins;
  // A picture narrower or shorter than one 16 x 16 block gets a single count in bin 0 of each
  // histogram.
  if (image->width < static_cast<uint32_t>(s) || image->height < static_cast<uint32_t>(s)) {
    t->verHist[0] = 1;
    t->horHist[0] = 1;
    return 0;
  }
  _matrix_s block;
  int32_t cells[16 * 16];
  block.width = s;
  block.height = s;
  block.cells = cells;
  // Only whole blocks are used, so leftover pixels at the right and bottom are skipped.
  for (uint32_t y = 0; y + s <= image->height; y += s) {
    for (uint32_t x = 0; x + s <= image->width; x += s) {
      // Pass 0 runs the horizontal transform along the block's rows for horHist. Pass 1 crops the
      // block again and transposes it, so the same transform runs along columns for verHist.
      for (int pass = 0; pass < 2; ++pass) {
        int* hist = pass == 0 ? t->horHist : t->verHist;
        matrix_crop_image_y(&block, image, static_cast<int>(x), static_cast<int>(y));
        if (pass == 1) matrix_transpose(&block);
        matrix_dft_hor(&block);
        if (mode == TextureMode::kPerLine) {
          // Per-line mode counts each of the 16 rows with threshold 20, so each block adds 16
          // counts to each histogram. For example, a 64 x 48 image has 12 blocks and 192 counts in
          // each histogram.
          for (int row = 0; row < s; ++row) hist[DominantBin(cells + row * s, t->bins, 20)] += 1;
        } else {
          // Per-block mode sums the 16 row spectra column by column, then counts the block once
          // with threshold 400.
          int sum[16] = {0};
          for (int row = 0; row < s; ++row) {
            for (int c = 0; c < 16; ++c) sum[c] += cells[row * s + c];
          }
          hist[DominantBin(sum, t->bins, 400)] += 1;
        }
      }
    }
  }
  return 0;
}

constexpr int64_t kTextureBinLimit = int64_t{1} << 24;

// Greedy transport cost of one histogram pair; false when exactly one sums to 0.
// Two zero-sum histograms are alike (cost 0); one against a non-empty one is as far
// as can be (the caller answers 0x7FFFFFFF): parsed records may hold zeros. Bins are
// held, scaled and costed in 64 bits, since the scale factor reaches 2^31.
bool PairCost(const int* h1, const int* h2, int n, int64_t* cost) {
  int64_t first[8], second[8];
  int64_t s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    // Negative bins count as 0, and bins are capped at 2^24.
    first[i] = std::min<int64_t>(std::max<int64_t>(h1[i], 0), kTextureBinLimit);
    second[i] = std::min<int64_t>(std::max<int64_t>(h2[i], 0), kTextureBinLimit);
    s1 += first[i];
    s2 += second[i];
  }
  *cost = 0;
  if (s1 == 0 || s2 == 0) return s1 == s2;
  // The histogram with the smaller sum is scaled by floor(16 x larger / smaller) and the other by
  // 16, so the totals nearly match. For example, sums of 10 and 30 give f = 48 and totals of 480
  // each.
  if (s1 < s2) {
    const int64_t f = (16 * s2) / s1;
    for (int i = 0; i < n; ++i) {
      first[i] *= f;
      second[i] *= 16;
    }
  } else {
    const int64_t f = (16 * s1) / s2;
    for (int i = 0; i < n; ++i) {
      second[i] *= f;
      first[i] *= 16;
    }
  }
  int64_t sum1 = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    sum1 += first[i];
    sum2 += second[i];
  }
  // d is the mass that rounding left unmatched; transport stops once no more than that remains.
  const int64_t d = sum1 > sum2 ? sum1 - sum2 : sum2 - sum1;
  int64_t mass = sum1;
  int64_t total = 0;
  // Radius r grows from 0. At each radius, every bin matches what it still holds against the other
  // histogram's bins up to r away, and each unit moved k bins costs k. The loop also ends at
  // radius n - 1, the widest possible.
  for (int r = 0;; ++r) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k <= r; ++k) {
        if (i - k >= 0) {
          const int64_t q = std::min(first[i], second[i - k]);
          first[i] -= q;
          second[i - k] -= q;
          total += q * k;
          mass -= q;
        }
        if (i + k < n) {
          const int64_t q = std::min(first[i], second[i + k]);
          first[i] -= q;
          second[i + k] -= q;
          total += q * k;
          mass -= q;
        }
      }
    }
    if (d >= mass || r + 1 >= n) break;
  }
  *cost = total;
  return true;
}

}  // namespace

int texture_init(_texture_s* t) {
  if (t == nullptr) return -1;
  t->bins = 8;
  return 0;
}

int texture_clear(_texture_s* t) {
  if (t == nullptr) return -1;
  const int bins = std::min(std::max(t->bins, 0), 8);
  for (int i = 0; i < bins; ++i) {
    t->verHist[i] = 0;
    t->horHist[i] = 0;
  }
  return 0;
}

int texture_histogram_t2(_texture_s* t, const _image_s* image) {
  return TextureHistogram(t, image, TextureMode::kPerLine);
}

int texture_histogram_t(_texture_s* t, const _image_s* image) {
  return TextureHistogram(t, image, TextureMode::kPerBlock);
}

int texture_distance(int width1, int height1, int bins1, const int* vertical1, const int* horizontal1,
                     int width2, int height2, int bins2, const int* vertical2, const int* horizontal2) {
  // Any non-positive side or bin count makes the pair incomparable.
  if (width1 <= 0 || height1 <= 0 || bins1 <= 0 || width2 <= 0 || height2 <= 0 || bins2 <= 0) {
    return 0x7FFFFFFF;
  }
  if (bins1 > 8) {
    CBS_ERROR("texture_distance: Array too small. Change the length of the arrays m1[8] and m2[8] to the "
              "number of texture bins");
    return -1;
  }
  if (vertical1 == nullptr || horizontal1 == nullptr || vertical2 == nullptr || horizontal2 == nullptr) {
    return 0x7FFFFFFF;
  }
  int64_t horizontal = 0, vertical = 0;
  // bins1 sets how many bins of both histograms are compared.
  if (!PairCost(horizontal1, horizontal2, bins1, &horizontal)) return 0x7FFFFFFF;
  if (!PairCost(vertical1, vertical2, bins1, &vertical)) return 0x7FFFFFFF;
  const int64_t cost = std::max(horizontal, vertical);
  const int64_t area1 = static_cast<int64_t>(width1) * height1;
  const int64_t area2 = static_cast<int64_t>(width2) * height2;
  // The cost is normalised by the sides of the picture with the larger area, taking the second
  // picture on a tie. For example, cost 3000 at 100 x 50 gives 3000 / 100 = 30, then (30 << 16) /
  // 50 = 39321.
  const int64_t w = area1 > area2 ? width1 : width2;
  const int64_t h = area1 > area2 ? height1 : height2;
  const int64_t perColumn = cost / w;
  // Keeps the shift by 16 within int64.
  if (perColumn > (INT64_MAX >> 16)) return 0x7FFFFFFF;
  const int64_t result = (perColumn << 16) / h;
  // Clamped to 0x7FFFFFFF: a wrapped value would be small or negative and make two
  // unlike pictures look alike.
  return result > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(result);
}

int texture_distance(const _texture_s* a, const _texture_s* b) {
  if (a == nullptr || b == nullptr) return 0x7FFFFFFF;
  return texture_distance(a->width, a->height, a->bins, a->verHist, a->horHist, b->width, b->height, b->bins,
                          b->verHist, b->horHist);
}

int texture_distance_rotatable(const _texture_s* a, const _texture_s* b) {
  if (a == nullptr || b == nullptr) return 0x7FFFFFFF;
  const int straight = texture_distance(a, b);
  // Compares a with b turned by a quarter turn. b's width and height swap, and so do its
  // horizontal and vertical histograms; the smaller distance is returned.
  const int turned = texture_distance(a->width, a->height, a->bins, a->verHist, a->horHist, b->height, b->width,
                                      b->bins, b->horHist, b->verHist);
  return std::min(straight, turned);
}

void texture_print(FILE* file, const _texture_s* t) {
  if (file == nullptr || t == nullptr) return;
  // Clamping bins to 0..8 keeps printing within the eight entries each histogram holds.
  const int bins = std::min(std::max(t->bins, 0), 8);
  std::fprintf(file, "Horizontal: ");
  for (int i = 0; i < bins; ++i) std::fprintf(file, "%d ", t->horHist[i]);
  std::fprintf(file, "\nVertical: ");
  for (int i = 0; i < bins; ++i) std::fprintf(file, "%d ", t->verHist[i]);
  std::fprintf(file, "\n");
}

// ---------------------------------------------------------------------------
// Edge description

Wavelet::Wavelet(uint32_t width, uint32_t height) : width_(width), height_(height) {
  const uint64_t count = static_cast<uint64_t>(width) * height;
  // An empty or oversized picture leaves samples_ null, and detectEdge then returns 1.
  if (count > 0 && count <= static_cast<uint64_t>(kImageMaxPixels)) {
    samples_ = static_cast<double*>(platform::Malloc(static_cast<size_t>(count) * sizeof(double)));
  }
}

Wavelet::~Wavelet() { platform::Free(samples_); }

int Wavelet::detectEdge(const uint8_t* pixels) {
  if (samples_ == nullptr || pixels == nullptr) return 1;
  const size_t count = static_cast<size_t>(width_) * height_;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pixels + 4 * i;
    // Converts to luma with weights 306, 601 and 117 out of 1024, rounded by the added 512. White
    // (255, 255, 255) stays 255.
    samples_[i] = static_cast<double>((306 * p[0] + 601 * p[1] + 117 * p[2] + 512) >> 10);
  }
  haar_ = platform::New<Haar>();
  if (haar_ == nullptr) return 1;
  haar_->setSize(static_cast<int>(width_), static_cast<int>(height_));
  // transformOnly rewrites samples_ in place with the Haar coefficients that countEdge reads;
  // haar_ exists only for this call.
  haar_->transformOnly(samples_);
  delete haar_;
  haar_ = nullptr;
  return 0;
}

int Wavelet::countEdge(edge_s* edge) const {
  if (edge == nullptr) return -1;
  // The values are cleared first, so a picture without samples gets an all-zero description.
  std::memset(edge->value, 0, sizeof(edge->value));
  if (samples_ == nullptr) return 0;
  int64_t w = width_;
  int64_t h = height_;
  // Each level takes the three quadrants other than the top-left one of the current w x h area.
  // Each quadrant is cut into a 3 x 3 grid of regions (r % 3 across, r / 3 down), and the absolute
  // coefficients in each region are summed. The top-left half-size area then becomes the next
  // level.
  for (int level = 0; level < 3; ++level) {
    const int64_t hw = w / 2;
    const int64_t hh = h / 2;
    // For odd sides the right and lower quadrants start one past the half: w = 101 gives hw = 50
    // and cx = 51. Region sides are hw / 3 and hh / 3 with remainders dropped, so 100 x 60 gives
    // 16 x 10 cells. A side below 6 pixels gives empty cells that sum to 0.
    const int64_t cx = hw + w % 2;
    const int64_t cy = hh + h % 2;
    const int64_t originX[3] = {0, cx, cx};
    const int64_t originY[3] = {cy, 0, cy};
    const int64_t cw = hw / 3;
    const int64_t ch = hh / 3;
    for (int o = 0; o < 3; ++o) {
      for (int r = 0; r < 9; ++r) {
        const int64_t x0 = originX[o] + (r % 3) * cw;
        const int64_t y0 = originY[o] + (r / 3) * ch;
        double sum = 0.0;
        for (int64_t y = y0; y < y0 + ch; ++y) {
          const double* row = samples_ + y * static_cast<int64_t>(width_);
          for (int64_t x = x0; x < x0 + cw; ++x) sum += std::fabs(row[x]);
        }
        edge->value[EdgeIndex(level, r, o)] = static_cast<float>(sum);
      }
    }
    w = hw;
    h = hh;
  }
  return 0;
}

int edge_feature(edge_s* edge, const _image_s* image) {
  if (edge == nullptr || image == nullptr) return -1;
  // The return codes of detectEdge and countEdge are not passed on, so any non-null arguments
  // return 0.
  Wavelet wavelet(image->width, image->height);
  wavelet.detectEdge(image->data);
  wavelet.countEdge(edge);
  return 0;
}

// regionSum_ holds each region's total over its three orientations, and bandSum_ each level's
// total over its nine regions, for both descriptions. e1 and e2 are kept by pointer and must
// outlive the Metric.
Metric::Metric(const edge_s* e1, const edge_s* e2) {
  edge_[0] = e1;
  edge_[1] = e2;
  for (int i = 0; i < 2; ++i) {
    for (int level = 0; level < 3; ++level) {
      bandSum_[i][level] = 0.0;
      for (int r = 0; r < 9; ++r) {
        double sum = 0.0;
        for (int o = 0; o < 3; ++o) sum += edge_[i]->value[EdgeIndex(level, r, o)];
        regionSum_[i][level][r] = sum;
        bandSum_[i][level] += sum;
      }
    }
  }
}

namespace {
double Correlation(double sab, double saa, double sbb) {
  // Either side without variance, or a NaN, gives -1.
  if (!(saa > 0.0) || !(sbb > 0.0)) return -1.0;
  return sab / (std::sqrt(saa) * std::sqrt(sbb));
}
}  // namespace

// Correlates how each level's edge energy spreads over the nine regions, with shares centred on
// the even share 1/9. A level with no energy keeps its raw sums of 0, which centre to -1/9 each.
double Metric::calculateSizeCorrelation() const {
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (int level = 0; level < 3; ++level) {
    for (int r = 0; r < 9; ++r) {
      double v[2];
      for (int i = 0; i < 2; ++i) {
        v[i] = regionSum_[i][level][r];
        if (bandSum_[i][level] > 0.0) v[i] /= bandSum_[i][level];
        v[i] -= 1.0 / 9.0;
      }
      sab += v[0] * v[1];
      saa += v[0] * v[0];
      sbb += v[1] * v[1];
    }
  }
  return Correlation(sab, saa, sbb);
}

// Does the same for each region's split over its three orientations, centred on 1/3.
double Metric::calculateAngleCorrelation() const {
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (int level = 0; level < 3; ++level) {
    for (int r = 0; r < 9; ++r) {
      for (int o = 0; o < 3; ++o) {
        double v[2];
        for (int i = 0; i < 2; ++i) {
          v[i] = edge_[i]->value[EdgeIndex(level, r, o)];
          if (regionSum_[i][level][r] > 0.0) v[i] /= regionSum_[i][level][r];
          v[i] -= 1.0 / 3.0;
        }
        sab += v[0] * v[1];
        saa += v[0] * v[0];
        sbb += v[1] * v[1];
      }
    }
  }
  return Correlation(sab, saa, sbb);
}

// Adds up the absolute differences of the two pictures' region shares. The running total is
// divided by 9 after each level, so earlier levels are divided again by every later one.
double Metric::calculateSizeDistance() const {
  double total = 0.0;
  for (int level = 0; level < 3; ++level) {
    for (int r = 0; r < 9; ++r) {
      const double a = bandSum_[0][level] > 0.0 ? regionSum_[0][level][r] / bandSum_[0][level] : 0.0;
      const double b = bandSum_[1][level] > 0.0 ? regionSum_[1][level][r] / bandSum_[1][level] : regionSum_[1][level][r];
      total += std::fabs(a - b);
    }
    total /= 9.0;
  }
  return total;
}

// For each region, takes the Euclidean distance between the two orientation splits, summed and
// divided by 9 after each level in the same way.
double Metric::calculateAngleDistance() const {
  double total = 0.0;
  for (int level = 0; level < 3; ++level) {
    for (int r = 0; r < 9; ++r) {
      double sum = 0.0;
      for (int o = 0; o < 3; ++o) {
        const double e1 = edge_[0]->value[EdgeIndex(level, r, o)];
        const double e2 = edge_[1]->value[EdgeIndex(level, r, o)];
        const double a = regionSum_[0][level][r] > 0.0 ? e1 / regionSum_[0][level][r] : 0.0;
        const double b = regionSum_[1][level][r] > 0.0 ? e2 / regionSum_[1][level][r] : e2;
        sum += (a - b) * (a - b);
      }
      total += std::sqrt(sum);
    }
    total /= 9.0;
  }
  return total;
}

unsigned edge_distance(const edge_s* e1, const edge_s* e2) {
  if (e1 == nullptr || e2 == nullptr) return 10000;
  for (int i = 0; i < 81; ++i) {
    // A NaN or infinite value anywhere gives the maximum distance, 10000.
    if (!std::isfinite(e1->value[i]) || !std::isfinite(e2->value[i])) return 10000;
  }
  const Metric metric(e1, e2);
  const double angle = metric.calculateAngleCorrelation();
  const double size = metric.calculateSizeCorrelation();
  // Each correlation in [-1, 1] maps to a factor in [0, 1] that is 0 at a perfect match, and a
  // side without variance gives a factor of 1. For example, angle 0.6 and size 0.2 give 0.2 x 0.4
  // = 0.08, and sqrt(0.08) x 10000 = 2828.
  double product = ((1.0 - angle) / 2.0) * ((1.0 - size) / 2.0);
  // Rounding can take an exact match a hair below 0; huge values can overflow.
  if (!std::isfinite(product)) return 10000;
  product = std::min(std::max(product, 0.0), 1.0);
  return static_cast<unsigned>(std::sqrt(product) * 10000.0);
}
