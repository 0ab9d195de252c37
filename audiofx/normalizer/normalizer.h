// Evenkeel loudness normaliser: a stereo-linked peak envelope measured over sub-blocks
// of 8 frames (16 at 96 kHz), a static curve that compresses above an upper threshold
// and expands below a lower one, and a fixed make-up gain. Fixed point throughout, over
// a caller-owned work area of NORMALIZER_WORK_SIZE bytes (4-byte aligned).
//
// Calling order: normalizer_init(work, block) -> normalizer_set(work, param) (before the
// first block, and again to change rate or mode) -> normalizer_proc_16 / normalizer_proc
// on every block. Input and output may be the same buffer. Results are 0 or one of the
// NORMALIZER_ERR_* codes; a refused call changes nothing.
#ifndef AUDIOFX_NORMALIZER_NORMALIZER_H_
#define AUDIOFX_NORMALIZER_NORMALIZER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NORMALIZER_WORK_SIZE 24620

enum {
  NORMALIZER_ERR_STATE = -1,       // wrong state (proc before set, or not initialised)
  NORMALIZER_ERR_POINTER = -2,     // null or misaligned pointer
  NORMALIZER_ERR_BLOCK_SIZE = -3,  // block size not allowed (for this rate or entry)
  NORMALIZER_ERR_RATE = -4,        // sampling rate not supported
  NORMALIZER_ERR_MODE = -5,        // mode not 0 or 1
};

typedef struct normalizer_param {
  int32_t samplingRate;  // 44100 (512-frame blocks), 48000 (512 or 960), 96000 (1024)
  uint32_t mode;         // 0: -22/-23 dB thresholds, +12 dB; 1: -25/-26 dB, +10 dB
} normalizer_param;

// blockSize: 512, 960 or 1024 frames. Clears the envelope; loads mode 0.
int normalizer_init(void* work, int blockSize);
int normalizer_set(void* work, const normalizer_param* param);
// One block of interleaved stereo int16 (block 512 or 960).
int normalizer_proc_16(void* work, const int16_t* in, int16_t* out);
// One block of interleaved stereo int32 (block 1024).
int normalizer_proc(void* work, const int32_t* in, int32_t* out);
int normalizer_get_version(void);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_NORMALIZER_NORMALIZER_H_
