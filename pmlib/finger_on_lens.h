// Finger-on-lens detector: finds fingers that cover part of a photo from its edge.
//
// Works on a small copy of the photo (about 4800 pixels) in six pyramid passes
// (scale 0.871 per pass). Each pass builds per-pixel tables (3 x 3 texture, a finger
// likelihood from a fixed regression model, the likelihood's edge magnitude),
// labels the 4-connected areas of likely finger pixels, keeps those that enter from
// the border, traces each one's outline, smooths it with a snake, drops candidates
// whose colour or texture is too busy, and scores 10 x 10 patches along the outline
// with the FeRVL patch classifier. Candidates of all passes are merged by the
// overlap of their 16 x 16 masks; the photo's score is the best finger's.
//
// Outline points are fractions (0..1) of the width and height of the image the
// finger was found in. Results: 0, 4 when memory runs out, or a failed colour
// conversion's or resize's code.
#pragma once

#include <cstdint>

#include "foundation/ksm_base.h"
#include "foundation/ksm_containers.h"
#include "foundation/ksm_image.h"

namespace FOL {

struct FingerPoint {
  float x;
  float y;
};

// An outline (malloc'd, capacity points), its area as a share of the image and a
// confidence in (0, 1]. Copies get storage of the source's capacity; when that
// allocation fails the copy has no points and count and capacity 0.
struct Finger {
  FingerPoint* points = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  float area = 0.0f;
  float score = 0.0f;

  Finger() = default;
  Finger(const Finger& other);
  Finger& operator=(const Finger& other);
  ~Finger();
  // Appends a point, growing by eight; false when memory runs out.
  bool Append(float x, float y);
};

struct FingerLiklihood {
  float (*probability)(const float* rgbt);
  float threshold;
};

// The regression model in use: red, green, blue (0..255) and texture to a finger
// likelihood (a bias plus seven weighted Gaussian terms, summed in double).
float CalcFingerProbability_rc4800_RGBT_r1_step20_LINEAR_REGRESSION_GK_GEN(const float* rgbt);

// The model with threshold 0.1.
extern const FingerLiklihood kFingerLiklihood;

struct ImageBound {
  int width;
  int height;
  bool IsOnLeftEdge(const ksm_Pos& p) const { return p.x == 0; }
  bool IsOnTopEdge(const ksm_Pos& p) const { return p.y == 0; }
  bool IsOnRightEdge(const ksm_Pos& p) const { return p.x == width - 1; }
  bool IsOnBottomEdge(const ksm_Pos& p) const { return p.y == height - 1; }
  bool IsOnImageEdge(const ksm_Pos& p) const {
    return IsOnLeftEdge(p) || IsOnTopEdge(p) || IsOnRightEdge(p) || IsOnBottomEdge(p);
  }
  bool IsOnSameEdge(const ksm_Pos& a, const ksm_Pos& b) const {
    return (IsOnLeftEdge(a) && IsOnLeftEdge(b)) || (IsOnTopEdge(a) && IsOnTopEdge(b)) ||
           (IsOnRightEdge(a) && IsOnRightEdge(b)) || (IsOnBottomEdge(a) && IsOnBottomEdge(b));
  }
  bool IsInImage(const ksm_Pos& p) const { return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height; }
  bool IsRectInImage(const ksm_Rect& r) const {
    return r.x >= 0 && r.y >= 0 && static_cast<int64_t>(r.x) + r.width - 1 < width &&
           static_cast<int64_t>(r.y) + r.height - 1 < height;
  }
  static bool IsNeighbour8(const ksm_Pos& a, const ksm_Pos& b) {
    const int dx = a.x - b.x, dy = a.y - b.y;
    return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
  }
  // One step along the border: clockwise runs rightwards on the top edge, down the
  // right edge, leftwards on the bottom edge and up the left edge.
  ksm_Pos NextPointOnImageEdgeClockwise(const ksm_Pos& p) const;
  ksm_Pos NextPointOnImageEdgeCounterClockwise(const ksm_Pos& p) const;
};

struct RegionInfo {
  int pixels;
  int left, top, right, bottom;  // pixels on each edge
  bool kept;
  int newLabel;
};

// Per-pixel tables of one image (row-major, width x height).
int CalcTextureTable(const _ksm_Image* rgb, ksmvector<float>& texture);
int CalcFingerTable(const _ksm_Image* rgb, const ksmvector<float>& texture, const FingerLiklihood& likelihood,
                    ksmvector<float>& finger);
int CalcHVEdgeTable(const ksmvector<float>& table, int width, int height, ksmvector<float>& horizontal,
                    ksmvector<float>& vertical);
int CalcEdgeMagTable(const ksmvector<float>& table, int width, int height, ksmvector<float>& magnitude);
// Labels the pixels at or above the threshold into 4-connected components.
int CalcLabeledFingerTable(const ksmvector<float>& finger, int width, int height, float threshold,
                           ksmvector<int>& labels, int& count);
// Keeps the labels that look like a finger entering from the border and renumbers
// them 1, 2, ...; infos gets an all-zero entry 0 and one entry per kept region.
// Returns the number of kept regions, or -1 when memory runs out.
int UpdateLabeledTable(ksmvector<int>& labels, int count, int width, int height, ksmvector<RegionInfo>& infos);
// The boundary of region r from one end of its stretch of border to the other.
int FindContourOfRegion(const ksmvector<int>& labels, int width, int height, int r, const RegionInfo& info,
                        ksmvector<ksm_Pos>& contour);
// Closes an outline along the border clockwise from its last point to its first.
int AppendCornerPointsOnEdge(int width, int height, ksmvector<ksm_Pos>& outline);
float CalcSurroundedArea(const ksmvector<ksm_Pos>& outline);
// 0: drop b; 1: b replaces a; 2: no decision.
int CalcFingerAcceptance(const Finger& a, const Finger& b);

class Snakes {
 public:
  typedef float (*EnergyFunction)(const ksm_Pos& p, int previous, int next, const ksmvector<ksm_Pos>& contour,
                                  void* user);
  int Initialize(int width, int height, const ksmvector<ksm_Pos>& contour, EnergyFunction energy, void* user);
  // Repeats truncate(step, ratio) until it removes nothing.
  void Truncate(int step, float ratio);
  // Passes of updateContour until one moves at most minimumMoves points.
  void UpdateContour(int passes, int minimumMoves);
  const ksmvector<ksm_Pos>& Contour() const { return contour_; }

  int truncate(int step, float ratio);
  int updateContour();
  // The best point near contour[i]; the point itself when nothing scores below
  // the largest float.
  ksm_Pos findBetterPoint(int i);

 private:
  EnergyFunction energy_ = nullptr;
  void* user_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  ksmvector<ksm_Pos> contour_;
};

class Detector {
 public:
  struct FingerStats {
    float meanRed, meanGreen, meanBlue;
    float colorDeviation;
    float meanTexture;
    float textureDeviation;
  };

  Detector() = default;
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // image must be RGB. 0 or 4.
  int DetectInitialRegions(const _ksm_Image* image, const FingerLiklihood& likelihood,
                           ksmvector<ksmvector<ksm_Pos> >& outlines);
  int AdjustContour(const ksmvector<ksm_Pos>& contour, ksmvector<ksm_Pos>& out);
  // 0, 4, or 16 when the drawn outline covers no pixel (the candidate is dropped).
  int CalcFingerStats(const Finger& finger, FingerStats& stats);
  float CalcSnakesError(const ksm_Pos& p, int previous, int next, const ksmvector<ksm_Pos>& contour) const;

  float calcContErrorForSnakes(const ksm_Pos* previous, const ksm_Pos& p, const ksm_Pos* next) const;
  float calcCurveErrorForSnakes(const ksm_Pos* previous, const ksm_Pos& p, const ksm_Pos* next) const;
  float calcImageErrorForSnakes(const ksm_Pos* previous, const ksm_Pos& p, const ksm_Pos* next) const;
  float calcEndsErrorForSnakes(const ksm_Pos*, const ksm_Pos&, const ksm_Pos*) const { return 0.0f; }

  int width() const { return width_; }
  int height() const { return height_; }
  const ksmvector<float>& textureTable() const { return texture_; }
  const ksmvector<float>& fingerTable() const { return finger_; }
  const ksmvector<float>& edgeTable() const { return edge_; }
  const ksmvector<int>& labelTable() const { return labels_; }
  const ksmvector<RegionInfo>& regionInfos() const { return infos_; }
  int regionCount() const { return regions_; }

 private:
  const _ksm_Image* image_ = nullptr;
  ImageBound bound_{-1, -1};
  int width_ = -1;
  int height_ = -1;
  ksmvector<float> texture_;
  ksmvector<float> finger_;
  ksmvector<float> edge_;
  int regions_ = 0;
  ksmvector<int> labels_;
  ksmvector<RegionInfo> infos_;
};

// False for a candidate too busy to be a finger: a mean texture above 13 or a
// colour deviation above 80.
bool IsFingerLike(const Detector::FingerStats& stats);
// Confidence of a candidate from its patch scores (image is the pass's RGB image);
// 0, or 4 when the patch handler cannot be made.
int CalcPatchConfidence(const _ksm_Image* image, const Finger& finger, float& confidence);
// Maps the mean patch score to a confidence in [0, 1].
float ConfidenceFromMeanScore(float mean);

int CalcFingerScore(const _ksm_Image* image, ksmvector<Finger>& fingers, float& score);

}  // namespace FOL
