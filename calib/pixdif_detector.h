// The saliency engine's own face detector: scans an 8-bit grey picture with a
// pixel-difference-tree dictionary (calib/pixdif_tree.h) in column strips over a
// sequence of scales (halving pyramid plus bilinear resampling), collects detections
// in lists whose nodes come from one fixed pool, optionally stabilises them (merging,
// local re-detection) and drops those below their leaf's end threshold plus a bias.
//
// Boxes are fractions of the scanned picture's width and height. A scan finds nothing
// for a picture larger than the buffers given to AllocateMemory, a window wider than
// the strip width, steps below 1, a scale step outside (0, 1) or a non-finite start.
#pragma once

#include <cstdint>

#include "calib/pixdif_tree.h"

namespace kfacecore_VA {

struct FaceDetectionResult {
  float x, y;           // top-left corner
  float width, height;  // box size
  float roll, pitch, yaw;
  int32_t score;      // highest score of the merged detections
  int32_t label;      // leaf label
  int32_t meanScore;  // mean score of the merged detections
  int32_t count;      // merged detections (1 for a raw one)
};

template <class T>
struct KPooledNode {
  KPooledNode* prev;
  KPooledNode* next;
  T payload;
};

template <class T>
struct KNodePool {
  int32_t count;
  KPooledNode<T>* nodes;
};

// Circular doubly linked list with a sentinel over a node pool shared by all lists
// of one detector. A pool node is free when both its links are null.
template <class T>
class KPooledList {
 public:
  using Node = KPooledNode<T>;
  KPooledList() { Init(nullptr); }
  KPooledList(const KPooledList&) = delete;
  KPooledList& operator=(const KPooledList&) = delete;
  ~KPooledList() { Clear(); }

  void Init(KNodePool<T>* pool) {
    pool_ = pool;
    sentinel_.prev = sentinel_.next = &sentinel_;
    sentinel_.payload = T();
  }
  // False when the pool has no free node (the item is dropped).
  bool Append(const T& item) {
    if (pool_ == nullptr) return false;
    for (int32_t i = 0; i < pool_->count; ++i) {
      Node* n = &pool_->nodes[i];
      if (n->prev == nullptr && n->next == nullptr) {
        n->payload = item;
        n->next = &sentinel_;
        n->prev = sentinel_.prev;
        sentinel_.prev->next = n;
        sentinel_.prev = n;
        return true;
      }
    }
    return false;
  }
  // Unlinks n and returns it to the pool; gives the node that followed it.
  Node* Remove(Node* n) {
    Node* next = n->next;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
    return next;
  }
  void Clear() {
    while (!Empty()) Remove(First());
  }
  bool Empty() const { return sentinel_.next == &sentinel_; }
  Node* First() { return sentinel_.next; }
  Node* End() { return &sentinel_; }
  const Node* First() const { return sentinel_.next; }
  const Node* End() const { return &sentinel_; }
  int Size() const {
    int n = 0;
    for (const Node* p = First(); p != End(); p = p->next) ++n;
    return n;
  }
  KNodePool<T>* Pool() const { return pool_; }

 private:
  Node sentinel_;
  KNodePool<T>* pool_;
};

using FaceResultList = KPooledList<FaceDetectionResult>;

// Picture wrappers: `skip` bytes end every row.
class KImageBaseInterface {
 public:
  virtual ~KImageBaseInterface() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int Skip() const = 0;
  virtual int WidthStep() const = 0;
  virtual int HeightStep() const = 0;
};

class KImageReadInterface : public virtual KImageBaseInterface {
 public:
  virtual const unsigned char* Pointer() const = 0;
  virtual const unsigned char* Pointer(int x, int y) const = 0;
  virtual unsigned char Pixel(int x, int y) const = 0;
};

class KImageWriteInterface : public virtual KImageBaseInterface {
 public:
  virtual unsigned char* Pointer() = 0;
  virtual unsigned char* Pointer(int x, int y) = 0;
  virtual unsigned char& Pixel(int x, int y) = 0;
};

class KImageWrap : public KImageReadInterface {
 public:
  KImageWrap(const unsigned char* data, int width, int height, int skip)
      : data_(data), width_(width), height_(height), skip_(skip) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Skip() const override { return skip_; }
  int WidthStep() const override { return 1; }
  int HeightStep() const override { return width_ + skip_; }
  const unsigned char* Pointer() const override { return data_; }
  const unsigned char* Pointer(int x, int y) const override {
    return data_ + x + static_cast<std::ptrdiff_t>(width_ + skip_) * y;
  }
  unsigned char Pixel(int x, int y) const override { return *Pointer(x, y); }

 protected:
  const unsigned char* data_;
  int width_, height_, skip_;
};

class KImageWrapRW : public KImageWrap, public KImageWriteInterface {
 public:
  KImageWrapRW(unsigned char* data, int width, int height, int skip) : KImageWrap(data, width, height, skip) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Skip() const override { return skip_; }
  int WidthStep() const override { return 1; }
  int HeightStep() const override { return width_ + skip_; }
  using KImageWrap::Pointer;
  unsigned char* Pointer() override { return const_cast<unsigned char*>(data_); }
  unsigned char* Pointer(int x, int y) override {
    return const_cast<unsigned char*>(data_) + x + static_cast<std::ptrdiff_t>(width_ + skip_) * y;
  }
  using KImageWrap::Pixel;
  unsigned char& Pixel(int x, int y) override { return *Pointer(x, y); }
};

// Scales the whole source into the whole destination (bilinear); returns 0.
int AffineBilinear(KImageWriteInterface& destination, const KImageReadInterface& source);

// Builds or updates the four-channel window entries of the last n columns (see the
// channel rule in pixdif_tree.h); destination rows are `pitch` bytes apart.
void MakeMultiScaleWindow(const unsigned char* source, int width, int rows, int sourceStride,
                          unsigned char* destination, int pitch, int n);

enum { STABILIZE_NONE = 0, STABILIZE_MERGE_RESULT = 1, STABILIZE_LOCAL_SEARCH_MERGE = 2 };

class PixDifTreeDetector {
 public:
  PixDifTreeDetector() = default;
  ~PixDifTreeDetector();
  PixDifTreeDetector(const PixDifTreeDetector&) = delete;
  PixDifTreeDetector& operator=(const PixDifTreeDetector&) = delete;

  void AttachData(const PixDifTreeData* d);
  bool LoadData(const char* path);
  void SetEndThresholdBias(float bias);
  bool AllocateMemory(int maxWidth, int maxHeight, int stripWidth, int poolSize);
  void DeallocateMemory();
  void CreateEmptyResultHolder(FaceResultList& list);

  // One window (windowWidth x windowHeight plain pixels); score kPixDifReject and
  // label -1 when the tree rejects it.
  void EvalPixDifTreeVector(const unsigned char* window, int* score, int* label);
  // One window already in the dictionary's layout.
  void EvalPixDifTree(const unsigned char* window, int* score, int* label) const;

  void EvalPixDifTreeImage(const unsigned char* picture, int width, int height, int stride, FaceResultList& list);
  void EvalPixDifTreeStripOfImage(const unsigned char* picture, int width, int height, int stride,
                                  FaceResultList& list, int x, bool first, unsigned char* buffer);
  void EvalPixDifTreeMultiLayerCore(const unsigned char* picture, int width, int height, int stride, float start,
                                    float step, float minScale, FaceResultList& list);
  void EvalPixDifTreeLocal(const unsigned char* picture, int width, int height, int stride,
                           const FaceDetectionResult& around, FaceResultList& list);
  void EvalPixDifTreeMultiLayer(const unsigned char* picture, int width, int height, int stride, float start,
                                float step, float minScale, FaceResultList& list);

  void RemoveByScore(FaceResultList& list);
  void RemoveOverlap(FaceResultList& list);
  void MergeOverlap(FaceDetectionResult& result, FaceResultList& list, bool useSelf);
  void MergeOverlap(FaceResultList& list, FaceResultList& otherList, bool useSelf);
  static bool CheckOverlap(const FaceDetectionResult& a, const FaceDetectionResult& b, float t);
  static bool CheckSimilarSize(const FaceDetectionResult& a, const FaceDetectionResult& b);
  static bool IsExclusiveOverlap(const FaceDetectionResult& a, const FaceDetectionResult& b);
  static bool ExpandDetectionResult(const FaceDetectionResult& src, FaceDetectionResult& dst, float f);
  static bool ShiftDetectionResult(const FaceDetectionResult& src, FaceDetectionResult& dst, float fx, float fy);

  int Label2NodeID(int label) const;
  int GetEndThreshold(int nodeId) const;

  int WindowWidth() const;
  int WindowHeight() const;

  const PixDifTreeData* data = nullptr;
  bool ownsData = false;
  int32_t stepX = 2;
  int32_t stepY = 2;
  int32_t stabilizeMode = STABILIZE_LOCAL_SEARCH_MERGE;
  int32_t endThresholdBias = 0;
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t stripWidth = 0;
  unsigned char* scaleBuffer = nullptr;
  unsigned char* levelBuffer = nullptr;
  unsigned char* stripBuffer = nullptr;
  KNodePool<FaceDetectionResult>* resultPool = nullptr;

 private:
  void ReleaseData();
  bool CanScan(int width, int height, int stride) const;
};

}  // namespace kfacecore_VA
