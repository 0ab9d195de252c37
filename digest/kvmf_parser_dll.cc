/*
 * Binds the kvmf reader's kvmfp* functions into a table of function pointers and forwards each
 * call through it, passing the instance handle first. Initialize must come before any other call:
 * it fills every slot and creates the instance. Each wrapper hands back the reader's code
 * unchanged and passes its pointers straight through, so output buffers and counts are the
 * caller's to size. The destructor closes and destroys a live instance, while Close alone leaves
 * the instance in place.
 */
#include "digest/kvmf_parser_dll.h"

namespace kvmf {

namespace {
// Returned, without calling the reader, by any wrapper whose function slot is null.
constexpr uint32_t kSlotEmpty = 7;
}  // namespace

// Only a live handle is torn down. The instance is closed through Close (its code ignored), then
// destroyed through the slot, which is given the handle's address. The handle is then cleared so
// nothing is destroyed twice.
ParserDLL::~ParserDLL() {
  if (handle != nullptr) {
    Close();
    if (destroyInstance != nullptr) destroyInstance(&handle);
    handle = nullptr;
  }
}

// The argument is ignored, because the functions bound are always the linked kvmfp* ones. A second
// call first closes and destroys the instance it already holds, so one object never owns two. It
// then rebinds every slot and creates a fresh instance.
uint32_t ParserDLL::Initialize(const char*) {
  if (handle != nullptr) {
    // The close slot is called directly and its result ignored, since the old instance is
    // destroyed right after whatever it returns.
    if (close != nullptr) close(handle);
    if (destroyInstance != nullptr) destroyInstance(&handle);
    handle = nullptr;
  }
  // All slots are set unconditionally, so after Initialize no wrapper returns 7.
  createInstance = kvmfpCreateInstance;
  destroyInstance = kvmfpDestroyInstance;
  close = kvmfpClose;
  openFromFile = kvmfpOpenFromFile;
  openFromMemory = kvmfpOpenFromMemory;
  getLibraryVersion = kvmfpGetLibraryVersion;
  getBoxCount = kvmfpGetBoxCount;
  getBoxCLSID = kvmfpGetBoxCLSID;
  getBoxType = kvmfpGetBoxType;
  getBoxHeader = kvmfpGetBoxHeader;
  getNumOfElement = kvmfpGetNumOfElement;
  getTimelineHeader = kvmfpGetTimelineHeader;
  getFaceHeader = kvmfpGetFaceHeader;
  getPersonHeader = kvmfpGetPersonHeader;
  getVideoInfoHeader = kvmfpGetVideoInfoHeader;
  getFace = kvmfpGetFace;
  getPerson = kvmfpGetPerson;
  getImage = kvmfpGetImage;
  getInterval = kvmfpGetInterval;
  getVector = kvmfpGetVector;
  getNearestFace = kvmfpGetNearestFace;
  getNearestInterval = kvmfpGetNearestInterval;
  getNearestVector = kvmfpGetNearestVector;
  getNearestImage = kvmfpGetNearestImage;
  getFaceBetween = kvmfpGetFaceBetween;
  getIntervalBetween = kvmfpGetIntervalBetween;
  getVectorBetween = kvmfpGetVectorBetween;
  getImageCountBetween = kvmfpGetImageCountBetween;
  getImageBetween = kvmfpGetImageBetween;
  getFaceByID = kvmfpGetFaceByID;
  getPersonByID = kvmfpGetPersonByID;
  getIntervalByID = kvmfpGetIntervalByID;
  getVectorByID = kvmfpGetVectorByID;
  getImageByID = kvmfpGetImageByID;
  getFaceByParentID = kvmfpGetFaceByParentID;
  getIntervalByParentID = kvmfpGetIntervalByParentID;
  getVectorByParentID = kvmfpGetVectorByParentID;
  getImageCountByParentID = kvmfpGetImageCountByParentID;
  getImageByParentID = kvmfpGetImageByParentID;
  check = kvmfpCheck;
  setErrorLogFunction = kvmfpSetErrorLogFunction;
  setDebugLogFunction = kvmfpSetDebugLogFunction;
  // The create call's code is returned unchanged. The destructor and a later Initialize act only
  // if this left a non-null handle.
  return createInstance(&handle);
}

// Calls the reader's close on the current handle but keeps the instance and every slot. Only the
// destructor or a later Initialize destroys the instance.
uint32_t ParserDLL::Close() {
  if (close == nullptr) return kSlotEmpty;
  return close(handle);
}

// The path and fileType are passed as given. The result is the reader's open code, or 7 before the
// slots are bound.
uint32_t ParserDLL::OpenFromFile(const char* path, uint32_t fileType) {
  return openFromFile != nullptr ? openFromFile(handle, path, fileType) : kSlotEmpty;
}

// The buffer pointer and size are forwarded as they are, and this wrapper makes no copy of the
// bytes.
uint32_t ParserDLL::OpenFromMemory(const void* buffer, uint32_t size) {
  return openFromMemory != nullptr ? openFromMemory(handle, buffer, size) : kSlotEmpty;
}

// The user pointer and fn are forwarded in that order after the handle.
uint32_t ParserDLL::SetErrorLogFunction(void* user, kvmfLogFunction fn) {
  return setErrorLogFunction != nullptr ? setErrorLogFunction(handle, user, fn) : kSlotEmpty;
}

uint32_t ParserDLL::SetDebugLogFunction(void* user, kvmfLogFunction fn) {
  return setDebugLogFunction != nullptr ? setDebugLogFunction(handle, user, fn) : kSlotEmpty;
}

uint32_t ParserDLL::GetLibraryVersion(uint8_t* version) {
  return getLibraryVersion != nullptr ? getLibraryVersion(handle, version) : kSlotEmpty;
}

uint32_t ParserDLL::Check(uint32_t* clsid, int* elementIndex) {
  return check != nullptr ? check(handle, clsid, elementIndex) : kSlotEmpty;
}

uint32_t ParserDLL::GetBoxCount(uint32_t* count) {
  return getBoxCount != nullptr ? getBoxCount(handle, count) : kSlotEmpty;
}

uint32_t ParserDLL::GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* clsids, uint32_t* count) {
  return getBoxCLSID != nullptr ? getBoxCLSID(handle, boxType, dataType, clsids, count) : kSlotEmpty;
}

uint32_t ParserDLL::GetBoxType(uint32_t clsid, uint32_t* type) {
  return getBoxType != nullptr ? getBoxType(handle, clsid, type) : kSlotEmpty;
}

// Each header getter takes a box CLSID, such as those the loaders name (scene change 1, face
// vector 0x800005), and fills the caller's struct.
uint32_t ParserDLL::GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header) {
  return getBoxHeader != nullptr ? getBoxHeader(handle, clsid, header) : kSlotEmpty;
}

uint32_t ParserDLL::GetNumOfElement(uint32_t clsid, uint32_t* count) {
  return getNumOfElement != nullptr ? getNumOfElement(handle, clsid, count) : kSlotEmpty;
}

// The loaders take a box's rate and scale from this header. A failed read here, or a rate or scale
// of 0, fails that box's read.
uint32_t ParserDLL::GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header) {
  return getTimelineHeader != nullptr ? getTimelineHeader(handle, clsid, header) : kSlotEmpty;
}

uint32_t ParserDLL::GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header) {
  return getFaceHeader != nullptr ? getFaceHeader(handle, clsid, header) : kSlotEmpty;
}

uint32_t ParserDLL::GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header) {
  return getPersonHeader != nullptr ? getPersonHeader(handle, clsid, header) : kSlotEmpty;
}

// Unlike the other header getters, this one takes no CLSID, so it reads no per-box header.
uint32_t ParserDLL::GetVideoInfoHeader(tag_kvmfVideoInfoHeader* header) {
  return getVideoInfoHeader != nullptr ? getVideoInfoHeader(handle, header) : kSlotEmpty;
}

// The indexed getters take an element index within the box. regionSize is passed by pointer, while
// GetVector and GetPerson take their buffer size by value.
uint32_t ParserDLL::GetFace(uint32_t clsid, uint32_t index, tag_kvmfTimelineElementHeader* header, FaceRegion* region, uint32_t* regionSize) {
  return getFace != nullptr ? getFace(handle, clsid, index, header, region, regionSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetPerson(uint32_t clsid, uint32_t index, tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data, uint32_t dataSize) {
  return getPerson != nullptr ? getPerson(handle, clsid, index, header, data, dataSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetImage(uint32_t clsid, uint32_t index, tag_kvmfImageElementHeader* header, uint8_t* image, uint32_t* imageBytes) {
  return getImage != nullptr ? getImage(handle, clsid, index, header, image, imageBytes) : kSlotEmpty;
}

uint32_t ParserDLL::GetInterval(uint32_t clsid, uint32_t index, tag_kvmfIntervalElement* interval) {
  return getInterval != nullptr ? getInterval(handle, clsid, index, interval) : kSlotEmpty;
}

uint32_t ParserDLL::GetVector(uint32_t clsid, uint32_t index, tag_kvmfTimelineElementHeader* header, void* vector, uint32_t vectorSize) {
  return getVector != nullptr ? getVector(handle, clsid, index, header, vector, vectorSize) : kSlotEmpty;
}

// The nearest getters take a position on the box's timeline, computed as seconds × rate / scale;
// with rate 30 and scale 1, second 4 is position 120.
uint32_t ParserDLL::GetNearestFace(uint32_t clsid, uint32_t position, tag_kvmfTimelineElementHeader* header, FaceRegion* region, uint32_t* regionSize) {
  return getNearestFace != nullptr ? getNearestFace(handle, clsid, position, header, region, regionSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetNearestInterval(uint32_t clsid, uint32_t position, tag_kvmfIntervalElement* interval) {
  return getNearestInterval != nullptr ? getNearestInterval(handle, clsid, position, interval) : kSlotEmpty;
}

uint32_t ParserDLL::GetNearestVector(uint32_t clsid, uint32_t position, tag_kvmfTimelineElementHeader* header, void* vector, uint32_t vectorSize) {
  return getNearestVector != nullptr ? getNearestVector(handle, clsid, position, header, vector, vectorSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetNearestImage(uint32_t clsid, uint32_t position, tag_kvmfImageElementHeader* header, uint8_t* image, uint32_t* imageBytes) {
  return getNearestImage != nullptr ? getNearestImage(handle, clsid, position, header, image, imageBytes) : kSlotEmpty;
}

// The between getters take a start and end position on the same timeline. They fill caller-sized
// arrays of headers and regions, with count passed by pointer; the wrapper checks no sizes.
uint32_t ParserDLL::GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfTimelineElementHeader* headers, uint32_t* count, FaceRegion* regions, uint32_t* regionSize) {
  return getFaceBetween != nullptr ? getFaceBetween(handle, clsid, start, end, headers, count, regions, regionSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfIntervalElement* intervals, uint32_t* count) {
  return getIntervalBetween != nullptr ? getIntervalBetween(handle, clsid, start, end, intervals, count) : kSlotEmpty;
}

uint32_t ParserDLL::GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfTimelineElementHeader* headers, uint32_t* count, void* vectors, uint32_t vectorSize) {
  return getVectorBetween != nullptr ? getVectorBetween(handle, clsid, start, end, headers, count, vectors, vectorSize) : kSlotEmpty;
}

// GetImageCountBetween fills headers and a count for the range but no image bytes; GetImageBetween
// takes an index and an image buffer instead.
uint32_t ParserDLL::GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfImageElementHeader* headers, uint32_t* count) {
  return getImageCountBetween != nullptr ? getImageCountBetween(handle, clsid, start, end, headers, count) : kSlotEmpty;
}

uint32_t ParserDLL::GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t index, uint8_t* image, uint32_t* imageBytes) {
  return getImageBetween != nullptr ? getImageBetween(handle, clsid, start, end, index, image, imageBytes) : kSlotEmpty;
}

// The by-ID getters select an element by an ID in place of an index or time. The arguments after
// id match those of the indexed getter of the same kind.
uint32_t ParserDLL::GetFaceByID(uint32_t clsid, uint32_t id, tag_kvmfTimelineElementHeader* header, FaceRegion* region, uint32_t* regionSize) {
  return getFaceByID != nullptr ? getFaceByID(handle, clsid, id, header, region, regionSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetPersonByID(uint32_t clsid, uint32_t id, tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data, uint32_t dataSize) {
  return getPersonByID != nullptr ? getPersonByID(handle, clsid, id, header, data, dataSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetIntervalByID(uint32_t clsid, uint32_t id, tag_kvmfIntervalElement* interval) {
  return getIntervalByID != nullptr ? getIntervalByID(handle, clsid, id, interval) : kSlotEmpty;
}

uint32_t ParserDLL::GetVectorByID(uint32_t clsid, uint32_t id, tag_kvmfTimelineElementHeader* header, void* vector, uint32_t vectorSize) {
  return getVectorByID != nullptr ? getVectorByID(handle, clsid, id, header, vector, vectorSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetImageByID(uint32_t clsid, uint32_t id, tag_kvmfImageElementHeader* header, uint8_t* image, uint32_t* imageBytes) {
  return getImageByID != nullptr ? getImageByID(handle, clsid, id, header, image, imageBytes) : kSlotEmpty;
}

// The by-parent-ID getters take a parent ID in place of an index or range. Like the between
// getters, the face, interval and vector ones report a count through a pointer.
uint32_t ParserDLL::GetFaceByParentID(uint32_t clsid, uint32_t parent, tag_kvmfTimelineElementHeader* headers, uint32_t* count, FaceRegion* regions, uint32_t* regionSize) {
  return getFaceByParentID != nullptr ? getFaceByParentID(handle, clsid, parent, headers, count, regions, regionSize) : kSlotEmpty;
}

uint32_t ParserDLL::GetIntervalByParentID(uint32_t clsid, uint32_t parent, tag_kvmfIntervalElement* intervals, uint32_t* count) {
  return getIntervalByParentID != nullptr ? getIntervalByParentID(handle, clsid, parent, intervals, count) : kSlotEmpty;
}

uint32_t ParserDLL::GetVectorByParentID(uint32_t clsid, uint32_t parent, tag_kvmfTimelineElementHeader* headers, uint32_t* count, void* vectors, uint32_t vectorSize) {
  return getVectorByParentID != nullptr ? getVectorByParentID(handle, clsid, parent, headers, count, vectors, vectorSize) : kSlotEmpty;
}

// As with the range lookups, images by parent are split into a call for a count and headers and an
// indexed fetch of one image.
uint32_t ParserDLL::GetImageCountByParentID(uint32_t clsid, uint32_t parent, tag_kvmfImageElementHeader* headers, uint32_t* count) {
  return getImageCountByParentID != nullptr ? getImageCountByParentID(handle, clsid, parent, headers, count) : kSlotEmpty;
}

uint32_t ParserDLL::GetImageByParentID(uint32_t clsid, uint32_t parent, uint32_t index, uint8_t* image, uint32_t* imageBytes) {
  return getImageByParentID != nullptr ? getImageByParentID(handle, clsid, parent, index, image, imageBytes) : kSlotEmpty;
}

}  // namespace kvmf
