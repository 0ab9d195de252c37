// Test-only native of com.kova.corla.time.ExceptionProbe: the binding's mapping of a
// result code to a Java exception, reached directly for every code, also those that
// no call from Java can produce.
#include <jni.h>

#include "bindings/jcorla_tec/jcorla.h"

extern "C" JNIEXPORT jint JNICALL Java_com_kova_corla_time_ExceptionProbe_throwFor(JNIEnv* env, jclass, jint code) {
  return JCorla::ThrowErrMessage(env, code);
}
