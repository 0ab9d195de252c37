/*
 * Runs the primitive-activity recogniser. Each push advances its own clock, checks whether the
 * phone is moving and computes a detection time per slot. It then feeds every detector group whose
 * modes let it run, applies that group's rule, and finally does mode bookkeeping per slot. The
 * rules set S and T for slots and append, cancel or retime records in per-slot histories, and
 * several rules edit other slots' records. getRcgStat and getRcgStatWd read the histories back
 * latency_ seconds behind the clock. A vehicle recogniser created in allocMem drives slots 16 to
 * 19 and 21.
 */
#include "activity/aml/am_alz_prim_act.h"

#include <algorithm>

#include "activity/aml/am_alz_pause.h"

namespace aml {
namespace {

// One history capacity per slot, in slot order. allocMem sizes hist_ and histLen_ from this table,
// and both status queries scan exactly histLen_[k] records.
const unsigned kHistoryLength[amAlzPrimAct::kSlots] = {48, 96, 96, 96, 48, 48, 48, 48, 16, 16, 16,
                                                       16, 16, 16, 48, 48, 96, 96, 96, 96, 4,  4};
// The motion check uses 32-sample per-axis windows. Any axis variance of at least 0.02 counts as
// motion, and 15 s without motion marks the phone still.
const unsigned kMotionWindow = 32;
const float kMotionThreshold = 0.02f;
const double kStillAfter = 15.0;

// The sensors a push carries.
enum Level { kAccOnly = 1, kAccGyro = 2, kAccGyroAtmo = 3 };

// Only these states are copied into a history when modeBookkeeping resumes a slot; 0 and the
// values 4 to 6 are not recorded.
bool IsDecisive(std::int8_t s) { return s == 1 || s == 2 || s == 3; }

}  // namespace

amAlzPrimAct::~amAlzPrimAct() {
  if (vehicle_ != nullptr) {
    // Finalize comes before delete, the same order allocMem uses when it replaces an instance.
    vehicle_->Finalize();
    delete vehicle_;
    vehicle_ = nullptr;
  }
}

int amAlzPrimAct::allocMem() {
  // Any detector failing to allocate fails the whole call.
  if (!pause_.allocMem() || !sit_.allocMem() || !jump_.allocMem() || !walk_.allocMem() ||
      !elevator_.allocMem() || !turn_.allocMem() || !general_.allocMem() || !stairs_.allocMem())
    return 0;
  if (!motionWindows_.alloc(3) || !axisVar_.alloc(3)) return 0;
  for (unsigned i = 0; i < 3; ++i)
    if (!motionWindows_[i].alloc(kMotionWindow)) return 0;
  for (unsigned i = 0; i < 3; ++i) motionWindows_[i].clear();
  axisVar_.fill(0.0f);
  // A recogniser without its vehicle recogniser would dereference a null pointer on
  // every vehicle call: its creation failing fails the whole allocation.
  if (vehicle_ != nullptr) {
    // A repeated allocMem finalizes and deletes the previous vehicle recogniser before creating
    // another.
    vehicle_->Finalize();
    delete vehicle_;
    vehicle_ = nullptr;
  }
  // Both a nonzero return and a null instance count as failure, and either leaves vehicle_ null.
  if (amCore_VehicleRecognizer::createInstance(&vehicle_) != 0 || vehicle_ == nullptr) {
    vehicle_ = nullptr;
    return 0;
  }
  vehicle_->Initialize();
  if (!current_.alloc(kSlots) || !hist_.alloc(kSlots) || !histLen_.alloc(kSlots) ||
      !mode_.alloc(kSlots) || !prevMode_.alloc(kSlots) || !skipped_.alloc(kSlots) ||
      !detTime_.alloc(kSlots))
    return 0;
  // Each history gets its own capacity, and every current record starts as state 0 at time 0.
  for (unsigned k = 0; k < kSlots; ++k) {
    if (!hist_[k].alloc(kHistoryLength[k])) return 0;
    hist_[k].clear();
    histLen_[k] = kHistoryLength[k];
    current_[k] = _rcgInfo{0, 0.0};
  }
  mode_.fill(0);
  prevMode_.fill(0);
  skipped_.fill(0);
  detTime_.fill(0.0);
  return 1;
}

// Stores the rate used by push for negative time stamps and passes it to all eight detectors.
void amAlzPrimAct::setSampRate(float rate) {
  rate_ = rate;
  amAlzBase* detectors[] = {&pause_, &sit_, &jump_, &walk_, &elevator_, &turn_, &general_, &stairs_};
  for (amAlzBase* d : detectors) d->setSampRate(rate);
}

void amAlzPrimAct::setAlzMode(const amVector<_primAlzMode>& m) {
  // Copies as many modes as both vectors hold, then forces slot 5 to mode 2, which slotRuns never
  // accepts.
  for (unsigned k = 0; k < kSlots && k < m.size(); ++k) mode_[k] = m[k];
  mode_[5] = 2;
}

void amAlzPrimAct::setAlzModeWd(const amVector<_primAlzMode>& w) {
  // Mapping: w[0] to w[5] go to slots 0 to 5 and slots 6 and 7 are forced to mode 2. w[6] to w[9]
  // each cover a pair (8-9, 10-11, 12-13, 14-15), and w[10] to w[15] go to slots 16 to 21. A
  // shorter vector changes nothing.
  if (w.size() < kWdSlots) return;
  for (unsigned k = 0; k <= 5; ++k) mode_[k] = w[k];
  mode_[6] = mode_[7] = 2;
  mode_[8] = mode_[9] = w[6];
  mode_[10] = mode_[11] = w[7];
  mode_[12] = mode_[13] = w[8];
  mode_[14] = mode_[15] = w[9];
  for (unsigned k = 16; k <= 21; ++k) mode_[k] = w[k - 6];
}

// Position 3 selects 5 on the vehicle recogniser and any other position selects 0. vehicle_ exists
// only after a successful allocMem.
void amAlzPrimAct::setDevPos(_primDevPos p) { vehicle_->SetDevicePosition(p == 3 ? 5 : 0); }

void amAlzPrimAct::resetData() {
  amAlzBase* detectors[] = {&pause_, &sit_, &jump_, &walk_, &elevator_, &turn_, &general_, &stairs_};
  for (amAlzBase* d : detectors) d->resetData();
  for (unsigned i = 0; i < 3; ++i) motionWindows_[i].clear();
  for (unsigned k = 0; k < kSlots; ++k) {
    current_[k] = _rcgInfo{0, 0.0};
    amFIFO<_rcgInfo>& h = hist_[k];
    h.clear();
    // The newest record says "unknown since 0", in both copies, frozen or not.
    const bool frozen = h.frozen();
    h.unfreeze();
    h.newest(1) = _rcgInfo{3, 0.0};
    h.sync(0);
    if (frozen) h.freeze();
  }
  // Zeroing count_ restarts the negative-stamp fallback at 0 s. still_ and wasStill_ start at 1,
  // and the next checkMotion overwrites still_.
  sampleTime_ = 0.0;
  vehStartTime_ = 0.0;
  lastMotionTime_ = 0.0;
  count_ = 0;
  vehStartCount_ = 0;
  skipped_.fill(0);
  detTime_.fill(0.0);
  still_ = 1;
  wasStill_ = 1;
}

void amAlzPrimAct::skipData(double t) {
  amAlzBase* detectors[] = {&pause_, &sit_, &jump_, &walk_, &elevator_, &turn_, &general_, &stairs_};
  for (amAlzBase* d : detectors) d->skipData(t);
  // Each history gets a state-3 record at D(k). A frozen history also gets the state of H(k, 2)
  // back at t - (sampleTime_ - D(k)) and is frozen again. Example: sampleTime_ 100, D(k) 95.5 and
  // t 120 give 115.5.
  for (unsigned k = 0; k < kSlots; ++k) {
    amFIFO<_rcgInfo>& h = hist_[k];
    const bool wasFrozen = h.frozen();
    h.unfreeze();
    appendRcg(k, 3, D(k));
    if (wasFrozen) {
      const std::int8_t before = H(k, 2).state;
      appendRcg(k, before, t - (sampleTime_ - D(k)));
      h.freeze();
    }
    S(k) = 0;
  }
  // Moving the vehicle start to t makes analyzeGen treat the vehicle slots as not ready until the
  // latency has passed again.
  vehStartTime_ = t;
  vehStartCount_ = count_;
  skipped_.fill(0);
}

// Appends at the slot's detection time D(k).
void amAlzPrimAct::setRcgInfo(unsigned k, std::int8_t s) { appendRcg(k, s, D(k)); }

void amAlzPrimAct::appendRcg(unsigned k, std::int8_t s, double time) {
  S(k) = s;
  T(k) = time;
  hist_[k].push(_rcgInfo{s, time});  // a frozen history ignores it
}

void amAlzPrimAct::cancel(unsigned k, unsigned j) {
  // j must be at least 1, because sync receives the unsigned j - 1.
  H(k, j).state = 2;
  hist_[k].sync(j - 1);
}

void amAlzPrimAct::retime(unsigned k, unsigned j, double time) {
  H(k, j).time = time;
  hist_[k].sync(j - 1);
}

// Result codes 1 to 4 map to slots 19, 17, 18 and 16. Any other code gives 0, which matches none
// of slots 16 to 19 in analyzeGen.
int amAlzPrimAct::convertPrimActID(int c) {
  switch (c) {
    case 1: return 19;
    case 2: return 17;
    case 3: return 18;
    case 4: return 16;
    default: return 0;
  }
}

int amAlzPrimAct::isVehicle(unsigned k) {
  return k == 16 || k == 17 || k == 18 || k == 19 || k == 21 ? 1 : 0;
}

void amAlzPrimAct::calcFeatGen(const amVector<float>& acc) { vehicle_->PushData(acc.data(), true); }

void amAlzPrimAct::pushSampData(const amVector<float>& acc, double t) { push(acc, nullptr, nullptr, t); }

void amAlzPrimAct::pushSampData(const amVector<float>& acc, const amVector<float>& gyro, double t) {
  push(acc, &gyro, nullptr, t);
}

void amAlzPrimAct::pushSampData(const amVector<float>& acc, const amVector<float>& gyro,
                                const amVector<float>& atmo, double t) {
  push(acc, &gyro, &atmo, t);
}

bool amAlzPrimAct::slotRuns(unsigned k) const {
  // Mode 0 always runs and mode 1 runs only while the phone is not still. Mode 2, and any other
  // value, never runs.
  return mode_[k] == 0 || (mode_[k] == 1 && !still_);
}

void amAlzPrimAct::checkMotion(const amVector<float>& acc) {
  // Kept before the update, so modeBookkeeping can see the edge between still and moving.
  wasStill_ = still_;
  for (unsigned i = 0; i < 3; ++i) {
    motionWindows_[i].push(acc[i]);
    axisVar_[i] = WindowVariance(motionWindows_[i].window(), kMotionWindow, 0.03125f);
  }
  // motionVar_ is the largest of the three axis variances.
  motionVar_ = axisVar_[0];
  for (unsigned i = 1; i < 3; ++i)
    if (axisVar_[i] > motionVar_) motionVar_ = axisVar_[i];
  // Example: variances 0.01, 0.03 and 0.005 give 0.03, which is motion and restarts the still
  // timer. If all stay under 0.02, still_ becomes 1 once sampleTime_ is 15 s past lastMotionTime_.
  if (motionVar_ >= kMotionThreshold) {
    lastMotionTime_ = sampleTime_;
    still_ = 0;
  } else {
    still_ = sampleTime_ - lastMotionTime_ >= kStillAfter ? 1 : 0;
  }
}

void amAlzPrimAct::push(const amVector<float>& acc, const amVector<float>* gyro,
                        const amVector<float>* atmo, double t) {
  // The overload called decides the level: atmo is only passed together with gyro.
  const Level level = atmo != nullptr ? kAccGyroAtmo : gyro != nullptr ? kAccGyro : kAccOnly;
  // 1. Clock. The detectors receive t as given and keep clocks of their own.
  sampleTime_ = t;
  // Same fallback as the base clock. At 16 Hz the 33rd sample with a negative stamp (count_ 32)
  // gets 2 s.
  if (t < 0.0) sampleTime_ = rate_ > 0.0f ? static_cast<double>(count_) / static_cast<double>(rate_) : 0.0;
  ++count_;
  // 2. Motion check.
  checkMotion(acc);
  // 3. Detection times.
  const double vehicleLatency = vehicle_->GetLatency();
  for (unsigned k = 0; k < kSlots; ++k) {
    // Slots whose sensors are missing keep their previous detection time: 8 to 13 without a
    // gyroscope, 10 to 13 without a pressure sensor.
    if (level == kAccOnly && k >= 8 && k <= 13) continue;
    if (level == kAccGyro && k >= 10 && k <= 13) continue;
    double delay;
    if (k <= 1)
      delay = pause_.getDetTimeDly();
    else if (k <= 3 || k == 20)
      delay = walk_.getDetTimeDly();
    else if (k == 4)
      delay = jump_.getDetTimeDly();
    else if (k <= 7)
      delay = sit_.getDetTimeDly();
    else if (k <= 9)
      delay = turn_.getDetTimeDly();
    else if (k <= 13)
      delay = stairs_.getDetTimeDly();
    else if (k <= 15)
      delay = elevator_.getDetTimeDly();
    else
      delay = vehicleLatency;
    // Clamped at 0. Example: at sampleTime_ 1.0 the 1.5 s pause delay would give -0.5, so detTime_
    // becomes 0.
    detTime_[k] = std::max(0.0, sampleTime_ - delay);
  }

  // 4. Detector groups.
  auto runGroup = [&](const unsigned* slots, unsigned n, amAlzBase* detector, auto&& pushAndRule) {
    // A group runs when any of its slots' modes allows it. If every slot was marked skipped on
    // earlier pushes, the detector is first skipped to now. For the vehicle group, which has no
    // detector, the vehicle start moves to now and the recogniser is reset. A group that does not
    // run zeroes S and marks each of its slots skipped.
    bool runs = false, allSkipped = true;
    for (unsigned i = 0; i < n; ++i) {
      runs = runs || slotRuns(slots[i]);
      allSkipped = allSkipped && skipped_[slots[i]] != 0;
    }
    if (runs) {
      if (allSkipped) {
        if (detector != nullptr) {
          detector->skipData(sampleTime_);
        } else {
          vehStartTime_ = sampleTime_;
          vehStartCount_ = count_;
          vehicle_->ResetData();
        }
      }
      pushAndRule();
      for (unsigned i = 0; i < n; ++i) skipped_[slots[i]] = 0;
    } else {
      for (unsigned i = 0; i < n; ++i) {
        S(slots[i]) = 0;
        skipped_[slots[i]] = 1;
      }
    }
  };
  // Slots 20 and 21 belong to no group, so a stopped group never zeroes their S or marks them
  // skipped.
  static const unsigned kPauseSlots[] = {0, 1}, kSitSlots[] = {5, 6, 7}, kJumpSlots[] = {4},
                        kWalkSlots[] = {2, 3}, kElevSlots[] = {14, 15},
                        kVehicleSlots[] = {16, 17, 18, 19}, kTurnSlots[] = {8, 9},
                        kStairsSlots[] = {10, 11, 12, 13};
  runGroup(kPauseSlots, 2, &pause_, [&] {
    pause_.pushSampData(acc, t);
    analyzePause();
  });
  runGroup(kSitSlots, 3, &sit_, [&] {
    sit_.pushSampData(acc, t);
    analyzeSit();
  });
  runGroup(kJumpSlots, 1, &jump_, [&] {
    jump_.pushSampData(acc, t);
    analyzeJump();
  });
  runGroup(kWalkSlots, 2, &walk_, [&] {
    walk_.pushSampData(acc, t);
    analyzeWalk();
  });
  runGroup(kElevSlots, 2, &elevator_, [&] {
    elevator_.pushSampData(acc, t);
    analyzeElev();
  });
  runGroup(kVehicleSlots, 4, nullptr, [&] {
    calcFeatGen(acc);
    analyzeGen();
  });
  // Turn needs the gyroscope and stairs needs all three sensors, so gyro and atmo are dereferenced
  // only at levels where they were passed.
  if (level >= kAccGyro) {
    runGroup(kTurnSlots, 2, &turn_, [&] {
      turn_.pushSampData(acc, *gyro, t);
      analyzeTurn();
    });
  }
  if (level == kAccGyroAtmo) {
    runGroup(kStairsSlots, 4, &stairs_, [&] {
      stairs_.pushSampData(acc, *gyro, *atmo, t);
      analyzeStairs();
    });
  }

  // 5. Mode bookkeeping.
  for (unsigned k = 0; k < kSlots; ++k) {
    // Narrower than the ranges skipped in step 3: slots 12 and 13 get bookkeeping at every level.
    if (level == kAccOnly && k >= 8 && k <= 11) continue;
    if (level == kAccGyro && k >= 10 && k <= 11) continue;
    modeBookkeeping(k);
  }
  // 6.
  pushDet2FIFO();
}

void amAlzPrimAct::modeBookkeeping(unsigned k) {
  amFIFO<_rcgInfo>& h = hist_[k];
  // Acts only on edges: prevMode_[k], and in mode 1 also the previous still flag. Entering mode 0,
  // or moving in mode 1, unfreezes the history and records S(k) at D(k) if it is 1, 2 or 3.
  // Turning still in mode 1, or entering mode 1 while still, records 1 for slot 0 and 2 for the
  // other slots (nothing for slots 6 and 7), then freezes. Entering mode 2 records 3 and freezes.
  const _primAlzMode m = mode_[k], p = prevMode_[k];
  auto recordCurrent = [&] {
    h.unfreeze();
    if (IsDecisive(S(k))) h.push(_rcgInfo{S(k), D(k)});
  };
  if (m == 0) {
    if (p != 0) recordCurrent();
  } else if (m == 1 && !still_) {
    if (p != 1 || wasStill_) recordCurrent();
  } else if (m == 1) {
    if (p != 1 || !wasStill_) {
      if (k != 6 && k != 7) {
        h.unfreeze();
        h.push(_rcgInfo{static_cast<std::int8_t>(k == 0 ? 1 : 2), D(k)});
      }
      h.freeze();
    }
  } else if (m == 2) {
    if (p != 2) {
      h.unfreeze();
      h.push(_rcgInfo{3, D(k)});
      h.freeze();
    }
  }
  // Updated on every call, so the next call sees only changes.
  prevMode_[k] = m;
}

// ---- queries ----

void amAlzPrimAct::getRcgStat(amVector<_primRcgStat>& out) const {
  // The queried time lags the clock by latency_ and is never below 0.
  double at = sampleTime_ - latency_;
  if (at < 0.0) at = 0.0;
  for (unsigned k = 0; k < kSlots && k < out.size(); ++k) {
    out[k] = 2;
    // Scans H(k, 1) to H(k, histLen_[k]) and takes the first record not later than that time:
    // state 1 gives 0, 2 gives 1 and 3 gives 2. Other states are passed over, and if nothing
    // matches the default 2 remains.
    for (unsigned j = 1; j <= histLen_[k]; ++j) {
      const _rcgInfo& r = H(k, j);
      if (r.time > at) continue;
      if (r.state == 1) {
        out[k] = 0;
        break;
      }
      if (r.state == 2) {
        out[k] = 1;
        break;
      }
      if (r.state == 3) {
        out[k] = 2;
        break;
      }
    }
  }
}

void amAlzPrimAct::getRcgStatWd(amVector<_primRcgStat>& out) const {
  if (out.size() < kWdSlots) return;
  const double now = sampleTime_;
  // The window starts 5 s after the delayed time and is clamped into [0, now]. Example: now 100
  // and latency_ 20 give t0 85, so 15 s are summed.
  double t0 = now - latency_ + 5.0;
  if (t0 < 0.0) t0 = 0.0;
  if (t0 > now) t0 = now;
  double on[kSlots], off[kSlots];
  int count[kSlots];
  for (unsigned k = 0; k < kSlots; ++k) {
    on[k] = off[k] = 0.0;
    count[k] = 0;
    for (unsigned j = 1; j <= histLen_[k]; ++j) {
      const _rcgInfo& r = H(k, j);
      // Only states 1 and 2 count. Each record lasts from its own time to the time of H(k, j - 1),
      // or to D(k) for j = 1.
      if (r.state != 1 && r.state != 2) continue;
      const double ts = r.time;
      const double te = j == 1 ? D(k) : H(k, j - 1).time;
      double part = 0.0;
      bool contributes = false;
      // Clipped to [t0, now]: a record starting before t0 adds only its part after t0, and one
      // starting at or after now adds nothing.
      if (ts >= t0) {
        if (ts < now) {
          part = std::min(te, now) - ts;
          contributes = true;
        }
      } else if (te > t0) {
        part = std::min(te, now) - t0;
        contributes = true;
      }
      if (!contributes) continue;
      if (r.state == 1) {
        on[k] += part;
        // count[k] counts the state-1 records in the window other than H(k, 1).
        if (j != 1) ++count[k];
      } else {
        off[k] += part;
      }
    }
  }
  // Every output defaults to 1. Some are set to 0 below, and then to 2 where their slots have
  // under 5 s of state 1 or 2 in the window.
  for (unsigned i = 0; i < kWdSlots; ++i) out[i] = 1;
  // m and mi pick the slot among 0 to 3 with the most state-1 time, keeping the lower slot on
  // ties. v and vSlot do the same for 16 to 19, and vSlot stays -1 if none is positive.
  double m = std::max(0.0, on[0]);
  unsigned mi = 0;
  for (unsigned s = 1; s <= 3; ++s)
    if (on[s] > m) m = on[s], mi = s;
  double v = 0.0;
  int vSlot = -1;
  if (on[16] > 0.0) v = on[16], vSlot = 16;
  for (unsigned s = 17; s <= 19; ++s)
    if (on[s] > v) v = on[s], vSlot = static_cast<int>(s);
  // Only one of these applies. A counted record on 14 or 15 marks output 9. Otherwise at least 7.5
  // s on a vehicle slot marks output 10 + (slot - 16). Otherwise at least 5 s on slots 0 to 3
  // marks that slot. Example: on[17] of 8 s with nothing counted on 14 or 15 gives out[11] = 0.
  if (count[14] > 0 || count[15] > 0) {
    out[9] = 0;
  } else if (v >= 7.5 && vSlot >= 16) {
    out[10 + (vSlot - 16)] = 0;
  } else if (m >= 5.0) {
    out[mi] = 0;
  }
  // Outputs 4, 5 and 6 do not depend on that choice. They need a counted state-1 record on slot 4,
  // slot 5, or slot 8 or 9.
  if (count[4] > 0) out[4] = 0;
  if (count[5] > 0) out[5] = 0;
  if (count[8] > 0 || count[9] > 0) out[6] = 0;
  // These overrides replace a 0 set above. Outputs 6 and 9 become 2 only when both of their slots
  // are short.
  for (unsigned k = 0; k <= 5; ++k)
    if (on[k] + off[k] < 5.0) out[k] = 2;
  if (on[8] + off[8] < 5.0 && on[9] + off[9] < 5.0) out[6] = 2;
  if (on[14] + off[14] < 5.0 && on[15] + off[15] < 5.0) out[9] = 2;
  for (unsigned s = 16; s <= 19; ++s)
    if (on[s] + off[s] < 5.0) out[10 + (s - 16)] = 2;
  // Output 14 follows outputs 2 and 3, and output 15 follows 10 to 12. Because the later lines
  // win, a 2 on output 2 or output 10 overrides them.
  if (out[2] == 0 || out[3] == 0) out[14] = 0;
  if (out[10] == 0 || out[11] == 0 || out[12] == 0) out[15] = 0;
  if (out[2] == 2) out[14] = 2;
  if (out[10] == 2) out[15] = 2;
}

void amAlzPrimAct::getRcgConfidence(amVector<float>& c) const {
  // Every entry is -1 whatever the recognition state.
  for (unsigned k = 0; k < c.size(); ++k) c[k] = -1.0f;
}

void amAlzPrimAct::getRcgConfidenceWd(amVector<float>& c) const {
  for (unsigned k = 0; k < c.size(); ++k) c[k] = -1.0f;
}

void amAlzPrimAct::dumpFeatVec(float& v, int index) const {
  // Index layout: 0 pause, 1-2 sit, 3-6 jump, 7-10 walk, 11-16 elevator, 17-19 turn, 20-33 general
  // scalars, 34-97 spectrum, 98-161 its change, 162 the motion variance, 163-244 zero, 245-247
  // stairs. Larger indices, and negative ones after the unsigned conversion, leave v unchanged.
  const unsigned i = static_cast<unsigned>(index);
  if (i == 0) v = pause_.getDetVal();
  else if (i == 1) v = sit_.f_magDfGravity();
  else if (i == 2) v = sit_.getDetVal();
  else if (i == 3) v = jump_.f_magAccel();
  else if (i == 4) v = jump_.f_magAccelBPF();
  else if (i == 5) v = jump_.f_magJump();
  else if (i == 6) v = jump_.getDetVal();
  else if (i == 7) v = static_cast<float>(walk_.f_idAccelESACF());
  else if (i == 8) v = walk_.f_maxAccelESACF();
  else if (i == 9) v = walk_.f_maxAccelVar();
  else if (i == 10) v = walk_.getDetVal();
  else if (i == 11) v = elevator_.f_gravityAvg();
  else if (i == 12) v = elevator_.f_gravityVar();
  else if (i == 13) v = elevator_.f_gravity();
  else if (i == 14) v = elevator_.f_elevAccel();
  else if (i == 15) v = elevator_.f_elevAccelAbs();
  else if (i == 16) v = elevator_.getDetVal();
  else if (i == 17) v = turn_.f_angVel();
  else if (i == 18) v = turn_.f_magTurn();
  else if (i == 19) v = turn_.getDetVal();
  else if (i <= 33) v = general_.feature(i - 20);
  else if (i <= 97) v = general_.f_fftPow()[i - 34];
  else if (i <= 161) v = general_.f_diffFFTPow()[i - 98];
  else if (i == 162) v = motionVar_;
  else if (i <= 244) v = 0.0f;  // feature stores that nothing fills
  else if (i == 245) v = stairs_.f_magAtmo();
  else if (i == 246) v = stairs_.f_dfStairs();
  else if (i == 247) v = stairs_.getDetVal();
}

// ---- rules ----

void amAlzPrimAct::pauseRule(float v, int valid) {
  // 1. Validity.
  if (valid == 1 && S(1) == 0) {
    // Slot 1 carries validity for both pause slots: they enter at 2 together and leave at 3
    // together.
    setRcgInfo(1, 2);
    setRcgInfo(0, 2);
  } else if (valid == 0 && S(1) != 0) {
    setRcgInfo(1, 3);
    setRcgInfo(0, 3);
    // The 3 is recorded before S is zeroed, so the next valid push sees S(1) == 0 and re-enters at
    // 2.
    S(1) = 0;
    S(0) = 0;
  }
  // 2. Detection.
  if (v <= 0.5f && S(1) == 2 && S(0) == 2) {
    // A pause starts on slot 1 only at v 0.5 or less and with both slots at 2. Above 0.5,
    // whichever of slot 1 or slot 0 is at 1 returns to 2, with slot 1 checked first.
    setRcgInfo(1, 1);
  } else if (v > 0.5f) {
    if (S(1) == 1)
      setRcgInfo(1, 2);
    else if (S(0) == 1)
      setRcgInfo(0, 2);
  }
  // 3. Short pause.
  if (finishedEpisode(1) && H(1, 1).time - H(1, 2).time < 3.0) cancel(1, 2);
  // 4. Long pause: moved to slot 0 from the pause's start.
  if (S(1) == 1 && D(1) - T(1) >= 10.0) {
    // After 10 s on slot 1 the slot-1 record is cancelled and slot 0 gets a 1 back-dated to T(1).
    // Example: a pause starting at 40 s moves to slot 0 at 50 s, dated 40 s.
    S(1) = 2;
    cancel(1, 1);
    appendRcg(0, 1, T(1));
  }
  // 5. Stairs slots against every pause and long pause.
  for (unsigned b : {1u, 0u}) {
    for (unsigned m : {12u, 13u, 10u, 11u}) {
      const bool inside = m >= 12;
      // A record pair with state 1 at H(b, j + 1) and state 2 at H(b, j) gives pS and pE. j runs
      // from 4 down to 1, so up to four past pairs are checked on each push.
      for (unsigned j = 4; j >= 1; --j) {
        if (H(b, j).state == 2 && H(b, j + 1).state == 1) {
          const double pS = H(b, j + 1).time, pE = H(b, j).time;
          if (inside)
            pauseStairsEpisodeInside(m, pS, pE);
          else
            pauseStairsEpisodeOutside(m, pS, pE);
        }
      }
      // An ongoing pause counts after 3 s on slot 1 or 10 s on slot 0.
      const double minimum = b == 1 ? 3.0 : 10.0;
      if (S(b) == 1 && D(b) - T(b) >= minimum) {
        if (inside)
          pauseStairsOngoingInside(m, b);
        else
          pauseStairsOngoingOutside(m, b);
      }
    }
  }
}

void amAlzPrimAct::pauseStairsEpisodeInside(unsigned m, double pS, double pE) {
  // Example on slots 12 and 13 with a 5 s minimum. An ongoing episode that began before pS has its
  // start moved to pS and S set to 5. One that began between pS and pE is ended at pE, cancelled
  // if then under 5 s, with S 6. A finished episode has the times of H(m, 2) and H(m, 1) pulled
  // inside [pS, pE] where they straddle them.
  if (S(m) == 1 && D(m) - T(m) >= 5.0 && T(m) < pE) {
    if (T(m) < pS) {
      T(m) = pS;
      retime(m, 1, pS);
      S(m) = 5;
    } else {
      appendRcg(m, 2, pE);
      if (H(m, 1).time - H(m, 2).time < 5.0) cancel(m, 2);
      S(m) = 6;
    }
    return;
  }
  if (finishedEpisode(m)) {
    if (H(m, 2).time < pS && pS < H(m, 1).time) retime(m, 2, pS);
    if (pE < H(m, 1).time && pE > H(m, 2).time) retime(m, 1, pE);
  }
}

void amAlzPrimAct::pauseStairsEpisodeOutside(unsigned m, double pS, double pE) {
  // Slots 10 and 11 with a 3 s minimum. An ongoing episode that began by pS is ended there
  // (cancelled if under 3 s, S 6). One that began during the pause has its start moved to pE, with
  // S 5. For a finished episode, a pS inside it moves H(m, 1)'s time to pS; otherwise a pE inside
  // it moves H(m, 2)'s time to pE.
  if (S(m) == 1 && D(m) - T(m) >= 3.0 && (T(m) <= pS || T(m) < pE)) {
    if (T(m) <= pS) {
      appendRcg(m, 2, pS);
      if (H(m, 1).time - H(m, 2).time < 3.0) cancel(m, 2);
      S(m) = 6;
    } else {
      T(m) = pE;
      retime(m, 1, pE);
      S(m) = 5;
    }
    return;
  }
  if (finishedEpisode(m)) {
    const double sS = H(m, 2).time, sE = H(m, 1).time;
    if (sS <= pS && pS < sE)
      retime(m, 1, pS);
    else if (sS < pE && pE <= sE)
      retime(m, 2, pE);
  }
}

void amAlzPrimAct::pauseStairsOngoingInside(unsigned m, unsigned b) {
  // The pause is still running since T(b). An older ongoing stairs start moves up to T(b) with S
  // 5. Otherwise, a finished episode that contains T(b) has H(m, 2)'s time moved to T(b).
  if (S(m) == 1 && D(m) - T(m) >= 5.0 && T(b) > T(m)) {
    T(m) = T(b);
    retime(m, 1, T(b));
    S(m) = 5;
  } else if (finishedEpisode(m) && H(m, 2).time < T(b) && T(b) < H(m, 1).time) {
    retime(m, 2, T(b));
  }
}

void amAlzPrimAct::pauseStairsOngoingOutside(unsigned m, unsigned b) {
  // The pause is still running since T(b). An ongoing episode of 3 s or more is ended at T(b) with
  // S 6 if it started no later. Otherwise it is ended at its own T(m). A finished episode
  // containing T(b) has H(m, 1)'s time moved to T(b).
  if (S(m) == 1 && D(m) - T(m) >= 3.0) {
    if (T(b) >= T(m)) {
      appendRcg(m, 2, T(b));
      if (H(m, 1).time - H(m, 2).time < 3.0) cancel(m, 2);
      S(m) = 6;
    } else {
      appendRcg(m, 2, T(m));
      if (H(m, 1).time - H(m, 2).time < 3.0) cancel(m, 2);
    }
  } else if (finishedEpisode(m) && H(m, 2).time <= T(b) && T(b) < H(m, 1).time) {
    retime(m, 1, T(b));
  }
}

void amAlzPrimAct::jumpRule(float v, int valid) {
  // 1. Validity.
  if (valid == 1 && S(4) == 0) {
    // Same validity handling as the pause rule, on slot 4 alone. Detection below sets 1 from 2 at
    // v 1.2 or more and returns to 2 under 1.2.
    setRcgInfo(4, 2);
  } else if (valid == 0 && S(4) != 0) {
    setRcgInfo(4, 3);
    S(4) = 0;
  }
  // 2. Detection.
  if (v < 1.2f && S(4) == 1)
    setRcgInfo(4, 2);
  else if (v >= 1.2f && S(4) == 2)
    setRcgInfo(4, 1);
  // 3. Episode rules while the newest two records form a finished jump.
  if (finishedEpisode(4)) {
    // The finished jump runs from jS to jE. Any check below may cancel it, which stops the later
    // checks.
    const double jS = H(4, 2).time, jE = H(4, 1).time;
    bool episode = true;
    // 3.1 Too short.
    if (jE - jS < 1.0) {
      // Example: a jump from 10.0 to 10.8 s is cancelled.
      cancel(4, 2);
      episode = false;
    }
    // 3.2 Walking on slot 2 across the jump.
    if (episode && S(2) == 1 && D(2) - T(2) >= 3.0) {
      // A walk on slot 2 running 3 s or more that began by jS is ended at jS (cancelled if then
      // under 3 s) with S 5. One that began during the jump starts again at jE with S 4. walkRule
      // turns 4 and 5 back into 1 and 2 once D(2) reaches T(2).
      if (T(2) <= jS) {
        appendRcg(2, 2, jS);
        if (H(2, 1).time - H(2, 2).time < 3.0) cancel(2, 2);
        S(2) = 5;
      } else if (T(2) < jE) {
        T(2) = jE;
        retime(2, 1, jE);
        S(2) = 4;
      }
    }
    // 3.3 Earlier walk episodes of slot 2 that contain the jump's start.
    if (episode) {
      // Past slot-2 walks (record pairs 4-3, 3-2, 2-1) that contain jS are ended at jS.
      const unsigned pairs[3][2] = {{4, 3}, {3, 2}, {2, 1}};
      for (const auto& p : pairs)
        if (H(2, p[0]).state == 1 && H(2, p[1]).state == 2 && H(2, p[0]).time < jS &&
            jS < H(2, p[1]).time)
          retime(2, p[1], jS);
    }
    // 3.4 Long walking on slot 3.
    if (episode && S(3) == 1 && D(3) - T(3) >= 3.0 && T(3) < jE) {
      // A slot-3 run of 3 s or more that began before jE, or a past slot-3 run containing jS,
      // cancels the jump.
      cancel(4, 2);
      episode = false;
    }
    // 3.5 Walk episodes of slot 3 that contain the jump's start.
    if (episode) {
      const unsigned pairs[3][2] = {{4, 3}, {3, 2}, {2, 1}};
      for (const auto& p : pairs) {
        if (H(3, p[0]).state == 1 && H(3, p[1]).state == 2 && H(3, p[0]).time < jS &&
            jS < H(3, p[1]).time) {
          cancel(4, 2);
          episode = false;
          break;
        }
      }
    }
    // 3.6 Sit slot 7 during the jump.
    if (episode) {
      // While slot 7 is at 1 with its start inside the jump, that start moves back to jS on both
      // slots 7 and 6. Otherwise S(7) becomes 4, with T(7) raised to jS if it was earlier. sitRule
      // turns that 4 into a 1 on slot 7 and a 2 on slot 6, dated T(7).
      if (S(7) == 1) {
        if (jS < T(7) && T(7) <= jE) {
          T(7) = jS;
          retime(7, 1, jS);
          retime(6, 1, jS);
        }
      } else if (S(7) == 0 || S(7) == 2 || S(7) == 3) {
        if (T(7) <= jS) {
          S(7) = 4;
          T(7) = jS;
        } else if (T(7) < jE) {
          S(7) = 4;
        }
      }
    }
  }
  // 4. Jump in progress.
  if (S(4) == 1 && D(4) - T(4) >= 1.0) {
    // Same adjustment for a jump still running after 1 s, using T(4).
    if (S(7) == 1) {
      if (T(4) < T(7)) {
        T(7) = T(4);
        retime(7, 1, T(4));
        retime(6, 1, T(4));
      }
    } else if (S(7) == 0 || S(7) == 2 || S(7) == 3) {
      S(7) = 4;
      if (T(7) <= T(4)) T(7) = T(4);
    }
  }
}

void amAlzPrimAct::walkRule(float v, int valid) {
  // 1. Validity.
  if (valid == 1 && S(2) == 0) {
    // Slot 2 carries validity for slots 2, 3 and 20.
    setRcgInfo(2, 2);
    setRcgInfo(3, 2);
    setRcgInfo(20, 2);
  } else if (valid == 0 && S(2) != 0) {
    setRcgInfo(2, 3);
    setRcgInfo(3, 3);
    setRcgInfo(20, 3);
    S(2) = S(3) = S(20) = 0;
  }
  // 2-3. Walking band [10, 30) on slot 2, running band [30, inf) on slot 3.
  for (unsigned w : {2u, 3u}) {
    // Example: v 25 is in the walking band only, v 30 in the running band only, and v 8 in
    // neither.
    const bool inBand = w == 2 ? (v >= 10.0f && v < 30.0f) : v >= 30.0f;
    // Holds 4 and 5, which jumpRule sets on slot 2, become 1 and 2 once D(w) reaches T(w).
    if (S(w) == 4 && D(w) >= T(w))
      S(w) = 1;
    else if (S(w) == 5 && D(w) >= T(w))
      S(w) = 2;
    if (inBand) {
      if (S(w) == 2) {
        setRcgInfo(w, 1);
      } else if (S(w) == 4) {
        // A hold still pending when the band says otherwise resolves at once, with its record
        // retimed to D(w).
        S(w) = 1;
        T(w) = D(w);
        retime(w, 1, D(w));
      }
    } else {
      if (S(w) == 1) {
        setRcgInfo(w, 2);
      } else if (S(w) == 5) {
        S(w) = 2;
        T(w) = D(w);
        retime(w, 1, D(w));
      }
    }
  }
  // 4. Stepping (v >= 10) on slot 20.
  if (S(20) == 2 && v >= 10.0f)
    setRcgInfo(20, 1);
  else if (S(20) == 1 && v < 10.0f)
    setRcgInfo(20, 2);
  // 5. Short stepping.
  if (finishedEpisode(20) && H(20, 1).time - H(20, 2).time < 3.0) cancel(20, 2);
  // 6. Episode rules for slot 2, then slot 3.
  for (unsigned w : {2u, 3u}) {
    // Per slot, walks under 3 s are cancelled first, so the posture and stairs rules see the
    // result. Slots 10 and 11 are matched with walkStairsWith, and 12 and 13 with
    // walkStairsExclude.
    if (finishedEpisode(w) && H(w, 1).time - H(w, 2).time < 3.0) cancel(w, 2);
    walkPosture(w);
    walkStairsWith(w, 10);
    walkStairsWith(w, 11);
    walkStairsExclude(w, 12);
    walkStairsExclude(w, 13);
  }
}

void amAlzPrimAct::walkPosture(unsigned w) {
  // 6.2 Posture after a finished walk.
  if (finishedEpisode(w)) {
    // Same sit-slot adjustments as jumpRule makes for a jump, with wS and wE in place of jS and
    // jE. The ongoing case below needs 3 s of walking.
    const double wS = H(w, 2).time, wE = H(w, 1).time;
    if (S(7) == 1) {
      if (T(7) <= wE && T(7) > wS) {
        T(7) = wS;
        retime(7, 1, wS);
        retime(6, 1, wS);
      }
    } else if (S(7) == 0 || S(7) == 2 || S(7) == 3) {
      if (wS >= T(7)) {
        S(7) = 4;
        T(7) = wS;
      } else if (T(7) < wE) {
        S(7) = 4;
      }
    }
  }
  // 6.3 Posture during walking.
  if (S(w) == 1 && D(w) - T(w) >= 3.0) {
    if (S(7) == 1) {
      if (T(w) < T(7)) {
        T(7) = T(w);
        retime(7, 1, T(w));
        retime(6, 1, T(w));
      }
    } else if (S(7) == 0 || S(7) == 2 || S(7) == 3) {
      S(7) = 4;
      if (T(w) >= T(7)) T(7) = T(w);
    }
  }
}

void amAlzPrimAct::walkStairsWith(unsigned w, unsigned x) {
  // Slots 10 and 11 are drawn inside up to four past walks of slot w and an ongoing one. This is
  // the same handling pauseStairsEpisodeInside and pauseStairsOngoingInside give a pause, but with
  // a 3 s minimum.
  const double d = 3.0;
  const unsigned pairs[4][2] = {{5, 4}, {4, 3}, {3, 2}, {2, 1}};
  for (const auto& p : pairs) {
    if (H(w, p[0]).state != 1 || H(w, p[1]).state != 2) continue;
    const double wS = H(w, p[0]).time, wE = H(w, p[1]).time;
    if (S(x) == 1 && D(x) - T(x) >= d && T(x) < wE) {
      if (T(x) < wS) {
        T(x) = wS;
        retime(x, 1, wS);
        S(x) = 5;
      } else {
        appendRcg(x, 2, wE);
        if (H(x, 1).time - H(x, 2).time < d) cancel(x, 2);
        S(x) = 6;
      }
    } else if (finishedEpisode(x)) {
      if (H(x, 2).time < wS && wS < H(x, 1).time) retime(x, 2, wS);
      if (H(x, 2).time < wE && wE < H(x, 1).time) retime(x, 1, wE);
    }
  }
  if (S(w) == 1 && D(w) - T(w) >= 3.0) {
    if (S(x) == 1 && D(x) - T(x) >= d && T(w) > T(x)) {
      T(x) = T(w);
      retime(x, 1, T(w));
      S(x) = 5;
    } else if (finishedEpisode(x) && H(x, 2).time < T(w) && T(w) < H(x, 1).time) {
      retime(x, 2, T(w));
    }
  }
}

void amAlzPrimAct::walkStairsExclude(unsigned w, unsigned x) {
  // Slots 12 and 13 are pushed out of the walks instead, much as the Outside pause helpers do,
  // with a 5 s minimum.
  const double d = 5.0;
  const unsigned pairs[4][2] = {{5, 4}, {4, 3}, {3, 2}, {2, 1}};
  for (const auto& p : pairs) {
    if (H(w, p[0]).state != 1 || H(w, p[1]).state != 2) continue;
    const double wS = H(w, p[0]).time, wE = H(w, p[1]).time;
    if (S(x) == 1 && D(x) - T(x) >= d && (T(x) <= wS || T(x) < wE)) {
      if (T(x) <= wS) {
        appendRcg(x, 2, wS);
        if (H(x, 1).time - H(x, 2).time < d) cancel(x, 2);
        S(x) = 6;
      } else {
        T(x) = wE;
        retime(x, 1, wE);
        S(x) = 5;
      }
    } else if (finishedEpisode(x)) {
      if (H(x, 2).time <= wS && wS < H(x, 1).time) retime(x, 1, wS);
      if (wE <= H(x, 1).time && wE > H(x, 2).time) retime(x, 2, wE);
    }
  }
  if (S(w) == 1 && D(w) - T(w) >= 3.0) {
    if (S(x) == 1 && D(x) - T(x) >= d) {
      if (T(w) >= T(x)) {
        appendRcg(x, 2, T(w));
        if (H(x, 1).time - H(x, 2).time < d) cancel(x, 2);
        S(x) = 6;
      } else {
        appendRcg(x, 2, T(x));
        if (H(x, 1).time - H(x, 2).time < d) cancel(x, 2);
      }
    } else if (finishedEpisode(x) && H(x, 2).time <= T(w) && T(w) < H(x, 1).time) {
      retime(x, 1, T(w));
    }
  }
}

void amAlzPrimAct::sitRule(float v, int valid) {
  // 1. Upright hold (set by walking or jumping) and validity of the posture slots.
  if (valid == 1 && S(7) == 4 && D(7) >= T(7)) {
    // A pending hold becomes a 1 on slot 7 and a 2 on slot 6, both back-dated to T(7), but only
    // while valid.
    const double since = T(7);
    appendRcg(7, 1, since);
    appendRcg(6, 2, since);
  } else if (valid == 0 && S(7) != 0) {
    setRcgInfo(7, 3);
    setRcgInfo(6, 3);
    S(7) = 0;
    S(6) = 0;
  }
  // 2. Validity of the posture-change slot.
  if (valid == 1 && S(5) == 0) {
    setRcgInfo(5, 2);
  } else if (valid == 0 && S(5) != 0) {
    setRcgInfo(5, 3);
    S(5) = 0;
  }
  // 3. Posture change: the posture is suspended while it goes on and swaps at its end.
  if (v >= 0.4f) {
    // At v 0.4 or more, S(7) of 1 or 2 is suspended as 5 or 6. When v falls back, 5 sets slot 7 to
    // 2 and slot 6 to 1, and 6 does the reverse, both at D. Example: slot 7 at 1 before a change
    // ends with slot 6 at 1.
    if (S(7) == 1)
      S(7) = 5;
    else if (S(7) == 2)
      S(7) = 6;
    if (S(5) == 2) setRcgInfo(5, 1);
  } else {
    if (S(7) == 5) {
      setRcgInfo(7, 2);
      setRcgInfo(6, 1);
    } else if (S(7) == 6) {
      setRcgInfo(7, 1);
      setRcgInfo(6, 2);
    }
    if (S(5) == 1) setRcgInfo(5, 2);
  }
  // 4. Postures shorter than 3 s are erased from both slots.
  if (finishedEpisode(6) && H(6, 1).time - H(6, 2).time < 3.0) {
    // The two slots are edited together. Cancelling one slot's short episode sets the other slot's
    // H(k, 2) state back to 1.
    H(7, 2).state = 1;
    hist_[7].sync(1);
    cancel(6, 2);
  }
  if (finishedEpisode(7) && H(7, 1).time - H(7, 2).time < 3.0) {
    cancel(7, 2);
    H(6, 2).state = 1;
    hist_[6].sync(1);
  }
  // 5. A lift ride that overlaps a finished posture change was the change itself.
  if (finishedEpisode(5)) {
    // A finished ride on 14 or 15 that overlaps [cS, cE] at all is cancelled.
    const double cS = H(5, 2).time, cE = H(5, 1).time;
    for (unsigned k : {14u, 15u})
      if (finishedEpisode(k) && cS < H(k, 1).time && cE > H(k, 2).time) cancel(k, 2);
  }
}

void amAlzPrimAct::turnRule(float v, int valid) {
  // Slot 8 carries validity for both turn slots. Slot 8 follows v at or below -0.4 and slot 9 v at
  // or above 0.4. Example: v -0.5 sets slot 8 to 1 and returns slot 9 to 2 if it was at 1.
  if (valid == 1 && S(8) == 0) {
    setRcgInfo(8, 2);
    setRcgInfo(9, 2);
  } else if (valid == 0 && S(8) != 0) {
    setRcgInfo(8, 3);
    setRcgInfo(9, 3);
    S(8) = 0;
    S(9) = 0;
  }
  if (v <= -0.4f && S(8) == 2)
    setRcgInfo(8, 1);
  else if (v > -0.4f && S(8) == 1)
    setRcgInfo(8, 2);
  if (v >= 0.4f && S(9) == 2)
    setRcgInfo(9, 1);
  else if (v < 0.4f && S(9) == 1)
    setRcgInfo(9, 2);
}

void amAlzPrimAct::releaseHold(unsigned k) {
  // Same release as walkRule's: 5 becomes 1 and 6 becomes 2 once D(k) reaches T(k).
  if (S(k) == 5 && D(k) >= T(k))
    S(k) = 1;
  else if (S(k) == 6 && D(k) >= T(k))
    S(k) = 2;
}

// One stairs slot against its side of the detection value: active when the value
// supports the slot, inactive otherwise. The hold states of the walk, pause and
// elevator rules are resolved here.
void amAlzPrimAct::stairsSide(unsigned k, bool active, bool inactive) {
  // Holds resolve at once: 5 on the active side and 6 on the inactive side are retimed to D(k),
  // while 4 becomes 2 without retiming.
  if (active) {
    if (S(k) == 2) {
      setRcgInfo(k, 1);
    } else if (S(k) == 5) {
      S(k) = 1;
      T(k) = D(k);
      retime(k, 1, D(k));
    }
  } else if (inactive) {
    if (S(k) == 1) {
      setRcgInfo(k, 2);
    } else if (S(k) == 4) {
      S(k) = 2;
    } else if (S(k) == 6) {
      S(k) = 2;
      T(k) = D(k);
      retime(k, 1, D(k));
    }
  }
}

void amAlzPrimAct::stairsRule(float v, int valid) {
  // 1. Validity.
  if (valid == 1 && S(10) == 0) {
    // Slot 10 carries validity for all four stairs slots.
    for (unsigned k = 10; k <= 13; ++k) setRcgInfo(k, 2);
  } else if (valid == 0 && S(10) != 0) {
    setRcgInfo(10, 3);
    setRcgInfo(11, 3);
    S(10) = 0;
    S(11) = 0;
    setRcgInfo(12, 3);
    setRcgInfo(13, 3);
    S(12) = 0;
    S(13) = 0;
  }
  // 2, 3. Up: slots 10 and 12 (the pressure falls, v negative).
  releaseHold(10);
  releaseHold(12);
  // Example: v -0.1 is active for slots 10 and 12 and inactive for 11 and 13. v 0 is inactive for
  // all four.
  stairsSide(10, v <= -0.06f, v > -0.06f);
  stairsSide(12, v <= -0.06f, v > -0.06f);
  // 4, 5. Down: slots 11 and 13.
  releaseHold(11);
  releaseHold(13);
  stairsSide(11, v >= 0.06f, v < 0.06f);
  stairsSide(13, v >= 0.06f, v < 0.06f);
  // 6. Short episodes: 3 s on foot, 5 s without walking.
  for (unsigned k : {10u, 11u, 12u, 13u}) {
    const double limit = k <= 11 ? 3.0 : 5.0;
    if (finishedEpisode(k) && H(k, 1).time - H(k, 2).time < limit) cancel(k, 2);
  }
}

void amAlzPrimAct::elevRule(float v, int valid) {
  // 1. Validity.
  if (valid == 1 && S(14) == 0) {
    setRcgInfo(14, 2);
    setRcgInfo(15, 2);
  } else if (valid == 0 && S(14) != 0) {
    setRcgInfo(14, 3);
    setRcgInfo(15, 3);
    S(14) = 0;
    S(15) = 0;
  }
  // 2. Positive phase: starts a ride of 14, or confirms a ride of 15.
  if (v >= 0.4f) {
    // A full ride on slot 14: v 0.4 or more sets 1, falling under 0.4 sets 4, v -0.4 or less sets
    // 5, and rising above -0.4 records 2. A second positive peak while at 4 drops the ride, and
    // the same push may then start a new one. Slot 15 mirrors this.
    if (S(14) == 4) {
      S(14) = 2;
      cancel(14, 1);
    }
    if (S(15) == 4)
      S(15) = 5;
    else if (S(15) == 5) {
    } else if (S(14) == 2)
      setRcgInfo(14, 1);
  } else {
    if (S(14) == 1)
      S(14) = 4;
    else if (S(15) == 5)
      setRcgInfo(15, 2);
  }
  // 3. Negative phase, the mirror image.
  if (v <= -0.4f) {
    if (S(15) == 4) {
      S(15) = 2;
      cancel(15, 1);
    }
    if (S(14) == 4)
      S(14) = 5;
    else if (S(14) == 5) {
    } else if (S(15) == 2)
      setRcgInfo(15, 1);
  } else {
    if (S(15) == 1)
      S(15) = 4;
    else if (S(14) == 5)
      setRcgInfo(14, 2);
  }
  // 4. A ride whose opposite peak does not come within 25 s is dropped.
  for (unsigned k : {14u, 15u}) {
    // Example: a ride at S 4 since T 100 s is dropped once D exceeds 125 s.
    if (S(k) == 4 && D(k) - T(k) > 25.0) {
      S(k) = 2;
      cancel(k, 1);
    }
  }
  // 5, 6. Clean-up: short rides, and the stairs episodes that a ride explains.
  elevCleanUp(14, 10, 12);
  elevCleanUp(15, 11, 13);
}

void amAlzPrimAct::elevCleanUp(unsigned ride, unsigned stairsWith, unsigned stairsWithout) {
  // Rides under 3 s are cancelled first. The stairs slots then lose episodes that overlap the ride
  // with 3.5 s of slack. An ongoing stairs episode of 3 s (5 s on slots 12 and 13) that began
  // before the ride's end gets S 4 and H(x, 1) cancelled.
  if (finishedEpisode(ride) && H(ride, 1).time - H(ride, 2).time < 3.0) cancel(ride, 2);
  elevStairsOverlap(ride, stairsWith);
  elevStairsActive(ride, stairsWith, 3.0);
  elevStairsOverlap(ride, stairsWithout);
  elevStairsActive(ride, stairsWithout, 5.0);
}

void amAlzPrimAct::elevStairsOverlap(unsigned ride, unsigned x) {
  for (unsigned j = 4; j >= 1; --j) {
    if (H(ride, j).state != 2 || H(ride, j + 1).state != 1) continue;
    const double eS = H(ride, j + 1).time, eE = H(ride, j).time;
    for (unsigned i = 4; i >= 1; --i) {
      if (H(x, i).state != 2 || H(x, i + 1).state != 1) continue;
      const double sS = H(x, i + 1).time, sE = H(x, i).time;
      // Example: a ride from 50 to 60 s removes a stairs episode from 62 to 70 s (62 < 63.5) but
      // not one from 64 to 70 s.
      if (eS - 3.5 < sE && eE + 3.5 > sS) cancel(x, i + 1);
    }
  }
}

void amAlzPrimAct::elevStairsActive(unsigned ride, unsigned x, double d) {
  if (finishedEpisode(ride) && S(x) == 1 && D(x) - T(x) >= d && T(x) < H(ride, 1).time) {
    S(x) = 4;
    cancel(x, 1);
  }
}

void amAlzPrimAct::analyzeGen() {
  const int r = vehicle_->GetResult(vehicleOut_);
  // The result code picks at most one of slots 16 to 19. Slot 21 turns 1 along with the picked
  // slot and is otherwise changed only by the validity step.
  const unsigned slot = static_cast<unsigned>(convertPrimActID(r));
  // A negative latency means the recogniser has no extractor (a rebuild failed): it
  // is not ready, however long ago its reset was.
  const double latency = vehicle_->GetLatency();
  for (unsigned k : {16u, 17u, 18u, 19u, 21u}) {
    // Ready once latency seconds have passed since vehStartTime_. Example: latency 30 and a start
    // at 10 s make the slots valid from 40 s.
    const double e = latency < 0.0 ? -1.0 : (sampleTime_ - vehStartTime_) - latency;
    if (e >= 0.0 && S(k) == 0) {
      setRcgInfo(k, 2);
    } else if (e < 0.0 && S(k) != 0) {
      setRcgInfo(k, 3);
      S(k) = 0;
    }
  }
  for (unsigned c = 16; c <= 19; ++c) {
    if (c == slot) {
      if (S(c) == 2) setRcgInfo(c, 1);
      if (S(21) == 2) setRcgInfo(21, 1);
    } else if (S(c) == 1) {
      setRcgInfo(c, 2);
    }
  }
}

}  // namespace aml
