/*
 * Keeps the layer list and the clustering, local-data and sorting modes of the time-event engine.
 * It checks layer sets against per-layer and cross-layer rules and reads and writes them as a
 * local-data section: a 6-byte head followed by one 20-byte record per layer. SetLayers is the
 * single path that replaces the layers; CopyFrom and Parse both go through it and change the modes
 * only after it succeeds. The sorting mode is not part of the section. The exported C functions
 * wrap these members for callers of the C interface.
 */
#include "corla2/tec/tec_param.h"

#include <cstring>

#include "corla2/corla_algo.h"
#include "platform/alloc.h"

namespace {

// Head layout: clustering mode byte at offset 0, local-data mode byte at 1, u32 layer count at 2.
constexpr uint32_t kSectionHead = 6;
// Five u32 fields per layer; the float threshold is stored as its raw bits.
constexpr uint32_t kLayerRecord = 20;

// memcpy because the fields are unaligned: record i starts at 6 + 20i, so offsets are 6, 26, 46,
// each 2 mod 4.
void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

// Builds the whole copy in a temporary first; count 0 leaves it empty, so the layers are cleared.
bool CorlaTecParam::SetLayers(uint32_t count, const _CorlaTecLayerParam* layers) {
  ksmvector<_CorlaTecLayerParam> copy;
  if (count > 0) {
    if (!copy.Resize(count, _CorlaTecLayerParam{})) return false;
    // Resize only default-fills the slots; memcpy then overwrites all count records.
    std::memcpy(copy.Data(), layers, sizeof(_CorlaTecLayerParam) * static_cast<size_t>(count));
  }
  layers_ = copy;
  // operator= allocates a copy of its own; a failure shows as a short list
  return layers_.Size() == count;
}

bool CorlaTecParam::CopyFrom(const CorlaTecParam& other) {
  if (!SetLayers(other.layers_.Size(), other.layers_.Data())) return false;
  clusteringMode = other.clusteringMode;
  localDataMode = other.localDataMode;
  sortingMode = other.sortingMode;
  return true;
}

bool CorlaTecParam::CheckParamValid(const _CorlaTecLayerParam* layers, uint32_t count) {
  if (layers == nullptr || count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const _CorlaTecLayerParam& l = layers[i];
    if (l.force_merge_td > l.force_split_td) return false;
    // A limit of 0 turns the limit off, so 1 is the smallest value that is refused.
    if (l.maximum_cluster_num == 1 || l.maximum_leaf_num == 1) return false;
    if (l.threshold_sd < 0.0f) return false;
    // Cross-layer rule, for example layer 0 with split 3600 followed by layer 1 with split 7200 is
    // refused.
    if (i > 0) {
      const _CorlaTecLayerParam& up = layers[i - 1];
      if (l.force_merge_td > up.force_merge_td || l.force_split_td > up.force_split_td ||
          l.threshold_sd > up.threshold_sd) {
        return false;
      }
    }
  }
  return true;
}

uint32_t CorlaTecParam::GetSerializedSize() const {
  if (layers_.Size() == 0) return 0;
  // For example 3 layers need 6 + 3 × 20 = 66 bytes; 64-bit math keeps a huge count from wrapping.
  uint64_t size = kSectionHead + static_cast<uint64_t>(kLayerRecord) * layers_.Size();
  return size > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(size);
}

uint32_t CorlaTecParam::Serialize(uint8_t* buffer, uint32_t size) const {
  uint32_t need = GetSerializedSize();
  if (need == 0 || buffer == nullptr || need > size) return 0;
  // Only the low byte of each mode is kept, so mode values above 255 do not survive a round trip.
  buffer[0] = static_cast<uint8_t>(clusteringMode & 0xFF);
  buffer[1] = static_cast<uint8_t>(localDataMode & 0xFF);
  Put32(buffer + 2, layers_.Size());
  for (uint32_t i = 0; i < layers_.Size(); ++i) {
    const _CorlaTecLayerParam& l = layers_[i];
    uint8_t* at = buffer + kSectionHead + kLayerRecord * i;
    uint32_t threshold_bits;
    std::memcpy(&threshold_bits, &l.threshold_sd, 4);
    Put32(at + 0, l.force_merge_td);
    Put32(at + 4, l.force_split_td);
    Put32(at + 8, l.maximum_cluster_num);
    Put32(at + 12, l.maximum_leaf_num);
    Put32(at + 16, threshold_bits);
  }
  return need;
}

uint32_t CorlaTecParam::Parse(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || size < kSectionHead) return 0;
  uint32_t count = Get32(buffer + 2);
  // In 64 bits: a claimed layer count would otherwise wrap past the bytes present.
  uint64_t need = kSectionHead + static_cast<uint64_t>(kLayerRecord) * count;
  // Checked before Resize, so a claimed count can never allocate more than the bytes present
  // cover.
  if (need > size) return 0;
  ksmvector<_CorlaTecLayerParam> layers;
  if (count > 0 && !layers.Resize(count, _CorlaTecLayerParam{})) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = buffer + kSectionHead + static_cast<size_t>(kLayerRecord) * i;
    _CorlaTecLayerParam& l = layers[i];
    uint32_t threshold_bits = Get32(at + 16);
    l.force_merge_td = Get32(at + 0);
    l.force_split_td = Get32(at + 4);
    l.maximum_cluster_num = Get32(at + 8);
    l.maximum_leaf_num = Get32(at + 12);
    std::memcpy(&l.threshold_sd, &threshold_bits, 4);
  }
  // Modes are read only once the layers are stored; the return value is 66 for the 3-layer
  // example.
  if (!SetLayers(count, layers.Data())) return 0;
  clusteringMode = buffer[0];
  localDataMode = buffer[1];
  return static_cast<uint32_t>(need);
}

// ---------------------------------------------------------------- exported functions

extern "C" {

CorlaTecParam* CorlaTecParamCreate() { return platform::New<CorlaTecParam>(); }

void CorlaTecParamDispose(CorlaTecParam** param) {
  if (param == nullptr) return;
  delete *param;
  *param = nullptr;
}

int32_t CorlaTecParamSetLayerParams(CorlaTecParam* param, uint32_t count, const _CorlaTecLayerParam* layers) {
  if (param == nullptr || layers == nullptr || count == 0) return corla::kBadArgument;
  if (!param->SetLayers(count, layers)) return corla::kNoMemory;
  // A rejected set is cleared rather than kept, so the object ends up with zero layers, which
  // IsValid also refuses.
  if (!param->IsValid()) {
    param->ClearLayers();
    return corla::kBadArgument;
  }
  return corla::kOk;
}

int32_t CorlaTecParamSetClusteringMode(CorlaTecParam* param, uint32_t mode) {
  if (param == nullptr) return corla::kBadArgument;
  param->clusteringMode = mode;
  return corla::kOk;
}

int32_t CorlaTecParamSetLocalDataMode(CorlaTecParam* param, uint32_t mode) {
  if (param == nullptr) return corla::kBadArgument;
  param->localDataMode = mode;
  return corla::kOk;
}

int32_t CorlaTecParamSetSortingMode(CorlaTecParam* param, uint32_t mode) {
  if (param == nullptr) return corla::kBadArgument;
  param->sortingMode = mode;
  return corla::kOk;
}

uint32_t CorlaTecParamGetClusteringMode(const CorlaTecParam* param) { return param->clusteringMode; }
uint32_t CorlaTecParamGetLocalDataMode(const CorlaTecParam* param) { return param->localDataMode; }
uint32_t CorlaTecParamGetSortingMode(const CorlaTecParam* param) { return param->sortingMode; }
uint32_t CorlaTecParamGetNumOfLayers(const CorlaTecParam* param) { return param->NumLayers(); }

// An index at or past the layer count gives nullptr instead of a reference.
const _CorlaTecLayerParam* CorlaTecParamGetLayerParam(const CorlaTecParam* param, uint32_t index) {
  if (index >= param->NumLayers()) return nullptr;
  return &param->Layer(index);
}

}  // extern "C"
