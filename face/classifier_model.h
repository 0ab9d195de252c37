// Model records of the face engine: classifier trees of weak-learner stages (face
// detection dictionaries, attribute views, part detectors), attribute and part-search
// models, shape descriptors, and the piecewise-linear score calibration.
//
// Tree walk (see WindowScanner::EvaluateTree): the root's learner starts from 0; a
// child starts from its parent's score unless its restartScore is 1; a rejected node
// stops its branch; a child whose score is below a sibling's plus its margin is not
// followed; the walk ends at a leaf, whose score and poseId are the result. A leaf's
// acceptance threshold is its learner's finalThreshold plus its stage bias.
#pragma once

#include <cstdint>

#include "face/weak_learner.h"

struct ClassifierTreeNode {
  int32_t index;
  int32_t poseId;
  int32_t parent;  // -1 for the root
  int32_t childCount;
  const int32_t* children;
  const int32_t* childMargins;
  uint8_t restartScore;
};

struct LearnerStage {
  int32_t learnerKind;
  int32_t windowHeight;
  int32_t windowWidth;
  int32_t nodeCount;
  WeakLearner* learner;
  int32_t bias;
};

struct ClassifierTree {
  int32_t nodeCount;
  const ClassifierTreeNode* nodes;
  const LearnerStage* stages;
  int32_t scoreScale;
  int32_t defaultThreshold;
  int32_t packedFeatures;  // 1: packed four-channel window, 0: plain window
};

// Maps a raw score to 0 ... 100 through strictly increasing points.
class ScoreCalibration {
 public:
  ScoreCalibration() : count(0), xs(nullptr), ys(nullptr), owns(false) {}
  ScoreCalibration(uint32_t count, const float* xs, const float* ys) : count(count), xs(xs), ys(ys), owns(false) {}
  ScoreCalibration(const ScoreCalibration& other);
  ScoreCalibration& operator=(const ScoreCalibration& other);
  ~ScoreCalibration();
  float map(float x) const;
  // A calibration that owns copies of the points (count 0 when out of memory).
  static ScoreCalibration Owning(uint32_t count, const float* xs, const float* ys);

  uint32_t count;
  const float* xs;
  const float* ys;
  bool owns;

 private:
  void CopyFrom(const ScoreCalibration& other);
  void Release();
};

struct AttributeViewModel {
  int32_t attributeKind;
  int32_t windowWidth;
  int32_t windowHeight;
  int32_t warpMethod;
  float yawMin, yawMax, pitchMin, pitchMax;  // yawMin <= yaw < yawMax, same for pitch
  ClassifierTree tree;
  ScoreCalibration calibration;
};

struct MultiViewModel {
  int32_t viewCount;
  AttributeViewModel* views;
};

struct PartDetectorEntry {
  int32_t partId;
  float yawMin, yawMax, pitchMin, pitchMax;  // inclusive
  float anchorRegionX, anchorRegionY, anchorRegionW, anchorRegionH;
  float anchorX, anchorY;
  float scanSetting1, scanSetting2, windowScale;
  int32_t scanMode;
  ClassifierTree model;
};

struct PartSearchModel {
  int32_t windowWidth;
  int32_t windowHeight;
  int32_t entryCount;
  PartDetectorEntry* entries;
  float frameOffsetX, frameOffsetY;
  float frameScaleW, frameScaleH;
  int32_t boundaryCount;
  const float* boundaries;
  float blendTolerance;
};

// Point-distribution shape model of the all-parts fitter.
struct APSDShapeModel {
  int32_t modeCount;
  int32_t pointCount;
  const float* basis;       // 2 * pointCount rows of modeCount: one row per coordinate
  const float* meanShape;   // 2 * pointCount, x and y interleaved
  const float* eigenvalues; // modeCount, descending
  int32_t reserved;
};

// Frees a tree assembled at run time: child and margin arrays, nodes, learners,
// stages. Null arrays are skipped; the tree record itself is the caller's.
void DestroyClassifierTree(ClassifierTree* tree);

// row * side + (side - 1 - column).
uint16_t MirrorPixelIndex(uint16_t offset, int side);
// The block of width 1, 2, 4, 8 (channel 0 ... 3) at column mirrors to the block at
// side - column - width.
uint16_t MirrorPackedPixelIndex(uint16_t offset, int side);
// Rewrites every offset pair of every node of every stage to its left-right mirror
// (side = stage 0's window width). A table shared by two stages is mirrored once.
void MirrorClassifierTree(ClassifierTree* tree);
