/*
 * Implements the file kinds declared in msla_fs.h. GenFile wraps a POSIX descriptor opened from
 * its stored path. MemFile and MmuFile share VirtualFile's position, which is kept within [0,
 * size]. MemFile copies to and from one caller-owned block. MmuFile maps ranges of its own
 * position space onto other VFiles and seeks the backing file before every chunk it moves.
 * Out-of-range positions are refused with an error code rather than clamped. GenFile's Read,
 * Write, Seek and Close fail with EC_FILE_SYSTEM until Open has succeeded.
 */
#include "stillfile/msla_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "stillfile/msla_print.h"

namespace MSL {
namespace MSLA_Fs {

VFile::~VFile() = default;

// ---------------------------------------------------------------- GenFile

GenFile::GenFile(const char* path) {
  // Zeroing the whole array first leaves a terminating NUL after any accepted path, because only
  // paths shorter than the array are copied.
  std::memset(path_, 0, sizeof(path_));
  // A null path, or one of 256 characters or more, leaves pathValid_ false, so Open, Stat and
  // Chmod later fail with EC_FILE_SYSTEM.
  if (path != nullptr && std::strlen(path) < sizeof(path_)) {
    std::memcpy(path_, path, std::strlen(path));
    pathValid_ = true;
  }
  MSL_PRINT_CTOR(this, "MSL::MSLA_Fs::GenFile::GenFile(const char*)");
}

GenFile::~GenFile() {
  if (fd_ != -1) ::close(fd_);
}

ErrCd GenFile::Open(OpenMode mode) {
  // Reopening drops any descriptor already held, so a second Open never leaks the first.
  if (fd_ != -1) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!pathValid_) return EC_FILE_SYSTEM;
  // Later tests override earlier ones: OM_CREATE beats OM_READ_WRITE, which beats OM_WRITE.
  // OM_CREATE_NEW (24) gives O_RDWR|O_CREAT|O_TRUNC, OM_MODIFY (12) gives O_RDWR, OM_UPDATE (10)
  // gives O_WRONLY and OM_READ_ONLY (9) gives O_RDONLY.
  int flags = (mode & OM_WRITE) ? O_WRONLY : O_RDONLY;
  if (mode & OM_READ_WRITE) flags = O_RDWR;
  if (mode & OM_CREATE) flags = O_RDWR | O_CREAT | O_TRUNC;
  flags |= O_CLOEXEC;
  int fd;
  do {
    // A call interrupted by a signal is retried. The 0666 permissions of a created file are still
    // reduced by the process umask.
    fd = ::open(path_, flags, 0666);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return EC_FILE_SYSTEM;
  fd_ = fd;
  return EC_OK;
}

// Makes a single read call, which may return fewer bytes than asked, or 0 with EC_OK at end of
// file, so callers must check done.
ErrCd GenFile::Read(void* buffer, UInt64 size, UInt64* done) {
  if (done != nullptr) *done = 0;
  if (fd_ == -1 || buffer == nullptr) return EC_FILE_SYSTEM;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, static_cast<size_t>(size));
  } while (n == -1 && errno == EINTR);
  if (n == -1) return EC_FILE_SYSTEM;
  if (done != nullptr) *done = static_cast<UInt64>(n);
  return EC_OK;
}

// Like Read, makes a single write that may move fewer bytes than asked; done holds the count.
ErrCd GenFile::Write(const void* buffer, UInt64 size, UInt64* done) {
  if (done != nullptr) *done = 0;
  if (fd_ == -1 || buffer == nullptr) return EC_FILE_SYSTEM;
  ssize_t n;
  do {
    n = ::write(fd_, buffer, static_cast<size_t>(size));
  } while (n == -1 && errno == EINTR);
  if (n == -1) return EC_FILE_SYSTEM;
  if (done != nullptr) *done = static_cast<UInt64>(n);
  return EC_OK;
}

ErrCd GenFile::Close() {
  if (fd_ == -1) return EC_FILE_SYSTEM;
  int rc = ::close(fd_);
  // The descriptor is forgotten even when close fails, so the destructor never closes it a second
  // time.
  fd_ = -1;
  return rc == -1 ? EC_FILE_SYSTEM : EC_OK;
}

namespace {

// When localtime_r fails, out is left as it was. zone is in minutes west of UTC: a tm_gmtoff of
// +32400 seconds (UTC+9) gives -540. year stays counted from 1900 and month from 0.
void ToLocal(time_t t, LocalTime_t* out) {
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) return;
  out->zone = static_cast<Int16>(-tmv.tm_gmtoff / 60);
  out->year = static_cast<UInt16>(tmv.tm_year);
  out->month = static_cast<UInt8>(tmv.tm_mon);
  out->day = static_cast<UInt8>(tmv.tm_mday);
  out->hour = static_cast<UInt8>(tmv.tm_hour);
  out->minute = static_cast<UInt8>(tmv.tm_min);
  out->second = static_cast<UInt8>(tmv.tm_sec);
}

}  // namespace

ErrCd GenFile::Stat(Stat_t* st) {
  if (st == nullptr || !pathValid_) return EC_FILE_SYSTEM;
  struct stat s;
  if (::stat(path_, &s) != 0) return EC_FILE_SYSTEM;
  // stat follows symbolic links, so kind describes the target.
  st->kind = S_ISREG(s.st_mode) ? 0 : (S_ISDIR(s.st_mode) ? 1 : 2);
  // Read-only means that no write bit is set for user, group or other.
  st->readOnly = (s.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  st->size = static_cast<UInt64>(s.st_size);
  ToLocal(s.st_atime, &st->accessTime);
  ToLocal(s.st_mtime, &st->modifyTime);
  ToLocal(s.st_ctime, &st->changeTime);
  return EC_OK;
}

ErrCd GenFile::Chmod(ChmodAttribute attribute) {
  if (!pathValid_) return EC_FILE_SYSTEM;
  struct stat s;
  if (::stat(path_, &s) != 0) return EC_FILE_SYSTEM;
  // Only the permission, set-id and sticky bits are passed on to chmod.
  mode_t mode = s.st_mode & 07777;
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  // With bit 0 set, all three write bits are cleared. With it clear, all three are set, which
  // grants write to group and other as well as the user.
  mode = (attribute & 1) ? (mode & ~writeBits) : (mode | writeBits);
  return ::chmod(path_, mode) == 0 ? EC_OK : EC_FILE_SYSTEM;
}

ErrCd GenFile::Seek(SeekWhence whence, Int64 offset, UInt64* newPosition) {
  if (fd_ == -1) return EC_FILE_SYSTEM;
  int w;
  switch (whence) {
    case SW_CURRENT: w = SEEK_CUR; break;
    case SW_SET: w = SEEK_SET; break;
    case SW_END: w = SEEK_END; break;
    default: return EC_FILE_SYSTEM;
  }
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), w);
  if (r == static_cast<off_t>(-1)) return EC_FILE_SYSTEM;
  if (newPosition != nullptr) *newPosition = static_cast<UInt64>(r);
  return EC_OK;
}

// ---------------------------------------------------------------- VirtualFile, MemFile

void MakeVirtualPath(Char (&path)[16], const char* extension) {
  std::memset(path, 0, sizeof(path));
  // The 9 fixed characters plus at most 3 of the extension fill 12 of the 16 bytes, so the zeroed
  // tail always ends the string. For example, "JPEG" gives "DSC00001.JPE".
  std::memcpy(path, "DSC00001.", 9);
  if (extension != nullptr) {
    for (int i = 0; i < 3 && extension[i] != '\0'; ++i) path[9 + i] = extension[i];
  }
}

namespace {

// New position from a base and a signed offset, checked against [0, limit].
bool SeekTarget(UInt64 base, Int64 offset, UInt64 limit, UInt64* out) {
  if (offset < 0) {
    // Negating offset+1 and adding 1 back gives the magnitude without overflow, even for the most
    // negative Int64. An offset of -5 gives a back of 5, so a base of 10 becomes 5.
    UInt64 back = static_cast<UInt64>(-(offset + 1)) + 1;
    if (back > base) return false;
    *out = base - back;
  } else {
    UInt64 fwd = static_cast<UInt64>(offset);
    // Comparing against limit - fwd avoids computing base + fwd where it could wrap. With base 10,
    // offset 15 and limit 20, the move fails because 10 > 5.
    if (fwd > limit || base > limit - fwd) return false;
    *out = base + fwd;
  }
  // A backward move from a base already beyond limit can still land past it, and that also fails.
  return *out <= limit;
}

}  // namespace

VirtualFile::VirtualFile(const char* extension, UInt64 size) : size_(size) { MakeVirtualPath(path_, extension); }

ErrCd VirtualFile::Stat(Stat_t* st) {
  if (st == nullptr) return EC_ARGUMENT;
  *st = Stat_t();
  st->size = size_;
  return EC_OK;
}

// newPosition is never written. On failure, position_ keeps its old value.
ErrCd VirtualFile::Seek(SeekWhence whence, Int64 offset, UInt64*) {
  UInt64 base;
  switch (whence) {
    case SW_CURRENT: base = position_; break;
    case SW_SET: base = 0; break;
    case SW_END: base = size_; break;
    default: return EC_ARGUMENT;
  }
  UInt64 target;
  if (!SeekTarget(base, offset, size_, &target)) return EC_ARGUMENT;
  position_ = target;
  return EC_OK;
}

// A null block makes the size 0, so every later read or write of one or more bytes fails its range
// check.
MemFile::MemFile(const char* extension, UInt8* data, UInt64 size)
    : VirtualFile(extension, data == nullptr ? 0 : size), data_(data) {
  MSL_PRINT_CTOR(this, "MSL::MSLA_Fs::MemFile::MemFile(const char*, UInt8*, UInt64)");
}
MemFile::~MemFile() = default;

ErrCd MemFile::Open(OpenMode) {
  // The mode is ignored; opening only rewinds to the start.
  position_ = 0;
  return EC_OK;
}

ErrCd MemFile::Read(void* buffer, UInt64 size, UInt64* done) {
  // Checking size against size_ - position_ avoids overflow of position_ + size. A request that
  // would cross the end fails whole, copying nothing and leaving position_ and done unchanged.
  if (buffer == nullptr || position_ > size_ || size > size_ - position_) return EC_ARGUMENT;
  if (size > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(size));
  position_ += size;
  if (done != nullptr) *done = size;
  return EC_OK;
}

ErrCd MemFile::Write(const void* buffer, UInt64 size, UInt64* done) {
  if (buffer == nullptr || position_ > size_ || size > size_ - position_) return EC_ARGUMENT;
  // memmove allows the source to overlap the block itself. The block never grows, so a write past
  // its end is refused.
  if (size > 0) std::memmove(data_ + position_, buffer, static_cast<size_t>(size));
  position_ += size;
  if (done != nullptr) *done = size;
  return EC_OK;
}


// ---------------------------------------------------------------- MmuFile

MmuFile::MmuFile(const char* extension, UInt64 size) : VirtualFile(extension, size) {
  MSL_PRINT_CTOR(this, "MSL::MSLA_Fs::MmuFile::MmuFile(const char*, UInt64)");
}
MmuFile::~MmuFile() = default;

ErrCd MmuFile::SetExtent(const extent_t& extent) {
  // An extent is refused when the table already holds 16, its length is 0, it has no file, or
  // start + length would overflow.
  if (extentCount_ >= kMaxExtents || extent.length == 0 || extent.file == nullptr ||
      extent.start > UINT64_MAX - extent.length) {
    return EC_ARGUMENT;
  }
  UInt64 end = extent.start + extent.length;
  for (UInt32 i = 0; i < extentCount_; ++i) {
    const extent_t& e = extents_[i];
    // Extents are half-open ranges. With [100,150) present, [140,160) overlaps and fails, while
    // [150,200) is accepted.
    if (extent.start < e.start + e.length && e.start < end) return EC_ARGUMENT;
  }
  // Extents need not cover the whole size; a position in a gap makes Read and Write fail.
  extents_[extentCount_++] = extent;
  return EC_OK;
}

MmuFile::extent_t* MmuFile::FindExtent(UInt64 position) {
  for (UInt32 i = 0; i < extentCount_; ++i) {
    // Subtracting start before comparing avoids overflow of start + length near UINT64_MAX.
    if (position >= extents_[i].start && position - extents_[i].start < extents_[i].length) return &extents_[i];
  }
  return nullptr;
}

ErrCd MmuFile::Open(OpenMode mode) {
  // Every backing file is opened with the same mode. Their results are ignored, and Open always
  // succeeds.
  for (UInt32 i = 0; i < extentCount_; ++i) extents_[i].file->Open(mode);
  position_ = 0;
  return EC_OK;
}

// Read and Write reject null buffers, so exactly one of readTo and writeFrom is non-null, and that
// selects the direction. A position p inside an extent maps to offset p - start of its backing
// file. With extents [0,100) and [100,300), a 50-byte read at 90 takes 10 bytes at offset 90 of
// the first file, then 40 bytes at offset 0 of the second.
ErrCd MmuFile::Move(void* readTo, const void* writeFrom, UInt64 size, UInt64* done) {
  if (done != nullptr) *done = 0;
  UInt64 moved = 0;
  while (moved < size) {
    extent_t* e = FindExtent(position_);
    if (e == nullptr) return EC_ARGUMENT;
    UInt64 inExtent = position_ - e->start;
    ErrCd ec = e->file->Seek(SW_SET, static_cast<Int64>(inExtent), nullptr);
    // An error from the backing file's Seek, Read or Write is passed through, with position_ and
    // done at the last whole chunk.
    if (ec != EC_OK) return ec;
    UInt64 chunk = e->length - inExtent;
    if (chunk > size - moved) chunk = size - moved;
    UInt64 got = 0;
    if (readTo != nullptr) {
      ec = e->file->Read(static_cast<UInt8*>(readTo) + moved, chunk, &got);
    } else {
      ec = e->file->Write(static_cast<const UInt8*>(writeFrom) + moved, chunk, &got);
    }
    if (ec != EC_OK) return ec;
    // A backing file that moves fewer bytes than asked ends the walk: the bytes
    // after them would be missing.
    if (got != chunk) {
      position_ += got;
      moved += got;
      if (done != nullptr) *done = moved;
      return EC_SIZE_MISMATCH;
    }
    position_ += chunk;
    moved += chunk;
    if (done != nullptr) *done = moved;
  }
  // Only a write that ends past the size makes it grow. Reads are bounded by the extents, not by
  // size_.
  if (writeFrom != nullptr && position_ > size_) size_ = position_;
  return EC_OK;
}

ErrCd MmuFile::Read(void* buffer, UInt64 size, UInt64* done) {
  if (buffer == nullptr) return EC_ARGUMENT;
  return Move(buffer, nullptr, size, done);
}

ErrCd MmuFile::Write(const void* buffer, UInt64 size, UInt64* done) {
  if (buffer == nullptr) return EC_ARGUMENT;
  return Move(nullptr, buffer, size, done);
}

}  // namespace MSLA_Fs
}  // namespace MSL
