// The Java ByteBuffer file kind, driven through the stand-in JNIEnv of a direct
// java.nio buffer (fake_direct_buffer.h). The real VM drives it in the Java tests.
#include <jni.h>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "stillfile/msla_fs_bytebuffer.h"
#include "stillfile/tests/fake_direct_buffer.h"

namespace {

using MSL::UInt64;
using MSL::UInt8;
using namespace MSL::MSLA_Fs;

using stillfile_test::FakeDirectBuffer;

JNIEnv* GetEnv() { return FakeDirectBuffer::Env(); }
jobject const kBufferRef = FakeDirectBuffer::Ref();

class ByteBufferFile : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer_.bytes.assign(100, 0);
    for (int i = 0; i < 100; ++i) buffer_.bytes[i] = static_cast<UInt8>(i);
    buffer_.limit = 50;
  }
  FakeDirectBuffer buffer_;
};

// Each step works on one ByteBuffer over buffer_, whose capacity is 100 bytes and whose limit
// starts at 50, so the limit and position checked after each call show what the file did.
TEST_F(ByteBufferFile, LimitBoundsReadsAndWritesRaiseIt) {
  {
    ByteBuffer f(GetEnv, "JPG", kBufferRef);
    // Constructing the file takes exactly one global reference to the buffer; the check at the end
    // shows the destructor gives it back.
    EXPECT_EQ(buffer_.globalRefs, 1);
    EXPECT_TRUE(f.IsValid());
    EXPECT_STREQ(f.GetFilePath(), "DSC00001.JPG");
    ASSERT_EQ(f.Open(OM_READ_ONLY), MSL::EC_OK);
    UInt8 out[100];
    UInt64 done = 0;
    // Asking for 60 bytes when the limit is 50 fails before any byte moves, so the position stays
    // at 0.
    EXPECT_EQ(f.Read(out, 60, &done), MSL::EC_ARGUMENT);  // past the limit
    EXPECT_EQ(buffer_.position, 0);
    ASSERT_EQ(f.Read(out, 50, &done), MSL::EC_OK);
    EXPECT_EQ(done, 50u);
    EXPECT_EQ(out[49], 49);
    EXPECT_EQ(buffer_.position, 50);

    ASSERT_EQ(f.Seek(SW_SET, 0, nullptr), MSL::EC_OK);
    std::vector<UInt8> sixty(60, 0xEE);
    // Writing 60 bytes from position 0 is past the old limit of 50 but within the capacity of 100,
    // so the limit rises to 60 and Stat reports that size.
    ASSERT_EQ(f.Write(sixty.data(), 60, &done), MSL::EC_OK);
    EXPECT_EQ(buffer_.limit, 60);
    EXPECT_EQ(buffer_.position, 60);
    Stat_t st;
    ASSERT_EQ(f.Stat(&st), MSL::EC_OK);
    EXPECT_EQ(st.size, 60u);
    EXPECT_FALSE(st.readOnly);
    std::vector<UInt8> fifty(50, 1);
    // From position 60, a 50-byte write would end at 110, past the capacity of 100, so it is
    // refused whole: the limit stays 60 and byte 60 keeps its value from SetUp.
    EXPECT_EQ(f.Write(fifty.data(), 50, &done), MSL::EC_ARGUMENT);  // past the capacity
    EXPECT_EQ(buffer_.limit, 60);
    EXPECT_EQ(buffer_.bytes[60], 60);

    EXPECT_EQ(f.Seek(SW_END, 0, nullptr), MSL::EC_OK);
    EXPECT_EQ(buffer_.position, 60);
    // 60 - 61 = -1 is refused, as are the other bad seeks below; none of them moves the position
    // or leaves a Java exception pending.
    EXPECT_EQ(f.Seek(SW_CURRENT, -61, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(f.Seek(SW_SET, 61, nullptr), MSL::EC_ARGUMENT);  // Java refuses a position past the limit
    EXPECT_EQ(f.Seek(SW_SET, INT64_MIN, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(f.Seek(static_cast<SeekWhence>(9), 0, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(buffer_.position, 60);
    EXPECT_FALSE(buffer_.pendingException);
    // A length of UINT64_MAX must be refused, not let wrap around in the bounds check.
    EXPECT_EQ(f.Read(out, UINT64_MAX, &done), MSL::EC_ARGUMENT);
    // A write may end at the capacity; then the limit and a seek reach it too.
    std::vector<UInt8> forty(40, 2);
    ASSERT_EQ(f.Seek(SW_SET, 60, nullptr), MSL::EC_OK);
    // 60 + 40 = 100 ends exactly at the capacity, so this write is allowed.
    ASSERT_EQ(f.Write(forty.data(), 40, &done), MSL::EC_OK);
    EXPECT_EQ(buffer_.limit, 100);
    EXPECT_EQ(f.Seek(SW_SET, 0, nullptr), MSL::EC_OK);
    EXPECT_EQ(f.Seek(SW_END, 0, nullptr), MSL::EC_OK);
    EXPECT_EQ(buffer_.position, 100);
    EXPECT_EQ(f.Seek(SW_SET, 101, nullptr), MSL::EC_ARGUMENT);
    EXPECT_EQ(f.Chmod(1), MSL::EC_OK);
    EXPECT_EQ(f.Close(), MSL::EC_OK);
  }
  EXPECT_EQ(buffer_.globalRefs, 0);  // released by the destructor
}

// A null env or a null buffer makes the file invalid; each call then returns EC_ARGUMENT, and no
// global reference is taken.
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
