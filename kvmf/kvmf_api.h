// The kvmf reader's function API.
//
// Create a handle, open one kvmf file from a path or a caller's buffer (which is read
// in place and must stay valid until the file is closed), ask for boxes, headers and
// elements, check the file, close it and destroy the handle. Every function returns a
// result code (kvmf_types.h); a null handle gives 3. Each call holds the handle's own
// lock for its whole duration, log callbacks included, so a callback must not call
// back into the same handle.
//
// Element queries address the elements of one CLSID across all its boxes in file
// order. Range and parent queries take a count pointer: in, the number of output
// places; out, the number of matches when they do not fit (result 12, nothing
// written). Face regions are written into caller slots of *pRegionSize bytes each:
// the FaceRegion record followed by its parts, attributes and feature bytes; a slot
// that is too small gives 12 with the needed size written back.
#pragma once

#include <cstdint>

#include "kvmf/kvmf_types.h"

extern "C" {
uint32_t kvmfpCreateInstance(void** ppHandle);
uint32_t kvmfpDestroyInstance(void** ppHandle);
uint32_t kvmfpOpenFromFile(void* h, const char* pszFilePathUTF8, uint32_t nFileType);
uint32_t kvmfpOpenFromMemory(void* h, const void* pBuffer, uint32_t nBufferSize);
uint32_t kvmfpClose(void* h);
uint32_t kvmfpSetErrorLogFunction(void* h, void* pUser, kvmfLogFunction pFunction);
uint32_t kvmfpSetDebugLogFunction(void* h, void* pUser, kvmfLogFunction pFunction);
uint32_t kvmfpGetLibraryVersion(void* h, uint8_t* pVersion);
uint32_t kvmfpGetVersion(void* h, uint16_t* pVersion);
uint32_t kvmfpCheck(void* h, uint32_t* pBoxCLSID, int* pElementIndex);

uint32_t kvmfpGetBoxCount(void* h, uint32_t* pCount);
uint32_t kvmfpGetBoxCLSID(void* h, uint32_t nBoxType, uint32_t nDataType, uint32_t* pBoxCLSIDArray,
                          uint32_t* pCount);
uint32_t kvmfpGetBoxType(void* h, uint32_t nBoxCLSID, uint32_t* pType);
uint32_t kvmfpGetNumOfElement(void* h, uint32_t nBoxCLSID, uint32_t* pNumOfElement);
uint32_t kvmfpGetBoxHeader(void* h, uint32_t nBoxCLSID, tag_kvmfBoxHeader* pHeader);
uint32_t kvmfpGetTimelineHeader(void* h, uint32_t nBoxCLSID, tag_kvmfTimelineHeader* pHeader);
uint32_t kvmfpGetFaceHeader(void* h, uint32_t nBoxCLSID, tag_kvmfFaceHeader* pHeader);
uint32_t kvmfpGetPersonHeader(void* h, uint32_t nBoxCLSID, tag_kvmfPersonHeader* pHeader);
uint32_t kvmfpGetVideoInfoHeader(void* h, tag_kvmfVideoInfoHeader* pHeader);

uint32_t kvmfpGetFace(void* h, uint32_t nBoxCLSID, uint32_t nElementIndex,
                      tag_kvmfTimelineElementHeader* pHeader, FaceRegion* pRegion,
                      uint32_t* pRegionSize);
uint32_t kvmfpGetPerson(void* h, uint32_t nBoxCLSID, uint32_t nElementIndex,
                        tag_kvmfPersonElementHeader* pHeader, tag_kvmfPersonData* pData,
                        uint32_t nDataSize);
uint32_t kvmfpGetImage(void* h, uint32_t nBoxCLSID, uint32_t nElementIndex,
                       tag_kvmfImageElementHeader* pHeader, uint8_t* pImage,
                       uint32_t* pImageDataBytes);
uint32_t kvmfpGetInterval(void* h, uint32_t nBoxCLSID, uint32_t nElementIndex,
                          tag_kvmfIntervalElement* pInterval);
uint32_t kvmfpGetVector(void* h, uint32_t nBoxCLSID, uint32_t nElementIndex,
                        tag_kvmfTimelineElementHeader* pHeader, void* pVector,
                        uint32_t nVectorSize);

uint32_t kvmfpGetNearestFace(void* h, uint32_t nBoxCLSID, uint32_t nSamplePosition,
                             tag_kvmfTimelineElementHeader* pHeader, FaceRegion* pRegion,
                             uint32_t* pRegionSize);
uint32_t kvmfpGetNearestInterval(void* h, uint32_t nBoxCLSID, uint32_t nSamplePosition,
                                 tag_kvmfIntervalElement* pInterval);
uint32_t kvmfpGetNearestVector(void* h, uint32_t nBoxCLSID, uint32_t nSamplePosition,
                               tag_kvmfTimelineElementHeader* pHeader, void* pVector,
                               uint32_t nVectorSize);
uint32_t kvmfpGetNearestImage(void* h, uint32_t nBoxCLSID, uint32_t nSamplePosition,
                              tag_kvmfImageElementHeader* pHeader, uint8_t* pImage,
                              uint32_t* pImageDataBytes);

uint32_t kvmfpGetFaceByID(void* h, uint32_t nBoxCLSID, uint32_t nElementID,
                          tag_kvmfTimelineElementHeader* pHeader, FaceRegion* pRegion,
                          uint32_t* pRegionSize);
uint32_t kvmfpGetPersonByID(void* h, uint32_t nBoxCLSID, uint32_t nElementID,
                            tag_kvmfPersonElementHeader* pHeader, tag_kvmfPersonData* pData,
                            uint32_t nDataSize);
uint32_t kvmfpGetIntervalByID(void* h, uint32_t nBoxCLSID, uint32_t nElementID,
                              tag_kvmfIntervalElement* pInterval);
uint32_t kvmfpGetVectorByID(void* h, uint32_t nBoxCLSID, uint32_t nElementID,
                            tag_kvmfTimelineElementHeader* pHeader, void* pVector,
                            uint32_t nVectorSize);
uint32_t kvmfpGetImageByID(void* h, uint32_t nBoxCLSID, uint32_t nElementID,
                           tag_kvmfImageElementHeader* pHeader, uint8_t* pImage,
                           uint32_t* pImageDataBytes);

uint32_t kvmfpGetFaceBetween(void* h, uint32_t nBoxCLSID, uint32_t nStartTime, uint32_t nEndTime,
                             tag_kvmfTimelineElementHeader* pHeaderArray, uint32_t* pCount,
                             FaceRegion* pRegionArray, uint32_t* pRegionSize);
uint32_t kvmfpGetIntervalBetween(void* h, uint32_t nBoxCLSID, uint32_t nStartTime,
                                 uint32_t nEndTime, tag_kvmfIntervalElement* pIntervalArray,
                                 uint32_t* pCount);
uint32_t kvmfpGetVectorBetween(void* h, uint32_t nBoxCLSID, uint32_t nStartTime,
                               uint32_t nEndTime, tag_kvmfTimelineElementHeader* pHeaderArray,
                               uint32_t* pCount, void* pVectorArray, uint32_t nVectorSize);
uint32_t kvmfpGetImageCountBetween(void* h, uint32_t nBoxCLSID, uint32_t nStartTime,
                                   uint32_t nEndTime, tag_kvmfImageElementHeader* pHeaderArray,
                                   uint32_t* pCount);
uint32_t kvmfpGetImageBetween(void* h, uint32_t nBoxCLSID, uint32_t nStartTime, uint32_t nEndTime,
                              uint32_t nIndex, uint8_t* pImage, uint32_t* pImageDataBytes);

uint32_t kvmfpGetFaceByParentID(void* h, uint32_t nBoxCLSID, uint32_t nParentElementID,
                                tag_kvmfTimelineElementHeader* pHeaderArray, uint32_t* pCount,
                                FaceRegion* pRegionArray, uint32_t* pRegionSize);
uint32_t kvmfpGetIntervalByParentID(void* h, uint32_t nBoxCLSID, uint32_t nParentElementID,
                                    tag_kvmfIntervalElement* pIntervalArray, uint32_t* pCount);
uint32_t kvmfpGetVectorByParentID(void* h, uint32_t nBoxCLSID, uint32_t nParentElementID,
                                  tag_kvmfTimelineElementHeader* pHeaderArray, uint32_t* pCount,
                                  void* pVectorArray, uint32_t nVectorSize);
uint32_t kvmfpGetImageCountByParentID(void* h, uint32_t nBoxCLSID, uint32_t nParentElementID,
                                      tag_kvmfImageElementHeader* pHeaderArray,
                                      uint32_t* pCount);
uint32_t kvmfpGetImageByParentID(void* h, uint32_t nBoxCLSID, uint32_t nParentElementID,
                                 uint32_t nIndex, uint8_t* pImage, uint32_t* pImageDataBytes);
}
