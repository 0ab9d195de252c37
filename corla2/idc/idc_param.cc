/*
 * Holds the similar-image engine's parameters and gives C callers access to them. SetConfig checks
 * a caller's layer and representative arrays before storing owned copies of them. CopyParam
 * deep-copies another object, and the engine uses it in setParam. isDefaultSimParams tells
 * releaseSimParams whether simParams points at the static default table or at an owned copy. The
 * getters return internal pointers, which stay valid until the next SetConfig or CopyParam call or
 * until disposal.
 */
#include "corla2/idc/idc_param.h"

#include <cmath>
#include <cstring>

#include "corla2/corla_algo.h"
#include "platform/alloc.h"

// Each row holds the colour, texture and edge weights, then a threshold. Each row's weights add up
// to 1.0, so a pair with typical raw distances mixes to about 100000; a threshold below that joins
// only pairs more alike than usual.
const _CorlaIdcSimParam CorlaIdcParam::kDefaultSimParams[CorlaIdcParam::kDefaultLayers] = {
    {0.4642f, 0.2498f, 0.2860f, 90853},
    {0.2851f, 0.2403f, 0.4746f, 85126},
};

namespace {

// At least 0 each, finite, not all 0. A NaN passes both "below 0" and "sum 0" and
// would make every mixed distance NaN, so non-finite weights are refused too.
bool ValidWeights(float w0, float w1, float w2) {
  if (!std::isfinite(w0) || !std::isfinite(w1) || !std::isfinite(w2)) return false;
  if (w0 < 0 || w1 < 0 || w2 < 0) return false;
  // For example, {0, 0, 0} is refused and {0, 0, 1} is accepted.
  return w0 + w1 + w2 != 0;
}

template <class T>
T* CopyArray(const T* source, uint32_t count) {
  // A byte copy, so T must be a plain record; the size is computed in size_t.
  T* copy = static_cast<T*>(platform::Malloc(sizeof(T) * static_cast<size_t>(count)));
  if (copy != nullptr) std::memcpy(copy, source, sizeof(T) * static_cast<size_t>(count));
  return copy;
}

}  // namespace

CorlaIdcParam::~CorlaIdcParam() {
  releaseSimParams();
  platform::Free(repParams);
}

// The static default table is never freed; callers set isDefaultSimParams themselves after
// replacing the pointer.
void CorlaIdcParam::releaseSimParams() {
  if (isDefaultSimParams == 0) platform::Free(simParams);
  simParams = nullptr;
}

int32_t CorlaIdcParam::SetConfig(uint32_t layers, uint32_t grouping, const _CorlaIdcSimParam* sim, uint32_t selecting,
                                 const _CorlaIdcRepParam* rep) {
  // layers is taken as the length of sim, and also of rep in image mode.
  if (layers == 0 || sim == nullptr) return corla::kBadArgument;
  for (uint32_t l = 0; l < layers; ++l) {
    if (!ValidWeights(sim[l].color_weight, sim[l].texture_weight, sim[l].edge_weight)) return corla::kBadArgument;
  }
  // In group-number mode the thresholds are group counts: layer 0 needs at least 1, and the counts
  // must not fall from outer to inner layers, so {2, 3} passes and {3, 2} is refused.
  if (grouping == CORLA_IDC_GROUPING_GROUP_NUMBER) {
    if (sim[0].threshold == 0) return corla::kBadArgument;
    for (uint32_t l = 1; l < layers; ++l) {
      if (sim[l].threshold < sim[l - 1].threshold) return corla::kBadArgument;
    }
  }
  // Outside image mode rep is ignored and any earlier repParams stays.
  if (selecting == CORLA_IDC_SELECTING_IMAGE) {
    if (rep == nullptr) return corla::kBadArgument;
    for (uint32_t l = 0; l < layers; ++l) {
      if (!ValidWeights(rep[l].weight[0], rep[l].weight[1], rep[l].weight[2])) return corla::kBadArgument;
    }
  }
  // Both copies are made before anything is released, so a failure changes nothing.
  _CorlaIdcRepParam* rep_copy = nullptr;
  if (selecting == CORLA_IDC_SELECTING_IMAGE) {
    rep_copy = CopyArray(rep, layers);
    if (rep_copy == nullptr) return corla::kNoMemory;
  }
  _CorlaIdcSimParam* sim_copy = CopyArray(sim, layers);
  if (sim_copy == nullptr) {
    platform::Free(rep_copy);
    return corla::kNoMemory;
  }
  if (rep_copy != nullptr) {
    platform::Free(repParams);
    repParams = rep_copy;
  }
  releaseSimParams();
  simParams = sim_copy;
  isDefaultSimParams = 0;
  numLayer = layers;
  groupingMode = grouping;
  selectingMode = selecting;
  return corla::kOk;
}

int32_t CorlaIdcParam::CopyParam(const CorlaIdcParam& other) {
  _CorlaIdcSimParam* sim_copy = CopyArray(other.simParams, other.numLayer);
  if (sim_copy == nullptr) return corla::kNoMemory;
  _CorlaIdcRepParam* rep_copy = nullptr;
  // Representative parameters are copied only in image mode and only when other holds some;
  // otherwise repParams ends up null.
  if (other.selectingMode == CORLA_IDC_SELECTING_IMAGE && other.repParams != nullptr) {
    rep_copy = CopyArray(other.repParams, other.numLayer);
    if (rep_copy == nullptr) {
      platform::Free(sim_copy);
      return corla::kNoMemory;
    }
  }
  releaseSimParams();
  platform::Free(repParams);
  simParams = sim_copy;
  isDefaultSimParams = 0;
  repParams = rep_copy;
  clusteringMode = other.clusteringMode;
  groupingMode = other.groupingMode;
  selectingMode = other.selectingMode;
  numLayer = other.numLayer;
  return corla::kOk;
}

int32_t CorlaIdcParam::CheckSimParams(uint32_t count) const {
  // For example, 5 contents with a layer-0 group count of 6 are refused.
  if (groupingMode == CORLA_IDC_GROUPING_GROUP_NUMBER && simParams[0].threshold > count) return corla::kBadArgument;
  return corla::kOk;
}

extern "C" {

CorlaIdcParam* CorlaIdcParamCreate() { return platform::New<CorlaIdcParam>(); }

void CorlaIdcParamDispose(CorlaIdcParam** param) {
  // A null argument is ignored; otherwise the object is deleted and the caller's pointer nulled.
  if (param == nullptr) return;
  delete *param;
  *param = nullptr;
}

int32_t CorlaIdcParamSetClusteringMode(CorlaIdcParam* param, uint32_t mode) {
  // Not checked here; initializeClutering refuses unknown modes at clustering time.
  param->clusteringMode = mode;
  return corla::kOk;
}

int32_t CorlaIdcParamSetConfig(CorlaIdcParam* param, uint32_t numLayer, uint32_t groupingMode,
                               const _CorlaIdcSimParam* sim, uint32_t selectingMode, const _CorlaIdcRepParam* rep) {
  return param->SetConfig(numLayer, groupingMode, sim, selectingMode, rep);
}

uint32_t CorlaIdcParamGetClusteringMode(const CorlaIdcParam* param) { return param->clusteringMode; }
uint32_t CorlaIdcParamGetGroupingMode(const CorlaIdcParam* param) { return param->groupingMode; }
uint32_t CorlaIdcParamGetSelectingMode(const CorlaIdcParam* param) { return param->selectingMode; }
uint32_t CorlaIdcParamGetNumLayer(const CorlaIdcParam* param) { return param->numLayer; }
// Points into the object, so it is valid only until the next SetConfig or CopyParam call or until
// disposal.
const _CorlaIdcSimParam* CorlaIdcParamGetSimParams(const CorlaIdcParam* param) { return param->simParams; }
const _CorlaIdcRepParam* CorlaIdcParamGetRepParams(const CorlaIdcParam* param) { return param->repParams; }

}  // extern "C"
