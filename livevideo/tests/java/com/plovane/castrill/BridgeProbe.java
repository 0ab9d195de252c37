package com.plovane.castrill;

import java.nio.ByteBuffer;

/** Test access to the native Java bridge helpers (library castrill_bridge_probe). */
final class BridgeProbe {
    static {
        System.loadLibrary("castrill_bridge_probe");
    }

    private BridgeProbe() {}

    static native void lockUnlock(ByteBuffer buffer, int fill, int used, int[] seen);
    static native void writeToBuffer(ByteBuffer buffer, byte[] bytes);
    static native ByteBuffer writeBufferGrow(ByteBuffer buffer, byte[] bytes, int capacity, int growPercent);
    static native byte[] newByteArray();
    static native boolean checkNull();
    static native void debugPrint(String text);
}
