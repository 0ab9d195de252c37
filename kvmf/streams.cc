/*
 * Puts two data sources behind one stream interface with 64-bit positions: a C-library FILE and a
 * caller's byte buffer that is read in place. The base class adds an exact-count Read and a Size
 * query, both built only from the virtual Read, Seek and Tell. FileInputStream owns its FILE and
 * closes it when destroyed. MemoryInputStream keeps the buffer pointer, its 32-bit size and a
 * cursor, and Read and Seek keep that cursor between 0 and the size.
 */
#include "kvmf/streams.h"

#include <cstring>

#include "kvmf/kvmf_types.h"

namespace kvmf {
namespace io {

// A stream error is passed through unchanged; a short but error-free read becomes KVMF_BAD_FORMAT.
uint32_t IInputStream::Read(void* buffer, uint32_t size, uint32_t count) {
  uint32_t items = 0;
  const uint32_t rc = Read(buffer, size, count, &items);
  if (rc != KVMF_OK) return rc;
  return items == count ? KVMF_OK : KVMF_BAD_FORMAT;
}

// Saves the position, seeks to the end, reads the end position and seeks back; *size is written
// only when all four steps succeed.
uint32_t IInputStream::Size(uint64_t* size) {
  int64_t here = 0, end = 0;
  uint32_t rc = Tell(&here);
  if (rc == KVMF_OK) rc = Seek(0, SEEK_END);
  if (rc == KVMF_OK) rc = Tell(&end);
  if (rc == KVMF_OK) rc = Seek(here, SEEK_SET);
  if (rc == KVMF_OK) *size = static_cast<uint64_t>(end);
  return rc;
}

FileInputStream::~FileInputStream() {
  // The stream owns the FILE handed to its constructor; a null handle is allowed and is simply not
  // closed.
  if (file_ != nullptr) std::fclose(file_);
}

uint32_t FileInputStream::Read(void* buffer, uint32_t size, uint32_t count, uint32_t* itemsRead) {
  if (buffer == nullptr || itemsRead == nullptr) return KVMF_NULL_ARGUMENT;
  // Unlike the memory stream, a count of 0 is refused here.
  if (size == 0 || count == 0) return KVMF_BAD_ARGUMENT;
  if (file_ == nullptr) return KVMF_NOT_INITIALIZED;
  *itemsRead = static_cast<uint32_t>(std::fread(buffer, size, count, file_));
  // A short count at end of file is still KVMF_OK; only the stream's error flag makes the read
  // fail.
  return std::ferror(file_) ? KVMF_BAD_FORMAT : KVMF_OK;
}

uint32_t FileInputStream::Rewind() {
  if (file_ == nullptr) return KVMF_NOT_INITIALIZED;
  std::rewind(file_);
  return KVMF_OK;
}

// 64-bit file positioning, so files beyond 2 GiB read as smaller ones do.
uint32_t FileInputStream::Seek(int64_t offset, int whence) {
  if (file_ == nullptr) return KVMF_NOT_INITIALIZED;
  return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? KVMF_OK : KVMF_BAD_FORMAT;
}

uint32_t FileInputStream::Tell(int64_t* position) {
  if (position == nullptr) return KVMF_NULL_ARGUMENT;
  if (file_ == nullptr) return KVMF_NOT_INITIALIZED;
  *position = static_cast<int64_t>(ftello(file_));
  return KVMF_OK;
}

uint32_t MemoryInputStream::Read(void* buffer, uint32_t size, uint32_t count,
                                 uint32_t* itemsRead) {
  if (buffer == nullptr || itemsRead == nullptr) return KVMF_NULL_ARGUMENT;
  // A count of 0 is accepted: nothing is copied, *itemsRead is 0 and the result is KVMF_OK.
  if (size == 0) return KVMF_BAD_ARGUMENT;
  if (buffer_ == nullptr) return KVMF_NOT_INITIALIZED;
  const uint64_t left = size_ - position_;
  // 64-bit: a huge size x count must not wrap into a small copy.
  const uint64_t wanted = static_cast<uint64_t>(size) * count;
  uint32_t items = count;
  uint64_t bytes = wanted;
  // Only whole items are copied. With size_ 10, position 4, size 4 and count 3: wanted is 12 and
  // left is 6, so items is 1, bytes is 4, and the position moves to 8.
  if (wanted > left) {
    items = static_cast<uint32_t>(left / size);
    bytes = static_cast<uint64_t>(items) * size;
  }
  // memmove gives defined results even when the destination overlaps the source buffer.
  if (bytes != 0) std::memmove(buffer, buffer_ + position_, static_cast<size_t>(bytes));
  // bytes never exceeds left, so it fits the 32-bit cursor.
  position_ += static_cast<uint32_t>(bytes);
  *itemsRead = items;
  return KVMF_OK;
}

uint32_t MemoryInputStream::Rewind() {
  position_ = 0;
  return KVMF_OK;
}

uint32_t MemoryInputStream::Seek(int64_t offset, int whence) {
  // Only 0, 1 and 2 are accepted, and this is checked before the buffer.
  if (whence < 0 || whence > 2) return KVMF_BAD_ARGUMENT;
  if (buffer_ == nullptr) return KVMF_NOT_INITIALIZED;
  const uint32_t base = whence == 0 ? 0 : (whence == 1 ? position_ : size_);
  const uint32_t target = base + static_cast<uint32_t>(static_cast<uint64_t>(offset));
  // A 64-bit offset that does not fit the buffer's 32-bit range is never in range.
  const int64_t exact = static_cast<int64_t>(base) + offset;
  // target is the wrapped 32-bit sum and exact is the true sum; both must lie in 0..size_.
  // Example: an offset of 2^32 + 10 from the start wraps target to 10, but exact is past size_, so
  // it fails. Seeking to exactly size_ is allowed. On failure the position is unchanged.
  if (target > size_ || exact < 0 || exact > static_cast<int64_t>(size_)) return KVMF_FAILED;
  position_ = target;
  return KVMF_OK;
}

uint32_t MemoryInputStream::Tell(int64_t* position) {
  if (position == nullptr) return KVMF_NULL_ARGUMENT;
  if (buffer_ == nullptr) return KVMF_NOT_INITIALIZED;
  *position = position_;
  return KVMF_OK;
}

}  // namespace io
}  // namespace kvmf
