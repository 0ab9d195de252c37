// Java natives of com.kova.corla.Clustering and com.kova.corla.time.TimeClustering.
// The Java handle is the whole address of the native JCorlaTec object; handle 0 makes
// every native do nothing and return 2 (null or 0 where it returns an object or int).
#include <jni.h>

#include <cstdint>
#include <new>

#include "bindings/jcorla_tec/jcorla.h"

namespace {

// The handle is the object's address carried through intptr_t, the inverse of the cast in
// createInstance. Handle 0 becomes a null pointer, which every native below checks before use. Any
// other value must be a handle from createInstance that has not yet been passed to
// disposeInstance.
JCorla* FromHandle(jlong handle) { return reinterpret_cast<JCorla*>(static_cast<intptr_t>(handle)); }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kova_corla_Clustering_getExceptionLevel(JNIEnv*, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  // A null instance reads as level 0, the same value a fresh JCorla starts with.
  return j != nullptr ? j->GetExceptionLevel() : 0;
}

JNIEXPORT void JNICALL Java_com_kova_corla_Clustering_setExceptionLevel(JNIEnv*, jobject, jint level,
                                                                        jlong handle) {
  JCorla* j = FromHandle(handle);
  // With handle 0 the level is dropped silently, since this native has no result code.
  if (j != nullptr) j->SetExceptionLevel(level);
}

JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_initializeInstance(JNIEnv* env, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  // The int result of Initialize widens to jlong; 2 stands for a missing instance, the same code
  // as for a null argument.
  return j != nullptr ? j->Initialize(env) : 2;
}

JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_finalizeInstance(JNIEnv* env, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  return j != nullptr ? j->Finalize(env) : 2;
}

JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_setParameter(JNIEnv* env, jobject, jobject param,
                                                                    jlong handle) {
  JCorla* j = FromHandle(handle);
  return j != nullptr ? j->SetParam(env, param) : 2;
}

JNIEXPORT jobject JNICALL Java_com_kova_corla_Clustering_getParameter(JNIEnv* env, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  return j != nullptr ? j->GetParam(env) : nullptr;
}

JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_insertContent(JNIEnv* env, jobject, jobject content,
                                                                     jlong handle) {
  JCorla* j = FromHandle(handle);
  // The progress callback and user data are null, so a call from Java gets no progress reports.
  return j != nullptr ? j->InsertContent(env, content, nullptr, nullptr) : 2;
}

JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_doClustering(JNIEnv* env, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  return j != nullptr ? j->DoClustering(env, nullptr, nullptr) : 2;
}

JNIEXPORT jobject JNICALL Java_com_kova_corla_Clustering_getCluster(JNIEnv* env, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  return j != nullptr ? j->GetClusterData(env) : nullptr;
}

JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_disposeInstance(JNIEnv* env, jobject, jlong handle) {
  JCorla* j = FromHandle(handle);
  if (j == nullptr) return 2;
  int rc = j->DisposeInstance(env);
  // The object is deleted whatever DisposeInstance returned, so after this call the handle is
  // dangling and Java must not pass it to any native again.
  delete j;
  return rc;
}

// Operations this binding does not offer: no action, result 0.
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_getResult(JNIEnv*, jobject, jlong) { return 0; }
// The count and handle are ignored and nothing reaches the native instance; 0 reads as success.
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_prepareInsert(JNIEnv*, jobject, jint, jlong) { return 0; }
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_insertContentList(JNIEnv*, jobject, jobject, jlong) {
  return 0;
}
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_insertCluster(JNIEnv*, jobject, jobject, jlong) {
  return 0;
}
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_insertClusterList(JNIEnv*, jobject, jobject, jlong) {
  return 0;
}
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_removeContent(JNIEnv*, jobject, jlong, jlong) { return 0; }
JNIEXPORT jlong JNICALL Java_com_kova_corla_Clustering_removeAllContents(JNIEnv*, jobject, jlong) { return 0; }

JNIEXPORT jlong JNICALL Java_com_kova_corla_time_TimeClustering_createInstance(JNIEnv* env, jclass,
                                                                               jstring libraryPath) {
  JCorlaTec* j = new (std::nothrow) JCorlaTec;
  // An allocation failure gives handle 0, which the natives above treat as no instance.
  if (j == nullptr) return 0;
  if (j->CreateInstance(env, libraryPath) == 0) return static_cast<jlong>(reinterpret_cast<intptr_t>(j));
  // When CreateInstance fails, the partly built instance is disposed and deleted. Its result code
  // is lost, so Java learns only that the handle is 0.
  j->DisposeInstance(env);
  delete j;
  return 0;
}

}  // extern "C"
