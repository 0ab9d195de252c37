// Argument checks, buffer sizes, in-place use and relocation of the spec structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fft_test_support.h"

namespace {

using fft_test::AlignedWords;
using fft_test::MakeSpec;

// Orders 1 to 12 are accepted (the reference tests build specs for all of them), so the loop
// probes both edges (0 and 13) and values far outside (−1 and 31).
TEST(FftInterface, BufferSizeFitsTremaloReservationAndRejectsBadOrders) {
  OMX_INT size = -1;
  ASSERT_EQ(omxSP_FFTGetBufSize_R_S32(10, &size), OMX_Sts_NoErr);
  EXPECT_GT(size, 0);
  // The order-10 spec must be no larger than 13392 bytes, so a fixed reservation of that size can
  // hold it.
  EXPECT_LE(size, 13392);
  for (int order : {0, -1, 13, 31}) {
    EXPECT_EQ(omxSP_FFTGetBufSize_R_S32(order, &size), OMX_Sts_BadArgErr) << order;
  }
  EXPECT_EQ(omxSP_FFTGetBufSize_R_S32(10, nullptr), OMX_Sts_BadArgErr);
  // A valid, aligned spec area, so the two Init failures below can come only from the order and
  // the null pointer.
  alignas(32) unsigned char spec[16384];
  EXPECT_EQ(omxSP_FFTInit_R_S32(nullptr, 10), OMX_Sts_BadArgErr);
  EXPECT_EQ(omxSP_FFTInit_R_S32(spec, 0), OMX_Sts_BadArgErr);
  EXPECT_EQ(omxSP_FFTInit_R_S32(spec, 13), OMX_Sts_BadArgErr);
}

TEST(FftInterface, RefusesBadArgumentsAndLeavesOutputUntouched) {
  auto spec = MakeSpec(6);
  // Order 6 means 64 points; the 8 spare words keep the offset pointers src + 1 and dst + 4 inside
  // their buffers.
  AlignedWords src(64 + 8), dst(64 + 8);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<int32_t>(i * 1000);
    // A recognisable fill: any write by a rejected call would change it, and the last loop checks
    // every word.
    dst[i] = 0x5A5A5A5A;
  }
  // Zeroed memory that never went through omxSP_FFTInit_R_S32 must be refused as a spec.
  alignas(32) unsigned char garbage[4096] = {};
  struct Case {
    const char* what;
    const int32_t* in;
    int32_t* out;
    const void* spec;
    // The cases below need a valid scale factor to lie in 0 to 32. dst + 4 sits 16 bytes past a
    // 32-byte boundary, so rejecting it means the destination must be 32-byte aligned.
    int sf;
  } cases[] = {
      {"null source", nullptr, dst.get(), spec.get(), 0},
      {"null destination", src.get(), nullptr, spec.get(), 0},
      {"null spec", src.get(), dst.get(), nullptr, 0},
      {"uninitialised spec", src.get(), dst.get(), garbage, 0},
      {"misaligned source", src.get() + 1, dst.get(), spec.get(), 0},
      {"misaligned destination", src.get(), dst.get() + 4, spec.get(), 0},
      {"negative scale", src.get(), dst.get(), spec.get(), -1},
      {"scale above 32", src.get(), dst.get(), spec.get(), 33},
  };
  for (const Case& c : cases) {
    // Each case is tried in both directions, so forward and inverse keep the same argument rules.
    EXPECT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(c.in, c.out, c.spec, c.sf), OMX_Sts_BadArgErr) << c.what;
    EXPECT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(c.in, c.out, c.spec, c.sf), OMX_Sts_BadArgErr) << c.what;
  }
  // This check runs only after all 16 rejected calls (8 cases in two directions), so it catches a
  // write by any of them.
  for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0x5A5A5A5A) << i;
}

TEST(FftInterface, SpecStructureStillWorksAfterBeingCopied) {
  // The structure holds offsets, so a copy in another place (a moved work area) works.
  auto spec = MakeSpec(10);
  OMX_INT size = 0;
  omxSP_FFTGetBufSize_R_S32(10, &size);
  // size is in bytes. size / 4 words rounds down, and the 8 extra words cover the remainder.
  AlignedWords moved(static_cast<size_t>(size) / 4 + 8);
  std::memcpy(moved.get(), spec.get(), static_cast<size_t>(size));
  std::memset(spec.get(), 0, static_cast<size_t>(size));

  auto x = fft_test::RandomWords(1024, 1 << 20, 3);
  AlignedWords src(1024), dst(1026);
  std::copy(x.begin(), x.end(), src.get());
  // The input lies in [−2^20, 2^20) and there are 1024 points, so no bin can exceed 2^30 and sf 0
  // cannot saturate.
  ASSERT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), dst.get(), moved.get(), 0), OMX_Sts_NoErr);
  const auto ref = fft_test::ReferenceForward(x, 0);
  const double tol = fft_test::Tolerance(ref);
  for (size_t i = 0; i < 1026; ++i) ASSERT_NEAR(dst[i], ref[i], tol) << i;
  EXPECT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), dst.get(), spec.get(), 0), OMX_Sts_BadArgErr);
}

TEST(FftInterface, InPlaceGivesTheSameResult) {
  auto spec = MakeSpec(8);
  auto x = fft_test::RandomWords(256, 1 << 28, 11);
  AlignedWords src(258), out(258), inplace(258);
  std::copy(x.begin(), x.end(), src.get());
  std::copy(x.begin(), x.end(), inplace.get());
  ASSERT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(src.get(), out.get(), spec.get(), 2), OMX_Sts_NoErr);
  // In place must give exactly the same words as out of place, not just agree within a tolerance.
  ASSERT_EQ(omxSP_FFTFwd_RToCCS_S32_Sfs(inplace.get(), inplace.get(), spec.get(), 2), OMX_Sts_NoErr);
  for (size_t i = 0; i < 258; ++i) ASSERT_EQ(out[i], inplace[i]) << i;
  // Inverse in place, and the source of an out-of-place inverse is left as it was.
  AlignedWords copy(258), back(256);
  // copy keeps the spectrum twice over: it shows that the out-of-place inverse left its source
  // alone, and it feeds the in-place inverse below.
  std::copy(out.get(), out.get() + 258, copy.get());
  ASSERT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(out.get(), back.get(), spec.get(), 0), OMX_Sts_NoErr);
  for (size_t i = 0; i < 258; ++i) ASSERT_EQ(out[i], copy[i]) << i;
  // copy still holds the forward spectrum, so the in-place inverse must give exactly the words of
  // the out-of-place run in back.
  ASSERT_EQ(omxSP_FFTInv_CCSToR_S32_Sfs(copy.get(), copy.get(), spec.get(), 0), OMX_Sts_NoErr);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(copy[i], back[i]) << i;
}

}  // namespace
