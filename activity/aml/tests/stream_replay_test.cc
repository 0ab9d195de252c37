// The long raw streams that once seeded the sample-stream fuzzer (a still phone at
// 50 Hz, walking with mode switches, gaps with backward and non-finite values), replayed
// through the raw-stream runner: every answer in range, no sanitizer report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "activity/aml/fuzz/raw_stream.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::vector<std::uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

TEST(AmStreamReplay, LongRawStreamsRunClean) {
  const char* dir = std::getenv("AML_REPLAY_DIR");
  ASSERT_NE(dir, nullptr);
  for (const char* name : {"gaps_backward_nonfinite", "still_50hz", "walk_then_modes"}) {
    const std::vector<std::uint8_t> bytes = ReadAll(std::string(dir) + "/" + name);
    ASSERT_GT(bytes.size(), 20000u) << name;
    aml_fuzz::RunRawStream(bytes.data(), bytes.size());
  }
}

}  // namespace
