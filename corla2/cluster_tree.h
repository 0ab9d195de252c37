// Tree helpers that the time-event engine uses on its result trees. Internal to the
// library (not exported).
#pragma once

#include <cstdint>

#include "corla2/corla_cluster.h"
#include "foundation/ksm_containers.h"

// Follows firstChild from node itself while there is one (node when it has none).
_CorlaCluster* CorlaClusterGetHeadLeaf(_CorlaCluster* node);
// The same along lastChild.
_CorlaCluster* CorlaClusterGetTailLeaf(_CorlaCluster* node);
// Counts along the leftmost path: the number of children for a cluster whose
// children are all leaves.
uint32_t CorlaClusterGetNumberOfLeaf(const _CorlaCluster* node);
// Moves the children of b (a's next sibling) to the end of a's list and frees b.
// 2 when a or b is null, 12 when either has no parent or b does not follow a.
int32_t CorlaClusterBindCluster(_CorlaCluster* a, _CorlaCluster* b);
// Appends the nodes `depth` levels below node, left to right; 4 when out of memory.
int32_t getNodeInBottomLayer(_CorlaCluster* node, uint32_t depth, ksmvector<_CorlaCluster*>& out);
