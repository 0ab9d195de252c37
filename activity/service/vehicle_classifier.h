// The vehicle classifier: six scores in [0, 1] from 275 inputs (270 normalised
// acceleration features and five device-position inputs), evaluated from a model
// given as data: per output a bias and a list of Gaussian kernel, linear, square and
// cube terms, squashed as sigma(2 y - 1).
//
// The shipped model (model/vehicle_model.txt, embedded by the build) also carries the
// feature normalisation tables. A test can install another model with
// SetVehicleModelForTesting; recognisers built afterwards use it.
#pragma once

#include <cstdint>

struct VehicleKernelTerm {
  int output;  // 0 .. 5; -1 ends the list
  double a;
  double width;  // > 0
  int count;     // 1 .. 9 distinct inputs
  int index[9];
  double centre[9];
};

struct VehiclePolyTerm {
  int output;  // -1 ends the list
  int power;   // 1, 2 or 3
  int index;
  double a;
};

struct VehicleModel {
  double bias[6];
  const VehicleKernelTerm* kernels;
  unsigned kernelCount;
  const VehiclePolyTerm* polys;
  unsigned polyCount;
  const float* normalisation;  // 4 x 270: means and scales for B = 256, then B = 128
};

const VehicleModel& ShippedVehicleModel();
// The model recognisers are built with: the shipped one unless a test installed another
// (null restores the shipped one). Not thread-safe; tests only.
const VehicleModel& CurrentVehicleModel();
void SetVehicleModelForTesting(const VehicleModel* model);

class VehicleRecognizer {
 public:
  virtual void Calc(const float* in, float* out) = 0;
  virtual ~VehicleRecognizer() {}
};

class VehicleRecognizerVol11_375rs : public VehicleRecognizer {
 public:
  static constexpr int kInputs = 275;
  static constexpr int kOutputs = 6;
  explicit VehicleRecognizerVol11_375rs(const VehicleModel& model) : model_(model) {}
  // Reads in[0 .. 274], writes out[0 .. 5].
  void Calc(const float* in, float* out) override;
  // The six raw sums before the squash (for tests and tools).
  void RawSums(const float* in, double* y) const;

 private:
  const VehicleModel& model_;
};
