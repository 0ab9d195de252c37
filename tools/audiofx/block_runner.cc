/*
 * Drives one effect block over a whole stereo signal the way the chain does. It picks a block
 * size, allocates and zeroes an aligned work area, runs the block's init and set with parameters
 * built from RunOptions, and then feeds fixed-size blocks through the 16- or 32-bit proc entry.
 * Samples stay in 32-bit words; the 16-bit path takes the high half of each word in and multiplies
 * by 65536 on the way out. vantro leaves early for its own loop of fixed 320-frame calls. A
 * nonzero return from set-up or from any proc call ends the run with the code in the error.
 */
#include "block_runner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audiofx/alc/alc.h"
#include "audiofx/gorvel/gorvel.h"
#include "audiofx/hxv/hxv.h"
#include "audiofx/normalizer/normalizer.h"
#include "audiofx/tremalo/tremalo.h"
#include "audiofx/vantro/vantro.h"

namespace audiofx_tools {
namespace {

// Lets unique_ptr hand memory from aligned_alloc back to free rather than delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// vantro as the controller drives it: init, the up_param record of the rate, 320-frame calls.
bool RunVantro(const Wav& in, Wav* out, std::string* error) {
  if (in.bits != 16 || (in.rate != 44100 && in.rate != 48000)) {
    *error = "vantro takes 16-bit stereo at 44100 or 48000 Hz";
    return false;
  }
  vantro_state state{};
  int rc = vantro_typeII_init(in.rate, 320, &state);
  // The up_param record at index 1 is used at 48000 Hz and the one at index 0 at 44100 Hz.
  if (rc == 0) rc = vantro_typeII_update_param(&up_param[in.rate == 48000 ? 1 : 0], 316, &state);
  if (rc != 0) {
    vantro_typeII_end(&state);
    *error = "block set-up refused: " + std::to_string(rc);
    return false;
  }
  *out = in;
  // 640 int16 words hold 320 interleaved stereo frames, which matches the frame count given to
  // init and proc; the loop advances in words.
  std::vector<int16_t> buf(640);
  const size_t words = in.samples.size();
  for (size_t at = 0; at < words; at += buf.size()) {
    const size_t n = std::min(buf.size(), words - at);
    // Zeroing first pads a short final chunk with silence, and only its n real words are copied
    // back out.
    std::fill(buf.begin(), buf.end(), 0);
    // Keeps the top 16 bits of each word, which undoes the multiply by 65536 applied on output.
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<int16_t>(in.samples[at + i] >> 16);
    vantro_typeII_proc(buf.data(), buf.data(), 320, &state);
    for (size_t i = 0; i < n; ++i) out->samples[at + i] = static_cast<int32_t>(buf[i]) * 65536;
  }
  vantro_typeII_end(&state);
  return true;
}

// Used when block_frames is 0: 1024 frames on the 32-bit path, and on the 16-bit path 960 at 48000
// Hz and 512 at any other rate.
int DefaultBlockFrames(int rate, bool sixteen_bit) {
  if (!sixteen_bit) return 1024;
  return rate == 48000 ? 960 : 512;
}

}  // namespace

// An unknown name leaves *block untouched and returns false.
bool ParseBlock(const std::string& name, Block* block) {
  if (name == "normalizer") *block = Block::kNormalizer;
  else if (name == "alc") *block = Block::kAlc;
  else if (name == "tremalo") *block = Block::kTremalo;
  else if (name == "gorvel") *block = Block::kGorvel;
  else if (name == "vantro") *block = Block::kVantro;
  else if (name == "hxv") *block = Block::kHxv;
  else return false;
  return true;
}

bool RunBlockOverWav(const RunOptions& o, const Wav& in, Wav* out, std::string* error) {
  if (in.channels != 2 || in.is_float) {
    *error = "the blocks take stereo 16- or 32-bit PCM";
    return false;
  }
  if (o.block == Block::kVantro) return RunVantro(in, out, error);
  const bool sixteen = in.bits == 16;
  const int frames_per_block = o.block_frames ? o.block_frames : DefaultBlockFrames(in.rate, sixteen);
  const size_t frames = in.frames();
  // Rounds up: 1000 frames at 512 per block gives 2 blocks, and the second holds 488 real frames
  // and 24 padded ones.
  const size_t blocks = (frames + frames_per_block - 1) / frames_per_block;

  size_t work_size = NORMALIZER_WORK_SIZE;
  if (o.block == Block::kAlc) work_size = static_cast<size_t>(alc_get_worksize());
  if (o.block == Block::kTremalo) work_size = static_cast<size_t>(tremalo_get_worksize());
  if (o.block == Block::kGorvel) work_size = static_cast<size_t>(gorvel_get_worksize());
  if (o.block == Block::kHxv) work_size = static_cast<size_t>(hxv_get_worksize());
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up to
  // 32; a 100-byte area gets 128 bytes.
  std::unique_ptr<void, FreeDeleter> work(std::aligned_alloc(32, (work_size + 31) / 32 * 32));
  if (!work) {
    *error = "no memory";
    return false;
  }
  std::memset(work.get(), 0, work_size);

  int rc = 0;
  switch (o.block) {
    case Block::kNormalizer: {
      rc = normalizer_init(work.get(), frames_per_block);
      normalizer_param p{in.rate, static_cast<uint32_t>(o.mode)};
      if (rc == 0) rc = normalizer_set(work.get(), &p);
      break;
    }
    case Block::kAlc: {
      alc_param p{};
      // The record comes from rate, volume and row as the controller derives it; an unsupported
      // rate or a volume above 4096 stops here, before init.
      if (!AlcParamForVolume(in.rate, o.volume, o.alc_row, &p)) {
        *error = "unsupported rate or volume for alc";
        return false;
      }
      rc = alc_init(work.get(), frames_per_block);
      if (rc == 0) rc = alc_set(work.get(), &p);
      break;
    }
    case Block::kTremalo: {
      if (!sixteen) {
        *error = "tremalo has a 16-bit path only";
        return false;
      }
      rc = tremalo_init(work.get(), frames_per_block);
      if (rc == 0 && !o.tremalo_coef.empty())
        rc = tremalo_update_coef(work.get(), static_cast<unsigned>(o.mode), in.rate,
                                 o.tremalo_coef.data(), o.tremalo_coef.size());
      tremalo_param p{in.rate, 0x7FFF, 0x7FFF, 0, o.mode};
      if (rc == 0) rc = tremalo_set(work.get(), &p);
      break;
    }
    case Block::kGorvel: {
      gorvel_param p{};
      if (!GorvelParamForVolume(in.rate, o.volume, o.alc_row, false, &p)) {
        *error = "unsupported rate or volume for gorvel";
        return false;
      }
      // The band levels and separation from the options overwrite the values in the derived
      // record.
      std::copy(o.gorvel_levels, o.gorvel_levels + 6, p.bandLevel);
      p.separationLevel = o.gorvel_separation;
      rc = gorvel_init(work.get(), frames_per_block);
      if (rc == 0) rc = gorvel_set(work.get(), &p);
      break;
    }
    case Block::kVantro:
      break;  // run above
    case Block::kHxv: {
      // Unity gains, no shift: the block gives (x * h) / 2 for a response h of its tables.
      hxv_param p{in.rate, 0x7FFF, 0x7FFF, 0, o.mode};
      rc = hxv_init(work.get(), frames_per_block);
      if (rc == 0) rc = hxv_set(work.get(), &p);
      break;
    }
  }
  if (rc != 0) {
    *error = "block set-up refused: " + std::to_string(rc);
    return false;
  }

  *out = in;
  // The output is zeroed to the input's length, and each block writes back only its avail words,
  // so the padding never reaches the output.
  out->samples.assign(in.samples.size(), 0);
  std::vector<int32_t> buf32(2 * frames_per_block);
  std::vector<int16_t> buf16(2 * frames_per_block);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t first = b * frames_per_block * 2;
    // avail counts words, two per frame; it is the number of remaining words for the last partial
    // block and at most one full buffer.
    const size_t avail = first < in.samples.size() ? std::min(in.samples.size() - first, buf32.size()) : 0;
    std::fill(buf32.begin(), buf32.end(), 0);
    std::copy(in.samples.begin() + first, in.samples.begin() + first + avail, buf32.begin());
    if (sixteen) {
      for (size_t i = 0; i < buf16.size(); ++i) buf16[i] = static_cast<int16_t>(buf32[i] >> 16);
      if (o.block == Block::kNormalizer) rc = normalizer_proc_16(work.get(), buf16.data(), buf16.data());
      if (o.block == Block::kAlc) rc = alc_proc_16(work.get(), buf16.data(), buf16.data());
      if (o.block == Block::kTremalo) rc = tremalo_proc_16(work.get(), buf16.data(), buf16.data());
      if (o.block == Block::kGorvel) rc = gorvel_proc_16(work.get(), buf16.data(), buf16.data());
      if (o.block == Block::kHxv) rc = hxv_proc_16(work.get(), buf16.data(), buf16.data());
      for (size_t i = 0; i < buf16.size(); ++i) buf32[i] = static_cast<int32_t>(buf16[i]) * 65536;
    } else {
      // tremalo has no 32-bit call here; it cannot get this far, because set-up already refused
      // 32-bit input for it.
      if (o.block == Block::kNormalizer) rc = normalizer_proc(work.get(), buf32.data(), buf32.data());
      if (o.block == Block::kAlc) rc = alc_proc(work.get(), buf32.data(), buf32.data());
      if (o.block == Block::kGorvel) rc = gorvel_proc(work.get(), buf32.data(), buf32.data());
      if (o.block == Block::kHxv) rc = hxv_proc(work.get(), buf32.data(), buf32.data());
    }
    if (rc != 0) {
      *error = "block refused a block: " + std::to_string(rc);
      return false;
    }
    std::copy(buf32.begin(), buf32.begin() + avail, out->samples.begin() + first);
  }
  return true;
}

}  // namespace audiofx_tools
