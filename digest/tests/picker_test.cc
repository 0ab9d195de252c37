// The photo picker through its function API, as the app calls it.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "digest/kdp_api.h"
#include "digest/tests/digest_fixture.h"
#include "platform/alloc.h"

namespace {

using digest_test::LogSink;
using digest_test::Photo;

// Wraps one kdp handle with its own LogSink. The constructor creates the handle and, by default,
// initializes it. The destructor destroys the handle only while it is still non-null.
struct Picker {
  kdpHandle h = nullptr;
  LogSink log;
  explicit Picker(bool initialize = true) {
    EXPECT_EQ(kdpCreateInstance(&h), 0);
    if (initialize) Init();
  }
  // kdpInitialize comes first and the log hooks are installed after it, because initializing drops
  // any log functions set earlier. Each call to Init therefore reinstalls all three.
  void Init() {
    EXPECT_EQ(kdpInitialize(h), 0);
    kdpSetLogUserData(h, &log);
    kdpSetErrorLogFunction(h, &LogSink::Error);
    kdpSetDebugLogFunction(h, &LogSink::Debug);
  }
  ~Picker() {
    if (h != nullptr) kdpDestroyInstance(&h);
  }
  // Serializes the fixture photo into a blob and adds it with a fixed 400 x 300 size, returning
  // kdpAddPhotoMeta's code. The blob is a local vector, so the bytes only have to stay alive for
  // the call itself.
  int Add(const Photo& p, const std::string& id, uint32_t date, uint16_t rating = 0) {
    std::vector<uint8_t> blob = digest_test::Blob(p);
    return kdpAddPhotoMeta(h, blob.data(), static_cast<uint32_t>(blob.size()), id.c_str(), date, 400, 300, rating);
  }
};

// Copies the pickup's output IDs in order. It also checks that each entry's length counts the
// terminating NUL; for example "p4" must report 3.
std::vector<std::string> IDs(const kdpPickupInfo& info) {
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < info.outputPhotoIDListLength; ++i) {
    EXPECT_EQ(info.outputPhotoIDList[i].length, std::strlen(info.outputPhotoIDList[i].contentID) + 1);
    ids.push_back(info.outputPhotoIDList[i].contentID);
  }
  return ids;
}

// Each configuration key is probed just inside and just outside both ends of its range. Every
// refusal returns 3 with exactly one error line, and every accepted value is silent.
TEST(DigestPicker, ConfigurationKeys) {
  Picker p;
  struct Case {
    uint32_t key;
    int32_t value;
    int rc;
    const char* message;  // tail of the error message, or null
  } cases[] = {
      {0x10000113, 6, 3, "Invalid params !( value < KDC_PHOTO_SCORING_MODE_MAX )\n"},
      {0x10000113, -1, 3, "Invalid params !( value >= KDC_PHOTO_SCORING_MODE_NORMAL )\n"},
      {0x10000113, 0, 0, nullptr},
      {0x10000113, 5, 0, nullptr},
      {0x10000114, 0, 3, "Invalid params !( value >= KDC_PARAMS_MIN_PHOTO_NUM_PER_EVENT_CLUSTER )\n"},
      {0x10000114, 6, 3, "Invalid params !( value <= KDC_PARAMS_MAX_PHOTO_NUM_PER_EVENT_CLUSTER )\n"},
      {0x10000114, 1, 0, nullptr},
      {0x10000114, 5, 0, nullptr},
      {0x10000400, 1001, 3, "Invalid params !( value <= KDC_PARAMS_MAX_RATING_WEIGHT )\n"},
      {0x10000400, -1, 3, "Invalid params !( value >= KDC_PARAMS_MIN_RATING_WEIGHT )\n"},
      {0x10000400, 1000, 0, nullptr},
      {0x10000400, 0, 0, nullptr},
      {0x10000600, 256, 3, "Invalid params !( value <= KDC_PARAMS_MAX_RANDOM_SEED )\n"},
      {0x10000600, -1, 3, "Invalid params !( value >= KDC_PARAMS_MIN_RANDOM_SEED )\n"},
      {0x10000600, 0, 0, nullptr},
      {0x10000600, 255, 0, nullptr},
      {0, 1, 3, nullptr},
  };
  // The sink is cleared per case so that the one expected message can be tied to this call alone.
  for (const Case& c : cases) {
    p.log.errors.clear();
    EXPECT_EQ(kdpSetConfig(p.h, c.key, c.value), c.rc) << std::hex << c.key << " " << std::dec << c.value;
    if (c.message != nullptr) {
      ASSERT_EQ(p.log.errors.size(), 1u);
      EXPECT_TRUE(p.log.HasError(c.message)) << p.log.errors[0];
      // rfind with position 0 is a starts-with test: every SetConfig error line begins with
      // "SetConfig(".
      EXPECT_EQ(p.log.errors[0].rfind("SetConfig(", 0), 0u) << p.log.errors[0];
    } else {
      // This also covers key 0, which is refused with 3 but logs nothing.
      EXPECT_TRUE(p.log.errors.empty());
    }
  }
  // Read-back gives the last value each key accepted, because refused sets keep the old value. For
  // example, 0x10000113 accepted 0 and then 5, so it reads 5; 0x10000400 accepted 1000 and then 0,
  // so it reads 0.
  int32_t v = -1;
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000113, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000114, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000400, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000600, &v), 0);
  EXPECT_EQ(v, 255);
  // An unknown key is refused with 3 on reading too. A null output pointer gives 2 together with a
  // "Null variable" message.
  EXPECT_EQ(kdpGetConfig(p.h, 0, &v), 3);
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000400, nullptr), 2);
  EXPECT_TRUE(p.log.HasError("Null variable ( pValue == NULL )\n"));
  // kdpInitialize restores the defaults and forgets the log functions.
  EXPECT_EQ(kdpInitialize(p.h), 0);
  // After re-initializing, 0x10000400 reads 1 and 0x10000114 reads 3, not the values set above.
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000400, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(kdpGetConfig(p.h, 0x10000114, &v), 0);
  EXPECT_EQ(v, 3);
  p.log.errors.clear();
  // The refused value still returns 3, but the sink stays empty because re-initializing unhooked
  // the log functions.
  EXPECT_EQ(kdpSetConfig(p.h, 0x10000114, 0), 3);
  EXPECT_TRUE(p.log.errors.empty());
}

// A null handle pointer gets 2 and a null handle gets 9. On a live handle, pickup is refused with
// 9 both before kdpInitialize and after kdpFinalize.
TEST(DigestPicker, HandlesAndMissingPicker) {
  kdpHandle h = nullptr;
  EXPECT_EQ(kdpCreateInstance(nullptr), 2);
  EXPECT_EQ(kdpDestroyInstance(nullptr), 2);
  EXPECT_EQ(kdpDestroyInstance(&h), 2);
  EXPECT_EQ(kdpInitialize(nullptr), 9);
  EXPECT_EQ(kdpSetConfig(nullptr, 0x10000400, 1), 9);
  EXPECT_EQ(kdpSetErrorLogFunction(nullptr, nullptr), 9);
  // Zero-initialized so that the later null check shows a refused pickup leaves outputPhotoIDList
  // unwritten.
  kdpPickupInfo info{};
  EXPECT_EQ(kdpPickupPhoto(nullptr, 1, &info), 9);
  ASSERT_EQ(kdpCreateInstance(&h), 0);
  // Before kdpInitialize: log functions report 0 whatever; a photo can be added; a
  // pickup has no organiser.
  EXPECT_EQ(kdpSetErrorLogFunction(h, &LogSink::Error), 0);
  std::vector<uint8_t> blob = digest_test::Blob(Photo());
  // Intake works on a created-but-uninitialized handle: the add returns 0 even though the
  // following pickup is refused with 9.
  EXPECT_EQ(kdpAddPhotoMeta(h, blob.data(), static_cast<uint32_t>(blob.size()), "a", 1, 4, 3, 0), 0);
  EXPECT_EQ(kdpPickupPhoto(h, 1, &info), 9);
  EXPECT_EQ(kdpInitialize(h), 0);
  EXPECT_EQ(kdpFinalize(h), 0);
  EXPECT_EQ(kdpPickupPhoto(h, 1, &info), 9);
  EXPECT_EQ(info.outputPhotoIDList, nullptr);
  // The caller's handle is cleared first; a second destroy finds it null.
  EXPECT_EQ(kdpDestroyInstance(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(kdpDestroyInstance(&h), 2);
}

TEST(DigestPicker, IntakeChecks) {
  Picker p;
  std::vector<uint8_t> blob = digest_test::Blob(Photo());
  const uint8_t* b = blob.data();
  const uint32_t n = static_cast<uint32_t>(blob.size());
  std::vector<uint8_t> badVersion = blob;
  // Only this one byte differs from the good blob, so parsing is the only step that can fail.
  badVersion[10] = 5;  // meta version 5
  // Half of the valid blob, passed with the matching half length, so the size itself is consistent
  // and only the content is cut short.
  std::vector<uint8_t> truncated(blob.begin(), blob.begin() + n / 2);
  struct Case {
    const uint8_t* meta;
    uint32_t bytes;
    const char* id;
    uint32_t width, height;
    uint16_t rating;
    int rc;
    const char* message;
  } cases[] = {
      {nullptr, n, "a", 4, 3, 0, 2, "Null variable ( pPhotoMeta == NULL )\n"},
      {b, 0, "a", 4, 3, 0, 3, "Invalid params !( metaBytes > 0 )\n"},
      {b, n, nullptr, 4, 3, 0, 2, "Null variable ( pszContentID == NULL )\n"},
      {b, n, "a", 0, 3, 0, 3, "Invalid params !( width > 0 )\n"},
      {b, n, "a", 4, 0, 0, 3, "Invalid params !( height > 0 )\n"},
      {b, n, "a", 4, 3, 1001, 3, "Invalid params !( rating <= 1000 )\n"},
      {badVersion.data(), n, "a", 4, 3, 0, 12, "failed to parse input kova photo meta\n"},
      {truncated.data(), n / 2, "a", 4, 3, 0, 12, "failed to parse input kova photo meta\n"},
  };
  // Each bad argument is paired with the code and the error text it must produce. The two rc 12
  // parse failures must also log a debug line starting with "GlmtParseMeta : ".
  for (const Case& c : cases) {
    p.log.errors.clear();
    // Debug lines are cleared too, so debugs[0] belongs to this call.
    p.log.debugs.clear();
    EXPECT_EQ(kdpAddPhotoMeta(p.h, c.meta, c.bytes, c.id, 7, c.width, c.height, c.rating), c.rc) << c.message;
    EXPECT_TRUE(p.log.HasError(c.message)) << c.message;
    if (c.rc == 12) {
      ASSERT_FALSE(p.log.debugs.empty());
      EXPECT_NE(p.log.debugs[0].find("GlmtParseMeta : "), std::string::npos);
    }
  }
  // Nothing was added: a pickup finds no photos and leaves the record untouched.
  kdpPickupInfo info{};
  // A sentinel value: a pickup that fails with 16 must leave the length field at 77.
  info.outputPhotoIDListLength = 77;
  EXPECT_EQ(kdpPickupPhoto(p.h, 1, &info), 16);
  EXPECT_EQ(info.outputPhotoIDListLength, 77u);
  EXPECT_TRUE(p.log.HasError("input # of photo is zero\n"));
  EXPECT_TRUE(p.log.HasError("failed to process data in Content Organizer\n"));
  // 5001 is one above the accepted count and 0 is one below it. A request of 5000 succeeds in
  // PickupOfTenPhotos.
  EXPECT_EQ(kdpPickupPhoto(p.h, 5001, &info), 3);
  EXPECT_TRUE(p.log.HasError("Invalid params !( pickupPhotoNum <= KDC_PARAMS_MAX_SPREAD_NUM_MAX )\n"));
  EXPECT_EQ(kdpPickupPhoto(p.h, 0, &info), 3);
  EXPECT_TRUE(p.log.HasError("Invalid params !( pickupPhotoNum >= KDC_PARAMS_MIN_SPREAD_NUM_MAX )\n"));
}

// Ten photos a second apart (one event), each of its own colour (its own group),
// rated so that scores differ.
void AddTen(Picker& p, const std::string& prefix, uint32_t start = 1000) {
  // The highest ratings are 600 at index 4 and 450 at index 6, which is why a two-photo pickup
  // expects p4 and p6.
  const uint16_t ratings[10] = {50, 300, 120, 80, 600, 10, 450, 200, 30, 90};
  for (uint32_t i = 0; i < 10; ++i) {
    Photo photo;
    // The brightness steps by 25 from 5 up to 230 for i = 9, so it always fits in a uint8_t.
    photo.l = static_cast<uint8_t>(5 + 25 * i);
    photo.a = static_cast<uint8_t>(i % 2 == 0 ? 40 : 220);
    // An ASSERT in a void helper returns only from AddTen; the calling test keeps running after a
    // failed add.
    ASSERT_EQ(p.Add(photo, prefix + std::to_string(i), start + i, ratings[i]), 0);
  }
}

TEST(DigestPicker, PickupOfTenPhotos) {
  Picker p;
  AddTen(p, "p");
  kdpPickupInfo info{};
  ASSERT_EQ(kdpPickupPhoto(p.h, 2, &info), 0);
  // The two best (ratings 600 and 450), earliest first.
  EXPECT_EQ(IDs(info), (std::vector<std::string>{"p4", "p6"}));
  // The score list covers every photo added since the last pickup, in intake order, and each score
  // lies in [0, 1].
  ASSERT_EQ(info.outputDigestScoreListLength, 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(info.outputDigestScoreList[i].contentID, ("p" + std::to_string(i)).c_str());
    EXPECT_GE(info.outputDigestScoreList[i].score, 0.0f);
    EXPECT_LE(info.outputDigestScoreList[i].score, 1.0f);
  }
  // A higher rating must give a strictly higher score: 600 beats 450.
  EXPECT_GT(info.outputDigestScoreList[4].score, info.outputDigestScoreList[6].score);

  // The photos are consumed; a second pickup without kdpInitialize also ranks the
  // first pickup's digests.
  kdpPickupInfo again{};
  // The first pickup consumed the ten photos, so with nothing new the call fails with 16.
  EXPECT_EQ(kdpPickupPhoto(p.h, 2, &again), 16);
  AddTen(p, "q", 5000);
  ASSERT_EQ(kdpPickupPhoto(p.h, 4, &again), 0);
  // Four picks drawn from both batches show that the first pickup's digests still take part in
  // ranking. The score list still holds only the ten new photos.
  EXPECT_EQ(IDs(again), (std::vector<std::string>{"p4", "p6", "q4", "q6"}));
  EXPECT_EQ(again.outputDigestScoreListLength, 10u);
  // After kdpInitialize only new photos count.
  p.Init();
  AddTen(p, "r", 9000);
  // 5000 is the largest accepted request. The result is limited by the spreads, not by the
  // request.
  ASSERT_EQ(kdpPickupPhoto(p.h, 5000, &again), 0);
  std::vector<std::string> ids = IDs(again);
  EXPECT_LE(ids.size(), 9u);  // three spreads (10 / 3 + 0.5) of at most three
  for (const std::string& id : ids) EXPECT_EQ(id[0], 'r');
}

TEST(DigestPicker, EqualScoresKeepTheCollectionOrder) {
  // Two photos of equal score, each its own group, shown on one spread (listed by
  // date); one fits under n = 1: the first collected, which is the earlier, whether
  // the intake runs with the dates or against them.
  for (bool reversed : {false, true}) {
    Picker p;
    for (uint32_t i = 0; i < 2; ++i) {
      Photo photo;
      photo.l = static_cast<uint8_t>(5 + 60 * i);
      photo.a = static_cast<uint8_t>(i % 2 == 0 ? 40 : 220);
      // Non-reversed, e0 gets date 1000 and e1 gets 1001. Reversed, e0 gets 2000 and e1 gets 1999,
      // so e1 is both the earlier photo and the second one added.
      ASSERT_EQ(p.Add(photo, "e" + std::to_string(i), reversed ? 2000 - i : 1000 + i, 100), 0);
    }
    kdpPickupInfo info{};
    ASSERT_EQ(kdpPickupPhoto(p.h, 1, &info), 0);
    ASSERT_EQ(info.outputDigestScoreListLength, 2u);
    // Both photos have rating 100 and this assert confirms their scores truly tie, so the pick
    // depends only on the tie rule.
    ASSERT_EQ(info.outputDigestScoreList[1].score, info.outputDigestScoreList[0].score);
    EXPECT_EQ(IDs(info), (std::vector<std::string>{reversed ? "e1" : "e0"}));
  }
  // Two photos taken at the same second keep the better first, whichever came in first.
  for (bool betterFirst : {false, true}) {
    Picker p;
    for (uint32_t i = 0; i < 2; ++i) {
      Photo photo;
      photo.l = static_cast<uint8_t>(5 + 60 * i);
      photo.a = static_cast<uint8_t>(i % 2 == 0 ? 40 : 220);
      // Both photos get date 1000. The photo rated 600 comes first when betterFirst is true and
      // second otherwise, and the expected list always starts with it.
      ASSERT_EQ(p.Add(photo, "s" + std::to_string(i), 1000, (i == 0) == betterFirst ? 600 : 50), 0);
    }
    kdpPickupInfo info{};
    ASSERT_EQ(kdpPickupPhoto(p.h, 2, &info), 0);
    EXPECT_EQ(IDs(info), (betterFirst ? std::vector<std::string>{"s0", "s1"} : std::vector<std::string>{"s1", "s0"}));
  }
}

TEST(DigestPicker, RandomScoresRepeatWithTheSeed) {
  // Each run builds a fresh Picker, so the only thing the runs share is the seed passed in. Key
  // 0x10000113 is set to 2 before the seed.
  auto run = [](int32_t seed) {
    Picker p;
    EXPECT_EQ(kdpSetConfig(p.h, 0x10000113, 2), 0);
    EXPECT_EQ(kdpSetConfig(p.h, 0x10000600, seed), 0);
    AddTen(p, "s");
    kdpPickupInfo info{};
    EXPECT_EQ(kdpPickupPhoto(p.h, 3, &info), 0);
    std::vector<float> scores;
    for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i) scores.push_back(info.outputDigestScoreList[i].score);
    return scores;
  };
  std::vector<float> a = run(255), b = run(255), c = run(3);
  EXPECT_EQ(a, b);
  // A different seed must change at least one score. Every score stays at or below 0.9999 in this
  // setting.
  EXPECT_NE(a, c);
  for (float s : a) EXPECT_TRUE(s >= 0.0f && s <= 0.9999f);
}

TEST(DigestPicker, BurstsShowOnceAndFailedShotsLose) {
  Picker p;
  // Three bursts of three identical frames; in the second, the middle frame is a
  // failed shot (near-black: no colour variation) that is otherwise the best rated.
  for (uint32_t burst = 0; burst < 3; ++burst) {
    for (uint32_t k = 0; k < 3; ++k) {
      Photo photo;
      // Brightness 30, 120 and 210 separates the three bursts. Dates 100 * burst + k place frames
      // of one burst a second apart and bursts 100 seconds apart.
      photo.l = static_cast<uint8_t>(30 + 90 * burst);
      // Ratings are 100, 110 and 120 for k = 0, 1 and 2.
      uint16_t rating = static_cast<uint16_t>(100 + 10 * k);
      if (burst == 1 && k == 1) photo.colorVariation = 0.0f;
      ASSERT_EQ(p.Add(photo, "b" + std::to_string(burst) + "_" + std::to_string(k), 100 * burst + k, rating), 0);
    }
  }
  kdpPickupInfo info{};
  // Nine are requested, but only one frame per burst comes back: the k = 2 frame of each.
  ASSERT_EQ(kdpPickupPhoto(p.h, 9, &info), 0);
  std::vector<std::string> ids = IDs(info);
  EXPECT_EQ(ids, (std::vector<std::string>{"b0_2", "b1_2", "b2_2"}));
}

TEST(DigestPicker, EveryAllocationFailureIsReported) {
  int noMemory = 0;
  // The nth allocation is made to fail, with nth counting up from 0, until a full create,
  // initialize, three adds and a pickup run without any injected failure. That final run must
  // succeed and ends the loop.
  for (long nth = 0;; ++nth) {
    kdpHandle h = nullptr;
    int rc;
    {
      // The failure guard lives only inside this block, so the destroy after the block runs with
      // normal allocation.
      platform::ScopedAllocationFailure fail(nth);
      rc = kdpCreateInstance(&h);
      if (rc == 0) rc = kdpInitialize(h);
      for (int i = 0; rc == 0 && i < 3; ++i) {
        Photo photo;
        photo.l = static_cast<uint8_t>(20 + 100 * i);
        std::vector<uint8_t> b = digest_test::Blob(photo);
        // Dates 0, 10 and 20 with the same ID "id" every time; width 4 and height 3.
        rc = kdpAddPhotoMeta(h, b.data(), static_cast<uint32_t>(b.size()), "id", 10 * i, 4, 3, 0);
      }
      kdpPickupInfo info{};
      if (rc == 0) rc = kdpPickupPhoto(h, 2, &info);
      if (!fail.Triggered()) {
        EXPECT_EQ(rc, 0);
        if (h != nullptr) kdpDestroyInstance(&h);
        break;
      }
    }
    // 6: the handle's mutex could not be made; 7: a clustering engine's lock could not
    // be made; 12: the record reader reports some of its allocation failures as
    // unreadable records; 0: a few allocations below the picker have fallbacks.
    EXPECT_TRUE(rc == 0 || rc == 4 || rc == 6 || rc == 7 || rc == 12) << "allocation " << nth << " gave " << rc;
    if (rc == 4) ++noMemory;
    if (h != nullptr) kdpDestroyInstance(&h);
    // Caps the search at 5000 injected failures so that a sequence which never stops allocating
    // cannot loop forever.
    ASSERT_LT(nth, 5000);
  }
  // More than ten of the injected failures must surface as code 4.
  EXPECT_GT(noMemory, 10);
}

TEST(DigestPicker, TwoHandlesOnTwoThreads) {
  // Each thread owns its own handle, seed and score vector, so the threads share no state in this
  // test. The kdpSetConfig return codes are not checked here.
  auto work = [](int seed, std::vector<float>* scores) {
    Picker p;
    kdpSetConfig(p.h, 0x10000113, 2);
    kdpSetConfig(p.h, 0x10000600, seed);
    for (int round = 0; round < 5; ++round) {
      // Each round's pickup consumes its ten photos, so every round adds exactly ten scores. Five
      // rounds give 50 per thread.
      AddTen(p, "t", 1000 * round);
      kdpPickupInfo info{};
      EXPECT_EQ(kdpPickupPhoto(p.h, 4, &info), 0);
      for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i)
        scores->push_back(info.outputDigestScoreList[i].score);
    }
  };
  std::vector<float> a, b;
  std::thread t1(work, 1, &a), t2(work, 2, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(a.size(), 50u);
  EXPECT_EQ(b.size(), 50u);
  for (float s : a) EXPECT_TRUE(s >= 0.0f && s <= 1.0f);
}

}  // namespace
