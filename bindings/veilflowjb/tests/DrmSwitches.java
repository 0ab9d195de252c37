package com.kovamobile.veilflow;

/** The DRM client stand-in's failure switches and counters (test-only natives). */
final class DrmSwitches {
    static {
        System.loadLibrary("veilflowjb_drm_switches");
    }

    private DrmSwitches() {}

    /** The n-th lseek (0 = next) fails once; n < 0 turns it off. */
    static native void failNthLseek(long n);

    /** The n-th read (0 = next) fails once; n < 0 turns it off. */
    static native void failNthRead(long n);

    /** Every read returns at most max bytes (0: no limit). */
    static native void setShortReads(int max);

    /** The n-th allocation of the client (creation, sessions) fails once. */
    static native void failNthAllocation(long n);

    static native void reset();

    static native long liveClients();

    static native long openSessions();
}
