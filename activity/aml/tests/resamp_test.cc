#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "activity/aml/am_resamp.h"
#include "platform/alloc.h"

namespace aml {
namespace {

struct Sample {
  float v[4];
  double t;
};

// Pushes x[] at the given times; returns every popped sample.
std::vector<Sample> PushAll(amResamp& r, const std::vector<double>& times, float (*signal)(double)) {
  std::vector<Sample> out;
  for (double t : times) {
    const float s = signal(t);
    const float in[4] = {s, -s, 2 * s, 1000.f + s};
    EXPECT_EQ(r.PushSampData(in, t), 0);
    Sample o;
    while (r.PopSampData(o.v, o.t) == 0) out.push_back(o);
  }
  return out;
}

std::vector<double> Grid(double rate, double seconds, double start = 0.0) {
  std::vector<double> t;
  const int n = static_cast<int>(rate * seconds);
  for (int k = 0; k < n; ++k) t.push_back(start + k / rate);
  return t;
}

float SlowSine(double t) { return static_cast<float>(std::sin(2.0 * M_PI * 0.5 * t)); }

TEST(AmResamp, InitializeChoosesStagesByRate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float rate;
    bool chain;
    unsigned up, down;
  } cases[] = {
      {0.0f, true, 4, 5},    {50.0f, true, 4, 5},  {39.5f, false, 2, 5}, {41.0f, false, 2, 5},
      {41.01f, true, 4, 5},  {32.0f, false, 1, 2}, {20.0f, false, 4, 5}, {16.5f, false, 1, 1},
      {8.0f, false, 2, 1},   {100.0f, true, 4, 5}, {nan, true, 4, 5},    {-8.0f, true, 4, 5},
      // Each row's bounds are inclusive (|rate - r| <= 1).
      {39.0f, false, 2, 5},  {38.99f, true, 4, 5}, {31.0f, false, 1, 2}, {33.0f, false, 1, 2},
      {33.01f, true, 4, 5},  {19.0f, false, 4, 5}, {21.0f, false, 4, 5}, {21.01f, true, 4, 5},
      {15.0f, false, 1, 1},  {17.0f, false, 1, 1}, {14.99f, true, 4, 5}, {7.0f, false, 2, 1},
      {9.0f, false, 2, 1},   {6.99f, true, 4, 5},  {9.01f, true, 4, 5},
  };
  for (const Case& c : cases) {
    amResamp r;
    ASSERT_EQ(r.Initialize(4, c.rate), 0) << c.rate;
    EXPECT_EQ(r.linearStage() != nullptr, c.chain) << c.rate;
    ASSERT_NE(r.rationalStage(), nullptr);
    EXPECT_EQ(r.rationalStage()->upFactor(), c.up) << c.rate;
    EXPECT_EQ(r.rationalStage()->downFactor(), c.down) << c.rate;
    float out = 0.f;
    ASSERT_EQ(r.getResampRate(out), 0);
    if (!c.chain) {
      EXPECT_NEAR(out, 16.f, 16.f * 1.0f / 8.0f) << c.rate;
    } else {
      EXPECT_EQ(out, 16.0f);
      EXPECT_EQ(r.linearStage()->queueCapacity(), 20u);
    }
    EXPECT_EQ(r.rationalStage()->queueCapacity(), 80u);
  }
}

TEST(AmResamp, RefusesUseBeforeInitializeAndNullArguments) {
  amResamp r;
  float y[4];
  double t = 5.0;
  float rate = 0.f;
  EXPECT_EQ(r.PushSampData(y, 0.0), -1);
  EXPECT_EQ(r.PopSampData(y, t), -1);
  EXPECT_EQ(r.getResampRate(rate), -1);
  ASSERT_EQ(r.Initialize(4, 0.0f), 0);
  EXPECT_EQ(r.PushSampData(nullptr, 0.0), -1);
  EXPECT_EQ(r.PopSampData(nullptr, t), -1);
  EXPECT_EQ(r.PopSampData(y, t), -11);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(r.Finalize(), 0);
  EXPECT_EQ(r.PopSampData(y, t), -1);
}

// Each accepted rate on its own: the first output and its timing follow from the row's
// L, M and warm-up (an output instant yields a sample only once the input time is past
// the start by more than the warm-up): 40, 32 and 16 Hz start with the second input's
// output instant, 8 Hz with the second input (its first input's two instants are both
// at the start), 20 Hz once 3.0 s have passed. Outputs then follow every 1/16 s.
TEST(AmRationalResamp, FirstOutputAndSpacingPerRate) {
  struct Case {
    float rate;
    double first;
  } cases[] = {{40.f, 0.0625}, {32.f, 0.0625}, {16.f, 0.0625}, {8.f, 0.125}, {20.f, 3.0625}};
  for (const Case& c : cases) {
    amRationalResamp rat;
    ASSERT_EQ(rat.initParam(1, c.rate), 1);
    rat.resetSampData();
    amVector<float> x, y;
    ASSERT_TRUE(x.alloc(1) && y.alloc(1));
    x[0] = 1.f;
    std::vector<double> out;
    for (int n = 0; n < static_cast<int>(c.rate) * 5; ++n) {
      rat.pushSampData(x, n / static_cast<double>(c.rate));
      double t;
      while (rat.dataReady()) {
        rat.popSampData(y, t);
        out.push_back(t);
      }
    }
    ASSERT_GT(out.size(), 10u) << c.rate;
    EXPECT_NEAR(out.front(), c.first, 1e-6) << c.rate;
    for (size_t k = 1; k < out.size(); ++k) EXPECT_NEAR(out[k] - out[k - 1], 0.0625, 1e-6) << c.rate << " " << k;
  }
}

TEST(AmResamp, ChainAt20HzWarmsUpThenGivesFourForFive) {
  amResamp r;
  ASSERT_EQ(r.Initialize(4, 0.0f), 0);
  std::vector<Sample> out;
  std::vector<size_t> outputsAfterInput;
  int firstOutputInput = -1;
  const std::vector<double> times = Grid(20.0, 10.0);
  for (size_t i = 0; i < times.size(); ++i) {
    const float in[4] = {1.f, 2.f, 3.f, 4.f};
    ASSERT_EQ(r.PushSampData(in, times[i]), 0);
    Sample o;
    while (r.PopSampData(o.v, o.t) == 0) {
      if (firstOutputInput < 0) firstOutputInput = static_cast<int>(i);
      out.push_back(o);
    }
    outputsAfterInput.push_back(out.size());
  }
  // The linear stage's grid step is 1/20 in single precision (0.05000000075 s), so
  // a grid point is passed slightly after the input with the same nominal time: the
  // intermediate sample k * 0.05 leaves on input k + 1, and the first one (0.05)
  // starts the rational stage's clock. Its warm-up ends on the first intermediate
  // time more than 3.0 s later: 3.05 (grid drift of 45 ns), carried by input 62.
  EXPECT_EQ(firstOutputInput, 62);
  ASSERT_GT(out.size(), 100u);
  EXPECT_NEAR(out.front().t, 3.05, 1e-6);
  for (size_t k = 1; k < out.size(); ++k) EXPECT_NEAR(out[k].t - out[k - 1].t, 0.0625, 1e-6);
  // Past the warm-up, every 5 inputs yield 4 outputs.
  for (size_t i = 80; i + 5 < times.size(); i += 5)
    EXPECT_EQ(outputsAfterInput[i + 5] - outputsAfterInput[i], 4u) << "inputs " << i;
}

TEST(AmResamp, EveryAcceptedRateReaches16HzWithUnitGainAtLowFrequency) {
  struct Case {
    float rate;
    double dcGain;
  } cases[] = {{100.f, 1.0}, {40.f, 1.0}, {32.f, 0.9989}, {8.f, 1.0}, {16.f, 0.9989}};
  for (const Case& c : cases) {
    amResamp r;
    ASSERT_EQ(r.Initialize(4, c.rate == 100.f ? 0.0f : c.rate), 0);
    const std::vector<Sample> out = PushAll(r, Grid(c.rate, 20.0), SlowSine);
    ASSERT_GT(out.size(), 200u) << c.rate;
    const double span = out.back().t - out.front().t;
    EXPECT_NEAR((out.size() - 1) / span, 16.0, 0.01) << c.rate;
    // Channel 3 carries a pressure-like offset: its level is kept. Averaged over the
    // last second, since the images of the zero-stuffed input that the low-pass lets
    // through leave a ripple of about 0.2 % (4 Hz at 20 Hz input).
    double level = 0.0;
    for (size_t k = out.size() - 16; k < out.size(); ++k) level += out[k].v[3] - out[k].v[0];
    EXPECT_NEAR(level / 16.0, 1000.0 * c.dcGain, 1000.0 * 0.0003) << c.rate;
    float peak = 0.f;
    for (size_t k = out.size() / 2; k < out.size(); ++k) peak = std::max(peak, out[k].v[0]);
    EXPECT_NEAR(peak, c.dcGain, 0.03) << c.rate;
  }
}

TEST(AmLinearResamp, GapsRestartTheGridAndBackwardStampsReplaceThePrevious) {
  amLinearResamp lin;
  ASSERT_EQ(lin.initParam(1, 20.0f, 1), 1);
  lin.resetSampData();
  amVector<float> x, y;
  ASSERT_TRUE(x.alloc(1) && y.alloc(1));
  auto push = [&](double t, float v) {
    x[0] = v;
    lin.pushSampData(x, t);
  };
  auto drain = [&]() {
    std::vector<std::pair<double, float> > out;
    double t;
    while (lin.dataReady()) {
      lin.popSampData(y, t);
      out.push_back({t, y[0]});
    }
    return out;
  };
  push(0.0, 0.f);
  push(1.0, 20.f);  // exactly 1.0 s: interpolated across
  auto out = drain();
  ASSERT_EQ(out.size(), 19u);
  EXPECT_NEAR(out[0].first, 0.05, 1e-6);
  EXPECT_NEAR(out[0].second, 1.f, 1e-4);
  EXPECT_NEAR(out.back().first, 0.95, 1e-6);

  push(2.2, 0.f);  // 1.2 s gap: nothing across, the grid restarts at 2.2
  EXPECT_TRUE(drain().empty());
  push(2.26, 6.f);
  out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].first, 2.25, 1e-6);

  push(2.24, 100.f);  // backward: replaces the previous sample only
  EXPECT_TRUE(drain().empty());
  push(2.34, 200.f);
  out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].first, 2.30, 1e-6);
  EXPECT_NEAR(out[0].second, 100.f + (2.30 - 2.24) / 0.10 * 100.f, 1e-3);
}

TEST(AmLinearResamp, FullQueueDropsOldestAndFlagsOverflow) {
  amLinearResamp lin;
  ASSERT_EQ(lin.initParam(1, 20.0f, 1), 1);
  lin.resetSampData();
  amVector<float> x, y;
  ASSERT_TRUE(x.alloc(1) && y.alloc(1));
  for (int k = 0; k <= 30; ++k) {  // 30 grid points, never popped
    x[0] = static_cast<float>(k);
    lin.pushSampData(x, k * 0.05 + 0.001);
  }
  EXPECT_TRUE(lin.dataOverflow());
  double t = 0.0;
  lin.popSampData(y, t);
  EXPECT_FALSE(lin.dataOverflow());
  // Each input passes the grid point 0.05 earlier only by less than the float grid
  // step, so the 30 inputs after the first give 29 outputs (0.051 ... 1.451); the 20
  // newest survive and the first of them is 0.501.
  EXPECT_NEAR(t, 10 * 0.05 + 0.001, 1e-6);
}

// The overflow flag is set by the output that fills the queue (linear) or by the
// output instant that finds it full (rational), not one earlier; an input exactly on
// the next grid point does not yet produce it.
TEST(AmResampQueues, OverflowAtExactlyTheCapacity) {
  amLinearResamp lin;
  ASSERT_EQ(lin.initParam(1, 20.0f, 1), 1);
  lin.resetSampData();
  amVector<float> x, y;
  ASSERT_TRUE(x.alloc(1) && y.alloc(1));
  x[0] = 1.f;
  const double period = static_cast<double>(1.0f / 20.0f);
  lin.pushSampData(x, 0.0);
  lin.pushSampData(x, period);  // exactly on the grid point: not passed yet
  EXPECT_FALSE(lin.dataReady());
  for (int k = 2; k <= 20; ++k) {
    lin.pushSampData(x, k * period + 1e-6);  // one output each
    EXPECT_EQ(lin.dataOverflow(), k == 20) << k;
  }
  amRationalResamp rat;
  ASSERT_EQ(rat.initParam(1, 16.0f), 1);
  rat.resetSampData();
  for (int n = 0; n <= 81; ++n) {
    rat.pushSampData(x, n / 16.0);  // outputs from the second input on
    EXPECT_EQ(rat.dataOverflow(), n == 81) << n;
  }
}

// The four coefficient sets, entry by entry as the rate table gives them (rows g, a1,
// a2, b0, b1, b2 in cascade order).
TEST(AmRationalResamp, CoefficientSetsEntryByEntry) {
  struct Set {
    char name;
    unsigned sections;
    std::vector<float> rows;
  } sets[] = {
      {'A', 6, {0.0105674583f, -0.686852455f, 0.0f, 0.263019174f, 0.263019174f, 0.0f,
          1.0f, -1.42487371f, 0.571114063f, 1.15481818f, -0.686351418f, 1.15481818f,
          1.0f, -1.51824844f, 0.752202094f, 0.971811175f, -1.32682812f, 0.971811175f,
          1.0f, -1.58618891f, 0.883230984f, 0.977677464f, -1.51406503f, 0.977677464f,
          1.0f, -1.62299275f, 0.95222801f, 0.991267085f, -1.59268665f, 0.991267085f,
          1.0f, -1.64427245f, 0.98731488f, 1.00174296f, -1.62810123f, 1.00174296f}},
      {'B', 5, {0.00192116504f, -0.515179515f, 0.12214832f, 7.47150087f, 13.3056736f, 7.47150087f,
          1.0f, -0.3828381f, 0.416209042f, 1.56164145f, 1.3242358f, 1.56164145f,
          1.0f, -0.253522843f, 0.706618845f, 1.14100325f, 0.321864843f, 1.14100325f,
          1.0f, -0.181659266f, 0.877370119f, 1.05556619f, 0.0521029197f, 1.05556619f,
          1.0f, -0.154821977f, 0.967119455f, 1.04492497f, -0.0320915468f, 1.04492497f}},
      {'C', 2, {0.000535502972f, 1.72038734f, 0.745407045f, 108.868416f, 217.711807f, 108.868416f,
          1.0f, 1.90628171f, 0.925059199f, 14.2245369f, 28.4302959f, 14.2245369f}},
      {'D', 5, {0.0072836671f, -0.328653663f, 0.0f, 0.590117991f, 0.590117991f, 0.0f,
          1.0f, -0.584712505f, 0.264442146f, 2.6394496f, 3.42974472f, 2.6394496f,
          1.0f, -0.449075878f, 0.561990917f, 1.3146224f, 0.61817807f, 1.3146224f,
          1.0f, -0.351490825f, 0.795122564f, 1.11668324f, 0.0867530853f, 1.11668324f,
          1.0f, -0.31317839f, 0.94134444f, 1.09271061f, -0.0691016167f, 1.09271061f}},
  };
  for (const Set& s : sets) {
    const amResampCoefSet got = amResampCoefficients(s.name);
    ASSERT_EQ(got.sections, s.sections) << s.name;
    for (unsigned i = 0; i < 6 * s.sections; ++i) EXPECT_EQ(got.rows[i], s.rows[i]) << s.name << " " << i;
  }
  EXPECT_EQ(amResampCoefficients('E').rows, nullptr);
}

TEST(AmRationalResamp, FullQueueDropsOldest) {
  amRationalResamp rat;
  ASSERT_EQ(rat.initParam(1, 16.0f), 1);
  rat.resetSampData();
  amVector<float> x, y;
  ASSERT_TRUE(x.alloc(1) && y.alloc(1));
  x[0] = 1.f;
  for (int k = 0; k < 200; ++k) rat.pushSampData(x, k / 16.0);
  EXPECT_TRUE(rat.dataOverflow());
  double t = 0.0;
  rat.popSampData(y, t);
  EXPECT_NEAR(t, 120 / 16.0, 1e-9);  // outputs 1..199, the newest 80 kept
  EXPECT_FALSE(rat.dataOverflow());
}

TEST(AmResamp, NonFiniteSampleIsAGap) {
  amResamp r;
  ASSERT_EQ(r.Initialize(4, 0.0f), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Sample> out;
  for (int k = 0; k < 400; ++k) {
    const double t = k * 0.02;
    float in[4] = {1.f, 1.f, 1.f, 1000.f};
    if (k == 250) in[1] = nan;
    ASSERT_EQ(r.PushSampData(in, k == 260 ? std::nan("") : t), 0);
    Sample o;
    while (r.PopSampData(o.v, o.t) == 0) out.push_back(o);
  }
  ASSERT_FALSE(out.empty());
  for (const Sample& o : out)
    for (float v : o.v) ASSERT_TRUE(std::isfinite(v));
  double level = 0.0;
  for (size_t k = out.size() - 16; k < out.size(); ++k) level += out[k].v[3];
  EXPECT_NEAR(level / 16.0, 1000.0, 0.3);
}

TEST(AmResamp, FailedAllocationFinalises) {
  long used;
  {
    amResamp probe;
    const long before = platform::AllocationsSoFar();
    ASSERT_EQ(probe.Initialize(4, 0.0f), 0);
    used = platform::AllocationsSoFar() - before;
  }
  ASSERT_GT(used, 10);
  for (long n = 0; n < used; ++n) {
    amResamp r;
    platform::ScopedAllocationFailure fail(n);
    EXPECT_EQ(r.Initialize(4, 0.0f), -1) << "allocation " << n;
    float y[4];
    double t;
    EXPECT_EQ(r.PopSampData(y, t), -1);
  }
}

}  // namespace
}  // namespace aml

namespace aml {
namespace {

TEST(AmLinearResamp, HugeTimeStampsDoNotHang) {
  amLinearResamp lin;
  ASSERT_EQ(lin.initParam(1, 20.0f, 1), 1);
  lin.resetSampData();
  amVector<float> x, y;
  ASSERT_TRUE(x.alloc(1) && y.alloc(1));
  x[0] = 1.f;
  // At 1e15 s one grid step (0.05 s) is below half the spacing of doubles (0.125 s).
  const double t0 = 1e15;
  lin.pushSampData(x, t0);
  lin.pushSampData(x, std::nextafter(t0, 2e15));
  lin.pushSampData(x, t0 + 0.5);
  EXPECT_FALSE(lin.dataReady());
}

}  // namespace
}  // namespace aml
