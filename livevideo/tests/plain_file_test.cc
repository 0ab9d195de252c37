// Plain (unfragmented) files checked with ffprobe and ffmpeg: box order, decoder
// configuration, stored time stamps, clean decoding, identical decoded frames, tags.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "livevideo/tests/recording.h"
#include "livevideo/tests/test_streams.h"
#include "platform/log_capture.h"

namespace livevideo_test {
namespace {

using Names = std::vector<std::string>;

Bytes ExpectedAvcC(const Bytes& firstUnit) {
  Bytes sps = RawNal(firstUnit, 7), pps = RawNal(firstUnit, 8);
  Bytes r = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<uint8_t>(sps.size() >> 8),
             static_cast<uint8_t>(sps.size())};
  r.insert(r.end(), sps.begin(), sps.end());
  r.insert(r.end(), {1, static_cast<uint8_t>(pps.size() >> 8), static_cast<uint8_t>(pps.size())});
  r.insert(r.end(), pps.begin(), pps.end());
  return r;
}

class PlainFile : public ::testing::TestWithParam<std::tuple<std::string, std::string, bool>> {};

TEST_P(PlainFile, OpensCleanlyAndDecodesToTheSourceFrames) {
  platform::LogCapture log;
  TempDir dir;
  Recording r;
  std::tie(r.video, r.audio, r.separateConfig) = GetParam();
  std::string out = dir.Path("out.mp4");
  Record(r, out);

  EXPECT_EQ(BoxTypes(TopLevelBoxes(ReadFile(out))), (Names{"ftyp", "free", "mdat", "moov"}));
  EXPECT_EQ(ProbedTopLevelBoxes(out), (Names{"ftyp", "free", "mdat", "moov"}));
  EXPECT_EQ(DecodeErrors(out), "");

  std::vector<Bytes> units = SplitAccessUnits(ReadFile(TestdataPath(r.video)));
  AacStream aac = ReadAdts(TestdataPath(r.audio));
  EXPECT_EQ(Extradata(out, "v"), ExpectedAvcC(units[0]));
  EXPECT_EQ(Extradata(out, "a"), aac.config);

  // Video stamped 33 ms apart is stored as it came. Audio stamped at its sample clock
  // (23.2 or 21.3 ms apart) is stored in whole milliseconds: a gap within 4 ms of the
  // previous frame's duration keeps that duration, so each stored stamp stays within
  // 5 ms of its input and every duration reaches the next stamp.
  std::vector<PacketTime> video = Packets(out, "v");
  ASSERT_EQ(video.size(), units.size());
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i], (PacketTime{33 * int64_t(i), 33})) << i;
  std::vector<PacketTime> audio = Packets(out, "a");
  ASSERT_EQ(audio.size(), aac.frames.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    int64_t input = static_cast<int64_t>(i) * 1024000 / aac.sampleRate;
    EXPECT_LE(std::abs(audio[i].pts - input), 5) << i;
    if (i + 1 < audio.size()) {
      EXPECT_EQ(audio[i].pts + audio[i].duration, audio[i + 1].pts) << i;
    }
  }
  EXPECT_EQ(audio.back().duration, 1024000 / aac.sampleRate);

  EXPECT_EQ(FrameHashes(out, "v"), FrameHashes(TestdataPath(r.video), "v"));
  EXPECT_EQ(FrameHashes(out, "a"), FrameHashes(TestdataPath(r.audio), "a"));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlainFile,
    ::testing::Values(std::make_tuple("video_baseline.h264", "audio_44100_2.aac", false),
                      std::make_tuple("video_main.h264", "audio_48000_1.aac", false),
                      std::make_tuple("video_high.h264", "audio_44100_1.aac", true),
                      std::make_tuple("video_baseline.h264", "audio_48000_2.aac", true)));

TEST(PlainFileTiming, StoredStampsFollowTheSmoothingAndAlignmentRules) {
  platform::LogCapture log;
  TempDir dir;
  std::string out = dir.Path("out.mp4");
  std::vector<Bytes> units = SplitAccessUnits(ReadFile(TestdataPath("video_baseline.h264")));
  AacStream aac = ReadAdts(TestdataPath("audio_44100_2.aac"));
  {
    Mp4Muxer m;
    m.addVideoTrack(192, 108, 0);
    m.addAudioTrack(44100, 2);
    ASSERT_TRUE(m.start(out.c_str()));
    Bytes config = ParameterSets(units[0]);
    m.setVideoExtradata(config.data(), static_cast<int>(config.size()));
    m.setAudioExtradata(aac.config.data(), 2);
    // Video input with jitter, a 38 ms gap, a stamp going back and a hole.
    const int64_t videoIn[] = {1000, 1033, 1066, 1100, 1133, 1170, 1160, 1300, 1333};
    for (size_t i = 0; i < 9; ++i) {
      m.writeVideoPacket(units[i].data(), static_cast<int>(units[i].size()), videoIn[i]);
    }
    // Audio starts 100 ms late: four silent frames go in front of it and the video
    // start moves back to the first of them.
    const int64_t audioIn[] = {1100, 1123, 1146, 1269, 1292};
    for (size_t i = 0; i < 5; ++i) {
      m.writeAudioPacket(aac.frames[i].data(), static_cast<int>(aac.frames[i].size()), audioIn[i]);
    }
  }
  // The file stores durations only, so ffprobe counts from the first sample (1008).
  EXPECT_EQ(Packets(out, "v"), (std::vector<PacketTime>{{1008 - 1008, 25},
                                                          {1033 - 1008, 33},
                                                          {1066 - 1008, 33},
                                                          {1099 - 1008, 33},
                                                          {1132 - 1008, 38},
                                                          {1170 - 1008, 1},
                                                          {1171 - 1008, 129},
                                                          {1300 - 1008, 33},
                                                          {1333 - 1008, 33}}));
  // Silence at 1008..1077, the real frames at 1100, 1123, 1146; the hole after 1146
  // gets silence in the slots 1170, 1193, 1216 (stored 1169, 1192, 1215 after
  // smoothing), and 1269 then lies within 30 ms of its slot 1240.
  std::vector<PacketTime> audio;
  for (int64_t t = 1008; t <= 1192; t += 23) audio.push_back({t - 1008, 23});
  audio.push_back({1215 - 1008, 54});
  audio.push_back({1269 - 1008, 23});
  audio.push_back({1292 - 1008, 23});
  EXPECT_EQ(Packets(out, "a"), audio);
  EXPECT_EQ(DecodeErrors(out), "");
}

TEST(PlainFileTags, LocationTitleCreatorAndRotation) {
  platform::LogCapture log;
  TempDir dir;
  std::string out = dir.Path("out.mp4");
  Recording r;
  r.audio = "";
  r.rotation = 90;
  Record(r, out, [](Mp4Muxer& m) {
    m.setGeoLocation(12.5, -45.25);
    m.setTitle("Harbour walk");
    m.setCreator("castrill test");
  });
  std::string tags = livevideo_test::Run("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + out + "'");
  EXPECT_NE(tags.find("TAG:location=+12.5000-045.2500/"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:title=Harbour walk"), std::string::npos) << tags;
  EXPECT_NE(tags.find("TAG:encoder=castrill test"), std::string::npos) << tags;
  std::string side = livevideo_test::Run("ffprobe -v error -select_streams v:0 -show_streams '" + out + "'");
  // ffmpeg gives display rotations counter-clockwise: a 90 degree clockwise turn reads -90.
  EXPECT_NE(side.find("rotation=-90"), std::string::npos) << side;
  EXPECT_NE(side.find("width=192"), std::string::npos);
  EXPECT_EQ(DecodeErrors(out), "");
}

}  // namespace
}  // namespace livevideo_test

namespace livevideo_test {
namespace {

size_t Find(const Bytes& f, const std::string& tag) {
  for (size_t i = 0; i + tag.size() <= f.size(); ++i) {
    if (std::equal(tag.begin(), tag.end(), f.begin() + i)) return i;
  }
  return std::string::npos;
}

TEST(PlainFileFields, LongConfigurationsTextsAndHighRatesKeepTheirFields) {
  platform::LogCapture log;
  TempDir dir;
  std::string out = dir.Path("out.mp4");
  AacStream aac = ReadAdts(TestdataPath("audio_48000_2.aac"));
  Bytes config = aac.config;
  config.resize(200, 0);  // longer than a one-byte descriptor length holds
  std::string title(70000, 't');
  {
    Mp4Muxer m;
    m.addAudioTrack(96000, 2);
    m.setTitle(title.c_str());
    ASSERT_TRUE(m.start(out.c_str()));
    m.setAudioExtradata(config.data(), static_cast<int>(config.size()));
    for (int i = 0; i < 5; ++i) m.writeAudioPacket(aac.frames[i].data(), static_cast<int>(aac.frames[i].size()), i * 10);
  }
  EXPECT_EQ(Extradata(out, "a"), config);
  std::string tags = livevideo_test::Run("ffprobe -v error -show_entries format_tags=title -of csv=p=0 '" + out + "'");
  EXPECT_EQ(tags.size(), 65535u + 1) << "title truncated to 65535 bytes";
  Bytes f = ReadFile(out);
  size_t mp4a = Find(f, "mp4a");
  ASSERT_NE(mp4a, std::string::npos);
  EXPECT_EQ(Be32(&f[mp4a + 4 + 24]), 0xFFFF0000u) << "96000 Hz clamped in the 16.16 field";
}

}  // namespace
}  // namespace livevideo_test
