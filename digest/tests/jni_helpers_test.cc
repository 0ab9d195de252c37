// The helpers of the digest library's Java natives that need no Java VM: the log
// line's time stamp, the second count of a date, the holders' byte copies and the
// bridge without a log object.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "digest/jni/jni_common.h"
#include "digest/jni/jni_holders.h"
#include "platform/alloc.h"

namespace {

TEST(ReelsmithHelpers, TimeStamp) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    long seconds, microseconds;
    const char* expected;
  } cases[] = {
      {0, 0, "time:1970-01-01-00-00-00-000, message:m"},
      {0, 999999, "time:1970-01-01-00-00-00-999, message:m"},
      {1781481600, 1000, "time:2026-06-15-00-00-00-001, message:m"},
  };
  for (const auto& c : cases) {
    char out[1024];
    prepend_time_at(out, sizeof out, "m", c.seconds, c.microseconds);
    EXPECT_STREQ(c.expected, out);
  }
  char small[12];
  prepend_time_at(small, sizeof small, "m", 0, 0);
  EXPECT_STREQ("time:1970-0", small);
  char out[64];
  prepend_time_at(out, sizeof out, nullptr, 0, 0);
  EXPECT_STREQ("time:1970-01-01-00-00-00-000, message:(null)", out);
}

TEST(ReelsmithHelpers, SecondsTruncateTowardsZero) {
  const std::pair<jlong, uint32_t> cases[] = {
      {1999, 1u}, {-1500, 0xFFFFFFFFu}, {-1000, 0xFFFFFFFFu}, {-2500, 0xFFFFFFFEu}, {999, 0u}, {1700000000999LL, 1700000000u}};
  for (const auto& c : cases) EXPECT_EQ(c.second, reelsmith_jni::SecondsOf(c.first)) << c.first;
}

TEST(ReelsmithHelpers, ByteCopies) {
  JDigestPhotoPickerTesterUtil holder;
  const uint8_t bytes[] = {1, 2, 3};
  errno = 5;
  EXPECT_EQ(0, holder.CopyBinary(bytes, 3));
  EXPECT_EQ(0, errno);
  ASSERT_NE(nullptr, holder.GetBinary());
  EXPECT_EQ(0, std::memcmp(bytes, holder.GetBinary(), 3));
  EXPECT_EQ(2, holder.CopyBinary(nullptr, 3));
  EXPECT_EQ(nullptr, holder.GetBinary());
  {
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(1, holder.CopyBinary(bytes, 3));
    EXPECT_EQ(EINVAL, errno);
  }
  EXPECT_EQ(nullptr, holder.GetBinary());

  JReelsmithUtil util;
  // Each getter returns its own kind.
  ASSERT_NE(nullptr, util.GetDigestCreatorHandle());
  EXPECT_EQ(reinterpret_cast<void*>(kdcCreateDigest), reinterpret_cast<void*>(util.GetDigestCreatorHandle()->CreateDigest));
  EXPECT_EQ(reinterpret_cast<void*>(kdpPickupPhoto), reinterpret_cast<void*>(util.GetPhotoPickerHandle()->PickupPhoto));
  EXPECT_EQ(0, util.CopyDigestCreatorBinary(bytes, 3));
  EXPECT_EQ(0, util.CopyPhotoPickerBinary(bytes, 2));  // drops the creator's copy
  EXPECT_EQ(nullptr, util.GetDigestCreatorBinary());
  ASSERT_NE(nullptr, util.GetPhotoPickerBinary());
  util.ReleaseBinary();
  EXPECT_EQ(nullptr, util.GetPhotoPickerBinary());

  JVideoDigestTesterUtil creator;
  EXPECT_NE(nullptr, creator.AddVideoCopy(bytes, 3));
  EXPECT_NE(nullptr, creator.AddVideoCopy(bytes, 0));
  EXPECT_EQ(2u, creator.VideoCopyCount());
  creator.ReleaseVideoCopies();
  EXPECT_EQ(0u, creator.VideoCopyCount());
}

TEST(ReelsmithHelpers, NoHandleWhenMemoryIsShort) {
  for (long nth : {0L, 1L}) {  // the holder, then its Wrap
    {
      platform::ScopedAllocationFailure fail(nth);
      EXPECT_EQ(0, reelsmith_jni::CreateHandle<JDigestPhotoPickerTesterUtil>("DigestPhotoPicker")) << nth;
    }
    platform::ScopedAllocationFailure fail(nth);
    EXPECT_EQ(0, reelsmith_jni::CreateHandle<JVideoDigestTesterUtil>("DigestCreator")) << nth;
  }
  const jlong h = reelsmith_jni::CreateHandle<JVideoDigestTesterUtil>("DigestCreator");
  ASSERT_NE(0, h);
  reelsmith_jni::DisposeHandle<JVideoDigestTesterUtil>(nullptr, h);  // no log object: no JNIEnv needed
}

// Disposing a handle whose instance is still initialised finalises and destroys that
// instance (the app may drop its object without uninitialising it); the instance's own
// functions are wrapped here to count the calls.
int g_finalized = 0, g_destroyed = 0;
int CountedFinalize(kdcHandle h) {
  ++g_finalized;
  return kdcFinalize(h);
}
int CountedDestroy(kdcHandle* h) {
  ++g_destroyed;
  return kdcDestroyInstance(h);
}

TEST(ReelsmithHelpers, DisposingAnInitialisedHandleFinalisesAndDestroysItsInstance) {
  const jlong h = reelsmith_jni::CreateHandle<JVideoDigestTesterUtil>("DigestCreator");
  ASSERT_NE(0, h);
  auto* wrap = reelsmith_jni::FromJava<JVideoDigestTesterUtil>(h)->wrap;
  ASSERT_EQ(wrap->CreateInstance(&wrap->instance), 0);
  ASSERT_EQ(wrap->Initialize(wrap->instance), 0);
  wrap->Finalize = CountedFinalize;
  wrap->DestroyInstance = CountedDestroy;
  reelsmith_jni::DisposeHandle<JVideoDigestTesterUtil>(nullptr, h);  // no log object: no JNIEnv needed
  EXPECT_EQ(g_finalized, 1);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ReelsmithHelpers, BridgeDoesNothingWithoutALogObject) {
  JDigestPhotoPickerTesterUtil holder;
  debug_out(static_cast<JLogHolder*>(&holder), "ksmr = %d %s", 12, "x");
  error_out(static_cast<JLogHolder*>(&holder), "%s", "y");
  EXPECT_STREQ("", holder.messageBuffer);
  debug_out(nullptr, "%s", "nothing happens");
}

}  // namespace
