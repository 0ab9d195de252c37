/*
 * Turns a list of photo records into photobook digests. run checks its inputs, releases the
 * previous run through Finalize, and lets EventClustering split the records into sub-events. Then
 * assign_num_of_spreads shares a spread budget among the sub-events, assign_photo_candidates cuts
 * each sub-event into spreads by digest score and sets each spread's photo count, select_photos
 * picks the photos, and create_digest or pickup_photos copies records into new Digest objects for
 * the caller. inputFrames_, subEvents and spreads are member state that lasts until the next run
 * or Finalize, and each step works on the lists the step before it filled.
 */
#include "digest/content_organizer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "digest/event_clustering.h"
#include "platform/alloc.h"

namespace kdc {

// Releases the previous run's state. Input records that any sub-event still holds are skipped, so
// this loop never deletes them; the rest of the input list is deleted. Sub-events and spreads are
// then deleted and every list emptied, leaving the organizer ready for another run.
int ContentOrganizer::Finalize() {
  std::unordered_set<FrameInfo*> held;
  for (SubEvent* s : subEvents)
    if (s != nullptr) held.insert(s->frames.begin(), s->frames.end());
  for (FrameInfo* f : inputFrames_)
    if (held.count(f) == 0) delete f;
  inputFrames_.clear();
  for (SubEvent* s : subEvents) delete s;
  subEvents.clear();
  for (DigestInfo* d : spreads) delete d;
  spreads.clear();
  return KDC_OK;
}

int ContentOrganizer::Process(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests,
                              tag_kdcParams* params, uint32_t n) {
  return run(frames, digests, params, n, false);
}

int ContentOrganizer::Process_PickupPhotos(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests,
                                           tag_kdcParams* params, uint32_t n) {
  return run(frames, digests, params, n, true);
}

// Shared body of both entry points: photoRoad picks the pickup clustering call and pickup_photos
// as the last step in place of create_digest.
int ContentOrganizer::run(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params,
                          uint32_t n, bool photoRoad) {
  if (frames == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (digests == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (params == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pParams == NULL )\n");
    return KDC_NULL;
  }
  if (n == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( videoNum > 0 )\n");
    return KDC_INVALID;
  }
  if (frames->empty()) {
    KDC_ERROR(logger, "%s(%d),input # of photo is zero\n");
    return KDC_NO_PHOTO;
  }
  // Frees any earlier run's objects before taking the new list: from here a later Finalize deletes
  // these records unless a sub-event holds them.
  Finalize();
  inputFrames_ = *frames;

  EventClustering* ec = platform::New<EventClustering>(logger);
  if (ec == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pEC )\n");
    return KDC_NO_MEMORY;
  }
  // With TEC clustering on, the sub-event limit is spreadNumMax, otherwise the caller's n.
  // perEvent is 1.5 times the average photos per spread, truncated: an average of 5 gives 7.
  const uint32_t limit = params->clusteringTEC != 0 ? params->spreadNumMax : n;
  const uint32_t perEvent = static_cast<uint32_t>(static_cast<float>(params->photoNum.average) * 1.5f);
  int rc = photoRoad ? ec->Process_PickupPhotos(frames, &subEvents, limit, perEvent, params->continuousShotsMode, nullptr)
                     : ec->Process(frames, &subEvents, limit, perEvent, params->continuousShotsMode, nullptr);
  // The clusterer is only needed for this one call and is deleted before its result is checked.
  delete ec;
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to process EventClustering\n");
    return rc;
  }
  rc = assign_num_of_spreads(&subEvents, params->spreadNumMax, &params->photoNum, params->continuousShotsMode);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to assign # of spreads to each sub event\n");
    return rc;
  }
  rc = assign_photo_candidates(&subEvents, &spreads, params);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to assign photo candidates for each spread\n");
    return rc;
  }
  rc = select_photos(&spreads, params);
  if (rc != KDC_OK) return rc;
  rc = photoRoad ? pickup_photos(&spreads, &subEvents, digests) : create_digest(&spreads, &subEvents, digests);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to create the structure of the photobook\n");
    return rc;
  }
  return KDC_OK;
}

namespace {

// Mode 0 counts frames, mode 3 counts the frames of each group's best continuous shots (a group
// whose Best is null adds nothing), and any other mode counts similar-photo groups.
uint32_t CountOf(const SubEvent& s, uint32_t mode) {
  if (mode == 0) return static_cast<uint32_t>(s.frames.size());
  if (mode == 3) {
    uint32_t count = 0;
    for (const SimilarPhotoGroup* g : s.similarPhotoGroups) {
      const ContinuousShots* c = g->Best();
      if (c != nullptr) count += static_cast<uint32_t>(c->frames.size());
    }
    return count;
  }
  return static_cast<uint32_t>(s.similarPhotoGroups.size());
}

}  // namespace

int ContentOrganizer::assign_num_of_spreads(std::vector<SubEvent*>* events, uint32_t maxTotalSpreads,
                                            const tag_kdcPhotoNum* photoNum, uint32_t mode) {
  if (events == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (maxTotalSpreads == 0) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( maxTotalSpreads > 0 )\n");
    return KDC_INVALID;
  }
  if (photoNum == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pPhotoNum == NULL )\n");
    return KDC_NULL;
  }
  std::vector<uint32_t> counts;
  uint32_t total = 0;
  for (SubEvent* s : *events) {
    counts.push_back(CountOf(*s, mode));
    total += counts.back();
  }
  // The budget is the total count over the average per spread, rounded half up: 14 items at 4 per
  // spread give 3.5 + 0.5, so 4. A zero average makes the value infinite or NaN, and the bound
  // keeps the float-to-uint32 conversion in range; either way the budget falls back to
  // maxTotalSpreads.
  float totalF = static_cast<float>(total) / static_cast<float>(photoNum->average) + 0.5f;
  uint32_t totalSpreads = std::isfinite(totalF) && totalF < 4294967040.0f ? static_cast<uint32_t>(totalF)
                                                                          : maxTotalSpreads;
  totalSpreads = std::min(totalSpreads, maxTotalSpreads);
  std::vector<tag_kdcPhotoSpread> work;
  uint32_t assigned = 0;
  for (uint32_t i = 0; i < events->size(); ++i) {
    uint32_t spreadsI = 0;
    // With nothing counted (no similar groups) count / total is 0/0, whose conversion
    // to a count is undefined: every event then gets the floor of one spread.
    if (total > 0) {
      // Each event gets its rounded share of the budget. Counts 10, 3 and 1 with a budget of 4
      // give 3.36, 1.36 and 0.79, so 3, 1 and 1 after the floor of one, 5 assigned in all.
      float v = static_cast<float>(totalSpreads) * (static_cast<float>(counts[i]) / static_cast<float>(total)) + 0.5f;
      spreadsI = static_cast<uint32_t>(v);
    }
    spreadsI = std::max<uint32_t>(spreadsI, 1);
    (*events)[i]->maxSpreads = spreadsI;
    work.push_back(tag_kdcPhotoSpread{counts[i], spreadsI, i});
    assigned += spreadsI;
  }
  if (assigned > totalSpreads) {
    // Too many: events with the largest initial share go first, ties by smaller count, and each
    // loses one spread per pass. In the example the event with 10 drops to 2, giving 2, 1, 1.
    std::stable_sort(work.begin(), work.end(), [](const tag_kdcPhotoSpread& a, const tag_kdcPhotoSpread& b) {
      return a.spreads != b.spreads ? a.spreads > b.spreads : a.count < b.count;
    });
    uint32_t toRemove = assigned - totalSpreads;
    // Each pass removes at least one spread unless every event is already at 1, so toRemove passes
    // are enough; the bound also ends the loop when the floor of one spread per event keeps the
    // total above the budget.
    const uint32_t rounds = toRemove;
    for (uint32_t round = 0; round < rounds && toRemove > 0; ++round) {
      for (const tag_kdcPhotoSpread& w : work) {
        if (toRemove == 0) break;
        SubEvent* s = (*events)[w.subEventIndex];
        if (s->maxSpreads > 1) {
          s->maxSpreads -= 1;
          toRemove -= 1;
        }
      }
    }
  } else if (assigned < totalSpreads) {
    // Too few: smallest shares first, ties by larger count, each gaining one spread per pass until
    // the deficit is met; work has one entry per event, so it is empty only when there are no
    // events.
    std::stable_sort(work.begin(), work.end(), [](const tag_kdcPhotoSpread& a, const tag_kdcPhotoSpread& b) {
      return a.spreads != b.spreads ? a.spreads < b.spreads : a.count > b.count;
    });
    uint32_t deficit = totalSpreads - assigned;
    while (deficit > 0 && !work.empty()) {
      for (const tag_kdcPhotoSpread& w : work) {
        if (deficit == 0) break;
        (*events)[w.subEventIndex]->maxSpreads += 1;
        deficit -= 1;
      }
    }
  }
  for (SubEvent* s : *events) s->CalcActualSpreads(photoNum->average);
  return KDC_OK;
}

int ContentOrganizer::assign_photo_candidates(std::vector<SubEvent*>* events, std::vector<DigestInfo*>* out,
                                              const tag_kdcParams* params) {
  if (events == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (out == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (params == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pParams == NULL )\n");
    return KDC_NULL;
  }
  if (events->empty()) {
    KDC_ERROR(logger, "%s(%d),no sub events are input\n");
    return KDC_NOTHING;
  }
  for (SubEvent* s : *events) {
    // Similar-photo groups are the items only when continuous-shot mode is on and there are at
    // least photoNum.min groups; otherwise each frame is an item.
    const bool useGroups = params->continuousShotsMode != 0 && s->similarPhotoGroups.size() >= params->photoNum.min;
    int rc = s->CalcSumDigestScore(useGroups ? params->continuousShotsMode : 0);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to calculate the total digest score of the sub event\n");
      return rc;
    }
    if (s->actualSpreads == 0) {
      KDC_ERROR(logger, "%s(%d),# of assigned spread for this sub event is zero\n");
      return KDC_BAD_META;
    }
    // Each spread aims at an equal share of the event's total score.
    const float perSpread = s->sumScore / static_cast<float>(s->actualSpreads);
    float carry = 0.0f;
    uint32_t j = 0;
    const uint32_t total =
        static_cast<uint32_t>(useGroups ? s->similarPhotoGroups.size() : s->frames.size());
    for (uint32_t k = 0; k < s->actualSpreads; ++k) {
      DigestInfo* spread = platform::New<DigestInfo>(logger);
      if (spread == nullptr) {
        KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pDigestInfo )\n");
        return KDC_NO_MEMORY;
      }
      const uint32_t spreadsLeft = s->actualSpreads - k;  // this one included
      // Items are taken in order. A group adds only the best frame of its best continuous shots,
      // and a group whose indexes are out of range adds nothing but still uses up its item.
      while (j < total) {
        if (useGroups) {
          SimilarPhotoGroup* g = s->similarPhotoGroups[j];
          if (g->bestShot < g->continuousShots.size()) {
            ContinuousShots* c = g->continuousShots[g->bestShot];
            if (c == nullptr) {
              KDC_ERROR(logger, "%s(%d),Null variable ( pContShots == NULL )\n");
              delete spread;
              return KDC_NULL;
            }
            if (c->bestShot < c->frames.size()) {
              FrameInfo* f = c->frames[c->bestShot];
              if (f == nullptr) {
                KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfo == NULL )\n");
                delete spread;
                return KDC_NULL;
              }
              spread->Push(f);
            }
          }
        } else {
          spread->Push(s->frames[j]);
        }
        ++j;
        // The spread closes once its score plus the overshoot carried from the previous spread
        // passes the share; the new overshoot is carried on, so a spread that ran long makes the
        // next one shorter.
        if (carry + spread->sumDigestScore > perSpread) {
          carry = carry + spread->sumDigestScore - perSpread;
          break;
        }
        // Also closes when fewer items are left than spreads, keeping at least one item for each
        // later spread: with 5 items and 3 spreads the first closes after at most 3 items.
        if (total - j < spreadsLeft) break;
      }
      out->push_back(spread);
    }
  }
  // These hold the previous spread's photo count and page counts, so alternate layout can vary
  // consecutive spreads.
  uint32_t prev = 0, prevLeft = 0, prevRight = 0;
  const uint32_t numSpreads = static_cast<uint32_t>(out->size());
  for (DigestInfo* spread : *out) {
    const uint32_t n = static_cast<uint32_t>(spread->candidates.size());
    uint32_t target = static_cast<uint32_t>(static_cast<float>(numSpreads * params->photoNum.average) + 0.5f);
    // With alternate layout a target equal to the previous count moves to one more, or, when the
    // candidates cannot supply that, to one fewer but at least 1.
    if (params->alternateLayout != 0 && target == prev) {
      target = prev + 1;
      if (target > n) target = std::max<uint32_t>(prev > 0 ? prev - 1 : 0, 1);
    }
    // Clamps apply in order: at least 2 when singlePageMaxPhotos is 0, at most the candidate
    // count, then photoNum.min and photoNum.max win, so min can exceed the candidates.
    if (target <= 1 && params->singlePageMaxPhotos == 0) target = 2;
    target = std::min(target, n);
    target = std::max(target, params->photoNum.min);
    target = std::min(target, params->photoNum.max);
    spread->SetDisplayPhotoNum(target, 0, 0);
    // Counts above singlePageMaxPhotos, other than 1, are split into pages; only with alternate
    // layout does the split see the previous spread's pages and the balance setting.
    if (spread->displayPhoto.spread > params->singlePageMaxPhotos && spread->displayPhoto.spread != 1) {
      if (params->alternateLayout != 0) {
        spread->DivideCandidatesIntoPages(params->pageBalance == 100, params->photoScoringMode == 2);
        spread->DivideDisplayPhotosIntoPages(&params->photoNum, params->singlePageMaxPhotos, prevLeft, prevRight,
                                             params->pageBalance == 100);
      } else {
        spread->DivideCandidatesIntoPages(true, params->photoScoringMode == 2);
        spread->DivideDisplayPhotosIntoPages(&params->photoNum, params->singlePageMaxPhotos, 0, 0, true);
      }
      // Page counts carry on only from a spread that ended up as pages; any other spread resets
      // them to 0.
      if (spread->spreadType == KDC_SPREAD_TYPE_PAGES) {
        prevLeft = spread->displayPhoto.left;
        prevRight = spread->displayPhoto.right;
      } else {
        prevLeft = prevRight = 0;
      }
    } else {
      prevLeft = prevRight = 0;
    }
    prev = spread->displayPhoto.spread;
  }
  return KDC_OK;
}

int ContentOrganizer::select_photos(std::vector<DigestInfo*>* in, const tag_kdcParams* params) {
  if (in == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (in->empty()) {
    KDC_ERROR(logger, "%s(%d),no spread info are input\n");
    return KDC_NOTHING;
  }
  // One rest percentage, computed once, applies to every spread.
  const uint32_t rest = calc_rest_photo_percentage(params->pageBalance, params->restPhotoPercentage);
  for (DigestInfo* spread : *in) {
    int rc = spread->SelectDisplayPhoto(rest);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to select display photos of each spread\n");
      return rc;
    }
  }
  return KDC_OK;
}

uint32_t ContentOrganizer::calc_rest_photo_percentage(uint16_t balance, uint16_t rest) {
  // A balance of 0 or at least 100 keeps rest as given. Otherwise the part of rest above 100 -
  // balance is scaled by 100 / balance, truncating: balance 80 and rest 50 give 30 * 100 / 80 =
  // 37; rest below 100 - balance gives 0.
  if (balance == 0 || balance >= 100) return rest;
  uint32_t c = 100u - balance;
  if (c > rest) return 0;
  return (rest - c) * 100u / balance;
}

namespace {

// The selection a spread shows, in page order: the combined one, or the left page's
// then the right page's for a two-page spread.
std::vector<tag_selectedPhoto> Shown(const DigestInfo& spread) {
  if (spread.spreadType != 0) return spread.selected;
  std::vector<tag_selectedPhoto> shown = spread.selectedLeft;
  shown.insert(shown.end(), spread.selectedRight.begin(), spread.selectedRight.end());
  return shown;
}

// A copy of a record, or null when the copy or its content ID cannot be allocated.
FrameInfo* CopyOf(const FrameInfo& record) {
  FrameInfo* copy = platform::New<FrameInfo>(record);
  if (copy != nullptr && record.contentID != nullptr && copy->contentID == nullptr) {
    delete copy;
    return nullptr;
  }
  return copy;
}

}  // namespace

int ContentOrganizer::create_digest(std::vector<DigestInfo*>* in, std::vector<SubEvent*>* events,
                                    std::vector<Digest*>* digests) {
  if (in == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (events == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (digests == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (in->empty()) {
    KDC_ERROR(logger, "%s(%d),no digest info are input\n");
    return KDC_NOTHING;
  }
  if (in->size() != events->size()) {
    KDC_ERROR(logger, "%s(%d),pDigestInfoPtrArray is invalid.\n");
    return KDC_NOTHING;
  }
  // Spread k is paired with sub-event k, hence the size check above. Every frame of the event is
  // copied, and the u-th copy takes the selection type of the u-th shown photo while u is below
  // the display count.
  for (size_t k = 0; k < events->size(); ++k) {
    Digest* digest = platform::New<Digest>();
    if (digest == nullptr) {
      KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pDigest )\n");
      return KDC_NO_MEMORY;
    }
    const std::vector<tag_selectedPhoto> shown = Shown(*(*in)[k]);
    const uint32_t display = (*in)[k]->displayPhoto.spread;
    uint32_t u = 0;
    for (FrameInfo* record : (*events)[k]->frames) {
      FrameInfo* copy = CopyOf(*record);
      if (copy == nullptr) {
        KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pFrame )\n");
        // Digests already pushed stay in the caller's list when a later allocation fails.
        delete digest;
        return KDC_NO_MEMORY;
      }
      if (u < display && u < shown.size()) copy->selectionType = shown[u].type;
      digest->PushFrameInfo(copy);
      ++u;
    }
    digests->push_back(digest);
  }
  return KDC_OK;
}

int ContentOrganizer::pickup_photos(std::vector<DigestInfo*>* in, std::vector<SubEvent*>* events,
                                    std::vector<Digest*>* digests) {
  if (in == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (events == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (digests == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (in->empty()) {
    KDC_ERROR(logger, "%s(%d),no digest info are input\n");
    return KDC_NOTHING;
  }
  // One digest per spread, holding copies of only the shown photos, at most displayPhoto.spread of
  // them.
  for (DigestInfo* spread : *in) {
    Digest* digest = platform::New<Digest>();
    if (digest == nullptr) {
      KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pDigest )\n");
      return KDC_NO_MEMORY;
    }
    const std::vector<tag_selectedPhoto> shown = Shown(*spread);
    const size_t count = std::min<size_t>(spread->displayPhoto.spread, shown.size());
    for (size_t u = 0; u < count; ++u) {
      FrameInfo* copy = CopyOf(*shown[u].frame);
      if (copy == nullptr) {
        KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pFrame )\n");
        delete digest;
        return KDC_NO_MEMORY;
      }
      copy->selectionType = shown[u].type;
      digest->PushFrameInfo(copy);
    }
    digests->push_back(digest);
  }
  return KDC_OK;
}

}  // namespace kdc
