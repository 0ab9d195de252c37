// Similar-image clustering: groups runs of neighbouring photos that look alike.
//
// Contents are inserted in time order; each content's data points to the photo's
// _PmMetaSimilarity record. The engine keeps the caller's _CorlaContent pointers (not
// copies), and the result tree's leaves point to the records, so the caller keeps
// both alive until the engine no longer holds them and the tree is no longer used.
//
// For every pair of neighbours the engine measures a colour (CEMD), a texture and an
// edge distance, normalises each around 100000 and mixes them per layer with the
// layer's weights. Per layer a pair stays together when its mixed distance is below
// the layer's threshold (grouping mode 0), or the layer is cut at its (group number
// - 1) largest distances (grouping mode 1). The tree is root -> layer-0 clusters ->
// ... -> layer-(L-1) clusters -> leaves; every inner cluster gets a typical child
// (first child, or a random one drawn through ksm_Lrand48).
//
// Results of the clustering: 1 no contents or a distance failed, 3 group number of
// layer 0 above the number of contents (or a content without data at insertion),
// 4 no memory, 12 unknown clustering, grouping or selecting mode, 13 sequential
// clustering mode or image-based selection below the root, 15 cancelled through the
// progress callback. After a failure the engine holds no tree; contents and parameters
// stay. CorlaFinalize lets go of the contents too.
// CorlaPrepareInsert and the local-data functions are not provided (13, 12).
#pragma once

#include <cstdint>

#include "corla2/corla.h"
#include "pmlib/pm_meta.h"

class CorlaIdcParam;

extern "C" {

// One layer of the similar-image clustering.
struct _CorlaIdcSimParam {
  float color_weight;
  float texture_weight;
  float edge_weight;
  // grouping mode 0: the mixed distance below which a pair stays together;
  // grouping mode 1: the number of clusters wanted at this layer.
  uint32_t threshold;
};

// Weights of the image-based selecting mode (each at least 0, not all 0).
struct _CorlaIdcRepParam {
  float weight[3];
};

enum _CorlaIdcClusteringMode { CORLA_IDC_CLUSTERING_BATCH = 0, CORLA_IDC_CLUSTERING_SEQUENTIAL = 1 };
enum _CorlaIdcGroupingMode { CORLA_IDC_GROUPING_SIMILARITY = 0, CORLA_IDC_GROUPING_GROUP_NUMBER = 1 };
enum _CorlaIdcSelectingMode {
  CORLA_IDC_SELECTING_FIRST = 0,
  CORLA_IDC_SELECTING_RANDOM = 1,
  CORLA_IDC_SELECTING_IMAGE = 2
};

// A new engine behind a new handle; null when out of memory.
CorlaHandle* CorlaIdcCreate();
// Finalises the engine when that has not been done, deletes it and the handle, and
// nulls *handle.
void CorlaIdcDispose(CorlaHandle** handle);

// A new parameter object: clustering mode 0, grouping mode 0, selecting mode 0, the
// two built-in layers, no representative parameters. Null when out of memory.
CorlaIdcParam* CorlaIdcParamCreate();
void CorlaIdcParamDispose(CorlaIdcParam** param);
// The parameter functions take a valid object (not checked for null).
int32_t CorlaIdcParamSetClusteringMode(CorlaIdcParam* param, uint32_t mode);
// 3 (object unchanged) when numLayer is 0, sim is null, a layer's weights are
// negative, not finite or sum to 0, a group number (grouping mode 1) is 0 at layer 0
// or smaller than the previous layer's, or (selecting mode 2) rep is null or a
// layer's representative weights are negative or sum to 0. 4 when out of memory.
int32_t CorlaIdcParamSetConfig(CorlaIdcParam* param, uint32_t numLayer, uint32_t groupingMode,
                               const _CorlaIdcSimParam* sim, uint32_t selectingMode, const _CorlaIdcRepParam* rep);
uint32_t CorlaIdcParamGetClusteringMode(const CorlaIdcParam* param);
uint32_t CorlaIdcParamGetGroupingMode(const CorlaIdcParam* param);
uint32_t CorlaIdcParamGetSelectingMode(const CorlaIdcParam* param);
uint32_t CorlaIdcParamGetNumLayer(const CorlaIdcParam* param);
const _CorlaIdcSimParam* CorlaIdcParamGetSimParams(const CorlaIdcParam* param);
// The representative parameters of the last SetConfig in selecting mode 2, or null.
const _CorlaIdcRepParam* CorlaIdcParamGetRepParams(const CorlaIdcParam* param);

// Distances between two similarity records; 0xFFFFFFFF when either record is null or
// the underlying distance fails. The CEMD family also fails for a record whose
// numColors exceeds 32 or whose width, height or a used count exceeds 0x7FFFFFFF.
uint32_t CalcSimilarityDistanceCEMD(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);
uint32_t CalcSimilarityDistanceSCEMD(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);
uint32_t CalcSimilarityDistanceEMD(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);
uint32_t CalcSimilarityDistanceTexture(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);
uint32_t CalcSimilarityDistanceRTexture(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);
uint32_t CalcSimilarityDistanceEdge(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);
uint32_t CalcSimilarityDistanceMainColor(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b);

}  // extern "C"
