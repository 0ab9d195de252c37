/*
 * Turns faces found in a photo into recognition vectors, and compares or averages those vectors. A
 * caller's pixels become a temporary gray image in ToGray. makeFeatures then takes the face's part
 * points, using locator_ when the record has none, and has classifier_ extract the feature bytes
 * into the caller's buffer. Nothing works until setConfig has installed an engine and set
 * enabled_, which init does by asking for mode 2. compare, compareWithArray and average only read
 * and write caller-owned buffers, and checkIdentCondition judges a face from its eye points and
 * estimated pose.
 */
#include "face/face_vector_maker.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "face/face_geometry.h"
#include "face/face_parts_locator.h"
#include "face/face_record_converter.h"
#include "face/model_catalogue.h"
#include "platform/alloc.h"

namespace {

// The only mode setConfig can switch to. It also makes average treat the feature bytes as signed.
constexpr int32_t kRecognitionMode = 2;

// The caller's pixels as a new gray image; null when they cannot be converted.
GrayImageBuffer* ToGray(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                        int stride) {
  // GrayImageBuffer takes int32 sizes, so larger sizes are refused before they are cast.
  if (pixels == nullptr || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  GrayImageBuffer* gray = platform::New<GrayImageBuffer>(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (gray == nullptr) return nullptr;
  // A buffer whose storage or conversion failed is freed here, so callers only ever see null or a
  // usable image.
  if (!gray->Valid() || !ImageConverter::ColourToGray(pixels, gray->Data(), width, height, mode, stride)) {
    delete gray;
    return nullptr;
  }
  return gray;
}

}  // namespace

FaceVectorMaker::FaceVectorMaker(FacePartsLocator* locator) : locator_(locator) {}

FaceVectorMaker::~FaceVectorMaker() = default;

void FaceVectorMaker::init() {
  KFace_engineConfig config;
  // Zeroed so that every field other than recognitionModel reaches setConfig as 0.
  std::memset(&config, 0, sizeof(config));
  config.recognitionModel = kRecognitionMode;
  setConfig(config);
}

int FaceVectorMaker::getConfig(KFace_engineConfig& config) const {
  // Reports 65535 before init, since that is the value vectorMode_ starts with.
  config.recognitionModel = static_cast<uint32_t>(vectorMode_);
  return 1;
}

bool FaceVectorMaker::setConfig(const KFace_engineConfig& config) {
  const int64_t requested = config.recognitionModel;
  // Only a change to mode 2 builds and installs a new engine. Asking again for the current mode
  // just re-enables it, and only when that mode is 2 or less. For example, asking for 65535 before
  // init returns true but leaves the maker disabled.
  if (requested != vectorMode_) {
    if (requested != kRecognitionMode) return false;
    FaceImageFeatureEngine* engine = platform::New<FaceImageFeatureEngine>();
    if (engine == nullptr) return false;
    engine->setModel(&FaceImageFeatureDictionary);
    classifier_.setEngine(engine);
    vectorMode_ = kRecognitionMode;
    enabled_ = true;
    return true;
  }
  if (requested <= kRecognitionMode) enabled_ = true;
  return true;
}

uint32_t FaceVectorMaker::dimension() const {
  const FIBase* engine = classifier_.engine();
  // Rounds bytes up to whole words: a featureSize of 255 gives (255 + 3) / 4 = 64.
  return engine != nullptr ? (engine->featureSize() + 3) / 4 : 0;
}

bool FaceVectorMaker::makeFeatures(const GrayImageBuffer& image, KFace_areaInfo& face, KFace_faceVectorData* out) {
  FaceCandidate candidate;
  std::memset(&candidate, 0, sizeof(candidate));
  FaceRecordConverter::AreaToCandidate(face, candidate);
  FacePartPointList points;
  bool made = false;
  bool havePoints = true;
  // Status 0 means the record has no parts yet. The locator must then fill them, and the face
  // counts only if all four were found. Without a locator no vector is made.
  if (face.parts.status == 0) {
    havePoints = locator_ != nullptr && locator_->LocateParts(image, face, points) &&
                 face.parts.status == KFACE_PARTS_ALL;
  } else {
    FaceRecordConverter::PartsToPointList(face.parts, points);
  }
  if (havePoints && out->data != nullptr) {
    // extractFeatures may refine the pose, and the result is copied to out->angle only when
    // extraction succeeds.
    float pose[3] = {face.roll, face.pitch, face.yaw};
    if (classifier_.extractFeatures(image, candidate, points, out->data, pose) == FI_OK) {
      std::memcpy(out->angle, pose, sizeof(pose));
      out->weight = 1;
      made = true;
    }
  }
  points.Clear();
  return made;
}

bool FaceVectorMaker::makeVector(const GrayImageBuffer& image, KFace_areaInfo& face, KFace_faceVectorData* out) {
  // The pose and weight 0 are written first, so a failed vector still carries the face's angles
  // and marks itself as empty.
  if (!enabled_ || out == nullptr) return false;
  out->dimension = dimension();
  out->angle[0] = face.roll;
  out->angle[1] = face.pitch;
  out->angle[2] = face.yaw;
  out->weight = 0;
  return makeFeatures(image, face, out);
}

bool FaceVectorMaker::makeVector(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                 int stride, KFace_areaInfo& face, KFace_faceVectorData* out) {
  GrayImageBuffer* gray = ToGray(pixels, width, height, mode, stride);
  if (gray == nullptr) return false;
  const bool made = makeVector(*gray, face, out);
  delete gray;
  return made;
}

bool FaceVectorMaker::makeVectors(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                  int stride, const GrayImageBuffer& image, const KFace_faceAreaArray* faces,
                                  KFace_faceVectorArray* out, uint8_t** thumbnails, uint32_t thumbSize,
                                  int thumbStride) {
  if (!enabled_) return false;
  // A count of 0 passes even with null arrays; the loop then does nothing and the call returns
  // true.
  if (faces == nullptr || out == nullptr || (faces->count > 0 && (faces->areas == nullptr || out->vectors == nullptr))) {
    return false;
  }
  const int bytesPerPixel = BytesPerPixelOf(mode);
  const int64_t thumbRow = static_cast<int64_t>(thumbSize) * bytesPerPixel;
  // Colour thumbnails need a stride magnitude that covers one row. Gray thumbnails ignore
  // thumbStride and are viewed with stride 0.
  const bool thumbs = thumbnails != nullptr && thumbSize > 0 && bytesPerPixel > 0 &&
                      (mode == KFACE_COLOR_GRAY || std::abs(static_cast<int64_t>(thumbStride)) >= thumbRow);
  for (uint32_t i = 0; i < faces->count; ++i) {
    KFace_areaInfo& face = faces->areas[i];
    KFace_faceVectorData& vector = out->vectors[i];
    vector.angle[0] = face.roll;
    vector.angle[1] = face.pitch;
    vector.angle[2] = face.yaw;
    vector.weight = 0;
    // A face whose features fail keeps weight 0 and its old dimension, and gets no thumbnail.
    if (!makeFeatures(image, face, &vector)) continue;
    vector.dimension = dimension();
    if (!thumbs || thumbnails[i] == nullptr) continue;
    // Enlarges the box about its centre. With thumbSize 160, f = 2: a box at x 0.4 with width 0.1
    // becomes nx 0.35 and nw 0.2, and its centre stays at 0.45.
    const float f = static_cast<float>(thumbSize) / 80.0f;
    const float nx = face.x - face.width * (f - 1.0f) / 2.0f;
    const float ny = face.y - face.height * (f - 1.0f) / 2.0f;
    const float nw = f * face.width;
    const float nh = f * face.height;
    if (mode == KFACE_COLOR_GRAY) {
      GrayImageViewRW thumb(thumbnails[i], thumbSize, thumbSize, 0);
      ImageConverter::CropRotateResize(const_cast<GrayImageBuffer*>(&image), &thumb, nx, ny, nw, nh, face.roll);
    } else if (stride < 0) {
      // A bottom-up input gives a bottom-up thumbnail.
      const int32_t up = -std::abs(thumbStride);
      // Writing starts at the last row and steps by a negative stride, so the rows come out in the
      // same bottom-up order as the input.
      uint8_t* last = thumbnails[i] + static_cast<int64_t>(thumbSize - 1) * std::abs(thumbStride);
      ImageConverter::CropRotateResize(pixels, width, height, stride, last, thumbSize, thumbSize, up, nx, ny, nw, nh,
                                       face.roll, mode);
    } else {
      ImageConverter::CropRotateResize(pixels, width, height, stride, thumbnails[i], thumbSize, thumbSize,
                                       std::abs(thumbStride), nx, ny, nw, nh, face.roll, mode);
    }
  }
  return true;
}

bool FaceVectorMaker::makeVectors(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                  int stride, const KFace_faceAreaArray* faces, KFace_faceVectorArray* out,
                                  uint8_t** thumbnails, uint32_t thumbSize, int thumbStride) {
  GrayImageBuffer* gray = ToGray(pixels, width, height, mode, stride);
  if (gray == nullptr) return false;
  const bool made =
      makeVectors(pixels, width, height, mode, stride, *gray, faces, out, thumbnails, thumbSize, thumbStride);
  delete gray;
  return made;
}

bool FaceVectorMaker::compare(const KFace_faceVectorData& a, const KFace_faceVectorData& b, float& similarity) {
  FIBase* engine = classifier_.engine();
  if (!enabled_ || engine == nullptr || a.data == nullptr || b.data == nullptr) return false;
  // The engine reads featureSize bytes whatever a vector says of itself.
  const uint32_t words = dimension();
  // Both vectors must hold at least dimension() words. Each pose class is taken from its vector's
  // yaw, angle[2].
  if (a.dimension < words || b.dimension < words) return false;
  similarity = engine->compare(a.data, engine->poseClass(a.angle[2]), b.data, engine->poseClass(b.angle[2]), -1);
  return true;
}

bool FaceVectorMaker::compareWithArray(const KFace_faceVectorData& a, const KFace_faceVectorArray& array,
                                       float& best) {
  if (array.count == 0 || array.vectors == nullptr || a.data == nullptr) return false;
  // best holds the largest similarity among the vectors compared before the first one that compare
  // refuses. The call still returns true.
  best = -FLT_MAX;
  for (uint32_t i = 0; i < array.count; ++i) {
    float s = 0.0f;
    if (!compare(a, array.vectors[i], s)) break;
    if (s > best) best = s;
  }
  return true;
}

bool FaceVectorMaker::average(const KFace_faceVectorData& a, const KFace_faceVectorData& b, KFace_faceVectorData& out) {
  if (!enabled_ || a.dimension != b.dimension || a.dimension != out.dimension) return false;
  if (a.data == nullptr || b.data == nullptr || out.data == nullptr) return false;
  const int64_t wa = a.weight;
  const int64_t wb = b.weight;
  const int64_t total = wa + wb;
  // Rejecting a zero total avoids dividing by zero, and the upper limit keeps the sum inside the
  // 32-bit weight.
  if (total == 0 || total > UINT32_MAX) return false;
  const bool isSigned = vectorMode_ == kRecognitionMode;
  const uint64_t bytes = static_cast<uint64_t>(a.dimension) * 4;
  for (uint64_t i = 0; i < bytes; ++i) {
    const int64_t va = isSigned ? static_cast<int8_t>(a.data[i]) : a.data[i];
    const int64_t vb = isSigned ? static_cast<int8_t>(b.data[i]) : b.data[i];
    // Division truncates toward zero. With weights 3 and 1 and signed bytes -10 and 6, the result
    // is (-30 + 6) / 4 = -6, stored as the byte 250.
    out.data[i] = static_cast<uint8_t>((va * wa + vb * wb) / total);
  }
  out.weight = static_cast<uint32_t>(total);
  return true;
}

void FaceVectorMaker::checkIdentCondition(int width, int height, const KFace_areaInfo& face, int& ok) {
  ok = 0;
  if (face.parts.status != KFACE_PARTS_ALL) return;
  const float* p60 = face.parts.points[0];
  const float* p61 = face.parts.points[1];
  // Part points are fractions of the face box, so they are mapped to image fractions and then to
  // pixels before the face size is measured from the eye distance.
  const float ex0 = (face.x + face.width * p60[0]) * static_cast<float>(width);
  const float ey0 = (face.y + face.height * p60[1]) * static_cast<float>(height);
  const float ex1 = (face.x + face.width * p61[0]) * static_cast<float>(width);
  const float ey1 = (face.y + face.height * p61[1]) * static_cast<float>(height);
  const float size = FaceImageClassifier::faceSizeFromEyes(ex0, ey0, ex1, ey1);
  // Written as a negated range test so that NaN fails it as well.
  if (!(size >= 0.0f && size < 4294967296.0f)) return;  // not finite or beyond any minimum
  if (static_cast<uint32_t>(size) < classifier_.minFaceSize) return;
  // The angle of the eye line. Rotating every point by its negative levels the eyes before the
  // pitch and yaw are estimated.
  const float roll = std::atan2(p61[1] - p60[1], p61[0] - p60[0]);
  const float c = std::cos(-roll);
  const float s = std::sin(-roll);
  float xs[4];
  float ys[4];
  for (int k = 0; k < 4; ++k) {
    const float x = face.parts.points[k][0];
    const float y = face.parts.points[k][1];
    xs[k] = c * x - s * y;
    ys[k] = s * x + c * y;
  }
  float pitch = 0.0f;
  float yaw = 0.0f;
  float scale = 0.0f;
  EstimatePoseFromPoints(xs, ys, &pitch, &yaw, &scale);
  // Limits are in radians, about 22.5 and 60 degrees. Pitch is always held to the smaller one.
  const float yawLimit = vectorMode_ == 0 ? 0.3925f : 1.0467f;
  ok = (std::fabs(pitch) <= 0.3925f && std::fabs(yaw) <= yawLimit) ? 1 : 0;
}
