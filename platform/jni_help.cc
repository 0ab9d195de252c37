/*
 * Implements the registration and exception helpers on raw JNI calls; every throw wrapper goes
 * through jniThrowException, which finds the class by name, throws, and then releases the local
 * class reference.
 */
#include "platform/jni_help.h"

extern "C" int jniRegisterNativeMethods(JNIEnv* env, const char* class_name,
                                        const JNINativeMethod* methods, int count) {
  if (env == nullptr || class_name == nullptr) return -1;
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) return -1;
  jint rc = env->RegisterNatives(clazz, methods, count);
  // The local class reference is released whether registration succeeded or not, so repeated calls
  // do not fill the local reference table.
  env->DeleteLocalRef(clazz);
  return rc == JNI_OK ? 0 : -1;
}

extern "C" int jniThrowException(JNIEnv* env, const char* class_name, const char* message) {
  if (env == nullptr || class_name == nullptr) return -1;
  // FindClass and ThrowNew must not run with an exception pending, so any earlier exception is
  // dropped and replaced by the new one.
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) return -1;
  jint rc = env->ThrowNew(clazz, message);
  env->DeleteLocalRef(clazz);
  return rc == 0 ? 0 : -1;
}

extern "C" int jniThrowNullPointerException(JNIEnv* env, const char* message) {
  return jniThrowException(env, "java/lang/NullPointerException", message);
}

extern "C" int jniThrowRuntimeException(JNIEnv* env, const char* message) {
  return jniThrowException(env, "java/lang/RuntimeException", message);
}

extern "C" int jniThrowIllegalArgumentException(JNIEnv* env, const char* message) {
  return jniThrowException(env, "java/lang/IllegalArgumentException", message);
}

extern "C" int jniThrowIllegalStateException(JNIEnv* env, const char* message) {
  return jniThrowException(env, "java/lang/IllegalStateException", message);
}
