package com.kovamobile.daymarl.logger.physical.core;

/** One recognition result: time (s), activity code, walking frequency, steps, type. */
public class DMResult {
    private double timestamp;
    private int activity;
    private float freq;
    private long steps;
    private DMRcgType type;

    public DMResult() {}

    public void setTimestamp(double timestamp) { this.timestamp = timestamp; }
    public void setActivity(int activity) { this.activity = activity; }
    public void setFreq(float freq) { this.freq = freq; }
    public void setSteps(long steps) { this.steps = steps; }
    public void setType(DMRcgType type) { this.type = type; }

    public double getTimestamp() { return timestamp; }
    public int getActivity() { return activity; }
    public float getFreq() { return freq; }
    public long getSteps() { return steps; }
    public DMRcgType getType() { return type; }
}
