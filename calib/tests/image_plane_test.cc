/*
 * Tests 8-bit and float image planes that either own a buffer or view another plane or an external
 * buffer, multi-plane pictures whose chroma planes follow a format's divisors, and PGM and PPM
 * writers. Every call returns 0 on success or a named error code, and a failed call is expected to
 * leave the existing state unchanged. ScopedAllocationFailure forces allocations to fail so that
 * the cleanup after a failed init can be checked.
 */
#include "calib/image_plane.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/alloc.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Pixel (x, y) becomes 10 y + x, so a value read back names its source, e.g. 43 is row 4, column
// 3.
void FillRamp(ImagePlane& p) {
  for (int y = 0; y < p.iHeight; ++y)
    for (int x = 0; x < p.iWidth; ++x) p.Row(y)[x] = static_cast<unsigned char>(10 * y + x);
}

TEST(ImagePlane, OwningPlaneRoundsStrideAndRefusesSecondInit) {
  ImagePlane p;
  ASSERT_EQ(p.iInit(17, 4), 0);
  // The stride is rounded up from the width: 17 becomes 32.
  EXPECT_EQ(p.iStride, 32);
  EXPECT_TRUE(p.bOwnBuffer);
  const unsigned char* first = p.pConstBuffer;
  // A second init on an initialised plane is refused and keeps the first buffer.
  EXPECT_EQ(p.iInit(8, 8), kPlaneBadInit);
  EXPECT_EQ(p.pConstBuffer, first);
  // The visible size may grow up to the stride and the allocated height, but not past them.
  EXPECT_EQ(p.iResetPicSize(32, 4), 0);
  EXPECT_EQ(p.iResetPicSize(33, 4), kPlaneBadValue);
  EXPECT_EQ(p.iResetPicSize(32, 5), kPlaneBadValue);
  // Fill values must lie in 0 to 255.
  EXPECT_EQ(p.iResetPxlVal(256), kPlaneBadValue);
  EXPECT_EQ(p.iResetPxlVal(-1), kPlaneBadValue);
  EXPECT_EQ(p.iResetPxlVal(255), 0);
  // After widening to 32, the fill reaches the last column of the last row.
  EXPECT_EQ(p.Row(3)[31], 255);
  EXPECT_EQ(p.iResetPxlVal(0), 0);
  EXPECT_EQ(p.Row(0)[0], 0);
  EXPECT_EQ(p.iInit(0, 3), kPlaneBadInit);
  {
    ImagePlane q;
    // Inside this scope allocation fails, so init must report failure and leave the plane without
    // a buffer and with width -1.
    platform::ScopedAllocationFailure no_memory(0);
    EXPECT_EQ(q.iInit(4, 4), kPlaneBadInit);
    EXPECT_EQ(q.pConstBuffer, nullptr);
    EXPECT_EQ(q.iWidth, -1);
  }
}

TEST(ImagePlane, EnlargingAnOffsetPlaneStaysInsideItsBuffer) {
  std::vector<unsigned char> buffer(10 * 6);
  ImagePlane p;
  // A 4 x 3 plane at column 5, row 2 of a 10-wide, 6-row external buffer.
  ASSERT_EQ(p.iInit(4, 3, buffer.data(), 10, 6, 5, 2), 0);
  // 5 x 4 from (5, 2) covers columns 5 to 9 and rows 2 to 5, the last of each.
  EXPECT_EQ(p.iResetPicSize(5, 4), 0);        // reaches the last column and row
  EXPECT_EQ(p.iResetPicSize(6, 4), kPlaneBadValue);  // would pass the row end
  EXPECT_EQ(p.iResetPicSize(5, 5), kPlaneBadValue);  // would pass the last row
  ImagePlane view;
  // A 2 x 2 view at (1, 1) of p shares p's stride, but its bound is p's visible size, not p's
  // buffer.
  ASSERT_EQ(view.iInit(2, 2, &p, 1, 1), 0);
  EXPECT_EQ(view.iBufHeight, 4);  // the source's visible height, not its buffer's 6 rows
  EXPECT_EQ(view.iStride, 10);
  // From (1, 1), 4 x 3 ends exactly at p's 5 x 4 edge; 5 wide would pass it.
  EXPECT_EQ(view.iResetPicSize(4, 3), 0);
  EXPECT_EQ(view.iResetPicSize(5, 3), kPlaneBadValue);
  EXPECT_EQ(p.iInit(4, 3, buffer.data(), 10, 6, 7, 2), kPlaneBadInit);
}

TEST(ImagePlane, ViewsAndOffsetCopy) {
  ImagePlane src;
  ASSERT_EQ(src.iInit(6, 5), 0);
  FillRamp(src);
  ImagePlane ro;
  // A view of a const source is read-only: pPixel stays null and pixels are read through ConstRow.
  // 12 is source row 1, column 2.
  ASSERT_EQ(ro.iInit(3, 2, static_cast<const ImagePlane*>(&src), 2, 1), 0);
  EXPECT_EQ(ro.pPixel, nullptr);
  EXPECT_EQ(ro.ConstRow(0)[0], 12);
  EXPECT_EQ(ro.iBufHeight, 5);
  EXPECT_EQ(ro.iInit(5, 2, static_cast<const ImagePlane*>(&src), 2, 1), kPlaneBadInit);
  ImagePlane rw;
  // A writable view at (4, 3) writes through, so its (1, 1) is the source's row 4, column 5.
  ASSERT_EQ(rw.iInit(2, 2, &src, 4, 3), 0);
  rw.Row(1)[1] = 200;
  EXPECT_EQ(src.ConstRow(4)[5], 200);
  EXPECT_EQ(ro.iResetPxlVal(3), 0);  // a read-only view has nothing to fill

  ImagePlane dst;
  ASSERT_EQ(dst.iInit(6, 5), 0);
  ASSERT_EQ(dst.iResetPxlVal(0), 0);
  ASSERT_EQ(dst.iCopyPixel(&src, -2, 3), 0);
  // dst (2, 0) takes src (0, 3); the block is 4 wide and 2 high.
  EXPECT_EQ(dst.ConstRow(0)[2], 30);
  // dst row 1, column 5 takes src row 4, column 3, the last pixel of the block.
  EXPECT_EQ(dst.ConstRow(1)[5], 43);
  EXPECT_EQ(dst.ConstRow(0)[1], 0);
  EXPECT_EQ(dst.ConstRow(2)[2], 0);
  // An offset equal to the width gives an empty overlap and succeeds. One more is refused.
  EXPECT_EQ(dst.iCopyPixel(&src, 6, 0), 0);  // an empty overlap copies nothing
  EXPECT_EQ(dst.iCopyPixel(&src, 7, 0), kPlaneBadCopy);
  // The long form takes the source position, the destination position, then width and height. A
  // zero-sized block succeeds.
  EXPECT_EQ(dst.iCopyPixel(&src, 0, 0, 0, 0, 0, 0), 0);
  // Source column 1 plus width 6 passes the 6-wide source.
  EXPECT_EQ(dst.iCopyPixel(&src, 1, 0, 0, 0, 6, 1), kPlaneBadCopy);
}

TEST(ImagePlane, PaddingRepeatsEdges) {
  ImagePlane p;
  ASSERT_EQ(p.iInit(8, 5), 0);
  ASSERT_EQ(p.iResetPxlVal(0), 0);
  for (int y = 1; y <= 3; ++y)
    for (int x = 2; x <= 5; ++x) p.Row(y)[x] = static_cast<unsigned char>(10 * y + x);
  // The block at x 2, y 1, 4 wide and 3 high, is kept, and its edge pixels are copied outward to
  // fill the rest.
  ASSERT_EQ(p.iPadding(2, 1, 4, 3), 0);
  const unsigned char want[5][8] = {
      {12, 12, 12, 13, 14, 15, 15, 15}, {12, 12, 12, 13, 14, 15, 15, 15},
      {22, 22, 22, 23, 24, 25, 25, 25}, {32, 32, 32, 33, 34, 35, 35, 35},
      {32, 32, 32, 33, 34, 35, 35, 35}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p.ConstRow(y)[x], want[y][x]) << x << "," << y;
  EXPECT_EQ(p.iPadding(3, 1, 4, 3), kPlaneBadPaddingOrFile);

  ImagePlaneFloat f;
  ASSERT_EQ(f.iInit(3, 3), 0);
  ASSERT_EQ(f.iResetPxlVal(0), 0);
  f.Row(1)[1] = 0.25f;
  // Padding from one centre pixel spreads it over the whole 3 x 3 float plane.
  ASSERT_EQ(f.iPadding(1, 1, 1, 1), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(f.ConstRow(y)[x], 0.25f);
}

TEST(ImagePlane, DebugDumpWritesNeutralFiller) {
  const platform_testing::ScopedTempDir temp("image_plane");
  const std::string path = temp.File("plane_dump.raw");
  ImagePlane p;
  ASSERT_EQ(p.iInit(4, 4), 0);
  ASSERT_EQ(p.iResetPxlVal(7), 0);
  ASSERT_EQ(p.iDebugDump(const_cast<char*>(path.c_str()), false), 0);
  std::vector<unsigned char> bytes = ReadFile(path);
  // The 4 x 4 dump is 16 pixel bytes followed by 16 filler bytes.
  ASSERT_EQ(bytes.size(), 16u + 4 + 4 + 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 7);
  // Every filler byte is 128.
  for (size_t i = 16; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 128);

  ImagePlaneFloat f;
  ASSERT_EQ(f.iInit(1, 2), 0);
  ASSERT_EQ(f.iResetPxlVal(0), 0);
  ASSERT_EQ(f.iDebugDump(const_cast<char*>(path.c_str()), false), 0);
  EXPECT_EQ(ReadFile(path).size(), 2 * sizeof(float));  // width 1: no filler
  std::remove(path.c_str());
  EXPECT_EQ(p.iDebugDump(const_cast<char*>("/nonexistent-dir/x.raw"), false), kPlaneBadPaddingOrFile);
  EXPECT_EQ(p.iDebugDump(const_cast<char*>(path.c_str()), true), kPlaneBadPaddingOrFile);
}

TEST(MIPlane, ChromaFormats) {
  struct Case {
    int w, h, format, rc, cw, ch;
  } cases[] = {
      {7, 8, 0, kMIPlaneBadInit, -1, -1}, {8, 8, 0, 0, 4, 4}, {8, 8, 3, 0, 2, 8},
      {8, 6, 1, 0, 4, 6},                 {8, 8, 5, kMIPlaneBadInit, -1, -1},
  };
  for (const Case& c : cases) {
    MIPlane m;
    EXPECT_EQ(m.iInit(c.w, c.h, c.format), c.rc) << c.w << "x" << c.h << " f" << c.format;
    if (c.rc == 0) {
      EXPECT_EQ(m.iGetCrmWidth(), c.cw);
      EXPECT_EQ(m.iGetCrmHeight(), c.ch);
      EXPECT_EQ(m.pGetImagePlane(1)->iWidth, c.cw);
      // Each chroma plane's width follows the format, and a second init is refused.
      EXPECT_EQ(m.iInit(c.w, c.h, c.format), kMIPlaneBadInit);
    }
  }
  MIPlane m;
  {
    platform::ScopedAllocationFailure no_memory(1);
    // Allocation fails inside the init, and pPlane[0] must then be left null.
    EXPECT_EQ(m.iInit(8, 8, 0), kMIPlaneBadInit);
  }
  EXPECT_EQ(m.pPlane[0], nullptr);
}

TEST(MIPlane, PackedCopyAndPpmRoundTrip) {
  MIPlane m;
  // Format 4 takes packed three-byte pixels. The assertions show plane 0 gets the second byte,
  // plane 1 the third and plane 2 the first.
  ASSERT_EQ(m.iInit(2, 1, 4), 0);
  const unsigned char rgb[6] = {10, 20, 30, 40, 50, 60};
  ASSERT_EQ(m.iCopyPixel(rgb, 2, 1), 0);
  EXPECT_EQ(m.pGetConstImagePlane(0)->ConstRow(0)[0], 20);
  EXPECT_EQ(m.pGetConstImagePlane(0)->ConstRow(0)[1], 50);
  EXPECT_EQ(m.pGetConstImagePlane(1)->ConstRow(0)[1], 60);
  EXPECT_EQ(m.pGetConstImagePlane(2)->ConstRow(0)[0], 10);
  const platform_testing::ScopedTempDir temp("image_plane");
  const std::string path = temp.File("mi.ppm");
  // The PPM writer interleaves the planes back into the original byte order after a P6 header.
  ASSERT_EQ(m.iSavePPM(const_cast<char*>(path.c_str())), 0);
  const std::string header = "P6\n2 1\n255\n";
  std::vector<unsigned char> want(header.begin(), header.end());
  want.insert(want.end(), rgb, rgb + 6);
  EXPECT_EQ(ReadFile(path), want);
  std::remove(path.c_str());

  // The width must match the plane, and a YUV 4:2:0 picture (format 0) refuses both the packed
  // copy and the PPM save, which creates no file.
  EXPECT_EQ(m.iCopyPixel(rgb, 3, 1), kMIPlaneBadCopy);
  MIPlane yuv;
  ASSERT_EQ(yuv.iInit(2, 2, 0), 0);
  EXPECT_EQ(yuv.iCopyPixel(rgb, 2, 1), kMIPlaneBadCopy);
  EXPECT_EQ(yuv.iSavePPM(const_cast<char*>(path.c_str())), kPlaneBadPaddingOrFile);
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

TEST(MIPlane, ViewsCopiesAndPaddingFollowTheDivisors) {
  MIPlane src;
  ASSERT_EQ(src.iInit(8, 4, 0), 0);
  ASSERT_EQ(src.iResetPxlVal(1, 2, 3), 0);
  // Chroma (3, 1) of src sits under luma (6, 2) in 4:2:0.
  src.pGetImagePlane(1)->Row(1)[3] = 99;
  MIPlane view;
  // In 4:2:0 an odd x cannot be halved onto the chroma grid, so the view is refused.
  EXPECT_EQ(view.iInit(4, 2, &src, 1, 2), kMIPlaneBadInit);  // odd x in 4:2:0
  ASSERT_EQ(view.iInit(4, 2, &src, 4, 2), 0);
  // The view at luma (4, 2) starts at chroma (2, 1), so src chroma (3, 1) appears at the view's
  // chroma (1, 0).
  EXPECT_EQ(view.pGetConstImagePlane(1)->ConstRow(0)[1], 99);
  MIPlane dst;
  ASSERT_EQ(dst.iInit(8, 4, 0), 0);
  ASSERT_EQ(dst.iResetPxlVal(0, 0, 0), 0);
  ASSERT_EQ(dst.iCopyPixel(&src, 4, 2, 0, 0, 4, 2), 0);
  EXPECT_EQ(dst.pGetConstImagePlane(1)->ConstRow(0)[1], 99);
  // An odd source x is refused for the same reason.
  EXPECT_EQ(dst.iCopyPixel(&src, 1, 0, 0, 0, 2, 2), kMIPlaneBadCopy);
  MIPlane other;
  ASSERT_EQ(other.iInit(8, 4, 2), 0);
  // Pictures of different formats cannot be copied into each other.
  EXPECT_EQ(dst.iCopyPixel(&other, 0, 0), kMIPlaneBadCopy);
  // An odd width does not divide into 4:2:0 chroma.
  EXPECT_EQ(dst.iResetPicSize(7, 4), kMIPlaneBadSize);
  EXPECT_EQ(dst.iPadding(2, 2, 6, 2), kMIPlaneBadPadding);
  EXPECT_EQ(dst.iPadding(2, 0, 4, 4), 0);
}

TEST(SavePackedPictures, HeaderAndBytes) {
  const platform_testing::ScopedTempDir temp("image_plane");
  const std::string path = temp.File("g.pgm");
  const unsigned char gray[6] = {0, 50, 100, 150, 200, 250};
  // save_pgm writes a P5 header with width, height and 255, then the bytes unchanged.
  EXPECT_EQ(save_pgm(gray, 3, 2, path.c_str()), 0);
  const std::string header = "P5\n3 2\n255\n";
  std::vector<unsigned char> want(header.begin(), header.end());
  want.insert(want.end(), gray, gray + 6);
  EXPECT_EQ(ReadFile(path), want);
  std::remove(path.c_str());
  // An unwritable path gives a non-zero result.
  EXPECT_NE(save_ppm(gray, 1, 2, "/nonexistent-dir/x.ppm"), 0);
}

}  // namespace
