// Java natives of com.plovane.castrill.Mp4Muxer: thin adapters from the Java
// object's peer (its long field "privData") to the native Mp4Muxer.
#include <jni.h>

#include "livevideo/jni/java_bridge.h"
#include "livevideo/mp4_muxer.h"
#include "platform/alloc.h"

namespace {

// A missing peer leaves a NullPointerException pending and yields null, so each native that calls
// this returns at once and Java sees the exception.
Mp4Muxer* peer(JNIEnv* env, jobject self) {
  Mp4Muxer* muxer = getPrivData<Mp4Muxer*>(env, self);
  return checkNull(env, muxer) ? nullptr : muxer;
}

// Runs `use(data, size)` on the bytes from the buffer's position to its limit; the
// buffer's position stays and its contents are not copied back.
template <class Use>
void withBuffer(JNIEnv* env, jobject buffer, Use use) {
  // A null buffer gets its own NullPointerException, since lockBuffer would only return -1 without
  // throwing.
  if (buffer == nullptr) {
    throwException(env, "java/lang/NullPointerException", "Buffer is null");
    return;
  }
  buffer_lock lock;
  lock.buffer = buffer;
  // A position equal to the limit gives size 0, which is still passed to use.
  int size = lockBuffer(env, &lock);
  // A failed lock (-1) never reaches the muxer as a packet size.
  if (size >= 0) use(lock.data, size);
  // The buffer is always released with -1, even after a failed lock: partial references are freed,
  // the position is kept, and heap-buffer edits made by use are discarded.
  unlockBuffer(env, &lock, -1);
}

// Runs `use(text)` on a copy of a Java string.
template <class Use>
void withString(JNIEnv* env, jstring string, Use use) {
  // A null string throws inside getUtfString, and a failed copy also returns null, so use never
  // runs and the caller's default stands.
  char* text = getUtfString(env, string);
  if (text == nullptr) return;
  use(text);
  // delete[] matches the release rule that getUtfString states for its copies.
  delete[] text;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_init(JNIEnv* env, jobject self) {
  delete getPrivData<Mp4Muxer*>(env, self);  // finishes the old recording
  // The field is cleared before allocating, so a failed allocation leaves privData at 0 rather
  // than pointing at the deleted muxer.
  setPrivData<Mp4Muxer*>(env, self, nullptr);
  Mp4Muxer* muxer = platform::New<Mp4Muxer>();
  if (muxer == nullptr) {
    // privData stays 0 here, so later natives throw NullPointerException until init succeeds.
    throwException(env, "java/lang/OutOfMemoryError", "no memory for the muxer");
    return;
  }
  setPrivData(env, self, muxer);
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_close(JNIEnv* env, jobject self) {
  // Deleting a null peer does nothing and the field is zeroed, so close may run twice or before
  // init.
  delete getPrivData<Mp4Muxer*>(env, self);
  setPrivData<Mp4Muxer*>(env, self, nullptr);
}

JNIEXPORT jboolean JNICALL Java_com_plovane_castrill_Mp4Muxer_start(JNIEnv* env, jobject self,
                                                                   jstring path) {
  Mp4Muxer* m = peer(env, self);
  // Without a peer, or with a null path, start returns false with an exception pending.
  if (m == nullptr) return JNI_FALSE;
  bool started = false;
  withString(env, path, [&](const char* text) { started = m->start(text); });
  return started ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_addVideoTrack(JNIEnv* env, jobject self,
                                                                       jint width, jint height,
                                                                       jint rotation) {
  // Void natives simply skip the call when the peer is missing.
  if (Mp4Muxer* m = peer(env, self)) m->addVideoTrack(width, height, rotation);
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_addAudioTrack(JNIEnv* env, jobject self,
                                                                       jint sampleRate,
                                                                       jint channels) {
  // The sample rate and channel count go unchecked to addAudioTrack.
  if (Mp4Muxer* m = peer(env, self)) m->addAudioTrack(sampleRate, channels);
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setVideoExtradata(JNIEnv* env,
                                                                           jobject self,
                                                                           jobject config) {
  if (Mp4Muxer* m = peer(env, self)) {
    // The muxer gets the bytes from the buffer's position to its limit, and the buffer itself is
    // left unchanged.
    withBuffer(env, config, [&](const uint8_t* data, int size) { m->setVideoExtradata(data, size); });
  }
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setAudioExtradata(JNIEnv* env,
                                                                           jobject self,
                                                                           jobject config) {
  if (Mp4Muxer* m = peer(env, self)) {
    withBuffer(env, config, [&](const uint8_t* data, int size) { m->setAudioExtradata(data, size); });
  }
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_writeVideoPacket(JNIEnv* env,
                                                                          jobject self,
                                                                          jobject data,
                                                                          jlong timestamp) {
  if (Mp4Muxer* m = peer(env, self)) {
    // The Java timestamp is passed on unchanged; any shifting happens in the muxer.
    withBuffer(env, data,
               [&](const uint8_t* bytes, int size) { m->writeVideoPacket(bytes, size, timestamp); });
  }
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_writeAudioPacket(JNIEnv* env,
                                                                          jobject self,
                                                                          jobject data,
                                                                          jlong timestamp) {
  if (Mp4Muxer* m = peer(env, self)) {
    // An empty buffer reaches the muxer as size 0.
    withBuffer(env, data,
               [&](const uint8_t* bytes, int size) { m->writeAudioPacket(bytes, size, timestamp); });
  }
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setTitle(JNIEnv* env, jobject self,
                                                                  jstring title) {
  // The title is a temporary copy that is freed as soon as setTitle returns.
  if (Mp4Muxer* m = peer(env, self)) withString(env, title, [&](const char* t) { m->setTitle(t); });
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setCreator(JNIEnv* env, jobject self,
                                                                    jstring creator) {
  // The creator string follows the same copy-and-free path as the title.
  if (Mp4Muxer* m = peer(env, self)) withString(env, creator, [&](const char* t) { m->setCreator(t); });
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setGeoLocation(JNIEnv* env, jobject self,
                                                                        jdouble latitude,
                                                                        jdouble longitude) {
  // The coordinates pass through without range checks here.
  if (Mp4Muxer* m = peer(env, self)) m->setGeoLocation(latitude, longitude);
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setFragmentDuration(JNIEnv* env,
                                                                             jobject self,
                                                                             jint ms) {
  // The duration in milliseconds is forwarded without validation here.
  if (Mp4Muxer* m = peer(env, self)) m->setFragmentDuration(ms);
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_Mp4Muxer_setChunkDuration(JNIEnv* env,
                                                                          jobject self, jint ms) {
  if (Mp4Muxer* m = peer(env, self)) m->setChunkDuration(ms);
}

JNIEXPORT jlong JNICALL Java_com_plovane_castrill_Mp4Muxer_getFileDuration(JNIEnv* env,
                                                                          jobject self) {
  Mp4Muxer* m = peer(env, self);
  // A missing peer returns 0 with a NullPointerException pending, so Java never receives this 0 as
  // a real duration.
  return m ? m->getFileDuration() : 0;
}

JNIEXPORT jlong JNICALL Java_com_plovane_castrill_Mp4Muxer_getUnwrittenSize(JNIEnv* env,
                                                                           jobject self) {
  Mp4Muxer* m = peer(env, self);
  return m ? m->getUnwrittenSize() : 0;
}

JNIEXPORT jlong JNICALL Java_com_plovane_castrill_Mp4Muxer_getTotalPayloadSize(JNIEnv* env,
                                                                              jobject self) {
  Mp4Muxer* m = peer(env, self);
  return m ? m->getTotalPayloadSize() : 0;
}

JNIEXPORT jlong JNICALL Java_com_plovane_castrill_Mp4Muxer_getCurFileSize(JNIEnv* env,
                                                                         jobject self) {
  Mp4Muxer* m = peer(env, self);
  // Like the other getters, this falls back to 0 only when the peer is missing and an exception is
  // pending.
  return m ? m->getCurFileSize() : 0;
}

}  // extern "C"
