// The engine framework behind the Corla* functions: the abstract engine CorlaAlgo
// with its public-call pattern (initialised check, lock, argument check, forward to
// the algorithm, error log), the error log CorlaDebug and the progress observers.
#pragma once

#include <cstdint>

#include "corla2/corla.h"
#include "corla2/corla_cluster.h"
#include "foundation/ksm_containers.h"
#include "foundation/ksm_mutex.h"
#include "platform/alloc.h"

namespace corla {

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kNullArgument = 2;
constexpr int32_t kBadArgument = 3;
constexpr int32_t kNoMemory = 4;
constexpr int32_t kLockFailed = 6;
constexpr int32_t kNotReady = 7;
constexpr int32_t kNotInitialized = 9;
constexpr int32_t kBadState = 12;
constexpr int32_t kNotSupported = 13;
constexpr int32_t kCancelled = 15;
constexpr int32_t kNothingToDo = 16;

constexpr const char* kFrameworkVersion = "2.2.11210.11200";

// The file name part of a source path, for error records.
constexpr const char* SourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

}  // namespace corla

class CorlaProgressObserver {
 public:
  virtual ~CorlaProgressObserver() {}
  // Nonzero to continue, 0 to cancel.
  virtual int UpdateProgress(float progress) = 0;
};

// Forwards progress to a caller's C callback.
class CorlaProgressObserverForCInterface : public CorlaProgressObserver {
 public:
  int UpdateProgress(float progress) override {
    if (callback == nullptr) return 1;
    return callback(progress, userData) != 0 ? 1 : 0;
  }
  CorlaProgressFn callback = nullptr;
  void* userData = nullptr;
};

// The error log: at most 20 records, oldest first; records own their strings.
class CorlaDebug {
 public:
  static constexpr uint32_t kMaxRecords = 20;
  CorlaDebug() = default;
  ~CorlaDebug();
  CorlaDebug(const CorlaDebug&) = delete;
  CorlaDebug& operator=(const CorlaDebug&) = delete;

  // Keeps a copy of file and message; drops the entry when memory runs out.
  void ErrorOut(const char* file, uint32_t line, const char* message);
  void DebugOut(const char*, uint32_t, const char*) {}
  void LogOut(const char*, uint32_t, const char*) {}
  const CorlaErrorRecord* GetLastError() const;
  uint32_t Count() const { return count_; }

 private:
  static void DeleteRecord(CorlaErrorRecord* record);
  ksmlist<CorlaErrorRecord*> records_;
  uint32_t count_ = 0;
};

// The serialised header of local data (52 bytes in the blob).
struct CorlaSerializedHeader {
  uint8_t byteOrderFlag;  // 1 little-endian writer, 0 big-endian
  uint8_t mode;           // 1 time-event data
  uint32_t totalSize;     // in this machine's byte order
  char libraryName[12];
  char libraryVersion[16];
  char frameworkVersion[16];
};

class CorlaAlgo {
 public:
  CorlaAlgo();
  virtual ~CorlaAlgo();
  CorlaAlgo(const CorlaAlgo&) = delete;
  CorlaAlgo& operator=(const CorlaAlgo&) = delete;

  const CorlaLibInfo* GetLibInfo();
  int32_t Initialize();
  int32_t Finalize();
  int32_t SetParam(const void* param);
  void* GetParam();
  int32_t PrepareInsert(uint32_t count);
  int32_t InsertContent(const _CorlaContent* content, CorlaProgressObserver* observer);
  int32_t DoClustering(CorlaProgressObserver* observer);
  int32_t RemoveContent(const uint32_t& contentId);
  int32_t RemoveAllContents();
  _CorlaCluster* GetClusterData();
  const CorlaErrorRecord* GetLastError();
  uint32_t GetLocalDataSize();
  int32_t SerializeLocalData(uint8_t* buffer, uint32_t size);
  int32_t ParseLocalData(const uint8_t* buffer, uint32_t size);

  bool IsInitialized() const { return initialized_ != 0; }

 protected:
  virtual void setLibInfo() = 0;
  virtual int32_t initialize() = 0;
  virtual int32_t finalize() = 0;
  virtual int32_t setParam(const void* param) = 0;
  virtual void* getParam() = 0;
  virtual int32_t insertContent(const _CorlaContent* content, CorlaProgressObserver* observer) = 0;
  virtual int32_t doClustering(CorlaProgressObserver* observer) = 0;
  virtual int32_t prepareInsert(uint32_t count);
  virtual int32_t removeContent(const uint32_t& contentId);
  virtual int32_t removeAllContents();
  virtual _CorlaCluster* getClusterData();
  virtual uint32_t getLocalDataSize();
  virtual int32_t serializeLocalData(uint8_t* buffer, uint32_t size);
  virtual int32_t parseLocalData(const uint8_t* buffer, uint32_t size);

  static constexpr uint32_t kHeaderSize = 52;
  uint32_t getHeaderSize() const { return kHeaderSize; }
  // Writes the 52-byte header (total size from getLocalDataSize()); 52, or 0 on failure.
  uint32_t serializeHeader(uint8_t* buffer, uint32_t size, uint8_t mode);
  // Reads the header; 52, or 0 when the buffer is short or the stored size exceeds it.
  uint32_t parseHeader(const uint8_t* buffer, uint32_t size, CorlaSerializedHeader* header);

  // Records a failure in the error log (dropped when there is no log).
  void ErrorOut(const char* file, uint32_t line, const char* message);

  uint32_t initialized_;
  CorlaLibInfo lib_info_;
  _CorlaCluster* cluster_root_;
  CorlaDebug* debug_;
  ksm_Mutex m_mutex;

 private:
  template <class T, class Body>
  T RunLocked(T not_ready, T lock_failed, Body body);
  template <class Body>
  int32_t RunLockedCode(Body body);
  int32_t Checked(int32_t rc, const char* failure);

  bool mutex_exists_;
};

#define CORLA_ERROR(message) ErrorOut(corla::SourceName(__FILE__), __LINE__, message)

// What a caller holds: the engine and the observer that carries its callback.
struct CorlaHandle {
  CorlaAlgo* engine;
  CorlaProgressObserverForCInterface observer;
};

namespace corla {
// A handle owning a new engine of the given kind; null when either allocation fails.
CorlaHandle* NewHandle(CorlaAlgo* engine);
template <class Engine>
CorlaHandle* CreateHandle() {
  return NewHandle(platform::New<Engine>());
}
// Ends a handle and its engine; an initialised engine is finalised first, so nothing it
// holds (its lock included) is lost track of. *handle becomes null.
void DisposeHandle(CorlaHandle** handle);
}  // namespace corla
