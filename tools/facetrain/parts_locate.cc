// The library's part location on PGM pictures named on standard input, one per line,
// at the face box that covers the whole picture (upright): kFaceParts with the four-part
// dictionary, and kFaceAllParts with the all-parts one when it is given. Prints one line
// per picture: the result code and the four records (code x y, x and y in the picture's
// pixels, edges at integers), then, with the all-parts dictionary, its code and 55
// records, then, with a checker dictionary, kFacePartsEx's code and four records. For
// evaluate_parts.py.
//
// usage: parts_locate PART_BLOB [ALLP_BLOB [CHECKER_BLOB]]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "compactface/kface.h"
#include "tools/facetrain/pgm_dir.h"

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parts_locate PART_BLOB [ALLP_BLOB [CHECKER_BLOB]]\n");
    return 2;
  }
  std::vector<uint8_t> part = ReadFile(argv[1]);
  std::vector<uint8_t> all = argc > 2 ? ReadFile(argv[2]) : std::vector<uint8_t>();
  std::vector<uint8_t> checker = argc > 3 ? ReadFile(argv[3]) : std::vector<uint8_t>();
  auto* checkerDict = reinterpret_cast<kFaceDictionary*>(checker.data());
  auto* partDict = reinterpret_cast<kFaceDictionary*>(part.data());
  auto* allDict = reinterpret_cast<kFaceDictionary*>(all.data());
  if (part.empty() || (argc > 2 && all.empty()) || (argc > 3 && checker.empty())) {
    std::fprintf(stderr, "parts_locate: cannot read the dictionaries\n");
    return 1;
  }
  std::string path;
  while (std::getline(std::cin, path)) {
    Picture p;
    if (!facetrain::ReadPgm(path, &p)) {
      std::printf("none\n");
      continue;
    }
    const KFaceDetectionResult face{0, 0, 1, 1, 0, 0, 0, 0};
    const int need = kFacePartsGetWorkingMemorySize(p.w, p.h, p.w, partDict);
    std::vector<uint8_t> work(size_t(need > 0 ? need : 0));
    KFacePartPoint parts[55] = {};
    int count = 0;
    const uint32_t r = kFaceParts(p.px.data(), p.w, p.h, p.w, partDict, 1, 1, &face, parts, 4, &count,
                                  work.data(), need);
    std::printf("%u", r);
    for (int i = 0; i < 4; ++i)
      std::printf(" %d %.3f %.3f", parts[i].type, parts[i].x * p.w, parts[i].y * p.h);
    if (!all.empty()) {
      const int needAll = kFaceAllPartsGetWorkingMemorySize(p.w, p.h, p.w, allDict);
      std::vector<uint8_t> workAll(size_t(needAll > 0 ? needAll : 0));
      KFacePartPoint points[55] = {};
      const uint32_t ra = kFaceAllParts(p.px.data(), p.w, p.h, p.w, allDict, nullptr, 1, 1, &face, points, 55,
                                        &count, workAll.data(), needAll);
      std::printf(" %u", ra);
      for (int i = 0; i < 55; ++i)
        std::printf(" %d %.3f %.3f", points[i].type, points[i].x * p.w, points[i].y * p.h);
    }
    if (!checker.empty()) {
      KFacePartPoint best[4] = {};
      const uint32_t rx = kFacePartsEx(p.px.data(), p.w, p.h, p.w, partDict, checkerDict, 1, 1, &face, best, 4,
                                       &count, work.data(), need);
      std::printf(" %u", rx);
      for (int i = 0; i < 4; ++i) std::printf(" %d %.3f %.3f", best[i].type, best[i].x * p.w, best[i].y * p.h);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
