// The library's filters, FFT and autocorrelation against scipy and numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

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
