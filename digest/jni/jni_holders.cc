/*
 * Implements the holders' byte stores, the Wrap constructors and the log bridge that carries the
 * APIs' messages to a Java log object. JNI_OnLoad stores the VM in an atomic pointer. From then
 * on, debug_out and error_out, called on any thread, format into the holder's messageBuffer, stamp
 * the line with the local time and call the log object's d or e method. Before the VM is stored,
 * or while a holder has no log object, messages are dropped.
 */
#include "digest/jni/jni_holders.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "digest/jni/jni_strings.h"
#include "platform/alloc.h"

const char kReelsmithLibraryDirectory[] = "/data/data/com.kova.vimbrel/lib";

namespace {

// Atomic because the log bridge reads it on whatever thread the API logs from, while JNI_OnLoad
// writes it.
std::atomic<JavaVM*> g_vm{nullptr};

const char kLogTag[] = "com.kova.vimbrel.native";
const char kLogSignature[] = "(Ljava/lang/String;Ljava/lang/String;)V";

// The JNIEnv of the calling thread; attaches the thread when the VM does not know it
// (then *attached is set and the caller detaches). Null when neither works.
JNIEnv* ThreadEnv(JavaVM* vm, bool* attached) {
  *attached = false;
  JNIEnv* env = nullptr;
  // Only JNI_EDETACHED leads to an attach; any other failure returns null.
  const jint got = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (got == JNI_OK) return env;
  if (got != JNI_EDETACHED) return nullptr;
  // The caller learns through *attached that it must detach the thread attached here.
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  *attached = true;
  return env;
}

// Sends holder->messageBuffer to the log object's method (d or e).
void SendToJava(JLogHolder* holder, const char* method) {
  JavaVM* vm = g_vm.load();
  // Checked before any attach, so a message with nowhere to go costs no attach.
  if (holder->logObject == nullptr || vm == nullptr) return;
  bool attached = false;
  JNIEnv* env = ThreadEnv(vm, &attached);
  if (env == nullptr) return;
  // A call made while the caller's exception is pending would be undefined; the
  // message is dropped instead.
  if (!env->ExceptionCheck()) {
    jclass cls = env->GetObjectClass(holder->logObject);
    // Looked up for each message on the object's own class, so any class with d and e taking two
    // Strings works.
    jmethodID mid = cls != nullptr ? env->GetMethodID(cls, method, kLogSignature) : nullptr;
    if (mid == nullptr) {
      // A missing d or e leaves NoSuchMethodError pending; it is cleared so the API's caller never
      // sees it.
      ClearJavaException(env);
    } else {
      jstring tag = NewJavaString(env, kLogTag);
      // The stamp and the prefix share these 1024 bytes with the message, so the end of a long
      // message is cut again here.
      char line[1024];
      prepend_time(line, sizeof line, holder->messageBuffer);
      jstring text = NewJavaString(env, line);
      if (tag != nullptr && text != nullptr) {
        env->CallVoidMethod(holder->logObject, mid, tag, text);
        ClearJavaException(env);  // a throwing log object must not break the caller
      }
      if (tag != nullptr) env->DeleteLocalRef(tag);
      if (text != nullptr) env->DeleteLocalRef(text);
    }
    if (cls != nullptr) env->DeleteLocalRef(cls);
  }
  // Only a thread attached by ThreadEnv is detached; a thread the VM already knew keeps its
  // attachment.
  if (attached) vm->DetachCurrentThread();
}

void Bridge(void* user, const char* method, const char* format, va_list args) {
  if (user == nullptr) return;
  JLogHolder* holder = static_cast<JLogHolder*>(user);
  // Only a log object reads the message: without one the trace lines of every photo
  // would cost the road more than the API call they trace.
  if (holder->logObject == nullptr) return;
  // vsnprintf cuts the text at the buffer's 1024 bytes and always terminates it.
  std::vsnprintf(holder->messageBuffer, sizeof holder->messageBuffer, format, args);
  SendToJava(holder, method);
}

}  // namespace

namespace kdc {

// The path is not used; each slot is bound to the kdp function of the same name, and instance
// starts null.
DigestPhotoPicker_Wrap::DigestPhotoPicker_Wrap(const char*)
    : CreateInstance(kdpCreateInstance),
      DestroyInstance(kdpDestroyInstance),
      Initialize(kdpInitialize),
      Finalize(kdpFinalize),
      SetConfig(kdpSetConfig),
      GetConfig(kdpGetConfig),
      AddPhotoMeta(kdpAddPhotoMeta),
      PickupPhoto(kdpPickupPhoto),
      SetErrorLogFunction(kdpSetErrorLogFunction),
      SetDebugLogFunction(kdpSetDebugLogFunction),
      SetLogUserData(kdpSetLogUserData),
      instance(nullptr) {}

// Likewise with the kdc functions.
DigestCreator_Wrap::DigestCreator_Wrap(const char*)
    : CreateInstance(kdcCreateInstance),
      DestroyInstance(kdcDestroyInstance),
      Initialize(kdcInitialize),
      Finalize(kdcFinalize),
      SetConfig(kdcSetConfig),
      GetConfig(kdcGetConfig),
      AddVideoMeta(kdcAddVideoMeta),
      AddVideoMetaFromMemory(kdcAddVideoMetaFromMemory),
      CreateDigest(kdcCreateDigest),
      SetErrorLogFunction(kdcSetErrorLogFunction),
      SetDebugLogFunction(kdcSetDebugLogFunction),
      SetLogUserData(kdcSetLogUserData),
      instance(nullptr) {}

}  // namespace kdc

JDigestPhotoPickerTesterUtil::~JDigestPhotoPickerTesterUtil() { platform::Free(recordBuffer); }

uint8_t* JDigestPhotoPickerTesterUtil::RecordBuffer(size_t size) {
  // A big enough buffer is reused as it is, so a 100-byte record after a 4000-byte one takes no
  // allocation.
  if (size <= recordCapacity && recordBuffer != nullptr) return recordBuffer;
  platform::Free(recordBuffer);
  recordCapacity = 0;
  // Zero asks for one byte, so a success is never null; on failure capacity stays 0 and the next
  // call allocates again.
  recordBuffer = static_cast<uint8_t*>(platform::Malloc(size != 0 ? size : 1));
  if (recordBuffer != nullptr) recordCapacity = size;
  return recordBuffer;
}

const uint8_t* JVideoDigestTesterUtil::AddVideoCopy(const uint8_t* bytes, size_t size) {
  // The pointer array doubles when full: 0, 4, 8, 16 slots.
  if (videoCopyCount == videoCopyCapacity) {
    const size_t capacity = videoCopyCapacity == 0 ? 4 : videoCopyCapacity * 2;
    void* grown = platform::Realloc(videoCopies, capacity * sizeof(uint8_t*));
    // A failed Realloc leaves the old array and its copies as they were.
    if (grown == nullptr) return nullptr;
    videoCopies = static_cast<uint8_t**>(grown);
    videoCopyCapacity = capacity;
  }
  int status = 0;
  uint8_t* copy = CopyBytes(bytes, size, &status);
  // Nothing is stored for a failed copy, so the count covers only live copies.
  if (copy == nullptr) return nullptr;
  videoCopies[videoCopyCount++] = copy;
  return copy;
}

void JVideoDigestTesterUtil::ReleaseVideoCopies() {
  for (size_t i = 0; i < videoCopyCount; ++i) FreeBytes(videoCopies[i]);
  platform::Free(videoCopies);
  videoCopies = nullptr;
  // With everything reset to zero, a second call frees nothing.
  videoCopyCount = videoCopyCapacity = 0;
}

JReelsmithUtil::JReelsmithUtil()
    : digestCreator(platform::New<kdc::DigestCreator_Wrap>(kReelsmithLibraryDirectory)),
      photoPicker(platform::New<kdc::DigestPhotoPicker_Wrap>(kReelsmithLibraryDirectory)) {}

JReelsmithUtil::~JReelsmithUtil() {
  ReleaseBinary();
  delete digestCreator;
  delete photoPicker;
}

int JReelsmithUtil::CopyDigestCreatorBinary(const uint8_t* bytes, size_t size) {
  // Drops both copies, not only the creator's, before copying.
  ReleaseBinary();
  int status = 0;
  digestCreatorBinary = CopyBytes(bytes, size, &status);
  return status;
}

int JReelsmithUtil::CopyPhotoPickerBinary(const uint8_t* bytes, size_t size) {
  ReleaseBinary();
  int status = 0;
  photoPickerBinary = CopyBytes(bytes, size, &status);
  return status;
}

void JReelsmithUtil::ReleaseBinary() {
  FreeBytes(digestCreatorBinary);
  FreeBytes(photoPickerBinary);
  digestCreatorBinary = photoPickerBinary = nullptr;
}

JavaVM* ReelsmithJavaVM() { return g_vm.load(); }
void SetReelsmithJavaVM(JavaVM* vm) { g_vm.store(vm); }

JLogHolder::JLogHolder() : logObject(nullptr) { std::memset(messageBuffer, 0, sizeof messageBuffer); }

// The log object dropped here (by a second setLogInfo or at dispose) loses its global
// reference: kept, it would pin that Java object for the life of the process.
void JLogHolder::SetLogObject(JNIEnv* env, jobject log) {
  // The new reference is taken before the old one is dropped, so passing the same object again
  // keeps it referenced throughout.
  jobject fresh = log != nullptr ? env->NewGlobalRef(log) : nullptr;
  if (logObject != nullptr) env->DeleteGlobalRef(logObject);
  logObject = fresh;
}

uint8_t* CopyBytes(const uint8_t* bytes, size_t size, int* status) {
  if (bytes == nullptr) {
    *status = 2;
    return nullptr;
  }
  uint8_t* copy = static_cast<uint8_t*>(platform::Malloc(size != 0 ? size : 1));
  if (copy == nullptr) {
    // errno is set to EINVAL on failure and to 0 on success, overwriting what it held.
    errno = EINVAL;
    *status = 1;
    return nullptr;
  }
  if (size != 0) std::memcpy(copy, bytes, size);
  errno = 0;
  *status = 0;
  return copy;
}

void FreeBytes(uint8_t* bytes) { platform::Free(bytes); }

void prepend_time_at(char* out, size_t size, const char* message, long seconds, long microseconds) {
  char stamp[256];
  // Truncates to whole milliseconds: 123999 µs gives 123.
  const int ms = static_cast<int>(static_cast<double>(microseconds) * 0.001);
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  // localtime_r does not share a static result, and log calls can come from any thread.
  if (localtime_r(&t, &local) != nullptr) {
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d-%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  } else {
    // Without a local time only the milliseconds remain, as in "time:042, message:...".
    std::snprintf(stamp, sizeof stamp, "%03d", ms);
  }
  // snprintf cuts the line to size bytes and terminates it.
  std::snprintf(out, size, "time:%s, message:%s", stamp, message != nullptr ? message : "(null)");
}

void prepend_time(char* out, size_t size, const char* message) {
  struct timeval now;
  // Wall-clock seconds and microseconds since the epoch, split for prepend_time_at.
  gettimeofday(&now, nullptr);
  prepend_time_at(out, size, message, static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
}

extern "C" {

void debug_out(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Bridge(user, "d", format, args);
  va_end(args);
}

void error_out(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Bridge(user, "e", format, args);
  va_end(args);
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  // On failure the VM is not stored, and -1 makes the library load fail.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  g_vm.store(vm);
  return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
}

}  // extern "C"
