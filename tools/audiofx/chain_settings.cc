#include "chain_settings.h"

#include <cmath>

namespace audiofx_tools {
namespace {

struct GainRow {
  int gorvel_input_db;
  int offset_db;
  int shift;
};
// Columns 0, 2 and 3 of the controller's volume table (gorvel input gain, alc threshold
// offset and alc gain shift).
const GainRow kRows[4] = {{0, 0, 0}, {-15, -17, 3}, {-15, -17, 3}, {-12, -12, 3}};

// Volume in dB (ln(volume / 4096) / 0.1151...), minus infinity at 0.
double VolumeDb(unsigned volume) {
  return volume == 0 ? -INFINITY : std::log(volume / 4096.0) / 0.11512925464970229;
}

}  // namespace

int16_t AmpCoef(double db, int shift) {
  const double v = std::pow(10.0, db / 20.0) / std::ldexp(1.0, shift) * 32767.0;
  if (!(v < 32767.0)) return 32767;
  return static_cast<int16_t>(std::trunc(v));
}

int16_t AlcCoef(double db) {
  const double v = std::log(std::pow(10.0, db / 20.0)) * 0.125 * 32768.0;
  if (!std::isfinite(v) || v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::trunc(v));
}

bool AlcParamForVolume(int rate, unsigned volume, AlcRow row, alc_param* out) {
  if (volume > 4096) return false;
  alc_param p{};
  p.samplingRate = rate;
  if (rate == 44100) {
    p.attack = 0x6B231A90;
    p.release = 0x7FFF67D3;
    p.delaySamples = 22;
  } else if (rate == 48000 || rate == 96000) {
    p.attack = 0x67D2EC9B;
    p.release = 0x7FFF7430;
    p.delaySamples = rate == 48000 ? 24 : 48;
  } else {
    return false;
  }
  const GainRow& r = kRows[static_cast<int>(row)];
  const double x = VolumeDb(volume) - r.offset_db;
  p.gainShift = static_cast<int16_t>(r.shift);
  p.gain = volume == 0 ? 0 : AmpCoef(x, r.shift);
  const double a = x > 0 ? -x : 0;
  p.limit = AlcCoef(a);
  p.lowerThreshold = -32768;
  *out = p;
  return true;
}

bool GorvelParamForVolume(int rate, unsigned volume, AlcRow row, bool a2dp, gorvel_param* out) {
  alc_param alc{};
  if (!AlcParamForVolume(rate, volume, row, &alc)) return false;
  const GainRow& r = kRows[static_cast<int>(row)];
  const double x = VolumeDb(volume) - r.offset_db;
  const double a = x > 0 ? -x : 0;
  gorvel_param p{};
  p.samplingRate = rate;
  p.inputGain = AmpCoef(r.gorvel_input_db, 0);
  p.outputGain = AmpCoef(0, 0);
  p.outputShift = 0;
  p.attack = alc.attack;
  p.release = alc.release;
  const int16_t limit = a2dp ? 0 : AlcCoef(a * 41 / 17);
  for (int16_t& l : p.bandLimit) l = limit;
  p.bandLimiterFlag = 1;
  *out = p;
  return true;
}

}  // namespace audiofx_tools
