// Prepares a JPEG for sound as the camera does: inserts the 4098-byte reserved APP3
// free area behind the leading APP0 to APP3 segments.
//
//   xqr_prepare_still <in.jpg> <out.jpg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "stillfile/msld_xqr.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <in.jpg> <out.jpg>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (jpeg.size() < 4 || jpeg.size() >= (size_t{1} << 32)) {
    std::fprintf(stderr, "%s: not a JPEG of a usable size\n", argv[1]);
    return 1;
  }
  MSL::MSLD_Base base;
  MSL::UInt32 position = 0;
  if (base.SearchInsertAppPos(jpeg.data(), static_cast<MSL::UInt32>(jpeg.size()), 3, &position) != MSL::EC_OK) {
    std::fprintf(stderr, "%s: no main image data found\n", argv[1]);
    return 1;
  }
  if (position == 0) position = 2;  // no APP segment: right behind SOI
  std::vector<unsigned char> area(MSL::MSLD_XqrRW::GetAppThreeSizeForRsv());
  MSL::MSLD_XqrRW::MakeAppThreeForRsv(area.data(), 0);
  jpeg.insert(jpeg.begin() + position, area.begin(), area.end());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  return out.good() ? 0 : 1;
}
