package com.kova.vimbrel;

/** The two texts of a video digest, as createDigest leaves them. */
public class kdcOutputXML {
    public int storyboardBytes;
    public String pStoryboardXML;
    public int digestScoreBytes;
    public String pDigestScoreXML;
}
