// The kdc* entry points: a lock and the creator behind each handle.
#include "digest/kdc_api.h"

#include "digest/digest_creator.h"
#include "foundation/ksm_mutex.h"
#include "platform/alloc.h"

// The object behind a kdcHandle: every entry point except create and destroy reaches the creator
// only through Locked, which holds this lock for the whole call. The creator is owned here and
// deleted in kdcDestroyInstance.
struct kdcInstance {
  ksm_Mutex lock;
  kdc::DigestCreator* creator = nullptr;
};

namespace {

// Runs fn on the handle's creator with the lock held and returns fn's code unchanged. A null
// handle gives 9 and a lock that cannot be taken gives 6, and in both cases fn is never called.
template <class Fn>
int Locked(kdcHandle handle, Fn fn) {
  if (handle == nullptr) return kdc::KDC_NOT_INITIALIZED;
  if (!handle->lock.Lock()) return kdc::KDC_LOCK;
  int rc = fn(*handle->creator);
  handle->lock.Unlock();
  return rc;
}

}  // namespace

extern "C" {

// The lock is created before the creator, so each failure unwinds only what exists. A failed lock
// creation frees just the instance, and a failed creator allocation also destroys the lock. *out
// is written only on success.
int kdcCreateInstance(kdcHandle* out) {
  if (out == nullptr) return kdc::KDC_NULL;
  kdcInstance* instance = platform::New<kdcInstance>();
  if (instance == nullptr) return kdc::KDC_NO_MEMORY;
  if (!instance->lock.Create()) {
    delete instance;
    return kdc::KDC_LOCK;
  }
  instance->creator = platform::New<kdc::DigestCreator>();
  if (instance->creator == nullptr) {
    instance->lock.Destroy();
    delete instance;
    return kdc::KDC_NO_MEMORY;
  }
  *out = instance;
  return kdc::KDC_OK;
}

int kdcDestroyInstance(kdcHandle* inout) {
  if (inout == nullptr || *inout == nullptr) return kdc::KDC_NULL;
  kdcInstance* instance = *inout;
  *inout = nullptr;  // cleared before the lock is taken, so a failed lock still forgets it
  // A lock that cannot be taken returns 6 with the caller's handle already cleared and nothing
  // released.
  if (!instance->lock.Lock()) return kdc::KDC_LOCK;
  delete instance->creator;
  instance->creator = nullptr;
  instance->lock.Unlock();
  instance->lock.Destroy();
  delete instance;
  return kdc::KDC_OK;
}

int kdcInitialize(kdcHandle h) {
  return Locked(h, [](kdc::DigestCreator& c) { return c.Initialize(); });
}

int kdcFinalize(kdcHandle h) {
  return Locked(h, [](kdc::DigestCreator& c) { return c.Finalize(); });
}

int kdcSetConfig(kdcHandle h, kdcConfigKey key, int value) {
  return Locked(h, [&](kdc::DigestCreator& c) { return c.SetConfig(key, value); });
}

int kdcGetConfig(kdcHandle h, kdcConfigKey key, int* value) {
  return Locked(h, [&](kdc::DigestCreator& c) { return c.GetConfig(key, value); });
}

int kdcAddVideoMeta(kdcHandle h, const char* metaPath, const char* videoPath, uint32_t dateTakenSec) {
  return Locked(h, [&](kdc::DigestCreator& c) { return c.AddVideoMeta(metaPath, videoPath, dateTakenSec); });
}

int kdcAddVideoMetaFromMemory(kdcHandle h, const uint8_t* meta, uint32_t size, const char* videoPath,
                              uint32_t dateTakenSec) {
  return Locked(h,
                [&](kdc::DigestCreator& c) { return c.AddVideoMetaFromMemory(meta, size, videoPath, dateTakenSec); });
}

int kdcCreateDigest(kdcHandle h, kdcOutputXML* out) {
  return Locked(h, [&](kdc::DigestCreator& c) { return c.CreateDigest(out); });
}

int kdcSetErrorLogFunction(kdcHandle h, kdcLogFunction fn) {
  // The three log set-ups always return 0 from the creator's side. A null handle still returns 9
  // and a failed lock 6 through Locked.
  return Locked(h, [&](kdc::DigestCreator& c) {
    c.SetErrorLogFunction(fn);
    return 0;
  });
}

int kdcSetDebugLogFunction(kdcHandle h, kdcLogFunction fn) {
  return Locked(h, [&](kdc::DigestCreator& c) {
    c.SetDebugLogFunction(fn);
    return 0;
  });
}

int kdcSetLogUserData(kdcHandle h, void* user) {
  return Locked(h, [&](kdc::DigestCreator& c) {
    c.SetLogUserData(user);
    return 0;
  });
}

}  // extern "C"
