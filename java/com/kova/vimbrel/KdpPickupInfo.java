package com.kova.vimbrel;

/** What pickupPhoto returns: the picked content IDs and one score per added photo. */
public class KdpPickupInfo {
    public int outputPhotoIDListLength;
    public KdpContentID[] outputPhotoIDList;
    public int outputDigestScoreListLength;
    public KdpDigestScore[] outputDigestScoreList;

    public KdpPickupInfo() {
    }

    public void setOutputPhotoIDList(KdpContentID[] list) {
        outputPhotoIDList = list;
    }

    public void setOutputDigestScoreList(KdpDigestScore[] list) {
        outputDigestScoreList = list;
    }
}
