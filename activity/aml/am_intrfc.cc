/*
 * Adapts the public amIntrfc calls to the amAlzPrimAct recogniser held by amIntrfcImpl.
 * createIntrfc builds the object, sizes its work buffers once and resets the recogniser's history
 * and step count. After that, each call checks its pointer or range, copies between the caller's
 * arrays and the internal buffers, and forwards to the recogniser. Public 21-position arrays map
 * onto internal slots by skipping slot 5, while windowed arrays are copied index for index. Each
 * incoming sample is first checked for finite values. A refused sample sets gapPending_, and the
 * next accepted sample restarts the recogniser at its own time before it is pushed.
 */
#include "activity/aml/am_intrfc.h"

#include <cmath>

#include "activity/aml/am_intrfc_impl.h"
#include "platform/alloc.h"

namespace aml {
namespace {

// Public position -> internal slot: slot 5 has no public position.
unsigned SlotOfPosition(unsigned p) { return p < 5 ? p : p + 1; }

// Returns false at the first NaN or infinity among the first n values; n = 0 gives true.
bool Finite(const float* v, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

int amIntrfc::createIntrfc(amIntrfc** out) {
  if (out == nullptr) return 3;
  amIntrfcImpl* impl = platform::New<amIntrfcImpl>();
  if (impl == nullptr) {
    *out = nullptr;
    return 2;
  }
  *out = impl;
  // On a failed allocation the object is deleted and *out is reset to null, so the caller never
  // keeps a half-built object.
  if (impl->allocMem() != 0) {
    delete impl;
    *out = nullptr;
    return 2;
  }
  // A new object starts with no sample history, no pending gap and a zero step count.
  impl->resetData();
  impl->resetWalkStep();
  return 0;
}

int amIntrfcImpl::allocMem() {
  // Returns 2 at the first failed allocation, leaving earlier buffers allocated; the recogniser's
  // own allocMem runs last.
  if (!acc_.alloc(3) || !gyro_.alloc(3) || !atmo_.alloc(1) || !modes_.alloc(amAlzPrimAct::kSlots) ||
      !modesWd_.alloc(amAlzPrimAct::kWdSlots) || !stats_.alloc(amAlzPrimAct::kSlots) ||
      !statsWd_.alloc(amAlzPrimAct::kWdSlots) || !conf_.alloc(amAlzPrimAct::kSlots) ||
      !confWd_.alloc(amAlzPrimAct::kWdSlots))
    return 2;
  acc_.fill(0.0f);
  gyro_.fill(0.0f);
  atmo_.fill(0.0f);
  modes_.fill(0);
  modesWd_.fill(0);
  stats_.fill(0);
  statsWd_.fill(0);
  return primAct_.allocMem() ? 0 : 2;
}

int amIntrfcImpl::getVersion(int* v) {
  if (v == nullptr) return 3;
  *v = kVersion;
  return 0;
}

int amIntrfcImpl::setSampRate(float rate) {
  // Written so that NaN fails the check too.
  if (!(std::fabs(rate - 16.0f) <= 1.0f)) return 3;
  primAct_.setSampRate(rate);
  return 0;
}

int amIntrfcImpl::setRcgTimeWd(float latency) {
  // Zero is accepted; negative, NaN and infinite latencies return 3.
  if (!(latency >= 0.0f) || !std::isfinite(latency)) return 3;
  primAct_.setRcgTimeWd(latency);
  return 0;
}

int amIntrfcImpl::setAlzMode(const _amAlzMode* mode) {
  if (mode == nullptr) return 3;
  // Position p fills slot p below 5 and slot p+1 from 5 on, so position 5 lands in slot 6 and slot
  // 5 keeps its old value (zero after allocMem).
  for (unsigned p = 0; p < 21; ++p) modes_[SlotOfPosition(p)] = mode->mode[p];
  primAct_.setAlzMode(modes_);
  return 0;
}

int amIntrfcImpl::setAlzModeWd(const _amAlzMode* mode) {
  if (mode == nullptr) return 3;
  for (unsigned p = 0; p < amAlzPrimAct::kWdSlots; ++p) modesWd_[p] = mode->mode[p];
  primAct_.setAlzModeWd(modesWd_);
  return 0;
}

int amIntrfcImpl::setDevPos(_amDevPos pos) {
  // The position is forwarded without a range check.
  primAct_.setDevPos(pos);
  return 0;
}

int amIntrfcImpl::resetData() {
  primAct_.resetData();
  // A pending gap is dropped as well, because the history a restart would clear is already gone.
  gapPending_ = false;
  return 0;
}

int amIntrfcImpl::skipData(double t) {
  primAct_.skipData(t);
  return 0;
}

void amIntrfcImpl::restartAfterGap(double t) {
  // Clearing the history and then skipping to t makes the good sample's time the start of a fresh
  // run.
  primAct_.resetData();
  primAct_.skipData(t);
  gapPending_ = false;
}

bool amIntrfcImpl::acceptSample(const float* values, unsigned n, double t) {
  if (Finite(values, n) && std::isfinite(t)) {
    // The restart happens before the caller pushes the sample, so that sample becomes the first of
    // the new history.
    if (gapPending_) restartAfterGap(t);
    return true;
  }
  // A refused sample leaves acc_, gyro_, atmo_ and the recogniser untouched.
  gapPending_ = true;
  return false;
}

int amIntrfcImpl::pushSampData(const float* acc, double t) {
  if (acc == nullptr) return 3;
  if (!acceptSample(acc, 3, t)) return 3;
  for (unsigned i = 0; i < 3; ++i) acc_[i] = acc[i];
  primAct_.pushSampData(acc_, t);
  return 0;
}

int amIntrfcImpl::pushSampData(const float* acc, const float* gyro, double t) {
  if (acc == nullptr || gyro == nullptr) return 3;
  // All values are gathered first so one check covers every sensor, and the buffers change only
  // after it passes.
  float all[6] = {acc[0], acc[1], acc[2], gyro[0], gyro[1], gyro[2]};
  if (!acceptSample(all, 6, t)) return 3;
  for (unsigned i = 0; i < 3; ++i) {
    acc_[i] = acc[i];
    gyro_[i] = gyro[i];
  }
  primAct_.pushSampData(acc_, gyro_, t);
  return 0;
}

int amIntrfcImpl::pushSampData(const float* acc, const float* gyro, const float* atmo, double t) {
  if (acc == nullptr || gyro == nullptr || atmo == nullptr) return 3;
  float all[7] = {acc[0], acc[1], acc[2], gyro[0], gyro[1], gyro[2], atmo[0]};
  if (!acceptSample(all, 7, t)) return 3;
  for (unsigned i = 0; i < 3; ++i) {
    acc_[i] = acc[i];
    gyro_[i] = gyro[i];
  }
  atmo_[0] = atmo[0];
  primAct_.pushSampData(acc_, gyro_, atmo_, t);
  return 0;
}

int amIntrfcImpl::getRcgStat(_amRcgStat* stat) {
  if (stat == nullptr) return 3;
  primAct_.getRcgStat(stats_);
  // Internal slot 5 has no public position, so its flag is never reported.
  for (unsigned p = 0; p < 21; ++p) stat->stat[p] = stats_[SlotOfPosition(p)];
  return 0;
}

int amIntrfcImpl::getRcgStatWd(_amRcgStat* stat) {
  if (stat == nullptr) return 3;
  primAct_.getRcgStatWd(statsWd_);
  for (unsigned p = 0; p < amAlzPrimAct::kWdSlots; ++p) stat->stat[p] = statsWd_[p];
  return 0;
}

int amIntrfcImpl::getSampTime(double* t) {
  if (t == nullptr) return 3;
  primAct_.getSampTime(*t);
  return 0;
}

int amIntrfcImpl::resetWalkStep() {
  primAct_.resetWalkStep();
  return 0;
}

int amIntrfcImpl::getWalkFreq(float* f) {
  if (f == nullptr) return 3;
  primAct_.getWalkFreq(*f);
  return 0;
}

int amIntrfcImpl::getWalkStep(int* n) {
  if (n == nullptr) return 3;
  primAct_.getWalkStep(*n);
  return 0;
}

int amIntrfcImpl::dumpFeatVec(float* out, int index) {
  if (out == nullptr) return 3;
  primAct_.dumpFeatVec(*out, index);
  return 0;
}

int amIntrfcImpl::getRcgConfidence(float* c) {
  if (c == nullptr) return 3;
  primAct_.getRcgConfidence(conf_);
  // c must hold 21 floats, filled with the same slot mapping as getRcgStat.
  for (unsigned p = 0; p < 21; ++p) c[p] = conf_[SlotOfPosition(p)];
  return 0;
}

int amIntrfcImpl::getRcgConfidenceWd(float* c) {
  if (c == nullptr) return 3;
  primAct_.getRcgConfidenceWd(confWd_);
  for (unsigned p = 0; p < amAlzPrimAct::kWdSlots; ++p) c[p] = confWd_[p];
  return 0;
}

}  // namespace aml
