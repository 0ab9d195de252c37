package com.kovamobile.daymarl.logger.physical.core;

/** Receives the engine version. */
public class DMVersion {
    private int version;

    public DMVersion() {}

    public void setVersion(int version) { this.version = version; }
    public int getVersion() { return version; }
}
