// Writes made kvmf files of three videos for the Java tests of DigestCreator, and the
// storyboard and digest-score texts the C API makes of them, so the tests can compare
// the natives' kdcOutputXML byte for byte. The video paths use ASCII, CJK and a
// character outside the BMP.
//
//   java_video_fixture OUTDIR
//
// OUTDIR receives video<i>.kvmf (the last one under a name with a character outside
// the BMP), videos.tsv (kvmf file name, video path, date taken in ms; UTF-8),
// storyboard.xml and digestscore.xml (the texts without their NUL). The answers come
// from one creator: initialise, total duration 20000 ms, each file added by path, the
// digest. The same files added from memory must give the same texts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "digest/kdc_api.h"
#include "digest/tests/video_fixture.h"

namespace {

using digest_test::MakeVideoKvmf;
using digest_test::VideoSpec;

// A video with speech in its middle and a face in its first half.
VideoSpec Clip(double seconds, uint8_t tone) {
  VideoSpec s;
  s.SetSeconds(seconds);
  for (size_t k = 0; k < s.seconds.size(); ++k) {
    s.seconds[k].mainColor[0] = tone;
    s.seconds[k].palette = {{tone, 128, 128, 50}, {uint32_t(tone / 2), 120, 140, 30}};
    if (k < s.seconds.size() / 2) s.seconds[k].faces.push_back({400, 200, 200, 200});
    s.seconds[k].landscape = static_cast<float>(k % 3) * 0.05f;
  }
  s.intervals[10] = {{seconds / 3, seconds / 4}};
  s.intervals[5] = {{0, seconds / 2}};
  s.intervals[1] = {{1, 1}};
  return s;
}

struct Video {
  std::string file, path;
  int64_t dateMs;
  std::vector<uint8_t> bytes;
};

// The digest of the videos, by path or from memory; false on any failure.
bool Digest(const std::string& dir, const std::vector<Video>& videos, bool fromMemory, std::string* storyboard,
            std::string* scores) {
  kdcHandle h = nullptr;
  if (kdcCreateInstance(&h) != 0) return false;
  bool ok = kdcInitialize(h) == 0 && kdcSetConfig(h, KDC_CONFIG_TOTAL_DURATION, 20000) == 0;
  for (const Video& v : videos) {
    const uint32_t seconds = static_cast<uint32_t>(v.dateMs / 1000);
    if (ok && fromMemory)
      ok = kdcAddVideoMetaFromMemory(h, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()), v.path.c_str(),
                                     seconds) == 0;
    else if (ok)
      ok = kdcAddVideoMeta(h, (dir + "/" + v.file).c_str(), v.path.c_str(), seconds) == 0;
  }
  kdcOutputXML out{};
  ok = ok && kdcCreateDigest(h, &out) == 0 && out.pStoryboardXML != nullptr && out.pDigestScoreXML != nullptr;
  if (ok) {
    storyboard->assign(out.pStoryboardXML);
    scores->assign(out.pDigestScoreXML);
  }
  kdcDestroyInstance(&h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const char* const paths[] = {"clip0.mp4", "\xE5\x8B\x95\xE7\x94\xBB" "1.mp4", "\xF0\x9F\x8E\xAC" "2.mp4"};
  const char* const files[] = {"video0.kvmf", "video1.kvmf", "\xF0\x9F\x8E\xAC" "video2.kvmf"};
  std::vector<Video> videos;
  std::ofstream list(dir + "/videos.tsv");
  for (int i = 0; i < 3; ++i) {
    Video v{files[i], paths[i], (1700000000LL + 3600LL * i) * 1000 + 999,
            MakeVideoKvmf(Clip(20 + 5 * i, static_cast<uint8_t>(60 + 50 * i)))};
    std::ofstream(dir + "/" + v.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));
    list << v.file << '\t' << v.path << '\t' << v.dateMs << '\n';
    videos.push_back(v);
  }
  list.close();
  std::string storyboard, scores, memoryStoryboard, memoryScores;
  if (!Digest(dir, videos, false, &storyboard, &scores) ||
      !Digest(dir, videos, true, &memoryStoryboard, &memoryScores)) {
    std::fprintf(stderr, "the C API made no digest\n");
    return 1;
  }
  if (storyboard != memoryStoryboard || scores != memoryScores) {
    std::fprintf(stderr, "the digests by path and from memory differ\n");
    return 1;
  }
  std::ofstream(dir + "/storyboard.xml", std::ios::binary) << storyboard;
  std::ofstream(dir + "/digestscore.xml", std::ios::binary) << scores;
  return 0;
}
