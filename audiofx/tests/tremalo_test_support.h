// tremalo test helpers: the filter a slot implements (double precision), coefficient
// blocks in both kinds, and block-by-block runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiofx/tremalo/tremalo.h"
#include "audiofx/tremalo/tremalo_coef.h"

namespace tremalo_test {

// The 2560-point impulse response of a slot for an impulse at the start of a hop:
// partition p contributes the 1024-point inverse DFT of conj(C)/4096 from tap 512 p.
inline std::vector<double> SlotResponse(const int32_t* slot) {
  std::vector<double> h(2560, 0.0);
  for (int p = 0; p < 4; ++p) {
    const int32_t* c = slot + 512 * p;
    for (int n = 0; n < 1024; ++n) {
      const auto re = [&](int k) { return static_cast<int16_t>(static_cast<uint32_t>(c[k]) >> 16); };
      const auto im = [&](int k) { return static_cast<int16_t>(static_cast<uint32_t>(c[k]) & 0xFFFF); };
      double acc = re(0) + ((n & 1) ? -1.0 : 1.0) * im(0);  // bins 0 and 512
      for (int k = 1; k < 512; ++k) {
        const double a = 2 * M_PI * k * n / 1024.0;
        // H = (Cr - i Ci) / 4096; real part of H e^{ia}, twice for the mirrored bin.
        acc += 2 * (re(k) * std::cos(a) + im(k) * std::sin(a));
      }
      h[512 * p + n] += acc / 1024.0 / 4096.0;
    }
  }
  return h;
}

inline const int32_t* BuiltinSlot(int rate, int mode) {
  return (rate == 44100 ? tremalo_coef_44 : tremalo_coef_48) + 2048 * mode;
}

// Coefficient block with the keystream of scrambled blocks (type 4) or plain (type 3).
// `check_flip` is XORed into the check byte (which also seeds the keystream) to make a
// block that fails its check.
inline std::vector<unsigned char> MakeBlock(const int32_t* words, unsigned count, int type,
                                            unsigned char check_flip = 0) {
  std::vector<unsigned char> b = {0x4C, 0x50, 0x53, 0x50, static_cast<unsigned char>(type), 0,
                                  static_cast<unsigned char>(count & 0xFF),
                                  static_cast<unsigned char>(count >> 8)};
  b.resize(16, 0);
  unsigned sum = count & 0xFF;
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t w = static_cast<uint32_t>(words[i]);
    sum += (w & 0xFF) + ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF) + (w >> 24);
  }
  const unsigned char check = static_cast<unsigned char>(sum) ^ check_flip;
  b[13] = check;
  uint32_t state = check + 0x3C6EF372u;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t w = static_cast<uint32_t>(words[i]);
    if (type == 4) {
      w ^= state + (state >> 11);
      state = state * 1664525u + 1013904223u;
    }
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(w >> (8 * k)));
  }
  return b;
}

inline std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline int Prepare(void* work, int block, int rate, int mode) {
  int rc = tremalo_init(work, block);
  if (rc != 0) return rc;
  tremalo_param p{rate, 0x7FFF, 0x7FFF, 0, mode};
  return tremalo_set(work, &p);
}

inline std::vector<int16_t> RunBlocks(void* work, const std::vector<int16_t>& in, int block) {
  std::vector<int16_t> out(in.size());
  for (size_t pos = 0; pos + 2 * block <= in.size(); pos += 2 * block)
    if (tremalo_proc_16(work, in.data() + pos, out.data() + pos) != 0) return {};
  return out;
}

}  // namespace tremalo_test
