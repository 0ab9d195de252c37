package com.kovamobile.daymarl.logger.physical.core;

/** One sensor event as the app hands it in. */
class SensorEvent {
    final long timestamp;
    final int type;
    final float[] value;

    SensorEvent(long timestamp, int type, float[] value) {
        this.timestamp = timestamp;
        this.type = type;
        this.value = value;
    }

    public long getTimestamp() { return timestamp; }
    public int getType() { return type; }
    public float[] getValue() { return value; }
}
