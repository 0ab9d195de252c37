// make_video_seeds: the seed corpus of the video digest fuzz target - small kvmf
// files of made-up videos (versions 1.0 and 1.1, rates 1 and 30000/1001, faces, sound
// and face intervals), written with the kvmf test writer.
#include <cstdio>
#include <string>

#include "digest/tests/video_fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (int variant = 0; variant < 4; ++variant) {
    digest_test::VideoSpec s;
    s.SetSeconds(4 + variant);
    s.v11 = variant & 1;
    if (variant & 2) {
      s.rate = 30000;
      s.scale = 1001;
    }
    for (size_t k = 0; k < s.seconds.size(); ++k) {
      if (k % 2 == 0) s.seconds[k].faces.push_back({300, 200, 120, 140});
      s.seconds[k].landscape = 0.05f * static_cast<float>(k);
      s.seconds[k].palette = {{uint32_t(40 * k), 128, 100, 60}, {200, 90, 140, 20}};
    }
    s.intervals[10] = {{1, 2}};
    s.intervals[13] = {{2, 1}};
    s.intervals[5] = {{0, 2}};
    s.intervals[1] = {{1, 1}};
    const std::vector<uint8_t> bytes = digest_test::MakeVideoKvmf(s);
    ok = ok && kvmftest::WriteFile(dir + "/video" + std::to_string(variant) + ".kvmf", bytes);
  }
  return ok ? 0 : 1;
}
