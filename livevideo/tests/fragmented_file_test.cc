// Fragmented recording: a copy of the file taken after every cut, or in the middle of
// a fragment, opens in ffprobe and decodes to the source frames described so far;
// the closed file is a plain MP4 with the same samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "livevideo/tests/recording.h"
#include "livevideo/tests/test_streams.h"
#include "platform/log_capture.h"

namespace livevideo_test {
namespace {

using Names = std::vector<std::string>;

struct Snapshot {
  std::string path;
  size_t videoDescribed, audioDescribed;
};

size_t Described(const Mp4Track* t) { return t ? t->fragmentStart : 0; }

std::vector<std::string> Prefix(const std::vector<std::string>& v, size_t n) {
  return std::vector<std::string>(v.begin(), v.begin() + std::min(n, v.size()));
}

// The boxes named by `path` ("moof/traf/trun"), in file order, as byte ranges.
void FindBoxes(const Bytes& f, size_t begin, size_t end, const std::vector<std::string>& path,
               size_t depth, std::vector<std::pair<size_t, size_t>>* out) {
  size_t p = begin;
  while (p + 8 <= end) {
    size_t size = Be32(&f[p]);
    if (size < 8 || p + size > end) break;
    std::string type(reinterpret_cast<const char*>(&f[p + 4]), 4);
    if (type == path[depth]) {
      if (depth + 1 == path.size()) {
        out->push_back({p, size});
      } else {
        FindBoxes(f, p + 8, p + size, path, depth + 1, out);
      }
    }
    p += size;
  }
}

TEST(FragmentedFile, EveryCutLeavesAPlayableFileAndCloseMakesAPlainOne) {
  platform::LogCapture log;
  TempDir dir;
  std::string out = dir.Path("out.mp4");
  Recording r;
  r.fragmentMs = 500;
  std::vector<Snapshot> snapshots;
  size_t described = 0;
  r.afterPacket = [&](Mp4Muxer& m, int index) {
    size_t now = Described(m.videoTrackForTest()) + Described(m.audioTrackForTest());
    bool cut = now != described;
    described = now;
    // A copy after each cut, and one in the middle of the third fragment.
    if (!cut && index != 70) return;
    std::string copy = dir.Path("cut" + std::to_string(snapshots.size()) + ".mp4");
    WriteFile(copy, ReadFile(out));
    snapshots.push_back({copy, Described(m.videoTrackForTest()), Described(m.audioTrackForTest())});
  };
  Record(r, out);
  ASSERT_GE(snapshots.size(), 4u);

  std::vector<std::string> videoSource = FrameHashes(TestdataPath(r.video), "v");
  std::vector<std::string> audioSource = FrameHashes(TestdataPath(r.audio), "a");
  for (size_t k = 0; k < snapshots.size(); ++k) {
    const Snapshot& s = snapshots[k];
    SCOPED_TRACE("copy " + std::to_string(k));
    Names boxes = ProbedTopLevelBoxes(s.path);
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(Names(boxes.begin(), boxes.begin() + 4), (Names{"ftyp", "free", "mdat", "moov"}));
    for (size_t i = 4; i + 2 < boxes.size(); i += 3) {
      EXPECT_EQ(Names(boxes.begin() + i, boxes.begin() + i + 3), (Names{"free", "mdat", "moof"}));
    }
    EXPECT_EQ(Packets(s.path, "v").size(), s.videoDescribed);
    EXPECT_EQ(Packets(s.path, "a").size(), s.audioDescribed);
    EXPECT_EQ(FrameHashes(s.path, "v"), Prefix(videoSource, s.videoDescribed));
    EXPECT_EQ(FrameHashes(s.path, "a"), Prefix(audioSource, s.audioDescribed));
  }

  EXPECT_EQ(BoxTypes(TopLevelBoxes(ReadFile(out))), (Names{"ftyp", "free", "mdat", "moov"}));
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(FrameHashes(out, "v"), videoSource);
  EXPECT_EQ(FrameHashes(out, "a"), audioSource);

  // The same input recorded plain stores the same time stamps and durations.
  std::string plain = dir.Path("plain.mp4");
  Recording p;
  Record(p, plain);
  EXPECT_EQ(Packets(out, "v"), Packets(plain, "v"));
  EXPECT_EQ(Packets(out, "a"), Packets(plain, "a"));

  // Durations written provisionally at a cut were rewritten at the next one: every
  // copy places each described sample where the final file does.
  for (const char* stream : {"v", "a"}) {
    std::vector<PacketTime> closed = Packets(out, stream);
    for (const Snapshot& s : snapshots) {
      std::vector<PacketTime> copy = Packets(s.path, stream);
      ASSERT_LE(copy.size(), closed.size());
      for (size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i].pts, closed[i].pts) << s.path << " " << i;
    }
  }
}

TEST(FragmentedFile, TrackRunsCarryFlagsOnlyWhereNeeded) {
  platform::LogCapture log;
  TempDir dir;
  std::string out = dir.Path("out.mp4");
  Recording r;
  r.audio = "";
  r.fragmentMs = 600;  // key frames at 0 and 30: the second fragment holds frame 30 inside
  Bytes atSecondCut;
  size_t cuts = 0, described = 0;
  r.afterPacket = [&](Mp4Muxer& m, int) {
    if (Described(m.videoTrackForTest()) != described) {
      described = Described(m.videoTrackForTest());
      if (++cuts == 3) atSecondCut = ReadFile(out);
    }
  };
  Record(r, out);
  ASSERT_FALSE(atSecondCut.empty());
  std::vector<std::pair<size_t, size_t>> runs, mfhd;
  FindBoxes(atSecondCut, 0, atSecondCut.size(), {"moof", "traf", "trun"}, 0, &runs);
  FindBoxes(atSecondCut, 0, atSecondCut.size(), {"moof", "mfhd"}, 0, &mfhd);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(mfhd.size(), 2u);
  EXPECT_EQ(Be32(&atSecondCut[mfhd[0].first + 12]), 1u);
  EXPECT_EQ(Be32(&atSecondCut[mfhd[1].first + 12]), 2u);
  // Frames 19..37: a key frame inside, sizes differ: durations, sizes and flags per sample.
  const uint8_t* first = &atSecondCut[runs[0].first];
  EXPECT_EQ(Be32(first + 8), 0x000701u);
  EXPECT_EQ(Be32(first + 12), 19u);
  // Frames 38..56: no key frame: one first-sample flag word (not a sync sample).
  const uint8_t* second = &atSecondCut[runs[1].first];
  EXPECT_EQ(Be32(second + 8), 0x000305u);
  EXPECT_EQ(Be32(second + 20), 0x01010000u);
}

TEST(FragmentedFile, NoCutsWithoutAPositiveFragmentDuration) {
  platform::LogCapture log;
  TempDir dir;
  for (int ms : {0, -5}) {
    std::string out = dir.Path("out.mp4");
    Recording r;
    r.fragmentMs = ms;
    Record(r, out);
    EXPECT_EQ(BoxTypes(TopLevelBoxes(ReadFile(out))), (Names{"ftyp", "free", "mdat", "moov"}));
    std::vector<std::pair<size_t, size_t>> mvex;
    Bytes f = ReadFile(out);
    FindBoxes(f, 0, f.size(), {"moov", "mvex"}, 0, &mvex);
    EXPECT_TRUE(mvex.empty());
  }
}

}  // namespace
}  // namespace livevideo_test
