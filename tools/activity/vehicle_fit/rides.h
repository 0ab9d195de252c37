// Labelled synthetic vehicle rides at 16 Hz for the vehicle model fitter and its
// fixture tests. Four ride kinds, each a mix of what a phone feels in a vehicle:
//   1: engine hum (aliased by the sampling), light road rumble, stop-and-go surges;
//   2: heavier hum, slow body sway, long surges;
//   3: smooth running, rail joints about once a second, lateral sway;
//   4: pedalling rhythm with strong periodic pushes and rough-road bumps.
// The phone sits in a random but fixed orientation. These rides recognise the
// generator, not real vehicles: they exist to exercise the fitting tool and the
// recogniser's plumbing, never to ship.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vehicle_rides {

using Sample = std::array<float, 3>;

// kind 1 .. 4; seconds of ride; seed.
std::vector<Sample> Ride(int kind, double seconds, std::uint64_t seed);

}  // namespace vehicle_rides
