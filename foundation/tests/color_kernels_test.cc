// The NEON grey kernel (through SIMDe on x86) against the portable one, bit for bit.
#include <cstring>
#include <random>
#include <vector>

#include "cpu-features.h"
#include "foundation/ksm_color.h"
#include "foundation/ksm_color_kernels.h"
#include "gtest/gtest.h"

namespace ksm_generic {
int GrayRowNeon(int order, const uint8_t* src, uint8_t* dst, int width);
}

namespace {

// Converts `src` to grey with the kernels of the forced processor.
std::vector<uint8_t> GreyWith(PlatformCpuForce cpu, const _ksm_Image* src) {
  platform_cpuForce(cpu);
  EXPECT_EQ(ksm::SelectColorKernels(), cpu == PLATFORM_CPU_ARM_NEON);
  // Exactly sized storage, so that a kernel writing past the row is caught under ASan.
  std::vector<uint8_t> out(static_cast<size_t>(src->width) * src->height, 0xEE);
  _ksm_Image* dst = KsiuCreateAttatchData(out.data(), src->width, src->height, src->width, KSM_ORDER_GRAY);
  EXPECT_EQ(KsiuConvertColorSpace(src, dst), KSM_RESULT_OK);
  KsiuDispose(&dst);
  return out;
}

class ColorKernels : public ::testing::Test {
 protected:
  void TearDown() override {
    platform_cpuForce(PLATFORM_CPU_HOST);
    ksm::SelectColorKernels();
  }
};

// Every RGB-family order, every row length 1..67 (whole 16-pixel blocks and every
// tail), rows packed tightly in exactly sized storage.
TEST_F(ColorKernels, GreyRowsOfEveryLengthMatchPortable) {
  std::mt19937 rng(7);
  for (int order = KSM_ORDER_RGB; order <= KSM_ORDER_ABGR; ++order) {
    const int bpp = KsiuBytesPerPixel(order);
    for (int w = 1; w <= 67; ++w) {
      const int h = 3;
      std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * bpp);
      for (auto& v : pixels) v = static_cast<uint8_t>(rng());
      if (w == 67) std::memset(pixels.data(), 255, static_cast<size_t>(w) * bpp);  // largest sums
      _ksm_Image* src = KsiuCreateAttatchData(pixels.data(), w, h, w * bpp, static_cast<_ksm_PixelOrder>(order));
      ASSERT_NE(src, nullptr);
      const auto neon = GreyWith(PLATFORM_CPU_ARM_NEON, src);
      const auto portable = GreyWith(PLATFORM_CPU_ARM_PORTABLE, src);
      EXPECT_EQ(neon, portable) << "order " << order << " width " << w;
      KsiuDispose(&src);
    }
  }
}

// The row kernel itself takes whole blocks only and leaves the tail to its caller.
TEST_F(ColorKernels, NeonRowTakesWholeBlocksOnly) {
  std::vector<uint8_t> row(67 * 4, 100), out(67, 0xEE);
  for (int w : {0, 1, 15, 16, 17, 31, 32, 67}) {
    std::fill(out.begin(), out.end(), 0xEE);
    const int done = ksm::GrayRowNeon(KSM_ORDER_RGB, row.data(), out.data(), w);
    EXPECT_EQ(done, w / 16 * 16);
    for (int x = done; x < 67; ++x) EXPECT_EQ(out[static_cast<size_t>(x)], 0xEE) << x;
  }
}

// The loads that ARM runs (vld3q/vld4q through SIMDe here; this host's build of the
// kernel shuffles bytes itself) give the same rows, every length 1..67.
TEST_F(ColorKernels, GenericNeonLoadsMatchPortable) {
  std::mt19937 rng(11);
  for (int order = KSM_ORDER_RGB; order <= KSM_ORDER_ABGR; ++order) {
    const int bpp = KsiuBytesPerPixel(order);
    int r, g, b, a;
    KsiuGetRgbOffset(static_cast<_ksm_PixelOrder>(order), r, g, b, a);
    for (int w = 1; w <= 67; ++w) {
      std::vector<uint8_t> row(static_cast<size_t>(w) * bpp), out(static_cast<size_t>(w), 0xEE);
      for (auto& v : row) v = static_cast<uint8_t>(rng());
      const int done = ksm_generic::GrayRowNeon(order, row.data(), out.data(), w);
      ASSERT_EQ(done, w / 16 * 16);
      for (int x = 0; x < done; ++x) {
        const uint8_t* p = &row[static_cast<size_t>(x * bpp)];
        int expected = -1;
        KsiuRgb2Gray(p[r], p[g], p[b], expected);
        ASSERT_EQ(out[static_cast<size_t>(x)], expected) << "order " << order << " width " << w << " x " << x;
      }
      for (int x = done; x < w; ++x) EXPECT_EQ(out[static_cast<size_t>(x)], 0xEE);
    }
  }
}

// A whole image with padded rows, random bytes and both extremes in every channel.
TEST_F(ColorKernels, GreyWholeImageMatchesPortable) {
  const int w = 641, h = 97;
  for (int order = KSM_ORDER_RGB; order <= KSM_ORDER_ABGR; ++order) {
    const int bpp = KsiuBytesPerPixel(order), stride = w * bpp + 5;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
    std::mt19937 rng(static_cast<unsigned>(order));
    for (auto& v : pixels) v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
    _ksm_Image* src = KsiuCreateAttatchData(pixels.data(), w, h, stride, static_cast<_ksm_PixelOrder>(order));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(GreyWith(PLATFORM_CPU_ARM_NEON, src), GreyWith(PLATFORM_CPU_ARM_PORTABLE, src)) << order;
    KsiuDispose(&src);
  }
}

}  // namespace
