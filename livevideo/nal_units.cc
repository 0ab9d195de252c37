/*
 * Finds Annex-B start codes in a byte buffer: findStartCode scans for the next one, and
 * beginsWithStartCode tests whether a buffer opens with one.
 */
#include "livevideo/nal_units.h"

namespace livevideo {

int findStartCode(const uint8_t* data, int from, int size) {
  if (from < 0) from = 0;
  // Stepping by two finds every code, since its two zero bytes include one at an odd offset from
  // `from`; the bound keeps reads at or below data[size - 2].
  for (int64_t k = from; k + 1 < static_cast<int64_t>(size) - 4; k += 2) {
    if (data[k + 1] != 0) continue;
    if (data[k] == 0) {
      if (data[k + 2] == 1) return static_cast<int>(k);
      if (data[k + 2] == 0 && data[k + 3] == 1) return static_cast<int>(k);
      if (data[k + 2] == 0 && data[k + 3] == 0 && data[k + 4] == 1) return static_cast<int>(k + 1);
    } else {
      if (data[k + 2] == 0 && data[k + 3] == 1) return static_cast<int>(k + 1);
      if (data[k + 2] == 0 && data[k + 3] == 0 && data[k + 4] == 1) return static_cast<int>(k + 1);
    }
  }
  return size;
}

// Null input or fewer than three bytes is refused.
bool beginsWithStartCode(const uint8_t* data, int size) {
  if (data == nullptr || size < 3) return false;
  if (data[0] != 0 || data[1] != 0) return false;
  if (data[2] == 1) return true;
  return size >= 4 && data[2] == 0 && data[3] == 1;
}

}  // namespace livevideo
