// The analyser's debug pictures read back by ImageMagick: out_<n>.ppm equals the
// input photo for word and byte orders, top-down and bottom-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "photometa/tests/analysis_pictures.h"
#include "photometa/ybr_api.h"

namespace {

// Runs ImageMagick's convert on the file and collects its raw 8-bit RGB output, three bytes per
// pixel, top row first. The path is wrapped in single quotes inside a shell command. If the pipe
// cannot be opened, the result is an empty vector, which never equals a non-empty photo, so the
// test fails instead of crashing.
std::vector<uint8_t> MagickRgb(const std::string& path) {
  const std::string command = "convert '" + path + "' -depth 8 rgb:-";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<uint8_t> out;
  if (pipe == nullptr) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

TEST(YbrDebugOracle, InputPicturesReadByImageMagickEqualThePhoto) {
  // A per-process directory keeps concurrent runs from overwriting each other's out_<n>.ppm files.
  const std::string dir = std::string(PROJECT_BINARY_ROOT) + "/photometa/ybr_debug_oracle_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  const std::string config = dir + "/ybr.conf";
  // Turns on only SaveInputImage, so each analysis writes just out_<n>.ppm into dir.
  std::ofstream(config) << "{Glimmet}\n[Log]\nUsePrintf=\"false\"\n[Debug]\nSaveInputImage=\"true\"\nSaveInputImageDir=\""
                        << dir << "\"\n";
  ASSERT_EQ(YbrInitializeGlimmet(config.c_str()), 0);
  analysis_test::Rgb p = analysis_test::Scene(123, 77);
  // Order 7 is passed through pBufInt32 with a Convert argument of 8. The other orders go through
  // pBuf with 1. Each order is tried top-down and bottom-up.
  for (int order : {7, 1, 2, 4, 6}) {
    for (bool bottomUp : {false, true}) {
      SCOPED_TRACE("order " + std::to_string(order) + (bottomUp ? " bottom-up" : ""));
      const analysis_test::Converted c = analysis_test::Convert(p, order, order == 7 ? 8 : 1, bottomUp);
      uint8_t* top = const_cast<uint8_t*>(c.image.pBuf);
      const _ybr_image_t image = {order == 7 ? nullptr : top, order == 7 ? reinterpret_cast<uint32_t*>(top) : nullptr,
                                  123, 77, c.image.pitch, order};
      // The count is read before the call because YbrAnalyzePhoto names the picture with the
      // current count and only then increments it.
      const uint32_t n = YbrDebugPictureCount();
      _ybr_photo_meta_t meta = {0, nullptr};
      ASSERT_EQ(YbrAnalyzePhoto(&image, 0, nullptr, &meta), 0);
      YbrDisposePhotoMeta(&meta);
      // Whatever the input layout, the saved picture must decode to exactly the scene's RGB bytes.
      EXPECT_TRUE(MagickRgb(dir + "/out_" + std::to_string(n) + ".ppm") == p.pixels);
    }
  }
  YbrFinalizeGlimmet();
}

}  // namespace
