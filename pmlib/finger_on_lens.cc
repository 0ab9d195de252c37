/*
 * Finds fingers that cover part of the picture from its border, and scores how sure the detection
 * is. CalcFingerScore converts the image to RGB and runs RunPass on it and on five smaller copies.
 * Each pass builds texture, finger-likelihood and edge tables in a Detector, labels likely regions
 * that reach the border and traces each region's outline from border to border. It then refines
 * the outline with a Snakes contour whose energy is Detector::CalcSnakesError, closes it along the
 * image corners and stores it as a Finger in coordinates divided by the image size. Candidates
 * must pass colour and texture statistics and get a non-zero FeRVL patch confidence; overlapping
 * candidates from all passes are then merged, keeping the higher score. DetectInitialRegions must
 * run before AdjustContour and CalcFingerStats, which read its tables.
 */
#include "pmlib/finger_on_lens.h"

#include <cmath>
#include <cstring>

#include "foundation/ksm_analysis.h"
#include "foundation/ksm_color.h"
#include "foundation/ksm_draw.h"
#include "platform/alloc.h"
#include "pmlib/fervl.h"

namespace FOL {

namespace {

// The largest float serves as the starting best energy and as the energy of a position the snake
// may not take.
constexpr float kLargestEnergy = 3.4028235e38f;

int RowMajor(int x, int y, int width) { return y * width + x; }

// A stack image over caller storage, so that small masks need no allocation.
_ksm_Image GrayView(uint8_t* data, int width, int height) {
  _ksm_Image image;
  image.data = data;
  image.width = width;
  image.height = height;
  // Rows are packed (stride equals width), matching the 16 x 16 arrays of CalcFingerAcceptance.
  image.stride = width;
  image.order = KSM_ORDER_GRAY;
  image.bytesPerPixel = 1;
  image.ownsData = 0;
  return image;
}

// Fills each row between its leftmost and rightmost non-zero pixel.
void FillRows(uint8_t* mask, int width, int y0, int y1, int x0, int x1) {
  // Turns a drawn outline into a filled shape by spans: a row with pixels set at x = 3 and x = 9
  // gets 3 to 9 set, so a row that crosses a concave outline is also filled across the gap. Rows
  // with nothing set stay empty. Only columns x0 to x1 of rows y0 to y1 are read or written.
  for (int y = y0; y <= y1; ++y) {
    uint8_t* row = mask + static_cast<size_t>(y) * width;
    int first = -1, last = -1;
    for (int x = x0; x <= x1; ++x) {
      if (row[x] == 0) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (first < 0) continue;
    for (int x = first; x <= last; ++x) row[x] = 255;
  }
}

float SnakesEnergy(const ksm_Pos& p, int previous, int next, const ksmvector<ksm_Pos>& contour, void* user) {
  // Adapts the Snakes callback to the Detector; user is the Detector that AdjustContour passes in.
  return static_cast<const Detector*>(user)->CalcSnakesError(p, previous, next, contour);
}

}  // namespace

// ---------------------------------------------------------------------------
// Finger

Finger::Finger(const Finger& other) { *this = other; }

Finger& Finger::operator=(const Finger& other) {
  // Self-assignment returns early, because the points are freed before copying.
  if (this == &other) return *this;
  // If Malloc fails, the copy ends with count 0 while area and score are still copied. Callers
  // detect this by comparing count after each copy.
  platform::Free(points);
  points = nullptr;
  count = 0;
  capacity = 0;
  area = other.area;
  score = other.score;
  if (other.capacity != 0) {
    points = static_cast<FingerPoint*>(platform::Malloc(sizeof(FingerPoint) * other.capacity));
    if (points != nullptr) {
      capacity = other.capacity;
      count = other.count;
      if (count != 0) std::memcpy(points, other.points, sizeof(FingerPoint) * count);
    }
  }
  return *this;
}

Finger::~Finger() { platform::Free(points); }

bool Finger::Append(float x, float y) {
  if (count == capacity) {
    // The array grows by eight points at a time. On failure the existing points stay valid and
    // false is returned.
    void* grown = platform::Realloc(points, sizeof(FingerPoint) * (capacity + 8));
    if (grown == nullptr) return false;
    points = static_cast<FingerPoint*>(grown);
    capacity += 8;
  }
  points[count++] = FingerPoint{x, y};
  return true;
}

// ---------------------------------------------------------------------------
// Probability model

float CalcFingerProbability_rc4800_RGBT_r1_step20_LINEAR_REGRESSION_GK_GEN(const float* rgbt) {
  // The sum is a fixed bias plus seven Gaussian terms, each a weight times exp(-gamma x squared
  // distance) in one or two of red, green, blue and texture; CalcLabeledFingerTable treats larger
  // sums as more finger-like.
  const double r = rgbt[0], g = rgbt[1], b = rgbt[2], t = rgbt[3];
  auto sq = [](double v) { return v * v; };
  double sum = 0.096845;
  sum += -0.132141 * std::exp(-11904.761904761905 * sq(g - 51.901126));
  sum += -0.204944 * std::exp(-5.56192055007202e-05 * sq(t - 14.209118));
  sum += 0.305422 * std::exp(-0.009031199642877467 * sq(t));
  sum += -0.263602 * std::exp(-0.0004722303002724437 * (sq(t) + sq(r)));
  sum += 0.370642 * std::exp(-5.3718628422261016e-05 * (sq(b + 36.550803) + sq(g)));
  sum += 0.184849 * std::exp(-0.00016785395554792045 * sq(b - 114.0));
  sum += -0.276746 * std::exp(-0.00011785740402115271 * sq(r - 41.0));
  return static_cast<float>(sum);
}

// Pixels whose clamped value is at least 0.1 form the finger mask in CalcLabeledFingerTable.
const FingerLiklihood kFingerLiklihood = {CalcFingerProbability_rc4800_RGBT_r1_step20_LINEAR_REGRESSION_GK_GEN,
                                          0.1f};

// ---------------------------------------------------------------------------
// Image border

ksm_Pos ImageBound::NextPointOnImageEdgeClockwise(const ksm_Pos& p) const {
  // Walks clockwise in image coordinates (y down): right along the top, down the right edge, left
  // along the bottom, up the left edge. At a corner the first test that can move wins, so (w - 1,
  // 0) moves to (w - 1, 1). A point off the border is returned unchanged.
  if (IsOnTopEdge(p) && p.x < width - 1) return {p.x + 1, p.y};
  if (IsOnRightEdge(p) && p.y < height - 1) return {p.x, p.y + 1};
  if (IsOnBottomEdge(p) && p.x > 0) return {p.x - 1, p.y};
  if (IsOnLeftEdge(p) && p.y > 0) return {p.x, p.y - 1};
  return p;
}

ksm_Pos ImageBound::NextPointOnImageEdgeCounterClockwise(const ksm_Pos& p) const {
  // Mirrors the clockwise walk: left along the top, down the left edge, right along the bottom, up
  // the right edge.
  if (IsOnTopEdge(p) && p.x > 0) return {p.x - 1, p.y};
  if (IsOnLeftEdge(p) && p.y < height - 1) return {p.x, p.y + 1};
  if (IsOnBottomEdge(p) && p.x < width - 1) return {p.x + 1, p.y};
  if (IsOnRightEdge(p) && p.y > 0) return {p.x, p.y - 1};
  return p;
}

// ---------------------------------------------------------------------------
// Tables

int CalcTextureTable(const _ksm_Image* rgb, ksmvector<float>& texture) {
  // Precondition: rgb holds red, green and blue at byte offsets 0, 1 and 2, as read below.
  const int w = rgb->width, h = rgb->height;
  if (!texture.Resize(static_cast<uint32_t>(w * h), 0.0f)) return 4;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
      int n = 0;
      // The 3 x 3 window is clipped at the border, so n is 4 at a corner, 6 on an edge and 9
      // inside.
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx;
          if (xx < 0 || xx >= w) continue;
          const uint8_t* p = KsiuGetConstPointer(rgb, xx, yy);
          for (int c = 0; c < 3; ++c) {
            sum[c] += p[c];
            sum2[c] += static_cast<double>(p[c]) * p[c];
          }
          ++n;
        }
      }
      double sd[3];
      for (int c = 0; c < 3; ++c) {
        const double mean = sum[c] / n;
        // Population variance is computed as E[v^2] - mean^2; rounding can make it slightly
        // negative, hence the clamp.
        const double var = sum2[c] / n - mean * mean;
        sd[c] = std::sqrt(var > 0.0 ? var : 0.0);
      }
      // The channel deviations are combined with luma weights and capped at 20. A uniform window
      // gives 0, and any texture above 20 counts the same as 20.
      const double t = 0.299 * sd[0] + 0.587 * sd[1] + 0.114 * sd[2];
      texture[static_cast<uint32_t>(RowMajor(x, y, w))] = static_cast<float>(t > 20.0 ? 20.0 : t);
    }
  }
  return 0;
}

int CalcFingerTable(const _ksm_Image* rgb, const ksmvector<float>& texture, const FingerLiklihood& likelihood,
                    ksmvector<float>& finger) {
  const int w = rgb->width, h = rgb->height;
  if (!finger.Resize(static_cast<uint32_t>(w * h), 0.0f)) return 4;
  int ro, go, bo, ao;
  // Unlike CalcTextureTable, this reads channel offsets from the pixel order, so any order that
  // KsiuGetRgbOffset handles works here.
  KsiuGetRgbOffset(rgb->order, ro, go, bo, ao);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = KsiuGetConstPointer(rgb, x, y);
      const uint32_t i = static_cast<uint32_t>(RowMajor(x, y, w));
      const float rgbt[4] = {static_cast<float>(p[ro]), static_cast<float>(p[go]), static_cast<float>(p[bo]),
                             texture[i]};
      float v = likelihood.probability(rgbt);
      // Clamping to [-0.25, 0.75] bounds the gradients that CalcEdgeMagTable takes from this
      // table.
      if (v < -0.25f) v = -0.25f;
      if (v > 0.75f) v = 0.75f;
      finger[i] = v;
    }
  }
  return 0;
}

int CalcHVEdgeTable(const ksmvector<float>& f, int width, int height, ksmvector<float>& horizontal,
                    ksmvector<float>& vertical) {
  const uint32_t n = static_cast<uint32_t>(width * height);
  if (!horizontal.Resize(n, 0.0f) || !vertical.Resize(n, 0.0f)) return 4;
  auto at = [&](int x, int y) { return f[static_cast<uint32_t>(RowMajor(x, y, width))]; };
  // Only interior pixels are written; the outermost rows and columns keep whatever Resize filled
  // in.
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      const uint32_t i = static_cast<uint32_t>(RowMajor(x, y, width));
      // A 3-10-3 derivative kernel gives two components: horizontal measures the change from left
      // to right, vertical the change from top to bottom.
      horizontal[i] = 10.0f * (at(x + 1, y) - at(x - 1, y)) + 3.0f * (at(x + 1, y - 1) - at(x - 1, y - 1)) +
                      3.0f * (at(x + 1, y + 1) - at(x - 1, y + 1));
      vertical[i] = 10.0f * (at(x, y + 1) - at(x, y - 1)) + 3.0f * (at(x + 1, y + 1) - at(x + 1, y - 1)) +
                    3.0f * (at(x - 1, y + 1) - at(x - 1, y - 1));
    }
  }
  return 0;
}

int CalcEdgeMagTable(const ksmvector<float>& table, int width, int height, ksmvector<float>& magnitude) {
  ksmvector<float> horizontal, vertical;
  if (CalcHVEdgeTable(table, width, height, horizontal, vertical) != 0) return 4;
  const uint32_t n = static_cast<uint32_t>(width * height);
  if (!magnitude.Resize(n, 0.0f)) return 4;
  for (uint32_t i = 0; i < n; ++i) {
    // This is the gradient magnitude of the finger likelihood. The snake's image energy is its
    // negative, so contours are pulled to the strongest change between finger and background.
    magnitude[i] = std::sqrt(horizontal[i] * horizontal[i] + vertical[i] * vertical[i]);
  }
  return 0;
}

int CalcLabeledFingerTable(const ksmvector<float>& finger, int width, int height, float threshold,
                           ksmvector<int>& labels, int& count) {
  count = 0;
  _ksm_Image* mask = KsiuCreate(width, height, KSM_ORDER_GRAY);
  if (mask == nullptr) return 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = KsiuGetPointer(mask, 0, y);
    // Builds the binary mask for KsiuLabeling: 255 where the likelihood reaches the threshold.
    for (int x = 0; x < width; ++x) row[x] = finger[static_cast<uint32_t>(RowMajor(x, y, width))] >= threshold ? 255 : 0;
  }
  int result = 0;
  if (!labels.Resize(static_cast<uint32_t>(width * height), 0)) {
    result = 4;
  } else {
    result = KsiuLabeling(mask, labels.Data(), count);
    // count is reset, so a failed labelling never reports regions.
    if (result != 0) count = 0;
  }
  KsiuDispose(&mask);
  return result;
}

int UpdateLabeledTable(ksmvector<int>& labels, int count, int width, int height, ksmvector<RegionInfo>& infos) {
  infos.Clear();
  // Label 0 is background. For labels 1 to count, all[label] collects the pixel count and how many
  // of the region's pixels lie on each image edge; a corner pixel counts on two edges.
  const RegionInfo empty{0, 0, 0, 0, 0, false, 0};
  ksmvector<RegionInfo> all;
  if (!all.Resize(static_cast<uint32_t>(count) + 1, empty)) return -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int label = labels[static_cast<uint32_t>(RowMajor(x, y, width))];
      if (label <= 0 || label > count) continue;
      RegionInfo& r = all[static_cast<uint32_t>(label)];
      ++r.pixels;
      if (x == 0) ++r.left;
      if (y == 0) ++r.top;
      if (x == width - 1) ++r.right;
      if (y == height - 1) ++r.bottom;
    }
  }
  // infos[0] is a placeholder, so that infos[r] describes new label r.
  if (!infos.PushBack(empty)) return -1;
  // Regions larger than 70% of the image are dropped; for a 100 x 100 image the limit is 7000
  // pixels.
  const int largest = static_cast<int>(static_cast<float>(width * height) * 0.7f);
  int next = 0;
  for (int label = 1; label <= count; ++label) {
    RegionInfo& r = all[static_cast<uint32_t>(label)];
    const bool l = r.left > 0, t = r.top > 0, rt = r.right > 0, b = r.bottom > 0;
    const int edges = (l ? 1 : 0) + (t ? 1 : 0) + (rt ? 1 : 0) + (b ? 1 : 0);
    const bool leftRightOnly = l && rt && !t && !b;
    const bool topBottomOnly = t && b && !l && !rt;
    const int border = r.left + r.top + r.right + r.bottom;
    // A region is kept when it has between 50 and largest pixels and touches one to three edges,
    // but not just two opposite ones (a band across the picture). It also needs at least
    // floor(sqrt(pixels / 2)) border pixels: a 100-pixel region needs 7.
    const bool keep = r.pixels >= 50 && r.pixels <= largest && edges >= 1 && edges < 4 && !leftRightOnly &&
                      !topBottomOnly &&
                      static_cast<int>(std::sqrt(static_cast<float>(r.pixels)) * 0.70710677f) <= border;
    if (!keep) continue;
    r.kept = true;
    // The first 255 kept regions get labels 1 to 255 in order. Any later kept region is also
    // relabelled 255 but gets no infos entry, so it shares region 255's label and description.
    if (next < 255) {
      ++next;
      r.newLabel = next;
      if (!infos.PushBack(r)) return -1;
    } else {
      r.newLabel = 255;  // numbers stop growing at 255
    }
  }
  // Rewrites labels in place: kept regions get their new number and every other pixel gets 0.
  for (uint32_t i = 0; i < labels.Size(); ++i) {
    const int label = labels[i];
    labels[i] = (label > 0 && label <= count && all[static_cast<uint32_t>(label)].kept)
                    ? all[static_cast<uint32_t>(label)].newLabel
                    : 0;
  }
  // Returns the number of infos entries after the placeholder, or -1 when memory runs out.
  return next;
}

int FindContourOfRegion(const ksmvector<int>& labels, int width, int height, int r, const RegionInfo& info,
                        ksmvector<ksm_Pos>& contour) {
  contour.Clear();
  const ImageBound bound{width, height};
  auto inRegion = [&](const ksm_Pos& p) {
    return bound.IsInImage(p) && labels[static_cast<uint32_t>(RowMajor(p.x, p.y, width))] == r;
  };
  ksm_Pos a, b;
  // Both walks start from a corner of an edge the region does not touch; UpdateLabeledTable keeps
  // only regions that miss at least one edge. A walks counter-clockwise and B clockwise from that
  // gap, so they stop at the region's first border pixels on either side of it.
  if (info.left == 0) {
    a = {0, height - 1};
    b = {0, 0};
  } else if (info.top == 0) {
    a = {0, 0};
    b = {width - 1, 0};
  } else if (info.right == 0) {
    a = {width - 1, 0};
    b = {width - 1, height - 1};
  } else {
    a = {width - 1, height - 1};
    b = {0, height - 1};
  }
  // Each walk gives up after one full round of the border, so a region with no border pixel yields
  // an empty contour and a result of 0.
  const int borderLength = 2 * (width + height);
  int steps = 0;
  do {
    a = bound.NextPointOnImageEdgeCounterClockwise(a);
  } while (!inRegion(a) && ++steps < borderLength);
  steps = 0;
  do {
    b = bound.NextPointOnImageEdgeClockwise(b);
  } while (!inRegion(b) && ++steps < borderLength);
  if (!inRegion(a) || !inRegion(b)) return 0;  // the region does not reach the border

  // The clockwise neighbour scan starts at the border pixel the counter-clockwise walk passed just
  // before reaching A. That pixel lies on the untouched side and is not in the region.
  int direction;
  if (bound.IsOnLeftEdge(a)) {
    direction = bound.IsOnTopEdge(a) ? 3 : 1;
  } else if (bound.IsOnTopEdge(a)) {
    direction = bound.IsOnRightEdge(a) ? 5 : 3;
  } else if (bound.IsOnRightEdge(a)) {
    direction = bound.IsOnBottomEdge(a) ? 7 : 5;
  } else {
    direction = bound.IsOnLeftEdge(a) ? 1 : 7;
  }
  // Directions 0 to 7 run clockwise starting from up-left: up-left, up, up-right, right,
  // down-right, down, down-left, left.
  static const int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static const int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  // After a move in direction d, the next scan starts at the diagonal kNextDirection[d]; for
  // example, after moving right (3) it starts at up-right (2).
  static const int kNextDirection[8] = {6, 0, 0, 2, 2, 4, 4, 6};
  ksm_Pos current = a;
  if (!contour.PushBack(current)) return 4;
  // A boundary visits each pixel at most four times; the bound only stops a trace
  // that could never reach B.
  const int64_t limit = 4 * static_cast<int64_t>(width) * height + 8;
  // Tracing stops at a pixel next to B, at a pixel with no region neighbour, or at the guard. B is
  // then appended, so the contour runs from A to B.
  for (int64_t guard = 0; !ImageBound::IsNeighbour8(current, b) && guard < limit; ++guard) {
    int taken = -1;
    for (int k = 0; k < 8; ++k) {
      const int d = (direction + k) % 8;
      const ksm_Pos n{current.x + kDx[d], current.y + kDy[d]};
      if (inRegion(n)) {
        taken = d;
        break;
      }
    }
    if (taken < 0) break;
    current = ksm_Pos{current.x + kDx[taken], current.y + kDy[taken]};
    if (!contour.PushBack(current)) return 4;
    direction = kNextDirection[taken];
  }
  if (!contour.PushBack(b)) return 4;
  return 0;
}

// Closes an outline whose ends lie on different edges. It adds the image corners met while walking
// clockwise from the edge of the last point to the edge of the first.
int AppendCornerPointsOnEdge(int width, int height, ksmvector<ksm_Pos>& outline) {
  if (outline.Size() == 0) return 0;
  const ImageBound bound{width, height};
  const ksm_Pos first = outline[0];
  const ksm_Pos last = outline[outline.Size() - 1];
  // Ends that lie on one edge already close along that edge, so nothing is added.
  if (bound.IsOnSameEdge(first, last)) return 0;
  // Edge numbers in clockwise order: left 0, top 1, right 2, bottom 3.
  auto edgeOf = [&](const ksm_Pos& p) {
    if (bound.IsOnLeftEdge(p)) return 0;
    if (bound.IsOnTopEdge(p)) return 1;
    if (bound.IsOnRightEdge(p)) return 2;
    if (bound.IsOnBottomEdge(p)) return 3;
    return -1;
  };
  // Example: with the last point on the top edge (1) and the first on the left edge (0), the
  // corners (w - 1, 0), (w - 1, h - 1) and (0, h - 1) are appended. A corner point is classed by
  // the first match in the order left, top, right, bottom.
  const int from = edgeOf(last), to = edgeOf(first);
  if (from < 0 || to < 0) return 0;
  // The corner at the clockwise end of each edge.
  const ksm_Pos corners[4] = {{0, 0}, {width - 1, 0}, {width - 1, height - 1}, {0, height - 1}};
  for (int e = from; e != to; e = (e + 1) % 4) {
    if (!outline.PushBack(corners[e])) return 4;
  }
  return 0;
}

// Computes the signed shoelace area, with 64-bit terms summed as float. The points (0,0), (2,0),
// (2,2), (0,2), which run clockwise on screen, give 0.5 x 8 = 4; the reverse order gives -4.
float CalcSurroundedArea(const ksmvector<ksm_Pos>& outline) {
  const uint32_t n = outline.Size();
  // An empty outline has area 0; with a single point the closing term is 0 as well.
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const int64_t term = (int64_t{outline[i].x} - outline[i + 1].x) * (int64_t{outline[i].y} + outline[i + 1].y);
    sum += static_cast<float>(term);
  }
  const int64_t closing = (int64_t{outline[n - 1].x} - outline[0].x) * (int64_t{outline[0].y} + outline[n - 1].y);
  sum += static_cast<float>(closing);
  return 0.5f * sum;
}

int CalcFingerAcceptance(const Finger& a, const Finger& b) {
  // Compares two normalised outlines coarsely: each is drawn as a closed polygon into a 16 x 16
  // mask and row-filled, then their overlap is counted.
  uint8_t maskA[16 * 16], maskB[16 * 16];
  const Finger* fingers[2] = {&a, &b};
  uint8_t* masks[2] = {maskA, maskB};
  for (int k = 0; k < 2; ++k) {
    std::memset(masks[k], 0, 16 * 16);
    _ksm_Image view = GrayView(masks[k], 16, 16);
    const Finger& f = *fingers[k];
    for (uint32_t i = 0; i < f.count; ++i) {
      const FingerPoint& p = f.points[i];
      const FingerPoint& q = f.points[(i + 1) % f.count];
      // Normalised coordinates are multiplied by 16 and truncated to mask pixels.
      KsiuDrawLine(&view, ksm_Pos{static_cast<int>(p.x * 16.0f), static_cast<int>(p.y * 16.0f)},
                   ksm_Pos{static_cast<int>(q.x * 16.0f), static_cast<int>(q.y * 16.0f)}, ksm_PackedUchar{{255, 0, 0, 0}});
    }
    FillRows(masks[k], 16, 0, 15, 0, 15);
  }
  int countA = 0, countB = 0, overlap = 0;
  for (int i = 0; i < 16 * 16; ++i) {
    countA += maskA[i] != 0;
    countB += maskB[i] != 0;
    overlap += maskA[i] != 0 && maskB[i] != 0;
  }
  // The fingers count as duplicates when the overlap covers at least half of either shape, as when
  // a small finger lies inside a larger one. For duplicates the result is 0 to keep a (ties
  // included) or 1 to prefer b; 2 means distinct.
  const bool mostOfA = countA > 0 && static_cast<float>(overlap) / countA >= 0.5f;
  const bool mostOfB = countB > 0 && static_cast<float>(overlap) / countB >= 0.5f;
  if (mostOfA || mostOfB) return a.score >= b.score ? 0 : 1;
  return 2;
}

// ---------------------------------------------------------------------------
// Snake

int Snakes::Initialize(int width, int height, const ksmvector<ksm_Pos>& contour, EnergyFunction energy, void* user) {
  width_ = width;
  height_ = height;
  energy_ = energy;
  user_ = user;
  contour_ = contour;
  // A copy whose size differs from the source is treated as out of memory, the same check callers
  // make after each copy.
  return contour_.Size() == contour.Size() ? 0 : 4;
}

// Finds the first pair i < j whose path along the contour, (j - i) x step, exceeds ratio times
// their straight distance, and removes the points strictly between them. With step 4 and ratio 5,
// points three apart (path 12) that are closer than 2.4 pixels, such as (0,0) and (1,1), lose the
// two points between them. Returns the number removed; a violating pair of adjacent points ends
// the search with 0.
int Snakes::truncate(int step, float ratio) {
  const int n = static_cast<int>(contour_.Size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const float dx = static_cast<float>(contour_[static_cast<uint32_t>(j)].x - contour_[static_cast<uint32_t>(i)].x);
      const float dy = static_cast<float>(contour_[static_cast<uint32_t>(j)].y - contour_[static_cast<uint32_t>(i)].y);
      const float path = static_cast<float>((j - i) * step);
      // Both sides are compared squared, which avoids a square root.
      if (path * path > ratio * ratio * (dx * dx + dy * dy)) {
        if (j == i + 1) return 0;
        const int removed = j - i - 1;
        // Each Erase at i + 1 shifts the rest down, so every iteration removes the next point
        // between i and j.
        for (int k = 0; k < removed; ++k) contour_.Erase(&contour_[static_cast<uint32_t>(i + 1)]);
        return removed;
      }
    }
  }
  return 0;
}

void Snakes::Truncate(int step, float ratio) {
  // Repeats until a call removes nothing. Every non-zero return shortens the contour, so the loop
  // ends.
  while (truncate(step, ratio) != 0) {
  }
}

// Takes a greedy step: it evaluates the positions within two pixels of point i that lie in the
// image and returns the one with the lowest energy. A tie keeps the first in row order, and if
// every candidate costs kLargestEnergy the point stays where it is. End points pass -1 for the
// missing neighbour.
ksm_Pos Snakes::findBetterPoint(int i) {
  const ksm_Pos original = contour_[static_cast<uint32_t>(i)];
  const int n = static_cast<int>(contour_.Size());
  const int previous = i > 0 ? i - 1 : -1;
  const int next = i + 1 < n ? i + 1 : -1;
  ksm_Pos best = original;
  float bestEnergy = kLargestEnergy;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const ksm_Pos c{original.x + dx, original.y + dy};
      if (c.x < 0 || c.y < 0 || c.x >= width_ || c.y >= height_) continue;
      const float e = energy_(c, previous, next, contour_, user_);
      if (e < bestEnergy) {
        bestEnergy = e;
        best = c;
      }
    }
  }
  return best;
}

// Points are moved in place and in order, so each point is judged against neighbours already moved
// in this pass.
int Snakes::updateContour() {
  int moved = 0;
  for (uint32_t i = 0; i < contour_.Size(); ++i) {
    const ksm_Pos p = findBetterPoint(static_cast<int>(i));
    if (p.x != contour_[i].x || p.y != contour_[i].y) ++moved;
    contour_[i] = p;
  }
  return moved;
}

void Snakes::UpdateContour(int passes, int minimumMoves) {
  for (int pass = 0; pass < passes; ++pass) {
    // Stops early once a pass moves no more than minimumMoves points.
    if (updateContour() <= minimumMoves) break;
  }
}

// ---------------------------------------------------------------------------
// Detector

int Detector::DetectInitialRegions(const _ksm_Image* image, const FingerLiklihood& likelihood,
                                   ksmvector<ksmvector<ksm_Pos> >& outlines) {
  outlines.Clear();
  // AdjustContour's energy and CalcFingerStats read these members later, so this method must run
  // first on the same Detector.
  image_ = image;
  width_ = image->width;
  height_ = image->height;
  bound_ = ImageBound{width_, height_};
  if (CalcTextureTable(image, texture_) != 0) return 4;
  if (CalcFingerTable(image, texture_, likelihood, finger_) != 0) return 4;
  if (CalcEdgeMagTable(finger_, width_, height_, edge_) != 0) return 4;
  int count = 0;
  const int labelled = CalcLabeledFingerTable(finger_, width_, height_, likelihood.threshold, labels_, count);
  // Only a labelling result of 3 is passed through; any other failure becomes 4.
  if (labelled != 0) return labelled == 3 ? 3 : 4;
  regions_ = UpdateLabeledTable(labels_, count, width_, height_, infos_);
  if (regions_ < 0) {
    regions_ = 0;
    return 4;
  }
  for (int r = 1; r <= regions_; ++r) {
    ksmvector<ksm_Pos> boundary;
    // infos_[r] describes label r because of the placeholder at index 0.
    if (FindContourOfRegion(labels_, width_, height_, r, infos_[static_cast<uint32_t>(r)], boundary) != 0) return 4;
    if (boundary.Size() == 0) continue;
    ksmvector<ksm_Pos> outline;
    const uint32_t n = boundary.Size();
    // Keeps every fourth boundary pixel, stopping at least two before the end, then adds the last
    // one; with 10 pixels the outline holds 0, 4 and 9. The step 4 that AdjustContour passes to
    // Truncate matches this spacing.
    for (uint32_t i = 0; i + 2 < n; i += 4) {
      if (!outline.PushBack(boundary[i])) return 4;
    }
    if (!outline.PushBack(boundary[n - 1])) return 4;
    // A copy shorter than the source means the push-back ran out of memory.
    if (!outlines.PushBack(outline) || outlines[outlines.Size() - 1].Size() != outline.Size()) return 4;
  }
  return 0;
}

int Detector::AdjustContour(const ksmvector<ksm_Pos>& contour, ksmvector<ksm_Pos>& out) {
  Snakes snake;
  if (snake.Initialize(width_, height_, contour, SnakesEnergy, this) != 0) return 4;
  // Detours are pruned first. Then at most 10 passes run, stopping once a pass moves two points or
  // fewer.
  snake.Truncate(4, 5.0f);
  snake.UpdateContour(10, 2);
  out = snake.Contour();
  return out.Size() == snake.Contour().Size() ? 0 : 4;
}

// Continuity energy: the mean squared distance to the existing neighbours, divided by the image's
// mean side. Example: neighbours 3 and 4 pixels away in a 100 x 60 image give (9 + 16) / 2 / 80 =
// 0.156.
float Detector::calcContErrorForSnakes(const ksm_Pos* previous, const ksm_Pos& p, const ksm_Pos* next) const {
  auto sq = [&](const ksm_Pos* q) {
    const float dx = static_cast<float>(q->x - p.x), dy = static_cast<float>(q->y - p.y);
    return dx * dx + dy * dy;
  };
  float d = 0.0f;
  if (previous != nullptr && next != nullptr) {
    d = (sq(previous) + sq(next)) / 2.0f;
  } else if (previous != nullptr) {
    d = sq(previous);
  } else if (next != nullptr) {
    d = sq(next);
  }
  // The guard keeps an image whose sides sum to less than 2 from dividing by zero.
  const int scale = (width_ + height_) / 2;
  return scale > 0 ? d / static_cast<float>(scale) : d;
}

float Detector::calcCurveErrorForSnakes(const ksm_Pos* previous, const ksm_Pos& p, const ksm_Pos* next) const {
  if (previous == nullptr || next == nullptr) return 0.0f;
  const float ax = static_cast<float>(p.x - previous->x), ay = static_cast<float>(p.y - previous->y);
  const float bx = static_cast<float>(next->x - p.x), by = static_cast<float>(next->y - p.y);
  const float la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  // Coinciding points have no direction: no curvature.
  if (la == 0.0f || lb == 0.0f) return 0.0f;
  // This is the cosine of the turn between the incoming and the outgoing step. Going straight (1)
  // costs -1, a right angle costs 0 and a full reversal (-1) costs 2, so backward bends are
  // penalised twice as hard.
  const float c = (ax * bx + ay * by) / (la * lb);
  return c < 0.0f ? -2.0f * c : -c;
}

float Detector::calcImageErrorForSnakes(const ksm_Pos*, const ksm_Pos& p, const ksm_Pos*) const {
  if (!bound_.IsInImage(p)) return 0.0f;
  // Strong likelihood edges lower the energy; points outside the image get 0.
  return -edge_[static_cast<uint32_t>(RowMajor(p.x, p.y, width_))];
}

float Detector::CalcSnakesError(const ksm_Pos& p, int previous, int next, const ksmvector<ksm_Pos>& contour) const {
  const int n = static_cast<int>(contour.Size());
  const ksm_Pos* prev = previous >= 0 && previous < n ? &contour[static_cast<uint32_t>(previous)] : nullptr;
  const ksm_Pos* nxt = next >= 0 && next < n ? &contour[static_cast<uint32_t>(next)] : nullptr;
  // End points must stay on the image border: an off-border candidate for them costs
  // kLargestEnergy, so findBetterPoint does not take it.
  if ((prev == nullptr || nxt == nullptr) && !bound_.IsOnImageEdge(p)) return kLargestEnergy;
  const float econt = calcContErrorForSnakes(prev, p, nxt);
  float ecurv = 0.0f;
  if (prev != nullptr && nxt != nullptr) {
    ecurv = calcCurveErrorForSnakes(prev, p, nxt);
  } else if (nxt != nullptr && next + 1 < n) {
    // First point: the bend at the next point, seen from this candidate.
    ecurv = calcCurveErrorForSnakes(&p, *nxt, &contour[static_cast<uint32_t>(next + 1)]);
  } else if (prev != nullptr && previous - 1 >= 0) {
    // For the last point, the energy uses the bend at the previous point, seen from this
    // candidate.
    ecurv = calcCurveErrorForSnakes(&contour[static_cast<uint32_t>(previous - 1)], *prev, &p);
  }
  const float eimage = calcImageErrorForSnakes(prev, p, nxt);
  // Curvature is weighted ten times as much as the other two terms.
  return eimage + econt + 10.0f * ecurv;
}

int Detector::CalcFingerStats(const Finger& finger, FingerStats& stats) {
  // The stats are zeroed first, so a skipped candidate leaves no stale values.
  std::memset(&stats, 0, sizeof(stats));
  const int w = width_, h = height_;
  // KSM_RESULT_NOTHING marks a candidate to skip, not an error; RunPass goes on with the next
  // outline.
  if (finger.count == 0 || image_ == nullptr) return KSM_RESULT_NOTHING;
  _ksm_Image* mask = KsiuCreate(w, h, KSM_ORDER_GRAY);
  if (mask == nullptr) return 4;
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  // Normalised points are scaled back to this detector's image, the level the outline came from.
  auto scaled = [&](const FingerPoint& p) {
    return ksm_Pos{static_cast<int>(p.x * static_cast<float>(w)), static_cast<int>(p.y * static_cast<float>(h))};
  };
  for (uint32_t i = 0; i < finger.count; ++i) {
    const ksm_Pos p = scaled(finger.points[i]);
    const ksm_Pos q = scaled(finger.points[(i + 1) % finger.count]);
    KsiuDrawLine(mask, p, q, ksm_PackedUchar{{255, 0, 0, 0}});
    if (p.x < x0) x0 = p.x;
    if (p.y < y0) y0 = p.y;
    if (p.x > x1) x1 = p.x;
    if (p.y > y1) y1 = p.y;
  }
  // The bounding box is clamped to the image, so FillRows and the pixel loops stay in range.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > w - 1) x1 = w - 1;
  if (y1 > h - 1) y1 = h - 1;
  FillRows(mask->data, mask->stride, y0, y1, x0, x1);
  int ro, go, bo, ao;
  KsiuGetRgbOffset(image_->order, ro, go, bo, ao);
  double sr = 0, sg = 0, sb = 0, st = 0;
  int n = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (*KsiuGetConstPointer(mask, x, y) == 0) continue;
      const uint8_t* p = KsiuGetConstPointer(image_, x, y);
      sr += p[ro];
      sg += p[go];
      sb += p[bo];
      st += texture_[static_cast<uint32_t>(RowMajor(x, y, w))];
      ++n;
    }
  }
  if (n == 0) {
    // Drops the candidate when its outline covers no pixel: its statistics would be
    // NaN, and NaN passes both finger tests.
    KsiuDispose(&mask);
    return KSM_RESULT_NOTHING;
  }
  const double mr = sr / n, mg = sg / n, mb = sb / n, mt = st / n;
  // A second loop over the same mask pixels sums squared differences from the means, which gives
  // population deviations.
  double colour = 0, texture = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (*KsiuGetConstPointer(mask, x, y) == 0) continue;
      const uint8_t* p = KsiuGetConstPointer(image_, x, y);
      colour += (p[ro] - mr) * (p[ro] - mr) + (p[go] - mg) * (p[go] - mg) + (p[bo] - mb) * (p[bo] - mb);
      const double t = texture_[static_cast<uint32_t>(RowMajor(x, y, w))] - mt;
      texture += t * t;
    }
  }
  KsiuDispose(&mask);
  stats.meanRed = static_cast<float>(mr);
  stats.meanGreen = static_cast<float>(mg);
  stats.meanBlue = static_cast<float>(mb);
  // The colour deviation is the square root of the summed variances of the three channels; the
  // texture deviation is the same for the texture table.
  stats.colorDeviation = static_cast<float>(std::sqrt(colour / n));
  stats.meanTexture = static_cast<float>(mt);
  stats.textureDeviation = static_cast<float>(std::sqrt(texture / n));
  return 0;
}

// ---------------------------------------------------------------------------
// Scoring

bool IsFingerLike(const Detector::FingerStats& stats) {
  // A region is finger-like when it is smooth (mean texture at most 13) and evenly coloured
  // (colour deviation at most 80).
  return !(stats.meanTexture > 13.0f || stats.colorDeviation > 80.0f);
}

float ConfidenceFromMeanScore(float mean) {
  // Applies a piecewise-linear map to m = mean / 2.5: it rises from 0 to 0.6 while m <= 0.167
  // (slope 0.6 / 0.167), then to 1.0 at m = 1. Example: mean 1.25 gives m = 0.5 and c = 0.6 +
  // 0.333 x 0.4 / 0.833 = 0.76. Means of 2.5 and above give 1, negative means give 0.
  const float m = mean / 2.5f;
  float c = m <= 0.167f ? m * 3.5928147f : (m - 0.167f) * 0.39999998f / 0.833f + 0.6f;
  if (!(c > 0.0f)) c = 0.0f;  // also a NaN mean
  if (c > 1.0f) c = 1.0f;
  return c;
}

int CalcPatchConfidence(const _ksm_Image* image, const Finger& finger, float& confidence) {
  confidence = 0.0f;
  FeRVLHandler handler;
  if (handler.Initialize() != 0) return 4;
  const int n = static_cast<int>(finger.count);
  // Samples about 13 interior points: 40 points give step 40 / 13 + 1 = 4 and indices 1, 5, ...,
  // 37, ten in all. The first and last points are skipped because each sample needs both
  // neighbours.
  const int step = n < 14 ? 1 : n / 13 + 1;
  const ImageBound bound{image->width, image->height};
  const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
  const double kPi = 3.14159265358979323846;
  double sum = 0.0;
  int scored = 0;
  for (int i = 1; i < n - 1; i += step) {
    const FingerPoint& p = finger.points[i];
    // The patch is 10 x 10, centred with rounding on the point in this level's pixels; a patch not
    // wholly inside the image is skipped.
    const ksm_Rect rect{static_cast<int>(w * p.x - 5.0f + 0.5f), static_cast<int>(h * p.y - 5.0f + 0.5f), 10, 10};
    if (!bound.IsRectInImage(rect)) continue;
    const FingerPoint& before = finger.points[i - 1];
    const FingerPoint& after = finger.points[i + 1];
    // Takes the outline's direction at the point from its two neighbours, with y negated so angles
    // run counter-clockwise as on paper. The eight pi/4 sectors pick the pattern that turns the
    // patch to its dictionary's direction.
    const double theta = std::atan2(-(static_cast<double>(after.y) - before.y), static_cast<double>(after.x) - before.x);
    FeRVLHandler::FingerPattern pattern;
    if (theta < -7 * kPi / 8) pattern = FeRVLHandler::kPattern4;
    else if (theta < -5 * kPi / 8) pattern = FeRVLHandler::kPattern0;
    else if (theta < -3 * kPi / 8) pattern = FeRVLHandler::kPattern6;
    else if (theta < -kPi / 8) pattern = FeRVLHandler::kPattern2;
    else if (theta < kPi / 8) pattern = FeRVLHandler::kPattern5;
    else if (theta < 3 * kPi / 8) pattern = FeRVLHandler::kPattern3;
    else if (theta < 5 * kPi / 8) pattern = FeRVLHandler::kPattern7;
    else if (theta < 7 * kPi / 8) pattern = FeRVLHandler::kPattern1;
    else pattern = FeRVLHandler::kPattern4;
    // A failed evaluation adds -3.4028235e38, which drives the mean, and so the confidence, to 0.
    sum += handler.EvalImagePatch(image, rect, pattern);
    ++scored;
  }
  // With no patch inside the image, the mean is 0 and the confidence is 0.
  confidence = ConfidenceFromMeanScore(scored == 0 ? 0.0f : static_cast<float>(sum / scored));
  return 0;
}

namespace {

// One pyramid pass; candidates are appended.
int RunPass(const _ksm_Image* image, ksmvector<Finger>& candidates) {
  // A fresh Detector is used for each pass, because its tables are sized for this level.
  Detector detector;
  ksmvector<ksmvector<ksm_Pos> > outlines;
  int result = detector.DetectInitialRegions(image, kFingerLiklihood, outlines);
  if (result != 0) return result;
  const int w = image->width, h = image->height;
  for (uint32_t k = 0; k < outlines.Size(); ++k) {
    // An outline of a single point cannot be refined into a shape.
    if (outlines[k].Size() <= 1) continue;
    ksmvector<ksm_Pos> outline;
    if (detector.AdjustContour(outlines[k], outline) != 0) return 4;
    if (AppendCornerPointsOnEdge(w, h, outline) != 0) return 4;
    // Fewer than three points enclose no area.
    if (outline.Size() < 3) continue;
    Finger finger;
    // Area and points are normalised by this level's size, so candidates from every level can be
    // compared.
    finger.area = CalcSurroundedArea(outline) / static_cast<float>(w * h);
    for (uint32_t i = 0; i < outline.Size(); ++i) {
      if (!finger.Append(static_cast<float>(outline[i].x) / static_cast<float>(w),
                         static_cast<float>(outline[i].y) / static_cast<float>(h))) {
        return 4;
      }
    }
    Detector::FingerStats stats;
    result = detector.CalcFingerStats(finger, stats);
    if (result == KSM_RESULT_NOTHING) continue;
    if (result != 0) return result;
    if (!IsFingerLike(stats)) continue;
    float confidence = 0.0f;
    if (CalcPatchConfidence(image, finger, confidence) != 0) return 4;
    // A zero confidence drops the candidate.
    if (confidence == 0.0f) continue;
    finger.score = confidence;
    // A copy shorter than the source means its points failed to allocate.
    if (!candidates.PushBack(finger) || candidates[candidates.Size() - 1].count != finger.count) return 4;
  }
  return 0;
}

}  // namespace

int CalcFingerScore(const _ksm_Image* image, ksmvector<Finger>& fingers, float& score) {
  fingers.Clear();
  score = 0.0f;
  if (image == nullptr) return 3;
  // A smaller image cannot hold one 10 x 10 patch, so the result is 0 with no fingers.
  if (image->width < 10 || image->height < 10) return 0;
  _ksm_Image* rgb = KsiuCreate(image->width, image->height, KSM_ORDER_RGB);
  if (rgb == nullptr) return 4;
  int result = KsiuConvertColorSpace(image, rgb);
  ksmvector<Finger> candidates;
  float s = 1.0f;
  // Pass k works on the full image scaled by 0.871^k, from 1 down to about 0.50 at pass 5. Each
  // level is resized from the full RGB copy, not from the previous level, and any failure stops
  // the passes.
  for (int pass = 0; pass < 6 && result == 0; ++pass) {
    if (pass == 0) {
      result = RunPass(rgb, candidates);
    } else {
      s *= 0.871f;
      _ksm_Image* level = KsiuCreate(static_cast<int>(static_cast<float>(image->width) * s),
                                     static_cast<int>(static_cast<float>(image->height) * s), KSM_ORDER_RGB);
      if (level == nullptr) {
        result = 4;
        break;
      }
      result = KsiuResize(rgb, level);
      if (result == 0) result = RunPass(level, candidates);
      KsiuDispose(&level);
    }
  }
  KsiuDispose(&rgb);
  // Candidates are merged in order. Each one is checked against the accepted fingers: it is
  // dropped if an overlapping finger wins, replaces the first overlapping finger it beats, or is
  // appended when it overlaps none.
  for (uint32_t c = 0; c < candidates.Size() && result == 0; ++c) {
    const Finger& candidate = candidates[c];
    bool decided = false;
    for (uint32_t f = 0; f < fingers.Size() && !decided; ++f) {
      const int acceptance = CalcFingerAcceptance(fingers[f], candidate);
      if (acceptance == 0) {
        decided = true;
      } else if (acceptance == 1) {
        fingers[f] = candidate;
        // A failed copy leaves count 0, which is reported as 4.
        if (fingers[f].count != candidate.count) result = 4;
        decided = true;
      }
    }
    if (!decided && (!fingers.PushBack(candidate) || fingers[fingers.Size() - 1].count != candidate.count)) {
      result = 4;
    }
  }
  // On any failure no partial list is returned.
  if (result != 0) {
    fingers.Clear();
    return result;
  }
  // The overall score is the best finger's score, or 0 when no finger was found.
  for (uint32_t f = 0; f < fingers.Size(); ++f) {
    if (fingers[f].score > score) score = fingers[f].score;
  }
  return 0;
}

}  // namespace FOL
