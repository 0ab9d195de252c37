// A few bytes steer a generated motion stream into the library: each 4-byte record
// picks a gait (still, walking, running, stairs, a lift, a turn, a posture change), its
// length, what happens at its start (nothing, a gap, a time that goes back or repeats,
// a huge jump) and what hostile values it carries (pressures of 0, NaN, infinities or
// huge values; non-finite or huge accelerations and rates), and which of the three
// push forms carries it. At most a minute of 16 Hz samples per input; resets and skips
// on gaps as the activity service makes them. Every answer is checked against its
// documented range.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "activity/aml/fuzz/raw_stream.h"

namespace {

float Hostile(std::uint8_t h, float normal) {
  switch (h % 8) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return 3.0e38f;
    case 4: return 0.0f;
    case 5: return -1.0e20f;
    default: return normal;
  }
}

void CheckAnswers(aml::amIntrfc* lib, int index) {
  using aml_fuzz::Check;
  aml::_amRcgStat st;
  Check(lib->getRcgStat(&st) == 0);
  for (int s : st.stat) Check(s >= 0 && s <= 2);
  Check(lib->getRcgStatWd(&st) == 0);
  for (int p = 0; p < 16; ++p) Check(st.stat[p] >= 0 && st.stat[p] <= 2);
  int steps = 0;
  float f = 0;
  Check(lib->getWalkStep(&steps) == 0 && lib->getWalkFreq(&f) == 0);
  float feat = 0;
  Check(lib->dumpFeatVec(&feat, index) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  aml::amIntrfc* lib = nullptr;
  if (aml::amIntrfc::createIntrfc(&lib) != 0) return 0;
  lib->setSampRate(16.0f);
  lib->setRcgTimeWd(static_cast<float>(data[0] % 70));
  std::uint32_t noise = 0x9E3779B9u ^ data[1];
  auto jitter = [&noise]() {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
  };
  double t = 100.0, last = -1.0;
  float pressure = 1013.0f;
  unsigned samples = 0;
  const unsigned kMaxSamples = 16 * 60;
  for (size_t r = 2; r + 4 <= size && samples < kMaxSamples; r += 4) {
    const std::uint8_t gait = data[r] % 8, length = data[r + 1], event = data[r + 2], hostile = data[r + 3];
    const int form = (gait + (event >> 4)) % 3;  // 0 acc, 1 acc + gyro, 2 all three
    switch (event % 8) {
      case 4: t += 0.7; break;         // a gap
      case 5: t -= 3.0; break;         // back in time
      case 6: t -= 1.0 / 16; break;    // the same time again
      case 7: t += 1.0e6; break;       // a huge jump
      default: break;
    }
    if ((event & 0x08) != 0) lib->resetData();
    const unsigned n = 16u * (1u + length % 8u);
    for (unsigned i = 0; i < n && samples < kMaxSamples; ++i, ++samples) {
      t += 1.0 / 16;
      const double s = i / 16.0;
      float acc[3] = {0.1f + 0.05f * jitter(), -0.1f + 0.05f * jitter(), 9.80665f + 0.05f * jitter()};
      float gyro[3] = {0.01f * jitter(), 0.01f * jitter(), 0.01f * jitter()};
      const float bounce = static_cast<float>(std::sin(2.0 * 3.14159265 * 1.9 * s));
      switch (gait) {
        case 1: acc[2] += 2.5f * bounce; break;                       // walking
        case 2: acc[2] += 8.0f * bounce; acc[0] += 3.0f * bounce; break;  // running
        case 3: acc[2] += 2.5f * bounce; pressure -= 0.002f; break;   // stairs up
        case 4: acc[2] += (s < 3 ? 0.9f : (s > 8 && s < 11 ? -0.9f : 0.f)); pressure += 0.01f; break;
        case 5: gyro[2] += 1.2f; break;                               // a turn
        case 6: {                                                     // a posture change
          const double a = std::min(1.0, s / 2.0) * 1.6;
          acc[0] = static_cast<float>(9.80665 * std::sin(a));
          acc[2] = static_cast<float>(9.80665 * std::cos(a));
          break;
        }
        default: break;
      }
      float atmo = pressure + 0.01f * jitter();
      // Hostile values on some samples of the record.
      if ((hostile & 0x80) != 0 && i % (1u + (hostile & 0x0F)) == 0) {
        atmo = Hostile(hostile >> 4, atmo);
        if ((hostile & 0x40) != 0) acc[i % 3] = Hostile(hostile, acc[i % 3]);
        if ((hostile & 0x20) != 0) gyro[i % 3] = Hostile(hostile >> 1, gyro[i % 3]);
      } else if ((hostile & 0x10) != 0 && i < 20) {
        atmo = 0.0f;  // the barometer has not reported yet
      }
      if (last >= 0.0 && (t - last >= 0.5 || t - last <= 0.0)) {
        lib->resetData();
        lib->skipData(t);
      }
      last = t;
      int rc;
      if (form == 0)
        rc = lib->pushSampData(acc, t);
      else if (form == 1)
        rc = lib->pushSampData(acc, gyro, t);
      else
        rc = lib->pushSampData(acc, gyro, &atmo, t);
      aml_fuzz::Check(rc == 0 || rc == 3);
    }
    CheckAnswers(lib, hostile);
  }
  delete lib;
  return 0;
}
