package com.kova.corla.time;

import com.kova.corla.Clustering;

/** Time-event clustering through the native library libcorla_tec, loaded at run time. */
public class TimeClustering extends Clustering {
    /**
     * Loads the clustering library from libraryPath (by its default name when null)
     * and creates an engine; check {@link #isValid()}.
     */
    public TimeClustering(String libraryPath) {
        super(createInstance(libraryPath));
    }

    private static native long createInstance(String libraryPath);
}
