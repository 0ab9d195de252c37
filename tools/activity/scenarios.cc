#include "tools/activity/scenarios.h"

namespace motion_trace {

bool MakeScenario(const std::string& name, double cadence, Config* c) {
  using A = Activity;
  auto seg = [](A a, double duration, double cad = 1.8) {
    Segment s;
    s.activity = a;
    s.duration = duration;
    s.cadence = cad;
    return s;
  };
  c->segments.clear();
  if (name == "still") {
    c->carry = Carry::kTable;
    c->segments = {seg(A::kStill, 40)};
  } else if (name == "walk") {
    c->segments = {seg(A::kStand, 6), seg(A::kWalk, 60, cadence > 0 ? cadence : 1.8), seg(A::kStand, 6)};
  } else if (name == "run") {
    c->segments = {seg(A::kStand, 6), seg(A::kRun, 60, cadence > 0 ? cadence : 2.7), seg(A::kStand, 6)};
  } else if (name == "stairs") {
    c->segments = {seg(A::kStand, 5), seg(A::kStairsUp, 25, 1.6), seg(A::kStand, 5),
                   seg(A::kStairsDown, 20, 1.8), seg(A::kStand, 5)};
  } else if (name == "lift") {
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
    back.turnDegrees = -180;
    c->segments = {seg(A::kStand, 4), left, seg(A::kWalk, 10), back, seg(A::kStand, 4)};
  } else if (name == "jump") {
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
  } else {
    return false;
  }
  return true;
}

}  // namespace motion_trace
