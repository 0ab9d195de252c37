// Test-only natives: make and free the native image record that Image.detectFaces reads
// (in the app it comes from another component), and run the detection library directly
// on a record, so that the binding's pixel boxes can be compared with the library's own
// result records.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compactface/kface.h"

// Exported by libvisagen_jni, which relocates it when it is loaded.
extern "C" uint8_t face_detect_roll_yaw_data[];

namespace {
struct ImageRecord {
  int32_t unused0;
  int32_t unused1;
  int32_t height;
  int32_t width;
  uint8_t* pixels;
};
}  // namespace

extern "C" JNIEXPORT jlong JNICALL Java_com_kova_wqj_app_tamsin_ImageRecordForTest_create(
    JNIEnv* env, jclass, jbyteArray pixels, jint width, jint height) {
  auto* record = static_cast<ImageRecord*>(std::calloc(1, sizeof(ImageRecord)));
  if (!record) return 0;
  record->width = width;
  record->height = height;
  if (pixels != nullptr) {
    const jsize n = env->GetArrayLength(pixels);
    record->pixels = static_cast<uint8_t*>(std::malloc(size_t(n) + 1));
    if (record->pixels) env->GetByteArrayRegion(pixels, 0, n, reinterpret_cast<jbyte*>(record->pixels));
  }
  return static_cast<jlong>(reinterpret_cast<intptr_t>(record));
}

extern "C" JNIEXPORT void JNICALL Java_com_kova_wqj_app_tamsin_ImageRecordForTest_free(JNIEnv*, jclass, jlong address) {
  auto* record = reinterpret_cast<ImageRecord*>(static_cast<intptr_t>(address));
  if (!record) return;
  std::free(record->pixels);
  std::free(record);
}

// The library's result records (eight floats each: box fractions, angles, score) for the
// record's image, asked for as detectFaces asks: roll-and-yaw dictionary, stride = width,
// start scale 1.0, scale step 0.841, minimum scale 0, steps 2 and 2, at most 16 faces.
// Null when the library fails.
extern "C" JNIEXPORT jfloatArray JNICALL Java_com_kova_wqj_app_tamsin_ImageRecordForTest_detectRaw(
    JNIEnv* env, jclass, jlong address, jfloat threshold, jint mode) {
  const auto* record = reinterpret_cast<const ImageRecord*>(static_cast<intptr_t>(address));
  auto* dictionary = reinterpret_cast<kFaceDictionary*>(face_detect_roll_yaw_data);
  const int size = kFaceDetectionGetWorkingMemorySize(record->width, record->height, record->width, dictionary);
  void* work = size > 0 ? std::malloc(size_t(size)) : nullptr;
  KFaceDetectionResult results[16];
  uint32_t count = 0;
  const uint32_t rc = kFaceDetection(record->pixels, record->width, record->height, record->width, dictionary, 1.0f,
                                     0.841f, 0.0f, 2, 2, threshold, static_cast<uint32_t>(mode), results, 16, &count,
                                     work, size);
  std::free(work);
  if (rc != 0) return nullptr;
  float words[8 * 16];
  std::memcpy(words, results, count * sizeof(KFaceDetectionResult));
  jfloatArray array = env->NewFloatArray(jsize(8 * count));
  if (array != nullptr) env->SetFloatArrayRegion(array, 0, jsize(8 * count), words);
  return array;
}
