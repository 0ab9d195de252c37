package com.kovamobile.glimmet.lib;

/**
 * The photo analyser of the gallery app. Each object holds the path of the
 * analyser's configuration file; every analysis or framing call starts the analyser
 * with it and stops it again. Face rectangles are fractions of the photo's width and
 * height, read from the float fields x, y, width and height of each element.
 */
public class Glimmet {
    static {
        System.loadLibrary("glimmetjni");
    }

    /** Handle of the native peer; 0 when there is none. */
    private int mNativeContext;

    public native void nativeSetup();

    public native void nativeSetYbrConfigFile(String ybrPath);

    /**
     * The photo's analysis record, or null when the analysis failed. faceCount -1
     * (or any negative value, or a positive one without faceRects) detects faces, 0
     * analyses without faces, n uses the first n elements of faceRects.
     */
    public native byte[] nativeAnalyzePhoto(Image image, int faceCount, Object[] faceRects);

    /** The best framing of the photo; all zero when the search failed. */
    public native FrameRect nativeSearchFraming(Image image, CalibParam calibParam);

    /** The best framing from a stored analysis record; all zero when the search failed. */
    public native FrameRect nativeSearchFraming(ImageMeta imageMeta, CalibParam calibParam);

    public native void nativeFinalize();

    public native void nativeRelease();
}
