// The photo picker's function API (kdp*): chooses photobook photos from GLMT-analysed
// photos. Create a handle, initialise, configure, add photos one by one, pick up,
// finalise, destroy. Every call on a handle is serialised by the handle's lock;
// different handles may be used on different threads (they share the process-wide
// random generator, which is itself locked).
//
// Results: 0 success; 1 nothing to lay out; 2 null argument or handle pointer; 3
// invalid value or unknown key; 4 allocation failure; 6 the handle's lock could not be
// taken; 9 null handle, or no picker state yet (before kdpInitialize, after
// kdpFinalize); 12 unparsable GLMT record or a sub-event without spreads; 16 no photos.
//
// Configuration keys (signed 32-bit values):
//   0x10000113 photo scoring mode 0..5 (default 0); 0x10000114 photos per event
//   cluster 1..5 (3); 0x10000400 rating weight 0..1000 (1); 0x10000600 random seed
//   0..255 (0), which also seeds the process-wide generator.
// kdpInitialize restores the defaults, so configuration made before it is lost.
#pragma once

#include <cstdint>

#include "digest/kdc_config_key.h"

extern "C" {

typedef struct kdpInstance* kdpHandle;

typedef void (*kdpLogFunction)(void* user, const char* format, ...);

struct kdpPhotoID {
  char* contentID;
  uint32_t length;  // text length + 1
};

struct kdpDigestScore {
  char* contentID;
  uint32_t length;  // text length + 1
  float score;
};

// Filled by kdpPickupPhoto; the lists stay owned by the picker and valid until its
// next pickup, kdpInitialize, kdpFinalize or kdpDestroyInstance.
struct kdpPickupInfo {
  kdpPhotoID* outputPhotoIDList;
  uint32_t outputPhotoIDListLength;
  kdpDigestScore* outputDigestScoreList;
  uint32_t outputDigestScoreListLength;
};

int kdpCreateInstance(kdpHandle* out);
// Clears *inout before anything else, then releases the picker and the handle.
int kdpDestroyInstance(kdpHandle* inout);
int kdpInitialize(kdpHandle handle);
int kdpFinalize(kdpHandle handle);
int kdpSetConfig(kdpHandle handle, uint32_t key, int32_t value);
int kdpGetConfig(kdpHandle handle, uint32_t key, int32_t* value);
// dateTaken in seconds; rating 0..1000. Also works before the first kdpInitialize.
int kdpAddPhotoMeta(kdpHandle handle, const uint8_t* meta, uint32_t metaBytes, const char* contentID,
                    uint32_t dateTaken, uint32_t width, uint32_t height, uint16_t rating);
// At most count (1..5000) content IDs, best first among the candidates and listed by
// shooting time, and one score per added photo in intake order.
int kdpPickupPhoto(kdpHandle handle, uint32_t count, kdpPickupInfo* out);
int kdpSetErrorLogFunction(kdpHandle handle, kdpLogFunction fn);
int kdpSetDebugLogFunction(kdpHandle handle, kdpLogFunction fn);
int kdpSetLogUserData(kdpHandle handle, void* user);

}  // extern "C"
