// KsiuAdjustToExifOrientation against ImageMagick's -auto-orient on a real photo: the
// astronaut picture, cropped to 512x384 so that turns change its shape, written as a
// JPEG and tagged with each Exif orientation by exiftool. Both sides decode the same
// JPEG with ImageMagick, so the pixels must agree exactly.
#include <cstring>
#include <string>

#include "foundation/ksm_image.h"
#include "foundation/tests/oracle/oracle_util.h"
#include "gtest/gtest.h"

namespace {

// A binary PPM (P6, maxval 255) as an RGB image, or null.
_ksm_Image* ReadPpm(const std::string& path) {
  const std::vector<uint8_t> bytes = oracle::ReadFile(path);
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
    return t;
  };
  if (token() != "P6") return nullptr;
  const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  if (token() != "255" || w <= 0 || h <= 0) return nullptr;
  ++pos;  // the single white-space byte before the pixels
  if (bytes.size() - pos < static_cast<size_t>(w) * h * 3) return nullptr;
  return KsiuCreateFromData(bytes.data() + pos, w, h, w * 3, KSM_ORDER_RGB);
}

TEST(ExifOrientationOracle, MatchesImageMagickAutoOrient) {
  oracle::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string base = dir / "upright.jpg";
  ASSERT_TRUE(oracle::Run("/usr/bin/python3 -c \"from skimage import data; import cv2; "
                          "a = data.astronaut()[:384, :512]; "
                          "cv2.imwrite('" + base + "', cv2.cvtColor(a, cv2.COLOR_RGB2BGR), "
                          "[cv2.IMWRITE_JPEG_QUALITY, 90])\""));
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string jpeg = dir / ("o" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(oracle::Run("cp '" + base + "' '" + jpeg + "' && exiftool -q -overwrite_original -n -Orientation=" +
                            std::to_string(o) + " '" + jpeg + "'"));
    const int tagged = std::atoi(oracle::Output("exiftool -n -s3 -Orientation '" + jpeg + "'").c_str());
    ASSERT_EQ(tagged, o);
    const std::string stored = dir / "stored.ppm", upright = dir / "upright.ppm";
    ASSERT_TRUE(oracle::Run("/usr/bin/convert '" + jpeg + "' ppm:'" + stored + "'"));
    ASSERT_TRUE(oracle::Run("/usr/bin/convert '" + jpeg + "' -auto-orient ppm:'" + upright + "'"));

    _ksm_Image* image = ReadPpm(stored);
    _ksm_Image* expected = ReadPpm(upright);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(expected, nullptr);
    ASSERT_EQ(KsiuAdjustToExifOrientation(image, tagged), KSM_RESULT_OK);
    ASSERT_EQ(image->width, expected->width);
    ASSERT_EQ(image->height, expected->height);
    EXPECT_EQ(image->width, o >= 5 ? 384 : 512);
    int64_t differing = 0;
    for (int y = 0; y < image->height; ++y)
      differing += std::memcmp(KsiuGetConstPointer(image, 0, y), KsiuGetConstPointer(expected, 0, y),
                               static_cast<size_t>(image->width) * 3) != 0;
    EXPECT_EQ(differing, 0) << "rows that differ";
    KsiuDispose(&image);
    KsiuDispose(&expected);
  }
}

}  // namespace
