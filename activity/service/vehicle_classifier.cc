/*
 * Evaluates a model held as data: RawSums builds six sums from the model's bias, kernel and power
 * terms, and Calc squashes each into a score. The model installed for testing is file-level state
 * read by CurrentVehicleModel. Each classifier keeps a reference to the model it was built with,
 * so that model must outlive it.
 */
#include "activity/service/vehicle_classifier.h"

#include <cmath>

namespace {
const VehicleModel* g_model = nullptr;
}  // namespace

const VehicleModel& CurrentVehicleModel() { return g_model != nullptr ? *g_model : ShippedVehicleModel(); }
void SetVehicleModelForTesting(const VehicleModel* model) { g_model = model; }

// Each output starts at its bias. A kernel adds a·exp(−d²/width), where d² is the squared distance
// of its listed inputs from their centres, so one input 2 away with a = 2 and width = 4 adds 2e^-1
// ≈ 0.736. A power term adds a·x, a·x² or, for any other power, a·x³.
void VehicleRecognizerVol11_375rs::RawSums(const float* in, double* y) const {
  for (int j = 0; j < kOutputs; ++j) y[j] = model_.bias[j];
  for (unsigned t = 0; t < model_.kernelCount; ++t) {
    const VehicleKernelTerm& k = model_.kernels[t];
    double d2 = 0.0;
    for (int i = 0; i < k.count; ++i) {
      const double d = static_cast<double>(in[k.index[i]]) - k.centre[i];
      d2 += d * d;
    }
    y[k.output] += k.a * std::exp(-d2 / k.width);
  }
  for (unsigned t = 0; t < model_.polyCount; ++t) {
    const VehiclePolyTerm& p = model_.polys[t];
    const double x = in[p.index];
    y[p.output] += p.a * (p.power == 1 ? x : p.power == 2 ? x * x : x * x * x);
  }
}

void VehicleRecognizerVol11_375rs::Calc(const float* in, float* out) {
  double y[kOutputs];
  RawSums(in, y);
  for (int j = 0; j < kOutputs; ++j) {
    const float s = static_cast<float>(y[j]);
    // z = 1 − 2s, so s = 0 gives σ(−1) ≈ 0.269, s = 0.5 gives 0.5, and an infinite sum gives
    // exactly 0 or 1.
    const float z = -((s + s) - 1.0f);
    out[j] = static_cast<float>(1.0 / (1.0 + std::exp(static_cast<double>(z))));
  }
}
