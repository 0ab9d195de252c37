// Little-endian loads and stores on unaligned byte pointers. Dictionary blobs and
// working memory are plain bytes; every access to their words goes through these.
#pragma once

#include <cstdint>
#include <cstring>

namespace compactface {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the blob format is little-endian");

inline uint32_t LoadU32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t LoadI32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline int16_t LoadI16(const uint8_t* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline uint16_t LoadU16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline float LoadF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StoreI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// Signed 32-bit addition that wraps like the target's registers instead of overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t kRejected = INT32_MIN;

}  // namespace compactface
