// Test-only natives: make and free the native image record that Image.detectFaces reads
// (in the app it comes from another component).
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
