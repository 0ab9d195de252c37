/*
 * Debug text goes to Java's System.out through the VM, or to the Android log under a tag, and
 * exceptions are thrown by class name and left pending. lockBuffer reads a ByteBuffer's position
 * and limit and exposes its bytes, either by direct address or by pinning its backing array.
 * unlockBuffer releases what was taken and can advance the position, and writeToBuffer and
 * writeBufferGrow are built on that pair. Calls into Java are followed by exception checks, and
 * any exception is left pending for the Java caller.
 */
#include "livevideo/jni/java_bridge.h"

#include <android/log.h>

#include <cstdio>
#include <cstring>

#include "platform/alloc.h"

void debugVPrintf(JNIEnv* env, const char* format, va_list args) {
  if (env == nullptr) return;
  char text[500];
  // Formatted text longer than 499 bytes is cut, and the buffer always ends zero-terminated.
  std::vsnprintf(text, sizeof text, format, args);
  jstring string = env->NewStringUTF(text);
  jclass system = env->FindClass("java/lang/System");
  jobject out = nullptr;
  jclass streamClass = nullptr;
  if (string != nullptr && system != nullptr) {
    jfieldID field = env->GetStaticFieldID(system, "out", "Ljava/io/PrintStream;");
    if (field != nullptr) out = env->GetStaticObjectField(system, field);
    if (out != nullptr) {
      streamClass = env->GetObjectClass(out);
      jmethodID println = env->GetMethodID(streamClass, "println", "(Ljava/lang/String;)V");
      if (println != nullptr) {
        env->CallVoidMethod(out, println, string);
        // A throwing println is left pending for the Java caller; only references follow.
        env->ExceptionCheck();
      }
    }
  }
  // Each reference is deleted only if it was obtained, so an early failure frees exactly what was
  // taken.
  if (streamClass) env->DeleteLocalRef(streamClass);
  if (out) env->DeleteLocalRef(out);
  if (system) env->DeleteLocalRef(system);
  if (string) env->DeleteLocalRef(string);
}

void debugPrintf(JNIEnv* env, const char* format, ...) {
  va_list args;
  va_start(args, format);
  debugVPrintf(env, format, args);
  va_end(args);
}

void debugVPrintf(JavaVM* vm, const char* format, va_list args) {
  if (vm == nullptr) return;
  JNIEnv* env = nullptr;
  // The thread stays attached afterwards; a thread that is already attached just gets its env.
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
  if (env != nullptr) debugVPrintf(env, format, args);
}

void debugPrintf(JavaVM* vm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  debugVPrintf(vm, format, args);
  va_end(args);
}

int logDebugVPrintf(const char* tag, const char* format, va_list args) {
  return __android_log_vprint(ANDROID_LOG_DEBUG, tag, format, args);
}

int logDebugPrintf(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = logDebugVPrintf(tag, format, args);
  va_end(args);
  return r;
}

int logWarningVPrintf(const char* tag, const char* format, va_list args) {
  return __android_log_vprint(ANDROID_LOG_WARN, tag, format, args);
}

int logWarningPrintf(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = logWarningVPrintf(tag, format, args);
  va_end(args);
  return r;
}

void throwException(JNIEnv* env, const char* className, const char* message) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // NoClassDefFoundError is pending instead
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
}

bool checkNull(JNIEnv* env, void* pointer) {
  if (pointer != nullptr) return false;
  throwException(env, "java/lang/NullPointerException", "Private pointer is null");
  return true;
}

void throwBufferOverflow(JNIEnv* env) {
  throwException(env, "java/lang/ArrayIndexOutOfBoundsException", "Output buffer too small");
}

// All output fields are reset first, so unlockBuffer after an early -1 frees only what this call
// took.
int lockBuffer(JNIEnv* env, buffer_lock* lock) {
  lock->bufferClass = nullptr;
  lock->array = nullptr;
  lock->base = nullptr;
  lock->data = nullptr;
  lock->isDirect = false;
  lock->arrayOffset = 0;
  if (lock->buffer == nullptr || env->ExceptionCheck()) return -1;
  lock->bufferClass = env->GetObjectClass(lock->buffer);
  jmethodID positionId = env->GetMethodID(lock->bufferClass, "position", "()I");
  jmethodID limitId = env->GetMethodID(lock->bufferClass, "limit", "()I");
  if (positionId == nullptr || limitId == nullptr) return -1;
  // Every call into Java is followed by an exception check: a pending exception stops
  // the lock here and stays pending for the Java caller.
  lock->position = env->CallIntMethod(lock->buffer, positionId);
  if (env->ExceptionCheck()) return -1;
  lock->limit = env->CallIntMethod(lock->buffer, limitId);
  if (env->ExceptionCheck()) return -1;
  // A negative position, or a limit below the position such as position 10 with limit 4, is
  // rejected.
  if (lock->position < 0 || lock->limit < lock->position) return -1;

  jlong capacity = env->GetDirectBufferCapacity(lock->buffer);
  void* address = env->GetDirectBufferAddress(lock->buffer);
  // For a heap buffer the capacity is -1 and the address null, so it falls through to the backing
  // array.
  if (capacity >= 0 && address != nullptr) {
    if (lock->limit > capacity) return -1;
    lock->isDirect = true;
    lock->base = static_cast<uint8_t*>(address);
    lock->data = lock->base + lock->position;
    return lock->limit - lock->position;
  }

  // A heap buffer: its elements live in a backing array, from arrayOffset on. A
  // read-only heap buffer throws from array(); that exception stays pending and no
  // further call is made.
  jmethodID arrayId = env->GetMethodID(lock->bufferClass, "array", "()[B");
  if (arrayId == nullptr) return -1;
  jobject array = env->CallObjectMethod(lock->buffer, arrayId);
  if (env->ExceptionCheck() || array == nullptr) {
    if (array != nullptr) env->DeleteLocalRef(array);
    return -1;
  }
  lock->array = static_cast<jbyteArray>(array);
  jmethodID offsetId = env->GetMethodID(lock->bufferClass, "arrayOffset", "()I");
  // From here on, a failure keeps the array reference in lock->array for unlockBuffer to delete.
  if (offsetId == nullptr) return -1;
  lock->arrayOffset = env->CallIntMethod(lock->buffer, offsetId);
  if (env->ExceptionCheck()) return -1;
  jsize length = env->GetArrayLength(lock->array);
  // The sum is taken in 64 bits, so an offset and a limit near INT32_MAX cannot wrap past the
  // length check.
  if (lock->arrayOffset < 0 || int64_t{lock->arrayOffset} + lock->limit > length) return -1;
  jbyte* elements = env->GetByteArrayElements(lock->array, nullptr);
  if (elements == nullptr) return -1;
  lock->base = reinterpret_cast<uint8_t*>(elements);
  // base is the array's first element, so arrayOffset 4 and position 10 put data at base + 14.
  lock->data = lock->base + lock->arrayOffset + lock->position;
  return lock->limit - lock->position;
}

void unlockBuffer(JNIEnv* env, buffer_lock* lock, int used) {
  if (!lock->isDirect && lock->array != nullptr) {
    if (lock->base != nullptr) {
      // Mode 0 copies changes back and unpins; JNI_ABORT unpins without copying, so a heap
      // buffer's edits are lost when used is -1.
      env->ReleaseByteArrayElements(lock->array, reinterpret_cast<jbyte*>(lock->base),
                                    used < 0 ? JNI_ABORT : 0);
      lock->base = nullptr;
    }
    env->DeleteLocalRef(lock->array);
    lock->array = nullptr;
  }
  // Buffer.position(int) returns the buffer, hence the signature; position 16 with used 20 becomes
  // 36. The call is skipped while an exception is pending.
  if (used > 0 && lock->bufferClass != nullptr && !env->ExceptionCheck()) {
    lock->position += used;
    jmethodID setPosition = env->GetMethodID(lock->bufferClass, "position", "(I)Ljava/nio/Buffer;");
    if (setPosition != nullptr) {
      jobject self = env->CallObjectMethod(lock->buffer, setPosition, lock->position);
      if (!env->ExceptionCheck() && self != nullptr) env->DeleteLocalRef(self);
    }
  }
  if (lock->bufferClass != nullptr) {
    env->DeleteLocalRef(lock->bufferClass);
    lock->bufferClass = nullptr;
  }
  lock->data = nullptr;
}

jbyteArray newByteArray(JNIEnv* env, const uint8_t* data, int size) {
  // Bad arguments return null without throwing, and a zero size returns the empty array without
  // pinning it.
  if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
  jbyteArray array = env->NewByteArray(size);
  if (array == nullptr || size == 0) return array;
  jbyte* elements = env->GetByteArrayElements(array, nullptr);
  if (elements == nullptr) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  std::memcpy(elements, data, size);
  env->ReleaseByteArrayElements(array, elements, 0);
  return array;
}

void writeToBuffer(JNIEnv* env, jobject buffer, const uint8_t* data, int size) {
  // A null source returns quietly, even for size 0, without touching the buffer.
  if (data == nullptr || size < 0) return;
  buffer_lock lock;
  lock.buffer = buffer;
  int available = lockBuffer(env, &lock);
  if (available < 0) {
    unlockBuffer(env, &lock, -1);
    return;
  }
  if (size > available) {
    // The buffer is released with -1 so its position stays put before the
    // ArrayIndexOutOfBoundsException is raised.
    unlockBuffer(env, &lock, -1);
    throwBufferOverflow(env);
    return;
  }
  if (size > 0) std::memcpy(lock.data, data, size);
  unlockBuffer(env, &lock, size);
}

// Returns the same buffer when the data fits from its position. Otherwise it returns a new heap
// ByteBuffer holding the old buffer's bytes up to its position followed by the data, or null on
// any failure.
jobject writeBufferGrow(JNIEnv* env, jobject buffer, const uint8_t* data, int size, int capacity,
                        int growPercent) {
  if (size < 0 || (size > 0 && data == nullptr)) return nullptr;
  buffer_lock lock;
  lock.buffer = buffer;
  int64_t oldPosition = 0;
  bool locked = false;
  if (buffer != nullptr) {
    int available = lockBuffer(env, &lock);
    if (available < 0) {
      unlockBuffer(env, &lock, -1);
      return nullptr;
    }
    locked = true;
    if (available >= size) {
      if (size > 0) std::memcpy(lock.data, data, size);
      unlockBuffer(env, &lock, size);
      return buffer;
    }
    oldPosition = lock.position;
  }
  // Sized in 64 bits, and never smaller than what has to move over.
  int64_t newCapacity = capacity;
  // Capacity 1000, size 3000, old position 500 and growPercent 50 give 3000 + 500 + 1500 = 5000.
  // When size fits in capacity, capacity 1000 with position 600 and size 800 is raised to 1400.
  if (size > capacity) newCapacity = int64_t{size} + oldPosition + int64_t{size} * growPercent / 100;
  if (newCapacity < oldPosition + size) newCapacity = oldPosition + size;
  jobject grown = nullptr;
  // A size past the jint range, or an exception already pending, skips allocation and returns
  // null.
  if (newCapacity <= INT32_MAX && !env->ExceptionCheck()) {
    jclass byteBuffer = env->FindClass("java/nio/ByteBuffer");
    if (byteBuffer != nullptr) {
      jmethodID allocate = env->GetStaticMethodID(byteBuffer, "allocate", "(I)Ljava/nio/ByteBuffer;");
      if (allocate != nullptr) {
        grown = env->CallStaticObjectMethod(byteBuffer, allocate, static_cast<jint>(newCapacity));
        if (env->ExceptionCheck()) grown = nullptr;
      }
      env->DeleteLocalRef(byteBuffer);
    }
  }
  if (grown == nullptr || env->ExceptionCheck()) {
    if (locked) unlockBuffer(env, &lock, -1);
    return nullptr;
  }
  if (locked) {
    // The old bytes from the buffer's start to its position move first, while the old buffer is
    // still locked; arrayOffset is 0 for a direct buffer. The old buffer is then released with its
    // position unchanged.
    writeToBuffer(env, grown, lock.base + lock.arrayOffset, static_cast<int>(oldPosition));
    unlockBuffer(env, &lock, -1);
  }
  // The new buffer's position now sits at oldPosition, so the data lands right after the copied
  // bytes.
  writeToBuffer(env, grown, data, size);
  return grown;
}

char* getUtfString(JNIEnv* env, jstring string) {
  if (string == nullptr) {
    throwException(env, "java/lang/NullPointerException", "String is null");
    return nullptr;
  }
  // The length counts modified UTF-8 bytes without a terminator, hence the extra byte.
  jsize length = env->GetStringUTFLength(string);
  const char* chars = env->GetStringUTFChars(string, nullptr);
  if (chars == nullptr) return nullptr;
  char* copy = platform::NewArray<char>(static_cast<size_t>(length) + 1);
  if (copy != nullptr) {
    std::memcpy(copy, chars, length);
    copy[length] = 0;
  } else {
    throwException(env, "java/lang/OutOfMemoryError", "no memory for a string copy");
  }
  // The Java chars are released on both paths, including when the copy failed.
  env->ReleaseStringUTFChars(string, chars);
  return copy;
}
