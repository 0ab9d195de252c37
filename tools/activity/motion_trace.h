// Seeded generator of synthetic phone motion traces with ground truth.
//
// No recorded data set is available to the activity tests, so this generator makes
// traces that carry what the detectors look at. A trace is a list of segments
// (still, walking, running, stairs, lift, sitting down, standing up, turning,
// jumping). The generator models, in a world frame with z up:
//   - the body's acceleration (step-locked vertical, forward and lateral components
//     with harmonics, cadence drift and step-to-step variation; flight and landing
//     phases of jumps; the smooth speed profile of a lift),
//   - the device's orientation over time (carrying position, sway at the stride
//     frequency, heading changes when turning, posture changes when sitting),
//   - the height (stairs, escalator, lift), hence the barometric pressure, with an
//     optional weather drift, ripple and door-slam pressure steps.
// The accelerometer reads the specific force a - g rotated into the device frame
// (a phone lying still reads +9.81 on its upward axis), plus a per-axis bias, white
// noise and quantisation; the gyroscope reads the device's angular rate plus bias and
// noise; the barometer is sampled at 10 Hz and held. Events come at a nominal rate
// with timing jitter, randomly dropped events and optional gaps.
//
// The ground truth lists the steps of every walking, running and stairs segment (one
// step per completed step cycle) and the start and end of every episode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace motion_trace {

enum class Activity {
  kStill,       // lying on a table
  kStand,       // held in the hand or carried, standing
  kWalk,
  kRun,
  kStairsUp,
  kStairsDown,
  kLiftUp,
  kLiftDown,
  kSitDown,     // transition from standing to sitting, then seated
  kStandUp,     // transition from sitting to standing, then standing
  kTurn,        // standing, heading changes by `turnDegrees`
  kJump,        // repeated jumps in place
  kEscalatorUp,    // standing on a moving escalator: steady climb, no steps
  kEscalatorDown,
};

enum class Carry { kHand, kPocket, kBag, kTable };

struct Segment {
  Activity activity = Activity::kStill;
  double duration = 10.0;     // seconds
  double cadence = 1.8;       // steps (or jumps) per second where it applies
  double turnDegrees = 90.0;  // kTurn
  double floors = 3.0;        // kLiftUp / kLiftDown (3 m per floor)
  double liftAccel = 0.7;     // m/s^2, kLiftUp / kLiftDown
  double liftSpeed = 1.5;     // m/s, cruising speed of the lift
  double liftHeight = 0.0;    // m travelled; 0 means 3 m per floor
  double postureDegrees = 75.0;  // kSitDown / kStandUp: pitch change of a pocketed phone
  double transition = 1.6;       // kSitDown / kStandUp: seconds the change takes
  double turnRate = 0.0;         // kTurn: peak rate in rad/s; 0 keeps the default timing
  double verticalSpeed = 0.25;   // kEscalatorUp / kEscalatorDown, m/s
};

// A door slammed in a closed room: a pressure surge that dies away in about a
// second, a small lasting step (ventilation), and a jolt the phone feels.
struct DoorSlam {
  double time;          // relative to the trace start
  double surge = 0.5;   // hPa at the slam, decaying with a 0.3 s time constant
  double step = 0.02;   // hPa that stay
};

struct Config {
  std::uint64_t seed = 1;
  double rate = 50.0;          // nominal event rate, Hz
  double jitter = 0.002;       // standard deviation of the event timing, seconds
  double dropProbability = 0.005;
  Carry carry = Carry::kHand;
  double noise = 0.04;         // accelerometer white noise, m/s^2
  double quantum = 0.0096;     // accelerometer resolution, m/s^2
  double startTime = 100.0;    // time stamp of the first event
  double accBias = 0.08;       // accelerometer bias per axis, drawn from [-accBias, accBias]
  double pressureDrift = 0.0;  // weather: hPa per hour, linear
  double rippleAmplitude = 0.0;  // hPa, a sinusoid on every event's pressure
  double rippleHz = 4.0;
  std::vector<DoorSlam> doorSlams;
  // Intervals [start, end) (relative to the trace start) without events.
  std::vector<std::pair<double, double> > gaps;
  std::vector<Segment> segments;
};

struct Event {
  double t;
  float acc[3];   // m/s^2, device frame
  float gyro[3];  // rad/s, device frame
  float pressure; // hPa
};

struct Episode {
  Activity activity;
  double start;  // absolute time stamps, same clock as the events
  double end;
  int steps;     // completed step (or jump) cycles; 0 where none
};

struct Truth {
  int steps = 0;  // all walking, running and stairs steps
  int jumps = 0;
  std::vector<Episode> episodes;
  std::vector<double> doorSlams;  // absolute time stamps
};

struct Trace {
  std::vector<Event> events;
  Truth truth;
};

Trace Generate(const Config& config);

const char* ActivityName(Activity a);
const char* CarryName(Carry c);

// Writes <path>.csv (t,ax,ay,az,gx,gy,gz,p) and <path>.truth; true on success.
bool WriteTrace(const Trace& trace, const std::string& path);
// Reads a trace written by WriteTrace; false when a file is missing or malformed.
bool ReadTrace(const std::string& path, Trace* trace);

// A plain pedometer for checks: counts peaks of the low-passed acceleration
// magnitude that rise above its running mean by a margin, at least 0.25 s apart.
int CountStepsByPeaks(const std::vector<Event>& events, double from, double to);

}  // namespace motion_trace
