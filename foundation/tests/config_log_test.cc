/*
 * Tests the config store and logger against exact expected values. A gtest fixture gives each test
 * a new temporary directory and an initialized YbcConfig, and lets the test write config text into
 * files there. After the test it unloads the store, finalizes it and deletes the directory. The
 * config tests load {module}, [section] and key=value lines and read values back by module,
 * section and key. The log tests load a [Log] section, call YbcLog::Start and check the level
 * filter and the console and file output line by line.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ybc_config.h"
#include "foundation/ybc_log.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// A scratch folder for one test, with helpers to write ybr.conf files into it.
class ConfigFiles : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern holds the created directory's path when the
  // call returns non-null.
  void SetUp() override {
    char pattern[] = "/tmp/ybc_config_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(YbcConfig::Initialize(), YBC_OK);
  }
  // The store is unloaded before Finalize so that no test's values reach the next test. rm -rf
  // also removes any log file the logger wrote into the directory.
  void TearDown() override {
    YbcConfig::UnloadConfig();
    YbcConfig::Finalize();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Binary mode writes the text byte for byte, so the carriage-return and no-final-newline cases
  // reach the parser unchanged. The temporary stream is flushed and closed at the end of the
  // statement, before the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Returns the whole file, or an empty string if it cannot be opened.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

using YbcConfigTest = ConfigFiles;
using YbcLogTest = ConfigFiles;

TEST_F(YbcConfigTest, QuotedAndUnquotedValues) {
  const std::string path = Write("ybr.conf",
                                 "# comment\r\n"
                                 "{Glimmet}\r\n"
                                 "[Log]\r\n"
                                 "UseFile=\"true\"\r\n"
                                 "Plain=true\n"
                                 "Count=42xyz\n"
                                 "Negative=-17\n"
                                 "Quotes=\"a\"b\"\n"
                                 "Lonely=\"abc\n"
                                 "Spaced = \"x\"\n"
                                 "Huge=99999999999\n"
                                 "TooLow=-2147483649\n"
                                 "Lowest=-2147483648\n"
                                 "=\"empty key\"\n"
                                 "EmptyValue=\n"
                                 "EmptyBeforeCr=\r\n"
                                 "Count=7\n"
                                 "[Sect]ion]\n"
                                 "K=1\n"
                                 "Last=\"no line feed\"");
  ASSERT_EQ(YbcConfig::LoadConfig(path), YBC_OK);
  EXPECT_EQ(YbcConfig::GetValueString("Glimmet", "Log", "UseFile", "false"), "true");  // CR removed
  // An unquoted value never enters the string map. Plain falls back to the default here, but it
  // reads as int 0 below.
  EXPECT_EQ(YbcConfig::GetValueString("Glimmet", "Log", "Plain", "false"), "false");
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Plain", -1), 0);
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Count", -1), 42);  // the first definition wins
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Negative", 0), -17);
  // The stored string is the text between the first and the last quote, so an inner quote is kept.
  EXPECT_EQ(YbcConfig::GetValueString("Glimmet", "Log", "Quotes", ""), "a\"b");
  // A single quote does not make a string, so "abc reads as int 0.
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Lonely", -1), 0);
  // The key keeps its trailing space. The value starts with a space rather than a quote, so it is
  // stored as int 0.
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Spaced ", -1), 0);  // nothing trimmed
  // Numbers outside the int range are dropped rather than wrapped.
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Huge", -1), -1);
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "TooLow", -1), -1);
  // Written as a subtraction because 2147483648 does not fit in an int literal. The lowest int
  // itself is kept.
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "Lowest", 0), -2147483647 - 1);
  EXPECT_EQ(YbcConfig::GetValueString("Glimmet", "Log", "", "none"), "none");
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "EmptyValue", -1), -1);
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Log", "EmptyBeforeCr", -1), -1);  // the CR goes first
  // The section name keeps its inner ']'.
  EXPECT_EQ(YbcConfig::GetValueInt("Glimmet", "Sect]ion", "K", -1), 1);
  // A last line without a line feed is kept.
  EXPECT_EQ(YbcConfig::GetValueString("Glimmet", "Sect]ion", "Last", ""), "no line feed");

  // GetEntryList appends to the vector and returns its new size. Here 9 = 1 existing name + 2
  // quoted keys (Quotes, UseFile) + 6 int keys (Count, Lonely, Lowest, Negative, Plain, "Spaced
  // "). Huge, TooLow and the empty values are not stored.
  std::vector<std::string> names{"already"};
  EXPECT_EQ(YbcConfig::GetEntryList("Glimmet", "Log", names), 9);
  EXPECT_EQ(names[1], "Quotes");   // string map first, in key order
  EXPECT_EQ(names[2], "UseFile");
  EXPECT_EQ(names[3], "Count");    // then the int map
  EXPECT_EQ(names[8], "Spaced ");

  ASSERT_EQ(YbcConfig::UnloadConfig(), YBC_OK);
  EXPECT_EQ(YbcConfig::GetValueString("Glimmet", "Log", "UseFile", "false"), "false");
}

// A=1 and B=2 come before any module line, so they are not stored.
TEST_F(YbcConfigTest, LinesBeforeModuleAndSectionAreDropped) {
  // Empty lines (with or without a carriage return) are skipped, not the end.
  const std::string path = Write("a.conf", "A=1\n[S]\nB=2\n{M}\n\nC=3\nx:y=6\n[T]\r\n\r\nD=4\n{N\nE=5\nQ=\"\"\n");
  ASSERT_EQ(YbcConfig::LoadConfig(path), YBC_OK);
  // [S] was set before {M}, so C lands in M:S.
  EXPECT_EQ(YbcConfig::GetValueInt("M", "S", "C", -1), 3);  // the section carries over
  EXPECT_EQ(YbcConfig::GetValueInt("M", "T", "D", -1), 4);
  EXPECT_EQ(YbcConfig::GetValueInt("M", "T", "E", -1), 5);   // "{N" without "}" is no module line
  EXPECT_EQ(YbcConfig::GetValueString("M", "T", "Q", "none"), "");  // two quotes: the empty text
  // A key holding a colon is stored, but listed under no section: its full key does
  // not end in "M:S:" plus a name without colons.
  EXPECT_EQ(YbcConfig::GetValueInt("M", "S", "x:y", -1), 6);
  std::vector<std::string> all;
  // Only C is listed, so the count is 1 (the vector started empty).
  EXPECT_EQ(YbcConfig::GetEntryList("M", "S", all), 1);
  EXPECT_EQ(all[0], "C");
}

// A failed LoadConfig also throws away what the previous successful load stored.
TEST_F(YbcConfigTest, OpenFailuresEmptyTheStore) {
  const std::string good = Write("good.conf", "{M}\n[S]\nK=\"v\"\n");
  ASSERT_EQ(YbcConfig::LoadConfig(good), YBC_OK);
  EXPECT_EQ(YbcConfig::LoadConfig(dir_), YBC_OPEN_FAILED);  // a directory
  EXPECT_EQ(YbcConfig::GetValueString("M", "S", "K", "gone"), "gone");
  ASSERT_EQ(YbcConfig::LoadConfig(good), YBC_OK);
  EXPECT_EQ(YbcConfig::LoadConfig(dir_ + "/missing.conf"), YBC_OPEN_FAILED);
  EXPECT_EQ(YbcConfig::GetValueString("M", "S", "K", "gone"), "gone");
}

TEST(YbcMutexTest, CreateFailuresAndRefCount) {
  YbcMutex mutex;
  // Lock before Create fails.
  EXPECT_EQ(mutex.Lock(), YBC_FAILED);
  {
    platform::ScopedAllocationFailure fail(0);
    // With allocation forced to fail, Create reports YBC_NO_MEMORY and leaves the mutex uncreated,
    // so the next Create can still succeed.
    EXPECT_EQ(mutex.Create(), YBC_NO_MEMORY);
  }
  ASSERT_EQ(mutex.Create(), YBC_OK);
  EXPECT_EQ(mutex.Lock(), YBC_OK);
  EXPECT_EQ(mutex.Lock(), YBC_OK);  // recursive
  mutex.Unlock();
  mutex.Unlock();
  // Two Deletes after one Create are accepted, and the mutex ends up not created.
  mutex.Delete();
  mutex.Delete();
  EXPECT_FALSE(mutex.IsCreated());

  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(YbcConfig::Initialize(), YBC_NO_MEMORY);
  }
  // Initialize may be called repeatedly, and every Finalize returns YBC_OK.
  EXPECT_EQ(YbcConfig::Initialize(), YBC_OK);
  EXPECT_EQ(YbcConfig::Initialize(), YBC_OK);
  EXPECT_EQ(YbcConfig::Finalize(), YBC_OK);
  EXPECT_EQ(YbcConfig::Finalize(), YBC_OK);
  EXPECT_EQ(YbcConfig::Finalize(), YBC_OK);  // unmatched: nothing
}

TEST_F(YbcLogTest, LevelsFilterAndSinksReceiveTheKeptLines) {
  const std::string logPath = dir_ + "/analysis.log";
  const std::string path = Write("ybr.conf",
                                 "{Glimmet}\n[Log]\nUsePrintf=\"true\"\nUseFile=\"true\"\nLogFile=\"" + logPath +
                                     "\"\nLevel.Glimmet=\"WARN\"\nLevel.Face.Parts=\"PRINT\"\nLevel.Unquoted=ERROR\n"
                                     "Level.=\"PRINT\"\nLevelX.Other=\"PRINT\"\nLevel.Bad=\"DEBUG\"\n");
  ASSERT_EQ(YbcConfig::LoadConfig(path), YBC_OK);
  ASSERT_EQ(YbcLog::Start("Glimmet"), YBC_OK);

  // Level.Glimmet="WARN" keeps ERROR and WARN but drops PRINT, so the order is PRINT < WARN <
  // ERROR.
  EXPECT_TRUE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_ERROR));
  EXPECT_TRUE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_WARN));
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_PRINT));
  EXPECT_TRUE(YbcLog::ShouldDisplay("Glimmet", "Face.Parts", YBCLOG_LEVEL_PRINT));
  // Only quoted level names count: Unquoted=ERROR is an int entry and gives no level. An empty
  // name, the LevelX prefix and the unknown name DEBUG give none either.
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "Unquoted", YBCLOG_LEVEL_ERROR));
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "", YBCLOG_LEVEL_ERROR));
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "Other", YBCLOG_LEVEL_ERROR));
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "Bad", YBCLOG_LEVEL_ERROR));

  // The caller's pattern: ask, then log. Format directives in the arguments stay text.
  ::testing::internal::CaptureStdout();
  const YBCLOG_LEVEL levels[] = {YBCLOG_LEVEL_PRINT, YBCLOG_LEVEL_WARN, YBCLOG_LEVEL_ERROR};
  for (YBCLOG_LEVEL level : levels) {
    if (YbcLog::ShouldDisplay("Glimmet", "Glimmet", level)) {
      // Only WARN and ERROR pass the check. Their console lines show the level letter,
      // [module][category] and the file's base name with the line number.
      YbcLog::Log("/src/photo/analyze.cc", 12, "Glimmet", "Glimmet", level, "%s(%d): level %d %s\n", "analyze.cc",
                  12, static_cast<int>(level), "%n%s");
    }
  }
  // On the console a PRINT line has no prefix. The file copy below does have one.
  YbcLog::Log("/src/a.cc", 3, "Glimmet", "Face.Parts", YBCLOG_LEVEL_PRINT, "plain %d%s\n", 5, " %n%s");
  // With a null category, neither the module nor the category is shown. A name with no slash or
  // backslash gives no [file:line] either.
  YbcLog::Log("noslash.cc", 3, "Glimmet", nullptr, YBCLOG_LEVEL_ERROR, "bare\n");
  // Written although there is no Level.C entry: Log does not filter, which is why callers ask
  // ShouldDisplay first. A level outside the known ones shows as {?}.
  YbcLog::Log(nullptr, 0, "Glimmet", "C", static_cast<YBCLOG_LEVEL>(7), "odd\n");
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console,
            "{w}[Glimmet][Glimmet][analyze.cc:12] analyze.cc(12): level 2 %n%s\n"
            "{e}[Glimmet][Glimmet][analyze.cc:12] analyze.cc(12): level 3 %n%s\n"
            "plain 5 %n%s\n"
            "{e} bare\n"
            "{?}[Glimmet][C] odd\n");

  const std::string file = Read(logPath);
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The file gets all five lines that went to the console.
  ASSERT_EQ(lines.size(), 5u) << file;
  auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(endsWith(lines[0], " {w}[Glimmet][Glimmet][analyze.cc:12] analyze.cc(12): level 2 %n%s")) << lines[0];
  EXPECT_TRUE(endsWith(lines[2], " {p}[Glimmet][Face.Parts][a.cc:3] plain 5 %n%s")) << lines[2];  // prefix in the file
  // In the file, the prefix is preceded by more text, so the line is longer than the expected
  // tail.
  EXPECT_GT(lines[2].size(), std::string(" {p}[Glimmet][Face.Parts][a.cc:3] plain 5 %n%s").size());  // after the time

  // A second start keeps the table; the first stop keeps the logger running.
  ASSERT_EQ(YbcLog::Start("Glimmet"), YBC_OK);
  YbcLog::Stop();
  EXPECT_TRUE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_WARN));
  YbcLog::Stop();
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_WARN));
  // Start with a null module returns 1, not YBC_OK.
  EXPECT_EQ(YbcLog::Start(nullptr), 1);
}

TEST_F(YbcLogTest, SinksOffAndLongMessages) {
  const std::string path = Write("ybr.conf", "{Glimmet}\n[Log]\nUsePrintf=\"false\"\nLevel.Glimmet=\"PRINT\"\n");
  ASSERT_EQ(YbcConfig::LoadConfig(path), YBC_OK);
  ASSERT_EQ(YbcLog::Start("Glimmet"), YBC_OK);
  // With no UseFile key the file sink is off, and UsePrintf="false" turns off the console. With no
  // sink, even ERROR is not displayed.
  EXPECT_FALSE(YbcLog::isUseFile("Glimmet"));
  EXPECT_FALSE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_ERROR));
  YbcLog::Stop();

  const std::string path2 = Write("ybr2.conf", "{Glimmet}\n[Log]\nLevel.Glimmet=\"PRINT\"\n");
  ASSERT_EQ(YbcConfig::LoadConfig(path2), YBC_OK);
  ASSERT_EQ(YbcLog::Start("Glimmet"), YBC_OK);
  EXPECT_TRUE(YbcLog::ShouldDisplay("Glimmet", "Glimmet", YBCLOG_LEVEL_PRINT));  // console on by default
  ::testing::internal::CaptureStdout();
  const std::string longText(700, 'x');
  YbcLog::Log("a/b.cc", 1, "Glimmet", "Glimmet", YBCLOG_LEVEL_PRINT, "%s", longText.c_str());
  // 700 characters come out as 511. A PRINT line gets no prefix and no added newline.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(511, 'x'));
  // The file name is the text after the last slash; after the last backslash only
  // when the name holds no slash.
  ::testing::internal::CaptureStdout();
  YbcLog::Log("dir\\sub/name.cc", 12, "Glimmet", nullptr, YBCLOG_LEVEL_WARN, "mixed\n");
  YbcLog::Log("/top\\low.cc", 5, "Glimmet", nullptr, YBCLOG_LEVEL_WARN, "slash first\n");
  YbcLog::Log("c:\\src\\win.cc", 7, "Glimmet", nullptr, YBCLOG_LEVEL_WARN, "backslashes\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "{w}[name.cc:12] mixed\n"
            "{w}[top\\low.cc:5] slash first\n"
            "{w}[win.cc:7] backslashes\n");
  YbcLog::Stop();
}

}  // namespace
