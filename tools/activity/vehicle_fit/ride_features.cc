// Writes labelled feature rows for the vehicle model fitter: for every ride kind 1 .. 4
// and for rides of no vehicle (still, standing, walking, running, from the motion-trace
// generator, in every carrying position), the 270 un-normalised features of our own extractor (buffer 256, mask
// 375), once a second after the first 12 s. Each row: label, device-position code, then
// 270 features, as text.
// Usage: vehicle_ride_features <out.txt> <seed> <rides per kind> <seconds>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "activity/service/acceleration_feature_extractor.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/vehicle_fit/rides.h"

namespace {

void emit(std::FILE* f, int label, int position, const std::vector<vehicle_rides::Sample>& ride) {
  std::unique_ptr<AccelerationFeatureExtractorVol11> x(AccelerationFeatureExtractorVol11::create(256, 375, nullptr));
  std::vector<float> feat(270);
  for (size_t i = 0; i < ride.size(); ++i) {
    const bool keep = i >= 192 && i % 16 == 0;
    x->Process(ride[i].data(), nullptr, nullptr, keep ? feat.data() : nullptr);
    if (!keep) continue;
    std::fprintf(f, "%d %d", label, position);
    for (float v : feat) std::fprintf(f, " %.9g", v);
    std::fprintf(f, "\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <out.txt> <seed> <rides per kind> <seconds>\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 1;
  const unsigned long seed = std::strtoul(argv[2], nullptr, 10);
  const int rides = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uniform_int_distribution<int> position(0, 5);
  const motion_trace::Activity none[] = {motion_trace::Activity::kStill, motion_trace::Activity::kStand,
                                         motion_trace::Activity::kWalk, motion_trace::Activity::kRun};
  const motion_trace::Carry carries[] = {motion_trace::Carry::kHand, motion_trace::Carry::kPocket,
                                         motion_trace::Carry::kBag, motion_trace::Carry::kTable};
  for (int r = 0; r < rides; ++r) {
    for (int kind = 1; kind <= 4; ++kind) emit(f, kind, position(rng), vehicle_rides::Ride(kind, seconds, seed * 1000 + r * 10 + kind));
    // No vehicle: every activity in every carrying position, a quarter of the length each.
    for (int k = 0; k < 16; ++k) {
      motion_trace::Config c;
      c.rate = 16.0;
      c.seed = seed * 1000 + r * 16 + k;
      c.carry = carries[k % 4];
      motion_trace::Segment s;
      s.activity = none[k / 4];
      s.duration = seconds / 4 + 12;
      c.segments = {s};
      std::vector<vehicle_rides::Sample> still;
      for (const motion_trace::Event& e : motion_trace::Generate(c).events) still.push_back({e.acc[0], e.acc[1], e.acc[2]});
      emit(f, 0, position(rng), still);
    }
  }
  std::fclose(f);
  return 0;
}
