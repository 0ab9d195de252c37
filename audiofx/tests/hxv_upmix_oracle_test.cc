// hxv's matrix upmix against a numpy float32 transcription of its description
// (hxv_upmix_oracle.py): equal channels, left only, opposite channels, noise, and signal
// followed by silence, at 44.1 and 48 kHz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audiofx/hxv/hxv.h"
#include "audiofx/hxv/hxv_stages.h"

namespace {

// An ASSERT inside this void helper returns from the helper only, so the calling test keeps
// running after the failure is recorded.
void WriteFile(const std::string& path, const void* data, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(data, 1, bytes, f), bytes);
  std::fclose(f);
}

TEST(HxvUpmixOracle, MatchesFloat32Transcription) {
  // mkdtemp rewrites the XXXXXX in place, so after it succeeds dir holds the created path; that is
  // why the template must be a writable array.
  char dir[] = "/tmp/hxv_upmix_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // A fixed seed keeps the noise case identical from run to run.
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 3e8);
  const int blocks = 6;
  for (int c = 0; c < 5; ++c) {
    // Cases 0, 2 and 4 run at 44.1 kHz (index 0), and cases 1 and 3 at 48 kHz.
    const int rate_index = c % 2;
    const double rate = rate_index ? 48000 : 44100;
    // Each block is 512 frames: 2 interleaved channels in and 6 out. Six blocks give 6144 input
    // words and 18432 output words.
    std::vector<int32_t> in(2 * 512 * blocks), out(6 * 512 * blocks);
    for (int i = 0; i < 512 * blocks; ++i) {
      // The peak is at most 7e8 + 2e8 = 9e8, below INT32_MAX (about 2.15e9).
      const double s = 7e8 * std::sin(2 * M_PI * 440 * i / rate) + 2e8 * std::sin(2 * M_PI * 3100 * i / rate);
      int32_t l = 0, r = 0;
      switch (c) {
        case 0: l = r = static_cast<int32_t>(s); break;
        case 1: l = static_cast<int32_t>(s); break;
        case 2: l = static_cast<int32_t>(s), r = -l; break;
        case 3: l = static_cast<int32_t>(noise(rng)), r = static_cast<int32_t>(noise(rng)); break;
        // Left stops after frame 1536 (three blocks) and right, at 0.3 of the level, after frame
        // 1024. The last three blocks are silent in both channels.
        case 4: l = i < 512 * 3 ? static_cast<int32_t>(s) : 0, r = i < 512 * 2 ? static_cast<int32_t>(0.3 * s) : 0; break;
      }
      in[2 * i] = l;
      in[2 * i + 1] = r;
    }
    std::vector<unsigned char> state(HXV_UPMIX_WORK_SIZE);
    hxv_upmix_init(state.data());
    // The same index is written to the .txt file, so the oracle models the same rate.
    hxv_upmix_set(state.data(), rate_index);
    // Each call reads 1024 input words and writes 3072 output words. The state carries over
    // between calls, so the blocks must go in order.
    for (int b = 0; b < blocks; ++b) hxv_upmix(state.data(), &in[1024 * b], &out[3072 * b]);
    const std::string stem = std::string(dir) + "/case_" + std::to_string(c);
    WriteFile(stem + "_in.raw", in.data(), in.size() * 4);
    WriteFile(stem + "_out.raw", out.data(), out.size() * 4);
    const std::string idx = std::to_string(rate_index);
    WriteFile(stem + ".txt", idx.data(), idx.size());
  }
  // 2>&1 folds Python's errors into text, which every failed expectation below prints.
  FILE* p = popen((std::string("/usr/bin/python3 ") + HXV_UPMIX_ORACLE + " " + dir + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << text;
  // The directory is removed only after the script has read it.
  std::system((std::string("rm -rf ") + dir).c_str());
  std::istringstream s(text);
  long long worst = -1;
  double same = 0;
  // If the output does not parse, worst stays -1 and the EXPECT_GE below fails.
  s >> worst >> same;
  RecordProperty("worst_q31", std::to_string(worst));
  // Only the shelf's tangent may round differently (libm against numpy); allow 2^-20.
  EXPECT_GE(worst, 0) << text;
  // 2^-20 of Q31 full scale (2^31) is 2^11 = 2048.
  EXPECT_LE(worst, 2048) << text;
  EXPECT_GT(same, 0.9) << text;
}

}  // namespace

namespace {

// The rate converters beside sox rate -v: round-trip residual of a 1 kHz tone and image
// rejection of a 10 kHz tone interpolated from 48 to 96 kHz.
TEST(HxvRateOracle, RoundTripAndImagesBesideSox) {
  char dir[] = "/tmp/hxv_rate_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d(dir);
  const int blocks = 48;
  std::vector<unsigned char> raw(HXV_WORK_SIZE + 64);
  // Adding 31 and clearing the low five bits rounds up to a 32-byte boundary. The extra 64 bytes
  // cover the shift of at most 31.
  void* work = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw.data()) + 31) & ~uintptr_t{31});
  ASSERT_EQ(hxv_init(work, 1024), 0);
  std::vector<int32_t> tone(2048 * blocks), rt(2048 * blocks), t10(1024 * blocks), up(2048 * blocks);
  for (int i = 0; i < 1024 * blocks; ++i)
    tone[2 * i] = tone[2 * i + 1] = static_cast<int32_t>(std::lround(5e8 * std::sin(2 * M_PI * 1000 * i / 96000.0)));
  for (int i = 0; i < 512 * blocks; ++i)
    t10[2 * i] = t10[2 * i + 1] = static_cast<int32_t>(std::lround(5e8 * std::sin(2 * M_PI * 10000 * i / 48000.0)));
  std::vector<int32_t> half(1024);
  for (int b = 0; b < blocks; ++b) {
    // Each block goes down to 512 frames at 48 kHz in half and straight back up, so rt lines up
    // block for block with tone.
    ASSERT_EQ(hxv_srcnv_down(work, &tone[2048 * b], half.data(), 2), 0);
    ASSERT_EQ(hxv_srcnv_up(work, half.data(), &rt[2048 * b], 2), 0);
  }
  // The reset clears the converter's history, so the 10 kHz run does not start with the tail of
  // the 1 kHz tone.
  ASSERT_EQ(hxv_reset(work), 0);
  for (int b = 0; b < blocks; ++b) ASSERT_EQ(hxv_srcnv_up(work, &t10[1024 * b], &up[2048 * b], 2), 0);
  WriteFile(d + "/tone1k.raw", tone.data(), tone.size() * 4);
  WriteFile(d + "/tone1k_rt.raw", rt.data(), rt.size() * 4);
  WriteFile(d + "/tone10k_48.raw", t10.data(), t10.size() * 4);
  WriteFile(d + "/tone10k_up.raw", up.data(), up.size() * 4);
  FILE* p = popen((std::string("/usr/bin/python3 ") + HXV_RATE_ORACLE + " " + d + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << text;
  std::system((std::string("rm -rf ") + dir).c_str());
  std::istringstream s(text);
  double ours_rt = 0, sox_rt = 0, ours_img = 0, sox_img = 0;
  // The sox figures are only recorded and printed; just our own two values are checked.
  s >> ours_rt >> sox_rt >> ours_img >> sox_img;
  RecordProperty("round_trip_db", std::to_string(ours_rt));
  RecordProperty("sox_round_trip_db", std::to_string(sox_rt));
  RecordProperty("image_rejection_db", std::to_string(ours_img));
  RecordProperty("sox_image_rejection_db", std::to_string(sox_img));
  std::printf("round trip residual %.1f dB (sox %.1f); image rejection %.1f dB (sox %.1f)\n", ours_rt, sox_rt,
              ours_img, sox_img);
  EXPECT_LT(ours_rt, -50) << text;  // the residual is the image at 47 kHz the interpolator leaves
  EXPECT_GT(ours_img, 60) << text;
}

}  // namespace
