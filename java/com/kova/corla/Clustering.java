package com.kova.corla;

import com.kova.corla.time.TimeContent;
import com.kova.corla.time.TimeParameter;
import java.util.List;

/**
 * A clustering engine of the native library, held by its handle. Operations return
 * the native result code (0 on success); with an exception level above 0 failures
 * are also thrown. One instance must be used by one thread at a time.
 */
public abstract class Clustering {
    static {
        System.loadLibrary("jcorla_tec");
    }

    protected long handle;

    protected Clustering(long handle) {
        this.handle = handle;
    }

    /** Whether the native instance exists (creation succeeded and it is not disposed). */
    public boolean isValid() {
        return handle != 0;
    }

    public int exceptionLevel() {
        return getExceptionLevel(handle);
    }

    public void exceptionLevel(int level) {
        setExceptionLevel(level, handle);
    }

    public long initialize() {
        return initializeInstance(handle);
    }

    public long terminate() {
        return finalizeInstance(handle);
    }

    public long parameter(TimeParameter param) {
        return setParameter(param, handle);
    }

    public Object parameter() {
        return getParameter(handle);
    }

    public long insert(TimeContent content) {
        return insertContent(content, handle);
    }

    public long cluster() {
        return doClustering(handle);
    }

    /** A Java copy of the last clustering's tree, or null. */
    public Cluster result() {
        return getCluster(handle);
    }

    /** Releases the native instance; the object is unusable afterwards. */
    public long dispose() {
        long rc = disposeInstance(handle);
        handle = 0;
        return rc;
    }

    protected native int getExceptionLevel(long handle);

    protected native void setExceptionLevel(int level, long handle);

    protected native long initializeInstance(long handle);

    protected native long finalizeInstance(long handle);

    protected native long setParameter(TimeParameter param, long handle);

    protected native Object getParameter(long handle);

    protected native long insertContent(TimeContent content, long handle);

    protected native long doClustering(long handle);

    protected native Cluster getCluster(long handle);

    protected native long disposeInstance(long handle);

    // Not offered by this binding: they do nothing and return 0.
    protected native long getResult(long handle);

    protected native long prepareInsert(int count, long handle);

    protected native long insertContentList(List<TimeContent> contents, long handle);

    protected native long insertCluster(Cluster cluster, long handle);

    protected native long insertClusterList(List<Cluster> clusters, long handle);

    protected native long removeContent(long id, long handle);

    protected native long removeAllContents(long handle);
}
