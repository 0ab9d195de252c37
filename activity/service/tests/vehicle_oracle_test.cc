// The table-driven classifier against an independent Python evaluator
// (vehicle_model.py) that reads the same terms from the model text format: random term
// lists with the trained model's size histogram and ranges, and the shipped model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "activity/service/tests/oracle_dump.h"
#include "activity/service/vehicle_classifier.h"

namespace {

// model points into kernels and polys, so it is valid only while those vectors keep their buffers.
// text holds the same terms in the model text format for the Python side.
struct RandomModel {
  std::vector<VehicleKernelTerm> kernels;
  std::vector<VehiclePolyTerm> polys;
  VehicleModel model{};
  std::string text;
};

RandomModel makeRandomModel(std::mt19937& rng) {
  RandomModel r;
  // The kernel counts total 700 and the size histogram below also totals 700, so next never runs
  // past sizes.
  const int kernelsPer[6] = {131, 138, 116, 127, 88, 100}, linear[6] = {8, 10, 9, 11, 3, 12},
            square[6] = {10, 13, 1, 4, 3, 6}, cube[6] = {23, 20, 6, 6, 3, 1};
  const double bias[6] = {-38.26138378621093, 8.650547011174787, 1.719977935957532,
                          11.72281037595468,  -7.10771205198775, -14.33701615591454};
  // Kernel sizes 1 .. 9 with the trained model's counts, shuffled over the outputs.
  std::vector<int> sizes;
  const int histogram[9] = {226, 170, 112, 83, 42, 47, 18, 1, 1};
  for (int s = 0; s < 9; ++s) sizes.insert(sizes.end(), histogram[s], s + 1);
  std::shuffle(sizes.begin(), sizes.end(), rng);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> n(0.0, 1.0);
  std::uniform_int_distribution<int> input(0, 274);
  char buf[256];
  size_t next = 0;
  for (int j = 0; j < 6; ++j) {
    r.model.bias[j] = bias[j];
    // Printing with %.17g lets the text round-trip to the identical double.
    std::snprintf(buf, sizeof buf, "bias %d %.17g\n", j, bias[j]);
    r.text += buf;
    for (int t = 0; t < kernelsPer[j]; ++t) {
      VehicleKernelTerm k{};
      k.output = j;
      // Coefficients over 0.007 .. 3.7e21 and widths over 2e-6 .. 2e4, log-uniform.
      k.a = (u(rng) < 0.5 ? -1 : 1) * std::exp(std::log(0.007) + u(rng) * (std::log(3.7e21) - std::log(0.007)));
      k.width = std::exp(std::log(2e-6) + u(rng) * (std::log(2e4) - std::log(2e-6)));
      k.count = sizes[next++];
      std::snprintf(buf, sizeof buf, "kernel %d %.17g %.17g", j, k.a, k.width);
      r.text += buf;
      for (int i = 0; i < k.count; ++i) {
        int idx;
        bool dup;
        // Indices within one kernel are redrawn until distinct; all inputs lie in 0..274.
        do {
          idx = input(rng);
          dup = false;
          for (int q = 0; q < i; ++q) dup |= k.index[q] == idx;
        } while (dup);
        k.index[i] = idx;
        // The last five inputs get centres of 0 (80%) or 1, matching the 0/1 values randomInput
        // puts there. The other inputs get standard normal centres.
        k.centre[i] = idx >= 270 ? (u(rng) < 0.8 ? 0.0 : 1.0) : n(rng);
        std::snprintf(buf, sizeof buf, " %d:%.17g", idx, k.centre[i]);
        r.text += buf;
      }
      r.text += "\n";
      r.kernels.push_back(k);
    }
    const int counts[3] = {linear[j], square[j], cube[j]};
    const char* names[3] = {"linear", "square", "cube"};
    for (int p = 0; p < 3; ++p)
      for (int t = 0; t < counts[p]; ++t) {
        // The fields are output, power 1..3, input index, and a coefficient in [-0.25, 0.15).
        VehiclePolyTerm q{j, p + 1, input(rng), -0.25 + 0.4 * u(rng)};
        std::snprintf(buf, sizeof buf, "%s %d %.17g %d\n", names[p], j, q.a, q.index);
        r.text += buf;
        r.polys.push_back(q);
      }
  }
  // The pointers are taken only after every push_back, so no reallocation can invalidate them.
  r.model.kernels = r.kernels.data();
  r.model.kernelCount = static_cast<unsigned>(r.kernels.size());
  r.model.polys = r.polys.data();
  r.model.polyCount = static_cast<unsigned>(r.polys.size());
  return r;
}

std::vector<float> randomInput(std::mt19937& rng, int round) {
  // Every third round uses a spread of 0.3, otherwise 1.5. Positions 270..274 are one-hot at
  // round%5, or all 0.2 when round is a multiple of 7; for example, round 7 uses spread 1.5 and
  // all 0.2.
  std::normal_distribution<float> n(0.0f, round % 3 == 0 ? 0.3f : 1.5f);
  std::vector<float> in(275);
  for (int i = 0; i < 270; ++i) in[i] = n(rng);
  for (int i = 270; i < 275; ++i) in[i] = round % 7 == 0 ? 0.2f : (i - 270 == round % 5 ? 1.0f : 0.0f);
  return in;
}

// Each input yields three records: in with 275 values, y with the six raw double sums, and out
// with the six float outputs.
void evaluate(OracleDump& d, const VehicleModel& m, std::mt19937& rng, int inputs) {
  VehicleRecognizerVol11_375rs c(m);
  for (int t = 0; t < inputs; ++t) {
    std::vector<float> in = randomInput(rng, t);
    if (t == 0) std::fill(in.begin(), in.end(), 0.0f);  // all zero
    double y[6];
    float out[6];
    c.RawSums(in.data(), y);
    c.Calc(in.data(), out);
    d.put("in", in);
    d.put("y", y, 6);
    d.put("out", out, 6);
  }
}

TEST(VehicleOracle, RandomTermListsMatchPython) {
  std::mt19937 rng(3939);
  for (int round = 0; round < 3; ++round) {
    RandomModel r = makeRandomModel(rng);
    OracleDump d("random_eval_" + std::to_string(round) + ".txt");
    // The model text sits beside the dump in its directory and is removed with it.
    const std::string model = d.file("random_model.txt");
    std::FILE* f = std::fopen(model.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(r.text.c_str(), f);
    std::fclose(f);
    evaluate(d, r.model, rng, 60);
    // check closes the dump, then runs the script with the model path followed by the dump path.
    // Any nonzero exit fails the round.
    EXPECT_EQ(0, d.check("activity/service/tests/vehicle_model.py " + model)) << round;
  }
}

TEST(VehicleOracle, ShippedModelMatchesPython) {
  std::mt19937 rng(3940);
  OracleDump d("shipped_eval.txt");
  evaluate(d, ShippedVehicleModel(), rng, 200);
  EXPECT_EQ(0, d.check("activity/service/tests/vehicle_model.py activity/service/model/vehicle_model.txt"));
}

}  // namespace
