// hxv headphone virtualiser: places stereo (or stereo upmixed to 5.1) in a virtual room
// for headphone listening. Each virtual loudspeaker is convolved with a pair of 2048-tap
// head-related responses (one per ear) by uniformly partitioned FFT convolution: 512-frame
// partitions, 1024-point fixed-point real FFTs, four partitions, input spectra reused for
// four partitions through a four-slot ring. Early reflections (hxv_stages.h) are added to
// the input first; mode 3 upmixes to six channels. At 96 kHz the engine runs at 48 kHz
// between a decimator and an interpolator and the band above the decimator is added back.
//
// Modes (hxv_param.mode): 0 front pair, input halved, responses of section 0;
// 1 front pair with reflections, section 1; 3 upmix to 5.1 with reflections, section 3;
// 9 the dry pair of hxv_z_hrtf_*; 4 bypass (gain only).
//
// Calling order: hxv_init(work, block) -> hxv_set(work, param) (again on every change; a
// change of mode clears all history and restarts the FIFO, the same mode keeps it) ->
// hxv_proc_16 (blocks of 512 or 960 frames, 44.1 or 48 kHz; the output lags the input by
// exactly 512 frames in every mode) or hxv_proc (1024 frames at 96 kHz, no added
// latency). In and out may be the same buffer. Results are 0 or an HXV_ERR_* code; a
// refused call changes nothing, except that hxv_set stores the rate before it tests the
// mode.
//
// The work area (hxv_get_worksize() bytes, 32-byte aligned, owned by the caller) holds
// every buffer and no host pointer, so it may be moved or copied between calls.
#ifndef AUDIOFX_HXV_HXV_H_
#define AUDIOFX_HXV_HXV_H_

#include <stdint.h>

#include "audiofx/hxv/hxv_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HXV_WORK_SIZE 454240
#define HXV_VERSION 0x10000

enum {
  HXV_ERR_STATE = -1,       // wrong state
  HXV_ERR_POINTER = -2,     // null or misaligned pointer
  HXV_ERR_BLOCK_SIZE = -3,  // block size not allowed (for this rate or entry)
  HXV_ERR_RATE = -4,        // rate not 44100, 48000 or 96000
  HXV_ERR_MODE = -5,        // mode not 0, 1, 3, 4 or 9
};

#define HXV_MODE_BYPASS 4
#define HXV_MODE_DRY 9

typedef struct hxv_param {
  int32_t samplingRate;  // 44100 (block 512), 48000 (960 or 512), 96000 (1024)
  int16_t directGain;    // Q15; the sources are fed at directGain / 4
  int16_t outputGain;    // Q15
  int16_t outputShift;   // extra left shift of the output stage (any value; saturating)
  int32_t mode;          // 0, 1, 3, 4, 9
} hxv_param;

int hxv_get_worksize(void);
int hxv_get_version(void);
// Bytes of the FFT set-up record (OMXFFTSpec_R_S32) for 2^order points (0 for an
// order it does not support).
int hxv_get_fftspec_size(int order);
// blockSize: 512, 960 or 1024 frames.
int hxv_init(void* work, int blockSize);
int hxv_set(void* work, const hxv_param* param);
// Clears all history and the FIFO, and sets the reflections and upmix again. Returns 0.
int hxv_reset(void* work);
// One block of interleaved stereo int16 (block 512 or 960); in and out 4-byte aligned.
int hxv_proc_16(void* work, const int16_t* in, int16_t* out);
// One block of interleaved stereo int32 at 96 kHz (block 1024).
int hxv_proc(void* work, const int32_t* in, int32_t* out);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_HXV_HXV_H_
