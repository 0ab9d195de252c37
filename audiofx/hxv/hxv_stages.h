// The stages of the hxv virtualiser, each over its own state inside the hxv work area:
// early reflections (hxv_er_*), the float matrix upmix (hxv_upmix_*), the rate
// converters and the high band (hxv_srcnv_*, hxv_hpf), and the per-partition engine
// (hxv_main and its helpers). hxv.h is the block's interface; these are exposed for the
// block's tests and tools.
#ifndef AUDIOFX_HXV_HXV_STAGES_H_
#define AUDIOFX_HXV_HXV_STAGES_H_

#include <stdint.h>

#include "audiofx/hxv/hxv_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HXV_ER_WORK_SIZE 139300
#define HXV_UPMIX_WORK_SIZE 16688

// ---- Early reflections (state: HXV_ER_WORK_SIZE bytes, 4-byte aligned) ----
// Mode 0 halves the partition; modes 1 and 3 halve it and add five reflections per ear
// of the low-passed difference (L - R) / 2, from a 65536-sample delay line that carries
// across partitions; mode 4 leaves it alone.
int hxv_er_get_worksize(void);
int hxv_er_init(void* state);   // -1 null
int hxv_er_reset(void* state);  // 0
// rate 44100/48000/88200/96000/176400/192000 (else -3); mode 0, 1, 3, 4 (else -4).
int hxv_er_set(void* state, int32_t rate, int32_t mode);
// 512 interleaved stereo frames in place; -1 null, -2 not initialised.
int hxv_er_proc(void* state, int32_t* partition, const void* spec, int32_t counter);

// ---- Matrix upmix (state: HXV_UPMIX_WORK_SIZE bytes, 4-byte aligned) ----
// Stereo Q31 to six channels Q31 (0 front left, 1 front right, 2 surround left,
// 3 surround right, 4 centre, 5 low-frequency) through an adaptive float matrix.
int hxv_upmix_get_worksize(void);
void hxv_upmix_init(void* state);
// rateIndex 0 44100, 1 48000, 2 88200, 3 96000, 4 176400, 5 192000, other 48000.
void hxv_upmix_set(void* state, int rateIndex);
void hxv_upmix(void* state, const int32_t* in, int32_t* out);     // 512 frames, 8 per step
void hxv_upmix_1K(void* state, const int32_t* in, int32_t* out);  // 1024 frames, 16 per step
void hxv_upmix_2K(void* state, const int32_t* in, int32_t* out);  // 2048 frames, 32 per step
const hxv_upmix_rate_row* hxv_upmix_getCoefs(int rateIndex);
const float* hxv_upmix_getMatrix(int index);  // M0..M4
// Four frames of the per-frame matrix with the chosen kernel, and its two forms.
void hxv_upmix_main_neon(void* state, const int32_t* in, int32_t* out);
void hxv_upmix_main_portable(void* state, const int32_t* in, int32_t* out);
void hxv_upmix_main_vector(void* state, const int32_t* in, int32_t* out);
void hxv_upmix_before(void* state);
void hxv_upmix_after(void* state);
// Picks the upmix kernel from the processor's features again; returns 1 for the vector form.
int hxv_upmix_select_kernels(void);

// ---- Rate conversion and high band, on the hxv work area (block 1024) ----
// factor 2 or 4; any other factor writes nothing and returns -1.
int hxv_srcnv_down(void* work, const int32_t* in, int32_t* out, int factor);
int hxv_srcnv_up(void* work, const int32_t* in, int32_t* out, int factor);
int hxv_hpf(void* work, const int32_t* in, int32_t* out, int factor);

// ---- The engine ----
// One 512-frame partition of interleaved stereo int32.
void hxv_main(void* work, int32_t* in, int32_t* out);
// Overrides the response tables (for tests and the design tool); null restores the
// built-in ones. Process-wide; each pointer must stay valid while in use.
void hxv_use_tables(const int16_t* x44, const int16_t* x48, const int16_t* z44, const int16_t* z48);
// The header's gains {source, output, centre, low-frequency} as hxv_init and hxv_set
// left them (for tests).
void hxv_header_gains(const void* work, int16_t gains[4]);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_HXV_HXV_STAGES_H_
