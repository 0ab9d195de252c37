// Runs one effect block over a whole WAV signal block by block, as the chain would:
// the normaliser, the alc limiter, the tremalo or gorvel equaliser or the hxv virtualiser,
// on the 16-bit or 32-bit path; the vantro widener (16-bit only) with the controller's
// up_param record in 320-frame calls.
#pragma once

#include <string>
#include <vector>

#include "chain_settings.h"
#include "wav_io.h"

namespace audiofx_tools {

enum class Block { kNormalizer, kAlc, kTremalo, kGorvel, kVantro, kHxv };

struct RunOptions {
  Block block = Block::kNormalizer;
  int block_frames = 0;  // 0: the chain's choice for the rate and sample width
  int mode = 0;          // normaliser mode, tremalo mode (0-3 slots, 4 bypass), hxv mode (0, 1, 3, 4, 9)
  unsigned volume = 4096;               // alc, gorvel: host volume
  AlcRow alc_row = AlcRow::kHeadphone;  // alc, gorvel: controller's gain row
  int16_t gorvel_levels[6] = {0, 0, 0, 0, 0, 0};  // gorvel: band levels
  int32_t gorvel_separation = 0;                  // gorvel: separation level
  std::vector<unsigned char> tremalo_coef;  // optional coefficient block for slot `mode`
};

bool ParseBlock(const std::string& name, Block* block);

// `in` must be stereo; 16-bit input runs the proc_16 entry, 32-bit input the proc entry.
// The output has the input's format and length (the last partial block is padded with
// silence and cut off again).
bool RunBlockOverWav(const RunOptions& options, const Wav& in, Wav* out, std::string* error);

}  // namespace audiofx_tools
