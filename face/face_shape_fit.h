// The all-parts shape fit: a linear point-distribution model of 55 facial points
// (APSD_FRONTAL, APSD_PROFILE) that turns the independently found points of one face
// into a plausible whole shape. The found points are aligned to the model's mean by a
// similarity transform, projected onto the modes, the mode weights are limited from
// above to +3 sigma, the shape is rebuilt from all modes and mapped back into the face
// by the inverse-direction similarity.
//
// A model can be used mirrored: row j = getMirroredId(i) of the mirrored basis is row
// i of the basis with its x rows negated, and the same for the mean, so a face turned
// to the other side fits with the same tables.
//
// Fit never throws and never replaces the points by a degenerate shape: with fewer
// than 44 model points, a singular system or no memory the list stays as it was.
#pragma once

#include <cstdint>

#include "face/classifier_model.h"
#include "face/face_linear_algebra.h"
#include "face/face_types.h"

// The compiled-in descriptor record; its last field is the owns-tables flag.
typedef APSDShapeModel ShapeModelDescriptor;

class AllPartsProcess {
 public:
  static constexpr int kPointCount = 55;
  // The part ids of the model, in coordinate order: 1 ... 38, 41, 42, 43, 46 ... 59.
  static const int32_t PointIds[kPointCount];

  AllPartsProcess();
  virtual ~AllPartsProcess();
  AllPartsProcess(const AllPartsProcess&) = delete;
  AllPartsProcess& operator=(const AllPartsProcess&) = delete;

  // Copies the descriptor and expands its tables to double, with the mirrored basis
  // and mean. False for a descriptor that is not 55 points with 1 ... 110 modes and
  // all three tables, or when memory runs out.
  bool Init(const ShapeModelDescriptor& model);
  // Fits the list in place (face-box fractions). Points of other ids stay in front.
  void Fit(FacePartPointList& points, bool mirrored) const;

  // Coordinate index of the mirrored point, same axis. An index above 111 prints
  // "ERROR ! AllPartsProcess::getMirroredId()" and gives -1 (the fit never asks).
  static int getMirroredId(int index);
  int CountModelPoints(const FacePartPointList& points) const;
  static void RemoveModelPoints(FacePartPointList& points);

  // Similarity T(y) = (a y.x - b y.y + tx, a y.y + b y.x + ty) minimising
  // sum w_i |X_i - T(Y_i)|^2 over n points (weights = the diagonal of W, or all 1
  // when null). params = (a, b, tx, ty); mapped (2n values) may be null.
  static MatrixStatus AlignSimilarity(const double* target, const double* source, int n, const double* weights,
                                      double params[4], double* mapped);
  static void ApplySimilarity(const double* shape, int n, const double params[4], double* out);

  const DenseMatrix& Basis() const { return basis_; }
  const DenseMatrix& MirroredBasis() const { return mirroredBasis_; }
  const double* Mean() const { return mean_; }
  const double* Eigenvalues() const { return eigenvalues_; }
  const double* MirroredMean() const { return mirroredMean_; }
  int ModeCount() const { return modeCount_; }

 private:
  ShapeModelDescriptor descriptor_;
  DenseMatrix basis_;          // 2N x K
  double mean_[2 * kPointCount] = {};
  DenseMatrix mirroredBasis_;  // 2N x K
  double mirroredMean_[2 * kPointCount] = {};
  double eigenvalues_[2 * kPointCount] = {};  // K of them
  int32_t modeCount_ = 0;
  int32_t pointCount_ = kPointCount;
};
