package com.kovamobile.glimmet.lib;

/** A framing answer in fractions of the photo's width and height. */
public class FrameRect {
    public float x;
    public float y;
    public float width;
    public float height;

    public FrameRect() {
    }
}
