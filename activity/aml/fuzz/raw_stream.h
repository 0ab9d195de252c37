// A raw sample stream: arbitrary sensor values and time stamps (NaN, infinities, huge
// values, backward and repeated times) read straight from the bytes, through the
// resampler and the library interface, with mode, latency and reset calls mixed in;
// every answer is checked against its documented range (abort otherwise). The long
// streams of fuzz/replay/ run through it as a test.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "activity/aml/am_intrfc.h"
#include "activity/aml/am_resamp.h"

namespace aml_fuzz {


struct Reader {
  const std::uint8_t* p;
  size_t n;
  bool take(void* out, size_t k) {
    if (n < k) return false;
    std::memcpy(out, p, k);
    p += k;
    n -= k;
    return true;
  }
};

inline void Check(bool ok) {
  if (!ok) std::abort();
}


inline void RunRawStream(const std::uint8_t* data, size_t size) {
  Reader in{data, size};
  std::uint8_t head[2];
  if (!in.take(head, 2)) return;
  const float rates[] = {0.0f, 8.0f, 16.0f, 20.0f, 32.0f, 40.0f, 50.0f, NAN};
  aml::amResamp resamp;
  if (resamp.Initialize(4, rates[head[0] % 8]) != 0) return;
  aml::amIntrfc* lib = nullptr;
  if (aml::amIntrfc::createIntrfc(&lib) != 0) return;
  lib->setSampRate(16.0f);
  lib->setRcgTimeWd(static_cast<float>(head[1] % 70));

  double t = 100.0, last = -1.0;
  for (;;) {
    std::uint8_t op;
    float v[8];
    if (!in.take(&op, 1) || !in.take(v, sizeof(v))) break;
    if (op == 0xF0) {
      aml::_amAlzMode m;
      for (int p = 0; p < 21; ++p) m.mode[p] = static_cast<int>(v[p % 8]) % 4;
      Check(lib->setAlzMode(&m) == 0);
      continue;
    }
    if (op == 0xF1) {
      aml::_amAlzMode m;
      for (int p = 0; p < 21; ++p) m.mode[p] = (static_cast<unsigned>(p) * 7 + op) % 3;
      Check(lib->setAlzModeWd(&m) == 0);
      continue;
    }
    if (op == 0xF2) {
      const int rc = lib->setRcgTimeWd(v[0]);
      Check(rc == 0 || rc == 3);
      continue;
    }
    // The time step: a small positive step mostly, anything when the op says so.
    t += (op & 0x80) ? static_cast<double>(v[0]) : 0.001 * (op & 0x7F);
    const float sample[4] = {v[1], v[2], v[3], v[7]};
    Check(resamp.PushSampData(sample, t) == 0);
    float out[4];
    double to = 0;
    int rc;
    while ((rc = resamp.PopSampData(out, to)) == 0) {
      if (last >= 0.0 && (to - last >= 0.5 || to - last <= 0.0)) {
        lib->resetData();
        lib->skipData(to);
      }
      last = to;
      const float gyro[3] = {v[4], v[5], v[6]};
      rc = lib->pushSampData(out, gyro, &out[3], to);
      Check(rc == 0 || rc == 3);
    }
    Check(rc == -11 && to == 0.0);
    aml::_amRcgStat st;
    Check(lib->getRcgStat(&st) == 0);
    for (int s : st.stat) Check(s >= 0 && s <= 2);
    Check(lib->getRcgStatWd(&st) == 0);
    for (int p = 0; p < 16; ++p) Check(st.stat[p] >= 0 && st.stat[p] <= 2);
    int steps = 0;
    float f = 0;
    Check(lib->getWalkStep(&steps) == 0 && lib->getWalkFreq(&f) == 0);
    float feat = 0;
    Check(lib->dumpFeatVec(&feat, op) == 0);
  }
  delete lib;
}

}  // namespace aml_fuzz
