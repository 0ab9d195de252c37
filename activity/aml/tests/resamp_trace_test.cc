// Generated phone traces through the resampler as the activity service drives it:
// four channels (acceleration x, y, z and pressure), declared rate 0.0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "activity/aml/am_resamp.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"

namespace aml {
namespace {

struct Out {
  double t;
  float v[4];
};

std::vector<Out> Resample(const motion_trace::Trace& trace, float declaredRate) {
  amResamp r;
  EXPECT_EQ(r.Initialize(4, declaredRate), 0);
  std::vector<Out> out;
  for (const motion_trace::Event& e : trace.events) {
    const float in[4] = {e.acc[0], e.acc[1], e.acc[2], e.pressure};
    EXPECT_EQ(r.PushSampData(in, e.t), 0);
    Out o;
    while (r.PopSampData(o.v, o.t) == 0) out.push_back(o);
  }
  return out;
}

TEST(AmResampTrace, JitteredPhoneRatesReach16Hz) {
  struct Case {
    double rate;
    float declared;
  } cases[] = {{50, 0.f}, {100, 0.f}, {40, 40.f}, {32, 32.f}, {8, 8.f}, {40, 0.f}};
  for (const Case& c : cases) {
    motion_trace::Config config;
    config.seed = 9;
    config.rate = c.rate;
    config.dropProbability = 0.0;
    config.jitter = c.declared == 0.f ? 0.003 : 0.0;
    motion_trace::Segment stand, walk;
    stand.activity = motion_trace::Activity::kStand;
    stand.duration = 4;
    walk.activity = motion_trace::Activity::kWalk;
    walk.duration = 12;
    config.segments = {stand, walk, stand, stand};
    const motion_trace::Trace trace = motion_trace::Generate(config);
    const std::vector<Out> out = Resample(trace, c.declared);
    const double first = trace.events.front().t;
    ASSERT_GT(out.size(), 200u) << c.rate;
    // The chain's rational stage starts 1/20 s after the first event and warms up
    // for 3.0 s; the rational stage alone has no warm-up.
    if (c.declared == 0.f)
      EXPECT_NEAR(out.front().t - first, 3.1, 0.06) << c.rate;
    else
      EXPECT_LT(out.front().t - first, 0.3) << c.rate;
    for (size_t k = 1; k < out.size(); ++k)
      ASSERT_NEAR(out[k].t - out[k - 1].t, 0.0625, 1e-5) << c.rate << " at " << k;
    // Standing still at the end: gravity and pressure pass at their level. Averaged
    // over the last second: at 20 Hz into the rational stage, the low-pass leaves the
    // 20 Hz image of the zero-stuffed input at -58 dB, which folds to a 4 Hz ripple
    // of about 0.24 % of a channel's level (some 2 hPa on the pressure channel).
    double g = 0, p = 0;
    for (size_t k = out.size() - 16; k < out.size(); ++k) {
      const Out& o = out[k];
      g += std::sqrt(double(o.v[0]) * o.v[0] + double(o.v[1]) * o.v[1] + double(o.v[2]) * o.v[2]);
      p += o.v[3];
    }
    EXPECT_NEAR(g / 16, 9.81, 0.1) << c.rate;
    const double dcGain = c.declared == 32.f ? 0.9989 : 1.0;
    EXPECT_NEAR(p / 16, trace.events.back().pressure * dcGain, 0.15) << c.rate;
  }
}

TEST(AmResampTrace, GapInTheStreamRestartsTheGridWithoutOutputAcrossIt) {
  motion_trace::Config config;
  config.seed = 2;
  config.rate = 50;
  config.gaps = {{8.0, 9.5}};
  ASSERT_TRUE(motion_trace::MakeScenario("walk_short", 0, &config));
  const motion_trace::Trace trace = motion_trace::Generate(config);
  const std::vector<Out> out = Resample(trace, 0.f);
  const double t0 = config.startTime;
  int inGap = 0;
  double maxStep = 0;
  for (size_t k = 1; k < out.size(); ++k) {
    if (out[k].t > t0 + 8.05 && out[k].t < t0 + 9.5) ++inGap;
    maxStep = std::max(maxStep, out[k].t - out[k - 1].t);
  }
  EXPECT_EQ(inGap, 0);
  EXPECT_GT(maxStep, 1.3);
  EXPECT_GT(out.back().t, t0 + 19.0);
}

}  // namespace
}  // namespace aml
