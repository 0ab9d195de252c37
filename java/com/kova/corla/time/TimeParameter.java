package com.kova.corla.time;

import java.util.ArrayList;
import java.util.List;

/** Parameters of time-event clustering: modes and one layer per tree level. */
public class TimeParameter {
    /** Every clustering covers all contents. */
    public static final int CLUSTERING_BATCH = 0;
    /** The last event, still open, is withheld until a later gap closes it. */
    public static final int CLUSTERING_INCREMENTAL = 1;
    public static final int LOCALDATA_KEEP_ALL = 0;
    public static final int LOCALDATA_KEEP_OPEN_EVENT = 1;

    private final int clusteringMode;
    private final int localdataMode;
    private final List<LayerParameter> layers;

    public TimeParameter(int clusteringMode, int localdataMode, List<LayerParameter> layers) {
        this.clusteringMode = clusteringMode;
        this.localdataMode = localdataMode;
        this.layers = layers == null ? null : new ArrayList<>(layers);
    }

    public int getClusteringMode() {
        return clusteringMode;
    }

    public int getLocaldataMode() {
        return localdataMode;
    }

    public List<LayerParameter> getLayerParamList() {
        return layers;
    }
}
