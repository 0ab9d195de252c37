// The blocks measured by outside tools: sox makes the test signals and measures peaks,
// espeak-ng speaks, ffmpeg measures loudness range and runs the reference FIR, numpy
// measures time constants, lags and errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "audiofx/tremalo/tremalo.h"
#include "block_runner.h"
#include "tremalo_test_support.h"

namespace {

using namespace audiofx_tools;

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/audiofx_oracle_XXXXXX";
    path_ = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; returns its standard output, or fails the test.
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
  const int rc = pclose(p);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

std::string Python(const std::string& args) {
  return Shell(std::string("/usr/bin/python3 ") + ORACLE_MEASURE + " " + args);
}

// Peak level of a file (after `skip` seconds) in dBFS, as sox reports it.
double SoxPeakDb(const std::string& path, double skip) {
  const std::string out = Shell("sox '" + path + "' -n trim " + std::to_string(skip) + " stats");
  const auto at = out.find("Pk lev dB");
  if (at == std::string::npos) {
    ADD_FAILURE() << out;
    return 0;
  }
  return std::stod(out.substr(at + 9));
}

void Process(const RunOptions& options, const std::string& in_path, const std::string& out_path) {
  Wav in, out;
  std::string error;
  ASSERT_TRUE(ReadWav(in_path, &in, &error)) << error;
  ASSERT_TRUE(RunBlockOverWav(options, in, &out, &error)) << error;
  ASSERT_TRUE(WriteWav(out_path, out, &error)) << error;
}

constexpr double kNeperDb = 8.685889638065035;

// The normaliser's static curve in mode 0, from its constants.
double NormalizerCurveDb(double in_db) {
  const double upper = static_cast<int32_t>(0xD77978FD) / 268435456.0 * kNeperDb;
  const double lower = static_cast<int32_t>(0xD5A1E737) / 268435456.0 * kNeperDb;
  const double makeup = 20 * std::log10(8152 / 65536.0 * 32);
  double gain = 0;
  if (in_db > upper) gain = -19661 / 32768.0 * (in_db - upper);
  if (in_db < lower) gain = -13926 / 32768.0 * (lower - in_db);
  return std::min(in_db + gain + makeup, 0.0);
}

TEST(NormalizerOracle, SoxSinesComeOutAtTheStaticCurvePeaks) {
  TempDir dir;
  for (double level : {0.0, -10.0, -22.5, -40.0}) {
    const std::string in = dir / "sine.wav", out = dir / "out.wav";
    Shell("sox -D -n -r 48000 -c 2 -b 16 '" + in + "' synth 4 sine 1000 gain " + std::to_string(level));
    Process(RunOptions{}, in, out);
    EXPECT_NEAR(SoxPeakDb(out, 2), NormalizerCurveDb(level), 1.0) << level;
  }
}

TEST(NormalizerOracle, AttackAndReleaseTimesAreTenMillisecondsAndEightSeconds) {
  TempDir dir;
  // Square waves hold a constant peak: 2 s at -20 dB, 2 s at -12 dB, 6 s at -20 dB, all
  // above the upper threshold and loud enough for precise ratios, quiet enough that the
  // make-up gain never clips.
  const std::string quiet = dir / "q.wav", loud = dir / "l.wav", tail = dir / "t.wav";
  const std::string in = dir / "steps.wav", out = dir / "out.wav";
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + quiet + "' synth 2 square 100 gain -20");
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + loud + "' synth 2 square 100 gain -12");
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + tail + "' synth 6 square 100 gain -20");
  Shell("sox '" + quiet + "' '" + loud + "' '" + tail + "' '" + in + "'");
  Process(RunOptions{}, in, out);
  const double makeup = 8152 / 65536.0 * 32;
  const double upper = static_cast<int32_t>(0xD77978FD) / 268435456.0;
  const std::string res = Python("times '" + in + "' '" + out + "' 2 4 " + std::to_string(makeup) +
                                 " " + std::to_string(upper) + " " + std::to_string(-19661 / 32768.0));
  double attack_ms = 0, release_s = 0;
  ASSERT_EQ(std::sscanf(res.c_str(), "%lf %lf", &attack_ms, &release_s), 2) << res;
  EXPECT_NEAR(attack_ms, 10.0, 1.0);
  EXPECT_NEAR(release_s, 8.0, 0.8);
}

double LoudnessRange(const std::string& path) {
  const std::string out = Shell("ffmpeg -hide_banner -nostats -i '" + path + "' -af ebur128 -f null -");
  const auto at = out.rfind("LRA:");
  if (at == std::string::npos) {
    ADD_FAILURE() << out;
    return 0;
  }
  return std::stod(out.substr(at + 4));
}

TEST(NormalizerOracle, SpeechAndMusicComeOutWithASmallerLoudnessRange) {
  TempDir dir;
  const std::string speech = dir / "speech.wav", music = dir / "music.wav", in = dir / "mix.wav";
  const std::string out = dir / "out.wav";
  Shell("espeak-ng -s 150 -w '" + speech +
        "' 'The quick brown fox jumps over the lazy dog. Audio effects run block by block on the "
        "phone, and every block must be exact, click free and cheap.'");
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + music +
        "' synth 8 pluck C3 pluck E3 pluck G3 pluck C4 tremolo 3 40");
  const std::string fmt = " -r 48000 -c 2 -b 16 ";
  // Programme material that swings between quiet speech and loud music, all above the
  // expansion threshold.
  Shell("sox '" + speech + "'" + fmt + "'" + (dir / "s1.wav") + "' gain -n -20");
  Shell("sox '" + music + "'" + fmt + "'" + (dir / "m1.wav") + "' gain -n -2");
  Shell("sox '" + speech + "'" + fmt + "'" + (dir / "s2.wav") + "' gain -n -8");
  Shell("sox '" + music + "'" + fmt + "'" + (dir / "m2.wav") + "' gain -n -16");
  Shell("sox -D '" + (dir / "s1.wav") + "' '" + (dir / "m1.wav") + "' '" + (dir / "s2.wav") + "' '" +
        (dir / "m2.wav") + "' '" + in + "'");
  Process(RunOptions{}, in, out);
  const double before = LoudnessRange(in), after = LoudnessRange(out);
  EXPECT_LT(after, before - 2.0) << "LRA before " << before << " LU, after " << after << " LU";
}

TEST(AlcOracle, FullVolumeLimitsAZeroDbSineAndGivesAQuietOneTheFullGain) {
  TempDir dir;
  const std::string in = dir / "in.wav", out = dir / "out.wav";
  RunOptions o;
  o.block = Block::kAlc;
  alc_param p{};
  ASSERT_TRUE(AlcParamForVolume(48000, 4096, AlcRow::kHeadphone, &p));
  const double gain_db = 20 * std::log10(p.gain / 32768.0 * 8);  // +17 dB
  const double limit_db = p.limit / 4096.0 * kNeperDb;            // -17 dB
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + in + "' synth 3 sine 997 gain 0");
  Process(o, in, out);
  const double loud = SoxPeakDb(out, 0);
  EXPECT_LE(loud, limit_db + gain_db + 0.1);
  EXPECT_GE(loud, limit_db + gain_db - 0.3);
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + in + "' synth 3 sine 997 gain -30");
  Process(o, in, out);
  EXPECT_NEAR(SoxPeakDb(out, 1), -30 + gain_db, 0.1);
}

TEST(AlcOracle, LookAheadDelayIsHalfAMillisecond) {
  TempDir dir;
  for (int rate : {44100, 48000, 96000}) {
    const std::string in = dir / "noise.wav", out = dir / "out.wav";
    Shell("sox -D -n -r " + std::to_string(rate) + " -c 2 -b 32 '" + in + "' synth 1 whitenoise gain -30");
    RunOptions o;
    o.block = Block::kAlc;
    Process(o, in, out);
    alc_param p{};
    ASSERT_TRUE(AlcParamForVolume(rate, 4096, AlcRow::kHeadphone, &p));
    EXPECT_EQ(std::stoi(Python("lag '" + in + "' '" + out + "'")), p.delaySamples) << rate;
  }
}

// Writes a stereo float impulse response (the same taps in both channels) for afir.
void WriteImpulseResponse(const std::string& path, const std::vector<double>& taps) {
  Wav ir;
  ir.rate = 48000;
  ir.channels = 2;
  ir.bits = 32;
  ir.is_float = true;
  for (double v : taps) {
    ir.floats.push_back(static_cast<float>(v));
    ir.floats.push_back(static_cast<float>(v));
  }
  std::string error;
  ASSERT_TRUE(WriteWav(path, ir, &error)) << error;
}

void Afir(const std::string& in, const std::string& ir, const std::string& out) {
  Shell("ffmpeg -hide_banner -nostats -loglevel error -y -i '" + in + "' -i '" + ir +
        "' -filter_complex '[0:a][1:a]afir=gtype=none:precision=double' -c:a pcm_f32le '" + out + "'");
}

TEST(TremaloOracle, MatchesFfmpegAfirWithTheSameTapsDelayedByFiveHundredTwelveFrames) {
  TempDir dir;
  const std::string in = dir / "noise.wav", out = dir / "out.wav", ir = dir / "ir.wav";
  const std::string ref = dir / "ref.wav";
  Shell("sox -D -n -r 48000 -c 2 -b 16 '" + in + "' synth 3 whitenoise gain -6");
  // afir's own gain with its options (the build here doubles its output): calibrated with
  // a unit impulse of the same length as the filters (afir treats very short responses
  // differently), so the comparison below checks our gain too.
  std::vector<double> unit(2560, 0.0);
  unit[0] = 1.0;
  WriteImpulseResponse(ir, unit);
  Afir(in, ir, ref);
  const double afir_gain = std::stod(Python("gain '" + in + "' '" + ref + "'"));
  for (int mode : {0, 2, 3}) {
    RunOptions o;
    o.block = Block::kTremalo;
    o.mode = mode;
    Process(o, in, out);
    WriteImpulseResponse(ir, tremalo_test::SlotResponse(tremalo_test::BuiltinSlot(48000, mode)));
    Afir(in, ir, ref);
    const double scale = (32767 / 32768.0) * (32767 / 32768.0) / afir_gain;
    const double snr = std::stod(Python("snr '" + out + "' '" + ref + "' 512 " + std::to_string(scale)));
    RecordProperty("snr_mode_" + std::to_string(mode), std::to_string(snr));
    EXPECT_GE(snr, 70.0) << "mode " << mode;
  }
}

}  // namespace
