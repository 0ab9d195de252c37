#include <cstring>

#include "kvmf/parser.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

namespace {

bool IsValid(uint32_t clsid) { return clsid != 0; }

// Reads one element of a box by inner index (images without a leaf index).
uint32_t ReadInner(FaceBox* b, io::IInputStream* s, int i, FaceBox::Data* d) {
  return b->GetDataByInnerIndex(s, i, d);
}
uint32_t ReadInner(VectorBox* b, io::IInputStream* s, int i, VectorBox::Data* d) {
  return b->GetDataByInnerIndex(s, i, d);
}
uint32_t ReadInner(PersonBox* b, io::IInputStream* s, int i, PersonBox::Data* d) {
  return b->GetDataByInnerIndex(s, i, d);
}
uint32_t ReadInner(GenericImageBox* b, io::IInputStream* s, int i, GenericImageBox::Data* d) {
  return b->GetDataByInnerIndex(s, i, d, kNoLeafIndex);
}
void Advance(FaceBox::Data* d) { d->Increment(); }
void Advance(VectorBox::Data* d) { d->Increment(); }
void Advance(GenericImageBox::Data* d) { d->Increment(); }

}  // namespace

uint32_t Parser1_0::Close() {
  for (auto* n = map_.First(); n != map_.End(); n = map_.Next(n)) delete n->value;
  map_.clear();
  for (auto* n = boxes_.begin(); n != boxes_.end(); n = n->next) delete n->value;
  boxes_.clear();
  return KVMF_OK;
}

uint32_t Parser1_0::Preload() {
  io::IInputStream* stream = stream_.Get();
  if (stream == nullptr) return KVMF_NOT_INITIALIZED;
  uint64_t streamSize = 0;
  uint32_t rc = stream->Size(&streamSize);
  if (rc != KVMF_OK) return rc;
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
      KVMF_LOG(err_, "Box size out of range. nTotalBytes(%u) nBoxType(%X) nIndex(%d)",
               h.nTotalBytes, h.nBoxType, index);
      return KVMF_BAD_FORMAT;
    }
    BoxBase* box = nullptr;
    switch (h.nBoxType) {
      case KVMF_BOX_GINT: box = platform::New<IntervalBox>(err_, dbg_, h); break;
      case KVMF_BOX_FACE: box = platform::New<FaceBox>(err_, dbg_, h); break;
      case KVMF_BOX_GIMG: box = platform::New<GenericImageBox>(err_, dbg_, h); break;
      case KVMF_BOX_MAIN: box = platform::New<MainInfoBox>(err_, dbg_, h); break;
      case KVMF_BOX_PERS: box = platform::New<PersonBox>(err_, dbg_, h); break;
      case KVMF_BOX_GVEC: box = platform::New<VectorBox>(err_, dbg_, h); break;
      default: box = platform::New<BoxBase>(err_, dbg_, h); break;
    }
    if (box == nullptr) {
      KVMF_LOG(err_, "Failed to memory allocate ( pBox )");
      return KVMF_NO_MEMORY;
    }
    ScopedPtr<BoxBase> owner(box);
    rc = box->Load(stream);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to load box. ksmr(%d) nBoxType(%X) nIndex(%d)", rc, h.nBoxType, index);
      return rc;
    }
    BoxList* list = nullptr;
    if (h.nBoxCLSID != 0) {
      BoxList** found = map_.find(h.nBoxCLSID);
      if (found == nullptr) {
        BoxList* fresh = platform::New<BoxList>();
        if (fresh == nullptr) return KVMF_NO_MEMORY;
        rc = map_.insert(h.nBoxCLSID, fresh);
        if (rc != KVMF_OK) {
          delete fresh;
          KVMF_LOG(err_, "Failed to insert ID to box list map. ksmr(%d)", rc);
          return rc;
        }
        found = map_.find(h.nBoxCLSID);
        if (found == nullptr) {
          KVMF_LOG(err_, "Box list not found.");
          return KVMF_NOT_FOUND;
        }
      }
      list = *found;
    }
    // Into the list of all boxes first, so that a box is owned before it is shared.
    rc = boxes_.pushBack(box);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to insert box. ksmr(%d)", rc);
      return rc;
    }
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

uint32_t Parser1_0::GetBoxCount(int* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  *count = static_cast<int>(map_.size());
  return KVMF_OK;
}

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
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    H h;
    rc = n->value->GetHeader(&h, 0);
    if (rc != KVMF_OK) {
      KVMF_LOG(err, "Failed to get data header. nBoxCLSID(%X)", clsid);
      return rc;
    }
    if (h.timeline.nStartPosition < merged.timeline.nStartPosition)
      merged.timeline.nStartPosition = h.timeline.nStartPosition;
    if (h.timeline.nEndPosition > merged.timeline.nEndPosition)
      merged.timeline.nEndPosition = h.timeline.nEndPosition;
    merged.base.nNumOfElement += n->value->GetNumOfElement();
  }
  std::memcpy(static_cast<void*>(header), &merged, sizeof(H));
  return KVMF_OK;
}
}  // namespace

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
KVMF_HEADER_GETTER(GetBoxHeader, tag_kvmfBoxHeader, GetHeaderOfList)
KVMF_HEADER_GETTER(GetPersonHeader, tag_kvmfPersonHeader, GetHeaderOfList)
KVMF_HEADER_GETTER(GetVideoInfoHeader, tag_kvmfVideoInfoHeader, GetHeaderOfList)
KVMF_HEADER_GETTER(GetTimelineHeader, tag_kvmfTimelineHeader, GetMergedHeader)
KVMF_HEADER_GETTER(GetFaceHeader, tag_kvmfFaceHeader, GetMergedHeader)
#undef KVMF_HEADER_GETTER

uint32_t Parser1_0::GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* array,
                                uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  List<uint32_t> kept;
  for (auto* n = map_.First(); n != map_.End(); n = map_.Next(n)) {
    BoxBase* box = n->value->begin()->value;
    const uint32_t type = box->type();
    if (boxType != 0 && boxType != type) continue;
    uint32_t boxDataType = 0;
    uint32_t rc = KVMF_OK;
    if (type == KVMF_BOX_FACE) {
      tag_kvmfFaceHeader h;
      rc = box->GetHeader(&h, 0);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get face data header. ksmr(%d) nBoxType(%d) nDataType(%d)", rc,
                 type, dataType);
        return rc;
      }
      boxDataType = h.base.nDataType;
    } else if (type == KVMF_BOX_PERS) {
      tag_kvmfPersonHeader h;
      rc = box->GetHeader(&h, 0);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get person data header. ksmr(%d) nBoxType(%d) nDataType(%d)",
                 rc, type, dataType);
        return rc;
      }
      boxDataType = h.base.nDataType;
    } else if (type == KVMF_BOX_GINT || type == KVMF_BOX_GIMG || type == KVMF_BOX_GVEC) {
      tag_kvmfTimelineHeader h;
      rc = box->GetHeader(&h, 0);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get timeline data header. ksmr(%d) nBoxType(%d) nDataType(%d)",
                 rc, type, dataType);
        return rc;
      }
      boxDataType = h.base.nDataType;
    } else {
      continue;
    }
    if (dataType != 0 && dataType != boxDataType) continue;
    rc = kept.pushBack(n->key);
    if (rc != KVMF_OK) return rc;
  }
  if (kept.size() == 0) return KVMF_NOT_FOUND;
  if (*count < kept.size()) {
    *count = kept.size();
    return KVMF_TOO_SMALL;
  }
  if (array == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pBoxCLSIDArray == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint32_t i = 0;
  for (auto* n = kept.begin(); n != kept.end(); n = n->next) array[i++] = n->value;
  return KVMF_OK;
}

// ---------------------------------------------------------------------------------
// By element index

template <class B>
uint32_t Parser1_0::get_data_by_element_index(uint32_t clsid, uint32_t type, uint32_t index,
                                              typename B::Data* d) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  uint64_t before = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != type) continue;  // another kind under the same CLSID
    const uint32_t count = n->value->GetNumOfElement();
    if (index < before + count) {
      const int inner = static_cast<int>(index - before);
      rc = ReadInner(static_cast<B*>(n->value), stream_.Get(), inner, d);
      if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
        KVMF_LOG(err_, "Failed to get data. ksmr(%d) nBoxCLSID(%X) nElementIndex(%d) nInnerIndex(%d)",
                 rc, clsid, index, inner);
      return rc;
    }
    before += count;
  }
  return KVMF_NOT_FOUND;
}

uint32_t Parser1_0::GetFaceByElementIndex(uint32_t clsid, uint32_t index, FaceBox::Data* d) {
  return get_data_by_element_index<FaceBox>(clsid, KVMF_BOX_FACE, index, d);
}
uint32_t Parser1_0::GetPersonByElementIndex(uint32_t clsid, uint32_t index, PersonBox::Data* d) {
  return get_data_by_element_index<PersonBox>(clsid, KVMF_BOX_PERS, index, d);
}
uint32_t Parser1_0::GetVectorByElementIndex(uint32_t clsid, uint32_t index, VectorBox::Data* d) {
  return get_data_by_element_index<VectorBox>(clsid, KVMF_BOX_GVEC, index, d);
}
uint32_t Parser1_0::GetImageByElementIndex(uint32_t clsid, uint32_t index,
                                           GenericImageBox::Data* d) {
  return get_data_by_element_index<GenericImageBox>(clsid, KVMF_BOX_GIMG, index, d);
}

uint32_t Parser1_0::GetIntervalByElementIndex(uint32_t clsid, uint32_t index,
                                              IntervalBox::Data* d) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  if (d == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (d->pInterval == nullptr) {
    KVMF_LOG(err_, "Invalid params ( (*pData).pInterval == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, KVMF_BOX_GINT, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  uint64_t seen = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != KVMF_BOX_GINT) continue;  // another kind under the same CLSID
    IntervalBox* box = static_cast<IntervalBox*>(n->value);
    rc = box->GotoDataStartPosition(stream_.Get());
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to goto data start position. ksmr(%d) nElementIndex(%d)", rc, index);
      return rc;
    }
    tag_kvmfIntervalElement e;
    IntervalBox::Data local;
    local.pInterval = &e;
    for (uint32_t i = 0; i < box->GetRealNumOfElement(); ++i) {
      rc = local.Read(stream_.Get());
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to read data. ksmr(%d) nElementIndex(%d) i(%d)", rc, index,
                 static_cast<int>(i));
        return rc;
      }
      if (e.flags & KVMF_INTERVAL_CONTINUATION) continue;
      if (++seen == static_cast<uint64_t>(index) + 1)
        return GetIntervalByElementID(clsid, e.nElementID, d);
    }
  }
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// By element ID

template <class B>
uint32_t Parser1_0::get_data_by_element_id(uint32_t clsid, uint32_t type, uint32_t id,
                                           typename B::Data* d) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != type) continue;  // another kind under the same CLSID
    rc = static_cast<B*>(n->value)->GetDataByElementID(stream_.Get(), id, d, kNoLeafIndex);
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
      KVMF_LOG(err_, "Failed to get data full scan. ksmr(%d) nElementID(%d)", rc, id);
    return rc;
  }
  return KVMF_NOT_FOUND;
}

uint32_t Parser1_0::GetFaceByElementID(uint32_t clsid, uint32_t id, FaceBox::Data* d) {
  return get_data_by_element_id<FaceBox>(clsid, KVMF_BOX_FACE, id, d);
}
uint32_t Parser1_0::GetPersonByElementID(uint32_t clsid, uint32_t id, PersonBox::Data* d) {
  return get_data_by_element_id<PersonBox>(clsid, KVMF_BOX_PERS, id, d);
}
uint32_t Parser1_0::GetVectorByElementID(uint32_t clsid, uint32_t id, VectorBox::Data* d) {
  return get_data_by_element_id<VectorBox>(clsid, KVMF_BOX_GVEC, id, d);
}
uint32_t Parser1_0::GetImageByElementID(uint32_t clsid, uint32_t id, GenericImageBox::Data* d) {
  return get_data_by_element_id<GenericImageBox>(clsid, KVMF_BOX_GIMG, id, d);
}

// An interval split over boxes is joined: the first part's record with the later
// parts' lengths added, its flags cleared.
uint32_t Parser1_0::GetIntervalByElementID(uint32_t clsid, uint32_t id, IntervalBox::Data* d) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  if (d == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (d->pInterval == nullptr) {
    KVMF_LOG(err_, "Invalid params ( (*pData).pInterval == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, KVMF_BOX_GINT, &list);
  if (rc != KVMF_OK) return rc;
  bool first = true;
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != KVMF_BOX_GINT) continue;  // another kind under the same CLSID
    tag_kvmfIntervalElement found;
    IntervalBox::Data local;
    local.pInterval = &found;
    rc = static_cast<IntervalBox*>(n->value)->GetDataByElementID(stream_.Get(), id, &local,
                                                                 kNoLeafIndex);
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get data full scan. ksmr(%d) nElementID(%d)", rc, id);
      return rc;
    }
    tag_kvmfIntervalElement out;
    if (first) {
      out = found;
      out.flags = 0;
      first = false;
    } else {
      std::memcpy(&out, d->pInterval, sizeof(out));
      out.nLength += found.nLength;
    }
    std::memcpy(static_cast<void*>(d->pInterval), &out, sizeof(out));
    if (!(found.flags & KVMF_INTERVAL_CONTINUES)) return KVMF_OK;
  }
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// By parent element ID

template <class B>
uint32_t Parser1_0::get_data_by_parent_element_id(uint32_t clsid, uint32_t type, uint32_t parent,
                                                  typename B::Data* d, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  uint32_t* counters = platform::NewArray<uint32_t>(list->size());
  if (counters == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pFullScanCountArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<uint32_t> owner(counters);
  uint64_t total = 0;
  int boxIndex = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next, ++boxIndex) {
    if (n->value->type() != type) continue;  // another kind under the same CLSID
    rc = static_cast<B*>(n->value)->GetChildElementCountFullScan(stream_.Get(), parent,
                                                                 &counters[boxIndex]);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get child element count. ksmr(%d) nParentElementID(%d) nBoxIndex(%d)",
               rc, parent, boxIndex);
      return rc;
    }
    total += counters[boxIndex];
  }
  if (*count < total) {
    *count = static_cast<uint32_t>(total);
    return KVMF_TOO_SMALL;
  }
  if (d == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint64_t done = 0;
  boxIndex = 0;
  for (auto* n = list->begin(); n != list->end() && done < total; n = n->next, ++boxIndex) {
    if (counters[boxIndex] == 0) continue;
    B* box = static_cast<B*>(n->value);
    rc = box->GotoDataStartPosition(stream_.Get());
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to goto data start position. ksmr(%d)", rc);
      return rc;
    }
    for (uint32_t k = 0; k < counters[boxIndex] && done < total; ++k, ++done) {
      rc = box->GetNextData(stream_.Get(), parent, d);
      if (rc == KVMF_TOO_SMALL) return rc;
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get next data. ksmr(%d)", rc);
        return rc;
      }
      Advance(d);
    }
  }
  return KVMF_OK;
}

uint32_t Parser1_0::GetFaceByParentElementID(uint32_t clsid, uint32_t parent, FaceBox::Data* d,
                                             uint32_t* count) {
  return get_data_by_parent_element_id<FaceBox>(clsid, KVMF_BOX_FACE, parent, d, count);
}
uint32_t Parser1_0::GetVectorByParentElementID(uint32_t clsid, uint32_t parent,
                                               VectorBox::Data* d, uint32_t* count) {
  return get_data_by_parent_element_id<VectorBox>(clsid, KVMF_BOX_GVEC, parent, d, count);
}
uint32_t Parser1_0::GetImageCountByParentElementID(uint32_t clsid, uint32_t parent,
                                                   GenericImageBox::Data* d, uint32_t* count) {
  return get_data_by_parent_element_id<GenericImageBox>(clsid, KVMF_BOX_GIMG, parent, d, count);
}

uint32_t Parser1_0::GetImageByParentElementID(uint32_t clsid, uint32_t parent, uint32_t k,
                                              uint8_t* image, uint32_t* imageDataBytes) {
  if (imageDataBytes == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pImageDataBytes == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, KVMF_BOX_GIMG, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  int boxIndex = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next, ++boxIndex) {
    if (n->value->type() != KVMF_BOX_GIMG) continue;  // another kind under the same CLSID
    GenericImageBox* box = static_cast<GenericImageBox*>(n->value);
    uint32_t children = 0;
    rc = box->GetChildElementCountFullScan(stream_.Get(), parent, &children);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get child element count. ksmr(%d) nParentElementID(%d) nBoxIndex(%d)",
               rc, parent, boxIndex);
      return rc;
    }
    if (k >= children) {
      k -= children;
      continue;
    }
    rc = box->GotoDataStartPosition(stream_.Get());
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to goto data start position. ksmr(%d)", rc);
      return rc;
    }
    GenericImageBox::Data pass;
    for (uint32_t i = 0; i < k; ++i) {
      rc = box->GetNextData(stream_.Get(), parent, &pass);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get next data. ksmr(%d)", rc);
        return rc;
      }
    }
    GenericImageBox::Data d;
    d.pImage = image;
    d.pImageDataBytes = imageDataBytes;
    rc = box->GetNextData(stream_.Get(), parent, &d);
    if (rc != KVMF_OK && rc != KVMF_TOO_SMALL) KVMF_LOG(err_, "Failed to get next data. ksmr(%d)", rc);
    return rc;
  }
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// Between

template <class B>
uint32_t Parser1_0::get_data_between(uint32_t clsid, uint32_t type, uint32_t start, uint32_t end,
                                     typename B::Data* d, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (start > end) {
    KVMF_LOG(err_, "Invalid params !( nStartTime <= nEndTime )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, type, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  const uint32_t boxes = list->size();
  int* begins = platform::NewArray<int>(boxes);
  if (begins == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pBeginInnerIndexArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<int> beginOwner(begins);
  int* ends = platform::NewArray<int>(boxes);
  if (ends == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pEndInnerIndexArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<int> endOwner(ends);
  uint64_t total = 0;
  int boxIndex = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next, ++boxIndex) {
    begins[boxIndex] = 0;
    ends[boxIndex] = -1;
    if (n->value->type() != type) continue;  // another kind under the same CLSID
    rc = n->value->GetBetweenInnerIndexRange(stream_.Get(), start, end, &begins[boxIndex],
                                             &ends[boxIndex], kNoLeafIndex);
    if (rc == KVMF_NOT_FOUND) {
      begins[boxIndex] = 0;
      ends[boxIndex] = -1;
      continue;
    }
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get inner index range. ksmr(%d) nStartTime(%d) nEndTime(%d) nBoxIndex(%d)",
               rc, start, end, boxIndex);
      return rc;
    }
    if (ends[boxIndex] >= begins[boxIndex]) total += ends[boxIndex] - begins[boxIndex] + 1;
  }
  if (total == 0) return KVMF_NOT_FOUND;
  if (*count < total) {
    *count = static_cast<uint32_t>(total);
    return KVMF_TOO_SMALL;
  }
  if (d == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint64_t done = 0;
  boxIndex = 0;
  for (auto* n = list->begin(); n != list->end() && done < total; n = n->next, ++boxIndex) {
    for (int i = begins[boxIndex]; i <= ends[boxIndex] && done < total; ++i, ++done) {
      rc = ReadInner(static_cast<B*>(n->value), stream_.Get(), i, d);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get data. ksmr(%d) nStartTime(%d) nEndTime(%d) nBoxIndex(%d) nInnerIndex(%d)",
                 rc, start, end, boxIndex, i);
        return rc;
      }
      Advance(d);
    }
  }
  return KVMF_OK;
}

uint32_t Parser1_0::GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, FaceBox::Data* d,
                                   uint32_t* count) {
  return get_data_between<FaceBox>(clsid, KVMF_BOX_FACE, start, end, d, count);
}
uint32_t Parser1_0::GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                     VectorBox::Data* d, uint32_t* count) {
  return get_data_between<VectorBox>(clsid, KVMF_BOX_GVEC, start, end, d, count);
}
uint32_t Parser1_0::GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                         GenericImageBox::Data* d, uint32_t* count) {
  return get_data_between<GenericImageBox>(clsid, KVMF_BOX_GIMG, start, end, d, count);
}

uint32_t Parser1_0::GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t k,
                                    uint8_t* image, uint32_t* imageDataBytes) {
  if (imageDataBytes == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pImageDataBytes == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, KVMF_BOX_GIMG, &list);
  if (rc != KVMF_OK) return rc;
  int boxIndex = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next, ++boxIndex) {
    if (n->value->type() != KVMF_BOX_GIMG) continue;  // another kind under the same CLSID
    GenericImageBox* box = static_cast<GenericImageBox*>(n->value);
    int b = 0, e = -1;
    rc = box->GetBetweenInnerIndexRange(stream_.Get(), start, end, &b, &e, kNoLeafIndex);
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get inner index range. ksmr(%d) nStartTime(%d) nEndTime(%d) nBoxIndex(%d)",
               rc, start, end, boxIndex);
      return rc;
    }
    const uint32_t size = e >= b ? static_cast<uint32_t>(e - b + 1) : 0;
    if (k >= size) {
      k -= size;
      continue;
    }
    GenericImageBox::Data d;
    d.pImage = image;
    d.pImageDataBytes = imageDataBytes;
    rc = box->GetDataByInnerIndex(stream_.Get(), b + static_cast<int>(k), &d, kNoLeafIndex);
    if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
      KVMF_LOG(err_, "Failed to get image . ksmr(%d) nStartTime(%d) nEndTime(%d) nBoxIndex(%d) (%d)",
               rc, start, end, boxIndex, static_cast<int>(k));
    return rc;
  }
  return KVMF_NOT_FOUND;
}

// Intervals: IDs of the first parts (no continuation flag), by parent or by stored
// start position (the box's position offset added, as every other kind does).
uint32_t Parser1_0::collect_interval_ids(uint32_t clsid, bool byParent, uint32_t parent,
                                         uint32_t start, uint32_t end, List<uint32_t>* ids) {
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, KVMF_BOX_GINT, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != KVMF_BOX_GINT) continue;  // another kind under the same CLSID
    IntervalBox* box = static_cast<IntervalBox*>(n->value);
    rc = box->GotoDataStartPosition(stream_.Get());
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to goto data start position. ksmr(%d)", rc);
      return rc;
    }
    tag_kvmfIntervalElement e;
    IntervalBox::Data local;
    local.pInterval = &e;
    local.nPositionOffset = box->positionOffset();
    for (uint32_t i = 0; i < box->GetRealNumOfElement(); ++i) {
      rc = local.Read(stream_.Get());
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to read data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
        return rc;
      }
      if (e.flags & KVMF_INTERVAL_CONTINUATION) continue;
      const bool match = byParent ? e.nParentElementID == parent
                                  : (e.nStartPosition >= start && e.nStartPosition <= end);
      if (!match) continue;
      rc = ids->pushBack(e.nElementID);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to push back element id. ksmr(%d) i(%d)", rc, static_cast<int>(i));
        return rc;
      }
    }
  }
  return KVMF_OK;
}

uint32_t Parser1_0::read_intervals_by_id(uint32_t clsid, List<uint32_t>* ids,
                                         IntervalBox::Data* d, uint32_t* count) {
  if (ids->size() == 0) return KVMF_NOT_FOUND;
  if (*count < ids->size()) {
    *count = ids->size();
    return KVMF_TOO_SMALL;
  }
  if (d == nullptr || d->pInterval == nullptr) return KVMF_NULL_ARGUMENT;
  IntervalBox::Data cursor = *d;
  for (auto* n = ids->begin(); n != ids->end(); n = n->next) {
    const uint32_t rc = GetIntervalByElementID(clsid, n->value, &cursor);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get interval. ksmr(%d) nElementID(%d)", rc, n->value);
      return rc;
    }
    ++cursor.pInterval;
  }
  return KVMF_OK;
}

uint32_t Parser1_0::GetIntervalByParentElementID(uint32_t clsid, uint32_t parent,
                                                 IntervalBox::Data* d, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  List<uint32_t> ids;
  const uint32_t rc = collect_interval_ids(clsid, true, parent, 0, 0, &ids);
  if (rc != KVMF_OK) return rc;
  return read_intervals_by_id(clsid, &ids, d, count);
}

uint32_t Parser1_0::GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                       IntervalBox::Data* d, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (start > end) {
    KVMF_LOG(err_, "Invalid params !( nStartTime <= nEndTime )");
    return KVMF_BAD_ARGUMENT;
  }
  List<uint32_t> ids;
  const uint32_t rc = collect_interval_ids(clsid, false, 0, start, end, &ids);
  if (rc != KVMF_OK) return rc;
  return read_intervals_by_id(clsid, &ids, d, count);
}

// ---------------------------------------------------------------------------------
// Nearest

uint32_t Parser1_0::get_nearest_inner_index(uint32_t clsid, uint32_t type, uint32_t position,
                                            BoxBase** box, int* innerIndex) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxList* list = nullptr;
  uint32_t rc = find_box_list_by_box_id(clsid, type, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  uint64_t best = ~0ull;  // 64-bit: a distance of 2^32 - 1 is a real distance
  uint64_t elements = 0;
  BoxBase* bestBox = nullptr;
  int bestBegin = 0;
  for (auto* n = list->begin(); n != list->end(); n = n->next) {
    if (n->value->type() != type) continue;  // another kind under the same CLSID
    int b = 0, e = 0;
    uint32_t p = 0;
    rc = n->value->GetNearestInnerIndex(stream_.Get(), position, &b, &e, &p, kNoLeafIndex);
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get nearest data. ksmr(%d) nBoxCLSID(%X) nSamplePosition(%d)", rc,
               clsid, position);
      return rc;
    }
    const uint64_t dist = p > position ? uint64_t(p) - position : uint64_t(position) - p;
    if (dist < best) {
      best = dist;
      elements = 0;
      bestBox = n->value;
      bestBegin = b;
    }
    if (dist <= best) elements += static_cast<uint64_t>(e - b + 1);
  }
  if (elements == 0) return KVMF_NOT_FOUND;
  if (elements > 1) {
    KVMF_LOG(dbg_, "Multiple data. nSamplePosition(%d)", position);
    return KVMF_AMBIGUOUS;
  }
  *box = bestBox;
  *innerIndex = bestBegin;
  return KVMF_OK;
}

template <class B>
uint32_t Parser1_0::get_nearest_data(uint32_t clsid, uint32_t type, uint32_t position,
                                     typename B::Data* d) {
  BoxBase* box = nullptr;
  int inner = 0;
  uint32_t rc = get_nearest_inner_index(clsid, type, position, &box, &inner);
  if (rc == KVMF_OK) rc = ReadInner(static_cast<B*>(box), stream_.Get(), inner, d);
  if (rc != KVMF_OK && rc != KVMF_AMBIGUOUS)
    KVMF_LOG(err_, "Failed to get nearest inner index. ksmr(%d) nBoxCLSID(%X) nSamplePosition(%d)",
             rc, clsid, position);
  return rc;
}

uint32_t Parser1_0::GetNearestFace(uint32_t clsid, uint32_t position, FaceBox::Data* d) {
  return get_nearest_data<FaceBox>(clsid, KVMF_BOX_FACE, position, d);
}
uint32_t Parser1_0::GetNearestVector(uint32_t clsid, uint32_t position, VectorBox::Data* d) {
  return get_nearest_data<VectorBox>(clsid, KVMF_BOX_GVEC, position, d);
}
uint32_t Parser1_0::GetNearestImage(uint32_t clsid, uint32_t position, GenericImageBox::Data* d) {
  return get_nearest_data<GenericImageBox>(clsid, KVMF_BOX_GIMG, position, d);
}

uint32_t Parser1_0::GetNearestInterval(uint32_t clsid, uint32_t position, IntervalBox::Data* d) {
  BoxBase* box = nullptr;
  int inner = 0;
  uint32_t rc = get_nearest_inner_index(clsid, KVMF_BOX_GINT, position, &box, &inner);
  tag_kvmfIntervalElement e;
  if (rc == KVMF_OK) {
    IntervalBox::Data local;
    local.pInterval = &e;
    rc = static_cast<IntervalBox*>(box)->GetDataByInnerIndex(stream_.Get(), inner, &local);
  }
  if (rc != KVMF_OK) {
    KVMF_LOG(dbg_, "Failed to get interval. nSamplePosition(%d)", position);
    return rc;
  }
  return GetIntervalByElementID(clsid, e.nElementID, d);
}

uint32_t Parser1_0::Check(uint32_t* boxCLSID, int* elementIndex) {
  return CheckAll(boxCLSID, elementIndex);
}

}  // namespace parser
}  // namespace kvmf
