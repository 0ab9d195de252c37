// The alc, gorvel and hxv gain words as the effect controller derives them from the host
// volume and the enabled effects, from the controller's own gain table, rate table and dB
// conversions, for the tools and tests that drive the blocks the way the chain does.
#pragma once

#include <cstdint>

#include "audiofx/alc/alc.h"
#include "audiofx/gorvel/gorvel.h"

namespace audiofx_tools {

// Rows of the controller's volume table: 0 alc only or nothing else matched; 1 headphones
// or A2DP (hxv mode not 4); 2 the same with hxv mode 4; 3 speaker.
enum class AlcRow { kPlain = 0, kHeadphone = 1, kHeadphoneHxvOff = 2, kSpeaker = 3 };

// 10^(dB/20) / 2^shift * 32767, truncated toward zero.
int16_t AmpCoef(double db, int shift);
// ln(10^(dB/20)) / 8 * 32768, truncated toward zero (Q12 nepers).
int16_t AlcCoef(double db);

// The alc record for `rate` (44100, 48000 or 96000) at host volume `volume` (0..4096,
// 4096 = unity). Returns false for an unsupported rate or a volume above 4096.
bool AlcParamForVolume(int rate, unsigned volume, AlcRow row, alc_param* out);

// The gorvel words the controller's volume step writes beside the alc record: input gain
// (column 0 of the row), output gain 32767 with shift 0, and the six band limits
// (calculateAlcCoef of 41/17 of the alc's headroom; 0, full scale, on A2DP outputs), with
// the rate's attack and release. Band levels and separation are 0 and the band limiter
// flag is 1, as the controller starts. False for an unsupported rate or a volume above 4096.
bool GorvelParamForVolume(int rate, unsigned volume, AlcRow row, bool a2dp, gorvel_param* out);

// hxv's second (output) gain word of a row.
int16_t HxvSecondGain(AlcRow row);

}  // namespace audiofx_tools
