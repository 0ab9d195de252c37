package com.kova.corla;

/** The data a clustering algorithm attaches to a node of the cluster tree. */
public abstract class ClusterData {
}
