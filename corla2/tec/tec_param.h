// The parameter object of the time-event engine and its local-data section.
#pragma once

#include <cstdint>

#include "corla2/tec/corla_tec.h"
#include "foundation/ksm_containers.h"

class CorlaTecParam {
 public:
  CorlaTecParam() = default;
  CorlaTecParam(const CorlaTecParam&) = delete;
  CorlaTecParam& operator=(const CorlaTecParam&) = delete;

  // Copies layers and modes; false when out of memory (the layers may then be lost).
  bool CopyFrom(const CorlaTecParam& other);
  // Replaces the layers by a copy; false when out of memory (the layers may then be
  // lost).
  bool SetLayers(uint32_t count, const _CorlaTecLayerParam* layers);
  void ClearLayers() { layers_.Clear(); }

  uint32_t NumLayers() const { return layers_.Size(); }
  const _CorlaTecLayerParam& Layer(uint32_t i) const { return layers_[i]; }

  // Layers are valid when there is at least one; in each, merge <= split, thresholds
  // not negative, limits not 1; and no deeper layer cuts more coarsely than the one
  // above it (merge, split and threshold never grow with depth).
  static bool CheckParamValid(const _CorlaTecLayerParam* layers, uint32_t count);
  bool IsValid() const { return CheckParamValid(layers_.Data(), layers_.Size()); }

  // Local-data section: mode bytes, layer count and 20 bytes per layer (merge, split,
  // cluster count, leaf count, threshold bits), in this machine's byte order.
  uint32_t GetSerializedSize() const;
  // Bytes written, or 0 when there are no layers or it does not fit.
  uint32_t Serialize(uint8_t* buffer, uint32_t size) const;
  // Reads a section from at most `size` bytes into this (fresh) object; the number of
  // bytes read, or 0 when the section does not fit or memory runs out.
  uint32_t Parse(const uint8_t* buffer, uint32_t size);

  uint32_t clusteringMode = CORLA_TEC_CLUSTERING_BATCH;
  uint32_t localDataMode = CORLA_TEC_LOCALDATA_KEEP_OPEN_EVENT;
  uint32_t sortingMode = CORLA_TEC_SORTING_ON;

 private:
  ksmvector<_CorlaTecLayerParam> layers_;
};
