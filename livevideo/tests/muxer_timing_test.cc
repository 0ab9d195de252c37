// Sample timing, queueing, the audio timeline and the muxer's handling of bad input,
// read back from the muxer's own sample records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "livevideo/mp4_muxer.h"
#include "livevideo/tests/test_streams.h"
#include "platform/alloc.h"
#include "platform/log_capture.h"

namespace {

using livevideo_test::Bytes;
using livevideo_test::TempDir;

// A small IDR access unit and a non-IDR one.
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10, 0x20};
const Bytes kSlice = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03, 0x04, 0x05};
const Bytes kAac = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};

std::vector<int64_t> Timestamps(const Mp4Track* t) {
  std::vector<int64_t> v;
  for (size_t i = 0; i < t->samples.size(); ++i) v.push_back(t->samples[i].timestamp);
  return v;
}
std::vector<int32_t> Durations(const Mp4Track* t) {
  std::vector<int32_t> v;
  for (size_t i = 0; i < t->samples.size(); ++i) v.push_back(t->samples[i].duration);
  return v;
}

class MuxerTest : public ::testing::Test {
 protected:
  void Video(const Bytes& b, int64_t t) { m.writeVideoPacket(b.data(), static_cast<int>(b.size()), t); }
  void Audio(int64_t t) { m.writeAudioPacket(kAac.data(), static_cast<int>(kAac.size()), t); }
  TempDir dir;
  platform::LogCapture log;
  Mp4Muxer m;
};

TEST_F(MuxerTest, JitterWithinFourMsKeepsTheFrameSpacing) {
  m.addVideoTrack(64, 64, 0);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  for (int64_t t : {0, 33, 66, 100, 133, 170}) Video(kSlice, t);
  const Mp4Track* v = m.videoTrackForTest();
  EXPECT_EQ(Timestamps(v), (std::vector<int64_t>{0, 33, 66, 99, 132, 170}));
  EXPECT_EQ(Durations(v), (std::vector<int32_t>{33, 33, 33, 33, 38, 33}));
}

TEST_F(MuxerTest, TimestampGoingBackGetsOneMillisecond) {
  m.addVideoTrack(64, 64, 0);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  for (int64_t t : {0, 40, 20}) Video(kSlice, t);
  EXPECT_EQ(Timestamps(m.videoTrackForTest()), (std::vector<int64_t>{0, 40, 41}));
  EXPECT_EQ(Durations(m.videoTrackForTest()), (std::vector<int32_t>{40, 1, 33}));
}

TEST_F(MuxerTest, ShortAccessUnitsGiveEmptySamplesAndPacketsWithoutStartCodeAreSkipped) {
  m.addVideoTrack(64, 64, 0);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  Video(kIdr, 0);
  Video({0, 0, 0, 1, 0x65}, 33);        // five bytes: an empty, non-sync sample
  Video({0x65, 1, 2, 3, 4, 5, 6}, 66);  // no start code: skipped
  Video({}, 99);                        // empty: skipped
  const Mp4Track* v = m.videoTrackForTest();
  ASSERT_EQ(v->samples.size(), 2u);
  EXPECT_TRUE(v->samples[0].sync);
  EXPECT_EQ(v->samples[0].size, 10);  // 4-byte length + 6 bytes
  EXPECT_EQ(v->samples[1].size, 0);
  EXPECT_FALSE(v->samples[1].sync);
  EXPECT_TRUE(log.Contains("castrill", "without a start code"));
}

TEST_F(MuxerTest, ChunkQueueingWritesRunsAndReportsTheBacklog) {
  m.addVideoTrack(64, 64, 0);
  m.setChunkDuration(500);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  int64_t backlogPeak = 0;
  for (int i = 0; i < 40; ++i) {
    Video(kSlice, i * 33);
    backlogPeak = std::max(backlogPeak, m.getUnwrittenSize());
  }
  const Mp4Track* v = m.videoTrackForTest();
  EXPECT_EQ(v->samples.size(), 30u);  // two runs of 15 written, 10 still queued
  EXPECT_EQ(m.getUnwrittenSize(), 10 * static_cast<int64_t>(kSlice.size()));
  EXPECT_EQ(backlogPeak, 15 * static_cast<int64_t>(kSlice.size()));
  m.finalize();
  EXPECT_EQ(m.getUnwrittenSize(), 0);
  EXPECT_EQ(v->samples.size(), 40u);

  // Queues are written in the order the tracks were added, at close as at a cut.
  Mp4Muxer both;
  both.addVideoTrack(64, 64, 0);
  both.addAudioTrack(48000, 1);
  both.setChunkDuration(500);
  ASSERT_TRUE(both.start(dir.Path("b.mp4").c_str()));
  both.writeAudioPacket(kAac.data(), 6, 0);
  both.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), 0);
  both.finalize();
  EXPECT_EQ(both.videoTrackForTest()->samples[0].offset, 40);
  EXPECT_EQ(both.audioTrackForTest()->samples[0].offset, 50);
}

TEST_F(MuxerTest, ExtradataWithoutPpsKeepsThePreviousRecord) {
  m.addVideoTrack(64, 64, 0);
  const Bytes full = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0b, 0xda, 0, 0, 0, 1, 0x68, 0xce, 0x0f};
  m.setVideoExtradata(full.data(), static_cast<int>(full.size()));
  ASSERT_EQ(m.avcConfigSize, 5 + 3 + 11);
  EXPECT_EQ(m.avcConfig[1], 0x42);
  EXPECT_EQ(m.avcConfig[3], 0x0b);
  testing::internal::CaptureStdout();
  const Bytes spsOnly = {0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x1e, 0xda, 0x11};
  m.setVideoExtradata(spsOnly.data(), static_cast<int>(spsOnly.size()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Did not find SPS (6) or PPS (0) in extradata\n");
  EXPECT_EQ(m.avcConfig[1], 0x42);
}

// The parameter-set checks: a missing SPS or PPS and an SPS of 3 bytes are reported
// and keep the record; the last SPS and PPS of the configuration are used; a parameter
// set longer than the record's 16-bit length field is refused.
TEST_F(MuxerTest, ExtradataChecks) {
  m.addVideoTrack(64, 64, 0);
  auto nal = [](uint8_t header, size_t length) {
    Bytes b = {0, 0, 0, 1, header};
    b.resize(4 + length, 0x11);
    return b;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto set = [&](const Bytes& b) {
    testing::internal::CaptureStdout();
    m.setVideoExtradata(b.data(), static_cast<int>(b.size()));
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(set(join({nal(0x68, 3)})), "Did not find SPS (0) or PPS (3) in extradata\n");
  EXPECT_EQ(set(join({nal(0x67, 3), nal(0x68, 3)})), "SPS too short (3)\n");
  EXPECT_EQ(m.avcConfig, nullptr);
  // Two of each: the later ones count.
  Bytes first = nal(0x67, 6), second = nal(0x67, 5);
  first[5] = 0x4d, second[5] = 0x42;
  EXPECT_EQ(set(join({first, nal(0x68, 4), second, nal(0x68, 2)})), "");
  ASSERT_EQ(m.avcConfigSize, 5 + 2 + 11);
  EXPECT_EQ(m.avcConfig[1], 0x42);
  EXPECT_EQ(m.avcConfig[7], 5);
  EXPECT_EQ(m.avcConfig[8 + 5 + 2], 2);
  // Lengths up to 65535 fit the record; one more is refused and the record stays.
  EXPECT_EQ(set(join({nal(0x67, 65535), nal(0x68, 65535)})), "");
  EXPECT_EQ(m.avcConfigSize, 65535 + 65535 + 11);
  EXPECT_EQ(set(join({nal(0x67, 65536), nal(0x68, 3)})), "");
  EXPECT_EQ(set(join({nal(0x67, 4), nal(0x68, 65536)})), "");
  EXPECT_EQ(m.avcConfigSize, 65535 + 65535 + 11);
  EXPECT_TRUE(log.Contains("castrill", "parameter set too long"));

  // The audio configuration is kept as it is, up to 65535 bytes; an empty one clears it.
  const Bytes audio(65536, 0x12);
  m.setAudioExtradata(audio.data(), 65535);
  EXPECT_EQ(m.audioConfigSize, 65535);
  m.setAudioExtradata(audio.data(), 65536);
  EXPECT_EQ(m.audioConfigSize, 65535);
  m.setAudioExtradata(audio.data(), -1);
  m.setAudioExtradata(nullptr, 2);
  EXPECT_EQ(m.audioConfigSize, 65535);
  m.setAudioExtradata(nullptr, 0);
  EXPECT_EQ(m.audioConfigSize, 0);
  EXPECT_EQ(m.audioConfig, nullptr);
}

TEST_F(MuxerTest, StartFailsInAMissingFolderAndPacketsBeforeStartAreDropped) {
  m.addVideoTrack(64, 64, 0);
  Video(kIdr, 0);
  EXPECT_EQ(m.videoTrackForTest()->samples.size(), 0u);
  EXPECT_FALSE(m.start(dir.Path("missing/a.mp4").c_str()));
  EXPECT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  EXPECT_EQ(m.tracks[0].id, 1);
}

TEST_F(MuxerTest, AudioStartingLatePadsWithSilenceAndMovesTheVideoStart) {
  m.addVideoTrack(64, 64, 0);
  m.addAudioTrack(44100, 2);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  Video(kIdr, 1000);
  Video(kSlice, 1033);
  Audio(1100);
  const Mp4Track* a = m.audioTrackForTest();
  EXPECT_EQ(Timestamps(a), (std::vector<int64_t>{1008, 1031, 1054, 1077, 1100}));
  EXPECT_EQ(a->samples[0].size, 8);  // the two-channel silent frame
  EXPECT_EQ(Timestamps(m.videoTrackForTest())[0], 1008);
  EXPECT_EQ(Durations(m.videoTrackForTest())[0], 25);
}

TEST_F(MuxerTest, AudioStartingEarlyMovesTheVideoStartBack) {
  m.addVideoTrack(64, 64, 0);
  m.addAudioTrack(48000, 1);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  Video(kIdr, 500);
  Video(kSlice, 533);
  Audio(490);
  EXPECT_EQ(Timestamps(m.videoTrackForTest())[0], 490);
  EXPECT_EQ(Durations(m.videoTrackForTest())[0], 43);
  EXPECT_EQ(m.audioTrackForTest()->samples.size(), 1u);
}

TEST_F(MuxerTest, FirstVideoAfterAudioTakesTheAudioStart) {
  m.addVideoTrack(64, 64, 0);
  m.addAudioTrack(44100, 1);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  Audio(200);
  Video(kIdr, 260);
  EXPECT_EQ(Timestamps(m.videoTrackForTest())[0], 200);
  // Also after the audio moved the common offset: the offset is not added to it.
  Mp4Muxer shifted;
  shifted.addVideoTrack(64, 64, 0);
  shifted.addAudioTrack(48000, 6);
  ASSERT_TRUE(shifted.start(dir.Path("b.mp4").c_str()));
  shifted.writeAudioPacket(kAac.data(), 6, 0);
  shifted.writeAudioPacket(kAac.data(), 6, 100);  // 79 ms after its slot at 21
  ASSERT_EQ(shifted.timestampOffsetForTest(), -79);
  shifted.writeAudioPacket(kAac.data(), 6, 121);  // its own clock: 121 - 79 lands on the slot at 42
  EXPECT_EQ(shifted.timestampOffsetForTest(), -79);
  EXPECT_EQ(Timestamps(shifted.audioTrackForTest()), (std::vector<int64_t>{0, 21, 42}));
  shifted.writeVideoPacket(kIdr.data(), static_cast<int>(kIdr.size()), 500);
  EXPECT_EQ(Timestamps(shifted.videoTrackForTest())[0], 0);
}

// Audio stamped at its sample clock (i * 1024000 / 44100 ms) stays on the slots the
// frame count gives, with the division taken after the multiplication: 200 frames
// later nothing has drifted, no silence was added and the offset is still 0.
TEST_F(MuxerTest, AudioOnItsSampleClockNeverDrifts) {
  m.addAudioTrack(44100, 1);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  for (int64_t i = 0; i < 200; ++i) Audio(i * 1024000 / 44100);
  EXPECT_EQ(m.audioTrackForTest()->samples.size(), 200u);
  EXPECT_EQ(m.timestampOffsetForTest(), 0);
}

TEST_F(MuxerTest, AudioHoleIsFilledAndEarlyAudioShiftsBothTracks) {
  m.addAudioTrack(44100, 1);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  Audio(0);
  Audio(23);
  Audio(146);  // 100 ms hole after the slot at 46
  const Mp4Track* a = m.audioTrackForTest();
  // The slots at 46, 69 and 92 get silence; the real frame then lies 30 ms after
  // its slot (116), which is close enough.
  EXPECT_EQ(Timestamps(a), (std::vector<int64_t>{0, 23, 46, 69, 92, 146}));
  EXPECT_EQ(m.timestampOffsetForTest(), 0);
  // A frame 50 ms ahead of its slot is put at the slot and shifts later packets.
  Mp4Muxer early;
  early.addAudioTrack(44100, 1);
  ASSERT_TRUE(early.start(dir.Path("b.mp4").c_str()));
  early.writeAudioPacket(kAac.data(), 6, 0);
  early.writeAudioPacket(kAac.data(), 6, 23);
  early.writeAudioPacket(kAac.data(), 6, 46 - 50);
  EXPECT_EQ(early.timestampOffsetForTest(), 50);
  // The shift applies to the video packets that follow as well.
  Mp4Muxer both;
  both.addVideoTrack(64, 64, 0);
  both.addAudioTrack(48000, 6);
  ASSERT_TRUE(both.start(dir.Path("c.mp4").c_str()));
  both.writeVideoPacket(kIdr.data(), static_cast<int>(kIdr.size()), 0);
  both.writeAudioPacket(kAac.data(), 6, 0);
  both.writeAudioPacket(kAac.data(), 6, 21 - 50);
  ASSERT_EQ(both.timestampOffsetForTest(), 50);
  both.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), 33);
  EXPECT_EQ(Timestamps(both.videoTrackForTest()), (std::vector<int64_t>{0, 83}));
}

TEST_F(MuxerTest, SixChannelsNeverGetSilenceAndLongHolesAreCapped) {
  m.addAudioTrack(48000, 6);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  Audio(0);
  Audio(200);
  EXPECT_EQ(m.audioTrackForTest()->samples.size(), 2u);
  EXPECT_EQ(m.timestampOffsetForTest(), 21 - 200);

  Mp4Muxer jump;
  jump.addAudioTrack(48000, 2);
  ASSERT_TRUE(jump.start(dir.Path("b.mp4").c_str()));
  jump.writeAudioPacket(kAac.data(), 6, 0);
  jump.writeAudioPacket(kAac.data(), 6, 60000);  // the clock jumps a minute
  size_t silent = jump.audioTrackForTest()->samples.size() - 2;
  EXPECT_EQ(silent, static_cast<size_t>(Mp4Muxer::kMaxSilenceFillMs / 21));
  EXPECT_LT(jump.timestampOffsetForTest(), -50000);
}

// Each timing rule exactly at its limit.
TEST_F(MuxerTest, TimingRulesAtTheirLimits) {
  {  // jitter of exactly 4 ms, on the third sample, keeps the spacing
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    ASSERT_TRUE(v.start(dir.Path("jitter.mp4").c_str()));
    for (int64_t t : {0, 33, 70}) v.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), t);
    EXPECT_EQ(Timestamps(v.videoTrackForTest()), (std::vector<int64_t>{0, 33, 66}));
  }
  {  // a queue may span exactly the chunk duration (33 + 66 - 0 = 99)
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    v.setChunkDuration(99);
    ASSERT_TRUE(v.start(dir.Path("chunk.mp4").c_str()));
    for (int64_t t : {0, 33, 66}) v.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), t);
    EXPECT_EQ(v.videoTrackForTest()->samples.size(), 0u);
    v.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), 99);
    EXPECT_EQ(v.videoTrackForTest()->samples.size(), 3u);
  }
  {  // an SPS of 4 bytes is long enough
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    const Bytes sps4 = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0b, 0, 0, 0, 1, 0x68, 0xce, 0x0f};
    v.setVideoExtradata(sps4.data(), static_cast<int>(sps4.size()));
    EXPECT_EQ(v.avcConfigSize, 4 + 3 + 11);
  }
  // Audio 40 ms off its slot (21 at 48 kHz) keeps its time, 41 ms off is put at the
  // slot; six channels get no silence.
  for (int64_t t : {21 + 40, 21 - 40, 21 + 41, 21 - 41}) {
    Mp4Muxer a;
    a.addAudioTrack(48000, 6);
    ASSERT_TRUE(a.start(dir.Path("slack.mp4").c_str()));
    a.writeAudioPacket(kAac.data(), 6, 0);
    a.writeAudioPacket(kAac.data(), 6, t);
    EXPECT_EQ(a.timestampOffsetForTest(), t - 21 == 41 ? -41 : t - 21 == -41 ? 41 : 0) << t;
    // (a time stamp before the previous sample's lands 1 ms after it)
    EXPECT_EQ(a.audioTrackForTest()->samples[1].timestamp, std::abs(t - 21) == 41 ? 21 : t < 0 ? 1 : t) << t;
  }
  {  // a jitter of -5 ms keeps its gap; a time stamp repeated gives a duration of 0
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    ASSERT_TRUE(v.start(dir.Path("gaps.mp4").c_str()));
    for (int64_t t : {0, 33, 61, 61}) v.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), t);
    EXPECT_EQ(Timestamps(v.videoTrackForTest()), (std::vector<int64_t>{0, 33, 61, 61}));
    EXPECT_EQ(Durations(v.videoTrackForTest()), (std::vector<int32_t>{33, 28, 0, 33}));
  }
  // A gap up to 2^30 - 1, the largest value of the 31-bit duration field, is kept; a
  // longer one is held at that value (the sample keeps its own time stamp).
  const int64_t most = (int64_t{1} << 30) - 1;
  for (int64_t gap : {most, most + 1}) {
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    ASSERT_TRUE(v.start(dir.Path("huge.mp4").c_str()));
    for (int64_t t : {int64_t{0}, int64_t{100}, 100 + gap, 133 + gap}) {
      v.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), t);
    }
    EXPECT_EQ(Timestamps(v.videoTrackForTest()), (std::vector<int64_t>{0, 100, 100 + gap, 133 + gap})) << gap;
    EXPECT_EQ(Durations(v.videoTrackForTest()), (std::vector<int32_t>{100, static_cast<int32_t>(most), 33, 33})) << gap;
  }
  // At 44.1 kHz silence fills the slot at 46 only when the frame lies more than
  // 23 + 7 ms after it.
  for (int64_t t : {76, 77}) {
    Mp4Muxer a;
    a.addAudioTrack(44100, 1);
    ASSERT_TRUE(a.start(dir.Path("fill.mp4").c_str()));
    for (int64_t u : {int64_t{0}, int64_t{23}, t}) a.writeAudioPacket(kAac.data(), 6, u);
    EXPECT_EQ(a.audioTrackForTest()->samples.size(), t == 76 ? 3u : 4u) << t;
  }
  // The video start moves onto the second sample's time (one silent frame at 1010):
  // samples are pushed 1 ms apart until one lies before the next.
  struct Walk {
    std::vector<int64_t> video, timestamps;
    std::vector<int32_t> durations;
  } walks[] = {{{1000, 1010, 1043}, {1010, 1011, 1043}, {1, 32, 33}},
               {{1000, 1010, 1011, 1050}, {1010, 1011, 1012, 1050}, {1, 1, 38, 33}},
               {{1000, 1010, 1011}, {1010, 1011, 1012}, {1, 1, 33}}};  // the last keeps its duration
  for (const Walk& w : walks) {
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    v.addAudioTrack(48000, 2);
    ASSERT_TRUE(v.start(dir.Path("walk.mp4").c_str()));
    for (int64_t t : w.video) v.writeVideoPacket(kSlice.data(), static_cast<int>(kSlice.size()), t);
    v.writeAudioPacket(kAac.data(), 6, 1031);
    EXPECT_EQ(Timestamps(v.videoTrackForTest()), w.timestamps);
    EXPECT_EQ(Durations(v.videoTrackForTest()), w.durations);
  }
  {  // no silent frame written: the video start moves to the audio packet itself
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    v.addAudioTrack(48000, 6);
    ASSERT_TRUE(v.start(dir.Path("six.mp4").c_str()));
    v.writeVideoPacket(kIdr.data(), static_cast<int>(kIdr.size()), 1000);
    v.writeAudioPacket(kAac.data(), 6, 1100);
    EXPECT_EQ(Timestamps(v.videoTrackForTest())[0], 1100);
  }
}

TEST_F(MuxerTest, UnusableSampleRateDropsAudioWithoutDividing) {
  {  // 1024000 Hz is the fastest rate with a frame of at least 1 ms
    Mp4Muxer fast;
    fast.addAudioTrack(1024000, 1);
    ASSERT_TRUE(fast.start(dir.Path("fast.mp4").c_str()));
    fast.writeAudioPacket(kAac.data(), 6, 0);
    fast.writeAudioPacket(kAac.data(), 6, 1);
    EXPECT_EQ(fast.audioTrackForTest()->samples.size(), 2u);
  }
  for (int rate : {0, -44100, 1024001}) {
    Mp4Muxer bad;
    bad.addVideoTrack(64, 64, 0);
    bad.addAudioTrack(rate, 2);
    bad.setChunkDuration(100);
    ASSERT_TRUE(bad.start(dir.Path("r.mp4").c_str()));
    bad.writeVideoPacket(kIdr.data(), 10, 0);
    bad.writeAudioPacket(kAac.data(), 6, 0);
    bad.writeAudioPacket(kAac.data(), 6, 23);
    EXPECT_EQ(bad.audioTrackForTest()->samples.size() + bad.audioTrackForTest()->queue.size(), 0u);
  }
  EXPECT_TRUE(log.Contains("castrill", "sample rate"));
}

TEST_F(MuxerTest, WriteErrorsStopTheRecording) {
  m.addVideoTrack(64, 64, 0);
  ASSERT_TRUE(m.start("/dev/full"));
  Bytes big(100000, 0x11);
  big[0] = 0, big[1] = 0, big[2] = 0, big[3] = 1, big[4] = 0x65;
  Video(big, 0);
  Video(big, 33);
  EXPECT_TRUE(m.writeFailedForTest());
  EXPECT_LE(m.videoTrackForTest()->samples.size(), 1u);
  EXPECT_TRUE(log.Contains("castrill", "failed"));
}

// A packet is taken while the file, with the packet and the room kept for the boxes
// still to come, stays within the limit; one byte less and it is dropped, and so is
// every later packet.
TEST_F(MuxerTest, FileSizeLimitIsInclusive) {
  for (int64_t slack : {0, -1}) {
    Mp4Muxer v;
    v.addVideoTrack(64, 64, 0);
    ASSERT_TRUE(v.start(dir.Path("limit.mp4").c_str()));
    v.setFileSizeLimitForTest(v.getCurFileSize() + 10 + v.reserveForHeaders() + slack);
    v.writeVideoPacket(kIdr.data(), static_cast<int>(kIdr.size()), 0);
    EXPECT_EQ(v.videoTrackForTest()->samples.size(), slack == 0 ? 1u : 0u) << slack;
    v.setFileSizeLimitForTest(0xFFFFFFFFll);
    v.writeVideoPacket(kIdr.data(), static_cast<int>(kIdr.size()), 33);
    EXPECT_EQ(v.videoTrackForTest()->samples.size(), slack == 0 ? 2u : 0u) << slack;
  }
}

TEST_F(MuxerTest, FileSizeLimitStopsPacketsBeforeTheBoxFieldsWouldWrap) {
  m.addVideoTrack(64, 64, 0);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  int64_t limit = m.reserveForHeaders() + 5000;
  m.setFileSizeLimitForTest(limit);
  Bytes frame(1000, 0x22);
  frame[0] = 0, frame[1] = 0, frame[2] = 0, frame[3] = 1, frame[4] = 0x65;
  for (int i = 0; i < 20; ++i) Video(frame, i * 33);
  size_t kept = m.videoTrackForTest()->samples.size();
  EXPECT_GE(kept, 3u);
  EXPECT_LT(kept, 6u);
  m.finalize();
  EXPECT_LE(m.getCurFileSize(), limit);
  EXPECT_TRUE(log.Contains("castrill", "size limit"));
}

}  // namespace

namespace {

TEST(MuxerClose, FinalizeRunsOnceAndLaterPacketsAreDropped) {
  platform::LogCapture log;
  TempDir dir;
  std::string path = dir.Path("a.mp4");
  {
    Mp4Muxer m;
    m.addVideoTrack(64, 64, 0);
    ASSERT_TRUE(m.start(path.c_str()));
    m.writeVideoPacket(kIdr.data(), 10, 0);
    m.finalize();
    int64_t size = m.getCurFileSize();
    m.writeVideoPacket(kIdr.data(), 10, 33);
    m.finalize();
    EXPECT_EQ(m.getCurFileSize(), size);
    EXPECT_EQ(m.videoTrackForTest()->samples.size(), 1u);
  }
  Bytes f = livevideo_test::ReadFile(path);
  EXPECT_EQ(livevideo_test::BoxTypes(livevideo_test::TopLevelBoxes(f)),
            (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
}

}  // namespace

namespace {

TEST(MuxerFragments, VideoAlreadyDescribedByAFragmentIsNotMovedByLateAudio) {
  platform::LogCapture log;
  TempDir dir;
  Mp4Muxer m;
  m.addVideoTrack(64, 64, 0);
  m.addAudioTrack(44100, 2);
  m.setFragmentDuration(100);
  ASSERT_TRUE(m.start(dir.Path("a.mp4").c_str()));
  for (int i = 0; i < 5; ++i) m.writeVideoPacket(kSlice.data(), 10, 1000 + 33 * i);
  ASSERT_GT(m.videoTrackForTest()->fragmentStart, 0u);  // a cut has described them
  m.writeAudioPacket(kAac.data(), 6, 1100);
  EXPECT_EQ(m.videoTrackForTest()->samples[0].timestamp, 1000);
  EXPECT_EQ(m.videoTrackForTest()->samples[0].duration, 33);
}

}  // namespace

namespace {

TEST(MuxerMemory, FailedAllocationsDropThePacketAndKeepTheFileConsistent) {
  platform::LogCapture log;
  TempDir dir;
  std::string path = dir.Path("a.mp4");
  {
    Mp4Muxer m;
    m.addVideoTrack(64, 64, 0);
    m.setChunkDuration(100);
    ASSERT_TRUE(m.start(path.c_str()));
    m.writeVideoPacket(kIdr.data(), 10, 0);
    {
      platform::ScopedAllocationFailure fail(0);  // the queued copy of the next packet
      m.writeVideoPacket(kSlice.data(), 10, 33);
      EXPECT_TRUE(fail.Triggered());
    }
    m.writeVideoPacket(kSlice.data(), 10, 66);
    EXPECT_EQ(m.getUnwrittenSize(), 20);
    EXPECT_TRUE(log.Contains("castrill", "no memory"));
  }
  EXPECT_EQ(livevideo_test::BoxTypes(livevideo_test::TopLevelBoxes(livevideo_test::ReadFile(path))),
            (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
}

}  // namespace
