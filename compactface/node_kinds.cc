/*
 * Builds the node kind table at compile time from a test type and three flags, along with a
 * parallel table of evaluators holding one template instance per existing kind, so element layout
 * is fixed at compile time rather than tested per element. KindInfo and NodeEvaluator check the
 * range of a kind read from a blob and fall back to an empty entry and an evaluator that rejects.
 * NodeRef::FinalThreshold reads the last element's threshold through the same table.
 */
#include "compactface/node_kinds.h"

#include "compactface/bytes.h"

namespace compactface {
namespace {

constexpr NodeKindInfo kNoKind = {NodeTest::kNone, false, false, false, 0, 0, 0, -1};

// Parameter bytes per test. Diff is vote then threshold, and Diff2 is two votes then two
// thresholds. Bits is three thresholds, the mask byte at 6 and the value at 8. Lut is four
// thresholds then a 3x3 table of i16 at 8.
constexpr int ParamBytes(NodeTest t) {
  return t == NodeTest::kDiff ? 4 : t == NodeTest::kDiff2 ? 8 : t == NodeTest::kBits ? 12 : 28;
}
constexpr int PositionsPerSet(NodeTest t) {
  return t == NodeTest::kDiff || t == NodeTest::kDiff2 ? 2 : t == NodeTest::kBits ? 6 : 4;
}
// Kind 11 (Diff2, pair, reject) works out to 2 positions * 2 bytes * 2 sets = 8 position bytes,
// then 8 parameter bytes, then r, for 20 bytes with parameters at 8 and r at 16.
constexpr NodeKindInfo Make(NodeTest t, bool pair, bool second, bool reject) {
  const int positions = PositionsPerSet(t) * 2 * (pair ? 2 : 1);
  const int size = positions + ParamBytes(t) + (reject ? 4 : 0);
  return {t, pair, second, reject, PositionsPerSet(t), size, positions,
          reject ? positions + ParamBytes(t) : -1};
}

// Indexed by kind. Entries 0 and 13 to 24 carry kNone, so IsValidKind refuses them.
constexpr NodeKindInfo kKinds[kMaxNodeKind + 1] = {
    kNoKind,
    Make(NodeTest::kDiff, false, false, false),   // 1
    Make(NodeTest::kDiff2, false, false, false),  // 2
    Make(NodeTest::kDiff, true, false, false),    // 3
    Make(NodeTest::kDiff, true, true, false),     // 4
    Make(NodeTest::kDiff2, true, false, false),   // 5
    Make(NodeTest::kDiff2, true, true, false),    // 6
    Make(NodeTest::kDiff, false, false, true),    // 7
    Make(NodeTest::kDiff2, false, false, true),   // 8
    Make(NodeTest::kDiff, true, false, true),     // 9
    Make(NodeTest::kDiff, true, true, true),      // 10
    Make(NodeTest::kDiff2, true, false, true),    // 11
    Make(NodeTest::kDiff2, true, true, true),     // 12
    kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind,
    kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind,  // 13..24
    Make(NodeTest::kBits, false, false, false),   // 25
    Make(NodeTest::kBits, true, false, false),    // 26
    Make(NodeTest::kBits, true, true, false),     // 27
    Make(NodeTest::kBits, false, false, true),    // 28
    Make(NodeTest::kBits, true, false, true),     // 29
    Make(NodeTest::kBits, true, true, true),      // 30
    Make(NodeTest::kLut, false, false, false),    // 31
    Make(NodeTest::kLut, true, false, false),     // 32
    Make(NodeTest::kLut, true, true, false),      // 33
    Make(NodeTest::kLut, false, false, true),     // 34
    Make(NodeTest::kLut, true, false, true),      // 35
    Make(NodeTest::kLut, true, true, true),       // 36
};

// Changing ParamBytes, PositionsPerSet or Make must keep these sizes, because blobs are laid out
// with them.
static_assert(kKinds[1].elementSize == 8 && kKinds[2].elementSize == 12 &&
              kKinds[3].elementSize == 12 && kKinds[5].elementSize == 16 &&
              kKinds[7].elementSize == 12 && kKinds[8].elementSize == 16 &&
              kKinds[9].elementSize == 16 && kKinds[11].elementSize == 20 &&
              kKinds[25].elementSize == 24 && kKinds[26].elementSize == 36 &&
              kKinds[28].elementSize == 28 && kKinds[29].elementSize == 40 &&
              kKinds[31].elementSize == 36 && kKinds[32].elementSize == 44 &&
              kKinds[34].elementSize == 40 && kKinds[35].elementSize == 48,
              "element sizes of the dictionary format");

// Positions are u16 byte offsets into the window, read unaligned, so every offset must lie inside
// the window.
inline int Diff(const uint8_t* window, const uint8_t* e, int i, int j) {
  return int(window[LoadU16(e + 2 * i)]) - int(window[LoadU16(e + 2 * j)]);
}

// One element's vote. `set` is the byte offset of the position set read; `params` the
// offset of the parameters.
template <NodeTest T, int kSet, int kParams>
inline int32_t Vote(const uint8_t* window, const uint8_t* e) {
  const uint8_t* pos = e + kSet;
  const uint8_t* prm = e + kParams;
  if constexpr (T == NodeTest::kDiff) {
    // The comparison is strict: a difference equal to the threshold votes 0.
    return Diff(window, pos, 0, 1) > LoadI16(prm + 2) ? LoadI16(prm) : 0;
  } else if constexpr (T == NodeTest::kDiff2) {
    const int d = Diff(window, pos, 0, 1);
    // The two thresholds vote independently, so the vote is 0, either value, or their sum.
    return (d > LoadI16(prm + 4) ? LoadI16(prm) : 0) + (d > LoadI16(prm + 6) ? LoadI16(prm + 2) : 0);
  } else if constexpr (T == NodeTest::kBits) {
    // The first comparison gives the high bit. True, false, true gives code 5, and BitsVote tests
    // mask bit 5.
    const int code = (Diff(window, pos, 0, 1) > LoadI16(prm) ? 4 : 0) |
                     (Diff(window, pos, 2, 3) > LoadI16(prm + 2) ? 2 : 0) |
                     (Diff(window, pos, 4, 5) > LoadI16(prm + 4) ? 1 : 0);
    return BitsVote(prm[6], code, LoadI16(prm + 8));
  } else {
    const int d1 = Diff(window, pos, 0, 1);
    const int d2 = Diff(window, pos, 2, 3);
    // Each difference counts how many of its two thresholds it exceeds (0 to 2). With q1 = 2 and
    // q2 = 1 the index is 7, read at prm + 22.
    const int q1 = (d1 > LoadI16(prm)) + (d1 > LoadI16(prm + 2));
    const int q2 = (d2 > LoadI16(prm + 4)) + (d2 > LoadI16(prm + 6));
    return LoadI16(prm + 8 + 2 * (3 * q1 + q2));
  }
}

template <int kKind>
int32_t EvaluateKind(const uint8_t* elements, int32_t count, int32_t bias,
                     const uint8_t* window, int32_t acc) {
  constexpr NodeKindInfo info = kKinds[kKind];
  // The second kind of a pair skips the first position set. Parameters and r keep the offsets of
  // the owning kind, so both kinds read one element array.
  constexpr int kSet = info.second ? info.positionsPerSet * 2 : 0;
  int32_t sum = acc;
  const uint8_t* e = elements;
  for (int32_t i = 0; i < count; ++i, e += info.elementSize) {
    sum = WrapAdd(sum, Vote<info.test, kSet, info.paramsOffset>(window, e));
    // The threshold test sees acc and the votes so far but not the bias, and the first failure
    // ends the node.
    if constexpr (info.reject) {
      if (sum < LoadI32(e + info.rejectOffset)) return kRejected;
    }
  }
  // The bias is added only after every element has passed.
  return WrapAdd(sum, bias);
}

// Serves kind 0, kinds 13 to 24 and out-of-range kinds, so an invalid kind rejects without reading
// elements.
int32_t EvaluateInvalid(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t) {
  return kRejected;
}

// The order must match kKinds entry for entry, because both tables are indexed by the same kind.
constexpr NodeEvaluateFn kEvaluators[kMaxNodeKind + 1] = {
    EvaluateInvalid, EvaluateKind<1>, EvaluateKind<2>, EvaluateKind<3>, EvaluateKind<4>,
    EvaluateKind<5>, EvaluateKind<6>, EvaluateKind<7>, EvaluateKind<8>, EvaluateKind<9>,
    EvaluateKind<10>, EvaluateKind<11>, EvaluateKind<12>,
    EvaluateInvalid, EvaluateInvalid, EvaluateInvalid, EvaluateInvalid, EvaluateInvalid,
    EvaluateInvalid, EvaluateInvalid, EvaluateInvalid, EvaluateInvalid, EvaluateInvalid,
    EvaluateInvalid, EvaluateInvalid,
    EvaluateKind<25>, EvaluateKind<26>, EvaluateKind<27>, EvaluateKind<28>, EvaluateKind<29>,
    EvaluateKind<30>, EvaluateKind<31>, EvaluateKind<32>, EvaluateKind<33>, EvaluateKind<34>,
    EvaluateKind<35>, EvaluateKind<36>,
};

}  // namespace

const NodeKindInfo& KindInfo(int32_t kind) {
  if (kind < 0 || kind > kMaxNodeKind) return kNoKind;
  return kKinds[kind];
}

NodeEvaluateFn NodeEvaluator(int32_t kind) {
  if (kind < 0 || kind > kMaxNodeKind) return EvaluateInvalid;
  return kEvaluators[kind];
}

int32_t NodeRef::FinalThreshold() const {
  const NodeKindInfo& info = KindInfo(kind);
  if (!info.reject) return 0;
  if (count < 1) return bias;
  // With bias 10 and a last r of -300 this gives -290.
  return WrapAdd(bias, LoadI32(Element(count - 1) + info.rejectOffset));
}

}  // namespace compactface
