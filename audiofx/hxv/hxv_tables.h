// hxv's tables, made by tools/audiofx/design_hxv.py (see tools/audiofx/hxv_design.md).
//
// Response spectra: records of 1024 int16 (Q15) for one 512-tap partition, the
// 1024-point DFT H of the taps (zero-padded) times 4096: element 0 = Re H(512), element 1
// = Re H(0), elements 2k, 2k+1 = -Im H(k), Re H(k) for k = 1..511. 4096 in every real
// element and 0 elsewhere is a unit impulse. hxv_x_hrtf_*: 4 sections (by mode 0..3;
// section 2 unused and zero) x 4 sources x 2 ears (0 left) x 4 partitions (0 most recent):
// record (((section x 4 + source) x 2 + ear) x 4 + partition). hxv_z_hrtf_*: the same
// for 2 sources (mode 9), zero past the first 16384 elements.
#ifndef AUDIOFX_HXV_HXV_TABLES_H_
#define AUDIOFX_HXV_HXV_TABLES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HXV_RECORD_ELEMENTS 1024
#define HXV_X_HRTF_ELEMENTS 131072
#define HXV_Z_HRTF_ELEMENTS 81920

extern const int16_t hxv_x_hrtf_44[HXV_X_HRTF_ELEMENTS];
extern const int16_t hxv_x_hrtf_48[HXV_X_HRTF_ELEMENTS];
extern const int16_t hxv_z_hrtf_44[HXV_Z_HRTF_ELEMENTS];
extern const int16_t hxv_z_hrtf_48[HXV_Z_HRTF_ELEMENTS];

// Early reflections: 12 rows of 25 words (rows 0-5 mode 1, 6-11 mode 3, each group by
// rate 44100, 48000, 88200, 96000, 176400, 192000): b0, b1, b2, a1, a2 (Q30 low-pass,
// a terms added), five left and five right delays, five left and five right gains.
extern const int32_t hxv_er_coef[12][25];

// Rate conversion and high band, records {c0, c1, c2, c3, c4} in Q14 for hxv_iir, five
// records per cascade. hxv_lpf_coef: set 0 decimation by 2, 1 decimation by 4,
// 2 interpolation by 2, 3 interpolation by 4. hxv_hpf_coef: set 0 for 2, set 1 for 4.
extern const int16_t hxv_lpf_coef[4][5][5];
extern const int16_t hxv_hpf_coef[2][5][5];

// Upmix coefficient sets per rate index (0 44100, 1 48000, 2 88200, 3 96000, 4 176400,
// 5 192000): biquads {k0..k4} with y = k0 y1 + k1 y2 + k2 x1 + k3 x2 + k4 x; smoothers
// {alpha, beta} with v = beta v + alpha u.
typedef struct hxv_upmix_rate_row {
  int32_t rate;
  int32_t delay;       // surround delay in frames
  float p[5];          // detector high-pass
  float q[5];          // detector band-pass
  float r[5];          // low-frequency low-pass
  float s[2];          // envelope smoother
  float t[2];          // slow ratio smoother
  float u[2];          // steering smoother
} hxv_upmix_rate_row;
extern const hxv_upmix_rate_row hxv_upmix_rows[6];
// The base matrix M0 and the steering matrices M1..M4, columns a0 a1 d0 d1 b0 b1 c0 c1.
extern const float hxv_upmix_matrices[5][8];

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_HXV_HXV_TABLES_H_
