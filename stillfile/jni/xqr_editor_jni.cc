// Java natives of com.kovamobile.tessellum.xqrlib.XqrEditor: open a still (a path or a
// direct ByteBuffer), ask whether it is a sound photo, read, add, copy and delete its
// recording, close. The Java side holds an int handle; it names an entry of a handle
// table (ids from 1), never a native address. Handle 0, an unknown and a closed handle
// throw IllegalStateException. The JNIEnv is fetched per call through the JavaVM, so a
// buffer-backed still works from any thread attached to the VM.
#include <android/log.h>
#include <jni.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "platform/alloc.h"
#include "platform/handle_table.h"
#include "platform/jni_help.h"
#include "stillfile/msla_fs_bytebuffer.h"
#include "stillfile/mslf_sound.h"
#include "stillfile/mslf_still.h"

namespace {

using MSL::UInt32;
using MSL::UInt8;
namespace Pub = MSL::PubStillCom;

// Log tag shared by XQR_LOGD and XQR_LOGE.
const char kTag[] = "XqrLib";
// Message of every IllegalStateException thrown for handle 0, an unknown handle or a closed one.
const char kReleased[] = "This object is already released.";
// JNI name of the nested metadata class; nativeGetSoundMetadata checks the argument against it
// before setting any field.
const char kMetaClass[] = "com/kovamobile/tessellum/xqrlib/XqrEditor$SoundMetaData";
// Size of the zero-filled work buffer given to each editor and to each APP3 insertion (0x20000,
// 128 KiB).
constexpr UInt32 kWorkSize = 0x20000;

#define XQR_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, kTag, __VA_ARGS__)
#define XQR_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Atomic because every native call may store it from its own thread while a buffer-backed file
// loads it through getJniEnv on another.
std::atomic<JavaVM*> g_vm{nullptr};

// Remembers the VM of the calling thread's JNIEnv.
void setJniEnv(JNIEnv* env) {
  JavaVM* vm = nullptr;
  // A failed GetJavaVM leaves the previously stored VM in place.
  if (env != nullptr && env->GetJavaVM(&vm) == JNI_OK) g_vm.store(vm);
}

// The JNIEnv of the current thread, or null when it is not attached.
JNIEnv* getJniEnv() {
  JavaVM* vm = g_vm.load();
  JNIEnv* env = nullptr;
  // GetEnv does not attach a thread, so this gives null on a detached thread or before any native
  // call has stored a VM.
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return nullptr;
  return env;
}

// The native peer of one open still.
class XqrEditor {
 public:
  // Takes ownership of `target`; null when memory is short.
  static XqrEditor* Create(MSL::MSLA_Fs::VFile* target) {
    // If allocation fails the constructor never ran, so the target is deleted here to keep the
    // promise of taking ownership.
    XqrEditor* editor = new (std::nothrow) XqrEditor(target);
    if (editor == nullptr) {
      delete target;
      return nullptr;
    }
    // The constructor cannot report failure, so its two allocations are checked here; deleting the
    // editor releases whichever succeeded and the target through the destructor.
    if (editor->engine_ == nullptr || editor->work_ == nullptr) {
      delete editor;
      return nullptr;
    }
    return editor;
  }

  // The engine is deleted before the target it was configured with.
  ~XqrEditor() {
    platform::Free(work_);
    delete engine_;
    delete target_;
  }

  int numOfSoundData() {
    UInt32 count = 0;
    // Non-Xqr stills give 0. A count above INT_MAX is clamped to fit a Java int; 3 entries give 3.
    return engine_->IsXqrFile(&count) ? static_cast<int>(count > INT_MAX ? INT_MAX : count) : 0;
  }

  // True when the still carries an Xqr segment: the engine's add then writes nothing.
  bool holdsSound() { return engine_->IsXqrFile(nullptr); }

  int getSoundDataSize(const int& n) {
    UInt32 size = 0;
    // Entries are numbered from 1, so n <= 0 gives 0. An engine failure or a size over INT_MAX
    // also gives 0, which callers treat as no data.
    if (n <= 0 || engine_->GetSoundDataSize(static_cast<UInt32>(n), &size) != MSL::EC_OK || size > INT_MAX) return 0;
    return static_cast<int>(size);
  }

  int getSoundDataCodec(const int& n) {
    Pub::SPTagSrcInfo info;
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    if (n <= 0 || engine_->GetSoundMeta(static_cast<UInt32>(n), &meta) != MSL::EC_OK) return 0;
    return static_cast<int>(meta.spType);
  }

  bool getSoundMetaData(Pub::SpType, Pub::SPTagSrcInfo& info) {
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    // Always reads entry 1; the engine fills the caller's info through the area pointer.
    return engine_->GetSoundMeta(1, &meta) == MSL::EC_OK;
  }

  // Reads entry n's block into `destination` (at least `capacity` bytes) and splits it.
  bool getSoundData(const int& n, UInt8* destination, UInt32 capacity, Pub::SoundDataAreaDiv* div) {
    int size = getSoundDataSize(n);
    // The block size is checked against the capacity before the read, so the engine is told only
    // the block size and never more than the destination holds.
    if (size <= 0 || static_cast<UInt32>(size) > capacity) return false;
    Pub::SoundDataAreaWhole whole{destination, static_cast<UInt32>(size)};
    return engine_->ReadSoundData(static_cast<UInt32>(n), &whole, div) == MSL::EC_OK;
  }

  bool addSoundData(Pub::SpType type, Pub::SPTagSrcInfo& info, UInt8* sound, const int& length) {
    XQR_LOGE("SoundMetaArea E");
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    meta.spType = type;
    XQR_LOGE("SoundMetaArea X");
    XQR_LOGE("SoundDataAreaBody E");
    // A negative length is treated as empty; the engine reads the recording from this in-memory
    // MP4 file.
    MSL::MSLA_Fs::MemFile source("MP4", sound, length < 0 ? 0 : static_cast<MSL::UInt64>(length));
    XQR_LOGE("SoundDataAreaBody X");
    XQR_LOGE("AddSoundDataToStillFile E");
    MSL::ErrCd ec = engine_->AddSoundDataToStillFile(meta, &source);
    XQR_LOGE("ErrCd=%d", static_cast<int>(ec));
    XQR_LOGE(ec == MSL::EC_OK ? "AddSoundDataToStillFile X OK" : "AddSoundDataToStillFile X NG");
    return ec == MSL::EC_OK;
  }

  bool succeedSoundDataTo(const char* path) {
    // The engine copies the sound data into the still at `path`.
    MSL::MSLA_Fs::GenFile destination(path);
    return engine_->SucceedSoundDataToAnotherFile(&destination) == MSL::EC_OK;
  }

  bool deleteSoundData() { return engine_->DeleteSoundData() == MSL::EC_OK; }

 private:
  // SetConfig runs only when both the engine and the work buffer exist; otherwise Create discards
  // the half-built object without using it.
  explicit XqrEditor(MSL::MSLA_Fs::VFile* target)
      : target_(target),
        engine_(new (std::nothrow) MSL::MSLF_WDSoundRW()),
        work_(static_cast<UInt8*>(platform::Calloc(kWorkSize, 1))) {
    XQR_LOGE("SetConfig E");
    XQR_LOGE("buffAreaInfo.size=%d", static_cast<int>(kWorkSize));
    if (engine_ != nullptr && work_ != nullptr) {
      Pub::BufferArea area{work_, kWorkSize};
      engine_->SetConfig(target_, area);
    }
    XQR_LOGE("SetConfig X");
  }

  // Owned; deleted in the destructor.
  MSL::MSLA_Fs::VFile* target_;
  MSL::MSLF_WDSoundRW* engine_;
  UInt8* work_;
};

platform::HandleTable<XqrEditor>& Handles() {
  // A function-local static, built on first use; C++11 guarantees its initialisation runs once
  // even across threads.
  static platform::HandleTable<XqrEditor> table;
  return table;
}

XqrEditor* getInstance(JNIEnv* env, int handle) {
  // Handle 0 is never looked up. On null an IllegalStateException is pending, so callers must
  // return at once without using the editor.
  XqrEditor* editor = handle != 0 ? Handles().Get(handle) : nullptr;
  if (editor == nullptr) {
    XQR_LOGE(handle == 0 ? "handle == 0" : "unknown handle");
    jniThrowIllegalStateException(env, kReleased);
  }
  return editor;
}

// Holds the UTF-8 characters of a Java string.
class JStringWrapper {
 public:
  // A null string or a failed GetStringUTFChars leaves chars_ null (the latter with
  // OutOfMemoryError pending), and only characters actually obtained are released.
  JStringWrapper(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~JStringWrapper() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
  }
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_;
};

// Holds the elements of a Java byte array; releases them with or without copy-back.
class JByteArrayWrapper {
 public:
  // The length is read whether or not the elements can be pinned, so callers tell a failed pin
  // (null with length > 0) from an empty array.
  JByteArrayWrapper(JNIEnv* env, jbyteArray a, bool copyBack)
      : env_(env), a_(a), copyBack_(copyBack),
        length_(a ? env->GetArrayLength(a) : 0),
        elements_(a ? env->GetByteArrayElements(a, nullptr) : nullptr) {}
  ~JByteArrayWrapper() {
    // Mode 0 copies changes back to the Java array and frees the elements; JNI_ABORT frees them
    // without copying back.
    if (elements_ != nullptr) env_->ReleaseByteArrayElements(a_, elements_, copyBack_ ? 0 : JNI_ABORT);
  }
  UInt8* get() const { return reinterpret_cast<UInt8*>(elements_); }
  jsize length() const { return length_; }

 private:
  JNIEnv* env_;
  jbyteArray a_;
  bool copyBack_;
  jsize length_;
  jbyte* elements_;
};

// A null target means an earlier allocation or validation failed. Both that case and a failed
// Create or Add throw OutOfMemoryError and return 0, which is never a valid id.
jint Register(JNIEnv* env, MSL::MSLA_Fs::VFile* target) {
  if (target == nullptr) {
    jniThrowException(env, "java/lang/OutOfMemoryError", "XqrEditor");
    return 0;
  }
  XqrEditor* editor = XqrEditor::Create(target);
  jint handle = editor != nullptr ? Handles().Add(editor) : 0;
  if (handle == 0) {
    // Add returned 0, so the table does not hold the editor; deleting it also deletes the target.
    delete editor;
    jniThrowException(env, "java/lang/OutOfMemoryError", "XqrEditor");
  }
  return handle;
}

// Size of the copy buffer handed to the APP3 insertion (0x100000, 1 MiB).
constexpr UInt32 kCopySize = 0x100000;

// Inserts the reserved APP3 free area into the still `file`; the outcome goes to the
// library's log only. Takes ownership of `file`.
void insertAppThreeMarker(MSL::MSLA_Fs::VFile* file) {
  // A null file means allocation or validation failed upstream; nothing is thrown and nothing is
  // logged.
  if (file == nullptr) return;
  UInt8* work = static_cast<UInt8*>(platform::Calloc(kWorkSize, 1));
  UInt8* copy = static_cast<UInt8*>(platform::Calloc(kCopySize, 1));
  auto* still = new (std::nothrow) MSL::MSLF_WDStillRW();
  // Any missing allocation only logs; the cleanup below runs on both paths.
  if (work != nullptr && copy != nullptr && still != nullptr) {
    Pub::BufferArea workArea;
    workArea.virtTopAddr = work;
    workArea.size = kWorkSize;
    still->SetConfig(file, workArea);
    Pub::BufferArea copyArea;
    copyArea.virtTopAddr = copy;
    copyArea.size = kCopySize;
    MSL::ErrCd ec = still->InsertReservedAppThreeMarker(copyArea);
    if (ec != MSL::EC_OK) XQR_LOGE("insertAppThreeMarker: ec = %d", static_cast<int>(ec));
  } else {
    XQR_LOGE("insertAppThreeMarker: out of memory");
  }
  // The still object is deleted before the file it was configured with.
  delete still;
  delete file;
  platform::Free(copy);
  platform::Free(work);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeOpenWithBuffer(JNIEnv* env, jobject,
                                                                                          jobject buffer) {
  XQR_LOGD("open()");
  setJniEnv(env);
  if (buffer == nullptr) {
    jniThrowNullPointerException(env, "buffer");
    return 0;
  }
  // A non-direct buffer has no direct address (null) and capacity -1, so both checks reject it
  // before any native object is made.
  if (env->GetDirectBufferAddress(buffer) == nullptr || env->GetDirectBufferCapacity(buffer) < 0) {
    jniThrowIllegalArgumentException(env, "buffer is not a direct ByteBuffer");
    return 0;
  }
  // The file gets getJniEnv rather than this env, so it can fetch the env of whichever thread
  // later uses it. An invalid file is dropped here and Register throws OutOfMemoryError.
  auto* file = new (std::nothrow) MSL::MSLA_Fs::ByteBuffer(getJniEnv, "JPG", buffer);
  if (file != nullptr && !file->IsValid()) {
    delete file;
    file = nullptr;
  }
  return Register(env, file);
}

JNIEXPORT jint JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeOpenWithFile(JNIEnv* env, jobject,
                                                                                        jstring path) {
  XQR_LOGD("open()");
  setJniEnv(env);
  if (path == nullptr) {
    jniThrowNullPointerException(env, "path");
    return 0;
  }
  JStringWrapper chars(env, path);
  if (chars.get() == nullptr) return 0;  // OutOfMemoryError pending
  // A failed nothrow allocation passes null, which Register reports as OutOfMemoryError.
  return Register(env, new (std::nothrow) MSL::MSLA_Fs::GenFile(chars.get()));
}

JNIEXPORT jboolean JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeIsXqrFile(JNIEnv* env, jobject,
                                                                                         jint handle) {
  XQR_LOGD("isXqrFile()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  // True only when at least one sound entry exists.
  return editor != nullptr && editor->numOfSoundData() > 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeGetSoundDataSize(JNIEnv* env, jobject,
                                                                                            jint handle) {
  XQR_LOGD("getSoundDataSize()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  // Always asks about entry 1.
  return editor != nullptr ? editor->getSoundDataSize(1) : 0;
}

JNIEXPORT jint JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeGetSoundCodec(JNIEnv* env, jobject,
                                                                                         jint handle) {
  XQR_LOGD("getSoundCodec()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  return editor != nullptr ? editor->getSoundDataCodec(1) : 0;
}

JNIEXPORT jboolean JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeGetSoundMetadata(JNIEnv* env, jobject,
                                                                                                jint handle,
                                                                                                jobject metadata) {
  XQR_LOGD("getSoundMetaData()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  if (editor == nullptr) return JNI_FALSE;
  if (metadata == nullptr) {
    jniThrowNullPointerException(env, "metadata");
    return JNI_FALSE;
  }
  // This local class reference is deleted on every path that gets past this check.
  jclass cls = env->FindClass(kMetaClass);
  if (cls == nullptr) return JNI_FALSE;  // NoClassDefFoundError pending
  if (!env->IsInstanceOf(metadata, cls)) {
    env->DeleteLocalRef(cls);
    jniThrowIllegalArgumentException(env, "metadata is not an XqrEditor.SoundMetaData");
    return JNI_FALSE;
  }
  const char* names[5] = {"mDuration", "mPreDuration", "mShutterSoundStatus", "mMicrophoneCount", "mMicrophoneType"};
  // Pairs of the recording's metadata in the order of the fields above.
  const int pairs[5] = {0, 2, 1, 3, 4};
  jfieldID ids[5];
  for (int i = 0; i < 5; ++i) {
    ids[i] = env->GetFieldID(cls, names[i], "I");
    if (ids[i] == nullptr) {
      env->DeleteLocalRef(cls);
      return JNI_FALSE;  // NoSuchFieldError pending
    }
  }
  env->DeleteLocalRef(cls);
  Pub::SPTagSrcInfo info;
  if (!editor->getSoundMetaData(0, info)) return JNI_FALSE;
  for (int i = 0; i < 5; ++i) {
    const Pub::SPTagPair& p = info.pair[pairs[i]];
    // An absent pair is reported as -1, the same value nativeAddSoundData takes to mean absent.
    env->SetIntField(metadata, ids[i], p.present ? static_cast<jint>(p.value) : -1);
  }
  return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeGetSoundData(JNIEnv* env, jobject,
                                                                                        jint handle,
                                                                                        jbyteArray buffer) {
  XQR_LOGD("getSoundData()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  if (editor == nullptr) return 0;
  if (buffer == nullptr) {
    jniThrowNullPointerException(env, "buffer");
    return 0;
  }
  // The block is read into the array before the recording is moved to its start, so
  // the array must hold the whole block; a shorter one gets 0 and is left untouched.
  int size = editor->getSoundDataSize(1);
  // Checked before pinning, so a short array is never pinned or copied back.
  if (size <= 0 || env->GetArrayLength(buffer) < size) return 0;
  JByteArrayWrapper elements(env, buffer, true);
  if (elements.get() == nullptr) return 0;
  Pub::SoundDataAreaDiv div;
  // The whole array length is given as capacity; getSoundData reads only the block size into it.
  if (!editor->getSoundData(1, elements.get(), static_cast<UInt32>(elements.length()), &div)) return 0;
  // memmove because the body lies inside the same array it is moved to the start of. Release with
  // copy-back then shows the moved bytes to Java.
  std::memmove(elements.get(), div.body.virtTopAddr, div.body.size);
  return static_cast<jint>(div.body.size);
}

JNIEXPORT jboolean JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeAddSoundData(
    JNIEnv* env, jobject, jint handle, jint codec, jint duration, jint preDuration, jint shutterSoundStatus,
    jint microphoneCount, jint microphoneType, jbyteArray sound) {
  XQR_LOGD("addSoundData()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  if (editor == nullptr) return JNI_FALSE;
  if (sound == nullptr) {
    jniThrowNullPointerException(env, "sound");
    return JNI_FALSE;
  }
  XQR_LOGD("SPTagSrcInfo E");
  Pub::SPTagSrcInfo info;
  info.individualNum = 1;
  // Filled into pairs 0–4 in this order: duration 0, shutterSoundStatus 1, preDuration 2,
  // microphoneCount 3, microphoneType 4.
  const jint values[5] = {duration, shutterSoundStatus, preDuration, microphoneCount, microphoneType};
  for (int i = 0; i < 5; ++i) {
    // A negative value marks the pair absent with value 0; for example, duration -1 gives pair 0
    // absent, while 0 gives present 0.
    info.pair[i].present = values[i] >= 0;  // 0 is a present value
    info.pair[i].value = values[i] >= 0 ? static_cast<UInt32>(values[i]) : 0;
  }
  // Pair 5 is always written absent.
  info.pair[5] = {false, 0};
  XQR_LOGD("SPTagSrcInfo X");
  // Answers false when the still already holds sound: the engine then writes nothing and
  // reports success, so true would tell the caller its new recording was saved while it
  // is dropped.
  if (editor->holdsSound()) {
    XQR_LOGE("the still already holds sound");
    return JNI_FALSE;
  }
  JByteArrayWrapper elements(env, sound, false);
  // A null pin with a nonzero length means the pin failed. A zero-length array may pin to null,
  // and `empty` then supplies a valid pointer with length 0.
  if (elements.get() == nullptr && elements.length() > 0) return JNI_FALSE;
  UInt8 empty = 0;
  // The codec is cast to SpType without a range check.
  bool ok = editor->addSoundData(static_cast<Pub::SpType>(codec), info,
                                 elements.get() != nullptr ? elements.get() : &empty, elements.length());
  return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeSucceedSoundDataTo(
    JNIEnv* env, jobject, jint handle, jstring destinationPath) {
  XQR_LOGD("succeedSoundData()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  if (editor == nullptr) return JNI_FALSE;
  if (destinationPath == nullptr) {
    jniThrowNullPointerException(env, "destinationPath");
    return JNI_FALSE;
  }
  JStringWrapper chars(env, destinationPath);
  // A failed GetStringUTFChars returns false with OutOfMemoryError pending.
  if (chars.get() == nullptr) return JNI_FALSE;
  return editor->succeedSoundDataTo(chars.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeDeleteSoundData(JNIEnv* env, jobject,
                                                                                               jint handle) {
  XQR_LOGD("deleteSoundData()");
  setJniEnv(env);
  XqrEditor* editor = getInstance(env, handle);
  // False when the handle is unknown (with an exception pending) or when the engine's delete
  // fails.
  return editor != nullptr && editor->deleteSoundData() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeClose(JNIEnv* env, jobject, jint handle) {
  XQR_LOGD("close()");
  setJniEnv(env);
  // The editor is removed from the table before deletion, so a later call with the same handle
  // throws.
  XqrEditor* editor = handle != 0 ? Handles().Remove(handle) : nullptr;
  if (editor == nullptr) {
    XQR_LOGE(handle == 0 ? "handle == 0" : "unknown handle");
    jniThrowIllegalStateException(env, kReleased);
    return;
  }
  // Frees the work buffer, the engine and the opened file.
  delete editor;
}

// Static native with no handle: the still at `path` is opened just for the insertion, and the
// outcome reaches only the log.
JNIEXPORT void JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeInsertAppThreeMarkerToFile(JNIEnv* env,
                                                                                                     jclass,
                                                                                                     jstring path) {
  XQR_LOGD("insertAppThreeMarkerToFile()");
  setJniEnv(env);
  if (path == nullptr) {
    jniThrowNullPointerException(env, "path");
    return;
  }
  JStringWrapper chars(env, path);
  if (chars.get() == nullptr) return;  // OutOfMemoryError pending
  // A failed allocation passes null, which insertAppThreeMarker ignores without throwing.
  insertAppThreeMarker(new (std::nothrow) MSL::MSLA_Fs::GenFile(chars.get()));
}

JNIEXPORT void JNICALL Java_com_kovamobile_tessellum_xqrlib_XqrEditor_nativeInsertAppThreeMarkerToBuffer(JNIEnv* env,
                                                                                                       jclass,
                                                                                                       jobject buffer) {
  XQR_LOGD("insertAppThreeMarkerToBuffer()");
  setJniEnv(env);
  if (buffer == nullptr) {
    jniThrowNullPointerException(env, "buffer");
    return;
  }
  // Rejects non-direct buffers in the same way as nativeOpenWithBuffer.
  if (env->GetDirectBufferAddress(buffer) == nullptr || env->GetDirectBufferCapacity(buffer) < 0) {
    jniThrowIllegalArgumentException(env, "buffer is not a direct ByteBuffer");
    return;
  }
  // An invalid file is turned into null, so the insertion is skipped silently instead of throwing.
  auto* file = new (std::nothrow) MSL::MSLA_Fs::ByteBuffer(getJniEnv, "JPG", buffer);
  if (file != nullptr && !file->IsValid()) {
    delete file;
    file = nullptr;
  }
  insertAppThreeMarker(file);
}

}  // extern "C"
