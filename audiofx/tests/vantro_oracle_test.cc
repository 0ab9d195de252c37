// vantro measured by outside tools: sox makes pink noise, sweeps and white noise,
// espeak-ng speaks; numpy/scipy measure the responses and compare the samples with the
// designer's model of the signal graph on the committed tables (tests/vantro_oracle.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "audiofx/vantro/vantro.h"
#include "wav_io.h"

namespace {

using audiofx_tools::Wav;

std::string Shell(const std::string& cmd) {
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

class VantroOracle : public testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/vantro_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the block in 320-frame calls with `record` (16-bit stereo in and out).
  void Process(const std::string& in_name, const std::string& out_name, const vantro_param_t& record) {
    Wav in, out;
    std::string error;
    ASSERT_TRUE(audiofx_tools::ReadWav(Path(in_name), &in, &error)) << error;
    ASSERT_EQ(in.channels, 2);
    vantro_state s{};
    ASSERT_EQ(vantro_typeII_init(in.rate, 320, &s), 0);
    ASSERT_EQ(vantro_typeII_update_param(&record, 316, &s), 0);
    out = in;
    std::vector<int16_t> buf(640);
    for (size_t at = 0; at + 640 <= in.samples.size(); at += 640) {
      for (size_t i = 0; i < 640; ++i) buf[i] = static_cast<int16_t>(in.samples[at + i] >> 16);
      vantro_typeII_proc(buf.data(), buf.data(), 320, &s);
      for (size_t i = 0; i < 640; ++i) out.samples[at + i] = buf[i] * 65536;
    }
    vantro_typeII_end(&s);
    ASSERT_TRUE(audiofx_tools::WriteWav(Path(out_name), out, &error)) << error;
  }

  std::vector<double> Measure(const std::string& args) {
    std::istringstream s(Shell(std::string("/usr/bin/python3 ") + VANTRO_ORACLE + " " + args));
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    return v;
  }

  std::string dir_;
};

// The tables without ambience and voicing: what the manifest's mono and side targets
// are stated on.
vantro_param_t DryRecord() {
  static const int32_t silent[15] = {};
  static const int32_t identity[10] = {0, 0, 1 << 29, 0, 0, 0, 0, 1 << 29, 0, 0};
  vantro_param_t p = up_param[1];
  p.eq[9] = p.eq[10] = silent;
  p.eq[11] = p.eq[12] = identity;
  return p;
}

TEST_F(VantroOracle, MidAndSideResponsesMatchTheModelAndMeetTheTargets) {
  Shell("sox -n -r 48000 -b 16 -c 1 " + Path("pink.wav") + " synth 20 pinknoise gain -12");
  Shell("sox " + Path("pink.wav") + " " + Path("mid.wav") + " remix 1 1");
  Shell("sox " + Path("pink.wav") + " " + Path("side.wav") + " remix 1 1v-1");
  for (const char* kind : {"mid", "side"}) {
    const std::string in = std::string(kind) + ".wav";
    Process(in, std::string("out_") + in, up_param[1]);
    const auto diff = Measure("response " + Path(in) + " " + Path(std::string("out_") + in) + " up_48000 " + kind);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_LT(diff[0], 0.5) << kind << ": third-octave bands against the model (dB)";
    Process(in, std::string("dry_") + in, DryRecord());
    const auto dev = Measure("targets " + Path(in) + " " + Path(std::string("dry_") + in) + " up_48000 " + kind);
    ASSERT_EQ(dev.size(), 1u);
    // The manifest's tolerances (2.0 dB mid, 1.5 dB side) plus 0.3 dB of measurement.
    EXPECT_LT(dev[0], std::string(kind) == "mid" ? 2.3 : 1.8) << kind << ": against the targets (dB)";
  }
}

// Sample for sample against the model: quiet and loud programme, speech, and full-scale
// sweeps and noise (the model's internal stages stay below full scale, and the block
// agrees with it, so none of its stages saturated; only the output stage clips).
TEST_F(VantroOracle, OutputFollowsTheModelWithinFixedPointNoise) {
  Shell("sox -n -r 48000 -b 16 -c 2 " + Path("stereo.wav") + " synth 8 pinknoise gain -10");
  Shell("espeak-ng -w " + Path("speech_raw.wav") + " 'The loudspeakers of a phone sit close together.'");
  Shell("sox " + Path("speech_raw.wav") + " -r 48000 -c 2 -b 16 " + Path("speech.wav") + " gain -n -3");
  Shell("sox -n -r 48000 -b 16 -c 2 " + Path("sweep.wav") + " synth 6 sine 20-20000 gain -0.1");
  Shell("sox -n -r 48000 -b 16 -c 2 " + Path("white.wav") + " synth 4 whitenoise gain -0.1");
  Shell("sox -n -r 48000 -b 16 -c 1 " + Path("pk.wav") + " synth 4 pinknoise gain -0.1");
  Shell("sox " + Path("pk.wav") + " " + Path("side_fs.wav") + " remix 1 1v-1");
  struct Case {
    const char* file;
    bool full_scale;
  } cases[] = {{"stereo.wav", false}, {"speech.wav", false}, {"sweep.wav", true}, {"white.wav", true},
               {"side_fs.wav", true}};
  for (const Case& c : cases) {
    Process(c.file, std::string("out_") + c.file, up_param[1]);
    const auto v = Measure("transcribe " + Path(c.file) + " " + Path(std::string("out_") + c.file) + " up_48000");
    ASSERT_EQ(v.size(), 3u) << c.file;
    EXPECT_LE(v[0], 3.0) << c.file << ": largest difference (LSB)";
    EXPECT_LT(v[1], 0.8) << c.file << ": rms difference (LSB)";
    EXPECT_LT(v[2], 1.0) << c.file << ": loudest internal stage of the model (full scale 1)";
  }
}

}  // namespace
