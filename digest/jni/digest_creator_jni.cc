// Java natives of com.kova.vimbrel.DigestCreator over the video digest creator's kdc*
// API, and the filling of the kdcOutputXML result.
#include <jni.h>

#include <cstdint>

#include "digest/jni/jni_common.h"
#include "digest/jni/jni_holders.h"
#include "digest/jni/jni_strings.h"
#include "digest/vml_stopwatch.h"

using namespace reelsmith_jni;

namespace {

// Every native below casts its handle to this holder type, so the Java handle must come from this
// class's createHandleKdc.
typedef JVideoDigestTesterUtil Holder;
// Passed to the shared templates, which put it into their trace lines, e.g.
// "Java_com_kova_vimbrel_DigestCreator_setConfig() starts.".
const char kName[] = "DigestCreator";

// The log functions cast their user pointer back to JLogHolder*, so the pointer handed to them
// must first be converted to that base. Only then does the cast back give the same object.
void* User(Holder* holder) { return static_cast<JLogHolder*>(holder); }

// Keeps a null text out of the %s of the trace lines, where printf-style formatting of null is
// undefined.
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// The videos handed in as bytes were borrowed by the instance; once it is gone (or
// was never made) they can go too.
void ReleaseCopiesWithoutInstance(Holder* holder) {
  // The copies go only when the instance pointer reads null; a live instance keeps them, since
  // CreateDigest may still read them.
  if (holder->wrap->instance == nullptr) holder->ReleaseVideoCopies();
}

// Sets the int field `name` and the String field `textName` of `out`; false (exception
// cleared) when either is missing.
bool SetText(Holder* holder, JNIEnv* env, jobject out, jclass cls, const char* name, int bytes, const char* textName,
             const char* text) {
  jfieldID count = env->GetFieldID(cls, name, "I");
  // A missing field leaves NoSuchFieldError pending; clearing it lets later JNI calls run, and the
  // caller then reports 1.
  if (ClearJavaException(env) || count == nullptr) return false;
  debug_out(User(holder), "env->GetFieldID(%s) ends.", name);
  env->SetIntField(out, count, bytes);
  jfieldID field = env->GetFieldID(cls, textName, "Ljava/lang/String;");
  if (ClearJavaException(env) || field == nullptr) return false;
  debug_out(User(holder), "env->GetFieldID(%s) ends.", textName);
  jstring value = NewJavaString(env, text);
  env->SetObjectField(out, field, value);
  // Only the local reference goes; the field keeps the string reachable.
  if (value != nullptr) env->DeleteLocalRef(value);
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_kova_vimbrel_DigestCreator_createHandleKdc(JNIEnv*, jobject) {
  // 0 when the holder or its Wrap could not be allocated; the Java side gets 0 as "no handle".
  return CreateHandle<Holder>(kName);
}

JNIEXPORT void JNICALL Java_com_kova_vimbrel_DigestCreator_disposeHandleKdc(JNIEnv* env, jobject, jlong handle) {
  // Finalises and destroys a live instance and drops the log object's reference; the video copies
  // go with the holder's destructor.
  DisposeHandle<Holder>(env, handle);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_initializeKdc(JNIEnv*, jobject, jlong handle) {
  Holder* holder = FromJava<Holder>(handle);
  // 2 for a null handle or a holder without a Wrap, as in most natives here.
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_initialize() starts.");
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_initialize(): creator.Initialize() starts.");
  kdc::DigestCreator_Wrap* wrap = holder->wrap;
  // The old instance goes first, then the videos it borrowed.
  if (wrap->Initialize != nullptr && wrap->instance != nullptr && wrap->DestroyInstance != nullptr)
    wrap->DestroyInstance(&wrap->instance);
  // When Initialize is missing, the old instance is not destroyed, so its copies stay, and
  // InitializeInstance then returns 7.
  ReleaseCopiesWithoutInstance(holder);
  // Returns the create or initialise error, or 0 once the log functions and this holder as their
  // user data are installed.
  return InitializeInstance(holder);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_uninitializeKdc(JNIEnv*, jobject, jlong handle) {
  // When Finalize is missing this returns 7 and the instance stays, and with it the copies below.
  const int result = Uninitialize<Holder>(handle, kName);
  Holder* holder = FromJava<Holder>(handle);
  // Checked again because Uninitialize returns 2 for these cases without touching the holder.
  if (holder != nullptr && holder->wrap != nullptr) ReleaseCopiesWithoutInstance(holder);
  return result;
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_setConfigKdc(JNIEnv*, jobject, jlong handle, jint key,
                                                                        jint value) {
  // The Java int key passes through uint32_t to kdcConfigKey, so a negative key becomes a large
  // one: -1 becomes 0xFFFFFFFF.
  return SetConfig<Holder>(handle, key, value, kName);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_getConfigKdc(JNIEnv*, jobject, jlong handle, jint key) {
  // -1 on any failure, so Java cannot tell a stored -1 from an error.
  return GetConfig<Holder>(handle, key, kName);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_setLogInfoKdc(JNIEnv* env, jobject, jlong handle,
                                                                         jobject log) {
  // 9 for a null handle, 3 for a null log object; a second call replaces the first object.
  return SetLogInfo<Holder>(env, handle, log);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_resetLogInfoKdc(JNIEnv* env, jobject, jlong handle) {
  return ResetLogInfo<Holder>(env, handle);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_setLogID(JNIEnv*, jobject, jlong handle, jlong) {
  // The id argument is not used; the call only traces and returns 0 for a non-null handle.
  return SetLogID<Holder>(handle, kName);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_addVideoMeta(JNIEnv* env, jobject, jlong handle,
                                                                        jstring metaPath, jstring videoPath,
                                                                        jlong dateTakenMs) {
  // Both paths are converted before the handle is checked, but a failed conversion is reported as
  // 4 only after that check.
  JavaUtf8 meta(env, metaPath);
  JavaUtf8 video(env, videoPath);
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_addVideoMeta() starts.");
  if (!meta.ok() || !video.ok()) return 4;
  if (holder->wrap->AddVideoMeta == nullptr) return 7;
  vml::vmStopWatch watch;
  watch.Start();
  // SecondsOf truncates the date: 1500 ms passes 1 s.
  const int result =
      holder->wrap->AddVideoMeta(holder->wrap->instance, meta.c_str(), video.c_str(), SecondsOf(dateTakenMs));
  watch.Stop();
  debug_out(User(holder), "pCreator->AddVideoMeta() ends. ksmr = %d\n", result);
  debug_out(User(holder), "[time] AddVideoMeta    : %f [msec]", watch.lastElapsed);
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_addVideoMeta() end.");
  return result;
}

// The bytes are copied into the holder at once (the array is neither pinned nor kept),
// so the creator reads an unchanged file when it makes the digest whatever the app
// does with its array meanwhile.
JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_addVideoMetaFromMemory(JNIEnv* env, jobject, jlong handle,
                                                                                  jbyteArray meta, jint size,
                                                                                  jstring videoPath,
                                                                                  jlong dateTakenMs) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_addVideoMetaFromMemory() starts.");
  // A null array is reported as 2, the same code as a missing holder.
  if (meta == nullptr) return 2;
  // The size may be below the array length, taking only the first bytes. 0 is allowed (CopyBytes
  // then allocates one byte), while size 101 on a 100-byte array returns 3.
  if (size < 0 || size > env->GetArrayLength(meta)) return 3;
  if (holder->wrap->AddVideoMetaFromMemory == nullptr) return 7;
  JavaUtf8 video(env, videoPath);
  if (!video.ok()) return 4;
  // The JVM may pin or copy the array; either way the bytes are copied out before the release.
  jbyte* elements = env->GetByteArrayElements(meta, nullptr);
  if (elements == nullptr) {
    ClearJavaException(env);
    return 4;
  }
  const uint8_t* copy = holder->AddVideoCopy(reinterpret_cast<const uint8_t*>(elements), static_cast<size_t>(size));
  // JNI_ABORT frees any JVM copy without writing it back, since nothing here changes the bytes.
  env->ReleaseByteArrayElements(meta, elements, JNI_ABORT);
  // The array is already released, so this failure path holds nothing of it.
  if (copy == nullptr) return 4;
  debug_out(User(holder),
            "Java_com_kova_vimbrel_DigestCreator_addVideoMetaFromMemory(): AddVideoMetaFromMemory() starts.");
  vml::vmStopWatch watch;
  watch.Start();
  // The creator gets the holder's copy, which lives until ReleaseVideoCopies, not the Java array's
  // elements.
  const int result = holder->wrap->AddVideoMetaFromMemory(holder->wrap->instance, copy, static_cast<uint32_t>(size),
                                                          video.c_str(), SecondsOf(dateTakenMs));
  watch.Stop();
  debug_out(User(holder), "pCreator->AddVideoMetaFromMemory() ends. ksmr = %d\n", result);
  debug_out(User(holder), "[time] AddVideoMetaFromMemory    : %f [msec]", watch.lastElapsed);
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_addVideoMetaFromMemory() end.");
  return result;
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestCreator_createDigest(JNIEnv* env, jobject, jlong handle,
                                                                        jobject out) {
  Holder* holder = FromJava<Holder>(handle);
  // The Wrap is checked only after the output object, so a null out is reported as 3 even when the
  // Wrap is missing.
  if (holder == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_createDigest() starts.");
  if (out == nullptr) {
    error_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_createDigest(): error: jKdcOutputXML = NULL.");
    return 3;
  }
  kdc::DigestCreator_Wrap* wrap = holder->wrap;
  if (wrap == nullptr) return 2;
  if (wrap->CreateDigest == nullptr) return 7;
  // The class reference is released after both fields are set, on every path past this point.
  jclass cls = env->GetObjectClass(out);
  debug_out(User(holder),
            "Java_com_kova_vimbrel_DigestCreator_createDigest()  env->FindClass(\"Lcom/kova/vimbrel/kdcOutputXML\") end.");
  kdcOutputXML record{};
  // The texts the record points at are only read here; nothing in this native frees them.
  const int result = wrap->CreateDigest(wrap->instance, &record);
  debug_out(User(holder), "pCreator->CreateDigest() ends. ksmr = %d\n", result);
  debug_out(User(holder), "pOutputXML->storyboardBytes = %d\n", record.storyboardBytes);
  debug_out(User(holder), "pOutputXML->pStoryboardXML = %s\n", Shown(record.pStoryboardXML));
  debug_out(User(holder), "pOutputXML->digestScoreBytes = %d\n", record.digestScoreBytes);
  debug_out(User(holder), "pOutputXML->pDigestScoreXML = %s\n", Shown(record.pDigestScoreXML));
  // Whatever the result, the object shows this call's texts (null and 0 after a failure).
  const bool filled =
      SetText(holder, env, out, cls, "storyboardBytes", record.storyboardBytes, "pStoryboardXML",
              record.pStoryboardXML) &&
      SetText(holder, env, out, cls, "digestScoreBytes", record.digestScoreBytes, "pDigestScoreXML",
              record.pDigestScoreXML);
  env->DeleteLocalRef(cls);
  // A failing first field skips the second, and 1 replaces the creator's own result.
  if (!filled) return 1;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestCreator_createDigest() ends.");
  return result;
}

}  // extern "C"
