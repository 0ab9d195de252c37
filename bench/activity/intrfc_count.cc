// Pushes n 16 Hz samples of a generated day (walking, stairs, sitting, jumping,
// running) through amIntrfc with every group on, for counting instructions with
// callgrind:
//   valgrind --tool=callgrind --toggle-collect='aml::amIntrfcImpl::pushSampData*'
//            aml_intrfc_count 20000
// Instructions per sample = the collected total / n.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "activity/aml/am_intrfc.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  motion_trace::Config c;
  c.rate = 16;
  c.jitter = 0;
  c.dropProbability = 0;
  motion_trace::MakeScenario("day", 0, &c);
  const motion_trace::Trace trace = motion_trace::Generate(c);
  aml::amIntrfc* lib = nullptr;
  if (aml::amIntrfc::createIntrfc(&lib) != 0) return 1;
  lib->setSampRate(16.0f);
  lib->setDevPos(0);
  aml::_amAlzMode modes;
  for (int& m : modes.mode) m = 0;
  lib->setAlzMode(&modes);
  const double span = trace.events.back().t - trace.events.front().t + 0.0625;
  double offset = 0;
  size_t i = 0;
  long steps = 0;
  for (long k = 0; k < n; ++k) {
    const motion_trace::Event& e = trace.events[i];
    lib->pushSampData(e.acc, e.gyro, &e.pressure, e.t + offset);
    if (++i == trace.events.size()) i = 0, offset += span;
  }
  int s = 0;
  lib->getWalkStep(&s);
  steps = s;
  std::printf("%ld samples, %ld steps\n", n, steps);
  delete lib;
  return 0;
}
