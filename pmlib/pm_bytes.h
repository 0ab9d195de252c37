// Big-endian access to chunk bytes with every length checked before use.
#pragma once

#include <cstdint>
#include <cstring>

namespace pmlib {

// Reads fields in order from a fixed buffer. Each read checks the remaining length first. On a
// short buffer it returns false without moving the position, so a caller can stop at the first
// failure.
class ByteReader {
 public:
  // A null buffer counts as empty, so every read on it fails instead of touching null.
  ByteReader(const uint8_t* data, uint64_t size) : data_(data), size_(data ? size : 0) {}
  // Comparing the remaining length, rather than pos_ + n, keeps a huge n such as a 64-bit map size
  // from wrapping the sum. pos_ never passes size_, so the subtraction cannot wrap.
  bool Has(uint64_t n) const { return size_ - pos_ >= n; }
  uint64_t position() const { return pos_; }
  bool U8(uint8_t* v) {
    if (!Has(1)) return false;
    *v = data_[pos_++];
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Has(4)) return false;
    const uint8_t* p = data_ + pos_;
    *v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    pos_ += 4;
    return true;
  }
  // The four big-endian bytes become the float's bits with no numeric conversion, so NaN and every
  // other bit pattern read back exactly.
  bool F32(float* v) {
    uint32_t bits;
    if (!U32(&bits)) return false;
    std::memcpy(v, &bits, 4);
    return true;
  }
  bool Bytes(void* out, uint64_t n) {
    if (!Has(n)) return false;
    std::memcpy(out, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// Works like ByteReader, but writes; a refused write leaves both the buffer and the position
// unchanged.
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, uint64_t size) : data_(data), size_(data ? size : 0) {}
  bool Has(uint64_t n) const { return size_ - pos_ >= n; }
  uint64_t position() const { return pos_; }
  bool U8(uint8_t v) {
    if (!Has(1)) return false;
    data_[pos_++] = v;
    return true;
  }
  bool U32(uint32_t v) {
    if (!Has(4)) return false;
    uint8_t* p = data_ + pos_;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    pos_ += 4;
    return true;
  }
  bool F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  bool Bytes(const void* in, uint64_t n) {
    if (!Has(n)) return false;
    std::memcpy(data_ + pos_, in, static_cast<size_t>(n));
    pos_ += n;
    return true;
  }

 private:
  uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

}  // namespace pmlib
