// kvmf::ParserDLL: the digest creator's table of the kvmf reader's functions (one slot
// per kvmfp* function but kvmfpGetVersion) and the reader handle it made. Every
// method passes the handle first and returns the slot's result, or 7 when the slot is
// empty (a table that was never initialised).
#pragma once

#include <cstdint>

#include "kvmf/kvmf_api.h"

namespace kvmf {

// Holds one function pointer per kvmf reader entry point, plus the reader handle. Copying is
// deleted so that two objects never hold the same handle pointer and the destructor never runs
// twice for one handle.
class ParserDLL {
 public:
  ParserDLL() = default;
  ~ParserDLL();
  ParserDLL(const ParserDLL&) = delete;
  ParserDLL& operator=(const ParserDLL&) = delete;

  // The path is not used: the reader is linked in. Closes and destroys an earlier
  // handle, fills the table and creates a new handle.
  uint32_t Initialize(const char* libraryPath);
  uint32_t Close();

  // Both Open methods pass their arguments to the reader unchanged, after the handle.
  // OpenFromMemory takes the buffer size as uint32_t, so a buffer it is given must be smaller than
  // 4 GiB.
  uint32_t OpenFromFile(const char* path, uint32_t fileType);
  uint32_t OpenFromMemory(const void* buffer, uint32_t size);
  // Error logging and debug logging are set through separate slots, and each takes its own user
  // pointer alongside the callback.
  uint32_t SetErrorLogFunction(void* user, kvmfLogFunction fn);
  uint32_t SetDebugLogFunction(void* user, kvmfLogFunction fn);
  // The version is written through a raw byte pointer. How many bytes the caller must provide is
  // set by kvmfpGetLibraryVersion, not by this class.
  uint32_t GetLibraryVersion(uint8_t* version);
  // Check reports through two out-pointers: a clsid and a signed element index. The index is the
  // only int output in the table.
  uint32_t Check(uint32_t* clsid, int* elementIndex);
  uint32_t GetBoxCount(uint32_t* count);
  // count is passed by pointer next to the clsids array, so the slot can write through it. The
  // sizes given to GetPerson and GetVector, by contrast, are passed by value.
  uint32_t GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* clsids, uint32_t* count);
  uint32_t GetBoxType(uint32_t clsid, uint32_t* type);
  uint32_t GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header);
  uint32_t GetNumOfElement(uint32_t clsid, uint32_t* count);
  uint32_t GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header);
  uint32_t GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header);
  uint32_t GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header);
  // This is the only header getter that takes no clsid, only the handle and the header to fill.
  uint32_t GetVideoInfoHeader(tag_kvmfVideoInfoHeader* header);
  // The element getters form families by how an element is looked up: an index within a box, the
  // entry nearest a position, all entries between start and end, by ID, and by parent ID. Within
  // each family, every element kind keeps the same output types.
  uint32_t GetFace(uint32_t clsid, uint32_t index, tag_kvmfTimelineElementHeader* header, FaceRegion* region,
                   uint32_t* regionSize);
  // Person and vector getters take their data size by value. Face and image getters take a pointer
  // to it, which the slot can write back.
  uint32_t GetPerson(uint32_t clsid, uint32_t index, tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data,
                     uint32_t dataSize);
  uint32_t GetImage(uint32_t clsid, uint32_t index, tag_kvmfImageElementHeader* header, uint8_t* image,
                    uint32_t* imageBytes);
  uint32_t GetInterval(uint32_t clsid, uint32_t index, tag_kvmfIntervalElement* interval);
  uint32_t GetVector(uint32_t clsid, uint32_t index, tag_kvmfTimelineElementHeader* header, void* vector,
                     uint32_t vectorSize);
  uint32_t GetNearestFace(uint32_t clsid, uint32_t position, tag_kvmfTimelineElementHeader* header,
                          FaceRegion* region, uint32_t* regionSize);
  uint32_t GetNearestInterval(uint32_t clsid, uint32_t position, tag_kvmfIntervalElement* interval);
  uint32_t GetNearestVector(uint32_t clsid, uint32_t position, tag_kvmfTimelineElementHeader* header, void* vector,
                            uint32_t vectorSize);
  uint32_t GetNearestImage(uint32_t clsid, uint32_t position, tag_kvmfImageElementHeader* header, uint8_t* image,
                           uint32_t* imageBytes);
  // The Between and ByParentID variants for faces, intervals and vectors fill caller arrays of
  // headers or elements, each alongside a count pointer.
  uint32_t GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfTimelineElementHeader* headers,
                          uint32_t* count, FaceRegion* regions, uint32_t* regionSize);
  uint32_t GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfIntervalElement* intervals,
                              uint32_t* count);
  uint32_t GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfTimelineElementHeader* headers,
                            uint32_t* count, void* vectors, uint32_t vectorSize);
  // Images in a range follow a two-method shape: GetImageCountBetween fills headers and a count,
  // and GetImageBetween takes an extra index and fills one image's bytes. The ByParentID pair
  // below has the same shape.
  uint32_t GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end, tag_kvmfImageElementHeader* headers,
                                uint32_t* count);
  uint32_t GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t index, uint8_t* image,
                           uint32_t* imageBytes);
  uint32_t GetFaceByID(uint32_t clsid, uint32_t id, tag_kvmfTimelineElementHeader* header, FaceRegion* region,
                       uint32_t* regionSize);
  uint32_t GetPersonByID(uint32_t clsid, uint32_t id, tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data,
                         uint32_t dataSize);
  uint32_t GetIntervalByID(uint32_t clsid, uint32_t id, tag_kvmfIntervalElement* interval);
  uint32_t GetVectorByID(uint32_t clsid, uint32_t id, tag_kvmfTimelineElementHeader* header, void* vector,
                         uint32_t vectorSize);
  uint32_t GetImageByID(uint32_t clsid, uint32_t id, tag_kvmfImageElementHeader* header, uint8_t* image,
                        uint32_t* imageBytes);
  uint32_t GetFaceByParentID(uint32_t clsid, uint32_t parent, tag_kvmfTimelineElementHeader* headers,
                             uint32_t* count, FaceRegion* regions, uint32_t* regionSize);
  uint32_t GetIntervalByParentID(uint32_t clsid, uint32_t parent, tag_kvmfIntervalElement* intervals,
                                 uint32_t* count);
  uint32_t GetVectorByParentID(uint32_t clsid, uint32_t parent, tag_kvmfTimelineElementHeader* headers,
                               uint32_t* count, void* vectors, uint32_t vectorSize);
  uint32_t GetImageCountByParentID(uint32_t clsid, uint32_t parent, tag_kvmfImageElementHeader* headers,
                                   uint32_t* count);
  uint32_t GetImageByParentID(uint32_t clsid, uint32_t parent, uint32_t index, uint8_t* image,
                              uint32_t* imageBytes);

  // The table, in slot order.
  decltype(&kvmfpCreateInstance) createInstance = nullptr;
  // Each slot's type comes from decltype of the kvmfp function it stands for, so its signature
  // follows the reader's header. A null slot means the table was never filled.
  decltype(&kvmfpDestroyInstance) destroyInstance = nullptr;
  decltype(&kvmfpClose) close = nullptr;
  decltype(&kvmfpOpenFromFile) openFromFile = nullptr;
  decltype(&kvmfpOpenFromMemory) openFromMemory = nullptr;
  decltype(&kvmfpGetLibraryVersion) getLibraryVersion = nullptr;
  decltype(&kvmfpGetBoxCount) getBoxCount = nullptr;
  decltype(&kvmfpGetBoxCLSID) getBoxCLSID = nullptr;
  decltype(&kvmfpGetBoxType) getBoxType = nullptr;
  decltype(&kvmfpGetBoxHeader) getBoxHeader = nullptr;
  decltype(&kvmfpGetNumOfElement) getNumOfElement = nullptr;
  decltype(&kvmfpGetTimelineHeader) getTimelineHeader = nullptr;
  decltype(&kvmfpGetFaceHeader) getFaceHeader = nullptr;
  decltype(&kvmfpGetPersonHeader) getPersonHeader = nullptr;
  decltype(&kvmfpGetVideoInfoHeader) getVideoInfoHeader = nullptr;
  decltype(&kvmfpGetFace) getFace = nullptr;
  decltype(&kvmfpGetPerson) getPerson = nullptr;
  decltype(&kvmfpGetImage) getImage = nullptr;
  decltype(&kvmfpGetInterval) getInterval = nullptr;
  decltype(&kvmfpGetVector) getVector = nullptr;
  decltype(&kvmfpGetNearestFace) getNearestFace = nullptr;
  decltype(&kvmfpGetNearestInterval) getNearestInterval = nullptr;
  decltype(&kvmfpGetNearestVector) getNearestVector = nullptr;
  decltype(&kvmfpGetNearestImage) getNearestImage = nullptr;
  decltype(&kvmfpGetFaceBetween) getFaceBetween = nullptr;
  decltype(&kvmfpGetIntervalBetween) getIntervalBetween = nullptr;
  decltype(&kvmfpGetVectorBetween) getVectorBetween = nullptr;
  decltype(&kvmfpGetImageCountBetween) getImageCountBetween = nullptr;
  decltype(&kvmfpGetImageBetween) getImageBetween = nullptr;
  decltype(&kvmfpGetFaceByID) getFaceByID = nullptr;
  decltype(&kvmfpGetPersonByID) getPersonByID = nullptr;
  decltype(&kvmfpGetIntervalByID) getIntervalByID = nullptr;
  decltype(&kvmfpGetVectorByID) getVectorByID = nullptr;
  decltype(&kvmfpGetImageByID) getImageByID = nullptr;
  decltype(&kvmfpGetFaceByParentID) getFaceByParentID = nullptr;
  decltype(&kvmfpGetIntervalByParentID) getIntervalByParentID = nullptr;
  decltype(&kvmfpGetVectorByParentID) getVectorByParentID = nullptr;
  decltype(&kvmfpGetImageCountByParentID) getImageCountByParentID = nullptr;
  decltype(&kvmfpGetImageByParentID) getImageByParentID = nullptr;
  // check and the two log setters come last in the table, even though their methods are declared
  // near the top.
  decltype(&kvmfpCheck) check = nullptr;
  decltype(&kvmfpSetErrorLogFunction) setErrorLogFunction = nullptr;
  decltype(&kvmfpSetDebugLogFunction) setDebugLogFunction = nullptr;

  // Reader handle passed first to every slot. It stays null until Initialize creates one.
  void* handle = nullptr;
};

}  // namespace kvmf
