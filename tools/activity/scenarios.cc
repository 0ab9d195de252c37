/*
 * Maps a scenario name to a list of segments that Generate plays in list order. Each call first
 * empties the segments and door slams. A branch then fills the segments and, in some scenarios,
 * the carry, the slams, the drift or the bias. Every other field keeps the value the caller gave,
 * which is how the command-line tool and the tests add the seed, the rate and the gaps. An unknown
 * name returns false and leaves both lists empty.
 */
#include "tools/activity/scenarios.h"

namespace motion_trace {

bool MakeScenario(const std::string& name, double cadence, Config* c) {
  using A = Activity;
  // Builds a segment that has Segment's default for every field except activity, duration and
  // cadence. The cadence falls back to 1.8 steps per second, the same value Segment itself uses.
  auto seg = [](A a, double duration, double cad = 1.8) {
    Segment s;
    s.activity = a;
    s.duration = duration;
    s.cadence = cad;
    return s;
  };
  // Both lists are cleared, so a Config reused across calls keeps none of the previous scenario's
  // segments or slams. Only the door_slam branch refills the slams.
  c->segments.clear();
  c->doorSlams.clear();
  if (name == "still") {
    c->carry = Carry::kTable;
    c->segments = {seg(A::kStill, 40)};
  } else if (name == "walk") {
    // A cadence of 0 or below selects the default, which is 1.8 for walking and 2.7 for running.
    // Only walk, run and walk_short read the argument.
    c->segments = {seg(A::kStand, 6), seg(A::kWalk, 60, cadence > 0 ? cadence : 1.8), seg(A::kStand, 6)};
  } else if (name == "run") {
    c->segments = {seg(A::kStand, 6), seg(A::kRun, 60, cadence > 0 ? cadence : 2.7), seg(A::kStand, 6)};
  } else if (name == "stairs") {
    c->segments = {seg(A::kStand, 5), seg(A::kStairsUp, 25, 1.6), seg(A::kStand, 5),
                   seg(A::kStairsDown, 20, 1.8), seg(A::kStand, 5)};
  } else if (name == "lift") {
    // liftHeight is left at 0, so the header's rule of 3 m per floor applies: this ride climbs 15
    // m and the ride down falls 9 m.
    Segment up = seg(A::kLiftUp, 20);
    up.floors = 5;
    Segment down = seg(A::kLiftDown, 16);
    down.floors = 3;
    c->segments = {seg(A::kStand, 5), up, seg(A::kStand, 4), down, seg(A::kStand, 5)};
  } else if (name == "sit") {
    c->carry = Carry::kPocket;
    c->segments = {seg(A::kStand, 6), seg(A::kSitDown, 15), seg(A::kStandUp, 10)};
  } else if (name == "turn") {
    Segment left = seg(A::kTurn, 5);
    left.turnDegrees = 90;
    Segment back = seg(A::kTurn, 5);
    // A negative angle turns the heading the other way, so this walk ends by turning back 180
    // degrees.
    back.turnDegrees = -180;
    c->segments = {seg(A::kStand, 4), left, seg(A::kWalk, 10), back, seg(A::kStand, 4)};
  } else if (name == "jump") {
    // Twelve seconds at 1.25 jumps per second makes 15 jump cycles, the count the round-trip test
    // expects.
    c->segments = {seg(A::kStand, 6), seg(A::kJump, 12, 1.25), seg(A::kStand, 6)};
  } else if (name == "walk_short") {
    c->segments = {seg(A::kStand, 3), seg(A::kWalk, 15, cadence > 0 ? cadence : 1.8), seg(A::kStand, 2)};
  } else if (name == "lift_short") {
    Segment up = seg(A::kLiftUp, 14);
    up.floors = 3;
    c->segments = {seg(A::kStand, 3), up, seg(A::kStand, 3)};
  } else if (name == "still_short") {
    c->carry = Carry::kTable;
    c->segments = {seg(A::kStill, 15)};
  } else if (name == "day") {
    c->carry = Carry::kPocket;
    c->segments = {seg(A::kStand, 5), seg(A::kWalk, 40, 1.8), seg(A::kStairsUp, 15, 1.6),
                   seg(A::kWalk, 20, 1.9), seg(A::kSitDown, 30), seg(A::kStandUp, 5),
                   seg(A::kWalk, 30, 1.7), seg(A::kJump, 8, 1.3), seg(A::kRun, 30, 2.8),
                   seg(A::kStand, 10)};
  } else if (name == "service_day") {
    // A phone left on a table, then carried in a pocket: walks with a pause between
    // them, and on the table again.
    c->carry = Carry::kPocket;
    c->segments = {seg(A::kStill, 70), seg(A::kWalk, 90, 1.8), seg(A::kStand, 20), seg(A::kWalk, 60, 1.9),
                   seg(A::kStill, 90)};
  } else if (name == "escalator") {
    Segment down = seg(A::kEscalatorDown, 28);
    // This overrides the 0.25 m/s default, so this descent runs faster than the climb before it.
    down.verticalSpeed = 0.3;
    c->segments = {seg(A::kStand, 8), seg(A::kEscalatorUp, 34), seg(A::kStand, 6), seg(A::kWalk, 12),
                   seg(A::kStand, 6), down, seg(A::kStand, 8)};
  } else if (name == "lift_fast") {
    // A tower's express lift: 1.2 m/s^2 to 3 m/s over 60 m.
    Segment up = seg(A::kLiftUp, 30);
    up.liftAccel = 1.2;
    up.liftSpeed = 3.0;
    up.liftHeight = 60;
    // The ride down copies every lift setting of the ride up and changes only the direction, so it
    // descends the same 60 m.
    Segment down = up;
    down.activity = A::kLiftDown;
    c->segments = {seg(A::kStand, 10), up, seg(A::kStand, 15), down, seg(A::kStand, 10)};
  } else if (name == "lift_tall") {
    // Rides from one floor (3 m, gentle) to 30 m.
    Segment a = seg(A::kLiftUp, 12);
    a.liftAccel = 0.6;
    // A nonzero liftHeight sets the height directly. Here 3 m equals one floor of the default
    // rule, but with the gentler 0.6 m/s^2 acceleration.
    a.liftHeight = 3;
    Segment b = seg(A::kLiftDown, 18);
    b.liftAccel = 0.9;
    b.liftHeight = 12;
    Segment d = seg(A::kLiftUp, 28);
    d.liftAccel = 1.0;
    d.liftSpeed = 2.0;
    // The third ride cruises at 2.0 m/s instead of the 1.5 m/s default and climbs 30 m.
    d.liftHeight = 30;
    c->segments = {seg(A::kStand, 10), a, seg(A::kStand, 12), b, seg(A::kStand, 12), d, seg(A::kStand, 10)};
  } else if (name == "posture") {
    // Quick and slow, shallow and deep changes of posture with the phone in a pocket,
    // after a walk (which tells that the wearer stands).
    c->carry = Carry::kPocket;
    Segment quick = seg(A::kSitDown, 12);
    quick.postureDegrees = 45;
    quick.transition = 0.5;
    Segment up1 = seg(A::kStandUp, 12);
    up1.transition = 0.5;
    Segment deep = seg(A::kSitDown, 12);
    deep.postureDegrees = 120;
    deep.transition = 2.0;
    Segment up2 = seg(A::kStandUp, 12);
    up2.transition = 2.0;
    // The order matters to the tests: sit quick, stand, sit deep, stand. The posture test reads
    // them in this order as 45, 45, 120 and 120 degrees.
    c->segments = {seg(A::kStand, 6), seg(A::kWalk, 15, 1.8), seg(A::kStand, 8), quick, up1, deep, up2,
                   seg(A::kStand, 6)};
  } else if (name == "turn_fast") {
    // turnRate is the peak rate in rad/s. Here it is paired with the angles 90, -90 and 180 at
    // 0.5, 1.5 and 3.0 rad/s, the peaks the tests read back in that order.
    auto turn = [&](double degrees, double rate) {
      Segment s = seg(A::kTurn, 6);
      s.turnDegrees = degrees;
      s.turnRate = rate;
      return s;
    };
    c->segments = {seg(A::kStand, 6), turn(90, 0.5), seg(A::kStand, 4), turn(-90, 1.5), seg(A::kStand, 4),
                   turn(180, 3.0), seg(A::kStand, 6)};
  } else if (name == "door_slam") {
    // A phone on a table in a room whose door is slammed three times.
    c->carry = Carry::kTable;
    c->segments = {seg(A::kStill, 90)};
    // Each entry is {time, surge, step} in field order, with times relative to the trace start.
    // The second slam has a negative surge and step, so the pressure drops.
    c->doorSlams = {{20.0, 0.5, 0.02}, {45.0, -0.8, -0.03}, {70.0, 1.0, 0.02}};
  } else if (name == "weather") {
    // Ten minutes in the hand while a front passes (3 hPa an hour) with a large
    // accelerometer bias.
    c->segments = {seg(A::kStand, 600)};
    // Ten minutes at -3 hPa an hour comes to about -0.5 hPa over the whole trace.
    c->pressureDrift = -3.0;
    c->accBias = 0.2;
  } else if (name == "mixed_day") {
    // A longer day carried in a pocket: every activity, with waits in between.
    c->carry = Carry::kPocket;
    Segment lift = seg(A::kLiftUp, 24);
    lift.floors = 6;
    Segment liftDown = seg(A::kLiftDown, 20);
    liftDown.floors = 4;
    liftDown.liftAccel = 1.0;
    Segment turn = seg(A::kTurn, 5);
    turn.turnDegrees = 120;
    turn.turnRate = 1.2;
    Segment sit = seg(A::kSitDown, 60);
    sit.postureDegrees = 90;
    sit.transition = 1.0;
    Segment stand = seg(A::kStandUp, 8);
    stand.transition = 1.0;
    // The durations add up to 768 s. Lifts, the turn, the sit and the stand-up use the segments
    // prepared above, and everything else uses seg's defaults.
    c->segments = {seg(A::kStill, 40),      seg(A::kStand, 10),      seg(A::kWalk, 60, 1.8),
                   seg(A::kStand, 20),      seg(A::kStairsUp, 30, 1.6), seg(A::kStand, 20),
                   lift,                    seg(A::kStand, 20),      seg(A::kWalk, 40, 1.9),
                   turn,                    seg(A::kWalk, 30, 1.8),  seg(A::kStand, 20),
                   seg(A::kEscalatorUp, 30), seg(A::kStand, 20),     sit,
                   stand,                   seg(A::kWalk, 40, 1.7),  seg(A::kStairsDown, 25, 1.8),
                   seg(A::kStand, 20),      liftDown,                seg(A::kStand, 20),
                   seg(A::kRun, 60, 2.8),   seg(A::kStand, 30),      seg(A::kEscalatorDown, 26),
                   seg(A::kStand, 30),      seg(A::kStill, 60)};
  } else {
    return false;
  }
  return true;
}

}  // namespace motion_trace
