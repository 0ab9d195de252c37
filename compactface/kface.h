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
// The part records handed in are incomplete (count, a missing type, too few points).
#define KFACE_ERR_PARTS 0x808B0004u
// No entry of the dictionary covers the face's pose.
#define KFACE_ERR_POSE 0x808B0005u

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

// One located facial part: type 1 eye A (the eye on the image's left of an upright
// face), 2 eye B, 3 nose, 4 mouth (100 to 158 for the all-parts points; 0 an empty
// record); x and y as fractions of the face box from its top-left corner; the score.
typedef struct KFacePartPoint {
  int32_t type;
  float x;
  float y;
  float score;
} KFacePartPoint;

// Parts calls read the first seven words of the face record (box and angles); the box
// must be finite with a width and height above 0.
int kFacePartsGetWorkingMemorySize(int width, int height, int stride, kFaceDictionary* dictionary);

// Locates eye A, eye B, nose and mouth into records 0 to 3 (the other records up to
// maxParts are zeroed); partCount receives the number of distinct records written.
uint32_t kFaceParts(const uint8_t* pixels, int width, int height, int stride,
                    kFaceDictionary* dictionary, int stepX, int stepY,
                    const KFaceDetectionResult* face, KFacePartPoint* parts, int maxParts,
                    int* partCount, void* workMemory, int workMemorySize);

// As kFaceParts; with a checker dictionary every candidate of each part is kept and the
// most plausible combination is written.
uint32_t kFacePartsEx(const uint8_t* pixels, int width, int height, int stride,
                      kFaceDictionary* dictionary, kFaceDictionary* checkerDictionary, int stepX,
                      int stepY, const KFaceDetectionResult* face, KFacePartPoint* parts,
                      int maxParts, int* partCount, void* workMemory, int workMemorySize);

// Scores four records (codes 1 to 4, in any order) with a checker dictionary:
// accepted receives 1 when the log-likelihood in checkScore is above its threshold.
uint32_t kFacePartsResultCheck(const KFaceDetectionResult* face, const KFacePartPoint* parts,
                               int partCount, kFaceDictionary* checkerDictionary,
                               uint8_t* accepted, float* checkScore);

int kFaceAllPartsGetWorkingMemorySize(int width, int height, int stride,
                                      kFaceDictionary* dictionary);

// Locates the 55 all-parts points into records 0 to 54 (codes 100 to 158); with a shape
// dictionary and at least 44 points located, all 55 come back fitted to the shape model
// with score -1. partCount receives the number of distinct records written.
uint32_t kFaceAllParts(const uint8_t* pixels, int width, int height, int stride,
                       kFaceDictionary* dictionary, kFaceDictionary* shapeDictionary, int stepX,
                       int stepY, const KFaceDetectionResult* face, KFacePartPoint* parts,
                       int maxParts, int* partCount, void* workMemory, int workMemorySize);

// The head's angles {roll, pitch, yaw} and the oriented face square of the first
// partCount records (codes 1 to 4) of the face box {x, y, width, height}: region gets the
// corners' x (top-left, top-right, bottom-right, bottom-left) over the image width, then
// their y over the image height.
uint32_t kFaceEstimatePoseRegion(int width, int height, const float* face,
                                 const KFacePartPoint* parts, int partCount, float* pose,
                                 float* region);

#ifdef __cplusplus
}
#endif
