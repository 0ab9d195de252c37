// Classifier blocks of the attribute and age dictionaries.
//
// A block is 8 bytes for the model object {class word, header offset}, a 32-byte
// detection header {nodeCount, windowWidth, windowHeight, entries, nodeIndex, scoreScale,
// defaultThreshold, multiChannel}, nodeCount stage entries of 28 bytes, for trees the
// child and margin arrays of the entries that have children (their children, then as
// many margins), the node index and the nodes. The caller's data (a score table, an age
// table) follows the last node.
#pragma once

#include <cstdint>

#include "compactface/dictionary.h"

namespace compactface {

struct ClassifierBlock {
  uint32_t block = 0;
  uint32_t header = 0;
  int32_t nodeCount = 0;
  int32_t windowWidth = 0, windowHeight = 0;
  bool multiChannel = false;
  uint32_t children[kMaxStageEntries] = {};  // 0 for an entry without children
  uint32_t margins[kMaxStageEntries] = {};
  NodeTableLayout table;  // table.end: the first byte after the last node
};

// Checks the block at `cursor` within the first `contentEnd` bytes. Element positions
// must lie inside an image of imageWidth x imageHeight (the header's window when 0),
// four bytes a pixel when the header asks for the four-channel image. Without `tree`
// every childCount is 0; with it each entry has no children or at least two, the
// children are entries of the block, and no entry can be reached from itself.
bool InspectClassifierBlock(const uint8_t* data, uint64_t contentEnd, uint64_t cursor,
                            int32_t imageWidth, int32_t imageHeight, uint64_t allowedKinds,
                            bool tree, bool relocated, ClassifierBlock* out);

// The block's reserved words and what relocation stores there: the model object, the
// header's two slots, the tree's child and margin slots and the node table's words.
template <class F>
void ClassifierBlockReferences(const uint8_t* data, const ClassifierBlock& c, bool tree, F f) {
  f(c.block, kModelClassTag);
  f(c.block + 4, c.header);
  f(c.header + blob::kEntriesRef, c.header + 32);
  f(c.header + blob::kNodeIndexRef, c.table.nodeIndex);
  if (tree) {
    for (int32_t e = 0; e < c.nodeCount; ++e) {
      const uint32_t entry = c.header + 32 + blob::kEntrySize * uint32_t(e);
      f(entry + blob::kEntryChildren, c.children[e]);
      f(entry + blob::kEntryMargins, c.margins[e]);
    }
  }
  NodeTableReferences(data, c.table, c.nodeCount, f);
}

// The detection view of a checked, relocated block (through its stored references).
void ClassifierDictionary(const uint8_t* data, uint32_t block, DetectionDictionary* out);

// Node kinds 1 to 6 (Diff and Diff2, alone and as pairs) and 1 to 2.
constexpr uint64_t kKindsOneToSix = 0x7Eu;
constexpr uint64_t kKindsOneToTwo = 0x6u;

}  // namespace compactface
