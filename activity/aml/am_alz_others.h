// The sit, elevator, turn, general-motion and stairs detectors, as far as the
// recogniser needs them today: their timing (window and detection delay), their
// clocks and their feature getters. Their analysis is not built yet, so they never
// report a valid detection value, their features read 0 and their slots stay at 0.
#pragma once

#include "activity/aml/am_alz_base.h"

namespace aml {

class amAlzTimedOnly : public amAlzBase {
 public:
  explicit amAlzTimedOnly(float delay) : delay_(delay) {}
  int allocMem() override {
    detDelay_ = delay_;
    return amAlzBase::allocMem();
  }

 private:
  float delay_;
};

class amAlzSit : public amAlzTimedOnly {
 public:
  amAlzSit() : amAlzTimedOnly(kSitTiming.delay) {}
  virtual float f_magDfGravity() const { return 0.0f; }
};

class amAlzElevator : public amAlzTimedOnly {
 public:
  amAlzElevator() : amAlzTimedOnly(kElevatorTiming.delay) {}
  virtual float f_gravityAvg() const { return 0.0f; }
  virtual float f_gravityVar() const { return 0.0f; }
  virtual float f_gravity() const { return 0.0f; }
  virtual float f_elevAccel() const { return 0.0f; }
  virtual float f_elevAccelAbs() const { return 0.0f; }
};

class amAlzTurn : public amAlzTimedOnly {
 public:
  amAlzTurn() : amAlzTimedOnly(kTurnTiming.delay) {}
  virtual float f_angVel() const { return 0.0f; }
  virtual float f_magTurn() const { return 0.0f; }
};

class amAlzGeneral : public amAlzTimedOnly {
 public:
  amAlzGeneral() : amAlzTimedOnly(kGeneralTiming.delay) {}
  // Scalar features in dump order (f_magAccel ... f_rotAngAccel), and the two
  // 64-value spectra.
  virtual float feature(unsigned) const { return 0.0f; }
  virtual const float* f_fftPow() const { return zeros_; }
  virtual const float* f_diffFFTPow() const { return zeros_; }

 private:
  float zeros_[64] = {};
};

class amAlzStairs : public amAlzTimedOnly {
 public:
  amAlzStairs() : amAlzTimedOnly(kStairsTiming.delay) {}
  virtual float f_magAtmo() const { return 0.0f; }
  virtual float f_dfStairs() const { return 0.0f; }
};

}  // namespace aml
