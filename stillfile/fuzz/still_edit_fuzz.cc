// Feeds arbitrary bytes as a still to the still-file layer: the parse and its queries,
// then the reserved APP3 insertion and the rotation change on an in-memory copy that
// can grow. The first byte picks the file kind (JPEG, MPO or Zrf) and the turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stillfile/fuzz/grow_file.h"
#include "stillfile/mslf_still.h"

namespace {

using stillfile_fuzz::GrowFile;
using MSL::ErrCd;
using MSL::UInt32;
using MSL::UInt64;
using MSL::UInt8;
namespace Fs = MSL::MSLA_Fs;
namespace Pub = MSL::PubStillCom;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const UInt8 pick = data[0];
  std::vector<UInt8> still(data + 1, data + size);
  static const char* const kPaths[4] = {"DSC00001.JPG", "DSC00001.MPO", "DSC00001.ZRF", "DSC00001.JPG"};
  const char* path = kPaths[pick & 3];
  std::vector<UInt8> work(0x20000), copy(0x2000);
  Pub::BufferArea workArea{work.data(), static_cast<UInt32>(work.size())};
  Pub::BufferArea copyArea{copy.data(), static_cast<UInt32>(copy.size())};
  {
    GrowFile file(path, still);
    MSL::MSLF_WDStillR r;
    r.SetConfig(&file, workArea);
    r.ParseStill();
    UInt32 n = 0;
    r.IsXqrFile(&n);
    MSL::PubExif::RotateDegree degree = 0;
    r.GetRotateInfo(1, &degree);
  }
  {
    GrowFile file(path, still);
    MSL::MSLF_WDStillRW rw;
    rw.SetConfig(&file, workArea);
    ErrCd ec = rw.InsertReservedAppThreeMarker(copyArea);
    const size_t grown = file.bytes().size() - still.size();
    if (ec == MSL::EC_OK && grown != 0 && grown != 4098) std::abort();
    if (ec != MSL::EC_OK && file.bytes() != still) std::abort();  // refusals move nothing here
  }
  {
    GrowFile file(path, still);
    MSL::MSLF_WDStillRW rw;
    rw.SetConfig(&file, workArea);
    rw.ChangeRotationAngle(pick >> 2 & 7);
    if (file.bytes().size() != still.size()) std::abort();
  }
  return 0;
}
