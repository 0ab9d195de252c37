package com.kovamobile.veilflow;

/**
 * The app's reader of protected content; its natives live in libveilflowjb and go
 * through the platform's DRM client. One stream is used by one thread at a time.
 */
public class Veilflow {
    static {
        System.loadLibrary("veilflowjb");
    }

    /** The open decrypt session, or null. */
    DecryptHandle mDecryptHandle;
    /** Address of the native DRM client, 0 when there is none. */
    long mNativeDrmClient;
    /** Descriptor of the opened file. */
    int mFd = -1;

    /** Opens the file and its decrypt session; on failure the fields keep their values. */
    native void nativeOpen(String path);

    /** Closes the session, the client and the descriptor; the result of closing the descriptor. */
    native int nativeClose(int fd, long client);

    /** Moves the position (whence 0 start, 1 current, 2 end): the new position, or -1. */
    native long nativeSeek(long offset, int whence, long client);

    /** Moves the position by n: the distance moved, or -1. */
    native long nativeSkip(long n, long client);

    /** Bytes from the position to the end, or -1. */
    native long nativeAvailible(long client);

    /** Reads up to size bytes into the start of buffer: the count, 0 for size 0, or -1. */
    native int nativeRead(byte[] buffer, int size, long client);

    /** The DRM client's status for consuming a use of action, or -1. */
    native int nativeConsume(long client, int action);
}
