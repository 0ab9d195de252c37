// fxrun: runs one effect block over a stereo WAV file block by block, so that outside
// tools (sox, ffmpeg, numpy) can measure what it does.
//
//   fxrun normalizer [--mode 0|1] in.wav out.wav
//   fxrun alc [--volume 0..4096] [--row 0..3] in.wav out.wav
//   fxrun tremalo [--mode 0..4] [--coef block.bin] in.wav out.wav
//   fxrun gorvel [--levels l0,l1,l2,l3,l4,l5] [--separation 0|-83..-20] [--volume 0..4096]
//                [--row 0..3] in.wav out.wav
//   fxrun vantro in.wav out.wav        (16-bit, up_param of the rate, 320-frame calls)
//   fxrun hxv [--mode 0|1|3|4|9] in.wav out.wav   (unity gains; 16-bit at 44.1/48 kHz, 32-bit at 96 kHz)
//   common: [--block 512|960|1024]
// 16-bit input runs the 16-bit entry, 32-bit input the 32-bit entry.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "block_runner.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fxrun normalizer|alc|tremalo|gorvel|vantro|hxv [--mode N] [--volume V] [--row R] "
               "[--block N] [--coef file] [--levels l0,..,l5] [--separation S] in.wav out.wav\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace audiofx_tools;
  if (argc < 4) return Usage();
  RunOptions options;
  if (!ParseBlock(argv[1], &options.block)) return Usage();
  int i = 2;
  for (; i < argc - 2 && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--mode") options.mode = std::atoi(value);
    else if (key == "--volume") options.volume = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    else if (key == "--row") options.alc_row = static_cast<AlcRow>(std::atoi(value) & 3);
    else if (key == "--block") options.block_frames = std::atoi(value);
    else if (key == "--separation") options.gorvel_separation = std::atoi(value);
    else if (key == "--levels") {
      int l[6];
      if (std::sscanf(value, "%d,%d,%d,%d,%d,%d", &l[0], &l[1], &l[2], &l[3], &l[4], &l[5]) != 6)
        return Usage();
      for (int b = 0; b < 6; ++b) options.gorvel_levels[b] = static_cast<int16_t>(l[b]);
    }
    else if (key == "--coef") {
      std::ifstream f(value, std::ios::binary);
      if (!f) return Usage();
      options.tremalo_coef.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } else {
      return Usage();
    }
  }
  if (argc - i != 2) return Usage();
  Wav in, out;
  std::string error;
  if (!ReadWav(argv[i], &in, &error) || !RunBlockOverWav(options, in, &out, &error) ||
      !WriteWav(argv[i + 1], out, &error)) {
    std::fprintf(stderr, "fxrun: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
