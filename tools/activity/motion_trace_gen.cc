// Writes a generated motion trace and its ground truth:
//   motion_trace_gen <scenario> <output prefix> [seed] [rate Hz] [carry] [cadence]
// Scenarios: see scenarios.h. Carry: hand pocket bag
// table. Output: <prefix>.csv (t,ax,ay,az,gx,gy,gz,p) and <prefix>.truth.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"

// Parses the command line into a Config, lets MakeScenario fill in the segments, generates the
// trace, writes both files and prints the event, step and jump counts. Exit code 2 means bad input
// and 1 means the write failed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <scenario> <prefix> [seed] [rate] [carry] [cadence]\n", argv[0]);
    return 2;
  }
  motion_trace::Config config;
  if (argc > 3) config.seed = std::strtoull(argv[3], nullptr, 10);
  if (argc > 4) config.rate = std::strtod(argv[4], nullptr);
  double cadence = 0;
  if (argc > 6) cadence = std::strtod(argv[6], nullptr);
  if (!motion_trace::MakeScenario(argv[1], cadence, &config)) {
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
  }
  // The carry argument is applied after MakeScenario, so it overrides any carrying position the
  // scenario fixes, such as the table for still.
  if (argc > 5) {
    const std::string carry = argv[5];
    if (carry == "hand") config.carry = motion_trace::Carry::kHand;
    else if (carry == "pocket") config.carry = motion_trace::Carry::kPocket;
    else if (carry == "bag") config.carry = motion_trace::Carry::kBag;
    else if (carry == "table") config.carry = motion_trace::Carry::kTable;
    else {
      std::fprintf(stderr, "unknown carrying position\n");
      return 2;
    }
  }
  // The range is written as a negation, so a NaN rate is rejected too, and so is the 0 that strtod
  // returns for an unparsable argument.
  if (!(config.rate > 1.0 && config.rate <= 1000.0)) {
    std::fprintf(stderr, "rate out of range\n");
    return 2;
  }
  const motion_trace::Trace trace = motion_trace::Generate(config);
  if (!motion_trace::WriteTrace(trace, argv[2])) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu events, %d steps, %d jumps\n", trace.events.size(), trace.truth.steps, trace.truth.jumps);
  return 0;
}
