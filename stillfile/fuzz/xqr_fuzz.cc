// Feeds arbitrary bytes as a JPEG head to the marker scans, the Xqr segment reader and
// the sound-photo operations over an in-memory still.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stillfile/mslf_sound.h"

namespace {

using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;

// Each APP0–APP3 status table is tried with both flag pairings. The parse, insert-position and EOI
// searches get a writable exact-size copy instead of the caller's const bytes.
void Scans(const UInt8* data, UInt32 size) {
  MSL::MSLD_Base base;
  const MSL::MSLD_Base::SegStatTbl* tables[4] = {&MSL::MSLD_Base::appZeroSegStatTbl, &MSL::MSLD_Base::appOneSegStatTbl,
                                                 &MSL::MSLD_Base::appTwoSegStatTbl, &MSL::MSLD_Base::appThreeSegStatTbl};
  UInt32 off = 0, sz = 0;
  for (auto* t : tables) {
    base.GetAppMarker(data, size, t, true, false, &off, &sz);
    base.GetAppMarker(data, size, t, false, true, &off, &sz);
  }
  std::vector<UInt8> copy(data, data + size);
  UInt8* main = nullptr;
  UInt32 w = 0, h = 0;
  // An empty input is kept away from the JPEG parse only; the other scans still receive size 0.
  if (size > 0) base.ParseJpegImage(copy.data(), size, &main, &w, &h);
  UInt32 pos = 0;
  base.SearchInsertAppPos(copy.data(), size, 3, &pos);
  base.FindEOI(copy.data(), size, 64, &pos);
  MSL::MSLD_Base::SizeInfo info;
  base.AnaSof(0, data, 0, size, &info, nullptr);
}

void Segment(const UInt8* data, UInt32 size, bool whole) {
  MSL::MSLD_XqrR r;
  r.AnaXqrData(data, size, whole);
  // Without an existing Xqr area nothing below is asked.
  if (r.GetXqrAreaStatus() != MSL::MSLD_XqrR::XQR_STATUS_EXISTING) return;
  r.IsHandleableVersion();
  MSL::UInt16 version;
  r.GetXqrVersion(&version);
  UInt32 total = 0, matching = 0;
  r.GetXqrInfo(&total, &matching, 1);
  // Entries are numbered from 1, and at most 4 are visited however many the segment claims.
  for (UInt32 n = 1; n <= total && n <= 4; ++n) {
    Pub::SPTagSrcInfo tags;
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&tags, sizeof(tags)};
    r.GetSoundMeta(n, &meta);
    UInt32 off = 0, sz = 0;
    if (r.GetImageOffset(n, &off, &sz) != MSL::EC_OK) continue;
    // Written as sz <= size - off so that off + sz cannot wrap. For example, off 10 in a 100-byte
    // input allows at most 90 bytes.
    if (off <= size && sz <= size - off) {
      std::vector<UInt8> block(data + off, data + off + sz);
      // The block handed over is exactly the reported image area copied out of the input, so the
      // body split reads only inside it.
      Pub::SoundDataAreaWhole whole{block.data(), sz};
      Pub::SoundDataAreaDiv div;
      r.GetSoundDataBody(n, &whole, &div);
      r.GetSoundHeaderFooterSize(whole, &off, &sz);
    }
  }
}

void Operations(const UInt8* data, UInt32 size) {
  // Static, so the 128 KiB work buffer is allocated once per process and reused by every input.
  static std::vector<UInt8> work(0x20000);
  // Room behind the still so that an add can succeed.
  std::vector<UInt8> still(data, data + size);
  MSL::MSLA_Fs::MemFile file("JPG", still.data(), still.size());
  MSL::MSLF_WDSoundRW rw;
  Pub::BufferArea area{work.data(), static_cast<UInt32>(work.size())};
  rw.SetConfig(&file, area);
  UInt32 count = 0;
  // Read, extract and delete run only when the still reports Xqr data; the add below runs in
  // either case.
  if (rw.IsXqrFile(&count)) {
    UInt32 blockSize = 0;
    // The reported size is bounded by the input size before allocating. A zero size still gets one
    // byte, so data() is non-null while whole reports 0.
    if (rw.GetSoundDataSize(1, &blockSize) == MSL::EC_OK && blockSize <= size) {
      std::vector<UInt8> block(blockSize == 0 ? 1 : blockSize);
      Pub::SoundDataAreaWhole whole{block.data(), blockSize};
      Pub::SoundDataAreaDiv div;
      rw.ReadSoundData(1, &whole, &div);
      std::vector<UInt8> out(size);
      MSL::MSLA_Fs::MemFile outFile("MP4", out.data(), out.size());
      rw.ExtractSoundFile(1, &outFile);
    }
    rw.DeleteSoundData();
  }
  // A 40-byte stand-alone sound source whose first three bytes are set and the rest zero.
  UInt8 sound[40] = {1, 2, 3};
  MSL::MSLA_Fs::MemFile soundFile("MP4", sound, sizeof(sound));
  Pub::SPTagSrcInfo tags;
  tags.individualNum = 1;
  // One individual with pair 0 present and value 5; the remaining pairs keep their default state.
  tags.pair[0] = {true, 5};
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&tags, sizeof(tags)};
  rw.AddSoundDataToStillFile(meta, &soundFile);
}

}  // namespace

// Inputs over 1 MiB are skipped. Every stage receives the same bytes, and the segment reader runs
// in whole mode and then in the other mode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  UInt32 n = static_cast<UInt32>(size);
  Scans(data, n);
  Segment(data, n, true);
  Segment(data, n, false);
  Operations(data, n);
  return 0;
}
