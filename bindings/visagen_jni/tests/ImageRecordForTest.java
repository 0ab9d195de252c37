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

    /**
     * The detection library's own result records for the record's image (eight floats
     * per face: x, y, width, height as fractions, the three angles, the score), asked
     * for with the arguments detectFaces uses; null when the library fails.
     */
    static native float[] detectRaw(long record, float threshold, int mode);
}
