// The organiser's steps and the event-clustering driver.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "digest/content_organizer.h"
#include "digest/event_clustering.h"
#include "digest/tests/digest_fixture.h"

namespace {

using digest_test::LogSink;
using digest_test::Photo;

// A sub-event of `groups` similar groups of one record each.
kdc::SubEvent* EventOfGroups(uint32_t groups) {
  // The same frame pointer goes into the sub-event directly and, wrapped in a ContinuousShots and
  // then a SimilarPhotoGroup, as one group, so each group carries exactly one frame with a score
  // of 0.5.
  auto* s = new kdc::SubEvent(nullptr);
  for (uint32_t g = 0; g < groups; ++g) {
    auto* f = new kdc::FrameInfo(nullptr);
    f->score = 0.5f;
    s->Push(f);
    auto* c = new kdc::ContinuousShots(nullptr);
    c->Push(f);
    auto* group = new kdc::SimilarPhotoGroup(nullptr);
    group->Push(c);
    s->Push(group);
  }
  return s;
}

TEST(DigestOrganizer, SpreadCounts) {
  // Each case gives the group count of each sub-event, the average written into both leading
  // photoNum fields, the maxTotalSpreads cap and the expected maxSpreads of each event; for
  // example, {12} with average 3 gives 12 / 3 = 4, and the same event under a cap of 2 gets 2.
  struct Case {
    std::vector<uint32_t> groups;
    uint32_t average, maxTotal;
    std::vector<uint32_t> spreads;
  } cases[] = {
      {{12}, 3, 10, {4}},
      {{10, 1}, 3, 10, {3, 1}},        // 4 and 0 -> 1, one taken back from the first
      {{1, 1, 1}, 3, 10, {1, 1, 1}},   // the floor of one keeps three above totalSpreads 1
      {{5, 5, 5}, 4, 10, {2, 1, 1}},   // 1 each below totalSpreads 4: the first gains one
      {{12}, 3, 2, {2}},               // at most maxTotalSpreads
      {{0, 0}, 3, 10, {1, 1}},         // nothing counted: one spread each, no 0/0
      {{5, 6, 1}, 2, 10, {2, 3, 1}},   // 3, 3, 1 over 6: of equal spreads the smaller count gives
      {{3, 3, 2}, 2, 10, {1, 2, 1}},   // shares 1.5, 1.5, 1 round to 2, 2, 1: the first gives one
      {{4, 5, 5}, 4, 10, {1, 2, 1}},   // 1, 1, 1 below 4: of equal spreads the larger count gains
  };
  for (const Case& c : cases) {
    std::vector<kdc::SubEvent*> events;
    for (uint32_t g : c.groups) events.push_back(EventOfGroups(g));
    kdc::ContentOrganizer organizer;
    tag_kdcPhotoNum photoNum{c.average, c.average, 1};
    // A return of 0 means success; the checks after the loop show 2 for a null pointer and 3 for a
    // zero cap.
    ASSERT_EQ(organizer.assign_num_of_spreads(&events, c.maxTotal, &photoNum, 1), 0);
    std::vector<uint32_t> got;
    for (kdc::SubEvent* s : events) got.push_back(s->maxSpreads);
    EXPECT_EQ(got, c.spreads) << c.groups.size() << " events, first " << c.groups[0];
    for (kdc::SubEvent* s : events) delete s;
  }
  // This second organizer gets a logger so that the failed-check text can be matched. The loop
  // above ran without Initialize and still returned 0.
  kdc::ContentOrganizer organizer;
  LogSink log;
  organizer.Initialize(&log.logger);
  std::vector<kdc::SubEvent*> none;
  tag_kdcPhotoNum photoNum{3, 3, 1};
  EXPECT_EQ(organizer.assign_num_of_spreads(nullptr, 1, &photoNum, 1), 2);
  // With an empty list and a zero cap the result is 3, not a count error, so the cap check is
  // reached; the log line matched below comes from this call.
  EXPECT_EQ(organizer.assign_num_of_spreads(&none, 0, &photoNum, 1), 3);
  EXPECT_EQ(organizer.assign_num_of_spreads(&none, 1, nullptr, 1), 2);
  EXPECT_TRUE(log.HasError("Invalid params !( maxTotalSpreads > 0 )\n"));
}

// A spread takes frames until its score sum exceeds the sub-event's share per spread;
// its display count is the spreads' count times the average, at least 2 without a
// single-page limit, and a count at the limit stays on one page.
TEST(DigestOrganizer, CandidatesAndDisplayCounts) {
  // The case fields are a name, frame scores, the preset actualSpreads, the average,
  // singlePageMaxPhotos, and then the expected candidates, display count, spread type and
  // left-page candidates per spread. In the first case the four 0.5 scores sum to 2 over 2
  // spreads, a share of 1. After two frames the sum equals 1 and the spread stays open; the third
  // frame raises it to 1.5, so the candidates split 3 and 1.
  struct Case {
    const char* name;
    std::vector<float> scores;
    uint32_t spreads, average;
    uint8_t singlePageMax;
    std::vector<uint32_t> candidates, display, types, leftCandidates;
  } cases[] = {
      {"a sum equal to the share stays open", {0.5f, 0.5f, 0.5f, 0.5f}, 2, 1, 10, {3, 1}, {2, 1},
       {KDC_SPREAD_TYPE_COMBINED, KDC_SPREAD_TYPE_COMBINED}, {0, 0}},
      {"one photo becomes two without a page limit", {0.5f, 0.5f}, 1, 1, 0, {2}, {2}, {0}, {1}},
      {"a count at the page limit stays on one page", {0.5f, 0.5f, 0.5f, 0.5f}, 1, 3, 3, {4}, {3},
       {KDC_SPREAD_TYPE_COMBINED}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag_kdcParams params;
    // format_params fills a default record, and only the fields that these cases depend on are
    // overwritten after it.
    format_params(&params);
    params.continuousShotsMode = 0;
    params.alternateLayout = 0;
    params.photoNum = {c.average, 10, 1};
    params.singlePageMaxPhotos = c.singlePageMax;
    auto* s = new kdc::SubEvent(nullptr);
    for (float score : c.scores) {
      auto* f = new kdc::FrameInfo(nullptr);
      f->score = score;
      s->Push(f);
    }
    // actualSpreads is set directly, so this test fixes the spread count without going through
    // assign_num_of_spreads.
    s->actualSpreads = c.spreads;
    std::vector<kdc::SubEvent*> events = {s};
    std::vector<kdc::DigestInfo*> spreads;
    kdc::ContentOrganizer organizer;
    ASSERT_EQ(organizer.assign_photo_candidates(&events, &spreads, &params), 0);
    std::vector<uint32_t> candidates, display, types, leftCandidates;
    for (kdc::DigestInfo* d : spreads) {
      leftCandidates.push_back(d->numCandidatesLeftPage);
      candidates.push_back(static_cast<uint32_t>(d->candidates.size()));
      display.push_back(d->displayPhoto.spread);
      types.push_back(d->spreadType);
      // Each DigestInfo made by assign_photo_candidates is deleted here once its values are read;
      // the sub-event is deleted after the checks.
      delete d;
    }
    EXPECT_EQ(candidates, c.candidates);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(leftCandidates, c.leftCandidates);
    delete s;
  }
}

TEST(DigestOrganizer, RestPercentage) {
  struct Case {
    uint16_t balance, rest;
    uint32_t expected;
  } cases[] = {{100, 50, 50}, {80, 50, 37}, {40, 50, 0}, {0, 7, 7}, {150, 7, 7}};
  // A balance of 100 returns rest unchanged, 80 with rest 50 gives 37, and 40 gives 0. Balances of
  // 0 and 150 return rest as passed.
  for (const Case& c : cases)
    EXPECT_EQ(kdc::ContentOrganizer::calc_rest_photo_percentage(c.balance, c.rest), c.expected)
        << c.balance << "/" << c.rest;
}

// Builds a PhotoInfo whose metadata comes from the fixture Photo. It is pushed into FrameInfo
// vectors by the callers, and each argument has a default so tests set only what they vary.
kdc::PhotoInfo* PhotoAt(uint32_t date, const Photo& p = Photo(), float score = 0.5f, const char* id = "x") {
  auto* info = new kdc::PhotoInfo(nullptr);
  digest_test::FillMeta(p, &info->meta);
  info->dateTaken = date;
  info->score = score;
  info->SetContentID(id);
  return info;
}

TEST(DigestEventClustering, TimeSetsAndBurst) {
  // The first case shows that one allowed event keeps all three frames. In the second, the gap
  // from 20 to 1000 still leaves one event of six frames; in the third, the jump from 40 to 3000
  // splits the frames 4 and 4.
  struct Case {
    std::vector<uint32_t> times;
    uint32_t maxEvents;
    std::vector<size_t> eventSizes;
  } cases[] = {
      {{30, 10, 20}, 1, {3}},
      {{0, 10, 20, 1000, 1010, 1020}, 10, {6}},
      {{0, 10, 30, 40, 3000, 3005, 3012, 3020}, 10, {4, 4}},
  };
  for (const Case& c : cases) {
    std::vector<kdc::FrameInfo*> frames;
    uint8_t l = 10;
    for (uint32_t t : c.times) {
      Photo p;
      p.l = l;
      // As uint8 arithmetic wraps, the lightness runs 10, 90, 170, 250, then 74 (330 minus 256),
      // 154, 234 and 58.
      l = static_cast<uint8_t>(l + 80);  // far apart colours: one group per photo
      frames.push_back(PhotoAt(t, p));
    }
    std::vector<kdc::SubEvent*> events;
    kdc::EventClustering ec(nullptr);
    // The fifth argument is the continuous-shot mode checked against KDC_CONTINUOUS_SHOOT_MAX
    // further down; 2 passes that check and 4 fails it.
    ASSERT_EQ(ec.Process(&frames, &events, c.maxEvents, 0, 2, nullptr), 0);
    std::vector<size_t> sizes;
    for (kdc::SubEvent* s : events) sizes.push_back(s->frames.size());
    EXPECT_EQ(sizes, c.eventSizes) << c.times.size() << " times";
    if (c.maxEvents == 1) {  // list order kept without a parameter record
      EXPECT_EQ(events[0]->frames[0]->dateTaken, 30u);
    }
    for (size_t e = 0; e < events.size(); ++e)
      for (kdc::FrameInfo* f : events[e]->frames) EXPECT_EQ(f->subEventID, e + 1);
    for (kdc::SubEvent* s : events) delete s;
  }

  // A burst of three identical photos: one similar group, one burst, ids 1.
  std::vector<kdc::FrameInfo*> burst = {PhotoAt(100, Photo(), 0.4f), PhotoAt(101, Photo(), 0.6f),
                                        PhotoAt(102, Photo(), 0.5f)};
  std::vector<kdc::SubEvent*> events;
  kdc::EventClustering ec(nullptr);
  ASSERT_EQ(ec.Process_PickupPhotos(&burst, &events, 10, 0, 2, nullptr), 0);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0]->similarPhotoGroups.size(), 1u);
  ASSERT_EQ(events[0]->similarPhotoGroups[0]->continuousShots.size(), 1u);
  EXPECT_EQ(events[0]->similarPhotoGroups[0]->continuousShots[0]->bestShot, 1u);
  for (kdc::FrameInfo* f : events[0]->frames) {
    EXPECT_EQ(f->similarGroupID, 1u);
    EXPECT_EQ(f->contShotsID, 1u);
  }
  // With cmode 2 the best shot is given weight 1.5, which changes no score.
  EXPECT_EQ(events[0]->frames[0]->score, 0.4f);
  EXPECT_EQ(events[0]->frames[1]->score, 0.6f);
  EXPECT_EQ(events[0]->frames[2]->score, 0.5f);
  for (kdc::SubEvent* s : events) delete s;

  LogSink log;
  kdc::EventClustering checked(&log.logger);
  std::vector<kdc::FrameInfo*> empty;
  // With an empty list, mode 4 returns 3 rather than the empty-input code 16, so the mode is
  // checked before the frame count. A null frame list returns 2.
  EXPECT_EQ(checked.Process(&empty, &events, 10, 0, 4, nullptr), 3);
  EXPECT_TRUE(log.HasError("Invalid params !( cmode < KDC_CONTINUOUS_SHOOT_MAX )\n"));
  EXPECT_EQ(checked.Process(&empty, &events, 10, 0, 1, nullptr), 16);
  EXPECT_EQ(checked.Process(nullptr, &events, 10, 0, 1, nullptr), 2);
}

TEST(DigestEventClustering, MergeSmallSubEvents) {
  // Events at 0..10, 100 (alone), then the third: the lone one joins the nearer
  // neighbour, the next one when both gaps are equal.
  const struct {
    uint32_t thirdStart;
    uint32_t firstFrames;
  } cases[] = {{150, 2}, {190, 2}, {195, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thirdStart);
    std::vector<kdc::SubEvent*> events;
    for (std::vector<uint32_t> times :
         {std::vector<uint32_t>{0, 10}, {100}, {c.thirdStart, c.thirdStart + 10}}) {
      auto* s = new kdc::SubEvent(nullptr);
      for (uint32_t t : times) {
        auto* f = new kdc::FrameInfo(nullptr);
        f->dateTaken = t;
        s->Push(f);
      }
      events.push_back(s);
    }
    kdc::EventClustering ec(nullptr);
    ASSERT_EQ(ec.merge_small_subEvent(&events, 2), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->frames.size(), c.firstFrames);
    // When the lone event joins the next one, the merged event starts at 100; otherwise it keeps
    // the third event's start.
    EXPECT_EQ(events[1]->startTime, c.firstFrames == 2 ? 100u : c.thirdStart);
    EXPECT_EQ(events[1]->frames.size(), 5u - c.firstFrames);
    for (kdc::SubEvent* s : events) delete s;
  }
}

TEST(DigestOrganizer, OneRecordAndAFrameListWithoutSimilarGroups) {
  tag_kdcParams params;
  format_params(&params);
  // The last argument of Process_PickupPhotos and Process is checked as videoNum, which must be
  // above 0.
  params.continuousShotsMode = 1;
  params.photoNum = {3, 3, 1};
  {
    kdc::ContentOrganizer organizer;
    std::vector<kdc::FrameInfo*> frames = {PhotoAt(5, Photo(), 0.5f, "only")};
    std::vector<kdc::Digest*> digests;
    ASSERT_EQ(organizer.Process_PickupPhotos(&frames, &digests, &params, 1), 0);
    EXPECT_EQ(organizer.subEvents.size(), 1u);
    EXPECT_EQ(organizer.spreads.size(), 1u);
    ASSERT_EQ(digests.size(), 1u);
    ASSERT_EQ(digests[0]->frames.size(), 1u);
    EXPECT_STREQ(digests[0]->frames[0]->contentID, "only");
    // A single record yields one sub-event, one spread and one digest holding that record with
    // selectionType 0.
    EXPECT_EQ(digests[0]->frames[0]->selectionType, 0u);
    for (kdc::Digest* d : digests) delete d;
  }
  {
    // The video road: frames without similar groups; two events of three frames.
    format_params(&params);
    kdc::ContentOrganizer organizer;
    std::vector<kdc::FrameInfo*> frames;
    for (uint32_t t : {0u, 10u, 30u, 40u, 3000u, 3005u, 3012u, 3020u}) {
      auto* f = new kdc::FrameInfo(nullptr);
      f->dateTaken = t;
      // The scores cycle 0, 0.1, 0.2, 0.3, 0.4, 0, 0.1, 0.2. The times fall into two clusters, 0
      // to 40 and 3000 to 3020, and each resulting sub-event gets one spread and a digest of four
      // frames.
      f->score = 0.1f * static_cast<float>(frames.size() % 5);
      frames.push_back(f);
    }
    std::vector<kdc::Digest*> digests;
    ASSERT_EQ(organizer.Process(&frames, &digests, &params, 2), 0);
    ASSERT_EQ(organizer.subEvents.size(), 2u);
    for (kdc::SubEvent* s : organizer.subEvents) EXPECT_EQ(s->maxSpreads, 1u);
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0]->frames.size(), 4u);
    EXPECT_EQ(digests[1]->frames.size(), 4u);
    for (kdc::Digest* d : digests) delete d;
  }
  LogSink log;
  kdc::ContentOrganizer organizer;
  organizer.Initialize(&log.logger);
  std::vector<kdc::FrameInfo*> none;
  std::vector<kdc::Digest*> digests;
  // An empty list returns 16 and logs the zero-photo error. With videoNum 0 the same empty list
  // returns 3, so videoNum is checked before the count. Null params return 2.
  EXPECT_EQ(organizer.Process_PickupPhotos(&none, &digests, &params, 1), 16);
  EXPECT_TRUE(log.HasError("input # of photo is zero\n"));
  EXPECT_EQ(organizer.Process_PickupPhotos(&none, &digests, &params, 0), 3);
  EXPECT_TRUE(log.HasError("Invalid params !( videoNum > 0 )\n"));
  EXPECT_EQ(organizer.Process_PickupPhotos(&none, &digests, nullptr, 1), 2);
}

TEST(DigestOrganizer, TwoPageSpreadsAreReadLeftThenRight) {
  // The frames are owned by `keep`, so they outlive both the spread and the digests, which only
  // point at them.
  std::vector<std::unique_ptr<kdc::FrameInfo>> keep;
  kdc::DigestInfo* spread = new kdc::DigestInfo(nullptr);
  for (uint32_t i = 0; i < 4; ++i) {
    keep.emplace_back(new kdc::FrameInfo(nullptr));
    keep.back()->dateTaken = i;
    spread->Push(keep.back().get());
  }
  // Type 0 marks the spread as split into pages, with two candidates on the left. Only the frames
  // listed in selectedLeft and selectedRight reach the digest, so frame 2 is left out.
  spread->spreadType = 0;
  spread->numCandidatesLeftPage = 2;
  spread->displayPhoto = {3, 2, 1};
  spread->selectedLeft = {{keep[0].get(), 0}, {keep[1].get(), 1}};
  spread->selectedRight = {{keep[3].get(), 0}};
  std::vector<kdc::DigestInfo*> spreads = {spread};
  std::vector<kdc::SubEvent*> events;
  std::vector<kdc::Digest*> digests;
  kdc::ContentOrganizer organizer;
  ASSERT_EQ(organizer.pickup_photos(&spreads, &events, &digests), 0);
  ASSERT_EQ(digests.size(), 1u);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (kdc::FrameInfo* f : digests[0]->frames) got.emplace_back(f->dateTaken, f->selectionType);
  // The output order is left page then right, and each frame takes the selectionType paired with
  // it in those lists: dates 0, 1 and 3 with types 0, 1 and 0.
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {3, 0}}));
  // A display count above what the pages hold stops at their end.
  spread->displayPhoto.spread = 9;
  for (kdc::Digest* d : digests) delete d;
  digests.clear();
  ASSERT_EQ(organizer.pickup_photos(&spreads, &events, &digests), 0);
  EXPECT_EQ(digests[0]->frames.size(), 3u);
  for (kdc::Digest* d : digests) delete d;
  delete spread;
}

}  // namespace
