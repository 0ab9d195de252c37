package com.kovamobile.glimmet.lib;

/** A framing request: mode, crop height over width, and the largest magnification. */
public class CalibParam {
    private final int mode;
    private final float aspectRatio;
    private final float magnificationLimit;

    public CalibParam(int mode, float aspectRatio, float magnificationLimit) {
        this.mode = mode;
        this.aspectRatio = aspectRatio;
        this.magnificationLimit = magnificationLimit;
    }

    public int getMode() {
        return mode;
    }

    public float getAspectRatio() {
        return aspectRatio;
    }

    public float getMagnificationLimit() {
        return magnificationLimit;
    }
}
