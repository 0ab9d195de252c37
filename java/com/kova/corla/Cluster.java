package com.kova.corla;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A node of a clustering result: the root stands for all contents, inner nodes for
 * clusters and sub-clusters, leaves for single contents (their id is the content id).
 * Built by the native code through the no-argument constructor and the setters.
 */
public class Cluster {
    private Cluster parent;
    private final List<Cluster> children = new ArrayList<>();
    private int id = -1;
    private ClusterData data;

    public Cluster() {
    }

    public void setParent(Cluster parent) {
        this.parent = parent;
    }

    public void addChild(Cluster child) {
        children.add(child);
    }

    public void setId(int id) {
        this.id = id;
    }

    public void setData(ClusterData data) {
        this.data = data;
    }

    public Cluster getParent() {
        return parent;
    }

    public List<Cluster> getChildren() {
        return Collections.unmodifiableList(children);
    }

    /** The content id of a leaf (an unsigned 32-bit value); -1 for a cluster. */
    public int getId() {
        return id;
    }

    public ClusterData getData() {
        return data;
    }

    public boolean isLeaf() {
        return children.isEmpty();
    }
}
