// The cluster tree that every clustering algorithm returns, and the exported
// utilities that build, walk, reorder and free such trees.
//
// A tree is made of malloc'd _CorlaCluster nodes. The root stands for all contents,
// inner nodes for the clusters of successive layers, leaves for single contents.
// Children form a singly linked list firstChild -> nextSibling -> ... -> lastChild
// whose length the utilities keep in numChildren. An inner node's contentId is -1
// (0xFFFFFFFF) until a typical child is chosen; it then carries the id of the leaf
// that the chain of typical children ends in.
//
// Every utility returns 0 on success and 3 for a null argument unless stated.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// An item handed to an engine. The caller owns it.
struct _CorlaContent {
  uint32_t id;
  const void* data;  // time-event engine: points to a uint32_t time in seconds
};

struct _CorlaCluster {
  uint32_t contentId;
  _CorlaCluster* parent;
  _CorlaCluster* firstChild;
  _CorlaCluster* lastChild;
  uint32_t numChildren;
  _CorlaCluster* typicalChild;
  _CorlaCluster* nextSibling;
  void* data;  // leaves: the content's data as the algorithm exposes it
};

// Comparator of CorlaClusterUtilSortCluster: receives pointers to _CorlaCluster*.
typedef int (*CorlaClusterCompareFn)(const void*, const void*);

// A new node (contentId -1, everything else zero), or null when out of memory.
_CorlaCluster* CorlaClusterUtilCreateCluster();
int32_t CorlaClusterUtilSetContentId(_CorlaCluster* node, uint32_t id);
int32_t CorlaClusterUtilAddChild(_CorlaCluster* parent, _CorlaCluster* child);
// Inserts child after prev; next must be prev's current next sibling (may be null).
int32_t CorlaClusterUtilAddChildAt(_CorlaCluster* parent, _CorlaCluster* prev,
                                   _CorlaCluster* next, _CorlaCluster* child);
// Null child clears the typical child and resets contentId to -1.
int32_t CorlaClusterUtilSetTypicalChild(_CorlaCluster* parent, _CorlaCluster* child);
// Unlinks child without freeing it; 12 when child is not in a list of two or more,
// 3 when the only child is a different node.
int32_t CorlaClusterUtilRemoveChild(_CorlaCluster* parent, _CorlaCluster* child);
// Detaches every child (their sibling links stay); frees nothing.
int32_t CorlaClusterUtilRemoveAllChildren(_CorlaCluster* parent);
_CorlaCluster* CorlaClusterUtilGetFirstLeaf(_CorlaCluster* node);
_CorlaCluster* CorlaClusterUtilGetLastLeaf(_CorlaCluster* node);
// The next node of the same depth, in the following subtree; null when the first
// following subtree is not deep enough or there is none.
_CorlaCluster* CorlaClusterUtilGetNextOverTree(_CorlaCluster* node);
void CorlaClusterUtilDebugPrint(const _CorlaCluster* node, FILE* stream);
// Frees one node (not its children) and nulls *node.
int32_t CorlaClusterUtilDisposeCluster(_CorlaCluster** node);
// Frees the whole subtree and nulls *node.
int32_t CorlaClusterUtilDisposeClusterRecursive(_CorlaCluster** node);
// Sorts every child list of the subtree with qsort; 4 when out of memory.
int32_t CorlaClusterUtilSortCluster(_CorlaCluster* node, CorlaClusterCompareFn compare);

}  // extern "C"
