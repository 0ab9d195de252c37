// The acceleration feature extractor: three windows over a 16 Hz stream of
// acceleration samples (m/s^2) that turn the last seconds of motion into 270 features.
//
//  1. Gravity split (GVH record, 9 floats a sample): gravity g over L2 raw samples and
//     the raw sample a from the middle of that window, split into G, V and H triplets.
//  2. Magnitudes (VAJ record, 9 floats): norms of the mean, of the centre record and of
//     the change at the centre, over L2 GVH records.
//  3. Features: per VAJ channel a 21-value block (16 spectral bands, mean or DC,
//     spectral spread and centroid, minimum, maximum) over L3 records, then 45 pair
//     values and 36 normalised pair values, optionally normalised by a model's tables.
//
// L1 = B/4 - 1, L2 = B/2 - 1, L3 = B/2 for buffer size B. The first sample fills
// every window. Everything the sample path needs (FFT object, spectra, channel
// scratch) is allocated at construction; create() returns null when that fails or
// when B/2 is not a power of two of at least 64 (the band layout needs bins 1 .. 28).
#pragma once

#include <cstdint>
#include <memory>

#include "activity/service/elfe/fft_util.h"

class AccelerationFeatureExtractor {
 public:
  virtual void Process(const float* acc, float* gvhOut, float* vajOut, float* features) = 0;
  virtual int GetDim() = 0;
  virtual int GetBufSize() = 0;
  virtual int GetGVHLatency() = 0;
  virtual int GetVAJLatency() = 0;
  virtual int GetFeatureLatency() = 0;
  virtual ~AccelerationFeatureExtractor() {}
};

// A sliding window of the last n values kept both in arrival order and sorted, for
// the median and the central means. Push refuses a non-finite value (-1, nothing
// changed): a NaN compares with nothing and would break the sorted order.
template <class T>
class OnlineMedian {
 public:
  explicit OnlineMedian(int n);
  virtual ~OnlineMedian();
  OnlineMedian(const OnlineMedian&) = delete;
  OnlineMedian& operator=(const OnlineMedian&) = delete;

  bool valid() const { return ring_ != nullptr && sorted_ != nullptr; }
  int push(T x);
  T median() const { return sorted_[n_ >> 1]; }
  int size() const { return n_; }
  const T* ring() const { return ring_; }
  const T* sorted() const { return sorted_; }

 private:
  int find(T v) const;

  int n_;
  T* ring_ = nullptr;
  int index_ = 0;
  T* sorted_ = nullptr;
};

class AccelerationFeatureExtractorVol11 : public AccelerationFeatureExtractor {
 public:
  static constexpr int kFeatureCount = 270;
  static constexpr int kTableSize = 4 * kFeatureCount;

  // tables: 4 x 270 floats (means and scales for B = 256, then for B = 128), or null
  // for no normalisation. Not owned; must outlive the extractor.
  static AccelerationFeatureExtractorVol11* create(int bufSize, int mask, const float* tables);
  ~AccelerationFeatureExtractorVol11() override;

  void Process(const float* acc, float* gvhOut, float* vajOut, float* features) override;
  int GetDim() override { return kFeatureCount + 128 * bit7_; }
  int GetBufSize() override { return bufSize_; }
  int GetGVHLatency() override { return l1_; }
  int GetVAJLatency() override { return GetGVHLatency() + l2_ / 2; }
  int GetFeatureLatency() override { return GetVAJLatency() + l3_ / 2; }

 private:
  AccelerationFeatureExtractorVol11(int bufSize, int mask, const float* tables);
  bool valid() const;
  void featureStage(float* features);

  int mask_;
  int bit0_, mode_, bit3_, bit4_, bit5_, bit6_, bit7_, bit8_;
  int bufSize_;
  int l1_, l2_, l3_;
  float* delay_ = nullptr;  // L1 x 3
  int delayIndex_ = 0;
  float* gvh_ = nullptr;  // L2 x 9
  int gvhIndex_ = 0;
  float* vaj_ = nullptr;  // L3 x 9
  int vajIndex_ = 0;
  OnlineMedian<float>* median_[3] = {nullptr, nullptr, nullptr};
  int first_ = 1;
  const float* tables_;
  // Sample-path scratch, built once.
  elfe::FFTUtil* fft_ = nullptr;
  elfe::ComplexNumber* work_ = nullptr;  // L3 + 1
  float* windowed_ = nullptr;            // L3
  float* spectrum_ = nullptr;            // L3
  float* channels_ = nullptr;            // 9 x L3, time order
};
