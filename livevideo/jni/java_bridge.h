// Helpers that the Java natives of the live-video library share: diagnostic output,
// Java exceptions, pinning a java.nio.ByteBuffer for native access (and releasing it
// with a position update), copying bytes and strings across, and the native peer kept
// in a Java object's long field "privData".
//
// lockBuffer/unlockBuffer: `used` = -1 releases read-only (position unchanged,
// changes to a heap buffer discarded), 0 keeps changes without moving the position,
// n > 0 keeps changes and advances the position by n.
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdint>

struct buffer_lock {
  jobject buffer = nullptr;        // set by the caller before lockBuffer
  jclass bufferClass = nullptr;    // held until unlockBuffer
  uint8_t* data = nullptr;         // the byte at the buffer's position
  int32_t position = 0;
  int32_t limit = 0;
  bool isDirect = false;
  uint8_t* base = nullptr;         // direct address, or the pinned backing array
  jbyteArray array = nullptr;      // backing array of a heap buffer
  int32_t arrayOffset = 0;         // first element of a heap buffer within its array
};

void debugVPrintf(JNIEnv* env, const char* format, va_list args);
void debugPrintf(JNIEnv* env, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debugVPrintf(JavaVM* vm, const char* format, va_list args);
void debugPrintf(JavaVM* vm, const char* format, ...) __attribute__((format(printf, 2, 3)));
int logDebugVPrintf(const char* tag, const char* format, va_list args);
int logDebugPrintf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
int logWarningVPrintf(const char* tag, const char* format, va_list args);
int logWarningPrintf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

void throwException(JNIEnv* env, const char* className, const char* message);
// True (with a pending NullPointerException "Private pointer is null") for null.
bool checkNull(JNIEnv* env, void* pointer);
void throwBufferOverflow(JNIEnv* env);

// Bytes from position to limit, or -1 when the buffer is null or has neither a
// direct address nor an accessible backing array (an exception raised by the VM
// while asking stays pending).
int lockBuffer(JNIEnv* env, buffer_lock* lock);
void unlockBuffer(JNIEnv* env, buffer_lock* lock, int used);

jbyteArray newByteArray(JNIEnv* env, const uint8_t* data, int size);
void writeToBuffer(JNIEnv* env, jobject buffer, const uint8_t* data, int size);
jobject writeBufferGrow(JNIEnv* env, jobject buffer, const uint8_t* data, int size, int capacity,
                        int growPercent);
// A new zero-terminated modified-UTF-8 copy, released with delete[]; null (with a
// pending NullPointerException) for a null string.
char* getUtfString(JNIEnv* env, jstring string);

template <class T>
T getPrivData(JNIEnv* env, jobject object) {
  jclass cls = env->GetObjectClass(object);
  jfieldID field = env->GetFieldID(cls, "privData", "J");
  jlong value = field != nullptr ? env->GetLongField(object, field) : 0;
  env->DeleteLocalRef(cls);
  return reinterpret_cast<T>(static_cast<intptr_t>(value));
}

template <class T>
void setPrivData(JNIEnv* env, jobject object, T value) {
  jclass cls = env->GetObjectClass(object);
  jfieldID field = env->GetFieldID(cls, "privData", "J");
  if (field != nullptr) {
    env->SetLongField(object, field, static_cast<jlong>(reinterpret_cast<intptr_t>(value)));
  }
  env->DeleteLocalRef(cls);
}
