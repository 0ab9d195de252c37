/*
 * Implements the dictionary feature engine and the identity registry. Extraction starts in
 * FaceImageClassifier::extractFeatures, which turns relative part points into pixels and checks
 * them. It then calls the engine, which frontalises the face into a window the size of the model's
 * first stage, evaluates the model and quantises each output to a byte. The registry is a circular
 * doubly linked list of heap nodes on the sentinel head_. enroll averages new vectors into a
 * record, and identify scores every record, sorts the record contents in place and copies the best
 * into the caller's array. The classifier owns the engine and the nodes and frees them in its
 * destructor.
 */
#include "face/face_image_classifier.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "face/frontal_face_warp.h"
#include "platform/alloc.h"

namespace {

constexpr float kQuarterPi = 0.7853982f;
constexpr int kMaxFeatures = 1024;

}  // namespace

// The bounds are 128 * 8192. Example: v = 20000 gives 2, v = -1 gives -1 because the shift rounds
// down, and 2000000 saturates to 127.
int8_t QuantiseFeature(int32_t v) {
  if (v < -1048576) return -128;
  if (v >= 1048576) return 127;
  return static_cast<int8_t>(v >> 13);  // arithmetic: floor(v / 8192)
}

int FaceImageFeatureEngine::setModel(const VectorModel* model) {
  evaluator_.setModel(model);
  // Always returns 1.
  return 1;
}

uint32_t FaceImageFeatureEngine::minEyeFaceSize() const {
  const VectorModel* m = evaluator_.model;
  if (m == nullptr || m->stageCount <= 0) return 0;
  // Half the first stage's window width, or 0 with no model or no stages.
  return static_cast<uint32_t>(m->stages[0].windowWidth / 2);
}

const char* FaceImageFeatureEngine::dictionaryName() const {
  return evaluator_.model != nullptr ? evaluator_.model->name : nullptr;
}

uint32_t FaceImageFeatureEngine::featureSize() const {
  return evaluator_.model != nullptr ? static_cast<uint32_t>(evaluator_.model->totalOutputs) : 0;
}

void FaceImageFeatureEngine::poseRange(float* pitchMin, float* pitchMax, float* yawMin, float* yawMax) const {
  *pitchMin = -kQuarterPi;
  *pitchMax = kQuarterPi;
  *yawMin = -kQuarterPi;
  *yawMax = kQuarterPi;
}

int FaceImageFeatureEngine::extractFourPoint(const GrayImageBuffer& image, void* out, float x60, float y60, float x61,
                                             float y61, float x38, float y38, float x62, float y62, float* pose) {
  const VectorModel* m = evaluator_.model;
  // values below holds kMaxFeatures ints, so models with more outputs are refused before anything
  // is evaluated.
  if (m == nullptr || m->stageCount <= 0 || m->totalOutputs <= 0 || m->totalOutputs > kMaxFeatures) {
    return FI_NOT_SUPPORTED;
  }
  const int w = m->stages[0].windowWidth;
  const int h = m->stages[0].windowHeight;
  // The frontal window takes the size of the first stage, and the evaluator reads it through
  // window.Data().
  GrayImageBuffer window(w, h);
  if (!window.Valid() || !image.Valid()) return FI_OUT_OF_BOUNDS;
  const float xs[4] = {x60, x61, x38, x62};
  const float ys[4] = {y60, y61, y38, y62};
  float angles[3] = {0.0f, 0.0f, 0.0f};
  // The points keep the caller's order: right eye, left eye, nose, mouth. FrontalizeFace fills
  // angles, and a 0 result is reported as out of bounds.
  if (FrontalizeFace(window.Data(), w, h, static_cast<int32_t>(window.Stride()), angles, nullptr, nullptr, nullptr,
                     image.Data(), static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height()),
                     static_cast<int32_t>(image.Stride()), 4, xs, ys, false, true) == 0) {
    std::puts("Error out of bounds");
    return FI_OUT_OF_BOUNDS;
  }
  // The pose is copied before the range check, so callers get the angles even when the pose is
  // rejected.
  if (pose != nullptr) std::memcpy(pose, angles, sizeof(angles));
  // The range test is negated so that a NaN angle also fails. Angles 1 and 2 use the same
  // quarter-pi bounds that poseRange reports.
  if (!(angles[1] >= -kQuarterPi && angles[1] <= kQuarterPi && angles[2] >= -kQuarterPi && angles[2] <= kQuarterPi)) {
    std::puts("Error head pose invalid");
    return FI_HEAD_POSE_INVALID;
  }
  int values[kMaxFeatures];
  evaluator_.evaluate(window.Data(), values);
  int8_t* bytes = static_cast<int8_t*>(out);
  // out must hold totalOutputs bytes, which is featureSize().
  for (int i = 0; i < m->totalOutputs; ++i) bytes[i] = QuantiseFeature(values[i]);
  return FI_OK;
}

float FaceImageFeatureEngine::compare(const void* a, int16_t, const void* b, int16_t, int) {
  const VectorModel* m = evaluator_.model;
  const int8_t* pa = static_cast<const int8_t*>(a);
  const int8_t* pb = static_cast<const int8_t*>(b);
  // With the default 16384, each byte difference counts half. Example: one element differing by 4
  // and the rest equal gives 200 - 2 = 198. The class arguments and the last argument are not
  // used.
  const float scale = (m != nullptr && m->scale != 0) ? static_cast<float>(m->scale) : 16384.0f;
  const uint32_t n = featureSize();
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(pa[i] - pb[i]) * 8192.0 / scale;
    sum += d * d;
  }
  return static_cast<float>(200.0 - std::sqrt(sum));
}

void FaceImageFeatureEngine::accumulate(void* mean, const void* sample, int faceCount) {
  int8_t* pm = static_cast<int8_t*>(mean);
  const int8_t* ps = static_cast<const int8_t*>(sample);
  const uint32_t n = featureSize();
  // A negative count acts as zero, which replaces the mean with the sample.
  if (faceCount < 0) faceCount = 0;
  const int64_t k = faceCount;
  // Running mean. Example: mean 10 after k = 3 faces and sample 2 give (2 + 30) / 4 = 8. The
  // division truncates toward zero.
  for (uint32_t i = 0; i < n; ++i) {
    // A mean of signed bytes is itself a signed byte.
    pm[i] = static_cast<int8_t>((ps[i] + static_cast<int64_t>(pm[i]) * k) / (k + 1));
  }
}

// ---------------------------------------------------------------------------------

FaceIdentityRecord::FaceIdentityRecord()
    : name(), id(-1), faceCount(0), features(nullptr), featureBytes(0), score(0.0f), pitchClass(0), yawClass(0) {
  setName("unknown");
}

FaceIdentityRecord::FaceIdentityRecord(uint32_t bytes) : FaceIdentityRecord() {
  // At least one byte is allocated, so a 0-byte request still gives a non-null buffer while
  // featureBytes stays 0. If allocation fails, featureBytes is 0.
  features = platform::NewArray<uint8_t>(bytes ? bytes : 1);
  featureBytes = features != nullptr ? bytes : 0;
}

// Runs the default constructor first, so operator= starts from null features and a terminated
// name.
FaceIdentityRecord::FaceIdentityRecord(const FaceIdentityRecord& other) : FaceIdentityRecord() { *this = other; }

FaceIdentityRecord& FaceIdentityRecord::operator=(const FaceIdentityRecord& other) {
  if (this == &other) return *this;
  setName(other.name);
  id = other.id;
  faceCount = other.faceCount;
  score = other.score;
  pitchClass = other.pitchClass;
  yawClass = other.yawClass;
  // The copy is made before the old buffer is freed. If allocation fails, the record ends with no
  // features and 0 bytes, while the scalar fields are still copied.
  uint8_t* copy = nullptr;
  uint32_t bytes = 0;
  if (other.features != nullptr && other.featureBytes > 0) {
    copy = platform::NewArray<uint8_t>(other.featureBytes);
    if (copy != nullptr) {
      std::memcpy(copy, other.features, other.featureBytes);
      bytes = other.featureBytes;
    }
  }
  delete[] features;
  features = copy;
  featureBytes = bytes;
  return *this;
}

FaceIdentityRecord::~FaceIdentityRecord() { delete[] features; }

void FaceIdentityRecord::setName(const char* text) {
  std::memset(name, 0, sizeof(name));
  // Zeroing first and copying at most sizeof - 1 characters keeps at most 49 characters and a
  // final NUL.
  if (text != nullptr) std::strncpy(name, text, sizeof(name) - 1);
}

// ---------------------------------------------------------------------------------

FaceImageClassifier::FaceImageClassifier() : head_{&head_, &head_, FaceIdentityRecord()} {}

FaceImageClassifier::~FaceImageClassifier() {
  // The classifier owns the engine given to setEngine.
  delete engine_;
  clearIdentities();
}

void FaceImageClassifier::setEngine(FIBase* engine) {
  // Passing the current engine again keeps it. Passing another one deletes the old one, so an
  // engine handed over must not be freed by the caller.
  if (engine_ != nullptr && engine_ != engine) delete engine_;
  engine_ = engine;
  // The threshold is reloaded from each new engine, overwriting any value written to the public
  // field before. A null engine leaves it unchanged.
  if (engine_ != nullptr) sameFaceThreshold = engine_->sameFaceThreshold();
}

float FaceImageClassifier::faceSizeFromEyes(float x0, float y0, float x1, float y1) {
  // The eye distance is scaled by 169/61. Example: eyes 61 pixels apart give a face size of 169.
  return std::sqrt((x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1)) * 169.0f / 61.0f;
}

bool FaceImageClassifier::poseAllowed(float pitch, float yaw) const {
  if (engine_ == nullptr) return false;
  float pitchMin, pitchMax, yawMin, yawMax;
  engine_->poseRange(&pitchMin, &pitchMax, &yawMin, &yawMax);
  return pitchMin <= pitch && pitch <= pitchMax && yawMin <= yaw && yaw <= yawMax;
}

bool FaceImageClassifier::poseAllowed(const FaceCandidate& face) const {
  // Uses the candidate's poseAngles 1 and 2 as pitch and yaw.
  return poseAllowed(face.poseAngles[1], face.poseAngles[2]);
}

int FaceImageClassifier::extractFeatures(const GrayImageBuffer& image, const FaceCandidate& face,
                                         const FacePartPointList& parts, void* out, float* pose) {
  if (engine_ == nullptr) return FI_UNKNOWN_ALIGNMENT;
  const int type = engine_->alignmentType();
  const float iw = static_cast<float>(image.Width());
  const float ih = static_cast<float>(image.Height());
  // Part points are fractions of the face box, and the box is a fraction of the image. Example:
  // face.x 0.25, width 0.5 and p.x 0.5 on a 640-wide image give (0.25 + 0.25) * 640 = 320.
  auto px = [&](const FacePartPoint& p) { return (face.x + p.x * face.width) * iw; };
  auto py = [&](const FacePartPoint& p) { return (face.y + p.y * face.height) * ih; };
  // The larger of the engine's and the classifier's minimum face size applies.
  const uint32_t minimum = engine_->minEyeFaceSize() > minFaceSize ? engine_->minEyeFaceSize() : minFaceSize;
  switch (type) {
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 2: {
      // Right eye, left eye, nose, mouth; a later point of an id wins.
      float x[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
      float y[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
      // Parts with none of the four ids are skipped. Slots never filled stay -1 and fail the
      // checks below.
      for (int32_t n = parts.Begin(); n != FacePartPointList::kEnd; n = FacePartPointList::Next(n)) {
        const FacePartPoint& p = FacePartPointList::At(n);
        int slot = -1;
        if (p.id == FACE_PART_RIGHT_EYE) slot = 0;
        if (p.id == FACE_PART_LEFT_EYE) slot = 1;
        if (p.id == FACE_PART_NOSE) slot = 2;
        if (p.id == FACE_PART_MOUTH) slot = 3;
        if (slot >= 0) {
          x[slot] = px(p);
          y[slot] = py(p);
        }
      }
      // Type 2 needs only the two eyes, while the other types need all four points.
      if (type == 2) {
        if (!(x[0] >= 0.0f && y[0] > 0.0f && x[1] > 0.0f && y[1] > 0.0f)) return FI_POINTS_MISSING;
      } else {
        for (int i = 0; i < 4; ++i) {
          if (!(x[i] >= 0.0f && y[i] >= 0.0f)) return FI_POINTS_MISSING;
        }
      }
      // Face size is judged from the eye pair before the engine sees any point.
      if (faceSizeFromEyes(x[0], y[0], x[1], y[1]) < static_cast<float>(minimum)) return FI_FACE_TOO_SMALL;
      // FaceImageFeatureEngine answers the two-point path with FI_NOT_SUPPORTED and reports type
      // 8, so with that engine the four-point call below is taken.
      if (type == 2) return engine_->extractTwoPoint(image, out, x[0], y[0], x[1], y[1]);
      return engine_->extractFourPoint(image, out, x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], pose);
    }
    case 5: {
      const int count = parts.Count();
      if (count < 24) return FI_POINTS_MISSING;  // the eyes are the 12th and the 24th point
      // One allocation holds xs in its first half and ys in its second. It is freed on every path
      // below.
      float* xs = platform::NewArray<float>(static_cast<size_t>(count) * 2);
      if (xs == nullptr) return FI_NOT_SUPPORTED;
      float* ys = xs + count;
      int i = 0;
      bool complete = true;
      for (int32_t n = parts.Begin(); n != FacePartPointList::kEnd && i < count; n = FacePartPointList::Next(n), ++i) {
        const FacePartPoint& p = FacePartPointList::At(n);
        xs[i] = px(p);
        ys[i] = py(p);
        if (!(xs[i] >= 0.0f && ys[i] >= 0.0f)) complete = false;
      }
      int result;
      if (!complete) {
        result = FI_POINTS_MISSING;
      } else if (faceSizeFromEyes(xs[11], ys[11], xs[23], ys[23]) < static_cast<float>(minimum)) {
        result = FI_FACE_TOO_SMALL;
      } else {
        // FaceImageFeatureEngine returns FI_NOT_SUPPORTED here and leaves pose unwritten.
        result = engine_->extractPoints(image, out, count, xs, ys, pose);
      }
      delete[] xs;
      return result;
    }
    default:
      std::fprintf(stderr, "ERROR! Unknown alignment type(%d) in FIBase!\n", type);
      return FI_UNKNOWN_ALIGNMENT;
  }
}

FaceImageClassifier::Node* FaceImageClassifier::append() {
  // New nodes go just before head_, at the tail, so list order is insertion order until identify
  // reorders the contents.
  Node* node = platform::New<Node>();
  if (node == nullptr) return nullptr;
  node->previous = head_.previous;
  node->next = &head_;
  head_.previous->next = node;
  head_.previous = node;
  return node;
}

void FaceImageClassifier::unlink(Node* node) {
  // The node is freed here, so a caller walking the list must read next first.
  node->previous->next = node->next;
  node->next->previous = node->previous;
  delete node;
}

FaceImageClassifier::Node* FaceImageClassifier::findNode(int id) const {
  // Returns the first node with the id. Ids are not checked for uniqueness, so later records with
  // the same id are not found here.
  for (Node* n = head_.next; n != &head_; n = n->next) {
    if (n->record.id == id) return n;
  }
  return nullptr;
}

int FaceImageClassifier::addIdentity(const char* name, int id) {
  const uint32_t bytes = engine_ != nullptr ? engine_->featureSize() : 0;
  Node* node = append();
  // Returns -1 only when the node allocation fails. The given id is returned even if another
  // record already uses it.
  if (node == nullptr) return -1;
  // With no engine the size is 0, but a 1-byte buffer is still allocated and featureBytes stays 0.
  node->record.features = platform::NewArray<uint8_t>(bytes ? bytes : 1);
  node->record.featureBytes = node->record.features != nullptr ? bytes : 0;
  node->record.id = id;
  node->record.faceCount = 0;
  if (name != nullptr) {
    node->record.setName(name);
  } else {
    // Unnamed records are called face_N, with N the current nextId. nextId is then advanced
    // whether or not it was the id used.
    std::snprintf(node->record.name, sizeof(node->record.name), "face_%d", static_cast<int>(nextId));
  }
  ++nextId;
  return id;
}

// Example: with nextId 3 the record gets id 3 and, without a name, face_3, and nextId becomes 4.
int FaceImageClassifier::addIdentity(const char* name) { return addIdentity(name, static_cast<int>(nextId)); }

int FaceImageClassifier::findIdentity(const char* name, bool onlyOpen) const {
  if (name == nullptr) return -1;
  for (Node* n = head_.next; n != &head_; n = n->next) {
    if (std::strcmp(n->record.name, name) != 0) continue;
    // onlyOpen skips records whose faceCount has reached maxFacesPerRecord, so enroll can still
    // add to the returned record.
    if (onlyOpen && n->record.faceCount >= maxFacesPerRecord) continue;
    return n->record.id;
  }
  return -1;
}

int FaceImageClassifier::findIdentity(const char* name, bool onlyOpen, float yaw) const {
  std::puts("-------------------------");
  if (name == nullptr || engine_ == nullptr) return -1;
  // A record matches only if its stored yaw class equals the engine's class for yaw.
  // FaceImageFeatureEngine maps every angle to 0.
  const int16_t cls = engine_->poseClass(yaw);
  for (Node* n = head_.next; n != &head_; n = n->next) {
    if (std::strcmp(n->record.name, name) != 0 || n->record.yawClass != cls) continue;
    if (onlyOpen && n->record.faceCount >= maxFacesPerRecord) continue;
    return n->record.id;
  }
  return -1;
}

bool FaceImageClassifier::removeIdentity(int id) {
  bool removed = false;
  for (Node* n = head_.next; n != &head_;) {
    // next is saved before unlink frees n. Every record with the id is removed, not just the
    // first.
    Node* next = n->next;
    if (n->record.id == id) {
      unlink(n);
      removed = true;
    }
    n = next;
  }
  return removed;
}

bool FaceImageClassifier::removeIdentity(const char* name) {
  if (name == nullptr) return false;
  bool removed = false;
  // The scan restarts from head_ after each removal, because removeIdentity(id) can free later
  // records, including the next one.
  for (;;) {
    Node* n = head_.next;
    while (n != &head_ && std::strcmp(n->record.name, name) != 0) n = n->next;
    if (n == &head_) return removed;
    removeIdentity(n->record.id);  // removes n and every other record of its id
    removed = true;
  }
}

int FaceImageClassifier::clearIdentities() {
  while (head_.next != &head_) unlink(head_.next);
  return 1;
}

int FaceImageClassifier::enroll(const GrayImageBuffer& image, const FaceCandidate& face,
                                const FacePartPointList& parts, int id) {
  if (engine_ == nullptr) return FI_UNKNOWN_ALIGNMENT;
  const uint32_t bytes = engine_->featureSize();
  // A temporary vector, freed before return on every path.
  uint8_t* features = platform::NewArray<uint8_t>(bytes ? bytes : 1);
  if (features == nullptr) return FI_NOT_REGISTERED;
  float pose[3] = {0.0f, 0.0f, 0.0f};
  int result = extractFeatures(image, face, parts, features, pose);
  if (result == FI_OK) {
    Node* node = findNode(id);
    // A full record is not extended. A new record with the same name and a fresh id is appended
    // and receives the face. Example: with maxFacesPerRecord 1, a second enroll into id 5 goes to
    // a new record with id nextId.
    if (node != nullptr && node->record.faceCount >= maxFacesPerRecord) {
      const int added = addIdentity(node->record.name, static_cast<int>(nextId));
      // The new node is taken only if it is the tail and carries the id addIdentity returned.
      node = head_.previous != &head_ && head_.previous->record.id == added ? head_.previous : nullptr;
    }
    // An unknown id or a record with a shorter buffer leaves the registry unchanged.
    if (node == nullptr || node->record.featureBytes < bytes) {
      result = FI_NOT_REGISTERED;
    } else {
      // faceCount before the increment is the weight of the old mean.
      engine_->accumulate(node->record.features, features, node->record.faceCount);
      ++node->record.faceCount;
      // The classes come from pose angles 1 and 2 of this latest face and replace the earlier
      // ones.
      node->record.pitchClass = engine_->poseClass(pose[1]);
      node->record.yawClass = engine_->poseClass(pose[2]);
    }
  }
  delete[] features;
  return result;
}

int FaceImageClassifier::identify(const GrayImageBuffer& image, const FaceCandidate& face,
                                  const FacePartPointList& parts, int maxResults, FaceIdentityRecord* results) {
  if (engine_ == nullptr) return FI_UNKNOWN_ALIGNMENT;
  const uint32_t bytes = engine_->featureSize();
  uint8_t* features = platform::NewArray<uint8_t>(bytes ? bytes : 1);
  if (features == nullptr) return FI_NOT_REGISTERED;
  float pose[3] = {0.0f, 0.0f, 0.0f};
  const int result = extractFeatures(image, face, parts, features, pose);
  // An empty registry returns FI_OK without writing any results.
  if (result != FI_OK || head_.next == &head_) {
    delete[] features;
    return result;
  }
  const int16_t cls = engine_->poseClass(pose[2]);
  int count = 0;
  for (Node* n = head_.next; n != &head_; n = n->next, ++count) {
    // Scores are negated so the ascending sort below puts the most similar record first. Records
    // with a shorter buffer get the largest float and sort last.
    n->record.score = n->record.featureBytes >= bytes
                          ? -engine_->compare(features, cls, n->record.features, n->record.yawClass, -1)
                          : 3.4028235e38f;
  }
  delete[] features;
  // Exchange sort of the contents, ascending by the negated similarity.
  for (Node* a = head_.next; a != &head_; a = a->next) {
    for (Node* b = a->next; b != &head_; b = b->next) {
      if (b->record < a->record) {
        // Whole records are swapped by deep copy, so the registry's own list order becomes the
        // ranking and stays that way afterwards.
        FaceIdentityRecord t = a->record;
        a->record = b->record;
        b->record = t;
      }
    }
  }
  int i = 0;
  for (Node* n = head_.next; n != &head_ && i < maxResults && i < count; n = n->next, ++i) {
    // Only the first maxResults records have their score negated back, and the rest keep the
    // negated value.
    n->record.score = -n->record.score;
    // With results null the scores are still restored, but nothing is written.
    if (results == nullptr) continue;
    FaceIdentityRecord& r = results[i];
    r.id = n->record.id;
    r.faceCount = n->record.faceCount;
    r.score = n->record.score;
    r.pitchClass = n->record.pitchClass;
    r.yawClass = n->record.yawClass;
    r.setName(n->record.name);
    // An entry below sameFaceThreshold is reported as unknown with id -1, but its score is kept.
    if (r.score < sameFaceThreshold) {
      r.setName("unknown");
      r.id = -1;
    }
  }
  return FI_OK;
}

void FaceImageClassifier::compareFaces(const GrayImageBuffer& imageA, const FaceCandidate& faceA,
                                       const FacePartPointList& partsA, const GrayImageBuffer& imageB,
                                       const FaceCandidate& faceB, const FacePartPointList& partsB,
                                       uint32_t* verdict, float* similarity, uint32_t* resultA, uint32_t* resultB) {
  if (engine_ == nullptr) return;
  const uint32_t bytes = engine_->featureSize();
  // One allocation holds a in the first featureSize bytes and b after it. It is at least 2 bytes,
  // so the two pointers differ even for size 0.
  uint8_t* a = platform::NewArray<uint8_t>(bytes ? 2 * bytes : 2);
  if (a == nullptr) return;
  uint8_t* b = a + bytes;
  float poseA[3] = {0.0f, 0.0f, 0.0f};
  float poseB[3] = {0.0f, 0.0f, 0.0f};
  const int ra = extractFeatures(imageA, faceA, partsA, a, poseA);
  if (resultA != nullptr) *resultA = static_cast<uint32_t>(ra);
  // B is extracted only when A succeeded. Otherwise resultB, similarity and verdict are left
  // untouched.
  if (ra == FI_OK) {
    const int rb = extractFeatures(imageB, faceB, partsB, b, poseB);
    if (resultB != nullptr) *resultB = static_cast<uint32_t>(rb);
    if (rb == FI_OK) {
      // Yaw is pose element 2 of each face.
      const float s = compareFeatures(a, poseA[2], b, poseB[2]);
      if (similarity != nullptr) *similarity = s;
      // A score strictly above the threshold gives 1, and anything else gives 2.
      if (verdict != nullptr) *verdict = s > sameFaceThreshold ? 1 : 2;
    }
  }
  delete[] a;
}

float FaceImageClassifier::compareFeatures(const void* a, float yawA, const void* b, float yawB) {
  if (engine_ == nullptr) return 0.0f;
  // The engine's poseClass turns each yaw into the class that compare receives, and -1 fills the
  // last argument.
  return engine_->compare(a, engine_->poseClass(yawA), b, engine_->poseClass(yawB), -1);
}

int FaceImageClassifier::dump() const {
  std::printf("-------------------- DUMP --------------------\n");
  const char* dict = engine_ != nullptr ? engine_->dictionaryName() : nullptr;
  if (dict != nullptr) {
    std::printf("dict: %s\n", dict);
  } else {
    std::printf("dict: Not Available.\n");
  }
  // 0 is printed when there is no engine.
  std::printf("mode: %d\n", engine_ != nullptr ? engine_->alignmentType() : 0);
  for (Node* n = head_.next; n != &head_; n = n->next) {
    std::printf("FaceID = %d, # of faces = %3d, name[%s], pitchID[%d], yawID[%d]\n", static_cast<int>(n->record.id),
                static_cast<int>(n->record.faceCount), n->record.name, n->record.pitchClass, n->record.yawClass);
  }
  std::printf("----------------------------------------------\n");
  return 1;
}

int FaceImageClassifier::recordCount() const {
  int count = 0;
  for (Node* n = head_.next; n != &head_; n = n->next) ++count;
  return count;
}

// Linear walk in list order. An index outside 0 ... recordCount() - 1 gives null.
const FaceIdentityRecord* FaceImageClassifier::recordAt(int index) const {
  int i = 0;
  for (Node* n = head_.next; n != &head_; n = n->next, ++i) {
    if (i == index) return &n->record;
  }
  return nullptr;
}
