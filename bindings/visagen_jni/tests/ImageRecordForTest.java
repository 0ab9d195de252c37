package com.kova.wqj.app.tamsin;

/** Test-only natives that make the native image record Image.detectFaces reads. */
final class ImageRecordForTest {
    static {
        System.loadLibrary("visagen_jni_testsupport");
    }

    private ImageRecordForTest() {}

    /** A record for a grey image; a null array gives a record without pixels. */
    static native long create(byte[] pixels, int width, int height);

    static native void free(long record);
}
