/*
 * Google Benchmark cases for the activity library: the 50 Hz resampler's push and pop, the library
 * FFT (and kissfft when HAVE_KISSFFT is defined) at 64 and 256 points, a 256-point
 * autocorrelation, one 16 Hz sample through amIntrfc, and five detectors with four rules per
 * sample. The trace-driven cases build their trace and objects before the timed loop, then walk
 * through the events one per iteration. When the trace runs out they start again from the first
 * event and add the trace's span to every timestamp, so the pushed times keep growing.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "activity/aml/am_alz_prim_act.h"
#include "activity/aml/am_fft.h"
#include "activity/aml/am_intrfc.h"
#include "activity/aml/am_resamp.h"
#include "tools/activity/motion_trace.h"
#include "tools/activity/scenarios.h"

#ifdef HAVE_KISSFFT
#include <kissfft/kiss_fft.h>
#endif

namespace {

// One 50 Hz phone event (4 channels) pushed through the chain the service uses, with
// the pops that follow it.
void BM_ResampPush50Hz(benchmark::State& state) {
  motion_trace::Config c;
  c.rate = 50;
  motion_trace::MakeScenario("walk", 0, &c);
  const motion_trace::Trace trace = motion_trace::Generate(c);
  aml::amResamp r;
  r.Initialize(4, 0.0f);
  size_t i = 0;
  double offset = 0;
  // The span is the trace length plus one 50 Hz period. For example, events from 0 to 9.98 s give
  // a span of 10.0, so the second pass starts at 10.0, one period after the last event.
  const double span = trace.events.back().t - trace.events.front().t + 0.02;
  for (auto _ : state) {
    const motion_trace::Event& e = trace.events[i];
    const float in[4] = {e.acc[0], e.acc[1], e.acc[2], e.pressure};
    r.PushSampData(in, e.t + offset);
    float out[4];
    double t;
    while (r.PopSampData(out, t) == 0) benchmark::DoNotOptimize(out[0]);
    // The comma operator resets the index and advances the offset in the same step, only when the
    // trace wraps.
    if (++i == trace.events.size()) i = 0, offset += span;
  }
}
BENCHMARK(BM_ResampPush50Hz);

std::vector<float> Signal(unsigned n) {
  std::vector<float> v(n);
  for (unsigned k = 0; k < n; ++k) v[k] = std::sin(0.3f * k) + 0.2f * std::cos(1.7f * k);
  return v;
}

void BM_AmFft(benchmark::State& state) {
  const unsigned n = state.range(0);
  aml::amFFT<float> fft;
  fft.alloc(n);
  const std::vector<float> src = Signal(n);
  std::vector<float> re(n), im(n);
  for (auto _ : state) {
    // Reloads re from src and clears im on every iteration, so each timed call to fwd starts from
    // the same input and not from the arrays the previous call wrote.
    std::copy(src.begin(), src.end(), re.begin());
    std::fill(im.begin(), im.end(), 0.f);
    fft.fwd(re.data(), im.data());
    benchmark::DoNotOptimize(re[1]);
  }
}
BENCHMARK(BM_AmFft)->Arg(64)->Arg(256);

#ifdef HAVE_KISSFFT
void BM_KissFft(benchmark::State& state) {
  const unsigned n = state.range(0);
  kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
  const std::vector<float> src = Signal(n);
  std::vector<kiss_fft_cpx> in(n), out(n);
  for (auto _ : state) {
    for (unsigned k = 0; k < n; ++k) in[k].r = src[k], in[k].i = 0.f;
    kiss_fft(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out[1].r);
  }
  kiss_fft_free(cfg);
}
BENCHMARK(BM_KissFft)->Arg(64)->Arg(256);
#endif

// The walk detector's autocorrelation (two 256-point transforms), three per sample.
void BM_AmAutoCorr256(benchmark::State& state) {
  aml::amAutoCorr<float> ac;
  ac.alloc(256);
  aml::amVector<float> x, r;
  x.alloc(256);
  r.alloc(256);
  // Only the first 48 of the 256 words carry signal. The rest stay zero as padding for the
  // transforms.
  x.fill(0.f);
  const std::vector<float> src = Signal(48);
  for (unsigned k = 0; k < 48; ++k) x[k] = src[k];
  for (auto _ : state) {
    ac.calc(x, r);
    benchmark::DoNotOptimize(r[1]);
  }
}
BENCHMARK(BM_AmAutoCorr256);

// One 16 Hz sample through the library interface with every group on.
void BM_IntrfcPush16Hz(benchmark::State& state) {
  motion_trace::Config c;
  c.rate = 16;
  c.jitter = 0;
  c.dropProbability = 0;
  motion_trace::MakeScenario("day", 0, &c);
  const motion_trace::Trace trace = motion_trace::Generate(c);
  aml::amIntrfc* lib = nullptr;
  aml::amIntrfc::createIntrfc(&lib);
  lib->setSampRate(16.0f);
  // Here the span adds 0.0625 s, one 16 Hz period, for the same reason as the 50 Hz case.
  const double span = trace.events.back().t - trace.events.front().t + 0.0625;
  double offset = 0;
  size_t i = 0;
  for (auto _ : state) {
    const motion_trace::Event& e = trace.events[i];
    lib->pushSampData(e.acc, e.gyro, &e.pressure, e.t + offset);
    if (++i == trace.events.size()) i = 0, offset += span;
  }
  // The interface that createIntrfc handed back is released with delete once timing ends.
  delete lib;
}
BENCHMARK(BM_IntrfcPush16Hz);

// The stairs, sit, turn, elevator and general-motion detectors and the four rules on
// one 16 Hz sample of the generated day: the CPU these detectors add per sample (to set
// beside a random forest's prediction on 4 s window features, forest_compare.py).
class FiveRules : public aml::amAlzPrimAct {
 public:
  using aml::amAlzPrimAct::elevRule;
  using aml::amAlzPrimAct::setDetectionTime;
  using aml::amAlzPrimAct::sitRule;
  using aml::amAlzPrimAct::stairsRule;
  using aml::amAlzPrimAct::turnRule;
};

void BM_FiveDetectorsAndRules16Hz(benchmark::State& state) {
  motion_trace::Config c;
  c.rate = 16;
  c.jitter = 0;
  c.dropProbability = 0;
  motion_trace::MakeScenario("day", 0, &c);
  const motion_trace::Trace trace = motion_trace::Generate(c);
  aml::amAlzStairs stairs;
  aml::amAlzSit sit;
  aml::amAlzTurn turn;
  aml::amAlzElevator elev;
  aml::amAlzGeneral gen;
  // Each detector is prepared with allocMem, setSampRate and resetData, in that order, before the
  // loop pushes anything into it.
  aml::amAlzBase* all[] = {&stairs, &sit, &turn, &elev, &gen};
  for (aml::amAlzBase* d : all) {
    d->allocMem();
    d->setSampRate(16.0f);
    d->resetData();
  }
  FiveRules rules;
  rules.allocMem();
  rules.setSampRate(16.0f);
  rules.resetData();
  aml::amVector<float> a, g, p;
  a.alloc(3);
  g.alloc(3);
  p.alloc(1);
  const double span = trace.events.back().t - trace.events.front().t + 0.0625;
  double offset = 0;
  size_t i = 0;
  for (auto _ : state) {
    const motion_trace::Event& e = trace.events[i];
    for (unsigned k = 0; k < 3; ++k) a[k] = e.acc[k], g[k] = e.gyro[k];
    p[0] = e.pressure;
    const double t = e.t + offset;
    stairs.pushSampData(a, g, p, t);
    sit.pushSampData(a, t);
    turn.pushSampData(a, g, t);
    elev.pushSampData(a, t);
    gen.pushSampData(a, t);
    // On every sample, detection times 5 to 15 are set to 5 s before the sample's time, before the
    // rules run.
    for (unsigned k = 5; k <= 15; ++k) rules.setDetectionTime(k, t - 5.0);
    rules.sitRule(sit.getDetVal(), sit.checkDetVal());
    rules.turnRule(turn.getDetVal(), turn.checkDetVal());
    rules.stairsRule(stairs.getDetVal(), stairs.checkDetVal());
    rules.elevRule(elev.getDetVal(), elev.checkDetVal());
    if (++i == trace.events.size()) i = 0, offset += span;
  }
}
BENCHMARK(BM_FiveDetectorsAndRules16Hz);

}  // namespace
