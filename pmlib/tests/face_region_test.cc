/*
 * Tests the packed FaceRegion record. FormatFaceRegion must overwrite every field with its
 * default, and the layout must end in three pointers. CreateFaceRegion fills in zeroed attribute,
 * part and feature arrays, and ReleaseFaceRegionArray frees them and nulls the array. Allocation
 * failures are injected with ScopedAllocationFailure to check that a failed create leaves no
 * arrays behind.
 */
#include "pmlib/face_region.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/alloc.h"

namespace {

// With 4-byte pointers (the 32-bit ARM target) the face record is the 150 bytes that the
// face records of other components expect; on 64-bit hosts its three pointers add 12.
static_assert(sizeof(void*) != 4 || sizeof(FaceRegion) == 150, "a face record is 150 bytes with 4-byte pointers");
// 138 bytes of fields plus three 8-byte pointers gives 162.
static_assert(sizeof(void*) != 8 || sizeof(FaceRegion) == 162, "a face record is 162 bytes with 8-byte pointers");

// Copying the bytes lets all-ones float patterns (NaNs) be compared exactly, which == on floats
// cannot do.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(FaceRegionTest, FormatGivesEveryDefault) {
  FaceRegion r;
  // Filling with 0x5A makes any field that Format skips show up.
  std::memset(&r, 0x5A, sizeof(r));
  FormatFaceRegion(&r);
  // The unary plus turns each packed member into a plain value, because gtest would otherwise bind
  // a reference to a field that may be misaligned.
  EXPECT_EQ(+r.faceTag, 0);
  EXPECT_EQ(r.x | r.y | r.width | r.height, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(+r.reservedBox[i], -1);
  EXPECT_EQ(Bits(r.rotation1), 0xFFFFFFFFu);
  EXPECT_EQ(Bits(r.rotation2), 0xFFFFFFFFu);
  EXPECT_EQ(Bits(r.rotation3), 0xFFFFFFFFu);
  EXPECT_EQ(+r.auxWord, 0u);
  EXPECT_EQ(+r.rightEyeX, -1);
  EXPECT_EQ(+r.leftMouthEndY, -1);
  EXPECT_EQ(+r.orientation, 0);
  // The 16 settings bytes are all 0 except the third (3), eighth (3) and thirteenth (4).
  uint8_t settings[16];
  std::memcpy(settings, &r.kfmSettings, 16);
  for (int i = 0; i < 16; ++i) {
    const uint8_t expected = (i == 2 || i == 7) ? 3 : (i == 12 ? 4 : 0);
    EXPECT_EQ(settings[i], expected) << i;
  }
  EXPECT_EQ(+r.ageMin, 255);
  EXPECT_EQ(+r.ageMax, 255);
  EXPECT_EQ(+r.partCount, 0u);
  EXPECT_EQ(+r.parts, nullptr);
  EXPECT_EQ(+r.attributes, nullptr);
  EXPECT_EQ(+r.feature, nullptr);
  EXPECT_EQ(+r.featureType[0], 0);
  FormatFaceRegion(nullptr);  // does nothing
}

TEST(FaceRegionTest, LayoutIsPackedWithPointersAtTheEnd) {
  // 150 bytes on a 32-bit target: 138 bytes of fields plus three pointers.
  EXPECT_EQ(sizeof(FaceRegion), 138 + 3 * sizeof(void*));
  // These offsets are fixed by the layout that other components share.
  EXPECT_EQ(offsetof(FaceRegion, kfmSettings), 92u);
  EXPECT_EQ(offsetof(FaceRegion, ageMin), 108u);
}

TEST(FaceRegionTest, CreateAllocatesZeroFilledArraysAndReleaseFreesThem) {
  FaceRegionArray array{2, new FaceRegion[2]};
  ASSERT_EQ(CreateFaceRegion(3, 2, 5, &array.regions[0]), 0);
  // Zero sizes leave the array pointers null.
  ASSERT_EQ(CreateFaceRegion(0, 0, 0, &array.regions[1]), 0);
  FaceRegion& a = array.regions[0];
  EXPECT_EQ(+a.attributeCount, 3u);
  EXPECT_EQ(+a.partCount, 2u);
  EXPECT_EQ(+a.featureSize, 5u);
  ASSERT_NE(+a.attributes, nullptr);
  ASSERT_NE(+a.parts, nullptr);
  ASSERT_NE(+a.feature, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.feature[i], 0);
  EXPECT_EQ(+a.attributes[2].score, 0);
  EXPECT_EQ(+array.regions[1].parts, nullptr);
  EXPECT_EQ(+array.regions[1].feature, nullptr);
  ReleaseFaceRegionArray(&array);
  // Release nulls the regions pointer but keeps the count of 2.
  EXPECT_EQ(+array.regions, nullptr);
  EXPECT_EQ(+array.count, 2u);
  ReleaseFaceRegionArray(&array);  // null regions: nothing
  ReleaseFaceRegionArray(nullptr);
  // With a null target, create returns 0.
  EXPECT_EQ(CreateFaceRegion(1, 1, 1, nullptr), 0);
}

TEST(FaceRegionTest, CreateFailureFreesWhatWasMadeAndKeepsCounts) {
  // Failing the first, second or third allocation in turn always returns 1. It leaves all three
  // pointers null and the counts as requested.
  for (long nth = 0; nth < 3; ++nth) {
    FaceRegion r;
    platform::ScopedAllocationFailure fail(nth);
    EXPECT_EQ(CreateFaceRegion(1, 1, 1, &r), 1) << nth;
    EXPECT_EQ(+r.attributes, nullptr);
    EXPECT_EQ(+r.parts, nullptr);
    EXPECT_EQ(+r.feature, nullptr);
    EXPECT_EQ(+r.attributeCount, 1u);
    EXPECT_EQ(+r.partCount, 1u);
    EXPECT_EQ(+r.featureSize, 1u);
  }
}

}  // namespace
