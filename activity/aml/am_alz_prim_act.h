// The primitive-activity recogniser: turns a stream of 16 Hz motion samples into the
// states of 22 activity slots.
//
// For every sample it decides whether the device is moving, dates each slot by its
// detector's delay (the detection time D(k)), runs each detector group that its
// modes switch on together with the group's rule, and keeps for every slot a short
// mirrored history of state changes with their times. The state queries read only
// these histories.
//
// Slot state codes: 0 no state, 1 active, 2 inactive, 3 unknown (validity lost,
// input interrupted, slot switched off); the rules use 4, 5 and 6 as hold states of
// their own, which the queries treat like 0.
//
// Slots: 0 long pause, 1 pause, 2 walk, 3 run (walk band v >= 30), 4 jump, 5-7 sit,
// 8-9 turn, 10-13 stairs, 14-15 elevator, 16-19 vehicle classes 4, 2, 3, 1,
// 20 stepping (walk rules), 21 in a vehicle of any class.
#pragma once

#include <cstdint>

#include "activity/aml/am_alz_jump.h"
#include "activity/aml/am_alz_elevator.h"
#include "activity/aml/am_alz_general.h"
#include "activity/aml/am_alz_pause.h"
#include "activity/aml/am_alz_sit.h"
#include "activity/aml/am_alz_stairs.h"
#include "activity/aml/am_alz_turn.h"
#include "activity/aml/am_alz_walk.h"
#include "activity/aml/am_containers.h"
#include "activity/aml/am_vehicle.h"

namespace aml {

typedef std::int32_t _primAlzMode;
typedef std::int32_t _primRcgStat;
typedef std::int32_t _primDevPos;

struct _rcgInfo {
  std::int8_t state;
  double time;
};

class amAlzPrimAct {
 public:
  static constexpr unsigned kSlots = 22;
  static constexpr unsigned kWdSlots = 16;

  amAlzPrimAct() = default;
  virtual ~amAlzPrimAct();
  amAlzPrimAct(const amAlzPrimAct&) = delete;
  amAlzPrimAct& operator=(const amAlzPrimAct&) = delete;

  // 1 on success, 0 at the first failed allocation (also when the vehicle
  // recogniser cannot be created).
  virtual int allocMem();
  virtual void setSampRate(float rate);
  virtual void setRcgTimeWd(float latency) { latency_ = latency; }
  virtual void setAlzMode(const amVector<_primAlzMode>& m);
  virtual void setAlzModeWd(const amVector<_primAlzMode>& w);
  virtual void setDevPos(_primDevPos p);
  virtual void resetData();
  virtual void skipData(double t);
  virtual void pushSampData(const amVector<float>& acc, double t);
  virtual void pushSampData(const amVector<float>& acc, const amVector<float>& gyro, double t);
  virtual void pushSampData(const amVector<float>& acc, const amVector<float>& gyro,
                            const amVector<float>& atmo, double t);
  virtual void getRcgStat(amVector<_primRcgStat>& out) const;
  virtual void getRcgStatWd(amVector<_primRcgStat>& out) const;
  virtual void getSampTime(double& t) const { t = sampleTime_; }
  virtual void resetWalkStep() { walk_.resetWalkStep(); }
  virtual void getWalkFreq(float& f) const { walk_.getWalkFreq(f); }
  virtual void getWalkStep(int& n) const { walk_.getWalkStep(n); }
  virtual void dumpFeatVec(float& v, int index) const;
  virtual void getRcgConfidence(amVector<float>& c) const;
  virtual void getRcgConfidenceWd(amVector<float>& c) const;

  static int convertPrimActID(int c);
  static int isVehicle(unsigned k);

  // Read access for tests and tools.
  std::int8_t state(unsigned k) const { return current_[k].state; }
  double stateTime(unsigned k) const { return current_[k].time; }
  double detectionTime(unsigned k) const { return detTime_[k]; }
  const amFIFO<_rcgInfo>& history(unsigned k) const { return hist_[k]; }
  _primAlzMode mode(unsigned k) const { return mode_[k]; }
  bool still() const { return still_ != 0; }
  float motionVariance() const { return motionVar_; }
  amCore_VehicleRecognizer* vehicleRecognizer() const { return vehicle_; }
  const amAlzWalk& walkDetector() const { return walk_; }
  amAlzGeneral& generalDetector() { return general_; }

 protected:
  // Rule helpers (notation of the rules: S(k), T(k), D(k), H(k, j)).
  void setRcgInfo(unsigned k, std::int8_t s);
  void appendRcg(unsigned k, std::int8_t s, double time);
  _rcgInfo& H(unsigned k, unsigned j) { return hist_[k].newest(j); }
  const _rcgInfo& H(unsigned k, unsigned j) const { return hist_[k].newest(j); }
  void cancel(unsigned k, unsigned j);
  void retime(unsigned k, unsigned j, double time);
  std::int8_t& S(unsigned k) { return current_[k].state; }
  double& T(unsigned k) { return current_[k].time; }
  double D(unsigned k) const { return detTime_[k]; }
  // True when slot k's newest two records form a finished episode (2 after 1).
  bool finishedEpisode(unsigned k) const { return H(k, 1).state == 2 && H(k, 2).state == 1; }

  void analyzePause() { pauseRule(pause_.getDetVal(), pause_.checkDetVal()); }
  void analyzeSit() { sitRule(sit_.getDetVal(), sit_.checkDetVal()); }
  void analyzeJump() { jumpRule(jump_.getDetVal(), jump_.checkDetVal()); }
  void analyzeWalk() { walkRule(walk_.getDetVal(), walk_.checkDetVal()); }
  // The rules on a detection value v and its validity.
  void pauseRule(float v, int valid);
  void jumpRule(float v, int valid);
  void walkRule(float v, int valid);
  void sitRule(float v, int valid);
  void turnRule(float v, int valid);
  void stairsRule(float v, int valid);
  void elevRule(float v, int valid);
  void setDetectionTime(unsigned k, double d) { detTime_[k] = d; }
  void setSampleTime(double t) { sampleTime_ = t; }
  void analyzeElev() { elevRule(elevator_.getDetVal(), elevator_.checkDetVal()); }
  void analyzeGen();
  void analyzeTurn() { turnRule(turn_.getDetVal(), turn_.checkDetVal()); }
  void analyzeStairs() { stairsRule(stairs_.getDetVal(), stairs_.checkDetVal()); }
  void calcFeatGen(const amVector<float>& acc);
  void pushDet2FIFO() {}

 private:
  void push(const amVector<float>& acc, const amVector<float>* gyro, const amVector<float>* atmo,
            double t);
  void checkMotion(const amVector<float>& acc);
  bool slotRuns(unsigned k) const;
  void modeBookkeeping(unsigned k);
  void pauseStairsEpisodeInside(unsigned m, double pS, double pE);
  void pauseStairsEpisodeOutside(unsigned m, double pS, double pE);
  void pauseStairsOngoingInside(unsigned m, unsigned b);
  void pauseStairsOngoingOutside(unsigned m, unsigned b);
  void walkStairsWith(unsigned w, unsigned x);
  void walkStairsExclude(unsigned w, unsigned x);
  void walkPosture(unsigned w);
  void stairsSide(unsigned k, bool active, bool inactive);
  void releaseHold(unsigned k);
  void elevCleanUp(unsigned ride, unsigned stairsWith, unsigned stairsWithout);
  void elevStairsOverlap(unsigned ride, unsigned x);
  void elevStairsActive(unsigned ride, unsigned x, double d);

  amAlzPause pause_;
  amAlzSit sit_;
  amAlzJump jump_;
  amAlzWalk walk_;
  amAlzElevator elevator_;
  amAlzTurn turn_;
  amAlzGeneral general_;
  amAlzStairs stairs_;
  amVector<amFIFO<float> > motionWindows_;
  amVector<float> axisVar_;
  float motionVar_ = 0.0f;
  amMemory<_rcgInfo> current_;
  amMemory<amFIFO<_rcgInfo> > hist_;
  float latency_ = 0.0f;
  amVector<unsigned> histLen_;
  std::uint32_t count_ = 0;
  float rate_ = 0.0f;
  double sampleTime_ = 0.0;
  std::uint32_t vehStartCount_ = 0;
  double vehStartTime_ = 0.0;
  double lastMotionTime_ = 0.0;
  amVector<_primAlzMode> mode_;
  amVector<_primAlzMode> prevMode_;
  amVector<std::uint8_t> skipped_;
  amVector<double> detTime_;
  std::uint8_t still_ = 1;
  std::uint8_t wasStill_ = 1;
  amCore_VehicleRecognizer* vehicle_ = nullptr;
  float vehicleOut_[6] = {};
};

}  // namespace aml
