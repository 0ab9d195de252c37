// The face engine's function API: one handle per engine, created by
// DIvuzAvoz_Initialize and ended by DIvuzAvoz_Finalize; every other call takes the
// handle last and returns a result code:
//   0 success; 1 the engine ran but the operation failed; 3 bad argument (checked
//   before the lock, so a bad argument never blocks); 4 no memory for a context, or
//   the input could not be made into the engine's gray image (including a cache
//   buffer held for another image); 6 the handle's lock could not be taken (10 tries
//   500 ms apart); 7 the component that serves the call is missing; 9 the subject
//   output already holds a result; 13 not supported.
// A call holds the handle's lock for its whole body, except DIvuzAvoz_CalcSimilarity,
// DIvuzAvoz_SetMaxOmpThreads and the two version calls. Handles on different threads
// are independent. Arrays the engine hands out (face areas, layers, subject trees)
// belong to the caller until released through this API or with array delete.
#pragma once

#include <cstdint>

#include "face/kface_records.h"

struct DIvuzAvozEngine;  // a FaceEngineContext
typedef DIvuzAvozEngine* DIvuzAvoz_Handle;
typedef uint32_t DIvuzAvoz_Result;

extern "C" {

DIvuzAvoz_Result DIvuzAvoz_Initialize(DIvuzAvoz_Handle* out);
DIvuzAvoz_Result DIvuzAvoz_Finalize(DIvuzAvoz_Handle* inout);
DIvuzAvoz_Result DIvuzAvoz_GetEngineConfig(KFace_engineConfig* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_SetEngineConfig(const KFace_engineConfig* config, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_GetEngineConfigLayers(KFace_engineConfigLayer** out, uint32_t* count,
                                                 DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_SetEngineConfigLayers(const KFace_engineConfigLayer* layers, uint32_t count,
                                                 DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_CreateCacheBuffer(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             KFace_InputColorMode mode, int32_t stride, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_DisposeCacheBuffer(DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_DetectFace(const uint8_t* pixels, uint32_t width, uint32_t height, KFace_InputColorMode mode,
                                      int32_t stride, KFace_faceAreaArray* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_DetectFaceLocal(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           KFace_InputColorMode mode, int32_t stride,
                                           const KFace_faceAreaArray* regions, KFace_faceAreaArray* out,
                                           DIvuzAvoz_Handle handle);
// Search areas are {left, right, top, bottom} image fractions, one per pyramid level.
DIvuzAvoz_Result DIvuzAvoz_DetectFaceSpatial(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             KFace_InputColorMode mode, int32_t stride, KFace_areaArray areas,
                                             KFace_faceAreaArray* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_DetectFaceReferred(const uint8_t* pixels, uint32_t width, uint32_t height,
                                              KFace_InputColorMode mode, int32_t stride,
                                              const KFace_faceAreaArray* ref, KFace_faceAreaArray* out,
                                              DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_ReleaseArrayMadeByDetectFace(KFace_faceAreaArray* array, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_PartsLocate(const uint8_t* pixels, uint32_t width, uint32_t height,
                                       KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray* faces,
                                       DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_AllPartsLocate(const uint8_t* pixels, uint32_t width, uint32_t height,
                                          KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray* faces,
                                          KFace_faceAllPartsArray* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_AttributeClassify(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             KFace_InputColorMode mode, int32_t stride, KFace_faceAreaArray* faces,
                                             DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_GetFacialSubjectOfImage(uint32_t width, uint32_t height, const KFace_faceAreaArray* faces,
                                                   uint32_t* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_GetFacialSubjectOfImageEx(uint32_t width, uint32_t height,
                                                     const KFace_faceAreaArray* faces, FaceSubjectCluster** out,
                                                     DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_DisposeFaceSubjectCluster(FaceSubjectCluster* cluster, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_GetFaceVectorDim(uint32_t* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_MakeFaceVector(const uint8_t* pixels, uint32_t width, uint32_t height,
                                          KFace_InputColorMode mode, int32_t stride, KFace_areaInfo* face,
                                          KFace_faceVectorData* out, DIvuzAvoz_Handle handle);
// thumbnails: null, or one buffer per face (a null entry is skipped) of thumbSize rows
// of |thumbStride| bytes (thumbSize bytes for a gray input); thumbStride is a signed
// 32-bit value passed in an unsigned word.
DIvuzAvoz_Result DIvuzAvoz_MakeFaceVectorEx(const uint8_t* pixels, uint32_t width, uint32_t height,
                                            KFace_InputColorMode mode, int32_t stride,
                                            const KFace_faceAreaArray* faces, KFace_faceVectorArray* out,
                                            uint8_t** thumbnails, uint32_t thumbSize, uint32_t thumbStride,
                                            DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_AverageFaceVectors(const KFace_faceVectorData* a, const KFace_faceVectorData* b,
                                              KFace_faceVectorData* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_CalcSimilarity(const KFace_faceVectorData* a, const KFace_faceVectorData* b, float* out,
                                          DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_CalcSimilarityArray(const KFace_faceVectorData* a, const KFace_faceVectorArray* array,
                                               float* out, DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_CheckIdentCondition(int32_t width, int32_t height, const KFace_areaInfo* face, int32_t* out,
                                               DIvuzAvoz_Handle handle);
DIvuzAvoz_Result DIvuzAvoz_SetMaxOmpThreads(int32_t threads);
const KFace_verInfo* DIvuzAvoz_GetLibVersion(void);
const KFace_verInfo* DIvuzAvoz_GetKFaceVersion(void);

}  // extern "C"

// The facial-subject code of a photo's faces (0 without an accepted face).
uint32_t FacialSubjectCode(uint32_t width, uint32_t height, const KFace_faceAreaArray& faces);
// The filling variants of the version records: the same texts into a caller's record.
void FillLibVersion(KFace_verInfo* out);
void FillKFaceVersion(KFace_verInfo* out);
