// Named scenarios of the motion-trace generator, shared by its command-line tool and
// the tests.
#pragma once

#include <string>

#include "tools/activity/motion_trace.h"

namespace motion_trace {

// Fills config->segments (and the carrying position where the scenario fixes it) for
// one of: still, walk, run, stairs, lift, sit, turn, jump, day, service_day, escalator,
// lift_fast, lift_tall, posture, turn_fast, door_slam, weather, mixed_day, and the
// short fixtures walk_short, lift_short, still_short. door_slam and weather also set
// the slams, the drift and the bias of the config. The walk and run
// scenarios take their cadence from `cadence` (steps per second; 0 for a default).
bool MakeScenario(const std::string& name, double cadence, Config* config);

}  // namespace motion_trace
