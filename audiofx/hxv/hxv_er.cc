// hxv early reflections.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audiofx/common/fixed_point.h"
#include "audiofx/hxv/hxv_stages.h"
#include "audiofx/hxv/hxv_tables.h"

namespace {

using audiofx::fxp::SaturateToInt32;

// Every call handles exactly this many stereo frames, that is 1024 int32 words of the partition,
// and the reflection loops below use it as their trip count.
constexpr int kFrames = 512;
// The write and read positions wrap by masking with 0xFFFF, so this length has to stay 65536 for
// the mask to match the array.
constexpr int kLineLength = 65536;

// Per-instance state in the caller's area: hxv_er_init sets state to 1 and hxv_er_proc accepts 1
// to 3; Clear touches only the delay line, filter history and scratch, leaving rate and mode as
// they were.
struct ErState {
  int32_t state;
  int32_t rate;
  int32_t mode;
  int32_t write_index;  // 16-bit counter
  int16_t line[kLineLength];
  int32_t history[4];   // s[i-1], s[i-2], y[i-1], y[i-2]
  int32_t difference[kFrames];
  int32_t block_length;
};
static_assert(sizeof(ErState) <= HXV_ER_WORK_SIZE, "reflection state fits its area");

// Column of a rate inside one six-row group of hxv_er_coef; -1 makes hxv_er_set refuse the rate.
int RateColumn(int32_t rate) {
  switch (rate) {
    case 44100: return 0;
    case 48000: return 1;
    case 88200: return 2;
    case 96000: return 3;
    case 176400: return 4;
    case 192000: return 5;
    default: return -1;
  }
}

void Clear(ErState* s) {
  s->write_index = 0;
  std::memset(s->line, 0, sizeof s->line);
  std::memset(s->history, 0, sizeof s->history);
  std::memset(s->difference, 0, sizeof s->difference);
}

}  // namespace

extern "C" {

int hxv_er_get_worksize(void) { return HXV_ER_WORK_SIZE; }

int hxv_er_init(void* state) {
  if (state == nullptr) return -1;
  auto* s = static_cast<ErState*>(state);
  s->rate = 44100;
  s->block_length = 512;
  s->mode = 0;
  Clear(s);
  s->state = 1;
  return 0;
}

int hxv_er_reset(void* state) {
  if (state == nullptr) return -1;
  Clear(static_cast<ErState*>(state));
  return 0;
}

// Both tests come before any store, so a refused call keeps the previous rate and mode. column / 2
// is 0, 1 or 2, giving block_length 512 at 44100 or 48000, 1024 at 88200 or 96000 and 2048 at
// 176400 or 192000.
int hxv_er_set(void* state, int32_t rate, int32_t mode) {
  if (state == nullptr) return -1;
  auto* s = static_cast<ErState*>(state);
  const int column = RateColumn(rate);
  if (column < 0) return -3;
  if (mode != 0 && mode != 1 && mode != 3 && mode != 4) return -4;
  s->block_length = 512 << (column / 2);
  s->rate = rate;
  s->mode = mode;
  return 0;
}

int hxv_er_proc(void* state, int32_t* p, const void* /*spec*/, int32_t /*counter*/) {
  if (state == nullptr || p == nullptr) return -1;
  auto* s = static_cast<ErState*>(state);
  if (s->state < 1 || s->state > 3) return -2;
  // Mode 0 only halves both channels, the same level drop the reflection modes give the dry path.
  if (s->mode == 0) {
    for (int i = 0; i < 2 * kFrames; ++i) p[i] >>= 1;
    return 0;
  }
  // Mode 4 (and any other value) returns the partition untouched.
  if (s->mode != 1 && s->mode != 3) return 0;
  // Rows by rate: 44100 and 48000 have their own; every other rate takes the 96 kHz row.
  const int column = s->rate == 44100 ? 0 : s->rate == 48000 ? 1 : 3;
  // Mode 3 rows start at row 6, after the six mode 1 rows.
  const int32_t* row = hxv_er_coef[(s->mode == 3 ? 6 : 0) + column];
  const int64_t b0 = row[0], b1 = row[1], b2 = row[2], a1 = row[3], a2 = row[4];
  int32_t* d = s->difference;
  // Halving each channel before subtracting keeps (L - R) / 2 inside int32 for any input.
  for (int i = 0; i < kFrames; ++i) d[i] = (p[2 * i] >> 1) - (p[2 * i + 1] >> 1);
  // The low-pass output is held to int32: a full-scale difference overshoots.
  int32_t x1 = s->history[0], x2 = s->history[1], y1 = s->history[2], y2 = s->history[3];
  for (int i = 0; i < kFrames; ++i) {
    const int32_t x = d[i];
    const int32_t y = SaturateToInt32((b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2) >> 30);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    d[i] = y;
  }
  s->history[0] = x1;
  s->history[1] = x2;
  s->history[2] = y1;
  s->history[3] = y2;
  // Taps are read before the current frame is written, and the unsigned subtraction wraps through
  // the mask: at c = 1 with a delay of 3 the read index is 0xFFFFFFFE & 0xFFFF = 65534.
  uint32_t c = static_cast<uint32_t>(s->write_index) & 0xFFFF;
  for (int i = 0; i < kFrames; ++i) {
    int64_t left = 0, right = 0;
    for (int t = 0; t < 5; ++t) {
      left += static_cast<int64_t>(row[15 + t]) * s->line[(c - static_cast<uint32_t>(row[5 + t])) & 0xFFFF];
      right += static_cast<int64_t>(row[20 + t]) * s->line[(c - static_cast<uint32_t>(row[10 + t])) & 0xFFFF];
    }
    // Only the top 16 bits of the filtered difference are kept in the line.
    s->line[c] = static_cast<int16_t>(d[i] >> 16);
    p[2 * i] = SaturateToInt32(left * 4 + (p[2 * i] >> 1));
    p[2 * i + 1] = SaturateToInt32(right * 4 + (p[2 * i + 1] >> 1));
    c = (c + 1) & 0xFFFF;
  }
  // The next partition continues writing where this one stopped.
  s->write_index = static_cast<int32_t>(c);
  return 0;
}

}  // extern "C"
