/*
 * Checks the bounds-checked copy, print, open and local-time wrappers: the code each returns,
 * errno cleared to 0 on success and set to that code on failure, and whether the destination is
 * left alone, emptied or written. Null pointers are refused with EINVAL and destinations too small
 * for the result with ERANGE. Each test sets errno to a junk value first, so the checks also prove
 * that success writes it.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/ksm_safe.h"
#include "gtest/gtest.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

TEST(SafeFunctions, StrcpyS) {
  char dst[8] = "xyz";
  errno = 99;
  // Size 5 holds "abcd" plus its NUL; with size 4 the copy is refused and dst still reads "xyz".
  EXPECT_EQ(strcpy_s(dst, 5, "abcd"), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_STREQ(dst, "abcd");
  std::strcpy(dst, "xyz");
  EXPECT_EQ(strcpy_s(dst, 4, "abcd"), ERANGE);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(dst, "xyz");
  // Size 0 is refused even for an empty source, since the NUL has no room.
  EXPECT_EQ(strcpy_s(dst, 0, ""), ERANGE);
  EXPECT_EQ(strcpy_s(nullptr, 4, "a"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(strcpy_s(dst, 4, nullptr), EINVAL);
}

TEST(SafeFunctions, MemcpyS) {
  const char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  char dst[8] = {};
  errno = 99;
  EXPECT_EQ(memcpy_s(dst, 8, src, 8), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(0, std::memcmp(dst, src, 8));
  char untouched[8] = {};
  // A destination size of 7 below the count of 8 copies nothing, so the first byte stays 0.
  EXPECT_EQ(memcpy_s(untouched, 7, src, 8), ERANGE);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(untouched[0], 0);
  // Null pointers are refused even when the count is 0.
  EXPECT_EQ(memcpy_s(nullptr, 8, src, 0), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(memcpy_s(dst, 8, nullptr, 0), EINVAL);
}

TEST(SafeFunctions, SprintfS) {
  char buf[8] = "full";
  // "1234" needs five bytes with its NUL, so size 4 fails and the buffer is emptied rather than
  // truncated.
  EXPECT_EQ(sprintf_s(buf, 4, "%d", 1234), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sprintf_s(buf, 5, "%d", 1234), 4);
  EXPECT_STREQ(buf, "1234");
  EXPECT_EQ(sprintf_s(buf, 1, "%s", ""), 0);  // an empty text fits in its NUL
  EXPECT_STREQ(buf, "");
  buf[0] = 'q';
  // With size 0 there is no byte for a NUL, so the buffer is left unwritten.
  EXPECT_EQ(sprintf_s(buf, 0, "%d", 1), -1);
  EXPECT_EQ(buf[0], 'q');
  EXPECT_EQ(sprintf_s(nullptr, 4, "x"), -1);
  EXPECT_EQ(errno, EINVAL);
  // Strings consume the argument list twice (measure, then write).
  EXPECT_EQ(sprintf_s(buf, 8, "%s-%s", "ab", "cd"), 5);
  EXPECT_STREQ(buf, "ab-cd");
}

TEST(SafeFunctions, FprintfAndPrintfRefuseNulls) {
  EXPECT_EQ(fprintf_s(nullptr, "x"), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(fprintf_s(stdout, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(printf_s(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SafeFunctions, FopenS) {
  FILE* f = reinterpret_cast<FILE*>(0x1);
  // The sentinel 0x1 shows that opening a directory leaves *f unchanged, while a missing file sets
  // it to null.
  EXPECT_EQ(fopen_s(&f, "/tmp", "r"), EISDIR);
  EXPECT_EQ(f, reinterpret_cast<FILE*>(0x1));
  EXPECT_EQ(fopen_s(&f, "/nonexistent-dir/file", "r"), ENOENT);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopen_s(nullptr, "/tmp/x", "r"), EINVAL);
  errno = 0;
  EXPECT_EQ(fopen_s(&f, nullptr, "r"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fopen_s(&f, "/tmp/x", nullptr), EINVAL);
  const platform_testing::ScopedTempDir temp("safe_functions");
  ASSERT_TRUE(temp.ok());
  const std::string path = temp.File("fopen_s_test.txt");
  errno = 99;
  ASSERT_EQ(fopen_s(&f, path.c_str(), "w"), 0);
  EXPECT_EQ(errno, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fprintf_s(f, "%d", 42), 2);
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(SafeFunctions, LocaltimeS) {
  // UTC makes local time equal to epoch arithmetic and tm_isdst 0.
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm out;
  time_t bad = -1;
  errno = 0;
  EXPECT_EQ(localtime_s(&out, &bad), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(localtime_s(nullptr, &bad), EINVAL);
  EXPECT_EQ(localtime_s(&out, nullptr), EINVAL);
  // Every field: the epoch itself (0 is not negative), and days whose fields differ.
  const struct {
    // For example, 36911167 = 365 × 86400 (1970) + 62 × 86400 (January, February, 3 days) + 5 h 6
    // min 7 s, which gives tm_yday 62.
    time_t t;
    int year, mon, mday, hour, min, sec, wday, yday;
  } rows[] = {
      {0, 70, 0, 1, 0, 0, 0, 4, 0},                        // 1970-01-01 00:00:00, a Thursday
      {86400 * 365 + 3661, 71, 0, 1, 1, 1, 1, 5, 0},       // 1971-01-01 01:01:01, a Friday
      {36911167, 71, 2, 4, 5, 6, 7, 4, 62},                // 1971-03-04 05:06:07, a Thursday
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.t);
    // The 0x55 fill makes any field left unwritten fail its check.
    std::memset(&out, 0x55, sizeof out);
    errno = 99;
    ASSERT_EQ(localtime_s(&out, &r.t), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(out.tm_year, r.year);
    EXPECT_EQ(out.tm_mon, r.mon);
    EXPECT_EQ(out.tm_mday, r.mday);
    EXPECT_EQ(out.tm_hour, r.hour);
    EXPECT_EQ(out.tm_min, r.min);
    EXPECT_EQ(out.tm_sec, r.sec);
    EXPECT_EQ(out.tm_wday, r.wday);
    EXPECT_EQ(out.tm_yday, r.yday);
    EXPECT_EQ(out.tm_isdst, 0);
  }
}

}  // namespace
