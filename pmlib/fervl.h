// FeRVL patch classifier: a single-layer learned feature and a linear classifier
// over a small colour image.
//
// The image is scaled to the dictionary's RW x RH, cut into P x P patches S pixels
// apart, each patch normalised (mean removed, divided by sqrt(sample variance + 10))
// and whitened (ZCA), encoded against K centroids with the triangle activation
// max(mean distance - distance, 0), summed over the four quadrants into a 4K
// feature, standardised, and scored by one weight vector (4K weights and a bias) per
// class. A patch vector holds the P x P values of red row by row, then green, then
// blue.
//
// Results: 0; 2 for a null dictionary; 3 for a bad image, dictionary or pixel order;
// 4 when memory runs out; or a failed resize's code.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ksm_base.h"
#include "foundation/ksm_image.h"

struct _FeRVLDictionary {
  uint32_t numClasses;        // C
  uint32_t numCentroids;      // K
  uint32_t patchDimension;    // 3 P^2, informative only
  uint32_t resizedWidth;      // RW
  uint32_t resizedHeight;     // RH
  uint32_t patchSize;         // P
  uint32_t patchStep;         // S
  const double* const* centroids;        // K rows of 3 P^2
  const double* const* weights;          // C rows of 4K + 1 (the last is the bias weight)
  const double* whiteningMean;           // 3 P^2
  const double* const* whiteningMatrix;  // 3 P^2 rows of 3 P^2
  const double* featureMean;             // 4K
  const double* featureScale;            // 4K
};

// Built-in dictionaries (C = 2, K = 200, RW = RH = 10, P = 5, S = 2; class 0 =
// finger, class 1 its negative): outlines running along a diagonal and along an axis.
extern const _FeRVLDictionary FERVL_DICTIONARY_DIAG;
extern const _FeRVLDictionary FERVL_DICTIONARY_HALF;

class FeRVL {
 public:
  FeRVL() = default;
  ~FeRVL() = default;

  // Appends one score per class, in class order.
  int Classify(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, _ksm_PixelOrder order,
               const _FeRVLDictionary* dictionary, std::vector<double>& scores);

  static int checkImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride);
  static int checkDictionary(const _FeRVLDictionary* dictionary);
  // Copies orders 1 (RGB) ... 6 (ABGR) into an RGB image of the same size.
  static int setRgbColorOrderedBuffToImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                           _ksm_PixelOrder order, _ksm_Image* rgb);

  // The steps, exposed so that tests can follow a classification through them.
  // patches: N rows of 3 P^2; distances: N rows of K; feature: 4K + 1.
  static int createPatches(const _ksm_Image* scaled, const _FeRVLDictionary& d, std::vector<double>& patches);
  static int whitenPatches(const _FeRVLDictionary& d, std::vector<double>& patches);
  static int calcDistance(const std::vector<double>& patches, const _FeRVLDictionary& d,
                          std::vector<double>& distances);
  static int cnvPatchesTo4KFeature(const std::vector<double>& distances, const _FeRVLDictionary& d,
                                   std::vector<double>& feature);
  static int normalize4KFeature(const _FeRVLDictionary& d, std::vector<double>& feature);
  static int calcScores(const std::vector<double>& feature, const _FeRVLDictionary& d, std::vector<double>& scores);
};

int FeRVLClassify(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, _ksm_PixelOrder order,
                  const _FeRVLDictionary* dictionary, std::vector<double>& scores);

namespace FOL {

// Scores 10 x 10 patches cut along a finger outline, each first turned into its
// dictionary's canonical direction.
class FeRVLHandler {
 public:
  // 0 ... 3 diagonal directions (FERVL_DICTIONARY_DIAG), 4 ... 7 axis directions
  // (FERVL_DICTIONARY_HALF). 0 and 4 need no turn, 3 and 5 a half turn, 2 and 6 a
  // quarter turn clockwise, 1 and 7 a quarter turn counter-clockwise.
  enum FingerPattern { kPattern0 = 0, kPattern1, kPattern2, kPattern3, kPattern4, kPattern5, kPattern6, kPattern7 };

  FeRVLHandler() = default;
  ~FeRVLHandler() { Finalize(); }
  FeRVLHandler(const FeRVLHandler&) = delete;
  FeRVLHandler& operator=(const FeRVLHandler&) = delete;

  // Makes the 10 x 10 RGB patch image: 0, or 4.
  int Initialize();
  void Finalize();
  // The class-0 score of the patch at rect (10 x 10, inside image); -3.4028235e38
  // when the classification fails.
  float EvalImagePatch(const _ksm_Image* image, const ksm_Rect& rect, FingerPattern pattern);

  int preparePatchForPattern(const _ksm_Image* image, const ksm_Rect& rect, FingerPattern pattern,
                             _ksm_Image* patch);
  float evalImageForDiag(const _ksm_Image* patch);
  float evalImageForHalf(const _ksm_Image* patch);
  const _ksm_Image* patch() const { return patch_; }

 private:
  _ksm_Image* patch_ = nullptr;
};

}  // namespace FOL
