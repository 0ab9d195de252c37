/*
 * Rebuilds the alc and gorvel parameter records and the hxv output gain from the controller's own
 * tables and dB conversions. Host volume is turned into dB and the row's column 2 is subtracted
 * from it. The remainder sets the alc gain and, when it is positive, a negative limit. gorvel
 * reuses the alc record for its rate check, attack and release.
 */
#include "chain_settings.h"

#include <cmath>

#include "audiofx/controller/sw_effect_context.h"

namespace audiofx_tools {
namespace {

// Volume in dB (ln(volume / 4096) / 0.1151...), minus infinity at 0.
double VolumeDb(unsigned volume) {
  // 4096 gives 0 dB and 2048 about -6.02 dB.
  return volume == 0 ? -INFINITY : std::log(volume / 4096.0) / 0.11512925464970229;
}

// The controller's gain-table row.
const int16_t* Row(AlcRow row) { return android::alc_volume_gain_table[static_cast<int>(row)]; }

}  // namespace

int16_t AmpCoef(double db, int shift) { return android::calculateAmpCoef(db, static_cast<short>(shift)); }

int16_t AlcCoef(double db) { return android::calculateAlcCoef(db); }

bool AlcParamForVolume(int rate, unsigned volume, AlcRow row, alc_param* out) {
  if (volume > 4096) return false;
  const int rate_row = android::AlcRateRow(rate);
  if (rate_row < 0) return false;
  alc_param p{};
  p.samplingRate = rate;
  p.attack = android::alc_rate_param_table[rate_row][1];
  p.release = android::alc_rate_param_table[rate_row][2];
  p.delaySamples = static_cast<uint16_t>(android::alc_rate_param_table[rate_row][3]);
  const int16_t* r = Row(row);
  const double x = VolumeDb(volume) - r[2];
  p.gainShift = r[3];
  p.gain = volume == 0 ? 0 : AmpCoef(x, r[3]);
  // Only volume above the row's reference lowers the limit: an x of 3 dB gives an a of -3 dB, and
  // any x at or below 0 gives 0.
  const double a = x > 0 ? -x : 0;
  p.limit = AlcCoef(a);
  p.lowerThreshold = -32768;
  *out = p;
  return true;
}

bool GorvelParamForVolume(int rate, unsigned volume, AlcRow row, bool a2dp, gorvel_param* out) {
  alc_param alc{};
  if (!AlcParamForVolume(rate, volume, row, &alc)) return false;
  const int16_t* r = Row(row);
  const double x = VolumeDb(volume) - r[2];
  const double a = x > 0 ? -x : 0;
  gorvel_param p{};
  p.samplingRate = rate;
  p.inputGain = AmpCoef(r[0], 0);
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

int16_t HxvSecondGain(AlcRow row) { return AmpCoef(Row(row)[1], 0); }

}  // namespace audiofx_tools
