/*
 * Parses the boxes of a KVMF stream into host records. Big-endian loaders turn fixed-size raw
 * headers into structs. Each box's Load starts right after the 16-byte box header, records where
 * the box and its element data begin, checks that the elements fit, and seeks to the box end.
 * Element readers seek to the data start plus an element offset and let the box's Data cursor read
 * one element; the cursor's pointers say which parts are wanted. Elements are found by inner
 * index, by ID (through a leaf index or a full scan), by sample position (binary searches over the
 * virtual get_sample_position_by_inner_index), or one after another by parent, starting at the
 * stream's current position.
 */
#include "kvmf/boxes.h"

#include <cstring>

#include "face/kfm_block.h"
#include "kvmf/index_boxes.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

namespace {

// An interval element is four big-endian u32 values (IDs, start, length) and one flag byte, as
// LoadBE reads them.
constexpr uint32_t kIntervalSize = 17;
// An image element header is six u32 values and one byte. Its image byte count sits at offset 20.
constexpr uint32_t kImageHeaderSize = 25;
// The smallest person body that is read: PersonBox::Data::Read converts the u32 at body offset
// 128, so the body must reach 132 bytes.
constexpr uint32_t kPersonBody = 132;

// The seek is relative, and a zero skip does not touch the stream.
uint32_t Skip(io::IInputStream* stream, uint64_t bytes) {
  if (bytes == 0) return KVMF_OK;
  return stream->Seek(static_cast<int64_t>(bytes), SEEK_CUR);
}

// Copies a host record into a caller's place; the places are packed records.
template <class T>
void Store(T* place, const T& value) {
  std::memcpy(static_cast<void*>(place), &value, sizeof(T));
}

// Hands out a box's data header with the caller's element count in it.
template <class H>
uint32_t StoreHeader(H* out, const H& header, uint32_t numOfElement, const Logger* err) {
  if (out == nullptr) {
    KVMF_LOG(err, "Invalid params ( pHeader == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  H h = header;
  // The stored count is replaced by the caller's value; the rest of the header is the box's own
  // copy.
  h.base.nNumOfElement = numOfElement;
  Store(out, h);
  return KVMF_OK;
}

// An element by ID: through the box's leaf index when it has one by ID, else by a
// scan of the box.
template <class B>
uint32_t ReadByElementID(B* box, io::IInputStream* stream, uint32_t elementID,
                         typename B::Data* data, uint64_t leafIndex, const Logger* err,
                         const Logger* dbg) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  uint32_t offset = 0;
  // KVMF_OK gives an element offset to read directly. KVMF_AMBIGUOUS means the ID index cannot
  // answer, so the box is scanned. Any other code, including KVMF_NOT_FOUND, is returned as is.
  const uint32_t rc = LeafIndexOffsetOfID(stream, leafIndex, elementID, &offset, err, dbg);
  if (rc == KVMF_OK) return box->GetDataFromSpecifiedOffset(stream, offset, data);
  if (rc != KVMF_AMBIGUOUS) return rc;
  return box->GetDataFullScan(stream, elementID, data);
}

// The sample position of an element of a box whose cursor reads timeline element
// headers (faces, vectors). A region too small for a face passes up unlogged.
template <class B>
uint32_t SamplePositionOf(B* box, io::IInputStream* stream, int innerIndex, uint32_t* position,
                          const Logger* err, const char* kind) {
  if (position == nullptr) {
    KVMF_LOG(err, "Invalid params ( pSamplePosition == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  tag_kvmfTimelineElementHeader h;
  typename B::Data data;
  // Only the header place is set, so the read fills h and the sample position is taken from it.
  data.pHeader = &h;
  const uint32_t rc = box->GetDataByInnerIndex(stream, innerIndex, &data);
  if (rc == KVMF_TOO_SMALL) return rc;
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to read %s sample header. ksmr(%d) nInnerIndex(%d)", kind, rc,
             innerIndex);
    return rc;
  }
  *position = h.nSamplePosition;
  return KVMF_OK;
}

}  // namespace

// Big-endian: bytes 01 02 give 0x0102, and 01 02 03 04 gives 0x01020304.
uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t LoadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t LoadBE64(const uint8_t* p) {
  return (static_cast<uint64_t>(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

// The 16-byte box header is four u32 values.
void LoadBE(const uint8_t* raw, tag_kvmfBoxHeader* out) {
  out->nTotalBytes = LoadBE32(raw);
  out->nBoxType = LoadBE32(raw + 4);
  out->nBoxCLSID = LoadBE32(raw + 8);
  out->nParentBoxCLSID = LoadBE32(raw + 12);
}
// The 16-byte base header is two u16 values followed by three u32 values.
void LoadBE(const uint8_t* raw, tag_kvmfBaseHeader* out) {
  out->nHeaderSize = LoadBE16(raw);
  out->nHeaderVersion = LoadBE16(raw + 2);
  out->nDataType = LoadBE32(raw + 4);
  out->nNumOfElement = LoadBE32(raw + 8);
  out->nElementSize = LoadBE32(raw + 12);
}
// The 20-byte timeline info; the position offset is signed.
void LoadBE(const uint8_t* raw, tag_kvmfTimelineInfo* out) {
  out->nTimelineValue1 = LoadBE32(raw);
  out->nTimelineValue2 = LoadBE32(raw + 4);
  out->nPositionOffset = static_cast<int32_t>(LoadBE32(raw + 8));
  out->nStartPosition = LoadBE32(raw + 12);
  out->nEndPosition = LoadBE32(raw + 16);
}
// The 10-byte engine info: u32, u16, u32.
static void LoadEngine(const uint8_t* raw, tag_kvmfEngineInfo* out) {
  out->nEngineValue1 = LoadBE32(raw);
  out->nEngineValue2 = LoadBE16(raw + 4);
  out->nEngineValue3 = static_cast<int32_t>(LoadBE32(raw + 6));
}
// The 46-byte timeline data header is 16 base bytes, 20 timeline bytes and 10 engine bytes,
// matching raw[46] in TimelineBoxBase::Load.
void LoadBE(const uint8_t* raw, tag_kvmfTimelineHeader* out) {
  LoadBE(raw, &out->base);
  LoadBE(raw + 16, &out->timeline);
  LoadEngine(raw + 36, &out->engine);
}
// The 92-byte face data header: 16 base, 20 timeline, a 16-byte engine ID, u32, u16 data offset,
// two 16-byte flag blocks and a u16 fixed size (36+16+4+2+16+16+2 = 92).
void LoadBE(const uint8_t* raw, tag_kvmfFaceHeader* out) {
  LoadBE(raw, &out->base);
  LoadBE(raw + 16, &out->timeline);
  std::memcpy(out->engine.engineId, raw + 36, 16);
  out->engine.nFaceEngineValue = static_cast<int32_t>(LoadBE32(raw + 52));
  out->nFaceDataOffset = LoadBE16(raw + 56);
  std::memcpy(out->kfmFlags1, raw + 58, 16);
  std::memcpy(out->kfmFlags2, raw + 74, 16);
  out->nFaceFixedSize = LoadBE16(raw + 90);
}
// The 28-byte person data header: 16 base, 10 engine and a u16.
void LoadBE(const uint8_t* raw, tag_kvmfPersonHeader* out) {
  LoadBE(raw, &out->base);
  LoadEngine(raw + 16, &out->engine);
  out->nPersonValue = LoadBE16(raw + 26);
}
// The 60-byte video information header: 16 base, 2+2+4+4+4 bytes, a u64 and 20 raw bytes.
void LoadBE(const uint8_t* raw, tag_kvmfVideoInfoHeader* out) {
  LoadBE(raw, &out->base);
  out->nWidth = LoadBE16(raw + 16);
  out->nHeight = LoadBE16(raw + 18);
  out->nVideoValueA = LoadBE32(raw + 20);
  out->nVideoValueB = LoadBE32(raw + 24);
  out->nVideoValueC = LoadBE32(raw + 28);
  out->nVideoValue64 = LoadBE64(raw + 32);
  std::memcpy(out->videoExtra, raw + 40, 20);
}
// 12 bytes: element ID, parent ID, sample position.
void LoadBE(const uint8_t* raw, tag_kvmfTimelineElementHeader* out) {
  out->nElementID = LoadBE32(raw);
  out->nParentElementID = LoadBE32(raw + 4);
  out->nSamplePosition = LoadBE32(raw + 8);
}
void LoadBE(const uint8_t* raw, tag_kvmfPersonElementHeader* out) {
  out->nElementID = LoadBE32(raw);
  out->nParentElementID = LoadBE32(raw + 4);
}
// 25 bytes, matching kImageHeaderSize; the last field is one byte.
void LoadBE(const uint8_t* raw, tag_kvmfImageElementHeader* out) {
  out->nElementID = LoadBE32(raw);
  out->nParentElementID = LoadBE32(raw + 4);
  out->nSamplePosition = LoadBE32(raw + 8);
  out->nImageValue1 = LoadBE32(raw + 12);
  out->nImageValue2 = LoadBE32(raw + 16);
  out->nImageDataBytes = LoadBE32(raw + 20);
  out->nImageValue3 = raw[24];
}
void LoadBE(const uint8_t* raw, tag_kvmfIntervalElement* out) {
  out->nElementID = LoadBE32(raw);
  out->nParentElementID = LoadBE32(raw + 4);
  out->nStartPosition = LoadBE32(raw + 8);
  out->nLength = LoadBE32(raw + 12);
  out->flags = raw[16];
}

// Seeks absolutely, then reads 16 bytes. This leaves the stream just after the box header, where
// BoxBase::Load and LoadDataHeader expect it.
uint32_t read_box_header_from_specified_position(io::IInputStream* stream, uint64_t position,
                                                 tag_kvmfBoxHeader* out, const Logger* err) {
  if (stream == nullptr) {
    KVMF_LOG(err, "Invalid params ( pInputStream == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (out == nullptr) {
    KVMF_LOG(err, "Invalid params ( pBoxHeader == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint32_t rc = stream->Seek(static_cast<int64_t>(position), SEEK_SET);
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to goto box start position. ksmr(%d)", rc);
    return rc;
  }
  uint8_t raw[16];
  rc = stream->Read(raw, 16, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to read box header. ksmr(%d)", rc);
    return rc;
  }
  LoadBE(raw, out);
  return KVMF_OK;
}

uint32_t LeafIndexOffsetOfID(io::IInputStream* stream, uint64_t leafIndex, uint32_t elementID,
                             uint32_t* offset, const Logger* err, const Logger* dbg) {
  // With no leaf index, the caller is told to fall back to a scan.
  if (leafIndex == kNoLeafIndex) return KVMF_AMBIGUOUS;
  LeafIndexBox* leaf = nullptr;
  uint32_t rc = LoadLeafIndexAt(stream, leafIndex, &leaf, err, dbg);
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to load leaf index box. ksmr(%d)", rc);
    return rc;
  }
  // The loaded leaf index is freed on every return below.
  ScopedPtr<LeafIndexBox> owner(leaf);
  if (!leaf->Has(kLeafById)) return KVMF_AMBIGUOUS;
  int begin = 0, end = 0;
  rc = leaf->GetInnerIndexRange(stream, kLeafById, elementID, &begin, &end);
  // Both codes pass up unlogged: AMBIGUOUS makes ReadByElementID scan, NOT_FOUND is the answer.
  if (rc == KVMF_AMBIGUOUS || rc == KVMF_NOT_FOUND) return rc;
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to get data. ksmr(%d)", rc);
    return rc;
  }
  // begin equal to end means exactly one entry. A wider range means the ID occurs more than once,
  // which is refused rather than picking one.
  if (end > begin) {
    KVMF_LOG(err, "The duplicate ID. nElementID(%d)", elementID);
    return KVMF_FAILED;
  }
  tag_kvmfLIND_TargetOffset record;
  rc = leaf->GetDataByInnerIndex(stream, kLeafById, begin, &record);
  if (rc != KVMF_OK) {
    KVMF_LOG(err, "Failed to get target offset. ksmr(%d)", rc);
    return rc;
  }
  *offset = record.nOffset;
  return KVMF_OK;
}

// Converts a read payload in place by its data type. Types 1, 0x10000 and 0x10001 swap each byte
// pair (AB CD becomes CD AB, and an odd last byte stays). Some types are left as bytes. Types 3 to
// 5 convert the u32 inside each 7-byte item, and types 6, 7 and others convert every whole u32
// from big-endian to host order. Unknown types return KVMF_NOT_SUPPORTED, with the bytes left as
// read.
uint32_t ConvertVectorPayload(uint8_t* p, uint32_t bytes, uint32_t type) {
  switch (type) {
    case 1: case 0x10000: case 0x10001:
      for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        const uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
      }
      return KVMF_OK;
    case 2: case 8: case 9: case 10: case 0x10010: case 0x10011: case 0x10012: case 0xFFFFFFFF:
      return KVMF_OK;
    case 3: case 4: case 5:
      // Seven-byte items: three raw bytes, then a u32.
      for (uint32_t i = 0; i + 7 <= bytes; i += 7) {
        const uint32_t v = LoadBE32(p + i + 3);
        std::memcpy(p + i + 3, &v, 4);
      }
      return KVMF_OK;
    case 6: case 7: case 0x1001: case 0x1002: case 0x10002: case 0x10003:
      for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        const uint32_t v = LoadBE32(p + i);
        std::memcpy(p + i, &v, 4);
      }
      return KVMF_OK;
    default:
      return KVMF_NOT_SUPPORTED;
  }
}

// ---------------------------------------------------------------------------------
// BoxBase

uint32_t BoxBase::GetHeader(tag_kvmfBoxHeader* out, uint32_t) {
  // The count argument is ignored; the box header is returned as loaded.
  if (out == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pHeader == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  Store(out, header_);
  return KVMF_OK;
}
// A null place gives KVMF_NULL_ARGUMENT without a log. Otherwise the box type has no such header
// and KVMF_NOT_FOUND is logged; boxes that have one override the GetHeader overload.
uint32_t BoxBase::NoSuchHeader(const void* out, const char* kind) const {
  if (out == nullptr) return KVMF_NULL_ARGUMENT;
  KVMF_LOG(err_, "This box does not have a %s. nBoxType(%X) nBoxCLSID(%X)", kind,
           header_.nBoxType, header_.nBoxCLSID);
  return KVMF_NOT_FOUND;
}
uint32_t BoxBase::GetHeader(tag_kvmfTimelineHeader* out, uint32_t) {
  return NoSuchHeader(out, "timeline data header");
}
uint32_t BoxBase::GetHeader(tag_kvmfFaceHeader* out, uint32_t) {
  return NoSuchHeader(out, "face data header");
}
uint32_t BoxBase::GetHeader(tag_kvmfPersonHeader* out, uint32_t) {
  return NoSuchHeader(out, "person data header");
}
uint32_t BoxBase::GetHeader(tag_kvmfVideoInfoHeader* out, uint32_t) {
  return NoSuchHeader(out, "video information header");
}

// Bytes left for elements after the box and data headers, or 0 when the total is smaller. For
// example, a total of 200 with a 46-byte data header leaves 138.
uint64_t BoxBase::DataBytes() const {
  const uint64_t used = 16 + dataHeaderSize_;
  return header_.nTotalBytes > used ? header_.nTotalBytes - used : 0;
}

uint32_t BoxBase::SkipToBoxEnd(io::IInputStream* stream) {
  // An absolute seek from the box start, so the position after Load does not depend on how much of
  // the box was read.
  return stream->Seek(boxStart_ + static_cast<int64_t>(header_.nTotalBytes), SEEK_SET);
}

uint32_t BoxBase::Load(io::IInputStream* stream) {
  if (stream == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pInputStream == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  int64_t pos = 0;
  uint32_t rc = stream->Tell(&pos);
  if (rc != KVMF_OK) return rc;
  // The stream must stand right after the 16-byte box header.
  boxStart_ = pos - 16;
  // A total under 16 would make the skip to the box end land inside the header.
  if (header_.nTotalBytes < 16) {
    KVMF_LOG(err_, "Box is shorter than its header. nTotalBytes(%u) nBoxType(%X)",
             header_.nTotalBytes, header_.nBoxType);
    return KVMF_BAD_FORMAT;
  }
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to skip unknown box. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
    return rc;
  }
  return KVMF_OK;
}

// Records the box start, the data header size and, only after a full read, dataStart_. DataBytes,
// SkipToBoxEnd and every element read depend on these values.
uint32_t BoxBase::LoadDataHeader(io::IInputStream* stream, uint8_t* raw, uint32_t size) {
  if (stream == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pInputStream == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  int64_t pos = 0;
  uint32_t rc = stream->Tell(&pos);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to get data start position. ksmr(%d) nBoxType(%X)", rc,
             header_.nBoxType);
    return rc;
  }
  boxStart_ = pos - 16;
  dataHeaderSize_ = size;
  // A box shorter than its data header would make the skip to its end go backwards.
  if (header_.nTotalBytes < 16u + size) {
    // For example, a 92-byte face header in a box with nTotalBytes 100 is refused, since 16 + 92 >
    // 100.
    KVMF_LOG(err_, "Box is shorter than its data header. nTotalBytes(%u) nBoxType(%X)",
             header_.nTotalBytes, header_.nBoxType);
    return KVMF_BAD_FORMAT;
  }
  rc = stream->Read(raw, size, 1);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load data header. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
    return rc;
  }
  dataStart_ = pos + size;
  return KVMF_OK;
}

template <class D>
uint32_t BoxBase::ReadElementAt(io::IInputStream* stream, int64_t position, D* data) {
  uint32_t rc = stream->Seek(position, SEEK_SET);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to go to start position. ksmr(%d) nStartPosition(%lld)", rc,
             static_cast<long long>(position));
    return rc;
  }
  rc = data->Read(stream);
  // KVMF_TOO_SMALL is not logged: it asks the caller for a larger buffer.
  if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
    KVMF_LOG(err_, "Failed to read data. ksmr(%d) nStartPosition(%lld)", rc,
             static_cast<long long>(position));
  return rc;
}

// header is the record that data->Read fills, so after each read it holds the latest element's
// IDs. A failed read stops the scan and leaves the partial count in *count.
template <class D, class H>
uint32_t BoxBase::CountChildrenFullScan(io::IInputStream* stream, uint32_t parentID, D* data,
                                        const H& header, uint32_t* count, const char* kind) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  *count = 0;
  uint32_t rc = GotoDataStartPosition(stream);
  if (rc != KVMF_OK) return rc;
  const uint32_t n = GetRealNumOfElement();
  for (uint32_t i = 0; i < n; ++i) {
    rc = data->Read(stream);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read %s data. ksmr(%d) i(%d)", kind, rc, static_cast<int>(i));
      return rc;
    }
    if (header.nParentElementID == parentID) ++*count;
  }
  return KVMF_OK;
}

// data is a copy, so binding its header place to the local h leaves the caller's cursor untouched.
template <class D>
uint32_t BoxBase::CountTimelineChildren(io::IInputStream* stream, uint32_t parentID, D data,
                                        uint32_t* count, const char* kind) {
  tag_kvmfTimelineElementHeader h;
  data.pHeader = &h;
  return CountChildrenFullScan(stream, parentID, &data, h, count, kind);
}

// Each element is read through a copy whose header place is local, so the caller's header place is
// written only for the match. alsoRead names one extra result code that still counts as a read.
// The match returns the code of its own read.
template <class D>
uint32_t BoxBase::FindFullScan(io::IInputStream* stream, uint32_t elementID, D* data,
                               uint32_t alsoRead, const char* kind) {
  uint32_t rc = GotoDataStartPosition(stream);
  if (rc != KVMF_OK) return rc;
  const uint32_t n = GetRealNumOfElement();
  for (uint32_t i = 0; i < n; ++i) {
    tag_kvmfTimelineElementHeader h;
    D local = *data;
    local.pHeader = &h;
    rc = local.Read(stream);
    if (rc != KVMF_OK && rc != alsoRead) {
      KVMF_LOG(err_, "Failed to read %s data. ksmr(%d) i(%d)", kind, rc, static_cast<int>(i));
      return rc;
    }
    if (h.nElementID == elementID) {
      KVMF_LOG(dbg_, "Found element. nElementID(%d)", elementID);
      if (data->pHeader != nullptr) Store(data->pHeader, h);
      return rc;
    }
  }
  return KVMF_NOT_FOUND;
}

uint32_t BoxBase::CheckElementOffset(uint32_t offset, uint32_t size) {
  // The offset must name an element of this box.
  if (size == 0 || offset % size != 0 || offset / size >= GetRealNumOfElement()) {
    KVMF_LOG(err_, "Element offset is out of range. nOffset(%u)", offset);
    return KVMF_BAD_FORMAT;
  }
  return KVMF_OK;
}

uint32_t BoxBase::CheckReadArguments(io::IInputStream* stream, const void* data) const {
  if (stream == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pInputStream == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (data == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  return KVMF_OK;
}

uint32_t BoxBase::CheckInnerIndex(int innerIndex, uint32_t count, const char* name) const {
  if (innerIndex < 0) {
    KVMF_LOG(err_, "Invalid params !( nInnerIndex >= 0 )");
    return KVMF_BAD_ARGUMENT;
  }
  if (static_cast<uint32_t>(innerIndex) >= count) {
    KVMF_LOG(err_, "Specified index is out of range. %s(%d)", name, innerIndex);
    return KVMF_BAD_ARGUMENT;
  }
  return KVMF_OK;
}

// Boxes without sample positions keep this, so the position searches below fail on them with
// KVMF_NOT_SUPPORTED.
uint32_t BoxBase::get_sample_position_by_inner_index(io::IInputStream*, int, uint32_t*, uint64_t) {
  KVMF_LOG(err_, "Do not call this function.");
  return KVMF_NOT_SUPPORTED;
}

uint32_t BoxBase::GotoDataStartPosition(io::IInputStream* stream) {
  const uint32_t rc = stream->Seek(dataStart_, SEEK_SET);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to go to data start position. ksmr(%d) m_nDataStartPosition(%lld)", rc,
             static_cast<long long>(dataStart_));
  return rc;
}

// A binary search over inner indices 0..n-1 that assumes ascending sample positions. It returns
// the first index whose position is at least the target (after=false) or above it (after=true), or
// n when there is none. For positions [10,20,20,30] and target 20, that is 1, or 3 with after set.
uint32_t BoxBase::lower_bound(io::IInputStream* stream, uint32_t position, int n, int* out,
                              uint64_t leafIndex, bool after) {
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    uint32_t p = 0;
    const uint32_t rc = get_sample_position_by_inner_index(stream, mid, &p, leafIndex);
    // A face region too small passes up unlogged, as in SamplePositionOf.
    if (rc == KVMF_TOO_SMALL) return rc;
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read center sample position. nCenterInnerIndex(%d) ksmr(%d)", mid,
               rc);
      return rc;
    }
    if (after ? p > position : p >= position)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *out = lo;
  return KVMF_OK;
}

namespace {
// Distances in 64-bit arithmetic: positions are full 32-bit values.
uint64_t Distance(uint32_t a, uint32_t b) { return a > b ? uint64_t(a) - b : uint64_t(b) - a; }
}  // namespace

// Gives the run of elements nearest to the position and that position. For positions [10,20,20,30]
// and 18: the lower bound is 1 (position 20); index 0 (position 10) is farther, so the backward
// walk stops; the forward walk adds index 2, giving begin 1, end 2, nearest 20. For [10,30] and
// 20, the tie gives begin 0, end 1, nearest 30.
uint32_t BoxBase::GetNearestInnerIndex(io::IInputStream* stream, uint32_t position, int* begin,
                                       int* end, uint32_t* nearest, uint64_t leafIndex) {
  if (begin == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pBeginInnerIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (end == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pEndInnerIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (nearest == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pNearestSamplePosition == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  const int n = static_cast<int>(GetNumOfElement());
  // An empty box has no nearest element.
  if (n <= 0) return KVMF_NOT_FOUND;
  uint32_t rc;
  if (n == 1) {
    uint32_t p = 0;
    rc = get_sample_position_by_inner_index(stream, 0, &p, leafIndex);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read begin sample postion. nBeginInnerIndex(%d) ksmr(%d)", 0, rc);
      return rc;
    }
    *begin = *end = 0;
    *nearest = p;
    return KVMF_OK;
  }
  int lo = 0;
  rc = lower_bound(stream, position, n, &lo, leafIndex);
  if (rc != KVMF_OK) return rc;
  // A position above every element clamps to the last one.
  if (lo >= n) lo = n - 1;
  int best = lo, first = lo;
  uint32_t bestPos = 0;
  rc = get_sample_position_by_inner_index(stream, lo, &bestPos, leafIndex);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read begin sample postion. nBeginInnerIndex(%d) ksmr(%d)", lo, rc);
    return rc;
  }
  while (first > 0) {
    uint32_t p = 0;
    rc = get_sample_position_by_inner_index(stream, first - 1, &p, leafIndex);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read begin sample postion. nPrevInnerIndex(%d) ksmr(%d)",
               first - 1, rc);
      return rc;
    }
    const uint64_t dBest = Distance(bestPos, position), dPrev = Distance(p, position);
    // A strictly closer earlier element replaces best. An equally distant one only widens the run,
    // so nearest keeps the later position.
    if (dBest < dPrev) break;
    if (dBest == dPrev) {
      --first;
    } else {
      best = first = first - 1;
      bestPos = p;
    }
  }
  // The run is extended forward over equal positions only when no tie widened it backwards.
  if (best == first) {
    while (best < n - 1) {
      uint32_t p = 0;
      rc = get_sample_position_by_inner_index(stream, best + 1, &p, leafIndex);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to read next sample postion. nNextInnerIndex(%d) ksmr(%d)",
                 best + 1, rc);
        return rc;
      }
      if (p != bestPos) break;
      ++best;
    }
  }
  *begin = first;
  *end = best;
  *nearest = bestPos;
  return KVMF_OK;
}

// begin is the first index with position at least start; end is the last with position at most
// endPos. For [10,20,20,30] with 15..20, that gives 1..2. With no position in range, *end is below
// *begin (21..25 gives 3..2); a start above every position gives KVMF_NOT_FOUND.
uint32_t BoxBase::GetBetweenInnerIndexRange(io::IInputStream* stream, uint32_t start,
                                            uint32_t endPos, int* begin, int* end,
                                            uint64_t leafIndex) {
  if (begin == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pBeginInnerIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (end == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pEndInnerIndex == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  const int n = static_cast<int>(GetNumOfElement());
  int lo = 0;
  uint32_t rc = lower_bound(stream, start, n, &lo, leafIndex);
  if (rc != KVMF_OK) return rc;
  if (lo >= n) return KVMF_NOT_FOUND;
  uint32_t p = 0;
  rc = get_sample_position_by_inner_index(stream, lo, &p, leafIndex);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read begin sample position. nBeginInnerIndex(%d) ksmr(%d)", lo, rc);
    return rc;
  }
  if (p < start) {
    // Only reachable when positions are not sorted; never step past the last element.
    if (lo + 1 >= n) return KVMF_NOT_FOUND;
    ++lo;
    rc = get_sample_position_by_inner_index(stream, lo, &p, leafIndex);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read begin sample position. nBeginInnerIndex(%d) ksmr(%d)", lo,
               rc);
      return rc;
    }
  }
  *begin = lo;
  int past = 0;
  rc = lower_bound(stream, endPos, n, &past, leafIndex, true);
  if (rc != KVMF_OK) return rc;
  *end = past - 1;
  return KVMF_OK;
}

// ---------------------------------------------------------------------------------
// MAIN and VERS

uint32_t MainInfoBox::GetHeader(tag_kvmfVideoInfoHeader* out, uint32_t numOfElement) {
  return StoreHeader(out, info_, numOfElement, err_);
}

uint32_t MainInfoBox::Load(io::IInputStream* stream) {
  // The MAIN data header is the 60-byte video information header.
  uint8_t raw[60];
  uint32_t rc = LoadDataHeader(stream, raw, 60);
  if (rc != KVMF_OK) return rc;
  LoadBE(raw, &info_);
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

uint32_t VersionBox::Load(io::IInputStream* stream) {
  uint8_t raw[2];
  uint32_t rc = LoadDataHeader(stream, raw, 2);
  if (rc != KVMF_OK) return rc;
  // VERS holds only a 2-byte version; the rest of the box is skipped.
  version_ = LoadBE16(raw);
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

// ---------------------------------------------------------------------------------
// FACE

uint32_t FaceBox::GetHeader(tag_kvmfFaceHeader* out, uint32_t numOfElement) {
  return StoreHeader(out, face_, numOfElement, err_);
}

uint32_t FaceBox::Load(io::IInputStream* stream) {
  uint8_t raw[92];
  uint32_t rc = LoadDataHeader(stream, raw, 92);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load face data header. ksmr(%d)", rc);
    return rc;
  }
  LoadBE(raw, &face_);
  // For example, element size 200 with face data offset 40 leaves a 160-byte block. The fixed size
  // must then be 12..172, and count*200 must fit DataBytes.
  const uint32_t count = face_.base.nNumOfElement, size = face_.base.nElementSize;
  if (count != 0) {
    // The face data block lies inside the element, is a 16-bit KFM entry, and holds
    // the fixed part; all elements lie inside the box.
    const bool ok = face_.nFaceDataOffset >= 12 && face_.nFaceDataOffset <= size &&
                    size - face_.nFaceDataOffset <= 0xFFFF && face_.nFaceFixedSize >= 12 &&
                    face_.nFaceFixedSize - 12u <= size - face_.nFaceDataOffset &&
                    static_cast<uint64_t>(count) * size <= DataBytes();
    if (!ok) {
      KVMF_LOG(err_, "Face elements do not fit. nNumOfElement(%u) nElementSize(%u)", count, size);
      return KVMF_BAD_FORMAT;
    }
  }
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d)", rc);
  return rc;
}

// Read needs both the box's position offset and its face header, so every reader calls this before
// reading.
void FaceBox::Prepare(Data* data) const {
  data->nPositionOffset = face_.timeline.nPositionOffset;
  data->faceHeader = face_;
}

// Steps the places to the next slot: one header record on, and the region on by the region size
// the caller supplied.
void FaceBox::Data::Increment() {
  if (pHeader != nullptr) ++pHeader;
  if (pRegion != nullptr && pRegionSize != nullptr) pRegion += *pRegionSize;
}

// An element is a 12-byte header, a gap up to the face data offset, and a block that fills the
// rest of the element. KFM_GetKfmSize counts parts, attributes and feature bytes. The space needed
// is sizeof(FaceRegion) + 9*parts + 2*attributes + feature; for 5 parts, 3 attributes and 64
// feature bytes, that is sizeof(FaceRegion) + 45 + 6 + 64. The arrays are laid out after the
// FaceRegion and filled by KFM_ParseKfmData.
uint32_t FaceBox::Data::Read(io::IInputStream* stream) {
  // A region without its size could not be checked against the caller's buffer.
  if (pRegion != nullptr && pRegionSize == nullptr) return KVMF_NULL_ARGUMENT;
  uint8_t raw[12];
  uint32_t rc = stream->Read(raw, 12, 1);
  if (rc != KVMF_OK) return rc;
  if (pHeader != nullptr) {
    tag_kvmfTimelineElementHeader h;
    LoadBE(raw, &h);
    // A negative offset wraps through unsigned addition: -5 on 100 gives 95.
    h.nSamplePosition += static_cast<uint32_t>(nPositionOffset);
    Store(pHeader, h);
  }
  // Load ensured the data offset is at least 12, so the gap cannot be negative.
  rc = Skip(stream, faceHeader.nFaceDataOffset - 12u);
  if (rc != KVMF_OK) return rc;
  const uint32_t blockSize = faceHeader.base.nElementSize - faceHeader.nFaceDataOffset;
  // At least one byte is allocated, so an empty block still has a buffer.
  uint8_t* block = platform::NewArray<uint8_t>(blockSize == 0 ? 1 : blockSize);
  if (block == nullptr) return KVMF_NO_MEMORY;
  ScopedArrayPtr<uint8_t> owner(block);
  if (blockSize != 0) {
    rc = stream->Read(block, blockSize, 1);
    if (rc != KVMF_OK) return rc;
  }
  uint16_t attributes = 0, parts = 0, feature = 0;
  const int kfm = KFM_GetKfmSize(KFM_ORDER_LITTLE_ENDIAN, static_cast<uint16_t>(blockSize),
                                 static_cast<uint16_t>(faceHeader.nFaceFixedSize - 12), 1,
                                 faceHeader.kfmFlags1, 16, faceHeader.kfmFlags2, 16, block,
                                 blockSize, &attributes, &parts, &feature);
  if (kfm != 0) return static_cast<uint32_t>(kfm);
  const uint32_t partBytes = 9u * parts, attributeBytes = 2u * attributes;
  const uint32_t needed = static_cast<uint32_t>(sizeof(FaceRegion)) + partBytes + attributeBytes +
                          feature;
  // The needed size is written back, and the whole element has already been consumed, so the
  // stream stands at the next element.
  if (pRegionSize != nullptr && *pRegionSize < needed) {
    *pRegionSize = needed;
    return KVMF_TOO_SMALL;
  }
  // Without a region place, the call only reports the header and the needed size.
  if (pRegion == nullptr) return KVMF_OK;
  FaceRegion r;
  FormatFaceRegion(&r);
  // The part, attribute and feature arrays live in the caller's buffer right after the FaceRegion,
  // and its pointers point into that buffer.
  uint8_t* arrays = pRegion + sizeof(FaceRegion);
  r.partCount = parts;
  r.parts = reinterpret_cast<FaceRegionPart*>(arrays);
  r.attributeCount = attributes;
  r.attributes = reinterpret_cast<FaceRegionAttribute*>(arrays + partBytes);
  r.featureSize = feature;
  r.feature = arrays + partBytes + attributeBytes;
  std::memcpy(pRegion, &r, sizeof(r));
  return static_cast<uint32_t>(KFM_ParseKfmData(
      KFM_ORDER_LITTLE_ENDIAN, static_cast<uint16_t>(blockSize), 1, faceHeader.kfmFlags1, 16,
      faceHeader.kfmFlags2, 16, block, blockSize, reinterpret_cast<FaceRegion*>(pRegion)));
}

uint32_t FaceBox::GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data) {
  uint32_t rc = CheckReadArguments(stream, data);
  if (rc == KVMF_OK) rc = CheckInnerIndex(innerIndex, GetRealNumOfElement(), "nInnerIndex");
  if (rc != KVMF_OK) return rc;
  Prepare(data);
  // Fixed-size elements: element i starts at dataStart_ + i * nElementSize.
  rc = ReadElementAt(
      stream, dataStart_ + static_cast<int64_t>(innerIndex) * face_.base.nElementSize, data);
  if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
    KVMF_LOG(err_, "Failed to get face data. ksmr(%d) nInnerIndex(%d)", rc, innerIndex);
  return rc;
}

uint32_t FaceBox::GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset,
                                             Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  // The offset must be a whole multiple of the element size inside the box.
  const uint32_t rc = CheckElementOffset(offset, face_.base.nElementSize);
  if (rc != KVMF_OK) return rc;
  Prepare(data);
  return ReadElementAt(stream, dataStart_ + offset, data);
}

uint32_t FaceBox::get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                                     uint32_t* position, uint64_t) {
  return SamplePositionOf(this, stream, innerIndex, position, err_, "Face");
}

uint32_t FaceBox::GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  Prepare(data);
  return FindFullScan(stream, elementID, data, KVMF_OK, "face");
}

uint32_t FaceBox::GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                                     uint64_t leafIndex) {
  return ReadByElementID(this, stream, elementID, data, leafIndex, err_, dbg_);
}

uint32_t FaceBox::GetChildElementCountFullScan(io::IInputStream* stream, uint32_t parentID,
                                               uint32_t* count) {
  // A cursor with only the box's header data; counting needs the element headers only.
  Data data;
  Prepare(&data);
  return CountTimelineChildren(stream, parentID, data, count, "face");
}

// The stream position is the cursor. Reading starts at the element holding it; for example, size
// 200 at dataStart_ + 400 starts at element 2. After a match the stream stands at the next
// element, so repeated calls walk through one parent's faces.
uint32_t FaceBox::GetNextData(io::IInputStream* stream, uint32_t parentID, Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  int64_t pos = 0;
  uint32_t rc = stream->Tell(&pos);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to get current position. ksmr(%d)", rc);
    return rc;
  }
  const uint32_t size = face_.base.nElementSize;
  if (size == 0 || pos < dataStart_) return KVMF_NOT_FOUND;
  Prepare(data);
  const uint64_t first = static_cast<uint64_t>(pos - dataStart_) / size;
  const uint32_t n = GetRealNumOfElement();
  for (uint64_t i = first; i < n; ++i) {
    tag_kvmfTimelineElementHeader h;
    // Each element gets a fresh copy of the caller's capacity, so one element's size report does
    // not change the limit for the next. The caller sees a needed size only for a match.
    uint32_t capacity = data->pRegionSize != nullptr ? *data->pRegionSize : 0;
    Data local = *data;
    local.pHeader = &h;
    if (data->pRegionSize != nullptr) local.pRegionSize = &capacity;
    rc = local.Read(stream);
    const bool match = (rc == KVMF_OK || rc == KVMF_TOO_SMALL) && h.nParentElementID == parentID;
    if (rc == KVMF_TOO_SMALL && !match) continue;  // another parent's face: passed over
    if (rc != KVMF_OK && !match) {
      KVMF_LOG(err_, "Failed to read face data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
      return rc;
    }
    if (match) {
      KVMF_LOG(dbg_, "Found element. nParentElementID(%d)", parentID);
      if (data->pHeader != nullptr) Store(data->pHeader, h);
      // A matching face whose region did not fit reports its needed size to the caller.
      if (rc == KVMF_TOO_SMALL) *data->pRegionSize = capacity;
      return rc;
    }
  }
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// PERS

uint32_t PersonBox::GetHeader(tag_kvmfPersonHeader* out, uint32_t numOfElement) {
  return StoreHeader(out, person_, numOfElement, err_);
}

uint32_t PersonBox::Load(io::IInputStream* stream) {
  uint8_t raw[28];
  uint32_t rc = LoadDataHeader(stream, raw, 28);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load person data header. ksmr(%d)", rc);
    return rc;
  }
  LoadBE(raw, &person_);
  const uint32_t count = person_.base.nNumOfElement, size = person_.base.nElementSize;
  // An element is an 8-byte header plus a body of at least 132 bytes, and all elements must lie
  // inside the box.
  if (count != 0 &&
      (size < 8 + kPersonBody || static_cast<uint64_t>(count) * size > DataBytes())) {
    KVMF_LOG(err_, "Person elements do not fit. nNumOfElement(%u) nElementSize(%u)", count, size);
    return KVMF_BAD_FORMAT;
  }
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK) KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d)", rc);
  return rc;
}

// Reads the 8-byte header, then a body of nByteCount bytes. The body goes into pData only when
// there is a place and it is at least 132 bytes; only the u32 at body offset 128 is converted to
// host order, the rest stays raw.
uint32_t PersonBox::Data::Read(io::IInputStream* stream) {
  uint8_t raw[8];
  uint32_t rc = stream->Read(raw, 8, 1);
  if (rc != KVMF_OK) return rc;
  if (pHeader != nullptr) {
    tag_kvmfPersonElementHeader h;
    LoadBE(raw, &h);
    Store(pHeader, h);
  }
  // Skipping keeps the stream at the next element when the body is not wanted.
  if (pData == nullptr || nByteCount < kPersonBody) return Skip(stream, nByteCount);
  rc = stream->Read(pData, nByteCount, 1);
  if (rc != KVMF_OK) return rc;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(pData);
  const uint32_t v = LoadBE32(bytes + 128);
  std::memcpy(bytes + 128, &v, 4);
  return KVMF_OK;
}

uint32_t PersonBox::GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data) {
  uint32_t rc = CheckReadArguments(stream, data);
  if (rc == KVMF_OK) rc = CheckInnerIndex(innerIndex, GetRealNumOfElement(), "nInnerIndex");
  if (rc != KVMF_OK) return rc;
  const uint32_t body = person_.base.nElementSize - 8;
  // The buffer is checked before seeking, so a too-small buffer leaves the stream unmoved.
  if (data->pData != nullptr && data->nDataSize < body) return KVMF_TOO_SMALL;
  data->nByteCount = body;
  rc = stream->Seek(
      dataStart_ + static_cast<int64_t>(innerIndex) * person_.base.nElementSize, SEEK_SET);
  if (rc == KVMF_OK) rc = data->Read(stream);
  if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
    KVMF_LOG(err_, "Failed to get person. ksmr(%d) nInnerIndex(%d)", rc, innerIndex);
  return rc;
}

// A binary search that needs the elements sorted by ascending ID; the leaf index is not used. Each
// probe reads a whole element into the caller's body place. The match is the last probe, so the
// place ends up holding it; a miss leaves the last probed body there.
uint32_t PersonBox::GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                                       uint64_t) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  int lo = 0, hi = static_cast<int>(GetRealNumOfElement()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    tag_kvmfPersonElementHeader h;
    Data local = *data;
    local.pHeader = &h;
    const uint32_t rc = GetDataByInnerIndex(stream, mid, &local);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read center person data. ksmr(%d) nCenterInnerIndex(%d)", rc,
               mid);
      return rc;
    }
    if (h.nElementID < elementID) {
      lo = mid + 1;
    } else if (h.nElementID > elementID) {
      hi = mid - 1;
    } else {
      if (data->pHeader != nullptr) Store(data->pHeader, h);
      return KVMF_OK;
    }
  }
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// Timeline boxes

uint32_t TimelineBoxBase::GetHeader(tag_kvmfTimelineHeader* out, uint32_t numOfElement) {
  return StoreHeader(out, timeline_, numOfElement, err_);
}

// Leaves the stream at the first element. Subclasses continue from there and seek to the box end
// themselves.
uint32_t TimelineBoxBase::Load(io::IInputStream* stream) {
  uint8_t raw[46];
  const uint32_t rc = LoadDataHeader(stream, raw, 46);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load timeline data header. ksmr(%d) nBoxType(%X)", rc,
             header_.nBoxType);
    return rc;
  }
  LoadBE(raw, &timeline_);
  return KVMF_OK;
}

// GIMG

uint32_t GenericImageBox::Load(io::IInputStream* stream) {
  uint32_t rc = TimelineBoxBase::Load(stream);
  if (rc != KVMF_OK) return rc;
  // Images have no fixed size: walk their headers once so that every image is known
  // to lie inside the box.
  const uint64_t limit = DataBytes();
  uint64_t used = 0;
  for (uint32_t i = 0; i < timeline_.base.nNumOfElement; ++i) {
    uint8_t raw[kImageHeaderSize];
    // The header must fit before it is read. For example, with a limit of 100 and 80 bytes used,
    // 80 + 25 > 100 is refused.
    if (used + kImageHeaderSize > limit) return KVMF_BAD_FORMAT;
    rc = stream->Read(raw, kImageHeaderSize, 1);
    if (rc != KVMF_OK) return rc;
    const uint32_t bytes = LoadBE32(raw + 20);
    // 64-bit sums: byte counts up to 0xFFFFFFFF cannot wrap.
    used += kImageHeaderSize + static_cast<uint64_t>(bytes);
    if (used > limit) {
      KVMF_LOG(err_, "Image data runs past its box. i(%d) nImageDataBytes(%u)",
               static_cast<int>(i), bytes);
      return KVMF_BAD_FORMAT;
    }
    rc = Skip(stream, bytes);
    if (rc != KVMF_OK) return rc;
  }
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

// The image place advances by the size stored in the current size slot, then moves to the next
// slot. The header, size and image places thus fill parallel arrays.
void GenericImageBox::Data::Increment() {
  if (pHeader != nullptr) ++pHeader;
  if (pImage != nullptr && pImageDataBytes != nullptr) pImage += *pImageDataBytes;
  if (pImageDataBytes != nullptr) ++pImageDataBytes;
}

// pImageDataBytes is in and out: the capacity goes in and the image's real size comes out. When
// the capacity is short, the bytes are skipped and KVMF_TOO_SMALL is returned, with the stream at
// the next element. Without a size place no capacity is checked, and without an image place the
// bytes are skipped.
uint32_t GenericImageBox::Data::Read(io::IInputStream* stream) {
  if (pImage != nullptr && pImageDataBytes == nullptr) return KVMF_NULL_ARGUMENT;
  uint8_t raw[kImageHeaderSize];
  uint32_t rc = stream->Read(raw, kImageHeaderSize, 1);
  if (rc != KVMF_OK) return rc;
  tag_kvmfImageElementHeader h;
  LoadBE(raw, &h);
  const uint32_t bytes = h.nImageDataBytes;
  if (pHeader != nullptr) {
    tag_kvmfImageElementHeader out = h;
    out.nSamplePosition += static_cast<uint32_t>(nPositionOffset);
    Store(pHeader, out);
  }
  if (pImageDataBytes != nullptr) {
    const uint32_t capacity = *pImageDataBytes;
    *pImageDataBytes = bytes;
    if (capacity < bytes) {
      rc = Skip(stream, bytes);
      return rc != KVMF_OK ? rc : KVMF_TOO_SMALL;
    }
  }
  if (pImage != nullptr && bytes != 0) return stream->Read(pImage, bytes, 1);
  return Skip(stream, bytes);
}

// Images differ in size, so reaching element i means passing over the i elements before it, one
// read each from the data start.
uint32_t GenericImageBox::get_data_by_inner_index_full_scan(io::IInputStream* stream,
                                                            int innerIndex, Data* data) {
  if (innerIndex < 0 || static_cast<uint32_t>(innerIndex) >= GetNumOfElement()) {
    KVMF_LOG(err_, "Specified index is out of range. nInnerIndex(%d)", innerIndex);
    return KVMF_BAD_ARGUMENT;
  }
  uint32_t rc = GotoDataStartPosition(stream);
  if (rc != KVMF_OK) return rc;
  Data empty;
  for (int i = 0; i < innerIndex; ++i) {
    rc = empty.Read(stream);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to skip image data. ksmr(%d) i(%d)", rc, i);
      return rc;
    }
  }
  // Only the wanted element needs the box's position offset.
  data->nPositionOffset = timeline_.timeline.nPositionOffset;
  rc = data->Read(stream);
  if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
    KVMF_LOG(err_, "Failed to read image data. ksmr(%d) nInnerIndex(%d)", rc, innerIndex);
  return rc;
}

uint32_t GenericImageBox::GetDataByInnerIndex(io::IInputStream* stream, int innerIndex,
                                              Data* data, uint64_t leafIndex) {
  uint32_t rc = CheckReadArguments(stream, data);
  if (rc != KVMF_OK) return rc;
  // Without a leaf index, or one lacking an inner-index table, the linear walk is used.
  if (leafIndex == kNoLeafIndex) return get_data_by_inner_index_full_scan(stream, innerIndex, data);
  LeafIndexBox* leaf = nullptr;
  rc = LoadLeafIndexAt(stream, leafIndex, &leaf, err_, dbg_);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to load box. ksmr(%d)", rc);
    return rc;
  }
  ScopedPtr<LeafIndexBox> owner(leaf);
  if (!leaf->Has(kLeafByInnerIndex))
    return get_data_by_inner_index_full_scan(stream, innerIndex, data);
  if (innerIndex < 0 || static_cast<uint32_t>(innerIndex) >= GetNumOfElement()) {
    KVMF_LOG(err_, "Specified index is out of range. nInnerIndex(%d)", innerIndex);
    return KVMF_BAD_ARGUMENT;
  }
  tag_kvmfLIND_TargetOffset record;
  rc = leaf->GetDataByInnerIndex(stream, kLeafByInnerIndex, innerIndex, &record);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read target offset. ksmr(%d)", rc);
    return rc;
  }
  // The offset from the leaf index is checked against the box there.
  return GetDataFromSpecifiedOffset(stream, record.nOffset, data);
}

uint32_t GenericImageBox::get_sample_position_by_inner_index(io::IInputStream* stream,
                                                             int innerIndex, uint32_t* position,
                                                             uint64_t leafIndex) {
  if (position == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pSamplePosition == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  tag_kvmfImageElementHeader h;
  // The largest capacity means no image is reported as too small. With no image place, the bytes
  // are only skipped.
  uint32_t unlimited = 0xFFFFFFFFu;
  Data data;
  data.pHeader = &h;
  data.pImageDataBytes = &unlimited;
  const uint32_t rc = GetDataByInnerIndex(stream, innerIndex, &data, leafIndex);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read image sample header. ksmr(%d) nInnerIndex(%d)", rc, innerIndex);
    return rc;
  }
  *position = h.nSamplePosition;
  return KVMF_OK;
}

uint32_t GenericImageBox::GetDataFullScan(io::IInputStream* stream, uint32_t elementID,
                                          Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  if (data->pImageDataBytes == nullptr) {
    KVMF_LOG(err_, "Invalid params ( (*pData).pImageDataBytes == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint32_t rc = GotoDataStartPosition(stream);
  if (rc != KVMF_OK) return rc;
  const uint32_t capacity = *data->pImageDataBytes;
  for (uint32_t i = 0; i < GetRealNumOfElement(); ++i) {
    tag_kvmfImageElementHeader h;
    // Every element is read with the caller's original capacity.
    uint32_t bytes = capacity;
    Data local = *data;
    local.pHeader = &h;
    local.pImageDataBytes = &bytes;
    local.nPositionOffset = timeline_.timeline.nPositionOffset;
    rc = local.Read(stream);
    if (rc != KVMF_OK && rc != KVMF_TOO_SMALL) {
      KVMF_LOG(err_, "Failed to read image data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
      return rc;
    }
    if (h.nElementID == elementID) {
      KVMF_LOG(dbg_, "Found element. nElementID(%d)", elementID);
      *data->pImageDataBytes = bytes;
      if (data->pHeader != nullptr) Store(data->pHeader, h);
      return rc;
    }
  }
  return KVMF_NOT_FOUND;
}

uint32_t GenericImageBox::GetDataByElementID(io::IInputStream* stream, uint32_t elementID,
                                             Data* data, uint64_t leafIndex) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  if (data->pImageDataBytes == nullptr) {
    KVMF_LOG(err_, "Invalid params ( (*pData).pImageDataBytes == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  return ReadByElementID(this, stream, elementID, data, leafIndex, err_, dbg_);
}

// The header is read twice. The first read checks that header plus image lie in the box; for
// example, with DataBytes 1000 and offset 900, a byte count of 100 gives 1025 and is refused. The
// second read, by the cursor, reads from the element's start.
uint32_t GenericImageBox::GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset,
                                                     Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  // The element's header must lie in the box; its bytes are bounded by the box below.
  if (static_cast<uint64_t>(offset) + kImageHeaderSize > DataBytes()) {
    KVMF_LOG(err_, "Element offset is out of range. nOffset(%u)", offset);
    return KVMF_BAD_FORMAT;
  }
  uint8_t raw[kImageHeaderSize];
  uint32_t rc = stream->Seek(dataStart_ + offset, SEEK_SET);
  if (rc == KVMF_OK) rc = stream->Read(raw, kImageHeaderSize, 1);
  if (rc != KVMF_OK) return rc;
  if (static_cast<uint64_t>(offset) + kImageHeaderSize + LoadBE32(raw + 20) > DataBytes()) {
    KVMF_LOG(err_, "Image data runs past its box. nOffset(%u)", offset);
    return KVMF_BAD_FORMAT;
  }
  data->nPositionOffset = timeline_.timeline.nPositionOffset;
  rc = stream->Seek(dataStart_ + offset, SEEK_SET);
  if (rc == KVMF_OK) rc = data->Read(stream);
  return rc;
}

uint32_t GenericImageBox::GetChildElementCountFullScan(io::IInputStream* stream,
                                                       uint32_t parentID, uint32_t* count) {
  // Headers only: the cursor reads no image bytes and keeps no state between elements.
  tag_kvmfImageElementHeader h;
  Data data;
  data.pHeader = &h;
  return CountChildrenFullScan(stream, parentID, &data, h, count, "image");
}

// Image elements differ in size, so currentIndex_ counts the elements already passed. It restarts
// only when the stream stands at the data start; otherwise a call continues from where the last
// one stopped.
uint32_t GenericImageBox::GetNextData(io::IInputStream* stream, uint32_t parentID, Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  if (data->pImage != nullptr && data->pImageDataBytes == nullptr) return KVMF_NULL_ARGUMENT;
  int64_t pos = 0;
  uint32_t rc = stream->Tell(&pos);
  if (rc != KVMF_OK) return rc;
  if (pos == dataStart_) currentIndex_ = 0;
  while (currentIndex_ < timeline_.base.nNumOfElement) {
    tag_kvmfImageElementHeader h;
    // Without a size place the capacity is unlimited.
    uint32_t bytes = data->pImageDataBytes != nullptr ? *data->pImageDataBytes : 0xFFFFFFFFu;
    Data local = *data;
    local.pHeader = &h;
    local.pImageDataBytes = &bytes;
    local.nPositionOffset = timeline_.timeline.nPositionOffset;
    rc = local.Read(stream);
    // The bytes of a too-large image were skipped, so the walk can go on past other parents'
    // images.
    if (rc == KVMF_TOO_SMALL) {
      ++currentIndex_;
      if (h.nParentElementID != parentID) continue;  // not ours: it only had to be passed
      if (data->pImageDataBytes != nullptr) *data->pImageDataBytes = bytes;
      return rc;
    }
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read image data. ksmr(%d) m_nCurrentIndex(%d)", rc,
               static_cast<int>(currentIndex_));
      return rc;
    }
    ++currentIndex_;
    if (h.nParentElementID == parentID) {
      KVMF_LOG(dbg_, "Found element. nParentElementID(%d)", parentID);
      if (data->pHeader != nullptr) Store(data->pHeader, h);
      if (data->pImageDataBytes != nullptr) *data->pImageDataBytes = bytes;
      return KVMF_OK;
    }
  }
  return KVMF_NOT_FOUND;
}

// GINT

uint32_t IntervalBox::Load(io::IInputStream* stream) {
  // Builds visible_, the stored indices of the elements without the continuation flag; the inner
  // indices callers use are positions in that table. For example, flags [0, C, 0, C, C] give
  // visible_ [0, 2] and continuationCount_ 3.
  uint32_t rc = TimelineBoxBase::Load(stream);
  if (rc != KVMF_OK) return rc;
  const uint32_t count = timeline_.base.nNumOfElement;
  if (static_cast<uint64_t>(count) * kIntervalSize > DataBytes()) {
    KVMF_LOG(err_, "Interval elements do not fit. nNumOfElement(%u)", count);
    return KVMF_BAD_FORMAT;
  }
  List<int> visible;
  continuationCount_ = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t raw[kIntervalSize];
    rc = stream->Read(raw, kIntervalSize, 1);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read interval data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
      return rc;
    }
    if (raw[16] & KVMF_INTERVAL_CONTINUATION) {
      ++continuationCount_;
    } else {
      rc = visible.pushBack(static_cast<int>(i));
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to push back virtual inner index. ksmr(%d) i(%d)", rc,
                 static_cast<int>(i));
        return rc;
      }
    }
  }
  // At least one int is allocated, so a box of continuations only still gets a table.
  int* table = platform::NewArray<int>(visible.size() == 0 ? 1 : visible.size());
  if (table == nullptr) return KVMF_NO_MEMORY;
  uint32_t v = 0;
  for (auto* n = visible.begin(); n != visible.end(); n = n->next) table[v++] = n->value;
  // visible_ takes the array over.
  visible_.Reset(table);
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

uint32_t IntervalBox::Data::Read(io::IInputStream* stream) {
  // Without an interval place, the element is skipped.
  if (pInterval == nullptr) return Skip(stream, kIntervalSize);
  uint8_t raw[kIntervalSize];
  const uint32_t rc = stream->Read(raw, kIntervalSize, 1);
  if (rc != KVMF_OK) return rc;
  tag_kvmfIntervalElement e;
  LoadBE(raw, &e);
  e.nStartPosition += static_cast<uint32_t>(nPositionOffset);
  Store(pInterval, e);
  return KVMF_OK;
}

uint32_t IntervalBox::GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data) {
  uint32_t rc = CheckReadArguments(stream, data);
  if (rc != KVMF_OK) return rc;
  if (data->pInterval == nullptr) {
    KVMF_LOG(err_, "Invalid params ( (*pData).pInterval == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  rc = CheckInnerIndex(innerIndex, GetNumOfElement(), "nRealInnerIndex");
  if (rc != KVMF_OK) return rc;
  // The caller's inner index is mapped to the element stored in the box.
  const int stored = visible_[static_cast<uint32_t>(innerIndex)];
  data->nPositionOffset = timeline_.timeline.nPositionOffset;
  rc = stream->Seek(dataStart_ + static_cast<int64_t>(stored) * kIntervalSize, SEEK_SET);
  if (rc == KVMF_OK) rc = data->Read(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to get interval. ksmr(%d) nRealInnerIndex(%d)", rc, stored);
  return rc;
}

// An interval's sample position is its start position, already shifted by the box offset, so the
// position searches go by start.
uint32_t IntervalBox::get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                                         uint32_t* position, uint64_t) {
  if (position == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pSamplePosition == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  tag_kvmfIntervalElement e;
  Data data;
  data.pInterval = &e;
  const uint32_t rc = GetDataByInnerIndex(stream, innerIndex, &data);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to read interval. ksmr(%d) nInnerIndex(%d)", rc, innerIndex);
    return rc;
  }
  *position = e.nStartPosition;
  return KVMF_OK;
}

// Each element is read into the caller's place, so a match leaves it filled, and a miss leaves the
// last element there. The scan covers every stored element, continuations included.
uint32_t IntervalBox::GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  if (data->pInterval == nullptr) {
    KVMF_LOG(err_, "Invalid params ( (*pData).pInterval == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  uint32_t rc = GotoDataStartPosition(stream);
  if (rc != KVMF_OK) return rc;
  data->nPositionOffset = timeline_.timeline.nPositionOffset;
  for (uint32_t i = 0; i < GetRealNumOfElement(); ++i) {
    rc = data->Read(stream);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read interval data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
      return rc;
    }
    tag_kvmfIntervalElement e;
    std::memcpy(&e, data->pInterval, sizeof(e));
    if (e.nElementID == elementID) {
      KVMF_LOG(dbg_, "Found element. nElementID(%d)", elementID);
      return KVMF_OK;
    }
  }
  return KVMF_NOT_FOUND;
}

uint32_t IntervalBox::GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                                         uint64_t leafIndex) {
  return ReadByElementID(this, stream, elementID, data, leafIndex, err_, dbg_);
}

uint32_t IntervalBox::GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset,
                                                 Data* data) {
  if (stream == nullptr || data == nullptr || data->pInterval == nullptr)
    return KVMF_NULL_ARGUMENT;
  // Any whole 17-byte element is accepted, continuations included.
  uint32_t rc = CheckElementOffset(offset, kIntervalSize);
  if (rc != KVMF_OK) return rc;
  data->nPositionOffset = timeline_.timeline.nPositionOffset;
  rc = stream->Seek(dataStart_ + offset, SEEK_SET);
  if (rc == KVMF_OK) rc = data->Read(stream);
  return rc;
}

// GVEC

uint32_t VectorBox::Load(io::IInputStream* stream) {
  uint32_t rc = TimelineBoxBase::Load(stream);
  if (rc != KVMF_OK) return rc;
  const uint32_t count = timeline_.base.nNumOfElement, size = timeline_.base.nElementSize;
  // Each element needs at least its 12-byte header, and all elements must lie inside the box.
  if (count != 0 && (size < 12 || static_cast<uint64_t>(count) * size > DataBytes())) {
    KVMF_LOG(err_, "Vector elements do not fit. nNumOfElement(%u) nElementSize(%u)", count, size);
    return KVMF_BAD_FORMAT;
  }
  rc = SkipToBoxEnd(stream);
  if (rc != KVMF_OK)
    KVMF_LOG(err_, "Failed to skip of rest the data. ksmr(%d) nBoxType(%X)", rc, header_.nBoxType);
  return rc;
}

void VectorBox::Data::Increment() {
  if (pHeader != nullptr) ++pHeader;
  // The vector place advances by the slot size nVectorSize, not by the payload size.
  if (pVector != nullptr) pVector += nVectorSize;
}

uint32_t VectorBox::Data::Read(io::IInputStream* stream) {
  uint8_t raw[12];
  uint32_t rc = stream->Read(raw, 12, 1);
  if (rc != KVMF_OK) return rc;
  if (pHeader != nullptr) {
    tag_kvmfTimelineElementHeader h;
    LoadBE(raw, &h);
    h.nSamplePosition += static_cast<uint32_t>(nPositionOffset);
    Store(pHeader, h);
  }
  // With bNoSkip set and no place, the stream is left at the payload's start.
  if (pVector == nullptr) return bNoSkip ? KVMF_OK : Skip(stream, nByteCount);
  // The payload always fits the caller's slot: the element readers check it first.
  if (nVectorSize < nByteCount) return KVMF_TOO_SMALL;
  if (nByteCount != 0) {
    rc = stream->Read(pVector, nByteCount, 1);
    if (rc != KVMF_OK) return rc;
  }
  // An unknown type reports KVMF_NOT_SUPPORTED after its bytes were read unchanged.
  return ConvertVectorPayload(pVector, nByteCount, nVectorType);
}

// The payload is the element size minus its 12-byte header. For example, size 140 gives 128, and a
// 100-byte slot returns KVMF_TOO_SMALL before anything is read.
uint32_t VectorBox::Prepare(Data* data) const {
  const uint32_t payload = timeline_.base.nElementSize - 12;
  if (data->pVector != nullptr && data->nVectorSize < payload) return KVMF_TOO_SMALL;
  data->nByteCount = payload;
  data->nVectorType = timeline_.base.nDataType;
  data->nPositionOffset = timeline_.timeline.nPositionOffset;
  return KVMF_OK;
}

uint32_t VectorBox::GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data) {
  uint32_t rc = CheckReadArguments(stream, data);
  if (rc == KVMF_OK) rc = CheckInnerIndex(innerIndex, GetRealNumOfElement(), "nInnerIndex");
  if (rc == KVMF_OK) rc = Prepare(data);
  if (rc != KVMF_OK) return rc;
  rc = ReadElementAt(
      stream, dataStart_ + static_cast<int64_t>(innerIndex) * timeline_.base.nElementSize, data);
  if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
    KVMF_LOG(err_, "Failed to get vector data. ksmr(%d) nInnerIndex(%d)", rc, innerIndex);
  return rc;
}

uint32_t VectorBox::GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset,
                                               Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  uint32_t rc = CheckElementOffset(offset, timeline_.base.nElementSize);
  if (rc == KVMF_OK) rc = Prepare(data);
  if (rc != KVMF_OK) return rc;
  return ReadElementAt(stream, dataStart_ + offset, data);
}

uint32_t VectorBox::get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                                       uint32_t* position, uint64_t) {
  return SamplePositionOf(this, stream, innerIndex, position, err_, "Vector");
}

uint32_t VectorBox::GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  const uint32_t rc = Prepare(data);
  if (rc != KVMF_OK) return rc;
  // An element of an unknown vector type still counts as read.
  return FindFullScan(stream, elementID, data, KVMF_NOT_SUPPORTED, "vector");
}

uint32_t VectorBox::GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                                       uint64_t leafIndex) {
  return ReadByElementID(this, stream, elementID, data, leafIndex, err_, dbg_);
}

uint32_t VectorBox::GetChildElementCountFullScan(io::IInputStream* stream, uint32_t parentID,
                                                 uint32_t* count) {
  Data data;
  // Prepare only sets the payload size here, so each read passes over the payload.
  Prepare(&data);
  return CountTimelineChildren(stream, parentID, data, count, "vector");
}

uint32_t VectorBox::GetNextData(io::IInputStream* stream, uint32_t parentID, Data* data) {
  if (stream == nullptr || data == nullptr) return KVMF_NULL_ARGUMENT;
  int64_t pos = 0;
  uint32_t rc = stream->Tell(&pos);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Failed to get current position. ksmr(%d)", rc);
    return rc;
  }
  rc = Prepare(data);
  if (rc != KVMF_OK) return rc;
  const uint32_t size = timeline_.base.nElementSize;
  if (size == 0 || pos < dataStart_) return KVMF_NOT_FOUND;
  // Like FaceBox::GetNextData: the walk starts at the element holding the stream position.
  const uint64_t first = static_cast<uint64_t>(pos - dataStart_) / size;
  for (uint64_t i = first; i < GetRealNumOfElement(); ++i) {
    tag_kvmfTimelineElementHeader h;
    Data local = *data;
    local.pHeader = &h;
    rc = local.Read(stream);
    if (rc != KVMF_OK && rc != KVMF_NOT_SUPPORTED) {
      KVMF_LOG(err_, "Failed to read vector data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
      return rc;
    }
    if (h.nParentElementID == parentID) {
      KVMF_LOG(dbg_, "Found element. nParentElementID(%d)", parentID);
      if (data->pHeader != nullptr) Store(data->pHeader, h);
      // A match of an unknown vector type returns KVMF_NOT_SUPPORTED, with its payload left raw.
      return rc;
    }
  }
  return KVMF_NOT_FOUND;
}

}  // namespace parser
}  // namespace kvmf
