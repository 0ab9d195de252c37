// Input streams of the reader: a C-library file or a caller's buffer read in place,
// behind one interface with 64-bit positions.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kvmf {
namespace io {

class IInputStream {
 public:
  virtual ~IInputStream() {}
  // Reads up to `count` items of `size` bytes; *itemsRead tells how many were read.
  virtual uint32_t Read(void* buffer, uint32_t size, uint32_t count, uint32_t* itemsRead) = 0;
  virtual uint32_t Rewind() = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  virtual uint32_t Seek(int64_t offset, int whence) = 0;
  virtual uint32_t Tell(int64_t* position) = 0;

  // Exact read: 11 when fewer than `count` items were available.
  uint32_t Read(void* buffer, uint32_t size, uint32_t count);
  // The total size of the data, found by seeking to the end and back.
  uint32_t Size(uint64_t* size);
};

class FileInputStream : public IInputStream {
 public:
  explicit FileInputStream(FILE* file) : file_(file) {}
  ~FileInputStream() override;
  uint32_t Read(void* buffer, uint32_t size, uint32_t count, uint32_t* itemsRead) override;
  uint32_t Rewind() override;
  uint32_t Seek(int64_t offset, int whence) override;
  uint32_t Tell(int64_t* position) override;
  using IInputStream::Read;

 private:
  FILE* file_;
};

class MemoryInputStream : public IInputStream {
 public:
  MemoryInputStream(const void* buffer, uint32_t size)
      : buffer_(static_cast<const uint8_t*>(buffer)), size_(size), position_(0) {}
  uint32_t Read(void* buffer, uint32_t size, uint32_t count, uint32_t* itemsRead) override;
  uint32_t Rewind() override;
  uint32_t Seek(int64_t offset, int whence) override;
  uint32_t Tell(int64_t* position) override;
  using IInputStream::Read;

 private:
  const uint8_t* buffer_;
  uint32_t size_;
  uint32_t position_;
};

}  // namespace io
}  // namespace kvmf
