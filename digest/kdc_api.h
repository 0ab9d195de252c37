// The video digest creator's function API (kdc*): turns one kvmf analysis file per
// video into two XML texts, a storyboard (which seconds of which clips to join, with
// captions, transitions and volume) and a digest score (a score for every second).
//
// Create a handle, initialise, configure, add the videos' analysis files (by path or
// as a buffer the caller keeps alive until the digest is made), create the digest,
// finalise, destroy. Every call on a handle is serialised by the handle's lock;
// different handles are independent.
//
// Results: 0 success; 1 an analysis file that cannot be opened, lacks a box a digest
// needs or holds a box of the wrong kind, or a failed load step; 2 null argument or
// handle pointer; 3 invalid key or value, empty path or buffer, no videos to digest;
// 4 allocation failure (also a video length no frame list can hold); 6 the handle's
// lock could not be taken; 9 null handle, or not initialised (before kdcInitialize,
// after kdcFinalize); 12 a video's sound or face intervals that cannot be read; 16 a
// video shorter than one second; other codes are the kvmf reader's (kvmf_types.h).
//
// Configuration keys (signed 32-bit values, kdc_config_key.h): total duration in ms
// 1000..1800000 (120000); digest mode 0..4 (0); cut start margin in ms 1000..30000
// (2000); cut-all-use 0..1 (0); recording-date order 0..1 (1); minimum cut lengths in
// ms 1000..30000 (speech 5000, laughter 6000, cheering 8000, applause 7000, music 4000,
// landscape 3000, face 5000); score weights 0..10000 (audio 5000, landscape 5000, face
// 4000, image 1000, every audio label 5000); random seed 0..255, write-only, which also
// seeds the process-wide generator. kdcInitialize restores the defaults.
#pragma once

#include <cstdint>

#include "digest/kdc_config_key.h"

extern "C" {

typedef struct kdcInstance* kdcHandle;

typedef void (*kdcLogFunction)(void* user, const char* format, ...);

// Filled by kdcCreateDigest. The texts are NUL-terminated; the byte counts include
// the NUL. They stay owned by the creator and valid until its next kdcCreateDigest,
// kdcInitialize, kdcFinalize or kdcDestroyInstance.
struct kdcOutputXML {
  char* pStoryboardXML;
  int storyboardBytes;
  char* pDigestScoreXML;
  int digestScoreBytes;
};

int kdcCreateInstance(kdcHandle* out);
// Clears *inout before anything else, then releases the creator and the handle.
int kdcDestroyInstance(kdcHandle* inout);
int kdcInitialize(kdcHandle handle);
int kdcFinalize(kdcHandle handle);
int kdcSetConfig(kdcHandle handle, kdcConfigKey key, int value);
int kdcGetConfig(kdcHandle handle, kdcConfigKey key, int* value);
// videoPath is the clip's content ID as the storyboard names it; dateTakenSec its
// recording time in seconds since the epoch.
int kdcAddVideoMeta(kdcHandle handle, const char* metaPath, const char* videoPath, uint32_t dateTakenSec);
// The buffer is borrowed: it must stay valid and unchanged until kdcCreateDigest.
int kdcAddVideoMetaFromMemory(kdcHandle handle, const uint8_t* meta, uint32_t size, const char* videoPath,
                              uint32_t dateTakenSec);
int kdcCreateDigest(kdcHandle handle, kdcOutputXML* out);
// The three log set-ups return 0 whatever happens; before kdcInitialize they install
// nothing.
int kdcSetErrorLogFunction(kdcHandle handle, kdcLogFunction fn);
int kdcSetDebugLogFunction(kdcHandle handle, kdcLogFunction fn);
int kdcSetLogUserData(kdcHandle handle, void* user);

}  // extern "C"
