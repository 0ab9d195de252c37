/*
 * Synthesises timestamped accelerometer, gyroscope and barometer events from a scripted list of
 * activity segments, along with ground-truth episodes, step and jump counts and door-slam times.
 * Model precomputes each segment's start time, heading, height and seated state, and At(t) turns
 * these into the body's world-frame acceleration, the device orientation and the height at any
 * instant. Generate samples At at the configured rate with jitter, drops and gaps, adds gravity,
 * biases, noise and door slams, derives angular rate from orientation differences and holds
 * pressure at 10 Hz. WriteTrace and ReadTrace store a trace as a CSV file plus a text truth file.
 */
#include "tools/activity/motion_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace motion_trace {
namespace {

const double kPi = 3.14159265358979323846;
// Added as upward acceleration to every sample, and used as the free-fall acceleration of a jump.
const double kG = 9.80665;

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }

// Row-major: m[row][col].
struct Mat {
  double m[3][3];
};
Mat Identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
Mat Mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
// Multiplies by the transpose of a; for State::orient, which maps device to world, this maps a
// world vector into the device frame.
Vec ApplyT(const Mat& a, Vec v) {
  return {a.m[0][0] * v.x + a.m[1][0] * v.y + a.m[2][0] * v.z,
          a.m[0][1] * v.x + a.m[1][1] * v.y + a.m[2][1] * v.z,
          a.m[0][2] * v.x + a.m[1][2] * v.y + a.m[2][2] * v.z};
}
// Right-handed rotations by a radians about the x, y and z axes.
Mat Rx(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat Ry(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat Rz(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
double Deg(double d) { return d * kPi / 180.0; }

// A deterministic value in [-1, 1] for an integer key (per-step variation).
double Hash(std::uint64_t seed, std::uint64_t key) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + key * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // z >> 11 keeps 53 bits, so dividing by 2^52 gives [0, 2), and the subtraction shifts that to
  // [-1, 1).
  return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// The activities that take steps: their episodes count whole gait cycles, and At drives them all
// through the same gait branch.
bool IsGait(Activity a) {
  return a == Activity::kWalk || a == Activity::kRun || a == Activity::kStairsUp ||
         a == Activity::kStairsDown;
}

const double kStepRise = 0.17;   // m per stair step
const double kEscalatorRamp = 0.5;  // s to reach the escalator's speed, and to leave it

bool IsEscalator(Activity a) { return a == Activity::kEscalatorUp || a == Activity::kEscalatorDown; }

// Constant acceleration for accelTime, constant speed for cruiseTime, then braking for accelTime,
// starting `start` seconds into the segment; direction is +1 up and -1 down.
struct LiftProfile {
  double start, accelTime, cruiseTime, direction, accel;
};
// A positive liftHeight wins; otherwise 3 m per floor.
double LiftDistance(const Segment& s) { return s.liftHeight > 0 ? s.liftHeight : 3.0 * s.floors; }
// If the distance is too short to reach liftSpeed, the profile becomes triangular with accelTime
// sqrt(dist/accel), since speeding up and braking each cover half. For 1.5 m/s and 1 m/s^2, 6 m
// gives accelTime 1.5 s and cruiseTime 2.5 s, while 1 m gives accelTime 1 s and no cruise.
LiftProfile MakeLift(const Segment& s) {
  const double dist = LiftDistance(s);
  double ta = s.liftSpeed / s.liftAccel;
  double tc = dist / s.liftSpeed - ta;
  if (tc < 0) {
    ta = std::sqrt(dist / s.liftAccel);
    tc = 0;
  }
  // The ride always begins 2 s into the segment, and the truth episode uses the same start.
  return {2.0, ta, tc, s.activity == Activity::kLiftUp ? 1.0 : -1.0, s.liftAccel};
}
double LiftDuration(const LiftProfile& p) { return 2 * p.accelTime + p.cruiseTime; }

// Seconds a turn takes: at the peak rate when one is given (the heading follows a
// half cosine, whose peak rate is pi/2 times the mean), else 0.5 to 2 s.
double TurnDuration(const Segment& s) {
  // 90 degrees at 2 rad/s gives (pi/2)*pi/4, about 1.23 s. The result is kept between 0.05 s and
  // the duration minus 1 s, because the turn starts 1 s in.
  if (s.turnRate > 0) {
    const double d = Deg(std::fabs(s.turnDegrees)) * kPi / (2.0 * s.turnRate);
    return std::min(std::max(0.05, d), std::max(0.05, s.duration - 1.0));
  }
  // Without a rate, the duration minus 1.5 s is clamped to [0.5, 2]; a 3 s segment gives 1.5 s.
  return std::min(2.0, std::max(0.5, s.duration - 1.5));
}

// Escalator ride from 1 s into the segment to 1 s before its end: the vertical speed
// rises and falls over kEscalatorRamp along half cosines. Returns the height gained
// after `r` seconds of riding (r may pass the end).
double EscalatorLength(const Segment& s) { return std::max(2 * kEscalatorRamp, s.duration - 2.0); }
// up(x) integrates the normalised speed ramp 0.5 - 0.5 cos(kx), so up(tr) is 0.25 s, and braking
// uses the ramp's symmetry through up(len - r). The whole ride gains v*(len - 0.5): a 12 s segment
// at 0.5 m/s has len 10 and rises 4.75 m.
double EscalatorHeight(const Segment& s, double r) {
  const double tr = kEscalatorRamp, len = EscalatorLength(s), v = s.verticalSpeed;
  const double k = kPi / tr;
  auto up = [&](double x) { return 0.5 * x - 0.5 / k * std::sin(k * x); };  // integral of the ramp
  if (r <= 0) return 0;
  if (r < tr) return v * up(r);
  if (r < len - tr) return v * (up(tr) + (r - tr));
  if (r < len) return v * (2 * up(tr) + (len - 2 * tr) - up(len - r));
  return v * (2 * up(tr) + (len - 2 * tr));
}
// The derivative of the same speed profile. It is nonzero only during the two ramps and peaks at
// v*pi/(2*kEscalatorRamp), which is pi*v.
double EscalatorAccel(const Segment& s, double r) {
  const double tr = kEscalatorRamp, len = EscalatorLength(s), v = s.verticalSpeed;
  const double k = kPi / tr;
  if (r > 0 && r < tr) return v * 0.5 * k * std::sin(k * r);
  if (r > len - tr && r < len) return -v * 0.5 * k * std::sin(k * (len - r));
  return 0;
}

// The state of the body and the device at one instant.
struct State {
  Vec bodyAcc;  // world frame, m/s^2
  Mat orient;   // device -> world
  // Metres above the trace's start; Generate converts it into pressure.
  double height;
};

class Model {
 public:
  // Keeps a reference to the Config, which must outlive the Model. The eight phases are drawn
  // first because GaitPhase, called below for stairs, reads them.
  explicit Model(const Config& c) : config_(c) {
    std::mt19937_64 rng(c.seed);
    std::uniform_real_distribution<double> u(0.0, 2 * kPi);
    for (double& p : phases_) p = u(rng);
    double t = 0, heading = 0, height = 0, seatScale = 1.0;
    bool seated = false;
    // Each vector holds the state at a segment's start, and At adds the motion within the segment
    // on top of it. A turn adds its full angle, a sit-down sets the seat scale that a later
    // stand-up reuses, and stairs add kStepRise per whole gait cycle.
    for (const Segment& s : c.segments) {
      starts_.push_back(t);
      headings_.push_back(heading);
      heights_.push_back(height);
      seatedBefore_.push_back(seated);
      seatScaleBefore_.push_back(seatScale);
      if (s.activity == Activity::kTurn) heading += Deg(s.turnDegrees);
      if (s.activity == Activity::kSitDown) {
        seated = true;
        seatScale = s.postureDegrees / 75.0;
      }
      if (s.activity == Activity::kStandUp) seated = false;
      if (IsEscalator(s.activity))
        height += (s.activity == Activity::kEscalatorUp ? 1 : -1) * EscalatorHeight(s, 1e9);
      if (s.activity == Activity::kStairsUp || s.activity == Activity::kStairsDown) {
        // starts_.size() - 1 is this segment's index because its start was just pushed, which
        // matches the index that At passes.
        const double cycles = std::floor(GaitPhase(s, s.duration, starts_.size() - 1) / (2 * kPi));
        height += (s.activity == Activity::kStairsUp ? 1 : -1) * kStepRise * cycles;
      }
      if (s.activity == Activity::kLiftUp || s.activity == Activity::kLiftDown) {
        height += MakeLift(s).direction * LiftDistance(s);
      }
      t += s.duration;
    }
    total_ = t;
  }

  double total() const { return total_; }

  // Step phase (radians) since the start of segment i: cadence with a slow drift.
  double GaitPhase(const Segment& s, double tau, size_t i) const {
    const double f = s.cadence;
    // Segments take their drift phases by index mod 8. The drift is 0 at tau 0, so each segment's
    // phase starts at 0, and it stays within about 0.09 s: 2 Hz over 10 s gives about 20 cycles,
    // give or take 0.2.
    const double p1 = phases_[i % 8], p2 = phases_[(i + 3) % 8];
    const double w1 = 2 * kPi / 7.3, w2 = 2 * kPi / 3.1;
    // f(t) = f0 (1 + 0.03 sin(w1 t + p1) + 0.02 sin(w2 t + p2)), integrated.
    const double drift = 0.03 / w1 * (std::cos(p1) - std::cos(w1 * tau + p1)) +
                         0.02 / w2 * (std::cos(p2) - std::cos(w2 * tau + p2));
    return 2 * kPi * f * (tau + drift);
  }

  State At(double t) const {
    size_t i = 0;
    while (i + 1 < starts_.size() && t >= starts_[i + 1]) ++i;
    const Segment& s = config_.segments[i];
    const double tau = t - starts_[i];
    State st{{0, 0, 0}, Identity(), heights_[i]};
    double heading = headings_[i];
    double posture = seatedBefore_[i] ? 1.0 : 0.0;  // 0 standing, 1 seated
    // Pitch of the seated posture against the default 75 degrees.
    double postureScale = s.activity == Activity::kSitDown ? s.postureDegrees / 75.0 : seatScaleBefore_[i];
    double swayX = 0, swayY = 0;
    // On a table the phone gets no tremor or sway; every other carry mode gets both unless a
    // branch below replaces them.
    const double tremor = config_.carry == Carry::kTable ? 0.0 : 1.0;
    // One phase for the whole trace, so that the held phone's small motion is
    // continuous across segments.
    const double ph = phases_[0];
    // Small physiological motion of a held or carried phone.
    Vec tremorAcc = {0.05 * std::sin(2 * kPi * 0.7 * t + ph), 0.04 * std::sin(2 * kPi * 1.1 * t + 2 * ph),
                     0.05 * std::sin(2 * kPi * 0.9 * t + 3 * ph)};
    st.bodyAcc = tremor * tremorAcc;
    swayX = tremor * Deg(1.0) * std::sin(2 * kPi * 0.3 * t + ph);

    // A pocket amplifies the body's motion and a bag damps it; hand and table use 0.85.
    const double carryGain = config_.carry == Carry::kPocket ? 1.25 : config_.carry == Carry::kBag ? 0.7 : 0.85;
    switch (s.activity) {
      // Still removes even the tremor and sway, while stand keeps them.
      case Activity::kStill:
        st.bodyAcc = {0, 0, 0};
        swayX = 0;
        break;
      case Activity::kStand:
        break;
      case Activity::kWalk:
      case Activity::kRun:
      case Activity::kStairsUp:
      case Activity::kStairsDown: {
        const double theta = GaitPhase(s, tau, i);
        // Index of the current step; it seeds a per-step amplitude factor in [0.88, 1.12].
        const std::uint64_t step = static_cast<std::uint64_t>(std::max(0.0, theta / (2 * kPi)));
        const double var = 1.0 + 0.12 * Hash(config_.seed + i, step);
        double amp;
        // Amplitude grows with cadence: a walk gives 1.6 m/s^2 at 1.5 Hz and 2.5 at 2 Hz, and a
        // run gives 6.0 at 2.5 Hz. The floor of 0.8 applies before the variation, gain and
        // envelope.
        if (s.activity == Activity::kRun)
          amp = 6.0 + 3.0 * (s.cadence - 2.5);
        else
          amp = 1.6 + 1.8 * (s.cadence - 1.5);
        if (s.activity == Activity::kStairsUp) amp *= 1.15;
        if (s.activity == Activity::kStairsDown) amp *= 1.3;
        // Steps build up over the first second and fade over the last one, so that
        // the orientation and the acceleration stay continuous at the segment ends.
        const double envelope = std::min(1.0, std::min(tau, s.duration - tau));
        amp = std::max(0.8, amp) * var * carryGain * envelope;
        // Vertical bounce once per step; forward surge; lateral sway once per stride.
        const double vz = amp * (std::cos(theta) + 0.35 * std::cos(2 * theta + 0.6));
        const double vf = 0.55 * amp * std::sin(theta + 0.3);
        const double vl = 0.35 * amp * std::sin(0.5 * theta);
        // The forward and lateral components are rotated by the heading into the world x and y
        // axes.
        st.bodyAcc = {vf * std::cos(heading) - vl * std::sin(heading),
                      vf * std::sin(heading) + vl * std::cos(heading), vz};
        const double swing = config_.carry == Carry::kPocket ? Deg(18) : config_.carry == Carry::kBag ? Deg(6) : Deg(4);
        swayX += envelope * swing * std::sin(0.5 * theta);
        swayY = envelope * 0.4 * swing * std::sin(theta);
        if (s.activity == Activity::kStairsUp || s.activity == Activity::kStairsDown) {
          const double dir = s.activity == Activity::kStairsUp ? 1.0 : -1.0;
          // Height rises smoothly within the segment, while the constructor carries only whole
          // cycles into later segments.
          st.height += dir * kStepRise * theta / (2 * kPi);
        }
        break;
      }
      case Activity::kLiftUp:
      case Activity::kLiftDown: {
        const LiftProfile p = MakeLift(s);
        const double r = tau - p.start;
        const double ta = p.accelTime, tc = p.cruiseTime;
        double a = 0, h = 0;
        const double la = p.accel;
        // Piecewise constant acceleration with height as its double integral. After the ride, h
        // equals accel*ta^2 + accel*ta*tc, the ride's full distance.
        if (r <= 0) {
        } else if (r < ta) {
          a = la;
          h = 0.5 * la * r * r;
        } else if (r < ta + tc) {
          h = 0.5 * la * ta * ta + la * ta * (r - ta);
        } else if (r < 2 * ta + tc) {
          const double q = r - ta - tc;
          a = -la;
          h = 0.5 * la * ta * ta + la * ta * tc + la * ta * q - 0.5 * la * q * q;
        } else {
          h = la * ta * ta + la * ta * tc;
        }
        st.bodyAcc.z += p.direction * a;
        st.height += p.direction * h;
        break;
      }
      case Activity::kSitDown:
      case Activity::kStandUp: {
        const double sitting = s.activity == Activity::kSitDown;
        const double start = 1.0;
        // The transition runs from 1 s into the segment and lasts s.transition seconds.
        const double r = (tau - start) / s.transition;
        if (r > 0 && r < 1) {
          // The body drops (or rises) by about 0.45 m: one period of a sine in acceleration.
          const double a = 2 * kPi * 0.45 / (s.transition * s.transition);
          st.bodyAcc.z += (sitting ? -1 : 1) * a * std::sin(2 * kPi * r);
          st.bodyAcc.x += 0.8 * std::sin(kPi * r);
          const double ease = 0.5 - 0.5 * std::cos(kPi * r);
          posture = sitting ? ease : 1.0 - ease;
        } else {
          // Outside the transition the posture is seated (1) after a sit-down and before a
          // stand-up ends, and standing (0) otherwise.
          posture = (r >= 1) == sitting ? 1.0 : 0.0;
        }
        break;
      }
      case Activity::kTurn: {
        const double dur = TurnDuration(s);
        // r is clamped, so the heading holds its old value before the turn and its new one after.
        const double r = std::min(1.0, std::max(0.0, (tau - 1.0) / dur));
        heading += Deg(s.turnDegrees) * (0.5 - 0.5 * std::cos(kPi * r));
        break;
      }
      case Activity::kJump: {
        // frac is the position within the current jump and n is the jump's index, which seeds a
        // factor in [0.92, 1.08].
        const double theta = 2 * kPi * s.cadence * tau;
        const double frac = theta / (2 * kPi) - std::floor(theta / (2 * kPi));
        const std::uint64_t n = static_cast<std::uint64_t>(theta / (2 * kPi));
        const double var = 1.0 + 0.08 * Hash(config_.seed + 77 + i, n);
        const double flight = 0.4 * var;
        // Flight: free fall; contact: a half-sine push whose area cancels the fall.
        double az;
        if (frac < flight) {
          // Cancels the gravity that Generate adds, so the accelerometer reads about zero in
          // flight.
          az = -kG;
        } else {
          const double c = (frac - flight) / (1 - flight);
          // The push's area over the contact part of a cycle is a*(1 - flight)*2/pi. Setting it
          // equal to kG*flight brings the speed back each cycle, and a flight of 0.4 gives about
          // 10.3 m/s^2.
          const double a = kG * flight * kPi / (2 * (1 - flight));
          az = a * std::sin(kPi * c);
        }
        st.bodyAcc.z = az;
        swayX += Deg(8) * std::sin(theta) * std::min(1.0, std::min(tau, s.duration - tau));
        break;
      }
      case Activity::kEscalatorUp:
      case Activity::kEscalatorDown: {
        // Standing on the step: the held phone's small motion, the ride's start and
        // stop, and a faint vibration of the machinery.
        const double dir = s.activity == Activity::kEscalatorUp ? 1.0 : -1.0;
        // The ride starts 1 s into the segment. The 0.02 m/s^2 vibration at 17 Hz is present only
        // while riding.
        const double r = tau - 1.0;
        st.bodyAcc.z += dir * EscalatorAccel(s, r) + (r > 0 && r < EscalatorLength(s) ? 0.02 : 0.0) *
                                                         std::sin(2 * kPi * 17.0 * t);
        st.height += dir * EscalatorHeight(s, r);
        break;
      }
    }
    // A stand-up pitches by the scale of the preceding sit-down, not by its own postureDegrees.
    if (s.activity == Activity::kStandUp) postureScale = seatScaleBefore_[i];

    // Device orientation: heading, carrying position (with the posture for a pocket),
    // sway.
    Mat carry;
    // posture times postureScale moves each mode's pitch between standing and seated; at the
    // default scale the pocket goes from 85 to 10 degrees and the hand from 35 to 45.
    switch (config_.carry) {
      case Carry::kTable: carry = Identity(); break;
      case Carry::kHand: carry = Mul(Rx(Deg(35 + 10 * posture * postureScale)), Rz(Deg(5))); break;
      case Carry::kPocket: carry = Mul(Rx(Deg(85 - 75 * posture * postureScale)), Rz(Deg(-15))); break;
      case Carry::kBag: carry = Mul(Rx(Deg(60)), Ry(Deg(20 + 5 * posture * postureScale))); break;
    }
    // The heading rotation about world z is outermost, the carry tilt sits inside it, and the sway
    // rotations are innermost.
    st.orient = Mul(Rz(heading), Mul(carry, Mul(Rx(swayX), Ry(swayY))));
    return st;
  }

 private:
  const Config& config_;
  double phases_[8];
  std::vector<double> starts_, headings_, heights_;
  std::vector<bool> seatedBefore_;
  std::vector<double> seatScaleBefore_;
  double total_ = 0;
};

// Converts height in metres to hPa, with 1013.25 at height 0; 10 m gives about 1012.05, a drop of
// about 1.2 hPa.
double Pressure(double height) { return 1013.25 * std::pow(1.0 - 2.25577e-5 * height, 5.25588); }

float Quantise(double v, double q) {
  return q > 0 ? static_cast<float>(std::round(v / q) * q) : static_cast<float>(v);
}

}  // namespace

// These names are the truth file's activity keys. ReadTrace matches them by calling this for each
// integer from 0 to kEscalatorDown.
const char* ActivityName(Activity a) {
  switch (a) {
    case Activity::kStill: return "still";
    case Activity::kStand: return "stand";
    case Activity::kWalk: return "walk";
    case Activity::kRun: return "run";
    case Activity::kStairsUp: return "stairs_up";
    case Activity::kStairsDown: return "stairs_down";
    case Activity::kLiftUp: return "lift_up";
    case Activity::kLiftDown: return "lift_down";
    case Activity::kSitDown: return "sit_down";
    case Activity::kStandUp: return "stand_up";
    case Activity::kTurn: return "turn";
    case Activity::kJump: return "jump";
    case Activity::kEscalatorUp: return "escalator_up";
    case Activity::kEscalatorDown: return "escalator_down";
  }
  return "?";
}

const char* CarryName(Carry c) {
  switch (c) {
    case Carry::kHand: return "hand";
    case Carry::kPocket: return "pocket";
    case Carry::kBag: return "bag";
    case Carry::kTable: return "table";
  }
  return "?";
}

// The noise stream is seeded separately from the Model's phases, and every draw happens in a fixed
// order. So, on one standard library, the same Config gives the same trace, and reordering draws
// changes every later value.
Trace Generate(const Config& config) {
  Trace trace;
  Model model(config);
  std::mt19937_64 rng(config.seed ^ 0xA5A5A5A5ull);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  // Per-trace biases are drawn once: each accelerometer axis within ±accBias, each gyro axis
  // within ±0.005 rad/s, and the ground pressure between 993.25 and 1013.25 hPa.
  const double biasSpan = 2.0 * config.accBias;
  const Vec accBias = {biasSpan * (uni(rng) - 0.5), biasSpan * (uni(rng) - 0.5), biasSpan * (uni(rng) - 0.5)};
  const Vec gyroBias = {0.01 * (uni(rng) - 0.5), 0.01 * (uni(rng) - 0.5), 0.01 * (uni(rng) - 0.5)};
  const double basePressure = 1013.25 - 20.0 * uni(rng);

  // Ground truth.
  double t0 = 0;
  size_t idx = 0;
  // An episode spans its segment unless the motion fills only part of it. Steps use the same
  // whole-cycle count as the Model, and jumps use floor(cadence*duration), so 2 Hz over 5.2 s
  // counts 10.
  for (const Segment& s : config.segments) {
    Episode e{s.activity, config.startTime + t0, config.startTime + t0 + s.duration, 0};
    if (IsGait(s.activity)) {
      e.steps = static_cast<int>(std::floor(model.GaitPhase(s, s.duration, idx) / (2 * kPi)));
      trace.truth.steps += e.steps;
    } else if (s.activity == Activity::kJump) {
      e.steps = static_cast<int>(std::floor(s.cadence * s.duration));
      trace.truth.jumps += e.steps;
    } else if (s.activity == Activity::kLiftUp || s.activity == Activity::kLiftDown) {
      const LiftProfile p = MakeLift(s);
      e.start = config.startTime + t0 + p.start;
      e.end = e.start + LiftDuration(p);
    } else if (s.activity == Activity::kSitDown || s.activity == Activity::kStandUp) {
      e.start = config.startTime + t0 + 1.0;
      e.end = e.start + s.transition;
    } else if (s.activity == Activity::kTurn) {
      e.start = config.startTime + t0 + 1.0;
      e.end = e.start + TurnDuration(s);
    } else if (IsEscalator(s.activity)) {
      e.start = config.startTime + t0 + 1.0;
      e.end = e.start + EscalatorLength(s);
    }
    trace.truth.episodes.push_back(e);
    t0 += s.duration;
    ++idx;
  }

  // Door-slam times are relative to the trace start in the Config and absolute in the truth.
  for (const DoorSlam& d : config.doorSlams) trace.truth.doorSlams.push_back(config.startTime + d.time);

  const double period = 1.0 / config.rate;
  // Nominal slots k/rate, truncated: 60 s at 100 Hz gives 6000.
  const long n = static_cast<long>(model.total() * config.rate);
  double last = -1.0;
  float heldPressure = 0.f;
  long heldSlot = -1;
  for (long k = 0; k < n; ++k) {
    double tr = k * period + config.jitter * gauss(rng);
    const bool drop = uni(rng) < config.dropProbability;
    // Jitter can reorder samples, so a time is clamped at 0 and pushed at least 0.1 ms past the
    // last kept one; a time past the end stops the loop.
    if (tr < 0) tr = 0;
    if (tr <= last) tr = last + 1e-4;
    if (tr >= model.total()) break;
    bool inGap = false;
    for (const auto& g : config.gaps) inGap = inGap || (tr >= g.first && tr < g.second);
    if (drop || inGap) continue;
    // last moves only for kept samples, so the output times increase strictly.
    last = tr;
    const State st = model.At(tr);
    // An accelerometer reads acceleration minus gravity, so at rest it shows +kG upward.
    Vec specific = st.bodyAcc + Vec{0, 0, kG};
    // A slammed door shakes the phone for a moment (a damped 12 Hz jolt).
    for (const DoorSlam& d : config.doorSlams) {
      const double dt = tr - d.time;
      if (dt >= 0 && dt < 0.4) {
        // Decays with a 60 ms time constant, and exp(-0.4/0.06) is about 0.001 at the 0.4 s
        // cut-off.
        const double j = 2.5 * std::exp(-dt / 0.06) * std::sin(2 * kPi * 12.0 * dt);
        specific = specific + Vec{j, 0.5 * j, 0.8 * j};
      }
    }
    const Vec dev = ApplyT(st.orient, specific);
    // Angular rate from the change of orientation: skew(w) = R^T dR/dt.
    const double h = 1e-3;
    // A central difference over ±1 ms.
    const Mat r0 = model.At(tr - h).orient, r1 = model.At(tr + h).orient;
    Mat d{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) d.m[i][j] = (r1.m[i][j] - r0.m[i][j]) / (2 * h);
    Mat rt{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) rt.m[i][j] = st.orient.m[j][i];
    // For a rotation R, R^T dR/dt is skew-symmetric, and its entries give the angular rate in the
    // device frame. Averaging opposite entries keeps only the antisymmetric part of the finite
    // difference.
    const Mat w = Mul(rt, d);
    const Vec omega = {0.5 * (w.m[2][1] - w.m[1][2]), 0.5 * (w.m[0][2] - w.m[2][0]),
                       0.5 * (w.m[1][0] - w.m[0][1])};
    Event e;
    e.t = config.startTime + tr;
    e.acc[0] = Quantise(dev.x + accBias.x + config.noise * gauss(rng), config.quantum);
    e.acc[1] = Quantise(dev.y + accBias.y + config.noise * gauss(rng), config.quantum);
    e.acc[2] = Quantise(dev.z + accBias.z + config.noise * gauss(rng), config.quantum);
    e.gyro[0] = static_cast<float>(omega.x + gyroBias.x + 0.003 * gauss(rng));
    e.gyro[1] = static_cast<float>(omega.y + gyroBias.y + 0.003 * gauss(rng));
    e.gyro[2] = static_cast<float>(omega.z + gyroBias.z + 0.003 * gauss(rng));
    // The barometer delivers at 10 Hz; each event carries the latest reading.
    const long slot = static_cast<long>(std::floor(tr * 10.0));
    if (slot != heldSlot) {
      // Taken relative to 1013.25, shifted to the trace's ground pressure, with 0.02 hPa noise;
      // the drift is given in hPa per hour.
      double p = Pressure(st.height) - 1013.25 + basePressure + 0.02 * gauss(rng);
      if (config.pressureDrift != 0) p += config.pressureDrift * tr / 3600.0;
      for (const DoorSlam& d : config.doorSlams) {
        const double dt = tr - d.time;
        // Each past slam leaves a lasting step plus a surge that decays with a 0.3 s time
        // constant.
        if (dt >= 0) p += d.step + d.surge * std::exp(-dt / 0.3);
      }
      heldPressure = Quantise(p, 0.01);
      heldSlot = slot;
    }
    e.pressure = heldPressure;
    // A ripple rides on every event (as a fast barometer or an upstream resampler
    // leaves it), not on the held 10 Hz readings.
    if (config.rippleAmplitude != 0)
      e.pressure += static_cast<float>(config.rippleAmplitude * std::sin(2 * kPi * config.rippleHz * tr));
    trace.events.push_back(e);
  }
  return trace;
}

bool WriteTrace(const Trace& trace, const std::string& path) {
  // Both files are written under temporary names and renamed only after both closed without error.
  // The first open failure returns false.
  const std::string csvTmp = path + ".csv.tmp", truthTmp = path + ".truth.tmp";
  FILE* f = std::fopen(csvTmp.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "t,ax,ay,az,gx,gy,gz,p\n");
  // Fixed precision: 6 decimals for time, 4 for acceleration, 5 for angular rate and 2 for
  // pressure. A trace read back matches only to these digits.
  for (const Event& e : trace.events)
    std::fprintf(f, "%.6f,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f,%.2f\n", e.t, e.acc[0], e.acc[1], e.acc[2],
                 e.gyro[0], e.gyro[1], e.gyro[2], e.pressure);
  const bool ok1 = std::fclose(f) == 0;
  f = std::fopen(truthTmp.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "steps %d\njumps %d\n", trace.truth.steps, trace.truth.jumps);
  for (const Episode& e : trace.truth.episodes)
    std::fprintf(f, "episode %s %.4f %.4f %d\n", ActivityName(e.activity), e.start, e.end, e.steps);
  for (double t : trace.truth.doorSlams) std::fprintf(f, "door_slam %.4f\n", t);
  const bool ok2 = std::fclose(f) == 0;
  if (!ok1 || !ok2) return false;
  // The CSV is renamed first; if that fails, the truth file keeps its temporary name.
  return std::rename(csvTmp.c_str(), (path + ".csv").c_str()) == 0 &&
         std::rename(truthTmp.c_str(), (path + ".truth").c_str()) == 0;
}

// Fills a local trace and moves it into *trace only when both files parse, so a failure leaves
// *trace unchanged.
bool ReadTrace(const std::string& path, Trace* trace) {
  Trace out;
  std::ifstream csv(path + ".csv");
  if (!csv) return false;
  std::string line;
  // The first line is the header and is skipped; a file without one fails.
  if (!std::getline(csv, line)) return false;
  while (std::getline(csv, line)) {
    Event e;
    // A data line without all eight fields fails the whole read.
    if (std::sscanf(line.c_str(), "%lf,%f,%f,%f,%f,%f,%f,%f", &e.t, &e.acc[0], &e.acc[1], &e.acc[2],
                    &e.gyro[0], &e.gyro[1], &e.gyro[2], &e.pressure) != 8)
      return false;
    out.events.push_back(e);
  }
  std::ifstream truth(path + ".truth");
  if (!truth) return false;
  // Unknown keys are skipped, and steps and jumps lines are read without a failure check.
  while (std::getline(truth, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "steps") {
      in >> out.truth.steps;
    } else if (key == "jumps") {
      in >> out.truth.jumps;
    } else if (key == "episode") {
      std::string name;
      Episode e{Activity::kStill, 0, 0, 0};
      in >> name >> e.start >> e.end >> e.steps;
      bool known = false;
      for (int a = 0; a <= static_cast<int>(Activity::kEscalatorDown); ++a) {
        if (name == ActivityName(static_cast<Activity>(a))) {
          e.activity = static_cast<Activity>(a);
          known = true;
        }
      }
      if (!in || !known) return false;
      out.truth.episodes.push_back(e);
    } else if (key == "door_slam") {
      double t = 0;
      in >> t;
      if (!in) return false;
      out.truth.doorSlams.push_back(t);
    }
  }
  *trace = std::move(out);
  return true;
}

// Counts peaks of the acceleration magnitude within [from, to). Events up to 2 s outside that
// range are kept so that the windows near the edges are filled.
int CountStepsByPeaks(const std::vector<Event>& events, double from, double to) {
  // Magnitude, smoothed over about 0.12 s, against its mean over about 2 s.
  std::vector<double> t, mag;
  for (const Event& e : events) {
    if (e.t < from - 2.0 || e.t > to + 2.0) continue;
    t.push_back(e.t);
    mag.push_back(std::sqrt(double(e.acc[0]) * e.acc[0] + double(e.acc[1]) * e.acc[1] +
                            double(e.acc[2]) * e.acc[2]));
  }
  const size_t n = t.size();
  std::vector<double> smooth(n), mean(n), sd(n);
  for (size_t i = 0; i < n; ++i) {
    double s = 0, c = 0, m = 0, m2 = 0, cm = 0;
    // The backward loop starts at i - 1 and the forward one at i, so sample i counts once and c is
    // at least 1.
    for (size_t j = i; j-- > 0 && t[i] - t[j] < 0.06;) s += mag[j], ++c;
    for (size_t j = i; j < n && t[j] - t[i] < 0.06; ++j) s += mag[j], ++c;
    smooth[i] = s / c;
    for (size_t j = i; j-- > 0 && t[i] - t[j] < 1.0;) m += mag[j], m2 += mag[j] * mag[j], ++cm;
    for (size_t j = i; j < n && t[j] - t[i] < 1.0; ++j) m += mag[j], m2 += mag[j] * mag[j], ++cm;
    mean[i] = m / cm;
    // Variance is the mean of squares minus the squared mean, clamped at 0 against rounding.
    sd[i] = std::sqrt(std::max(0.0, m2 / cm - mean[i] * mean[i]));
  }
  int steps = 0;
  double lastPeak = -1e9;
  // The first and last kept samples can never be peaks.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (t[i] < from || t[i] >= to) continue;
    // A peak is a local maximum, with ties allowed on its left only. It must exceed the local mean
    // by the larger of 0.3 m/s^2 and half the local spread, and come at least 0.25 s after the
    // last counted peak, which caps the count at 4 per second.
    if (smooth[i] >= smooth[i - 1] && smooth[i] > smooth[i + 1] &&
        smooth[i] > mean[i] + std::max(0.3, 0.5 * sd[i]) && t[i] - lastPeak >= 0.25) {
      ++steps;
      lastPeak = t[i];
    }
  }
  return steps;
}

}  // namespace motion_trace
