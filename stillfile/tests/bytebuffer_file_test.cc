// The Java ByteBuffer file kind, driven through a small stand-in JNIEnv that models a
// direct java.nio buffer (capacity, position, limit and the Java refusal of a position
// past the limit). The real VM drives it in the Java tests.
#include <jni.h>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "stillfile/msla_fs_bytebuffer.h"

namespace {

using MSL::UInt64;
using MSL::UInt8;
using namespace MSL::MSLA_Fs;

struct FakeBuffer {
  std::vector<UInt8> bytes;
  int position = 0;
  int limit = 0;
  int globalRefs = 0;
  bool pendingException = false;
};

FakeBuffer* g_buffer = nullptr;
JNINativeInterface_ g_functions;
JNIEnv g_env;
jobject const kBufferRef = reinterpret_cast<jobject>(0x1000);
jclass const kBufferClass = reinterpret_cast<jclass>(0x2000);
jmethodID const kPosition = reinterpret_cast<jmethodID>(1);
jmethodID const kSetPosition = reinterpret_cast<jmethodID>(2);
jmethodID const kLimit = reinterpret_cast<jmethodID>(3);
jmethodID const kSetLimit = reinterpret_cast<jmethodID>(4);

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  return std::strcmp(name, "java/nio/Buffer") == 0 ? kBufferClass : nullptr;
}
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
  bool getter = std::strcmp(sig, "()I") == 0;
  bool setter = std::strcmp(sig, "(I)Ljava/nio/Buffer;") == 0;
  if (std::strcmp(name, "position") == 0) return getter ? kPosition : setter ? kSetPosition : nullptr;
  if (std::strcmp(name, "limit") == 0) return getter ? kLimit : setter ? kSetLimit : nullptr;
  return nullptr;
}
jint JNICALL CallIntMethodV(JNIEnv*, jobject, jmethodID m, va_list) {
  return m == kPosition ? g_buffer->position : g_buffer->limit;
}
jobject JNICALL CallObjectMethodV(JNIEnv*, jobject obj, jmethodID m, va_list args) {
  int v = va_arg(args, jint);
  // java.nio.Buffer refuses a position past the limit and a limit past the capacity.
  if (m == kSetPosition) {
    if (v < 0 || v > g_buffer->limit) {
      g_buffer->pendingException = true;
      return nullptr;
    }
    g_buffer->position = v;
  } else {
    if (v < 0 || v > static_cast<int>(g_buffer->bytes.size())) {
      g_buffer->pendingException = true;
      return nullptr;
    }
    g_buffer->limit = v;
    if (g_buffer->position > v) g_buffer->position = v;
  }
  return obj;
}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return g_buffer->pendingException ? JNI_TRUE : JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) { g_buffer->pendingException = false; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jobject JNICALL NewGlobalRef(JNIEnv*, jobject o) {
  ++g_buffer->globalRefs;
  return o;
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject) { --g_buffer->globalRefs; }
void* JNICALL GetDirectBufferAddress(JNIEnv*, jobject) { return g_buffer->bytes.data(); }
jlong JNICALL GetDirectBufferCapacity(JNIEnv*, jobject) { return static_cast<jlong>(g_buffer->bytes.size()); }

JNIEnv* GetEnv() { return &g_env; }

class ByteBufferFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_functions, 0, sizeof(g_functions));
    g_functions.FindClass = FindClass;
    g_functions.GetMethodID = GetMethodID;
    g_functions.CallIntMethodV = CallIntMethodV;
    g_functions.CallObjectMethodV = CallObjectMethodV;
    g_functions.ExceptionCheck = ExceptionCheck;
    g_functions.ExceptionClear = ExceptionClear;
    g_functions.DeleteLocalRef = DeleteLocalRef;
    g_functions.NewGlobalRef = NewGlobalRef;
    g_functions.DeleteGlobalRef = DeleteGlobalRef;
    g_functions.GetDirectBufferAddress = GetDirectBufferAddress;
    g_functions.GetDirectBufferCapacity = GetDirectBufferCapacity;
    g_env.functions = &g_functions;
    buffer_.bytes.assign(100, 0);
    for (int i = 0; i < 100; ++i) buffer_.bytes[i] = static_cast<UInt8>(i);
    buffer_.limit = 50;
    g_buffer = &buffer_;
  }
  void TearDown() override { g_buffer = nullptr; }
  FakeBuffer buffer_;
};

TEST_F(ByteBufferFile, LimitBoundsReadsAndWritesRaiseIt) {
  {
    ByteBuffer f(GetEnv, "JPG", kBufferRef);
    EXPECT_EQ(buffer_.globalRefs, 1);
    EXPECT_TRUE(f.IsValid());
    EXPECT_STREQ(f.GetFilePath(), "DSC00001.JPG");
    ASSERT_EQ(f.Open(OM_READ_ONLY), MSL::EC_OK);
    UInt8 out[100];
    UInt64 done = 0;
    EXPECT_EQ(f.Read(out, 60, &done), MSL::EC_ARGUMENT);  // past the limit
    EXPECT_EQ(buffer_.position, 0);
    ASSERT_EQ(f.Read(out, 50, &done), MSL::EC_OK);
    EXPECT_EQ(done, 50u);
    EXPECT_EQ(out[49], 49);
    EXPECT_EQ(buffer_.position, 50);

    ASSERT_EQ(f.Seek(SW_SET, 0, nullptr), MSL::EC_OK);
    std::vector<UInt8> sixty(60, 0xEE);
    ASSERT_EQ(f.Write(sixty.data(), 60, &done), MSL::EC_OK);
    EXPECT_EQ(buffer_.limit, 60);
    EXPECT_EQ(buffer_.position, 60);
    Stat_t st;
    ASSERT_EQ(f.Stat(&st), MSL::EC_OK);
    EXPECT_EQ(st.size, 60u);
    EXPECT_FALSE(st.readOnly);
    std::vector<UInt8> fifty(50, 1);
    EXPECT_EQ(f.Write(fifty.data(), 50, &done), MSL::EC_ARGUMENT);  // past the capacity
    EXPECT_EQ(buffer_.limit, 60);
    EXPECT_EQ(buffer_.bytes[60], 60);

    EXPECT_EQ(f.Seek(SW_END, 0, nullptr), MSL::EC_OK);
    EXPECT_EQ(buffer_.position, 60);
    EXPECT_EQ(f.Seek(SW_CURRENT, -61, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(f.Seek(SW_SET, 61, nullptr), MSL::EC_ARGUMENT);  // Java refuses a position past the limit
    EXPECT_EQ(f.Seek(SW_SET, INT64_MIN, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(f.Seek(static_cast<SeekWhence>(9), 0, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(buffer_.position, 60);
    EXPECT_FALSE(buffer_.pendingException);
    EXPECT_EQ(f.Read(out, UINT64_MAX, &done), MSL::EC_ARGUMENT);
    EXPECT_EQ(f.Chmod(1), MSL::EC_OK);
    EXPECT_EQ(f.Close(), MSL::EC_OK);
  }
  EXPECT_EQ(buffer_.globalRefs, 0);  // released by the destructor
}

TEST_F(ByteBufferFile, WithoutEnvOrBufferNothingIsTouched) {
  ByteBuffer noEnv([]() -> JNIEnv* { return nullptr; }, "JPG", kBufferRef);
  EXPECT_FALSE(noEnv.IsValid());
  UInt8 out[4];
  UInt64 done = 0;
  EXPECT_EQ(noEnv.Read(out, 4, &done), MSL::EC_ARGUMENT);
  EXPECT_EQ(noEnv.Open(OM_READ_ONLY), MSL::EC_ARGUMENT);
  ByteBuffer noBuffer(GetEnv, "JPG", nullptr);
  EXPECT_FALSE(noBuffer.IsValid());
  EXPECT_EQ(noBuffer.Write(out, 4, &done), MSL::EC_ARGUMENT);
  Stat_t st;
  EXPECT_EQ(noBuffer.Stat(&st), MSL::EC_ARGUMENT);
  EXPECT_EQ(buffer_.globalRefs, 0);
}

}  // namespace
