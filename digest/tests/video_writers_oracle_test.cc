// The two kvmf writers agree byte for byte on the video fixtures, whatever the
// timelines' rate and scale, in both file versions: the C++ test writer here, the
// independent Python writer (tools/kvmf/kvmf_write.py) from the same description.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "digest/tests/video_fixture.h"

namespace {

TEST(VideoKvmfWriters, AgreeOnRateAndScale) {
  const struct {
    uint32_t rate, scale;
    bool v11;
  } cases[] = {{1, 1, false}, {30000, 1001, false}, {90000, 1, true}, {25, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.scale << " v11 " << c.v11);
    digest_test::VideoSpec s;
    s.SetSeconds(5);
    s.rate = c.rate;
    s.scale = c.scale;
    s.v11 = c.v11;
    s.seconds[1].faces = {{10, 20, 30, 40}, {50, 60, 70, 80}};
    s.seconds[2].palette = {{1, 2, 3, 4}, {5, 6, 7, 0}};
    s.intervals[10] = {{0.5, 2.25}};
    s.intervals[1] = {{3, 1}};
    std::string json;
    const std::vector<uint8_t> bytes = digest_test::MakeVideoKvmf(s, &json);
    char dir[] = "/tmp/digest_writers_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string desc = std::string(dir) + "/d.json", out = std::string(dir) + "/o.kvmf";
    std::ofstream(desc) << json;
    const std::string cmd = "/usr/bin/python3 " PROJECT_SOURCE_ROOT "/tools/kvmf/kvmf_write.py " + desc + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> python = kvmftest::ReadFile(out);
    EXPECT_EQ(python, bytes);
    std::system((std::string("rm -rf ") + dir).c_str());
  }
}

}  // namespace
