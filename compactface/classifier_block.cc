/*
 * Checks one classifier block within a blob and builds a detection dictionary from a relocated
 * one. InspectClassifierBlock bounds the header, stage entries and, in tree form, each entry's
 * child and margin arrays, rejects child cycles, and hands the node table to InspectNodeTable. It
 * records the offsets in ClassifierBlock for the relocation walk. ClassifierDictionary reads the
 * relocated slots without checks, so it depends on a block that passed inspection and relocation.
 */
#include "compactface/classifier_block.h"

#include "compactface/bytes.h"

namespace compactface {
namespace {

using namespace blob;

constexpr int32_t kLimit = 65535;

// True when some entry reaches itself through child links (three-colour search).
// Entry e's children are the counts[e] words at children[e].
bool HasCycle(const uint8_t* data, const uint32_t* children, const int32_t* counts, int32_t n) {
  // All arrays hold kMaxStageEntries entries; the caller has already bounded n by that.
  uint8_t colour[kMaxStageEntries] = {};  // 0 new, 1 on the path, 2 done
  int32_t stack[kMaxStageEntries], next[kMaxStageEntries];
  for (int32_t root = 0; root < n; ++root) {
    if (colour[root]) continue;
    int depth = 0;
    stack[0] = root, next[0] = 0, colour[root] = 1;
    // The search is iterative: next[depth] is the index of the next child to visit for the entry
    // at that depth.
    while (depth >= 0) {
      const int32_t e = stack[depth];
      if (next[depth] < counts[e]) {
        // Child indices were range-checked in InspectClassifierBlock before this runs.
        const int32_t c = LoadI32(data + children[e] + 4 * uint32_t(next[depth]++));
        // A child still on the current path closes a cycle. Colour 2 children were fully explored
        // from an earlier root and are skipped.
        if (colour[c] == 1) return true;
        if (colour[c] == 0) {
          colour[c] = 1;
          ++depth;
          stack[depth] = c, next[depth] = 0;
        }
      } else {
        colour[e] = 2;
        --depth;
      }
    }
  }
  return false;
}

}  // namespace

bool InspectClassifierBlock(const uint8_t* data, uint64_t end, uint64_t cursor, int32_t imageWidth,
                            int32_t imageHeight, uint64_t allowedKinds, bool tree, bool relocated,
                            ClassifierBlock* c) {
  const uint64_t header = cursor + 8;
  // Two words precede the 32-byte header. end must fit 32 bits because every offset is stored as a
  // uint32.
  if (header + 32 > end || end > 0xFFFFFFFFu) return false;
  c->block = uint32_t(cursor);
  c->header = uint32_t(header);
  const uint8_t* h = data + header;
  const int32_t n = LoadI32(h + kNodeCount);
  c->nodeCount = n;
  c->windowWidth = LoadI32(h + kWindowWidth);
  c->windowHeight = LoadI32(h + kWindowHeight);
  c->multiChannel = LoadU32(h + kMultiChannel) != 0;
  if (n < 1 || n > kMaxStageEntries) return false;
  // The window is the image the nodes read unless the caller names another.
  if (imageWidth <= 0 && (c->windowWidth < 1 || c->windowWidth > kLimit || c->windowHeight < 1 ||
                          c->windowHeight > kLimit)) {
    return false;
  }
  const int32_t w = imageWidth > 0 ? imageWidth : c->windowWidth;
  const int32_t hh = imageHeight > 0 ? imageHeight : c->windowHeight;
  const uint64_t entries = header + 32;
  uint64_t next = entries + uint64_t(kEntrySize) * n;
  if (next > end) return false;
  int32_t counts[kMaxStageEntries];
  for (int32_t e = 0; e < n; ++e) {
    const uint8_t* s = data + entries + uint64_t(kEntrySize) * e;
    const int32_t node = LoadI32(s + kEntryNode), parent = LoadI32(s + kEntryParent);
    const int32_t count = LoadI32(s + kEntryChildCount);
    // A parent of -1 is allowed; every other index must name an entry of this block.
    if (node < 0 || node >= n || parent < -1 || parent >= n) return false;
    counts[e] = 0;
    c->children[e] = c->margins[e] = 0;
    if (!tree) {
      if (count != 0) return false;
      continue;
    }
    // A tree entry stops the descent or offers two ways down.
    if (count == 0) continue;
    // A count of 1 is refused; a branching entry has at least 2 children and at most n.
    if (count < 2 || count > n) return false;
    // The children array and then the margins array follow at the running cursor, 4 bytes per
    // child each. Count 2 takes 16 bytes.
    if (next + 8ull * count > end) return false;
    c->children[e] = uint32_t(next);
    c->margins[e] = uint32_t(next + 4ull * count);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t child = LoadI32(data + next + 4ull * i);
      if (child < 0 || child >= n) return false;
    }
    counts[e] = count;
    next += 8ull * count;
  }
  // The cycle search runs only after every child index has passed the range check.
  if (tree && HasCycle(data, c->children, counts, n)) return false;
  const uint32_t windowBytes = WindowBytes(w, hh, c->multiChannel);
  // The node table starts after the last child and margin arrays. Node reads must fit the window's
  // byte size.
  return InspectNodeTable(data, end, next, n, windowBytes, allowedKinds, relocated, &c->table);
}

void ClassifierDictionary(const uint8_t* data, uint32_t block, DetectionDictionary* out) {
  // The word at block + 4 is the header slot; relocation has made it an offset.
  const uint32_t header = LoadU32(data + block + 4);
  const uint8_t* h = data + header;
  out->blob = data;
  out->nodeCount = LoadI32(h + kNodeCount);
  out->windowWidth = LoadI32(h + kWindowWidth);
  out->windowHeight = LoadI32(h + kWindowHeight);
  out->scoreScale = LoadI32(h + kScoreScale);
  out->defaultThreshold = LoadI32(h + kDefaultThreshold);
  out->multiChannel = LoadU32(h + kMultiChannel) != 0;
  const uint8_t* stage = data + LoadU32(h + kEntriesRef);
  NodeTableLayout t;
  t.nodeIndex = LoadU32(h + kNodeIndexRef);
  for (int32_t j = 0; j < out->nodeCount; ++j) {
    const uint8_t* se = stage + kEntrySize * uint32_t(j);
    StageEntry& s = out->entries[j];
    s.node = LoadI32(se + kEntryNode);
    s.poseId = LoadI32(se + kEntryPose);
    s.parent = LoadI32(se + kEntryParent);
    s.childCount = LoadI32(se + kEntryChildCount);
    // Only entries with children have child and margin slots; a zero slot becomes a null pointer.
    const uint32_t children = s.childCount > 0 ? LoadU32(se + kEntryChildren) : 0;
    const uint32_t margins = s.childCount > 0 ? LoadU32(se + kEntryMargins) : 0;
    s.children = children ? data + children : nullptr;
    s.margins = margins ? data + margins : nullptr;
    s.restart = LoadI32(se + kEntryRestart);
    // The node index table gives each node's offset, and the element count is read from that node.
    t.nodes[j] = LoadU32(data + t.nodeIndex + 4 * uint32_t(j));
    t.elements[j] = LoadU32(data + t.nodes[j] + kNodeElements);
  }
  FillNodes(data, t, out->nodeCount, out->nodes);
  out->scoreTable = KFaceScoreTable();
}

}  // namespace compactface
