// Time-event clustering: groups contents that carry a shooting time (u32 seconds) into
// events and, per further layer, sub-events.
//
// Each content's data points to its u32 time; the engine copies the id and the time
// at insertion. Parameters hold one _CorlaTecLayerParam per tree level, outermost
// first, and three modes:
//   clustering mode 0 batch (every clustering covers all contents), 1 incremental
//     (the last event, still open, is withheld from the result), other values take
//     contents in without clustering;
//   local-data mode 1 (with incremental clustering): after a clustering only the open
//     event and unclustered contents are kept; 0 keeps everything;
//   sorting mode nonzero: new contents are sorted by time before they are placed.
// The result tree is root -> one level per layer -> leaves (contentId = content id,
// data = pointer to the content's u32 time, valid as long as the tree).
#pragma once

#include <cstdint>

#include "corla2/corla.h"

class CorlaTecParam;

extern "C" {

struct _CorlaTecLayerParam {
  uint32_t force_merge_td;       // nonzero: a smaller gap never splits
  uint32_t force_split_td;       // nonzero: a larger gap always splits
  float threshold_sd;            // nonzero: split when the gap's score exceeds it
  uint32_t maximum_leaf_num;     // nonzero: most contents per cluster (1 is invalid)
  uint32_t maximum_cluster_num;  // nonzero: most clusters under one parent (1 is invalid)
};

enum _CorlaTecClusteringMode { CORLA_TEC_CLUSTERING_BATCH = 0, CORLA_TEC_CLUSTERING_INCREMENTAL = 1 };
enum _CorlaTecLocalDataMode { CORLA_TEC_LOCALDATA_KEEP_ALL = 0, CORLA_TEC_LOCALDATA_KEEP_OPEN_EVENT = 1 };
enum _CorlaTecSortingMode { CORLA_TEC_SORTING_OFF = 0, CORLA_TEC_SORTING_ON = 1 };

// A new engine behind a new handle; null when out of memory.
CorlaHandle* CorlaTecCreate();
// Finalises the engine when that has not been done, deletes it and the handle, and
// nulls *handle.
void CorlaTecDispose(CorlaHandle** handle);

// A new parameter object: no layers, clustering mode 0, local-data mode 1, sorting 1.
CorlaTecParam* CorlaTecParamCreate();
void CorlaTecParamDispose(CorlaTecParam** param);
// Copies count layers and validates them; 3 (and no layers) when they are invalid,
// 3 for null arguments or count 0, 4 when out of memory.
int32_t CorlaTecParamSetLayerParams(CorlaTecParam* param, uint32_t count, const _CorlaTecLayerParam* layers);
int32_t CorlaTecParamSetClusteringMode(CorlaTecParam* param, uint32_t mode);
int32_t CorlaTecParamSetLocalDataMode(CorlaTecParam* param, uint32_t mode);
int32_t CorlaTecParamSetSortingMode(CorlaTecParam* param, uint32_t mode);
uint32_t CorlaTecParamGetClusteringMode(const CorlaTecParam* param);
uint32_t CorlaTecParamGetLocalDataMode(const CorlaTecParam* param);
uint32_t CorlaTecParamGetSortingMode(const CorlaTecParam* param);
uint32_t CorlaTecParamGetNumOfLayers(const CorlaTecParam* param);
// The layer at index, or null when there is none.
const _CorlaTecLayerParam* CorlaTecParamGetLayerParam(const CorlaTecParam* param, uint32_t index);

}  // extern "C"
