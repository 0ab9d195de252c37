package com.plovane.castrill;

import java.nio.ByteBuffer;

/**
 * Camera-frame crop, scale and colour conversion of libcastrill, and processor
 * properties. Frames start at each buffer's position.
 */
public final class NativeUtils {
    static {
        System.loadLibrary("castrill");
    }

    private NativeUtils() {}

    /** fourcc of the YV12 layout; any other value is taken as NV21. */
    public static final int FOURCC_YV12 = 0x32315659;

    public static native void copyScaleFrame(ByteBuffer input, int width, int height, int fourcc, int outW,
                                             int outH, int outStride, int outSliceHeight, int outAlignment,
                                             ByteBuffer output, int colorFormat);
    public static native void convertYuvToRgb(ByteBuffer input, int fourcc, int width, int height, int[] argb);
    public static native boolean hasNeon();
    public static native boolean hasArmv7();
    public static native int getCpuCount();
}
