// Writes a photo collection for the Java tests of DigestPhotoPicker and the answers the
// C API gives on it, so the tests can compare the natives' result objects entry for
// entry. The collection is either synthetic (made records, ids in several scripts) or
// the made picture collection (tools/digest/make_collection.py).
//
//   java_photo_fixture synthetic OUTDIR N COUNTS
//   java_photo_fixture collection OUTDIR COUNTS
//
// COUNTS is a comma-separated list of pickup sizes. OUTDIR receives:
//   photos.tsv    id, date taken (ms), width, height, rating, record file (tab-separated, UTF-8)
//   records/      one GLMT record per photo
//   expected.tsv  per pickup: "pick n result k id1 length1 .. idk lengthk" and
//                 "scores n m id1 bits1 .. idm bitsm" (each score's float bits in hex)
// The answers come from one instance driven as the app drives it: initialise, random
// seed 7, then per pickup size every photo added again and one pickup.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest/kdp_api.h"
#include "digest/tests/made_collection.h"

namespace {

struct Entry {
  std::string id;
  int64_t dateMs;
  uint32_t width, height;
  uint16_t rating;
  std::vector<uint8_t> record;
};

std::vector<Entry> Synthetic(int n) {
  // Events of 20 photos an hour apart, bursts of 4 alike shots 2 s apart; the ids use
  // ASCII, CJK and a character outside the BMP.
  static const char* const kPrefixes[] = {"IMG_", "\xE5\x86\x99\xE7\x9C\x9F_", "\xF0\x9F\x93\xB7_"};
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) {
    const int event = i / 20, burst = i / 4;
    digest_test::Photo p;
    p.l = static_cast<uint8_t>((burst * 37) % 256);
    p.a = static_cast<uint8_t>((burst * 91) % 256);
    p.outOfFocus = 0.05f * static_cast<float>(i % 4);
    p.badExposure = (i % 13 == 0) ? 0.9f : 0.0f;
    if (i % 7 == 0) p.faces.push_back({60, 60, static_cast<uint8_t>(i % 100), 30, 0.0f, 0.0f, true, 30.0f});
    const int64_t seconds = 1000000 + static_cast<int64_t>(event) * 3600 + (i % 20) * 2;
    out.push_back(Entry{kPrefixes[i % 3] + std::to_string(i), seconds * 1000 + (i % 1000), 640u + (i % 3) * 160u,
                        480, static_cast<uint16_t>((i * 17) % 1001), digest_test::Blob(p)});
  }
  return out;
}

std::vector<Entry> Collection(const std::string& dir) {
  std::vector<digest_test::Shot> shots;
  std::vector<Entry> out;
  if (!digest_test::MakeCollection(dir + "/pictures", PROJECT_SOURCE_ROOT, &shots)) return out;
  for (const digest_test::Shot& s : shots)
    out.push_back(Entry{s.id, static_cast<int64_t>(s.time) * 1000 + 500, 160, 120, 0, s.blob});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s synthetic OUTDIR N COUNTS | collection OUTDIR COUNTS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/records").c_str(), 0755);
  std::vector<Entry> photos;
  std::string countList;
  if (mode == "synthetic" && argc == 5) {
    photos = Synthetic(std::atoi(argv[3]));
    countList = argv[4];
  } else if (mode == "collection") {
    photos = Collection(dir);
    countList = argv[3];
  }
  if (photos.empty()) {
    std::fprintf(stderr, "no photos made\n");
    return 1;
  }
  std::ofstream list(dir + "/photos.tsv");
  for (size_t i = 0; i < photos.size(); ++i) {
    const std::string name = "records/" + std::to_string(i) + ".glmt";
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(photos[i].record.data()), static_cast<std::streamsize>(photos[i].record.size()));
    list << photos[i].id << '\t' << photos[i].dateMs << '\t' << photos[i].width << '\t' << photos[i].height << '\t'
         << photos[i].rating << '\t' << name << '\n';
  }

  kdpHandle h = nullptr;
  if (kdpCreateInstance(&h) != 0 || kdpInitialize(h) != 0 || kdpSetConfig(h, 0x10000600, 7) != 0) return 1;
  std::ofstream expected(dir + "/expected.tsv");
  std::stringstream counts(countList);
  std::string item;
  while (std::getline(counts, item, ',')) {
    const uint32_t n = static_cast<uint32_t>(std::stoul(item));
    for (const Entry& e : photos)
      kdpAddPhotoMeta(h, e.record.data(), static_cast<uint32_t>(e.record.size()), e.id.c_str(),
                      static_cast<uint32_t>(e.dateMs / 1000), e.width, e.height, e.rating);
    kdpPickupInfo info{};
    const int result = kdpPickupPhoto(h, n, &info);
    expected << "pick " << n << ' ' << result << ' ' << info.outputPhotoIDListLength;
    for (uint32_t i = 0; i < info.outputPhotoIDListLength; ++i)
      expected << ' ' << info.outputPhotoIDList[i].contentID << ' ' << info.outputPhotoIDList[i].length;
    expected << '\n' << "scores " << n << ' ' << info.outputDigestScoreListLength;
    for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i) {
      uint32_t bits = 0;
      std::memcpy(&bits, &info.outputDigestScoreList[i].score, sizeof bits);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08x", bits);
      expected << ' ' << info.outputDigestScoreList[i].contentID << ' ' << hex;
    }
    expected << '\n';
  }
  kdpFinalize(h);
  kdpDestroyInstance(&h);
  return 0;
}
