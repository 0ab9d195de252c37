// Test-only natives that expose the Java bridge helpers to JUnit (class
// com.plovane.castrill.BridgeProbe of the Java tests); not part of libcastrill.
#include <jni.h>

#include <cstring>

#include "livevideo/jni/java_bridge.h"

extern "C" {

// Locks the buffer, records what lockBuffer saw in `seen` {result, first byte or -1},
// writes `fill` over the available bytes when fill >= 0, and unlocks with `used`.
JNIEXPORT void JNICALL Java_com_plovane_castrill_BridgeProbe_lockUnlock(JNIEnv* env, jclass,
                                                                       jobject buffer, jint fill,
                                                                       jint used, jintArray seen) {
  buffer_lock lock;
  lock.buffer = buffer;
  int available = lockBuffer(env, &lock);
  jint values[2] = {available, available > 0 ? lock.data[0] : -1};
  if (available > 0 && fill >= 0) std::memset(lock.data, fill, available);
  unlockBuffer(env, &lock, used);
  if (!env->ExceptionCheck()) env->SetIntArrayRegion(seen, 0, 2, values);
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_BridgeProbe_writeToBuffer(JNIEnv* env, jclass,
                                                                          jobject buffer,
                                                                          jbyteArray bytes) {
  jsize n = env->GetArrayLength(bytes);
  jbyte* b = env->GetByteArrayElements(bytes, nullptr);
  writeToBuffer(env, buffer, reinterpret_cast<uint8_t*>(b), n);
  env->ReleaseByteArrayElements(bytes, b, JNI_ABORT);
}

JNIEXPORT jobject JNICALL Java_com_plovane_castrill_BridgeProbe_writeBufferGrow(
    JNIEnv* env, jclass, jobject buffer, jbyteArray bytes, jint capacity, jint growPercent) {
  jsize n = env->GetArrayLength(bytes);
  jbyte* b = env->GetByteArrayElements(bytes, nullptr);
  jobject result = writeBufferGrow(env, buffer, reinterpret_cast<uint8_t*>(b), n, capacity, growPercent);
  env->ReleaseByteArrayElements(bytes, b, JNI_ABORT);
  return result;
}

JNIEXPORT jbyteArray JNICALL Java_com_plovane_castrill_BridgeProbe_newByteArray(JNIEnv* env, jclass) {
  static const uint8_t kBytes[3] = {7, 8, 9};
  return newByteArray(env, kBytes, 3);
}

JNIEXPORT jboolean JNICALL Java_com_plovane_castrill_BridgeProbe_checkNull(JNIEnv* env, jclass) {
  return checkNull(env, nullptr) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_BridgeProbe_debugPrint(JNIEnv* env, jclass, jstring text) {
  char* copy = getUtfString(env, text);
  if (copy == nullptr) return;
  debugPrintf(env, "%s", copy);
  delete[] copy;
}

}  // extern "C"
