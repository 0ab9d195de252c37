// Device-carrying detection against an independent numpy model of the per-second
// statistics (carrying_model.py), sample by sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "activity/service/device_carrying_detection.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

struct Detector {
  DeviceCarryingDetectionImpl d;
  Detector() {
    _DCDConfig c = kDCDDefaultConfig;
    EXPECT_EQ(0, d.Initialize(&c));
  }
  int result(int delay) {
    _DCDResult r{-7};
    d.GetResult(r, delay);
    return r.state;
  }
};

// The per-second statistics against an independent numpy model: every sample's state
// and the look-back for delays 8 and 60.
TEST(CarryingOracle, MatchesNumpyModel) {
  std::mt19937 rng(38);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<_DCDSensor> in;
  double t = 1000.0;
  // Phases of different motion amplitude, with a gap and a backward step.
  const float amps[] = {0.0f, 0.01f, 0.3f, 0.02f, 0.0f, 1.0f, 0.005f};
  for (int phase = 0; phase < 7; ++phase) {
    for (int k = 0; k < 16 * 70; ++k) {
      const float a = amps[phase];
      in.push_back(_DCDSensor{t, 0.3f + a * noise(rng), -0.2f + a * noise(rng), 9.81f + a * noise(rng)});
      t += 1.0 / 16 + 0.002 * (noise(rng) > 2.0f ? 1 : 0);
    }
    if (phase == 2) t += 0.7;   // gap: reset
    if (phase == 4) t -= 0.25;  // backwards
  }
  const platform_testing::ScopedTempDir temp("carrying_oracle");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  const std::string csv = dir + "/carrying_in.csv", out = dir + "/carrying_out.txt";
  {  // hex floats: the model reads exactly the values the detector gets
    std::ofstream f(csv);
    for (const _DCDSensor& s : in) {
      char line[160];
      std::snprintf(line, sizeof line, "%a,%a,%a,%a\n", s.time, s.x, s.y, s.z);
      f << line;
    }
  }
  const std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT +
                          "/activity/service/tests/carrying_model.py " + csv + " > " + out;
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::ifstream f(out);
  Detector det;
  size_t i = 0, carried = 0, still = 0;
  std::string line;
  while (std::getline(f, line)) {
    ASSERT_LT(i, in.size());
    int state, r8, r60;
    float var[3];
    ASSERT_EQ(6, std::sscanf(line.c_str(), "%d %d %d %a %a %a", &state, &r8, &r60, &var[0], &var[1], &var[2]));
    det.d.PushSensor(&in[i]);
    for (int a = 0; a < 3; ++a) ASSERT_EQ(var[a], det.d.lastVariances()[a]) << "sample " << i << " axis " << a;
    ASSERT_EQ(state, det.d.currentState()) << "sample " << i;
    ASSERT_EQ(r8, det.result(8)) << "sample " << i;
    ASSERT_EQ(r60, det.result(60)) << "sample " << i;
    carried += state == 1;
    still += state == 2;
    ++i;
  }
  EXPECT_EQ(in.size(), i);
  EXPECT_GT(carried, 500u);
  EXPECT_GT(still, 500u);
}

}  // namespace
