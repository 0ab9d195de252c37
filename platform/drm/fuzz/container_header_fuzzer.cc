// Container header parser over arbitrary bytes; a header that parses is rebuilt and
// must parse to the same fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container.h"

// Feeds arbitrary bytes to the container header parser and, when they parse, checks that the key
// check ends exactly where the payload starts, within the input. KeyMatches is only exercised; its
// result is unused. The header is then rebuilt and parsed again: its length, its fields and every
// byte before the key check must match the input, or the run aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drm_standin::ContainerHeader header;
  if (drm_standin::ParseContainerHeader(data, size, &header) != drm_standin::ParseResult::kOk) return 0;
  if (header.payloadOffset > size || header.keyCheckOffset + drm_standin::kKeyCheckSize != header.payloadOffset) {
    std::abort();
  }
  const uint8_t key[drm_standin::kKeySize] = {};
  (void)drm_standin::KeyMatches(data, header, key);
  drm_standin::ContainerHeader rebuilt = header;
  const auto bytes = drm_standin::BuildContainerHeader(&rebuilt, key);
  drm_standin::ContainerHeader again;
  if (bytes.size() != header.payloadOffset ||
      drm_standin::ParseContainerHeader(bytes.data(), bytes.size(), &again) != drm_standin::ParseResult::kOk ||
      again.mimeType != header.mimeType || again.contentId != header.contentId ||
      again.plainLength != header.plainLength || std::memcmp(again.iv, header.iv, sizeof again.iv) != 0 ||
      std::memcmp(bytes.data(), data, header.keyCheckOffset) != 0) {
    std::abort();
  }
  return 0;
}
