// The parsers behind a kvmf handle. ParserBase is the interface the function API
// forwards to; Parser1_0 reads files without a version box by loading every box once.
#pragma once

#include <cstdint>

#include "kvmf/boxes.h"
#include "kvmf/containers.h"
#include "kvmf/logger.h"
#include "kvmf/streams.h"

namespace kvmf {
namespace parser {

class ParserBase {
 public:
  ParserBase(const Logger* err, const Logger* dbg) : err_(err), dbg_(dbg) {}
  virtual ~ParserBase() {}

  // Takes ownership of the stream.
  void SetStream(io::IInputStream* stream) { stream_.Reset(stream); }

  virtual uint32_t Close() = 0;
  virtual uint32_t Preload() = 0;
  virtual uint32_t GetBoxCount(int* count) = 0;
  virtual uint32_t GetBoxCLSID(uint32_t boxType, uint32_t dataType, uint32_t* clsidArray,
                               uint32_t* count) = 0;
  virtual uint32_t GetBoxType(uint32_t clsid, uint32_t* type) = 0;
  virtual uint32_t GetNumOfElement(uint32_t clsid, uint32_t* count) = 0;
  virtual uint32_t GetBoxHeader(uint32_t clsid, tag_kvmfBoxHeader* header) = 0;
  virtual uint32_t GetTimelineHeader(uint32_t clsid, tag_kvmfTimelineHeader* header) = 0;
  virtual uint32_t GetFaceHeader(uint32_t clsid, tag_kvmfFaceHeader* header) = 0;
  virtual uint32_t GetPersonHeader(uint32_t clsid, tag_kvmfPersonHeader* header) = 0;
  virtual uint32_t GetVideoInfoHeader(uint32_t clsid, tag_kvmfVideoInfoHeader* header) = 0;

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

  virtual uint32_t GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, FaceBox::Data* d,
                                  uint32_t* count) = 0;
  virtual uint32_t GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                      IntervalBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                    VectorBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                        GenericImageBox::Data* d, uint32_t* count) = 0;
  virtual uint32_t GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t index,
                                   uint8_t* image, uint32_t* imageDataBytes) = 0;

  virtual uint32_t GetFaceByElementID(uint32_t clsid, uint32_t id, FaceBox::Data* d) = 0;
  virtual uint32_t GetPersonByElementID(uint32_t clsid, uint32_t id, PersonBox::Data* d) = 0;
  virtual uint32_t GetIntervalByElementID(uint32_t clsid, uint32_t id, IntervalBox::Data* d) = 0;
  virtual uint32_t GetVectorByElementID(uint32_t clsid, uint32_t id, VectorBox::Data* d) = 0;
  virtual uint32_t GetImageByElementID(uint32_t clsid, uint32_t id,
                                       GenericImageBox::Data* d) = 0;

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

  virtual uint32_t Check(uint32_t* boxCLSID, int* elementIndex) = 0;

 protected:
  // Consistency check shared by the parsers: IDs, positions and parent links through
  // the parser's own queries.
  uint32_t CheckAll(uint32_t* boxCLSID, int* elementIndex);
  // Whether a CLSID has a box list (for the parent check).
  virtual bool HasCLSID(uint32_t clsid) = 0;

  const Logger* err_;
  const Logger* dbg_;
  ScopedPtr<io::IInputStream> stream_;
};

class Parser1_0 : public ParserBase {
 public:
  using ParserBase::ParserBase;
  ~Parser1_0() override { Close(); }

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

  uint32_t Check(uint32_t* boxCLSID, int* elementIndex) override;

 protected:
  bool HasCLSID(uint32_t clsid) override { return map_.find(clsid) != nullptr; }

 private:
  using BoxList = List<BoxBase*>;
  uint32_t find_box_list_by_box_id_ignore_box_type(uint32_t clsid, BoxList** list);
  uint32_t find_box_list_by_box_id(uint32_t clsid, uint32_t type, BoxList** list);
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
  uint32_t get_nearest_inner_index(uint32_t clsid, uint32_t type, uint32_t position,
                                   BoxBase** box, int* innerIndex);
  uint32_t collect_interval_ids(uint32_t clsid, bool byParent, uint32_t parent, uint32_t start,
                                uint32_t end, List<uint32_t>* ids);
  uint32_t read_intervals_by_id(uint32_t clsid, List<uint32_t>* ids, IntervalBox::Data* d,
                                uint32_t* count);

  BoxList boxes_;
  RedBlackTree<uint32_t, BoxList*> map_;
};

}  // namespace parser
}  // namespace kvmf
