package com.kova.vimbrel;

/** One picked photo's content ID and its length in bytes with the terminating NUL. */
public class KdpContentID {
    private String contentID;
    private int contentIDLength;

    public KdpContentID() {
    }

    public void setContentID(String contentID) {
        this.contentID = contentID;
    }

    public void setContentIDLength(int contentIDLength) {
        this.contentIDLength = contentIDLength;
    }

    public String getContentID() {
        return contentID;
    }

    public int getContentIDLength() {
        return contentIDLength;
    }
}
