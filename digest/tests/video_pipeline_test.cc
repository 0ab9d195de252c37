// The video digest end to end through the kdc* API on made kvmf files: intake by path
// and from memory, both file versions, the texts' shape, repeated digests, the
// ordering decisions and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "digest/digest_creator.h"
#include "digest/kdc_api.h"
#include "digest/tests/video_fixture.h"
#include "digest/tests/video_test_util.h"
#include "platform/log_capture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace {

using digest_test::MakeVideoKvmf;
using digest_test::VideoSpec;
using digest_test::Collect;
using digest_test::Messages;

// A video with speech in its middle and a face in its first half.
VideoSpec Clip(double seconds, uint8_t tone) {
  VideoSpec s;
  s.SetSeconds(seconds);
  for (size_t k = 0; k < s.seconds.size(); ++k) {
    s.seconds[k].mainColor[0] = tone;
    s.seconds[k].palette = {{tone, 128, 128, 50}, {uint32_t(tone / 2), 120, 140, 30}};
    if (k < s.seconds.size() / 2) s.seconds[k].faces.push_back({400, 200, 200, 200});
    s.seconds[k].landscape = (k % 3) * 0.05f;
  }
  s.intervals[10] = {{std::floor(seconds / 3), std::floor(seconds / 4)}};
  s.intervals[5] = {{0, std::floor(seconds / 2)}};
  s.intervals[1] = {{1, 1}};
  return s;
}

class Creator {
 public:
  Creator() {
    EXPECT_EQ(kdcCreateInstance(&h), 0);
    EXPECT_EQ(kdcInitialize(h), 0);
    kdcSetLogUserData(h, &messages);
    kdcSetErrorLogFunction(h, Collect);
  }
  ~Creator() { kdcDestroyInstance(&h); }
  kdcHandle h = nullptr;
  Messages messages;
};

TEST(VideoDigestPipeline, MemoryVideosGiveBothTexts) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 3; ++i) files.push_back(MakeVideoKvmf(Clip(20 + 5 * i, static_cast<uint8_t>(60 + 50 * i))));
  Creator c;
  ASSERT_EQ(kdcSetConfig(c.h, KDC_CONFIG_TOTAL_DURATION, 20000), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(kdcAddVideoMetaFromMemory(c.h, files[i].data(), static_cast<uint32_t>(files[i].size()),
                                        ("clip" + std::to_string(i) + ".mp4").c_str(), 1700000000u + 3600u * i),
              0);
  kdcOutputXML out{};
  ASSERT_EQ(kdcCreateDigest(c.h, &out), 0) << (c.messages.lines.empty() ? "" : c.messages.lines.back());
  ASSERT_NE(out.pStoryboardXML, nullptr);
  ASSERT_NE(out.pDigestScoreXML, nullptr);
  const std::string sb(out.pStoryboardXML);
  EXPECT_EQ(out.storyboardBytes, static_cast<int>(sb.size() + 1));
  EXPECT_NE(sb.find("<timeline duration = \""), std::string::npos);
  EXPECT_NE(sb.find("src = \"clip2.mp4\""), std::string::npos);
  // Every frame of every video was scored (the engine's grid has a row more than a
  // video has frames; the next video's frames still start at their own first frame).
  const std::string scores(out.pDigestScoreXML);
  EXPECT_EQ(scores.find("score = \"-1.000000\""), std::string::npos);
  size_t frames = 0;
  for (size_t at = scores.find("<frame "); at != std::string::npos; at = scores.find("<frame ", at + 1)) ++frames;
  EXPECT_EQ(frames, 20u + 25u + 30u);
}

// Adds the files, makes a digest, returns the storyboard ("" on failure, rc set).
std::string Digest(kdcHandle h, const std::vector<std::vector<uint8_t>>& files, const std::vector<uint32_t>& dates,
                   int* rc, std::string* scores = nullptr) {
  for (size_t i = 0; i < files.size(); ++i) {
    *rc = kdcAddVideoMetaFromMemory(h, files[i].data(), static_cast<uint32_t>(files[i].size()),
                                    ("clip" + std::to_string(i) + ".mp4").c_str(), dates[i]);
    if (*rc != 0) return "";
  }
  kdcOutputXML out{};
  *rc = kdcCreateDigest(h, &out);
  if (*rc != 0) return "";
  if (scores != nullptr) *scores = out.pDigestScoreXML;
  return out.pStoryboardXML;
}

TEST(VideoDigestPipeline, BothVersionsAndRatesGiveTheSameDigest) {
  std::string want;
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<std::vector<uint8_t>> files;
    for (int i = 0; i < 3; ++i) {
      VideoSpec s = Clip(15 + 4 * i, static_cast<uint8_t>(60 + 50 * i));
      s.v11 = variant & 1;
      if (variant & 2) {
        s.rate = 90000;
        s.scale = 3;
      }
      files.push_back(MakeVideoKvmf(s));
    }
    Creator c;
    kdcSetConfig(c.h, KDC_CONFIG_TOTAL_DURATION, 15000);
    int rc = -1;
    const std::string sb = Digest(c.h, files, {1000000, 1003600, 1090000}, &rc);
    ASSERT_EQ(rc, 0) << variant;
    if (variant == 0) want = sb;
    else EXPECT_EQ(sb, want) << variant;
  }
}

TEST(VideoDigestPipeline, RepeatedDigestWithoutInitialize) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 2; ++i) files.push_back(MakeVideoKvmf(Clip(12 + 6 * i, static_cast<uint8_t>(80 + 90 * i))));
  Creator c;
  int rc = -1;
  std::string scores1, scores2;
  const std::string first = Digest(c.h, files, {5000, 9000}, &rc, &scores1);
  ASSERT_EQ(rc, 0);
  kdcOutputXML out{};
  ASSERT_EQ(kdcCreateDigest(c.h, &out), 0);
  EXPECT_EQ(std::string(out.pStoryboardXML), first);
  EXPECT_EQ(std::string(out.pDigestScoreXML), scores1);
  ASSERT_EQ(kdcInitialize(c.h), 0);  // a new digest needs the intake again
  EXPECT_EQ(kdcCreateDigest(c.h, &out), 3);  // no videos: the organiser refuses
}

TEST(VideoDigestPipeline, ShortVideosAreDropped) {
  std::vector<std::vector<uint8_t>> files = {MakeVideoKvmf(Clip(8, 50))};
  VideoSpec shortClip = Clip(3, 90);
  shortClip.a = 2500;  // 2.5 s
  files.push_back(MakeVideoKvmf(shortClip));
  VideoSpec exact = Clip(3, 140);
  files.push_back(MakeVideoKvmf(exact));
  Creator c;
  kdcSetDebugLogFunction(c.h, Collect);
  int rc = -1;
  const std::string sb = Digest(c.h, files, {100, 200, 300}, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(c.messages.Has("The video is too short: clip1.mp4"));
  EXPECT_EQ(sb.find("clip1.mp4"), std::string::npos);
  EXPECT_NE(sb.find("src = \"clip2.mp4\" duration = \"3000\""), std::string::npos);
}

TEST(VideoDigestPipeline, TimingLinesAndSteps) {
  std::vector<std::vector<uint8_t>> files = {MakeVideoKvmf(Clip(10, 50))};
  for (int allUse = 0; allUse < 2; ++allUse) {
    Creator c;
    kdcSetConfig(c.h, KDC_CONFIG_CUT_ALL_USE, allUse);
    int rc = -1;
    testing::internal::CaptureStdout();
    Digest(c.h, files, {100}, &rc);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    const char* labels[] = {"remove_short_videos", "load_meta_data", "calc_digest_score",
                            "m_pContentOrganizer->Initialize", "m_pContentOrganizer->Process", "assign_subevent_id",
                            "allocate_digest_time", "select_digest_cut", "merge_digest_cut",
                            "convert_digest_interval_start_time", "m_pXMLSerializer->SerializeXML",
                            "m_pContentOrganizer->Finalize"};
    size_t at = 0;
    for (const char* l : labels) {
      const size_t next = out.find(std::string("[time] ") + l + " : ", at);
      ASSERT_NE(next, std::string::npos) << l;
      at = next;
    }
    EXPECT_EQ(out.find("update_digestscore"), std::string::npos);
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 12u);
  }
}

// Speech all through clip "A", none in "B": a cut's volume shows whose frame it took.
TEST(VideoDigestPipeline, CutsTakeTheirOwnVideosFramesInAnyOrder) {
  VideoSpec loud = Clip(20, 60);
  loud.intervals[10] = {{0, 21}};
  VideoSpec quiet = Clip(20, 200);
  quiet.intervals[10] = {};
  for (int tec = 0; tec < 2; ++tec) {
    SCOPED_TRACE(tec);
    // B is added first but recorded a day later.
    std::vector<std::vector<uint8_t>> files = {MakeVideoKvmf(quiet), MakeVideoKvmf(loud)};
    Creator c;
    kdcSetConfig(c.h, KDC_CONFIG_CLUSTERING_TEC, tec);
    kdcSetConfig(c.h, KDC_CONFIG_TOTAL_DURATION, 16000);
    int rc = -1;
    const std::string sb = Digest(c.h, files, {1086400, 1000000}, &rc);
    ASSERT_EQ(rc, 0);
    // Which id is the loud clip: ids follow the list order after sorting.
    const std::string loudId = tec == 0 ? "1" : "0";
    size_t cuts = 0, loudCuts = 0;
    for (size_t at = sb.find("<cut "); at != std::string::npos; at = sb.find("<cut ", at + 1)) {
      const std::string line = sb.substr(at, sb.find('\n', at) - at);
      const bool isLoud = line.find("ref_id = \"" + loudId + "\"") != std::string::npos;
      EXPECT_NE(line.find(isLoud ? "volume = \"0.500000\"" : "volume = \"0.000000\""), std::string::npos) << line;
      ++cuts;
      loudCuts += isLoud;
    }
    EXPECT_GE(cuts, 1u);
    EXPECT_GE(loudCuts, 1u);
  }
}

TEST(VideoDigestPipeline, Refusals) {
  {
    Creator c;
    kdcOutputXML out{};
    EXPECT_EQ(kdcCreateDigest(c.h, &out), 3);  // no videos: refused by the organiser
    EXPECT_EQ(out.pStoryboardXML, nullptr);
  }
  {
    // A length no frame list can hold: refused before any frame is made.
    VideoSpec s = Clip(4, 50);
    s.a = 4000000000u;
    s.b = 1;
    s.c = 1000;
    Creator c;
    int rc = -1;
    Digest(c.h, {MakeVideoKvmf(s)}, {0}, &rc);
    EXPECT_EQ(rc, 4);
  }
  {
    // 240,001 claimed seconds pass the frame records' bound: refused at once, with no
    // frame made, however small the file.
    VideoSpec s = Clip(4, 50);
    s.a = 240001;
    s.b = 1;
    s.c = 1;
    Creator c;
    int rc = -1;
    Digest(c.h, {MakeVideoKvmf(s)}, {0}, &rc);
    EXPECT_EQ(rc, 4);
  }
  // The bound counts all the digest's videos together, at its exact value: 120,000 s
  // and 120,000 s pass it (the loading then fails on the earlier video, whose file is
  // removed after intake, before any frame record is made); 120,000 s and 120,001 s are
  // refused at once.
  for (const uint32_t second : {120000u, 120001u}) {
    std::string paths[2];
    for (int k = 0; k < 2; ++k) {
      VideoSpec s = Clip(4, 50);
      s.a = k == 0 ? 120000u : second;
      s.b = 1;
      s.c = 1;
      paths[k] = digest_test::WriteTempFile(MakeVideoKvmf(s), "/tmp/digest_bound_");
      ASSERT_FALSE(paths[k].empty());
    }
    Creator c;
    ASSERT_EQ(kdcAddVideoMeta(c.h, paths[0].c_str(), "a.mp4", 0), 0);
    ASSERT_EQ(kdcAddVideoMeta(c.h, paths[1].c_str(), "b.mp4", 1000000), 0);
    unlink(paths[0].c_str());
    kdcOutputXML out{};
    const int rc = kdcCreateDigest(c.h, &out);
    unlink(paths[1].c_str());
    if (second == 120000u) {
      EXPECT_NE(rc, 4) << "240,000 s in all is within the bound";
      EXPECT_NE(rc, 0);
    } else {
      EXPECT_EQ(rc, 4) << "240,001 s in all";
    }
  }
  {
    // The video's face-smile box is missing: the by-path road lets it in, the
    // weighting fails.
    VideoSpec s = Clip(6, 50);
    s.omit = {9};
    const std::string written = digest_test::WriteTempFile(MakeVideoKvmf(s), "/tmp/digest_pipeline_");
    ASSERT_FALSE(written.empty());
    const char* path = written.c_str();
    Creator c;
    ASSERT_EQ(kdcAddVideoMeta(c.h, path, "v.mp4", 0), 0);
    platform::LogCapture capture;
    kdcOutputXML out{};
    EXPECT_EQ(kdcCreateDigest(c.h, &out), 12);
    EXPECT_TRUE(c.messages.Has("calc_digest  failed"));
    unlink(path);
  }
}

// A box whose CLSID a second box of another kind shares has no timeline header to
// give; its values read as zeros at every second, whatever the boxes read before it
// left behind. The colour variation is written once as one byte and once followed by
// five more, so a label read past its own element sees either.
TEST(VideoDigestPipeline, BoxWithoutTimelineHeaderReadsAsZeros) {
  const struct {
    uint32_t clsid, variationBytes;
  } cases[] = {{0x800013, 1}, {0x800011, 1}, {0x800011, 6}, {0x801001, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.clsid << " variation bytes " << c.variationBytes);
    VideoSpec broken = Clip(8, 90);
    for (digest_test::VideoSecond& s : broken.seconds) {
      // Shares that tell in the black-frame term, and that read as 1.0f as a float.
      if (c.clsid != 0x800013) s.motionBlur = 0;
      const uint8_t label[6] = {0, 0, 0x80, 0x3F, 0, 0};
      std::copy(std::begin(label), std::end(label), s.colorLabel);
    }
    VideoSpec zeroed = broken;
    for (digest_test::VideoSecond& s : zeroed.seconds) {
      if (c.clsid == 0x800013) s.motionBlur = 0;
      if (c.clsid == 0x800011) std::fill(std::begin(s.colorLabel), std::end(s.colorLabel), 0);
      if (c.clsid == 0x801001) s.landscape = 0.0f;
    }
    broken.omit = zeroed.omit = {0x800012};
    std::vector<uint8_t> file = MakeVideoKvmf(broken), want = MakeVideoKvmf(zeroed);
    kvmftest::KvmfWriter variation, other;
    kvmftest::Timeline t;
    t.end = 0xFFFFFFFFu;
    std::vector<kvmftest::Vector> elements;
    for (uint32_t k = 0; k < broken.seconds.size(); ++k) {
      kvmftest::Vector e;
      e.id = 1000 + k;
      e.position = k;
      e.payload = {broken.seconds[k].colorVariation, 11, 22, 33, 44, 55};
      e.payload.resize(c.variationBytes);
      elements.push_back(e);
    }
    variation.VectorBox(0x800012, 0, t, 2, 12 + c.variationBytes, elements);
    other.UnknownBox(0x58585858, c.clsid, 8);  // "XXXX"
    file.insert(file.end(), variation.bytes().begin(), variation.bytes().end());
    file.insert(file.end(), other.bytes().begin(), other.bytes().end());
    want.insert(want.end(), variation.bytes().begin(), variation.bytes().end());
    Creator got, expected;
    std::string gotScores, wantScores;
    int rc = -1;
    const std::string gotStoryboard = Digest(got.h, {file}, {5000}, &rc, &gotScores);
    ASSERT_EQ(rc, 0);
    const std::string wantStoryboard = Digest(expected.h, {want}, {5000}, &rc, &wantScores);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(gotScores, wantScores);
    EXPECT_EQ(gotStoryboard, wantStoryboard);
  }
}

// The engine's column 0 goes to allDigestScores only: one value per grid row, that is
// per whole second of each video plus one.
TEST(VideoDigestPipeline, EngineScoresAreKeptApart) {
  const std::vector<uint8_t> a = MakeVideoKvmf(Clip(9, 50)), b = MakeVideoKvmf(Clip(7, 150));
  digest_test::LoggedCreator lc;
  kdc::DigestCreator& c = lc.creator;
  ASSERT_EQ(c.AddVideoMetaFromMemory(a.data(), static_cast<uint32_t>(a.size()), "a", 100), 0);
  ASSERT_EQ(c.AddVideoMetaFromMemory(b.data(), static_cast<uint32_t>(b.size()), "b", 900), 0);
  kdcOutputXML out{};
  testing::internal::CaptureStdout();
  const int rc = c.CreateDigest(&out);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(c.allDigestScores.size(), 10u + 8u);
  EXPECT_LE(c.minDigestScore, c.maxDigestScore);
  EXPECT_GT(c.maxDigestScore, 0.0);
  EXPECT_TRUE(c.m_FrameInfoPtrArray.empty());  // the records went with the organiser's results
  EXPECT_FALSE(c.cutIntervals.empty());
}

TEST(VideoDigestDebug, CsvDumpAndNearestImage) {
  char dir[] = "/tmp/digest_csv_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  digest_test::LoggedCreator lc;
  kdc::DigestCreator& c = lc.creator;
  ASSERT_EQ(c.serialize_csv_digestscore(0), 0);
  auto read = [](const char* p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read("output_csv/TotalDigestScore.csv"), "\n");
  const float land[3] = {0.5f, 0.25f, 1.0f};
  for (float l : land) {
    c.m_FrameInfoPtrArray.push_back(new kdc::FrameInfo(nullptr));
    c.m_FrameInfoPtrArray.back()->landscapeScore = l;
  }
  ASSERT_EQ(c.serialize_csv_digestscore(4), 0);
  EXPECT_EQ(read("output_csv/LandscapeDigestScore.csv"), "0.500000\n0.250000\n1.000000\n\n");
  ASSERT_EQ(c.serialize_csv_digestscore(9), 0);  // no name of its own: the total's
  EXPECT_EQ(read("output_csv/TotalDigestScore.csv"), "-1.000000\n-1.000000\n-1.000000\n\n");
  EXPECT_EQ(c.serialize_filmroll_digestscore(0), 0);

  // The encoded image nearest to a time, from a file with two images.
  kvmftest::KvmfWriter w;
  kvmftest::Timeline t;
  t.rate = 30;
  t.end = 0xFFFFFFFFu;
  kvmftest::Image a, b;
  a.id = 1;
  a.position = 0;
  a.data = {1, 2, 3};
  b.id = 2;
  b.position = 300;
  b.data = {7, 8, 9, 10};
  w.ImageBox(0x400004, 0, t, {a, b});
  ASSERT_TRUE(kvmftest::WriteFile("images.kvmf", w.bytes()));
  ASSERT_EQ(c.write_nearest_encoded_image(9.0, "images.kvmf", "near.jpg"), 0);
  EXPECT_EQ(read("near.jpg"), std::string("\x07\x08\x09\x0a"));
  EXPECT_EQ(c.write_nearest_encoded_image(9.0, nullptr, "x"), 2);
  EXPECT_EQ(c.write_nearest_encoded_image(9.0, "images.kvmf", nullptr), 2);
  // A file without the image box: the size query fails and ends the call with its code.
  kvmftest::KvmfWriter none;
  none.IntervalBox(10, 0, {}, {});
  ASSERT_TRUE(kvmftest::WriteFile("none.kvmf", none.bytes()));
  EXPECT_NE(c.write_nearest_encoded_image(1.0, "none.kvmf", "none.jpg"), 0);
  EXPECT_NE(access("none.jpg", F_OK), 0);
  EXPECT_EQ(c.write_nearest_encoded_image(1.0, "images.kvmf", "/nonexistent/dir/x.jpg"), 11);
  EXPECT_EQ(c.write_nearest_encoded_image(1.0, "missing.kvmf", "x.jpg"), 11);
  ASSERT_EQ(chdir(old), 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
