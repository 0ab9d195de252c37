// The fixed-point real FFT against numpy's double-precision FFT, orders 2 to 12, on
// random and on full-scale inputs (scaled so nothing saturates, and unscaled so that it
// does), in both directions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "fft_test_support.h"

namespace {

using fft_test::AlignedWords;

// One transform case. direction 0 is forward and 1 is inverse. data is the input (N words forward,
// N + 2 inverse). result is the library's output (N + 2 words forward, N inverse).
struct Record {
  int direction;
  int order;
  int sf;
  std::vector<int32_t> data;
  std::vector<int32_t> result;
};

TEST(FftNumpy, MatchesNumpyForOrdersTwoToTwelve) {
  std::vector<Record> records;
  for (int order = 2; order <= 12; ++order) {
    const size_t n = size_t{1} << order;
    // Each random record in an order takes the next seed, so no two records of the same order
    // share an input.
    uint32_t seed = 500 + order;
    records.push_back({0, order, 0, fft_test::RandomWords(n, 1 << 16, seed++), {}});
    // A full-scale input with sf = order is scaled by 1/N, so no bin leaves the int32 range.
    // Record 133 repeats this unscaled, so it does saturate.
    records.push_back({0, order, order, fft_test::RandomWords(n, int64_t{1} << 31, seed++), {}});
    records.push_back({0, order, 0, fft_test::RandomWords(n, int64_t{1} << 31, seed++), {}});
    std::vector<int32_t> full(n);
    for (size_t i = 0; i < n; ++i)
      full[i] = (i % 4 < 2) ? INT32_MAX : INT32_MIN;  // full-scale square at N/4
    records.push_back({0, order, order, full, {}});
    auto ccs = fft_test::RandomWords(n + 2, int64_t{1} << 31, seed++);
    records.push_back({1, order, 0, ccs, {}});
    records.push_back({1, order, 0, fft_test::RandomWords(n + 2, 4096, seed++), {}});
  }
  for (Record& r : records) {
    auto spec = fft_test::MakeSpec(r.order);
    ASSERT_NE(spec, nullptr);
    const size_t n = size_t{1} << r.order;
    AlignedWords src(n + 2), dst(n + 2);
    std::copy(r.data.begin(), r.data.end(), src.get());
    const OMXResult rc =
        r.direction == 0 ? omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), dst.get(), spec.get(), r.sf)
                         : omxSP_FFTInv_CCSToR_S32_Sfs(src.get(), dst.get(), spec.get(), r.sf);
    ASSERT_EQ(rc, OMX_Sts_NoErr);
    r.result.assign(dst.get(), dst.get() + (r.direction == 0 ? n + 2 : n));
  }

  char dir_template[] = "/tmp/omxfft_XXXXXX";
  // mkdtemp overwrites the XXXXXX in dir_template with the name of the directory it creates.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string in_path = dir + "/in.bin", out_path = dir + "/out.bin";
  {
    std::ofstream f(in_path, std::ios::binary);
    for (const Record& r : records) {
      // Each record goes to the file as three native int32 (direction, order, sf) followed by its
      // input words.
      const int32_t head[3] = {r.direction, r.order, r.sf};
      f.write(reinterpret_cast<const char*>(head), sizeof head);
      f.write(reinterpret_cast<const char*>(r.data.data()), r.data.size() * 4);
    }
  }
  const std::string cmd =
      std::string("/usr/bin/python3 ") + FFT_ORACLE_SCRIPT + " " + in_path + " " + out_path;
  // The script must write, for each record in order, result.size() native doubles to out_path. A
  // non-zero exit status fails the test.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out_path, std::ios::binary);
  for (const Record& r : records) {
    std::vector<double> ref(r.result.size());
    f.read(reinterpret_cast<char*>(ref.data()), ref.size() * 8);
    // The stream fails if out.bin holds fewer doubles than the records need.
    ASSERT_TRUE(f.good());
    const double tol = fft_test::Tolerance(ref);
    for (size_t i = 0; i < ref.size(); ++i) {
      // The reference is clamped so that unscaled, saturating records compare against the int32
      // limit. The tolerance comes from the unclamped peak.
      ASSERT_LE(std::fabs(r.result[i] - fft_test::Saturate(ref[i])), tol)
          << "direction " << r.direction << " order " << r.order << " sf " << r.sf << " at " << i
          << ": " << r.result[i] << " vs " << ref[i];
    }
  }
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
