// The loop stand-in: wake-ups, fd callbacks (kept or removed by their result), fds
// without callbacks, timeouts, and a thread without a loop.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "android/looper.h"

namespace {

int CountAndKeep(int, int events, void* data) {
  EXPECT_EQ(ALOOPER_EVENT_INPUT, events & ALOOPER_EVENT_INPUT);
  ++*static_cast<int*>(data);
  return 1;
}
int CountAndDrop(int fd, int, void* data) {
  uint64_t v;
  EXPECT_EQ(8, read(fd, &v, sizeof v));
  ++*static_cast<int*>(data);
  return 0;
}

TEST(Looper, PollResults) {
  std::thread([] {
    EXPECT_EQ(nullptr, ALooper_forThread());
    EXPECT_EQ(ALOOPER_POLL_ERROR, ALooper_pollOnce(0, nullptr, nullptr, nullptr));
    ALooper* l = ALooper_prepare(ALOOPER_PREPARE_ALLOW_NON_CALLBACKS);
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(l, ALooper_prepare(0));
    EXPECT_EQ(ALOOPER_POLL_TIMEOUT, ALooper_pollOnce(0, nullptr, nullptr, nullptr));
    ALooper_wake(l);
    EXPECT_EQ(ALOOPER_POLL_WAKE, ALooper_pollOnce(-1, nullptr, nullptr, nullptr));

    // A readable fd with a callback that keeps it: the callback runs on every poll
    // while it stays readable.
    const int keep = eventfd(1, EFD_NONBLOCK);
    int kept = 0;
    ASSERT_EQ(1, ALooper_addFd(l, keep, -2, ALOOPER_EVENT_INPUT, CountAndKeep, &kept));
    EXPECT_EQ(ALOOPER_POLL_CALLBACK, ALooper_pollOnce(-1, nullptr, nullptr, nullptr));
    EXPECT_EQ(ALOOPER_POLL_CALLBACK, ALooper_pollOnce(-1, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, kept);
    EXPECT_EQ(1, ALooper_removeFd(l, keep));
    EXPECT_EQ(0, ALooper_removeFd(l, keep));

    // A callback returning 0 is removed.
    const int drop = eventfd(1, EFD_NONBLOCK);
    int dropped = 0;
    ASSERT_EQ(1, ALooper_addFd(l, drop, -2, ALOOPER_EVENT_INPUT, CountAndDrop, &dropped));
    EXPECT_EQ(ALOOPER_POLL_CALLBACK, ALooper_pollOnce(-1, nullptr, nullptr, nullptr));
    const uint64_t one = 1;
    ASSERT_EQ(8, write(drop, &one, sizeof one));
    EXPECT_EQ(ALOOPER_POLL_TIMEOUT, ALooper_pollOnce(10, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, dropped);

    // Without a callback the identifier comes back with the fd and data.
    int fd = -1, events = 0;
    void* data = nullptr;
    ASSERT_EQ(1, ALooper_addFd(l, drop, 7, ALOOPER_EVENT_INPUT, nullptr, &dropped));
    EXPECT_EQ(7, ALooper_pollOnce(-1, &fd, &events, &data));
    EXPECT_EQ(drop, fd);
    EXPECT_EQ(&dropped, data);
    EXPECT_EQ(-1, ALooper_addFd(l, drop, -5, ALOOPER_EVENT_INPUT, nullptr, nullptr));
    close(keep);
    close(drop);
  }).join();
}

TEST(Looper, WakeFromAnotherThreadAndReferenceOutlivesTheThread) {
  std::atomic<ALooper*> shared{nullptr};
  std::atomic<int> result{0};
  std::thread t([&] {
    ALooper* l = ALooper_prepare(0);
    ALooper_acquire(l);
    shared.store(l);
    result.store(ALooper_pollOnce(-1, nullptr, nullptr, nullptr));
  });
  while (shared.load() == nullptr) std::this_thread::yield();
  ALooper_wake(shared.load());
  t.join();
  EXPECT_EQ(ALOOPER_POLL_WAKE, result.load());
  ALooper_wake(shared.load());  // still valid: our reference keeps it
  ALooper_release(shared.load());
}

}  // namespace
