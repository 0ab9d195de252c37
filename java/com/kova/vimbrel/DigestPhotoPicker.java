package com.kova.vimbrel;

/**
 * The digest app's side of the photobook picker in libreelsmith. A picker owns one
 * native handle (a long holding the native object's address): create it, set a log
 * object, initialise, set keys, add each photo's GLMT record, pick up, uninitialise,
 * dispose. Every native returns the library's result code; 0 is success.
 */
public class DigestPhotoPicker {
    static {
        System.loadLibrary("reelsmith");
    }

    public native long createHandleKdp();

    public native void disposeHandleKdp(long handle);

    public native int initializeKdp(long handle);

    public native int uninitializeKdp(long handle);

    public native int setConfigKdp(long handle, int key, int value);

    /** The key's value, or -1 on any failure. */
    public native int getConfigKdp(long handle, int key);

    /** log: any object with d(String tag, String message) and e(String tag, String message). */
    public native int setLogInfoKdp(long handle, Object log);

    public native int resetLogInfoKdp(long handle);

    public native int setLogID(long handle, long logID);

    /** meta: the photo's GLMT record, of which the first size bytes are read. */
    public native int addPhotoMeta(long handle, byte[] meta, int size, String contentID, long dateTakenMs,
            int width, int height, short rating);

    public native int pickupPhoto(long handle, int count, KdpPickupInfo out);
}
