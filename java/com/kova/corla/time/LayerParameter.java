package com.kova.corla.time;

/**
 * One layer of time-event clustering. Gaps are in seconds; a value of 0 switches a
 * rule off. Deeper layers must not cut more coarsely than the ones above them.
 */
public class LayerParameter {
    private final long forceMergeTd;
    private final long forceSplitTd;
    private final float thresholdSd;
    private final long maximumClusterNum;

    /**
     * @param forceMergeTd gaps below this never split
     * @param forceSplitTd gaps above this always split
     * @param thresholdSd gaps standing out more than this many standard deviations split
     * @param maximumClusterNum the most clusters under one parent (1 is invalid)
     */
    public LayerParameter(long forceMergeTd, long forceSplitTd, float thresholdSd, long maximumClusterNum) {
        this.forceMergeTd = forceMergeTd;
        this.forceSplitTd = forceSplitTd;
        this.thresholdSd = thresholdSd;
        this.maximumClusterNum = maximumClusterNum;
    }

    public long getForce_merge_td() {
        return forceMergeTd;
    }

    public long getForce_split_td() {
        return forceSplitTd;
    }

    public float getThreshold_sd() {
        return thresholdSd;
    }

    public long getMaximum_cluster_num() {
        return maximumClusterNum;
    }
}
