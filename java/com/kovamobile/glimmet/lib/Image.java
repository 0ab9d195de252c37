package com.kovamobile.glimmet.lib;

/** A photo as 32-bit ARGB words (order 7), rows pitch bytes apart. */
public class Image {
    private final int[] bufInt32;
    private final int width;
    private final int height;
    private final int pitch;
    private final int order;

    public Image(int[] bufInt32, int width, int height, int pitch, int order) {
        this.bufInt32 = bufInt32;
        this.width = width;
        this.height = height;
        this.pitch = pitch;
        this.order = order;
    }

    public int[] getBufInt32() {
        return bufInt32;
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    public int getPitch() {
        return pitch;
    }

    public int getOrder() {
        return order;
    }
}
