// The library's filters, FFT and autocorrelation against scipy and numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "activity/aml/am_alz_elevator.h"
#include "activity/aml/am_alz_general.h"
#include "activity/aml/am_alz_sit.h"
#include "activity/aml/am_alz_stairs.h"
#include "activity/aml/am_alz_turn.h"
#include "activity/aml/am_coefficients.h"
#include "activity/aml/am_fft.h"
#include "activity/aml/am_filter_iir.h"
#include "activity/aml/am_resamp.h"
#include "oracle_util.h"

namespace aml {
namespace {

using aml_test::OracleRun;

std::vector<float> TestSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, 1.f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    // Noise, a slow swing and a step: excites the pass band, the stop band and DC.
    x[i] = noise(rng) + 3.f * std::sin(0.05f * i) + (i > n / 2 ? 9.81f : 0.f);
  }
  return x;
}

// Filters a test signal through each set of rows with our cascade, runs scipy's
// sosfilt on the same rows and input (one Python run for all), and checks that they
// agree within float tolerance relative to the output's peak.
struct FilterCase {
  std::string what;
  std::vector<float> rows;
};

void ExpectMatchesSosfilt(const std::vector<FilterCase>& cases) {
  OracleRun run;
  std::vector<std::vector<float> > ours;
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::vector<float>& rows = cases[n].rows;
    const unsigned sections = rows.size() / 6;
    const std::vector<float> x = TestSignal(3000, 7 + n);
    amFilterIIR<float> f;
    ASSERT_EQ(f.alloc(sections, rows.data(), rows.size()), 1);
    f.clear();
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = f.filter(x[i]);
    ours.push_back(y);
    run.writeFloats("coef" + std::to_string(n) + ".f32", rows);
    run.writeFloats("x" + std::to_string(n) + ".f32", x);
  }
  ASSERT_TRUE(run.run("sosfilt"));
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::vector<double> ref = run.readDoubles("y" + std::to_string(n) + ".f64");
    const std::vector<float>& y = ours[n];
    ASSERT_EQ(ref.size(), y.size()) << cases[n].what;
    double peak = 1e-3;
    for (double v : ref) peak = std::max(peak, std::fabs(v));
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - ref[i]));
    EXPECT_LT(worst, 2e-4 * peak) << cases[n].what << ": worst " << worst << " of peak " << peak;
  }
}

// Every section alone, then the cascade.
void AddSectionsAndCascade(const std::string& name, const float* rows, unsigned sections,
                           std::vector<FilterCase>* cases) {
  std::vector<float> all(rows, rows + 6 * sections);
  for (unsigned k = 0; k < sections; ++k)
    cases->push_back({name + " section " + std::to_string(k + 1),
                      std::vector<float>(all.begin() + 6 * k, all.begin() + 6 * k + 6)});
  cases->push_back({name + " cascade", all});
}

class AmOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aml_test::PythonOracleAvailable()) GTEST_SKIP() << "numpy/scipy not available";
  }
};

TEST_F(AmOracle, FilterSetsMatchSosfiltSectionBySectionAndCascaded) {
  std::vector<FilterCase> cases;
  for (char set : {'A', 'B', 'C', 'D'}) {
    const amResampCoefSet s = amResampCoefficients(set);
    ASSERT_NE(s.rows, nullptr);
    AddSectionsAndCascade(std::string("resampler set ") + set, s.rows, s.sections, &cases);
  }
  AddSectionsAndCascade("walk band-pass", kWalkBandPass, kWalkBandPassSections, &cases);
  AddSectionsAndCascade("detection low-pass", kDetectionLowPass, kDetectionLowPassSections, &cases);
  AddSectionsAndCascade("jump band-pass", kJumpBandPass, kJumpBandPassSections, &cases);
  ExpectMatchesSosfilt(cases);
}

TEST_F(AmOracle, FftMatchesNumpy) {
  for (unsigned n : {16u, 64u, 256u}) {
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> u(-5.f, 5.f);
    std::vector<float> re(n), im(n);
    for (unsigned k = 0; k < n; ++k) {
      re[k] = u(rng);
      im[k] = u(rng);
    }
    OracleRun run;
    run.writeFloats("re.f32", re);
    run.writeFloats("im.f32", im);
    ASSERT_TRUE(run.run("fft"));
    const std::vector<double> rr = run.readDoubles("re.f64"), ri = run.readDoubles("im.f64");
    ASSERT_EQ(rr.size(), n);
    amFFT<float> fft;
    ASSERT_EQ(fft.alloc(n), 1);
    fft.fwd(re.data(), im.data());
    double peak = 0.0;
    for (unsigned k = 0; k < n; ++k) peak = std::max({peak, std::fabs(rr[k]), std::fabs(ri[k])});
    for (unsigned k = 0; k < n; ++k) {
      EXPECT_NEAR(re[k], rr[k], 2e-6 * peak * std::log2(n)) << "N " << n << " bin " << k;
      EXPECT_NEAR(im[k], ri[k], 2e-6 * peak * std::log2(n)) << "N " << n << " bin " << k;
    }
  }
}

TEST_F(AmOracle, AutocorrelationOfPaddedWindowMatchesNumpy) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.f, 2.f);
  std::vector<float> x(256, 0.f);
  for (int n = 0; n < 48; ++n) x[n] = noise(rng) + 4.f * std::sin(0.8f * n);
  OracleRun run;
  run.writeFloats("x.f32", x);
  ASSERT_TRUE(run.run("autocorr"));
  const std::vector<double> ref = run.readDoubles("r.f64");
  ASSERT_EQ(ref.size(), 256u);

  amAutoCorr<float> ac;
  ASSERT_EQ(ac.alloc(256), 1);
  amVector<float> xv, r;
  ASSERT_TRUE(xv.alloc(256) && r.alloc(256));
  for (int n = 0; n < 256; ++n) xv[n] = x[n];
  ac.calc(xv, r);
  for (int k = 0; k < 256; ++k)
    EXPECT_NEAR(r[k], ref[k], 1e-5 * std::fabs(ref[0]) + 1e-7) << "lag " << k;
}

}  // namespace
}  // namespace aml

namespace aml {
namespace {

// A 16 Hz trace that visits what the five detectors react to, with resets and skips:
// still spells, a walking bounce, a posture sweep, turns on a biased gyroscope, a
// lift's acceleration and braking, pressure ramps and steps, and stretches where the
// barometer has not reported (pressure 0).
struct DetectorTrace {
  std::vector<float> acc, gyro, atmo, event;
  size_t size() const { return event.size(); }
};

DetectorTrace MakeDetectorTrace(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, 1.f);
  const size_t n = 4200;
  DetectorTrace tr;
  tr.event.assign(n, 0.f);
  tr.event[900] = 2.f;   // skip
  tr.event[1700] = 1.f;  // reset
  tr.event[2900] = 2.f;  // skip
  float pressure = 1008.f;
  for (size_t i = 0; i < n; ++i) {
    const float t = i / 16.f;
    // Orientation: upright, then a slow sweep of 100 degrees at 20-24 s and 150-152 s.
    float tilt = 0.f;
    if (t > 20.f) tilt = std::min(1.f, (t - 20.f) / 4.f) * 1.745f;
    if (t > 150.f) tilt = 1.745f - std::min(1.f, (t - 150.f) / 2.f) * 1.745f;
    float g = 9.80665f + 0.05f * noise(rng);
    // A lift: up 0.8 m/s^2 for 3 s at 60 s, braking at 75 s; a down ride at 200 s.
    if (t > 60.f && t < 63.f) g += 0.8f;
    if (t > 75.f && t < 78.f) g -= 0.8f;
    if (t > 200.f && t < 203.f) g -= 1.f;
    if (t > 215.f && t < 218.f) g += 1.f;
    // Walking bounce at 1.9 Hz from 100 s to 130 s.
    const bool walking = t > 100.f && t < 130.f;
    const float bounce = walking ? 2.5f * std::sin(2.f * 3.14159265f * 1.9f * t) : 0.f;
    tr.acc.push_back(0.12f + std::sin(tilt) * g + 0.3f * noise(rng) * (walking ? 1.f : 0.1f));
    tr.acc.push_back(-0.15f + 0.02f * noise(rng));
    tr.acc.push_back(std::cos(tilt) * g + bounce);
    // Gyroscope: a bias of 0.03 rad/s and turns of +-1.2 rad/s about the vertical.
    float rate = 0.03f + 0.01f * noise(rng);
    if ((t > 40.f && t < 44.f) || (t > 240.f && t < 243.f)) rate += 1.2f;
    if (t > 170.f && t < 173.f) rate -= 1.5f;
    tr.gyro.push_back(std::sin(tilt) * rate);
    tr.gyro.push_back(0.01f * noise(rng));
    tr.gyro.push_back(std::cos(tilt) * rate);
    // Pressure: climbing (falling pressure, 0.1 hPa per 4 s) at 100-130 s, a fast
    // lift at 60-78 s, a door slam at 140 s, down at 230-250 s; not reported yet at the
    // start and for a while after the reset.
    if (t > 100.f && t < 130.f) pressure -= 0.1f / 64.f;
    if (t > 60.f && t < 78.f) pressure -= 0.02f;
    if (t > 230.f && t < 250.f) pressure += 0.12f / 64.f;
    float p = pressure + 0.01f * noise(rng) + (t > 140.f && t < 140.5f ? 0.6f : 0.f);
    if (i < 40 || (i >= 1700 && i < 1720) || (i >= 3300 && i < 3305)) p = 0.f;
    tr.atmo.push_back(p);
  }
  return tr;
}

// Feeds the trace to each detector (resets and skips as marked) and returns, per
// detector, its features and detection value on every sample.
struct DetectorRun {
  std::vector<float> stairs, sit, turn, elev, gen;
};

DetectorRun RunDetectors(const DetectorTrace& tr) {
  amAlzStairs stairs;
  amAlzSit sit;
  amAlzTurn turn;
  amAlzElevator elev;
  amAlzGeneral gen;
  amAlzBase* all[] = {&stairs, &sit, &turn, &elev, &gen};
  for (amAlzBase* d : all) {
    EXPECT_EQ(d->allocMem(), 1);
    d->setSampRate(16.f);
    d->resetData();
  }
  amVector<float> a, g, p;
  EXPECT_TRUE(a.alloc(3) && g.alloc(3) && p.alloc(1));
  DetectorRun out;
  for (size_t i = 0; i < tr.size(); ++i) {
    const double t = i / 16.0;
    for (amAlzBase* d : all) {
      if (tr.event[i] == 1.f) d->resetData();
      if (tr.event[i] == 2.f) d->skipData(t);
    }
    for (unsigned k = 0; k < 3; ++k) {
      a[k] = tr.acc[3 * i + k];
      g[k] = tr.gyro[3 * i + k];
    }
    p[0] = tr.atmo[i];
    stairs.pushSampData(a, g, p, t);
    sit.pushSampData(a, t);
    turn.pushSampData(a, g, t);
    elev.pushSampData(a, t);
    gen.pushSampData(a, t);
    out.stairs.insert(out.stairs.end(), {stairs.f_magAtmo(), stairs.f_dfStairs(), stairs.getDetVal()});
    out.sit.insert(out.sit.end(), {sit.f_magDfGravity(), sit.getDetVal()});
    out.turn.insert(out.turn.end(), {turn.f_angVel(), turn.f_magTurn(), turn.getDetVal()});
    out.elev.insert(out.elev.end(), {elev.f_gravityAvg(), elev.f_gravityVar(), elev.f_gravity(),
                                     elev.f_elevAccel(), elev.getDetVal()});
    for (unsigned k = 0; k < amAlzGeneral::kScalarFeatures; ++k) out.gen.push_back(gen.feature(k));
    out.gen.insert(out.gen.end(), gen.f_fftPow(), gen.f_fftPow() + 64);
    out.gen.insert(out.gen.end(), gen.f_diffFFTPow(), gen.f_diffFFTPow() + 64);
  }
  return out;
}

std::vector<float> Rows(const float* rows, unsigned sections) {
  return std::vector<float>(rows, rows + 6 * sections);
}

// Column-wise comparison: |ours - ref| <= abs + rel * |ref| (a NaN reference marks a
// sample whose feature the library leaves as it was).
struct Column {
  const char* name;
  double abs, rel;
};

void ExpectColumns(const char* detector, const std::vector<float>& ours, const std::vector<double>& ref,
                   const std::vector<Column>& cols, size_t n) {
  const size_t w = cols.size();
  ASSERT_EQ(ref.size(), n * w) << detector;
  ASSERT_EQ(ours.size(), n * w) << detector;
  for (size_t c = 0; c < w; ++c) {
    double worst = 0.0;
    size_t at = 0, checked = 0;
    for (size_t i = 0; i < n; ++i) {
      const double r = ref[i * w + c];
      if (std::isnan(r)) continue;
      ++checked;
      const double excess = std::fabs(ours[i * w + c] - r) - (cols[c].abs + cols[c].rel * std::fabs(r));
      if (excess > worst) worst = excess, at = i;
    }
    EXPECT_GT(checked, n / 2) << detector << " " << cols[c].name;
    EXPECT_EQ(worst, 0.0) << detector << " " << cols[c].name << " beyond tolerance at sample " << at
                          << ": ours " << ours[at * w + c] << ", reference " << ref[at * w + c];
  }
}

TEST_F(AmOracle, DetectorsMatchTheirNumpyTranscriptionSampleBySample) {
  const DetectorTrace tr = MakeDetectorTrace(11);
  const DetectorRun lib = RunDetectors(tr);
  OracleRun run;
  run.writeFloats("acc.f32", tr.acc);
  run.writeFloats("gyro.f32", tr.gyro);
  run.writeFloats("atmo.f32", tr.atmo);
  run.writeFloats("event.f32", tr.event);
  run.writeFloats("stairs_p.coef.f32", Rows(kStairsPressure, kStairsPressureSections));
  run.writeFloats("stairs_d.coef.f32", Rows(kStairsDetection, kStairsDetectionSections));
  run.writeFloats("sit_g.coef.f32", Rows(kSitGravity, kSitGravitySections));
  run.writeFloats("sit_d.coef.f32", Rows(kDetectionLowPass, kDetectionLowPassSections));
  run.writeFloats("turn_g.coef.f32", Rows(kTurnGravity, kTurnGravitySections));
  run.writeFloats("turn_s.coef.f32", Rows(kTurnSlow, kTurnSlowSections));
  run.writeFloats("turn_f.coef.f32", Rows(kTurnFast, kTurnFastSections));
  run.writeFloats("turn_d.coef.f32", Rows(kTurnDetection, kTurnDetectionSections));
  run.writeFloats("elev_g.coef.f32", Rows(kElevatorGravity, kElevatorGravitySections));
  run.writeFloats("elev_d.coef.f32", Rows(kElevatorDetection, kElevatorDetectionSections));
  run.writeFloats("lib_stairs.f32", lib.stairs);
  run.writeFloats("lib_sit.f32", lib.sit);
  run.writeFloats("lib_turn.f32", lib.turn);
  run.writeFloats("lib_elev.f32", lib.elev);
  ASSERT_TRUE(run.run("detectors"));
  const size_t n = tr.size();
  ExpectColumns("stairs", lib.stairs, run.readDoubles("stairs.f64"),
                {{"f_magAtmo", 0.02, 0}, {"f_dfStairs", 1e-3, 0}, {"detection", 1e-4, 1e-3}}, n);
  ExpectColumns("sit", lib.sit, run.readDoubles("sit.f64"),
                {{"f_magDfGravity", 4e-4, 1e-3}, {"detection", 1e-4, 1e-3}}, n);
  ExpectColumns("turn", lib.turn, run.readDoubles("turn.f64"),
                {{"f_angVel", 1e-5, 1e-4}, {"f_magTurn", 1e-4, 1e-3}, {"detection", 1e-4, 1e-3}}, n);
  ExpectColumns("elevator", lib.elev, run.readDoubles("elev.f64"),
                {{"f_gravityAvg", 1e-5, 1e-5},
                 {"f_gravityVar", 1e-5, 1e-4},
                 {"f_gravity", 1e-5, 1e-5},
                 // The long-term average rests about 0.012 from the exact filter's
                 // (single precision, state words near 5e4); the gated acceleration
                 // and its low-pass carry that offset.
                 {"f_elevAccel", 0.02, 0},
                 {"detection", 0.02, 1e-3}},
                n);
  // The across part is a root of a difference of squares near 100 (m/s^2)^2: where
  // the acceleration lies along gravity, single precision leaves it a few
  // hundredths; its statistics inherit that.
  std::vector<Column> gen = {{"f_magAccel", 1e-5, 1e-5},      {"f_magVAccel", 2e-3, 1e-3},
                             {"f_magHAccel", 0.02, 1e-3},     {"f_vAccelAvg", 2e-3, 1e-3},
                             {"f_hAccelAvg", 0.01, 1e-3},     {"f_vAccelVar", 1e-3, 1e-3},
                             {"f_hAccelVar", 0.01, 1e-2},     {"f_cAccelVar", 0.01, 1e-2},
                             {"f_vAccelCv", 1e-3, 1e-3},      {"f_hAccelCv", 0.05, 1e-2},
                             {"f_accelVarRatio", 0.05, 5e-2}, {"f_accelVarDiff", 0.01, 1e-2},
                             {"f_magDiffAccel", 1e-4, 1e-4},  {"f_rotAngAccel", 1e-3, 1e-3}};
  for (int k = 0; k < 64; ++k) gen.push_back({"f_fftPow", 1.0, 1e-4});
  for (int k = 0; k < 64; ++k) gen.push_back({"f_diffFFTPow", 2.0, 1e-4});
  ExpectColumns("general", lib.gen, run.readDoubles("gen.f64"), gen, n);
}

}  // namespace
}  // namespace aml
