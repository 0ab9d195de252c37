package com.kovamobile.tessellum.xqrlib;

import java.nio.ByteBuffer;

/**
 * The camera app's side of libxqr: embeds a sound recording in a JPEG, finds it again,
 * reads it, copies it to another still and removes it. An open still is named by an int
 * handle that every call takes; handle 0, an unknown and a closed handle throw
 * IllegalStateException.
 */
public class XqrEditor {
    static {
        System.loadLibrary("xqr");
    }

    /** Metadata of a recording; an absent value reads -1. */
    public static class SoundMetaData {
        public int mDuration;
        public int mPreDuration;
        public int mShutterSoundStatus;
        public int mMicrophoneCount;
        public int mMicrophoneType;
    }

    /** Opens a JPEG held in a direct buffer; the buffer must stay alive until close. */
    public native int nativeOpenWithBuffer(ByteBuffer buffer);

    public native int nativeOpenWithFile(String path);

    public native boolean nativeIsXqrFile(int handle);

    /** Size of the stored block of the recording (its bytes + 28). */
    public native int nativeGetSoundDataSize(int handle);

    public native int nativeGetSoundCodec(int handle);

    public native boolean nativeGetSoundMetadata(int handle, SoundMetaData metadata);

    /** Copies the recording to the start of buffer, which must hold the whole stored block. */
    public native int nativeGetSoundData(int handle, byte[] buffer);

    /**
     * Adds a recording; a negative metadata value is left out. A still that already holds one
     * keeps it unchanged and the call returns false: the new recording is not saved.
     */
    public native boolean nativeAddSoundData(int handle, int codec, int duration, int preDuration,
            int shutterSoundStatus, int microphoneCount, int microphoneType, byte[] sound);

    public native boolean nativeSucceedSoundDataTo(int handle, String destinationPath);

    public native boolean nativeDeleteSoundData(int handle);

    public native void nativeClose(int handle);

    /** Inserts the reserved APP3 free area into a JPEG file; the outcome is not reported. */
    public static native void nativeInsertAppThreeMarkerToFile(String path);

    /**
     * Inserts the reserved APP3 free area into the JPEG in a direct buffer, whose capacity
     * must leave 4098 bytes behind its limit; the limit grows by 4098.
     */
    public static native void nativeInsertAppThreeMarkerToBuffer(ByteBuffer buffer);
}
