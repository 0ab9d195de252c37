// The print switch (CFG_MSLA_PRINT_LEVEL) and the binary error log (CFG_MSLA_LOG_FILENAME).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gtest/gtest.h"
#include "platform/log_capture.h"
#include "stillfile/msla_print.h"
#include "stillfile/msld_base.h"
#include "stillfile/tests/fixtures.h"

namespace {

using MSL::MSLA_Log;
using MSL::MSLA_Print;

// The print level is cached, as the read-once test shows, so teardown unsets the variable and
// resets the cache to leave no level behind for the next test.
class PrintLevel : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("CFG_MSLA_PRINT_LEVEL");
    MSLA_Print::ResetForTest();
  }
};

TEST_F(PrintLevel, SettingDecidesWhichLevelsReachTheLog) {
  // Expected visibility per setting: error lines show at 0 and 1, debug lines only at 1, and
  // unset, 2 or -1 print nothing.
  struct Case {
    const char* value;  // null: unset
    bool error;
    bool debug;
  } cases[] = {{nullptr, false, false}, {"0", true, false}, {"1", true, true}, {"2", false, false},
               {"-1", false, false},    {"x", true, false}};  // atoi("x") is 0
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      setenv("CFG_MSLA_PRINT_LEVEL", c.value, 1);
    } else {
      unsetenv("CFG_MSLA_PRINT_LEVEL");
    }
    // Reset after changing the variable, because the level is read only once.
    MSLA_Print::ResetForTest();
    // The capture starts before base is built so the constructor line is caught.
    platform::LogCapture capture;
    MSL::MSLD_Base base;  // prints its constructor line at level 1
    MSL::UInt32 offset, size;
    const MSL::UInt8 three[3] = {0xFF, 0xD8, 0xFF};
    // Three bytes are too few for GetAppMarker, which reports an invalid argument at error level.
    base.GetAppMarker(three, 3, &MSL::MSLD_Base::appOneSegStatTbl, true, false, &offset, &size);
    MSLA_Print::Print(MSLA_Print::PL_TRACE, "trace line");
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(capture.Contains("XqrLib", "GetAppMarker error: invalid arg\r\n"), c.error);
    EXPECT_EQ(capture.Contains("XqrLib", "MSL::MSLD_Base::MSLD_Base()"), c.debug);
    // The prefix prints the low 32 bits of the reporting object's address.
    char ctor[64];
    std::snprintf(ctor, sizeof(ctor), "[MSL][0x%08X]: MSL::MSLD_Base::MSLD_Base()\r\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&base) & 0xFFFFFFFFu));
    EXPECT_EQ(capture.Contains("XqrLib", ctor), c.debug);
    // Trace output appears at none of the tested levels.
    EXPECT_FALSE(capture.Contains("XqrLib", "trace line"));
    for (const auto& line : capture.Lines()) {
      EXPECT_EQ(line.tag, "XqrLib");
      EXPECT_EQ(line.text.rfind("[MSL][0x", 0), 0u) << line.text;
    }
  }
}

TEST_F(PrintLevel, SettingIsReadOnceAndCallerTextIsNotAFormat) {
  setenv("CFG_MSLA_PRINT_LEVEL", "0", 1);
  MSLA_Print::ResetForTest();
  platform::LogCapture capture;
  // The text %n%n%s is passed as the argument of %s, so it must appear literally in the log.
  MSLA_Print::Print(MSLA_Print::PL_ERROR, "%s", "%n%n%s");
  unsetenv("CFG_MSLA_PRINT_LEVEL");
  // Printed although the variable is gone, because the cached level 0 is kept until a reset.
  MSLA_Print::Print(MSLA_Print::PL_ERROR, "still printed");
  EXPECT_TRUE(capture.Contains("XqrLib", "%n%n%s"));
  EXPECT_TRUE(capture.Contains("XqrLib", "still printed"));
}

TEST(BinaryLog, FailedScanAppendsTwelveByteRecord) {
  std::string path = stillfile_test::TempPath("msla.log");
  setenv("CFG_MSLA_LOG_FILENAME", path.c_str(), 1);
  // Reset after setting the variable so the log picks up the new file name.
  MSLA_Log::ResetForTest();
  {
    MSL::MSLD_Base base;
    MSL::UInt32 offset, size;
    const MSL::UInt8 three[3] = {0xFF, 0xD8, 0xFF};
    // First record: a bad-argument failure whose third word is the length 3.
    EXPECT_EQ(base.GetAppMarker(three, 3, &MSL::MSLD_Base::appOneSegStatTbl, false, false, &offset, &size), -1);
    // Starts with FF D9 instead of the SOI marker FF D8, giving the format-error record.
    const MSL::UInt8 bad[8] = {0xFF, 0xD9, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(base.GetAppMarker(bad, 8, &MSL::MSLD_Base::appOneSegStatTbl, true, false, &offset, &size), -1);
  }
  unsetenv("CFG_MSLA_LOG_FILENAME");
  MSLA_Log::ResetForTest();  // closes (and so flushes) the stream
  stillfile_test::Bytes log = stillfile_test::ReadFile(path);
  // Two failed scans, 12 bytes each.
  ASSERT_EQ(log.size(), 24u);
  MSL::UInt32 rec[6];
  // Copying into UInt32s reads the words of both records in host byte order.
  std::memcpy(rec, log.data(), 24);
  EXPECT_EQ(rec[0], 0u);  // bad argument
  EXPECT_NE(rec[1], 0u);  // the reporting source line
  EXPECT_EQ(rec[2], 3u);  // the length
  EXPECT_EQ(rec[3], 2u);  // format error: not SOI
}

TEST(BinaryLog, WithoutVariableNothingIsWritten) {
  unsetenv("CFG_MSLA_LOG_FILENAME");
  MSLA_Log::ResetForTest();
  // With no file name DumpLog still returns EC_OK and writes nowhere.
  EXPECT_EQ(MSLA_Log::DumpLog(MSLA_Log::LL_ERROR, 2, 1, 1), MSL::EC_OK);
}

}  // namespace
