// The asynchronous front end on the Java-fed road (and its guards on the native one):
// the change filter, the time base, latched values, gaps, results per type, locks,
// re-entry from the callback and storage failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "activity/service/dm_activity_analysis_async.h"
#include "activity/service/tests/fakes.h"
#include "platform/alloc.h"
#include "platform/sensor_hub.h"

namespace {

using dm_test::FakeCarrying;
using dm_test::FakeLib;
using dm_test::UseFakes;

std::int32_t Code(int state, int detail, int number) {
  return 0x20000000 + state * (1 << 22) + detail * (1 << 8) + number;
}

TEST(ResultFilter, DeliversOnlyChangesThatMatter) {
  struct Step {
    std::int32_t code;
    int delivered;
  };
  const std::vector<std::vector<Step> > sequences = {
      {{Code(0, 15, 0), 0}, {Code(0, 15, 4), 1}},
      {{Code(0, 15, 4), 1}, {Code(0, 2, 4), 0}},
      {{Code(0, 15, 15), 1}, {Code(0, 2, 15), 1}, {Code(0, 15, 16), 1}},
      {{Code(2, 15, 63), 1}, {Code(2, 15, 0), 0}, {Code(1, 15, 0), 1}, {Code(1, 1, 0), 1}},
      {{Code(0, 15, 4), 1}, {Code(0, 15, 0), 1}, {Code(0, 15, 0), 0}, {Code(0, 2, 0), 1}},
      {{Code(0, 15, 9), 1}, {Code(3, 15, 9), 1}, {Code(3, 15, 10), 0}},
      // Top nibble other than 2: never delivered, the filter unchanged.
      {{0x30000F04, 0}, {0x00000004, 0}, {static_cast<std::int32_t>(0xA0000F04), 0}, {Code(0, 15, 4), 1}},
  };
  for (size_t i = 0; i < sequences.size(); ++i) {
    DMActivityAnalysisCallbackUtil f;
    for (const Step& s : sequences[i]) {
      const std::int32_t before = f.lastCode;
      EXPECT_EQ(s.delivered, f.callback(s.code)) << "sequence " << i << " code " << std::hex << s.code;
      EXPECT_EQ(s.delivered ? s.code : before, f.lastCode);
    }
  }
}

// The rules of callback_version2 one by one, each at the codes on either side of it.
TEST(ResultFilter, EveryRuleOfTheChangeTest) {
  struct Case {
    std::int32_t code, last;
    bool delivered;
    int changed;
  } cases[] = {
      // 1. the same code; 2. the initial code before anything was delivered.
      {Code(1, 2, 4), Code(1, 2, 4), true, 0},
      {kDMInitialActivity, Code(0, 2, 4), false, 0},
      {kDMInitialActivity, Code(0, 2, 4), true, 1},
      {Code(0, 15, 1), kDMInitialActivity, false, 1},
      // 3. carrying states differ (also towards and from 2 and 3).
      {Code(1, 15, 4), Code(0, 15, 4), true, 1},
      {Code(2, 15, 63), Code(1, 15, 4), false, 1},
      {Code(1, 15, 4), Code(3, 15, 4), true, 1},
      // 4. not carried (2 or 3): neither activity nor detail counts.
      {Code(2, 15, 0), Code(2, 15, 63), true, 0},
      {Code(3, 2, 9), Code(3, 15, 10), true, 0},
      {Code(2, 1, 16), Code(2, 2, 16), true, 0},
      // 5. activity numbers differ (bits 0-5 only).
      {Code(1, 15, 5), Code(1, 15, 4), true, 1},
      {Code(0, 2, 63), Code(0, 2, 62), true, 1},
      {Code(1, 15, 32), Code(1, 15, 0), true, 1},   // all six bits count
      {Code(0, 15, 48), Code(0, 15, 16), true, 1},
      // 6. activity 0, 15 or 16: the detail decides.
      {Code(0, 1, 16), Code(0, 0, 16), true, 1},
      {Code(0, 1, 15), Code(0, 0, 15), true, 1},
      {Code(0, 1, 0), Code(0, 0, 0), true, 1},
      {Code(1, 15, 16), Code(1, 2, 16), false, 1},
      {Code(0, 8, 0), Code(0, 0, 0), true, 1},  // all four detail bits count
      // 7. any other activity number: a detail change alone is not reported.
      {Code(0, 1, 14), Code(0, 0, 14), true, 0},
      {Code(0, 1, 17), Code(0, 0, 17), true, 0},
      {Code(0, 1, 1), Code(0, 0, 1), true, 0},
      {Code(1, 1, 4), Code(1, 15, 4), true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.changed, DMActivityAnalysisCallbackUtil::callback_version2(c.code, c.last, c.delivered))
        << std::hex << c.code << " after " << c.last << " delivered " << c.delivered;
}

struct Delivery {
  int type;
  std::int32_t code;
  std::int64_t steps;
  std::thread::id thread;
};

double FixedClock() { return 1000.0; }

struct FrontEnd {
  UseFakes fakes;
  std::unique_ptr<DMActivityAnalysisAsyncImpl> fe{new DMActivityAnalysisAsyncImpl()};
  std::vector<Delivery> got;
  std::function<void(_DMResult&)> hook;
  static void Callback(void* user, _DMResult& r) {
    FrontEnd* self = static_cast<FrontEnd*>(user);
    self->got.push_back(Delivery{r.type, r.activity, r.steps, std::this_thread::get_id()});
    if (self->hook) self->hook(r);
  }
  explicit FrontEnd(bool fast = true, bool precise = false) {
    DMSetWallClockForTesting(FixedClock);
    EXPECT_EQ(0, fe->Initialize(Callback, this));
    _DMParam p;
    for (int type = 0; type < 2; ++type) {
      if (type == 0 ? fast : precise) {
        EXPECT_EQ(0, fe->SetConfig(_DMConfig{type, false, false, true, true, true}, true, p, false));
      }
    }
  }
  ~FrontEnd() {
    fe.reset();
    DMSetWallClockForTesting(nullptr);
  }
  FakeLib& lib() { return *FakeLib::last; }
  int push(int type, std::int64_t ts, float a = 0.0f, float b = 0.0f, float c = 9.8f) {
    _DMSensorEvent e{};
    e.timestamp = ts;
    e.type = type;
    e.values[0] = a;
    e.values[1] = b;
    e.values[2] = c;
    return fe->PushSensor(e);
  }
  // Accelerometer events at 50 Hz for `seconds`, from `from` seconds (stamps in ns).
  void accel(double from, double seconds) {
    for (int k = 0; k < static_cast<int>(seconds * 50); ++k)
      push(1, static_cast<std::int64_t>(std::llround((from + k * 0.02) * 1e9)));
  }
};

TEST(FrontEnd, TimeBaseFromTheFirstNonZeroStamp) {
  struct Case {
    std::int64_t first;     // stamp of the first event (0 is dropped)
    std::int64_t base;      // stamp the 50 Hz events count from
  } cases[] = {{0, 5000000000LL}, {5000000000LL, 5000000000LL},
               // Stamps that wrap past the int64 range keep counting forward.
               {INT64_MAX - 30000000LL, INT64_MAX - 30000000LL}};
  std::vector<double> reference;
  for (const Case& c : cases) {
    FrontEnd en;
    if (c.first == 0) {
      EXPECT_EQ(0, en.push(1, 0));
    }
    for (int k = 0; k < 300; ++k) {
      const std::int64_t ts = static_cast<std::int64_t>(static_cast<std::uint64_t>(c.base) + k * 20000000ULL);
      en.push(1, ts);
    }
    ASSERT_FALSE(en.lib().pushTimes.empty());
    EXPECT_GE(en.lib().pushTimes.front(), 1000.0);
    EXPECT_LE(en.lib().pushTimes.back(), 1000.0 + 300 * 0.02 + 0.1);
    if (reference.empty()) {
      reference = en.lib().pushTimes;
    } else {
      EXPECT_EQ(reference, en.lib().pushTimes);
    }
  }
}

TEST(FrontEnd, LatchedPressureAndZeroGyroscope) {
  FrontEnd en;
  EXPECT_EQ(0, en.push(6, 1000000000LL, 1013.25f));  // sets the time base, no sample
  EXPECT_EQ(0, en.push(4, 1001000000LL, 0.5f, 0.5f, 0.5f));
  EXPECT_TRUE(en.lib().pushTimes.empty());
  for (int k = 0; k < 800; ++k) {
    if (k == 200) en.push(6, 1000000000LL + k * 20000000LL, 990.0f);
    en.push(4, 1000000000LL + k * 20000000LL + 1000, 1.0f, 2.0f, 3.0f);
    en.push(1, 1000000000LL + k * 20000000LL + 2000);
  }
  ASSERT_GT(en.lib().atmoSeen.size(), 50u);
  // The resampler brings the latched pressure through its filters (their gain is
  // within a few tenths of a percent of 1): the newest value rules, the first is gone.
  double mean = 0.0;
  const size_t n = en.lib().atmoSeen.size();
  for (size_t i = n - 100; i < n; ++i) mean += en.lib().atmoSeen[i] / 100.0;
  EXPECT_NEAR(990.0, mean, 2.5);
  for (float g : en.lib().gyroSeen) ASSERT_EQ(0.0f, g);
}

TEST(FrontEnd, ResultsPerTypeAndRearmAfterAGap) {
  FrontEnd en(true, true);
  en.lib().stat.stat[4] = 0;  // code (0, 2, 4) from now on
  en.accel(10.0, 5.0);
  ASSERT_EQ(2u, en.got.size());
  EXPECT_EQ(0, en.got[0].type);
  EXPECT_EQ(1, en.got[1].type);
  EXPECT_EQ(Code(0, 2, 4), en.got[0].code);
  EXPECT_EQ(std::this_thread::get_id(), en.got[0].thread);

  // A 2 s gap resets the engine: the filters are re-armed, so the initial code right
  // after it is not delivered, the next different one is.
  en.lib().stat.stat[4] = 1;
  en.got.clear();
  const size_t resets = en.lib().resets;
  en.accel(17.0, 5.0);
  EXPECT_GT(en.lib().resets, resets);
  EXPECT_TRUE(en.got.empty());
  en.lib().stat.stat[9] = 0;
  en.accel(22.0, 1.0);
  ASSERT_EQ(2u, en.got.size());
  EXPECT_EQ(Code(0, 2, 9), en.got[1].code);

  // Without a gap the way back to the initial code is a change.
  en.got.clear();
  en.lib().stat.stat[9] = 1;
  en.accel(23.0, 1.0);
  ASSERT_EQ(2u, en.got.size());
  EXPECT_EQ(kDMInitialActivity, en.got[0].code);
}

TEST(FrontEnd, FastFailureSkipsPrecise) {
  FrontEnd en(false, true);
  _DMParam p;
  {
    platform::ScopedAllocationFailure fail(0);  // Fast's step history
    ASSERT_EQ(0, en.fe->SetConfig(_DMConfig{0, true, false, true, false, false}, true, p, false));
  }
  en.lib().stat.stat[4] = 0;
  en.accel(10.0, 5.0);
  EXPECT_TRUE(en.got.empty());
  ASSERT_EQ(0, en.fe->SetConfig(_DMConfig{0, true, false, true, false, false}, true, p, false));
  en.accel(15.0, 1.0);
  EXPECT_EQ(2u, en.got.size());
}

TEST(FrontEnd, ErrorsAndRoadsExcludeEachOther) {
  UseFakes fakes;
  DMActivityAnalysisAsyncImpl fe;
  _DMParam p{};
  _DMSensorEvent e{};
  int v = 3;
  EXPECT_EQ(-1, fe.SetConfig(_DMConfig{0, false, false, true, false, false}, true, p, false));
  EXPECT_EQ(-1, fe.PushSensor(e));
  EXPECT_EQ(-1, fe.StartSensor(1));
  EXPECT_EQ(-1, fe.StopSensor());
  EXPECT_EQ(-1, fe.GetVersion(&v));
  EXPECT_EQ(0, fe.Debug());
  ASSERT_EQ(0, fe.Initialize(nullptr, nullptr));
  EXPECT_EQ(0, fe.GetVersion(&v));
  EXPECT_EQ(1011623, v);
  EXPECT_EQ(-3, fe.StartSensor(1));
  EXPECT_EQ(-3, fe.StopSensor());
  // Native road configured: PushSensor refused; StartSensor(-1) refused before locking.
  platform::SensorHub::Configure(platform::HubConfig());
  ASSERT_EQ(0, fe.SetConfig(_DMConfig{0, false, false, true, false, false}, true, p, true));
  EXPECT_TRUE(fe.hasSensorService());
  EXPECT_EQ(-3, fe.PushSensor(e));
  ASSERT_TRUE(fe.lockForTesting()->Lock());
  EXPECT_EQ(-2, fe.StartSensor(-1));
  ASSERT_TRUE(fe.lockForTesting()->Unlock());
  // Listening: SetConfig answers -2 and keeps the service, even when disabling.
  ASSERT_EQ(0, fe.StartSensor(1));
  EXPECT_EQ(1, fe.listenerCount());
  _DMParam untouched{};
  EXPECT_EQ(-2, fe.SetConfig(_DMConfig{0, false, false, true, false, false}, false, untouched, true));
  EXPECT_TRUE(fe.hasSensorService());
  EXPECT_FALSE(untouched.info[0].enable);  // no report
  // A lock that gives up: -1 from the three locked operations.
  const unsigned delay = ksm_SetMutexRetryDelayForTesting(1000);
  ASSERT_TRUE(fe.lockForTesting()->Lock());
  EXPECT_EQ(-1, fe.SetConfig(_DMConfig{0, false, false, true, false, false}, true, p, true));
  EXPECT_EQ(-1, fe.StartSensor(1));
  EXPECT_EQ(-1, fe.StopSensor());
  ASSERT_TRUE(fe.lockForTesting()->Unlock());
  ksm_SetMutexRetryDelayForTesting(delay);
  EXPECT_EQ(1, fe.listenerCount());
  // The service goes with Finalize: after a new Initialize nothing is refused for good.
  EXPECT_EQ(0, fe.Finalize());
  EXPECT_EQ(0, fe.listenerCount());
  ASSERT_EQ(0, fe.Initialize(nullptr, nullptr));
  EXPECT_EQ(0, fe.SetConfig(_DMConfig{0, false, false, true, false, false}, true, p, false));
  EXPECT_TRUE(p.info[0].enable);
  EXPECT_EQ(0, fe.PushSensor(e));
}

TEST(FrontEnd, MissingSensorTypesAreNotConfigured) {
  UseFakes fakes;
  platform::HubConfig hub;
  hub.types = {1, 6};
  platform::SensorHub::Configure(hub);
  DMActivityAnalysisAsyncImpl fe;
  ASSERT_EQ(0, fe.Initialize(nullptr, nullptr));
  _DMParam p{};
  ASSERT_EQ(0, fe.SetConfig(_DMConfig{1, false, false, true, true, true}, true, p, true));
  EXPECT_TRUE(p.info[1].using_accel && p.info[1].using_atmo);
  EXPECT_FALSE(p.info[1].using_gyro);
  // Without native sensors the flags stay as asked.
  ASSERT_EQ(0, fe.SetConfig(_DMConfig{1, false, false, true, true, true}, false, p, false));
  EXPECT_FALSE(fe.hasSensorService());
  ASSERT_EQ(0, fe.SetConfig(_DMConfig{1, false, false, true, true, true}, true, p, false));
  EXPECT_TRUE(p.info[1].using_gyro);
  platform::SensorHub::Configure(platform::HubConfig());
}

TEST(FrontEnd, ReentryFromTheCallback) {
  FrontEnd en;
  std::vector<int> answers;
  en.hook = [&](_DMResult&) {
    answers.push_back(en.fe->Finalize());
    answers.push_back(en.fe->StopSensor());
    answers.push_back(en.fe->Initialize(nullptr, nullptr));
    int v = 0;
    answers.push_back(en.fe->GetVersion(&v));
  };
  en.lib().stat.stat[4] = 0;
  en.accel(10.0, 5.0);
  ASSERT_EQ(1u, en.got.size());
  // Finalize and Initialize refuse, StopSensor has no service (-3), the engine lives on.
  EXPECT_EQ((std::vector<int>{-1, -3, -1, 0}), answers);
  en.lib().stat.stat[4] = 1;
  en.accel(15.0, 1.0);
  EXPECT_EQ(2u, en.got.size());
}

TEST(FrontEnd, StorageFailures) {
  UseFakes fakes;
  // The front end object, then its lock.
  for (long n = 0; n < 2; ++n) {
    DMActivityAnalysisAsyncInterface* made = reinterpret_cast<DMActivityAnalysisAsyncInterface*>(1);
    platform::ScopedAllocationFailure fail(n);
    EXPECT_EQ(-1, DMActivityAnalysisAsyncInterface::createInstance(&made));
    EXPECT_EQ(nullptr, made);
  }
  // Engine or resampler missing after Initialize: no engine means -1; no resampler
  // means accelerometer events end with -1.
  DMActivityAnalysisAsyncInterface* fe = nullptr;
  ASSERT_EQ(0, DMActivityAnalysisAsyncInterface::createInstance(&fe));
  _DMParam p{};
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(0, fe->Initialize(nullptr, nullptr));
  }
  EXPECT_EQ(-1, fe->SetConfig(_DMConfig{0, false, false, true, false, false}, true, p, false));
  const long before = platform::AllocationsSoFar();
  ASSERT_EQ(0, fe->Initialize(nullptr, nullptr));
  const long perInit = platform::AllocationsSoFar() - before;
  {
    platform::ScopedAllocationFailure fail(perInit - 1);
    fe->Initialize(nullptr, nullptr);
  }
  ASSERT_EQ(0, fe->SetConfig(_DMConfig{0, false, false, true, false, false}, true, p, false));
  _DMSensorEvent e{};
  e.type = 1;
  e.timestamp = 5;
  EXPECT_EQ(-1, fe->PushSensor(e));
  delete fe;
}

// The last registration (or unregistration) of a call decides its result; an earlier
// failure does not, and the count keeps the last non-negative answer.
TEST(FrontEnd, LastRegistrationDecidesTheResult) {
  struct Case {
    std::vector<int> present;  // sensor types present when starting and stopping
    int started, countAfterStart, stopped;
  } cases[] = {
      {{1, 4, 6}, 0, 3, 0},
      {{1, 6}, 0, 2, 0},   // the gyroscope fails in the middle
      {{1, 4}, -1, 2, -1},  // the barometer fails last
  };
  for (const Case& c : cases) {
    UseFakes fakes;
    platform::SensorHub::Configure(platform::HubConfig());
    DMActivityAnalysisAsyncImpl fe;
    ASSERT_EQ(0, fe.Initialize(nullptr, nullptr));
    _DMParam p{};
    ASSERT_EQ(0, fe.SetConfig(_DMConfig{1, false, false, true, true, true}, true, p, true));
    platform::HubConfig hub;
    hub.types = c.present;
    platform::SensorHub::Configure(hub);
    EXPECT_EQ(c.started, fe.StartSensor(1)) << c.present.size();
    EXPECT_EQ(c.countAfterStart, fe.listenerCount()) << c.present.size();
    EXPECT_EQ(c.stopped, fe.StopSensor()) << c.present.size();
    EXPECT_EQ(0, fe.listenerCount()) << c.present.size();
    EXPECT_EQ(0, fe.Finalize());
    platform::SensorHub::Configure(platform::HubConfig());
  }
}

// What PushSensor answers: 0 for a dropped first event and for gyroscope, pressure and
// other events; for an accelerometer event the code that ended the resampler loop
// (-11: no further sample ready).
TEST(FrontEnd, PushSensorAnswers) {
  FrontEnd en;
  EXPECT_EQ(0, en.push(1, 0));
  EXPECT_EQ(-11, en.push(1, 1000000000LL));
  EXPECT_EQ(0, en.push(4, 1010000000LL));
  EXPECT_EQ(0, en.push(6, 1020000000LL));
  EXPECT_EQ(0, en.push(5, 1030000000LL));
  EXPECT_EQ(-11, en.push(1, 1040000000LL));
  ASensorEvent e{};
  e.type = 1;
  EXPECT_EQ(0, DMActivityAnalysisAsyncImpl::onSensorChanged(nullptr, 5, en.fe.get()));
  EXPECT_EQ(0, DMActivityAnalysisAsyncImpl::onSensorChanged(&e, 5, nullptr));
}

}  // namespace
