// The window scanner: slides a classifier tree's window over an image at a series of
// scales and turns accepted windows into candidates, plus the free functions that
// compare, merge, sort and thin out candidate lists.
//
// Windows are read from a skewed column strip: while the column of windows at x is
// scanned, image pixel (r, c) lies at strip position (r * w + c) * b (w the window
// width, b 4 for packed trees, else 1), so moving to the next column writes only the
// new columns. In the packed form byte 0 of a position is the pixel and bytes 1, 2, 3
// the means of the 2x2, 4x4 and 8x8 blocks whose top-left pixel it is.
//
// The scanner trusts its tree to have passed ValidateClassifierTree (the compiled-in
// ones do); trees of more than 91 nodes are never walked. Steps below 1 and scale
// factors outside (0, 1) scan nothing beyond the first level instead of looping.
#pragma once

#include <cstdint>

#include "face/classifier_model.h"
#include "face/face_types.h"

class WindowScanner {
 public:
  WindowScanner() = default;
  ~WindowScanner();
  WindowScanner(const WindowScanner&) = delete;
  WindowScanner& operator=(const WindowScanner&) = delete;

  void SetModel(const ClassifierTree* model);
  bool Reserve(uint32_t maxWidth, uint32_t maxHeight, uint32_t windowWidth);
  void SetRelativeThreshold(float fraction);
  void FreeBuffers();

  void Detect(const uint8_t* image, int width, int height, int stride, float startScale, float scaleFactor,
              float minScale, FaceCandidateList& out);
  void ScanPyramid(const uint8_t* image, int width, int height, int stride, float startScale, float scaleFactor,
                   float minScale, FaceCandidateList& out);
  void ScanAround(const uint8_t* image, int width, int height, int stride, const FaceCandidate& reference,
                  FaceCandidateList& out);
  void ScanColumns(const uint8_t* image, int width, int height, int stride, FaceCandidateList& out);
  // Columns from startX and rows from startY (the shifted window grid of the
  // detector); ScanColumns is this with both starts 0.
  void ScanColumnsFrom(const uint8_t* image, int width, int height, int stride, int startX, int startY,
                       FaceCandidateList& out);
  void ScanColumn(const uint8_t* image, int width, int height, int stride, FaceCandidateList& out, int x, bool first,
                  uint8_t* strip, int startY = 0);
  static void BuildChannels(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride,
                            int newColumns);
  // Walks the tree on a prepared window; poseId -1 and kRejectedScore when rejected.
  void EvaluateTree(const uint8_t* window, int32_t* score, int32_t* poseId) const;
  // A plain window whose rows are windowWidth bytes apart.
  void EvaluateWindow(const uint8_t* window, int32_t* score, int32_t* poseId);
  void ApplyLeafThresholds(FaceCandidateList& list) const;
  int32_t LeafIndexOf(int32_t poseId) const;
  int64_t LeafThreshold(int32_t node) const;
  // Work buffer 0 (level), 1 (quarter) or 2 (strip) holding at least size bytes,
  // grown as the scans grow it; null (capacity 0) when that fails.
  uint8_t* WorkBuffer(int which, uint64_t size);
  // Window size of the tree's first stage; 0 without a tree.
  int WindowWidth() const;
  int WindowHeight() const;
  bool StageHasRejection() const;

  const ClassifierTree* tree = nullptr;
  uint8_t ownsTree = 0;
  int32_t stepX = 2;
  int32_t stepY = 2;
  int32_t mergeMode = 2;
  int32_t threshold = 0;
  uint8_t* levelBuffer = nullptr;
  uint32_t levelCapacity = 0;
  uint8_t* quarterBuffer = nullptr;
  uint32_t quarterCapacity = 0;
  uint8_t* stripBuffer = nullptr;
  uint32_t stripCapacity = 0;
};

bool ExpandedCopy(const FaceCandidate& src, FaceCandidate& dst, float k);
bool ShiftedCopy(const FaceCandidate& src, FaceCandidate& dst, float dx, float dy);
// True when the intersection covers more than t of the smaller box.
bool Overlaps(const FaceCandidate& a, const FaceCandidate& b, float t);
bool WidthsSimilar(const FaceCandidate& a, const FaceCandidate& b);
bool EdgesOutside(const FaceCandidate& a, const FaceCandidate& b);
void MergeDetections(FaceCandidate& candidate, const FaceCandidateList& list, bool includeSelf, float t);
void MergeDetections(FaceCandidateList& list, const FaceCandidateList& other, bool includeSelf, float t);
void RemoveOverlaps(FaceCandidateList& list);
void SortByX(FaceCandidateList& list);
void SortByY(FaceCandidateList& list);
void SortByWidth(FaceCandidateList& list);
void SortByHeight(FaceCandidateList& list);
void SortByPosition(FaceCandidateList& list);
