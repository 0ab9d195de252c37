// alc: the last stage of the effect chain. A stereo look-ahead peak limiter (one gain
// per sub-block of 8 frames, 16 at 96 kHz, derived in the log domain from a peak
// envelope and applied to the signal delayed by D frames, so the gain is already down
// when a peak arrives) followed by the output (volume) gain, whose changes are smoothed
// sample by sample by a first-order filter. Fixed point, over a caller-owned work area
// of alc_get_worksize() bytes, 4-byte aligned.
//
// Calling order: alc_init(work, block) -> alc_set(work, param) (again on every volume or
// configuration change; history is kept) -> alc_proc / alc_proc_16 on every block.
// Input and output may be the same buffer. Results are 0 or an ALC_ERR_* code; a refused
// call changes nothing.
#ifndef AUDIOFX_ALC_ALC_H_
#define AUDIOFX_ALC_ALC_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ALC_ERR_STATE = -1,       // wrong state
  ALC_ERR_POINTER = -2,     // null or misaligned pointer
  ALC_ERR_BLOCK_SIZE = -3,  // block size not 512, 960 or 1024
  ALC_ERR_RATE = -4,        // sampling rate not 44100, 48000 or 96000
  ALC_ERR_DELAY = -7,       // look-ahead delay above 50 frames
};

typedef struct alc_param {
  int32_t samplingRate;
  int16_t gain;             // output gain mantissa, Q15
  int16_t gainShift;        // output gain exponent (at most 15)
  uint16_t delaySamples;    // look-ahead delay D in frames (half a millisecond), 0..50
  int32_t attack;           // envelope attack coefficient per sub-block, Q31
  int32_t release;          // envelope release coefficient per sub-block, Q31
  int16_t limit;            // limit threshold: ln(level / full scale), Q12 nepers
  int16_t lowerThreshold;   // lower threshold, same unit (the chain passes -32768)
} alc_param;

int alc_get_worksize(void);
int alc_get_version(void);
int alc_init(void* work, int blockSize);
int alc_set(void* work, const alc_param* param);
int alc_proc(void* work, const int32_t* in, int32_t* out);
int alc_proc_16(void* work, const int16_t* in, int16_t* out);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_ALC_ALC_H_
