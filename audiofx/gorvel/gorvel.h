// gorvel bass and clarity block: a six-band graphic equaliser whose boosted bands are
// each held by a level-dependent limiter of their own, between an input and an output
// gain, followed by an optional channel blend (stereo separation). Fixed point, over a
// caller-owned work area of gorvel_get_worksize() bytes, 4-byte aligned.
//
//   X = input x input gain
//   band 0:  S = X + G0 H0a X;  Y = S + G0 H0b S       (two cascaded sections, one limiter)
//   bands 1..5, in parallel on X:  Y += Gk Hk X
//   out = Y x output gain x 2^outputShift, then the blend
// Every H is a band-pass section k (1 - z^-2) / (1 - b1 z^-1 - b2 z^-2) chosen by the
// band's level from gorvel_tables.h, so a band on its own is the peaking filter 1 + H. A
// limiter gain G applies only to bands at levels >= 0 and only when the band limiter flag
// is 1; cuts are never limited. Every sum saturates to int32 (filter histories keep the
// saturated value), so a boosted band plus the dry path clips instead of wrapping.
//
// Calling order: gorvel_init(work, block) -> gorvel_set(work, param) (again whenever a
// parameter changes; histories and envelopes are kept) -> gorvel_proc_16 (blocks of 512
// or 960 frames) or gorvel_proc (1024 frames) on every block. Input and output may be the
// same buffer. Results are 0 or a GORVEL_ERR_* code; a refused call changes nothing.
//
// The second-order section gorvel_iir is shared with the headphone virtualiser, which
// calls it as hxv_iir (the same function).
#ifndef AUDIOFX_GORVEL_GORVEL_H_
#define AUDIOFX_GORVEL_GORVEL_H_

#include <stdint.h>

#include "audiofx/gorvel/gorvel_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GORVEL_WORK_SIZE 43324
#define GORVEL_VERSION 0x10000

enum {
  GORVEL_ERR_STATE = -1,        // wrong state
  GORVEL_ERR_POINTER = -2,      // null or misaligned pointer
  GORVEL_ERR_BLOCK_SIZE = -3,   // block size not allowed (for this rate or entry)
  GORVEL_ERR_RATE = -4,         // sampling rate not 44100, 48000 or 96000
  GORVEL_ERR_BAND_LEVEL = -6,   // a band level outside -10..10
  GORVEL_ERR_LIMITER_FLAG = -7, // band limiter flag above 1
  GORVEL_ERR_SEPARATION = -8,   // separation level neither 0 nor in -83..-20
};

typedef struct gorvel_param {
  int32_t samplingRate;     // 44100 (block 512), 48000 (960 or 512), 96000 (1024)
  int16_t inputGain;        // Q15, both channels on entry
  int16_t outputGain;       // Q15
  int16_t outputShift;      // extra left shift of the output stage, 0..15 (clamped)
  int16_t reserved0;        // not read
  int32_t attack;           // limiter attack per sub-block, Q31
  int32_t release;          // limiter release per sub-block, Q31
  int16_t bandLimit[6];     // limiter threshold per band: ln(level / full scale), Q12 (0 = full scale)
  int16_t limiterFloor;     // lower threshold of the limiter curve, same unit
  int16_t reserved1;        // not read
  int32_t separationLevel;  // 0 = no blend; -83..-20 = blend level in dB
  int16_t bandLevel[6];     // -10..10; {32767, 0, 0, 0, 0, 0} switches the equaliser off
  uint32_t bandLimiterFlag; // 1: the limiter gain applies to boosted bands
} gorvel_param;

int gorvel_get_version(void);
int gorvel_get_worksize(void);
// blockSize: 512, 960 or 1024 frames. Clears the filter histories and the envelopes.
int gorvel_init(void* work, int blockSize);
int gorvel_set(void* work, const gorvel_param* param);
// One block of interleaved stereo int16 (block 512 or 960).
int gorvel_proc_16(void* work, const int16_t* in, int16_t* out);
// One block of interleaved stereo int32 (block 1024).
int gorvel_proc(void* work, const int32_t* in, int32_t* out);

// Band-0 section over one channel of n samples (in == out allowed):
//   u = ((x g) >> 16) x 2,  y = (b1 y1 + b2 y2) / 2^30 + 2 (u - u2)
// with the Q30 products' sum taken as ((b1 y1 + b2 y2) >> 32) and the result saturated
// to int32. history = {u1, u2, y1, y2}, carried across calls.
void gorvel_geq(const int32_t* in, int32_t* out, const gorvel_geq_record* coef,
                int32_t* history, int n);

// Direct-form I biquad over one channel of n samples (in == out allowed), with Q14
// coefficients c = {c0, c1, c2, c3, c4}:
//   y = 4 ((x c0) >> 16 + (x1 c1) >> 16 + (x2 c2) >> 16 + (y1 c3) >> 16 + (y2 c4) >> 16)
// i.e. y = (c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2) / 16384 with each product truncated
// separately (note the feedback signs: c3 and c4 are added). The result saturates to
// int32. history = {x1, x2, y1, y2}, carried across calls. Any n >= 0.
void gorvel_iir(const int32_t* in, int32_t* out, const int16_t* coef, int32_t* history, int n);
// The same function under the headphone virtualiser's name.
void hxv_iir(const int32_t* in, int32_t* out, const int16_t* coef, int32_t* history, int n);

// Band limiter: computes gains only. For each sub-block of 8 frames (44.1 and 48 kHz),
// 16 (88.2, 96 kHz) or 32 (176.4, 192 kHz), the peak of both channels drives the
// envelope (attack and release in Q31), whose level (ln, Q28) sets the Q15 gain:
// (level - upper) x upperSlope above `upper`, (lower - level) x lowerSlope below `lower`,
// unity in between; upper and lower are Q12 nepers. The gain is written for every frame
// of the sub-block into gains[0..n); the envelope is updated in place.
void gorvel_alc(const int32_t* left, const int32_t* right, int16_t* gains, int32_t attack,
                int32_t release, int16_t upper, int16_t upperSlope, int16_t lower,
                int16_t lowerSlope, int32_t* envelope, int n, int32_t rate);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_GORVEL_GORVEL_H_
