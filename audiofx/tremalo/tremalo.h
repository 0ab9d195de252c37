// tremalo: the headphone phase equaliser of the chain. Each channel of 16-bit stereo is
// convolved with a 2048-tap filter (the same for both channels) by uniformly partitioned
// FFT convolution: 512-frame hops, 1024-point fixed-point real FFTs, four partitions.
// The output lags the input by exactly 512 frames. Filters live in 8 slots of the work
// area (modes 0-3 for 44.1 kHz, then for 48 kHz), filled at init from the built-in
// tables; a caller may load its own filter into a slot with tremalo_update_coef.
//
// Slot format (2048 int32): 4 partitions of 512 words; word k of a partition holds bin k
// of C = 4096 * conj(H), H being the 1024-point DFT of the partition's 512 taps zero-padded;
// the upper half is the real part, the lower half the imaginary part, except in word 0,
// whose lower half holds the real part of bin 512. 4096 is unity gain.
//
// Work area: tremalo_get_worksize() bytes, 32-byte aligned, owned by the caller.
// Calling order: tremalo_init -> tremalo_set (again on every change) -> tremalo_proc_16;
// tremalo_update_coef at any time after init. In and out may be the same buffer. Results
// are 0 or a TREMALO_ERR_* code; a refused call changes nothing.
#ifndef AUDIOFX_TREMALO_TREMALO_H_
#define AUDIOFX_TREMALO_TREMALO_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TREMALO_ERR_POINTER = -1,     // null or misaligned pointer
  TREMALO_ERR_STATE = -2,       // wrong state
  TREMALO_ERR_MODE = -3,        // mode above 4, or slot above 3
  TREMALO_ERR_RATE = -4,        // rate not 44100 or 48000
  TREMALO_ERR_COEF_HEADER = -5, // bad kind tag, type or count, or a count the block cannot hold
  TREMALO_ERR_COEF_CHECK = -6,  // check byte of a scrambled block does not match
  TREMALO_ERR_BLOCK_SIZE = -7,  // block size not 512 or 960, or 44100 Hz with 960
};

#define TREMALO_MODE_BYPASS 4

typedef struct tremalo_param {
  int32_t samplingRate;     // 44100 (512-frame blocks only) or 48000
  int16_t inputGain;        // Q15 (the chain passes 0x7FFF)
  int16_t outputGain;       // Q15 (0x7FFF)
  int16_t outputShiftAdj;   // extra left shift of the output stage (0)
  int32_t mode;             // 0-3 filter slot, 4 bypass (input delayed by 512 frames)
} tremalo_param;

int tremalo_get_worksize(void);
int tremalo_get_version(void);
int tremalo_init(void* work, int blockSize);
int tremalo_set(void* work, const tremalo_param* param);
int tremalo_proc_16(void* work, const int16_t* in, int16_t* out);
// Loads a coefficient block (see tools/audiofx/tremalo_slots.py for its layout and the
// keystream of scrambled blocks) of `blockBytes` bytes into mode slot `slot` (0-3) of the
// table for `rate`. The count in its header must fit in the bytes handed over.
int tremalo_update_coef(void* work, unsigned slot, int rate, const void* block, size_t blockBytes);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_TREMALO_TREMALO_H_
