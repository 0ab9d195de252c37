// The parsers behind a kvmf handle. ParserBase is the interface the function API
// forwards to; Parser1_0 reads files without a version box by loading every box once.
#pragma once

#include <cstdint>

#include "kvmf/boxes.h"
#include "kvmf/index_boxes.h"
#include "kvmf/containers.h"
#include "kvmf/logger.h"
#include "kvmf/streams.h"

namespace kvmf {
namespace parser {

// The interface the handle forwards to. The loggers are borrowed pointers, while the stream is
// owned once SetStream() hands it over. Preload() must run on that stream before any query.
class ParserBase {
 public:
  // The loggers are not copied, so they must outlive the parser; ParserImpl keeps them as members
  // and resets the parser in Close().
  ParserBase(const Logger* err, const Logger* dbg) : err_(err), dbg_(dbg) {}
  virtual ~ParserBase() {}

  // Takes ownership of the stream.
  void SetStream(io::IInputStream* stream) { stream_.Reset(stream); }

  // Also called from each concrete destructor.
  virtual uint32_t Close() = 0;
  // Reads the file's structure from the stream given to SetStream(), starting at its first byte.
  virtual uint32_t Preload() = 0;
  virtual uint32_t GetBoxCount(int* count) = 0;
  // A null clsidArray or a too-small *count is handled in hand_out_clsids (16 or 12).
  virtual uint32_t GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* clsidArray,
                               uint32_t* count) = 0;
  virtual uint32_t GetBoxType(uint32_t clsid, uint32_t* type) = 0;
  virtual uint32_t GetNumOfElement(uint32_t clsid, uint32_t* count) = 0;
  // The header getters each convert one box's header into the matching packed host record.
  virtual uint32_t GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header) = 0;
  virtual uint32_t GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header) = 0;
  virtual uint32_t GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header) = 0;
  virtual uint32_t GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header) = 0;
  virtual uint32_t GetVideoInfoHeader(uint32_t clsid, tag_kvmfVideoInfoHeader* header) = 0;

  // The by-index queries fill a cursor whose pointers come straight from the caller.
  virtual uint32_t GetFaceByElementIndex(uint32_t clsid, uint32_t index, FaceBox::Data* d) = 0;
  virtual uint32_t GetPersonByElementIndex(uint32_t clsid, uint32_t index,
                                           PersonBox::Data* d) = 0;
  virtual uint32_t GetIntervalByElementIndex(uint32_t clsid, uint32_t index,
                                             IntervalBox::Data* d) = 0;
  virtual uint32_t GetVectorByElementIndex(uint32_t clsid, uint32_t index,
                                           VectorBox::Data* d) = 0;
  virtual uint32_t GetImageByElementIndex(uint32_t clsid, uint32_t index,
                                          GenericImageBox::Data* d) = 0;

  virtual uint32_t GetNearestFace(uint32_t clsid, uint32_t position, FaceBox::Data* d) = 0;
  virtual uint32_t GetNearestInterval(uint32_t clsid, uint32_t position,
                                      IntervalBox::Data* d) = 0;
  virtual uint32_t GetNearestVector(uint32_t clsid, uint32_t position, VectorBox::Data* d) = 0;
  virtual uint32_t GetNearestImage(uint32_t clsid, uint32_t position,
                                   GenericImageBox::Data* d) = 0;

  // The range queries take an array cursor; count is passed with it and carries how many elements
  // are reported.
  virtual uint32_t GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, FaceBox::Data* d,
                                  uint32_t* count) = 0;
  virtual uint32_t GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                      IntervalBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                    VectorBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                        GenericImageBox::Data* d, uint32_t* count) = 0;
  // Returns one image's bytes out of the elements in [start, end], chosen by index.
  virtual uint32_t GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t index,
                                   uint8_t* image, uint32_t* imageDataBytes) = 0;

  virtual uint32_t GetFaceByElementID(uint32_t clsid, uint32_t id, FaceBox::Data* d) = 0;
  virtual uint32_t GetPersonByElementID(uint32_t clsid, uint32_t id, PersonBox::Data* d) = 0;
  virtual uint32_t GetIntervalByElementID(uint32_t clsid, uint32_t id, IntervalBox::Data* d) = 0;
  virtual uint32_t GetVectorByElementID(uint32_t clsid, uint32_t id, VectorBox::Data* d) = 0;
  virtual uint32_t GetImageByElementID(uint32_t clsid, uint32_t id,
                                       GenericImageBox::Data* d) = 0;

  // The parent queries gather every element whose parent element ID matches.
  virtual uint32_t GetFaceByParentElementID(uint32_t clsid, uint32_t parent, FaceBox::Data* d,
                                            uint32_t* count) = 0;
  virtual uint32_t GetIntervalByParentElementID(uint32_t clsid, uint32_t parent,
                                                IntervalBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetVectorByParentElementID(uint32_t clsid, uint32_t parent,
                                              VectorBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetImageCountByParentElementID(uint32_t clsid, uint32_t parent,
                                                  GenericImageBox::Data* d,
                                                  uint32_t* count) = 0;
  virtual uint32_t GetImageByParentElementID(uint32_t clsid, uint32_t parent, uint32_t index,
                                             uint8_t* image, uint32_t* imageDataBytes) = 0;

  // Runs CheckAll() over the open file. On failure it reports the CLSID, and where known the
  // element index, of the first inconsistency.
  virtual uint32_t Check(uint32_t* boxCLSID, int* elementIndex) = 0;

 protected:
  // Consistency check shared by the parsers: IDs, positions and parent links through
  // the parser's own queries.
  uint32_t CheckAll(uint32_t* boxCLSID, int* elementIndex);
  // Whether a CLSID has a box list (for the parent check).
  virtual bool HasCLSID(uint32_t clsid) = 0;

  // Borrowed from ParserImpl; never freed here.
  const Logger* err_;
  const Logger* dbg_;
  // Empty until SetStream(); owned afterwards and released with the parser.
  ScopedPtr<io::IInputStream> stream_;
};

// Declared only, so that the pointers below need no full definitions here.
class LeafIndexBox;
class RootIndexBox;
class TailOffsetBox;

// One box of a CLSID's table with the file position of its leaf index (all ones when
// it has none).
struct BoxRef {
  // Points at a box the parser keeps; a BoxRef must not outlive the parser or its cache.
  BoxBase* box;
  // Compare against all ones before calling read_leaf_index.
  uint64_t leaf;
};
using BoxRefs = List<BoxRef>;

// The element queries, written once over boxes_of(): each parser says which boxes a
// CLSID has (and their leaf indexes), the queries walk them.
class QueryParser : public ParserBase {
 public:
  using ParserBase::ParserBase;

  // Each override picks the box type for its element kind and forwards to one of the private
  // templates, so every kind shares one search routine per query form.
  uint32_t GetFaceByElementIndex(uint32_t clsid, uint32_t index, FaceBox::Data* d) override;
  uint32_t GetPersonByElementIndex(uint32_t clsid, uint32_t index, PersonBox::Data* d) override;
  uint32_t GetIntervalByElementIndex(uint32_t clsid, uint32_t index,
                                     IntervalBox::Data* d) override;
  uint32_t GetVectorByElementIndex(uint32_t clsid, uint32_t index, VectorBox::Data* d) override;
  uint32_t GetImageByElementIndex(uint32_t clsid, uint32_t index,
                                  GenericImageBox::Data* d) override;

  uint32_t GetNearestFace(uint32_t clsid, uint32_t position, FaceBox::Data* d) override;
  uint32_t GetNearestInterval(uint32_t clsid, uint32_t position, IntervalBox::Data* d) override;
  uint32_t GetNearestVector(uint32_t clsid, uint32_t position, VectorBox::Data* d) override;
  uint32_t GetNearestImage(uint32_t clsid, uint32_t position, GenericImageBox::Data* d) override;

  uint32_t GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, FaceBox::Data* d,
                          uint32_t* count) override;
  uint32_t GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end, IntervalBox::Data* d,
                              uint32_t* count) override;
  uint32_t GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end, VectorBox::Data* d,
                            uint32_t* count) override;
  uint32_t GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                GenericImageBox::Data* d, uint32_t* count) override;
  uint32_t GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t index,
                           uint8_t* image, uint32_t* imageDataBytes) override;

  uint32_t GetFaceByElementID(uint32_t clsid, uint32_t id, FaceBox::Data* d) override;
  uint32_t GetPersonByElementID(uint32_t clsid, uint32_t id, PersonBox::Data* d) override;
  uint32_t GetIntervalByElementID(uint32_t clsid, uint32_t id, IntervalBox::Data* d) override;
  uint32_t GetVectorByElementID(uint32_t clsid, uint32_t id, VectorBox::Data* d) override;
  uint32_t GetImageByElementID(uint32_t clsid, uint32_t id, GenericImageBox::Data* d) override;

  uint32_t GetFaceByParentElementID(uint32_t clsid, uint32_t parent, FaceBox::Data* d,
                                    uint32_t* count) override;
  uint32_t GetIntervalByParentElementID(uint32_t clsid, uint32_t parent, IntervalBox::Data* d,
                                        uint32_t* count) override;
  uint32_t GetVectorByParentElementID(uint32_t clsid, uint32_t parent, VectorBox::Data* d,
                                      uint32_t* count) override;
  uint32_t GetImageCountByParentElementID(uint32_t clsid, uint32_t parent,
                                          GenericImageBox::Data* d, uint32_t* count) override;
  uint32_t GetImageByParentElementID(uint32_t clsid, uint32_t parent, uint32_t index,
                                     uint8_t* image, uint32_t* imageDataBytes) override;

  // QueryParser supplies Check for both versions by calling CheckAll.
  uint32_t Check(uint32_t* boxCLSID, int* elementIndex) override;

 protected:
  // Hands the CLSIDs a GetBoxCLSID kept to its caller: 16 without any, 12 with the
  // count needed when `*count` is smaller.
  uint32_t hand_out_clsids(const List<uint32_t>& kept, uint32_t* array, uint32_t* count);
  // The boxes of a CLSID of the given kind, in table order.
  virtual uint32_t boxes_of(uint32_t clsid, uint32_t type, BoxRefs* refs) = 0;
  // The leaf index box at a file position (owned by the parser).
  virtual uint32_t read_leaf_index(uint64_t, LeafIndexBox**) { return KVMF_AMBIGUOUS; }

 private:
  // B is the box class; B::Data is the cursor built by the API's *Cursor helpers.
  template <class B>
  uint32_t get_data_by_element_index(uint32_t clsid, uint32_t type, uint32_t index,
                                     typename B::Data* d);
  template <class B>
  uint32_t get_data_by_element_id(uint32_t clsid, uint32_t type, uint32_t id,
                                  typename B::Data* d);
  template <class B>
  uint32_t get_data_by_parent_element_id(uint32_t clsid, uint32_t type, uint32_t parent,
                                         typename B::Data* d, uint32_t* count);
  template <class B>
  uint32_t get_data_between(uint32_t clsid, uint32_t type, uint32_t start, uint32_t end,
                            typename B::Data* d, uint32_t* count);
  template <class B>
  uint32_t get_nearest_data(uint32_t clsid, uint32_t type, uint32_t position,
                            typename B::Data* d);
  // Finds the nearest element and reports its box, its index inside that box, and that box's leaf
  // index position.
  uint32_t get_nearest_inner_index(uint32_t clsid, uint32_t type, uint32_t position,
                                   BoxBase** box, int* innerIndex, uint64_t* leaf);
  // Uses the leaf index at file position leaf to collect the target offset records for elements
  // whose parent is parent.
  uint32_t get_inner_index_range_by_parent(uint64_t leaf, uint32_t parent,
                                           List<tag_kvmfLIND_TargetOffset>* records);
  // byParent selects which filter applies: the parent ID, or the start and end range. The matching
  // interval IDs are gathered into ids.
  uint32_t collect_interval_ids(uint32_t clsid, bool byParent, uint32_t parent, uint32_t start,
                                uint32_t end, List<uint32_t>* ids);
  // Reads the intervals named in ids into the caller's array through the cursor, with count passed
  // alongside.
  uint32_t read_intervals_by_id(uint32_t clsid, List<uint32_t>* ids, IntervalBox::Data* d,
                                uint32_t* count);
};

// Version 1.0: every box is loaded once at open and kept in file order, with a map from
// CLSID to its boxes.
class Parser1_0 : public QueryParser {
 public:
  using QueryParser::QueryParser;
  // Inside this destructor the call resolves to Parser1_0::Close, not to any further override.
  ~Parser1_0() override { Close(); }

  uint32_t Close() override;
  uint32_t Preload() override;
  // Counts the boxes in boxes_, the list filled at Preload().
  uint32_t GetBoxCount(int* count) override;
  uint32_t GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* clsidArray,
                       uint32_t* count) override;
  uint32_t GetBoxType(uint32_t clsid, uint32_t* type) override;
  uint32_t GetNumOfElement(uint32_t clsid, uint32_t* count) override;
  uint32_t GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header) override;
  uint32_t GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header) override;
  uint32_t GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header) override;
  uint32_t GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header) override;
  uint32_t GetVideoInfoHeader(uint32_t clsid, tag_kvmfVideoInfoHeader* header) override;

 protected:
  // True when the map has any list for the CLSID, whatever box type it holds.
  bool HasCLSID(uint32_t clsid) override { return map_.find(clsid) != nullptr; }
  uint32_t boxes_of(uint32_t clsid, uint32_t type, BoxRefs* refs) override;

 private:
  using BoxList = List<BoxBase*>;
  // Finds a CLSID's box list whatever its box type; the header getters need this because they do
  // not know the type.
  uint32_t find_box_list_by_box_id_ignore_box_type(uint32_t clsid, BoxList** list);
  // Same lookup, but the list must be of the given box type.
  uint32_t find_box_list_by_box_id(uint32_t clsid, uint32_t type, BoxList** list);

  // Every box in file order.
  BoxList boxes_;
  // Lists for each CLSID, in table order.
  RedBlackTree<uint32_t, BoxList*> map_;
};

// Version 1.1: opens through the tail offset box and the root index (or one scan of the
// box headers that builds the root index), then reads each box on demand into a cache
// keyed by file position.
class Parser1_1 : public QueryParser {
 public:
  using QueryParser::QueryParser;
  // As in Parser1_0, this call resolves to Parser1_1::Close.
  ~Parser1_1() override { Close(); }

  uint32_t Close() override;
  uint32_t Preload() override;
  uint32_t GetBoxCount(int* count) override;
  uint32_t GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* clsidArray,
                       uint32_t* count) override;
  uint32_t GetBoxType(uint32_t clsid, uint32_t* type) override;
  uint32_t GetNumOfElement(uint32_t clsid, uint32_t* count) override;
  uint32_t GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header) override;
  uint32_t GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header) override;
  uint32_t GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header) override;
  uint32_t GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header) override;
  uint32_t GetVideoInfoHeader(uint32_t clsid, tag_kvmfVideoInfoHeader* header) override;
  // Parser1_1 supplies its own nearest-vector search in place of the shared one in QueryParser.
  uint32_t GetNearestVector(uint32_t clsid, uint32_t position, VectorBox::Data* d) override;

 protected:
  bool HasCLSID(uint32_t clsid) override;
  uint32_t boxes_of(uint32_t clsid, uint32_t type, BoxRefs* refs) override;
  // Leaf indexes are read on demand by file position; the pointer handed back belongs to the
  // parser.
  uint32_t read_leaf_index(uint64_t position, LeafIndexBox** out) override;

 private:
  // Reads the tail offset box and records its start in tofsStart_.
  uint32_t load_TOFS();
  // Builds own_ by one pass over the box headers when the file has no root index box.
  uint32_t scan_RIND();
  // Walks every box header from the start of the stream up to streamSize_.
  uint32_t scan_all_box();
  // Serves a box from cache_ when its position is already there, otherwise reads it from the
  // stream and caches it.
  uint32_t read_box_from_specified_position(uint64_t position, BoxBase** box);
  // Gives the first box listed for a CLSID; the header getters read from that box.
  uint32_t first_box(uint32_t clsid, BoxBase** box);
  // One header reader shared by the typed header getters; H is the packed host header record.
  template <class H>
  uint32_t get_header(uint32_t clsid, H* header);

  TailOffsetBox* tofs_ = nullptr;  // owned
  // Not owned by itself: it points either at a root index held in the cache or at own_.
  RootIndexBox* rind_ = nullptr;   // the root index in use: cached or own_
  RootIndexBox* own_ = nullptr;    // owned; built by the scan of a file without RIND
  // Boxes read so far, keyed by their file position, so each box is read from the stream at most
  // once.
  RedBlackTree<uint64_t, BoxBase*> cache_;
  // Total stream length, which bounds the box scan and the tail offset lookup.
  uint64_t streamSize_ = 0;
  uint64_t tofsStart_ = 0;
};

}  // namespace parser
}  // namespace kvmf
