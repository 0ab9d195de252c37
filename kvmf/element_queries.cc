// The element queries shared by both parsers: each walks the boxes of one CLSID in
// order (as the parser's boxes_of gives them, with their leaf indexes) and asks each
// box for its elements; element indexes, counts and ranges run over the boxes as one
// table.
#include <cstring>

#include "kvmf/index_boxes.h"
#include "kvmf/parser.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

namespace {

// Only a CLSID of zero is rejected here; whether any box carries the CLSID is left to boxes_of.
bool IsValid(uint32_t clsid) { return clsid != 0; }

// Reads one element of a box by inner index; only images use a leaf index for it.
uint32_t ReadInner(FaceBox* b, io::IInputStream* s, int i, FaceBox::Data* d, uint64_t) {
  return b->GetDataByInnerIndex(s, i, d);
}
uint32_t ReadInner(VectorBox* b, io::IInputStream* s, int i, VectorBox::Data* d, uint64_t) {
  return b->GetDataByInnerIndex(s, i, d);
}
uint32_t ReadInner(PersonBox* b, io::IInputStream* s, int i, PersonBox::Data* d, uint64_t) {
  return b->GetDataByInnerIndex(s, i, d);
}
// The image overload forwards the leaf index to the box; the between queries call it with
// kNoLeafIndex, the other queries with the leaf that boxes_of paired with the box.
uint32_t ReadInner(GenericImageBox* b, io::IInputStream* s, int i, GenericImageBox::Data* d,
                   uint64_t leaf) {
  return b->GetDataByInnerIndex(s, i, d, leaf);
}
// Each overload calls Increment on the caller's Data after one element has been written through
// it, so the next read in a multi-result query goes through the advanced Data; only face, vector
// and image data have one, and they are the only kinds the parent and between templates are used
// with.
void Advance(FaceBox::Data* d) { d->Increment(); }
void Advance(VectorBox::Data* d) { d->Increment(); }
void Advance(GenericImageBox::Data* d) { d->Increment(); }

// The checks the interval queries by element index and by ID start with.
uint32_t CheckIntervalQuery(uint32_t clsid, const IntervalBox::Data* d, const Logger* err) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  if (d == nullptr) {
    KVMF_LOG(err, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  if (d->pInterval == nullptr) {
    KVMF_LOG(err, "Invalid params ( (*pData).pInterval == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  return KVMF_OK;
}

}  // namespace

// By element index

template <class B>
uint32_t QueryParser::get_data_by_element_index(uint32_t clsid, uint32_t type, uint32_t index,
                                              typename B::Data* d) {
  // The CLSID is checked before boxes_of is asked, so a zero CLSID gets its own log line.
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxRefs list;
  // A failure from boxes_of is returned as it is, without a log line of its own.
  uint32_t rc = boxes_of(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  // before holds the element count of the boxes already passed, so index is mapped into one box:
  // with boxes of 3 and 5 elements, index 4 fails 4 < 0 + 3, before becomes 3, then 4 < 3 + 5
  // holds and inner index 1 of the second box is read.
  uint64_t before = 0;
  for (auto* n = list.begin(); n != list.end(); n = n->next) {
    const uint32_t count = n->value.box->GetNumOfElement();
    if (index < before + count) {
      const int inner = static_cast<int>(index - before);
      rc = ReadInner(static_cast<B*>(n->value.box), stream_.Get(), inner, d, n->value.leaf);
      // KVMF_TOO_SMALL is returned without a log line; any other failure is logged and returned,
      // and either way the search stops at the first box that covers the index.
      if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
        KVMF_LOG(err_, "Failed to get data. ksmr(%d) nBoxCLSID(%X) nElementIndex(%d) nInnerIndex(%d)",
                 rc, clsid, index, inner);
      return rc;
    }
    before += count;
  }
  // Reached when index is at or past the summed element count of all boxes, including when the
  // list holds no boxes.
  return KVMF_NOT_FOUND;
}

// Each public query below binds a box class to its box type code and leaves the work to the shared
// template.
uint32_t QueryParser::GetFaceByElementIndex(uint32_t clsid, uint32_t index, FaceBox::Data* d) {
  return get_data_by_element_index<FaceBox>(clsid, KVMF_BOX_FACE, index, d);
}
uint32_t QueryParser::GetPersonByElementIndex(uint32_t clsid, uint32_t index, PersonBox::Data* d) {
  return get_data_by_element_index<PersonBox>(clsid, KVMF_BOX_PERS, index, d);
}
uint32_t QueryParser::GetVectorByElementIndex(uint32_t clsid, uint32_t index, VectorBox::Data* d) {
  return get_data_by_element_index<VectorBox>(clsid, KVMF_BOX_GVEC, index, d);
}
uint32_t QueryParser::GetImageByElementIndex(uint32_t clsid, uint32_t index,
                                           GenericImageBox::Data* d) {
  return get_data_by_element_index<GenericImageBox>(clsid, KVMF_BOX_GIMG, index, d);
}

uint32_t QueryParser::GetIntervalByElementIndex(uint32_t clsid, uint32_t index,
                                              IntervalBox::Data* d) {
  // The argument checks run before any box is read, so a bad argument is caught without touching
  // the stream.
  uint32_t rc = CheckIntervalQuery(clsid, d, err_);
  if (rc != KVMF_OK) return rc;
  BoxRefs list;
  rc = boxes_of(clsid, KVMF_BOX_GINT, &list);
  // Unlike the template queries, a boxes_of failure is logged here.
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  // seen counts only records that open an interval, so element indexes run over whole intervals
  // rather than over the stored parts.
  uint64_t seen = 0;
  for (auto* n = list.begin(); n != list.end(); n = n->next) {
    IntervalBox* box = static_cast<IntervalBox*>(n->value.box);
    // Records are read one after another with local.Read, so the stream must first be placed at
    // the start of this box's data; this is repeated for each box.
    rc = box->GotoDataStartPosition(stream_.Get());
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to goto data start position. ksmr(%d) nElementIndex(%d)", rc, index);
      return rc;
    }
    // local points at the stack record e, so the scan never writes into the caller's d.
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
      // Records carrying the continuation flag belong to an interval already counted and are
      // skipped.
      if (e.flags & KVMF_INTERVAL_CONTINUATION) continue;
      // With records A, A-continuation, B and index 1, A makes seen 1, the continuation is skipped
      // and B makes seen 2, which equals index + 1, so B's element ID is looked up and all its
      // parts are joined into d.
      if (++seen == static_cast<uint64_t>(index) + 1)
        return GetIntervalByElementID(clsid, e.nElementID, d);
    }
  }
  // index is at or beyond the number of intervals started in all boxes.
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// By element ID

template <class B>
uint32_t QueryParser::get_data_by_element_id(uint32_t clsid, uint32_t type, uint32_t id,
                                           typename B::Data* d) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  // Boxes are tried in list order; the first box that answers with anything other than
  // KVMF_NOT_FOUND decides the result, so the same ID in a later box is never reached.
  for (auto* n = list.begin(); n != list.end(); n = n->next) {
    rc = static_cast<B*>(n->value.box)->GetDataByElementID(stream_.Get(), id, d, n->value.leaf);
    if (rc == KVMF_NOT_FOUND) continue;
    // KVMF_TOO_SMALL is returned without logging, as in the element-index template.
    if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
      KVMF_LOG(err_, "Failed to get data full scan. ksmr(%d) nElementID(%d)", rc, id);
    return rc;
  }
  return KVMF_NOT_FOUND;
}

uint32_t QueryParser::GetFaceByElementID(uint32_t clsid, uint32_t id, FaceBox::Data* d) {
  return get_data_by_element_id<FaceBox>(clsid, KVMF_BOX_FACE, id, d);
}
uint32_t QueryParser::GetPersonByElementID(uint32_t clsid, uint32_t id, PersonBox::Data* d) {
  return get_data_by_element_id<PersonBox>(clsid, KVMF_BOX_PERS, id, d);
}
uint32_t QueryParser::GetVectorByElementID(uint32_t clsid, uint32_t id, VectorBox::Data* d) {
  return get_data_by_element_id<VectorBox>(clsid, KVMF_BOX_GVEC, id, d);
}
uint32_t QueryParser::GetImageByElementID(uint32_t clsid, uint32_t id, GenericImageBox::Data* d) {
  return get_data_by_element_id<GenericImageBox>(clsid, KVMF_BOX_GIMG, id, d);
}

// An interval split over boxes is joined: the first part's record with the later
// parts' lengths added, its flags cleared.
uint32_t QueryParser::GetIntervalByElementID(uint32_t clsid, uint32_t id, IntervalBox::Data* d) {
  uint32_t rc = CheckIntervalQuery(clsid, d, err_);
  if (rc != KVMF_OK) return rc;
  BoxRefs list;
  rc = boxes_of(clsid, KVMF_BOX_GINT, &list);
  if (rc != KVMF_OK) return rc;
  // first tells whether d->pInterval already holds a part written from an earlier box.
  bool first = true;
  for (auto* n = list.begin(); n != list.end(); n = n->next) {
    // Each box reads into a local record, so a box that lacks the ID leaves d untouched.
    tag_kvmfIntervalElement found;
    IntervalBox::Data local;
    local.pInterval = &found;
    rc = static_cast<IntervalBox*>(n->value.box)->GetDataByElementID(stream_.Get(), id, &local,
                                                                     n->value.leaf);
    if (rc == KVMF_NOT_FOUND) continue;
    // Unlike the template, KVMF_TOO_SMALL gets no special case here and is logged like any
    // failure.
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get data full scan. ksmr(%d) nElementID(%d)", rc, id);
      return rc;
    }
    tag_kvmfIntervalElement out;
    if (first) {
      // The first part found sets every field, with flags cleared so the joined record no longer
      // reads as split.
      out = found;
      out.flags = 0;
      first = false;
    } else {
      // Later parts take the record written so far back out of d->pInterval and add their length:
      // a part of length 10 marked as continuing, then one of length 5, give nLength 15.
      std::memcpy(&out, d->pInterval, sizeof(out));
      out.nLength += found.nLength;
    }
    std::memcpy(static_cast<void*>(d->pInterval), &out, sizeof(out));
    // A part without the continues flag ends the interval; otherwise the search goes on in the
    // following boxes, and boxes in between that lack the ID are skipped.
    if (!(found.flags & KVMF_INTERVAL_CONTINUES)) return KVMF_OK;
  }
  // Returned when no box holds the ID, and also when the last part found still has the continues
  // flag; in that case d->pInterval already holds the lengths summed so far.
  return KVMF_NOT_FOUND;
}

// ---------------------------------------------------------------------------------
// By parent element ID

uint32_t QueryParser::get_inner_index_range_by_parent(uint64_t leaf, uint32_t parent,
                                                      List<tag_kvmfLIND_TargetOffset>* records) {
  // Found records are appended to records, after whatever it already holds.
  if (records == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pTargetOffsetList == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  // KVMF_AMBIGUOUS tells the callers to fall back to a full scan of the box: no leaf index, no
  // by-parent block in it, or the index itself answering so below.
  if (leaf == kNoLeafIndex) return KVMF_AMBIGUOUS;
  LeafIndexBox* lind = nullptr;
  uint32_t rc = read_leaf_index(leaf, &lind);
  // read_leaf_index failures are returned without logging.
  if (rc != KVMF_OK) return rc;
  if (!lind->Has(kLeafByParent)) return KVMF_AMBIGUOUS;
  // The defaults form the empty range, end below begin, so the loop below appends nothing if they
  // are left unchanged.
  int begin = 0, end = -1;
  rc = lind->GetInnerIndexRange(stream_.Get(), kLeafByParent, parent, &begin, &end);
  if (rc == KVMF_AMBIGUOUS) return rc;  // no parent block after all: scan
  if (rc != KVMF_OK) {
    // KVMF_NOT_FOUND means this box has no child of the parent; it is returned unlogged and the
    // callers treat the box as empty.
    if (rc != KVMF_NOT_FOUND) KVMF_LOG(err_, "Failed to get inner index range. ksmr(%d)", rc);
    return rc;
  }
  // The range is inclusive at both ends: begin 2 and end 4 append three target offset records.
  for (int i = begin; i <= end; ++i) {
    tag_kvmfLIND_TargetOffset record;
    rc = lind->GetDataByInnerIndex(stream_.Get(), kLeafByParent, i, &record);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to read target offset. ksmr(%d)", rc);
      return rc;
    }
    rc = records->pushBack(record);
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to save target offset. ksmr(%d)", rc);
      return rc;
    }
  }
  return KVMF_OK;
}

template <class B>
uint32_t QueryParser::get_data_by_parent_element_id(uint32_t clsid, uint32_t type, uint32_t parent,
                                                    typename B::Data* d, uint32_t* count) {
  // count is needed even for a size query, as it gives the caller's capacity and receives the
  // total on KVMF_TOO_SMALL.
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, type, &list);
  if (rc != KVMF_OK) return rc;
  // The three arrays below have one slot per box, indexed by the box's position in list, and each
  // is handed to a ScopedArrayPtr owner before the next allocation can fail.
  const uint32_t boxes = list.size();
  using Records = List<tag_kvmfLIND_TargetOffset>;
  Records* records = platform::NewArray<Records>(boxes);
  if (records == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pTargetOffsetListArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<Records> recordsOwner(records);
  bool* scanned = platform::NewArray<bool>(boxes);
  if (scanned == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pFullScanFlagArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<bool> scannedOwner(scanned);
  uint32_t* counters = platform::NewArray<uint32_t>(boxes);
  if (counters == nullptr) {
    KVMF_LOG(err_, "Failed to memory allocate ( pFullScanCountArray )");
    return KVMF_NO_MEMORY;
  }
  ScopedArrayPtr<uint32_t> owner(counters);
  uint64_t total = 0;
  int boxIndex = 0;
  // First pass: count the children of parent in every box without reading them, so the caller's
  // capacity is checked before anything is written.
  for (auto* n = list.begin(); n != list.end(); n = n->next, ++boxIndex) {
    B* box = static_cast<B*>(n->value.box);
    rc = get_inner_index_range_by_parent(n->value.leaf, parent, &records[boxIndex]);
    // A box whose leaf index cannot answer is marked for a scan in the second pass, and its
    // children are counted by scanning now.
    if (rc == KVMF_AMBIGUOUS) {
      scanned[boxIndex] = true;
      rc = box->GetChildElementCountFullScan(stream_.Get(), parent, &counters[boxIndex]);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to get child element count. ksmr(%d) nParentElementID(%d) nBoxIndex(%d)",
                 rc, parent, boxIndex);
        return rc;
      }
      total += counters[boxIndex];
    } else if (rc == KVMF_OK) {
      total += records[boxIndex].size();
    } else if (rc != KVMF_NOT_FOUND) {
      KVMF_LOG(err_, "Failed to get inner index range. ksmr(%d) nParentElementID(%d) nBoxIndex(%d)",
               rc, parent, boxIndex);
      return rc;
    }
  }
  // With *count 4 and 6 children in all, *count becomes 6 and KVMF_TOO_SMALL is returned before d
  // is looked at, so a call with a null d and a zero count only asks for the total.
  if (*count < total) {
    *count = static_cast<uint32_t>(total);
    return KVMF_TOO_SMALL;
  }
  // d is checked only after the size check passes; with a total of zero and a non-null d the query
  // returns KVMF_OK having written nothing.
  if (d == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pData == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  // done caps the reads at total, the number the size check approved, so the second pass writes no
  // more elements than *count allows.
  uint64_t done = 0;
  boxIndex = 0;
  for (auto* n = list.begin(); n != list.end() && done < total; n = n->next, ++boxIndex) {
    B* box = static_cast<B*>(n->value.box);
    // Indexed boxes are read at the stored offsets, one element per target offset record, in the
    // order the records were appended.
    if (!scanned[boxIndex]) {
      for (auto* r = records[boxIndex].begin(); r != records[boxIndex].end() && done < total;
           r = r->next, ++done) {
        rc = box->GetDataFromSpecifiedOffset(stream_.Get(), r->value.nOffset, d);
        // KVMF_TOO_SMALL from a single element read is returned at once and unlogged; elements
        // already written stay in d.
        if (rc == KVMF_TOO_SMALL) return rc;
        if (rc != KVMF_OK) {
          KVMF_LOG(err_, "Failed to get data. ksmr(%d) nParentElementID(%d) nBoxIndex(%d) nInnerIndex(%d)",
                   rc, parent, boxIndex, static_cast<int>(r->value.nOffset));
          return rc;
        }
        Advance(d);
      }
      continue;
    }
    // A scanned box with no children needs no repositioning.
    if (counters[boxIndex] == 0) continue;
    // GetNextData reads onward from the current stream position, so each scanned box is first set
    // to its data start and then asked counters[boxIndex] times for the next element under parent.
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

uint32_t QueryParser::GetFaceByParentElementID(uint32_t clsid, uint32_t parent, FaceBox::Data* d,
                                             uint32_t* count) {
  return get_data_by_parent_element_id<FaceBox>(clsid, KVMF_BOX_FACE, parent, d, count);
}
uint32_t QueryParser::GetVectorByParentElementID(uint32_t clsid, uint32_t parent,
                                               VectorBox::Data* d, uint32_t* count) {
  return get_data_by_parent_element_id<VectorBox>(clsid, KVMF_BOX_GVEC, parent, d, count);
}
// Uses the same template as the face and vector queries with image data, so the size protocol and
// the per-element reads are the same.
uint32_t QueryParser::GetImageCountByParentElementID(uint32_t clsid, uint32_t parent,
                                                   GenericImageBox::Data* d, uint32_t* count) {
  return get_data_by_parent_element_id<GenericImageBox>(clsid, KVMF_BOX_GIMG, parent, d, count);
}

// Picks the k-th image, counted from zero, among the children of parent over all boxes in list
// order, and writes its bytes to image with imageDataBytes giving the room.
uint32_t QueryParser::GetImageByParentElementID(uint32_t clsid, uint32_t parent, uint32_t k,
                                              uint8_t* image, uint32_t* imageDataBytes) {
  if (imageDataBytes == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pImageDataBytes == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, KVMF_BOX_GIMG, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  int boxIndex = 0;
  for (auto* n = list.begin(); n != list.end(); n = n->next, ++boxIndex) {
    GenericImageBox* box = static_cast<GenericImageBox*>(n->value.box);
    List<tag_kvmfLIND_TargetOffset> records;
    rc = get_inner_index_range_by_parent(n->value.leaf, parent, &records);
    // KVMF_NOT_FOUND from the index means no child of parent in this box, so k is left as it is.
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc == KVMF_OK) {
      // k is made relative to the next box: with 3 indexed children here and k 4, k becomes 1 and
      // the second child of the next box is wanted.
      if (k >= records.size()) {
        k -= records.size();
        continue;
      }
      auto* r = records.begin();
      // k is below records.size() here, so the walk never runs past the last record.
      for (uint32_t i = 0; i < k; ++i) r = r->next;
      GenericImageBox::Data d;
      d.pImage = image;
      d.pImageDataBytes = imageDataBytes;
      rc = box->GetDataFromSpecifiedOffset(stream_.Get(), r->value.nOffset, &d);
      if (rc != KVMF_OK && rc != KVMF_TOO_SMALL)
        KVMF_LOG(err_, "Failed to get image. ksmr(%d) nParentElementID(%d) nBoxIndex(%d) (%d)", rc,
                 parent, boxIndex, static_cast<int>(k));
      return rc;
    }
    // Anything other than KVMF_AMBIGUOUS at this point is a failure; KVMF_AMBIGUOUS falls through
    // to a full scan of this box.
    if (rc != KVMF_AMBIGUOUS) {
      KVMF_LOG(err_, "Failed to get inner index range. ksmr(%d) nParentElementID(%d) nBoxIndex(%d)",
               rc, parent, boxIndex);
      return rc;
    }
    // The children are counted first, so a box with too few of them costs no per-element reads.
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
    // The first k children are read into a throwaway Data to move the stream past them; the next
    // call then reads the wanted one into the caller's buffer.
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
uint32_t QueryParser::get_data_between(uint32_t clsid, uint32_t type, uint32_t start, uint32_t end,
                                     typename B::Data* d, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  // start equal to end is allowed and selects a single position.
  if (start > end) {
    KVMF_LOG(err_, "Invalid params !( nStartTime <= nEndTime )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, type, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  // begins and ends keep each box's inclusive inner-index range, so the second pass need not ask
  // the boxes again.
  const uint32_t boxes = list.size();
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
  for (auto* n = list.begin(); n != list.end(); n = n->next, ++boxIndex) {
    begins[boxIndex] = 0;
    ends[boxIndex] = -1;
    rc = n->value.box->GetBetweenInnerIndexRange(stream_.Get(), start, end, &begins[boxIndex],
                                             &ends[boxIndex], n->value.leaf);
    // A box with nothing in the range is reset to the empty range, since the call may have changed
    // the outputs before answering.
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
    // Ranges are inclusive: begin 2 and end 4 add 3; an empty range, end below begin, adds
    // nothing.
    if (ends[boxIndex] >= begins[boxIndex]) total += ends[boxIndex] - begins[boxIndex] + 1;
  }
  // Unlike the parent query, an empty result is reported as KVMF_NOT_FOUND before the size check,
  // and *count is left unchanged.
  if (total == 0) return KVMF_NOT_FOUND;
  // Ranges [2,4] and [0,1] give a total of 5; a *count of 4 is raised to 5 and KVMF_TOO_SMALL is
  // returned.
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
  for (auto* n = list.begin(); n != list.end() && done < total; n = n->next, ++boxIndex) {
    for (int i = begins[boxIndex]; i <= ends[boxIndex] && done < total; ++i, ++done) {
      // Elements are read by inner index with kNoLeafIndex, since the range is already resolved;
      // every failure here, KVMF_TOO_SMALL included, is logged.
      rc = ReadInner(static_cast<B*>(n->value.box), stream_.Get(), i, d, kNoLeafIndex);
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

uint32_t QueryParser::GetFaceBetween(uint32_t clsid, uint32_t start, uint32_t end, FaceBox::Data* d,
                                   uint32_t* count) {
  return get_data_between<FaceBox>(clsid, KVMF_BOX_FACE, start, end, d, count);
}
uint32_t QueryParser::GetVectorBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                     VectorBox::Data* d, uint32_t* count) {
  return get_data_between<VectorBox>(clsid, KVMF_BOX_GVEC, start, end, d, count);
}
uint32_t QueryParser::GetImageCountBetween(uint32_t clsid, uint32_t start, uint32_t end,
                                         GenericImageBox::Data* d, uint32_t* count) {
  return get_data_between<GenericImageBox>(clsid, KVMF_BOX_GIMG, start, end, d, count);
}

// Picks the k-th image, counted from zero, over the between ranges of all boxes in list order, and
// writes its bytes to image.
uint32_t QueryParser::GetImageBetween(uint32_t clsid, uint32_t start, uint32_t end, uint32_t k,
                                    uint8_t* image, uint32_t* imageDataBytes) {
  if (imageDataBytes == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pImageDataBytes == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, KVMF_BOX_GIMG, &list);
  if (rc != KVMF_OK) return rc;
  int boxIndex = 0;
  for (auto* n = list.begin(); n != list.end(); n = n->next, ++boxIndex) {
    GenericImageBox* box = static_cast<GenericImageBox*>(n->value.box);
    int b = 0, e = -1;
    rc = box->GetBetweenInnerIndexRange(stream_.Get(), start, end, &b, &e, n->value.leaf);
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get inner index range. ksmr(%d) nStartTime(%d) nEndTime(%d) nBoxIndex(%d)",
               rc, start, end, boxIndex);
      return rc;
    }
    // size is the length of the inclusive range, zero when end is below begin; with sizes 3 and 2
    // and k 4, the first box is skipped leaving k 1, and inner index b + 1 of the second box is
    // read.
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
uint32_t QueryParser::collect_interval_ids(uint32_t clsid, bool byParent, uint32_t parent,
                                         uint32_t start, uint32_t end, List<uint32_t>* ids) {
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, KVMF_BOX_GINT, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  for (auto* n = list.begin(); n != list.end(); n = n->next) {
    IntervalBox* box = static_cast<IntervalBox*>(n->value.box);
    rc = box->GotoDataStartPosition(stream_.Get());
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to goto data start position. ksmr(%d)", rc);
      return rc;
    }
    tag_kvmfIntervalElement e;
    IntervalBox::Data local;
    local.pInterval = &e;
    // The offset is set on local so each Read gives start positions on the same scale as the start
    // and end arguments.
    local.nPositionOffset = box->positionOffset();
    // Every stored record, continuation parts included, is read in sequence from the box's data
    // start.
    for (uint32_t i = 0; i < box->GetRealNumOfElement(); ++i) {
      rc = local.Read(stream_.Get());
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to read data. ksmr(%d) i(%d)", rc, static_cast<int>(i));
        return rc;
      }
      if (e.flags & KVMF_INTERVAL_CONTINUATION) continue;
      // By parent, the parent ID must match exactly; by position, the stored start must lie in
      // start..end with both ends included. Only first parts reach this test, so later parts
      // neither add nor block a match.
      const bool match = byParent ? e.nParentElementID == parent
                                  : (e.nStartPosition >= start && e.nStartPosition <= end);
      if (!match) continue;
      // IDs are appended in box and record order, and read_intervals_by_id fills the output in
      // that order.
      rc = ids->pushBack(e.nElementID);
      if (rc != KVMF_OK) {
        KVMF_LOG(err_, "Failed to push back element id. ksmr(%d) i(%d)", rc, static_cast<int>(i));
        return rc;
      }
    }
  }
  return KVMF_OK;
}

uint32_t QueryParser::read_intervals_by_id(uint32_t clsid, List<uint32_t>* ids,
                                         IntervalBox::Data* d, uint32_t* count) {
  // No IDs gives KVMF_NOT_FOUND; too small a *count is raised to the number of IDs with
  // KVMF_TOO_SMALL, before d is looked at.
  if (ids->size() == 0) return KVMF_NOT_FOUND;
  if (*count < ids->size()) {
    *count = ids->size();
    return KVMF_TOO_SMALL;
  }
  // d and its first slot are needed only once results are to be written.
  if (d == nullptr || d->pInterval == nullptr) return KVMF_NULL_ARGUMENT;
  // cursor is a copy, so the caller's d keeps pointing at its first slot while each joined
  // interval goes into the next tag_kvmfIntervalElement after the previous one.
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

uint32_t QueryParser::GetIntervalByParentElementID(uint32_t clsid, uint32_t parent,
                                                 IntervalBox::Data* d, uint32_t* count) {
  if (count == nullptr) {
    KVMF_LOG(err_, "Invalid params ( pCount == NULL )");
    return KVMF_NULL_ARGUMENT;
  }
  List<uint32_t> ids;
  // start and end are not used when selecting by parent.
  const uint32_t rc = collect_interval_ids(clsid, true, parent, 0, 0, &ids);
  if (rc != KVMF_OK) return rc;
  return read_intervals_by_id(clsid, &ids, d, count);
}

uint32_t QueryParser::GetIntervalBetween(uint32_t clsid, uint32_t start, uint32_t end,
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

uint32_t QueryParser::get_nearest_inner_index(uint32_t clsid, uint32_t type, uint32_t position,
                                            BoxBase** box, int* innerIndex,
                                            uint64_t* leaf) {
  if (!IsValid(clsid)) {
    KVMF_LOG(err_, "Invalid params !( box::IsValid( nBoxCLSID ) )");
    return KVMF_BAD_ARGUMENT;
  }
  BoxRefs list;
  uint32_t rc = boxes_of(clsid, type, &list);
  if (rc != KVMF_OK) {
    KVMF_LOG(err_, "Box not found. nBoxCLSID(%X)", clsid);
    return rc;
  }
  uint64_t best = ~0ull;  // 64-bit: a distance of 2^32 - 1 is a real distance
  // elements counts how many elements sit at the best distance found so far, over all boxes.
  uint64_t elements = 0;
  BoxBase* bestBox = nullptr;
  uint64_t bestLeaf = kNoLeafIndex;
  int bestBegin = 0;
  for (auto* n = list.begin(); n != list.end(); n = n->next) {
    // b and e bound the inner indexes the box reports at its nearest position p.
    int b = 0, e = 0;
    uint32_t p = 0;
    rc = n->value.box->GetNearestInnerIndex(stream_.Get(), position, &b, &e, &p, n->value.leaf);
    if (rc == KVMF_NOT_FOUND) continue;
    if (rc != KVMF_OK) {
      KVMF_LOG(err_, "Failed to get nearest data. ksmr(%d) nBoxCLSID(%X) nSamplePosition(%d)", rc,
               clsid, position);
      return rc;
    }
    // The distance is the same either way round: for position 90, p 100 and p 80 both give 10.
    const uint64_t dist = p > position ? uint64_t(p) - position : uint64_t(position) - p;
    // A strictly nearer box resets the tie count and becomes the candidate; the check below then
    // adds its elements.
    if (dist < best) {
      best = dist;
      elements = 0;
      bestBox = n->value.box;
      bestLeaf = n->value.leaf;
      bestBegin = b;
    }
    // Equal distances add up: for position 90, box A with one element at 100 and box B with one at
    // 80 give elements 2 and KVMF_AMBIGUOUS; a box farther away adds nothing.
    if (dist <= best) elements += static_cast<uint64_t>(e - b + 1);
  }
  if (elements == 0) return KVMF_NOT_FOUND;
  // Only a single element at the best distance is handed back; ties go to the debug logger, not
  // the error logger.
  if (elements > 1) {
    KVMF_LOG(dbg_, "Multiple data. nSamplePosition(%d)", position);
    return KVMF_AMBIGUOUS;
  }
  *box = bestBox;
  *leaf = bestLeaf;
  *innerIndex = bestBegin;
  return KVMF_OK;
}

template <class B>
uint32_t QueryParser::get_nearest_data(uint32_t clsid, uint32_t type, uint32_t position,
                                     typename B::Data* d) {
  BoxBase* box = nullptr;
  int inner = 0;
  uint64_t leaf = kNoLeafIndex;
  uint32_t rc = get_nearest_inner_index(clsid, type, position, &box, &inner, &leaf);
  // The chosen box is read at its inner index with its own leaf, through the same ReadInner as the
  // element-index queries.
  if (rc == KVMF_OK) rc = ReadInner(static_cast<B*>(box), stream_.Get(), inner, d, leaf);
  // KVMF_AMBIGUOUS is not logged again here.
  if (rc != KVMF_OK && rc != KVMF_AMBIGUOUS)
    KVMF_LOG(err_, "Failed to get nearest inner index. ksmr(%d) nBoxCLSID(%X) nSamplePosition(%d)",
             rc, clsid, position);
  return rc;
}

uint32_t QueryParser::GetNearestFace(uint32_t clsid, uint32_t position, FaceBox::Data* d) {
  return get_nearest_data<FaceBox>(clsid, KVMF_BOX_FACE, position, d);
}
uint32_t QueryParser::GetNearestVector(uint32_t clsid, uint32_t position, VectorBox::Data* d) {
  return get_nearest_data<VectorBox>(clsid, KVMF_BOX_GVEC, position, d);
}
uint32_t QueryParser::GetNearestImage(uint32_t clsid, uint32_t position, GenericImageBox::Data* d) {
  return get_nearest_data<GenericImageBox>(clsid, KVMF_BOX_GIMG, position, d);
}

uint32_t QueryParser::GetNearestInterval(uint32_t clsid, uint32_t position, IntervalBox::Data* d) {
  BoxBase* box = nullptr;
  int inner = 0;
  uint64_t leaf = kNoLeafIndex;
  uint32_t rc = get_nearest_inner_index(clsid, KVMF_BOX_GINT, position, &box, &inner, &leaf);
  tag_kvmfIntervalElement e;
  if (rc == KVMF_OK) {
    IntervalBox::Data local;
    local.pInterval = &e;
    // Only the nearest stored record is read, to learn its element ID.
    rc = static_cast<IntervalBox*>(box)->GetDataByInnerIndex(stream_.Get(), inner, &local);
  }
  if (rc != KVMF_OK) {
    KVMF_LOG(dbg_, "Failed to get interval. nSamplePosition(%d)", position);
    return rc;
  }
  // If the nearest record is a later part, its ID still brings back the whole interval, joined
  // from the first part on.
  return GetIntervalByElementID(clsid, e.nElementID, d);
}

uint32_t QueryParser::hand_out_clsids(const List<uint32_t>& kept, uint32_t* array,
                                      uint32_t* count) {
  // An empty list gives KVMF_NOT_FOUND; too small a *count is raised to the list size with
  // KVMF_TOO_SMALL, and the array is needed only after that.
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
  // CLSIDs are copied in list order into the first kept.size() slots.
  for (auto* n = kept.begin(); n != kept.end(); n = n->next) array[i++] = n->value;
  return KVMF_OK;
}

uint32_t QueryParser::Check(uint32_t* boxCLSID, int* elementIndex) {
  return CheckAll(boxCLSID, elementIndex);
}

}  // namespace parser
}  // namespace kvmf
