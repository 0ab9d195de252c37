package com.kova.vimbrel;

/**
 * The digest app's side of the video digest creator in libreelsmith. A creator owns
 * one native handle (a long holding the native object's address): create it, set a
 * log object, initialise, set keys, add one kvmf metadata file per video (by path or
 * as bytes), create the digest, uninitialise, dispose. Every native returns the
 * library's result code; 0 is success.
 */
public class DigestCreator {
    static {
        System.loadLibrary("reelsmith");
    }

    public native long createHandleKdc();

    public native void disposeHandleKdc(long handle);

    public native int initializeKdc(long handle);

    public native int uninitializeKdc(long handle);

    public native int setConfigKdc(long handle, int key, int value);

    /** The key's value, or -1 on any failure. */
    public native int getConfigKdc(long handle, int key);

    /** log: any object with d(String tag, String message) and e(String tag, String message). */
    public native int setLogInfoKdc(long handle, Object log);

    public native int resetLogInfoKdc(long handle);

    public native int setLogID(long handle, long logID);

    public native int addVideoMeta(long handle, String metaPath, String videoPath, long dateTakenMs);

    /**
     * meta: the video's kvmf file, of which the first size bytes are used. The library
     * keeps its own copy, so the array may be reused at once.
     */
    public native int addVideoMetaFromMemory(long handle, byte[] meta, int size, String videoPath, long dateTakenMs);

    public native int createDigest(long handle, kdcOutputXML out);
}
