// Base vocabulary of the analysis libraries: the shared result code, the small value
// records of the image utilities, and the byte-order copy helpers that every
// serialiser and parser moves its multi-byte fields through.
#pragma once

#include <cstdint>

// Result code of the analysis, clustering, metadata and digest function APIs.
// Each API documents the subset it returns.
enum _ksm_Result {
  KSM_RESULT_OK = 0,
  KSM_RESULT_FAILED = 1,
  KSM_RESULT_NULL_ARGUMENT = 2,
  KSM_RESULT_BAD_ARGUMENT = 3,
  KSM_RESULT_NO_MEMORY = 4,
  KSM_RESULT_LOCK_FAILED = 6,
  KSM_RESULT_NOT_READY = 7,
  KSM_RESULT_WRONG_STATE = 9,
  KSM_RESULT_NO_SUB_INDEX = 10,  // kvmf: a leaf index lacks the sub-index, or a tie
  KSM_RESULT_BAD_FORMAT = 11,
  KSM_RESULT_OUT_OF_RANGE = 12,
  KSM_RESULT_NOT_SUPPORTED = 13,
  KSM_RESULT_CANCELLED = 15,  // stopped through a progress callback
  KSM_RESULT_NOTHING = 16,    // nothing found, or nothing to work on
};

struct ksm_Pos {
  int32_t x;
  int32_t y;
};

// (x, y) is the top-left pixel.
struct ksm_Rect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Up to four 8-bit channels in the byte order of the pixel layout they go with
// (byte 0 is R for an RGB image; only byte 0 matters for grey).
struct ksm_PackedUchar {
  uint8_t c[4];
};

// Four floats, one per channel, in the same order as ksm_PackedUchar.
struct ksm_PackedFloat {
  float c[4];
};

// Anchor of a text string drawn at a point. Vertical and horizontal bits combine.
enum _ksm_Alignment {
  KSM_ALIGN_TOP_LEFT = 0,
  KSM_ALIGN_VCENTER = 1,   // text starts 4 rows above the point
  KSM_ALIGN_BOTTOM = 2,    // 8 rows above; ignored when VCENTER is set
  KSM_ALIGN_HCENTER = 16,  // half the text width (toward zero) left of the point
  KSM_ALIGN_RIGHT = 32,    // the full width left of the point; ignored when HCENTER is set
};

// Byte order of the copy helpers.
enum _ksm_WriteEndianType {
  KSM_ENDIAN_LITTLE = 0,
  KSM_ENDIAN_BIG = 1,
  KSM_ENDIAN_NONE = 2,  // nothing is copied
};

// Byte-order copies. The same call serves both directions: writing a native value
// into a buffer with order 1 stores it big-endian, and reading a big-endian field
// into a native variable with order 1 yields the native value. Each returns the
// number of bytes copied; order 2, or any value outside the three orders, copies
// nothing and returns 0.
extern "C" {
unsigned ksm_Write8(void* dst, const void* src);
unsigned ksm_Write16(void* dst, const void* src, _ksm_WriteEndianType order);
unsigned ksm_Write32(void* dst, const void* src, _ksm_WriteEndianType order);
unsigned ksm_Write64(void* dst, const void* src, _ksm_WriteEndianType order);
unsigned ksm_Write16LE(void* dst, const void* src);
unsigned ksm_Write32LE(void* dst, const void* src);
unsigned ksm_Write64LE(void* dst, const void* src);
unsigned ksm_Write16BE(void* dst, const void* src);
unsigned ksm_Write32BE(void* dst, const void* src);
unsigned ksm_Write64BE(void* dst, const void* src);
}
