package com.kovamobile.daymarl.logger.physical.core;

/** The state of one recognition type as the service reports it. */
public class DMAnalysisInfo {
    private boolean enable;
    private boolean analysisSteps;
    private boolean analysisFreq;
    private float latency;
    private boolean usingAccel;
    private boolean usingGyro;
    private boolean usingAtmo;

    public DMAnalysisInfo() {}

    public void setEnable(boolean v) { enable = v; }
    public void setAnalysis_Steps(boolean v) { analysisSteps = v; }
    public void setAnalysis_Freq(boolean v) { analysisFreq = v; }
    public void setLatency(float v) { latency = v; }
    public void setUsingAccel(boolean v) { usingAccel = v; }
    public void setUsingGyro(boolean v) { usingGyro = v; }
    public void setUsingAtmo(boolean v) { usingAtmo = v; }

    public boolean isEnable() { return enable; }
    public boolean isAnalysis_Steps() { return analysisSteps; }
    public boolean isAnalysis_Freq() { return analysisFreq; }
    public float getLatency() { return latency; }
    public boolean isUsingAccel() { return usingAccel; }
    public boolean isUsingGyro() { return usingGyro; }
    public boolean isUsingAtmo() { return usingAtmo; }
}
