// Vector (NEON through SIMDe on this host) against portable row kernels: identical
// bytes on whole blocks and on tails, no byte touched outside the row, plus the worked
// values of the arithmetic.
#include "livevideo/row_kernels.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace livevideo {
namespace {

using Bytes = std::vector<uint8_t>;
using Kernel = std::function<void(const uint8_t* src, int stride, uint8_t* dst, int n)>;

struct Case {
  std::string name;
  Kernel portable, vector;
  int rows;                         // input rows read
  std::function<int(int)> columns;  // input columns (pairs) needed for n outputs
  int channels;                     // 1 planar, 2 semi-planar
  int block;                        // outputs per vector block
};

// Three outputs consume eight input columns. kLast holds, plus one, the column count used up to
// output j of a group. For example, n = 4 gives g = 1 and j = 0, so 8 + 2 + 1 = 11 columns.
int cols38(int n) {
  if (n <= 0) return 0;
  int g = (n - 1) / 3, j = (n - 1) % 3;
  static const int kLast[3] = {2, 5, 7};
  return 8 * g + kLast[j] + 1;
}
// Three outputs consume four input columns, and output j of a group needs columns up to j + 1. For
// example, n = 3 needs 4 columns and n = 4 needs 6.
int cols34(int n) {
  if (n <= 0) return 0;
  int g = (n - 1) / 3, j = (n - 1) % 3;
  return 4 * g + j + 2;
}

// The second row is src + stride, so a negative stride makes the kernel read the row above.
Kernel twoRows(void (*f)(const uint8_t*, const uint8_t*, uint8_t*, int)) {
  return [f](const uint8_t* s, int stride, uint8_t* d, int n) { f(s, s + stride, d, n); };
}

// Each Swap case directly follows its plain twin, and SwapTwinsExchangeTheBytesOfEachPair depends
// on that order.
std::vector<Case> Cases() {
  // Halving reads two input columns per output and quartering reads four. For semi-planar cases,
  // stride multiplies this by the channel count.
  auto c2 = [](int n) { return 2 * n; };
  auto c4 = [](int n) { return 4 * n; };
  return {
      {"Row2", twoRows(scaleRow2), twoRows(scaleRow2Neon), 2, c2, 1, 8},
      {"Row4", scaleRow4, scaleRow4Neon, 4, c4, 1, 8},
      {"Row38_332", scaleRow38_332, scaleRow38_332Neon, 3, cols38, 1, 24},
      {"Row38_1331", scaleRow38_1331, scaleRow38_1331Neon, 4, cols38, 1, 24},
      {"Row34_31", scaleRow34_31, scaleRow34_31Neon, 2, cols34, 1, 24},
      {"Row34_11", scaleRow34_11, scaleRow34_11Neon, 2, cols34, 1, 24},
      {"SPRow2", twoRows(scaleSPRow2), twoRows(scaleSPRow2Neon), 2, c2, 2, 8},
      {"SPRow2Swap", twoRows(scaleSPRow2Swap), twoRows(scaleSPRow2SwapNeon), 2, c2, 2, 8},
      {"SPRow4", scaleSPRow4, scaleSPRow4Neon, 4, c4, 2, 4},
      {"SPRow4Swap", scaleSPRow4Swap, scaleSPRow4SwapNeon, 4, c4, 2, 4},
      {"SPRow38_332", scaleSPRow38_332, scaleSPRow38_332Neon, 3, cols38, 2, 12},
      {"SPRow38_332Swap", scaleSPRow38_332Swap, scaleSPRow38_332SwapNeon, 3, cols38, 2, 12},
      {"SPRow38_1331", scaleSPRow38_1331, scaleSPRow38_1331Neon, 4, cols38, 2, 12},
      {"SPRow38_1331Swap", scaleSPRow38_1331Swap, scaleSPRow38_1331SwapNeon, 4, cols38, 2, 12},
      {"SPRow34_31", scaleSPRow34_31, scaleSPRow34_31Neon, 2, cols34, 2, 12},
      {"SPRow34_31Swap", scaleSPRow34_31Swap, scaleSPRow34_31SwapNeon, 2, cols34, 2, 12},
      {"SPRow34_11", scaleSPRow34_11, scaleSPRow34_11Neon, 2, cols34, 2, 12},
      {"SPRow34_11Swap", scaleSPRow34_11Swap, scaleSPRow34_11SwapNeon, 2, cols34, 2, 12},
  };
}

// Every output buffer is pre-filled with this byte, so any write outside the outputs shows up as a
// changed guard.
constexpr uint8_t kGuard = 0xA5;

// Runs a kernel on rows that are exactly as long as the outputs need (so ASan sees any
// read past the last row) and returns the output with a guard byte on each side.
Bytes RunKernel(const Kernel& k, const Case& c, const Bytes& rows, int stride, int n, bool upwards) {
  // The buffer is n outputs times the channels plus one guard at each end. A non-positive n leaves
  // only the two guards.
  Bytes out(static_cast<size_t>(c.channels) * (n > 0 ? n : 0) + 2, kGuard);
  // For upwards runs the kernel starts at the last row and walks back with a negative stride. With
  // 4 rows it starts at row 3 and reads the same bytes bottom to top.
  const uint8_t* src = upwards ? rows.data() + static_cast<size_t>(c.rows - 1) * stride : rows.data();
  k(src, upwards ? -stride : stride, out.data() + 1, n);
  return out;
}

// The counts cover zero, small tails, one short of a block, exact blocks, one over, and a long odd
// count, so both the block loop and the tail path run.
TEST(RowKernels, VectorAndPortableGiveIdenticalBytesOnBlocksAndTails) {
  std::mt19937 rng(12345);
  for (const Case& c : Cases()) {
    for (int n : {0, 1, 2, 3, c.block - 1, c.block, c.block + 1, 2 * c.block, 3 * c.block + 5, 97}) {
      for (bool upwards : {false, true}) {
        // The stride is exactly the bytes needed, with no padding, so any overread leaves the
        // buffer.
        int stride = c.channels * c.columns(n);
        Bytes rows(static_cast<size_t>(stride) * c.rows);
        for (uint8_t& b : rows) b = static_cast<uint8_t>(rng());
        // When n is 0 the rows are empty. One byte keeps data() pointing at storage.
        if (rows.empty()) rows.resize(1);
        Bytes p = RunKernel(c.portable, c, rows, stride, n, upwards);
        Bytes v = RunKernel(c.vector, c, rows, stride, n, upwards);
        EXPECT_EQ(p, v) << c.name << " n=" << n << (upwards ? " upwards" : "");
        EXPECT_EQ(v.front(), kGuard) << c.name;
        EXPECT_EQ(v.back(), kGuard) << c.name << " n=" << n;
      }
    }
  }
}

// Weights that sum to the divisor map equal samples back to themselves, so a wrong weight or
// rounding term shows as a changed value.
TEST(RowKernels, UniformRowsGiveTheirValueEverywhere) {
  for (const Case& c : Cases()) {
    for (uint8_t value : {0, 1, 128, 255}) {
      // Two full blocks plus a three-output tail, so both paths produce part of the row.
      int n = 2 * c.block + 3;
      int stride = c.channels * c.columns(n);
      Bytes rows(static_cast<size_t>(stride) * c.rows, value);
      for (const Kernel* k : {&c.portable, &c.vector}) {
        Bytes out = RunKernel(*k, c, rows, stride, n, false);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end() - 1), Bytes(c.channels * n, value)) << c.name;
      }
    }
  }
}

TEST(RowKernels, SwapTwinsExchangeTheBytesOfEachPair) {
  std::mt19937 rng(7);
  std::vector<Case> cases = Cases();
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    const Case& plain = cases[i];
    const Case& swapped = cases[i + 1];
    // Pairs are matched by name, and only semi-planar cases have twins, which is why the stride
    // below uses two channels.
    if (swapped.name != plain.name + "Swap") continue;
    int n = 2 * plain.block + 1;
    int stride = 2 * plain.columns(n);
    Bytes rows(static_cast<size_t>(stride) * plain.rows);
    for (uint8_t& b : rows) b = static_cast<uint8_t>(rng());
    Bytes a = RunKernel(plain.vector, plain, rows, stride, n, false);
    Bytes b = RunKernel(swapped.vector, swapped, rows, stride, n, false);
    for (int k = 0; k < n; ++k) {
      // Each output pair k sits at bytes 1 + 2k and 2 + 2k, after the front guard, and the twin
      // must hold those two bytes in the other order.
      EXPECT_EQ(a[1 + 2 * k], b[2 + 2 * k]) << plain.name;
      EXPECT_EQ(a[2 + 2 * k], b[1 + 2 * k]) << plain.name;
    }
  }
}

TEST(RowKernels, WorkedValues) {
  // 1331 with one bright sample at row 2, column 8g + 3 (and at row 1): (9 x s) >> 6.
  for (int row : {1, 2}) {
    Bytes rows(4 * 16, 0);
    // Column 11 is 8 * 1 + 3, in group 1. Its output 4 (3g + 1) is expected to be 9 * 200 >> 6 =
    // 1800 >> 6 = 28, whether the sample sits in row 1 or row 2.
    rows[row * 16 + 8 + 3] = 200;
    uint8_t out[6];
    scaleRow38_1331(rows.data(), 16, out, 6);
    EXPECT_EQ(out[4], (9 * 200) >> 6);
    scaleRow38_1331Neon(rows.data(), 16, out, 6);
    EXPECT_EQ(out[4], (9 * 200) >> 6);
  }
  // 3/4, 31 kernel, output 3g: (9 r0[4g] + 3 r0[4g+1] + 3 r1[4g] + r1[4g+1]) >> 4.
  const uint8_t r[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  uint8_t o[3];
  // With stride 4, r0 is {10, 20, 30, 40} and r1 is {50, 60, 70, 80}. So o[0] = 360 >> 4 = 22 and
  // o[1] = (60 + 90 + 60 + 70) >> 3 = 280 >> 3 = 35.
  scaleRow34_31(r, 4, o, 3);
  EXPECT_EQ(o[0], (9 * 10 + 3 * 20 + 3 * 50 + 60) >> 4);
  EXPECT_EQ(o[1], (3 * 20 + 3 * 30 + 60 + 70) >> 3);
}

TEST(RowKernels, UpScalingKernelsLeaveAtLeastOneSourceSample) {
  Bytes src(64, 9), src2(64, 9), dst(256, 0);
  // The vector up-scalers return how many source samples they handled, in whole blocks, and always
  // leave at least one for the portable finisher. With 17 samples one 16-sample block is done;
  // with exactly 16 none is. The portable kernel returns 0 here.
  EXPECT_EQ(scaleRowUp2_1Neon(src.data(), 17, dst.data()), 16);
  EXPECT_EQ(scaleRowUp2_1Neon(src.data(), 16, dst.data()), 0);
  EXPECT_EQ(scaleRowUp2_2Neon(src.data(), src2.data(), 9, dst.data()), 8);
  EXPECT_EQ(scaleRowUp2_2Neon(src.data(), src2.data(), 0, dst.data()), 0);
  EXPECT_EQ(scaleRowUp2_1(src.data(), 40, dst.data()), 0);
  EXPECT_EQ(scaleSPRowUp2_1Neon(src.data(), 17, dst.data()), 16);
  EXPECT_EQ(scaleSPRowUp2_2SwapNeon(src.data(), src2.data(), 9, dst.data()), 8);
}

// The vector up-scaling kernels plus the portable finishers give the rows that the
// finishers alone give (the portable path), for planar and semi-planar rows.
TEST(RowKernels, UpScalingVectorAndPortableRowsAgree) {
  std::mt19937 rng(99);
  for (int n : {1, 2, 8, 9, 16, 17, 33, 40}) {
    Bytes a(2 * n), b(2 * n);
    for (uint8_t& x : a) x = static_cast<uint8_t>(rng());
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    for (bool swap : {false, true}) {
      auto tail1 = swap ? scaleSPRowUp2Tail_1Swap : scaleSPRowUp2Tail_1;
      auto tail2 = swap ? scaleSPRowUp2Tail_2Swap : scaleSPRowUp2Tail_2;
      // n source pairs become 4n output bytes, and the extra byte is a trailing guard.
      Bytes p1(4 * n + 1, kGuard), v1(4 * n + 1, kGuard), p2(4 * n + 1, kGuard), v2(4 * n + 1, kGuard);
      // A start of 0 makes the finisher produce the whole row. Below, the start is the vector
      // kernel's count, so the finisher continues from there.
      tail1(a.data(), n, p1.data(), 0);
      tail1(a.data(), n, v1.data(), (swap ? scaleSPRowUp2_1SwapNeon : scaleSPRowUp2_1Neon)(a.data(), n, v1.data()));
      tail2(a.data(), b.data(), n, p2.data(), 0);
      tail2(a.data(), b.data(), n, v2.data(),
            (swap ? scaleSPRowUp2_2SwapNeon : scaleSPRowUp2_2Neon)(a.data(), b.data(), n, v2.data()));
      EXPECT_EQ(p1, v1) << n;
      EXPECT_EQ(p2, v2) << n;
      EXPECT_EQ(v1.back(), kGuard);
    }
    // Planar: even row from the kernel matches the formula where the kernel wrote.
    Bytes d(2 * n, 0);
    int done = scaleRowUp2_1Neon(a.data(), n, d.data());
    // Within the vector kernel's count, output 2j copies sample j and 2j + 1 is the truncated mean
    // of samples j and j + 1.
    for (int j = 0; j < done; ++j) {
      EXPECT_EQ(d[2 * j], a[j]);
      EXPECT_EQ(d[2 * j + 1], (a[j] + a[j + 1]) >> 1);
    }
    done = scaleRowUp2_2Neon(a.data(), b.data(), n, d.data());
    for (int j = 0; j < done; ++j) {
      // The two-row form also averages with row b, using >> 1 on even outputs and >> 2 on odd
      // ones.
      EXPECT_EQ(d[2 * j], (a[j] + b[j]) >> 1);
      EXPECT_EQ(d[2 * j + 1], (a[j] + a[j + 1] + b[j] + b[j + 1]) >> 2);
    }
  }
}

TEST(RowKernels, CopyKernelsAreExactForEveryCount) {
  std::mt19937 rng(5);
  // The counts sit around the 16-sample vector block, including zero. Each output has one trailing
  // guard byte that both forms must leave alone.
  for (int n : {0, 1, 15, 16, 17, 50}) {
    Bytes sp(2 * n), a(n), b(n);
    for (uint8_t& x : sp) x = static_cast<uint8_t>(rng());
    for (uint8_t& x : a) x = static_cast<uint8_t>(rng());
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    Bytes s1(2 * n + 1, kGuard), s2(2 * n + 1, kGuard);
    swapSPRow(sp.data(), s1.data(), n);
    swapSPRowNeon(sp.data(), s2.data(), n);
    EXPECT_EQ(s1, s2);
    Bytes pa(n + 1, kGuard), pb(n + 1, kGuard), va(n + 1, kGuard), vb(n + 1, kGuard);
    copySPToPlanesRow(sp.data(), pa.data(), pb.data(), n);
    copySPToPlanesRowNeon(sp.data(), va.data(), vb.data(), n);
    EXPECT_EQ(pa, va);
    EXPECT_EQ(pb, vb);
    Bytes i1(2 * n + 1, kGuard), i2(2 * n + 1, kGuard);
    copyPlanesToSPRow(a.data(), b.data(), i1.data(), n);
    copyPlanesToSPRowNeon(a.data(), b.data(), i2.data(), n);
    EXPECT_EQ(i1, i2);
    for (int i = 0; i < n; ++i) {
      // Swapping puts the second byte of each pair first, and interleaving puts plane b at odd
      // positions.
      EXPECT_EQ(s1[2 * i], sp[2 * i + 1]);
      EXPECT_EQ(i1[2 * i + 1], b[i]);
    }
  }
}

}  // namespace
}  // namespace livevideo
