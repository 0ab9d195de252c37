/*
 * Couples the acceleration feature extractor to the classifier through one 275-value input buffer.
 * ResetData, which Initialize calls, rebuilds both from the current model. PushData writes
 * features into slots 0..269 when asked to store, and GetResult writes the five position inputs,
 * runs the classifier and returns VehicleClassOf of the scores. The extractor gates PushData,
 * SetDevicePosition and GetLatency, while the classifier alone gates GetResult. Finalize frees
 * both, may be repeated, and runs in the destructor.
 */
#include "activity/service/vehicle_recognizer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "platform/alloc.h"

namespace aml {

amCore_VehicleRecognizerImpl::~amCore_VehicleRecognizerImpl() { Finalize(); }

int amCore_VehicleRecognizerImpl::createInstance(amCore_VehicleRecognizer** out) {
  // Returns 3 for a null destination and 2 when the allocation yields null.
  if (out == nullptr) return 3;
  *out = platform::New<amCore_VehicleRecognizerImpl>();
  return *out != nullptr ? 0 : 2;
}

int amCore_VehicleRecognizerImpl::Initialize() { return ResetData(); }

// A failed allocation leaves its pointer null (the other operations then report -1)
// and still returns 0; the owner reads the latency -1.0 as not ready.
int amCore_VehicleRecognizerImpl::ResetData() {
  // Frees the previous pair first; position_ is left alone, so the device code survives a reset.
  Finalize();
  const VehicleModel& model = CurrentVehicleModel();
  extractor_ = AccelerationFeatureExtractorVol11::create(256, 375, model.normalisation);
  classifier_ = platform::New<VehicleRecognizerVol11_375rs>(model);
  // Cleared so a GetResult straight after a reset classifies all-zero features.
  std::memset(input_, 0, sizeof input_);
  return 0;
}

int amCore_VehicleRecognizerImpl::Finalize() {
  delete extractor_;
  delete classifier_;
  extractor_ = nullptr;
  classifier_ = nullptr;
  return 0;
}

float amCore_VehicleRecognizerImpl::GetLatency() {
  if (extractor_ == nullptr) return -1.0f;
  // The extractor's latency in samples, divided by 16: 190 samples give 11.875.
  return static_cast<float>(extractor_->GetFeatureLatency()) * 0.0625f;
}

int amCore_VehicleRecognizerImpl::SetDevicePosition(DevPos_ID_ code) {
  if (extractor_ == nullptr) return -1;
  // Stored unchecked; a code without a case gives five zero position inputs.
  position_ = code;
  return 0;
}

int amCore_VehicleRecognizerImpl::PushData(const float* acc, bool store) {
  if (extractor_ == nullptr || acc == nullptr) return -1;
  // A NaN would break the median windows' order; an infinity the sums of every window.
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(acc[a])) return -1;
  // A null feature target updates the extractor's windows but leaves input_ as it was.
  extractor_->Process(acc, nullptr, nullptr, store ? input_ : nullptr);
  return 0;
}

// Codes 2 and 4 deliberately take each other's slot.
void amCore_VehicleRecognizerImpl::setDevPosFeatures() {
  float* p = input_ + 270;
  // Cleared first so a previous one-hot slot does not linger.
  for (int i = 0; i < 5; ++i) p[i] = 0.0f;
  switch (position_) {
    case 0: for (int i = 0; i < 5; ++i) p[i] = 0.2f; break;
    case 1: p[0] = 1.0f; break;
    case 4: p[1] = 1.0f; break;
    case 3: p[2] = 1.0f; break;
    case 2: p[3] = 1.0f; break;
    case 5: p[4] = 1.0f; break;
    default: break;
  }
}

int amCore_VehicleRecognizerImpl::GetResult(float* out) {
  if (classifier_ == nullptr || out == nullptr) return -1;
  // Rewritten on every call, so a new position takes effect without new samples.
  setDevPosFeatures();
  classifier_->Calc(input_, out);
  return VehicleClassOf(out);
}

}  // namespace aml

namespace {
aml::amCore_VehicleRecognizer* makeVehicleRecognizer() {
  aml::amCore_VehicleRecognizer* r = nullptr;
  aml::amCore_VehicleRecognizerImpl::createInstance(&r);
  return r;
}
}  // namespace

// The factory hands out null when createInstance fails.
void InstallVehicleRecognizer() { aml::setVehicleRecognizerFactory(&makeVehicleRecognizer); }
