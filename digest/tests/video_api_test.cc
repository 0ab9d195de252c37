// The kdc* function API: handles, lifecycle, configuration keys and video intake.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "digest/kdc_api.h"
#include "digest/tests/video_fixture.h"
#include "digest/tests/video_test_util.h"

namespace {

using digest_test::Collect;
using digest_test::MakeVideoKvmf;
using digest_test::Messages;
using digest_test::VideoSpec;

// Creates and initializes a kdc handle and only then installs the log user data and Collect.
// Logging set up before initialization installs nothing.
class Handle : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdcCreateInstance(&h), 0);
    ASSERT_EQ(kdcInitialize(h), 0);
    ASSERT_EQ(kdcSetLogUserData(h, &log), 0);
    ASSERT_EQ(kdcSetErrorLogFunction(h, Collect), 0);
  }
  void TearDown() override {
    // A test may already have destroyed the handle, which clears h.
    if (h != nullptr) kdcDestroyInstance(&h);
  }
  kdcHandle h = nullptr;
  Messages log;
};

// A null handle pointer gets 2. A null handle gets 9 from every other function.
TEST(VideoDigestApi, NullHandlesAndPointers) {
  EXPECT_EQ(kdcCreateInstance(nullptr), 2);
  EXPECT_EQ(kdcDestroyInstance(nullptr), 2);
  kdcHandle none = nullptr;
  EXPECT_EQ(kdcDestroyInstance(&none), 2);
  int v = 0;
  kdcOutputXML out{};
  EXPECT_EQ(kdcInitialize(nullptr), 9);
  EXPECT_EQ(kdcFinalize(nullptr), 9);
  EXPECT_EQ(kdcSetConfig(nullptr, KDC_CONFIG_TOTAL_DURATION, 5000), 9);
  EXPECT_EQ(kdcGetConfig(nullptr, KDC_CONFIG_TOTAL_DURATION, &v), 9);
  EXPECT_EQ(kdcAddVideoMeta(nullptr, "a", "b", 0), 9);
  EXPECT_EQ(kdcAddVideoMetaFromMemory(nullptr, nullptr, 0, "b", 0), 9);
  EXPECT_EQ(kdcCreateDigest(nullptr, &out), 9);
  EXPECT_EQ(kdcSetErrorLogFunction(nullptr, nullptr), 9);
  EXPECT_EQ(kdcSetDebugLogFunction(nullptr, nullptr), 9);
  EXPECT_EQ(kdcSetLogUserData(nullptr, nullptr), 9);
}

TEST(VideoDigestApi, LifecycleAndDestroyClearsHandle) {
  kdcHandle h = nullptr;
  ASSERT_EQ(kdcCreateInstance(&h), 0);
  kdcOutputXML out{};
  EXPECT_EQ(kdcCreateDigest(h, &out), 9);  // before Initialize
  // Logging set-up before Initialize answers 0 and installs nothing.
  Messages log;
  EXPECT_EQ(kdcSetLogUserData(h, &log), 0);
  EXPECT_EQ(kdcSetErrorLogFunction(h, Collect), 0);
  // The value is refused with 3, yet no line reaches the log because nothing was installed before
  // Initialize.
  EXPECT_EQ(kdcSetConfig(h, KDC_CONFIG_TOTAL_DURATION, 999), 3);
  EXPECT_TRUE(log.lines.empty());
  // Configuration made before Initialize is lost.
  ASSERT_EQ(kdcSetConfig(h, KDC_CONFIG_TOTAL_DURATION, 5000), 0);
  ASSERT_EQ(kdcInitialize(h), 0);
  int v = 0;
  ASSERT_EQ(kdcGetConfig(h, KDC_CONFIG_TOTAL_DURATION, &v), 0);
  EXPECT_EQ(v, 120000);
  EXPECT_EQ(kdcFinalize(h), 0);
  // After Finalize a digest is refused with 9, but a null output pointer still gets 2.
  EXPECT_EQ(kdcCreateDigest(h, &out), 9);
  EXPECT_EQ(kdcCreateDigest(h, nullptr), 2);
  EXPECT_EQ(kdcDestroyInstance(&h), 0);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Handle, ConfigurationRangesAndMessages) {
  struct Case {
    kdcConfigKey key;
    int value;
    int rc;
    const char* message;  // nullptr: none
  } cases[] = {
      {KDC_CONFIG_TOTAL_DURATION, 999, 3, "Invalid params !( value >= KDC_PARAMS_MIN_TOTAL_DURATION )"},
      {KDC_CONFIG_TOTAL_DURATION, 1800001, 3, "Invalid params !( value <= KDC_PARAMS_MAX_TOTAL_DURATION )"},
      {KDC_CONFIG_TOTAL_DURATION, 1000, 0, nullptr},
      {KDC_CONFIG_TOTAL_DURATION, 1800000, 0, nullptr},
      {KDC_CONFIG_DIGEST_MODE, 5, 3, "KDC_PARAMS_MAX_DIGEST_MODE"},
      {KDC_CONFIG_CUT_START_MARGIN, 999, 3, "KDC_PARAMS_MIN_CUT_START_MARGIN"},
      {KDC_CONFIG_CUT_ALL_USE, 2, 3, "KDC_PARAMS_MAX_CUT_ALL_USE"},
      {KDC_CONFIG_CLUSTERING_TEC, -1, 3, "KDC_PARAMS_MIN_CLUSTERING_TEC"},
      {KDC_CONFIG_CUT_MIN_DURATION_FACE, 30001, 3, "KDC_PARAMS_MAX_CUT_MIN_DURATION_FACE"},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_IMAGE, 10001, 3, "KDC_PARAMS_MAX_DIGEST_SCORE_WEIGHT_IMAGE"},
      // The audio labels after speech name speech in their lower-bound message.
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_MUSIC, -1, 3, "KDC_PARAMS_MIN_DIGEST_SCORE_WEIGHT_AUDIO_SPEECH"},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER, 10001, 3, "KDC_PARAMS_MAX_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER"},
      {KDC_CONFIG_RANDOM_SEED, 255, 0, nullptr},
      {KDC_CONFIG_RANDOM_SEED, 256, 3, "%s(%d),Invalid params !( value <= KDC_PARAMS_MAX_RANDOM_SEED )\n"},
      {KDC_CONFIG_RANDOM_SEED, -1, 3, "Invalid params !( value >= KDC_PARAMS_MIN_RANDOM_SEED )"},
      {static_cast<kdcConfigKey>(2), 0, 3, nullptr},
      {KDC_CONFIG_PHOTO_SCORING_MODE, 0, 3, nullptr},  // a photo-road key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " value " << c.value);
    log.lines.clear();
    EXPECT_EQ(kdcSetConfig(h, c.key, c.value), c.rc);
    if (c.message == nullptr) {
      EXPECT_TRUE(log.lines.empty());
    } else {
      ASSERT_EQ(log.lines.size(), 1u);
      // Messages written with "%s" are compared from offset 6 onward, which keeps the comma before
      // "Invalid". The text is then cut at the newline, so the search is for ",Invalid params !(
      // value <= KDC_PARAMS_MAX_RANDOM_SEED )".
      const std::string want = std::string(c.message).find("%s") == 0 ? std::string(c.message).substr(6) : c.message;
      EXPECT_NE(log.lines[0].find(want.substr(0, want.find('\n'))), std::string::npos) << log.lines[0];
      // Every configuration error line must begin with "SetConfig(".
      EXPECT_EQ(log.lines[0].find("SetConfig("), 0u);
    }
  }
}

// Every key's range is inclusive at both ends; one past either end is refused and the
// value set last stays.
TEST_F(Handle, ConfigurationBoundsOfEveryKey) {
  struct Range {
    kdcConfigKey key;
    int lo, hi;
  } ranges[] = {
      {KDC_CONFIG_TOTAL_DURATION, 1000, 1800000},
      {KDC_CONFIG_DIGEST_MODE, 0, 4},
      {KDC_CONFIG_CUT_START_MARGIN, 1000, 30000},
      {KDC_CONFIG_CUT_ALL_USE, 0, 1},
      {KDC_CONFIG_CLUSTERING_TEC, 0, 1},
      {KDC_CONFIG_CUT_MIN_DURATION_SPEECH, 1000, 30000},
      {KDC_CONFIG_CUT_MIN_DURATION_LAUGHTER, 1000, 30000},
      {KDC_CONFIG_CUT_MIN_DURATION_CHEERING, 1000, 30000},
      {KDC_CONFIG_CUT_MIN_DURATION_APPLAUSE, 1000, 30000},
      {KDC_CONFIG_CUT_MIN_DURATION_MUSIC, 1000, 30000},
      {KDC_CONFIG_CUT_MIN_DURATION_LANDSCAPE, 1000, 30000},
      {KDC_CONFIG_CUT_MIN_DURATION_FACE, 1000, 30000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_LANDSCAPE, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_FACE, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_IMAGE, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_SPEECH, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_CHEERING, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_APPLAUSE, 0, 10000},
      {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_MUSIC, 0, 10000},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << "key " << r.key);
    // lo is set before hi, so hi is the value each refused set below must leave in place.
    for (int value : {r.lo, r.hi}) {
      int v = -5;
      EXPECT_EQ(kdcSetConfig(h, r.key, value), 0) << value;
      ASSERT_EQ(kdcGetConfig(h, r.key, &v), 0);
      EXPECT_EQ(v, value);
    }
    for (int value : {r.lo - 1, r.hi + 1}) {
      int v = -5;
      EXPECT_EQ(kdcSetConfig(h, r.key, value), 3) << value;
      ASSERT_EQ(kdcGetConfig(h, r.key, &v), 0);
      EXPECT_EQ(v, r.hi);
    }
  }
}

TEST_F(Handle, ConfigurationReadBack) {
  int v = -5;
  ASSERT_EQ(kdcSetConfig(h, KDC_CONFIG_CUT_START_MARGIN, 2500), 0);
  ASSERT_EQ(kdcGetConfig(h, KDC_CONFIG_CUT_START_MARGIN, &v), 0);
  EXPECT_EQ(v, 2500);
  EXPECT_EQ(kdcSetConfig(h, KDC_CONFIG_CUT_ALL_USE, 2), 3);
  ASSERT_EQ(kdcGetConfig(h, KDC_CONFIG_CUT_ALL_USE, &v), 0);
  EXPECT_EQ(v, 0);  // a failed set keeps the old value
  // The seed can be set but not read; reading it gives 3.
  EXPECT_EQ(kdcGetConfig(h, KDC_CONFIG_RANDOM_SEED, &v), 3);  // write-only
  EXPECT_EQ(kdcGetConfig(h, KDC_CONFIG_TOTAL_DURATION, nullptr), 2);
  EXPECT_TRUE(log.Has("Null variable ( pValue == NULL )"));
  // Defaults, as Initialize restores them.
  struct Default {
    kdcConfigKey key;
    int value;
  } defaults[] = {{KDC_CONFIG_TOTAL_DURATION, 120000},
                  {KDC_CONFIG_DIGEST_MODE, 0},
                  {KDC_CONFIG_CUT_START_MARGIN, 2000},
                  {KDC_CONFIG_CUT_ALL_USE, 0},
                  {KDC_CONFIG_CLUSTERING_TEC, 1},
                  {KDC_CONFIG_CUT_MIN_DURATION_SPEECH, 5000},
                  {KDC_CONFIG_CUT_MIN_DURATION_LAUGHTER, 6000},
                  {KDC_CONFIG_CUT_MIN_DURATION_CHEERING, 8000},
                  {KDC_CONFIG_CUT_MIN_DURATION_APPLAUSE, 7000},
                  {KDC_CONFIG_CUT_MIN_DURATION_MUSIC, 4000},
                  {KDC_CONFIG_CUT_MIN_DURATION_LANDSCAPE, 3000},
                  {KDC_CONFIG_CUT_MIN_DURATION_FACE, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_LANDSCAPE, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_FACE, 4000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_IMAGE, 1000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_SPEECH, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_LAUGHTER, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_CHEERING, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_APPLAUSE, 5000},
                  {KDC_CONFIG_DIGEST_SCORE_WEIGHT_AUDIO_MUSIC, 5000}};
  // Re-initializing drops the values set above and restores every default in the table.
  ASSERT_EQ(kdcInitialize(h), 0);
  for (const Default& d : defaults) {
    ASSERT_EQ(kdcGetConfig(h, d.key, &v), 0);
    EXPECT_EQ(v, d.value) << d.key;
  }
}

TEST(VideoDigestApi, CutStartMarginIsStoredAsFloat) {
  kdc::DigestCreator c;
  ASSERT_EQ(c.Initialize(), 0);
  ASSERT_EQ(c.SetConfig(KDC_CONFIG_CUT_START_MARGIN, 2500), 0);
  // The integer setting is kept as a float in the params.
  EXPECT_EQ(c.params.cutStartMargin, 2500.0f);
}

// ---------------------------------------------------------------------------------
// Intake

struct IntakeCase {
  const char* name;
  uint32_t a, b, c;
  int rc;
  float duration;
};

TEST_F(Handle, IntakeDurationFromMainBox) {
  // The cases fit a duration of A x C / B seconds. For example, 990 x 1 / 1000 = 0.99 s is refused
  // with 16, and 100000 x 100000 / 10000000 = 1000 s needs the 64-bit product.
  const IntakeCase cases[] = {
      {"B of 0 gives exactly one second", 5, 0, 7, 0, 1.0f},
      {"0.99 s is refused", 990, 1000, 1, 16, 0.0f},
      {"1.0 s is accepted", 1000, 1000, 1, 0, 1.0f},
      // A x C passes 2^32: a 32-bit product would wrap to 1,410,065,408 / 1e7.
      {"A x C in 64 bits", 100000, 10000000, 100000, 0, 1000.0f},
  };
  for (const IntakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSpec s;
    s.SetSeconds(3);
    s.a = c.a;
    s.b = c.b;
    s.c = c.c;
    const std::vector<uint8_t> file = MakeVideoKvmf(s);
    log.lines.clear();
    // The public API gives the return code. The same bytes then go through a LoggedCreator
    // directly, so the stored duration can be read back.
    EXPECT_EQ(kdcAddVideoMetaFromMemory(h, file.data(), static_cast<uint32_t>(file.size()), "v.mp4", 100), c.rc);
    if (c.rc == 16) {
      EXPECT_TRUE(log.Has("load_kvmf: video duration is short..."));
    }
    // The length the record keeps.
    digest_test::LoggedCreator lc;
    ASSERT_EQ(lc.creator.AddVideoMetaFromMemory(file.data(), static_cast<uint32_t>(file.size()), "v.mp4", 100), c.rc);
    if (c.rc == 0) {
      ASSERT_EQ(lc.creator.m_lstVideoInfo.size(), 1u);
      EXPECT_FLOAT_EQ(lc.creator.m_lstVideoInfo[0]->duration, c.duration);
    }
  }
}

TEST(VideoDigestIntake, RecordsAndIndices) {
  digest_test::LoggedCreator lc;
  kdc::DigestCreator& c = lc.creator;
  VideoSpec s;
  s.SetSeconds(12);
  s.a = 123456;
  s.b = 10000;
  s.width = 640;
  s.height = 360;
  const std::vector<uint8_t> file = MakeVideoKvmf(s);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(c.AddVideoMetaFromMemory(file.data(), static_cast<uint32_t>(file.size()), "same.mp4", 50 + i), 0);
  ASSERT_EQ(c.m_lstVideoInfo.size(), 3u);  // the same video twice is two records
  for (uint32_t i = 0; i < 3; ++i) {
    const kdc::VideoInfo* v = c.m_lstVideoInfo[i];
    EXPECT_EQ(v->index, i);
    EXPECT_EQ(v->dateTaken, 50 + i);
    EXPECT_EQ(v->width, 640u);
    EXPECT_EQ(v->height, 360u);
    EXPECT_FLOAT_EQ(v->duration, 12.3456f);
    // The record points into the caller's buffer, so file must stay alive as long as the creator's
    // records use it.
    EXPECT_EQ(v->metaBuffer, file.data());  // borrowed, not copied
    // The memory road records no meta path.
    EXPECT_EQ(v->m_pszMetaPath, nullptr);
    EXPECT_STREQ(v->m_pszContentID, "same.mp4");
  }
}

TEST(VideoDigestIntake, ArgumentRefusals) {
  digest_test::LoggedCreator lc;
  kdc::DigestCreator& c = lc.creator;
  const uint8_t byte = 0;
  EXPECT_EQ(c.AddVideoMeta(nullptr, "v", 0), 2);
  EXPECT_TRUE(lc.errors.Has("Null variable ( metaPath == NULL )"));
  EXPECT_EQ(c.AddVideoMeta("x.kvmf", nullptr, 0), 2);
  EXPECT_TRUE(lc.errors.Has("Null variable ( videoPath == NULL )"));
  // An empty meta path is refused with 3, and a path that cannot be opened with 1.
  EXPECT_EQ(c.AddVideoMeta("", "v", 0), 3);
  EXPECT_TRUE(lc.errors.Has("AddVideoMeta: meta path length is invalid..."));
  EXPECT_EQ(c.AddVideoMeta("/nonexistent/x.kvmf", "v", 0), 1);
  EXPECT_TRUE(lc.errors.Has("Failed to OpenFromFile (/nonexistent/x.kvmf)"));
  EXPECT_EQ(c.AddVideoMetaFromMemory(nullptr, 4, "v", 0), 2);
  EXPECT_EQ(c.AddVideoMetaFromMemory(&byte, 0, "v", 0), 3);
  EXPECT_TRUE(lc.errors.Has("Invalid params !( nBufferSize > 0 )"));
  EXPECT_EQ(c.AddVideoMetaFromMemory(&byte, 1, nullptr, 0), 2);
  // An unreadable buffer: the record has no path, and "%s" is given "(null)".
  lc.errors.lines.clear();
  // A one-byte buffer passes the argument checks and fails at reading with 1. No record is kept.
  EXPECT_EQ(c.AddVideoMetaFromMemory(&byte, 1, "v", 0), 1);
  EXPECT_TRUE(lc.errors.Has("Failed to OpenFromFile ((null))"));
  EXPECT_TRUE(lc.errors.Has("Failed to pKvmfParserDLL->OpenFromFile"));
  EXPECT_TRUE(c.m_lstVideoInfo.empty());
}

TEST(VideoDigestIntake, BoxCheckOnTheMemoryRoadOnly) {
  VideoSpec s;
  s.SetSeconds(4);
  // The file is built without box 10. Only the memory road rejects it, logging the missing box,
  // the box type and the check failure.
  s.omit = {10};  // no speech box
  const std::vector<uint8_t> file = MakeVideoKvmf(s);
  digest_test::LoggedCreator lc;
  EXPECT_EQ(lc.creator.AddVideoMetaFromMemory(file.data(), static_cast<uint32_t>(file.size()), "v", 0), 1);
  EXPECT_TRUE(lc.errors.Has("Box is not found. ksmr(9)"));
  EXPECT_TRUE(lc.errors.Has("boxType is invalid. clsID(10), boxType(1195986516)"));  // "GINT"
  EXPECT_TRUE(lc.errors.Has("Failed to check_kvmf_for_digest(). ksmr(1)"));
  const std::string written = digest_test::WriteTempFile(file, "/tmp/digest_intake_");
  ASSERT_FALSE(written.empty());
  const char* path = written.c_str();
  // The same bytes written to a file are accepted through the path road, and the record keeps that
  // path.
  EXPECT_EQ(lc.creator.AddVideoMeta(path, "v", 0), 0);  // the path road skips the check
  unlink(path);
  ASSERT_EQ(lc.creator.m_lstVideoInfo.size(), 1u);
  EXPECT_STREQ(lc.creator.m_lstVideoInfo[0]->m_pszMetaPath, path);
}

TEST(VideoDigestIntake, BoxOfWrongType) {
  // A colour-label box written as intervals.
  VideoSpec s;
  s.SetSeconds(4);
  // The original box is left out and an interval box with the same ID is appended, so exactly one
  // box carries that ID but with the wrong type.
  s.omit = {0x800011};
  std::vector<uint8_t> file = MakeVideoKvmf(s);
  kvmftest::KvmfWriter extra;
  extra.IntervalBox(0x800011, 0, {}, {});
  file.insert(file.end(), extra.bytes().begin(), extra.bytes().end());
  digest_test::LoggedCreator lc;
  // Intake through memory refuses it with 1 and logs the box type it found.
  EXPECT_EQ(lc.creator.AddVideoMetaFromMemory(file.data(), static_cast<uint32_t>(file.size()), "v", 0), 1);
  EXPECT_TRUE(lc.errors.Has("boxType is invalid. boxType(1196836163)"));  // wanted "GVEC"
}

}  // namespace
