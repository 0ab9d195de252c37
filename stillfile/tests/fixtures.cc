/*
 * Builds the test fixtures: file paths, whole-file reads and writes, and synthetic JPEG byte
 * streams. File reads and writes report stream errors through gtest. TempDir makes one directory
 * per process with mkdtemp and registers its removal with atexit; TempPath names files inside it.
 * WithFreeArea asks MSLD_Base where a new APP segment goes and splices the area from
 * MakeAppThreeForRsv in there. ErrorLines sets the print level through an environment variable
 * around a log capture, and RunCommand runs a shell command through popen.
 */
#include "stillfile/tests/fixtures.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gtest/gtest.h"
#include "platform/log_capture.h"
#include "stillfile/msla_print.h"
#include "stillfile/msld_xqr.h"

namespace stillfile_test {

std::string TestDataPath(const std::string& name) { return std::string(TESTDATA_DIR) + "/stillfile/" + name; }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT: a path that cannot be opened fails the test but still returns, with
  // an empty vector because the stream yields no bytes.
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // An ASSERT in a void helper returns from WriteFile only; the calling test keeps running.
  ASSERT_TRUE(out.good()) << path;
}

std::string TempDir() {
  // A function-local static: the lambda runs once per process, and every later call returns the
  // same directory.
  static std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/stillfile_test.XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    // When mkdtemp fails, the shared /tmp is returned and no removal is registered.
    if (made == nullptr) return std::string("/tmp");
    // Removed at exit; the path is kept outside the string, which is destroyed first.
    static char removeAtExit[512];
    std::snprintf(removeAtExit, sizeof(removeAtExit), "%s", made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return std::string(made);
  }();
  return dir;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

Bytes WithFreeArea(const Bytes& jpeg) {
  MSL::MSLD_Base base;
  MSL::UInt32 position = 0;
  Bytes copy = jpeg;
  MSL::ErrCd ec = base.SearchInsertAppPos(copy.data(), static_cast<MSL::UInt32>(copy.size()), 3, &position);
  EXPECT_EQ(ec, MSL::EC_OK);
  if (position == 0) position = 2;  // no APP segment: right behind SOI
  Bytes area(MSL::MSLD_XqrRW::GetAppThreeSizeForRsv());
  EXPECT_EQ(MSL::MSLD_XqrRW::MakeAppThreeForRsv(area.data(), 0), MSL::EC_OK);
  // Splices the bytes before the position, then the area, then the rest. For a JPEG with no APP
  // segment, the area lands right after FF D8.
  Bytes out(jpeg.begin(), jpeg.begin() + position);
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), jpeg.begin() + position, jpeg.end());
  return out;
}

Bytes Segment(uint8_t marker, const Bytes& payload) {
  // The length field counts its own two bytes and the payload, but not the FF marker pair. A
  // 7-byte payload gives length 9 in an 11-byte segment.
  size_t length = payload.size() + 2;
  Bytes s(payload.size() + 4);
  s[0] = 0xFF;
  s[1] = marker;
  s[2] = static_cast<uint8_t>(length >> 8);
  s[3] = static_cast<uint8_t>(length);
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

Bytes SyntheticJpeg(const std::vector<Bytes>& appSegments, uint16_t width, uint16_t height, int components) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : appSegments) out.insert(out.end(), s.begin(), s.end());
  // DQT payload of 65 bytes: byte 0 selects 8-bit table 0, and 64 entries of 1 follow, so the
  // segment is 69 bytes.
  Bytes dqt(65, 1);
  dqt[0] = 0;
  Bytes d = Segment(0xDB, dqt);
  out.insert(out.end(), d.begin(), d.end());
  // SOF0 payload: precision 8, then height and width high byte first, then the component count.
  // Each component adds its id, sampling 0x11 and table 0, so three components give 15 bytes.
  Bytes sof = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(width), static_cast<uint8_t>(components)};
  for (int c = 0; c < components; ++c) {
    sof.push_back(static_cast<uint8_t>(c + 1));
    sof.push_back(0x11);
    sof.push_back(0);
  }
  Bytes f = Segment(0xC0, sof);
  out.insert(out.end(), f.begin(), f.end());
  // SOS for one component (id 1, tables 0) with spectral range 0 to 63.
  Bytes sos = {1, 1, 0, 0, 63, 0};
  Bytes s = Segment(0xDA, sos);
  out.insert(out.end(), s.begin(), s.end());
  // Entropy bytes including a stuffed FF 00, then EOI.
  Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9};
  out.insert(out.end(), scan.begin(), scan.end());
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}


std::string ErrorLines(const std::function<void()>& run) {
  // The level is set before the first reset and removed before the second, so only `run` sees
  // level 0.
  setenv("CFG_MSLA_PRINT_LEVEL", "0", 1);
  MSL::MSLA_Print::ResetForTest();
  std::string text;
  {
    // The capture is scoped to end before the variable is cleared. The lines are joined with no
    // separator added.
    platform::LogCapture capture;
    run();
    for (const auto& line : capture.Lines()) text += line.text;
  }
  unsetenv("CFG_MSLA_PRINT_LEVEL");
  MSL::MSLA_Print::ResetForTest();
  return text;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (output != nullptr) *output = text;
  // The output is filled whatever the exit code. A process ended by a signal, or a failed popen,
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace stillfile_test
