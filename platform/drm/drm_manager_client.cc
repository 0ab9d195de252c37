/*
 * Implements the decrypt-session client over container files. openDecryptSession parses a
 * container, checks the key from the rights store and registers a Session under a process-wide id.
 * lseek, read and consumeRights then find that session through the decryptId of the handle,
 * refusing handles owned by another client. All clients share one SharedState whose mutex guards
 * the session table and the failure hooks, while file parsing and rights-store calls run outside
 * it. Destroying a client frees any sessions it still owns.
 */
#include "android/drm_manager_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "container.h"
#include "drm_standin/test_hooks.h"
#include "key_store.h"
#include "platform/alloc.h"

namespace android {
namespace {

using drm_standin::ContainerHeader;

// Owned by the session table once registered. Its destructor wipes the key and closes the
// duplicated descriptor, so deleting it is the only cleanup it needs.
struct Session {
  const DrmManagerClient* owner = nullptr;
  int fd = -1;                // our duplicate of the caller's descriptor
  int64_t payloadStart = 0;   // file offset of payload byte 0
  int64_t plainLength = 0;
  int64_t position = 0;
  std::string contentId;
  uint8_t key[drm_standin::kKeySize] = {};
  uint8_t iv[drm_standin::kIvSize] = {};

  ~Session() {
    OPENSSL_cleanse(key, sizeof key);
    if (fd >= 0) ::close(fd);
  }
};

// The state every client of the process shares, behind one lock.
struct SharedState {
  std::mutex lock;
  std::map<int, Session*> sessions;
  int lastDecryptId = 0;
  long liveClients = 0;
  // A failAt of -1 disarms a hook. A hook that fires resets itself to -1, so it fails exactly one
  // call.
  long lseekCalls = 0, failLseekAt = -1;
  long readCalls = 0, failReadAt = -1;
  // When positive, caps the byte count of every read so that callers meet short reads.
  int shortReadLimit = 0;
  platform::ScopedAllocationFailure* allocationFailure = nullptr;
};

SharedState& Shared() {
  static SharedState* state = new SharedState;  // never destroyed: clients may outlive statics
  return *state;
}

// Counts a call and tells whether the failure switch picks it.
bool HookFires(long* calls, long* failAt) {
  // Worked example: after DrmStandInFailNthRead(2), calls 0 and 1 pass and the third call fails.
  // The counter keeps counting afterwards.
  const long index = (*calls)++;
  if (*failAt >= 0 && index == *failAt) {
    *failAt = -1;
    return true;
  }
  return false;
}

// The session of `handle` when it belongs to `client`; the caller holds the lock.
Session* FindSession(SharedState& state, const DrmManagerClient* client, const sp<DecryptHandle>& handle) {
  if (handle == nullptr) return nullptr;
  auto it = state.sessions.find(handle->decryptId);
  // A known id owned by another client is treated as unknown, so no client can use or close a
  // session of another client.
  if (it == state.sessions.end() || it->second->owner != client) return nullptr;
  return it->second;
}

// Returns true with *got below size when the file ends early; only a read error other than EINTR
// gives false. pread leaves the shared offset of the descriptor untouched, so the position of the
// caller is never moved.
bool PreadAll(int fd, uint8_t* buffer, std::size_t size, int64_t offset, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::pread(fd, buffer + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads and checks a container at [offset, offset + length) of `fd` and finds its key.
bool OpenContainer(int fd, int64_t offset, int64_t length, Session* session, ContainerHeader* header) {
  struct stat info;
  // Only regular files are accepted, and the container must lie inside the file. A length of 0
  // means the container runs to the end of the file.
  if (offset < 0 || length < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (offset > info.st_size) return false;
  const int64_t available = info.st_size - offset;
  if (length == 0) length = available;
  if (length > available) return false;

  uint8_t bytes[drm_standin::kMaxHeaderSize];
  std::size_t got = 0;
  // At most kMaxHeaderSize bytes are read, which covers the largest header. A shorter container is
  // passed with what it has, and the parser reports truncation.
  const std::size_t want = static_cast<std::size_t>(
      std::min<int64_t>(length, static_cast<int64_t>(sizeof bytes)));
  if (!PreadAll(fd, bytes, want, offset, &got)) return false;
  if (drm_standin::ParseContainerHeader(bytes, got, header) != drm_standin::ParseResult::kOk) return false;
  // The payload must fill the rest of the container exactly.
  if (static_cast<uint64_t>(length) != header->payloadOffset + header->plainLength) return false;

  drm_standin::ContentRights rights;
  if (!drm_standin::LoadRights(drm_standin::StoreFolder(), header->contentId, &rights)) return false;
  // The key is copied into the session only when it matches, and the copy held in rights is wiped
  // in both cases.
  const bool matches = drm_standin::KeyMatches(bytes, *header, rights.key);
  if (matches) std::memcpy(session->key, rights.key, sizeof session->key);
  OPENSSL_cleanse(rights.key, sizeof rights.key);
  if (!matches) return false;

  std::memcpy(session->iv, header->iv, sizeof session->iv);
  // Example: a container at file offset 100 with a 79-byte header starts its payload at file
  // offset 179.
  session->payloadStart = offset + static_cast<int64_t>(header->payloadOffset);
  session->plainLength = static_cast<int64_t>(header->plainLength);
  session->contentId = header->contentId;
  return true;
}

}  // namespace

// The nothrow form returns null on failure and the plain form throws bad_alloc. Both draw from
// platform::Malloc, so the allocation hook can also fail the creation of clients.
void* DrmManagerClient::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return platform::Malloc(size);
}

void* DrmManagerClient::operator new(std::size_t size) {
  void* memory = platform::Malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void DrmManagerClient::operator delete(void* memory) noexcept { platform::Free(memory); }

DrmManagerClient::DrmManagerClient() {
  SharedState& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  ++state.liveClients;
}

DrmManagerClient::~DrmManagerClient() {
  SharedState& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto it = state.sessions.begin(); it != state.sessions.end();) {
    if (it->second->owner == this) {
      delete it->second;
      it = state.sessions.erase(it);
    } else {
      ++it;
    }
  }
  --state.liveClients;
}

sp<DecryptHandle> DrmManagerClient::openDecryptSession(int fd, off64_t offset, off64_t length,
                                                       const char* mimeType) {
  if (fd < 0) return nullptr;
  Session* session = platform::New<Session>();
  if (session == nullptr) return nullptr;
  ContainerHeader header;
  // Store and file work happen outside the lock; only the table is shared.
  if (!OpenContainer(fd, offset, length, session, &header) ||
      (mimeType != nullptr && mimeType[0] != '\0' && header.mimeType != mimeType)) {
    delete session;
    return nullptr;
  }
  // The rights state is only reported in handle->status, so content with no use left still opens.
  const int status = drm_standin::AnyUseLeft(drm_standin::StoreFolder(), header.contentId)
                         ? kRightsStatusValid
                         : kRightsStatusExhausted;
  // The session keeps its own close-on-exec duplicate, so the caller may close fd once the open
  // has returned.
  session->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DecryptHandle* handle = session->fd >= 0 ? platform::New<DecryptHandle>() : nullptr;
  if (handle == nullptr) {
    delete session;
    return nullptr;
  }
  // From here the handle is held by sp. The session joins the table only under the lock, after
  // every step that can fail.
  sp<DecryptHandle> result(handle);
  session->owner = this;
  SharedState& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  // Ids run from 1 to INT_MAX and wrap back to 1, skipping any id still in the table.
  do {
    state.lastDecryptId = state.lastDecryptId == std::numeric_limits<int>::max() ? 1 : state.lastDecryptId + 1;
  } while (state.sessions.count(state.lastDecryptId) != 0);
  state.sessions[state.lastDecryptId] = session;
  handle->decryptId = state.lastDecryptId;
  handle->decryptApiType = kDecryptApiContainerBased;
  handle->status = status;
  handle->mimeType.setTo(header.mimeType.c_str());
  return result;
}

status_t DrmManagerClient::closeDecryptSession(const sp<DecryptHandle>& handle) {
  SharedState& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  Session* session = FindSession(state, this, handle);
  if (session == nullptr) return kDrmUnknownSession;
  state.sessions.erase(handle->decryptId);
  delete session;
  return kDrmNoError;
}

off64_t DrmManagerClient::lseek(const sp<DecryptHandle>& handle, off64_t offset, int whence) {
  SharedState& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  // The hook counts every call before the session lookup, including calls with a bad handle.
  if (HookFires(&state.lseekCalls, &state.failLseekAt)) return -1;
  Session* session = FindSession(state, this, handle);
  if (session == nullptr) return -1;
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = session->position; break;
    case SEEK_END: base = session->plainLength; break;
    default: return -1;
  }
  int64_t target = 0;
  // Seeking past the end is allowed, and reads there return 0. A negative or overflowing target
  // gives -1 and keeps the old position.
  if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0) return -1;
  session->position = target;
  return target;
}

ssize_t DrmManagerClient::read(const sp<DecryptHandle>& handle, void* buffer, int numBytes) {
  SharedState& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  if (HookFires(&state.readCalls, &state.failReadAt)) return -1;
  Session* session = FindSession(state, this, handle);
  if (session == nullptr || numBytes < 0 || (buffer == nullptr && numBytes > 0)) return -1;
  // At or past the end, or for zero bytes, returns 0 without touching the file.
  if (session->position >= session->plainLength || numBytes == 0) return 0;
  int64_t count = std::min<int64_t>(numBytes, session->plainLength - session->position);
  if (state.shortReadLimit > 0) count = std::min<int64_t>(count, state.shortReadLimit);

  auto* bytes = static_cast<uint8_t*>(buffer);
  std::size_t got = 0;
  if (!PreadAll(session->fd, bytes, static_cast<std::size_t>(count), session->payloadStart + session->position,
                &got)) {
    return -1;
  }
  if (got == 0) return -1;  // the file lost bytes the header promised
  // The keystream starts at the position of the session, so a read after any seek decrypts
  // correctly.
  if (!drm_standin::CtrTransform(session->key, session->iv, static_cast<uint64_t>(session->position), bytes,
                                 got)) {
    std::memset(bytes, 0, got);  // never hand out ciphertext as content
    return -1;
  }
  // Fewer bytes than asked may come back, and the position advances only by what was actually
  // delivered.
  session->position += static_cast<int64_t>(got);
  return static_cast<ssize_t>(got);
}

status_t DrmManagerClient::consumeRights(const sp<DecryptHandle>& handle, int action, bool reserve) {
  // The id is copied under the lock so that ConsumeUse runs without holding it.
  std::string contentId;
  {
    SharedState& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    Session* session = FindSession(state, this, handle);
    if (session == nullptr) return kConsumeNoSession;
    contentId = session->contentId;
  }
  // The store has its own file lock, which also orders other processes.
  switch (drm_standin::ConsumeUse(drm_standin::StoreFolder(), contentId, action, reserve)) {
    case drm_standin::ConsumeResult::kGranted: return kConsumeGranted;
    case drm_standin::ConsumeResult::kExhausted: return kConsumeExhausted;
    case drm_standin::ConsumeResult::kUnknownAction: return kConsumeUnknownAction;
    // A store error falls through to kConsumeStoreError, as does any result value not listed.
    case drm_standin::ConsumeResult::kStoreError: break;
  }
  return kConsumeStoreError;
}

}  // namespace android

extern "C" {

void DrmStandInFailNthLseek(long n) {
  auto& state = android::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  // Arming a hook resets its call counter, so n counts from the next call, and an n of -1 disarms
  // it.
  state.lseekCalls = 0;
  state.failLseekAt = n;
}

void DrmStandInFailNthRead(long n) {
  auto& state = android::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.readCalls = 0;
  state.failReadAt = n;
}

void DrmStandInSetShortReads(int max_bytes) {
  auto& state = android::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.shortReadLimit = max_bytes > 0 ? max_bytes : 0;
}

void DrmStandInFailNthAllocation(long n) {
  auto& state = android::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  // Deleting the previous scope disarms the allocator before the new index is set. n counts
  // allocations across the whole process, not only the allocations of drm clients.
  delete state.allocationFailure;
  state.allocationFailure = n >= 0 ? new platform::ScopedAllocationFailure(n) : nullptr;
}

void DrmStandInResetHooks(void) {
  DrmStandInFailNthLseek(-1);
  DrmStandInFailNthRead(-1);
  DrmStandInSetShortReads(0);
  DrmStandInFailNthAllocation(-1);
}

long DrmStandInLiveClients(void) {
  auto& state = android::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.liveClients;
}

long DrmStandInOpenSessions(void) {
  auto& state = android::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  return static_cast<long>(state.sessions.size());
}

}  // extern "C"
