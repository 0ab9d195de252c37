// Java binding of the compact face detector: Image.detectFaces runs one detection with
// the roll-and-yaw dictionary on an 8-bit grey image held in a native record and
// returns x, y, width, height in pixels per face. The six trained dictionaries are
// exported as writable data (dictionaries.cc, generated); the used one is relocated once
// when the library is loaded, so later calls only read it and may run in parallel.
#include <jni.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compactface/kface.h"

extern "C" uint8_t face_detect_roll_yaw_data[];

namespace {

kFaceDictionary* RollYaw() { return reinterpret_cast<kFaceDictionary*>(face_detect_roll_yaw_data); }

// The image record made by another component of the app: two words not read here,
// the height and the width (int32), then the address of the pixels (rows of exactly
// `width` bytes).
struct ImageRecord {
  int32_t unused0;
  int32_t unused1;
  int32_t height;
  int32_t width;
  const uint8_t* pixels;
};

jfloatArray EmptyArray(JNIEnv* env) { return env->NewFloatArray(0); }

}  // namespace

extern "C" JNIEXPORT jfloatArray JNICALL Java_com_kova_wqj_app_tamsin_Image_detectFaces(
    JNIEnv* env, jobject, jlong image, jfloat threshold, jint mode) {
  // An address of 0, a record without pixels, a size below 1 or a pixel count that does
  // not fit in 32 bits is refused with an empty array, never dereferenced.
  if (image == 0) return EmptyArray(env);
  ImageRecord record;
  std::memcpy(&record, reinterpret_cast<const void*>(static_cast<intptr_t>(image)), sizeof record);
  const int width = record.width, height = record.height;
  if (record.pixels == nullptr || width < 1 || height < 1 || int64_t(width) * height > INT32_MAX) {
    return EmptyArray(env);
  }
  const int size = kFaceDetectionGetWorkingMemorySize(width, height, width, RollYaw());
  void* work = size > 0 ? std::malloc(size_t(size)) : nullptr;
  KFaceDetectionResult results[16];
  uint32_t count = 0;
  // The result code is not needed: after any failure the count stays 0.
  kFaceDetection(record.pixels, width, height, width, RollYaw(), 1.0f, 0.841f, 0.0f, 2, 2,
                 threshold, static_cast<uint32_t>(mode), results, 16, &count, work, size);
  if (count > 16) count = 0;
  jfloatArray array = env->NewFloatArray(jsize(4 * count));
  if (array != nullptr) {
    float boxes[4 * 16];
    for (uint32_t i = 0; i < count; ++i) {
      boxes[4 * i + 0] = float(width) * results[i].x;
      boxes[4 * i + 1] = float(height) * results[i].y;
      boxes[4 * i + 2] = float(width) * results[i].width;
      boxes[4 * i + 3] = float(height) * results[i].height;
    }
    env->SetFloatArrayRegion(array, 0, jsize(4 * count), boxes);
  }
  std::free(work);
  return array;
}

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM*, void*) {
  // Relocates the roll-and-yaw dictionary before any call can race for it.
  kFaceDetectionGetWorkingMemorySize(1, 1, 1, RollYaw());
  return JNI_VERSION_1_6;
}
