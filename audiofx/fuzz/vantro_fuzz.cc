// Records with arbitrary lengths and table words through vantro_typeII_update_param, then
// arbitrary audio and frame counts through vantro_typeII_proc. Every table the record
// points to is an exact-size copy, so a read past one is caught.
//
// Input: 1 byte selecting the base record (bit 0: set, bit 1: rate) and whether init runs
// again; 5 delay words (int32 LE); 18 all-pass words; then table words overwrite the FIR,
// scale-factor and equaliser words in order while they last; the rest is audio, cut into
// calls by the first bytes of each piece.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiofx/vantro/vantro.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  bool Word(int32_t* v) {
    if (left < 4) return false;
    uint32_t u = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    *v = static_cast<int32_t>(u);
    p += 4;
    left -= 4;
    return true;
  }
};

const int kEqWords[13] = {5, 5, 10, 10, 10, 20, 20, 10, 10, 15, 15, 10, 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vantro_state state = [] {
    vantro_state s{};
    vantro_typeII_init(48000, 320, &s);
    return s;
  }();
  if (size < 1) return 0;
  Reader r{data + 1, size - 1};
  const uint8_t mode = data[0];
  if (mode & 4) {
    vantro_typeII_end(&state);
    if (vantro_typeII_init((mode & 8) ? 44100 : 48000, 320, &state) != 0) return 0;  // allocation only
  }
  const vantro_param_t& base = (mode & 1 ? up_param : vantro_param)[(mode >> 1) & 1];
  std::vector<int32_t> fir0(base.fir0, base.fir0 + 64), fir1(base.fir1, base.fir1 + 64);
  // The state keeps a pointer to the scale factors (the shipped tables are static), so
  // they live as long as the state; the filters copy their tables.
  static int32_t scalefac_store[37];
  std::vector<int32_t> scalefac(base.scalefac, base.scalefac + 37), apd(base.apd, base.apd + 18);
  std::vector<std::vector<int32_t>> eq(13);
  for (int i = 0; i < 13; ++i) eq[i].assign(base.eq[i], base.eq[i] + kEqWords[i]);
  vantro_param_t p = base;
  int32_t* delays[5] = {&p.delay0, &p.delay1, &p.delay2, &p.delay3, &p.delay4};
  for (int32_t* d : delays) r.Word(d);
  for (auto& w : apd) r.Word(&w);
  std::vector<int32_t*> words;
  for (auto& w : fir0) words.push_back(&w);
  for (auto& w : fir1) words.push_back(&w);
  for (auto& w : scalefac) words.push_back(&w);
  for (auto& e : eq)
    for (auto& w : e) words.push_back(&w);
  const size_t table_words = (mode & 0x10) ? words.size() : (mode >> 5) * 8;
  for (size_t i = 0; i < table_words && i < words.size() && r.Word(words[i]); ++i) {
  }
  p.fir0 = fir0.data();
  p.fir1 = fir1.data();
  std::memcpy(scalefac_store, scalefac.data(), sizeof scalefac_store);
  p.scalefac = scalefac_store;
  p.apd = apd.data();
  for (int i = 0; i < 13; ++i) p.eq[i] = eq[i].data();
  vantro_typeII_update_param(&p, 316, &state);

  while (r.left > 0) {
    const int frames = r.p[0] % 70 - 3;  // -3 .. 66: none, remainders, two sub-blocks
    r.p++;
    r.left--;
    const size_t n = frames > 0 ? static_cast<size_t>(frames) : 0;
    std::vector<int16_t> in(2 * n), out(2 * n);
    const size_t bytes = r.left < 4 * n ? r.left : 4 * n;
    if (n > 0) std::memcpy(in.data(), r.p, bytes);
    r.p += bytes;
    r.left -= bytes;
    vantro_typeII_proc(in.data(), out.data(), frames, &state);
  }
  return 0;
}
