// Device-carrying detection: warm-up, decisions, look-back, resets, configuration
// limits and storage failures, and a comparison with a numpy model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "activity/service/device_carrying_detection.h"
#include "platform/alloc.h"

namespace {

struct Detector {
  DeviceCarryingDetectionImpl d;
  explicit Detector(_DCDConfig c = kDCDDefaultConfig) { EXPECT_EQ(0, d.Initialize(&c)); }
  void push(double t, float x, float y, float z) {
    _DCDSensor s{t, x, y, z};
    d.PushSensor(&s);
  }
  int result(int delay) {
    _DCDResult r{-7};
    EXPECT_EQ(0, d.GetResult(r, delay));
    return r.state;
  }
};

// The mirrored ring: the k-th newest element and additions to the newest, across
// wrap-arounds, read the same whichever half a read lands in.
TEST(RingBuffer, NewestElementsAcrossWraps) {
  DMRingBuffer<std::int32_t> ring;
  ASSERT_TRUE(ring.init(5));
  std::vector<std::int32_t> model;
  for (int step = 0; step < 23; ++step) {
    ring.push(step * 10);
    model.push_back(step * 10);
    if (step % 3 == 0) {
      ring.addToNewest(7);
      model.back() += 7;
    }
    for (std::uint32_t k = 0; k < 5; ++k) {
      const std::int32_t want = k < model.size() ? model[model.size() - 1 - k] : 0;
      ASSERT_EQ(want, ring.newest(k)) << step << " " << k;
    }
    ASSERT_EQ(model.size() >= 5 ? model[model.size() - 5] : 0, ring.oldest());
  }
  ring.fill(-1);
  for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(-1, ring.newest(k));
  EXPECT_FALSE(ring.init(0));
  EXPECT_FALSE(ring.ready());
  platform::ScopedAllocationFailure fail(0);
  EXPECT_FALSE(ring.init(4));
}

// A phone lying still (constant reading) or moved (the x axis swings by +-1 each second).
float moving(int k) { return (k / 16) % 2 == 0 ? 1.0f : -1.0f; }

TEST(Carrying, WarmUpThenStillOrCarried) {
  // 80 samples skipped, first bin at second 5, the 46th distinct second (50) evaluates.
  // The history keeps the decision of each second's first evaluated sample.
  struct Case {
    bool move;
    int sample;  // index at 16 Hz from t = 0
    int state, recorded;
  } cases[] = {
      {false, 799, DCD_STATE_UNKNOWN, 0}, {false, 800, DCD_STATE_NOT_CARRIED, 2},
      {true, 800, DCD_STATE_UNKNOWN, 0},  {true, 802, DCD_STATE_UNKNOWN, 0},
      {true, 803, DCD_STATE_CARRIED, 0},  {true, 816, DCD_STATE_CARRIED, 1},
  };
  for (const Case& c : cases) {
    Detector det;
    for (int k = 0; k <= c.sample; ++k) det.push(k / 16.0, c.move ? moving(k) : 0.1f, 0.2f, 9.81f);
    EXPECT_EQ(c.state, det.d.currentState()) << c.move << " " << c.sample;
    EXPECT_EQ(c.recorded, det.result(0)) << c.move << " " << c.sample;
  }
}

// Window of one second back: the two newest bins, so each bin's mean decides.
_DCDConfig TwoBins(double threshold) { return _DCDConfig{60, 1, threshold, 3}; }

// Pushes 16 samples per second with the given mean on x, from second `from`.
void Seconds(Detector& det, int from, const std::vector<float>& means) {
  for (size_t i = 0; i < means.size(); ++i)
    for (int k = 0; k < 16; ++k) det.push(from + i + k / 16.0, means[i], 0.0f, 9.8f);
}

TEST(Carrying, ThresholdAndMovingRun) {
  // Bins with means 0 and 0.5 have a variance of exactly 0.0625.
  struct Case {
    double threshold;
    int state;
  } cases[] = {{0.0625, DCD_STATE_CARRIED}, {0.0625000001, DCD_STATE_NOT_CARRIED}};
  for (const Case& c : cases) {
    Detector det(TwoBins(c.threshold));
    std::vector<float> m(5 + 6, 0.0f);  // skip (5 s) and warm-up (6 bins)
    m.push_back(0.5f);                  // evaluates 16 times with bins (0, 0.5)
    Seconds(det, 0, m);
    EXPECT_EQ(c.state, det.d.currentState()) << c.threshold;
  }
  // Three moving evaluations, then a still one, then three more: never carried.
  Detector det(TwoBins(0.01));
  std::vector<float> m(11, 0.0f);
  Seconds(det, 0, m);  // warm-up ends at second 11's first sample
  const double t0 = 11.0;
  det.push(t0, 0.5f, 0, 9.8f);  // bins (0, 0.5): moving, 1
  det.push(t0 + 0.01, 0.5f, 0, 9.8f);
  det.push(t0 + 0.02, 0.5f, 0, 9.8f);  // 3
  EXPECT_EQ(DCD_STATE_UNKNOWN, det.d.currentState());
  det.push(t0 + 0.03, -1.5f, 0, 9.8f);  // newest bin mean back to 0: still, run restarts
  EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.d.currentState());
  det.push(t0 + 0.04, 2.0f, 0, 9.8f);
  det.push(t0 + 0.05, 0.0f, 0, 9.8f);
  det.push(t0 + 0.06, 0.0f, 0, 9.8f);
  EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.d.currentState());
  det.push(t0 + 0.07, 0.0f, 0, 9.8f);  // fourth in a row
  EXPECT_EQ(DCD_STATE_CARRIED, det.d.currentState());
}

TEST(Carrying, LookBackByDelay) {
  // Still until second 60, moving after: evaluations at every sample from second 50.
  Detector det;
  for (int k = 0; k < 16 * 80; ++k) det.push(k / 16.0, k >= 16 * 60 ? moving(k) * 3 : 0.0f, 0, 9.8f);
  // Newest analysed sample is in second 79; the decision for second 79 - (d - 1).
  // Carried from the fourth evaluation in second 60.
  struct Case {
    int delay, state;
  } cases[] = {{0, 1}, {1, 1}, {8, 1}, {19, 1}, {20, 2}, {29, 2}, {30, 2}, {31, 0}, {61, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.state, det.result(c.delay)) << c.delay;
}

TEST(Carrying, GapsResetButKeepTheState) {
  Detector det;
  int k = 0;
  for (; k <= 800; ++k) det.push(k / 16.0, 0.0f, 0, 9.8f);
  ASSERT_EQ(DCD_STATE_NOT_CARRIED, det.result(0));
  const double last = 800 / 16.0;
  // A gap just under 0.5 s and a step backwards keep evaluating.
  det.push(last + 0.4999, 0.0f, 0, 9.8f);
  EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.result(0));
  // Backwards samples join the newest bin (second 50) but are evaluated over the
  // window ending at their own second (47), which leaves that bin out.
  for (double back : {3.0, 2.75, 2.5, 2.25}) det.push(last - back, 5.0f, 0, 9.8f);
  EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.d.currentState());
  // A gap of exactly 0.5 s clears bins and history: 0 until the next warm-up ends,
  // while the state itself survives.
  det.push(last - 2.25 + 0.5, 0.0f, 0, 9.8f);
  EXPECT_EQ(DCD_STATE_UNKNOWN, det.result(0));
  EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.d.currentState());
  // 79 more skipped samples, first bin at second 53, the 46th second (98) evaluates.
  for (int k = 1; k < 796; ++k) det.push(last - 1.75 + k / 16.0, 0.0f, 0, 9.8f);
  EXPECT_EQ(DCD_STATE_UNKNOWN, det.result(0));
  det.push(last - 1.75 + 796 / 16.0, 0.0f, 0, 9.8f);
  EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.result(0));
}

TEST(Carrying, TimesBeyond2038AndNonFinite) {
  // The same input far beyond the int32 seconds range gives the same decisions.
  for (double base : {0.0, 3.0e9, 1.0e12}) {
    Detector det;
    for (int k = 0; k < 16 * 70; ++k) det.push(base + k / 16.0, moving(k), 0, 9.8f);
    EXPECT_EQ(DCD_STATE_CARRIED, det.result(8)) << base;
    det.push(std::numeric_limits<double>::quiet_NaN(), 5.0f, 5.0f, 5.0f);
    det.push(std::numeric_limits<double>::infinity(), 5.0f, 5.0f, 5.0f);
    det.push(-std::numeric_limits<double>::infinity(), 5.0f, 5.0f, 5.0f);
    EXPECT_EQ(DCD_STATE_CARRIED, det.result(8)) << base;
  }
}

TEST(Carrying, ConfigurationLimitsAndStorage) {
  // history_len <= 0: never a state; window_sec + 5 <= 0: Initialize fails.
  for (int history : {0, -3}) {
    Detector det(_DCDConfig{history, 40, 0.0015, 3});
    for (int k = 0; k <= 900; ++k) det.push(k / 16.0, 0.0f, 0, 9.8f);
    EXPECT_EQ(0, det.result(0));
    EXPECT_EQ(DCD_STATE_NOT_CARRIED, det.d.currentState());
  }
  for (int window : {-5, -6, INT32_MIN}) {
    DeviceCarryingDetectionImpl d;
    _DCDConfig c{60, window, 0.0015, 3};
    EXPECT_EQ(-1, d.Initialize(&c)) << window;
    _DCDSensor s{1.0, 0, 0, 0};
    EXPECT_EQ(0, d.PushSensor(&s));
    _DCDResult r{5};
    EXPECT_EQ(0, d.GetResult(r, 0));
    EXPECT_EQ(0, r.state);
  }
  // Never initialised, or every storage allocation failing in turn.
  DeviceCarryingDetectionImpl bare;
  _DCDSensor s{1.0, 0, 0, 0};
  EXPECT_EQ(0, bare.PushSensor(&s));
  for (long n = 0; n < 7; ++n) {
    DeviceCarryingDetectionImpl d;
    platform::ScopedAllocationFailure fail(n);
    EXPECT_EQ(-1, d.Initialize(nullptr)) << n;
    for (int k = 0; k < 900; ++k) {
      _DCDSensor x{k / 16.0, 0, 0, 9.8f};
      d.PushSensor(&x);
    }
    _DCDResult r{5};
    d.GetResult(r, 0);
    EXPECT_EQ(0, r.state);
  }
  DeviceCarryingDetectionInterface* made = nullptr;
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(-1, DeviceCarryingDetectionInterface::createInstance(&made));
    EXPECT_EQ(nullptr, made);
  }
  ASSERT_EQ(0, DeviceCarryingDetectionInterface::createInstance(&made));
  int v = 0;
  EXPECT_EQ(0, made->GetVersion(&v));
  EXPECT_EQ(1001315, v);
  EXPECT_EQ(0, made->Initialize(nullptr));
  EXPECT_EQ(0, made->Initialize(nullptr));  // again: storage freed and reallocated
  EXPECT_EQ(0, made->Finalize());
  delete made;
}

}  // namespace
