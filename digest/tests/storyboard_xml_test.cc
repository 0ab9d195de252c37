// The storyboard and digest-score texts: templates, captions and titles by local
// date, transitions, volumes, grouping of frame lines, escaping, locales and threads.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "digest/xml_serializer.h"

namespace {

// Owns the frames and videos it creates and deletes them when it goes. It also holds the cuts,
// params and output record that the serializer is given. format_params fills the params with their
// defaults at construction.
struct Scene {
  Scene() { format_params(&params); }
  ~Scene() {
    for (kdc::FrameInfo* f : frames) delete f;
    for (kdc::VideoInfo* v : videos) delete v;
  }
  // A video's index is its position in videos, and a frame's video number refers back to this
  // index.
  kdc::VideoInfo* Video(const char* path, uint32_t date, float duration) {
    auto* v = new kdc::VideoInfo(nullptr);
    v->SetContentID(path);
    v->index = static_cast<uint32_t>(videos.size());
    v->dateTaken = date;
    v->duration = duration;
    videos.push_back(v);
    return v;
  }
  // The frame takes its content ID from its video. Its five fixed scores are binary fractions, so
  // they print exactly as "0.250000", "0.500000" and so on.
  kdc::FrameInfo* Frame(uint32_t video, uint32_t time, uint32_t metaType = 0) {
    auto* f = new kdc::FrameInfo(nullptr);
    f->SetContentID(videos[video]->m_pszContentID);
    f->videoID = video;
    f->dateTaken = time;
    f->metaType = metaType;
    f->score = 0.25f;
    f->landscapeScore = 0.5f;
    f->audioScore = 0.125f;
    f->faceScore = 1.0f;
    f->imageScore = 0.75f;
    frames.push_back(f);
    return f;
  }
  // The first field is the cut's own running index, and the brace list follows
  // tag_kdcCutInterval's field order.
  void Cut(uint32_t video, uint32_t startMs, uint32_t lengthMs, kdc::FrameInfo* frame) {
    cuts.push_back({static_cast<uint32_t>(cuts.size()), video, startMs, lengthMs, frame});
  }
  // The serializer frees the texts of the record it last wrote when it goes, so the
  // record lives here, longer than the serializers of a test.
  std::string Storyboard(kdc::XMLSerializer& s) {
    // A null text becomes an empty string. Both byte counts must equal the length plus the
    // terminating NUL.
    EXPECT_EQ(s.SerializeXML(&frames, &videos, &cuts, &out, &params), 0);
    std::string text = out.pStoryboardXML != nullptr ? out.pStoryboardXML : "";
    scores = out.pDigestScoreXML != nullptr ? out.pDigestScoreXML : "";
    EXPECT_EQ(out.storyboardBytes, static_cast<int>(text.size() + 1));
    EXPECT_EQ(out.digestScoreBytes, static_cast<int>(scores.size() + 1));
    return text;
  }
  std::vector<kdc::FrameInfo*> frames;
  std::vector<kdc::VideoInfo*> videos;
  std::vector<tag_kdcCutInterval> cuts;
  tag_kdcParams params;
  std::string scores;
  kdcOutputXML out{};
};

class Zone : public testing::Test {
 protected:
  // With TZ set to UTC and tzset called, local dates equal UTC ones, which makes kNoon15 fall at
  // 12:00.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Local noon of 15 March 2024.
constexpr uint32_t kNoon15 = 1710504000u;

TEST_F(Zone, OneVideoOneCut) {
  Scene s;
  s.Video("a.mp4", kNoon15, 12.3456f);
  kdc::FrameInfo* f = s.Frame(0, kNoon15 + 1);
  s.Cut(0, 1500, 4000, f);
  kdc::XMLSerializer x;
  // The 12.3456 s duration is written as 12345 ms. The cut's sel_end is 1500 + 4000 = 5500, and
  // the timeline duration is the single cut's 4000 ms.
  EXPECT_EQ(s.Storyboard(x),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
            "<storyboard format_version=\"2.0.0\" engine_version=\"1.0.0\" >\n"
            "\t<resources>\n"
            "\t\t<video id = \"0\" src = \"a.mp4\" duration = \"12345\"/>\n"
            "\t\t<string id = \"string_0\" value = \"2024.3.15\" />\n"
            "\t\t<string id = \"string_sub_0\" value = \"12:00\" />\n"
            "\t\t<string id = \"title_0\" value = \"2024.3.15 - 3.15\" />\n"
            "\t\t<music id=\"m1\" src=\"bgm.mp3\"/>\n"
            "\t</resources>\n"
            "\t<transition_types>\n"
            "\t\t<transition_type id=\"0\" type=\"cut\"/>\n"
            "\t\t<transition_type id=\"1\" type=\"cross fade\"/>\n"
            "\t\t<transition_type id=\"2\" type=\"fade inout\" color=\"#FFFFFF\"/>\n"
            "\t</transition_types>\n"
            "\t<timeline duration = \"4000\" >\n"
            "\t\t<bgm ref_id=\"m1\" start=\"0\" sel_start=\"0\" sel_end=\"4000\"/>\n"
            "\t\t<title ref_id = \"title_0\" level = \"0\" start = \"0\" duration = \"5000\" />\n"
            "\t\t\t<cut ref_id = \"0\" start = \"0\" sel_start = \"1500\" sel_end = \"5500\"  volume = \"0.000000\"  "
            "transition_type_id = \"1\" />\n"
            "\t</timeline>\n"
            "</storyboard>\n");
  // The file element names the video by its index "0", not by its path. The frame's time stamp is
  // kNoon15 + 1.
  EXPECT_EQ(s.scores,
            "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
            "<digestscore format_version=\"1.0.0\" engine_version=\"1.0.0\" >\n"
            "\t<file content_id=\"0\" content_type=\"video\" time_stamp = \"1710504001\">\n"
            "\t\t<frame time_stamp = \"1710504001\" score = \"0.250000\" landscape = \"0.500000\" audio = "
            "\"0.125000\" face = \"1.000000\" image = \"0.750000\" />\n"
            "\t</file>\n"
            "</digestscore>\n");
}

TEST_F(Zone, VideoDurationsInMilliseconds) {
  // duration x 1000 in single precision, truncated to an unsigned count and written
  // with %d; no duration gives 0 and one past 2^32 - 1 ms stays at 2^32 - 1.
  const struct {
    float seconds;
    const char* written;
  } durations[] = {
      {12.3456f, "12345"},     {0.0f, "0"},     {-2.0f, "0"},     {0.0009f, "0"},
      {1.9999f, "1999"},       {2.0f, "2000"},  {3000000.0f, "-1294967296"},
      {4294967.0f, "-256"},    // 4294967040 ms, the last float below 2^32
      {4294967.5f, "-1"},      // 2^32 ms
      {1e9f, "-1"},
  };
  // Each duration gets a fresh Scene and serializer. For example, 3000000 s becomes 3e9 ms, which
  // %d writes as 3e9 - 2^32 = -1294967296.
  for (const auto& d : durations) {
    Scene s;
    s.Video("a.mp4", kNoon15, d.seconds);
    s.Cut(0, 0, 1000, s.Frame(0, kNoon15));
    kdc::XMLSerializer x;
    const std::string line = std::string("<video id = \"0\" src = \"a.mp4\" duration = \"") + d.written + "\"/>";
    EXPECT_NE(s.Storyboard(x).find(line), std::string::npos) << d.seconds;
  }
}

TEST_F(Zone, CaptionsTitlesAndTransitionsAcrossDays) {
  Scene s;
  s.Video("a.mp4", kNoon15, 100.0f);
  s.Video("b.mp4", kNoon15 + 86400, 100.0f);
  kdc::FrameInfo* fa = s.Frame(0, kNoon15, 14);
  kdc::FrameInfo* fb = s.Frame(1, kNoon15 + 86400, 10);
  s.Cut(0, 0, 3000, fa);
  s.Cut(0, 10000, 3000, fa);   // same day: no caption, the next has one -> transition 2
  s.Cut(1, 60000, 5000, fb);   // next day, 12:01
  kdc::XMLSerializer x;
  const std::string t = s.Storyboard(x);
  // The second day's caption comes from the next day's noon plus the cut's 60000 ms start, giving
  // 12:01. The title spans the first and last day.
  EXPECT_NE(t.find("\t\t<string id = \"string_1\" value = \"2024.3.16\" />\n"
                   "\t\t<string id = \"string_sub_1\" value = \"12:01\" />\n"
                   "\t\t<string id = \"title_0\" value = \"2024.3.15 - 3.16\" />\n"),
            std::string::npos)
      << t;
  // The cuts start at 0, 3000 and 6000, following the cut lengths 3000, 3000 and 5000, so the
  // timeline totals 11000. Kind 14 gives volume 0.1 and kind 10 gives 0.5.
  EXPECT_NE(t.find("volume = \"0.100000\"  transition_type_id = \"1\" />\n\t\t\t<cut ref_id = \"0\" start = \"3000\" "
                   "sel_start = \"10000\" sel_end = \"13000\"  volume = \"0.100000\"  transition_type_id = \"2\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\t\t<title ref_id = \"string_1\" ref_id_sub = \"string_sub_1\"  level = \"1\" start = \"6000\" "
                   "duration = \"5000\" />\n\t\t\t<cut ref_id = \"1\" start = \"6000\" sel_start = \"60000\" "
                   "sel_end = \"65000\"  volume = \"0.500000\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<timeline duration = \"11000\" >"), std::string::npos);

  // One cut on each day: the first cut's own caption ends the look at the captions, so
  // the next cut's caption leaves its transition at 1.
  Scene two;
  two.Video("a.mp4", kNoon15, 100.0f);
  two.Video("b.mp4", kNoon15 + 86400, 100.0f);
  two.Cut(0, 0, 3000, two.Frame(0, kNoon15, 14));
  two.Cut(1, 60000, 5000, two.Frame(1, kNoon15 + 86400, 10));
  kdc::XMLSerializer x2;
  const std::string t2 = two.Storyboard(x2);
  EXPECT_NE(t2.find("<title ref_id = \"string_1\""), std::string::npos) << t2;
  EXPECT_EQ(t2.find("transition_type_id = \"2\""), std::string::npos) << t2;
}

TEST_F(Zone, OnlyTheDayOfMonthIsCompared) {
  Scene s;
  // 2678400 s is 31 days, so the two videos fall on the first day of two different months.
  s.Video("a.mp4", 0, 100.0f);                  // 1 January 1970: the epoch's own day
  s.Video("b.mp4", 2678400, 100.0f);            // 1 February 1970
  kdc::FrameInfo* f = s.Frame(0, 0);
  s.Cut(0, 0, 3000, f);
  s.Cut(1, 0, 3000, f);
  kdc::XMLSerializer x;
  const std::string t = s.Storyboard(x);
  // Equal days of month count as the same day here, so no caption string and no title are written
  // at all.
  EXPECT_EQ(t.find("<string id"), std::string::npos);
  EXPECT_EQ(t.find("<title"), std::string::npos);
}

TEST_F(Zone, VolumesByAudioKind) {
  const struct {
    uint32_t kind;
    const char* volume;
  } cases[] = {{10, "0.500000"}, {11, "0.700000"}, {12, "0.800000"}, {13, "0.900000"}, {14, "0.100000"}, {0, "0.000000"}, {15, "0.000000"}};
  for (const auto& c : cases) {
    Scene s;
    s.Video("a.mp4", kNoon15, 10.0f);
    s.Cut(0, 0, 3000, s.Frame(0, kNoon15, c.kind));
    kdc::XMLSerializer x;
    EXPECT_NE(s.Storyboard(x).find(std::string("volume = \"") + c.volume + "\""), std::string::npos) << c.kind;
  }
}

TEST_F(Zone, FileElementsAndModes) {
  Scene s;
  s.Video("a.mp4", 100, 10.0f);
  s.Video("b.mp4", 200, 10.0f);
  s.Frame(0, 100);
  s.Frame(0, 101);
  s.Frame(1, 200);
  kdc::FrameInfo* back = s.Frame(0, 102);
  back->contentType = 7;
  back->subEventID = 4;
  back->similarGroupID = 5;
  back->contShotsID = 6;
  // Only one frame is cut, yet the digest scores cover all four frames.
  s.Cut(0, 0, 3000, s.frames[0]);
  kdc::XMLSerializer normal;
  s.Storyboard(normal);
  size_t files = 0;
  for (size_t at = s.scores.find("<file "); at != std::string::npos; at = s.scores.find("<file ", at + 1)) ++files;
  // Frames of one video that follow each other share one file element. The last frame returns to
  // video a after b, so it opens a third element.
  EXPECT_EQ(files, 3u);  // a, b, then a again
  // A content type of 7 is written as "unknown", and the element's time stamp is that frame's
  // date, 102.
  EXPECT_NE(s.scores.find("<file content_id=\"0\" content_type=\"unknown\" time_stamp = \"102\">"), std::string::npos);
  // The same Scene is serialized again by a second serializer, which overwrites s.scores. The
  // group-ID mode adds the subevent, similar and continuous IDs to the file element.
  kdc::XMLSerializer grouped(KDC_XML_SERIALIZE_MODE_GROUP_IDS);
  s.Storyboard(grouped);
  EXPECT_NE(s.scores.find("time_stamp = \"102\" subevent_id=\"4\" similar_id=\"5\" continuous_id=\"6\">\n"),
            std::string::npos);
}

TEST_F(Zone, LongEscapedPathsAndLocale) {
  Scene s;
  const std::string path = "/sdcard/" + std::string(3000, 'x') + "/a&b <\"c'>.mp4";
  s.Video(path.c_str(), kNoon15, 10.0f);
  s.Cut(0, 0, 3000, s.Frame(0, kNoon15, 12));
  // A decimal comma in the caller's locale changes nothing. The locale is compiled
  // for the test when the machine has none with a comma.
  const char* comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // If the system has no de_DE locale, one is compiled into a fresh temporary directory and found
  // through LOCPATH.
  if (comma == nullptr) {
    char dir[] = "/tmp/digest_locale_XXXXXX";
    if (mkdtemp(dir) != nullptr &&
        std::system(("localedef -i de_DE -f UTF-8 " + std::string(dir) + "/de_DE.UTF-8 >/dev/null 2>&1").c_str()) == 0) {
      setenv("LOCPATH", dir, 1);
      comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
  }
  if (comma != nullptr) {
    // Confirms the locale really prints a decimal comma before the serializer runs under it.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");
  }
  kdc::XMLSerializer x;
  const std::string t = s.Storyboard(x);
  // The C locale and LOCPATH are restored before any assertion, so that later tests do not run
  // under the comma locale.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  if (comma == nullptr) GTEST_LOG_(INFO) << "no de_DE locale here; the comma case is not exercised";
  // The 3000-character directory survives whole, and all five special characters are replaced by
  // entities.
  EXPECT_NE(t.find("src = \"/sdcard/" + std::string(3000, 'x') + "/a&amp;b &lt;&quot;c&apos;&gt;.mp4\""),
            std::string::npos);
  EXPECT_NE(t.find("volume = \"0.800000\""), std::string::npos);
  EXPECT_NE(s.scores.find("score = \"0.250000\""), std::string::npos);
}

// Any null argument gives 2. With every pointer valid but no frames, videos or cuts, the call
// gives 3.
TEST(StoryboardXml, Arguments) {
  kdc::XMLSerializer x;
  std::vector<kdc::FrameInfo*> frames;
  std::vector<kdc::VideoInfo*> videos;
  std::vector<tag_kdcCutInterval> cuts;
  kdcOutputXML out{};
  tag_kdcParams p;
  format_params(&p);
  EXPECT_EQ(x.SerializeXML(nullptr, &videos, &cuts, &out, &p), 2);
  EXPECT_EQ(x.SerializeXML(&frames, nullptr, &cuts, &out, &p), 2);
  EXPECT_EQ(x.SerializeXML(&frames, &videos, nullptr, &out, &p), 2);
  EXPECT_EQ(x.SerializeXML(&frames, &videos, &cuts, nullptr, &p), 2);
  EXPECT_EQ(x.SerializeXML(&frames, &videos, &cuts, &out, nullptr), 2);
  EXPECT_EQ(x.SerializeXML(&frames, &videos, &cuts, &out, &p), 3);
  EXPECT_EQ(x.serialize_storyboardXML(nullptr), 2);
  EXPECT_EQ(x.serialize_digestscoreXML(nullptr), 2);
}

TEST(StoryboardXml, Replacements) {
  std::string t = "a&b<c>d\"e'f &amp;";
  EXPECT_EQ(kdc::XMLSerializer::replace_XML_entity_reference(t), 0);
  // An existing "&amp;" is escaped again into "&amp;amp;", so the replacement must be applied only
  // once to any text.
  EXPECT_EQ(t, "a&amp;b&lt;c&gt;d&quot;e&apos;f &amp;amp;");
  std::string r = "aaa";
  // Each of the three a's becomes "aa", giving six, because the scan resumes after the inserted
  // text.
  EXPECT_EQ(kdc::XMLSerializer::str_replace(r, "a", "aa"), "aaaaaa");  // inserted text is not rescanned
}

TEST_F(Zone, CaptionsOnTwoThreads) {
  // Each thread's captions come from its own broken-down time.
  auto run = [](uint32_t date, std::string* out) {
    // Up to 200 runs per thread. A run stops the loop early when its caption lacks the thread's
    // own date, leaving that text in out for the checks below.
    for (int i = 0; i < 200; ++i) {
      Scene s;
      s.Video("a.mp4", date, 10.0f);
      s.Cut(0, 0, 3000, s.Frame(0, date));
      kdcOutputXML o{};
      kdc::XMLSerializer x;
      s.params.totalDuration = 1;
      x.SerializeXML(&s.frames, &s.videos, &s.cuts, &o, &s.params);
      *out = o.pStoryboardXML;
      if (out->find(date == kNoon15 ? "2024.3.15" : "2024.3.20") == std::string::npos) return;
    }
  };
  std::string a, b;
  // The two dates are five days apart, so each thread's captions show a date the other thread
  // cannot produce.
  std::thread t1(run, kNoon15, &a), t2(run, kNoon15 + 5 * 86400, &b);
  t1.join();
  t2.join();
  EXPECT_NE(a.find("2024.3.15"), std::string::npos);
  EXPECT_NE(b.find("2024.3.20"), std::string::npos);
}

}  // namespace
