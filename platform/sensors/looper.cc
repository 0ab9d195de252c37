// The loop: epoll over the registered fds plus an eventfd that ALooper_wake writes.
#include <errno.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <new>
#include <mutex>
#include <utility>
#include <vector>

#include "android/looper.h"
#include "looper_internal.h"

// The loop object shared by reference count. `refs` starts at 1 for the reference held by the
// creating thread's `t_looper`, and `ALooper_release` frees it together with both fds when the
// count reaches zero.
struct ALooper {
  std::atomic<int> refs{1};
  int epollFd = -1;
  int wakeFd = -1;
  struct Entry {
    int ident;
    int events;
    ALooper_callbackFunc callback;
    void* data;
  };
  std::mutex mutex;  // guards fds and hooks
  // Keyed by fd, so adding an fd that is already present replaces its entry and uses
  // `EPOLL_CTL_MOD` instead of adding it to epoll a second time.
  std::map<int, Entry> fds;
  std::vector<std::pair<platform::LooperIdleHook, void*> > hooks;
};

namespace {

// Holds the calling thread's looper. Its destructor drops that thread's reference when the thread
// exits, so a looper that another thread acquired stays valid after the owning thread ends.
struct ThreadLooper {
  ALooper* looper = nullptr;
  ~ThreadLooper() {
    if (looper != nullptr) ALooper_release(looper);
  }
};
thread_local ThreadLooper t_looper;

uint32_t toEpoll(int events) {
  uint32_t e = 0;
  if (events & ALOOPER_EVENT_INPUT) e |= EPOLLIN;
  if (events & ALOOPER_EVENT_OUTPUT) e |= EPOLLOUT;
  return e;
}

// `EPOLLERR` and `EPOLLHUP` are translated even though `toEpoll` never requests them, because
// epoll reports those conditions on every registered fd.
int fromEpoll(uint32_t e) {
  int events = 0;
  if (e & EPOLLIN) events |= ALOOPER_EVENT_INPUT;
  if (e & EPOLLOUT) events |= ALOOPER_EVENT_OUTPUT;
  if (e & EPOLLERR) events |= ALOOPER_EVENT_ERROR;
  if (e & EPOLLHUP) events |= ALOOPER_EVENT_HANGUP;
  return events;
}

ALooper* createLooper() {
  ALooper* l = new (std::nothrow) ALooper();
  if (l == nullptr) return nullptr;
  l->epollFd = epoll_create1(EPOLL_CLOEXEC);
  l->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = l->wakeFd;
  // If any of the three setup steps fails, the fds that did open are closed and null is returned.
  // In that case `ALooper_prepare` returns null and a later call tries again.
  if (l->epollFd < 0 || l->wakeFd < 0 || epoll_ctl(l->epollFd, EPOLL_CTL_ADD, l->wakeFd, &ev) != 0) {
    if (l->epollFd >= 0) close(l->epollFd);
    if (l->wakeFd >= 0) close(l->wakeFd);
    delete l;
    return nullptr;
  }
  return l;
}

}  // namespace

extern "C" {

ALooper* ALooper_forThread(void) { return t_looper.looper; }

ALooper* ALooper_prepare(int /*opts*/) {
  // Creates at most one looper per thread, and repeated calls return that same looper; the options
  // argument is ignored.
  if (t_looper.looper == nullptr) t_looper.looper = createLooper();
  return t_looper.looper;
}

void ALooper_acquire(ALooper* looper) {
  if (looper != nullptr) looper->refs.fetch_add(1, std::memory_order_relaxed);
}

void ALooper_release(ALooper* looper) {
  if (looper == nullptr) return;
  // Only the caller that takes the count from 1 to 0 frees the looper. acq_rel ordering makes
  // writes other threads made before their release visible before the close and delete.
  if (looper->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  close(looper->epollFd);
  close(looper->wakeFd);
  delete looper;
}

// Each write adds 1 to the eventfd counter. Several wakes before a poll merge into a single
// `ALOOPER_POLL_WAKE`, because `pollOnce` drains the whole counter.
void ALooper_wake(ALooper* looper) {
  if (looper == nullptr) return;
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(looper->wakeFd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

int ALooper_addFd(ALooper* looper, int fd, int ident, int events, ALooper_callbackFunc callback,
                  void* data) {
  if (looper == nullptr || fd < 0) return -1;
  // An fd without a callback needs a non-negative ident, because that ident becomes `pollOnce`'s
  // return value; negative values are the `ALOOPER_POLL_*` codes.
  if (callback == nullptr && ident < 0) return -1;
  std::lock_guard<std::mutex> g(looper->mutex);
  epoll_event ev{};
  ev.events = toEpoll(events);
  ev.data.fd = fd;
  const bool known = looper->fds.count(fd) != 0;
  if (epoll_ctl(looper->epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) return -1;
  // When a callback is given, the stored ident is `ALOOPER_POLL_CALLBACK` and the caller's ident
  // is discarded.
  looper->fds[fd] = ALooper::Entry{callback != nullptr ? ALOOPER_POLL_CALLBACK : ident, events,
                                   callback, data};
  return 1;
}

int ALooper_removeFd(ALooper* looper, int fd) {
  if (looper == nullptr) return -1;
  std::lock_guard<std::mutex> g(looper->mutex);
  // Returns 0 for an fd that was never registered and 1 once both the map entry and the epoll
  // registration are gone.
  if (looper->fds.erase(fd) == 0) return 0;
  epoll_ctl(looper->epollFd, EPOLL_CTL_DEL, fd, nullptr);
  return 1;
}

int ALooper_pollOnce(int timeoutMillis, int* outFd, int* outEvents, void** outData) {
  ALooper* l = t_looper.looper;
  if (l == nullptr) return ALOOPER_POLL_ERROR;
  // Hooks are copied under the mutex and run outside it, so a hook may add or remove hooks or fds
  // without deadlocking. They run before the wait.
  std::vector<std::pair<platform::LooperIdleHook, void*> > hooks;
  {
    std::lock_guard<std::mutex> g(l->mutex);
    hooks = l->hooks;
  }
  for (auto& h : hooks) h.first(h.second);

  // At most 8 ready fds are handled per call. epoll is level-triggered here, so any others stay
  // ready for the next call.
  epoll_event evs[8];
  int n;
  do {
    n = epoll_wait(l->epollFd, evs, 8, timeoutMillis);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ALOOPER_POLL_ERROR;
  if (n == 0) return ALOOPER_POLL_TIMEOUT;

  // `TIMEOUT` serves as "nothing yet". A wake upgrades it to `WAKE`, and the first callback-less
  // fd overwrites either, because both are negative. Example: a wake plus an fd with ident 7
  // returns 7, and a second ident fd is left for a later poll.
  int result = ALOOPER_POLL_TIMEOUT;
  struct Call {
    int fd, events;
    ALooper_callbackFunc callback;
    void* data;
  };
  std::vector<Call> calls;
  for (int i = 0; i < n; ++i) {
    const int fd = evs[i].data.fd;
    if (fd == l->wakeFd) {
      uint64_t v;
      // The eventfd is non-blocking, so reading until failure empties its counter and stops at
      // `EAGAIN`.
      while (read(l->wakeFd, &v, sizeof v) > 0) {
      }
      if (result == ALOOPER_POLL_TIMEOUT) result = ALOOPER_POLL_WAKE;
      continue;
    }
    ALooper::Entry e;
    {
      std::lock_guard<std::mutex> g(l->mutex);
      auto it = l->fds.find(fd);
      if (it == l->fds.end()) continue;
      e = it->second;
    }
    if (e.callback != nullptr) {
      calls.push_back(Call{fd, fromEpoll(evs[i].events), e.callback, e.data});
    } else if (result < 0) {
      result = e.ident;
      if (outFd != nullptr) *outFd = fd;
      if (outEvents != nullptr) *outEvents = fromEpoll(evs[i].events);
      if (outData != nullptr) *outData = e.data;
    }
  }
  // Callbacks run after the scan and outside the mutex, so they may call `addFd` or `removeFd`. A
  // callback that returns 0 has its fd unregistered here.
  for (const Call& c : calls) {
    if (c.callback(c.fd, c.events, c.data) == 0) ALooper_removeFd(l, c.fd);
  }
  // Any callback makes the result `CALLBACK`, even if a callback-less fd already filled the out
  // parameters in this same call.
  if (!calls.empty()) result = ALOOPER_POLL_CALLBACK;
  return result;
}

}  // extern "C"

namespace platform {

// Appends without checking for duplicates; a pair added twice runs twice per poll.
void LooperAddIdleHook(ALooper* looper, LooperIdleHook hook, void* data) {
  if (looper == nullptr) return;
  std::lock_guard<std::mutex> g(looper->mutex);
  looper->hooks.emplace_back(hook, data);
}

// Removes only the first matching hook and data pair.
void LooperRemoveIdleHook(ALooper* looper, LooperIdleHook hook, void* data) {
  if (looper == nullptr) return;
  std::lock_guard<std::mutex> g(looper->mutex);
  for (auto it = looper->hooks.begin(); it != looper->hooks.end(); ++it) {
    if (it->first == hook && it->second == data) {
      looper->hooks.erase(it);
      return;
    }
  }
}

}  // namespace platform
