// Index boxes of version 1.1 files: TOFS (the last 48 bytes: where MAIN and the root
// index are), RIND (per CLSID, the element boxes with their leaf indexes; optionally
// the same records by start or end position) and LIND (per element box, sorted tables
// from element ID or parent ID, and from inner index, to element offsets).
// Every count, size and position read from them is checked against the box before
// use; a failed check is a bad file (11).
#pragma once

#include <cstdint>

#include "kvmf/boxes.h"
#include "kvmf/containers.h"

#pragma pack(push, 1)
struct tag_kvmfLeafIndexHeader {
  tag_kvmfBaseHeader base;  // nDataType: sub-indexes present (1 ID, 2 parent ID, 4 inner index)
  uint32_t nTargetPositionMode;  // 1: target position relative to the LIND box
  uint64_t nTargetPosition;
};
struct tag_kvmfLIND_TargetOffset {
  uint32_t nKey;
  uint32_t nOffset;  // bytes from the indexed box's data start to the element
  uint32_t nValue;
};
struct tag_kvmfRIND_CLSIDTargetOffset {
  uint32_t nBoxCLSID;
  uint64_t nBoxOffset;
  uint64_t nLeafIndexOffset;  // all ones: the box has no leaf index
};
struct tag_kvmfRIND_PositionTargetOffset {
  uint32_t nPosition;
  uint32_t nPosition2;
  uint32_t nBoxCLSID;
  uint64_t nBoxOffset;
  uint64_t nLeafIndexOffset;
};
#pragma pack(pop)
static_assert(sizeof(tag_kvmfLeafIndexHeader) == 28, "leaf index header");
static_assert(sizeof(tag_kvmfLIND_TargetOffset) == 12, "leaf index record");
static_assert(sizeof(tag_kvmfRIND_CLSIDTargetOffset) == 20, "CLSID record");
static_assert(sizeof(tag_kvmfRIND_PositionTargetOffset) == 28, "position record");

namespace kvmf {
namespace parser {

enum : uint32_t { kLeafById = 1, kLeafByParent = 2, kLeafByInnerIndex = 4 };

class TailOffsetBox : public BoxBase {
 public:
  using BoxBase::BoxBase;
  uint32_t Load(io::IInputStream* stream) override;
  uint64_t mainInfoOffset() const { return mainInfo_; }
  uint64_t rootIndexOffset() const { return rootIndex_; }

 private:
  tag_kvmfBaseHeader base_ = {};
  uint64_t mainInfo_ = ~0ull;
  uint64_t rootIndex_ = ~0ull;
};

class LeafIndexBox : public BoxBase {
 public:
  using BoxBase::BoxBase;
  uint32_t Load(io::IInputStream* stream) override;
  const tag_kvmfLeafIndexHeader& leafHeader() const { return leaf_; }
  bool Has(uint32_t kind) const { return (leaf_.base.nDataType & kind) != 0; }
  // Positions the stream on the first record of the block of `kind`; 16 without one.
  uint32_t goto_index_start_position(io::IInputStream* stream, uint32_t kind,
                                     tag_kvmfBaseHeader* block);
  // Record number `position` of the block of `kind`; 11 past the block's count.
  uint32_t GetDataByInnerIndex(io::IInputStream* stream, uint32_t kind, int position,
                               tag_kvmfLIND_TargetOffset* out);
  // First and last record positions whose key is `key`; 10 without the block, 16 when
  // the key is absent.
  uint32_t GetInnerIndexRange(io::IInputStream* stream, uint32_t kind, uint32_t key, int* begin,
                              int* end);

 private:
  tag_kvmfLeafIndexHeader leaf_ = {};
};

class RootIndexBox : public BoxBase {
 public:
  using ClsidList = List<tag_kvmfRIND_CLSIDTargetOffset>;
  using PositionList = List<tag_kvmfRIND_PositionTargetOffset>;
  using PointerList = List<tag_kvmfRIND_CLSIDTargetOffset*>;

  RootIndexBox(const Logger* err, const Logger* dbg, const tag_kvmfBoxHeader& header);
  ~RootIndexBox() override;
  uint32_t Load(io::IInputStream* stream) override;
  uint32_t InsertBox(uint32_t clsid, uint64_t boxOffset, uint64_t leafIndexOffset);
  uint32_t SetLeafIndex(const tag_kvmfLeafIndexHeader& header, int64_t leafIndexPosition);

  RedBlackTree<uint32_t, ClsidList*>& clsidIndex() { return clsid_; }
  uint32_t dataType() const { return base_.nDataType; }

 private:
  uint32_t load_index(io::IInputStream* stream, bool clsidRecords,
                      RedBlackTree<uint32_t, PositionList*>* positions, uint64_t remaining,
                      uint64_t* consumed);
  uint32_t create_CLSID_index(RedBlackTree<uint32_t, PositionList*>* positions);
  uint32_t save_leaf_index_box_offset_list(uint64_t boxOffset,
                                           tag_kvmfRIND_CLSIDTargetOffset* record);

  tag_kvmfBaseHeader base_ = {};
  tag_kvmfTimelineInfo timeline_ = {};
  RedBlackTree<uint32_t, ClsidList*> clsid_;
  RedBlackTree<uint32_t, PositionList*> start_;
  RedBlackTree<uint32_t, PositionList*> end_;
  RedBlackTree<uint64_t, PointerList*> byBoxOffset_;
};

void LoadBE(const uint8_t* raw, tag_kvmfLeafIndexHeader* out);

// A box object of the kind that reads boxes of `header`'s type; types without one of
// their own (and the index boxes, unless `indexBoxes`) get a plain BoxBase that only
// skips its bytes. Null when out of memory.
BoxBase* NewBox(const tag_kvmfBoxHeader& header, bool indexBoxes, const Logger* err,
                const Logger* dbg);

inline bool IsElementBox(uint32_t type) {
  return type == KVMF_BOX_FACE || type == KVMF_BOX_GIMG || type == KVMF_BOX_GINT ||
         type == KVMF_BOX_PERS || type == KVMF_BOX_GVEC;
}

// The data type in an element box's data header (16 for another box); `kind` names
// the header read, for messages.
uint32_t ElementBoxDataType(BoxBase* box, uint32_t* dataType, const char** kind);

// Loads the leaf index box at a file position (a temporary, not cached).
uint32_t LoadLeafIndexAt(io::IInputStream* stream, uint64_t position, LeafIndexBox** out,
                         const Logger* err, const Logger* dbg);

}  // namespace parser
}  // namespace kvmf
