package com.plovane.castrill;

import java.nio.ByteBuffer;

/**
 * Records H.264 access units and raw AAC frames, stamped in milliseconds, into a plain
 * or fragmented MP4 file through the native muxer of libcastrill.
 */
public class Mp4Muxer {
    static {
        System.loadLibrary("castrill");
    }

    /** Address of the native muxer; 0 when there is none. */
    private long privData;

    public native void init();
    public native void close();
    public native boolean start(String path);
    public native void addVideoTrack(int width, int height, int rotation);
    public native void addAudioTrack(int sampleRate, int channels);
    public native void setVideoExtradata(ByteBuffer config);
    public native void setAudioExtradata(ByteBuffer config);
    public native void writeVideoPacket(ByteBuffer data, long timestamp);
    public native void writeAudioPacket(ByteBuffer data, long timestamp);
    public native void setTitle(String title);
    public native void setCreator(String creator);
    public native void setGeoLocation(double latitude, double longitude);
    public native void setFragmentDuration(int ms);
    public native void setChunkDuration(int ms);
    public native long getFileDuration();
    public native long getUnwrittenSize();
    public native long getTotalPayloadSize();
    public native long getCurFileSize();
}
