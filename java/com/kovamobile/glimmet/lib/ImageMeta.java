package com.kovamobile.glimmet.lib;

/** A stored analysis record: the first bufferSize bytes of meta. */
public class ImageMeta {
    private final byte[] meta;
    private final int bufferSize;

    public ImageMeta(byte[] meta, int bufferSize) {
        this.meta = meta;
        this.bufferSize = bufferSize;
    }

    public byte[] getMeta() {
        return meta;
    }

    public int getBufferSize() {
        return bufferSize;
    }
}
