/*
 * Implements the engine framework: an error log of at most 20 records, the CorlaAlgo base whose
 * public methods wrap the algorithm's protected hooks, the 52-byte local-data header, and handle
 * creation and disposal. Initialize creates the mutex once, installs a fresh log and runs
 * initialize(). The other locked calls go through RunLocked, which checks initialized_, takes
 * m_mutex, runs its body and unlocks. Hook failures are logged through CORLA_ERROR into debug_.
 * Finalize runs finalize(), then releases the cluster tree, the log and the mutex; locked calls
 * made outside that span return 9, null or 0.
 */
#include "corla2/corla_algo.h"

#include <cstring>

#include "corla2/cluster_tree.h"
#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

namespace {

// A null text is stored as an empty string, so a record holds a string unless allocation fails,
// which returns null.
char* CopyText(const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(platform::Malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// 1 on a little-endian machine, where the low byte of 1 comes first, else 0, matching the header's
// flag.
uint8_t MachineByteOrderFlag() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? 1 : 0;
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t SwapBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Offsets of the local-data header.
constexpr uint32_t kFlagOffset = 0;
// The fields abut: 8 + 12 = 20, 20 + 16 = 36 and 36 + 16 = 52, the header size.
constexpr uint32_t kModeOffset = 1;
constexpr uint32_t kSizeOffset = 4;
constexpr uint32_t kNameOffset = 8;
constexpr uint32_t kNameSize = 12;
constexpr uint32_t kVersionOffset = 20;
constexpr uint32_t kVersionSize = 16;
constexpr uint32_t kFrameworkOffset = 36;
constexpr uint32_t kFrameworkSize = 16;

}  // namespace

// ---------------------------------------------------------------- error log

CorlaDebug::~CorlaDebug() {
  for (auto it = records_.begin(); it != records_.end(); ++it) DeleteRecord(*it);
}

void CorlaDebug::DeleteRecord(CorlaErrorRecord* record) {
  if (record == nullptr) return;
  platform::Free(record->file);
  platform::Free(record->message);
  platform::Free(record);
}

void CorlaDebug::ErrorOut(const char* file, uint32_t line, const char* message) {
  char* file_copy = CopyText(file);
  char* message_copy = CopyText(message);
  CorlaErrorRecord* record = static_cast<CorlaErrorRecord*>(platform::Malloc(sizeof(CorlaErrorRecord)));
  if (file_copy == nullptr || message_copy == nullptr || record == nullptr) {
    platform::Free(file_copy);
    platform::Free(message_copy);
    platform::Free(record);
    return;
  }
  record->file = file_copy;
  record->line = line;
  record->message = message_copy;
  // The new record links to the current newest, so following previous walks from newest to oldest.
  record->previous = records_.Empty() ? nullptr : *(--records_.end());
  auto inserted = records_.Insert(records_.end(), record);
  // An insertion that returns end() counts as failure and the record is dropped.
  if (inserted == records_.end()) {
    DeleteRecord(record);
    return;
  }
  ++count_;
  // Past 20 records the oldest goes, and the new oldest's previous link is cleared so it does not
  // point at freed memory.
  while (count_ > kMaxRecords) {
    DeleteRecord(*records_.begin());
    records_.Remove(records_.begin());
    --count_;
    (*records_.begin())->previous = nullptr;
  }
}

const CorlaErrorRecord* CorlaDebug::GetLastError() const {
  // const_cast only to obtain iterators; no record is changed.
  auto& records = const_cast<ksmlist<CorlaErrorRecord*>&>(records_);
  if (records.Empty()) return nullptr;
  return *(--records.end());
}

// ---------------------------------------------------------------- engine base

CorlaAlgo::CorlaAlgo()
    : initialized_(0),
      lib_info_{nullptr, nullptr, nullptr},
      cluster_root_(nullptr),
      debug_(nullptr),
      mutex_exists_(false) {}

CorlaAlgo::~CorlaAlgo() {
  CorlaClusterUtilDisposeClusterRecursive(&cluster_root_);
  delete debug_;
  debug_ = nullptr;
}

void CorlaAlgo::ErrorOut(const char* file, uint32_t line, const char* message) {
  if (debug_ != nullptr) debug_->ErrorOut(file, line, message);
}

const CorlaLibInfo* CorlaAlgo::GetLibInfo() {
  // The framework version is fixed here; setLibInfo() is left to fill the rest on each call.
  lib_info_.frameworkVersion = corla::kFrameworkVersion;
  setLibInfo();
  return &lib_info_;
}

int32_t CorlaAlgo::Initialize() {
  const bool was_initialized = IsInitialized();
  // A held mutex is never destroyed here: an initialised engine keeps its lock, so a
  // call running on another thread cannot be left holding a freed mutex.
  if (!mutex_exists_) {
    // No log exists yet here, so this record is dropped.
    if (!m_mutex.Create()) {
      CORLA_ERROR("m_mutex.Create() failed\n");
      return corla::kNotReady;
    }
    mutex_exists_ = true;
  }
  if (!m_mutex.Lock()) {
    CORLA_ERROR("m_mutex.Lock() failed\n");
    return corla::kLockFailed;
  }
  GetLibInfo();
  CorlaDebug* log = platform::New<CorlaDebug>();
  if (log == nullptr) {
    m_mutex.Unlock();
    // Only an engine that was not yet initialised gives up its mutex, so the next Initialize
    // creates it again.
    if (!was_initialized) {
      m_mutex.Destroy();
      mutex_exists_ = false;
    }
    return corla::kNoMemory;
  }
  // Re-initialising replaces the old log, and with it all earlier records.
  delete debug_;
  debug_ = log;
  int32_t rc = initialize();
  if (rc != corla::kOk) {
    CORLA_ERROR("initialize() failed\n");
    // A failed first initialisation undoes everything; a failed re-initialisation keeps the engine
    // initialised with the new log, which holds this failure.
    if (!was_initialized) {
      delete debug_;
      debug_ = nullptr;
      m_mutex.Unlock();
      m_mutex.Destroy();
      mutex_exists_ = false;
    } else {
      m_mutex.Unlock();
    }
    return rc;
  }
  initialized_ = 1;
  m_mutex.Unlock();
  return corla::kOk;
}

int32_t CorlaAlgo::Finalize() {
  if (!IsInitialized()) return corla::kNotInitialized;
  if (!m_mutex.Lock()) {
    CORLA_ERROR("m_mutex.Lock() failed\n");
    return corla::kLockFailed;
  }
  // Cleared first, under the lock, so calls that check afterwards return 9.
  initialized_ = 0;
  int32_t rc = finalize();
  if (rc != corla::kOk) CORLA_ERROR("finalize() failed.\n");
  // The tree, the log and the mutex are released whatever finalize() returns; its code is passed
  // back.
  CorlaClusterUtilDisposeClusterRecursive(&cluster_root_);
  delete debug_;
  debug_ = nullptr;
  m_mutex.Unlock();
  m_mutex.Destroy();
  mutex_exists_ = false;
  return rc;
}

// The common frame of the locked public calls: `not_ready` when the engine is not
// initialised, `lock_failed` when the lock cannot be taken, else body() under the lock.
template <class T, class Body>
T CorlaAlgo::RunLocked(T not_ready, T lock_failed, Body body) {
  // Not-initialised and lock failures return the caller's chosen values: 9 and 6 for result codes,
  // null or 0 for the others.
  if (!IsInitialized()) return not_ready;
  if (!m_mutex.Lock()) {
    CORLA_ERROR("m_mutex.Lock() failed\n");
    return lock_failed;
  }
  // The body's result is taken before unlocking, so it is computed entirely under the lock.
  T result = body();
  m_mutex.Unlock();
  return result;
}

// The locked frame of the calls that return a result code.
template <class Body>
int32_t CorlaAlgo::RunLockedCode(Body body) {
  return RunLocked<int32_t>(corla::kNotInitialized, corla::kLockFailed, body);
}

// Logs `failure` when an engine step did not succeed; passes the code on.
int32_t CorlaAlgo::Checked(int32_t rc, const char* failure) {
  if (rc != corla::kOk) CORLA_ERROR(failure);
  return rc;
}

int32_t CorlaAlgo::SetParam(const void* param) {
  return RunLockedCode([&] {
    if (param == nullptr) {
      CORLA_ERROR("SetParam() failed. (pParam == NULL)\n");
      return corla::kBadArgument;
    }
    return Checked(setParam(param), "setParam() failed.\n");
  });
}

void* CorlaAlgo::GetParam() {
  return RunLocked<void*>(nullptr, nullptr, [&] { return getParam(); });
}

int32_t CorlaAlgo::PrepareInsert(uint32_t count) {
  return RunLockedCode([&] { return Checked(prepareInsert(count), "prepareInsert() failed.\n"); });
}

int32_t CorlaAlgo::InsertContent(const _CorlaContent* content, CorlaProgressObserver* observer) {
  return RunLockedCode([&] {
    // The observer sees 0 before and 1 after the step, even when it fails; cancellation is left to
    // the hook, which gets the observer.
    if (observer != nullptr) observer->UpdateProgress(0.0f);
    int32_t rc;
    if (content == nullptr) {
      CORLA_ERROR("InsertContent() failed. (pContent == NULL)\n");
      rc = corla::kBadArgument;
    } else {
      rc = Checked(insertContent(content, observer), "insertContent() failed.\n");
    }
    if (observer != nullptr) observer->UpdateProgress(1.0f);
    return rc;
  });
}

int32_t CorlaAlgo::DoClustering(CorlaProgressObserver* observer) {
  return RunLockedCode([&] {
    if (observer != nullptr) observer->UpdateProgress(0.0f);
    int32_t rc = Checked(doClustering(observer), "doClustering() failed.\n");
    if (observer != nullptr) observer->UpdateProgress(1.0f);
    return rc;
  });
}

int32_t CorlaAlgo::RemoveContent(const uint32_t& contentId) {
  return RunLockedCode([&] { return Checked(removeContent(contentId), "removeContent() failed.\n"); });
}

int32_t CorlaAlgo::RemoveAllContents() {
  return RunLockedCode([&] { return Checked(removeAllContents(), "removeAllContents() failed.\n"); });
}

_CorlaCluster* CorlaAlgo::GetClusterData() {
  return RunLocked<_CorlaCluster*>(nullptr, nullptr, [&] {
    _CorlaCluster* root = getClusterData();
    // A null tree is logged as a failure, but the caller sees only null, the same as for an
    // uninitialised engine.
    if (root == nullptr) CORLA_ERROR("getClusterData() failed.\n");
    return root;
  });
}

const CorlaErrorRecord* CorlaAlgo::GetLastError() {
  // Runs without taking the lock.
  if (!IsInitialized() || debug_ == nullptr) return nullptr;
  return debug_->GetLastError();
}

uint32_t CorlaAlgo::GetLocalDataSize() {
  return RunLocked<uint32_t>(0, 0, [&] {
    uint32_t size = getLocalDataSize();
    // 0 is this call's failure value, so an empty size is logged.
    if (size == 0) CORLA_ERROR("getLocalDataSize() failed. \n");
    return size;
  });
}

int32_t CorlaAlgo::SerializeLocalData(uint8_t* buffer, uint32_t size) {
  return RunLockedCode([&] {
    if (buffer == nullptr || size == 0) {
      CORLA_ERROR("SerializeLocalData() failed. (pBuf == NULL or size == 0)\n");
      return corla::kBadArgument;
    }
    return Checked(serializeLocalData(buffer, size), "serializeLocalData() failed.\n");
  });
}

int32_t CorlaAlgo::ParseLocalData(const uint8_t* buffer, uint32_t size) {
  return RunLockedCode([&] {
    if (buffer == nullptr || size == 0) {
      CORLA_ERROR("ParseLocalData() failed. (pBuf == NULL or size == 0)\n");
      return corla::kBadArgument;
    }
    return Checked(parseLocalData(buffer, size), "parseLocalData() failed.\n");
  });
}

// Defaults for algorithms without these steps: 13 for the content steps, the base's own
// cluster_root_ for the tree, 0 for the size and 12 for the local-data calls.
int32_t CorlaAlgo::prepareInsert(uint32_t) { return corla::kNotSupported; }
int32_t CorlaAlgo::removeContent(const uint32_t&) { return corla::kNotSupported; }
int32_t CorlaAlgo::removeAllContents() { return corla::kNotSupported; }
_CorlaCluster* CorlaAlgo::getClusterData() { return cluster_root_; }
uint32_t CorlaAlgo::getLocalDataSize() { return 0; }
int32_t CorlaAlgo::serializeLocalData(uint8_t*, uint32_t) { return corla::kBadState; }
int32_t CorlaAlgo::parseLocalData(const uint8_t*, uint32_t) { return corla::kBadState; }

// ---------------------------------------------------------------- local-data header
//
// Layout (every multi-byte field in the writer's byte order, named by byte 0):
//   0 byte-order flag (1 little-endian, 0 big-endian)   1 mode   2..3 zero
//   4 total blob size (u32)   8 library name (12)   20 library version (16)
//   36 framework version (16); strings NUL-padded, without terminator when full.

uint32_t CorlaAlgo::serializeHeader(uint8_t* buffer, uint32_t size, uint8_t mode) {
  if (buffer == nullptr || size < kHeaderSize) {
    CORLA_ERROR("invaild buffer size\n");
    return 0;
  }
  // Uses the size hook directly, without the locked wrapper.
  uint32_t total = getLocalDataSize();
  // Zeroing first gives bytes 2 and 3 and the string padding.
  std::memset(buffer, 0, kHeaderSize);
  buffer[kFlagOffset] = MachineByteOrderFlag();
  buffer[kModeOffset] = mode;
  // Stored in this machine's byte order; the flag in byte 0 lets a reader of the other order swap
  // it.
  std::memcpy(buffer + kSizeOffset, &total, sizeof(total));
  GetLibInfo();
  const struct {
    const char* text;
    uint32_t offset;
    uint32_t room;
  } fields[] = {{lib_info_.libraryName, kNameOffset, kNameSize},
                {lib_info_.libraryVersion, kVersionOffset, kVersionSize},
                {lib_info_.frameworkVersion, kFrameworkOffset, kFrameworkSize}};
  for (const auto& f : fields) {
    const char* text = f.text != nullptr ? f.text : "";
    // Copies without a terminator; a nonzero memcpy_s result fails the whole header.
    if (memcpy_s(buffer + f.offset, f.room, text, static_cast<unsigned>(std::strlen(text))) != 0) {
      CORLA_ERROR("memcpy_s() failed\n");
      return 0;
    }
  }
  return kHeaderSize;
}

uint32_t CorlaAlgo::parseHeader(const uint8_t* buffer, uint32_t size, CorlaSerializedHeader* header) {
  if (buffer == nullptr || header == nullptr || size < kHeaderSize) {
    CORLA_ERROR("invalid buffer size\n");
    return 0;
  }
  CorlaSerializedHeader h;
  std::memset(&h, 0, sizeof(h));
  h.byteOrderFlag = buffer[kFlagOffset];
  h.mode = buffer[kModeOffset];
  uint32_t stored;
  std::memcpy(&stored, buffer + kSizeOffset, sizeof(stored));
  // A little-endian writer's size 300 is stored as 2C 01 00 00; a big-endian reader loads
  // 0x2C010000 and swaps it back to 300.
  h.totalSize = h.byteOrderFlag == MachineByteOrderFlag() ? stored : SwapBytes32(stored);
  // A blob claiming more bytes than were given is refused.
  if (h.totalSize > size) {
    CORLA_ERROR("invalid buffer size\n");
    return 0;
  }
  // The strings are copied as stored and lack a terminator when they fill their field; the mode is
  // not checked here, and *header is written only after every check passed.
  std::memcpy(h.libraryName, buffer + kNameOffset, kNameSize);
  std::memcpy(h.libraryVersion, buffer + kVersionOffset, kVersionSize);
  std::memcpy(h.frameworkVersion, buffer + kFrameworkOffset, kFrameworkSize);
  *header = h;
  return kHeaderSize;
}

namespace corla {

CorlaHandle* NewHandle(CorlaAlgo* engine) {
  // The handle owns engine from here on: the engine is deleted when the handle cannot be
  // allocated.
  CorlaHandle* handle = engine != nullptr ? platform::New<CorlaHandle>() : nullptr;
  if (handle == nullptr) {
    delete engine;
    return nullptr;
  }
  handle->engine = engine;
  return handle;
}

void DisposeHandle(CorlaHandle** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  CorlaAlgo* engine = (*handle)->engine;
  // Finalises first: disposing an engine the caller never finalised must not leave
  // its contents, result and mutex behind.
  if (engine != nullptr && engine->IsInitialized()) engine->Finalize();
  // Finalize's result is ignored; the engine and handle are deleted regardless.
  delete engine;
  delete *handle;
  *handle = nullptr;
}

}  // namespace corla
