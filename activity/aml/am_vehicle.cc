#include "activity/aml/am_vehicle.h"

#include <atomic>

#include "platform/alloc.h"

namespace aml {
namespace {

std::atomic<amVehicleRecognizerFactory> g_factory{nullptr};
std::vector<amVehicleScriptStep> g_script;
int g_resets = 0;
std::atomic<bool> g_failRebuild{false};

}  // namespace

void setVehicleRecognizerFactory(amVehicleRecognizerFactory factory) { g_factory = factory; }

int amCore_VehicleRecognizer::createInstance(amCore_VehicleRecognizer** out) {
  if (out == nullptr) return 3;
  // Read once, so a concurrent install cannot change the factory between the null test and the
  // call.
  amVehicleRecognizerFactory factory = g_factory;
  *out = factory != nullptr ? factory() : platform::New<amVehicleStandIn>();
  return *out != nullptr ? 0 : 2;
}

int VehicleClassOf(const float* out) {
  // With out[0] = 1 the threshold is 0.17; with out[0] = 0 it is 1.0.
  const float threshold = 1.0f - 0.83f * out[0];
  int best = 0;
  for (int c = 1; c <= 4; ++c)
    if (out[c] > threshold && (best == 0 || out[c] > out[best])) best = c;
  return best;
}

int amVehicleStandIn::ResetData() {
  Finalize();
  ready_ = !g_failRebuild;
  pushed_ = 0;
  ++g_resets;
  return 0;
}

int amVehicleStandIn::Finalize() {
  ready_ = false;
  return 0;
}

int amVehicleStandIn::SetDevicePosition(DevPos_ID_ pos) {
  if (!ready_) return -1;
  position_ = pos;
  return 0;
}

int amVehicleStandIn::PushData(const float*, bool) {
  if (!ready_) return -1;
  ++pushed_;
  return 0;
}

int amVehicleStandIn::GetResult(float* out) {
  if (!ready_) return -1;
  float values[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // The last step in vector order whose fromSample has been reached wins. With steps from 0 and 32
  // and 40 samples pushed, the second step is reported.
  for (const amVehicleScriptStep& s : g_script)
    if (pushed_ >= s.fromSample)
      for (int i = 0; i < 6; ++i) values[i] = s.out[i];
  for (int i = 0; i < 6; ++i) out[i] = values[i];
  return VehicleClassOf(out);
}

void amVehicleStandIn::setScript(const std::vector<amVehicleScriptStep>& steps) { g_script = steps; }

int amVehicleStandIn::resetCount() { return g_resets; }

void amVehicleStandIn::setFailingRebuild(bool fail) { g_failRebuild = fail; }

}  // namespace aml
