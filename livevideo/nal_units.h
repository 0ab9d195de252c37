// Annex-B byte streams: finding start codes and walking the NAL units of an access
// unit. A start code is 00 00 01 or 00 00 00 01; the byte after it is the NAL header,
// whose low five bits give the NAL unit type.
#pragma once

#include <cstdint>

namespace livevideo {

// Index of the first byte of the next start code at or after `from`, or `size` when
// there is none. Reads at most up to data[size - 2]; examines every second index and
// looks further only where a zero byte follows. The code at the returned index is a
// three-byte one when data[index + 2] is 1, else a four-byte one.
int findStartCode(const uint8_t* data, int from, int size);

// True when `data` opens with a start code.
bool beginsWithStartCode(const uint8_t* data, int size);

struct NalUnit {
  int start;   // index of the NAL header byte
  int length;  // bytes up to the next start code (or the end of the walk)
  int type;    // low five bits of the header
};

// Walks the NAL units of an access unit that begins with a start code and calls
// `visit(const NalUnit&)` for each one of positive length. A start code found within
// the last five bytes ends the walk; its bytes are not part of any unit.
template <class Visit>
void forEachNalUnit(const uint8_t* data, int size, Visit visit) {
  int p = 0;
  while (p + 5 < size) {
    int next = findStartCode(data, p + 2, size);
    int start = data[p + 2] == 1 ? p + 3 : p + 4;
    int length = next - start;
    if (length > 0) visit(NalUnit{start, length, data[start] & 0x1F});
    p = next;
  }
}

}  // namespace livevideo
