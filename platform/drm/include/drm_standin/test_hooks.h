// Test switches of the DRM client stand-in. Counting starts when a switch is set;
// n = 0 means the next call. They are process-wide and guarded by the client's lock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The n-th lseek or read from now fails with -1 (once); n < 0 turns the switch off.
void DrmStandInFailNthLseek(long n);
void DrmStandInFailNthRead(long n);
// Every read returns at most `max_bytes` bytes (0: no limit).
void DrmStandInSetShortReads(int max_bytes);
// The n-th allocation of the stand-in from now fails (client creation, sessions);
// n < 0 turns it off.
void DrmStandInFailNthAllocation(long n);
// Turns every switch off.
void DrmStandInResetHooks(void);
// Clients alive and decrypt sessions open in this process.
long DrmStandInLiveClients(void);
long DrmStandInOpenSessions(void);

#ifdef __cplusplus
}
#endif
