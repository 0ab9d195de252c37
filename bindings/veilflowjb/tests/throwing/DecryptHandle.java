package com.kovamobile.veilflow;

/**
 * Test variant of the app's DecryptHandle whose constructor fails, as when the VM
 * cannot make the object: nativeOpen must then undo the session it opened.
 */
public class DecryptHandle {
    public int mDecryptId;
    public int mDecryptApiType;
    public int mStatus;
    public String mMimeType;

    public DecryptHandle() {
        throw new IllegalStateException("no DecryptHandle can be made");
    }
}
