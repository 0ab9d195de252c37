// The file abstraction of the still-image library. Parsers and file operations work on
// a `VFile`, whatever holds the bytes: a path (`GenFile`), a fixed block of memory
// (`MemFile`), a Java direct ByteBuffer (`ByteBuffer`, msla_fs_bytebuffer.h) or a file
// stitched together from extents of other files (`MmuFile`). Kinds without a path of
// their own report "DSC00001." plus the extension given at construction.
//
// Reads and writes of the in-memory kinds are all or nothing; `GenFile` may move fewer
// bytes than asked and callers look at `done`.
#pragma once

#include "stillfile/msl_types.h"

namespace MSL {
namespace MSLA_Fs {

enum OpenMode : int {
  OM_READ = 1,
  OM_WRITE = 2,
  OM_READ_WRITE = 4,
  OM_BASE = 8,
  OM_CREATE = 16,
  OM_READ_ONLY = 9,     // read
  OM_UPDATE = 10,       // write into an existing file, no truncation
  OM_MODIFY = 12,       // read and write
  OM_CREATE_NEW = 24,   // create or empty, for writing
};

enum SeekWhence : int { SW_CURRENT = 0, SW_SET = 1, SW_END = 2 };

using ChmodAttribute = UInt32;  // bit 0 set: read-only

struct LocalTime_t {
  Int16 zone = 0;
  UInt16 year = 0;  // since 1900
  UInt8 month = 0;  // 0 to 11
  UInt8 day = 0;
  UInt8 hour = 0;
  UInt8 minute = 0;
  UInt8 second = 0;
};

struct Stat_t {
  UInt32 kind = 0;  // 0 regular file, 1 directory, 2 other
  bool readOnly = false;
  UInt64 size = 0;
  LocalTime_t accessTime;
  LocalTime_t modifyTime;
  LocalTime_t changeTime;
};

class VFile {
 public:
  VFile() = default;
  virtual ~VFile();
  VFile(const VFile&) = delete;
  VFile& operator=(const VFile&) = delete;

  virtual const Char* GetFilePath() = 0;
  virtual ErrCd Open(OpenMode mode) = 0;
  virtual bool IsOpened() = 0;
  virtual ErrCd Read(void* buffer, UInt64 size, UInt64* done) = 0;
  virtual ErrCd Write(const void* buffer, UInt64 size, UInt64* done) = 0;
  virtual ErrCd Close() = 0;
  virtual ErrCd Stat(Stat_t* st) = 0;
  virtual ErrCd Chmod(ChmodAttribute attribute) = 0;
  virtual ErrCd Seek(SeekWhence whence, Int64 offset, UInt64* newPosition) = 0;
  virtual ErrCd SetFileTime(const LocalTime_t* access, const LocalTime_t* modify, const LocalTime_t* change) = 0;
};

// A file of the file system. Destroying an open GenFile closes its descriptor.
class GenFile : public VFile {
 public:
  // A path of 256 bytes or more cannot be held: such a file never opens.
  explicit GenFile(const char* path);
  ~GenFile() override;
  const Char* GetFilePath() override { return path_; }
  ErrCd Open(OpenMode mode) override;
  bool IsOpened() override { return fd_ != -1; }
  ErrCd Read(void* buffer, UInt64 size, UInt64* done) override;
  ErrCd Write(const void* buffer, UInt64 size, UInt64* done) override;
  ErrCd Close() override;
  ErrCd Stat(Stat_t* st) override;
  ErrCd Chmod(ChmodAttribute attribute) override;
  ErrCd Seek(SeekWhence whence, Int64 offset, UInt64* newPosition) override;
  ErrCd SetFileTime(const LocalTime_t*, const LocalTime_t*, const LocalTime_t*) override { return EC_OK; }

 private:
  Char path_[256];
  bool pathValid_ = false;
  int fd_ = -1;
};

// Made-up path "DSC00001." + extension (the extension cut to 3 characters).
void MakeVirtualPath(Char (&path)[16], const char* extension);

// The part MemFile and MmuFile share: a made-up path, and a size and position kept
// here; always open, with nothing to close, change mode or stamp.
class VirtualFile : public VFile {
 public:
  const Char* GetFilePath() override { return path_; }
  bool IsOpened() override { return true; }
  ErrCd Close() override { return EC_OK; }
  ErrCd Stat(Stat_t* st) override;
  ErrCd Chmod(ChmodAttribute) override { return EC_OK; }
  // Positions run from 0 to the size, both included.
  ErrCd Seek(SeekWhence whence, Int64 offset, UInt64* newPosition) override;
  ErrCd SetFileTime(const LocalTime_t*, const LocalTime_t*, const LocalTime_t*) override { return EC_OK; }

 protected:
  VirtualFile(const char* extension, UInt64 size);

  Char path_[16];
  UInt64 size_;
  UInt64 position_ = 0;
};

class MemFile : public VirtualFile {
 public:
  MemFile(const char* extension, UInt8* data, UInt64 size);
  ~MemFile() override;
  ErrCd Open(OpenMode mode) override;
  ErrCd Read(void* buffer, UInt64 size, UInt64* done) override;
  ErrCd Write(const void* buffer, UInt64 size, UInt64* done) override;

 private:
  UInt8* data_;
};

class MmuFile : public VirtualFile {
 public:
  struct extent_t {
    UInt64 start = 0;
    UInt64 length = 0;
    VFile* file = nullptr;  // not owned
  };
  static constexpr UInt32 kMaxExtents = 16;

  MmuFile(const char* extension, UInt64 size);
  ~MmuFile() override;
  ErrCd SetExtent(const extent_t& extent);
  extent_t* FindExtent(UInt64 position);

  ErrCd Open(OpenMode mode) override;
  ErrCd Read(void* buffer, UInt64 size, UInt64* done) override;
  ErrCd Write(const void* buffer, UInt64 size, UInt64* done) override;

 private:
  ErrCd Move(void* readTo, const void* writeFrom, UInt64 size, UInt64* done);

  extent_t extents_[kMaxExtents];
  UInt32 extentCount_ = 0;
};

}  // namespace MSLA_Fs
}  // namespace MSL
