// kdc::DigestCreator: the state behind one kdc* handle - the videos added since the
// last Initialize, the two metadata loaders, the score engine, the organiser, the
// digests and cuts of the last digest, the XML texts, the parameter record and the
// logger.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/kdc_api.h"
#include "digest/kdc_base.h"

namespace kdc {

class DigestCreator {
 public:
  DigestCreator();
  virtual ~DigestCreator();
  DigestCreator(const DigestCreator&) = delete;
  DigestCreator& operator=(const DigestCreator&) = delete;

  int Initialize();
  int Finalize();
  int SetErrorLogFunction(LogFunction fn);
  int SetDebugLogFunction(LogFunction fn);
  int SetLogUserData(void* user);
  int SetConfig(kdcConfigKey key, int value);
  int GetConfig(kdcConfigKey key, int* value);
  int AddVideoMeta(const char* metaPath, const char* videoPath, uint32_t dateTakenSec);
  int AddVideoMetaFromMemory(const uint8_t* buffer, uint32_t size, const char* videoPath, uint32_t dateTakenSec);
  int CreateDigest(kdcOutputXML* out);

  kdcOutputXML outputXML{};
  tag_kdcParams params;
  Logger* logger = nullptr;

 private:
  void destroy();
  void reset_data();
};

}  // namespace kdc
