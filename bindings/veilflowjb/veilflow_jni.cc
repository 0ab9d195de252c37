// Natives of com.kovamobile.veilflow.Veilflow: a stream of decrypted bytes over the
// platform's DRM client. Java keeps the client's address in the long mNativeDrmClient
// (the whole pointer) and the file's descriptor in mFd; the decrypt session is
// described by the Java DecryptHandle in mDecryptHandle, from which every call rebuilds
// a platform handle and releases it before returning. Failures are -1 results, or for
// nativeOpen fields left as they were; exceptions raised by the VM stay pending.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "android/drm_manager_client.h"
#include "platform/alloc.h"

namespace {

using android::DecryptHandle;
using android::DrmManagerClient;
using android::sp;

constexpr const char* kDecryptHandleClass = "com/kovamobile/veilflow/DecryptHandle";
constexpr const char* kDecryptHandleType = "Lcom/kovamobile/veilflow/DecryptHandle;";

DrmManagerClient* ClientOf(jlong client) {
  return reinterpret_cast<DrmManagerClient*>(static_cast<intptr_t>(client));
}

bool Pending(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// Field ids of the Java DecryptHandle.
struct HandleFields {
  jfieldID decryptId, decryptApiType, status, mimeType;
};

bool LookUpHandleFields(JNIEnv* env, jclass handleClass, HandleFields* fields) {
  fields->decryptId = env->GetFieldID(handleClass, "mDecryptId", "I");
  if (fields->decryptId == nullptr) return false;
  fields->decryptApiType = env->GetFieldID(handleClass, "mDecryptApiType", "I");
  if (fields->decryptApiType == nullptr) return false;
  fields->status = env->GetFieldID(handleClass, "mStatus", "I");
  if (fields->status == nullptr) return false;
  fields->mimeType = env->GetFieldID(handleClass, "mMimeType", "Ljava/lang/String;");
  return fields->mimeType != nullptr;
}

// The stream's decrypt session as a platform handle: defaults, then the values of the
// Java DecryptHandle in mDecryptHandle. Null when there is none (or an exception is
// pending).
sp<DecryptHandle> NativeDecryptHandle(JNIEnv* env, jobject thiz) {
  sp<DecryptHandle> handle(new (std::nothrow) DecryptHandle);
  if (handle == nullptr) return nullptr;
  jclass handleClass = env->FindClass(kDecryptHandleClass);
  if (handleClass == nullptr) return nullptr;
  jclass streamClass = env->GetObjectClass(thiz);
  jfieldID handleField = env->GetFieldID(streamClass, "mDecryptHandle", kDecryptHandleType);
  env->DeleteLocalRef(streamClass);
  HandleFields fields;
  jobject javaHandle = nullptr;
  bool ok = handleField != nullptr && LookUpHandleFields(env, handleClass, &fields);
  if (ok) {
    javaHandle = env->GetObjectField(thiz, handleField);
    ok = javaHandle != nullptr;
  }
  if (ok) {
    handle->decryptId = env->GetIntField(javaHandle, fields.decryptId);
    handle->decryptApiType = env->GetIntField(javaHandle, fields.decryptApiType);
    handle->status = env->GetIntField(javaHandle, fields.status);
    auto mimeType = static_cast<jstring>(env->GetObjectField(javaHandle, fields.mimeType));
    if (mimeType != nullptr) {
      const char* chars = env->GetStringUTFChars(mimeType, nullptr);
      if (chars != nullptr) {
        handle->mimeType.setTo(chars);
        env->ReleaseStringUTFChars(mimeType, chars);
      } else {
        ok = false;  // out of memory, pending
      }
      env->DeleteLocalRef(mimeType);
    }
    env->DeleteLocalRef(javaHandle);
  }
  env->DeleteLocalRef(handleClass);
  return ok ? handle : nullptr;
}

// Makes the Java DecryptHandle for `handle` and stores it, the client and the
// descriptor in the stream's fields. Nothing is stored unless all of it can be.
bool PublishSession(JNIEnv* env, jobject thiz, const sp<DecryptHandle>& handle, DrmManagerClient* client, int fd) {
  jclass streamClass = env->GetObjectClass(thiz);
  jfieldID handleField = env->GetFieldID(streamClass, "mDecryptHandle", kDecryptHandleType);
  jfieldID clientField = handleField != nullptr ? env->GetFieldID(streamClass, "mNativeDrmClient", "J") : nullptr;
  jfieldID fdField = clientField != nullptr ? env->GetFieldID(streamClass, "mFd", "I") : nullptr;
  env->DeleteLocalRef(streamClass);
  if (fdField == nullptr) return false;

  jclass handleClass = env->FindClass(kDecryptHandleClass);
  if (handleClass == nullptr) return false;
  HandleFields fields;
  jmethodID constructor = LookUpHandleFields(env, handleClass, &fields)
                              ? env->GetMethodID(handleClass, "<init>", "()V")
                              : nullptr;
  jobject javaHandle = constructor != nullptr ? env->NewObject(handleClass, constructor) : nullptr;
  env->DeleteLocalRef(handleClass);
  if (javaHandle == nullptr || Pending(env)) {
    if (javaHandle != nullptr) env->DeleteLocalRef(javaHandle);
    return false;
  }
  env->SetIntField(javaHandle, fields.decryptId, handle->decryptId);
  env->SetIntField(javaHandle, fields.decryptApiType, handle->decryptApiType);
  env->SetIntField(javaHandle, fields.status, handle->status);
  jstring mimeType = env->NewStringUTF(handle->mimeType.string());
  if (mimeType == nullptr) {
    env->DeleteLocalRef(javaHandle);
    return false;
  }
  env->SetObjectField(javaHandle, fields.mimeType, mimeType);
  env->DeleteLocalRef(mimeType);

  env->SetObjectField(thiz, handleField, javaHandle);
  env->SetLongField(thiz, clientField, static_cast<jlong>(reinterpret_cast<intptr_t>(client)));
  env->SetIntField(thiz, fdField, fd);
  env->DeleteLocalRef(javaHandle);
  return true;
}

// After nativeClose: a field still naming what was closed is reset (client 0,
// descriptor -1), so that a second close finds nothing to close. Java streams allow a
// second close; with the fields left set it would delete the client again and close a
// descriptor number that may by then belong to another file. An exception that
// is pending is kept aside while the fields are written and raised again.
void ForgetClosed(JNIEnv* env, jobject thiz, jlong client, jint fd) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending != nullptr) env->ExceptionClear();
  jclass streamClass = env->GetObjectClass(thiz);
  jfieldID clientField = env->GetFieldID(streamClass, "mNativeDrmClient", "J");
  jfieldID fdField = clientField != nullptr ? env->GetFieldID(streamClass, "mFd", "I") : nullptr;
  env->DeleteLocalRef(streamClass);
  if (fdField != nullptr) {
    if (client != 0 && env->GetLongField(thiz, clientField) == client) env->SetLongField(thiz, clientField, 0);
    if (fd >= 0 && env->GetIntField(thiz, fdField) == fd) env->SetIntField(thiz, fdField, -1);
  } else if (pending != nullptr) {
    env->ExceptionClear();  // the original exception takes precedence
  }
  if (pending != nullptr) {
    env->Throw(pending);
    env->DeleteLocalRef(pending);
  }
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeOpen(JNIEnv* env, jobject thiz, jstring path) {
  if (path == nullptr) return;
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return;
  const int fd = ::open(chars, O_RDONLY | O_CLOEXEC);
  env->ReleaseStringUTFChars(path, chars);
  if (fd < 0) return;
  DrmManagerClient* client = new (std::nothrow) DrmManagerClient();
  if (client == nullptr) {
    ::close(fd);
    return;
  }
  sp<DecryptHandle> handle = client->openDecryptSession(fd, 0, 0, nullptr);
  if (handle == nullptr) {
    delete client;
    ::close(fd);
    return;
  }
  if (!PublishSession(env, thiz, handle, client, fd)) {
    // The session opened but Java cannot be told about it: undo everything.
    client->closeDecryptSession(handle);
    delete client;
    ::close(fd);
  }
  // The platform handle is released here; the session stays open in the client.
}

JNIEXPORT jint JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeClose(JNIEnv* env, jobject thiz, jint fd,
                                                                        jlong client) {
  sp<DecryptHandle> handle = NativeDecryptHandle(env, thiz);
  if (client != 0) {
    if (handle != nullptr) {
      ClientOf(client)->closeDecryptSession(handle);
      handle.clear();
    }
    delete ClientOf(client);
  }
  const int result = ::close(fd);
  ForgetClosed(env, thiz, client, fd);
  return result;
}

JNIEXPORT jlong JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeSeek(JNIEnv* env, jobject thiz, jlong offset,
                                                                        jint whence, jlong client) {
  sp<DecryptHandle> handle = NativeDecryptHandle(env, thiz);
  if (client == 0 || handle == nullptr) return -1;
  return ClientOf(client)->lseek(handle, offset, whence);
}

JNIEXPORT jlong JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeSkip(JNIEnv* env, jobject thiz, jlong n,
                                                                        jlong client) {
  sp<DecryptHandle> handle = NativeDecryptHandle(env, thiz);
  if (client == 0 || handle == nullptr) return -1;
  const off64_t current = ClientOf(client)->lseek(handle, 0, SEEK_CUR);
  if (current < 0) return -1;
  const off64_t moved = ClientOf(client)->lseek(handle, n, SEEK_CUR);
  if (moved < 0) return -1;
  return moved - current;
}

JNIEXPORT jlong JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeAvailible(JNIEnv* env, jobject thiz,
                                                                             jlong client) {
  sp<DecryptHandle> handle = NativeDecryptHandle(env, thiz);
  if (client == 0 || handle == nullptr) return -1;
  DrmManagerClient* drm = ClientOf(client);
  const off64_t current = drm->lseek(handle, 0, SEEK_CUR);
  if (current < 0) return -1;
  const off64_t end = drm->lseek(handle, 0, SEEK_END);
  if (end < 0) return -1;
  if (drm->lseek(handle, current, SEEK_SET) != current) return -1;
  return end - current;
}

JNIEXPORT jint JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeRead(JNIEnv* env, jobject thiz, jbyteArray buffer,
                                                                       jint size, jlong client) {
  sp<DecryptHandle> handle = NativeDecryptHandle(env, thiz);
  if (client == 0 || handle == nullptr || buffer == nullptr) return -1;
  if (size == 0) return 0;
  if (size < 0) return -1;  // never a huge request to the allocator
  auto* bytes = static_cast<jbyte*>(platform::Malloc(static_cast<std::size_t>(size)));
  if (bytes == nullptr) return -1;
  const ssize_t n = ClientOf(client)->read(handle, bytes, size);
  if (n < 1) {
    platform::Free(bytes);
    return -1;
  }
  // A buffer shorter than the bytes read raises ArrayIndexOutOfBoundsException here.
  env->SetByteArrayRegion(buffer, 0, static_cast<jsize>(n), bytes);
  platform::Free(bytes);
  return Pending(env) ? -1 : static_cast<jint>(n);
}

JNIEXPORT jint JNICALL Java_com_kovamobile_veilflow_Veilflow_nativeConsume(JNIEnv* env, jobject thiz, jlong client,
                                                                          jint action) {
  sp<DecryptHandle> handle = NativeDecryptHandle(env, thiz);
  if (client == 0 || handle == nullptr) return -1;
  return ClientOf(client)->consumeRights(handle, action, false);
}

}  // extern "C"
