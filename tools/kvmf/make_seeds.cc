// Writes small kvmf files and KFM blocks as fuzz seeds and fixtures:
//   kvmf_make_seeds <kvmf corpus dir> <kfm corpus dir>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "face/kfm_block.h"
#include "kvmf/tests/kvmf_writer.h"

using namespace kvmftest;

// Each fixture is written only while every earlier write succeeded, because `ok && WriteFile(...)`
// skips the rest after the first failure; the exit code is 2 for missing arguments, 1 if any write
// failed and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <kvmf corpus dir> <kfm corpus dir>\n", argv[0]);
    return 2;
  }
  // Both directories are used as prefixes to which "/name" is appended, so they are given without
  // a trailing slash.
  const std::string kvmfDir = argv[1], kfmDir = argv[2];
  KvmfWriter sample;
  WriteSample(&sample);
  bool ok = WriteFile(kvmfDir + "/sample.kvmf", sample.bytes());
  KvmfWriter small;
  Face f;
  f.id = 1;
  f.attributes = {{1, 2}};
  f.label = "v";
  f.feature = {1, 2, 3};
  small.FaceBox(1, 0, {}, {f, f});
  small.IntervalBox(2, 1, {}, {{1, 1, 0, 5, 1}});
  small.IntervalBox(2, 1, {}, {{1, 1, 5, 5, 0x10}});
  ok = ok && WriteFile(kvmfDir + "/small.kvmf", small.bytes());
  KvmfWriter images;
  Image im;
  im.id = 3;
  im.data = {9, 9};
  images.ImageBox(4, 0, {5, 0, 0}, {im, im});
  images.VectorBox(5, 4, {}, 3, 26, {{1, 3, 0, {1, 2, 3, 4, 5, 6, 7}}});
  ok = ok && WriteFile(kvmfDir + "/images.kvmf", images.bytes());

  // Version 1.1: opened by a scan, and with leaf and root indexes.
  KvmfWriter scanned;
  scanned.Version(0x0101);
  WriteSample(&scanned);
  scanned.TailOffset();
  ok = ok && WriteFile(kvmfDir + "/sample_v11_scan.kvmf", scanned.bytes());
  KvmfWriter indexed;
  indexed.Version(0x0101);
  WriteSample(&indexed);
  // Every box written by WriteSample gets a leaf index with 7 as its second argument, and the
  // third argument alternates: true for even box numbers and false for odd ones.
  for (size_t b = 0; b < indexed.boxCount(); ++b) indexed.LeafIndex(b, 7, b % 2 == 0);
  indexed.RootIndex(7);
  indexed.TailOffset();
  ok = ok && WriteFile(kvmfDir + "/sample_v11_indexed.kvmf", indexed.bytes());
  KvmfWriter startIndex;
  startIndex.Version(0x0101);
  startIndex.ImageBox(4, 0, {5, 0, 0}, {im, im});
  // Unlike the indexed sample, the leaf indexes here sit between boxes rather than after all of
  // them.
  startIndex.LeafIndex(0, 6, true);
  startIndex.IntervalBox(2, 0, {}, {{1, 1, 0, 5, 1}});
  startIndex.IntervalBox(2, 0, {}, {{1, 1, 5, 5, 0x10}});
  startIndex.LeafIndex(2, 1);
  startIndex.RootIndex(2);
  startIndex.TailOffset();
  ok = ok && WriteFile(kvmfDir + "/small_v11.kvmf", startIndex.bytes());

  // Four versions times two byte orders gives eight KFM blocks, e.g. version 0x101 with order
  // 0x4949 is written as "kfm_101_4949.bin".
  for (uint16_t version = 0x100; version <= 0x103; ++version) {
    FaceRegion r[2];
    CreateFaceRegion(2, 1, 3, &r[0]);
    CreateFaceRegion(0, 0, 0, &r[1]);
    r[0].x = 5; r[0].rightEyeX = 1; r[0].rightEyeY = 2; r[0].leftEyeX = 3; r[0].leftEyeY = 4;
    r[0].hasFlags = 1; r[0].kfmSettings.hasCodes = 1; r[0].hasClass = 1; r[0].auxWord = 7;
    r[0].ageMin = 3; std::strcpy(r[0].featureType, "f");
    r[0].reservedBox[0] = 9; r[0].rotation1 = 0.5f;
    _FaceMeta meta = {};
    meta.version = version;
    // Both counts must match the two entries of r that regions points to.
    meta.faceCount = meta.regionCount = 2;
    meta.regions = r;
    for (uint16_t order : {uint16_t(0x4D4D), uint16_t(0x4949)}) {
      uint32_t size = 0, written = 0;
      // The buffer size is asked for first, so the block vector is exactly as large as the
      // serializer is told it may write.
      KFM_GetKfmBufferSize(r, 2, version, &size);
      std::vector<uint8_t> block(size);
      KFM_SerializeKfm(order, block.data(), size, &meta, &written);
      char name[64];
      std::snprintf(name, sizeof name, "/kfm_%x_%x.bin", version, order);
      ok = ok && WriteFile(kfmDir + name, block);
    }
    // The parts, attributes and feature arrays of both regions are released on every version pass,
    // before r goes out of scope.
    for (FaceRegion& x : r) {
      delete[] x.parts;
      delete[] x.attributes;
      delete[] x.feature;
    }
  }
  return ok ? 0 : 1;
}
