/*
 * Builds, edits, walks, sorts, prints and frees trees of _CorlaCluster nodes. Each node links to
 * its parent, to its first and last child and to its next sibling, and keeps a child count, a
 * typical child and a content id. The extern "C" functions change these links together: firstChild
 * and lastChild are both null or both set, lastChild ends the chain, and numChildren equals the
 * chain's length. The walks and the C++ helpers at the end rely on this. Failures are mostly 3 for
 * a null argument and 12 for a node that is not where it must be.
 */
#include <cstdlib>

#include "corla2/cluster_tree.h"
#include "corla2/corla_cluster.h"
#include "platform/alloc.h"

namespace {

// Content id meaning none; an inner node with it prints without an id.
constexpr uint32_t kNoContent = 0xFFFFFFFFu;

void ResetTypical(_CorlaCluster* parent) {
  parent->typicalChild = nullptr;
  parent->contentId = kNoContent;
}

void PrintIndent(FILE* stream, int depth) {
  for (int i = 0; i < depth; ++i) std::fputc('\t', stream);
}

// A root with leaves 4 and 5 prints "(", then "[ id = 4 ]" and "[ id = 5 ]" one tab deeper, then
// ")".
void PrintNode(const _CorlaCluster* node, FILE* stream, int depth) {
  PrintIndent(stream, depth);
  if (node->firstChild == nullptr) {
    std::fprintf(stream, "[ id = %d ]\n", static_cast<int>(node->contentId));
    return;
  }
  if (node->contentId == kNoContent) {
    std::fputs("(\n", stream);
  } else {
    std::fprintf(stream, "( [ id = %d ]\n", static_cast<int>(node->contentId));
  }
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    PrintNode(c, stream, depth + 1);
  }
  PrintIndent(stream, depth);
  std::fputs(")\n", stream);
}

}  // namespace

extern "C" {

_CorlaCluster* CorlaClusterUtilCreateCluster() {
  // Calloc leaves all links null and the count 0, so only the id needs setting; null when
  // allocation fails.
  _CorlaCluster* node = static_cast<_CorlaCluster*>(platform::Calloc(1, sizeof(_CorlaCluster)));
  if (node != nullptr) node->contentId = kNoContent;
  return node;
}

int32_t CorlaClusterUtilSetContentId(_CorlaCluster* node, uint32_t id) {
  if (node == nullptr) return 3;
  node->contentId = id;
  return 0;
}

int32_t CorlaClusterUtilAddChild(_CorlaCluster* parent, _CorlaCluster* child) {
  if (parent == nullptr || child == nullptr) return 3;
  // Only the child's parent and nextSibling are overwritten, so it should arrive detached.
  child->parent = parent;
  child->nextSibling = nullptr;
  if (parent->firstChild == nullptr) {
    parent->firstChild = child;
  } else {
    parent->lastChild->nextSibling = child;
  }
  parent->lastChild = child;
  parent->numChildren++;
  return 0;
}

int32_t CorlaClusterUtilAddChildAt(_CorlaCluster* parent, _CorlaCluster* prev, _CorlaCluster* next,
                                   _CorlaCluster* child) {
  // next must be prev's current nextSibling (null at the tail); since prev is required, this
  // cannot insert before the first child.
  if (parent == nullptr || prev == nullptr || child == nullptr) return 3;
  child->parent = parent;
  prev->nextSibling = child;
  child->nextSibling = next;
  if (next == nullptr) parent->lastChild = child;
  parent->numChildren++;
  return 0;
}

int32_t CorlaClusterUtilSetTypicalChild(_CorlaCluster* parent, _CorlaCluster* child) {
  if (parent == nullptr) return 3;
  if (child == nullptr) {
    ResetTypical(parent);
    return 0;
  }
  // The id comes from the end of the typical-child chain: if child's typical child is a leaf with
  // id 7, the parent gets 7; a child with no typical child gives its own id.
  parent->typicalChild = child;
  const _CorlaCluster* end = child;
  while (end->typicalChild != nullptr) end = end->typicalChild;
  parent->contentId = end->contentId;
  return 0;
}

int32_t CorlaClusterUtilRemoveChild(_CorlaCluster* parent, _CorlaCluster* child) {
  if (parent == nullptr || child == nullptr) return 3;
  // Removing the only child empties the parent and its typical link; the id is cleared only when
  // that child was the typical one.
  if (parent->numChildren == 1) {
    if (parent->firstChild != child) return 3;
    if (parent->typicalChild == child) ResetTypical(parent);
    parent->firstChild = nullptr;
    parent->lastChild = nullptr;
    parent->numChildren = 0;
    parent->typicalChild = nullptr;
    child->parent = nullptr;
    return 0;
  }
  // With two or more children the first is not the last, so lastChild stays valid while the head
  // moves on.
  if (parent->firstChild == child) {
    if (parent->typicalChild == child) ResetTypical(parent);
    parent->numChildren--;
    parent->firstChild = child->nextSibling;
    child->nextSibling = nullptr;
    child->parent = nullptr;
    return 0;
  }
  _CorlaCluster* prev = parent->firstChild;
  while (prev != nullptr && prev->nextSibling != child) prev = prev->nextSibling;
  // 12 when child is not in the chain, which also covers a parent with no children.
  if (prev == nullptr) return 12;
  if (parent->typicalChild == child) ResetTypical(parent);
  prev->nextSibling = child->nextSibling;
  parent->numChildren--;
  if (parent->lastChild == child) parent->lastChild = prev;
  child->nextSibling = nullptr;
  child->parent = nullptr;
  return 0;
}

int32_t CorlaClusterUtilRemoveAllChildren(_CorlaCluster* parent) {
  if (parent == nullptr) return 3;
  // Children are detached, not freed; their sibling links stay, so the old firstChild still
  // reaches all of them.
  ResetTypical(parent);
  for (_CorlaCluster* c = parent->firstChild; c != nullptr; c = c->nextSibling) c->parent = nullptr;
  parent->firstChild = nullptr;
  parent->lastChild = nullptr;
  parent->numChildren = 0;
  parent->typicalChild = nullptr;
  return 0;
}

// Null for a node without children, unlike CorlaClusterGetHeadLeaf, which returns the node itself.
_CorlaCluster* CorlaClusterUtilGetFirstLeaf(_CorlaCluster* node) {
  if (node == nullptr || node->firstChild == nullptr) return nullptr;
  _CorlaCluster* n = node->firstChild;
  while (n->firstChild != nullptr) n = n->firstChild;
  return n;
}

_CorlaCluster* CorlaClusterUtilGetLastLeaf(_CorlaCluster* node) {
  if (node == nullptr || node->lastChild == nullptr) return nullptr;
  _CorlaCluster* n = node->lastChild;
  while (n->lastChild != nullptr) n = n->lastChild;
  return n;
}

// Returns the next node at the same depth across subtrees. It climbs to an ancestor with a next
// sibling, counting levels, then descends as many levels along first children. A grandchild whose
// parent is last, and whose grandparent has sibling h, gets h's first child's first child. The
// result is null when that path is too short.
_CorlaCluster* CorlaClusterUtilGetNextOverTree(_CorlaCluster* node) {
  if (node == nullptr) return nullptr;
  if (node->nextSibling != nullptr) return node->nextSibling;
  uint32_t levels = 1;
  _CorlaCluster* a = node->parent;
  while (a != nullptr && a->nextSibling == nullptr) {
    a = a->parent;
    ++levels;
  }
  if (a == nullptr) return nullptr;
  _CorlaCluster* n = a->nextSibling;
  for (uint32_t i = 0; i < levels; ++i) {
    if (n->firstChild == nullptr) return nullptr;
    n = n->firstChild;
  }
  return n;
}

void CorlaClusterUtilDebugPrint(const _CorlaCluster* node, FILE* stream) {
  if (node == nullptr || stream == nullptr) return;
  PrintNode(node, stream, 0);
}

int32_t CorlaClusterUtilDisposeCluster(_CorlaCluster** node) {
  if (node == nullptr) return 3;
  platform::Free(*node);
  *node = nullptr;
  return 0;
}

int32_t CorlaClusterUtilDisposeClusterRecursive(_CorlaCluster** node) {
  if (node == nullptr) return 3;
  // Frees without recursion or extra memory: the nodes still to free form one chain
  // through their nextSibling links; a freed node's children are spliced in front.
  _CorlaCluster* pending = *node;
  // Cutting the root's sibling link keeps the walk inside this subtree.
  if (pending != nullptr) pending->nextSibling = nullptr;
  while (pending != nullptr) {
    _CorlaCluster* n = pending;
    pending = n->nextSibling;
    if (n->firstChild != nullptr) {
      _CorlaCluster* tail = n->firstChild;
      while (tail->nextSibling != nullptr) tail = tail->nextSibling;
      tail->nextSibling = pending;
      pending = n->firstChild;
    }
    platform::Free(n);
  }
  *node = nullptr;
  return 0;
}

int32_t CorlaClusterUtilSortCluster(_CorlaCluster* node, CorlaClusterCompareFn compare) {
  if (node == nullptr || compare == nullptr) return 3;
  if (node->firstChild == nullptr) return 0;
  for (_CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    CorlaClusterUtilSortCluster(c, compare);
  }
  // Sized from numChildren (8 when it is 0), growing by 8 if the chain turns out longer.
  uint32_t room = node->numChildren > 0 ? node->numChildren : 8;
  _CorlaCluster** items =
      static_cast<_CorlaCluster**>(platform::Malloc(sizeof(_CorlaCluster*) * static_cast<size_t>(room)));
  if (items == nullptr) return 4;
  uint32_t count = 0;
  for (_CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (count == room) {
      _CorlaCluster** grown = static_cast<_CorlaCluster**>(
          platform::Realloc(items, sizeof(_CorlaCluster*) * (static_cast<size_t>(room) + 8)));
      if (grown == nullptr) {
        platform::Free(items);
        return 4;
      }
      items = grown;
      room += 8;
    }
    items[count++] = c;
  }
  // qsort hands compare pointers to the _CorlaCluster* elements; equal children may end in any
  // order.
  std::qsort(items, count, sizeof(_CorlaCluster*), compare);
  // count is at least 1 because firstChild was set; the chain is relinked in sorted order.
  node->firstChild = items[0];
  for (uint32_t i = 0; i + 1 < count; ++i) items[i]->nextSibling = items[i + 1];
  items[count - 1]->nextSibling = nullptr;
  node->lastChild = items[count - 1];
  platform::Free(items);
  return 0;
}

}  // extern "C"

_CorlaCluster* CorlaClusterGetHeadLeaf(_CorlaCluster* node) {
  if (node == nullptr) return nullptr;
  while (node->firstChild != nullptr) node = node->firstChild;
  return node;
}

_CorlaCluster* CorlaClusterGetTailLeaf(_CorlaCluster* node) {
  if (node == nullptr) return nullptr;
  while (node->lastChild != nullptr) node = node->lastChild;
  return node;
}

// Never climbs back: a root with children A (leaves a1, a2) and B gives 2, and a leaf with two
// later leaf siblings gives 3.
uint32_t CorlaClusterGetNumberOfLeaf(const _CorlaCluster* node) {
  uint32_t total = 0;
  const _CorlaCluster* n = node;
  while (n != nullptr) {
    if (n->firstChild != nullptr) {
      n = n->firstChild;
      continue;
    }
    ++total;
    n = n->nextSibling;
  }
  return total;
}

// a with 2 children and b with 3 leave a with 5 and their parent with one child fewer; a's typical
// child and id stay unchanged.
int32_t CorlaClusterBindCluster(_CorlaCluster* a, _CorlaCluster* b) {
  if (a == nullptr || b == nullptr) return 2;
  if (a->parent == nullptr || b->parent == nullptr || a->nextSibling != b) return 12;
  if (a->firstChild == nullptr || b->firstChild == nullptr) return 12;
  _CorlaCluster* parent = a->parent;
  a->lastChild->nextSibling = b->firstChild;
  a->lastChild = b->lastChild;
  for (_CorlaCluster* c = b->firstChild; c != nullptr; c = c->nextSibling) c->parent = a;
  a->nextSibling = b->nextSibling;
  parent->numChildren--;
  a->numChildren += b->numChildren;
  if (parent->lastChild == b) parent->lastChild = a;
  platform::Free(b);
  return 0;
}

// Depth 2 from a root collects its grandchildren; shorter branches add nothing, and a failed push
// stops the walk with earlier nodes kept in out.
int32_t getNodeInBottomLayer(_CorlaCluster* node, uint32_t depth, ksmvector<_CorlaCluster*>& out) {
  if (node == nullptr) return 0;
  if (depth == 0) return out.PushBack(node) ? 0 : 4;
  for (_CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    int32_t rc = getNodeInBottomLayer(c, depth - 1, out);
    if (rc != 0) return rc;
  }
  return 0;
}
