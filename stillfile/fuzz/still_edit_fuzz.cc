// Feeds arbitrary bytes as a still to the still-file layer: the parse and its queries,
// then the reserved APP3 insertion and the rotation change on an in-memory copy that
// can grow. The first byte picks the file kind and the turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stillfile/mslf_still.h"

namespace {

using MSL::ErrCd;
using MSL::UInt32;
using MSL::UInt64;
using MSL::UInt8;
namespace Fs = MSL::MSLA_Fs;
namespace Pub = MSL::PubStillCom;

// A still in a byte vector that writes past its end extend.
class GrowFile : public Fs::VFile {
 public:
  GrowFile(const char* path, std::vector<UInt8> bytes) : path_(path), bytes_(std::move(bytes)) {}
  const MSL::Char* GetFilePath() override { return path_; }
  ErrCd Open(Fs::OpenMode) override {
    open_ = true;
    position_ = 0;
    return MSL::EC_OK;
  }
  bool IsOpened() override { return open_; }
  ErrCd Read(void* b, UInt64 s, UInt64* d) override {
    UInt64 n = position_ >= bytes_.size() ? 0 : std::min<UInt64>(s, bytes_.size() - position_);
    if (n > 0) std::memcpy(b, bytes_.data() + position_, n);
    position_ += n;
    if (d != nullptr) *d = n;
    return MSL::EC_OK;
  }
  ErrCd Write(const void* b, UInt64 s, UInt64* d) override {
    if (position_ + s > (UInt64{1} << 26)) return MSL::EC_FILE_SYSTEM;
    if (position_ + s > bytes_.size()) bytes_.resize(position_ + s);
    if (s > 0) std::memcpy(bytes_.data() + position_, b, s);
    position_ += s;
    if (d != nullptr) *d = s;
    return MSL::EC_OK;
  }
  ErrCd Close() override {
    open_ = false;
    return MSL::EC_OK;
  }
  ErrCd Stat(Fs::Stat_t* st) override {
    *st = Fs::Stat_t();
    st->size = bytes_.size();
    return MSL::EC_OK;
  }
  ErrCd Chmod(Fs::ChmodAttribute) override { return MSL::EC_OK; }
  ErrCd Seek(Fs::SeekWhence w, MSL::Int64 o, UInt64*) override {
    MSL::Int64 base = w == Fs::SW_SET ? 0 : w == Fs::SW_END ? static_cast<MSL::Int64>(bytes_.size())
                                                             : static_cast<MSL::Int64>(position_);
    if (base + o < 0 || static_cast<UInt64>(base + o) > bytes_.size()) return MSL::EC_ARGUMENT;
    position_ = static_cast<UInt64>(base + o);
    return MSL::EC_OK;
  }
  ErrCd SetFileTime(const Fs::LocalTime_t*, const Fs::LocalTime_t*, const Fs::LocalTime_t*) override {
    return MSL::EC_OK;
  }
  const std::vector<UInt8>& bytes() const { return bytes_; }

 private:
  const char* path_;
  std::vector<UInt8> bytes_;
  UInt64 position_ = 0;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const UInt8 pick = data[0];
  std::vector<UInt8> still(data + 1, data + size);
  const char* path = (pick & 1) ? "DSC00001.MPO" : "DSC00001.JPG";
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
    rw.ChangeRotationAngle(pick >> 1 & 7);
    if (file.bytes().size() != still.size()) std::abort();
  }
  return 0;
}
