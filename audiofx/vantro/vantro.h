// vantro (type II): the loudspeaker widener of the chain. Works on interleaved 16-bit
// stereo in sub-blocks of 32 frames. Each sub-block takes three paths:
//   direct     L, R -> equaliser 03 / 04 -> delay 0 (17) / 1 (26)
//   crosstalk  input matrix -> sum/difference mix -> FIR 0 / FIR 1 -> mix again ->
//              equaliser 06 / 07 -> three all-pass diffusers each
//   ambience   send gain -> equaliser 10 / 11 -> delay 3 / 4 (327)
// then direct + crosstalk -> equaliser 08 / 09, + ambience -> equaliser 12 / 13 -> output
// gain. The chain's controller initialises the block for 48000 Hz, loads up_param[1] and
// calls vantro_typeII_proc with 320 frames at a time.
//
// Fixed point: samples are int32 with the 16-bit sample in the upper half; gains, matrix
// words and filter coefficients are Q29; the output gains are Q27. Every Q29 narrowing
// and every 32-bit sum saturates (the designed tables never reach the limits), and the
// output stage saturates before the upper halves are taken.
//
// The state record belongs to the caller; the block allocates the buffers it points to
// (through mem_alloc, counted in vantro_nbytes) at init and frees them at end. Call order:
// vantro_typeII_init -> vantro_typeII_update_param (any number of times) ->
// vantro_typeII_proc -> vantro_typeII_end. Results are 0 or a VANTRO_ERR_* code.
// A state must not be used from two threads at once; vantro_nbytes is process-wide.
#ifndef AUDIOFX_VANTRO_VANTRO_H_
#define AUDIOFX_VANTRO_VANTRO_H_

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

enum {
  VANTRO_ERR_FIR_ALLOC = 1,      // FIR history or coefficients could not be allocated
  VANTRO_ERR_IIR_ALLOC = 2,      // equaliser sections could not be allocated
  VANTRO_ERR_BUFFER_ALLOC = 3,   // work buffer, delay ring or all-pass ring allocation
  VANTRO_ERR_RATE = 4,           // rate not 44100 or 48000
  VANTRO_ERR_TOO_LONG = 5,       // delay or all-pass length too long (all-pass: clamped to
                                 // 32 at init), or longer than the ring init allocated
  VANTRO_ERR_DELAY_TYPE = 6,     // unknown delay type
  VANTRO_ERR_APD_TOO_SHORT = 7,  // all-pass length below 4 (clamped to 4)
};

#define VANTRO_SUB_BLOCK 32
#define VANTRO_FIR_MAX_TAPS 64
#define VANTRO_APD_MAX_LENGTH 32
#define VANTRO_APD_MIN_LENGTH 4

// Parameter record: 22 words as the tables lay them out (on a 64-bit host the pointers
// make it larger than 88 bytes; use the field names, never offsets).
struct vantro_param {
  const int32_t* fir0;      // 64 taps, stored scrambled (init_fir undoes it)
  const int32_t* fir1;
  const int32_t* scalefac;  // 37 words, Q29 (35 and 36 read as Q27)
  int32_t delay0;           // direct left (type 0, at most 32)
  int32_t delay1;           // direct right (type 1, at most 32)
  int32_t delay2;           // not read
  int32_t delay3;           // ambience left (type 3, at most 512)
  int32_t delay4;           // ambience right (type 4, at most 512)
  // Equaliser tables 01 to 13: sections of {a1, a2, b0, b1, b2}, Q29, feedback words
  // with the sign that is added. 01, 02 and 05 are not loaded.
  const int32_t* eq[13];
  const int32_t* apd;       // six sections of {feed-forward, feedback, length}
};

// The tables below share the record's name, which hides the type in C++: spell it
// `struct vantro_param` or vantro_param_t.
typedef struct vantro_param vantro_param_t;

// The two coefficient sets, each {44100 Hz, 48000 Hz} (vantro_tables.cc, designed by
// tools/audiofx/design_vantro.py). The controller plays up_param[1].
extern const struct vantro_param vantro_param[2];
extern const struct vantro_param up_param[2];

typedef struct vantro_fir {
  int32_t taps;
  int32_t* coefficients;  // descrambled, coefficients[k] weighs x[n - k]
  int32_t* history;       // taps + 1 words: a ring of the last taps inputs (one spare word)
  int32_t position;       // ring index of the oldest input
} vantro_fir;

typedef struct vantro_biquad {
  int32_t b0, b1, b2, a1, a2;
  int32_t x1, x2, y1, y2;
} vantro_biquad;

typedef struct vantro_iir {
  int32_t sections;
  vantro_biquad* biquads;
} vantro_iir;

typedef struct vantro_delay {
  int32_t* ring;
  int32_t length;
  int32_t position;
  int32_t capacity;  // words allocated at init; a reload may not ask for more
} vantro_delay;

typedef struct vantro_apd {
  int32_t* ring;      // length + 1 words
  int32_t* read;      // read cursor inside ring
  int32_t* write;     // write cursor, length places after read
  int32_t length;     // 4..32
  int32_t feedback;   // Q29
  int32_t feedforward;
  int32_t capacity;   // ring words allocated at init
} vantro_apd;

#define VANTRO_IIR_COUNT 10
#define VANTRO_APD_COUNT 6

typedef struct vantro_state {
  vantro_fir fir[2];
  // Loaded from equalisers 03, 04, 06, 07, 08, 09, 10, 11, 12, 13 (2, 2, 4, 4, 2, 2, 3, 3,
  // 2, 2 sections): direct L and R, crosstalk L and R, mix L and R, ambience L and R,
  // output L and R.
  vantro_iir iir[VANTRO_IIR_COUNT];
  vantro_delay delay0, delay1, delay3, delay4;
  vantro_apd apd[VANTRO_APD_COUNT];  // 0-2 crosstalk left, 3-5 crosstalk right
  const int32_t* scalefac;
  int32_t* left;
  int32_t* right;
  int32_t* ambience_left;
  int32_t* ambience_right;
  int32_t* crosstalk_left;
  int32_t* crosstalk_right;
  int32_t sub_blocks;  // block size / 32 at init (proc goes by its frame count)
} vantro_state;

// Process-wide running total of the bytes held through mem_alloc.
#ifdef __cplusplus
extern std::atomic<int> vantro_nbytes;
#else
extern _Atomic int vantro_nbytes;
#endif

int vantro_typeII_init(int rate, int blockSize, vantro_state* state);
// Reloads every filter, delay and all-pass section from `record` without allocating and
// clears their memories. Lengths are checked first: one longer than its ring gives 5 and
// nothing changes. `n` is not read.
int vantro_typeII_update_param(const struct vantro_param* record, int n, vantro_state* state);
// frames / 32 full sub-blocks, then the rest; frames <= 0 does nothing. in == out allowed.
int vantro_typeII_proc(const int16_t* in, int16_t* out, int frames, vantro_state* state);
int vantro_typeII_end(vantro_state* state);
void get_mem_info_vantro_typeII(int kind);

void* mem_alloc(int size);
void mem_free(void* p, int size);

// Primitives, over n samples (n <= 0 does nothing). Q29 products narrowed with saturation.
void scale_block(const int32_t* in, int32_t k, int32_t* out, int n);
void scale_add_block(const int32_t* a, const int32_t* b, int32_t k, int32_t* out, int n);
void scale_add_2blocks(const int32_t* a, const int32_t* b, int32_t ka, int32_t kb, int32_t* out, int n);
// In place: a' = a k0 + b k1, b' = a k2 + b k3.
void scale_mix_2blocks(int32_t* a, int32_t* b, int32_t k0, int32_t k1, int32_t k2, int32_t k3, int n);
// Q27 gain: saturate32((in k) >> 27).
void scale_output_block(const int32_t* in, int32_t k, int32_t* out, int n);
void fir(vantro_fir* f, const int32_t* in, int32_t* out, int n);
// First section from in to out, the others in place on out.
void iir(vantro_iir* cascade, const int32_t* in, int32_t* out, int n);
void iir_biquad(vantro_biquad* bq, const int32_t* in, int32_t* out, int n);
// In place: the output is the input delayed by the line's length.
void delay(int32_t* buffer, vantro_delay* line, int n);
void apd_proc_c(const int32_t* in, int32_t* out, vantro_apd* section, int n);

// Loaders. With reload the buffers allocated earlier are reused and only cleared.
// `stored` holds the taps scrambled (see vantro_tables.cc); taps 1..64.
int init_fir(vantro_fir* f, int taps, const int32_t* stored, int reload);
// `b` points at b0 and `a` at a1 of the first section; each section's words follow
// five words later ({a1, a2, b0, b1, b2} tables pass table + 2 and table).
int init_iir(vantro_iir* cascade, int sections, const int32_t* b, const int32_t* a, int reload);
void init_biquad(vantro_biquad* bq, const int32_t* b, const int32_t* a);
// Types 0-2 hold at most 32 samples, 3 and 4 at most 512.
int init_delay(vantro_delay* line, int type, int length, int reload);
// Six sections from {feed-forward, feedback, length} triples.
int apd_init(vantro_apd* sections, const int32_t* table, int reload);
void end_fir(vantro_fir* f);
void end_iir(vantro_iir* cascade);
void end_delay(vantro_delay* line);
void end_apd(vantro_apd* sections);

// The word that scrambles tap i of a stored FIR table (stored = coefficient ^ key).
uint32_t vantro_fir_key(uint32_t tap);

#ifdef __cplusplus
}
#endif

#endif  // AUDIOFX_VANTRO_VANTRO_H_
