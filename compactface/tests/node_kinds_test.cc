/*
 * Checks node evaluation against hand-computed votes. Each test builds ElementDesc values,
 * EncodeElements serialises them for a kind, NodeRef wraps the kind, element count, bias and those
 * bytes, and Evaluate runs the node on a 20 x 20 window with an incoming accumulator. The tests
 * cover each kind's element size and flags, votes and thresholds, the second position set of pair
 * kinds, cumulative early rejection, empty nodes, the final threshold and wrapping sums.
 */
#include "compactface/node_kinds.h"

#include <gtest/gtest.h>

#include <vector>

#include "compactface/bytes.h"
#include "compactface/dictionary_writer.h"

namespace compactface {
namespace {

// A 20 x 20 window whose first bytes hold known values; the rest is 0.
std::vector<uint8_t> Window() {
  std::vector<uint8_t> w(400, 0);
  const uint8_t v[] = {100, 50, 50, 100, 200, 0, 77, 77};
  for (size_t i = 0; i < sizeof v; ++i) w[i] = v[i];
  return w;
}

// The encoded bytes are owned by a local vector that NodeRef only points into, so evaluation has
// to happen before this function returns.
int32_t Eval(int kind, const std::vector<ElementDesc>& elements, int32_t bias, int32_t acc,
             const std::vector<uint8_t>& window) {
  const std::vector<uint8_t> bytes = EncodeElements(kind, elements);
  NodeRef node{kind, int32_t(elements.size()), bias, bytes.data()};
  return node.Evaluate(window.data(), acc);
}

// Fills pos from index 0, with the second list following the first: Positions({0, 1}, {1, 0})
// gives 0, 1, 1, 0.
ElementDesc Positions(std::initializer_list<uint16_t> first, std::initializer_list<uint16_t> second = {}) {
  ElementDesc e;
  int i = 0;
  for (uint16_t p : first) e.pos[i++] = p;
  for (uint16_t p : second) e.pos[i++] = p;
  return e;
}

TEST(NodeKinds, ElementSizesAndValidity) {
  // Each reject kind's element is 4 bytes larger than its plain partner: 1 and 7 are 8 and 12
  // bytes, 25 and 28 are 24 and 28, 31 and 34 are 36 and 40.
  const struct { int kind, size; bool reject, second; } kCases[] = {
      {1, 8, false, false},   {2, 12, false, false},  {3, 12, false, false}, {4, 12, false, true},
      {5, 16, false, false},  {6, 16, false, true},   {7, 12, true, false},  {8, 16, true, false},
      {9, 16, true, false},   {10, 16, true, true},   {11, 20, true, false}, {12, 20, true, true},
      {25, 24, false, false}, {26, 36, false, false}, {27, 36, false, true}, {28, 28, true, false},
      {29, 40, true, false},  {30, 40, true, true},   {31, 36, false, false}, {32, 44, false, false},
      {33, 44, false, true},  {34, 40, true, false},  {35, 48, true, false}, {36, 48, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    EXPECT_TRUE(IsValidKind(c.kind));
    EXPECT_EQ(KindInfo(c.kind).elementSize, c.size);
    EXPECT_EQ(KindInfo(c.kind).reject, c.reject);
    EXPECT_EQ(KindInfo(c.kind).second, c.second);
  }
  for (int kind : {-1, 0, 13, 18, 24, 37, 1000}) EXPECT_FALSE(IsValidKind(kind)) << kind;
}

// Hand-computed votes; window bytes 0..5 are 100, 50, 50, 100, 200, 0.
TEST(NodeKinds, VotesOfEachTestType) {
  const auto w = Window();
  struct Case { const char* what; int kind; ElementDesc e; int32_t acc, bias, expected; };
  std::vector<Case> cases;
  // Positions 0 and 1 give the difference 100 - 50 = 50. The weight is voted only when the
  // difference is strictly above t.
  auto diff = [](int16_t weight, int16_t t) { ElementDesc e = Positions({0, 1}); e.w[0] = weight; e.t[0] = t; return e; };
  cases.push_back({"diff above threshold", 1, diff(7, 49), 0, 0, 7});
  cases.push_back({"diff equal to threshold votes nothing", 1, diff(7, 50), 0, 0, 0});
  // 50 > -100 votes -7, and adding acc 10 and bias 3 gives 6.
  cases.push_back({"diff with acc and bias", 1, diff(-7, -100), 10, 3, 6});
  ElementDesc d2 = Positions({0, 1});
  // 50 passes t[0] = 10 for weight 3 but not t[1] = 60; lowering t[1] to 49 then adds weight 5,
  // giving 8.
  d2.w[0] = 3; d2.w[1] = 5; d2.t[0] = 10; d2.t[1] = 60;
  cases.push_back({"diff2 passes first threshold only", 2, d2, 0, 0, 3});
  d2.t[1] = 49;
  cases.push_back({"diff2 passes both", 2, d2, 0, 0, 8});
  d2.t[0] = 50; d2.t[1] = 50;
  cases.push_back({"diff2 at both thresholds", 2, d2, 0, 0, 0});
  ElementDesc pair = Positions({0, 1}, {1, 0});
  pair.w[0] = 7; pair.t[0] = 0;
  cases.push_back({"pair first set", 3, pair, 0, 0, 7});
  // The bit thresholds 0, 0, 100 give bits 1, 0, 1, so code 5 selects mask bit 5. A set bit votes
  // +value and a clear bit votes -value.
  ElementDesc bits = Positions({0, 1, 2, 3, 4, 5});  // d = 50, -50, 200
  bits.t[0] = 0; bits.t[1] = 0; bits.t[2] = 100; bits.value = 9;
  bits.mask = 1 << 5;  // code 0b101
  cases.push_back({"bits code 5 set", 25, bits, 0, 0, 9});
  bits.mask = uint8_t(~(1 << 5));
  cases.push_back({"bits code 5 clear", 25, bits, 0, 0, -9});
  // Each difference equal to its threshold counts as 0: code 0b000, then 0b100.
  ElementDesc level = bits;
  level.t[0] = 50; level.t[1] = -50; level.t[2] = 200; level.mask = 1;
  cases.push_back({"bits at every threshold: code 0", 25, level, 0, 0, 9});
  // Only the first difference passes, and that yields code 4, so the first difference supplies the
  // highest bit.
  level.t[0] = 49; level.mask = 1 << 4;
  cases.push_back({"bits at the last two thresholds: code 4", 25, level, 0, 0, 9});
  bits.mask = 0xFF;
  cases.push_back({"bits mask all ones", 25, bits, 0, 0, 9});
  // -(-32768) is 32768, which fits because the vote is returned as int32_t.
  bits.mask = 0; bits.value = -32768;
  cases.push_back({"bits mask zero with -32768 is exact", 25, bits, 0, 0, 32768});
  // Each difference counts how many of its two thresholds it exceeds, and the table index is 3 *
  // q1 + q2. Here 50 exceeds 40 only, so q1 = 1; 200 exceeds 10 and 100, so q2 = 2; index 5 reads
  // 105.
  ElementDesc lut = Positions({0, 1, 4, 5});  // d1 = 50, d2 = 200
  for (int i = 0; i < 9; ++i) lut.table[i] = int16_t(100 + i);
  lut.t[0] = 40; lut.t[1] = 60; lut.t[2] = 10; lut.t[3] = 100;
  cases.push_back({"lut q1 1 q2 2", 31, lut, 0, 0, 105});
  lut.t[0] = 50; lut.t[1] = 50; lut.t[2] = 200; lut.t[3] = 200;
  cases.push_back({"lut at every threshold", 31, lut, 0, 0, 100});
  lut.t[0] = -5; lut.t[1] = 49; lut.t[2] = 0; lut.t[3] = 199;
  cases.push_back({"lut above every threshold", 31, lut, 0, 0, 108});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Eval(c.kind, {c.e}, c.bias, c.acc, w), c.expected);
  }
}

TEST(NodeKinds, SecondSetOfEveryPairFamily) {
  const auto w = Window();
  // First set (0, 1) gives +50, second set (1, 0) gives -50.
  ElementDesc diff = Positions({0, 1}, {1, 0});
  diff.w[0] = 7; diff.w[1] = 11; diff.t[0] = 0; diff.t[1] = 0;
  // Kinds 3 and 5 read the first set, where 50 > 0. Kinds 4 and 6 read the second, where -50
  // fails.
  EXPECT_EQ(Eval(3, {diff}, 0, 0, w), 7);
  EXPECT_EQ(Eval(4, {diff}, 0, 0, w), 0);
  EXPECT_EQ(Eval(5, {diff}, 0, 0, w), 18);
  EXPECT_EQ(Eval(6, {diff}, 0, 0, w), 0);
  ElementDesc bits = Positions({0, 1, 0, 1, 0, 1}, {1, 0, 1, 0, 1, 0});
  bits.mask = 0x80;  // only code 7
  bits.value = 4;
  // The first set makes all three differences 50, so the code is 7 and the vote is +4. The second
  // set gives code 0, whose mask bit is clear, so the vote is -4.
  EXPECT_EQ(Eval(26, {bits}, 0, 0, w), 4);
  EXPECT_EQ(Eval(27, {bits}, 0, 0, w), -4);
  ElementDesc lut = Positions({0, 1, 0, 1}, {1, 0, 1, 0});
  for (int i = 0; i < 9; ++i) lut.table[i] = int16_t(i);
  // Both differences of 50 exceed both zero thresholds, so index 8 gives 8. The second set gives
  // index 0.
  EXPECT_EQ(Eval(32, {lut}, 0, 0, w), 8);
  EXPECT_EQ(Eval(33, {lut}, 0, 0, w), 0);
  // With equal position sets both kinds of a pair agree.
  ElementDesc same = Positions({0, 1, 4, 5}, {0, 1, 4, 5});
  for (int i = 0; i < 9; ++i) same.table[i] = int16_t(3 * i);
  same.r = -100;
  EXPECT_EQ(Eval(35, {same}, 2, 0, w), Eval(36, {same}, 2, 0, w));
}

TEST(NodeKinds, RejectionIsCumulativeAndStopsEarly) {
  auto w = Window();
  ElementDesc first = Positions({0, 1});
  first.w[0] = 5; first.t[0] = 0; first.r = 10;
  // Its successor reads far outside the window: reaching it would be caught by ASan.
  ElementDesc second = Positions({60000, 60001});
  // The first vote of 5 is below r = 10, so evaluation stops before the second element's
  // out-of-window positions are read.
  EXPECT_EQ(Eval(7, {first, second}, 0, 0, w), kRejected);
  first.r = 5;  // the sum equal to r passes (the test is sum < r)
  second = Positions({0, 1});
  second.w[0] = 1; second.t[0] = 0; second.r = 6;
  // 5 is not below 5, and 5 + 1 = 6 is not below 6, so the node returns 6 plus bias 100.
  EXPECT_EQ(Eval(7, {first, second}, 100, 0, w), 106);
  first.r = 20;
  EXPECT_EQ(Eval(7, {first, second}, 0, 0, w), kRejected);
  // With acc 15 the running sum is 20, which is not below 20. The final 21 then gets bias -50,
  // which never entered the comparisons.
  EXPECT_EQ(Eval(7, {first, second}, -50, 15, w), 21 - 50);  // acc counts, bias does not

  ElementDesc lut = Positions({0, 1, 4, 5});
  for (int i = 0; i < 9; ++i) lut.table[i] = int16_t(i);
  lut.r = 6;  // vote is 8 (both differences above 0)
  // -3 + 8 = 5 is below r = 6 and is rejected, while -2 + 8 = 6 passes.
  EXPECT_EQ(Eval(34, {lut}, 0, -3, w), kRejected);
  EXPECT_EQ(Eval(34, {lut}, 0, -2, w), 6);
}

TEST(NodeKinds, EmptyNodeReturnsAccPlusBias) {
  const auto w = Window();
  for (int kind = 1; kind <= kMaxNodeKind; ++kind) {
    if (!IsValidKind(kind)) continue;
    // With zero elements the byte pointer is never read, and the result is acc 40 + bias -7 = 33.
    NodeRef node{kind, 0, -7, w.data()};
    EXPECT_EQ(node.Evaluate(w.data(), 40), 33) << kind;
    EXPECT_EQ(node.FinalThreshold(), KindInfo(kind).reject ? -7 : 0) << kind;
  }
}

TEST(NodeKinds, FinalThresholdIsBiasPlusLastReject) {
  ElementDesc a, b;
  a.r = 3;
  b.r = -40;
  const std::vector<uint8_t> bytes = EncodeElements(34, {a, b});
  NodeRef node{34, 2, 11, bytes.data()};
  EXPECT_TRUE(node.HasRejectThresholds());
  // Bias 11 plus the last element's r of -40.
  EXPECT_EQ(node.FinalThreshold(), -29);
  // Element 1 starts one kind-34 element, 40 bytes, into the encoding.
  EXPECT_EQ(node.Element(1), bytes.data() + 40);
  NodeRef plain{31, 2, 11, bytes.data()};
  EXPECT_FALSE(plain.HasRejectThresholds());
  EXPECT_EQ(plain.FinalThreshold(), 0);
}

TEST(NodeKinds, SumsWrapInsteadOfOverflowing) {
  const auto w = Window();
  ElementDesc e = Positions({0, 1});
  e.w[0] = 32767; e.t[0] = 0;
  // INT32_MAX + 32767 has to wrap the way WrapAdd does instead of overflowing.
  EXPECT_EQ(Eval(1, {e}, 0, INT32_MAX, w), WrapAdd(INT32_MAX, 32767));
}

}  // namespace
}  // namespace compactface
