// kdc::EventClustering: builds the group structure over a list of frame records.
// Time events come from the time-event engine (one content per record: its
// dateTaken); on the photo road each event is then split into similar-photo groups
// and bursts by the similar-image engine (two layers over each record's similarity
// record). The records get their subEventID, similarGroupID and contShotsID, counted
// from 1, and each event's records are ordered (by video or by shooting time).
//
// The caller owns the sub-events appended to its list, also when a step fails.
#pragma once

#include <cstdint>
#include <vector>

#include "corla2/corla.h"
#include "digest/groups.h"

namespace kdc {

class EventClustering {
 public:
  explicit EventClustering(Logger* l) : logger(l) {}
  virtual ~EventClustering() = default;

  int Process(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents, uint32_t maxEvents,
              uint32_t ignored, uint32_t cmode, const tag_kdcParams* params);
  int Process_PickupPhotos(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents, uint32_t maxEvents,
                           uint32_t ignored, uint32_t cmode, const tag_kdcParams* params);

  int initialize_corlaTec(CorlaHandle** handle, uint32_t maxEvents);
  int initialize_corlaIdc(CorlaHandle** handle);
  int finalize_corlaTec(CorlaHandle** handle);
  int finalize_corlaIdc(CorlaHandle** handle);
  int process_corlaTec(CorlaHandle* handle, std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents);
  int process_corlaIdc(std::vector<SubEvent*>* subEvents);
  int create_one_sub_event(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents,
                           const tag_kdcParams* params);
  int set_photoInfo_id(std::vector<SubEvent*>* subEvents, uint32_t cmode);
  int set_photoInfo_id_by_dateTaken(std::vector<SubEvent*>* subEvents, uint32_t cmode);
  int merge_small_subEvent(std::vector<SubEvent*>* subEvents, uint32_t minFrames);

  Logger* logger;

 private:
  int run(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents, uint32_t maxEvents, uint32_t cmode,
          const tag_kdcParams* params, bool photoRoad);
  int set_ids(std::vector<SubEvent*>* subEvents, uint32_t cmode, bool byDate);
};

}  // namespace kdc
