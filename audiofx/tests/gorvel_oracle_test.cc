// The gorvel equaliser measured through fxrun from periodic noise (numpy), against the
// response of its table words and against sox's peaking equaliser at the designer's
// centres and gains (gorvel_oracle.py does the measuring).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd << "\n" << out;
  return out;
}

// Runs one measurement in a fresh directory; returns the script's output lines.
std::string Measure(const std::string& what, int rate) {
  char dir[] = "/tmp/gorvel_oracle_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "mkdtemp";
    return "";
  }
  const std::string out = Run(std::string("/usr/bin/python3 ") + GORVEL_ORACLE + " " + what + " " +
                              FXRUN + " " + std::to_string(rate) + " " + dir);
  std::system((std::string("rm -rf ") + dir).c_str());
  return out;
}

class GorvelOracle : public ::testing::TestWithParam<int> {};

TEST_P(GorvelOracle, EachBandAloneMatchesItsWordsAndSoxEqualizer) {
  std::istringstream out(Measure("bands", GetParam()));
  double design_db = 99, sox_db = 99;
  out >> design_db >> sox_db;
  RecordProperty("worst_design_db", std::to_string(design_db));
  RecordProperty("worst_sox_db", std::to_string(sox_db));
  EXPECT_LE(design_db, 0.2) << out.str();
  EXPECT_LE(sox_db, 0.3) << out.str();
}

TEST_P(GorvelOracle, AllBandsTogetherMatchTheParallelModel) {
  std::istringstream out(Measure("mix", GetParam()));
  double worst_db = 99;
  out >> worst_db;
  RecordProperty("worst_db", std::to_string(worst_db));
  EXPECT_LE(worst_db, 0.2) << out.str();
}

// 44.1 and 48 kHz run the 16-bit entry, 96 kHz the 32-bit one.
INSTANTIATE_TEST_SUITE_P(Rates, GorvelOracle, ::testing::Values(44100, 48000, 96000));

}  // namespace
