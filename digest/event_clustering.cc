/*
 * Groups photo frames into sub-events and, for the pickup-photos path, into similar-photo groups
 * and continuous shots, then numbers every frame by its place in that tree. Both public entry
 * points go through run, which puts all frames into one sub-event when maxEvents is 1, and
 * otherwise clusters them by dateTaken with the time engine (TEC). The pickup path then runs the
 * similar-image engine (IDC) once per sub-event. Finally set_ids writes the IDs and sorts each
 * sub-event. The TEC handle lives from initialize_corlaTec to finalize_corlaTec inside run, and
 * every failure path between those calls disposes it. merge_small_subEvent is a separate pass that
 * folds small sub-events into their neighbours.
 */
#include "digest/event_clustering.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "corla2/idc/corla_idc.h"
#include "corla2/tec/corla_tec.h"
#include "platform/alloc.h"

namespace kdc {
namespace {

// The similar-image engine's item: a copy of the record's similarity record followed
// by its representative record; the engine reads only the first.
struct IdcItem {
  _PmMetaSimilarity similarity;
  _PmMetaRepresentative representative;
};

// Two layers passed with a count of 2. process_corlaIdc reads the resulting tree as root, then
// groups from the first layer, then shots from the second, then leaf contents.
const _CorlaIdcSimParam kIdcLayers[2] = {
    {0.4642f, 0.2498f, 0.2860f, 89000},  // similar-photo groups
    {0.3244f, 0.2538f, 0.4218f, 85541},  // continuous shots
};
// One representative-selection setting per layer, matching the two layers above.
const _CorlaIdcRepParam kIdcRep[2] = {{{0.4f, 0.1f, 1.0f}}, {{0.4f, 0.1f, 1.0f}}};

}  // namespace

// The fourth argument is ignored. No IDC pass runs, and frame order within each sub-event is set
// by set_photoInfo_id.
int EventClustering::Process(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents,
                             uint32_t maxEvents, uint32_t, uint32_t cmode, const tag_kdcParams* params) {
  return run(frames, subEvents, maxEvents, cmode, params, false);
}

// Same flow as Process, plus similar-image grouping, and a sort by date taken in place of the
// video sort.
int EventClustering::Process_PickupPhotos(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents,
                                          uint32_t maxEvents, uint32_t, uint32_t cmode,
                                          const tag_kdcParams* params) {
  return run(frames, subEvents, maxEvents, cmode, params, true);
}

int EventClustering::run(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents, uint32_t maxEvents,
                         uint32_t cmode, const tag_kdcParams* params, bool photoRoad) {
  if (frames == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (subEvents == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (cmode >= KDC_CONTINUOUS_SHOOT_MAX) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( cmode < KDC_CONTINUOUS_SHOOT_MAX )\n");
    return KDC_INVALID;
  }
  // An empty input returns KDC_NO_PHOTO without logging and before any engine is created.
  if (frames->empty()) return KDC_NO_PHOTO;
  CorlaHandle* tec = nullptr;
  int rc;
  // With exactly one event requested, no engine is used. A maxEvents of 0 or 2 and above takes the
  // TEC path instead.
  if (maxEvents == 1) {
    rc = create_one_sub_event(frames, subEvents, params);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to create 1 sub event\n");
      return rc;
    }
  } else {
    rc = initialize_corlaTec(&tec, maxEvents);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to create and initialize Corla TEC\n");
      return rc;
    }
    // Sub-events pushed before a failure stay in the caller's vector.
    rc = process_corlaTec(tec, frames, subEvents);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to process the event clustering by CorlaTEC\n");
      CorlaTecDispose(&tec);
      return rc;
    }
  }
  // IDC runs while the TEC handle is still open. That is why this failure path, and the ones after
  // it, dispose tec when it exists.
  if (photoRoad) {
    rc = process_corlaIdc(subEvents);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to process the similarity image clustering by CorlaIDC\n");
      if (tec != nullptr) CorlaTecDispose(&tec);
      return rc;
    }
  }
  rc = photoRoad ? set_photoInfo_id_by_dateTaken(subEvents, cmode) : set_photoInfo_id(subEvents, cmode);
  if (rc != KDC_OK) {
    KDC_ERROR(logger, "%s(%d),failed to set IDs of FrameInfo\n");
    if (tec != nullptr) CorlaTecDispose(&tec);
    return rc;
  }
  // If CorlaFinalize fails, finalize_corlaTec leaves the handle set, so it is disposed here
  // instead.
  if (tec != nullptr) {
    rc = finalize_corlaTec(&tec);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to finalize & dispose CorlaTEC\n");
      if (tec != nullptr) CorlaTecDispose(&tec);
      return rc;
    }
  }
  return KDC_OK;
}

// Builds a batch-mode engine with a single layer whose last field carries maxEvents. The parameter
// object is disposed on every path once created, and *handle is written only on success.
int EventClustering::initialize_corlaTec(CorlaHandle** handle, uint32_t maxEvents) {
  if (handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pHandle == NULL )\n");
    return KDC_NULL;
  }
  CorlaHandle* h = CorlaTecCreate();
  if (h == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( handle )\n");
    return KDC_NO_MEMORY;
  }
  int rc = CorlaInitialize(h);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to initialize CorlaTEC\n");
    CorlaTecDispose(&h);
    return rc;
  }
  CorlaTecParam* param = CorlaTecParamCreate();
  if (param == nullptr) {
    KDC_ERROR(logger, "%s(%d),failed to create CorlaTecParam\n");
    CorlaTecDispose(&h);
    return KDC_NO_MEMORY;
  }
  _CorlaTecLayerParam layer{0, 0, 2.6f, 0, maxEvents};
  // The else-if chain stops at the first failing step and leaves its code in rc, which the shared
  // cleanup below reports.
  rc = CorlaTecParamSetClusteringMode(param, CORLA_TEC_CLUSTERING_BATCH);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to set the clustering mode of CorlaTec\n");
  } else if ((rc = CorlaTecParamSetLayerParams(param, 1, &layer)) != 0) {
    KDC_ERROR(logger, "%s(%d),failed to create the layer parameter of CorlaTec\n");
  } else if ((rc = CorlaSetParam(h, param)) != 0) {
    KDC_ERROR(logger, "%s(%d),failed to set the parameter to CorlaTec\n");
  }
  CorlaTecParamDispose(&param);
  if (rc != 0) {
    CorlaTecDispose(&h);
    return rc;
  }
  *handle = h;
  return KDC_OK;
}

// Same pattern as initialize_corlaTec, configured for similarity grouping with the two layer
// settings and first-item representative selection.
int EventClustering::initialize_corlaIdc(CorlaHandle** handle) {
  if (handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pHandle == NULL )\n");
    return KDC_NULL;
  }
  CorlaHandle* h = CorlaIdcCreate();
  if (h == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( handle )\n");
    return KDC_NO_MEMORY;
  }
  int rc = CorlaInitialize(h);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to initialize CorlaIDC\n");
    CorlaIdcDispose(&h);
    return rc;
  }
  CorlaIdcParam* param = CorlaIdcParamCreate();
  if (param == nullptr) {
    KDC_ERROR(logger, "%s(%d),failed to create CorlaIdcParam\n");
    CorlaIdcDispose(&h);
    return KDC_NO_MEMORY;
  }
  rc = CorlaIdcParamSetClusteringMode(param, CORLA_IDC_CLUSTERING_BATCH);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to set the clustering mode of CorlaIdc\n");
  } else if ((rc = CorlaIdcParamSetConfig(param, 2, CORLA_IDC_GROUPING_SIMILARITY, kIdcLayers,
                                          CORLA_IDC_SELECTING_FIRST, kIdcRep)) != 0) {
    KDC_ERROR(logger, "%s(%d),failed to set param config of CorlaIdc\n");
  } else if ((rc = CorlaSetParam(h, param)) != 0) {
    KDC_ERROR(logger, "%s(%d),failed to set the parameter to CorlaIdc\n");
  }
  CorlaIdcParamDispose(&param);
  if (rc != 0) {
    CorlaIdcDispose(&h);
    return rc;
  }
  *handle = h;
  return KDC_OK;
}

// On a CorlaFinalize failure the handle is returned undisposed, and the caller must dispose it. On
// success it is disposed through the pointer.
int EventClustering::finalize_corlaTec(CorlaHandle** handle) {
  if (handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pHandle == NULL )\n");
    return KDC_NULL;
  }
  if (*handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( *pHandle != NULL )\n");
    return KDC_INVALID;
  }
  int rc = CorlaFinalize(*handle);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to finalize Corla TEC\n");
    return rc;
  }
  CorlaTecDispose(handle);
  return KDC_OK;
}

// Mirrors finalize_corlaTec for an IDC handle. On failure, disposal is left to the caller.
int EventClustering::finalize_corlaIdc(CorlaHandle** handle) {
  if (handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pHandle == NULL )\n");
    return KDC_NULL;
  }
  if (*handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( *pHandle != NULL )\n");
    return KDC_INVALID;
  }
  int rc = CorlaFinalize(*handle);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to finalize Corla IDC\n");
    return rc;
  }
  CorlaIdcDispose(handle);
  return KDC_OK;
}

// Inserts each frame with its index as content ID and its dateTaken as data. It then reads a
// two-level tree: root children become sub-events, and their children are leaves whose contentId
// indexes frames.
int EventClustering::process_corlaTec(CorlaHandle* handle, std::vector<FrameInfo*>* frames,
                                      std::vector<SubEvent*>* subEvents) {
  if (handle == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( handle == NULL )\n");
    return KDC_NULL;
  }
  if (frames == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (subEvents == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  const uint32_t n = static_cast<uint32_t>(frames->size());
  int rc = CorlaPrepareInsert(handle, n);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to set the number of photos to CorlaTec\n");
    return rc;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The engine copies the time at insertion.
    uint32_t date = (*frames)[i]->dateTaken;
    _CorlaContent content{i, &date};
    rc = CorlaInsertContent(handle, &content, nullptr, nullptr);
    if (rc != 0) {
      KDC_ERROR(logger, "%s(%d),failed to insert a content to Corla TEC\n");
      return rc;
    }
  }
  rc = CorlaDoClustering(handle, nullptr, nullptr);
  if (rc != 0) {
    KDC_ERROR(logger, "%s(%d),failed to do the clustering of Corla TEC\n");
    return rc;
  }
  _CorlaCluster* root = CorlaGetClusterData(handle);
  if (root == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pClusterRoot == NULL )\n");
    return KDC_NULL;
  }
  // A clustering run that produces no child clusters is reported as KDC_NULL.
  if (root->firstChild == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubCluster == NULL )\n");
    return KDC_NULL;
  }
  for (_CorlaCluster* e = root->firstChild; e != nullptr; e = e->nextSibling) {
    // On an allocation failure, sub-events created earlier remain in subEvents.
    SubEvent* s = platform::New<SubEvent>(logger);
    if (s == nullptr) {
      KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pSubEvent )\n");
      return KDC_NO_MEMORY;
    }
    // Leaves whose contentId is n or more are skipped, so only indices into frames are used.
    for (_CorlaCluster* leaf = e->firstChild; leaf != nullptr; leaf = leaf->nextSibling)
      if (leaf->contentId < n) s->Push((*frames)[leaf->contentId]);
    subEvents->push_back(s);
  }
  return KDC_OK;
}

// Builds a single sub-event holding every frame. When params asks for TEC-style clustering the
// frames are ordered by dateTaken; the stable sort keeps input order among equal times. For
// example, dates 30, 10, 30 give frame order 1, 0, 2.
int EventClustering::create_one_sub_event(std::vector<FrameInfo*>* frames, std::vector<SubEvent*>* subEvents,
                                          const tag_kdcParams* params) {
  if (frames == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (subEvents == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t i = 0; i < frames->size(); ++i) pairs.emplace_back((*frames)[i]->dateTaken, i);
  // run already rejects an empty frame list; this check covers direct calls.
  if (pairs.empty()) return KDC_NO_PHOTO;
  if (params != nullptr && params->clusteringTEC != 0)
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  SubEvent* s = platform::New<SubEvent>(logger);
  if (s == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pSubEvent )\n");
    return KDC_NO_MEMORY;
  }
  for (const auto& p : pairs) s->Push((*frames)[p.second]);
  subEvents->push_back(s);
  return KDC_OK;
}

// Creates, fills, clusters and finalizes a separate IDC engine for each sub-event. Each resulting
// group becomes a SimilarPhotoGroup of ContinuousShots pushed onto that sub-event.
int EventClustering::process_corlaIdc(std::vector<SubEvent*>* subEvents) {
  if (subEvents == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  for (SubEvent* s : *subEvents) {
    CorlaHandle* idc = nullptr;
    int rc = initialize_corlaIdc(&idc);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to create and initialize Corla IDC\n");
      return rc;
    }
    const uint32_t n = static_cast<uint32_t>(s->frames.size());
    _CorlaContent* contents = platform::NewArray<_CorlaContent>(n);
    if (contents == nullptr) {
      KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pContent )\n");
      CorlaIdcDispose(&idc);
      return KDC_NO_MEMORY;
    }
    IdcItem* items = platform::NewArray<IdcItem>(n);
    if (items == nullptr) {
      KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pIdcItem )\n");
      delete[] contents;
      CorlaIdcDispose(&idc);
      return KDC_NO_MEMORY;
    }
    // Releases the engine and both arrays. Groups already pushed into s stay there.
    auto fail = [&](int code) {
      CorlaIdcDispose(&idc);
      delete[] contents;
      delete[] items;
      return code;
    };
    for (uint32_t k = 0; k < n; ++k) {
      items[k].similarity = s->frames[k]->meta.similarity;
      items[k].representative = s->frames[k]->meta.representative;
      // Each content's data pointer points into items. Both arrays are released only after the
      // cluster tree has been read.
      contents[k] = _CorlaContent{k, &items[k]};
      rc = CorlaInsertContent(idc, &contents[k], nullptr, nullptr);
      if (rc != 0) {
        KDC_ERROR(logger, "%s(%d),failed to insert a content to Corla IDC\n");
        return fail(rc);
      }
    }
    rc = CorlaDoClustering(idc, nullptr, nullptr);
    if (rc != 0) {
      KDC_ERROR(logger, "%s(%d),failed to do the clustering of Corla IDC\n");
      return fail(rc);
    }
    _CorlaCluster* root = CorlaGetClusterData(idc);
    if (root == nullptr) {
      KDC_ERROR(logger, "%s(%d),Null variable ( pClusterRoot == NULL )\n");
      return fail(KDC_NULL);
    }
    if (root->firstChild == nullptr) {
      KDC_ERROR(logger, "%s(%d),Null variable ( pSubCluster == NULL )\n");
      return fail(KDC_NULL);
    }
    for (_CorlaCluster* g = root->firstChild; g != nullptr; g = g->nextSibling) {
      SimilarPhotoGroup* group = platform::New<SimilarPhotoGroup>(logger);
      if (group == nullptr) {
        KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pSimilarPhotoGroup )\n");
        return fail(KDC_NO_MEMORY);
      }
      for (_CorlaCluster* c = g->firstChild; c != nullptr; c = c->nextSibling) {
        ContinuousShots* shots = platform::New<ContinuousShots>(logger);
        if (shots == nullptr) {
          KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( pContinuousShots )\n");
          // This group has not yet been pushed into s, so it is deleted here rather than left
          // behind.
          delete group;
          return fail(KDC_NO_MEMORY);
        }
        for (_CorlaCluster* leaf = c->firstChild; leaf != nullptr; leaf = leaf->nextSibling)
          if (leaf->contentId < n) shots->Push(s->frames[leaf->contentId]);
        group->Push(shots);
      }
      s->Push(group);
    }
    delete[] contents;
    delete[] items;
    // As in run, a failed finalize leaves the handle set and it is disposed here.
    rc = finalize_corlaIdc(&idc);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),failed to finalize & dispose CorlaIDC\n");
      if (idc != nullptr) CorlaIdcDispose(&idc);
      return rc;
    }
  }
  return KDC_OK;
}

// Numbers frames, then orders each sub-event with SortFrameInfoByVideo.
int EventClustering::set_photoInfo_id(std::vector<SubEvent*>* subEvents, uint32_t cmode) {
  return set_ids(subEvents, cmode, false);
}

// Numbers frames, then orders each sub-event with SortFrameInfoByDateTaken.
int EventClustering::set_photoInfo_id_by_dateTaken(std::vector<SubEvent*>* subEvents, uint32_t cmode) {
  return set_ids(subEvents, cmode, true);
}

// IDs are 1-based because each counter is incremented before use. The group counter restarts for
// each sub-event and the shot counter for each group. For example, the first shot of the third
// group in the second sub-event gets subEventID 2, similarGroupID 3 and contShotsID 1.
int EventClustering::set_ids(std::vector<SubEvent*>* subEvents, uint32_t cmode, bool byDate) {
  if (subEvents == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (cmode >= KDC_CONTINUOUS_SHOOT_MAX) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( cmode < KDC_CONTINUOUS_SHOOT_MAX )\n");
    return KDC_INVALID;
  }
  uint32_t e = 0;
  for (SubEvent* s : *subEvents) {
    ++e;
    if (s == nullptr) {
      KDC_ERROR(logger, "%s(%d),Null variable ( pSubEvent == NULL )\n");
      return KDC_NULL;
    }
    uint32_t gi = 0;
    for (SimilarPhotoGroup* g : s->similarPhotoGroups) {
      ++gi;
      if (g == nullptr) {
        KDC_ERROR(logger, "%s(%d),Null variable ( pSimilarGroup == NULL )\n");
        return KDC_NULL;
      }
      uint32_t ci = 0;
      // For cmode 1 to 3 and a shot with more than one frame, the best frame gets min(size × 0.5,
      // 2.0). Three frames give 1.5, and five give 2.0.
      for (ContinuousShots* c : g->continuousShots) {
        ++ci;
        if (c == nullptr) {
          KDC_ERROR(logger, "%s(%d),Null variable ( pContinuousShots == NULL )\n");
          return KDC_NULL;
        }
        // The weight call only checks its argument; the scores stay as they are.
        if (cmode >= 1 && cmode <= 3 && c->frames.size() > 1 && c->Best() != nullptr)
          c->Best()->SetContinuousShotsWeight(std::min(static_cast<float>(c->frames.size()) * 0.5f, 2.0f));
        for (FrameInfo* r : c->frames) {
          if (r == nullptr) {
            KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfo == NULL )\n");
            return KDC_NULL;
          }
          r->subEventID = e;
          r->similarGroupID = gi;
          r->contShotsID = ci;
          // With cmode 3, every frame in the shot, the best one included, gets a further call with
          // 1.0 after the call above.
          if (cmode == 3) r->SetContinuousShotsWeight(1.0f);
        }
      }
    }
    // Sorting happens after the nested pass. The loop below then writes subEventID to every frame
    // in s->frames, including frames reached through no group.
    if (byDate) s->SortFrameInfoByDateTaken();
    else s->SortFrameInfoByVideo();
    for (FrameInfo* r : s->frames) {
      if (r == nullptr) {
        KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfo == NULL )\n");
        return KDC_NULL;
      }
      r->subEventID = e;
    }
  }
  return KDC_OK;
}

// Repeatedly folds a sub-event with fewer than minFrames into a neighbour, and stops once one
// sub-event remains, even if it is small. The first merges forward, the last merges backward, and
// a middle one joins the side with the smaller gap. A tie goes forward: with a gap of 40 before
// and 10 after, it joins the next one. After a forward merge, i is not advanced, so the enlarged
// sub-event is checked again.
int EventClustering::merge_small_subEvent(std::vector<SubEvent*>* subEvents, uint32_t minFrames) {
  if (subEvents == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pSubEventPtrArray == NULL )\n");
    return KDC_NULL;
  }
  size_t i = 0;
  while (subEvents->size() >= 2 && i < subEvents->size()) {
    SubEvent* s = (*subEvents)[i];
    if (s->frames.size() >= minFrames) {
      ++i;
      continue;
    }
    bool withNext;
    if (i == 0) withNext = true;
    else if (i + 1 == subEvents->size()) withNext = false;
    else {
      uint32_t gapBefore = s->startTime - (*subEvents)[i - 1]->endTime;
      uint32_t gapAfter = (*subEvents)[i + 1]->startTime - s->endTime;
      withNext = gapBefore >= gapAfter;
    }
    // The absorbed sub-event is merged, shallow-cleared, deleted and erased from the vector, in
    // that order.
    if (withNext) {
      SubEvent* next = (*subEvents)[i + 1];
      s->Merge(next);
      next->ShallowClear();
      delete next;
      subEvents->erase(subEvents->begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      SubEvent* prev = (*subEvents)[i - 1];
      prev->Merge(s);
      s->ShallowClear();
      delete s;
      subEvents->erase(subEvents->begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return KDC_OK;
}

}  // namespace kdc
