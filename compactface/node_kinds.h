// The node kinds of a detection dictionary.
//
// A node is a 20-byte header {type, kind, count, bias, elements} followed, for the
// element-owning kinds, by `count` elements. Each element compares window bytes at
// 16-bit offsets and votes; the node's value is acc + the votes + bias. Kinds with
// rejection compare the running sum (acc included, bias not) with each element's
// cumulative threshold and return kRejected as soon as it falls below.
//
// Four test types exist (Diff, Diff2, Bits, Lut), each alone or as a pair of kinds that
// share one element array: the first kind of a pair reads the first position set, the
// second kind (a "sharing" node with no elements of its own) the second set, which a
// trainer fills with the mirrored positions. Kinds 13 to 24 do not exist.
//
// Element layout: the positions (two, six or four u16, twice for pair kinds), then the
// test's parameters (all i16 except the Bits mask), then, for kinds with rejection, the
// i32 threshold r.
#pragma once

#include <cstdint>

namespace compactface {

enum class NodeTest : uint8_t { kNone, kDiff, kDiff2, kBits, kLut };

struct NodeKindInfo {
  NodeTest test;        // kNone for the kinds that do not exist
  bool pair;            // the element holds two position sets
  bool second;          // reads the second set and shares an earlier node's elements
  bool reject;          // has cumulative reject thresholds
  int positionsPerSet;  // 2, 6 or 4
  int elementSize;      // bytes per element of the owning kind of the family
  int paramsOffset;     // offset of the test's parameters inside an element
  int rejectOffset;     // offset of r, or -1
};

constexpr int kNodeHeaderSize = 20;
constexpr int kMaxNodeKind = 36;

// Information on a kind; test == kNone for kinds outside 1..12 and 25..36.
const NodeKindInfo& KindInfo(int32_t kind);
inline bool IsValidKind(int32_t kind) { return KindInfo(kind).test != NodeTest::kNone; }

// Node class word written into the type field by relocation.
constexpr uint32_t kNodeClassTag = 0x4E460000u;  // "\0\0FN" + kind
inline uint32_t NodeClassOf(int32_t kind) { return kNodeClassTag | static_cast<uint32_t>(kind); }

// Evaluates `count` elements starting at `elements` on a window; see the header comment.
typedef int32_t (*NodeEvaluateFn)(const uint8_t* elements, int32_t count, int32_t bias,
                                  const uint8_t* window, int32_t acc);
NodeEvaluateFn NodeEvaluator(int32_t kind);

// The Bits vote: +value when bit `code` of mask is set, -value otherwise (exact in 32 bits).
inline int32_t BitsVote(uint8_t mask, int code, int16_t value) {
  return ((mask >> code) & 1) ? int32_t(value) : -int32_t(value);
}

// A node seen through the blob: its fields plus the address of its elements.
struct NodeRef {
  int32_t kind = 0;
  int32_t count = 0;
  int32_t bias = 0;
  const uint8_t* elements = nullptr;

  int32_t Evaluate(const uint8_t* window, int32_t acc) const {
    return NodeEvaluator(kind)(elements, count, bias, window, acc);
  }
  const uint8_t* Element(int i) const { return elements + int64_t(i) * KindInfo(kind).elementSize; }
  bool HasRejectThresholds() const { return KindInfo(kind).reject; }
  // bias + r of the last element for kinds with rejection, else 0. A node without
  // elements has no threshold of its own and gives its bias.
  int32_t FinalThreshold() const;
};

}  // namespace compactface
