// Similarity records for the similar-image tests: one colour each, the same texture
// and edge description, so that neighbours differ only in their colour distance.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "corla2/idc/corla_idc.h"
#include "pmlib/pm_meta.h"

namespace idc_test {

inline _PmMetaSimilarity OneColour(uint8_t l, uint8_t a = 128, uint8_t b = 128, uint32_t width = 1000,
                                   uint32_t height = 1) {
  _PmMetaSimilarity m;
  std::memset(&m, 0, sizeof m);
  m.width = width;
  m.height = height;
  m.mainColor = _Lab{0, l, a, b};
  m.numColors = 1;
  m.colHist[0].color = _Lab{0, l, a, b};
  m.colHist[0].count = width * height;
  for (int k = 0; k < 8; ++k) {
    m.verHist[k] = 10 + k;
    m.horHist[k] = 20 + 3 * k;
  }
  for (int k = 0; k < 81; ++k) m.edge.value[k] = 1.0f + 0.25f * static_cast<float>(k % 7);
  return m;
}

// Contents 0 .. n - 1 over the given records (kept alive by the caller).
inline std::vector<_CorlaContent> Contents(const std::vector<_PmMetaSimilarity>& records) {
  std::vector<_CorlaContent> contents;
  for (uint32_t k = 0; k < records.size(); ++k) contents.push_back(_CorlaContent{k, &records[k]});
  return contents;
}

}  // namespace idc_test
