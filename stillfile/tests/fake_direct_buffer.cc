/*
 * Fakes just enough of the JNI function table to let code read a java.nio.Buffer's address,
 * capacity, position and limit from plain memory. The constructor installs the function table and
 * makes the new instance the one every fake function reads through g_buffer. Because there is a
 * single global buffer, only the most recently built FakeDirectBuffer is served. Hold loads the
 * bytes, and Env and Ref give the JNIEnv and the buffer handle to pass on. A setter call with a
 * bad value raises pendingException instead of changing state, and global references are counted
 * so tests can see whether they were released.
 */
#include "stillfile/tests/fake_direct_buffer.h"

#include <cstdarg>
#include <cstring>

namespace stillfile_test {
namespace {

// This points to the latest constructed instance; it is reset to null only by that same instance's
// destructor.
FakeDirectBuffer* g_buffer = nullptr;
JNINativeInterface_ g_functions;
JNIEnv g_env;
jclass const kBufferClass = reinterpret_cast<jclass>(0x2000);
jmethodID const kPosition = reinterpret_cast<jmethodID>(1);
jmethodID const kSetPosition = reinterpret_cast<jmethodID>(2);
jmethodID const kLimit = reinterpret_cast<jmethodID>(3);
jmethodID const kSetLimit = reinterpret_cast<jmethodID>(4);

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  return std::strcmp(name, "java/nio/Buffer") == 0 ? kBufferClass : nullptr;
}
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
  bool getter = std::strcmp(sig, "()I") == 0;
  bool setter = std::strcmp(sig, "(I)Ljava/nio/Buffer;") == 0;
  // A name with any other signature gives nullptr, just as an unknown method does.
  if (std::strcmp(name, "position") == 0) return getter ? kPosition : setter ? kSetPosition : nullptr;
  if (std::strcmp(name, "limit") == 0) return getter ? kLimit : setter ? kSetLimit : nullptr;
  return nullptr;
}
jint JNICALL CallIntMethodV(JNIEnv*, jobject, jmethodID m, va_list) {
  // Any method id other than kPosition reads the limit.
  return m == kPosition ? g_buffer->position : g_buffer->limit;
}
jobject JNICALL CallObjectMethodV(JNIEnv*, jobject obj, jmethodID m, va_list args) {
  // Any id other than kSetPosition is handled as the limit setter.
  int v = va_arg(args, jint);
  // java.nio.Buffer refuses a position past the limit and a limit past the capacity.
  if (m == kSetPosition) {
    if (v < 0 || v > g_buffer->limit) {
      g_buffer->pendingException = true;
      return nullptr;
    }
    g_buffer->position = v;
  } else {
    if (v < 0 || v > static_cast<int>(g_buffer->bytes.size())) {
      g_buffer->pendingException = true;
      return nullptr;
    }
    g_buffer->limit = v;
    // Lowering the limit below the position pulls the position down with it, as java.nio.Buffer
    // does.
    if (g_buffer->position > v) g_buffer->position = v;
  }
  return obj;
}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return g_buffer->pendingException ? JNI_TRUE : JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) { g_buffer->pendingException = false; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jobject JNICALL NewGlobalRef(JNIEnv*, jobject o) {
  ++g_buffer->globalRefs;
  return o;
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject) { --g_buffer->globalRefs; }
void* JNICALL GetDirectBufferAddress(JNIEnv*, jobject) { return g_buffer->bytes.data(); }
jlong JNICALL GetDirectBufferCapacity(JNIEnv*, jobject) { return static_cast<jlong>(g_buffer->bytes.size()); }

}  // namespace

FakeDirectBuffer::FakeDirectBuffer() {
  // Zeroing the table leaves every JNI function not set below as a null pointer.
  std::memset(&g_functions, 0, sizeof(g_functions));
  g_functions.FindClass = FindClass;
  g_functions.GetMethodID = GetMethodID;
  g_functions.CallIntMethodV = CallIntMethodV;
  g_functions.CallObjectMethodV = CallObjectMethodV;
  g_functions.ExceptionCheck = ExceptionCheck;
  g_functions.ExceptionClear = ExceptionClear;
  g_functions.DeleteLocalRef = DeleteLocalRef;
  g_functions.NewGlobalRef = NewGlobalRef;
  g_functions.DeleteGlobalRef = DeleteGlobalRef;
  g_functions.GetDirectBufferAddress = GetDirectBufferAddress;
  g_functions.GetDirectBufferCapacity = GetDirectBufferCapacity;
  g_env.functions = &g_functions;
  g_buffer = this;
}

FakeDirectBuffer::~FakeDirectBuffer() {
  if (g_buffer == this) g_buffer = nullptr;
}

// The bytes are zero-filled to capacity, and at most capacity bytes of data are copied. For
// example, 10 bytes of data with capacity 4 gives limit 4 and position 0.
void FakeDirectBuffer::Hold(const std::vector<uint8_t>& data, size_t capacity) {
  bytes.assign(capacity, 0);
  std::memcpy(bytes.data(), data.data(), data.size() < capacity ? data.size() : capacity);
  position = 0;
  limit = static_cast<int>(data.size() < capacity ? data.size() : capacity);
}

JNIEnv* FakeDirectBuffer::Env() { return &g_env; }

// This is a fixed handle that the fake functions never dereference.
jobject FakeDirectBuffer::Ref() { return reinterpret_cast<jobject>(0x1000); }

}  // namespace stillfile_test
