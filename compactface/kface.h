// Compact face detection: the C functions of libvisagen.
//
// The library finds faces in 8-bit grey images without allocating memory. The caller
// supplies the detection dictionary (a writable blob that is checked completely and
// then relocated in place the first time the library sees it) and a block of working
// memory whose size kFaceDetectionGetWorkingMemorySize reports. Every function returns
// 0 on success or one of the KFACE_ERR_* codes; argument errors are reported before the
// dictionary is looked at, and a refused dictionary is left unchanged.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KFACE_ERR_WORKMEM 0x808B0001u
#define KFACE_ERR_ARGUMENT 0x808B0002u
#define KFACE_ERR_DICTIONARY 0x808B0003u

// Bytes of working memory beyond the scanner's own area: 256 candidate nodes of 48 bytes.
#define KFACE_WORK_RESERVE 12288

// A dictionary blob; its layout is described in compactface/dictionary.h.
typedef struct kFaceDictionary kFaceDictionary;

// One detected face, eight little-endian 32-bit floats: box in image fractions, the
// three pose angles in radians and the score in percent.
typedef struct KFaceDetectionResult {
  float x;
  float y;
  float width;
  float height;
  float rollAngle;
  float pitchAngle;
  float yawAngle;
  float score;
} KFaceDetectionResult;

int kFaceDetectionGetWorkingMemorySize(int width, int height, int stride,
                                       kFaceDictionary* dictionary);

uint32_t kFaceDetection(const uint8_t* pixels, int width, int height, int stride,
                        kFaceDictionary* dictionary, float startScale, float scaleStep,
                        float minScale, int stepX, int stepY, float threshold, uint32_t mode,
                        KFaceDetectionResult* results, uint32_t maxResults,
                        uint32_t* resultCount, void* workMemory, int workMemorySize);

uint32_t kFaceDetectionLocal(const uint8_t* pixels, int width, int height, int stride,
                             kFaceDictionary* dictionary, float scaleStep, float enlargeX,
                             float enlargeY, int stepX, int stepY, float threshold,
                             const KFaceDetectionResult* regions, uint32_t regionCount,
                             KFaceDetectionResult* results, uint32_t maxResults,
                             uint32_t* resultCount, void* workMemory, int workMemorySize);

#ifdef __cplusplus
}
#endif
