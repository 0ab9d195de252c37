/*
 * Keeps one growing heap buffer: each typed write funnels through writeBytes or writeZeros into
 * reserve, and integers are split into bytes, most significant first. Open atoms are tracked as
 * the offsets of their size fields on a fixed stack.
 */
#include "livevideo/box_writer.h"

#include <cstring>

#include "platform/alloc.h"

namespace livevideo {

BoxWriter::~BoxWriter() { platform::Free(data_); }

bool BoxWriter::reserve(size_t more) {
  if (!ok_) return false;
  if (more <= capacity_ - size_) return true;
  // Growth starts at 1024 bytes and doubles until the tail fits: with capacity 1024, size 1000 and
  // more 3000, it goes to 2048 and then 4096.
  size_t grown = capacity_ == 0 ? 1024 : capacity_;
  while (grown - size_ < more) grown *= 2;
  void* p = platform::Realloc(data_, grown);
  if (p == nullptr) {
    ok_ = false;
    return false;
  }
  data_ = static_cast<uint8_t*>(p);
  capacity_ = grown;
  return true;
}

void BoxWriter::writeBytes(const void* data, size_t size) {
  // A zero count returns before memcpy, so a null source of length zero is never read.
  if (size == 0 || !reserve(size)) return;
  std::memcpy(data_ + size_, data, size);
  size_ += size;
}

void BoxWriter::writeZeros(size_t count) {
  if (count == 0 || !reserve(count)) return;
  std::memset(data_ + size_, 0, count);
  size_ += count;
}

void BoxWriter::writeByte(uint32_t v) {
  uint8_t b = static_cast<uint8_t>(v);
  writeBytes(&b, 1);
}

void BoxWriter::writeBe16(uint32_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  writeBytes(b, 2);
}

void BoxWriter::writeBe24(uint32_t v) {
  uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  writeBytes(b, 3);
}

void BoxWriter::writeBe32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  writeBytes(b, 4);
}

void BoxWriter::writeBe64(uint64_t v) {
  writeBe32(static_cast<uint32_t>(v >> 32));
  writeBe32(static_cast<uint32_t>(v));
}

void BoxWriter::writeTag(const char* tag) { writeBytes(tag, 4); }

void BoxWriter::startAtom(const char* type) {
  // Opening a seventeenth nested atom fails the writer instead of writing past the stack.
  if (depth_ == kMaxDepth) {
    ok_ = false;
    return;
  }
  atomStack_[depth_++] = size_;
  writeBe32(0);
  writeTag(type);
}

void BoxWriter::endAtom() {
  if (depth_ == 0) {
    ok_ = false;
    return;
  }
  size_t at = atomStack_[--depth_];
  // The size covers the 8-byte header too: an atom opened at 100 that ends at 128 gets 28.
  patchBe32(at, static_cast<uint32_t>(size_ - at));
}

void BoxWriter::patchBe32(size_t at, uint32_t v) {
  if (!ok_ || at + 4 > size_) return;
  data_[at] = static_cast<uint8_t>(v >> 24);
  data_[at + 1] = static_cast<uint8_t>(v >> 16);
  data_[at + 2] = static_cast<uint8_t>(v >> 8);
  data_[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace livevideo
