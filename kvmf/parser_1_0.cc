/*
 * Reads a version 1.0 stream as a run of boxes laid back to back, each starting with a 16-byte
 * header, and keeps every loaded box in memory. Preload walks the stream once from its current
 * position, loads each box and puts it in boxes_, which owns it. When the box's CLSID is nonzero,
 * Preload also adds it to that CLSID's list in map_. All queries then look up map_ by CLSID and
 * take the first box of a list as giving its type, so Preload must run before them, and Close
 * frees both containers.
 */
#include <cstring>

#include "kvmf/index_boxes.h"
#include "kvmf/parser.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

namespace {
// Zero is the CLSID that Preload leaves out of map_, so no lookup can match it.
bool IsValid(uint32_t clsid) { return clsid != 0; }
}  // namespace

// map_ owns only the BoxList objects; the boxes they point at are deleted once, through boxes_, in
// the second loop.
uint32_t Parser1_0::Close() {
  for (auto* n = map_.First(); n != map_.End(); n = map_.Next(n)) delete n->value;
  map_.clear();
  for (auto* n = boxes_.begin(); n != boxes_.end(); n = n->next) delete n->value;
  boxes_.clear();
  return KVMF_OK;
}

// Reads boxes until a read yields no whole header, checking each header's size against the stream
// size before building the box. Any failure stops the scan and returns its code, leaving the boxes
// loaded so far in place for Close to free.
uint32_t Parser1_0::Preload() {
  io::IInputStream* stream = stream_.Get();
  if (stream == nullptr) return KVMF_NOT_INITIALIZED;
  uint64_t streamSize = 0;
  uint32_t rc = stream->Size(&streamSize);
  if (rc != KVMF_OK) return rc;
  // index is used only in log messages.
  for (int index = 0;; ++index) {
    int64_t boxStart = 0;
    rc = stream->Tell(&boxStart);
    if (rc != KVMF_OK) return rc;
    uint8_t raw[16];
    uint32_t items = 0;
    rc = stream->Read(raw, 16, 1, &items);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read box header. ksmr(%d)", rc);
      return rc;
    }
    if (items == 0) return KVMF_OK;  // end of data (a trailing piece below 16 bytes too)
    tag_kvmfBoxHeader h;
    LoadBE(raw, &h);
    KVMF_LOG(dbg_, "Detect box. nBoxType(%X) nTotalBytes(%d) nBoxCLSID(%X) nParentBoxCLSID(%X)",
             h.nBoxType, h.nTotalBytes, h.nBoxCLSID, h.nParentBoxCLSID);
    // A box that ends before its own header or past the data is a bad file; it would
    // otherwise make the scan loop or read the next box's bytes as its own.
    if (h.nTotalBytes < 16 || static_cast<uint64_t>(boxStart) + h.nTotalBytes > streamSize) {
      // Example: a box at offset 100 with nTotalBytes 40 in a 130-byte stream would end at 140, so
      // it is rejected; the 64-bit sum keeps a huge nTotalBytes from wrapping around.
      KVMF_LOG(err_, "Box size out of range. nTotalBytes(%u) nBoxType(%X) nIndex(%d)",
               h.nTotalBytes, h.nBoxType, index);
      return KVMF_BAD_FORMAT;
    }
    // Version 1.0 files have no index boxes: such a box would only be skipped.
    BoxBase* box = NewBox(h, false, err_, dbg_);
    if (box == nullptr) {
      KVMF_LOG(err_, "Failed to memory allocate ( pBox )");
      return KVMF_NO_MEMORY;
    }
    // owner deletes the box on every early return until boxes_ has taken it.
    ScopedPtr<BoxBase> owner(box);
    rc = box->Load(stream);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to load box. ksmr(%d) nBoxType(%X) nIndex(%d)", rc, h.nBoxType, index);
      return rc;
    }
    BoxList* list = nullptr;
    // A box with CLSID 0 is kept in boxes_ but gets no map_ entry, so no query can reach it. The
    // list is found before the box is handed to boxes_, so a failure here still leaves the box to
    // owner.
    if (h.nBoxCLSID != 0) {
      rc = FindOrAddList(&map_, h.nBoxCLSID, &list);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to insert ID to box list map. ksmr(%d)", rc);
        return rc;
      }
    }
    // Into the list of all boxes first, so that a box is owned before it is shared.
    rc = boxes_.pushBack(box);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to insert box. ksmr(%d)", rc);
      return rc;
    }
    // From here boxes_ owns the box; if adding it to the CLSID list below fails, it is only
    // unreachable by CLSID, and Close still frees it.
    owner.Release();
    if (list != nullptr) {
      rc = list->pushBack(box);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to insert ID to box list map. ksmr(%d)", rc);
        return rc;
      }
    }
  }
}

// Finds the box list of a nonzero CLSID; a missing or empty list counts as not found, so callers
// may read the first node of a returned list without checking.
uint32_t Parser1_0::find_box_list_by_box_id_ignore_box_type(uint32_t clsid, BoxList** list) {
  if (list == nullptr) {
    KVMF_LOG(err_, "Invalid params ( ppBoxList == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxList** found = map_.find(clsid);
  if (found == nullptr || (*found)->size() == 0) {
    KVMF_LOG(err_, "Box list not found. nBoxCLSID(%X)", clsid);
    return KVMF_NOT_INITIALIZED;
  }
  *list = *found;
  return KVMF_OK;
}

// Same lookup, then requires the first box of the list to be of the given type; on a mismatch
// *list has already been set even though an error is returned.
uint32_t Parser1_0::find_box_list_by_box_id(uint32_t clsid, uint32_t type, BoxList** list) {
  const uint32_t rc = find_box_list_by_box_id_ignore_box_type(clsid, list);
  if (rc != KVMF_OK) return rc;
  const uint32_t found = (*list)->begin()->value->type();
  if (found != type) {
    KVMF_LOG(err_, "Box type does not match. nBoxCLSID(%X) (%d != %d)", clsid, type, found);
    return KVMF_NOT_INITIALIZED;
  }
  return KVMF_OK;
}

// Counts distinct nonzero CLSIDs, not boxes: two boxes sharing a CLSID count once.
uint32_t Parser1_0::GetBoxCount(int* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  *count = static_cast<int>(map_.size());
  return KVMF_OK;
}

// The type is that of the first box loaded under this CLSID.
uint32_t Parser1_0::GetBoxType(uint32_t clsid, uint32_t* type) {
  if (type == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pType == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  const uint32_t rc = find_box_list_by_box_id_ignore_box_type(clsid, &list);
  if (rc != KVMF_OK) return rc;
  *type = list->begin()->value->type();
  return KVMF_OK;
}

// Sums the element counts of every box of the CLSID; boxes holding 3 and 5 elements give 8.
uint32_t Parser1_0::GetNumOfElement(uint32_t clsid, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pNumOfElement == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  const uint32_t rc = find_box_list_by_box_id_ignore_box_type(clsid, &list);
  if (rc != KVMF_OK) return rc;
  uint32_t sum = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next) sum += n->value->GetNumOfElement();
  *count = sum;
  return KVMF_OK;
}

namespace {
// Header of the first box of the list, handed the element count summed over all of its boxes.
template <class H>
uint32_t GetHeaderOfList(List<BoxBase*>* list, H* header, const Logger* err, uint32_t clsid) {
  uint32_t sum = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next) sum += n->value->GetNumOfElement();
  const uint32_t rc = list->begin()->value->GetHeader(header, sum);
  if (rc != KVMF_OK) KVMF_LOG(err, "Failed to get data header. nBoxCLSID(%X)", clsid);
  return rc;
}

// Merged header over the boxes of a CLSID: smallest start, largest end, summed count.
template <class H>
uint32_t GetMergedHeader(List<BoxBase*>* list, H* header, const Logger* err, uint32_t clsid) {
  H merged;
  uint32_t rc = list->begin()->value->GetHeader(&merged, 0);
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to get data header. nBoxCLSID(%X)", clsid);
    return rc;
  }
  // The loop visits the first box too, so its own positions and count also take part.
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    H h;
    rc = n->value->GetHeader(&h, 0);
    if (rc != KVMF_OK) {
      KVMF_LOG(err, "Failed to get data header. nBoxCLSID(%X)", clsid);
      return rc;
    }
    // Example: boxes spanning 10 to 50 and 30 to 90 merge to 10 to 90.
    if (h.timeline.nStartPosition < merged.timeline.nStartPosition)
      merged.timeline.nStartPosition = h.timeline.nStartPosition;
    if (h.timeline.nEndPosition > merged.timeline.nEndPosition)
      merged.timeline.nEndPosition = h.timeline.nEndPosition;
    merged.base.nNumOfElement += n->value->GetNumOfElement();
  }
  // Copied as raw bytes into the caller's struct of type H.
  std::memcpy(static_cast<void*>(header), &merged, sizeof(H));
  return KVMF_OK;
}
}  // namespace

// Each generated getter checks the output pointer, finds the nonempty list of the CLSID and hands
// it to the named helper.
#define KVMF_HEADER_GETTER(Name, Type, Helper)                         \
  uint32_t Parser1_0::Name(uint32_t clsid, Type* header) {             \
    if (header == nullptr) {                                           \
      KVMF_LOG(err_, "Invalid params ( pHeader == NULL )");            \
      return KVMF_NULL_ARGUMENT;                                       \
    }                                                                  \
    BoxList* list = nullptr;                                           \
    const uint32_t rc = find_box_list_by_box_id_ignore_box_type(clsid, &list); \
    if (rc != KVMF_OK) return rc;                                      \
    return Helper(list, header, err_, clsid);                          \
  }
// The box, person and video-info getters take the first box's header; the timeline and face
// getters merge positions over all boxes of the CLSID.
KVMF_HEADER_GETTER(GetBoxHeader, tag_kvmfBoxHeader, GetHeaderOfList)
KVMF_HEADER_GETTER(GetPersonHeader, tag_kvmfPersonHeader, GetHeaderOfList)
KVMF_HEADER_GETTER(GetVideoInfoHeader, tag_kvmfVideoInfoHeader, GetHeaderOfList)
KVMF_HEADER_GETTER(GetTimelineHeader, tag_kvmfTimelineHeader, GetMergedHeader)
KVMF_HEADER_GETTER(GetFaceHeader, tag_kvmfFaceHeader, GetMergedHeader)
#undef KVMF_HEADER_GETTER

uint32_t Parser1_0::GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* array,
                                uint32_t* count) {
  // Collects, in map_ order, every CLSID whose first box is an element box matching boxType and
  // whose data type matches dataType, where 0 in either filter means any; hand_out_clsids then
  // fills the caller's array and count.
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  List<uint32_t> kept;
  for (auto* n = map_.First(); n != map_.End(); n = map_.Next(n)) {
    BoxBase* box = n->value->begin()->value;
    const uint32_t type = box->type();
    if (boxType != 0 && boxType != type) continue;
    if (!IsElementBox(type)) continue;
    uint32_t boxDataType = 0;
    const char* kind = "";
    // The data type is read for every element box, even when dataType is 0, so one failing box
    // ends the whole query with its code.
    uint32_t rc = ElementBoxDataType(box, &boxDataType, &kind);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get %s data header. ksmr(%d) nBoxType(%d) nDataType(%d)", kind,
               rc, type, dataType);
      return rc;
    }
    if (dataType != 0 && dataType != boxDataType) continue;
    rc = kept.pushBack(n->key);
    if (rc != KVMF_OK) return rc;
  }
  return hand_out_clsids(kept, array, count);
}

// Boxes of a CLSID: the list of the box map; boxes of another kind than the first
// are passed over (a typed query never treats a box as a kind it is not).
uint32_t Parser1_0::boxes_of(uint32_t clsid, uint32_t type, BoxRefs* refs) {
  BoxList* list = nullptr;
  const uint32_t rc = find_box_list_by_box_id(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != type) continue;
    // Each entry carries kNoLeafIndex, since this parser keeps no leaf index offsets.
    const uint32_t pushed = refs->pushBack({n->value, kNoLeafIndex});
    if (pushed != KVMF_OK) return pushed;
  }
  return KVMF_OK;
}

}  // namespace parser
}  // namespace kvmf
