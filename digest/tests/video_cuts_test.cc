// Cut choice and timing on hand-made frames and events: the time split, the chosen
// seconds, similar-cut removal, merging, and the rescoring and numbering steps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "digest/digest_creator.h"

namespace {

// A creator holding videos and their frames as loading leaves them, and events
// (digests) holding copies of chosen frames.
struct Bench {
  Bench() { c.Initialize(); }
  ~Bench() {
    for (kdc::FrameInfo* f : c.m_FrameInfoPtrArray) delete f;
    c.m_FrameInfoPtrArray.clear();
  }
  kdc::VideoInfo* Video(float duration, uint32_t date) {
    auto* v = new kdc::VideoInfo(nullptr);
    v->SetContentID("v");
    v->index = static_cast<uint32_t>(c.m_lstVideoInfo.size());
    v->dateTaken = date;
    v->duration = duration;
    v->frameCount = static_cast<uint32_t>(duration);
    c.m_lstVideoInfo.push_back(v);
    for (uint32_t k = 0; k < v->frameCount; ++k) {
      auto* f = new kdc::FrameInfo(nullptr);
      f->SetContentID("v");
      f->videoID = v->index;
      f->dateTaken = date + k;
      f->score = 0.1f;
      c.m_FrameInfoPtrArray.push_back(f);
    }
    c.index_video_frames();
    return v;
  }
  kdc::FrameInfo* Frame(uint32_t video, uint32_t second) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < video; ++i) at += c.m_lstVideoInfo[i]->frameCount;
    return c.m_FrameInfoPtrArray[at + second];
  }
  // An event of seconds [from, to) of one video.
  kdc::Digest* Event(uint32_t video, uint32_t from, uint32_t to) {
    auto* d = new kdc::Digest();
    for (uint32_t k = from; k < to; ++k) d->PushFrameInfo(new kdc::FrameInfo(*Frame(video, k)));
    c.digests.push_back(d);
    return d;
  }
  kdc::DigestCreator c;
};

TEST(VideoCuts, ShortestCutAndMinimumsByKind) {
  Bench b;
  EXPECT_EQ(b.c.calc_cut_min_duration(), 3000u);  // landscape
  b.Video(5.0f, 0);
  const struct {
    uint32_t metaType, kind, want;
  } cases[] = {{10, 0, 5}, {11, 0, 6}, {12, 0, 7}, {13, 0, 8}, {14, 0, 4}, {0, 0, 1}, {0, 1, 3}, {0, 2, 5}, {0, 3, 0}};
  for (const auto& c : cases) {
    b.Frame(0, 0)->metaType = c.metaType;
    EXPECT_EQ(b.c.get_cut_min_duration_by_meta(0, c.kind), c.want) << c.metaType << " " << c.kind;
  }
  EXPECT_EQ(b.c.get_cut_min_duration_by_meta(5, 0), 3u);  // outside the frame list
}

TEST(VideoCuts, TimeSplitAmongEvents) {
  const struct {
    const char* name;
    std::vector<uint32_t> frames;
    float score;
    std::vector<uint32_t> want;
    uint32_t total = 120000;
  } cases[] = {
      {"equal events share evenly", {10, 10}, 0.5f, {60000, 60000}},
      // Every event one frame long: the logarithms are all 0, the time is split evenly.
      {"single frames", {1, 1, 1}, 0.5f, {40000, 40000, 40000}},
      // All scores 0: every event weighs alike, by its size alone.
      {"zero scores", {10, 100}, 0.0f, {40000, 80000}},
      // 27,765.4 ms for the first: to the nearest second, the last event takes the rest.
      {"nearest second", {2, 10}, 0.0f, {28000, 92000}},
      // Halves of 60,500 and 60,499 ms: exactly half a second rounds up, below it down.
      {"half a second up", {10, 10}, 0.5f, {61000, 60000}, 121000},
      {"just below half a second down", {10, 10}, 0.5f, {60000, 60998}, 120998},
      // A third of 181,499 ms is 60,499.67 ms: the half added before the cut to whole
      // milliseconds makes it 60,500, which rounds up.
      {"thirds", {10, 10, 10}, 0.5f, {61000, 61000, 59499}, 181499},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.c.params.totalDuration = c.total;
    uint32_t video = 0;
    for (uint32_t n : c.frames) {
      b.Video(static_cast<float>(n), 1000 * video);
      for (uint32_t k = 0; k < n; ++k) b.Frame(video, k)->score = c.score;
      b.Event(video, 0, n);
      ++video;
    }
    ASSERT_EQ(b.c.allocate_digest_time(&b.c.m_FrameInfoPtrArray, &b.c.digests, &b.c.params), 0);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(b.c.digests[i]->digestTime, c.want[i]) << i;
  }
}

TEST(VideoCuts, LastSecondsOfAVideo) {
  Bench b;
  b.Video(10.0f, 0);
  for (uint32_t k = 0; k < 10; ++k) b.Frame(0, k)->audioScore = k == 9 ? 0.9f : 0.1f;
  kdc::Digest* d = b.Event(0, 0, 10);
  std::vector<double> scores(10, 0.1);
  std::vector<tag_kdcCutInterval> cuts;
  // One second wanted: the best sound is the last second, which becomes the last two.
  ASSERT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 1000, 0), 0);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].start, 8u);
  EXPECT_EQ(cuts[0].duration, 2u);
  EXPECT_EQ(cuts[0].frame, b.Frame(0, 9));
  // Nothing allotted: no cuts, no error.
  cuts.clear();
  EXPECT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 0, 0), 0);
  EXPECT_TRUE(cuts.empty());
  EXPECT_EQ(b.c.calc_digest_interval_time(&cuts, d, {}, 1000, 0), 3);
  EXPECT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 1, 0), 3);  // 1 ms below a 2 s margin
}

TEST(VideoCuts, ARunIntoTheNextVideoNamesItsFirstVideo) {
  // An event of a 6 s and a 4 s video wanting all its seconds: one run of ten frames
  // from second 0 of the first video; the cut is that video's, cut to its length.
  Bench b;
  b.Video(6.0f, 1000);
  b.Video(4.0f, 1006);
  auto* d = new kdc::Digest();
  for (uint32_t v = 0; v < 2; ++v)
    for (uint32_t k = 0; k < b.c.m_lstVideoInfo[v]->frameCount; ++k) d->PushFrameInfo(new kdc::FrameInfo(*b.Frame(v, k)));
  b.c.digests.push_back(d);
  std::vector<double> scores(10, 0.1);
  std::vector<tag_kdcCutInterval> cuts;
  b.c.params.cutStartMargin = 1000.0f;
  ASSERT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 30000, 0), 0);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].videoIndex, 0u);
  EXPECT_EQ(cuts[0].start, 0u);
  EXPECT_EQ(cuts[0].duration, 6u);
  // A start margin of all ten seconds is allowed; eleven are refused.
  b.c.params.cutStartMargin = 10000.0f;
  cuts.clear();
  EXPECT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 30000, 0), 0);
  b.c.params.cutStartMargin = 11000.0f;
  cuts.clear();
  EXPECT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 30000, 0), 3);
}

TEST(VideoCuts, NarrowCutsNeverWrapTheForwardStep) {
  // With no sound label the sound pass asks for 1-second cuts, narrower than the
  // margin window: the forward step has a negative length and takes nothing.
  Bench b;
  b.Video(40.0f, 0);
  for (uint32_t k = 0; k < 40; ++k) b.Frame(0, k)->audioScore = (k % 7) * 0.1f;
  kdc::Digest* d = b.Event(0, 0, 40);
  std::vector<double> scores(40, 0.1);
  std::vector<tag_kdcCutInterval> cuts;
  ASSERT_EQ(b.c.calc_digest_interval_time(&cuts, d, scores, 15000, 0), 0);
  ASSERT_FALSE(cuts.empty());
  uint32_t total = 0, previousEnd = 0;
  for (const tag_kdcCutInterval& c : cuts) {
    EXPECT_GE(c.duration, 3u);
    EXPECT_LE(c.start + c.duration, 40u);
    EXPECT_GE(c.start, previousEnd);
    previousEnd = c.start + c.duration;
    total += c.duration;
  }
  EXPECT_GE(total, 15u);
}

TEST(VideoCuts, PortfolioOrders) {
  Bench b;
  std::vector<tag_kdcDigestScoreExtraction> e = {
      {0.9f, 0.1f, 0.2f, 0, 0.3f, 0, 0}, {0.1f, 0.8f, 0.9f, 0, 0.2f, 1, 0}, {0.5f, 0.5f, 0.1f, 0, 0.1f, 2, 0}};
  auto first = [&](uint32_t mode, uint32_t pass) {
    b.c.params.digestMode = mode;
    b.c.sort_by_portfolio_method(pass, 3, &e);
    return e[0].index;
  };
  EXPECT_EQ(first(0, 0), 1u);  // audio
  EXPECT_EQ(first(0, 1), 0u);  // best landscape 0.3 is too little: total instead
  EXPECT_EQ(first(1, 1), 0u);  // landscape
  EXPECT_EQ(first(0, 2), 1u);  // face
  EXPECT_EQ(first(2, 0), 0u);  // landscape first in mode 2
  EXPECT_EQ(first(3, 0), 1u);  // face first in mode 3
  EXPECT_EQ(first(3, 5), 0u);  // pass 5 is r = 2: landscape in mode 3
  // The best landscape score and the best total on different frames: a best landscape
  // of exactly 0.3 still falls back to the total, one just above it does not.
  for (float land : {0.3f, 0.31f}) {
    e = {{0.9f, 0, 0, 0, 0.2f, 0, 0}, {0.1f, 0, 0, 0, land, 1, 0}};
    EXPECT_EQ(first(0, 1), land <= 0.3f ? 0u : 1u) << land;
  }
}

TEST(VideoCuts, MergeTouchingCuts) {
  Bench b;
  const struct {
    std::vector<tag_kdcCutInterval> in;
    std::vector<std::pair<uint32_t, uint32_t>> out;  // start, duration
  } cases[] = {
      {{{0, 0, 10, 4, nullptr}, {1, 0, 15, 3, nullptr}}, {{10, 8}}},             // one second apart
      {{{0, 0, 10, 4, nullptr}, {1, 0, 16, 2, nullptr}}, {{10, 4}, {16, 2}}},    // two apart
      {{{0, 0, 10, 4, nullptr}, {1, 1, 14, 2, nullptr}}, {{10, 4}, {14, 2}}},    // other video
      {{{0, 0, 0, 2, nullptr}, {1, 0, 2, 2, nullptr}, {2, 0, 4, 2, nullptr}}, {{0, 4}, {4, 2}}},  // A not compared again
  };
  for (const auto& c : cases) {
    std::vector<tag_kdcCutInterval> cuts = c.in;
    ASSERT_EQ(b.c.merge_digest_cut(nullptr, nullptr, nullptr, &cuts), 0);
    ASSERT_EQ(cuts.size(), c.out.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_EQ(cuts[i].start, c.out[i].first);
      EXPECT_EQ(cuts[i].duration, c.out[i].second);
    }
  }
  std::vector<tag_kdcCutInterval> none;
  EXPECT_EQ(b.c.merge_digest_cut(nullptr, nullptr, nullptr, &none), 3);
  std::vector<tag_kdcCutInterval> one = {{0, 0, 1, 2, nullptr}};
  EXPECT_EQ(b.c.merge_digest_cut(nullptr, nullptr, nullptr, &one), 0);
  ASSERT_EQ(b.c.convert_digest_interval_start_time(&one, nullptr), 0);
  EXPECT_EQ(one[0].start, 1000u);
  EXPECT_EQ(one[0].duration, 2000u);
}

void Paint(kdc::FrameInfo* f, uint8_t l) {
  _PmMetaSimilarity& s = f->meta.similarity;
  s.width = 370;
  s.height = 208;
  s.numColors = 1;
  s.colHist[0].color.l = l;
  s.colHist[0].color.a = 128;
  s.colHist[0].color.b = 128;
  s.colHist[0].count = 1000;
  s.mainColor = s.colHist[0].color;
}

TEST(VideoCuts, SimilarCutsGoFirst) {
  Bench b;
  b.Video(30.0f, 0);
  for (uint32_t k = 0; k < 30; ++k) Paint(b.Frame(0, k), k < 20 ? 50 : 220);
  for (uint32_t k = 0; k < 3; ++k) b.Frame(0, k)->score = 0.2f;
  for (uint32_t k = 10; k < 13; ++k) b.Frame(0, k)->score = 0.5f;
  kdc::Digest* d = b.Event(0, 0, 30);
  std::vector<tag_kdcCutInterval> cuts = {{0, 0, 0, 3, nullptr}, {1, 0, 10, 3, nullptr}, {2, 0, 20, 3, nullptr}};
  EXPECT_EQ(b.c.calc_distance_cut_timeline(d, cuts[0], cuts[1], 0, 3), 0u);
  EXPECT_GT(b.c.calc_distance_cut_timeline(d, cuts[1], cuts[2], 0, 3), 0u);
  EXPECT_EQ(b.c.calc_distance_cut(d, cuts[0], cuts[1], 0), 0u);
  EXPECT_FLOAT_EQ(b.c.calc_cut_score(d, cuts[1], 0), 0.5f);
  EXPECT_FLOAT_EQ(b.c.calc_cut_score(d, {0, 0, 0, 0, nullptr}, 0), 3.0f);
  EXPECT_FLOAT_EQ(b.c.calc_cut_score(d, {0, 0, 29, 3, nullptr}, 0), 0.0f);  // runs past the video
  std::vector<double> scores(30, 0.1);
  ASSERT_EQ(b.c.remove_similar_cuts(&cuts, d, scores, 6000, 0), 0);
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].start, 10u);  // the lower-scored of the alike pair went
  EXPECT_EQ(cuts[1].start, 20u);
  EXPECT_EQ(b.c.remove_similar_cuts(&cuts, d, scores, 0, 0), 0);  // nothing allotted: left alone
  // A start margin of exactly the score count is allowed; one second more is refused.
  b.c.params.cutStartMargin = 30000.0f;
  EXPECT_EQ(b.c.remove_similar_cuts(&cuts, d, scores, 0, 0), 0);
  b.c.params.cutStartMargin = 31000.0f;
  EXPECT_EQ(b.c.remove_similar_cuts(&cuts, d, scores, 0, 0), 3);
}

TEST(VideoCuts, RescoringLiftsEachVideosLowestFrame) {
  Bench b;
  b.Video(3.0f, 0);
  b.Video(1.0f, 100);
  b.Video(3.0f, 200);
  b.Video(2.0f, 300);
  const float scores[9] = {0.5f, 0.1f, 0.3f, 0.4f, 0.05f, 0.6f, 0.7f, 0.2f, 0.9f};
  for (size_t i = 0; i < 9; ++i) b.c.m_FrameInfoPtrArray[i]->score = scores[i];
  ASSERT_EQ(b.c.update_digestscore_with_using_all_videos(&b.c.m_FrameInfoPtrArray, &b.c.m_lstVideoInfo, &b.c.params), 0);
  // Video 0: its lowest (0.1) is lifted. Video 1: a group of one. Videos 2 and 3: the
  // lowest is the group's first frame, so the second lowest is taken.
  const float want[9] = {0.5f, 1.0f, 0.3f, 1.0f, 0.05f, 1.0f, 0.7f, 0.2f, 1.0f};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(b.c.m_FrameInfoPtrArray[i]->score, want[i]) << i;
}

TEST(VideoCuts, SubEventNumbers) {
  Bench b;
  for (int i = 0; i < 4; ++i) b.Video(2.0f, 100 * i);
  b.Event(0, 0, 2);
  b.Event(2, 0, 2);
  b.c.digests.push_back(new kdc::Digest());  // an empty event is passed over
  b.Event(3, 0, 2);
  ASSERT_EQ(b.c.assign_subevent_id(&b.c.digests, &b.c.m_lstVideoInfo, &b.c.params), 0);
  EXPECT_EQ(b.c.m_lstVideoInfo[0]->subEventID, 2u);
  EXPECT_EQ(b.c.m_lstVideoInfo[1]->subEventID, 2u);
  EXPECT_EQ(b.c.m_lstVideoInfo[2]->subEventID, 3u);
  EXPECT_EQ(b.c.m_lstVideoInfo[3]->subEventID, 0u);
}

TEST(VideoCuts, ThresholdIntervals) {
  Bench b;
  std::vector<tag_kdcCutInterval> out;
  EXPECT_EQ(b.c.calc_digest_interval_threshold(&out, {}, 0.5), 3);
  ASSERT_EQ(b.c.calc_digest_interval_threshold(&out, {9, 1, 8, 8, 1, 10, 1, 200}, 0.5), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start, 2u);
  EXPECT_EQ(out[0].duration, 2u);
  EXPECT_EQ(out[1].start, 5u);
  EXPECT_EQ(out[1].duration, 1u);
  // A score of exactly 100 is not a candidate for the largest either.
  out.clear();
  ASSERT_EQ(b.c.calc_digest_interval_threshold(&out, {9, 1, 8, 8, 1, 10, 1, 100}, 0.5), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start, 2u);
  EXPECT_EQ(out[1].start, 5u);
}

}  // namespace
