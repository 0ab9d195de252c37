/*
 * Runs the FeRVL classification as a chain of static steps, and wraps it for patches cut along a
 * finger outline. Classify checks its inputs, copies the pixels into an RGB image and scales that
 * image to the dictionary size. It then passes three vectors down the chain: createPatches fills
 * patches, whitenPatches rewrites them in place, calcDistance turns them into distances,
 * cnvPatchesTo4KFeature pools those into feature, normalize4KFeature standardises it and
 * calcScores appends to the caller's scores. Each step returns 0 or 4, and the first non-zero code
 * stops the chain. FeRVLHandler owns one 10 x 10 patch image, which Initialize must create before
 * EvalImagePatch can turn and score patches in it.
 */
#include "pmlib/fervl.h"

#include <cmath>
#include <new>

#include "foundation/ksm_color.h"
#include "platform/alloc.h"

namespace {

// Work arrays go through the allocation seam so that tests reach the 4 results.
bool Allocate(std::vector<double>& v, size_t n) {
  // The seam lets a test force the failure path. Otherwise assign zero-fills all n entries, which
  // cnvPatchesTo4KFeature relies on because it accumulates with +=.
  if (platform::AllocationShouldFail()) return false;
  try {
    v.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Where one source pixel's bytes sit: its size in bytes and the byte offsets of red, green and
// blue.
struct SourceLayout {
  int bytesPerPixel;
  int r, g, b;
};

// Orders 1 ... 6: RGB, BGR, RGBA, BGRA, ARGB, ABGR.
constexpr SourceLayout kSource[7] = {
    {0, 0, 0, 0}, {3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1},
};

// For the built-in dictionaries (P = 5, S = 2, RW = RH = 10), Dim is 75, and PatchesAcross and
// PatchesDown are (10 - 5) / 2 + 1 = 3 by integer division, so there are 9 patches starting at 0,
// 2 and 4. Pixel column and row 9 fall outside every patch.
uint32_t Dim(const _FeRVLDictionary& d) { return 3 * d.patchSize * d.patchSize; }
uint32_t PatchesAcross(const _FeRVLDictionary& d) { return (d.resizedWidth - d.patchSize) / d.patchStep + 1; }
uint32_t PatchesDown(const _FeRVLDictionary& d) { return (d.resizedHeight - d.patchSize) / d.patchStep + 1; }

}  // namespace

int FeRVL::checkImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride) {
  // Width is in pixels and stride in bytes, so this only rejects the plainest short rows;
  // setRgbColorOrderedBuffToImage checks the full row size once the pixel size is known.
  if (pixels == nullptr || width == 0 || height == 0 || stride == 0 || width > stride) return 3;
  return 0;
}

int FeRVL::checkDictionary(const _FeRVLDictionary* d) {
  if (d == nullptr) return 2;
  // A zero patch size or step would break the patch grid arithmetic, and a patch larger than the
  // scaled image would make RW - P wrap around as unsigned.
  if (d->resizedWidth == 0 || d->resizedHeight == 0 || d->patchSize == 0 || d->patchStep == 0) return 3;
  if (d->patchSize > d->resizedWidth || d->patchSize > d->resizedHeight || d->patchStep > d->resizedWidth ||
      d->patchStep > d->resizedHeight) {
    return 3;
  }
  // A dictionary without its tables cannot be used either.
  if (d->numClasses == 0 || d->numCentroids == 0 || d->centroids == nullptr || d->weights == nullptr ||
      d->whiteningMean == nullptr || d->whiteningMatrix == nullptr || d->featureMean == nullptr ||
      d->featureScale == nullptr) {
    return 3;
  }
  return 0;
}

int FeRVL::setRgbColorOrderedBuffToImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                         _ksm_PixelOrder order, _ksm_Image* rgb) {
  // The destination must already be an RGB image of exactly width x height; it is not created
  // here.
  if (rgb == nullptr || pixels == nullptr || rgb->order != KSM_ORDER_RGB) return 3;
  if (rgb->width != static_cast<int32_t>(width) || rgb->height != static_cast<int32_t>(height)) return 3;
  if (order < KSM_ORDER_RGB || order > KSM_ORDER_ABGR) return 3;
  // The range check above keeps order away from entry 0 of kSource, which describes no pixel
  // layout.
  const SourceLayout& s = kSource[order];
  // Rows must not overlap: each holds width whole pixels.
  if (uint64_t{width} * s.bytesPerPixel > stride) return 3;
  for (uint32_t y = 0; y < height; ++y) {
    // Source rows are stepped by the caller's stride, while destination rows come from the image
    // itself, so the two strides may differ.
    const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
    uint8_t* dst = KsiuGetPointer(rgb, 0, static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x, src += s.bytesPerPixel, dst += 3) {
      // Only three bytes are read per pixel; an alpha byte is stepped over through bytesPerPixel.
      dst[0] = src[s.r];
      dst[1] = src[s.g];
      dst[2] = src[s.b];
    }
  }
  return 0;
}

int FeRVL::createPatches(const _ksm_Image* scaled, const _FeRVLDictionary& d, std::vector<double>& patches) {
  // Patch (px, py) starts at pixel (px S, py S). Patch vectors are stored in row-major patch
  // order, and cnvPatchesTo4KFeature relies on that order to find each patch's quadrant.
  const uint32_t p = d.patchSize, dim = Dim(d), nx = PatchesAcross(d), ny = PatchesDown(d);
  if (!Allocate(patches, static_cast<size_t>(nx) * ny * dim)) return 4;
  for (uint32_t py = 0; py < ny; ++py) {
    for (uint32_t px = 0; px < nx; ++px) {
      double* v = &patches[(static_cast<size_t>(py) * nx + px) * dim];
      for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t y = 0; y < p; ++y) {
          const uint8_t* row =
              KsiuGetConstPointer(scaled, static_cast<int>(px * d.patchStep), static_cast<int>(py * d.patchStep + y));
          // row[x * 3 + c] assumes three bytes per pixel, which holds for the RGB image Classify
          // creates.
          for (uint32_t x = 0; x < p; ++x) v[c * p * p + y * p + x] = row[x * 3 + c];
        }
      }
      double mean = 0.0;
      for (uint32_t i = 0; i < dim; ++i) mean += v[i];
      mean /= dim;
      double var = 0.0;
      for (uint32_t i = 0; i < dim; ++i) var += (v[i] - mean) * (v[i] - mean);
      // This is the sample variance of the 3 P^2 values plus 10; dim is at least 3, so dim - 1 is
      // never 0. The 10 keeps flat patches from being magnified: a uniform patch has variance 0,
      // and each value becomes 0 / sqrt(10) = 0.
      var = var / (dim - 1) + 10.0;
      const double scale = std::sqrt(var);
      for (uint32_t i = 0; i < dim; ++i) v[i] = (v[i] - mean) / scale;
    }
  }
  return 0;
}

int FeRVL::whitenPatches(const _FeRVLDictionary& d, std::vector<double>& patches) {
  const uint32_t dim = Dim(d);
  // Whitening happens in place, so x keeps the centred copy: each v[j] is overwritten while later
  // rows of the matrix still need the original values.
  std::vector<double> x;
  if (!Allocate(x, dim)) return 4;
  const size_t n = patches.size() / dim;
  for (size_t k = 0; k < n; ++k) {
    double* v = &patches[k * dim];
    for (uint32_t i = 0; i < dim; ++i) x[i] = v[i] - d.whiteningMean[i];
    for (uint32_t j = 0; j < dim; ++j) {
      const double* m = d.whiteningMatrix[j];
      double s = 0.0;
      for (uint32_t i = 0; i < dim; ++i) s += m[i] * x[i];
      v[j] = s;
    }
  }
  return 0;
}

int FeRVL::calcDistance(const std::vector<double>& patches, const _FeRVLDictionary& d,
                        std::vector<double>& distances) {
  const uint32_t dim = Dim(d), k = d.numCentroids;
  const size_t n = patches.size() / dim;
  if (!Allocate(distances, n * k)) return 4;
  for (size_t i = 0; i < n; ++i) {
    const double* x = &patches[i * dim];
    double xx = 0.0;
    for (uint32_t e = 0; e < dim; ++e) xx += x[e] * x[e];
    for (uint32_t c = 0; c < k; ++c) {
      const double* centroid = d.centroids[c];
      double xc = 0.0, cc = 0.0;
      for (uint32_t e = 0; e < dim; ++e) {
        xc += x[e] * centroid[e];
        cc += centroid[e] * centroid[e];
      }
      // This is the squared distance by expansion, |x|^2 - 2 x.c + |c|^2. Rounding can push it
      // slightly below zero for a patch equal to a centroid, so it is clamped before the square
      // root.
      const double sq = xx - 2.0 * xc + cc;
      distances[i * k + c] = std::sqrt(sq > 0.0 ? sq : 0.0);
    }
  }
  return 0;
}

int FeRVL::cnvPatchesTo4KFeature(const std::vector<double>& distances, const _FeRVLDictionary& d,
                                 std::vector<double>& feature) {
  const uint32_t k = d.numCentroids, nx = PatchesAcross(d), ny = PatchesDown(d);
  if (!Allocate(feature, 4 * static_cast<size_t>(k) + 1)) return 4;
  // This is the quadrant split. With nx = 3, hx = 2, so patch columns 0 and 1 go to the left half
  // and column 2 to the right; a middle row or column of an odd count joins the first half.
  const uint32_t hx = (nx + 1) / 2, hy = (ny + 1) / 2;
  for (uint32_t py = 0; py < ny; ++py) {
    for (uint32_t px = 0; px < nx; ++px) {
      const double* dist = &distances[(static_cast<size_t>(py) * nx + px) * k];
      double mean = 0.0;
      for (uint32_t c = 0; c < k; ++c) mean += dist[c];
      mean /= k;
      // Block 0 is top-left, 1 top-right, 2 bottom-left and 3 bottom-right; block b occupies
      // feature[b K] to feature[b K + K - 1].
      const uint32_t block = (px < hx ? 0 : 1) + (py < hy ? 0 : 2);
      double* f = &feature[static_cast<size_t>(block) * k];
      for (uint32_t c = 0; c < k; ++c) {
        // This is the triangle activation: a centroid scores only when the patch is closer to it
        // than to the average centroid. Example: distances 2, 4 and 6 give a mean of 4 and
        // activations 2, 0 and 0.
        const double a = mean - dist[c];
        f[c] += a > 0.0 ? a : 0.0;
      }
    }
  }
  return 0;
}

int FeRVL::normalize4KFeature(const _FeRVLDictionary& d, std::vector<double>& feature) {
  // Precondition: feature holds 4K + 1 entries, as allocated by cnvPatchesTo4KFeature.
  const size_t n = 4 * static_cast<size_t>(d.numCentroids);
  for (size_t i = 0; i < n; ++i) feature[i] = (feature[i] - d.featureMean[i]) / d.featureScale[i];
  // The last entry is the constant input that pairs with each class's bias weight.
  feature[n] = 1.0;
  return 0;
}

int FeRVL::calcScores(const std::vector<double>& feature, const _FeRVLDictionary& d, std::vector<double>& scores) {
  if (platform::AllocationShouldFail()) return 4;
  try {
    // Reserving first means the push_back calls below cannot throw. Scores are appended, so any
    // earlier contents of the caller's vector stay in front.
    scores.reserve(scores.size() + d.numClasses);
  } catch (const std::bad_alloc&) {
    return 4;
  }
  for (uint32_t c = 0; c < d.numClasses; ++c) {
    const double* w = d.weights[c];
    double s = 0.0;
    // The dot product runs over all 4K + 1 entries, so the bias weight enters through the constant
    // 1.0.
    for (size_t i = 0; i < feature.size(); ++i) s += feature[i] * w[i];
    scores.push_back(s);
  }
  return 0;
}

int FeRVL::Classify(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, _ksm_PixelOrder order,
                    const _FeRVLDictionary* dictionary, std::vector<double>& scores) {
  int result = checkImage(pixels, width, height, stride);
  if (result != 0) return result;
  result = checkDictionary(dictionary);
  if (result != 0) return result;
  if (order < KSM_ORDER_RGB || order > KSM_ORDER_ABGR) return 3;
  // Both sizes must fit the int arguments of KsiuCreate and the int32_t comparisons in
  // setRgbColorOrderedBuffToImage.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 3;
  const _FeRVLDictionary& d = *dictionary;
  _ksm_Image* rgb = KsiuCreate(static_cast<int>(width), static_cast<int>(height), KSM_ORDER_RGB);
  if (rgb == nullptr) return 4;
  result = setRgbColorOrderedBuffToImage(pixels, width, height, stride, order, rgb);
  if (result != 0) {
    KsiuDispose(&rgb);
    return result;
  }
  _ksm_Image* scaled =
      KsiuCreate(static_cast<int>(d.resizedWidth), static_cast<int>(d.resizedHeight), KSM_ORDER_RGB);
  if (scaled == nullptr) {
    KsiuDispose(&rgb);
    return 4;
  }
  // Both images are valid here, so the only way the resize fails is an intermediate
  // image it could not allocate.
  result = KsiuResize(rgb, scaled) == 0 ? 0 : 4;
  KsiuDispose(&rgb);
  std::vector<double> patches, distances, feature;
  // Each step runs only while result is still 0. The vectors are released on return whichever step
  // failed, and scaled is disposed on every path.
  if (result == 0) result = createPatches(scaled, d, patches);
  if (result == 0) result = whitenPatches(d, patches);
  if (result == 0) result = calcDistance(patches, d, distances);
  if (result == 0) result = cnvPatchesTo4KFeature(distances, d, feature);
  if (result == 0) result = normalize4KFeature(d, feature);
  if (result == 0) result = calcScores(feature, d, scores);
  KsiuDispose(&scaled);
  return result;
}

int FeRVLClassify(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, _ksm_PixelOrder order,
                  const _FeRVLDictionary* dictionary, std::vector<double>& scores) {
  // The object is created through the platform seam, and a null result is reported as 4.
  FeRVL* classifier = platform::New<FeRVL>();
  if (classifier == nullptr) return 4;
  const int result = classifier->Classify(pixels, width, height, stride, order, dictionary, scores);
  delete classifier;
  return result;
}

namespace FOL {

int FeRVLHandler::Initialize() {
  // Finalize runs first, so calling Initialize again disposes the previous patch image before
  // creating a new one.
  Finalize();
  patch_ = KsiuCreate(10, 10, KSM_ORDER_RGB);
  return patch_ == nullptr ? 4 : 0;
}

void FeRVLHandler::Finalize() { KsiuDispose(&patch_); }

int FeRVLHandler::preparePatchForPattern(const _ksm_Image* image, const ksm_Rect& rect, FingerPattern pattern,
                                         _ksm_Image* patch) {
  if (image == nullptr || patch == nullptr) return 3;
  // A view of the rectangle over the image's own rows; no allocation, so the turn
  // below cannot fail for lack of memory.
  _ksm_Image view = *image;
  // The view keeps the source's stride, order and pixel size, so stepping rows still walks the
  // source image. Precondition: rect lies inside image, which is not checked here.
  view.data = const_cast<uint8_t*>(KsiuGetConstPointer(image, rect.x, rect.y));
  view.width = rect.width;
  view.height = rect.height;
  view.ownsData = 0;
  // The turn for each pattern follows the list at FingerPattern; patterns 0 and 4 fall through to
  // the plain copy.
  switch (pattern) {
    case kPattern3:
    case kPattern5:
      return KsiuRotate180(&view, patch);
    case kPattern2:
    case kPattern6:
      return KsiuRotateRight(&view, patch);
    case kPattern1:
    case kPattern7:
      return KsiuRotateLeft(&view, patch);
    default:
      return KsiuCopy(&view, patch);
  }
}

namespace {
float FirstScore(const _ksm_Image* patch, const _FeRVLDictionary* dictionary) {
  std::vector<double> scores;
  // -3.4028235e38 is the lowest float, so a failed patch ranks below any real score.
  if (patch == nullptr) return -3.4028235e38f;
  const int result = FeRVLClassify(patch->data, static_cast<uint32_t>(patch->width),
                                   static_cast<uint32_t>(patch->height), static_cast<uint32_t>(patch->stride),
                                   patch->order, dictionary, scores);
  if (result != 0 || scores.empty()) return -3.4028235e38f;
  // Class 0 is the finger class of the built-in dictionaries.
  return static_cast<float>(scores[0]);
}
}  // namespace

float FeRVLHandler::evalImageForDiag(const _ksm_Image* patch) { return FirstScore(patch, &FERVL_DICTIONARY_DIAG); }

float FeRVLHandler::evalImageForHalf(const _ksm_Image* patch) { return FirstScore(patch, &FERVL_DICTIONARY_HALF); }

float FeRVLHandler::EvalImagePatch(const _ksm_Image* image, const ksm_Rect& rect, FingerPattern pattern) {
  preparePatchForPattern(image, rect, pattern, patch_);
  // Patterns 0 to 3 are the diagonal directions and use FERVL_DICTIONARY_DIAG; patterns 4 to 7 use
  // FERVL_DICTIONARY_HALF.
  return pattern <= kPattern3 ? evalImageForDiag(patch_) : evalImageForHalf(patch_);
}

}  // namespace FOL
