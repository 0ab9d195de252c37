// Local face search: a bank of small part detectors (a PartSearchModel) run inside one
// known face. For a face of a given yaw and pitch only the detectors of that pose run,
// each inside its anchor-derived region of a fixed-size search image cut from the face;
// each gives at most one FacePartPoint.
//
// Points are fractions of the search image inside Scan, and fractions of the face box
// after the crop-and-scan routine maps them back. Near a yaw-bin boundary two entries
// of one part both run; MergeDuplicates blends their points across the overlap.
#pragma once

#include <cstdint>

#include "face/classifier_model.h"
#include "face/face_types.h"
#include "face/gray_image.h"
#include "face/window_scanner.h"

class FaceSearchBase {
 public:
  FaceSearchBase() = default;
  virtual ~FaceSearchBase();
  FaceSearchBase(const FaceSearchBase&) = delete;
  FaceSearchBase& operator=(const FaceSearchBase&) = delete;

  // Rotation buffer m^2 bytes, copy buffer (m * 15 / 10)^2 bytes, m = min(w, h).
  virtual bool PrepareBuffers(int width, int height);
  virtual void ReleaseBuffers();
  virtual int WindowWidth() const = 0;
  virtual int WindowHeight() const = 0;
  virtual int EntryCount() const = 0;
  virtual void ToSearchFrame(const FaceCandidate& face, FaceCandidate* frame) const = 0;
  virtual void Scan(const uint8_t* pixels, int width, int height, int stride, FacePartPointList& out, float yaw,
                    float pitch) = 0;

  // Crop and scan with the object's own buffers (grown when too small), scanning the
  // crop itself. False when the face or its crop cannot be handled.
  bool Search(const uint8_t* pixels, int width, int height, int stride, const FaceCandidate& face,
              FacePartPointList& out);

  // The crop-and-scan routine. The crop and the bordered copy live in the given
  // buffers, grown when too small; with a window buffer the crop is resized to the
  // search image before the scan, else the crop itself is scanned. Points are appended
  // to out in face-box fractions.
  struct Buffers {
    uint8_t* crop = nullptr;
    uint32_t cropCapacity = 0;
    uint8_t* copy = nullptr;
    uint32_t copyCapacity = 0;
    uint8_t* window = nullptr;
    uint32_t windowCapacity = 0;
    void Free();
  };
  bool CropAndScan(const uint8_t* pixels, int width, int height, int stride, const FaceCandidate& face,
                   FacePartPointList& out, Buffers& buffers, bool resizeToWindow);

 protected:
  uint8_t* rotationBuffer_ = nullptr;
  uint32_t rotationCapacity_ = 0;
  uint8_t* copyBuffer_ = nullptr;
  uint32_t copyCapacity_ = 0;
};

class LocalFaceSearch : public FaceSearchBase {
 public:
  LocalFaceSearch() = default;
  ~LocalFaceSearch() override;

  bool Init(const PartSearchModel* model);
  void Release();
  const PartSearchModel* Model() const { return model_; }

  int WindowWidth() const override { return model_ != nullptr ? model_->windowWidth : 0; }
  int WindowHeight() const override { return model_ != nullptr ? model_->windowHeight : 0; }
  int EntryCount() const override { return model_ != nullptr ? model_->entryCount : 0; }
  void ToSearchFrame(const FaceCandidate& face, FaceCandidate* frame) const override;
  void Scan(const uint8_t* pixels, int width, int height, int stride, FacePartPointList& out, float yaw,
            float pitch) override;

  // Steps of Scan, public for the tests.
  void EntrySearchRegion(int entry, float* x, float* y, float* w, float* h) const;
  static int32_t ChooseBest(const FaceCandidateList& windows);
  void DropOutsideAnchor(int entry, float rx, float ry, float rw, float rh, FaceCandidateList& windows) const;
  void MergeDuplicates(FacePartPointList& points, float yaw) const;
  bool NearerToExpected(const FacePartPoint& a, const FacePartPoint& b, float yaw) const;

 private:
  const PartSearchModel* model_ = nullptr;
  uint8_t ownsModel_ = 0;
  WindowScanner* scanners_ = nullptr;  // one per entry
  uint32_t scannerCount_ = 0;
  uint8_t* workBuffer_ = nullptr;
  uint32_t workCapacity_ = 0;
};

// The largest crop (pixels) a face search or normalisation cuts, as the foundation's
// image cap.
constexpr uint64_t kFaceMaxWorkPixels = 16000000u;
