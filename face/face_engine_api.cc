/*
 * Exposes the engine through C entry points on an opaque handle that is a FaceEngineContext
 * pointer. Most calls check their arguments before touching the handle (kBadArgument), hold the
 * handle's lock for the rest of the call (kLocked when it cannot be taken), check for the
 * component they need (kMissing), and run it. Image calls go through RunOnImage, which prepares
 * the gray input, and for detection the shrunk one, then releases it afterwards only when
 * PrepareInput returned 0. Result arrays are freed with delete[] by FreeAreas.
 */
#include "face/face_engine_api.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "face/face_attribute_classifier.h"
#include "face/face_detector.h"
#include "face/face_engine_context.h"
#include "face/face_parts_locator.h"
#include "face/face_subject_clusterer.h"
#include "face/face_vector_maker.h"
#include "face/gray_image.h"
#include "platform/alloc.h"

namespace {

// Codes returned to callers. DIvuzAvoz_GetFacialSubjectOfImageEx also passes the clusterer's own
// return value through unchanged as a result.
enum : DIvuzAvoz_Result {
  kOk = 0,
  kFailed = 1,
  kBadArgument = 3,
  kNoImage = 4,
  kLocked = 6,
  kMissing = 7,
  kAlreadySet = 9,
  kNotSupported = 13,
};

// The handle is the context pointer itself, so no lookup is made.
FaceEngineContext* ContextOf(DIvuzAvoz_Handle h) { return reinterpret_cast<FaceEngineContext*>(h); }

// Holds a handle's lock for the body of a call.
class HandleLock {
 public:
  // The lock is tried once on construction. The destructor unlocks only if it was held, so a call
  // that fails to lock never unlocks.
  explicit HandleLock(FaceEngineContext* c) : context_(c), held_(c->Lock()) {}
  ~HandleLock() {
    if (held_) context_->Unlock();
  }
  bool held() const { return held_; }

 private:
  FaceEngineContext* context_;
  bool held_;
};

// The input of one image call: prepared on entry, released on exit when made fresh.
class PreparedInput {
 public:
  // PrepareInput's result decides the lifetime: 0 means input made for this call, which the
  // destructor releases; a positive value leaves the input prepared in the context; a negative
  // value fails. shrunk is requested only when wantShrunk.
  PreparedInput(FaceEngineContext* c, const uint8_t* pixels, uint32_t width, uint32_t height,
                KFace_InputColorMode mode, int32_t stride, bool wantShrunk)
      : context_(c) {
    state_ = c->PrepareInput(pixels, &gray, wantShrunk ? &shrunk : nullptr, width, height, mode, stride);
  }
  ~PreparedInput() {
    if (state_ == 0) context_->ReleaseInput();
  }
  bool ok() const { return state_ >= 0; }
  GrayImageBuffer* gray = nullptr;
  GrayImageBuffer* shrunk = nullptr;

 private:
  FaceEngineContext* context_;
  int state_;
};

// Every float field, the three angles included, must be neither NaN nor infinite.
bool BoxFinite(const KFace_areaInfo& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         std::isfinite(f.roll) && std::isfinite(f.pitch) && std::isfinite(f.yaw);
}

// A face array the engine may read: its count has records, and every box is finite.
bool FacesReadable(const KFace_faceAreaArray& a) {
  // A positive count with null areas is refused before any record is read.
  if (a.count > 0 && a.areas == nullptr) return false;
  for (uint32_t i = 0; i < a.count; ++i) {
    if (!BoxFinite(a.areas[i])) return false;
  }
  return true;
}

// The array must have come from new[]. Resetting count makes it read as empty afterwards.
void FreeAreas(KFace_faceAreaArray* a) {
  delete[] a->areas;
  a->areas = nullptr;
  a->count = 0;
}

// The body of an image call whose arguments have passed: under the handle's lock,
// with `emptied` (when given) freed first, kMissing unless ready(*c), kNoImage when
// the input cannot be prepared (shrunk too when wantShrunk), else what run says.
template <typename Ready, typename Run>
DIvuzAvoz_Result RunOnImage(DIvuzAvoz_Handle handle, const uint8_t* pixels, uint32_t width, uint32_t height,
                            KFace_InputColorMode mode, int32_t stride, bool wantShrunk, KFace_faceAreaArray* emptied,
                            Ready ready, Run run) {
  // The order matters. emptied is freed under the lock but before the readiness check, so out is
  // empty even on kMissing or kNoImage. input is destroyed before lock, the reverse of
  // construction, so the input is released while the lock is still held.
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (emptied != nullptr) FreeAreas(emptied);
  if (!ready(*c)) return kMissing;
  PreparedInput input(c, pixels, width, height, mode, stride, wantShrunk);
  if (!input.ok()) return kNoImage;
  return run(*c, input) ? kOk : kFailed;
}

// Constant from load on: rewriting them per call from handles on several threads
// would race.
constexpr KFace_verInfo kLibVersion = {"DIvuzAvoz", "4.6.7.0810"};
constexpr KFace_verInfo kKFaceVersion = {"DIvuzAvoz", "4.6.7.0810"};

}  // namespace

// ---------------------------------------------------------------------------------
// Handle

DIvuzAvoz_Result DIvuzAvoz_Initialize(DIvuzAvoz_Handle* out) {
  // A failed allocation returns kNoImage and leaves *out untouched. A failed Initialize is torn
  // down with true before delete, and *out is nulled.
  if (out == nullptr) return kBadArgument;
  FaceEngineContext* c = platform::New<FaceEngineContext>();
  if (c == nullptr) return kNoImage;
  const int r = c->Initialize();
  if (r != 0) {
    c->Teardown(true);
    delete c;
    *out = nullptr;
    return kMissing;
  }
  *out = reinterpret_cast<DIvuzAvoz_Handle>(c);
  return kOk;
}

DIvuzAvoz_Result DIvuzAvoz_Finalize(DIvuzAvoz_Handle* inout) {
  if (inout == nullptr || *inout == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(*inout);
  // When Teardown refuses, the context is kept and *inout still holds the handle.
  if (c->Teardown(false) != 0) return kLocked;
  delete c;
  *inout = nullptr;
  return kOk;
}

DIvuzAvoz_Result DIvuzAvoz_GetEngineConfig(KFace_engineConfig* out, DIvuzAvoz_Handle handle) {
  if (out == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  // A false from GetConfig is reported as kFailed.
  return c->GetConfig(*out) ? kOk : kFailed;
}

DIvuzAvoz_Result DIvuzAvoz_SetEngineConfig(const KFace_engineConfig* config, DIvuzAvoz_Handle handle) {
  if (config == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  return c->SetConfig(*config) ? kOk : kFailed;
}

DIvuzAvoz_Result DIvuzAvoz_GetEngineConfigLayers(KFace_engineConfigLayer** out, uint32_t* count,
                                                 DIvuzAvoz_Handle handle) {
  if (out == nullptr || count == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->detector == nullptr) return kMissing;
  // On failure both outputs are zeroed so the caller sees an empty result.
  if (!c->detector->GetLayers(out, count)) {
    *out = nullptr;
    *count = 0;
    return kFailed;
  }
  return kOk;
}

DIvuzAvoz_Result DIvuzAvoz_SetEngineConfigLayers(const KFace_engineConfigLayer* layers, uint32_t count,
                                                 DIvuzAvoz_Handle handle) {
  if (handle == nullptr || (layers == nullptr && count > 0)) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->detector == nullptr) return kMissing;
  // A zero count succeeds without calling SetLayers, so the layers stay as they were.
  if (count == 0) return kOk;
  return c->detector->SetLayers(layers, count) ? kOk : kFailed;
}

// Prepares the gray input under the lock and leaves it in the context, since no PreparedInput
// wraps it. DisposeCacheBuffer releases it with ReleaseInput. The gray pointer is not used
// afterwards.
DIvuzAvoz_Result DIvuzAvoz_CreateCacheBuffer(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             KFace_InputColorMode mode, int32_t stride, DIvuzAvoz_Handle handle) {
  if (pixels == nullptr || handle == nullptr || stride == 0) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  GrayImageBuffer* gray = nullptr;
  return c->PrepareInput(pixels, &gray, nullptr, width, height, mode, stride) >= 0 ? kOk : kNoImage;
}

DIvuzAvoz_Result DIvuzAvoz_DisposeCacheBuffer(DIvuzAvoz_Handle handle) {
  if (handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  c->ReleaseInput();
  return kOk;
}

// ---------------------------------------------------------------------------------
// Detection

DIvuzAvoz_Result DIvuzAvoz_DetectFace(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                      int32_t stride, KFace_faceAreaArray* out, DIvuzAvoz_Handle handle) {
  // out is freed inside RunOnImage before DetectFull fills it from both the shrunk and gray
  // inputs.
  if (pixels == nullptr || out == nullptr || handle == nullptr || stride == 0) return kBadArgument;
  return RunOnImage(handle, pixels, width, height, mode, stride, true, out,
                    [](const FaceEngineContext& c) { return c.detector != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      return c.detector->DetectFull(in.shrunk, in.gray, out);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_DetectFaceLocal(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           KFace_InputColorMode mode, int32_t stride,
                                           const KFace_faceAreaArray* regions, KFace_faceAreaArray* out,
                                           DIvuzAvoz_Handle handle) {
  // Local detection needs at least one readable region.
  if (pixels == nullptr || out == nullptr || handle == nullptr || stride == 0 || regions == nullptr ||
      regions->count == 0 || !FacesReadable(*regions)) {
    return kBadArgument;
  }
  return RunOnImage(handle, pixels, width, height, mode, stride, true, out,
                    [](const FaceEngineContext& c) { return c.detector != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      return c.detector->DetectLocal(in.shrunk, in.gray, *regions, out);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_DetectFaceSpatial(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             KFace_InputColorMode mode, int32_t stride, KFace_areaArray areas,
                                             KFace_faceAreaArray* out, DIvuzAvoz_Handle handle) {
  if (pixels == nullptr || out == nullptr || handle == nullptr || stride == 0) return kBadArgument;
  // Each area is four floats.
  if (areas.count > 0 && areas.areas == nullptr) return kBadArgument;
  const float* values = static_cast<const float*>(areas.areas);
  // The index is 64-bit so count * 4 cannot wrap; count 2^30 gives 2^32. Every value must be
  // finite.
  for (uint64_t i = 0; i < static_cast<uint64_t>(areas.count) * 4; ++i) {
    if (!std::isfinite(values[i])) return kBadArgument;
  }
  return RunOnImage(handle, pixels, width, height, mode, stride, true, out,
                    [](const FaceEngineContext& c) { return c.detector != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      return c.detector->DetectSpatial(in.shrunk, in.gray, areas, out);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_DetectFaceReferred(const uint8_t* pixels, uint32_t width, uint32_t height,
                                              KFace_InputColorMode mode, int32_t stride,
                                              const KFace_faceAreaArray* ref, KFace_faceAreaArray* out,
                                              DIvuzAvoz_Handle handle) {
  if (pixels == nullptr || ref == nullptr || out == nullptr || handle == nullptr || stride == 0 || ref->count == 0 ||
      !FacesReadable(*ref)) {
    return kBadArgument;
  }
  // Only gray input is accepted. PrepareInput is bypassed, and the caller's pixels go straight to
  // DetectReferred after out is freed under the lock.
  if (mode != KFACE_COLOR_GRAY) return kNotSupported;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  FreeAreas(out);
  if (c->detector == nullptr) return kMissing;
  return c->detector->DetectReferred(pixels, width, height, stride, *ref, out) ? kOk : kFailed;
}

DIvuzAvoz_Result DIvuzAvoz_ReleaseArrayMadeByDetectFace(KFace_faceAreaArray* array, DIvuzAvoz_Handle handle) {
  // A zero count with non-null areas is refused. A null areas pointer with any count passes to
  // FreeAreas.
  if (array == nullptr || handle == nullptr || (array->count == 0 && array->areas != nullptr)) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->detector == nullptr) return kMissing;
  FreeAreas(array);
  return kOk;
}

// ---------------------------------------------------------------------------------
// Parts and attributes

DIvuzAvoz_Result DIvuzAvoz_PartsLocate(const uint8_t* pixels, uint32_t width, uint32_t height,
                                       KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray* faces,
                                       DIvuzAvoz_Handle handle) {
  // Needs at least one face. Only the gray input is prepared, not the shrunk one.
  if (pixels == nullptr || handle == nullptr || faces == nullptr || stride == 0 || faces->count == 0 ||
      !FacesReadable(*faces)) {
    return kBadArgument;
  }
  return RunOnImage(handle, pixels, width, height, mode, stride, false, nullptr,
                    [](const FaceEngineContext& c) { return c.partsLocator != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      return c.partsLocator->LocateParts(*in.gray, *faces);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_AllPartsLocate(const uint8_t* pixels, uint32_t width, uint32_t height,
                                          KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray* faces,
                                          KFace_faceAllPartsArray* out, DIvuzAvoz_Handle handle) {
  // The two counts must match. Unlike PartsLocate, zero faces is allowed, and out->parts must be
  // set whenever there are faces.
  if (pixels == nullptr || handle == nullptr || faces == nullptr || out == nullptr || stride == 0 ||
      faces->count != out->count || !FacesReadable(*faces) || (out->count > 0 && out->parts == nullptr)) {
    return kBadArgument;
  }
  return RunOnImage(handle, pixels, width, height, mode, stride, false, nullptr,
                    [](const FaceEngineContext& c) { return c.partsLocator != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      return c.partsLocator->LocateAllParts(*in.gray, *faces, *out);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_AttributeClassify(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray* faces,
                                             DIvuzAvoz_Handle handle) {
  if (pixels == nullptr || handle == nullptr || faces == nullptr || stride == 0 || faces->count == 0 ||
      !FacesReadable(*faces)) {
    return kBadArgument;
  }
  // Needs both the classifier and the parts locator, since both calls below take the locator.
  return RunOnImage(
      handle, pixels, width, height, mode, stride, false, nullptr,
      [](const FaceEngineContext& c) { return c.attributeClassifier != nullptr && c.partsLocator != nullptr; },
      [&](FaceEngineContext& c, PreparedInput& in) {
        GrayImageBuffer& g = *in.gray;
        // Both calls are made before the && is evaluated, so classification runs even when blur
        // scoring fails. The gray buffer is passed as gray with its width as the stride.
        const bool blur = c.attributeClassifier->ScoreBlur(g.Data(), g.Width(), g.Height(), KFACE_COLOR_GRAY,
                                                           static_cast<int32_t>(g.Width()), *faces, c.partsLocator);
        const bool classified = c.attributeClassifier->ClassifyAttributes(g, *faces, c.partsLocator);
        return blur && classified;
      });
}

// ---------------------------------------------------------------------------------
// Subject

uint32_t FacialSubjectCode(uint32_t width, uint32_t height, const KFace_faceAreaArray& faces) {
  // Scores each face by how central and how large it is. Returns 0 when no face scores at least
  // 0.1. Otherwise it sets bit 0x10000 when any face, rejected ones included, covers over 0.08 of
  // the picture, ORed with 1 when fewer than four accepted faces lie within 70% of the mean score,
  // else 2. For example, scores 1, 1 and 0.2 give mean 0.733; 0.2 is 73% off, so k is 2 and the
  // low part is 1.
  const uint32_t n = faces.count;
  // n + 1 keeps the allocation non-empty when there are no faces.
  double* weights = static_cast<double*>(platform::Calloc(static_cast<size_t>(n) + 1, sizeof(double)));
  double* rejected = static_cast<double*>(platform::Calloc(static_cast<size_t>(n) + 1, sizeof(double)));
  if (weights == nullptr || rejected == nullptr) {
    platform::Free(weights);
    platform::Free(rejected);
    return 0;
  }
  const bool portrait = height > width;
  bool large = false;
  uint32_t accepted = 0, rejectedCount = 0;
  double rejectedSum = 0.0;
  // Every face is visited; the weights of the accepted ones are kept in order, and the
  // mean and k below count the accepted faces only: a rejected face left in would pull
  // the mean down and turn even faces uneven.
  for (uint32_t i = 0; i < n; ++i) {
    const KFace_areaInfo& f = faces.areas[i];
    if (f.width * f.height > 0.08f) large = true;
    const double cx = f.x + 0.5 * f.width, cy = f.y + 0.5 * f.height;
    // bx is 0 at the centre and 1 at the left or right edge. In portrait, vertical distance is
    // measured from 0.27 and scaled by 0.73, so the bottom edge gives 1. Cubing keeps the weight
    // near 1 close to the centre: cx 0.75 gives bx 0.5 and a factor of 0.875.
    const double bx = 2 * std::fabs(cx - 0.5);
    const double by = portrait ? std::fabs(cy - 0.27) / 0.73 : 2 * std::fabs(cy - 0.5);
    const double centre = std::sqrt((1 - bx * bx * bx) * (1 - by * by * by));
    const double a = static_cast<double>(f.width) * f.height;
    double size;
    // Areas between the two bounds ramp up quadratically. Area 0.005 gives t 0.467 and size 0.218,
    // so a centred face scores about 0.467.
    if (a >= 0.01) {
      size = 1.0;
    } else if (a <= 0.0006125) {
      size = 0.0;
    } else {
      const double t = (a - 0.0006125) / (0.01 - 0.0006125);
      size = t * t;
    }
    double d = std::sqrt(centre * size);
    if (accepted == 0 && rejectedCount > 0) d += rejectedSum;
    if (!(d >= 0.1)) {  // a face off the picture gives NaN: rejected
      rejected[rejectedCount++] = d;
      if (std::isfinite(d)) rejectedSum += d;
      continue;
    }
    weights[accepted++] = d;
  }
  uint32_t code = 0;
  if (accepted > 0) {
    double mean = 0.0;
    for (uint32_t i = 0; i < accepted; ++i) mean += weights[i];
    mean /= accepted;
    uint32_t k = accepted;
    for (uint32_t i = 0; i < accepted; ++i) {
      if (std::fabs(weights[i] - mean) / mean > 0.7) --k;
    }
    code = (large ? 0x10000u : 0u) | (k < 4 ? 1u : 2u);
  }
  platform::Free(weights);
  platform::Free(rejected);
  return code;
}

DIvuzAvoz_Result DIvuzAvoz_GetFacialSubjectOfImage(uint32_t width, uint32_t height, const KFace_faceAreaArray* faces,
                                                   uint32_t* out, DIvuzAvoz_Handle handle) {
  if (faces == nullptr || out == nullptr || handle == nullptr || !FacesReadable(*faces)) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  *out = FacialSubjectCode(width, height, *faces);
  return kOk;
}

DIvuzAvoz_Result DIvuzAvoz_GetFacialSubjectOfImageEx(uint32_t width, uint32_t height,
                                                     const KFace_faceAreaArray* faces, FaceSubjectCluster** out,
                                                     DIvuzAvoz_Handle handle) {
  if (faces == nullptr || out == nullptr || handle == nullptr || !FacesReadable(*faces)) return kBadArgument;
  // *out must be null on entry.
  if (*out != nullptr) return kAlreadySet;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  FaceSubjectClusterer clusterer;
  clusterer.SetFaces(faces, true);
  const int r = clusterer.MakeCluster(out);
  // The subject code is written only when the clusterer returned 0 and made a cluster. r itself is
  // returned as the result.
  if (r == 0 && *out != nullptr) (*out)->subject = static_cast<int32_t>(FacialSubjectCode(width, height, *faces));
  return static_cast<DIvuzAvoz_Result>(r);
}

DIvuzAvoz_Result DIvuzAvoz_DisposeFaceSubjectCluster(FaceSubjectCluster* cluster, DIvuzAvoz_Handle handle) {
  if (cluster == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  FaceSubjectClusterer clusterer;
  // The address of the local copy is passed, so the caller's own pointer keeps its old value.
  clusterer.DisposeCluster(&cluster);
  return kOk;
}

// ---------------------------------------------------------------------------------
// Vectors

DIvuzAvoz_Result DIvuzAvoz_GetFaceVectorDim(uint32_t* out, DIvuzAvoz_Handle handle) {
  if (out == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->vectorMaker == nullptr) return kMissing;
  *out = c->vectorMaker->dimension() * 4;
  return kOk;
}

DIvuzAvoz_Result DIvuzAvoz_MakeFaceVector(const uint8_t* pixels, uint32_t width, uint32_t height,
                                          KFace_InputColorMode mode, int32_t stride, KFace_areaInfo* face,
                                          KFace_faceVectorData* out, DIvuzAvoz_Handle handle) {
  // The box must be finite. A box whose four coordinates add up to zero is refused, and out->data
  // must already point to caller storage.
  if (pixels == nullptr || face == nullptr || out == nullptr || handle == nullptr || stride == 0 ||
      out->data == nullptr || !BoxFinite(*face) || face->x + face->y + face->width + face->height == 0.0f) {
    return kBadArgument;
  }
  return RunOnImage(handle, pixels, width, height, mode, stride, false, nullptr,
                    [](const FaceEngineContext& c) { return c.vectorMaker != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      return c.vectorMaker->makeVector(*in.gray, *face, out);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_MakeFaceVectorEx(const uint8_t* pixels, uint32_t width, uint32_t height,
                                            KFace_InputColorMode mode, int32_t stride,
                                            const KFace_faceAreaArray* faces, KFace_faceVectorArray* out,
                                            uint8_t** thumbnails, uint32_t thumbSize, uint32_t thumbStride,
                                            DIvuzAvoz_Handle handle) {
  if (pixels == nullptr || faces == nullptr || out == nullptr || handle == nullptr || width == 0 || height == 0 ||
      stride == 0 || faces->count != out->count || faces->count == 0 || !FacesReadable(*faces) ||
      out->vectors == nullptr) {
    return kBadArgument;
  }
  // Every output vector needs caller storage before the lock is taken.
  for (uint32_t i = 0; i < out->count; ++i) {
    if (out->vectors[i].data == nullptr) return kBadArgument;
  }
  // thumbStride is reinterpreted as signed, so values above INT32_MAX become negative strides.
  const int32_t signedThumbStride = static_cast<int32_t>(thumbStride);
  if (thumbnails != nullptr) {
    const int bpp = BytesPerPixelOf(mode);
    if (bpp == 0 || thumbSize == 0) return kBadArgument;
    // For colour modes, the stride's magnitude must hold a thumbnail row; thumbSize 64 at 3 bytes
    // per pixel needs 192. Gray mode skips this check.
    if (mode != KFACE_COLOR_GRAY &&
        std::llabs(static_cast<long long>(signedThumbStride)) < static_cast<long long>(thumbSize) * bpp) {
      return kBadArgument;
    }
  }
  return RunOnImage(handle, pixels, width, height, mode, stride, false, nullptr,
                    [](const FaceEngineContext& c) { return c.vectorMaker != nullptr; },
                    [&](FaceEngineContext& c, PreparedInput& in) {
                      // Both the caller's raw pixels and the prepared gray image are passed on.
                      return c.vectorMaker->makeVectors(pixels, width, height, mode, stride, *in.gray, faces, out,
                                                        thumbnails, thumbSize, signedThumbStride);
                    });
}

DIvuzAvoz_Result DIvuzAvoz_AverageFaceVectors(const KFace_faceVectorData* a, const KFace_faceVectorData* b,
                                              KFace_faceVectorData* out, DIvuzAvoz_Handle handle) {
  if (a == nullptr || b == nullptr || out == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->vectorMaker == nullptr) return kMissing;
  return c->vectorMaker->average(*a, *b, *out) ? kOk : kFailed;
}

DIvuzAvoz_Result DIvuzAvoz_CalcSimilarity(const KFace_faceVectorData* a, const KFace_faceVectorData* b, float* out,
                                          DIvuzAvoz_Handle handle) {
  if (a == nullptr || b == nullptr || out == nullptr || handle == nullptr) return kBadArgument;
  FaceEngineContext* c = ContextOf(handle);
  if (c->vectorMaker == nullptr) return kMissing;
  return c->vectorMaker->compare(*a, *b, *out) ? kOk : kFailed;
}

DIvuzAvoz_Result DIvuzAvoz_CalcSimilarityArray(const KFace_faceVectorData* a, const KFace_faceVectorArray* array,
                                               float* out, DIvuzAvoz_Handle handle) {
  // An empty array is refused.
  if (a == nullptr || array == nullptr || out == nullptr || handle == nullptr || array->count == 0) {
    return kBadArgument;
  }
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->vectorMaker == nullptr) return kMissing;
  return c->vectorMaker->compareWithArray(*a, *array, *out) ? kOk : kFailed;
}

DIvuzAvoz_Result DIvuzAvoz_CheckIdentCondition(int32_t width, int32_t height, const KFace_areaInfo* face, int32_t* out,
                                               DIvuzAvoz_Handle handle) {
  // A status of 0 or -1 is refused before the lock is taken.
  if (face == nullptr || out == nullptr || handle == nullptr || face->parts.status == 0 ||
      face->parts.status == -1 || !BoxFinite(*face)) {
    return kBadArgument;
  }
  FaceEngineContext* c = ContextOf(handle);
  HandleLock lock(c);
  if (!lock.held()) return kLocked;
  if (c->vectorMaker == nullptr) return kMissing;
  int ok = 0;
  // ok starts at 0 and is copied out as checkIdentCondition leaves it. Once the call reaches here
  // it returns kOk.
  c->vectorMaker->checkIdentCondition(width, height, *face, ok);
  *out = ok;
  return kOk;
}

// The thread count is ignored, and the call returns kNotSupported.
DIvuzAvoz_Result DIvuzAvoz_SetMaxOmpThreads(int32_t) { return kNotSupported; }

// The pointers refer to constants that live for the whole program.
const KFace_verInfo* DIvuzAvoz_GetLibVersion(void) { return &kLibVersion; }
const KFace_verInfo* DIvuzAvoz_GetKFaceVersion(void) { return &kKFaceVersion; }

// Copies the constant; a null out is ignored.
void FillLibVersion(KFace_verInfo* out) {
  if (out != nullptr) *out = kLibVersion;
}
void FillKFaceVersion(KFace_verInfo* out) {
  if (out != nullptr) *out = kKFaceVersion;
}
