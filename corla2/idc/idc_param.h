// CorlaIdcParam: the similar-image engine's parameters. Layer parameters start as the
// built-in default table (shared, never freed) and become an owned copy on the first
// SetConfig or CopyParam; representative parameters exist only in selecting mode 2.
#pragma once

#include <cstdint>

#include "corla2/idc/corla_idc.h"

class CorlaIdcParam {
 public:
  static constexpr uint32_t kDefaultLayers = 2;
  static const _CorlaIdcSimParam kDefaultSimParams[kDefaultLayers];

  CorlaIdcParam() = default;
  ~CorlaIdcParam();
  CorlaIdcParam(const CorlaIdcParam&) = delete;
  CorlaIdcParam& operator=(const CorlaIdcParam&) = delete;

  int32_t SetConfig(uint32_t numLayer, uint32_t groupingMode, const _CorlaIdcSimParam* sim, uint32_t selectingMode,
                    const _CorlaIdcRepParam* rep);
  // This object becomes a copy of other (owned arrays); 4 and nothing changed when out
  // of memory.
  int32_t CopyParam(const CorlaIdcParam& other);
  // Grouping mode 1: 3 when layer 0's group number exceeds count; else 0.
  int32_t CheckSimParams(uint32_t count) const;

  uint32_t clusteringMode = CORLA_IDC_CLUSTERING_BATCH;
  uint32_t groupingMode = CORLA_IDC_GROUPING_SIMILARITY;
  uint32_t selectingMode = CORLA_IDC_SELECTING_FIRST;
  uint32_t numLayer = kDefaultLayers;
  uint8_t isDefaultSimParams = 1;
  _CorlaIdcSimParam* simParams = const_cast<_CorlaIdcSimParam*>(kDefaultSimParams);
  _CorlaIdcRepParam* repParams = nullptr;

 private:
  void releaseSimParams();
};
