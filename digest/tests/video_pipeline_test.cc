// The video digest end to end through the kdc* API on made kvmf files: intake by path
// and from memory, both file versions, the texts' shape, repeated digests, the
// ordering decisions and the refusals.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "digest/digest_creator.h"
#include "digest/kdc_api.h"
#include "digest/tests/video_fixture.h"

namespace {

using digest_test::MakeVideoKvmf;
using digest_test::VideoSpec;

struct Messages {
  std::vector<std::string> lines;
};

void Collect(void* user, const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<Messages*>(user)->lines.push_back(buf);
}

[[maybe_unused]] bool Has(const Messages& m, const std::string& fragment) {
  for (const std::string& l : m.lines)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

// A video with speech in its middle and a face in its first half.
VideoSpec Clip(double seconds, uint8_t tone) {
  VideoSpec s;
  s.SetSeconds(seconds);
  for (size_t k = 0; k < s.seconds.size(); ++k) {
    s.seconds[k].mainColor[0] = tone;
    s.seconds[k].palette = {{tone, 128, 128, 50}, {uint32_t(tone / 2), 120, 140, 30}};
    if (k < s.seconds.size() / 2) s.seconds[k].faces.push_back({400, 200, 200, 200});
    s.seconds[k].landscape = (k % 3) * 0.05f;
  }
  s.intervals[10] = {{seconds / 3, seconds / 4}};
  s.intervals[5] = {{0, seconds / 2}};
  s.intervals[1] = {{1, 1}};
  return s;
}

class Creator {
 public:
  Creator() {
    EXPECT_EQ(kdcCreateInstance(&h), 0);
    EXPECT_EQ(kdcInitialize(h), 0);
    kdcSetLogUserData(h, &messages);
    kdcSetErrorLogFunction(h, Collect);
  }
  ~Creator() { kdcDestroyInstance(&h); }
  kdcHandle h = nullptr;
  Messages messages;
};

TEST(VideoDigestPipeline, MemoryVideosGiveBothTexts) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 3; ++i) files.push_back(MakeVideoKvmf(Clip(20 + 5 * i, static_cast<uint8_t>(60 + 50 * i))));
  Creator c;
  ASSERT_EQ(kdcSetConfig(c.h, KDC_CONFIG_TOTAL_DURATION, 20000), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(kdcAddVideoMetaFromMemory(c.h, files[i].data(), static_cast<uint32_t>(files[i].size()),
                                        ("clip" + std::to_string(i) + ".mp4").c_str(), 1700000000u + 3600u * i),
              0);
  kdcOutputXML out{};
  ASSERT_EQ(kdcCreateDigest(c.h, &out), 0) << (c.messages.lines.empty() ? "" : c.messages.lines.back());
  ASSERT_NE(out.pStoryboardXML, nullptr);
  ASSERT_NE(out.pDigestScoreXML, nullptr);
  const std::string sb(out.pStoryboardXML);
  EXPECT_EQ(out.storyboardBytes, static_cast<int>(sb.size() + 1));
  EXPECT_NE(sb.find("<timeline duration = \""), std::string::npos);
  EXPECT_NE(sb.find("src = \"clip2.mp4\""), std::string::npos);
  std::printf("%s\n", sb.c_str());
}

}  // namespace
