// kFaceAgeRangeIntegrate step by step against a numpy transcription of the folding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "compactface/age.h"

namespace compactface {
namespace {

TEST(AgeOracle, IntegrateMatchesNumpy) {
  // The names carry the process id, so runs in parallel do not share files.
  const std::string base = "/tmp/age_oracle_" + std::to_string(getpid());
  const std::string rangesPath = base + "_ranges.txt", libraryPath = base + "_library.txt";
  std::ofstream ranges(rangesPath), library(libraryPath);
  library.precision(9);
  // A fixed seed keeps the ranges, and so the comparison with the reference, reproducible.
  std::mt19937 rng(41);
  // d is never reset: each line records the fold after all earlier ranges, so the reference must
  // replay them in order.
  KFaceAgeDistrData d{};
  // Ranges across every factor band, in both byte orders, some empty, some past 80.
  for (int step = 0; step < 120; ++step) {
    uint8_t r[2];
    const int centre = int(rng() % 90), half = int(rng() % 12);
    // The ends are clamped to a byte; centre + half reaches at most 89 + 11 = 100.
    r[0] = uint8_t(std::min(255, centre + half));
    r[1] = uint8_t(std::max(0, centre - half));
    if (rng() % 3 == 0) std::swap(r[0], r[1]);
    if (step % 17 == 5) r[1] = r[0];
    if (step == 60) r[0] = 255, r[1] = 0;
    int age = -1;
    ASSERT_EQ(kFaceAgeRangeIntegrate(r, &d, &age), 0u);
    ranges << int(r[0]) << " " << int(r[1]) << "\n";
    library << d.count << " " << age;
    for (float v : d.bins) library << " " << v;
    library << "\n";
  }
  ranges.close();
  library.close();
  // The script reads both files and must exit with 0; PROJECT_SOURCE_ROOT is a macro giving the
  // source tree.
  const std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT +
                          "/compactface/tests/age_reference.py " + rangesPath + " " + libraryPath;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::remove(rangesPath.c_str());
  std::remove(libraryPath.c_str());
}

}  // namespace
}  // namespace compactface
