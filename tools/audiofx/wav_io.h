// Minimal RIFF/WAVE reading and writing for the effect tools and tests: PCM 16 or 32 bit
// and IEEE float 32 bit, any channel count. Reading checks every chunk length against the
// file size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiofx_tools {

struct Wav {
  int rate = 0;
  int channels = 0;
  int bits = 16;          // 16 or 32
  bool is_float = false;  // 32-bit IEEE float samples
  // Samples as int32 with the sample in the upper bits (16-bit samples << 16); float
  // samples are held in `floats` instead.
  std::vector<int32_t> samples;
  std::vector<float> floats;
  size_t frames() const {
    return channels == 0 ? 0 : (is_float ? floats.size() : samples.size()) / channels;
  }
};

bool ReadWav(const std::string& path, Wav* wav, std::string* error);
bool WriteWav(const std::string& path, const Wav& wav, std::string* error);

}  // namespace audiofx_tools
