/*
 * Reads the index boxes from a big-endian stream and turns them into lookups. NewBox picks the box
 * class from the type. TailOffsetBox keeps two 64-bit offsets. LeafIndexBox stores its 28-byte
 * header and, on each query, seeks back into its data to find a block and binary-search its
 * 12-byte records. RootIndexBox fills red-black trees of lists keyed by CLSID and by start or end
 * position, and builds the CLSID tree from a position tree when the file lacks one. byBoxOffset_
 * holds pointers into the CLSID records, so SetLeafIndex can later patch their leaf index offsets.
 */
#include "kvmf/index_boxes.h"

#include <cstring>

#include "platform/alloc.h"

namespace kvmf {
namespace parser {

// The 28 bytes are the 16-byte base header, then a 4-byte mode at 16, then an 8-byte target
// position at 20.
void LoadBE(const uint8_t* raw, tag_kvmfLeafIndexHeader* out) {
  LoadBE(raw, &out->base);
  out->nTargetPositionMode = LoadBE32(raw + 16);
  out->nTargetPosition = LoadBE64(raw + 20);
}

// LIND and RIND break out of the switch when indexBoxes is false, so they reach the same plain
// BoxBase fallback as unknown types.
BoxBase* NewBox(const tag_kvmfBoxHeader& h, bool indexBoxes, const Logger* err,
                const Logger* dbg) {
  switch (h.nBoxType) {
    case KVMF_BOX_FACE: return platform::New<FaceBox>(err, dbg, h);
    case KVMF_BOX_GIMG: return platform::New<GenericImageBox>(err, dbg, h);
    case KVMF_BOX_GINT: return platform::New<IntervalBox>(err, dbg, h);
    case KVMF_BOX_GVEC: return platform::New<VectorBox>(err, dbg, h);
    case KVMF_BOX_PERS: return platform::New<PersonBox>(err, dbg, h);
    case KVMF_BOX_MAIN: return platform::New<MainInfoBox>(err, dbg, h);
    case KVMF_BOX_LIND:
      if (indexBoxes) return platform::New<LeafIndexBox>(err, dbg, h);
      break;
    case KVMF_BOX_RIND:
      if (indexBoxes) return platform::New<RootIndexBox>(err, dbg, h);
      break;
    default:
      break;
  }
  return platform::New<BoxBase>(err, dbg, h);
}

namespace {
// Reads the whole header type H only to pull base.nDataType out of it; *dataType is written only
// when GetHeader succeeds.
template <class H>
uint32_t DataTypeFrom(BoxBase* box, uint32_t* dataType) {
  H h;
  const uint32_t rc = box->GetHeader(&h, 0);
  if (rc == KVMF_OK) *dataType = h.base.nDataType;
  return rc;
}
}  // namespace

// *kind is set before the header read, so it names the kind even when the read fails; for a
// non-element type neither *kind nor *dataType is written.
uint32_t ElementBoxDataType(BoxBase* box, uint32_t* dataType, const char** kind) {
  switch (box->type()) {
    case KVMF_BOX_FACE:
      *kind = "face";
      return DataTypeFrom<tag_kvmfFaceHeader>(box, dataType);
    case KVMF_BOX_PERS:
      *kind = "person";
      return DataTypeFrom<tag_kvmfPersonHeader>(box, dataType);
    case KVMF_BOX_GINT:
    case KVMF_BOX_GIMG:
    case KVMF_BOX_GVEC:
      *kind = "timeline";
      return DataTypeFrom<tag_kvmfTimelineHeader>(box, dataType);
    default:
      return KVMF_NOT_FOUND;
  }
}

namespace {

// Logs the box type with any Tell failure, so every Load that starts here reports which box it was
// reading.
uint32_t ReadTell(io::IInputStream* stream, int64_t* position, const Logger* err, uint32_t type) {
  const uint32_t rc = stream->Tell(position);
  if (rc != KVMF_OK)
    KVMF_LOG(err, "Failed to get data start position. ksmr(%d) nBoxType(%X)", rc, type);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TOFS

uint32_t TailOffsetBox::Load(io::IInputStream* stream) {
  if (stream == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pInputStream == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  int64_t pos = 0;
  uint32_t rc = ReadTell(stream, &pos, err_, header_.nBoxType);
  if (rc != KVMF_OK) return rc;
  // The stream is already past the 16-byte box header, so the box starts 16 bytes before the
  // current position.
  boxStart_ = pos - 16;
  dataStart_ = pos;
  // 48 is the 16-byte box header plus the 16-byte base header plus two 8-byte offsets; anything
  // shorter cannot hold the three reads below.
  if (header_.nTotalBytes < 48) {
    KVMF_LOG(err_, "Tail offset box is too short. nTotalBytes(%u)", header_.nTotalBytes);
    return KVMF_BAD_FORMAT;
  }
  // Layout in raw: base header at 0–15, main info offset at 16–23, root index offset at 24–31.
  uint8_t raw[32];
  rc = stream->Read(raw, 16, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load base data header. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
    return rc;
  }
  LoadBE(raw, &base_);
  rc = stream->Read(raw + 16, 8, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load main info offset. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
    return rc;
  }
  rc = stream->Read(raw + 24, 8, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load root indexoffset. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
    return rc;
  }
  mainInfo_ = LoadBE64(raw + 16);
  rootIndex_ = LoadBE64(raw + 24);
  // The tail offset box ends the file: a larger nTotalBytes is accepted, and nothing
  // is skipped past it.
  return KVMF_OK;
}

// ---------------------------------------------------------------------------------
// LIND

uint32_t LeafIndexBox::Load(io::IInputStream* stream) {
  // Only the 28-byte leaf header is kept; the blocks after it are read on demand by
  // goto_index_start_position, so the stream is moved to the box end.
  uint8_t raw[28];
  uint32_t rc = LoadDataHeader(stream, raw, 28);
  if (rc != KVMF_OK) return rc;
  LoadBE(raw, &leaf_);
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

// Each block is a 16-byte base header followed by nNumOfElement × nElementSize bytes. Blocks are
// walked in file order, and the first one whose nDataType equals kind wins.
uint32_t LeafIndexBox::goto_index_start_position(io::IInputStream* stream, uint32_t kind,
                                                 tag_kvmfBaseHeader* block) {
  uint32_t rc = stream->Seek(dataStart_, SEEK_SET);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to go to start data position. ksmr(%d)", rc);
    return rc;
  }
  // 44 is the 16-byte box header plus the 28-byte leaf header. Example: nTotalBytes 100 leaves 56
  // bytes; a block of three 12-byte records uses 16 + 36 = 52, so 4 remain, and the next pass
  // returns bad format because 4 < 16.
  uint64_t remaining = static_cast<uint64_t>(header_.nTotalBytes) - 44;
  while (remaining != 0) {
    // Every block header and every block must fit in what is left of the box.
    if (remaining < 16) return KVMF_BAD_FORMAT;
    uint8_t raw[16];
    rc = stream->Read(raw, 16, 1);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read base data header. ksmr(%d)", rc);
      return rc;
    }
    tag_kvmfBaseHeader h;
    LoadBE(raw, &h);
    remaining -= 16;
    // The product is taken in 64 bits, so two large 32-bit fields cannot wrap.
    const uint64_t bytes = static_cast<uint64_t>(h.nNumOfElement) * h.nElementSize;
    if (bytes > remaining) {
      KVMF_LOG(err_, "Leaf index block runs past its box. nNumOfElement(%u) nElementSize(%u)",
               h.nNumOfElement, h.nElementSize);
      return KVMF_BAD_FORMAT;
    }
    // On a match the stream is left just past the block header, on record 0, which is where the
    // callers' seeks are measured from.
    if (h.nDataType == kind) {
      // The records read are 12 bytes whatever the block says.
      if (static_cast<uint64_t>(h.nNumOfElement) * 12 > remaining) return KVMF_BAD_FORMAT;
      std::memcpy(block, &h, sizeof h);
      return KVMF_OK;
    }
    // Skips the mismatched block by its own declared element size, which was checked against
    // remaining above.
    rc = stream->Seek(static_cast<int64_t>(bytes), SEEK_CUR);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to skip leaf index elements. ksmr(%d)", rc);
      return rc;
    }
    remaining -= bytes;
  }
  // Reached only when the blocks use up the box exactly.
  return KVMF_NOT_FOUND;
}

namespace {
// A record is three big-endian 32-bit values at offsets 0, 4 and 8; *out is untouched if the read
// fails.
uint32_t ReadRecord(io::IInputStream* stream, tag_kvmfLIND_TargetOffset* out) {
  uint8_t raw[12];
  const uint32_t rc = stream->Read(raw, 12, 1);
  if (rc != KVMF_OK) return rc;
  out->nKey = LoadBE32(raw);
  out->nOffset = LoadBE32(raw + 4);
  out->nValue = LoadBE32(raw + 8);
  return KVMF_OK;
}
}  // namespace

// Finds the block, then seeks forward from record 0. Example: position 2 skips 24 bytes and reads
// bytes 24–35 of the block.
uint32_t LeafIndexBox::GetDataByInnerIndex(io::IInputStream* stream, uint32_t kind, int position,
                                           tag_kvmfLIND_TargetOffset* out) {
  tag_kvmfBaseHeader block;
  uint32_t rc = goto_index_start_position(stream, kind, &block);
  // A missing block is returned without logging, unlike every other failure here.
  if (rc == KVMF_NOT_FOUND) return rc;
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to goto index start position. ksmr(%d)", rc);
    return rc;
  }
  if (position < 0 || static_cast<uint32_t>(position) >= block.nNumOfElement) {
    KVMF_LOG(err_, "Leaf index record out of range. nPosition(%d) nNumOfElement(%u)", position,
             block.nNumOfElement);
    return KVMF_BAD_FORMAT;
  }
  rc = stream->Seek(12 * static_cast<int64_t>(position), SEEK_CUR);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to skip leaf index elements. ksmr(%d)", rc);
    return rc;
  }
  rc = ReadRecord(stream, out);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to read target offset. ksmr(%d)", rc);
  return rc;
}

// Runs two binary searches over a block assumed sorted by key: a lower bound for *begin, then an
// upper bound for *end. Example: keys [3,5,5,7] with key 5: the first search ends at lo 1; the
// second goes (lo 1, hi 3) → mid 2 → lo 3 → mid 3 → hi 2, giving begin 1 and end 2.
uint32_t LeafIndexBox::GetInnerIndexRange(io::IInputStream* stream, uint32_t kind, uint32_t key,
                                          int* begin, int* end) {
  if (stream == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pInputStream == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (begin == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pBeginInnerIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (end == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pEndInnerIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  tag_kvmfBaseHeader block;
  uint32_t rc = goto_index_start_position(stream, kind, &block);
  if (rc == KVMF_NOT_FOUND) return KVMF_AMBIGUOUS;  // no such block: the caller scans
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to goto index start position. ksmr(%d)", rc);
    return rc;
  }
  int64_t first = 0;
  rc = stream->Tell(&first);
  if (rc != KVMF_OK) return rc;
  // The count is clamped to INT_MAX so that int indices and count − 1 cannot overflow. A count of
  // 0 gives hi −1, which skips the loop and leads to not found.
  const int count = block.nNumOfElement > 0x7FFFFFFFu ? 0x7FFFFFFF : int(block.nNumOfElement);
  // Each probe seeks to an absolute position from the first record, so probes can come in any
  // order.
  auto keyAt = [&](int i, uint32_t* k) -> uint32_t {
    uint32_t r = stream->Seek(first + 12 * static_cast<int64_t>(i), SEEK_SET);
    tag_kvmfLIND_TargetOffset rec;
    if (r == KVMF_OK) r = ReadRecord(stream, &rec);
    if (r == KVMF_OK) *k = rec.nKey;
    return r;
  };
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    uint32_t k = 0;
    rc = keyAt(mid, &k);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read center index. ksmr(%d) nCenterInnerIndex(%d)", rc, mid);
      return rc;
    }
    if (k >= key)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // lo equal to count means every key is smaller than key.
  if (lo >= count) return KVMF_NOT_FOUND;
  uint32_t k = 0;
  rc = keyAt(lo, &k);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read begin index. ksmr(%d) nBeginInnerIndex(%d)", rc, lo);
    return rc;
  }
  // The lower bound points at a larger key, so key does not occur.
  if (k != key) return KVMF_NOT_FOUND;
  *begin = lo;
  // Keys before begin are smaller, so the upper-bound search starts from begin.
  hi = count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    rc = keyAt(mid, &k);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read center index. ksmr(%d) nCenterInnerIndex(%d)", rc, mid);
      return rc;
    }
    if (k > key)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *end = hi;
  return KVMF_OK;
}

// Reads a LIND box at an arbitrary offset and hands it to the caller, who owns it; on any failure
// *out is left unchanged.
uint32_t LoadLeafIndexAt(io::IInputStream* stream, uint64_t position, LeafIndexBox** out,
                         const Logger* err, const Logger* dbg) {
  uint64_t size = 0;
  uint32_t rc = stream->Size(&size);
  if (rc != KVMF_OK) return rc;
  tag_kvmfBoxHeader h;
  // Tests position > size first, so that size − position cannot wrap; 16 bytes are needed for the
  // box header.
  if (position > size || size - position < 16) {
    KVMF_LOG(err, "Leaf index position out of range. nPosition(%lld)",
             static_cast<long long>(position));
    return KVMF_BAD_FORMAT;
  }
  rc = read_box_header_from_specified_position(stream, position, &h, err);
  if (rc != KVMF_OK) return rc;
  // The box must also fit in what is left of the file.
  if (h.nBoxType != KVMF_BOX_LIND || h.nTotalBytes > size - position) {
    KVMF_LOG(err, "Not a leaf index box. nBoxType(%X)", h.nBoxType);
    return KVMF_BAD_FORMAT;
  }
  LeafIndexBox* box = platform::New<LeafIndexBox>(err, dbg, h);
  if (box == nullptr) return KVMF_NO_MEMORY;
  rc = box->Load(stream);
  if (rc != KVMF_OK) {
    delete box;
    return rc;
  }
  *out = box;
  return KVMF_OK;
}

// ---------------------------------------------------------------------------------
// RIND

RootIndexBox::RootIndexBox(const Logger* err, const Logger* dbg, const tag_kvmfBoxHeader& header)
    : BoxBase(err, dbg, header) {
  // A root index built in memory starts with these header values; nothing reads them.
  base_.nHeaderSize = 36;
  base_.nHeaderVersion = 0x0101;
  base_.nDataType = 1;
  base_.nNumOfElement = 1;
  timeline_.nTimelineValue1 = 1;
  timeline_.nTimelineValue2 = 1;
  timeline_.nStartPosition = 0xFFFFFFFFu;
}

// Deletes the lists held by all four trees; the byBoxOffset_ lists hold pointers into the records
// of the clsid_ lists.
RootIndexBox::~RootIndexBox() {
  for (auto* n = clsid_.First(); n != clsid_.End(); n = clsid_.Next(n)) delete n->value;
  for (auto* n = start_.First(); n != start_.End(); n = start_.Next(n)) delete n->value;
  for (auto* n = end_.First(); n != end_.End(); n = end_.Next(n)) delete n->value;
  for (auto* n = byBoxOffset_.First(); n != byBoxOffset_.End(); n = byBoxOffset_.Next(n))
    delete n->value;
}

uint32_t RootIndexBox::Load(io::IInputStream* stream) {
  uint8_t raw[36];
  // 36 bytes hold the 16-byte base header and, at offset 16, the timeline info.
  uint32_t rc = LoadDataHeader(stream, raw, 36);
  if (rc != KVMF_OK) return rc;
  LoadBE(raw, &base_);
  LoadBE(raw + 16, &timeline_);
  // 52 is the 16-byte box header plus the 36-byte data header; each index read below subtracts its
  // bytes, so the next one is checked only against what is left.
  uint64_t remaining = static_cast<uint64_t>(header_.nTotalBytes) - 52;
  // The bits are taken from this copy because base_.nDataType gains bit 1 inside the loop.
  // Example: stored 0x6 loads start_, builds clsid_ from it and sets 0x7; end_ is then loaded but
  // does not rebuild clsid_.
  const uint32_t stored = base_.nDataType;
  if (stored & 0x1) {
    uint64_t used = 0;
    // Records read here go straight into clsid_ and do not enter byBoxOffset_; only InsertBox
    // fills that tree.
    rc = load_index(stream, true, nullptr, remaining, &used);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to load CLSID index. ksmr(%d)", rc);
      return rc;
    }
    remaining -= used;
  }
  // The position indexes, in file order; without a CLSID index the first one read
  // builds it.
  const struct {
    uint32_t bit;
    RedBlackTree<uint32_t, PositionList*>* index;
    const char* name;
  } positionIndexes[] = {{0x2, &start_, "start"}, {0x4, &end_, "end"}};
  for (const auto& p : positionIndexes) {
    if (!(stored & p.bit)) continue;
    uint64_t used = 0;
    rc = load_index(stream, false, p.index, remaining, &used);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to load %s position index. ksmr(%d)", p.name, rc);
      return rc;
    }
    remaining -= used;
    if (!(base_.nDataType & 0x1)) {
      rc = create_CLSID_index(p.index);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to create CLSID index. ksmr(%d)", rc);
        return rc;
      }
      base_.nDataType |= 0x1;
    }
  }
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

// Reads one index: a 16-byte block header, then nNumOfElement records appended to the list for
// their key in file order, so duplicate keys share one list.
uint32_t RootIndexBox::load_index(io::IInputStream* stream, bool clsidRecords,
                                  RedBlackTree<uint32_t, PositionList*>* positions,
                                  uint64_t remaining, uint64_t* consumed) {
  if (remaining < 16) return KVMF_BAD_FORMAT;  // the index overruns its box
  uint8_t raw[28];
  uint32_t rc = stream->Read(raw, 16, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load base data header. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
    return rc;
  }
  tag_kvmfBaseHeader h;
  LoadBE(raw, &h);
  *consumed = 16;
  const uint32_t recordSize = clsidRecords ? 20 : 28;
  // remaining is at least 16 here, so the subtraction cannot wrap. Example: 3 CLSID records need
  // 60 bytes after the header.
  if (static_cast<uint64_t>(h.nNumOfElement) * recordSize > remaining - 16) {
    KVMF_LOG(err_, "Root index runs past its box. nNumOfElement(%u)", h.nNumOfElement);
    return KVMF_BAD_FORMAT;
  }
  for (uint32_t i = 0; i < h.nNumOfElement; ++i) {
    rc = stream->Read(raw, recordSize, 1);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to load target offset. ksmr(%d)", rc);
      return rc;
    }
    *consumed += recordSize;
    if (clsidRecords) {
      // A CLSID record is a 32-bit CLSID, then 64-bit box and leaf offsets at 4 and 12 (20 bytes);
      // a position record is three 32-bit values, then two 64-bit offsets at 12 and 20 (28 bytes).
      const tag_kvmfRIND_CLSIDTargetOffset rec{LoadBE32(raw), LoadBE64(raw + 4),
                                               LoadBE64(raw + 12)};
      ClsidList* list = nullptr;
      rc = FindOrAddList(&clsid_, rec.nBoxCLSID, &list);
      if (rc == KVMF_OK) rc = list->pushBack(rec);
    } else {
      const tag_kvmfRIND_PositionTargetOffset rec{LoadBE32(raw), LoadBE32(raw + 4),
                                                  LoadBE32(raw + 8), LoadBE64(raw + 12),
                                                  LoadBE64(raw + 20)};
      PositionList* list = nullptr;
      rc = FindOrAddList(positions, rec.nPosition, &list);
      if (rc == KVMF_OK) rc = list->pushBack(rec);
    }
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to insert target offset. ksmr(%d)", rc);
      return rc;
    }
  }
  return KVMF_OK;
}

// Walks the position tree in its iteration order and each list in file order, so every CLSID list
// receives its records in that order.
uint32_t RootIndexBox::create_CLSID_index(RedBlackTree<uint32_t, PositionList*>* positions) {
  for (auto* n = positions->First(); n != positions->End(); n = positions->Next(n)) {
    for (auto* r = n->value->begin(); r != n->value->end(); r = r->next) {
      const uint32_t rc = InsertBox(r->value.nBoxCLSID, r->value.nBoxOffset,
                                    r->value.nLeafIndexOffset);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to insert box. ksmr(%d)", rc);
        return rc;
      }
    }
  }
  return KVMF_OK;
}

// Appends the record to its CLSID list, then files a pointer to the node just appended
// (end()->prev) under its box offset; several CLSIDs can share one box offset.
uint32_t RootIndexBox::InsertBox(uint32_t clsid, uint64_t boxOffset, uint64_t leafIndexOffset) {
  ClsidList* list = nullptr;
  uint32_t rc = FindOrAddList(&clsid_, clsid, &list);
  if (rc == KVMF_OK) rc = list->pushBack({clsid, boxOffset, leafIndexOffset});
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to sort index. ksmr(%d)", rc);
    return rc;
  }
  rc = save_leaf_index_box_offset_list(boxOffset, &list->end()->prev->value);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to save leaf index box offset. ksmr(%d)", rc);
  return rc;
}

uint32_t RootIndexBox::save_leaf_index_box_offset_list(uint64_t boxOffset,
                                                       tag_kvmfRIND_CLSIDTargetOffset* record) {
  PointerList* list = nullptr;
  uint32_t rc = FindOrAddList(&byBoxOffset_, boxOffset, &list);
  if (rc == KVMF_OK) rc = list->pushBack(record);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to sort box postion. ksmr(%d)", rc);
  return rc;
}

// With mode 1 the target is relative to the LIND position. Example: LIND at 5000 with
// nTargetPosition 200 gives box offset 5200, and every record for that box gets leaf offset 5000.
// Any other mode treats nTargetPosition as absolute.
uint32_t RootIndexBox::SetLeafIndex(const tag_kvmfLeafIndexHeader& header, int64_t position) {
  uint64_t target = header.nTargetPosition;
  if (header.nTargetPositionMode == 1) target += static_cast<uint64_t>(position);
  PointerList** list = byBoxOffset_.find(target);
  if (list == nullptr) {
    KVMF_LOG(err_, "Failed to find leaf index box offset list. nBoxPosition(%lld)",
             static_cast<long long>(target));
    return KVMF_NOT_FOUND;
  }
  // Writes through the stored pointers, so the change shows up in the clsid_ lists.
  for (auto* n = (*list)->begin(); n != (*list)->end(); n = n->next)
    n->value->nLeafIndexOffset = static_cast<uint64_t>(position);
  return KVMF_OK;
}

}  // namespace parser
}  // namespace kvmf
