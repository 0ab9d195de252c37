// Prepares a still for sound as the camera does: copies it and inserts the 4098-byte
// reserved APP3 free area into the copy, behind its leading APP0 to APP3 segments
// (the still-file insertion, MP entries shifted for MPOs).
//
//   xqr_prepare_still <in.jpg> <out.jpg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "stillfile/mslf_still.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <in.jpg> <out.jpg>\n", argv[0]);
    return 2;
  }
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in || !out.good()) {
      std::fprintf(stderr, "%s: cannot copy to %s\n", argv[1], argv[2]);
      return 1;
    }
  }
  std::vector<unsigned char> work(0x20000), copy(0x100000);
  MSL::PubStillCom::BufferArea workArea, copyArea;
  workArea.virtTopAddr = work.data();
  workArea.size = static_cast<MSL::UInt32>(work.size());
  copyArea.virtTopAddr = copy.data();
  copyArea.size = static_cast<MSL::UInt32>(copy.size());
  MSL::MSLA_Fs::GenFile file(argv[2]);
  MSL::MSLF_WDStillRW still;
  still.SetConfig(&file, workArea);
  MSL::ErrCd ec = still.InsertReservedAppThreeMarker(copyArea);
  if (ec != MSL::EC_OK) {
    std::fprintf(stderr, "%s: insertion refused, ec = %d\n", argv[2], static_cast<int>(ec));
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
