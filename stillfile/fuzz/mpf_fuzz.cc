// Feeds arbitrary bytes as an MPO head to the multi-picture reader: the first image,
// then the same bytes as a later image, every query, and a shift of the parsed table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stillfile/msld_mpf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace MSL;
  if (size > (1u << 24)) return 0;
  std::vector<UInt8> bytes(data, data + size);
  auto mpf = std::make_unique<MSLD_MpfR>();
  for (bool whole : {false, true}) {
    mpf->AnaMpfData(bytes.data(), static_cast<UInt32>(size), whole, 1);
    mpf->AnaMpfData(bytes.data(), static_cast<UInt32>(size), whole, 2 + (size % 7));
    UInt32 a = 0, b = 0, c = 0;
    mpf->GetMainDataInfo(&a, &b);
    bool present = false;
    mpf->GetMpIndividualInfo(&a, &present, &b);
    PubStillCom::MpfSrcData src;
    mpf->GetMpfSrcData(&src);
    for (UInt32 type : {0u, 0x030000u, 0x010002u, 0x020002u}) {
      mpf->GetImageInfo(&a, &b, &c, type);
      for (UInt32 n = 0; n < 4; ++n) mpf->GetImageIndex(n, type);
    }
    for (UInt32 n = 0; n < 8; ++n) {
      mpf->GetMainMpType(n, &a, &present);
      mpf->GetImageOffset(n, &a, &b);
      MpEntryData e;
      mpf->GetEntry(n, &e);
    }
  }
  mpf->AnaMpfData(bytes.data(), static_cast<UInt32>(size), true, 1);
  mpf->ShiftImageOffsetInAppTwo(4098);
  return 0;
}
