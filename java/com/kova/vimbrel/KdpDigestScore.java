package com.kova.vimbrel;

/** One added photo's score. */
public class KdpDigestScore {
    private KdpContentID kdpContentID;
    private float digestScore;

    public KdpDigestScore() {
    }

    public void setKdpContentID(KdpContentID kdpContentID) {
        this.kdpContentID = kdpContentID;
    }

    public void setDigestScore(float digestScore) {
        this.digestScore = digestScore;
    }

    public KdpContentID getKdpContentID() {
        return kdpContentID;
    }

    public float getDigestScore() {
        return digestScore;
    }
}
