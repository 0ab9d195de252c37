// Java natives of com.plovane.castrill.NativeUtils: crop and scale a camera frame
// into an encoder's input buffer, convert a camera frame to colour pixels, and report
// processor properties.
#include <jni.h>

#include <cstdint>

#include "cpu-features.h"
#include "livevideo/jni/java_bridge.h"
#include "livevideo/plane_scaler.h"
#include "livevideo/yuv_to_rgba.h"

namespace {

constexpr const char* kException = "java/lang/Exception";

// Vector kernels only on an ARM processor that has NEON: the feature bit of value 4
// means something else on other processor families.
bool useNeon() {
  return android_getCpuFamily() == ANDROID_CPU_FAMILY_ARM &&
         (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_NEON) != 0;
}

// The common start of the frame natives: the vector kernels chosen, both buffers given,
// and the camera frame locked and large enough for its layout. On false a Java exception
// is pending and nothing stays locked.
bool lockCameraFrame(JNIEnv* env, jobject input, jobject output, jint width, jint height, jint fourcc,
                     livevideo::CameraLayout* in, buffer_lock* inLock) {
  livevideo::scaleEnableNeon.store(useNeon(), std::memory_order_relaxed);
  if (input == nullptr || output == nullptr) {
    throwException(env, "java/lang/NullPointerException", "Buffer is null");
    return false;
  }
  bool inOk = livevideo::cameraLayout(width, height, fourcc, in);
  inLock->buffer = input;
  int inAvailable = lockBuffer(env, inLock);
  if (!inOk || inAvailable < 0 || in->bytes > inAvailable) {
    unlockBuffer(env, inLock, -1);
    env->ExceptionClear();  // an unusable buffer is reported as too small
    throwException(env, kException, "Input buffer too small");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_plovane_castrill_NativeUtils_copyScaleFrame(
    JNIEnv* env, jclass, jobject input, jint width, jint height, jint fourcc, jint outW, jint outH,
    jint outStride, jint outSliceHeight, jint outAlignment, jobject output, jint colorFormat) {
  livevideo::CameraLayout in;
  buffer_lock inLock;
  if (!lockCameraFrame(env, input, output, width, height, fourcc, &in, &inLock)) return;
  livevideo::EncoderLayout enc;
  bool outOk = livevideo::encoderLayout(outW, outH, outStride, outSliceHeight, outAlignment,
                                        colorFormat, &enc);
  buffer_lock outLock;
  outLock.buffer = output;
  int outAvailable = lockBuffer(env, &outLock);
  if (!outOk || outAvailable < 0 || enc.bytes > outAvailable) {
    unlockBuffer(env, &outLock, -1);
    unlockBuffer(env, &inLock, -1);
    env->ExceptionClear();
    throwException(env, kException, "Output buffer too small");
    return;
  }
  livevideo::cropScaleFrame(inLock.data, width, height, fourcc, outLock.data, outW, outH,
                            outStride, outSliceHeight, outAlignment, colorFormat);
  unlockBuffer(env, &inLock, -1);
  unlockBuffer(env, &outLock, static_cast<int>(enc.bytes));
}

JNIEXPORT void JNICALL Java_com_plovane_castrill_NativeUtils_convertYuvToRgb(
    JNIEnv* env, jclass, jobject input, jint fourcc, jint width, jint height, jintArray argb) {
  livevideo::CameraLayout in;
  buffer_lock inLock;
  if (!lockCameraFrame(env, input, argb, width, height, fourcc, &in, &inLock)) return;
  // The pixel array must hold the whole picture.
  if (int64_t{width} * height > env->GetArrayLength(argb)) {
    unlockBuffer(env, &inLock, -1);
    throwException(env, kException, "Output buffer too small");
    return;
  }
  jint* pixels = env->GetIntArrayElements(argb, nullptr);
  if (pixels == nullptr) {
    unlockBuffer(env, &inLock, -1);
    env->ExceptionClear();
    throwException(env, kException, "Output buffer too small");
    return;
  }
  uint8_t* dst = reinterpret_cast<uint8_t*>(pixels);
  const uint8_t* frame = inLock.data;
  if (fourcc == livevideo::kFourccYV12) {
    livevideo::convertI420ToRGBA(frame, frame + in.secondChroma, frame + in.firstChroma, width, height,
                                 static_cast<int>(in.yStride), static_cast<int>(in.cStride), dst);
  } else {
    livevideo::convertNV21ToRGBA(frame, frame + in.firstChroma, width, height, width,
                                 static_cast<int>(in.cStride), dst);
  }
  unlockBuffer(env, &inLock, -1);
  env->ReleaseIntArrayElements(argb, pixels, 0);
}

JNIEXPORT jboolean JNICALL Java_com_plovane_castrill_NativeUtils_hasNeon(JNIEnv*, jclass) {
  return useNeon() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_plovane_castrill_NativeUtils_hasArmv7(JNIEnv*, jclass) {
  return android_getCpuFamily() == ANDROID_CPU_FAMILY_ARM &&
                 (android_getCpuFeatures() & ANDROID_CPU_ARM_FEATURE_ARMv7) != 0
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_plovane_castrill_NativeUtils_getCpuCount(JNIEnv*, jclass) {
  return android_getCpuCount();
}

}  // extern "C"
