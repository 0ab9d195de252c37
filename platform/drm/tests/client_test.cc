// The client: sessions open only on containers whose key the store holds, and then
// read, seek and count rights as a file of the plain bytes would; the test switches
// and allocation failures give the documented failures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "android/drm_manager_client.h"
#include "drm_standin/test_hooks.h"
#include "drm_test_support.h"
#include "platform/alloc.h"

namespace android {
namespace {

// Each test gets its own store folder, named after the test and set as the store setting. TearDown
// then requires that every client the test made was destroyed and every session it opened was
// closed, so a test that leaks either one fails even when its own checks pass.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any fail-nth or short-read switch an earlier test left set, so it cannot fire inside
    // this test.
    DrmStandInResetHooks();
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // FreshStore also sets the store variable. This restores it after tests that unset it or point
    // it elsewhere.
    folder_ = drm_test::FreshStore(name_);
  }
  void TearDown() override {
    DrmStandInResetHooks();
    EXPECT_EQ(0, DrmStandInLiveClients());
    EXPECT_EQ(0, DrmStandInOpenSessions());
  }
  // Writes `bytes` into a file of the test and opens it read-only.
  int OpenFile(const std::vector<uint8_t>& bytes, const std::string& suffix = "") {
    // The suffix keeps several files of one test apart. The file sits beside the store folder of
    // the same name, not inside it.
    const std::string path = drm_test::TestRoot() + "/" + name_ + suffix + ".bin";
    drm_test::WriteFile(path, bytes);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  std::string name_, folder_;
};

// Offset 0 with length 0 makes the session take the container from the start to the end of the
// file.
TEST_F(Client, SessionDescribesTheContentAndReadsThePlainBytes) {
  drm_test::TestContent content(70001, 3);
  content.mimeType = "video/mp4";
  ASSERT_TRUE(content.Register(folder_));
  const int fd = OpenFile(content.Container());
  // Taken before the client exists, so the check after the block shows that the client and its
  // session left no descriptor open.
  const int descriptorsBefore = drm_test::OpenDescriptors();
  {
    DrmManagerClient client;
    EXPECT_EQ(1, DrmStandInLiveClients());
    sp<DecryptHandle> handle = client.openDecryptSession(fd, 0, 0, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(handle->decryptId, 0);
    EXPECT_EQ(handle->decryptApiType, kDecryptApiContainerBased);
    EXPECT_EQ(handle->status, kRightsStatusValid);
    EXPECT_STREQ(handle->mimeType.string(), "video/mp4");
    EXPECT_EQ(1, DrmStandInOpenSessions());

    // Random-sized reads give the plain bytes, then 0 at the end.
    std::mt19937 random(5);
    std::vector<uint8_t> read;
    std::vector<uint8_t> buffer(9000);
    for (;;) {
      // Each request is between 0 and 8999 bytes. A request of 0 must return 0 without counting as
      // the end, so the loop stops only on a 0 from a nonzero request.
      const int want = static_cast<int>(random() % buffer.size());
      const ssize_t n = client.read(handle, buffer.data(), want);
      if (want == 0) {
        EXPECT_EQ(n, 0);
        continue;
      }
      ASSERT_GE(n, 0);
      if (n == 0) break;
      // A read may return less than asked but never more.
      ASSERT_LE(n, want);
      read.insert(read.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(read, content.plain);
    // Reading at the end keeps returning 0 rather than failing.
    EXPECT_EQ(client.read(handle, buffer.data(), 10), 0);
    // The session reads through its own descriptor: the caller's offset is untouched.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(kDrmNoError, client.closeDecryptSession(handle));
    // A handle stays usable as a value after close, but the client no longer knows its session. A
    // second close and any read both fail.
    EXPECT_EQ(kDrmUnknownSession, client.closeDecryptSession(handle));
    EXPECT_EQ(client.read(handle, buffer.data(), 10), -1);
  }
  // The session's own descriptor must be released by the close and the client's destruction.
  EXPECT_EQ(drm_test::OpenDescriptors(), descriptorsBefore);
  ::close(fd);
}

// The expected results trace as follows. 17, then 117-1=116, then 5000 at the end, where a read
// gives 0. -5000 from the end gives 0. From 33, -34 would be negative, so it fails and the
// position stays at 33. 4999 leaves 1 byte to read. 10 past the end gives 5010, and reads there
// give 0. Whence 3, a negative absolute offset, and 5010+INT64_MAX all fail.
TEST_F(Client, SeekAnswersAsAFileOfThePlainBytes) {
  drm_test::TestContent content(5000, 4);
  ASSERT_TRUE(content.Register(folder_));
  const int fd = OpenFile(content.Container());
  DrmManagerClient client;
  sp<DecryptHandle> handle = client.openDecryptSession(fd, 0, 0, "image/png");
  ASSERT_NE(handle, nullptr);
  struct Step {
    off64_t offset;
    int whence;
    off64_t position;  // expected result
    int readSize;
  } steps[] = {
      {17, SEEK_SET, 17, 100},  {-1, SEEK_CUR, 116, 1},     {0, SEEK_END, 5000, 5},
      {-5000, SEEK_END, 0, 33}, {-34, SEEK_CUR, -1, 0},     {4999, SEEK_SET, 4999, 10},
      {10, SEEK_END, 5010, 10}, {1, 3, -1, 0},              {-1, SEEK_SET, -1, 0},
      {INT64_MAX, SEEK_CUR, -1, 0}, {4095, SEEK_SET, 4095, 2},
  };
  // Models the session position: it is moved only by seeks that succeed, then by the bytes each
  // read returns.
  off64_t position = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(s.position, client.lseek(handle, s.offset, s.whence)) << s.offset << "/" << s.whence;
    if (s.position >= 0) position = s.position;
    // One extra byte set to 0xee shows that the read wrote no more than the n bytes it reported.
    std::vector<uint8_t> buffer(s.readSize + 1, 0xee);
    const ssize_t n = client.read(handle, buffer.data(), s.readSize);
    // Past the end, for example at 5010, nothing is left, so the read must return 0.
    const off64_t left = std::max<off64_t>(0, 5000 - position);
    ASSERT_EQ(n, std::min<off64_t>(s.readSize, left));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, content.plain.begin() + position));
    EXPECT_EQ(buffer[n], 0xee);
    position += n;
  }
  client.closeDecryptSession(handle);
  ::close(fd);
}

TEST_F(Client, ContentThatCannotBeDecryptedGivesNoSession) {
  drm_test::TestContent content(300, 5);
  ASSERT_TRUE(content.Register(folder_));
  const std::vector<uint8_t> good = content.Container();
  drm_test::TestContent unregistered(300, 6);
  unregistered.contentId = "content-2";
  // It has the same content id as the registered content but a key from another seed, so the store
  // finds the id and the key check fails.
  drm_test::TestContent wrongKey(300, 7);  // same id, other key than the store's

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* mime;
  } cases[] = {
      {"foreign file", std::vector<uint8_t>(good.size(), 'x'), nullptr},
      {"empty file", {}, nullptr},
      {"key not in the store", unregistered.Container(), nullptr},
      {"wrong key", wrongKey.Container(), nullptr},
      {"truncated payload", std::vector<uint8_t>(good.begin(), good.end() - 1), nullptr},
      {"extra bytes after the payload", good, nullptr},
      {"other MIME type asked", good, "audio/mpeg"},
  };
  // The initializer copied `good`, so the trailing byte is added here. With length 0 meaning to
  // the end of the file, the payload becomes one byte longer than the header's plain length.
  cases[5].bytes.push_back(0);
  for (Case& c : cases) {
    const int fd = OpenFile(c.bytes, c.name);
    DrmManagerClient client;
    // The containers are "image/png", so asking for "audio/mpeg" is refused. A null MIME type asks
    // for no particular type.
    EXPECT_EQ(client.openDecryptSession(fd, 0, 0, c.mime), nullptr) << c.name;
    ::close(fd);
  }
  // Store missing, store unset, and a bad descriptor.
  const int fd = OpenFile(good);
  DrmManagerClient client;
  ::setenv(drm_standin::kStoreVariable, (folder_ + "/absent").c_str(), 1);
  EXPECT_EQ(client.openDecryptSession(fd, 0, 0, nullptr), nullptr);
  ::unsetenv(drm_standin::kStoreVariable);
  EXPECT_EQ(client.openDecryptSession(fd, 0, 0, nullptr), nullptr);
  ::setenv(drm_standin::kStoreVariable, folder_.c_str(), 1);
  EXPECT_EQ(client.openDecryptSession(-1, 0, 0, nullptr), nullptr);
  // The same descriptor opens once the setting is back, so the failures above came from the
  // setting and not from the file.
  EXPECT_NE(client.openDecryptSession(fd, 0, 0, nullptr), nullptr);
  ::close(fd);
}

// The file is 100 'a' bytes, then the container, then 50 'z' bytes.
TEST_F(Client, ContainerInsideALargerFileIsFoundByOffsetAndLength) {
  drm_test::TestContent content(1234, 8);
  ASSERT_TRUE(content.Register(folder_));
  const std::vector<uint8_t> container = content.Container();
  std::vector<uint8_t> file(100 + container.size() + 50, 'z');
  std::fill(file.begin(), file.begin() + 100, 'a');
  std::copy(container.begin(), container.end(), file.begin() + 100);
  const int fd = OpenFile(file);
  DrmManagerClient client;
  // Length 0 runs to the end of the file, which counts the 50 tail bytes as payload.
  EXPECT_EQ(client.openDecryptSession(fd, 100, 0, nullptr), nullptr);  // the tail is not payload
  // One byte past the end of the file, since only container.size()+50 bytes follow offset 100.
  EXPECT_EQ(client.openDecryptSession(fd, 100, container.size() + 51, nullptr), nullptr);
  sp<DecryptHandle> handle = client.openDecryptSession(fd, 100, container.size(), nullptr);
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> buffer(2000);
  // It stops at the 1234 plain bytes even though 2000 were asked and 50 file bytes follow the
  // container.
  ASSERT_EQ(client.read(handle, buffer.data(), 2000), 1234);
  EXPECT_TRUE(std::equal(content.plain.begin(), content.plain.end(), buffer.begin()));
  ::close(fd);
}

// Action 1 gets 2 uses and action 5 gets none. Action 2 is not granted at all.
TEST_F(Client, RightsAreCountedPerSessionContent) {
  drm_test::TestContent content(10, 9);
  ASSERT_TRUE(content.Register(folder_, {{1, 2}, {5, 0}}));
  const int fd = OpenFile(content.Container());
  DrmManagerClient client;
  sp<DecryptHandle> handle = client.openDecryptSession(fd, 0, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  // Reserving only checks that a use is left, so both real uses below are still granted.
  EXPECT_EQ(kConsumeGranted, client.consumeRights(handle, 1, true));
  EXPECT_EQ(kConsumeGranted, client.consumeRights(handle, 1, false));
  EXPECT_EQ(kConsumeGranted, client.consumeRights(handle, 1, false));
  EXPECT_EQ(kConsumeExhausted, client.consumeRights(handle, 1, false));
  // A grant of zero is exhausted, while an action with no grant line is unknown.
  EXPECT_EQ(kConsumeExhausted, client.consumeRights(handle, 5, false));
  EXPECT_EQ(kConsumeUnknownAction, client.consumeRights(handle, 2, false));
  // A new session on spent content says so in its status.
  sp<DecryptHandle> again = client.openDecryptSession(fd, 0, 0, nullptr);
  ASSERT_NE(again, nullptr);
  // Both granted actions are spent, so no use is left for this content and a new session opens
  // with the exhausted status.
  EXPECT_EQ(again->status, kRightsStatusExhausted);
  // Handles that name no session of this client.
  DrmManagerClient other;
  // Sessions belong to the client that opened them. Another client does not find this handle.
  EXPECT_EQ(kConsumeNoSession, other.consumeRights(handle, 1, false));
  EXPECT_EQ(kConsumeNoSession, client.consumeRights(sp<DecryptHandle>(), 1, false));
  sp<DecryptHandle> forged(new DecryptHandle);
  // Any id that names no open session of this client is refused like a null handle.
  forged->decryptId = handle->decryptId + 1000;
  EXPECT_EQ(kConsumeNoSession, client.consumeRights(forged, 1, false));
  EXPECT_EQ(-1, other.lseek(handle, 0, SEEK_SET));
  EXPECT_EQ(-1, other.read(handle, nullptr, 0));
  EXPECT_EQ(kDrmUnknownSession, other.closeDecryptSession(handle));
  ::close(fd);
}

TEST_F(Client, TestSwitchesFailTheChosenCallOnce) {
  drm_test::TestContent content(1000, 10);
  ASSERT_TRUE(content.Register(folder_));
  const int fd = OpenFile(content.Container());
  DrmManagerClient client;
  sp<DecryptHandle> handle = client.openDecryptSession(fd, 0, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  uint8_t buffer[600];

  // Counting from 0, the second lseek after this call fails, and only that one.
  DrmStandInFailNthLseek(1);
  EXPECT_EQ(10, client.lseek(handle, 10, SEEK_SET));
  // The failing call is the second one. The first one moved to 10.
  EXPECT_EQ(-1, client.lseek(handle, 20, SEEK_SET));
  EXPECT_EQ(10, client.lseek(handle, 0, SEEK_CUR));  // the failed call moved nothing
  EXPECT_EQ(30, client.lseek(handle, 20, SEEK_CUR));

  // With 0, the very next read fails.
  DrmStandInFailNthRead(0);
  EXPECT_EQ(-1, client.read(handle, buffer, 10));
  // The failed read left the position at 30. The 10-byte read that follows moves it to 40.
  EXPECT_EQ(30, client.lseek(handle, 0, SEEK_CUR));
  EXPECT_EQ(10, client.read(handle, buffer, 10));

  // Caps each read at 7 bytes. 600 asked from position 40 gives plain bytes 40 to 46.
  DrmStandInSetShortReads(7);
  EXPECT_EQ(7, client.read(handle, buffer, 600));
  EXPECT_EQ(0, std::memcmp(buffer, content.plain.data() + 40, 7));
  // 0 turns the cap off, and the next 600 bytes start at 47.
  DrmStandInSetShortReads(0);
  EXPECT_EQ(600, client.read(handle, buffer, 600));
  EXPECT_EQ(0, std::memcmp(buffer, content.plain.data() + 47, 600));
  // A negative size is refused rather than read.
  EXPECT_EQ(-1, client.read(handle, buffer, -1));
  ::close(fd);
}

TEST_F(Client, AllocationFailuresGiveNoClientAndNoSession) {
  drm_test::TestContent content(100, 11);
  ASSERT_TRUE(content.Register(folder_));
  const int fd = OpenFile(content.Container());
  {
    // The first allocation inside this scope fails. Constructing the client must then give null
    // through nothrow new rather than a half-built client, and the counters at TearDown must stay
    // at zero.
    platform::ScopedAllocationFailure failure(0);
    EXPECT_EQ(nullptr, new (std::nothrow) DrmManagerClient);
    EXPECT_TRUE(failure.Triggered());
  }
  EXPECT_EQ(0, DrmStandInLiveClients());
  DrmStandInFailNthAllocation(0);
  EXPECT_EQ(nullptr, new (std::nothrow) DrmManagerClient);
  DrmStandInFailNthAllocation(-1);
  DrmManagerClient* client = new (std::nothrow) DrmManagerClient;
  ASSERT_NE(client, nullptr);
  // The session record, then the handle.
  for (long nth : {0L, 1L}) {
    platform::ScopedAllocationFailure failure(nth);
    EXPECT_EQ(nullptr, client->openDecryptSession(fd, 0, 0, nullptr)) << nth;
    EXPECT_TRUE(failure.Triggered());
  }
  // Neither failed allocation may leave a session counted as open.
  EXPECT_EQ(0, DrmStandInOpenSessions());
  // A client deleted with a session open closes it.
  ASSERT_NE(nullptr, client->openDecryptSession(fd, 0, 0, nullptr));
  EXPECT_EQ(1, DrmStandInOpenSessions());
  const int descriptors = drm_test::OpenDescriptors();
  delete client;
  EXPECT_EQ(0, DrmStandInOpenSessions());
  // Deleting the client closes its session and that session's own descriptor, so exactly one
  // descriptor goes away.
  EXPECT_EQ(descriptors - 1, drm_test::OpenDescriptors());
  ::close(fd);
}

// Six threads each use their own content: id thread-i, 40000+77*i bytes, 1000 uses of action 1.
// Each thread has its own client and runs five full sessions.
TEST_F(Client, StreamsOnManyThreadsEachReadTheirOwnContent) {
  constexpr int kThreads = 6;
  std::vector<drm_test::TestContent> contents;
  std::vector<int> fds;
  for (int i = 0; i < kThreads; ++i) {
    contents.emplace_back(40000 + i * 77, 20 + i);
    contents.back().contentId = "thread-" + std::to_string(i);
    ASSERT_TRUE(contents.back().Register(folder_, {{1, 1000}}));
    fds.push_back(OpenFile(contents.back().Container(), std::to_string(i)));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      DrmManagerClient client;
      std::mt19937 random(i);
      for (int round = 0; round < 5; ++round) {
        // Every session reads through its own descriptor, so reopening the same fd each round
        // starts again at byte 0.
        sp<DecryptHandle> handle = client.openDecryptSession(fds[i], 0, 0, nullptr);
        if (handle == nullptr) {
          ++failures;
          return;
        }
        std::vector<uint8_t> read, buffer(3000);
        ssize_t n;
        // Reads of 1 to 3000 bytes until 0 or -1 ends the loop.
        while ((n = client.read(handle, buffer.data(), 1 + random() % 3000)) > 0) {
          read.insert(read.end(), buffer.begin(), buffer.begin() + n);
        }
        // Counted rather than asserted, because gtest assertions cannot return from inside the
        // thread's lambda to fail the test.
        failures += read != contents[i].plain;
        // Five uses per thread is far below the 1000 granted, so every use must be granted.
        failures += client.consumeRights(handle, 1, false) != kConsumeGranted;
        client.closeDecryptSession(handle);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  for (int fd : fds) ::close(fd);
}

TEST_F(Client, PositionsPastFourGibibytesAreFull64Bit) {
  // A sparse container of 5 GiB; the region at 4 GiB + 100 is written encrypted.
  drm_test::TestContent content(0, 12);
  ASSERT_TRUE(content.Register(folder_));
  drm_standin::ContainerHeader header;
  header.mimeType = content.mimeType;
  header.contentId = content.contentId;
  std::copy(content.iv, content.iv + 16, header.iv);
  // 5 << 30 is 5368709120 bytes, beyond any 32-bit offset.
  const int64_t length = 5LL << 30;
  header.plainLength = static_cast<uint64_t>(length);
  // Only the header is built here. The payload is placed at its offset below.
  const std::vector<uint8_t> bytes = drm_standin::BuildContainerHeader(&header, content.key);
  // 4 GiB + 100 is 4294967396, a position that truncates if any step uses 32 bits.
  const int64_t where = (4LL << 30) + 100;
  std::vector<uint8_t> region = drm_test::RandomBytes(5000, 13), encrypted = region;
  // The keystream starts at payload byte `where`, matching what encrypting the whole payload in
  // one run would give there.
  drm_standin::CtrTransform(content.key, content.iv, static_cast<uint64_t>(where), encrypted.data(),
                            encrypted.size());
  const std::string path = drm_test::TestRoot() + "/" + name_ + ".bin";
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(out, bytes.data(), bytes.size(), 0));
  // Writes the region at header size + `where`. The bytes before it are left as holes.
  ASSERT_EQ(5000, ::pwrite(out, encrypted.data(), 5000, static_cast<off_t>(bytes.size() + where)));
  // Extending to header + 5 GiB makes the file the full declared length without writing it. Only
  // the written region and the last byte are read back.
  ASSERT_EQ(0, ::ftruncate(out, static_cast<off_t>(bytes.size() + length)));
  ::close(out);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  DrmManagerClient client;
  sp<DecryptHandle> handle = client.openDecryptSession(fd, 0, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(length, client.lseek(handle, 0, SEEK_END));
  EXPECT_EQ(where, client.lseek(handle, where, SEEK_SET));
  std::vector<uint8_t> buffer(5000);
  ASSERT_EQ(5000, client.read(handle, buffer.data(), 5000));
  EXPECT_EQ(buffer, region);
  EXPECT_EQ(where + 5000, client.lseek(handle, 0, SEEK_CUR));
  // -1 from the end gives length-1, and the read then returns the single byte left.
  EXPECT_EQ(length - 1, client.lseek(handle, -1, SEEK_END));
  EXPECT_EQ(1, client.read(handle, buffer.data(), 5000));
  ::close(fd);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace android
