// The photo picker on a made collection (tools/digest/make_collection.py): records
// made from the pictures with pmlib's similarity and representative extraction and
// the GLMT writer, picked through kdp* as the app calls it; events and groups compared
// with the ground truth and a peer pipeline by adjusted Rand index (scikit-learn).
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest/event_clustering.h"
#include "digest/kdp_api.h"
#include "digest/tests/made_collection.h"

namespace {

using digest_test::RunCommand;
using digest_test::Shot;

// Builds the collection once for the whole suite, in a directory unique to this process. The
// static pointers keep the shots alive across tests, and withFaces_ counts the shots that carry
// faces.
class DigestCollection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string("/tmp/digest_collection_" + std::to_string(getpid()));
    shots_ = new std::vector<Shot>();
    ASSERT_TRUE(digest_test::MakeCollection(*dir_, PROJECT_SOURCE_ROOT, shots_));
    for (const Shot& s : *shots_) {
      EXPECT_FALSE(s.blob.empty()) << s.id;
      if (s.withFaces) ++withFaces_;
    }
  }
  // Removes the directory; the command's exit status is ignored.
  static void TearDownTestSuite() {
    int status = 0;
    RunCommand("rm -rf " + *dir_, &status);
    delete shots_;
    delete dir_;
  }
  static std::string* dir_;
  static std::vector<Shot>* shots_;
  static int withFaces_;
};
int DigestCollection::withFaces_ = 0;
std::string* DigestCollection::dir_ = nullptr;
std::vector<Shot>* DigestCollection::shots_ = nullptr;

const uint32_t kPick = 8;  // the number of made bursts

TEST_F(DigestCollection, PickupAsTheAppCallsIt) {
  ASSERT_GT(shots_->size(), 20u);
  EXPECT_GT(withFaces_, 0);  // the astronaut's burst carries a face section
  // Each call uses a fresh instance, so the queue and the generator seed start clean. The lambda's
  // mode and seed are set before any photo is added, because scores are fixed when a photo is
  // added. Every photo is sent as 160 by 120 with rating 0.
  auto pick = [&](int32_t mode, int32_t seed, std::vector<std::string>* ids, std::vector<float>* scores) {
    kdpHandle h = nullptr;
    ASSERT_EQ(kdpCreateInstance(&h), 0);
    ASSERT_EQ(kdpInitialize(h), 0);
    ASSERT_EQ(kdpSetConfig(h, 0x10000113, mode), 0);
    ASSERT_EQ(kdpSetConfig(h, 0x10000600, seed), 0);
    for (const Shot& s : *shots_)
      ASSERT_EQ(kdpAddPhotoMeta(h, s.blob.data(), static_cast<uint32_t>(s.blob.size()), s.id.c_str(), s.time, 160,
                                120, 0),
                0);
    kdpPickupInfo info{};
    ASSERT_EQ(kdpPickupPhoto(h, kPick, &info), 0);
    for (uint32_t i = 0; i < info.outputPhotoIDListLength; ++i) ids->push_back(info.outputPhotoIDList[i].contentID);
    for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i) {
      // The i-th score must belong to the i-th shot added, which checks that scores are listed in
      // intake order.
      EXPECT_EQ(std::string(info.outputDigestScoreList[i].contentID), (*shots_)[i].id);
      scores->push_back(info.outputDigestScoreList[i].score);
    }
    // The IDs and scores were copied out beforehand, because the instance frees its lists when
    // destroyed.
    kdpDestroyInstance(&h);
  };
  std::vector<std::string> ids;
  std::vector<float> scores;
  pick(0, 0, &ids, &scores);
  if (getenv("DIGEST_COLLECTION_DUMP") != nullptr) {
    for (size_t i = 0; i < shots_->size(); ++i)
      std::printf("%s g%d f%d %.6f\n", (*shots_)[i].id.c_str(), (*shots_)[i].group, (*shots_)[i].failed, scores[i]);
    for (const std::string& id : ids) std::printf("picked %s\n", id.c_str());
  }
  std::map<std::string, const Shot*> byId;
  for (const Shot& s : *shots_) byId[s.id] = &s;
  // The pickup may return fewer photos than kPick, but never fewer than 4.
  EXPECT_LE(ids.size(), kPick);
  EXPECT_GE(ids.size(), 4u);
  ASSERT_EQ(scores.size(), shots_->size());
  for (float s : scores) EXPECT_TRUE(s >= 0.0f && s <= 1.0f) << s;
  std::set<int> groups;
  uint32_t previous = 0;
  // IDs must come in non-decreasing time order, and each group may appear only once.
  for (const std::string& id : ids) {
    const Shot* s = byId.at(id);
    EXPECT_GE(s->time, previous) << id;  // listed by date
    previous = s->time;
    EXPECT_TRUE(groups.insert(s->group).second) << "two photos of group " << s->group;
  }
  // A failed shot may be picked only where no better good photo of a group left out
  // was available: it never takes the place of a good photo that scores higher.
  for (const std::string& id : ids) {
    const Shot* bad = byId.at(id);
    if (!bad->failed) continue;
    // byId points into shots_, so pointer difference gives the shot's index into scores.
    const float badScore = scores[static_cast<size_t>(bad - shots_->data())];
    for (size_t i = 0; i < shots_->size(); ++i) {
      const Shot& good = (*shots_)[i];
      // Good photos whose group is already represented are skipped, since they could not have been
      // picked anyway.
      if (good.failed || groups.count(good.group) != 0) continue;
      EXPECT_LE(scores[i], badScore) << id << " (failed) was picked before " << good.id;
    }
  }
  // The same seed repeats mode-2 scores.
  std::vector<std::string> ids2, ids3;
  std::vector<float> random1, random2;
  pick(2, 9, &ids2, &random1);
  pick(2, 9, &ids3, &random2);
  EXPECT_EQ(random1, random2);
  EXPECT_EQ(ids2, ids3);
}

// Bypasses the kdp API: builds the records directly, scores them with weight 1 and mode 0, and
// runs event clustering on them.
TEST_F(DigestCollection, EventsAndGroupsAgainstTruthAndPeer) {
  std::vector<kdc::FrameInfo*> frames;
  for (const Shot& s : *shots_) {
    auto* p = new kdc::PhotoInfo(nullptr);
    ASSERT_EQ(p->Create(s.blob.data(), static_cast<uint32_t>(s.blob.size()), s.id.c_str(), 0, s.time, 160, 120, 0), 0);
    p->CalcDigestScore(1.0f, 0);
    frames.push_back(p);
  }
  std::vector<kdc::SubEvent*> events;
  kdc::EventClustering ec(nullptr);
  ASSERT_EQ(ec.Process_PickupPhotos(&frames, &events, kPick, 4, 1, nullptr), 0);
  std::map<std::string, std::pair<uint32_t, uint32_t>> labels;
  // Maps each content ID to the sub-event and similar-group IDs the clustering gave it.
  for (kdc::SubEvent* e : events)
    for (kdc::FrameInfo* f : e->frames) labels[f->contentID] = {f->subEventID, f->similarGroupID};
  const std::string ours = *dir_ + "/ours.csv";
  {
    std::ofstream out(ours);
    out << "index,event,group\n";
    // Writes one row per shot, in shot order, so the script can align rows with its own ground
    // truth.
    for (size_t i = 0; i < shots_->size(); ++i) {
      auto l = labels.at((*shots_)[i].id);
      out << i << "," << l.first << "," << l.second << "\n";
    }
  }
  for (kdc::SubEvent* e : events) delete e;
  int status = 0;
  // The script's exit status decides the result, and its report is printed whatever the outcome.
  std::string report = RunCommand(std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT + "/tools/digest/collection_ari.py " +
                               *dir_ + " " + ours + " 0.9 0.8",
                           &status);
  std::printf("%s", report.c_str());
  EXPECT_EQ(status, 0) << report;
}

}  // namespace
