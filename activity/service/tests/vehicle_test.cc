// The vehicle classifier and recogniser: the shipped model's figures, the squash, the
// position table, the life cycle and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "activity/service/vehicle_classifier.h"
#include "activity/service/vehicle_recognizer.h"
#include "platform/alloc.h"

namespace {

using aml::amCore_VehicleRecognizerImpl;

std::unique_ptr<amCore_VehicleRecognizerImpl> ready() {
  std::unique_ptr<amCore_VehicleRecognizerImpl> r(new amCore_VehicleRecognizerImpl);
  EXPECT_EQ(0, r->Initialize());
  return r;
}

// With only the published numbers, output 0 is about -38.10 for all-zero features and
// never above bias + 0.186 (about -38.075) + 0.00025 x_47^3: the bar stays 1.0 and no vehicle is reported.
TEST(VehicleModel, ShippedModelFigures) {
  const VehicleModel& m = ShippedVehicleModel();
  EXPECT_EQ(4u, m.kernelCount);
  EXPECT_EQ(3u, m.polyCount);
  EXPECT_EQ(-38.26138378621093, m.bias[0]);
  EXPECT_EQ(-14.33701615591454, m.bias[5]);
  struct Entry {
    int index;
    float mean, scale;
  } telling256[] = {{0, 0.00605683634f, 50.5159111f},  {16, 9.92332077f, 1.7178328f},
                    {17, 0.000783917727f, 389.663269f}, {18, 1.86453056f, 0.578478217f},
                    {189, 98.8319168f, 0.0839860439f}, {234, 0.999951899f, 2241.95825f},
                    {269, 0.996400416f, 89.7169495f}},
    telling128[] = {{0, 0.00529528176f, 54.9413643f}, {16, 9.9043684f, 1.73101914f},
                    {189, 98.4481049f, 0.0840681121f}, {269, 0.996511161f, 78.0250931f}};
  int telling = 0;
  for (const Entry& e : telling256) {
    EXPECT_EQ(e.mean, m.normalisation[e.index]);
    EXPECT_EQ(e.scale, m.normalisation[270 + e.index]);
  }
  for (const Entry& e : telling128) {
    EXPECT_EQ(e.mean, m.normalisation[540 + e.index]);
    EXPECT_EQ(e.scale, m.normalisation[810 + e.index]);
  }
  for (int i = 0; i < 1080; ++i) telling += m.normalisation[i] != (i % 540 < 270 ? 0.0f : 1.0f);
  EXPECT_EQ(22, telling);

  VehicleRecognizerVol11_375rs c(m);
  std::vector<float> in(275, 0.0f);
  for (int i = 270; i < 275; ++i) in[i] = 0.2f;
  double y[6];
  float out[6];
  c.RawSums(in.data(), y);
  c.Calc(in.data(), out);
  EXPECT_NEAR(-38.10, y[0], 0.005);
  EXPECT_LT(out[0], 1e-33f);
  EXPECT_EQ(1.0f, 1.0f - 0.83f * out[0]);
  EXPECT_EQ(0, aml::VehicleClassOf(out));
  // Random inputs far beyond any normalised feature: the bound holds throughout. Input
  // 252 is a normalised pair value, unscaled, so within [0, 1], and input 47 a band
  // magnitude, so not negative.
  std::mt19937 rng(39);
  std::normal_distribution<float> wide(0.0f, 10.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int t = 0; t < 2000; ++t) {
    for (float& v : in) v = wide(rng);
    in[252] = unit(rng);
    in[47] = std::fabs(in[47]);
    c.RawSums(in.data(), y);
    const double x47 = in[47];
    ASSERT_LE(y[0], m.bias[0] + 0.1860389179750081 + 0.0002513272105303375 * x47 * x47 * x47) << t;
    c.Calc(in.data(), out);
    if (x47 < 45.0) {
      ASSERT_EQ(0, aml::VehicleClassOf(out)) << t;
    }
  }
  // Feature 47 past about 49 is what it takes for output 0 to reach -8.1.
  for (float& v : in) v = 0.0f;
  in[47] = 48.0f;
  c.RawSums(in.data(), y);
  EXPECT_LT(y[0], -8.1);
  in[47] = 50.0f;
  c.RawSums(in.data(), y);
  EXPECT_GT(y[0], -8.1);
}

TEST(VehicleModel, SquashOfRawSums) {
  const VehicleModel m = {{INFINITY, -INFINITY, 0.5, 0.0, 1.0, -1e6}, nullptr, 0, nullptr, 0, nullptr};
  VehicleRecognizerVol11_375rs c(m);
  std::vector<float> in(275, 3.0f);
  float out[6];
  c.Calc(in.data(), out);
  const float want[6] = {1.0f, 0.0f, 0.5f, static_cast<float>(1.0 / (1.0 + std::exp(1.0))),
                         static_cast<float>(1.0 / (1.0 + std::exp(-1.0))), 0.0f};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(want[j], out[j]) << j;
}

TEST(VehicleRecognizer, NotReadyUntilInitialize) {
  amCore_VehicleRecognizerImpl r;
  const float acc[3] = {0, 0, 9.8f};
  float out[6] = {-5, -5, -5, -5, -5, -5};
  EXPECT_EQ(-1, r.PushData(acc, true));
  EXPECT_EQ(-1, r.GetResult(out));
  EXPECT_EQ(-5.0f, out[0]);
  EXPECT_EQ(-1, r.SetDevicePosition(4));
  EXPECT_EQ(0, r.devicePosition());
  EXPECT_EQ(-1.0f, r.GetLatency());
  EXPECT_EQ(0, r.Initialize());
  EXPECT_EQ(11.875f, r.GetLatency());
  const int id = r.GetResult(out);  // all-zero features
  EXPECT_TRUE(id >= 0 && id <= 4);
  for (float s : out) EXPECT_TRUE(s >= 0.0f && s <= 1.0f);
  EXPECT_EQ(0, r.Finalize());
  EXPECT_EQ(0, r.Finalize());
  EXPECT_EQ(-1.0f, r.GetLatency());
  EXPECT_EQ(-1, r.PushData(acc, true));
}

TEST(VehicleRecognizer, PositionInputs) {
  struct Case {
    int code;
    float want[5];
  } cases[] = {{0, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}}, {1, {1, 0, 0, 0, 0}}, {4, {0, 1, 0, 0, 0}},
               {3, {0, 0, 1, 0, 0}}, {2, {0, 0, 0, 1, 0}}, {5, {0, 0, 0, 0, 1}},
               {7, {0, 0, 0, 0, 0}}, {-1, {0, 0, 0, 0, 0}}};
  auto r = ready();
  float out[6];
  for (const Case& c : cases) {
    EXPECT_EQ(0, r->SetDevicePosition(c.code));
    r->GetResult(out);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.want[i], r->inputVector()[270 + i]) << c.code << " " << i;
  }
  EXPECT_EQ(0, r->ResetData());  // the code survives a reset
  EXPECT_EQ(-1, r->devicePosition());
}

// A refused sample changes nothing: the features afterwards equal those of a twin
// that never saw it.
TEST(VehicleRecognizer, NonFiniteSamplesAreRefused) {
  auto a = ready(), b = ready();
  std::mt19937 rng(5);
  std::normal_distribution<float> n(0.0f, 1.0f);
  const float bad[][3] = {{NAN, 0, 9.8f}, {0, INFINITY, 9.8f}, {0, 0, -INFINITY}};
  for (int t = 0; t < 400; ++t) {
    const float s[3] = {n(rng), n(rng), 9.8f + n(rng)};
    if (t % 50 == 7) {
      EXPECT_EQ(-1, a->PushData(bad[t % 3], true));
    }
    ASSERT_EQ(0, a->PushData(s, true));
    ASSERT_EQ(0, b->PushData(s, true));
  }
  for (int i = 0; i < 270; ++i) ASSERT_EQ(b->inputVector()[i], a->inputVector()[i]) << i;
  EXPECT_EQ(-1, a->PushData(nullptr, true));
}

TEST(VehicleRecognizer, FeaturesOnlyWhenAsked) {
  auto r = ready();
  const float s[3] = {1.0f, 2.0f, 9.8f};
  EXPECT_EQ(0, r->PushData(s, false));
  for (int i = 0; i < 270; ++i) ASSERT_EQ(0.0f, r->inputVector()[i]);
  EXPECT_EQ(0, r->PushData(s, true));
  // Normalised mean of channel 0 (|g| of the mean): (|g| - 9.923) * 1.718
  EXPECT_NEAR((std::sqrt(1.0f + 4.0f + 96.04f) - 9.92332077f) * 1.7178328f, r->inputVector()[16], 1e-4f);
}

TEST(VehicleRecognizer, FailedRebuildReportsNotReady) {
  for (long n = 0; n < 2; ++n) {
    amCore_VehicleRecognizerImpl r;
    {
      platform::ScopedAllocationFailure fail(n);
      EXPECT_EQ(0, r.ResetData());  // kept: the latency -1.0 tells the owner
      EXPECT_TRUE(fail.Triggered());
    }
    const float acc[3] = {0, 0, 9.8f};
    float out[6];
    if (n == 0) {  // no extractor: not ready, yet the classifier still classifies
      EXPECT_EQ(-1.0f, r.GetLatency());
      EXPECT_EQ(-1, r.PushData(acc, true));
      EXPECT_EQ(0, r.GetResult(out));
    }
  }
  // The classifier's allocation comes after every allocation of the extractor.
  for (long n = 0;; ++n) {
    amCore_VehicleRecognizerImpl r;
    platform::ScopedAllocationFailure fail(n);
    r.ResetData();
    if (!fail.Triggered()) break;
    float out[6];
    const bool notReady = r.GetLatency() == -1.0f || r.GetResult(out) == -1;
    EXPECT_TRUE(notReady) << n;
  }
}

TEST(VehicleRecognizer, InstalledThroughTheFactory) {
  InstallVehicleRecognizer();
  aml::amCore_VehicleRecognizer* r = nullptr;
  ASSERT_EQ(0, aml::amCore_VehicleRecognizer::createInstance(&r));
  ASSERT_NE(nullptr, dynamic_cast<amCore_VehicleRecognizerImpl*>(r));
  EXPECT_EQ(-1.0f, r->GetLatency());
  r->Finalize();
  delete r;
  aml::setVehicleRecognizerFactory(nullptr);
}

}  // namespace
