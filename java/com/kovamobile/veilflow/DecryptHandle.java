package com.kovamobile.veilflow;

/** A decrypt session as the DRM client describes it; filled by Veilflow.nativeOpen. */
public class DecryptHandle {
    public int mDecryptId;
    public int mDecryptApiType;
    public int mStatus;
    public String mMimeType;

    public DecryptHandle() {}
}
