// The consistency check of an open file, written once over the parser interface so
// that both parsers share it.
#include "kvmf/parser.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

namespace {

// Reads element j of a CLSID's table: its ID, parent ID and (for timeline kinds) its
// sample position.
struct ElementKey {
  // The three values the element loop compares. Person elements have no sample position, so their
  // position stays 0 and only their ID ordering is checked.
  uint32_t id = 0;
  uint32_t parent = 0;
  uint32_t position = 0;
};

}  // namespace

// Walks every box CLSID, then every element of that box by index. It checks that the parent box
// exists, that elements are in order, and that each nonzero parent element ID resolves in the
// parent box. `*boxCLSID` and `*elementIndex` are overwritten as the walk advances, so on an error
// return they name the last box and element reached. KVMF_OK means every box passed.
uint32_t ParserBase::CheckAll(uint32_t* boxCLSID, int* elementIndex) {
  if (boxCLSID == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pBoxCLSID == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (elementIndex == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pElementIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint32_t count = 0;
  // Size query: with a null array and a count of 0 the call is expected to return KVMF_TOO_SMALL
  // and fill `count`. Any other result is returned as it is.
  uint32_t rc = GetBoxCLSID(0, 0, nullptr, &count);
  if (rc != KVMF_TOO_SMALL) {
    KVMF_LOG(err_, "Failed to get all BoxCLSID. ksmr(%d)", rc);
    return rc;
  }
  // From here on `owner` frees the array, so every early return below releases it.
  uint32_t* clsids = platform::NewArray<uint32_t>(count);
  if (clsids == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pBoxCLSIDArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<uint32_t> owner(clsids);
  // Second call with the array sized by the first, now expecting KVMF_OK.
  rc = GetBoxCLSID(0, 0, clsids, &count);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to get all BoxID. ksmr(%d)", rc);
    return rc;
  }
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t clsid = clsids[c];
    tag_kvmfBoxHeader box;
    rc = GetBoxHeader(clsid, &box);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get box header. ksmr(%d)", rc);
      return rc;
    }
    *boxCLSID = clsid;
    const uint32_t parentClsid = box.nParentBoxCLSID;
    // A zero parent CLSID marks a top-level box. Any other value must name a box present in the
    // file.
    if (parentClsid != 0 && !HasCLSID(parentClsid)) {
      KVMF_LOG(err_, "Parent box not found. nParentBoxCLSID(%X)", parentClsid);
      return KVMF_NOT_FOUND;
    }
    uint32_t elements = 0;
    rc = GetNumOfElement(clsid, &elements);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get number of sample. ksmr(%d)", rc);
      return rc;
    }
    uint32_t parentType = 0;
    // `parentType` picks which lookup the parent-element check below uses. The return code of this
    // call is not checked.
    if (parentClsid != 0) GetBoxType(parentClsid, &parentType);
    // Both start at 0 and the person ID check rejects an ID equal to the previous one. The first
    // person ID must therefore be at least 1: an ID of 0 fails as not unique.
    uint32_t previousID = 0, previousPosition = 0;
    for (uint32_t j = 0; j < elements; ++j) {
      *elementIndex = static_cast<int>(j);
      ElementKey key;
      switch (box.nBoxType) {
        case KVMF_BOX_FACE: {
          tag_kvmfFaceHeader fh;
          rc = GetFaceHeader(clsid, &fh);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get face header. ksmr(%d)", rc);
            return rc;
          }
          tag_kvmfTimelineElementHeader h;
          // Only the header slot is set; the other cursor fields keep their default values.
          FaceBox::Data d;
          d.pHeader = &h;
          rc = GetFaceByElementIndex(clsid, j, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get face data block. ksmr(%d)", rc);
            return rc;
          }
          key = {h.nElementID, h.nParentElementID, h.nSamplePosition};
          break;
        }
        case KVMF_BOX_GIMG: {
          tag_kvmfImageElementHeader h;
          GenericImageBox::Data d;
          d.pHeader = &h;
          rc = GetImageByElementIndex(clsid, j, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get image. ksmr(%d)", rc);
            return rc;
          }
          key = {h.nElementID, h.nParentElementID, h.nSamplePosition};
          break;
        }
        case KVMF_BOX_GINT: {
          tag_kvmfIntervalElement e;
          IntervalBox::Data d;
          d.pInterval = &e;
          rc = GetIntervalByElementIndex(clsid, j, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get interval. ksmr(%d)", rc);
            return rc;
          }
          key = {e.nElementID, e.nParentElementID, e.nStartPosition};
          break;
        }
        case KVMF_BOX_GVEC: {
          tag_kvmfTimelineElementHeader h;
          VectorBox::Data d;
          d.pHeader = &h;
          rc = GetVectorByElementIndex(clsid, j, &d);
          // A vector read that reports KVMF_NOT_SUPPORTED is still checked for ordering and parent
          // like any other element.
          if (rc != KVMF_OK && rc != KVMF_NOT_SUPPORTED) {
            KVMF_LOG(err_, "Failed to get vector. ksmr(%d)", rc);
            return rc;
          }
          key = {h.nElementID, h.nParentElementID, h.nSamplePosition};
          break;
        }
        case KVMF_BOX_PERS: {
          tag_kvmfPersonElementHeader h;
          PersonBox::Data d;
          d.pHeader = &h;
          rc = GetPersonByElementIndex(clsid, j, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get person. ksmr(%d)", rc);
            return rc;
          }
          key = {h.nElementID, h.nParentElementID, 0};
          break;
        }
        default:
          // Box kinds without readable elements: setting `elements` to 0 ends the loop after this
          // pass, and `continue` skips the checks.
          elements = 0;  // no elements to check
          continue;
      }
      // Person IDs must strictly increase. After ID 5, an ID of 5 fails as not unique and 4 fails
      // as not monotonic. Other kinds only need non-decreasing positions: 100 followed by 100
      // passes, 100 followed by 90 fails. Every failure returns KVMF_TOO_SMALL.
      if (box.nBoxType == KVMF_BOX_PERS) {
        if (key.id < previousID) {
          KVMF_LOG(err_, "ID iss not monotonic increase. nElementID(%d, %d)", previousID, key.id);
          return KVMF_TOO_SMALL;
        }
        if (key.id == previousID) {
          KVMF_LOG(err_, "ID iss not unique. nElementID(%d, %d)", previousID, key.id);
          return KVMF_TOO_SMALL;
        }
      } else if (key.position < previousPosition) {
        KVMF_LOG(err_, "Sample position is not monotonic increase. nSamplePosition(%d, %d)",
                 previousPosition, key.position);
        return KVMF_TOO_SMALL;
      }
      previousID = key.id;
      previousPosition = key.position;
      // Only a child of a nested box with a nonzero parent ID has a parent element to resolve.
      if (parentClsid == 0 || key.parent == 0) continue;
      // Each case only proves the parent element can be found by its ID; the data read is
      // discarded.
      switch (parentType) {
        case KVMF_BOX_FACE: {
          tag_kvmfFaceHeader fh;
          rc = GetFaceHeader(parentClsid, &fh);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get face header. ksmr(%d)", rc);
            return rc;
          }
          FaceBox::Data d;
          rc = GetFaceByElementID(parentClsid, key.parent, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get face data block. ksmr(%d)", rc);
            return rc;
          }
          break;
        }
        case KVMF_BOX_GIMG: {
          // The capacity is the largest uint32_t, so the element's size never exceeds it and only
          // the lookup result matters.
          uint32_t unlimited = 0xFFFFFFFFu;
          GenericImageBox::Data d;
          d.pImageDataBytes = &unlimited;
          rc = GetImageByElementID(parentClsid, key.parent, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get image. ksmr(%d)", rc);
            return rc;
          }
          break;
        }
        case KVMF_BOX_GINT: {
          tag_kvmfIntervalElement e;
          IntervalBox::Data d;
          d.pInterval = &e;
          rc = GetIntervalByElementID(parentClsid, key.parent, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get interval. ksmr(%d)", rc);
            return rc;
          }
          break;
        }
        case KVMF_BOX_PERS: {
          PersonBox::Data d;
          rc = GetPersonByElementID(parentClsid, key.parent, &d);
          if (rc != KVMF_OK) {
            KVMF_LOG(err_, "Failed to get person. (%d)", rc);
            return rc;
          }
          break;
        }
        case KVMF_BOX_GVEC: {
          VectorBox::Data d;
          rc = GetVectorByElementID(parentClsid, key.parent, &d);
          if (rc != KVMF_OK && rc != KVMF_NOT_SUPPORTED) {
            KVMF_LOG(err_, "Failed to get vector. ksmr(%d)", rc);
            return rc;
          }
          break;
        }
        default:
          break;
      }
    }
  }
  return KVMF_OK;
}

}  // namespace parser
}  // namespace kvmf
