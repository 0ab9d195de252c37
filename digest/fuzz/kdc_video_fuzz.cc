// kvmf analysis bytes through the video digest: the input is added from memory as two
// videos a day apart (the second with recording-date ordering off when the input's
// size is odd) and a digest is made. Only documented result codes may come back, and
// a digest's texts must be complete.
//
// Every second a video claims is a frame record with a dozen reads, so a claim costs
// time and memory in proportion however small the input: under the sanitizers more than
// half a millisecond a claimed second (the input is two videos), and the longest claims
// the digest takes (240,000 s in all) run for minutes, where a fuzzer must try thousands
// of inputs a minute. So an input claiming more than ten minutes (about 0.4 s a run) is
// not fed: longer claims reach no other code, only more of the same, and the digest's
// bound on them is held by its unit tests. Claims past that whole bound are fed, as the
// digest refuses them before any frame record is made.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest/kdc_api.h"
#include "kvmf/kvmf_api.h"

namespace {

constexpr float kLongestFedClaim = 600.0f;  // seconds
constexpr float kRefusedAtOnce = 240000.0f;  // seconds: the digest's bound on all claims

// The length the input claims, worked out as the digest works it out (A x C / B of the
// main box's video header, one second when B is 0); 0 when the header cannot be read,
// which the digest refuses alike.
float ClaimedSeconds(const uint8_t* data, uint32_t size) {
  void* h = nullptr;
  if (kvmfpCreateInstance(&h) != 0) std::abort();
  float seconds = 0.0f;
  if (kvmfpOpenFromMemory(h, data, size) == 0) {
    tag_kvmfVideoInfoHeader header;
    std::memset(&header, 0, sizeof header);
    if (kvmfpGetVideoInfoHeader(h, &header) == 0) {
      seconds = 1.0f;
      if (header.nVideoValueB != 0)
        seconds = static_cast<float>(static_cast<uint64_t>(header.nVideoValueA) * header.nVideoValueC) /
                  static_cast<float>(header.nVideoValueB);
    }
    kvmfpClose(h);
  }
  kvmfpDestroyInstance(&h);
  return seconds;
}

bool Documented(int rc) {
  switch (rc) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 9: case 10: case 11: case 12: case 13: case 16:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const float claim = ClaimedSeconds(data, static_cast<uint32_t>(size));
  if (claim > kLongestFedClaim && !(claim > kRefusedAtOnce)) return 0;
  static FILE* sink = std::fopen("/dev/null", "w");
  FILE* saved = stdout;
  if (sink != nullptr) stdout = sink;  // the digest's timing lines
  kdcHandle h = nullptr;
  if (kdcCreateInstance(&h) != 0 || kdcInitialize(h) != 0) std::abort();
  kdcSetConfig(h, KDC_CONFIG_TOTAL_DURATION, 10000);
  kdcSetConfig(h, KDC_CONFIG_CLUSTERING_TEC, static_cast<int>(1 - size % 2));
  kdcSetConfig(h, KDC_CONFIG_DIGEST_MODE, static_cast<int>(size % 5));
  const uint32_t dates[2] = {1700000000u + 86400u, 1700000000u};
  int added = 0;
  for (int i = 0; i < 2; ++i) {
    const int rc = kdcAddVideoMetaFromMemory(h, data, static_cast<uint32_t>(size), i ? "b.mp4" : "a.mp4", dates[i]);
    if (rc == 0) ++added;
    else if (!Documented(rc)) std::abort();
  }
  kdcOutputXML out{};
  const int rc = kdcCreateDigest(h, &out);
  if (!Documented(rc)) std::abort();
  if (added == 0 && rc == 0) std::abort();
  if (rc == 0) {
    if (out.pStoryboardXML == nullptr || out.pDigestScoreXML == nullptr) std::abort();
    if (std::strlen(out.pStoryboardXML) + 1 != static_cast<size_t>(out.storyboardBytes)) std::abort();
    if (std::strstr(out.pStoryboardXML, "</storyboard>\n") == nullptr) std::abort();
    if (std::strstr(out.pDigestScoreXML, "</digestscore>\n") == nullptr) std::abort();
  }
  kdcDestroyInstance(&h);
  stdout = saved;
  return 0;
}
