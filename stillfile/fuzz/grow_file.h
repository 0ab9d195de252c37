// A still held in a byte vector, for the fuzz targets: reads stop at its end, writes
// past its end extend it (up to 64 MiB).
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "stillfile/msla_fs.h"

namespace stillfile_fuzz {

using MSL::ErrCd;
using MSL::UInt64;
using MSL::UInt8;
namespace Fs = MSL::MSLA_Fs;

// Seeks, reads and writes run over the owned vector, never a disk file. Open only rewinds and
// Close only clears the flag, so the bytes outlive any open/close cycle the engine performs, and
// the target can inspect the outcome through bytes() afterwards.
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
  // Copies min(s, bytes left) from the current position and always returns EC_OK, so callers find
  // the end by *d < s. For example, with 10 bytes, position 8 and s 5, it copies 2 and leaves the
  // position at 10; at or past the end it copies 0.
  ErrCd Read(void* b, UInt64 s, UInt64* d) override {
    UInt64 n = position_ >= bytes_.size() ? 0 : std::min<UInt64>(s, bytes_.size() - position_);
    if (n > 0) std::memcpy(b, bytes_.data() + position_, n);
    position_ += n;
    if (d != nullptr) *d = n;
    return MSL::EC_OK;
  }
  ErrCd Write(const void* b, UInt64 s, UInt64* d) override {
    // The 64 MiB (1 << 26) cap is tested before anything changes, so a refused write leaves bytes
    // and position as they were. Seek never goes past the end, so growth only appends the overhang
    // of this write and never leaves an unwritten gap.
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
  // Only the size is filled; every other field is value-initialised.
  ErrCd Stat(Fs::Stat_t* st) override {
    *st = Fs::Stat_t();
    st->size = bytes_.size();
    return MSL::EC_OK;
  }
  ErrCd Chmod(Fs::ChmodAttribute) override { return MSL::EC_OK; }
  // The target must lie in [0, size]; anything before the start or past the end is refused with
  // EC_ARGUMENT and the position is kept. The out-parameter for the new position is not written.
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
  // The fuzz targets compare this with the input to check how much a write grew the still.
  const std::vector<UInt8>& bytes() const { return bytes_; }

 private:
  const char* path_;
  std::vector<UInt8> bytes_;
  // Shared by Read, Write and Seek, and reset to 0 by Open.
  UInt64 position_ = 0;
  bool open_ = false;
};

}  // namespace stillfile_fuzz
