// DRM framework client of this host: a stand-in for the device's client that serves
// protected content from our own container format (container.h) with keys and
// counted rights from a local store (key_store.h).
//
// The store's folder is a setting: the environment variable DRM_STANDIN_STORE,
// read at every call that needs it. No key is built in and none is ever logged.
//
// All clients of a process share one table of decrypt sessions behind one lock, so
// streams on different threads are safe; one session is used by one thread at a time.
// A session reads through its own duplicate of the caller's descriptor, so it never
// depends on that descriptor's offset or lifetime.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "android/sorted_vector.h"
#include "android/string8.h"
#include "android/strong_pointer.h"

namespace android {

typedef int32_t status_t;

// The decrypt API type of every session this client opens: a whole-file container.
constexpr int kDecryptApiContainerBased = 1;

// Status of a decrypt handle when its session opened.
constexpr int kRightsStatusValid = 0;      // some action still has uses left
constexpr int kRightsStatusExhausted = 1;  // every granted use is spent (or none granted)

// Results of consumeRights.
constexpr status_t kConsumeGranted = 0;        // one use counted (or, reserving, one is left)
constexpr status_t kConsumeExhausted = 1;      // the action's grant is spent
constexpr status_t kConsumeUnknownAction = 2;  // the content has no grant for this action
constexpr status_t kConsumeStoreError = 3;     // the store cannot be read or the use recorded
constexpr status_t kConsumeNoSession = 4;      // the handle names no session of this client

// Results of closeDecryptSession.
constexpr status_t kDrmNoError = 0;
constexpr status_t kDrmUnknownSession = -2000;

struct DecryptInfo {
  int decryptBufferLength = 0;
};

struct CopyControlEntry {
  int key = 0;
  int value = 0;
  bool operator<(const CopyControlEntry& other) const { return key < other.key; }
};

struct ExtendedDataEntry {
  String8 key;
  String8 value;
  bool operator<(const ExtendedDataEntry& other) const { return key < other.key; }
};

// Describes one decrypt session; the client finds the session by decryptId.
class DecryptHandle : public RefBase {
 public:
  DecryptHandle() = default;

  int decryptId = -1;
  String8 mimeType;
  int decryptApiType = -1;
  int status = -1;
  DecryptInfo* decryptInfo = nullptr;
  SortedVector<CopyControlEntry> copyControlVector;
  SortedVector<ExtendedDataEntry> extendedData;

 protected:
  ~DecryptHandle() override { delete decryptInfo; }
};

class DrmManagerClient {
 public:
  DrmManagerClient();
  // Closes every session this client still has open.
  ~DrmManagerClient();
  DrmManagerClient(const DrmManagerClient&) = delete;
  DrmManagerClient& operator=(const DrmManagerClient&) = delete;

  // Clients are allocated through the host's checked allocator, so that a test can
  // make creation fail; the non-throwing form returns null then.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

  // Opens the container that `fd` holds from `offset` for `length` bytes (0: to the
  // end of the file). A non-empty `mimeType` must match the container's. Null when the
  // file is not a container, its key is not in the store or does not match, or the
  // session cannot be made.
  sp<DecryptHandle> openDecryptSession(int fd, off64_t offset, off64_t length, const char* mimeType);
  status_t closeDecryptSession(const sp<DecryptHandle>& handle);

  // Moves the decrypted-content position (whence 0 start, 1 current, 2 end); the new
  // position, or -1 for a bad origin, a negative result or an unknown session.
  // Positions past the end are allowed; reads there return 0.
  off64_t lseek(const sp<DecryptHandle>& handle, off64_t offset, int whence);
  // Reads up to numBytes decrypted bytes at the position and advances it: the count
  // read, 0 at the end, -1 on failure.
  ssize_t read(const sp<DecryptHandle>& handle, void* buffer, int numBytes);
  // Counts one use of `action` against the content's grant and records it in the store
  // (reserve: only tells whether a use is left). One of the kConsume* results.
  status_t consumeRights(const sp<DecryptHandle>& handle, int action, bool reserve);
};

}  // namespace android
