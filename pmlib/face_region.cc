/*
 * Sets up and releases FaceRegion records: FormatFaceRegion writes the default field values,
 * CreateFaceRegion applies it and then allocates the attribute, part and feature arrays, and
 * ReleaseFaceRegionArray frees those arrays for each region before freeing the region storage. The
 * arrays come from platform::NewArray and are released with delete[] in FreeArrays, which also
 * nulls the pointers, so a repeated release deletes only null pointers.
 */
#include "pmlib/face_region.h"

#include <cstring>

#include "platform/alloc.h"

namespace {

void FreeArrays(FaceRegion* region) {
  delete[] region->parts;
  delete[] region->attributes;
  delete[] region->feature;
  region->parts = nullptr;
  region->attributes = nullptr;
  region->feature = nullptr;
}

}  // namespace

extern "C" void FormatFaceRegion(FaceRegion* region) {
  if (region == nullptr) return;
  // Zeroing first leaves every field not set below at zero, including the array pointers and
  // counts.
  std::memset(region, 0, sizeof(*region));
  for (int i = 0; i < 4; ++i) region->reservedBox[i] = -1;
  const uint32_t allBits = 0xFFFFFFFFu;
  // memcpy writes all-one bits into the rotation fields whatever their declared type, without a
  // cast.
  std::memcpy(&region->rotation3, &allBits, 4);
  std::memcpy(&region->rotation2, &allBits, 4);
  std::memcpy(&region->rotation1, &allBits, 4);
  region->rightEyeX = region->rightEyeY = -1;
  region->leftEyeX = region->leftEyeY = -1;
  region->rightMouthEndX = region->rightMouthEndY = -1;
  region->leftMouthEndX = region->leftMouthEndY = -1;
  region->kfmSettings.code1 = 3;
  region->kfmSettings.code2 = 3;
  region->kfmSettings.code3 = 4;
  region->ageMin = 255;
  region->ageMax = 255;
}

extern "C" int CreateFaceRegion(uint32_t attributeCount, uint32_t partCount,
                                uint32_t featureSize, FaceRegion* region) {
  // A null region returns 0, the same value as success.
  if (region == nullptr) return 0;
  FormatFaceRegion(region);
  region->attributeCount = attributeCount;
  region->partCount = partCount;
  region->featureSize = featureSize;
  bool ok = true;
  if (attributeCount != 0) {
    region->attributes = platform::NewArray<FaceRegionAttribute>(attributeCount);
    ok = ok && region->attributes != nullptr;
  }
  if (ok && partCount != 0) {
    region->parts = platform::NewArray<FaceRegionPart>(partCount);
    ok = region->parts != nullptr;
  }
  if (ok && featureSize != 0) {
    region->feature = platform::NewArray<uint8_t>(featureSize);
    ok = region->feature != nullptr;
  }
  // Allocation stops at the first failure; arrays already made are freed and nulled, while the
  // three counts keep the requested values.
  if (!ok) {
    FreeArrays(region);
    return 1;
  }
  return 0;
}

extern "C" void ReleaseFaceRegionArray(FaceRegionArray* array) {
  if (array == nullptr || array->regions == nullptr) return;
  // Only the regions pointer is reset afterwards; count keeps its value.
  for (uint32_t i = 0; i < array->count; ++i) FreeArrays(&array->regions[i]);
  delete[] array->regions;
  array->regions = nullptr;
}
