// Per-thread event loop, as native sensor code calls it. On this host a loop is an
// epoll set with an eventfd for wake-ups; file descriptors with a callback are
// serviced inside ALooper_pollOnce. A loop lives while it is referenced: the thread
// that prepared it holds one reference until it ends; other threads that keep the
// pointer take their own with ALooper_acquire.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ALooper ALooper;

enum {
  ALOOPER_PREPARE_ALLOW_NON_CALLBACKS = 1,
};

enum {
  ALOOPER_POLL_WAKE = -1,      // woken by ALooper_wake
  ALOOPER_POLL_CALLBACK = -2,  // one or more fd callbacks ran
  ALOOPER_POLL_TIMEOUT = -3,
  ALOOPER_POLL_ERROR = -4,
};

enum {
  ALOOPER_EVENT_INPUT = 1,
  ALOOPER_EVENT_OUTPUT = 2,
  ALOOPER_EVENT_ERROR = 4,
  ALOOPER_EVENT_HANGUP = 8,
};

// Returns 1 to stay registered, 0 to be removed.
typedef int (*ALooper_callbackFunc)(int fd, int events, void* data);

// The calling thread's loop, or null.
ALooper* ALooper_forThread(void);
// The calling thread's loop, created on first use; null when it cannot be set up.
ALooper* ALooper_prepare(int opts);
void ALooper_acquire(ALooper* looper);
void ALooper_release(ALooper* looper);
// Waits on the calling thread's loop (timeout in ms, -1 = forever). Returns
// ALOOPER_POLL_CALLBACK when callbacks ran, ALOOPER_POLL_WAKE when only woken, the
// identifier of a ready fd registered without a callback, or a negative error.
int ALooper_pollOnce(int timeoutMillis, int* outFd, int* outEvents, void** outData);
// Wakes a loop blocked in ALooper_pollOnce (from any thread).
void ALooper_wake(ALooper* looper);
// 1 when added or replaced, -1 on error.
int ALooper_addFd(ALooper* looper, int fd, int ident, int events, ALooper_callbackFunc callback,
                  void* data);
// 1 when removed, 0 when not registered, -1 on error.
int ALooper_removeFd(ALooper* looper, int fd);

#ifdef __cplusplus
}
#endif
