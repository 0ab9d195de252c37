package com.kova.corla.time;

/** A content to cluster: its id and its shooting time in seconds (both unsigned 32-bit). */
public class TimeContent {
    private final long id;
    private final long time;

    public TimeContent(long id, long time) {
        this.id = id;
        this.time = time;
    }

    public long getId() {
        return id;
    }

    public long getTime() {
        return time;
    }
}
