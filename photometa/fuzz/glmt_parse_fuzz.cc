// GlmtParseMeta over arbitrary bytes; an accepted blob is printed, copied field by
// field through the writer and read again, and must come back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "photometa/glmt_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  _GlmtMeta meta;
  const GlmtResult r = GlmtParseMeta(static_cast<uint32_t>(size), data, &meta);
  if (r.status != 0) {
    // A failed parse leaves nothing behind but, for status 4, the version record.
    meta.version = GlmtVersion{0, 0, 0, 0, 0};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&meta);
    for (size_t i = 0; i < sizeof(meta); ++i)
      if (bytes[i] != 0) std::abort();
    return 0;
  }
  static FILE* sink = std::fopen("/dev/null", "w");
  (void)sink;
  FILE* saved = stdout;
  if (sink != nullptr) stdout = sink;
  GlmtDumpMeta(&meta);
  stdout = saved;
  uint32_t total = 0;
  if (GlmtGetSerializedSize(&meta, &total).status == 0 && total != 0) {
    std::vector<uint8_t> blob(total);
    const GlmtResult w = GlmtSerializeMeta(&meta, total, blob.data());
    if (w.status == 0) {
      _GlmtMeta again;
      if (GlmtParseMeta(total, blob.data(), &again).status != 0) std::abort();
      std::vector<uint8_t> second(total);
      if (GlmtSerializeMeta(&again, total, second.data()).status != 0 || second != blob) std::abort();
      GlmtDisposeMeta(&again);
    }
  }
  GlmtDisposeMeta(&meta);
  return 0;
}
