/*
 * Tests the utility functions over _CorlaCluster nodes: building child lists, choosing a typical
 * child whose content id passes up to its parent, removing children, walking leaves, sorting child
 * lists, merging siblings and disposing whole trees. Most cases use a fixture with a root over
 * three inner nodes that hold leaves 1 and 2, leaf 3, and leaves 4 and 5. The fixture's TearDown
 * disposes whatever is still attached, so a test that detaches a node must dispose that node
 * itself. Allocation failures are injected with platform::ScopedAllocationFailure, and debug
 * output is captured in memory.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corla2/cluster_tree.h"
#include "corla2/corla_cluster.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// Builds a node with the given id; children are appended with AddChild.
_CorlaCluster* Node(uint32_t id) {
  // The node comes back unattached; once it is added to a parent, it is freed with the tree it
  // joins.
  _CorlaCluster* n = CorlaClusterUtilCreateCluster();
  CorlaClusterUtilSetContentId(n, id);
  return n;
}

// Follows the nextSibling links rather than numChildren, so it still shows every child when the
// count is stale, as the sort test needs.
std::vector<uint32_t> ChildIds(const _CorlaCluster* parent) {
  std::vector<uint32_t> ids;
  for (const _CorlaCluster* c = parent->firstChild; c != nullptr; c = c->nextSibling) ids.push_back(c->contentId);
  return ids;
}

std::string Print(const _CorlaCluster* node) {
  char* text = nullptr;
  size_t size = 0;
  // The stream's buffer grows as it is written; text and size are only read after fclose has
  // flushed them, and the buffer is released with free.
  FILE* f = open_memstream(&text, &size);
  CorlaClusterUtilDebugPrint(node, f);
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

// root -> (a: 1, 2), (b: 3), (c: 4, 5)
struct CorlaSmallTree : ::testing::Test {
  void SetUp() override {
    root = CorlaClusterUtilCreateCluster();
    // The inner nodes are attached before any leaves, so the root's list runs inner[0], inner[1],
    // inner[2] in the order of AddChild.
    for (int i = 0; i < 3; ++i) {
      inner[i] = CorlaClusterUtilCreateCluster();
      CorlaClusterUtilAddChild(root, inner[i]);
    }
    CorlaClusterUtilAddChild(inner[0], Node(1));
    CorlaClusterUtilAddChild(inner[0], Node(2));
    CorlaClusterUtilAddChild(inner[1], Node(3));
    CorlaClusterUtilAddChild(inner[2], Node(4));
    CorlaClusterUtilAddChild(inner[2], Node(5));
  }
  void TearDown() override {
    // The recursive dispose must free every node still in the tree and null the caller's pointer.
    EXPECT_EQ(0, CorlaClusterUtilDisposeClusterRecursive(&root));
    EXPECT_EQ(nullptr, root);
  }
  _CorlaCluster* root = nullptr;
  _CorlaCluster* inner[3] = {};
};

TEST(CorlaClusterNode, NewNodeHasNoContentAndPrintsAsMinusOne) {
  _CorlaCluster* n = CorlaClusterUtilCreateCluster();
  ASSERT_NE(nullptr, n);
  // A fresh node holds 0xFFFFFFFF as its content id, and the debug print shows that value as -1.
  EXPECT_EQ(0xFFFFFFFFu, n->contentId);
  EXPECT_EQ(nullptr, n->parent);
  EXPECT_EQ(0u, n->numChildren);
  EXPECT_EQ("[ id = -1 ]\n", Print(n));
  EXPECT_EQ(0, CorlaClusterUtilDisposeCluster(&n));
  EXPECT_EQ(nullptr, n);
  // The first dispose nulled n, so this call sees a null node and returns 0, while a null address
  // gives 3 below.
  EXPECT_EQ(0, CorlaClusterUtilDisposeCluster(&n));
  EXPECT_EQ(3, CorlaClusterUtilDisposeCluster(nullptr));
  EXPECT_EQ(3, CorlaClusterUtilDisposeClusterRecursive(nullptr));
}

TEST(CorlaClusterNode, CreateReportsNoMemory) {
  platform::ScopedAllocationFailure fail(0);
  EXPECT_EQ(nullptr, CorlaClusterUtilCreateCluster());
}

TEST(CorlaClusterNode, NullArgumentsGiveThree) {
  _CorlaCluster* n = CorlaClusterUtilCreateCluster();
  EXPECT_EQ(3, CorlaClusterUtilSetContentId(nullptr, 1));
  EXPECT_EQ(3, CorlaClusterUtilAddChild(n, nullptr));
  EXPECT_EQ(3, CorlaClusterUtilAddChild(nullptr, n));
  EXPECT_EQ(3, CorlaClusterUtilAddChildAt(n, nullptr, nullptr, n));
  EXPECT_EQ(3, CorlaClusterUtilSetTypicalChild(nullptr, n));
  EXPECT_EQ(3, CorlaClusterUtilRemoveChild(n, nullptr));
  EXPECT_EQ(3, CorlaClusterUtilRemoveAllChildren(nullptr));
  EXPECT_EQ(3, CorlaClusterUtilSortCluster(nullptr, nullptr));
  // A node without children does not count as its own first leaf.
  EXPECT_EQ(nullptr, CorlaClusterUtilGetFirstLeaf(n));
  EXPECT_EQ(nullptr, CorlaClusterUtilGetNextOverTree(nullptr));
  CorlaClusterUtilDisposeCluster(&n);
}

TEST_F(CorlaSmallTree, LinksAndCountsAreKept) {
  EXPECT_EQ(3u, root->numChildren);
  EXPECT_EQ(inner[0], root->firstChild);
  EXPECT_EQ(inner[2], root->lastChild);
  EXPECT_EQ(root, inner[1]->parent);
  EXPECT_EQ(1u, CorlaClusterUtilGetFirstLeaf(root)->contentId);
  EXPECT_EQ(5u, CorlaClusterUtilGetLastLeaf(root)->contentId);
  EXPECT_EQ(1u, CorlaClusterGetHeadLeaf(root)->contentId);
  EXPECT_EQ(5u, CorlaClusterGetTailLeaf(root)->contentId);
  EXPECT_EQ(2u, CorlaClusterGetNumberOfLeaf(inner[0]->firstChild));
  EXPECT_EQ(2u, CorlaClusterGetNumberOfLeaf(inner[2]));
}

TEST_F(CorlaSmallTree, AddChildAtInsertsAfterPrev) {
  _CorlaCluster* mid = Node(9);
  // The new node goes between the given previous and next siblings: 1, 9, 2.
  EXPECT_EQ(0, CorlaClusterUtilAddChildAt(inner[0], inner[0]->firstChild, inner[0]->firstChild->nextSibling, mid));
  EXPECT_EQ((std::vector<uint32_t>{1, 9, 2}), ChildIds(inner[0]));
  EXPECT_EQ(2u, inner[0]->lastChild->contentId);  // a following node keeps the last place
  _CorlaCluster* end = Node(10);
  // With no next sibling, the node is appended and becomes lastChild.
  EXPECT_EQ(0, CorlaClusterUtilAddChildAt(inner[0], inner[0]->lastChild, nullptr, end));
  EXPECT_EQ(end, inner[0]->lastChild);
  EXPECT_EQ(4u, inner[0]->numChildren);
}

TEST_F(CorlaSmallTree, TypicalChildFollowsTheChainToALeaf) {
  // Setting a typical child copies its content id into the parent, so the root gets 5 through
  // inner[2]'s own choice.
  EXPECT_EQ(0, CorlaClusterUtilSetTypicalChild(inner[2], inner[2]->lastChild));
  EXPECT_EQ(5u, inner[2]->contentId);
  EXPECT_EQ(0, CorlaClusterUtilSetTypicalChild(root, inner[2]));
  EXPECT_EQ(5u, root->contentId);
  // an inner child without a typical child of its own gives its own id
  EXPECT_EQ(0, CorlaClusterUtilSetTypicalChild(root, inner[1]));
  EXPECT_EQ(0xFFFFFFFFu, root->contentId);
  EXPECT_EQ(0, CorlaClusterUtilSetTypicalChild(root, nullptr));
  EXPECT_EQ(nullptr, root->typicalChild);
  EXPECT_EQ(0xFFFFFFFFu, root->contentId);
}

TEST_F(CorlaSmallTree, RemoveChildCases) {
  _CorlaCluster* stranger = Node(77);
  // only child, but another node
  EXPECT_EQ(3, CorlaClusterUtilRemoveChild(inner[1], stranger));
  // not in a list of two
  EXPECT_EQ(12, CorlaClusterUtilRemoveChild(inner[0], stranger));
  CorlaClusterUtilDisposeCluster(&stranger);

  // the typical last child: lastChild moves back, the typical choice is cleared
  _CorlaCluster* five = inner[2]->lastChild;
  CorlaClusterUtilSetTypicalChild(inner[2], five);
  EXPECT_EQ(0, CorlaClusterUtilRemoveChild(inner[2], five));
  EXPECT_EQ(inner[2]->firstChild, inner[2]->lastChild);
  EXPECT_EQ(1u, inner[2]->numChildren);
  EXPECT_EQ(0xFFFFFFFFu, inner[2]->contentId);
  EXPECT_EQ(nullptr, five->parent);
  CorlaClusterUtilDisposeCluster(&five);

  // the first child
  _CorlaCluster* one = inner[0]->firstChild;
  EXPECT_EQ(0, CorlaClusterUtilRemoveChild(inner[0], one));
  EXPECT_EQ((std::vector<uint32_t>{2}), ChildIds(inner[0]));
  EXPECT_EQ(nullptr, one->nextSibling);
  CorlaClusterUtilDisposeCluster(&one);

  // the only child
  _CorlaCluster* three = inner[1]->firstChild;
  EXPECT_EQ(0, CorlaClusterUtilRemoveChild(inner[1], three));
  EXPECT_EQ(nullptr, inner[1]->firstChild);
  EXPECT_EQ(nullptr, inner[1]->lastChild);
  EXPECT_EQ(0u, inner[1]->numChildren);
  CorlaClusterUtilDisposeCluster(&three);
}

TEST_F(CorlaSmallTree, RemoveAllChildrenDetaches) {
  _CorlaCluster* first = inner[0]->firstChild;
  _CorlaCluster* second = first->nextSibling;
  // The parent's count and each child's parent link are cleared, so the detached nodes are
  // disposed one by one with the non-recursive call.
  EXPECT_EQ(0, CorlaClusterUtilRemoveAllChildren(inner[0]));
  EXPECT_EQ(0u, inner[0]->numChildren);
  EXPECT_EQ(nullptr, first->parent);
  EXPECT_EQ(second, first->nextSibling);  // sibling links stay
  CorlaClusterUtilDisposeCluster(&first);
  CorlaClusterUtilDisposeCluster(&second);
}

TEST_F(CorlaSmallTree, NextOverTreeVisitsOneDepth) {
  std::vector<uint32_t> ids;
  // GetNextOverTree goes from a node to the next node at the same depth, crossing into the
  // following subtrees.
  for (_CorlaCluster* n = CorlaClusterUtilGetFirstLeaf(root); n != nullptr; n = CorlaClusterUtilGetNextOverTree(n)) {
    ids.push_back(n->contentId);
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), ids);
  // the next subtree is not deep enough
  _CorlaCluster* three = inner[1]->firstChild;
  CorlaClusterUtilRemoveChild(inner[1], three);
  CorlaClusterUtilDisposeCluster(&three);
  // Once inner[1] is empty, the walk from leaf 2 stops with null rather than jumping ahead to leaf
  // 4.
  EXPECT_EQ(nullptr, CorlaClusterUtilGetNextOverTree(inner[0]->lastChild));
  EXPECT_EQ(nullptr, CorlaClusterUtilGetNextOverTree(root));
}

// A qsort-style comparator over an array of cluster pointers. It returns a positive value when a's
// id is smaller, so larger ids come first; AscendingId negates it.
int DescendingId(const void* a, const void* b) {
  uint32_t x = (*static_cast<_CorlaCluster* const*>(a))->contentId;
  uint32_t y = (*static_cast<_CorlaCluster* const*>(b))->contentId;
  return x < y ? 1 : (x > y ? -1 : 0);
}

int AscendingId(const void* a, const void* b) { return -DescendingId(a, b); }

TEST(CorlaClusterSort, SortsEveryChildListAndFixesLastChild) {
  _CorlaCluster* root = CorlaClusterUtilCreateCluster();
  _CorlaCluster* inner = Node(50);
  // more than eight children to pass the growth step
  for (uint32_t id : {7u, 3u, 9u, 1u, 12u, 4u, 8u, 2u, 11u, 6u}) CorlaClusterUtilAddChild(inner, Node(id));
  // The sort must follow the sibling links and not this count, or seven of the ten children would
  // be lost.
  inner->numChildren = 3;  // a stale count must not make the sort lose children
  CorlaClusterUtilAddChild(root, Node(60));
  CorlaClusterUtilAddChild(root, inner);
  CorlaClusterUtilAddChild(root, Node(5));
  EXPECT_EQ(0, CorlaClusterUtilSortCluster(root, AscendingId));
  EXPECT_EQ((std::vector<uint32_t>{5, 50, 60}), ChildIds(root));
  // After sorting, lastChild is reset to the final node in the new order, not left on the old last
  // node.
  EXPECT_EQ(60u, root->lastChild->contentId);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 6, 7, 8, 9, 11, 12}), ChildIds(inner));
  EXPECT_EQ(12u, inner->lastChild->contentId);
  EXPECT_EQ(0, CorlaClusterUtilSortCluster(root, DescendingId));
  EXPECT_EQ((std::vector<uint32_t>{60, 50, 5}), ChildIds(root));
  {
    platform::ScopedAllocationFailure fail(0);
    // A leaf has no child list, so no allocation is made and the injected failure is never
    // reached.
    EXPECT_EQ(0, CorlaClusterUtilSortCluster(root->lastChild, AscendingId));  // a leaf: nothing to allocate
  }
  {
    // the root's own array fails: reported; the children were still sorted
    long before = platform::AllocationsSoFar();
    EXPECT_EQ(0, CorlaClusterUtilSortCluster(root, AscendingId));
    // Counts the allocations one sort of this tree makes, so the next sort can be made to fail on
    // its last one.
    long per_call = platform::AllocationsSoFar() - before;
    platform::ScopedAllocationFailure fail(per_call - 1);
    EXPECT_EQ(4, CorlaClusterUtilSortCluster(root, DescendingId));
    // inner's list was already sorted in descending order when the root's own step failed, so
    // child lists are sorted before their parent's.
    EXPECT_EQ(12u, inner->firstChild->contentId);
  }
  CorlaClusterUtilDisposeClusterRecursive(&root);
}

TEST_F(CorlaSmallTree, DebugPrintShowsNesting) {
  CorlaClusterUtilSetTypicalChild(inner[1], inner[1]->firstChild);
  // Inner nodes print as parentheses with one tab per depth, and leaves print as [ id = n ]. An
  // inner node with a typical child shows that child's id on its opening line.
  EXPECT_EQ(
      "(\n\t(\n\t\t[ id = 1 ]\n\t\t[ id = 2 ]\n\t)\n\t( [ id = 3 ]\n\t\t[ id = 3 ]\n\t)\n"
      "\t(\n\t\t[ id = 4 ]\n\t\t[ id = 5 ]\n\t)\n)\n",
      Print(root));
  CorlaClusterUtilDebugPrint(nullptr, stdout);
  CorlaClusterUtilDebugPrint(root, nullptr);
}

TEST_F(CorlaSmallTree, BindClusterMergesNeighbours) {
  // A null first cluster gives 2, and binding to the preceding sibling inner[0] gives 12. Binding
  // to the following sibling inner[2] moves inner[2]'s children under inner[1] and takes inner[2]
  // out of the root's list.
  EXPECT_EQ(2, CorlaClusterBindCluster(nullptr, inner[1]));
  EXPECT_EQ(12, CorlaClusterBindCluster(inner[1], inner[0]));
  EXPECT_EQ(0, CorlaClusterBindCluster(inner[1], inner[2]));
  EXPECT_EQ(2u, root->numChildren);
  EXPECT_EQ(inner[1], root->lastChild);
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), ChildIds(inner[1]));
  EXPECT_EQ(inner[1], inner[1]->lastChild->parent);
  EXPECT_EQ(3u, CorlaClusterGetNumberOfLeaf(inner[1]));
}

TEST_F(CorlaSmallTree, NodesOfOneDepth) {
  ksmvector<_CorlaCluster*> nodes;
  // Collects the nodes at depth 2 below the root, left to right: the five leaves, so index 3 holds
  // leaf 4. Depth 0 yields the root itself.
  EXPECT_EQ(0, getNodeInBottomLayer(root, 2, nodes));
  ASSERT_EQ(5u, nodes.Size());
  EXPECT_EQ(4u, nodes[3]->contentId);
  ksmvector<_CorlaCluster*> self;
  EXPECT_EQ(0, getNodeInBottomLayer(root, 0, self));
  EXPECT_EQ(root, self[0]);
}

TEST(CorlaClusterDispose, DeepAndWideTreesAreFreedWithoutRecursion) {
  _CorlaCluster* root = CorlaClusterUtilCreateCluster();
  _CorlaCluster* n = root;
  // Builds a chain 200000 levels deep with two children per level; disposal must finish at this
  // depth without recursing.
  for (int i = 0; i < 200000; ++i) {
    _CorlaCluster* c = Node(i);
    CorlaClusterUtilAddChild(n, c);
    CorlaClusterUtilAddChild(n, Node(i));
    n = c;
  }
  EXPECT_EQ(0, CorlaClusterUtilDisposeClusterRecursive(&root));
  EXPECT_EQ(nullptr, root);
}

}  // namespace
