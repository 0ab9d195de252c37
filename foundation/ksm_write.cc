/*
 * Copies 1, 2, 4 or 8 bytes from src to dst either in place order or reversed, and returns the
 * number of bytes written. The order-taking entry points look up a copier in a width-by-order
 * table; the fixed LE/BE ones call the templates directly.
 */
#include <cstring>

#include "foundation/ksm_base.h"

namespace {

// The host is little-endian, like the target devices: LE copies are plain copies
// and BE copies reverse the bytes.
template <unsigned N>
unsigned CopyForward(void* dst, const void* src) {
  // memmove keeps the copy correct when dst and src overlap.
  std::memmove(dst, src, N);
  return N;
}

template <unsigned N>
unsigned CopyReversed(void* dst, const void* src) {
  // Staging the bytes in tmp keeps the reversal correct even when dst and src overlap or are the
  // same buffer.
  unsigned char tmp[N];
  std::memcpy(tmp, src, N);
  unsigned char* out = static_cast<unsigned char*>(dst);
  for (unsigned i = 0; i < N; ++i) out[i] = tmp[N - 1 - i];
  return N;
}

// The "none" column writes nothing and returns 0.
unsigned CopyNothing(void*, const void*) { return 0; }

using Copier = unsigned (*)(void*, const void*);

// By width (16, 32, 64), then by order (LE, BE, none).
const Copier kCopiers[3][3] = {
    {CopyForward<2>, CopyReversed<2>, CopyNothing},
    {CopyForward<4>, CopyReversed<4>, CopyNothing},
    {CopyForward<8>, CopyReversed<8>, CopyNothing},
};

unsigned Dispatch(int width_index, void* dst, const void* src, _ksm_WriteEndianType order) {
  const int o = static_cast<int>(order);
  // Order values outside 0..2 return 0 before indexing, so a stray enum value such as 3 or -1
  // never reads past a table row; width_index is only ever 0, 1 or 2 from the three callers below.
  if (o < 0 || o > 2) return 0;
  return kCopiers[width_index][o](dst, src);
}

}  // namespace

extern "C" {

// A single byte has no order, so it takes no order argument.
unsigned ksm_Write8(void* dst, const void* src) { return CopyForward<1>(dst, src); }
unsigned ksm_Write16(void* dst, const void* src, _ksm_WriteEndianType order) {
  return Dispatch(0, dst, src, order);
}
unsigned ksm_Write32(void* dst, const void* src, _ksm_WriteEndianType order) {
  return Dispatch(1, dst, src, order);
}
unsigned ksm_Write64(void* dst, const void* src, _ksm_WriteEndianType order) {
  return Dispatch(2, dst, src, order);
}
unsigned ksm_Write16LE(void* dst, const void* src) { return CopyForward<2>(dst, src); }
unsigned ksm_Write32LE(void* dst, const void* src) { return CopyForward<4>(dst, src); }
unsigned ksm_Write64LE(void* dst, const void* src) { return CopyForward<8>(dst, src); }
unsigned ksm_Write16BE(void* dst, const void* src) { return CopyReversed<2>(dst, src); }
unsigned ksm_Write32BE(void* dst, const void* src) { return CopyReversed<4>(dst, src); }
unsigned ksm_Write64BE(void* dst, const void* src) { return CopyReversed<8>(dst, src); }

}  // extern "C"
