// Feeds arbitrary bytes to CorlaParseLocalData, into a fresh engine and into one that
// already holds contents; whatever is accepted is clustered and written back, and the
// written blob must parse again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corla2/corla.h"
#include "corla2/tec/corla_tec.h"

namespace {

void Exercise(CorlaHandle* h, const uint8_t* data, size_t size) {
  if (CorlaParseLocalData(h, data, static_cast<uint32_t>(size)) != 0) return;
  uint32_t n = CorlaGetLocalDataSize(h);
  std::vector<uint8_t> blob(n);
  if (n == 0 || CorlaSerializeLocalData(h, blob.data(), n) != 0) std::abort();
  CorlaHandle* again = CorlaTecCreate();
  if (again == nullptr || CorlaInitialize(again) != 0) std::abort();
  if (CorlaParseLocalData(again, blob.data(), n) != 0) std::abort();
  CorlaFinalize(again);
  CorlaTecDispose(&again);
  CorlaDoClustering(h, nullptr, nullptr);
  CorlaGetClusterData(h);
  CorlaGetLocalDataSize(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  CorlaHandle* fresh = CorlaTecCreate();
  if (fresh == nullptr || CorlaInitialize(fresh) != 0) std::abort();
  Exercise(fresh, data, size);
  CorlaFinalize(fresh);
  CorlaTecDispose(&fresh);

  CorlaHandle* busy = CorlaTecCreate();
  if (busy == nullptr || CorlaInitialize(busy) != 0) std::abort();
  CorlaTecParam* p = CorlaTecParamCreate();
  _CorlaTecLayerParam layer = {0, 600, 1.0f, 4, 3};
  CorlaTecParamSetLayerParams(p, 1, &layer);
  CorlaSetParam(busy, p);
  CorlaTecParamDispose(&p);
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t t = 1000 * i;
    _CorlaContent c{100 + i, &t};
    CorlaInsertContent(busy, &c, nullptr, nullptr);
  }
  CorlaDoClustering(busy, nullptr, nullptr);
  Exercise(busy, data, size);
  // disposal without finalising must release everything too
  CorlaTecDispose(&busy);
  return 0;
}
