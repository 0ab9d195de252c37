// Similarity records from outside bytes into the seven distances, the colour
// transport on raw palettes, and a short similar-image clustering.
//
// Input starting with "SIML": a run of SIML chunks read with PmSimlParse. Otherwise
// byte 0 steers the run and the rest is raw records (660 bytes each, the last one
// zero-padded) and, read again, two raw _cemd_s palettes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "corla2/corla.h"
#include "corla2/idc/cemd.h"
#include "corla2/idc/corla_idc.h"
#include "pmlib/pm_meta.h"

namespace {

constexpr size_t kMaxRecords = 8;

void Distances(const _PmMetaSimilarity* a, const _PmMetaSimilarity* b) {
  volatile uint32_t sink = 0;
  sink = sink + CalcSimilarityDistanceCEMD(a, b);
  sink = sink + CalcSimilarityDistanceSCEMD(a, b);
  sink = sink + CalcSimilarityDistanceEMD(a, b);
  sink = sink + CalcSimilarityDistanceTexture(a, b);
  sink = sink + CalcSimilarityDistanceRTexture(a, b);
  sink = sink + CalcSimilarityDistanceEdge(a, b);
  sink = sink + CalcSimilarityDistanceMainColor(a, b);
}

void Cluster(const std::vector<_PmMetaSimilarity>& records, uint8_t control) {
  CorlaHandle* handle = CorlaIdcCreate();
  if (handle == nullptr || CorlaInitialize(handle) != 0) {
    CorlaIdcDispose(&handle);
    return;
  }
  const uint32_t layers = 1 + (control & 3);
  std::vector<_CorlaIdcSimParam> sim(layers);
  for (uint32_t l = 0; l < layers; ++l) {
    sim[l] = _CorlaIdcSimParam{0.4f + 0.1f * static_cast<float>(l), 0.25f, 0.3f,
                               (control & 4) != 0 ? 1 + l + (control >> 6) : 80000u + 5000u * l};
  }
  CorlaIdcParam* param = CorlaIdcParamCreate();
  if (param != nullptr) {
    const uint32_t selecting = (control >> 3) & 1;
    if (CorlaIdcParamSetConfig(param, layers, (control >> 2) & 1, sim.data(), selecting, nullptr) == 0) {
      CorlaSetParam(handle, param);
    }
    CorlaIdcParamDispose(&param);
  }
  std::vector<_CorlaContent> contents;
  for (uint32_t k = 0; k < records.size(); ++k) contents.push_back(_CorlaContent{k, &records[k]});
  for (const _CorlaContent& c : contents) CorlaInsertContent(handle, &c, nullptr, nullptr);
  if (CorlaDoClustering(handle, nullptr, nullptr) == 0) {
    // Every leaf sits at depth layers + 1.
    _CorlaCluster* leaf = CorlaClusterUtilGetFirstLeaf(CorlaGetClusterData(handle));
    uint32_t depth = 0;
    for (_CorlaCluster* n = leaf; n != nullptr && n->parent != nullptr; n = n->parent) ++depth;
    if (depth != layers + 1) __builtin_trap();
  }
  CorlaFinalize(handle);
  CorlaIdcDispose(&handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<_PmMetaSimilarity> records;
  uint8_t control = static_cast<uint8_t>(size);
  if (size >= 4 && std::memcmp(data, "SIML", 4) == 0) {
    size_t offset = 0;
    while (offset < size && records.size() < kMaxRecords) {
      PmChunkHeader header;
      _PmMetaSimilarity* record = nullptr;
      if (PmSimlParse(data + offset, static_cast<uint32_t>(size - offset), &header, &record) != 0) break;
      records.push_back(*record);
      PmSimlDisposeMeta(&record);
      offset += 16 + static_cast<size_t>(header.payloadSize);
    }
    // A lone record is clustered beside a variant of itself.
    if (records.size() == 1) {
      records.push_back(records[0]);
      records[1].colHist[0].color.l ^= 0x40;
    }
  } else if (size > 0) {
    control = data[0];
    const uint8_t* rest = data + 1;
    const size_t left = size - 1;
    for (size_t at = 0; at < left && records.size() < kMaxRecords; at += sizeof(_PmMetaSimilarity)) {
      _PmMetaSimilarity record;
      std::memset(&record, 0, sizeof record);
      std::memcpy(&record, rest + at, std::min(sizeof record, left - at));
      records.push_back(record);
    }
    _cemd_s palettes[2];
    std::memset(palettes, 0, sizeof palettes);
    std::memcpy(palettes, rest, std::min(sizeof palettes, left));
    const int32_t emd = cemd_distance_emd(&palettes[0], &palettes[1]);
    const int32_t cemd = cemd_distance_cemd(&palettes[0], &palettes[1]);
    const int32_t scemd = cemd_distance_scemd(&palettes[0], &palettes[1]);
    // never negative; the re-routing and the shift never make a distance worse
    if (emd < 0 || cemd > emd || scemd > cemd) __builtin_trap();
  }
  for (size_t k = 1; k < records.size(); ++k) Distances(&records[k - 1], &records[k]);
  if (!records.empty()) Distances(&records[0], nullptr);
  if (!records.empty()) Cluster(records, control);
  return 0;
}
