package com.kova.corla.time;

import com.kova.corla.ClusterData;

/** The shooting time (seconds, unsigned 32-bit) of a leaf of a time-event result. */
public class TimeData extends ClusterData {
    private long time;

    public TimeData() {
    }

    public void setTime(long time) {
        this.time = time;
    }

    public long getTime() {
        return time;
    }
}
