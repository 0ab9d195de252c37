// JNI helpers of the kind the platform offers to native libraries: native method
// registration and throwing Java exceptions by class name.
#pragma once

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers `count` natives on `class_name`; 0 on success, -1 (with a pending
// exception from the VM) when the class or a method is missing.
int jniRegisterNativeMethods(JNIEnv* env, const char* class_name,
                             const JNINativeMethod* methods, int count);
// Throws a new instance of `class_name` with `message`; 0 when thrown, -1 otherwise.
int jniThrowException(JNIEnv* env, const char* class_name, const char* message);
int jniThrowNullPointerException(JNIEnv* env, const char* message);
int jniThrowRuntimeException(JNIEnv* env, const char* message);
int jniThrowIllegalArgumentException(JNIEnv* env, const char* message);
int jniThrowIllegalStateException(JNIEnv* env, const char* message);

#ifdef __cplusplus
}
#endif
