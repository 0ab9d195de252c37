#include "compactface/dictionary.h"

#include <cstring>
#include <mutex>

#include "compactface/bytes.h"

namespace compactface {
namespace {

using namespace blob;

// Positions of every part of a checked blob, as offsets from the blob start.
struct Layout {
  uint32_t size = 0;
  uint32_t body = 0;
  int32_t nodeCount = 0;
  int32_t scoreCount = 0;
  uint32_t scores = 0;
  uint32_t percents = 0;
  uint32_t children[kMaxStageEntries] = {};  // 0 when the entry has no children
  uint32_t margins[kMaxStageEntries] = {};
  NodeTableLayout table;
};

// Reads a blob within its stated size; every offset is checked in 64 bits first.
class BlobReader {
 public:
  BlobReader(const uint8_t* data, uint32_t end) : data_(data), end_(end) {}
  bool Has(uint64_t offset, uint64_t bytes) const { return offset + bytes <= end_; }
  int32_t I32(uint64_t offset) const { return LoadI32(data_ + offset); }
  uint32_t U32(uint64_t offset) const { return LoadU32(data_ + offset); }
  uint16_t U16(uint64_t offset) const { return LoadU16(data_ + offset); }

 private:
  const uint8_t* data_;
  uint64_t end_;
};

bool PositionsInside(const BlobReader& r, uint64_t elements, int32_t count,
                     const NodeKindInfo& info, uint32_t windowBytes) {
  const int positions = info.positionsPerSet * (info.pair ? 2 : 1);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t e = elements + uint64_t(i) * info.elementSize;
    for (int k = 0; k < positions; ++k) {
      if (r.U16(e + 2 * k) >= windowBytes) return false;
    }
  }
  return true;
}

// Checks the blob's structure. `relocated` selects how sharing nodes are read: in the
// stored form their elements word is a negative relative node index, in the relocated
// form the offset of the shared elements.
bool Inspect(const uint8_t* data, bool relocated, Layout* l) {
  const uint32_t format = LoadU32(data + kFormat);
  l->size = LoadU32(data + kSize);
  l->body = format == kFormatPD31 ? kBodyPD31 : kBodyPD32;
  if (l->size % 4 != 0 || l->size < l->body + kEntries + 4) return false;
  const BlobReader r(data, l->size - 4);  // the trailing size word is not content
  const uint32_t b = l->body;
  const uint32_t h = b + kHeader;

  l->nodeCount = r.I32(h + kNodeCount);
  const int32_t n = l->nodeCount;
  // At most 91 entries: the search keeps per-entry arrays of that size.
  if (n < 1 || n > kMaxStageEntries) return false;
  const int32_t winW = r.I32(h + kWindowWidth), winH = r.I32(h + kWindowHeight);
  if (winW < 1 || winW > 65535 || winH < 1 || winH > 65535) return false;
  const uint32_t windowBytes = WindowBytes(winW, winH, r.U32(h + kMultiChannel) != 0);
  l->scoreCount = r.I32(b + kScoreCount);
  if (l->scoreCount < 0) return false;

  // Entries and their child arrays.
  const uint64_t entries = uint64_t(b) + kEntries;
  if (!r.Has(entries, uint64_t(kEntrySize) * n)) return false;
  uint64_t cursor = entries + uint64_t(kEntrySize) * n;
  for (int32_t e = 0; e < n; ++e) {
    const uint64_t entry = entries + uint64_t(kEntrySize) * e;
    const int32_t node = r.I32(entry + kEntryNode);
    const int32_t parent = r.I32(entry + kEntryParent);
    const int32_t childCount = r.I32(entry + kEntryChildCount);
    if (node < 0 || node >= n || parent < -1 || parent >= n) return false;
    if (childCount > 0) {
      if (childCount > n - 1 || !r.Has(cursor, 8ull * childCount)) return false;
      l->children[e] = uint32_t(cursor);
      l->margins[e] = uint32_t(cursor + 4ull * childCount);
      cursor += 8ull * childCount;
    } else {
      l->children[e] = l->margins[e] = 0;
    }
  }
  // Every child is a non-root entry that names this entry as its parent, listed once:
  // the search then walks a tree and never holds more than nodeCount pending entries.
  for (int32_t e = 0; e < n; ++e) {
    if (!l->children[e]) continue;
    const int32_t childCount = r.I32(entries + uint64_t(kEntrySize) * e + kEntryChildCount);
    for (int32_t i = 0; i < childCount; ++i) {
      const int32_t c = r.I32(l->children[e] + 4ull * i);
      if (c < 1 || c >= n || c == e) return false;
      if (r.I32(entries + uint64_t(kEntrySize) * c + kEntryParent) != e) return false;
      for (int32_t k = 0; k < i; ++k) {
        if (r.I32(l->children[e] + 4ull * k) == c) return false;
      }
    }
  }

  // Node index and nodes.
  if (!InspectNodeTable(data, l->size - 4, cursor, n, windowBytes, kAllNodeKinds, relocated, &l->table)) {
    return false;
  }
  cursor = l->table.end;

  // Score table right after the last node.
  if (!r.Has(cursor, 8ull * l->scoreCount)) return false;
  l->scores = uint32_t(cursor);
  l->percents = uint32_t(cursor + 4ull * l->scoreCount);
  return true;
}

// The reserved words and the values relocation stores in them.
template <class F>
void References(const uint8_t* data, const Layout& l, F f) {
  const uint32_t b = l.body;
  const uint32_t h = b + kHeader;
  f(b + kModelClass, kModelClassTag);
  f(b + kModelHeader, h);
  f(b + kScoreRef, l.scores);
  f(b + kPercentRef, l.percents);
  f(h + kEntriesRef, b + kEntries);
  f(h + kNodeIndexRef, l.table.nodeIndex);
  for (int32_t e = 0; e < l.nodeCount; ++e) {
    const uint32_t entry = b + kEntries + kEntrySize * uint32_t(e);
    f(entry + kEntryChildren, l.children[e]);
    f(entry + kEntryMargins, l.margins[e]);
  }
  NodeTableReferences(data, l.table, l.nodeCount, f);
}

bool ReferencesMatch(const uint8_t* data, const Layout& l) {
  bool ok = true;
  References(data, l, [&](uint32_t offset, uint32_t value) {
    if (LoadU32(data + offset) != value) ok = false;
  });
  return ok;
}

void Relocate(uint8_t* data, const Layout& l) {
  References(data, l, [&](uint32_t offset, uint32_t value) { StoreU32(data + offset, value); });
}

void Fill(const uint8_t* data, const Layout& l, DetectionDictionary* out) {
  const uint32_t h = l.body + kHeader;
  out->blob = data;
  out->nodeCount = l.nodeCount;
  out->windowWidth = LoadI32(data + h + kWindowWidth);
  out->windowHeight = LoadI32(data + h + kWindowHeight);
  out->scoreScale = LoadI32(data + h + kScoreScale);
  out->defaultThreshold = LoadI32(data + h + kDefaultThreshold);
  out->multiChannel = LoadU32(data + h + kMultiChannel) != 0;
  for (int32_t e = 0; e < l.nodeCount; ++e) {
    const uint8_t* entry = data + l.body + kEntries + kEntrySize * uint32_t(e);
    StageEntry& s = out->entries[e];
    s.node = LoadI32(entry + kEntryNode);
    s.poseId = LoadI32(entry + kEntryPose);
    s.parent = LoadI32(entry + kEntryParent);
    s.childCount = LoadI32(entry + kEntryChildCount);
    s.children = l.children[e] ? data + l.children[e] : nullptr;
    s.margins = l.margins[e] ? data + l.margins[e] : nullptr;
    s.restart = LoadI32(entry + kEntryRestart);
  }
  FillNodes(data, l.table, l.nodeCount, out->nodes);
  out->scoreTable = KFaceScoreTable::FromBytes(l.scoreCount, data + l.scores, data + l.percents);
}

// Serialises first relocations of any blob; a relocated blob is only read afterwards.
std::mutex g_relocation_mutex;

}  // namespace

std::mutex& RelocationMutex() { return g_relocation_mutex; }

uint32_t WindowBytes(int32_t windowWidth, int32_t windowHeight, bool multiChannel) {
  const uint64_t bytes = uint64_t(windowWidth) * uint64_t(windowHeight) * (multiChannel ? 4 : 1);
  return bytes > 65536 ? 65536 : uint32_t(bytes);
}

void FillNodes(const uint8_t* data, const NodeTableLayout& t, int32_t n, NodeRef* nodes) {
  for (int32_t j = 0; j < n; ++j) {
    const uint8_t* header = data + t.nodes[j];
    nodes[j].kind = LoadI32(header + kNodeKind);
    nodes[j].count = LoadI32(header + kNodeCount_);
    nodes[j].bias = LoadI32(header + kNodeBias);
    nodes[j].elements = data + t.elements[j];
  }
}

bool InspectNodeTable(const uint8_t* data, uint64_t contentEnd, uint64_t cursor, int32_t n,
                      uint32_t windowBytes, uint64_t allowedKinds, bool relocated,
                      NodeTableLayout* t) {
  if (n < 1 || n > kMaxStageEntries || contentEnd > 0xFFFFFFFFu) return false;
  const BlobReader r(data, uint32_t(contentEnd));
  t->nodeIndex = uint32_t(cursor);
  if (!r.Has(cursor, 4ull * n)) return false;
  cursor += 4ull * n;
  int32_t kinds[kMaxStageEntries];
  int32_t ownerOf[kMaxStageEntries];  // the node whose elements node j reads
  for (int32_t j = 0; j < n; ++j) {
    if (!r.Has(cursor, kNodeHeaderSize)) return false;
    const int32_t kind = r.I32(cursor + kNodeKind);
    const int32_t count = r.I32(cursor + kNodeCount_);
    const NodeKindInfo& info = KindInfo(kind);
    if (info.test == NodeTest::kNone || count < 0) return false;
    if (kind < 0 || kind > 63 || !((allowedKinds >> kind) & 1)) return false;
    kinds[j] = kind;
    t->nodes[j] = uint32_t(cursor);
    if (!info.second) {
      const uint64_t elements = cursor + kNodeHeaderSize;
      const uint64_t bytes = uint64_t(count) * info.elementSize;
      if (!r.Has(elements, bytes)) return false;
      if (!PositionsInside(r, elements, count, info, windowBytes)) return false;
      t->elements[j] = uint32_t(elements);
      ownerOf[j] = j;
      cursor = elements + bytes;
      continue;
    }
    // A sharing node reads the elements of an earlier node of its pair's first kind
    // (directly, or through another sharing node of its own kind), never more of them
    // than that node holds.
    int32_t owner = -1;
    if (!relocated) {
      const int32_t rel = r.I32(cursor + kNodeElements);
      if (rel >= 0 || int64_t(j) + rel < 0) return false;
      owner = ownerOf[j + rel];
    } else {
      const uint32_t shared = r.U32(cursor + kNodeElements);
      for (int32_t o = 0; o < j; ++o) {
        if (ownerOf[o] == o && t->elements[o] == shared) { owner = o; break; }
      }
    }
    if (owner < 0 || kinds[owner] != kind - 1) return false;
    if (count > r.I32(t->nodes[owner] + kNodeCount_)) return false;
    t->elements[j] = t->elements[owner];
    ownerOf[j] = owner;
    cursor += kNodeHeaderSize;
  }
  t->end = cursor;
  return true;
}

uint32_t GetDetectionDictionary(kFaceDictionary* dictionary, DetectionDictionary* out) {
  uint8_t* data = reinterpret_cast<uint8_t*>(dictionary);
  if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0) return KFACE_ERR_DICTIONARY;
  if (LoadU32(data + kMagic) != kMagicFace) return KFACE_ERR_DICTIONARY;
  const uint32_t format = LoadU32(data + kFormat);
  if (format != kFormatPD31 && format != kFormatPD32) return KFACE_ERR_DICTIONARY;
  const uint32_t size = LoadU32(data + kSize);
  if (size < 24 || LoadU32(data + size - 4) != size) return KFACE_ERR_DICTIONARY;

  uint32_t* flag = reinterpret_cast<uint32_t*>(data + kRelocated);
  Layout layout;
  if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 1) {
    std::lock_guard<std::mutex> lock(g_relocation_mutex);
    if (__atomic_load_n(flag, __ATOMIC_RELAXED) != 1) {
      if (!Inspect(data, false, &layout)) return KFACE_ERR_DICTIONARY;
      Relocate(data, layout);
      __atomic_store_n(flag, 1u, __ATOMIC_RELEASE);
      Fill(data, layout, out);
      return 0;
    }
  }
  if (!Inspect(data, true, &layout) || !ReferencesMatch(data, layout)) return KFACE_ERR_DICTIONARY;
  Fill(data, layout, out);
  return 0;
}

}  // namespace compactface
