// Constant tables of the gorvel block, exported under their C names. The equaliser
// records are designed by tools/audiofx/design_gorvel.py (targets and realised responses
// in tools/audiofx/gorvel_design.md); gorvel_tables.cc is its output.
//
// Both coefficient tables are indexed by rate section (gorvel_rate_section), then band or
// band-0 section, then record 10 - level (record 0 = +10, record 10 = level 0, all zero,
// record 20 = -10).
#ifndef AUDIOFX_GORVEL_GORVEL_TABLES_H_
#define AUDIOFX_GORVEL_GORVEL_TABLES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One band-0 section, k (1 - z^-2) / (1 - b1 z^-1 - b2 z^-2) with k = 2g / 32768. 12 bytes.
typedef struct gorvel_geq_record {
  int16_t g;       // Q15
  int16_t unused;  // not read
  int32_t b1;      // Q30
  int32_t b2;      // Q30
} gorvel_geq_record;

// 6 rate sections x 2 band-0 sections x 21 levels (3024 bytes).
extern const gorvel_geq_record gorvel_geq_coef[6][2][21];
// 6 rate sections x bands 1..5 x 21 levels x {c0, c1, c2, c3, c4}, Q14, of the form
// {k, 0, -k, b1, b2} (6300 bytes).
extern const int16_t gorvel_iir_coef[6][5][21][5];
// Blend weight c (Q15) of the separation levels -20 (index 0, 3277 = 0.1) down to -83
// (index 63): round(32768 x 10^((-20 - i) / 20)) for i < 63, and 1.
extern const int16_t gorvel_chsep_coef[64];
// The band limiter's slopes: 0 below the floor (unity), -32768 above the limit (the
// excess is cancelled).
extern const int16_t gorvel_gate_ratio;
extern const int16_t gorvel_comp_ratio;

// Rate section of both coefficient tables: 44100 -> 0, 48000 -> 1, 88200 -> 2,
// 96000 -> 3, 176400 -> 4, any other rate -> 5 (designed for 192000).
static inline int gorvel_rate_section(int32_t rate) {
  switch (rate) {
    case 44100: return 0;
    case 48000: return 1;
    case 88200: return 2;
    case 96000: return 3;
    case 176400: return 4;
    default: return 5;
  }
}

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_GORVEL_GORVEL_TABLES_H_
