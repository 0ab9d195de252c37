// The acceleration features against an independent numpy model (feature_model.py) on
// generated still and walking traces and a synthetic vibration, for the mask in use
// and for masks that flip every switch.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "activity/service/acceleration_feature_extractor.h"
#include "activity/service/tests/oracle_dump.h"
#include "tools/activity/motion_trace.h"

namespace {

using Samples = std::vector<std::array<float, 3>>;

Samples fromTrace(motion_trace::Activity activity, motion_trace::Carry carry, double seconds, unsigned seed) {
  motion_trace::Config c;
  c.rate = 16.0;
  c.seed = seed;
  c.carry = carry;
  motion_trace::Segment s;
  s.activity = activity;
  s.duration = seconds;
  c.segments = {s};
  Samples out;
  for (const motion_trace::Event& e : motion_trace::Generate(c).events) out.push_back({e.acc[0], e.acc[1], e.acc[2]});
  return out;
}

// A phone on a dashboard: gravity on a tilted axis, a 30 Hz engine hum aliased by the
// 16 Hz sampling, road rumble and sparse bumps.
Samples vibration(double seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  Samples out;
  for (int i = 0; i < static_cast<int>(seconds * 16); ++i) {
    const double t = i / 16.0;
    const float hum = 0.3f * static_cast<float>(std::sin(2 * M_PI * 29.3 * t));
    const float bump = (i % 37 == 0) ? 2.0f * n(rng) : 0.0f;
    out.push_back({0.8f + 0.05f * n(rng) + 0.5f * hum, 3.1f + 0.1f * n(rng), 9.2f + hum + bump + 0.2f * n(rng)});
  }
  return out;
}

void runAgainstModel(const std::string& name, const Samples& in, int bufSize, int mask) {
  std::unique_ptr<AccelerationFeatureExtractorVol11> x(AccelerationFeatureExtractorVol11::create(bufSize, mask, nullptr));
  ASSERT_NE(nullptr, x);
  OracleDump d("features_" + name + ".txt");
  const double cfg[] = {static_cast<double>(bufSize), static_cast<double>(mask)};
  d.put("cfg", cfg, 2);
  std::vector<float> f(270);
  float vaj[9];
  for (size_t t = 0; t < in.size(); ++t) {
    const bool keep = t == 0 || t % 23 == 5 || t + 1 == in.size();
    x->Process(in[t].data(), nullptr, vaj, keep ? f.data() : nullptr);
    d.put("acc", in[t].data(), 3);
    d.put("vaj", vaj, 9);
    if (keep) {
      std::vector<double> rec = {static_cast<double>(t)};
      rec.insert(rec.end(), f.begin(), f.end());
      d.put("feat", rec);
    }
  }
  EXPECT_EQ(0, d.check("activity/service/tests/feature_model.py")) << name;
}

TEST(FeatureOracle, MaskInUseOnStillWalkAndVibration) {
  runAgainstModel("still", fromTrace(motion_trace::Activity::kStill, motion_trace::Carry::kTable, 40, 391), 256, 375);
  runAgainstModel("walk", fromTrace(motion_trace::Activity::kWalk, motion_trace::Carry::kPocket, 40, 392), 256, 375);
  runAgainstModel("vibration", vibration(40, 393), 256, 375);
}

TEST(FeatureOracle, EverySwitch) {
  const Samples walk = fromTrace(motion_trace::Activity::kWalk, motion_trace::Carry::kHand, 30, 394);
  // 374: median gravity; 0: mode 0, covariances, equal bands, no mean removal;
  // 2 + 8 + 64: mode 1 and the (1 - cos) H triplet; 4 + 32: mode 2; B = 128.
  struct Case {
    int bufSize, mask;
  } cases[] = {{256, 374}, {256, 0}, {256, 74}, {256, 36}, {128, 375}};
  for (const Case& c : cases)
    runAgainstModel("mask" + std::to_string(c.mask) + "_" + std::to_string(c.bufSize), walk, c.bufSize, c.mask);
}

}  // namespace
