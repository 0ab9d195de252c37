// In-memory box objects of a kvmf file: each loads its data header from the stream,
// remembers where its elements start, and reads single elements into the caller's
// places through a per-kind cursor (Data). Element positions are validated against
// the box at load time, so no element read can leave its box.
#pragma once

#include <cstdint>

#include "kvmf/containers.h"
#include "kvmf/kvmf_types.h"
#include "kvmf/logger.h"
#include "kvmf/streams.h"

namespace kvmf {
namespace parser {

// Leaf-index position meaning "this box has no leaf index".
constexpr uint64_t kNoLeafIndex = ~0ull;

// Big-endian record conversion: each overload reads the record's file bytes.
void LoadBE(const uint8_t* raw, tag_kvmfBoxHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfBaseHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfTimelineInfo* out);
void LoadBE(const uint8_t* raw, tag_kvmfTimelineHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfFaceHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfPersonHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfVideoInfoHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfTimelineElementHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfPersonElementHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfImageElementHeader* out);
void LoadBE(const uint8_t* raw, tag_kvmfIntervalElement* out);
uint32_t LoadBE32(const uint8_t* raw);
uint64_t LoadBE64(const uint8_t* raw);
uint16_t LoadBE16(const uint8_t* raw);

// Reads and converts the 16-byte box header at an absolute position.
uint32_t read_box_header_from_specified_position(io::IInputStream* stream, uint64_t position,
                                                 tag_kvmfBoxHeader* out, const Logger* err);

// Looks an element ID up in a box's leaf index at `leafIndex`: 0 with the element's
// offset from the box's data start; 10 when the box has to be scanned instead (no leaf
// index, or none by ID); 1 for a duplicate ID; other codes are errors.
uint32_t LeafIndexOffsetOfID(io::IInputStream* stream, uint64_t leafIndex, uint32_t elementID,
                             uint32_t* offset, const Logger* err, const Logger* dbg);

// Converts a vector payload in place by its type; 13 for an unknown type.
uint32_t ConvertVectorPayload(uint8_t* payload, uint32_t bytes, uint32_t type);

class BoxBase {
 public:
  BoxBase(const Logger* err, const Logger* dbg, const tag_kvmfBoxHeader& header)
      : err_(err), dbg_(dbg), header_(header), dataStart_(-1), boxStart_(-1) {}
  virtual ~BoxBase() {}

  virtual uint32_t GetHeader(tag_kvmfBoxHeader* out, uint32_t numOfElement);
  virtual uint32_t GetHeader(tag_kvmfTimelineHeader* out, uint32_t numOfElement);
  virtual uint32_t GetHeader(tag_kvmfFaceHeader* out, uint32_t numOfElement);
  virtual uint32_t GetHeader(tag_kvmfPersonHeader* out, uint32_t numOfElement);
  virtual uint32_t GetHeader(tag_kvmfVideoInfoHeader* out, uint32_t numOfElement);
  virtual uint32_t GetNumOfElement() { return 0; }
  virtual uint32_t GetRealNumOfElement() { return 0; }
  // Reads the data header from the stream, which stands right after the box header,
  // and leaves the stream at the end of the box. 11 when the box is shorter than what
  // its kind reads or its elements do not fit in it.
  virtual uint32_t Load(io::IInputStream* stream);
  virtual uint32_t get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                                      uint32_t* position, uint64_t leafIndex);

  uint32_t GotoDataStartPosition(io::IInputStream* stream);
  // The inner-index range nearest to a position (ties widen the range).
  uint32_t GetNearestInnerIndex(io::IInputStream* stream, uint32_t position, int* begin, int* end,
                                uint32_t* nearestPosition, uint64_t leafIndex);
  // The inner-index range whose positions lie in [start, end]; may be empty.
  uint32_t GetBetweenInnerIndexRange(io::IInputStream* stream, uint32_t start, uint32_t end,
                                     int* begin, int* endIndex, uint64_t leafIndex);

  const tag_kvmfBoxHeader& header() const { return header_; }
  uint32_t type() const { return header_.nBoxType; }
  int64_t dataStart() const { return dataStart_; }
  int64_t boxStart() const { return boxStart_; }
  // Bytes of the box after its data header.
  uint64_t DataBytes() const;

 protected:
  // Reads the data header of `size` bytes, records the data start and skips to the
  // box end; 11 when the box is too short for the header.
  uint32_t LoadDataHeader(io::IInputStream* stream, uint8_t* raw, uint32_t size);
  uint32_t SkipToBoxEnd(io::IInputStream* stream);
  // Logs and returns KVMF_NOT_FOUND for a data header this kind of box has not.
  uint32_t NoSuchHeader(const void* out, const char* kind) const;
  // The checks an element read starts with; 0 when they pass, else the code to return.
  uint32_t CheckReadArguments(io::IInputStream* stream, const void* data) const;
  uint32_t CheckInnerIndex(int innerIndex, uint32_t count, const char* name) const;
  // 11 unless `offset` is the start of one of this box's `size`-byte elements.
  uint32_t CheckElementOffset(uint32_t offset, uint32_t size);
  // Scans a box of fixed-size elements with timeline headers for `elementID`; a read
  // result of `alsoRead` still counts as read (KVMF_OK: none does).
  template <class D>
  uint32_t FindFullScan(io::IInputStream* stream, uint32_t elementID, D* data,
                        uint32_t alsoRead, const char* kind);
  // Counts the elements whose parent is `parentID`, reading every element with `data`,
  // whose header slot is `header`.
  template <class D, class H>
  uint32_t CountChildrenFullScan(io::IInputStream* stream, uint32_t parentID, D* data,
                                 const H& header, uint32_t* count, const char* kind);
  // The same for a prepared cursor of a kind whose elements start with a timeline
  // element header (faces, vectors).
  template <class D>
  uint32_t CountTimelineChildren(io::IInputStream* stream, uint32_t parentID, D data,
                                 uint32_t* count, const char* kind);
  // Reads one element at an absolute position through the kind's cursor.
  template <class D>
  uint32_t ReadElementAt(io::IInputStream* stream, int64_t position, D* data);
  // The first inner index whose position is at least `position` (past it, `after`);
  // n when there is none.
  uint32_t lower_bound(io::IInputStream* stream, uint32_t position, int n, int* lo,
                       uint64_t leafIndex, bool after = false);

  const Logger* err_;
  const Logger* dbg_;
  tag_kvmfBoxHeader header_;
  int64_t dataStart_;
  int64_t boxStart_;
  uint32_t dataHeaderSize_ = 0;
};

class MainInfoBox : public BoxBase {
 public:
  using BoxBase::BoxBase;
  using BoxBase::GetHeader;
  uint32_t GetHeader(tag_kvmfVideoInfoHeader* out, uint32_t numOfElement) override;
  uint32_t GetNumOfElement() override { return info_.base.nNumOfElement; }
  uint32_t GetRealNumOfElement() override { return info_.base.nNumOfElement; }
  uint32_t Load(io::IInputStream* stream) override;

 private:
  tag_kvmfVideoInfoHeader info_ = {};
};

class VersionBox : public BoxBase {
 public:
  using BoxBase::BoxBase;
  uint32_t Load(io::IInputStream* stream) override;
  uint16_t version() const { return version_; }

 private:
  uint16_t version_ = 0;
};

class FaceBox : public BoxBase {
 public:
  struct Data {
    tag_kvmfTimelineElementHeader* pHeader = nullptr;
    uint8_t* pRegion = nullptr;         // FaceRegion slot
    uint32_t* pRegionSize = nullptr;    // in: bytes available; out: bytes needed
    int32_t nPositionOffset = 0;
    tag_kvmfFaceHeader faceHeader = {};
    uint32_t Read(io::IInputStream* stream);
    void Increment();
  };
  using BoxBase::BoxBase;
  using BoxBase::GetHeader;
  uint32_t GetHeader(tag_kvmfFaceHeader* out, uint32_t numOfElement) override;
  uint32_t GetNumOfElement() override { return face_.base.nNumOfElement; }
  uint32_t GetRealNumOfElement() override { return face_.base.nNumOfElement; }
  uint32_t Load(io::IInputStream* stream) override;
  uint32_t get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                              uint32_t* position, uint64_t leafIndex) override;

  uint32_t GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data);
  uint32_t GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset, Data* data);
  uint32_t GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data);
  uint32_t GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                              uint64_t leafIndex);
  uint32_t GetChildElementCountFullScan(io::IInputStream* stream, uint32_t parentID,
                                        uint32_t* count);
  uint32_t GetNextData(io::IInputStream* stream, uint32_t parentID, Data* data);

 private:
  void Prepare(Data* data) const;
  tag_kvmfFaceHeader face_ = {};
};

class PersonBox : public BoxBase {
 public:
  struct Data {
    tag_kvmfPersonElementHeader* pHeader = nullptr;
    tag_kvmfPersonData* pData = nullptr;
    uint32_t nDataSize = 0;   // the caller's capacity
    uint32_t nByteCount = 0;  // bytes of the element body
    uint32_t Read(io::IInputStream* stream);
  };
  using BoxBase::BoxBase;
  using BoxBase::GetHeader;
  uint32_t GetHeader(tag_kvmfPersonHeader* out, uint32_t numOfElement) override;
  uint32_t GetNumOfElement() override { return person_.base.nNumOfElement; }
  uint32_t GetRealNumOfElement() override { return person_.base.nNumOfElement; }
  uint32_t Load(io::IInputStream* stream) override;

  uint32_t GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data);
  // Binary search: person IDs are strictly increasing (Check verifies it).
  uint32_t GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                              uint64_t leafIndex);

 private:
  tag_kvmfPersonHeader person_ = {};
};

class TimelineBoxBase : public BoxBase {
 public:
  using BoxBase::BoxBase;
  using BoxBase::GetHeader;
  uint32_t GetHeader(tag_kvmfTimelineHeader* out, uint32_t numOfElement) override;
  uint32_t GetNumOfElement() override { return timeline_.base.nNumOfElement; }
  uint32_t GetRealNumOfElement() override { return timeline_.base.nNumOfElement; }
  uint32_t Load(io::IInputStream* stream) override;
  const tag_kvmfTimelineHeader& timeline() const { return timeline_; }

 protected:
  tag_kvmfTimelineHeader timeline_ = {};
};

class GenericImageBox : public TimelineBoxBase {
 public:
  struct Data {
    tag_kvmfImageElementHeader* pHeader = nullptr;
    uint8_t* pImage = nullptr;
    uint32_t* pImageDataBytes = nullptr;  // in: capacity; out: size
    int32_t nPositionOffset = 0;
    uint32_t Read(io::IInputStream* stream);
    void Increment();
  };
  using TimelineBoxBase::TimelineBoxBase;
  uint32_t Load(io::IInputStream* stream) override;
  uint32_t get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                              uint32_t* position, uint64_t leafIndex) override;

  uint32_t GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data,
                               uint64_t leafIndex);
  uint32_t GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data);
  uint32_t GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                              uint64_t leafIndex);
  uint32_t GetChildElementCountFullScan(io::IInputStream* stream, uint32_t parentID,
                                        uint32_t* count);
  uint32_t GetNextData(io::IInputStream* stream, uint32_t parentID, Data* data);
  // The element at data start + offset (from a leaf index), with the box's offset.
  uint32_t GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset, Data* data);

 private:
  uint32_t get_data_by_inner_index_full_scan(io::IInputStream* stream, int innerIndex,
                                             Data* data);
  uint32_t currentIndex_ = 0;
};

class IntervalBox : public TimelineBoxBase {
 public:
  struct Data {
    tag_kvmfIntervalElement* pInterval = nullptr;
    int32_t nPositionOffset = 0;
    uint32_t Read(io::IInputStream* stream);
  };
  using TimelineBoxBase::TimelineBoxBase;
  uint32_t GetNumOfElement() override {
    return timeline_.base.nNumOfElement - continuationCount_;
  }
  uint32_t Load(io::IInputStream* stream) override;
  uint32_t get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                              uint32_t* position, uint64_t leafIndex) override;

  uint32_t GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data);
  uint32_t GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data);
  uint32_t GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                              uint64_t leafIndex);
  uint32_t GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset, Data* data);
  int32_t positionOffset() const { return timeline_.timeline.nPositionOffset; }

 private:
  uint32_t continuationCount_ = 0;
  ScopedArrayPtr<int> visible_;  // entry v: stored index of the v-th addressable interval
};

class VectorBox : public TimelineBoxBase {
 public:
  struct Data {
    tag_kvmfTimelineElementHeader* pHeader = nullptr;
    uint8_t* pVector = nullptr;
    uint32_t nVectorSize = 0;  // the caller's slot size
    uint32_t nByteCount = 0;   // payload bytes of this box's elements
    uint32_t nVectorType = 0;
    int32_t nPositionOffset = 0;
    uint8_t bNoSkip = 0;
    uint32_t Read(io::IInputStream* stream);
    void Increment();
  };
  using TimelineBoxBase::TimelineBoxBase;
  uint32_t Load(io::IInputStream* stream) override;
  uint32_t get_sample_position_by_inner_index(io::IInputStream* stream, int innerIndex,
                                              uint32_t* position, uint64_t leafIndex) override;

  uint32_t GetDataByInnerIndex(io::IInputStream* stream, int innerIndex, Data* data);
  uint32_t GetDataFromSpecifiedOffset(io::IInputStream* stream, uint32_t offset, Data* data);
  uint32_t GetDataFullScan(io::IInputStream* stream, uint32_t elementID, Data* data);
  uint32_t GetDataByElementID(io::IInputStream* stream, uint32_t elementID, Data* data,
                              uint64_t leafIndex);
  uint32_t GetChildElementCountFullScan(io::IInputStream* stream, uint32_t parentID,
                                        uint32_t* count);
  uint32_t GetNextData(io::IInputStream* stream, uint32_t parentID, Data* data);

 private:
  uint32_t Prepare(Data* data) const;
};

}  // namespace parser
}  // namespace kvmf
