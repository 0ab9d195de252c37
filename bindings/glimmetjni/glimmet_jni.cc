// The natives of com.kovamobile.glimmet.lib.Glimmet, registered by JNI_OnLoad.
//
// A Glimmet object's int field mNativeContext holds a handle into a table of
// GlimmetWrapper objects (0: none), never an address. Java arrays are checked
// against the geometry and sizes that describe them before the analyser sees them:
// values that would read past an array throw IllegalArgumentException.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "bindings/glimmetjni/glimmet_wrapper.h"
#include "platform/handle_table.h"
#include "platform/jni_help.h"

namespace {

using glimmet::FaceRect;
using glimmet::GlimmetWrapper;
using glimmet::MetaData;

const char kGlimmetClass[] = "com/kovamobile/glimmet/lib/Glimmet";
const char kFrameRectClass[] = "com/kovamobile/glimmet/lib/FrameRect";
const char kIllegalState[] = "java/lang/IllegalStateException";
const char kIllegalArgument[] = "java/lang/IllegalArgumentException";
const char kRuntime[] = "java/lang/RuntimeException";

jfieldID g_nativeContext = nullptr;
platform::HandleTable<GlimmetWrapper> g_wrappers;

GlimmetWrapper* GetWrapper(JNIEnv* env, jobject thiz) {
  return g_wrappers.Get(env->GetIntField(thiz, g_nativeContext));
}

// Destroys the wrapper the object holds, then stores the new one (null: none).
void setNativeContext(JNIEnv* env, jobject thiz, GlimmetWrapper* wrapper) {
  delete g_wrappers.Remove(env->GetIntField(thiz, g_nativeContext));
  env->SetIntField(thiz, g_nativeContext, g_wrappers.Add(wrapper));
}

jint CallInt(JNIEnv* env, jobject object, jclass cls, const char* name, bool* ok) {
  jmethodID method = env->GetMethodID(cls, name, "()I");
  if (method == nullptr) {
    *ok = false;
    return 0;
  }
  const jint value = env->CallIntMethod(object, method);
  if (env->ExceptionCheck()) *ok = false;
  return value;
}

jfloat CallFloat(JNIEnv* env, jobject object, jclass cls, const char* name, bool* ok) {
  jmethodID method = env->GetMethodID(cls, name, "()F");
  if (method == nullptr) {
    *ok = false;
    return 0;
  }
  const jfloat value = env->CallFloatMethod(object, method);
  if (env->ExceptionCheck()) *ok = false;
  return value;
}

// A Java Image's pixels held for one analyser call, which makes no JNI call while
// they are held (the VM may hold back garbage collection meanwhile). `state`:
// kReady, kNoBuffer (null array or not pinned: the caller reports it), kFailed (an
// exception is pending).
class PinnedImage {
 public:
  enum State { kReady, kNoBuffer, kFailed };

  PinnedImage(JNIEnv* env, jobject image) : env_(env) {
    jclass cls = env->GetObjectClass(image);
    bool ok = cls != nullptr;
    jmethodID getBuf = ok ? env->GetMethodID(cls, "getBufInt32", "()[I") : nullptr;
    ok = ok && getBuf != nullptr;
    const jint width = ok ? CallInt(env, image, cls, "getWidth", &ok) : 0;
    const jint height = ok ? CallInt(env, image, cls, "getHeight", &ok) : 0;
    const jint pitch = ok ? CallInt(env, image, cls, "getPitch", &ok) : 0;
    const jint order = ok ? CallInt(env, image, cls, "getOrder", &ok) : 0;
    if (ok) {
      array_ = static_cast<jintArray>(env->CallObjectMethod(image, getBuf));
      if (env->ExceptionCheck()) ok = false;
    }
    if (cls != nullptr) env->DeleteLocalRef(cls);
    if (!ok) {
      state = kFailed;
      return;
    }
    if (array_ == nullptr) {
      state = kNoBuffer;
      return;
    }
    // Orders 0 to 6 pass unchanged; every other value reads 32-bit ARGB words.
    const int32_t effectiveOrder = order >= 0 && order <= 6 ? order : YBR_PIXEL_ORDER_INT32_ARGB;
    // The rows the geometry describes must lie inside the array (64-bit products, a
    // negative pitch included), else the analyser would read past it. Sides below 1
    // and a zero pitch are refused by the analyser before it reads anything.
    const int64_t bytes = int64_t{env->GetArrayLength(array_)} * 4;
    int64_t topRow = 0;
    if (width > 0 && height > 0 && pitch != 0) {
      const int64_t absPitch = pitch < 0 ? -int64_t{pitch} : int64_t{pitch};
      const int64_t needed = (int64_t{height} - 1) * absPitch + int64_t{width} * 4;
      if (needed > bytes) {
        jniThrowException(env, kIllegalArgument, "Invalid argument : image geometry exceeds the pixel buffer");
        state = kFailed;
        return;
      }
      // Bottom-up rows: the top row is the last one in the array.
      if (pitch < 0 && absPitch % 4 == 0) topRow = (int64_t{height} - 1) * absPitch / 4;
    }
    // Read in place: a copy of a 12-megapixel photo would cost more than its
    // analysis. Nothing between here and the release calls back into the VM.
    elements_ = static_cast<jint*>(env->GetPrimitiveArrayCritical(array_, nullptr));
    if (elements_ == nullptr) {
      state = kNoBuffer;
      return;
    }
    image_ = _ybr_image_t{nullptr, reinterpret_cast<uint32_t*>(elements_) + topRow, width, height, pitch,
                          effectiveOrder};
    state = kReady;
  }
  ~PinnedImage() {
    // The analyser only reads the pixels: nothing is copied back.
    if (elements_ != nullptr) env_->ReleasePrimitiveArrayCritical(array_, elements_, JNI_ABORT);
    if (array_ != nullptr) env_->DeleteLocalRef(array_);
  }
  PinnedImage(const PinnedImage&) = delete;
  PinnedImage& operator=(const PinnedImage&) = delete;

  _ybr_image_t* image() { return &image_; }
  State state = kFailed;

 private:
  JNIEnv* env_;
  jintArray array_ = nullptr;
  jint* elements_ = nullptr;
  _ybr_image_t image_ = {};
};

// Reads a CalibParam; false with an exception pending.
bool ReadCalibParam(JNIEnv* env, jobject object, _ybr_calib_param_t* param) {
  if (object == nullptr) {
    jniThrowException(env, kIllegalArgument, "Invalid argument : calibParam is NULL.");
    return false;
  }
  jclass cls = env->GetObjectClass(object);
  bool ok = true;
  const jint mode = CallInt(env, object, cls, "getMode", &ok);
  const jfloat aspect = ok ? CallFloat(env, object, cls, "getAspectRatio", &ok) : 0;
  const jfloat limit = ok ? CallFloat(env, object, cls, "getMagnificationLimit", &ok) : 0;
  env->DeleteLocalRef(cls);
  if (!ok) return false;
  // Modes 0 to 3 pass; every other value asks for mode 4.
  *param = _ybr_calib_param_t{mode >= 0 && mode <= 3 ? mode : 4, aspect, limit};
  return true;
}

// A new FrameRect with its four fields, or null with an exception pending.
struct FrameRectFields {
  jobject object = nullptr;
  jfieldID x = nullptr, y = nullptr, width = nullptr, height = nullptr;
};

bool NewFrameRect(JNIEnv* env, FrameRectFields* out) {
  jclass cls = env->FindClass(kFrameRectClass);
  if (cls == nullptr) return false;
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  out->x = init ? env->GetFieldID(cls, "x", "F") : nullptr;
  out->y = out->x ? env->GetFieldID(cls, "y", "F") : nullptr;
  out->width = out->y ? env->GetFieldID(cls, "width", "F") : nullptr;
  out->height = out->width ? env->GetFieldID(cls, "height", "F") : nullptr;
  if (out->height != nullptr) out->object = env->NewObject(cls, init);
  env->DeleteLocalRef(cls);
  return out->object != nullptr;
}

void SetFrameRect(JNIEnv* env, const FrameRectFields& f, const _ybr_frame_rect_t& rect) {
  env->SetFloatField(f.object, f.x, rect.x);
  env->SetFloatField(f.object, f.y, rect.y);
  env->SetFloatField(f.object, f.width, rect.width);
  env->SetFloatField(f.object, f.height, rect.height);
}

// ---------------------------------------------------------------------------------
// Natives

void nativeSetup(JNIEnv* env, jobject thiz) {
  GlimmetWrapper* wrapper = new (std::nothrow) GlimmetWrapper();
  if (wrapper == nullptr) {
    jniThrowException(env, kRuntime, "Out of memory");
    return;
  }
  setNativeContext(env, thiz, wrapper);
}

void nativeSetYbrConfigFile(JNIEnv* env, jobject thiz, jstring path) {
  GlimmetWrapper* wrapper = GetWrapper(env, thiz);
  if (wrapper == nullptr) {
    jniThrowException(env, kIllegalState, "No GlimmetWrapper available");
    return;
  }
  const char* chars = path == nullptr ? nullptr : env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) {
    jniThrowException(env, kIllegalArgument, "Invalid argument : ybrPath is NULL.");
    return;
  }
  wrapper->setYbrConfigFile(chars);
  env->ReleaseStringUTFChars(path, chars);
}

// Reads faceCount rectangles from faceRects; false with an exception pending.
bool ReadFaceRects(JNIEnv* env, jobjectArray faceRects, jint faceCount, FaceRect* rects) {
  for (jint i = 0; i < faceCount; ++i) {
    jobject element = env->GetObjectArrayElement(faceRects, i);
    if (env->ExceptionCheck()) return false;
    if (element == nullptr) {
      jniThrowException(env, kIllegalArgument, "Invalid argument : faceRects holds a null element");
      return false;
    }
    jclass cls = env->GetObjectClass(element);
    jfieldID fx = env->GetFieldID(cls, "x", "F");
    jfieldID fy = fx ? env->GetFieldID(cls, "y", "F") : nullptr;
    jfieldID fw = fy ? env->GetFieldID(cls, "width", "F") : nullptr;
    jfieldID fh = fw ? env->GetFieldID(cls, "height", "F") : nullptr;
    if (fh != nullptr) {
      rects[i] = FaceRect{env->GetFloatField(element, fx), env->GetFloatField(element, fy),
                          env->GetFloatField(element, fw), env->GetFloatField(element, fh)};
    }
    // Each element's local references are released in the loop: a long array would
    // otherwise overflow the native frame's local reference table.
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(element);
    if (fh == nullptr) return false;  // NoSuchFieldError pending
  }
  return true;
}

jbyteArray nativeAnalyzePhoto(JNIEnv* env, jobject thiz, jobject image, jint faceCount, jobjectArray faceRects) {
  GlimmetWrapper* wrapper = GetWrapper(env, thiz);
  if (wrapper == nullptr) {
    jniThrowException(env, kIllegalState, "No GlimmetWrapper available");
    return nullptr;
  }
  if (image == nullptr) {
    jniThrowException(env, kIllegalState, "No Image available");
    return nullptr;
  }
  // Rectangles are read before the pixels are pinned (no JNI calls while pinned
  // but the analyser's own).
  FaceRect* rects = nullptr;
  if (faceCount > 0 && faceRects != nullptr) {
    // A count above the array's length is refused: the rectangles past its end do not
    // exist. A null array with a positive count passes no rectangles (detection).
    if (faceCount > env->GetArrayLength(faceRects)) {
      jniThrowException(env, kIllegalArgument, "Invalid argument : faceCount exceeds the length of faceRects");
      return nullptr;
    }
    rects = new (std::nothrow) FaceRect[faceCount];
    if (rects == nullptr) {
      jniThrowException(env, kRuntime, "Out of memory");
      return nullptr;
    }
    if (!ReadFaceRects(env, faceRects, faceCount, rects)) {
      delete[] rects;
      return nullptr;
    }
  }
  MetaData meta = {0, nullptr};
  bool analysed = false;
  {
    PinnedImage pinned(env, image);
    if (pinned.state == PinnedImage::kNoBuffer) {
      jniThrowException(env, kIllegalState, "image buffer is not available");
    } else if (pinned.state == PinnedImage::kReady) {
      // A positive count without rectangles lets the analyser detect faces.
      analysed = wrapper->analyzePhoto(pinned.image(), &meta, faceCount, rects);
    }
  }
  delete[] rects;
  if (!analysed) {
    delete[] meta.buffer;
    return nullptr;
  }
  jbyteArray result = env->NewByteArray(meta.size);
  if (result != nullptr && meta.size > 0) {
    env->SetByteArrayRegion(result, 0, meta.size, reinterpret_cast<const jbyte*>(meta.buffer));
  }
  delete[] meta.buffer;
  return result;  // null with OutOfMemoryError pending when the array cannot be made
}

jobject nativeSearchFramingFromMeta(JNIEnv* env, jobject thiz, jobject imageMeta, jobject calibParam) {
  GlimmetWrapper* wrapper = GetWrapper(env, thiz);
  if (wrapper == nullptr) {
    jniThrowException(env, kIllegalState, "No GlimmetWrapper available");
    return nullptr;
  }
  if (imageMeta == nullptr) {
    jniThrowException(env, kIllegalState, "No Image meta available");
    return nullptr;
  }
  FrameRectFields frame;
  if (!NewFrameRect(env, &frame)) return nullptr;
  jclass cls = env->GetObjectClass(imageMeta);
  jmethodID getMeta = env->GetMethodID(cls, "getMeta", "()[B");
  bool ok = getMeta != nullptr;
  jbyteArray array = nullptr;
  if (ok) {
    array = static_cast<jbyteArray>(env->CallObjectMethod(imageMeta, getMeta));
    ok = !env->ExceptionCheck();
  }
  const jint size = ok ? CallInt(env, imageMeta, cls, "getBufferSize", &ok) : 0;
  env->DeleteLocalRef(cls);
  if (!ok) return nullptr;
  if (array == nullptr) {
    jniThrowException(env, kIllegalState, "imageMeta buffer is not available");
    return nullptr;
  }
  // A size outside 0 ... the array's length is refused: the record would be read past
  // the array.
  if (size < 0 || size > env->GetArrayLength(array)) {
    jniThrowException(env, kIllegalArgument, "Invalid argument : bufferSize exceeds the meta buffer");
    return nullptr;
  }
  _ybr_calib_param_t param;
  if (!ReadCalibParam(env, calibParam, &param)) return nullptr;
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (bytes == nullptr) {
    jniThrowException(env, kIllegalState, "imageMeta buffer is not available");
    return nullptr;
  }
  _ybr_photo_meta_t meta = {static_cast<uint32_t>(size), reinterpret_cast<uint8_t*>(bytes)};
  _ybr_frame_rect_t rect = {0, 0, 0, 0};
  const bool found = wrapper->searchFraming(&meta, &param, &rect);
  env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
  env->DeleteLocalRef(array);
  if (found) SetFrameRect(env, frame, rect);
  return frame.object;
}

jobject nativeSearchFramingFromImage(JNIEnv* env, jobject thiz, jobject image, jobject calibParam) {
  GlimmetWrapper* wrapper = GetWrapper(env, thiz);
  if (wrapper == nullptr) {
    jniThrowException(env, kIllegalState, "No GlimmetWrapper available");
    return nullptr;
  }
  if (image == nullptr) {
    jniThrowException(env, kIllegalState, "No Image available");
    return nullptr;
  }
  FrameRectFields frame;
  if (!NewFrameRect(env, &frame)) return nullptr;
  _ybr_calib_param_t param;
  if (!ReadCalibParam(env, calibParam, &param)) return nullptr;
  _ybr_frame_rect_t rect = {0, 0, 0, 0};
  bool found = false;
  {
    PinnedImage pinned(env, image);
    if (pinned.state == PinnedImage::kNoBuffer) {
      jniThrowException(env, kIllegalState, "image buffer is not available");
      return nullptr;
    }
    if (pinned.state == PinnedImage::kFailed) return nullptr;
    found = wrapper->searchFraming(pinned.image(), &param, &rect);
  }
  if (found) SetFrameRect(env, frame, rect);
  return frame.object;
}

void nativeRelease(JNIEnv* env, jobject thiz) { setNativeContext(env, thiz, nullptr); }

const JNINativeMethod kMethods[] = {
    {const_cast<char*>("nativeSetup"), const_cast<char*>("()V"), reinterpret_cast<void*>(nativeSetup)},
    {const_cast<char*>("nativeSetYbrConfigFile"), const_cast<char*>("(Ljava/lang/String;)V"),
     reinterpret_cast<void*>(nativeSetYbrConfigFile)},
    {const_cast<char*>("nativeAnalyzePhoto"),
     const_cast<char*>("(Lcom/kovamobile/glimmet/lib/Image;I[Ljava/lang/Object;)[B"),
     reinterpret_cast<void*>(nativeAnalyzePhoto)},
    {const_cast<char*>("nativeSearchFraming"),
     const_cast<char*>("(Lcom/kovamobile/glimmet/lib/Image;Lcom/kovamobile/glimmet/lib/CalibParam;)"
                       "Lcom/kovamobile/glimmet/lib/FrameRect;"),
     reinterpret_cast<void*>(nativeSearchFramingFromImage)},
    {const_cast<char*>("nativeSearchFraming"),
     const_cast<char*>("(Lcom/kovamobile/glimmet/lib/ImageMeta;Lcom/kovamobile/glimmet/lib/CalibParam;)"
                       "Lcom/kovamobile/glimmet/lib/FrameRect;"),
     reinterpret_cast<void*>(nativeSearchFramingFromMeta)},
    {const_cast<char*>("nativeFinalize"), const_cast<char*>("()V"), reinterpret_cast<void*>(nativeRelease)},
    {const_cast<char*>("nativeRelease"), const_cast<char*>("()V"), reinterpret_cast<void*>(nativeRelease)},
};

int register_com_kovamobile_glimmet_lib_Glimmet(JNIEnv* env) {
  jclass cls = env->FindClass(kGlimmetClass);
  if (cls == nullptr) return -1;
  g_nativeContext = env->GetFieldID(cls, "mNativeContext", "I");
  env->DeleteLocalRef(cls);
  if (g_nativeContext == nullptr) return -1;
  return jniRegisterNativeMethods(env, kGlimmetClass, kMethods, sizeof(kMethods) / sizeof(kMethods[0]));
}

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) return -1;
  if (register_com_kovamobile_glimmet_lib_Glimmet(env) != 0) return -1;
  return JNI_VERSION_1_4;
}
