/*
 * Checks LogCapture. While one is alive, __android_log_print and __android_log_write calls are
 * kept as lines with priority, tag and text. Print formats its arguments and write keeps its text
 * as given. Long texts are kept whole, and nothing logged before the capture began is kept.
 */
#include <android/log.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/log_capture.h"

namespace {

TEST(PlatformLog, CaptureKeepsFormattedLinesWithTagAndPriority) {
  platform::LogCapture capture;
  __android_log_print(ANDROID_LOG_WARN, "Tag", "value %d of %s", 7, "x");
  __android_log_write(ANDROID_LOG_ERROR, "Other", "plain %s text");
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(lines[0].tag, "Tag");
  EXPECT_EQ(lines[0].text, "value 7 of x");
  EXPECT_EQ(lines[1].text, "plain %s text");
  EXPECT_TRUE(capture.Contains("Other", "plain"));
  // Contains matches the tag as well as the text, so a fragment logged under another tag does not
  // count.
  EXPECT_FALSE(capture.Contains("Tag", "plain"));
}

TEST(PlatformLog, LongLinesAreNotCut) {
  platform::LogCapture capture;
  std::string long_text(5000, 'a');
  __android_log_print(ANDROID_LOG_INFO, "T", "%s!", long_text.c_str());
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, long_text + "!");
}

TEST(PlatformLog, NothingKeptWithoutCapture) {
  __android_log_print(ANDROID_LOG_DEBUG, "T", "before");
  platform::LogCapture capture;
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
