package com.kova.wqj.app.tamsin;

/** The app's image class; its native detectFaces lives in libvisagen_jni. */
public class Image {
    /**
     * Finds faces in the 8-bit grey image whose native record lives at {@code image}.
     *
     * @return x, y, width and height in pixels per face (at most 16 faces); an empty
     *     array when there is none or the arguments are refused
     */
    public native float[] detectFaces(long image, float threshold, int mode);
}
