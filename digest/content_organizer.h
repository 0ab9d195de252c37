// kdc::ContentOrganizer: lays a flat list of scored frame records out as a photobook.
// A run clusters the records into time events (and, on the photo road, similar
// groups and bursts), gives each event a number of spreads, fills the spreads with
// candidates, selects what each spread shows and appends one kdc::Digest per spread
// (photo road) or per event (video road) holding copies of the chosen records.
//
// Ownership: once a run has passed its argument checks, every record of the input
// list belongs to the organiser and is released with its results (next run,
// Finalize, destruction), whatever the run's result. Digests appended to the
// caller's list belong to the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/digest_info.h"
#include "digest/groups.h"

namespace kdc {

struct tag_kdcPhotoSpread {
  uint32_t count;
  uint32_t spreads;
  uint32_t subEventIndex;
};

class ContentOrganizer {
 public:
  ContentOrganizer() = default;
  virtual ~ContentOrganizer() { Finalize(); }
  ContentOrganizer(const ContentOrganizer&) = delete;
  ContentOrganizer& operator=(const ContentOrganizer&) = delete;

  int Initialize(Logger* l) {
    logger = l;
    return KDC_OK;
  }
  int Finalize();
  int Process(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params, uint32_t n);
  int Process_PickupPhotos(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params,
                           uint32_t n);

  int assign_num_of_spreads(std::vector<SubEvent*>* subEvents, uint32_t maxTotalSpreads,
                            const tag_kdcPhotoNum* photoNum, uint32_t mode);
  int assign_photo_candidates(std::vector<SubEvent*>* subEvents, std::vector<DigestInfo*>* spreads,
                              const tag_kdcParams* params);
  int select_photos(std::vector<DigestInfo*>* spreads, const tag_kdcParams* params);
  static uint32_t calc_rest_photo_percentage(uint16_t balance, uint16_t rest);
  int create_digest(std::vector<DigestInfo*>* spreads, std::vector<SubEvent*>* subEvents,
                    std::vector<Digest*>* digests);
  int pickup_photos(std::vector<DigestInfo*>* spreads, std::vector<SubEvent*>* subEvents,
                    std::vector<Digest*>* digests);

  std::vector<SubEvent*> subEvents;   // owned
  std::vector<DigestInfo*> spreads;   // owned
  Logger* logger = nullptr;

 private:
  int run(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params, uint32_t n,
          bool photoRoad);
  // Input records of the current run; those not held by a sub-event are released here.
  std::vector<FrameInfo*> inputFrames_;
};

}  // namespace kdc
