// Pushes n generated 50 Hz phone events (4 channels) through the resampler chain, for
// counting instructions with callgrind:
//   valgrind --tool=callgrind --toggle-collect='aml::amResamp::PushSampData*'
//            --toggle-collect='aml::amResamp::PopSampData*' aml_resamp_count 20000
// Instructions per pushed sample = the collected total / n.
#include <cstdio>
#include <cstdlib>

#include "activity/aml/am_resamp.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  motion_trace::Config c;
  c.rate = 50;
  motion_trace::MakeScenario("walk", 0, &c);
  const motion_trace::Trace trace = motion_trace::Generate(c);
  aml::amResamp r;
  if (r.Initialize(4, 0.0f) != 0) return 1;
  long outputs = 0;
  double offset = 0;
  const double span = trace.events.back().t - trace.events.front().t + 0.02;
  size_t i = 0;
  for (long k = 0; k < n; ++k) {
    const motion_trace::Event& e = trace.events[i];
    const float in[4] = {e.acc[0], e.acc[1], e.acc[2], e.pressure};
    r.PushSampData(in, e.t + offset);
    float out[4];
    double t;
    while (r.PopSampData(out, t) == 0) ++outputs;
    if (++i == trace.events.size()) i = 0, offset += span;
  }
  std::printf("%ld pushed, %ld out\n", n, outputs);
  return 0;
}
