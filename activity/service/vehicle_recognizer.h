// The vehicle recogniser that the activity library drives through its
// amCore_VehicleRecognizer interface: per 16 Hz sample, 270 acceleration features
// (buffer 256, mask 375) and five device-position inputs go through the vehicle
// classifier; the class is the best of scores 1 .. 4 above 1 - 0.83 * score 0.
//
// InstallVehicleRecognizer() makes the activity library's factory build this one.
#pragma once

#include "activity/aml/am_vehicle.h"
#include "activity/service/acceleration_feature_extractor.h"
#include "activity/service/vehicle_classifier.h"

namespace aml {

class amCore_VehicleRecognizerImpl : public amCore_VehicleRecognizer {
 public:
  static constexpr int kInputs = VehicleRecognizerVol11_375rs::kInputs;

  ~amCore_VehicleRecognizerImpl() override;
  int Initialize() override;
  int ResetData() override;
  int Finalize() override;
  float GetLatency() override;
  int SetDevicePosition(DevPos_ID_ code) override;
  // -1 when not initialised or when a value is not finite (nothing changes).
  int PushData(const float* acc, bool store) override;
  int GetResult(float* out) override;

  static int createInstance(amCore_VehicleRecognizer** out);
  const float* inputVector() const { return input_; }
  DevPos_ID_ devicePosition() const { return position_; }

 private:
  void setDevPosFeatures();

  AccelerationFeatureExtractorVol11* extractor_ = nullptr;
  VehicleRecognizerVol11_375rs* classifier_ = nullptr;
  DevPos_ID_ position_ = 0;
  float input_[kInputs] = {};
};

}  // namespace aml

// Installs the factory above into the activity library (idempotent).
void InstallVehicleRecognizer();
