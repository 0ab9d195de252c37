// The native side of the digest app's Java objects. Each DigestCreator and
// DigestPhotoPicker owns one holder; the Java long is the holder's whole address and
// 0 means no holder. A holder keeps the Java log object (a global reference), the text
// of the last message it formatted, a Wrap (the API's functions and the instance the
// Java object drives) and byte copies the API reads after the call that handed them in.
//
// The natives trust a non-zero handle: the Java class is the only caller.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/alloc.h"

#include "digest/kdc_api.h"
#include "digest/kdp_api.h"

namespace kdc {

// The photo picker's functions and the picker instance (null until initialised).
// Every slot holds the library's own function; a native that finds a slot empty
// returns 7.
struct DigestPhotoPicker_Wrap {
  // The path names where the library lives on the device; nothing is loaded from it.
  explicit DigestPhotoPicker_Wrap(const char* libraryPath);

  int (*CreateInstance)(kdpHandle*);
  int (*DestroyInstance)(kdpHandle*);
  int (*Initialize)(kdpHandle);
  int (*Finalize)(kdpHandle);
  int (*SetConfig)(kdpHandle, uint32_t, int32_t);
  int (*GetConfig)(kdpHandle, uint32_t, int32_t*);
  int (*AddPhotoMeta)(kdpHandle, const uint8_t*, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint16_t);
  int (*PickupPhoto)(kdpHandle, uint32_t, kdpPickupInfo*);
  int (*SetErrorLogFunction)(kdpHandle, kdpLogFunction);
  int (*SetDebugLogFunction)(kdpHandle, kdpLogFunction);
  int (*SetLogUserData)(kdpHandle, void*);
  kdpHandle instance;
};

// The video digest creator's functions and the creator instance (null until
// initialised), likewise.
struct DigestCreator_Wrap {
  explicit DigestCreator_Wrap(const char* libraryPath);

  int (*CreateInstance)(kdcHandle*);
  int (*DestroyInstance)(kdcHandle*);
  int (*Initialize)(kdcHandle);
  int (*Finalize)(kdcHandle);
  int (*SetConfig)(kdcHandle, kdcConfigKey, int);
  int (*GetConfig)(kdcHandle, kdcConfigKey, int*);
  int (*AddVideoMeta)(kdcHandle, const char*, const char*, uint32_t);
  int (*AddVideoMetaFromMemory)(kdcHandle, const uint8_t*, uint32_t, const char*, uint32_t);
  int (*CreateDigest)(kdcHandle, kdcOutputXML*);
  int (*SetErrorLogFunction)(kdcHandle, kdcLogFunction);
  int (*SetDebugLogFunction)(kdcHandle, kdcLogFunction);
  int (*SetLogUserData)(kdcHandle, void*);
  kdcHandle instance;
};

}  // namespace kdc

// Where the library sits on the device (the Wraps ignore it).
extern const char kReelsmithLibraryDirectory[];

// What the log bridge needs of a holder: the message buffer and the log object.
class JLogHolder {
 public:
  JLogHolder();
  // The log object's reference is dropped by the natives (they hold the JNIEnv).
  virtual ~JLogHolder() = default;

  // Replaces the log object by a new global reference to `log` (dropping the old
  // one); null `log` only drops it. Needs the calling thread's environment.
  void SetLogObject(JNIEnv* env, jobject log);

  char messageBuffer[1024];
  jobject logObject;
};

// A holder of one Wrap and one byte copy.
template <class Wrap>
class JTesterUtil : public JLogHolder {
 public:
  JTesterUtil() : wrap(platform::New<Wrap>(kReelsmithLibraryDirectory)), byteCopy(nullptr) {}
  ~JTesterUtil() override {
    ReleaseBinary();
    delete wrap;
  }
  JTesterUtil(const JTesterUtil&) = delete;
  JTesterUtil& operator=(const JTesterUtil&) = delete;

  Wrap* GetHandle() const { return wrap; }
  // Keeps a copy of size bytes (dropping an earlier one): 0; 2 for null bytes; 1 with
  // errno EINVAL when no memory is left, nothing then being kept.
  int CopyBinary(const uint8_t* bytes, size_t size);
  const uint8_t* GetBinary() const { return byteCopy; }
  void ReleaseBinary();

  Wrap* wrap;
  uint8_t* byteCopy;
};

// The holder of a DigestPhotoPicker. The picker parses a record while it is added, so
// one buffer, kept between calls, receives each record from its Java array.
class JDigestPhotoPickerTesterUtil : public JTesterUtil<kdc::DigestPhotoPicker_Wrap> {
 public:
  ~JDigestPhotoPickerTesterUtil() override;
  // At least size bytes (kept until the next call); null when memory is short.
  uint8_t* RecordBuffer(size_t size);

 private:
  uint8_t* recordBuffer = nullptr;
  size_t recordCapacity = 0;
};

// The holder of a DigestCreator. Besides the one byte copy it keeps every video file
// handed in as bytes: the creator reads them again when it makes the digest, so they
// live until the instance that borrowed them is finalised or destroyed, and the app may
// reuse its array at once.
class JVideoDigestTesterUtil : public JTesterUtil<kdc::DigestCreator_Wrap> {
 public:
  ~JVideoDigestTesterUtil() override { ReleaseVideoCopies(); }
  // Keeps a copy of size bytes; null when memory is short.
  const uint8_t* AddVideoCopy(const uint8_t* bytes, size_t size);
  void ReleaseVideoCopies();
  size_t VideoCopyCount() const { return videoCopyCount; }

 private:
  uint8_t** videoCopies = nullptr;
  size_t videoCopyCount = 0;
  size_t videoCopyCapacity = 0;
};

// A holder of one Wrap and one byte copy of each kind. No native creates it.
class JReelsmithUtil {
 public:
  JReelsmithUtil();
  ~JReelsmithUtil();
  JReelsmithUtil(const JReelsmithUtil&) = delete;
  JReelsmithUtil& operator=(const JReelsmithUtil&) = delete;

  kdc::DigestCreator_Wrap* GetDigestCreatorHandle() const { return digestCreator; }
  kdc::DigestPhotoPicker_Wrap* GetPhotoPickerHandle() const { return photoPicker; }
  const uint8_t* GetDigestCreatorBinary() const { return digestCreatorBinary; }
  const uint8_t* GetPhotoPickerBinary() const { return photoPickerBinary; }
  // As JTesterUtil::CopyBinary; each copy drops both earlier copies first.
  int CopyDigestCreatorBinary(const uint8_t* bytes, size_t size);
  int CopyPhotoPickerBinary(const uint8_t* bytes, size_t size);
  // Frees both copies.
  void ReleaseBinary();

 private:
  kdc::DigestCreator_Wrap* digestCreator;
  kdc::DigestPhotoPicker_Wrap* photoPicker;
  uint8_t* digestCreatorBinary = nullptr;
  uint8_t* photoPickerBinary = nullptr;
};

// Copies `size` bytes into a fresh block of the platform allocator: null for null
// bytes (*status 2) or when memory is short (*status 1, errno EINVAL).
uint8_t* CopyBytes(const uint8_t* bytes, size_t size, int* status);
void FreeBytes(uint8_t* bytes);

template <class Wrap>
int JTesterUtil<Wrap>::CopyBinary(const uint8_t* bytes, size_t size) {
  ReleaseBinary();
  int status = 0;
  byteCopy = CopyBytes(bytes, size, &status);
  return status;
}

template <class Wrap>
void JTesterUtil<Wrap>::ReleaseBinary() {
  FreeBytes(byteCopy);
  byteCopy = nullptr;
}

// The log bridge. Both have the shape of the APIs' log functions; `user` is a
// JLogHolder. When the holder has a log object, the message is formatted into the
// holder's messageBuffer and sent to its d (debug_out) or e (error_out) method under
// the tag "com.kova.vimbrel.native" as "time:<stamp>, message:<text>"; without one
// nothing is done. Any thread may log:
// a thread the VM does not know is attached for the call and detached after it.
extern "C" {
void debug_out(void* user, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error_out(void* user, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

// Writes "time:YYYY-MM-DD-hh-mm-ss-mmm, message:<message>" (local time; only the
// milliseconds when the local time cannot be had) into out, truncated to size bytes.
void prepend_time(char* out, size_t size, const char* message);
// The same with a given wall-clock time, for tests of the stamp.
void prepend_time_at(char* out, size_t size, const char* message, long seconds, long microseconds);

// The VM that JNI_OnLoad stored (null before).
JavaVM* ReelsmithJavaVM();
void SetReelsmithJavaVM(JavaVM* vm);
