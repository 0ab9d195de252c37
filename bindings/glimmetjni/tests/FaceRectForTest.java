package com.kovamobile.glimmet.lib;

/** A face rectangle as an app hands it over: four float fields, fractions of the photo. */
public class FaceRectForTest {
    public float x;
    public float y;
    public float width;
    public float height;

    public FaceRectForTest(float x, float y, float width, float height) {
        this.x = x;
        this.y = y;
        this.width = width;
        this.height = height;
    }
}
