// kdc::DigestPhotoPicker: the state behind one kdp* handle - the photos added since
// the last pickup, the organiser, the digests of the pickups so far, the two output
// lists, the parameter record and the logger.
#pragma once

#include <cstdint>
#include <vector>

#include "digest/content_organizer.h"
#include "digest/kdp_api.h"

namespace kdc {

class DigestPhotoPicker {
 public:
  DigestPhotoPicker();
  virtual ~DigestPhotoPicker();
  DigestPhotoPicker(const DigestPhotoPicker&) = delete;
  DigestPhotoPicker& operator=(const DigestPhotoPicker&) = delete;

  int Initialize();
  int Finalize();
  int SetErrorLogFunction(LogFunction fn);
  int SetDebugLogFunction(LogFunction fn);
  int SetLogUserData(void* user);
  int SetConfig(uint32_t key, int32_t value);
  int GetConfig(uint32_t key, int32_t* value);
  int AddPhotoMeta(const uint8_t* meta, uint32_t metaBytes, const char* contentID, uint32_t dateTaken,
                   uint32_t width, uint32_t height, uint16_t rating);
  int PickupPhoto(uint32_t n, kdpPickupInfo* out);

  ContentOrganizer* m_pContentOrganizer = nullptr;
  std::vector<Digest*> digests;
  kdpPhotoID* photoIDList = nullptr;
  uint32_t photoIDCount = 0;
  kdpDigestScore* scoreList = nullptr;
  uint32_t scoreCount = 0;
  tag_kdcParams params;
  Logger* logger = nullptr;
  std::vector<PhotoInfo*> photos;

 private:
  void release_outputs();
};

}  // namespace kdc
