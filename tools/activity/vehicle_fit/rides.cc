/*
 * Builds one synthetic ride as 16 samples a second of three-axis acceleration. Each sample is
 * first made of up, forward and lateral parts and then turned into a phone frame, which is fixed
 * once per ride from the seed. The kind selects its hum and surge amplitudes from five-slot tables
 * indexed by kind, and the switch adds a term of its own for each kind. Every random draw comes
 * from one generator in a fixed order, so the same arguments always give the same ride.
 */
#include "tools/activity/vehicle_fit/rides.h"

#include <cmath>
#include <random>

namespace vehicle_rides {

std::vector<Sample> Ride(int kind, double seconds, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Random orientation: gravity along a random unit vector, forward perpendicular to it.
  double gz[3] = {0.3 * n(rng), 0.3 * n(rng), 1.0};
  double len = std::sqrt(gz[0] * gz[0] + gz[1] * gz[1] + gz[2] * gz[2]);
  for (double& v : gz) v /= len;
  // fw has zero y and the z that makes its dot product with gz zero, so it is perpendicular to
  // gravity; gz[2] is never zero here because its raw value 1 only shrinks by a positive length.
  double fw[3] = {1.0, 0.0, -gz[0] / gz[2]};
  len = std::sqrt(fw[0] * fw[0] + fw[1] * fw[1] + fw[2] * fw[2]);
  for (double& v : fw) v /= len;
  const double side[3] = {gz[1] * fw[2] - gz[2] * fw[1], gz[2] * fw[0] - gz[0] * fw[2], gz[0] * fw[1] - gz[1] * fw[0]};
  const double humHz[5] = {0, 23.3, 41.1, 0, 0}, humAmp[5] = {0, 0.25, 0.45, 0.03, 0.0};
  const double surgePeriod[5] = {0, 25.0, 60.0, 90.0, 0}, surgeAmp[5] = {0, 1.2, 0.6, 0.3, 0.0};
  const double phase = 2 * M_PI * u(rng);
  std::vector<Sample> out;
  for (int i = 0; i < static_cast<int>(seconds * 16); ++i) {
    const double t = i / 16.0;
    double up = 9.81, fwd = 0.0, lat = 0.0;
    up += humAmp[kind] * std::sin(2 * M_PI * humHz[kind] * t + phase) + 0.08 * n(rng);
    // For kind 4 the surge period and amplitude are both zero, so the fallback of 1.0 only avoids
    // a division by zero and adds nothing.
    fwd += surgeAmp[kind] * std::sin(2 * M_PI * t / (surgePeriod[kind] > 0 ? surgePeriod[kind] : 1.0) + phase);
    switch (kind) {
      case 1:
        if (u(rng) < 0.02) up += 1.5 * n(rng);
        break;
      case 2:
        lat += 0.4 * std::sin(2 * M_PI * 0.45 * t + phase);
        up += 0.2 * std::sin(2 * M_PI * 0.9 * t);
        break;
      case 3:
        if (std::fmod(t + phase, 1.1) < 0.0625) up += 0.8, lat += 0.3;
        lat += 0.2 * std::sin(2 * M_PI * 0.25 * t + phase);
        break;
      default:  // 4
        fwd += 1.0 * std::sin(2 * M_PI * 1.3 * t + phase);
        lat += 0.6 * std::sin(2 * M_PI * 0.65 * t + phase);
        up += 0.8 * std::fabs(std::sin(2 * M_PI * 1.3 * t)) + (u(rng) < 0.05 ? 2.0 * n(rng) : 0.0);
        break;
    }
    fwd += 0.05 * n(rng);
    lat += 0.05 * n(rng);
    Sample s;
    for (int a = 0; a < 3; ++a) s[a] = static_cast<float>(up * gz[a] + fwd * fw[a] + lat * side[a]);
    out.push_back(s);
  }
  return out;
}

}  // namespace vehicle_rides
