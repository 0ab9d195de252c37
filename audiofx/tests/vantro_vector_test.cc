// vantro's NEON kernels give the portable kernels' words: each kernel on random and
// extreme words and counts that leave tails, and the whole block with either forced.
#include <gtest/gtest.h>

#include <cpu-features.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audiofx/vantro/vantro.h"
#include "audiofx/vantro/vantro_kernels.h"

namespace {

using audiofx::vantro::Kernels;
using audiofx::vantro::kNeon;
using audiofx::vantro::kPortable;

// Draws test words in three kinds chosen by trial % 3: one of nine extreme values, a full-range
// random word, or a random word shifted right by 0 to 30 bits so that small magnitudes turn up as
// well. The fixed seed makes every run draw the same sequence.
struct Words {
  std::mt19937 rng{2024};
  int32_t operator()(int trial) {
    static const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 1 << 28, -(1 << 28), 1 << 29,
                                       INT32_MAX};
    switch (trial % 3) {
      case 0: return extremes[rng() % 9];
      case 1: return static_cast<int32_t>(rng());
      default: return static_cast<int32_t>(rng()) >> (rng() % 31);
    }
  }
  // Each word of the vector is drawn with the same trial kind, so a vector is all extremes, all
  // full-range words or all shifted words.
  std::vector<int32_t> Vec(int n, int trial) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (auto& w : v) w = (*this)(trial);
    return v;
  }
};

// n runs from 0 to 40, so a trial may be empty or leave a tail that does not fill a whole vector,
// and each kernel pair gets identical inputs.
TEST(VantroVectorKernels, EachKernelMatchesPortableWordForWord) {
  Words w;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = static_cast<int>(w.rng() % 41);
    const auto a = w.Vec(n, trial), b = w.Vec(n, trial);
    const int32_t k0 = w(trial), k1 = w(trial), k2 = w(trial), k3 = w(trial);
    std::vector<int32_t> p(n), q(n);
    kPortable.scale(a.data(), k0, p.data(), n);
    kNeon.scale(a.data(), k0, q.data(), n);
    ASSERT_EQ(p, q) << "scale " << trial;
    kPortable.scale_add(a.data(), b.data(), k0, p.data(), n);
    kNeon.scale_add(a.data(), b.data(), k0, q.data(), n);
    ASSERT_EQ(p, q) << "scale_add " << trial;
    kPortable.scale_add2(a.data(), b.data(), k0, k1, p.data(), n);
    kNeon.scale_add2(a.data(), b.data(), k0, k1, q.data(), n);
    ASSERT_EQ(p, q) << "scale_add2 " << trial;
    kPortable.output(a.data(), k0, p.data(), n);
    kNeon.output(a.data(), k0, q.data(), n);
    ASSERT_EQ(p, q) << "output " << trial;
    // mix rewrites both of its arrays in place, so each kernel gets its own copies of a and b.
    auto pa = a, pb = b, qa = a, qb = b;
    kPortable.mix(pa.data(), pb.data(), k0, k1, k2, k3, n);
    kNeon.mix(qa.data(), qb.data(), k0, k1, k2, k3, n);
    ASSERT_EQ(pa, qa) << "mix " << trial;
    ASSERT_EQ(pb, qb) << "mix " << trial;

    // Taps run from 1 to 64, and x holds taps - 1 words beyond n, which is room for a taps-long
    // window at each of the n outputs.
    const int taps = 1 + static_cast<int>(w.rng() % 64);
    const auto x = w.Vec(taps - 1 + n, trial), c = w.Vec(taps, trial);
    kPortable.fir_dot(x.data(), c.data(), taps, p.data(), n);
    kNeon.fir_dot(x.data(), c.data(), taps, q.data(), n);
    ASSERT_EQ(p, q) << "fir " << trial;

    // The first five fields are shifted right to shrink their range, and the last four start from
    // raw words. Both copies start byte-identical, and the memcmp below checks that the kernels
    // leave the same state behind.
    vantro_biquad bp{k0 >> (trial % 4), k1 >> 2, k2 >> 2, k3 >> 3, w(trial) >> 3, w(trial), w(trial), w(trial), w(trial)};
    vantro_biquad bn = bp;
    kPortable.biquad(&bp, a.data(), p.data(), n);
    kNeon.biquad(&bn, a.data(), q.data(), n);
    ASSERT_EQ(p, q) << "biquad " << trial;
    ASSERT_EQ(std::memcmp(&bp, &bn, sizeof bp), 0) << "biquad state " << trial;

    // Delay lines of every parity, entered at every position.
    const int length = static_cast<int>(w.rng() % 40);
    // Type 3 accepts lengths up to 512, so every length from 0 to 39 loads. The three passes go on
    // in the same ring, so each later call starts wherever the previous one left the position.
    vantro_delay lp{}, ln{};
    ASSERT_EQ(init_delay(&lp, 3, length, 0), 0);
    ASSERT_EQ(init_delay(&ln, 3, length, 0), 0);
    for (int pass = 0; pass < 3; ++pass) {
      auto dp = w.Vec(n, trial), dn = dp;
      kPortable.delay(dp.data(), &lp, n);
      kNeon.delay(dn.data(), &ln, n);
      ASSERT_EQ(dp, dn) << "delay " << trial;
      ASSERT_EQ(lp.position, ln.position);
    }
    end_delay(&lp);
    end_delay(&ln);

    // Lengths 1 to 35 include some above 32, which apd_init refuses and caps. The return code is
    // not checked, because both sides load the same table and end up with the same sections.
    int32_t table[18];
    for (int i = 0; i < 6; ++i) {
      table[3 * i] = w(trial);
      table[3 * i + 1] = w(trial);
      table[3 * i + 2] = 1 + static_cast<int>(w.rng() % 35);
    }
    vantro_apd ap[6]{}, an[6]{};
    apd_init(ap, table, 0);
    apd_init(an, table, 0);
    // Each pass uses a different section, and both the ring contents and the read offset must
    // match, not only the output.
    for (int pass = 0; pass < 3; ++pass) {
      kPortable.apd(a.data(), p.data(), &ap[pass], n);
      kNeon.apd(a.data(), q.data(), &an[pass], n);
      ASSERT_EQ(p, q) << "apd " << trial;
      ASSERT_EQ(std::vector<int32_t>(ap[pass].ring, ap[pass].ring + ap[pass].capacity),
                std::vector<int32_t>(an[pass].ring, an[pass].ring + an[pass].capacity));
      ASSERT_EQ(ap[pass].read - ap[pass].ring, an[pass].read - an[pass].ring);
    }
    end_apd(ap);
    end_apd(an);
  }
}

// Forces a CPU kind and picks that kernel set, then runs 320-frame calls (640 interleaved words).
// Afterwards it restores the host and picks again, so that later tests run on the host's kernels.
std::vector<int16_t> RunBlock(PlatformCpuForce cpu, const vantro_param_t* record, const std::vector<int16_t>& in) {
  platform_cpuForce(cpu);
  audiofx::vantro::SelectKernels();
  vantro_state s{};
  std::vector<int16_t> out(in.size());
  if (vantro_typeII_init(48000, 320, &s) == 0 && vantro_typeII_update_param(record, 316, &s) == 0)
    for (size_t at = 0; at < in.size(); at += 640)
      vantro_typeII_proc(in.data() + at, out.data() + at, static_cast<int>(std::min<size_t>(320, (in.size() - at) / 2)), &s);
  vantro_typeII_end(&s);
  platform_cpuForce(PLATFORM_CPU_HOST);
  audiofx::vantro::SelectKernels();
  return out;
}

TEST(VantroVectorKernels, BlockGivesIdenticalSamplesEitherWay) {
  static int32_t hot[37];
  std::memcpy(hot, up_param[1].scalefac, sizeof hot);
  // Gains at INT32_MAX on the input, mix, return and output words drive those stages into
  // saturation, where the kernels' clipping must agree.
  for (int w : {0, 1, 23, 26, 33, 35, 36}) hot[w] = INT32_MAX;
  vantro_param_t hot_record = up_param[1];
  hot_record.scalefac = hot;
  const vantro_param_t* records[] = {&up_param[1], &vantro_param[1], &hot_record};
  std::mt19937 rng(7);
  std::vector<int16_t> in(2 * 9600);
  for (auto& v : in) v = static_cast<int16_t>(rng());
  // Every 331st word is forced to a rail, with bit 2 of its index choosing which one, so
  // full-scale steps land at many offsets within the calls.
  for (size_t i = 0; i < in.size(); i += 331) in[i] = (i & 4) ? INT16_MIN : INT16_MAX;
  for (const vantro_param_t* r : records) {
    const auto neon = RunBlock(PLATFORM_CPU_ARM_NEON, r, in);
    const auto portable = RunBlock(PLATFORM_CPU_ARM_PORTABLE, r, in);
    EXPECT_EQ(neon, portable);
  }
}

}  // namespace
