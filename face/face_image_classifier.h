// Face recognition features and a small registry of named identities.
//
// FIBase is the interface of a feature engine; FaceImageFeatureEngine, the one the
// library has, brings a face to a frontal 64 x 64 window with its four part points and
// evaluates the feature dictionary on it, giving 255 signed bytes (v >> 13 of each
// output, saturated). Two feature vectors are compared by 200 - half their Euclidean
// distance: 200 for equal vectors, larger is more alike.
//
// FaceImageClassifier owns an engine, extracts features of a detected face from its
// part points and keeps identity records (a circular list with the classifier as its
// head) that faces are enrolled into, identified against and compared with. It has no
// lock: its owner's handle lock serialises it.
#pragma once

#include <cstdint>

#include "face/face_types.h"
#include "face/gray_image.h"
#include "face/weak_learner.h"

class FIBase {
 public:
  virtual ~FIBase() {}
  virtual int openString(const char* text) = 0;
  virtual int extractTwoPoint(const GrayImageBuffer& image, void* out, float x60, float y60, float x61,
                              float y61) = 0;
  virtual int extractFourPoint(const GrayImageBuffer& image, void* out, float x60, float y60, float x61, float y61,
                               float x38, float y38, float x62, float y62, float* pose) = 0;
  virtual int extractPoints(const GrayImageBuffer& image, void* out, int count, const float* xs, const float* ys,
                            float* pose) = 0;
  virtual float compare(const void* a, int16_t classA, const void* b, int16_t classB, int reserved) = 0;
  virtual void accumulate(void* mean, const void* sample, int faceCount) = 0;
  virtual void setPoseLimits(float a, float b, float c, float d) = 0;
  virtual void setOptionWord(uint32_t word) = 0;
  virtual float sameFaceThreshold() const = 0;
  virtual uint32_t minEyeFaceSize() const = 0;
  virtual int alignmentType() const = 0;
  virtual const char* dictionaryName() const = 0;
  virtual uint32_t featureSize() const = 0;
  virtual void poseRange(float* pitchMin, float* pitchMax, float* yawMin, float* yawMax) const = 0;
  virtual int16_t poseClass(float angle) const = 0;
};

// Results of the extraction.
enum : int {
  FI_UNKNOWN_ALIGNMENT = 0,
  FI_OK = 1,
  FI_HEAD_POSE_INVALID = 2,
  FI_POINTS_MISSING = 3,
  FI_FACE_TOO_SMALL = 4,
  FI_NOT_REGISTERED = 5,
  FI_OUT_OF_BOUNDS = 6,
  FI_NOT_SUPPORTED = 7,
};

// One evaluator output as a feature byte: floor(v / 8192), saturated to -128 ... 127.
int8_t QuantiseFeature(int32_t v);

class FaceImageFeatureEngine : public FIBase {
 public:
  FaceImageFeatureEngine() = default;
  ~FaceImageFeatureEngine() override = default;
  int setModel(const VectorModel* model);

  int openString(const char*) override { return 0; }
  int extractTwoPoint(const GrayImageBuffer&, void*, float, float, float, float) override { return FI_NOT_SUPPORTED; }
  int extractFourPoint(const GrayImageBuffer& image, void* out, float x60, float y60, float x61, float y61, float x38,
                       float y38, float x62, float y62, float* pose) override;
  int extractPoints(const GrayImageBuffer&, void*, int, const float*, const float*, float*) override {
    return FI_NOT_SUPPORTED;
  }
  float compare(const void* a, int16_t classA, const void* b, int16_t classB, int reserved) override;
  void accumulate(void* mean, const void* sample, int faceCount) override;
  void setPoseLimits(float, float, float, float) override {}
  void setOptionWord(uint32_t) override {}
  float sameFaceThreshold() const override { return 10.0f; }
  uint32_t minEyeFaceSize() const override;
  int alignmentType() const override { return 8; }
  const char* dictionaryName() const override;
  uint32_t featureSize() const override;
  void poseRange(float* pitchMin, float* pitchMax, float* yawMin, float* yawMax) const override;
  int16_t poseClass(float) const override { return 0; }

 private:
  FeatureEvaluator evaluator_;
};

struct FaceIdentityRecord {
  char name[50];
  int32_t id;
  int32_t faceCount;
  uint8_t* features;
  uint32_t featureBytes;
  float score;
  int16_t pitchClass;
  int16_t yawClass;

  FaceIdentityRecord();
  explicit FaceIdentityRecord(uint32_t bytes);
  FaceIdentityRecord(const FaceIdentityRecord& other);
  FaceIdentityRecord& operator=(const FaceIdentityRecord& other);
  ~FaceIdentityRecord();
  void setName(const char* text);
  bool operator==(const FaceIdentityRecord& o) const { return score == o.score; }
  bool operator<(const FaceIdentityRecord& o) const { return score < o.score; }
  bool operator>(const FaceIdentityRecord& o) const { return score > o.score; }
};

class FaceImageClassifier {
 public:
  FaceImageClassifier();
  ~FaceImageClassifier();
  FaceImageClassifier(const FaceImageClassifier&) = delete;
  FaceImageClassifier& operator=(const FaceImageClassifier&) = delete;

  void setEngine(FIBase* engine);
  FIBase* engine() const { return engine_; }
  int extractFeatures(const GrayImageBuffer& image, const FaceCandidate& face, const FacePartPointList& parts,
                      void* out, float* pose);
  static float faceSizeFromEyes(float x0, float y0, float x1, float y1);
  bool poseAllowed(float pitch, float yaw) const;
  bool poseAllowed(const FaceCandidate& face) const;

  int addIdentity(const char* name, int id);
  int addIdentity(const char* name);
  int findIdentity(const char* name, bool onlyOpen) const;
  int findIdentity(const char* name, bool onlyOpen, float yaw) const;
  bool removeIdentity(int id);
  bool removeIdentity(const char* name);
  int clearIdentities();
  int enroll(const GrayImageBuffer& image, const FaceCandidate& face, const FacePartPointList& parts, int id);
  int identify(const GrayImageBuffer& image, const FaceCandidate& face, const FacePartPointList& parts,
               int maxResults, FaceIdentityRecord* results);
  void compareFaces(const GrayImageBuffer& imageA, const FaceCandidate& faceA, const FacePartPointList& partsA,
                    const GrayImageBuffer& imageB, const FaceCandidate& faceB, const FacePartPointList& partsB,
                    uint32_t* verdict, float* similarity, uint32_t* resultA, uint32_t* resultB);
  float compareFeatures(const void* a, float yawA, const void* b, float yawB);
  int dump() const;

  // Records in list order, for the callers that walk the registry.
  int recordCount() const;
  const FaceIdentityRecord* recordAt(int index) const;

  int32_t maxFacesPerRecord = 1;
  uint32_t minFaceSize = 0;
  float sameFaceThreshold = 0.0f;
  uint32_t nextId = 0;

 private:
  struct Node {
    Node* previous;
    Node* next;
    FaceIdentityRecord record;
  };
  Node* append();
  void unlink(Node* node);
  Node* findNode(int id) const;

  Node head_;
  FIBase* engine_ = nullptr;
};
