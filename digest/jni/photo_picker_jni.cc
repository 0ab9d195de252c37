// Java natives of com.kova.vimbrel.DigestPhotoPicker over the photo picker's kdp* API,
// and the builders of the KdpPickupInfo result.
#include <jni.h>

#include <cstdint>

#include "digest/jni/jni_common.h"
#include "digest/jni/jni_holders.h"
#include "digest/jni/jni_strings.h"
#include "digest/vml_stopwatch.h"

using namespace reelsmith_jni;

namespace {

// The type the shared handle templates are instantiated with; its wrap member carries the picker's
// function table and instance.
typedef JDigestPhotoPickerTesterUtil Holder;
const char kName[] = "DigestPhotoPicker";

// The holder in its JLogHolder form, the first argument that debug_out and error_out take.
void* User(Holder* holder) { return static_cast<JLogHolder*>(holder); }

}  // namespace

namespace reelsmith_jni {

// Returns a local reference the caller must delete, or null with any exception cleared; the class
// reference is dropped in both cases.
jobject CreateObject(JNIEnv* env, const char* className) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) {
    ClearJavaException(env);
    return nullptr;
  }
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  jobject object = init != nullptr ? env->NewObject(cls, init) : nullptr;
  if (object == nullptr) ClearJavaException(env);
  env->DeleteLocalRef(cls);
  return object;
}

// The field is looked up on the object's own class; the function returns 0 with the exception
// cleared when the field is absent, and 1 after storing the value.
int SetObjectField(JNIEnv* env, jobject object, const char* name, const char* signature, jobject value) {
  jclass cls = env->GetObjectClass(object);
  jfieldID field = env->GetFieldID(cls, name, signature);
  env->DeleteLocalRef(cls);
  if (field == nullptr) {
    ClearJavaException(env);
    return 0;
  }
  env->SetObjectField(object, field, value);
  return 1;
}

// The picked photos as KdpContentID objects; null for an empty list or on any failure.
jobjectArray CreateKdpContentIDArray(JNIEnv* env, const kdpPickupInfo& info) {
  // An empty list gives null, and a count above jsize's maximum is refused before the cast below.
  if (info.outputPhotoIDListLength == 0 || info.outputPhotoIDListLength > 0x7FFFFFFFu) return nullptr;
  jclass cls = env->FindClass("com/kova/vimbrel/KdpContentID");
  if (cls == nullptr) {
    ClearJavaException(env);
    return nullptr;
  }
  const jsize count = static_cast<jsize>(info.outputPhotoIDListLength);
  jobjectArray array = env->NewObjectArray(count, cls, nullptr);
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  // Each lookup runs only when the previous one succeeded, so a missing method ends as setLength
  // null and ok false; the pending exception is cleared after the loop.
  jmethodID setId = init != nullptr ? env->GetMethodID(cls, "setContentID", "(Ljava/lang/String;)V") : nullptr;
  jmethodID setLength = setId != nullptr ? env->GetMethodID(cls, "setContentIDLength", "(I)V") : nullptr;
  bool ok = array != nullptr && setLength != nullptr && info.outputPhotoIDList != nullptr;
  for (jsize i = 0; ok && i < count; ++i) {
    const kdpPhotoID& entry = info.outputPhotoIDList[i];
    jobject element = env->NewObject(cls, init);
    jstring id = nullptr;
    // A null contentID reaches setContentID as a null String; only a failed conversion makes the
    // build fail.
    if (element == nullptr || (entry.contentID != nullptr && (id = NewJavaString(env, entry.contentID)) == nullptr)) {
      ok = false;
    } else {
      env->CallVoidMethod(element, setId, id);
      // Each later call runs only when the one before raised nothing; ok then records whether the
      // whole chain succeeded.
      if (!env->ExceptionCheck()) env->CallVoidMethod(element, setLength, static_cast<jint>(entry.length));
      if (!env->ExceptionCheck()) env->SetObjectArrayElement(array, i, element);
      ok = !env->ExceptionCheck();
    }
    // Cleared on every pass so the next NewObject starts with no exception pending.
    ClearJavaException(env);
    // The element and string references are freed on each pass because the array keeps its own; a
    // long list would otherwise fill the local reference table.
    if (element != nullptr) env->DeleteLocalRef(element);
    if (id != nullptr) env->DeleteLocalRef(id);
  }
  ClearJavaException(env);
  // On any failure the partly filled array is dropped, so the caller gets either a complete array
  // or null.
  if (!ok && array != nullptr) {
    env->DeleteLocalRef(array);
    array = nullptr;
  }
  env->DeleteLocalRef(cls);
  return array;
}

// One KdpDigestScore per added photo; null for an empty list or on any failure.
jobjectArray CreateKdpDigestScoreArray(Holder* holder, JNIEnv* env, const kdpPickupInfo& info) {
  if (holder == nullptr) return nullptr;
  debug_out(User(holder), "CreateKdpDigestScoreArray():  pPickupInfo.outputDigestScoreListLength = %d.",
            static_cast<int>(info.outputDigestScoreListLength));
  // Same bounds as the ID list: an empty list gives null and a count above jsize's maximum is
  // refused.
  if (info.outputDigestScoreListLength == 0 || info.outputDigestScoreListLength > 0x7FFFFFFFu) return nullptr;
  jclass cls = env->FindClass("com/kova/vimbrel/KdpDigestScore");
  if (cls == nullptr) {
    ClearJavaException(env);
    return nullptr;
  }
  const jsize count = static_cast<jsize>(info.outputDigestScoreListLength);
  jobjectArray array = env->NewObjectArray(count, cls, nullptr);
  // The exception from NewObjectArray is cleared at once so that FindClass below runs with none
  // pending.
  ClearJavaException(env);
  jclass idCls = env->FindClass("com/kova/vimbrel/KdpContentID");
  ClearJavaException(env);
  bool ok = array != nullptr && idCls != nullptr;
  jmethodID init = nullptr, setContent = nullptr, setScore = nullptr, idInit = nullptr, setId = nullptr,
            setLength = nullptr;
  if (ok) {
    init = env->GetMethodID(cls, "<init>", "()V");
    idInit = env->GetMethodID(idCls, "<init>", "()V");
    // Failures of the two constructor lookups are not logged; they stop the build at the combined
    // check before the loop.
    ClearJavaException(env);
    setContent = env->GetMethodID(cls, "setKdpContentID", "(Lcom/kova/vimbrel/KdpContentID;)V");
    // Each later lookup is tried only while ok holds, and each failure logs which method is
    // missing.
    if (ClearJavaException(env) || setContent == nullptr) {
      error_out(User(holder),
                "env->GetMethodID(jcls, \"setKdpContentID\", \"(Lcom/kova/vimbrel/KdpContentID;)V\") failed.");
      ok = false;
    }
  }
  if (ok) {
    setScore = env->GetMethodID(cls, "setDigestScore", "(F)V");
    if (ClearJavaException(env) || setScore == nullptr) {
      error_out(User(holder), "env->GetMethodID(jcls, \"setDigestScore\", \"(F)V\") failed.");
      ok = false;
    }
  }
  if (ok) {
    debug_out(User(holder), "GetMethodID(jcls, \"setContentID\", \"(Ljava/lang/String;)V\") start.");
    setId = env->GetMethodID(idCls, "setContentID", "(Ljava/lang/String;)V");
    if (ClearJavaException(env) || setId == nullptr) {
      error_out(User(holder),
                "env->GetMethodID(jclsContentID, \"setContentID\", \"(Ljava/lang/String;)V\") failed.");
      ok = false;
    }
  }
  if (ok) {
    setLength = env->GetMethodID(idCls, "setContentIDLength", "(I)V");
    if (ClearJavaException(env) || setLength == nullptr) {
      error_out(User(holder), "env->GetMethodID(jclsContentID, \"setContentIDLength\", \"(I)V\") failed.");
      ok = false;
    }
  }
  // A null score list with a non-zero count also ends the build here, with no element read.
  ok = ok && init != nullptr && idInit != nullptr && info.outputDigestScoreList != nullptr;
  for (jsize i = 0; ok && i < count; ++i) {
    const kdpDigestScore& entry = info.outputDigestScoreList[i];
    jobject score = env->NewObject(cls, init);
    jstring id = nullptr;
    jobject contentId = nullptr;
    // The conditions run in order: first the score object, then the ID string, then the
    // KdpContentID. Whatever was created is released after the branch.
    if (score == nullptr || (entry.contentID != nullptr && (id = NewJavaString(env, entry.contentID)) == nullptr) ||
        (contentId = env->NewObject(idCls, idInit)) == nullptr) {
      ok = false;
    } else {
      // The KdpContentID is filled before it is attached to the score, and each call runs only
      // when nothing has been thrown.
      env->CallVoidMethod(contentId, setId, id);
      if (!env->ExceptionCheck()) env->CallVoidMethod(contentId, setLength, static_cast<jint>(entry.length));
      if (!env->ExceptionCheck()) env->CallVoidMethod(score, setContent, contentId);
      if (!env->ExceptionCheck()) env->CallVoidMethod(score, setScore, static_cast<jfloat>(entry.score));
      if (!env->ExceptionCheck()) env->SetObjectArrayElement(array, i, score);
      ok = !env->ExceptionCheck();
    }
    ClearJavaException(env);
    if (score != nullptr) env->DeleteLocalRef(score);
    if (contentId != nullptr) env->DeleteLocalRef(contentId);
    if (id != nullptr) env->DeleteLocalRef(id);
  }
  // As with the ID list, a failure drops the whole array instead of returning it half filled.
  if (!ok && array != nullptr) {
    env->DeleteLocalRef(array);
    array = nullptr;
  }
  if (ok) debug_out(User(holder), "CreateKdpDigestScoreArray(): bSuccess = ture.");
  // idCls is null when its FindClass failed, so it is deleted only when present.
  if (idCls != nullptr) env->DeleteLocalRef(idCls);
  env->DeleteLocalRef(cls);
  return array;
}

}  // namespace reelsmith_jni

namespace {

// Hands one built list to the app: through its setter on a fresh KdpPickupInfo (the
// app's setter runs as it would for its own objects) and into the field of `out`.
// False when the setter is missing or throws.
bool HandOver(Holder* holder, JNIEnv* env, jobject fresh, jobject out, const char* setter, const char* setterSig,
              const char* field, const char* fieldSig, jobjectArray array) {
  debug_out(User(holder), "GetMethodID(jclsKdpPickupInfo, \"%s\", \"%s\") start.", setter, setterSig);
  jclass freshCls = env->GetObjectClass(fresh);
  // The setter is looked up on fresh's class on each call, since the name and signature differ per
  // list.
  jmethodID mid = env->GetMethodID(freshCls, setter, setterSig);
  env->DeleteLocalRef(freshCls);
  if (ClearJavaException(env) || mid == nullptr) return false;
  debug_out(User(holder), "CallVoidMethod() start.");
  // A throwing setter stops the handover before out is touched.
  env->CallVoidMethod(fresh, mid, array);
  if (ClearJavaException(env)) return false;
  // The function returns true whatever SetObjectField reports; a missing field there is cleared
  // inside that helper.
  SetObjectField(env, out, field, fieldSig, array);
  return true;
}

// Sets an int field of `out`; false (exception cleared) when it is missing.
bool SetIntField(JNIEnv* env, jobject out, jclass cls, const char* name, jint value) {
  // The field is looked up on the class the caller fetched once for out.
  jfieldID field = env->GetFieldID(cls, name, "I");
  if (ClearJavaException(env) || field == nullptr) return false;
  env->SetIntField(out, field, value);
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_createHandleKdp(JNIEnv*, jobject) {
  return CreateHandle<Holder>(kName);
}

JNIEXPORT void JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_disposeHandleKdp(JNIEnv* env, jobject, jlong handle) {
  DisposeHandle<Holder>(env, handle);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_initializeKdp(JNIEnv*, jobject, jlong handle) {
  Holder* holder = FromJava<Holder>(handle);
  // Returns 2 when the handle resolves to no holder or the holder has no wrap.
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_initialize() starts.");
  // The text keeps "%d": the address's low 32 bits go in as an int.
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_initialize(): jhandle = %d",
            static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(handle))));
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_initialize(): creator.Initialize() starts.");
  // The result of InitializeInstance is returned unchanged.
  return InitializeInstance(holder);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_uninitializeKdp(JNIEnv*, jobject, jlong handle) {
  return Uninitialize<Holder>(handle, kName);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_setConfigKdp(JNIEnv*, jobject, jlong handle, jint key,
                                                                            jint value) {
  return SetConfig<Holder>(handle, key, value, kName);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_getConfigKdp(JNIEnv*, jobject, jlong handle, jint key) {
  // The value is fetched first, and the holder is looked up again only for the log line; the value
  // is returned whether or not the handle resolved.
  const jint value = GetConfig<Holder>(handle, key, kName);
  Holder* holder = FromJava<Holder>(handle);
  if (holder != nullptr)
    debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_getConfig(): value = %d.", static_cast<int>(value));
  return value;
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_setLogInfoKdp(JNIEnv* env, jobject, jlong handle,
                                                                             jobject log) {
  return SetLogInfo<Holder>(env, handle, log);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_resetLogInfoKdp(JNIEnv* env, jobject, jlong handle) {
  return ResetLogInfo<Holder>(env, handle);
}

// The jlong log ID is ignored; only the handle and the name reach SetLogID.
JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_setLogID(JNIEnv*, jobject, jlong handle, jlong) {
  return SetLogID<Holder>(handle, kName);
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_addPhotoMeta(JNIEnv* env, jobject, jlong handle,
                                                                            jbyteArray meta, jint size,
                                                                            jstring contentID, jlong dateTakenMs,
                                                                            jint width, jint height, jshort rating) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_addPhotoMeta() starts.");
  // The size is checked against the array before a byte is read.
  if (meta == nullptr) return 2;
  // Returns 3 when the size is negative or past the array's length (e.g. 10 for an 8-byte array),
  // so the region copy below stays inside the array.
  if (size < 0 || size > env->GetArrayLength(meta)) return 3;
  // Returns 7 when the picker's table has no AddPhotoMeta entry.
  if (holder->wrap->AddPhotoMeta == nullptr) return 7;
  JavaUtf8 id(env, contentID);
  // Returns 4 when the content ID could not be converted for lack of memory; a null contentID
  // passes on as a null c_str().
  if (!id.ok()) return 4;
  // One copy of the record's bytes into the holder's buffer: the array is neither
  // pinned nor written back.
  uint8_t* bytes = holder->RecordBuffer(static_cast<size_t>(size));
  if (bytes == nullptr) return 4;
  // Copies exactly size bytes from the start of the array, which the checks above keep in range.
  env->GetByteArrayRegion(meta, 0, size, reinterpret_cast<jbyte*>(bytes));
  vml::vmStopWatch watch;
  watch.Start();
  // rating & 0xFFFF keeps the jshort's 16 bits, so -1 reaches the picker as 65535.
  const int result = holder->wrap->AddPhotoMeta(holder->wrap->instance, bytes, static_cast<uint32_t>(size), id.c_str(),
                                                SecondsOf(dateTakenMs), static_cast<uint32_t>(width),
                                                static_cast<uint32_t>(height), static_cast<uint16_t>(rating & 0xFFFF));
  watch.Stop();
  debug_out(User(holder), "pPhotoPicker->AddPhotoMeta() ends. ksmr = %d\n", result);
  debug_out(User(holder), "[time] addPhotoMeta    : %f [msec]", watch.lastElapsed);
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_addPhotoMeta() jBuffer is released.");
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_addPhotoMeta() end.");
  // The picker's own result code goes back to Java unchanged.
  return result;
}

JNIEXPORT jint JNICALL Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto(JNIEnv* env, jobject, jlong handle,
                                                                           jint count, jobject out) {
  Holder* holder = FromJava<Holder>(handle);
  // Checks run in order: a null holder returns 2, a null out returns 3, a null wrap returns 2, and
  // a missing PickupPhoto entry returns 7.
  if (holder == nullptr) return 2;
  debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto() starts.");
  if (out == nullptr) {
    error_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto(): error: jKdpPickupInfo = NULL.");
    return 3;
  }
  kdc::DigestPhotoPicker_Wrap* wrap = holder->wrap;
  if (wrap == nullptr) return 2;
  if (wrap->PickupPhoto == nullptr) return 7;
  // This is out's own class; it is reused for both int-field lookups and deleted after the block.
  jclass cls = env->GetObjectClass(out);
  debug_out(User(holder),
            "Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto()  env->FindClass(\"Lcom/kova/vimbrel/KdpPickupInfo\") "
            "end.");
  // info is zero-initialised, so its lengths and pointers read as 0 and null for anything
  // PickupPhoto does not set.
  kdpPickupInfo info{};
  const int result = wrap->PickupPhoto(wrap->instance, static_cast<uint32_t>(count), &info);
  debug_out(User(holder), "pPhotoPicker->PickupPhoto() ends. ksmr = %d\n", result);
  debug_out(User(holder), "pPickupInfo->outputPhotoIDListLength = %d\n", static_cast<int>(info.outputPhotoIDListLength));

  // code starts as the picker's result and becomes 1 only when an int field is missing. Every
  // other failure inside the block breaks out and keeps the picker's result.
  int code = result;
  jobject fresh = nullptr;
  // The do-while(false) lets any step break straight to the shared cleanup of fresh and cls.
  do {
    // The length is stored before the array is built, so out shows the new count even when
    // building or handing over the array fails.
    if (!SetIntField(env, out, cls, "outputPhotoIDListLength", static_cast<jint>(info.outputPhotoIDListLength))) {
      code = 1;
      break;
    }
    debug_out(User(holder), "env->GetFieldID(outputPhotoIDListLength) ends.");
    debug_out(User(holder), "CreateObject(env, \"com/kova/vimbrel/KdpPickupInfo\") start.");
    fresh = CreateObject(env, "com/kova/vimbrel/KdpPickupInfo");
    // A failed CreateObject breaks out; its exception has already been cleared.
    if (fresh == nullptr) break;
    // An empty list leaves a null array (and the later fields are still set), so an
    // object the app reuses never shows the lists of an earlier pickup.
    debug_out(User(holder), "CreateKdpContentIDArray() start.");
    jobjectArray ids = CreateKdpContentIDArray(env, info);
    // Null with a non-zero count means the build failed; null with a zero count is the empty case
    // and is still handed over.
    if (ids == nullptr && info.outputPhotoIDListLength != 0) break;
    const bool handed = HandOver(holder, env, fresh, out, "setOutputPhotoIDList", "([Lcom/kova/vimbrel/KdpContentID;)V",
                                 "outputPhotoIDList", "[Lcom/kova/vimbrel/KdpContentID;", ids);
    // The local array reference is dropped after the handover; fresh and out hold their own
    // references to it.
    if (ids != nullptr) env->DeleteLocalRef(ids);
    if (!handed) break;
    debug_out(User(holder), "GetFieldID(jcls, \"outputDigestScoreListLength\", \"I\") start.");
    if (!SetIntField(env, out, cls, "outputDigestScoreListLength", static_cast<jint>(info.outputDigestScoreListLength))) {
      code = 1;
      break;
    }
    debug_out(User(holder), "env->GetFieldID(outputDigestScoreListLength) ends.");
    debug_out(User(holder), "CreateKdpDigestScoreArray() start.");
    jobjectArray scores = CreateKdpDigestScoreArray(holder, env, info);
    // Null with a non-zero count means the build failed; null with a zero count is the empty case
    // and is still handed over.
    if (scores == nullptr && info.outputDigestScoreListLength != 0) break;
    const bool scoresHanded =
        HandOver(holder, env, fresh, out, "setOutputDigestScoreList", "([Lcom/kova/vimbrel/KdpDigestScore;)V",
                 "outputDigestScoreList", "[Lcom/kova/vimbrel/KdpDigestScore;", scores);
    if (scores != nullptr) env->DeleteLocalRef(scores);
    if (!scoresHanded) break;
    debug_out(User(holder), "Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto() ends.");
  } while (false);
  // fresh is a local reference from CreateObject and is deleted whichever step ended the block.
  if (fresh != nullptr) env->DeleteLocalRef(fresh);
  env->DeleteLocalRef(cls);
  return code;
}

}  // extern "C"
