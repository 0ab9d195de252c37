// The activity engine: the decision rows and the activity code, delayed steps and
// frequency, gaps, configuration and modes, errors and storage failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "activity/service/dm_activity_analysis.h"
#include "activity/service/tests/fakes.h"
#include "platform/alloc.h"

namespace {

using dm_test::FakeCarrying;
using dm_test::FakeLib;
using dm_test::UseFakes;

_DMConfig Config(_DMRcgType type, bool steps, bool freq, bool atmo = false) {
  return _DMConfig{type, steps, freq, true, false, atmo};
}

struct Engine {
  UseFakes fakes;
  std::unique_ptr<DMActivityAnalysisImpl> e{new DMActivityAnalysisImpl()};
  _DMParam param{};
  double t = 100.0;
  Engine() { EXPECT_EQ(0, e->Initialize()); }
  ~Engine() { e->Finalize(); }
  FakeLib& lib() { return *FakeLib::last; }
  int push() {
    _DMSensor s{t, {0, 0, 9.8f}, {0, 0, 0}, 1000.0f};
    t += 0.0625;
    return e->PushSensor(&s);
  }
  _DMResult result(int type) {
    _DMResult r{};
    EXPECT_EQ(0, e->GetResult(type, r));
    return r;
  }
};

// Decision rows over the library's flags (S ordinary, W windowed) and the carrying
// state. Every flag not named is 1 (not recognised).
TEST(Engine, DecisionRows) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int> > s, w;  // (position, value)
    int state;
    int type;  // the type whose result is checked
    std::int32_t code;
    bool walk;  // steps and frequency reported
  } rows[] = {
      {"not carried beats all", {{4, 0}, {9, 0}}, {}, 2, 0, 0x20800F3F, false},
      {"state out of range", {}, {}, 7, 0, 0x20C00F3F, false},  // kept within bits 22-23
      {"row 2", {{4, 0}, {9, 0}}, {}, 1, 0, 0x20400204, false},
      {"row 3, S6 recognised", {{13, 0}, {6, 0}}, {}, 0, 0, 0x2000020D, false},
      {"row 4, S5 recognised", {{14, 0}, {5, 0}}, {}, 0, 0, 0x2000010E, false},
      {"row 5", {{9, 0}, {2, 0}}, {}, 1, 0, 0x20400209, true},
      {"row 6", {{10, 0}}, {}, 0, 0, 0x2000020A, true},
      {"row 7", {{2, 0}}, {{13, 0}}, 0, 1, 0x20000F12, false},
      {"row 7 not in Fast", {{2, 0}}, {{13, 0}}, 0, 0, 0x20000202, true},
      {"row 8", {{2, 0}}, {}, 0, 0, 0x20000202, true},
      {"row 9", {{3, 0}}, {}, 0, 0, 0x20000203, true},
      {"row 10", {{6, 0}}, {{10, 0}}, 0, 1, 0x2000020F, false},
      {"row 11", {}, {{11, 0}}, 0, 1, 0x20000F10, false},
      {"row 12", {}, {{12, 0}}, 0, 1, 0x20000F11, false},
      {"row 13", {{11, 0}}, {}, 0, 0, 0x2000020B, false},
      {"row 14", {{12, 0}}, {}, 1, 1, 0x2040020C, false},
      // Two neighbouring rows that both match: the upper one decides.
      {"rows 3 and 4", {{13, 0}, {14, 0}}, {}, 0, 0, 0x20000F0D, false},
      {"rows 4 and 5", {{14, 0}, {9, 0}}, {}, 0, 0, 0x20000F0E, false},
      {"rows 5 and 6", {{9, 0}, {10, 0}}, {}, 0, 0, 0x20000209, true},
      {"rows 6 and 7", {{10, 0}}, {{13, 0}}, 0, 1, 0x2000020A, true},
      {"rows 8 and 9", {{2, 0}, {3, 0}}, {}, 0, 0, 0x20000202, true},
      {"rows 9 and 10", {{3, 0}}, {{10, 0}}, 0, 1, 0x20000203, true},
      {"rows 10 and 11", {}, {{10, 0}, {11, 0}}, 0, 1, 0x20000F0F, false},
      {"rows 11 and 12", {}, {{11, 0}, {12, 0}}, 0, 1, 0x20000F10, false},
      {"rows 12 and 13", {{11, 0}}, {{12, 0}}, 0, 1, 0x20000F11, false},
      {"rows 13 and 14", {{11, 0}, {12, 0}}, {}, 0, 0, 0x2000020B, false},
      {"nothing, S5 and S6 not recognised", {}, {}, 0, 0, 0x20000F00, false},
      {"nothing, S6 recognised", {{6, 0}}, {}, 0, 1, 0x20000200, false},
      {"nothing, S5 recognised", {{5, 0}}, {}, 1, 0, 0x20400100, false},
      {"unknown flags count as not recognised", {{4, 2}, {9, 2}}, {{13, 2}}, 0, 1, 0x20000F00, false},
  };
  for (const Row& row : rows) {
    Engine en;
    _DMParam p;
    ASSERT_EQ(0, en.e->SetConfig(Config(row.type, true, true), true, p));
    for (auto& kv : row.s) en.lib().stat.stat[kv.first] = kv.second;
    for (auto& kv : row.w) en.lib().statWd.stat[kv.first] = kv.second;
    FakeCarrying::state = row.state;
    en.lib().freq = 1.75f;
    const int delay = row.type == 0 ? 128 : 960;  // until the delayed values arrive
    _DMResult r{};
    for (int k = 1; k <= delay; ++k) {
      en.lib().steps = k;
      en.push();
      r = en.result(row.type);
      ASSERT_EQ(row.code, r.activity) << row.name;
    }
    EXPECT_EQ(row.walk ? 1 : 0, r.steps) << row.name;
    EXPECT_EQ(row.walk ? 1.75f : 0.0f, r.freq) << row.name;
    EXPECT_EQ(row.type, r.type);
  }
}

TEST(Engine, StepsAndFrequencyFollowWithTheTypeDelay) {
  struct Case {
    int type;
    bool steps, freq;
    int delay;  // results before the first increment arrives
  } cases[] = {{0, true, true, 127}, {1, true, false, 959}, {0, false, true, 127}, {1, false, false, 959}};
  for (const Case& c : cases) {
    Engine en;
    _DMParam p;
    en.e->SetConfig(Config(c.type, c.steps, c.freq), true, p);
    en.lib().stat.stat[9] = 0;  // walking
    for (int k = 1; k <= c.delay + 40; ++k) {
      en.lib().steps = 3 * k;  // three steps per sample
      en.lib().freq = static_cast<float>(k);
      en.push();
      const _DMResult r = en.result(c.type);
      const int arrived = k - c.delay;  // increments that reached the result
      EXPECT_EQ(c.steps && arrived > 0 ? 3 * arrived : 0, r.steps) << c.type << " " << k;
      EXPECT_EQ(c.freq && arrived > 0 ? static_cast<float>(arrived) : 0.0f, r.freq) << c.type << " " << k;
      ASSERT_DOUBLE_EQ(en.t - 0.0625 - (c.type == 0 ? 8.0 : 60.0), r.timestamp);
    }
  }
  // A falling count gives a negative increment; reported steps go down.
  Engine en;
  _DMParam p;
  en.e->SetConfig(Config(0, true, false), true, p);
  en.lib().stat.stat[9] = 0;
  const int counts[] = {10, 20, 5};
  for (int c : counts) {
    en.lib().steps = c;
    en.push();
    en.result(0);
  }
  std::int64_t steps = 0;
  for (int k = 0; k < 127; ++k) {
    en.push();
    steps = en.result(0).steps;
    if (k == 124) {
      EXPECT_EQ(10, steps);
    }
    if (k == 125) {
      EXPECT_EQ(20, steps);
    }
  }
  EXPECT_EQ(5, steps);
}

TEST(Engine, GapsResetTheLibrary) {
  struct Case {
    double dt;
    int result;
  } cases[] = {{0.0625, 0}, {0.4999, 0}, {0.5, 1}, {0.0, 1}, {-3.0, 1}, {std::nan(""), 0}, {100.0, 1}};
  for (const Case& c : cases) {
    Engine en;
    _DMSensor s{50.0, {0, 0, 9.8f}, {0, 0, 0}, 0};
    EXPECT_EQ(1, en.e->PushSensor(&s));  // the first sample always resets (from 0.0)
    EXPECT_EQ(1, en.lib().resets - 1);   // Initialize reset once
    s.time = 50.0 + c.dt;
    EXPECT_EQ(c.result, en.e->PushSensor(&s)) << c.dt;
    EXPECT_EQ(1 + c.result, en.lib().resets - 1) << c.dt;
    if (c.result == 1) {
      EXPECT_EQ(s.time, en.lib().skips.back());
    }
  }
}

TEST(Engine, ConfigurationModesAndReports) {
  Engine en;
  _DMParam p;
  ASSERT_EQ(0, en.e->SetConfig(Config(0, true, false, true), true, p));
  const int fastAtmo[21] = {0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(fastAtmo[i], en.lib().modes.back().mode[i]) << i;
  EXPECT_TRUE(p.info[0].enable && p.info[0].analysis_steps && p.info[0].using_accel && p.info[0].using_atmo);
  EXPECT_FALSE(p.info[0].analysis_freq || p.info[0].using_gyro || p.info[1].enable);
  EXPECT_EQ(8.0f, p.info[0].latency);
  EXPECT_EQ(60.0f, p.info[1].latency);

  // Precise without pressure: slots 13-18 on, 9-12 stay on through Fast (smaller wins).
  ASSERT_EQ(0, en.e->SetConfig(Config(1, false, false, false), true, p));
  const int both[21] = {0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2};
  for (int i = 0; i < 21; ++i) EXPECT_EQ(both[i], en.lib().modes.back().mode[i]) << i;
  const int preciseOnly[21] = {0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 2, 2};
  ASSERT_EQ(0, en.e->SetConfig(Config(0, true, true), false, p));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(preciseOnly[i], en.lib().modes.back().mode[i]) << i;
  EXPECT_FALSE(p.info[0].enable || p.info[0].analysis_steps || p.info[0].using_accel);
  EXPECT_TRUE(p.info[1].enable);

  // A type other than 0 or 1 changes nothing but reports and pushes the modes again.
  const size_t pushes = en.lib().modes.size();
  _DMParam q{};
  ASSERT_EQ(0, en.e->SetConfig(Config(7, true, true, true), true, q));
  EXPECT_EQ(pushes + 1, en.lib().modes.size());
  for (int i = 0; i < 21; ++i) EXPECT_EQ(preciseOnly[i], en.lib().modes.back().mode[i]) << i;
  EXPECT_FALSE(q.info[0].enable);
  EXPECT_TRUE(q.info[1].enable);

  ASSERT_EQ(0, en.e->SetConfig(Config(1, false, false), false, p));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(2, en.lib().modes.back().mode[i]);

  // Both enabled: the library's window time alternates, Precise last; the detector is
  // asked with each type's delay; the windowed flags are read at most once per 60 s.
  en.e->SetConfig(Config(0, false, false), true, p);
  en.e->SetConfig(Config(1, false, false), true, p);
  en.lib().windows.clear();
  for (int k = 0; k < 16 * 130; ++k) {
    en.push();
    en.result(0);
    en.result(1);
  }
  EXPECT_EQ(8.0f, en.lib().windows[en.lib().windows.size() - 2]);
  EXPECT_EQ(60.0f, en.lib().windows.back());
  EXPECT_EQ(8, FakeCarrying::delays[FakeCarrying::delays.size() - 2]);
  EXPECT_EQ(60, FakeCarrying::delays.back());
  EXPECT_EQ(3, en.lib().statWdReads);  // at 100 s, then after 160 s and 220 s
  // The engine hands the library the sample's gyroscope (the front end keeps it 0).
  EXPECT_EQ(16 * 130, en.lib().pushes);
}

// A refresh of the windowed flags needs more than the latency since the last one:
// exactly 60 s is not enough.
TEST(Engine, WindowedFlagsRefreshAfterMoreThanTheLatency) {
  Engine w;
  _DMParam p;
  ASSERT_EQ(0, w.e->SetConfig(Config(1, false, false), true, p));
  w.lib().trackPushTime = false;
  const int before = w.lib().statWdReads;
  struct Step { double at; int reads; } steps[] = {{100.0, 1}, {160.0, 1}, {160.0625, 2}, {220.0625, 2}, {220.125, 3}};
  for (const Step& step : steps) {
    w.lib().sampTime = step.at;
    w.push();
    w.result(1);
    EXPECT_EQ(before + step.reads, w.lib().statWdReads) << step.at;
  }
}

TEST(Engine, ErrorsAndVersion) {
  UseFakes fakes;
  DMActivityAnalysisImpl e;
  _DMParam p{};
  _DMResult r{};
  r.activity = 77;
  _DMSensor s{1.0, {0, 0, 0}, {0, 0, 0}, 0};
  int v = 5;
  EXPECT_EQ(-1, e.SetConfig(Config(0, false, false), true, p));
  EXPECT_EQ(-1, e.PushSensor(&s));
  EXPECT_EQ(-1, e.GetResult(0, r));
  EXPECT_EQ(-1, e.GetVersion(&v));
  EXPECT_EQ(5, v);
  EXPECT_EQ(0, e.Debug());
  ASSERT_EQ(0, e.Initialize());
  EXPECT_EQ(0, e.GetVersion(&v));
  EXPECT_EQ(1011623, v);
  EXPECT_EQ(-2, e.GetResult(0, r));
  EXPECT_EQ(-2, e.GetResult(2, r));
  EXPECT_EQ(-2, e.GetResult(-1, r));
  EXPECT_EQ(77, r.activity);
  // History storage failing (the object, or either ring) leaves none: -3.
  for (long n = 0; n < 3; ++n) {
    platform::ScopedAllocationFailure fail(n);
    EXPECT_EQ(0, e.SetConfig(Config(1, true, false), true, p));
    EXPECT_TRUE(fail.Triggered());
    EXPECT_EQ(nullptr, e.typeState(1).history);
    EXPECT_EQ(-3, e.GetResult(1, r)) << n;
  }
  EXPECT_EQ(0, e.SetConfig(Config(1, true, false), true, p));
  EXPECT_EQ(0, e.GetResult(1, r));
  EXPECT_NE(nullptr, e.typeState(1).history);
  EXPECT_EQ(0, e.SetConfig(Config(1, true, false), false, p));  // disabling releases it
  EXPECT_EQ(nullptr, e.typeState(1).history);
  EXPECT_EQ(0, e.SetConfig(Config(1, true, false), true, p));
  EXPECT_EQ(0, e.Finalize());
  EXPECT_EQ(-1, e.GetResult(1, r));

  // Library creation failing: every operation but Initialize and Finalize gives -1.
  DMSetRecognitionFactoryForTesting(FakeLib::Fail);
  DMActivityAnalysisImpl f;
  EXPECT_EQ(0, f.Initialize());
  EXPECT_EQ(-1, f.SetConfig(Config(0, false, false), true, p));
  EXPECT_EQ(-1, f.PushSensor(&s));
  EXPECT_EQ(-1, f.GetVersion(&v));
  EXPECT_EQ(0, f.Finalize());

  DMActivityAnalysisInterface* made = reinterpret_cast<DMActivityAnalysisInterface*>(1);
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(-1, DMActivityAnalysisInterface::createInstance(&made));
  }
  EXPECT_EQ(nullptr, made);
}

// With the real library and detector: nothing recognised yet gives the initial code.
TEST(Engine, RealLibraryStartsAtTheInitialCode) {
  DMActivityAnalysisImpl e;
  ASSERT_EQ(0, e.Initialize());
  _DMParam p;
  ASSERT_EQ(0, e.SetConfig(Config(0, true, true), true, p));
  _DMSensor s{10.0, {0, 0, 9.81f}, {0, 0, 0}, 1000};
  EXPECT_EQ(1, e.PushSensor(&s));
  _DMResult r{};
  ASSERT_EQ(0, e.GetResult(0, r));
  EXPECT_EQ(kDMInitialActivity, r.activity);
  EXPECT_EQ(0, r.steps);
  EXPECT_EQ(0, r.type);
  EXPECT_DOUBLE_EQ(2.0, r.timestamp);
  e.Finalize();
}

}  // namespace
