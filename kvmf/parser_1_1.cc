/*
 * Reads a version 1.1 stream whose last 48 bytes hold a tail offset box that gives the offsets of
 * a root index box and a main info box. Preload loads that tail box. It then either reads the root
 * index box the tail box names or, when the tail box names none, scans every box before it and
 * builds an index of its own in own_. rind_ points at whichever index is in use. Queries look up a
 * CLSID there and load boxes lazily by offset through read_box_from_specified_position, which
 * caches each loaded box in cache_ and owns it. Preload must run first: before it rind_ and tofs_
 * are null, which the index queries here report as KVMF_NOT_INITIALIZED and HasCLSID as false.
 */
#include <cstring>

#include "kvmf/index_boxes.h"
#include "kvmf/parser.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

namespace {
// Fixed size of the tail offset box, which load_TOFS expects to fill the last bytes of the stream.
constexpr uint64_t kTailOffsetBoxSize = 48;
}  // namespace

// rind_ only borrows, pointing either at own_ or at a box in cache_, so it is cleared without
// delete; the cache loop frees every box loaded by offset, the root index box included.
uint32_t Parser1_1::Close() {
  delete own_;
  own_ = nullptr;
  rind_ = nullptr;
  delete tofs_;
  tofs_ = nullptr;
  for (auto* n = cache_.First(); n != cache_.End(); n = cache_.Next(n)) delete n->value;
  cache_.clear();
  return KVMF_OK;
}

// The stream size must be known first: load_TOFS derives tofsStart_ from it, and the scan and
// every offset check compare against tofsStart_.
uint32_t Parser1_1::Preload() {
  io::IInputStream* stream = stream_.Get();
  if (stream == nullptr) return KVMF_NOT_INITIALIZED;
  uint32_t rc = stream->Size(&streamSize_);
  if (rc != KVMF_OK) return rc;
  rc = load_TOFS();
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load tail offset box. ksmr(%d)", rc);
    return rc;
  }
  // A root index offset other than kNoLeafIndex means the file carries its own index, so the boxes
  // before the tail are not scanned.
  if (tofs_->rootIndexOffset() != kNoLeafIndex) {
    KVMF_LOG(dbg_, "Has root index box.");
    rc = scan_RIND();
    if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to scan root index box. ksmr(%d)", rc);
    return rc;
  }
  rc = scan_all_box();
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to scan all box. ksmr(%d)", rc);
  return rc;
}

// Example: a 1000-byte stream puts the tail offset box at 952; a stream under 48 bytes cannot hold
// one and is rejected.
uint32_t Parser1_1::load_TOFS() {
  io::IInputStream* stream = stream_.Get();
  if (streamSize_ < kTailOffsetBoxSize) {
    KVMF_LOG(err_, "Failed to seek tail offset box. ksmr(%d)", KVMF_BAD_FORMAT);
    return KVMF_BAD_FORMAT;
  }
  tofsStart_ = streamSize_ - kTailOffsetBoxSize;
  uint32_t rc = stream->Seek(static_cast<int64_t>(tofsStart_), SEEK_SET);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to seek tail offset box. ksmr(%d)", rc);
    return rc;
  }
  uint8_t raw[16];
  rc = stream->Read(raw, 16, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read box header. ksmr(%d)", rc);
    return rc;
  }
  tag_kvmfBoxHeader h;
  LoadBE(raw, &h);
  KVMF_LOG(dbg_, "Detect box. nBoxType(%X) nTotalBytes(%d) nBoxCLSID(%X) nParentBoxCLSID(%X)",
           h.nBoxType, h.nTotalBytes, h.nBoxCLSID, h.nParentBoxCLSID);
  if (h.nBoxType != KVMF_BOX_TOFS) {
    KVMF_LOG(err_, "Bad format, tail offset box is mandatory. nBoxType(%X)", h.nBoxType);
    return KVMF_BAD_FORMAT;
  }
  // tofs_ stays set even if Load fails below, and Close frees it.
  tofs_ = platform::New<TailOffsetBox>(err_, dbg_, h);
  if (tofs_ == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( m_pTOFS )");
    return KVMF_NO_MEMORY;
  }
  rc = tofs_->Load(stream);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to read tail offset box. ksmr(%d)", rc);
  return rc;
}

// The root index box is read through the cache, so cache_ owns it and rind_ only borrows it; on a
// type mismatch rind_ stays null and the box stays cached.
uint32_t Parser1_1::scan_RIND() {
  BoxBase* box = nullptr;
  uint32_t rc = read_box_from_specified_position(tofs_->rootIndexOffset(), &box);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
    return rc;
  }
  if (box->type() != KVMF_BOX_RIND) {
    KVMF_LOG(err_, "Bad format. nBoxType(%X)", box->type());
    return KVMF_BAD_FORMAT;
  }
  rind_ = static_cast<RootIndexBox*>(box);
  return KVMF_OK;
}

// Builds own_ by walking boxes from the start of the stream up to tofsStart_. For each element box
// it records the offset under its CLSID, and for each leaf index box it records the header; any
// other box is skipped by seeking over it.
uint32_t Parser1_1::scan_all_box() {
  io::IInputStream* stream = stream_.Get();
  own_ = platform::New<RootIndexBox>(err_, dbg_, tag_kvmfBoxHeader{0, KVMF_BOX_RIND, 1, 0});
  if (own_ == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( m_pRIND )");
    return KVMF_NO_MEMORY;
  }
  rind_ = own_;
  uint32_t rc = stream->Rewind();
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to rewind stream. ksmr(%d)", rc);
    return rc;
  }
  for (;;) {
    int64_t position = 0;
    rc = stream->Tell(&position);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get start position. ksmr(%d)", rc);
      return rc;
    }
    // The scan ends at the tail offset box: nothing is read or skipped past it.
    if (static_cast<uint64_t>(position) >= tofsStart_) return KVMF_OK;
    // Sized 28 so the same buffer can take the leaf index header read after a 16-byte box header.
    uint8_t raw[28];
    uint32_t items = 0;
    rc = stream->Read(raw, 16, 1, &items);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read box header. ksmr(%d)", rc);
      return rc;
    }
    if (items == 0) return KVMF_OK;
    tag_kvmfBoxHeader h;
    LoadBE(raw, &h);
    KVMF_LOG(dbg_, "Detect box. nBoxType(%X) nTotalBytes(%d) nBoxCLSID(%X) nParentBoxCLSID(%X)",
             h.nBoxType, h.nTotalBytes, h.nBoxCLSID, h.nParentBoxCLSID);
    // A leaf index box must hold its 16-byte header plus the 28-byte leaf header, 44 in all. Since
    // every accepted size is at least 16 and each box must end by tofsStart_, each step moves
    // forward and the loop ends.
    const uint64_t minimum = h.nBoxType == KVMF_BOX_LIND ? 44 : 16;
    if (h.nTotalBytes < minimum ||
        static_cast<uint64_t>(position) + h.nTotalBytes > tofsStart_) {
      KVMF_LOG(err_, "Box size out of range. nTotalBytes(%u) nBoxType(%X)", h.nTotalBytes,
               h.nBoxType);
      return KVMF_BAD_FORMAT;
    }
    if (IsElementBox(h.nBoxType)) {
      // The box itself is not loaded here; only its offset is recorded, and it is read on first
      // query.
      rc = own_->InsertBox(h.nBoxCLSID, static_cast<uint64_t>(position), kNoLeafIndex);
      if (rc != KVMF_OK) return rc;
    } else if (h.nBoxType == KVMF_BOX_LIND) {
      // Read right after the box header, so the leaf header is taken from the next 28 bytes of the
      // box.
      rc = stream->Read(raw, 28, 1);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to read leaf index header. ksmr(%d)", rc);
        return rc;
      }
      tag_kvmfLeafIndexHeader leaf;
      LoadBE(raw, &leaf);
      rc = own_->SetLeafIndex(leaf, position);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to set leaf index. ksmr(%d)", rc);
        return rc;
      }
    }
    // Example: a box at 200 with nTotalBytes 60 sends the scan to 260, skipping its body whether
    // or not part of it was read.
    rc = stream->Seek(position + static_cast<int64_t>(h.nTotalBytes), SEEK_SET);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to skip data. ksmr(%d) nBoxType(%X)", rc, h.nBoxType);
      return rc;
    }
  }
}

// Returns the box at a byte offset, loading it at most once: later calls with the same offset get
// the cached pointer, which cache_ owns and the caller must not delete.
uint32_t Parser1_1::read_box_from_specified_position(uint64_t position, BoxBase** box) {
  if (box == nullptr) {
    KVMF_LOG(err_, "Invalid params ( ppBox == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxBase** cached = cache_.find(position);
  if (cached != nullptr) {
    KVMF_LOG(dbg_, "Cache hit. (%lld)", static_cast<long long>(position));
    *box = *cached;
    return KVMF_OK;
  }
  // A box named by an index lies before the tail offset box, whole.
  if (position >= tofsStart_ || tofsStart_ - position < 16) {
    // Example: with tofsStart_ at 952, offset 940 leaves 12 bytes, too few for a header. The
    // difference is taken only once position is known to be below tofsStart_, so it cannot wrap.
    KVMF_LOG(err_, "Box position out of range. nBoxOffset(%lld)", static_cast<long long>(position));
    return KVMF_BAD_FORMAT;
  }
  tag_kvmfBoxHeader h;
  uint32_t rc = read_box_header_from_specified_position(stream_.Get(), position, &h, err_);
  if (rc != KVMF_OK) return rc;
  // Example: at offset 900 with tofsStart_ at 952, a box may be at most 52 bytes long.
  if (h.nTotalBytes > tofsStart_ - position) {
    KVMF_LOG(err_, "Box runs past the tail offset box. nBoxOffset(%lld) nTotalBytes(%u)",
             static_cast<long long>(position), h.nTotalBytes);
    return KVMF_BAD_FORMAT;
  }
  // Passes true where the 1.0 parser passes false.
  BoxBase* b = NewBox(h, true, err_, dbg_);
  if (b == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pBox )");
    return KVMF_NO_MEMORY;
  }
  rc = b->Load(stream_.Get());
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load box. ksmr(%d) nBoxOffset(%lld)", rc,
             static_cast<long long>(position));
    delete b;
    return rc;
  }
  KVMF_LOG(dbg_, "Insert cache. (%lld)", static_cast<long long>(position));
  // A box that fails to load or to enter the cache is deleted, so no half-built box is kept.
  rc = cache_.insert(position, b);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to insert cache. ksmr(%d) nBoxOffset(%lld)", rc,
             static_cast<long long>(position));
    delete b;
    return rc;
  }
  *box = b;
  return KVMF_OK;
}

// A box at this offset that is not a leaf index box stays cached but is reported as
// KVMF_NOT_INITIALIZED.
uint32_t Parser1_1::read_leaf_index(uint64_t position, LeafIndexBox** out) {
  BoxBase* box = nullptr;
  const uint32_t rc = read_box_from_specified_position(position, &box);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
    return rc;
  }
  if (box->type() != KVMF_BOX_LIND) {
    KVMF_LOG(err_, "Box type does not match. (%d != %d)", box->type(), KVMF_BOX_LIND);
    return KVMF_NOT_INITIALIZED;
  }
  *out = static_cast<LeafIndexBox*>(box);
  return KVMF_OK;
}

// False until Preload has set rind_.
bool Parser1_1::HasCLSID(uint32_t clsid) {
  return rind_ != nullptr && rind_->clsidIndex().find(clsid) != nullptr;
}

// Unlike the 1.0 version, one box of another type fails the whole query, and refs keeps whatever
// was pushed before it. Each entry keeps the leaf index offset the index stored with the box; an
// empty list gives KVMF_OK with nothing added.
uint32_t Parser1_1::boxes_of(uint32_t clsid, uint32_t type, BoxRefs* refs) {
  if (rind_ == nullptr) {
    KVMF_LOG(err_, "Not initialized !( m_pRIND != __null )");
    return KVMF_NOT_INITIALIZED;
  }
  RootIndexBox::ClsidList** list = rind_->clsidIndex().find(clsid);
  if (list == nullptr) {
    KVMF_LOG(err_, "Box list not found. nBoxCLSID(%X)", clsid);
    return KVMF_NOT_INITIALIZED;
  }
  for (auto* n = (*list)->begin(); n != (*list)->end(); n = n->next) {
    BoxBase* box = nullptr;
    uint32_t rc = read_box_from_specified_position(n->value.nBoxOffset, &box);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
      return rc;
    }
    if (box->type() != type) {
      KVMF_LOG(err_, "Box type does not match. nBoxCLSID(%X) (%d != %d)", clsid, box->type(),
               type);
      return KVMF_NOT_INITIALIZED;
    }
    rc = refs->pushBack({box, n->value.nLeafIndexOffset});
    if (rc != KVMF_OK) return rc;
  }
  return KVMF_OK;
}

// Only the first box of the CLSID is read; an empty list counts as not found.
uint32_t Parser1_1::first_box(uint32_t clsid, BoxBase** box) {
  if (rind_ == nullptr) {
    KVMF_LOG(err_, "Not initialized !( m_pRIND != __null )");
    return KVMF_NOT_INITIALIZED;
  }
  RootIndexBox::ClsidList** list = rind_->clsidIndex().find(clsid);
  if (list == nullptr || (*list)->size() == 0) {
    KVMF_LOG(err_, "Box list not found. nBoxCLSID(%X)", clsid);
    return KVMF_NOT_INITIALIZED;
  }
  const uint32_t rc = read_box_from_specified_position((*list)->begin()->value.nBoxOffset, box);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
  return rc;
}

// Counts CLSID keys of the index, not boxes.
uint32_t Parser1_1::GetBoxCount(int* count) {
  if (rind_ == nullptr) {
    KVMF_LOG(err_, "Not initialized !( m_pRIND != __null )");
    return KVMF_NOT_INITIALIZED;
  }
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  *count = static_cast<int>(rind_->clsidIndex().size());
  return KVMF_OK;
}

uint32_t Parser1_1::GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header) {
  if (header == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pHeader == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxBase* box = nullptr;
  const uint32_t rc = first_box(clsid, &box);
  if (rc != KVMF_OK) return rc;
  return box->GetHeader(header, 0);
}

// The type comes from the header of the CLSID's first box.
uint32_t Parser1_1::GetBoxType(uint32_t clsid, uint32_t* type) {
  if (type == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pType == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  tag_kvmfBoxHeader h;
  const uint32_t rc = GetBoxHeader(clsid, &h);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to get box header. ksmr(%d)", rc);
    return rc;
  }
  *type = h.nBoxType;
  return KVMF_OK;
}

uint32_t Parser1_1::GetNumOfElement(uint32_t clsid, uint32_t* count) {
  if (rind_ == nullptr) {
    KVMF_LOG(err_, "Not initialized !( m_pRIND != __null )");
    return KVMF_NOT_INITIALIZED;
  }
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pNumOfElement == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  *count = 0;
  RootIndexBox::ClsidList** list = rind_->clsidIndex().find(clsid);
  if (list == nullptr) {
    KVMF_LOG(err_, "Box list not found. nBoxCLSID(%X)", clsid);
    return KVMF_NOT_INITIALIZED;
  }
  uint32_t sum = 0;
  for (auto* n = (*list)->begin(); n != (*list)->end(); n = n->next) {
    BoxBase* box = nullptr;
    const uint32_t rc = read_box_from_specified_position(n->value.nBoxOffset, &box);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
      return rc;
    }
    // Boxes holding 3 and 5 elements give 8; each box read here stays cached for later queries.
    sum += box->GetNumOfElement();
  }
  *count = sum;
  return KVMF_OK;
}

// Unlike the 1.0 merge, the timeline positions come from the first box alone; only the element
// count is replaced by the total over all boxes of the CLSID. H must have a base.nNumOfElement
// field.
template <class H>
uint32_t Parser1_1::get_header(uint32_t clsid, H* header) {
  if (header == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pHeader == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxBase* box = nullptr;
  uint32_t rc = first_box(clsid, &box);
  if (rc != KVMF_OK) return rc;
  H h;
  rc = box->GetHeader(&h, 0);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to get header. ksmr(%d)", rc);
    return rc;
  }
  uint32_t count = 0;
  rc = GetNumOfElement(clsid, &count);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to update num of element. ksmr(%d)", rc);
    return rc;
  }
  h.base.nNumOfElement = count;
  std::memcpy(static_cast<void*>(header), &h, sizeof(H));
  return KVMF_OK;
}

uint32_t Parser1_1::GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header) {
  return get_header(clsid, header);
}
uint32_t Parser1_1::GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header) {
  return get_header(clsid, header);
}
uint32_t Parser1_1::GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header) {
  return get_header(clsid, header);
}

// The MAIN box that the tail offset box names; the CLSID is not used.
uint32_t Parser1_1::GetVideoInfoHeader(uint32_t, tag_kvmfVideoInfoHeader* header) {
  if (tofs_ == nullptr) {
    KVMF_LOG(err_, "Not initialized !( m_pTOFS != __null )");
    return KVMF_NOT_INITIALIZED;
  }
  if (header == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pHeader == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxBase* box = nullptr;
  // The main info box is read through the cache like any indexed box, so the same range checks
  // apply to its offset.
  const uint32_t rc = read_box_from_specified_position(tofs_->mainInfoOffset(), &box);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
    return rc;
  }
  // The box is handed its own element count.
  return box->GetHeader(header, box->GetNumOfElement());
}

uint32_t Parser1_1::GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* array,
                                uint32_t* count) {
  // Same filters as the 1.0 version, with 0 meaning any, but the data type is read only when
  // dataType is nonzero; reading the first box of each CLSID also fills the cache.
  if (rind_ == nullptr) {
    KVMF_LOG(err_, "Not initialized !( m_pRIND != __null )");
    return KVMF_NOT_INITIALIZED;
  }
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  List<uint32_t> kept;
  auto& index = rind_->clsidIndex();
  for (auto* n = index.First(); n != index.End(); n = index.Next(n)) {
    // A CLSID with an empty list has no first box to test, so it is left out.
    if (n->value->size() == 0) continue;
    BoxBase* box = nullptr;
    uint32_t rc = read_box_from_specified_position(n->value->begin()->value.nBoxOffset, &box);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read box. ksmr(%d)", rc);
      return rc;
    }
    const uint32_t type = box->type();
    if (!IsElementBox(type) || (boxType != 0 && boxType != type)) continue;
    if (dataType != 0) {
      uint32_t boxDataType = 0;
      const char* kind = "";
      rc = ElementBoxDataType(box, &boxDataType, &kind);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get %s data header. ksmr(%d)", kind, rc);
        return rc;
      }
      if (boxDataType != dataType) continue;
    }
    rc = kept.pushBack(n->key);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to push back box CLSID. ksmr(%d)", rc);
      return rc;
    }
  }
  return hand_out_clsids(kept, array, count);
}

// Version 1.1 sets the caller's no-skip flag for the nearest vector; the answer is the
// same.
uint32_t Parser1_1::GetNearestVector(uint32_t clsid, uint32_t position, VectorBox::Data* d) {
  // A null d is passed on to the base query as it is.
  if (d != nullptr) d->bNoSkip = 1;
  return QueryParser::GetNearestVector(clsid, position, d);
}

}  // namespace parser
}  // namespace kvmf
