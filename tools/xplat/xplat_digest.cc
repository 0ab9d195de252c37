// Fixed end-to-end cases through the libraries' interfaces, one digest per case, so
// that builds for different processors (x86-64 and 32-bit ARM) can be shown to give
// the same results.
//
//   xplat_digest [CASE...]        prints "<case> <digest>" for every case (or the named ones)
//   xplat_digest --write FILE     writes those lines to FILE
//   xplat_digest --check FILE     compares with FILE case by case; exit 1 on a difference
//
// A digest is the 64-bit FNV-1a hash of the case's output bytes, taken field by field
// in little-endian order (never a record with pointers as it lies in memory), so a
// 4-byte and an 8-byte pointer build hash the same bytes.
//
// Every case is compared exactly. Most go through exp, log, pow, sin, cos, tan or atan2
// somewhere (filter design, pose angles, saliency, recognisers); C libraries are free
// to round those differently in the last bit (x86-64 glibc picks FMA kernels where
// the processor has them, armhf glibc has none), so the table names, for each case,
// the functions it passes through: a difference in such a case may be a last-bit one
// of the C library rather than of our code, and is looked at before the digests are
// rewritten. The cases without any are integer, fixed-point and +, -, *, /, sqrt
// arithmetic only (-ffp-contract=off everywhere) and must agree bit for bit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "activity/service/dm_activity_analysis_async.h"
#include "audiofx/controller/kova_sw_effect.h"
#include "compactface/kface.h"
#include "corla2/corla.h"
#include "corla2/tec/corla_tec.h"
#include "digest/kdc_api.h"
#include "digest/kdp_api.h"
#include "digest/tests/video_fixture.h"
#include "kvmf/kvmf_api.h"
#include "livevideo/plane_scaler.h"
#include "livevideo/tests/recording.h"
#include "livevideo/yuv_to_rgba.h"
#include "photometa/glmt_meta.h"
#include "photometa/ybr_api.h"
#include "stillfile/msla_fs.h"
#include "stillfile/mslf_sound.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- hashing ------------------------------------------------------------------------

class Hash {
 public:
  // FNV-1a over raw bytes: each byte is XORed into the state before the state is multiplied by the
  // 64-bit FNV prime. Every typed adder below ends up here, so the digest depends on byte order as
  // well as on content.
  void Add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      h_ *= 0x100000001B3ull;
    }
  }
  void Add(const Bytes& b) { Add(b.data(), b.size()); }
  void Add(const std::string& s) { Add(s.data(), s.size()); }
  // Splits the value lowest byte first, whatever the host's byte order, so 0x01020304 is always
  // fed as 04 03 02 01.
  void U32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Add(b, 4);
  }
  // The low half goes in before the high half, which keeps the whole 64-bit value little-endian.
  void U64(uint64_t v) {
    U32(uint32_t(v));
    U32(uint32_t(v >> 32));
  }
  // Hashes the bit pattern rather than the numeric value. For example, 1.0f feeds 00 00 80 3F, and
  // 0.0f and -0.0f give different digests, so any last-bit change in a float result shows up.
  void F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    U32(u);
  }
  void F64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    U64(u);
  }
  uint64_t value() const { return h_; }

 private:
  // Starts from the FNV-1a 64-bit offset basis, so a Hash that is fed nothing reports this value.
  uint64_t h_ = 0xCBF29CE484222325ull;
};

// What one case gives: its hash, or why it could not run.
struct Outcome {
  uint64_t hash = 0;
  // A non-empty error marks a case that could not run. main counts such a case as a failure and
  // never prints its hash.
  std::string error;
};

Outcome Exact(const Hash& h) {
  Outcome o;
  o.hash = h.value();
  return o;
}
Outcome Failed(const std::string& why) {
  Outcome o;
  o.error = why;
  return o;
}

// A file that cannot be opened gives an empty vector, and the callers treat that as missing input.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the stream state after the write, so a file that cannot be created, or a short write,
// gives false.
bool WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return bool(out);
}

std::string Testdata(const std::string& name) { return std::string(TESTDATA_DIR) + "/" + name; }

// A scratch folder for the cases that write files, removed with its files at the end.
class Scratch {
 public:
  // Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp rewrites the trailing XXXXXX
  // in place, which is why it gets a writable, NUL-terminated copy.
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/xplat_XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    // If mkdtemp fails, dir_ stays empty and ok() reports false. Every case that uses Scratch
    // checks ok() before writing.
    if (mkdtemp(name.data()) != nullptr) dir_ = name.data();
  }
  // The files are removed first because rmdir only removes an empty directory. A name handed out
  // by Path but never created simply fails to be removed.
  ~Scratch() {
    for (const std::string& f : files_) std::remove(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Every path handed out is recorded, so files that a library writes under these names are also
  // removed.
  std::string Path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Pixels are stored row after row with no padding, so the stride equals w.
struct Grey {
  int w = 0, h = 0;
  Bytes px;
};

// A binary PGM (P5, maxval 255).
Grey ReadPgm(const std::string& path) {
  Grey g;
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> g.w >> g.h >> maxval;
  // The header is read as whitespace-separated tokens. This get() skips the single byte that ends
  // the header, so the binary pixels start right after it.
  f.get();
  // Anything other than an 8-bit P5 with positive sizes, and (below) any file shorter than w*h
  // bytes, yields an empty Grey. Callers test for failure by checking for an empty px.
  if (magic != "P5" || g.w <= 0 || g.h <= 0 || maxval != 255) return Grey();
  g.px.resize(size_t(g.w) * g.h);
  f.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
  if (!f) return Grey();
  return g;
}

// A fixed pseudo-random sequence (64-bit LCG, top bits).
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  // Advances the 64-bit state and returns its top 31 bits. The arithmetic is integer only, so a
  // given seed gives the same sequence on every build.
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
};

// ---- libvisagen (and the dictionaries libvisagen_jni embeds) --------------------------

Outcome CompactFaceDetect() {
  const Grey g = ReadPgm(Testdata("compactface/grace_hopper_256x300.pgm"));
  if (g.px.empty()) return Failed("no picture");
  Hash h;
  for (const char* name : {"frontal", "roll", "yaw", "pitch", "roll_yaw", "roll_yaw_pitch"}) {
    Bytes dict = ReadFile(std::string(PROJECT_SOURCE_ROOT) + "/bindings/visagen_jni/dictionaries/face_detect_" +
                          name + "_data.bin");
    if (dict.empty()) return Failed(std::string("no dictionary ") + name);
    kFaceDictionary* d = reinterpret_cast<kFaceDictionary*>(dict.data());
    // The working-memory size is queried once per dictionary because it depends on the dictionary
    // as well as on the picture size. A non-positive answer ends the case.
    const int need = kFaceDetectionGetWorkingMemorySize(g.w, g.h, g.w, d);
    if (need <= 0) return Failed(std::string("working memory of ") + name);
    Bytes work(size_t(need), 0);
    KFaceDetectionResult r[16];
    uint32_t count = 0;
    const uint32_t rc = kFaceDetection(g.px.data(), g.w, g.h, g.w, d, 1.0f, 0.841f, 0.0f, 2, 2, 0.0f, 0, r, 16,
                                       &count, work.data(), need);
    // The return code and the count are hashed ahead of the results, so a change in either one
    // alters the digest even when no face is found.
    h.U32(rc);
    h.U32(count);
    // The i < 16 bound keeps reads inside r even if count reports more results than the 16 slots
    // that were passed in.
    for (uint32_t i = 0; i < count && i < 16; ++i) {
      for (float f : {r[i].x, r[i].y, r[i].width, r[i].height, r[i].rollAngle, r[i].pitchAngle, r[i].yawAngle,
                      r[i].score})
        h.F32(f);
    }
    // The blob as relocated in place by its first use: 32-bit offsets, the same bytes
    // whatever the pointer size.
    h.Add(dict);
  }
  return Exact(h);
}

// ---- libcorla_tec ----------------------------------------------------------------------

void HashTree(Hash& h, const _CorlaCluster* node) {
  // A null subtree gets its own marker so that it cannot be confused with a node.
  if (node == nullptr) {
    h.U32(0xFFFFFFFEu);
    return;
  }
  h.U32(node->contentId);
  h.U32(node->numChildren);
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) HashTree(h, c);
  // Closes the node once its children have been walked. Together with numChildren, this marker
  // fixes where each subtree ends.
  h.U32(0xFFFFFFFDu);
}

Outcome TimeClustering() {
  Hash h;
  // Each mode gets a fresh engine, so the batch pass and the incremental pass share no state.
  for (uint32_t mode : {0u, 1u}) {  // batch, incremental
    CorlaHandle* e = CorlaTecCreate();
    if (e == nullptr || CorlaInitialize(e) != 0) return Failed("engine");
    CorlaTecParam* p = CorlaTecParamCreate();
    const _CorlaTecLayerParam layers[2] = {{3600, 4 * 3600, 2.0f, 0, 0}, {600, 1800, 1.5f, 8, 4}};
    CorlaTecParamSetLayerParams(p, 2, layers);
    CorlaTecParamSetClusteringMode(p, mode);
    CorlaTecParamSetLocalDataMode(p, 0);
    const int32_t prc = CorlaSetParam(e, p);
    CorlaTecParamDispose(&p);
    if (prc != 0) return Failed("parameters");
    // Three outings over two days, photos a few seconds to minutes apart.
    Lcg rng(20240611);
    uint32_t t = 1700000000u;
    for (uint32_t id = 0; id < 120; ++id) {
      // Ids 0, 40 and 80 open a new outing after a gap of 30000 to 49999 seconds. Within an
      // outing, ids divisible by 7 wait 5 to 1504 seconds and all other ids wait 5 to 204. For
      // example, id 14 takes the wide range and id 15 the narrow one.
      t += (id % 40 == 0) ? 30000 + rng.Next() % 20000 : 5 + rng.Next() % (id % 7 == 0 ? 1500 : 200);
      uint32_t time = t;
      _CorlaContent c{id, &time};
      if (CorlaInsertContent(e, &c, nullptr, nullptr) != 0) return Failed("insert");
      // In incremental mode the engine is also clustered after ids 29, 59, 89 and 119, and each of
      // those intermediate return codes is hashed.
      if (mode == 1 && id % 30 == 29) h.U32(uint32_t(CorlaDoClustering(e, nullptr, nullptr)));
    }
    h.U32(uint32_t(CorlaDoClustering(e, nullptr, nullptr)));
    HashTree(h, CorlaGetClusterData(e));
    // The serialised local data is hashed together with its size. When the size is zero nothing is
    // serialised, and the empty buffer adds no bytes.
    const uint32_t n = CorlaGetLocalDataSize(e);
    Bytes local(n);
    h.U32(n);
    if (n != 0) h.U32(uint32_t(CorlaSerializeLocalData(e, local.data(), n)));
    h.Add(local);
    // The local data read back by a fresh engine clusters to the same tree.
    CorlaHandle* f = CorlaTecCreate();
    CorlaInitialize(f);
    h.U32(uint32_t(CorlaParseLocalData(f, local.data(), n)));
    h.U32(uint32_t(CorlaDoClustering(f, nullptr, nullptr)));
    HashTree(h, CorlaGetClusterData(f));
    CorlaFinalize(f);
    CorlaTecDispose(&f);
    CorlaFinalize(e);
    CorlaTecDispose(&e);
  }
  return Exact(h);
}

// ---- libxqr ----------------------------------------------------------------------------

Outcome SoundPhoto() {
  // The photo is copied into a scratch folder because adding sound rewrites the file in place, and
  // the test data must not change.
  Scratch dir;
  if (!dir.ok()) return Failed("scratch folder");
  const std::string path = dir.Path("DSC_0001.JPG");
  if (!WriteFile(path, ReadFile(Testdata("stillfile/photo_free.jpg")))) return Failed("copy");
  Bytes sound = ReadFile(Testdata("stillfile/sound.wav"));
  Hash h;
  {
    // The block bounds the lifetime of file and rw, so both are gone before the file is read back
    // at the end.
    MSL::MSLA_Fs::GenFile file(path.c_str());
    Bytes work(0x20000, 0);
    MSL::MSLF_WDSoundRW rw;
    MSL::PubStillCom::BufferArea area{work.data(), MSL::UInt32(work.size())};
    rw.SetConfig(&file, area);
    MSL::PubStillCom::SPTagSrcInfo info;
    info.individualNum = 1;
    info.pair[0] = {true, 250};
    info.pair[1] = {true, 0};
    info.pair[2] = {false, 0};
    info.pair[3] = {true, 2};
    info.pair[4] = {true, 0};
    MSL::PubStillCom::SoundMetaArea meta;
    // meta refers to info by address and size, so info must outlive the AddSoundDataToStillFile
    // call below.
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    meta.spType = 0x4D503441;
    MSL::MSLA_Fs::MemFile src("MP4", sound.data(), sound.size());
    // Each result is hashed together with its return code: the add itself, whether the file now
    // reads as one with sound and how many, and the size of sound item 1.
    h.U32(uint32_t(rw.AddSoundDataToStillFile(meta, &src)));
    MSL::UInt32 count = 0;
    h.U32(rw.IsXqrFile(&count) ? 1 : 0);
    h.U32(count);
    MSL::UInt32 size = 0;
    h.U32(uint32_t(rw.GetSoundDataSize(1, &size)));
    h.U32(size);
  }
  // The whole rewritten JPEG is hashed, so the exact bytes the library writes are compared.
  h.Add(ReadFile(path));
  return Exact(h);
}

// ---- libtonemesh ---------------------------------------------------------------------

Outcome EffectChain(unsigned device, int rate, int hxvMode) {
  android::KovaSWEffect fx;
  Hash h;
  // Only the results of init, setConfig and process, plus the output samples, enter the hash. The
  // setters' results are not hashed.
  h.U32(uint32_t(fx.init()));
  kova_effect_config config{rate, 3, 1, int32_t(device), 0, 3};
  h.U32(uint32_t(fx.setConfig(&config)));
  fx.setUsbDirectStatus(false);
  int16_t bands[6] = {4, 2, 0, -2, 3, 6};
  fx.setParameters(PARAM_LMX_BAND_LEVEL, bands);
  uint16_t mode = uint16_t(hxvMode), on = 1;
  fx.setParameters(PARAM_HXV_CUR_MODE, &mode);
  Bytes coef = ReadFile(Testdata("audiofx/tremalo_bass48_p0_plain.bin"));
  // The coefficient file must be exactly 2064 bytes long, otherwise the case fails before any
  // audio is processed.
  if (coef.size() != 2064) return Failed("tremalo coefficients");
  fx.setParameters(PARAM_TRHP_ON, &on);
  fx.setParameters(PARAM_TRHP_COEF, coef.data());
  fx.setParameters(PARAM_EVK_ON, &on);
  fx.setParameters(PARAM_VANTRO_ON, &on);
  fx.setVolume(3000);
  // A stepped chord with noise and a loud burst, then near silence (the filters'
  // decaying tails): triangle waves from integer phase counters.
  const unsigned kFrames = 960;  // 20 ms at 48 kHz
  if (!fx.checkSupportedFrameCount(kFrames)) return Failed("block size");
  Lcg rng(7);
  uint32_t pa = 0, pb = 0;
  for (int block = 0; block < 16; ++block) {
    std::vector<int16_t> in(2 * kFrames), out(2 * kFrames);
    for (unsigned i = 0; i < kFrames; ++i) {
      // The integer phase accumulators wrap at 2^32. Adding 9000000 per frame gives one period
      // every 477 frames, near 100 Hz at 48 kHz. Adding 23000000 gives one period every 187
      // frames, near 257 Hz.
      pa += 9000000u;
      pb += 23000000u;
      // Maps the top 16 phase bits t to a triangle between -16384 and 16384: t - 16384 while t <
      // 32768, then 49152 - t. For example, t = 0 gives -16384 and t = 32768 gives 16384.
      auto tri = [](uint32_t p) { return int32_t(p >> 16) < 0x8000 ? int32_t(p >> 16) - 0x4000 : 0xC000 - int32_t(p >> 16); };
      // Blocks 0 to 7 carry the chord, with block 3 at double amplitude as the loud burst. Blocks
      // 8 to 15 hold only the noise.
      int32_t amp = block < 8 ? (block == 3 ? 2 : 1) : 0;
      // The noise runs from -256 to 255 and is drawn left then right from one generator. At double
      // amplitude the peak is 2*(5461+3276)+255 = 17729, which stays inside int16.
      int32_t l = amp * (tri(pa) / 3 + tri(pb) / 5) + int32_t(rng.Next() % 512) - 256;
      int32_t r = amp * (tri(pa) / 5 - tri(pb) / 3) + int32_t(rng.Next() % 512) - 256;
      in[2 * i] = int16_t(std::clamp(l, -32768, 32767));
      in[2 * i + 1] = int16_t(std::clamp(r, -32768, 32767));
    }
    // The buffers hold interleaved int16 stereo. Each int handed to process spans one left-right
    // pair, so kFrames counts frames, not samples.
    h.U32(uint32_t(fx.process(reinterpret_cast<const int*>(in.data()), reinterpret_cast<int*>(out.data()), kFrames,
                              false)));
    // out.size() counts int16 samples, so doubling it gives the byte count to hash.
    h.Add(out.data(), out.size() * 2);
  }
  return Exact(h);
}

// ---- libstridelore ---------------------------------------------------------------------

double FixedClock() { return 5000.0; }

struct Results {
  std::mutex mutex;
  std::vector<_DMResult> got;
  // Called for each result. The mutex guards got in case a result arrives on a thread other than
  // the one that reads got at the end.
  static void Callback(void* user, _DMResult& r) {
    Results* c = static_cast<Results*>(user);
    std::lock_guard<std::mutex> g(c->mutex);
    c->got.push_back(r);
  }
};

Outcome ActivityTrace(const std::string& name) {
  std::ifstream in(Testdata("activity/" + name + ".csv"));
  std::string line;
  std::getline(in, line);  // column names
  std::vector<_DMSensorEvent> events;
  double nextPressure = -1;
  while (std::getline(in, line)) {
    double v[8];
    const char* p = line.c_str();
    char* end = nullptr;
    // Each row holds eight comma-separated numbers. strtod stops at a comma, which is then
    // skipped. A short row leaves end where it was, so any missing field reads as zero.
    for (int k = 0; k < 8; ++k) {
      v[k] = std::strtod(p, &end);
      p = end + (*end == ',' ? 1 : 0);
    }
    const int64_t ns = std::llround(v[0] * 1e9);
    // Type-6 events are made every 0.1 s from the first row's time, each carrying column 7 of the
    // first row whose time reaches it. The step is a floating-point sum, so it drifts slightly,
    // but the drift is the same on every build.
    if (nextPressure < 0) nextPressure = v[0];
    while (nextPressure <= v[0]) {
      _DMSensorEvent e{};
      e.timestamp = std::llround(nextPressure * 1e9);
      e.type = 6;
      e.values[0] = float(v[7]);
      events.push_back(e);
      nextPressure += 0.1;
    }
    // Every row becomes a type-1 event from columns 1 to 3 and a type-4 event from columns 4 to 6,
    // both with the row's time. They are pushed after any type-6 events that are due by then.
    _DMSensorEvent a{}, g{};
    a.timestamp = g.timestamp = ns;
    a.type = 1;
    g.type = 4;
    for (int k = 0; k < 3; ++k) {
      a.values[k] = float(v[1 + k]);
      g.values[k] = float(v[4 + k]);
    }
    events.push_back(a);
    events.push_back(g);
  }
  if (events.size() < 100) return Failed("no trace");
  // The wall clock is pinned to 5000.0 for the whole run and released afterwards, so no result
  // depends on when the test runs.
  DMSetWallClockForTesting(FixedClock);
  Results results;
  {
    DMActivityAnalysisAsyncImpl fe;
    // results is declared outside the block and handed to fe by address for the callback, so it
    // outlives fe.
    if (fe.Initialize(Results::Callback, &results) != 0) return Failed("initialise");
    _DMParam param;
    for (int type : {0, 1}) {
      if (fe.SetConfig(_DMConfig{_DMRcgType(type), true, true, true, true, true}, true, param, false) != 0)
        return Failed("configure");
    }
    // The trace twice over, the second time shifted by its length: long enough for
    // the slower recognisers to report.
    const int64_t span = events.back().timestamp - events.front().timestamp + 20000000;
    // span is the trace's length plus 20 ms, so each round starts 20 ms after the previous one
    // ends. Each event is copied before its timestamp is shifted, which leaves events unchanged.
    for (int round = 0; round < 3; ++round) {
      for (_DMSensorEvent e : events) {
        e.timestamp += round * span;
        fe.PushSensor(e);
      }
    }
    fe.Finalize();
  }
  DMSetWallClockForTesting(nullptr);
  Hash h;
  std::lock_guard<std::mutex> g(results.mutex);
  h.U32(uint32_t(results.got.size()));
  for (const _DMResult& r : results.got) {
    h.U32(uint32_t(r.type));
    h.U32(uint32_t(r.activity));
    h.U64(uint64_t(r.steps));
    h.F32(r.freq);
    h.F64(r.timestamp);
  }
  return Exact(h);
}

// ---- libcastrill -----------------------------------------------------------------------

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Clears the creation and modification times (the wall clock at muxing) of every
// mvhd, tkhd and mdhd box, wherever one stands (a fragmented recording also writes
// them amid its media data).
void ClearTimes(Bytes& f) {
  // Every byte offset is tried as a box type. Starting at 4 leaves room for the size field in
  // front of it, and the bound keeps the version byte and up to 16 time bytes inside the buffer.
  for (size_t at = 4; at + 4 + 4 + 16 <= f.size(); ++at) {
    const char* t = reinterpret_cast<const char*>(&f[at]);
    if (std::memcmp(t, "mvhd", 4) != 0 && std::memcmp(t, "tkhd", 4) != 0 && std::memcmp(t, "mdhd", 4) != 0)
      continue;
    const uint32_t size = Be32(&f[at - 4]);
    const bool v1 = f[at + 4] == 1;
    // fields skips the type and the four-byte version-and-flags word. n covers both times: 16
    // bytes for version 1 (64-bit times) and 8 bytes for version 0.
    const size_t fields = at + 4 + 4, n = v1 ? 16 : 8;
    // A match is left alone if its size cannot hold the 8-byte header, the version word and both
    // times, or if it would run past the end of the file. Such a match is treated as chance bytes
    // in media data. For a version-0 box, size must be at least 20.
    if (size < 8 + 4 + n || size > f.size() - (at - 4)) continue;
    std::fill(f.begin() + long(fields), f.begin() + long(fields + n), 0);
  }
}

Outcome Mp4File(int fragmentMs, const char* video, const char* audio) {
  Scratch dir;
  if (!dir.ok()) return Failed("scratch folder");
  const std::string path = dir.Path("clip.mp4");
  livevideo_test::Recording r;
  r.video = video;
  r.audio = audio;
  r.fragmentMs = fragmentMs;
  // The callback gives the muxer a fixed title and location, so those bytes are the same on every
  // run.
  livevideo_test::Record(r, path, [](Mp4Muxer& m) {
    m.setTitle("xplat");
    m.setGeoLocation(35.6586, 139.7454);
  });
  Bytes f = ReadFile(path);
  if (f.size() < 1000) return Failed("no file");
  // The times are cleared before hashing because they hold this run's wall clock.
  ClearTimes(f);
  Hash h;
  h.Add(f);
  return Exact(h);
}

// Crops, scales and converts an NV21 and a YV12 camera frame with gradients, edges and
// noise into encoder layouts of several sizes.
bool HashFrames(Hash& h) {
  using namespace livevideo;
  constexpr int w = 320, hgt = 240;
  Lcg rng(99);
  // fourcc 0 selects the NV21 layout. The generator is not reseeded between the two layouts, so
  // the YV12 frame gets different noise.
  for (int fourcc : {0, kFourccYV12}) {
    CameraLayout cam;
    if (!cameraLayout(w, hgt, fourcc, &cam)) return false;
    Bytes frame(size_t(cam.bytes));
    for (auto& b : frame) b = uint8_t(rng.Next());
    // Luma is a diagonal ramp, plus 60 on alternate 16-pixel squares, wrapped to 8 bits. At x =
    // 20, y = 3 that gives 15 + 60 + 60 = 135. Chroma, and any row padding past yStride, keep the
    // noise filled in just above.
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x)
        frame[size_t(y) * size_t(cam.yStride) + size_t(x)] = uint8_t((x * 3 + y * 5 + ((x / 16 + y / 16) % 2) * 60) & 0xFF);
    for (int colorFormat : {19, 21}) {
      for (auto size : {std::pair<int, int>{176, 144}, {320, 180}, {100, 70}, {640, 480}}) {
        EncoderLayout enc;
        if (!encoderLayout(size.first, size.second, size.first, size.second, 0, colorFormat, &enc)) return false;
        // The output starts as 0xAA, so any byte the scaler leaves unwritten still hashes the same
        // on every build.
        Bytes out(size_t(enc.bytes), 0xAA);
        cropScaleFrame(frame.data(), w, hgt, fourcc, out.data(), size.first, size.second, size.first, size.second, 0,
                       colorFormat);
        h.Add(out);
      }
    }
    Bytes rgba(size_t(w) * hgt * 4);
    if (fourcc == 0) {
      convertNV21ToRGBA(frame.data(), frame.data() + cam.firstChroma, w, hgt, int(cam.yStride), int(cam.cStride),
                        rgba.data());
    } else {
      // YV12 stores its V plane before U, so secondChroma is passed as the U plane and firstChroma
      // as the V plane.
      convertI420ToRGBA(frame.data(), frame.data() + cam.secondChroma, frame.data() + cam.firstChroma, w, hgt,
                        int(cam.yStride), int(cam.cStride), rgba.data());
    }
    h.Add(rgba);
  }
  return true;
}

// With the portable rows, or the vector rows (NEON on ARM, through SIMDe on x86). Their
// scaling agrees, but the vector colour conversion has arithmetic of its own (quarter
// coefficients, saturating sums), so each set is a case of its own, equal across builds.
Outcome FrameConversion(bool vector) {
  Hash h;
  // The switch is process-wide. It is reset to false even when HashFrames fails, so later cases
  // use the portable rows.
  livevideo::scaleEnableNeon.store(vector);
  const bool ok = HashFrames(h);
  livevideo::scaleEnableNeon.store(false);
  return ok ? Exact(h) : Failed("frame layout");
}

// ---- libreelsmith: kvmf queries, the video digest, the photo picker -------------------

Outcome KvmfQueries(const char* file) {
  void* k = nullptr;
  Hash h;
  if (kvmfpCreateInstance(&k) != 0) return Failed("instance");
  // Return codes are hashed next to the values they report, so a call that fails still changes the
  // digest. Raw headers are hashed only when their call succeeds.
  h.U32(kvmfpOpenFromFile(k, Testdata(std::string("kvmf/") + file).c_str(), 0));
  uint16_t version = 0;
  h.U32(kvmfpGetVersion(k, &version));
  h.U32(version);
  uint32_t boxes = 0;
  h.U32(kvmfpGetBoxCount(k, &boxes));
  h.U32(boxes);
  tag_kvmfVideoInfoHeader vih{};
  if (kvmfpGetVideoInfoHeader(k, &vih) == 0) h.Add(&vih, sizeof(vih));
  // Every element box: the count first (12, too small), then the CLSIDs.
  uint32_t ids[64] = {};
  uint32_t n = 0;
  // The first call uses a null buffer to learn the count and the second fills ids. If n exceeds 64
  // the case ends, rather than hashing a truncated list.
  h.U32(kvmfpGetBoxCLSID(k, 0, 0, nullptr, &n));
  h.U32(n);
  if (n > 64) return Failed("too many boxes");
  h.U32(kvmfpGetBoxCLSID(k, 0, 0, ids, &n));
  {
    for (uint32_t b = 0; b < n && b < 64; ++b) {
      const uint32_t id = ids[b];
      uint32_t t = 0, elements = 0;
      h.U32(id);
      h.U32(kvmfpGetBoxType(k, id, &t));
      h.U32(t);
      h.U32(kvmfpGetNumOfElement(k, id, &elements));
      h.U32(elements);
      tag_kvmfBoxHeader bh{};
      if (kvmfpGetBoxHeader(k, id, &bh) == 0) h.Add(&bh, sizeof(bh));
      for (uint32_t e = 0; e < elements && e < 64; ++e) {
        tag_kvmfIntervalElement iv{};
        if (kvmfpGetInterval(k, id, e, &iv) == 0) h.Add(&iv, sizeof(iv));
        // The slot leaves 4096 bytes after the FaceRegion for data that follows it. size passes
        // that capacity to the call.
        Bytes slot(sizeof(FaceRegion) + 4096);
        uint32_t size = uint32_t(slot.size());
        tag_kvmfTimelineElementHeader eh{};
        if (kvmfpGetFace(k, id, e, &eh, reinterpret_cast<FaceRegion*>(slot.data()), &size) == 0) {
          FaceRegion r;
          // memcpy copies the region out because the byte buffer need not be aligned for
          // FaceRegion.
          std::memcpy(&r, slot.data(), sizeof(r));
          h.Add(&eh, sizeof(eh));
          for (int32_t v : {r.x, r.y, r.width, r.height}) h.U32(uint32_t(v));
          h.F32(r.rotation1);
          h.U32(r.partCount);
          h.U32(r.attributeCount);
          h.U32(r.featureSize);
        }
        uint8_t vec[4096] = {};
        if (kvmfpGetVector(k, id, e, &eh, vec, sizeof(vec)) == 0) {
          h.Add(&eh, sizeof(eh));
          // Only the first 64 bytes of the vector are hashed, together with the element header the
          // call fills in.
          h.Add(vec, 64);
        }
      }
      // Nearest and ranged queries at a few positions.
      for (uint32_t pos : {0u, 7u, 150u, 1000u}) {
        tag_kvmfIntervalElement iv{};
        h.U32(kvmfpGetNearestInterval(k, id, pos, &iv));
        h.Add(&iv, sizeof(iv));
        tag_kvmfImageElementHeader images[64] = {};
        // count goes in as the capacity of images and comes back as the number found. At most 64
        // entries are hashed, and only when the call succeeds.
        uint32_t count = 64;
        const uint32_t irc = kvmfpGetImageCountBetween(k, id, 0, pos, images, &count);
        h.U32(irc);
        h.U32(count);
        if (irc == 0) h.Add(images, sizeof(images[0]) * std::min(count, 64u));
      }
    }
  }
  kvmfpClose(k);
  kvmfpDestroyInstance(&k);
  return Exact(h);
}

digest_test::VideoSpec Clip(double seconds, uint8_t tone) {
  digest_test::VideoSpec s;
  s.SetSeconds(seconds);
  for (size_t k = 0; k < s.seconds.size(); ++k) {
    s.seconds[k].mainColor[0] = tone;
    s.seconds[k].palette = {{tone, 128, 128, 50}, {uint32_t(tone / 2), 120, 140, 30}};
    // The first half of the seconds also has a large face. Seconds 1, 5, 9 and so on each add a
    // small one.
    if (k < s.seconds.size() / 2) s.seconds[k].faces.push_back({400, 200, 200, 200});
    if (k % 4 == 1) s.seconds[k].faces.push_back({100, 300, 120, 120});
    s.seconds[k].landscape = float(k % 3) * 0.05f;
    // Motion blur steps by 7 modulo 50, starting from 20, so second 8 gives 20 + 56 % 50 = 26.
    s.seconds[k].motionBlur = uint8_t(20 + (k * 7) % 50);
  }
  // The bounds follow from the clip length: for 12 seconds, key 10 gets {4, 3} and key 5 gets {0,
  // 6}.
  s.intervals[10] = {{std::floor(seconds / 3), std::floor(seconds / 4)}};
  s.intervals[5] = {{0, std::floor(seconds / 2)}};
  s.intervals[1] = {{1, 1}};
  return s;
}

Outcome VideoDigest() {
  std::vector<Bytes> files;
  // Builds four clips of 12, 19, 26 and 33 seconds, with tones 60, 100, 140 and 180.
  for (int i = 0; i < 4; ++i) files.push_back(digest_test::MakeVideoKvmf(Clip(12 + 7 * i, uint8_t(60 + 40 * i))));
  kdcHandle h = nullptr;
  if (kdcCreateInstance(&h) != 0 || kdcInitialize(h) != 0) return Failed("creator");
  Hash d;
  d.U32(uint32_t(kdcSetConfig(h, KDC_CONFIG_RANDOM_SEED, 17)));
  d.U32(uint32_t(kdcSetConfig(h, KDC_CONFIG_TOTAL_DURATION, 20000)));
  // The clips are stamped one hour apart, and the fourth a further day later, so clip 3 gets
  // 1700000000 + 10800 + 86400.
  for (int i = 0; i < 4; ++i)
    d.U32(uint32_t(kdcAddVideoMetaFromMemory(h, files[size_t(i)].data(), uint32_t(files[size_t(i)].size()),
                                              ("clip" + std::to_string(i) + ".mp4").c_str(),
                                              1700000000u + 3600u * uint32_t(i) + (i == 3 ? 86400u : 0u))));
  kdcOutputXML out{};
  const int rc = kdcCreateDigest(h, &out);
  d.U32(uint32_t(rc));
  // The return code is always hashed, but the two XML texts are hashed only when the digest was
  // created.
  if (rc == 0) {
    d.Add(std::string(out.pStoryboardXML));
    d.Add(std::string(out.pDigestScoreXML));
  }
  kdcFinalize(h);
  kdcDestroyInstance(&h);
  return Exact(d);
}

// ---- libglimmet (and the picker of libreelsmith over its records) ----------------------

struct Photo {
  int w, h;
  Bytes rgb;
};

// The test portrait in colour (a warm face tone from the grey levels), and two made-up
// scenes: blocks and gradients.
std::vector<Photo> Photos() {
  std::vector<Photo> out;
  const Grey g = ReadPgm(Testdata("compactface/grace_hopper_256x300.pgm"));
  if (g.px.empty()) return out;
  Photo p{g.w, g.h, Bytes(size_t(g.w) * g.h * 3)};
  for (size_t i = 0; i < g.px.size(); ++i) {
    const int v = g.px[i];
    // A grey level v becomes red min(255, v + 20), green v and blue 3v/4, so v = 200 gives 220,
    // 200, 150.
    p.rgb[3 * i] = uint8_t(std::min(255, v + 20));
    p.rgb[3 * i + 1] = uint8_t(v);
    p.rgb[3 * i + 2] = uint8_t(v * 3 / 4);
  }
  out.push_back(p);
  for (int scene = 0; scene < 2; ++scene) {
    Photo s{320, 240, Bytes(320 * 240 * 3)};
    Lcg rng(uint64_t(scene) + 3);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        uint8_t* q = &s.rgb[(size_t(y) * s.w + x) * 3];
        // Blocks fall on the 40x30 cells where the cell sum plus the scene number is a multiple of
        // three, so the two scenes place them differently.
        const bool block = (x / 40 + y / 30 + scene) % 3 == 0;
        q[0] = uint8_t(block ? 200 - y / 2 : (x * (scene + 1)) & 0xFF);
        q[1] = uint8_t(block ? 60 + x / 4 : y);
        q[2] = uint8_t((block ? 40 : 128) + rng.Next() % 24);
      }
    out.push_back(s);
  }
  return out;
}

Outcome PhotoAnalysis(std::vector<Bytes>* blobs) {
  Scratch dir;
  if (!dir.ok()) return Failed("scratch folder");
  const std::string conf = dir.Path("ybr.conf");
  const std::string log = dir.Path("glimmet.log");
  {
    // Sends the library's log to a file in the scratch folder at error level. Scratch removes both
    // this file and the log at the end.
    std::ofstream c(conf);
    c << "{Glimmet}\n[Log]\nUsePrintf=\"false\"\nUseFile=\"true\"\nLogFile=\"" << log
      << "\"\nLevel.Glimmet=\"ERROR\"\n";
  }
  if (YbrInitializeGlimmet(conf.c_str()) != 0) return Failed("start");
  Hash h;
  for (Photo& p : Photos()) {
    _ybr_image_t image{p.rgb.data(), nullptr, p.w, p.h, 3 * p.w, 1};
    _ybr_photo_meta_t meta{0, nullptr};
    // The return code is hashed even when analysis fails. A photo that fails is then skipped.
    const int rc = YbrAnalyzePhoto(&image, -1, nullptr, &meta);
    h.U32(uint32_t(rc));
    if (rc != 0) continue;
    // The record read back, its wall-clock date cleared, and written again.
    _GlmtMeta m;
    std::memset(&m, 0, sizeof(m));
    h.U32(GlmtParseMeta(meta.nBufferSize, meta.pMeta, &m).status);
    // The date-time is zeroed before the record is re-serialised because it carries the wall
    // clock.
    std::memset(m.faceMeta.dateTime, 0, sizeof(m.faceMeta.dateTime));
    uint32_t size = 0;
    // The size is queried first and the buffer is sized to match. Both statuses enter the hash.
    h.U32(GlmtGetSerializedSize(&m, &size).status);
    Bytes blob(size);
    h.U32(GlmtSerializeMeta(&m, size, blob.data()).status);
    h.Add(blob);
    // When blobs is non-null, the re-serialised records are collected for the picker case.
    if (blobs != nullptr) blobs->push_back(blob);
    _ybr_calib_param_t param{4, 1.0f, 10.0f};
    _ybr_frame_rect_t crop{};
    h.U32(uint32_t(YbrSearchFraming(&meta, &param, &crop)));
    for (float f : {crop.x, crop.y, crop.width, crop.height}) h.F32(f);
    GlmtDisposeMeta(&m);
    YbrDisposePhotoMeta(&meta);
  }
  YbrFinalizeGlimmet();
  return Exact(h);
}

Outcome PhotoPicker() {
  std::vector<Bytes> blobs;
  // Runs the analysis again to get its records. Its hash is discarded, but an error is passed on
  // unchanged.
  const Outcome analysed = PhotoAnalysis(&blobs);
  if (!analysed.error.empty()) return analysed;
  if (blobs.empty()) return Failed("no records");
  kdpHandle k = nullptr;
  if (kdpCreateInstance(&k) != 0 || kdpInitialize(k) != 0) return Failed("picker");
  Hash h;
  h.U32(uint32_t(kdpSetConfig(k, KDC_CONFIG_RANDOM_SEED, 5)));
  // Thirty photos of two days, each one of the analysed records.
  for (uint32_t i = 0; i < 30; ++i) {
    // The records are reused in turn, so with three records, photo 4 uses record 1.
    const Bytes& b = blobs[i % blobs.size()];
    const std::string id = "content://photo/" + std::to_string(i);
    // Photos are 500 s apart, and the second fifteen are a day later. The last argument is (i*37)
    // % 1001, so photo 28 gets 35.
    h.U32(uint32_t(kdpAddPhotoMeta(k, b.data(), uint32_t(b.size()), id.c_str(),
                                   1700000000u + i * 500u + (i >= 15 ? 86400u : 0u), 320, 240,
                                   uint16_t((i * 37) % 1001))));
  }
  kdpPickupInfo info{};
  // Asks for eight photos. Both output lists are hashed by content id, and the scores by bit
  // pattern.
  const int rc = kdpPickupPhoto(k, 8, &info);
  h.U32(uint32_t(rc));
  if (rc == 0) {
    for (uint32_t i = 0; i < info.outputPhotoIDListLength; ++i) h.Add(std::string(info.outputPhotoIDList[i].contentID));
    for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i) {
      h.Add(std::string(info.outputDigestScoreList[i].contentID));
      h.F32(info.outputDigestScoreList[i].score);
    }
  }
  kdpFinalize(k);
  kdpDestroyInstance(&k);
  return Exact(h);
}

// ---- the case table ---------------------------------------------------------------------

struct Case {
  const char* name;
  const char* libm;  // functions of the C library on its path whose last bit may vary
  // run is a std::function so that table entries can bind arguments through lambdas.
  std::function<Outcome()> run;
};

const std::vector<Case>& Cases() {
  // Built once, on first use. This order sets the order of the printed lines and of the written
  // file.
  static const std::vector<Case> cases = {
      {"visagen.detect_six_dictionaries", "atan2f, sinf, cosf (pose angles)", CompactFaceDetect},
      {"corla_tec.cluster_and_local_data", "", TimeClustering},
      {"xqr.add_sound_to_photo", "", SoundPhoto},
      {"tonemesh.headphone_chain_48k", "log, pow, tanf, sincos (filter design)", [] { return EffectChain(0x8, 48000, 2); }},
      {"tonemesh.speaker_chain_48k", "log, pow, tanf, sincos (filter design)", [] { return EffectChain(0x2, 48000, 0); }},
      {"stridelore.walk_trace", "exp, cos, sincos, sincosf (recognisers)", [] { return ActivityTrace("walk_hand_50hz"); }},
      {"stridelore.lift_trace", "exp, cos, sincos, sincosf (recognisers)", [] { return ActivityTrace("lift_hand_50hz"); }},
      {"castrill.mp4_plain", "", [] { return Mp4File(0, "video_baseline.h264", "audio_44100_2.aac"); }},
      {"castrill.mp4_fragmented", "", [] { return Mp4File(1000, "video_main.h264", "audio_48000_1.aac"); }},
      {"castrill.crop_scale_convert", "", [] { return FrameConversion(false); }},
      {"castrill.crop_scale_convert_vector", "", [] { return FrameConversion(true); }},
      {"reelsmith.kvmf_queries", "", [] { return KvmfQueries("sample.kvmf"); }},
      {"reelsmith.kvmf_queries_indexed", "", [] { return KvmfQueries("sample_v11_indexed.kvmf"); }},
      {"reelsmith.video_digest", "logf, pow (digest scores)", VideoDigest},
      {"reelsmith.photo_picker", "exp, log, pow, atan2, sin, cos, tan (the analysed records, scores)", PhotoPicker},
      {"glimmet.analyse_photos", "exp, log, pow, atan2, sin, cos, tan, cbrt (faces, saliency, colour)", [] { return PhotoAnalysis(nullptr); }},
  };
  return cases;
}

std::string Format(const Outcome& o) {
  char buf[32];
  // Sixteen zero-padded lowercase hex digits, the same form that --check compares as text.
  std::snprintf(buf, sizeof(buf), "%016" PRIx64, o.hash);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, path;
  std::vector<std::string> only;
  // --write and --check take exactly one file. Any other arguments are case names, and naming none
  // runs every case.
  if (argc > 1 && (std::string(argv[1]) == "--write" || std::string(argv[1]) == "--check")) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s [--write FILE | --check FILE | CASE...]\n", argv[0]);
      return 2;
    }
    mode = argv[1];
    path = argv[2];
  } else {
    only.assign(argv + 1, argv + argc);
  }
  std::map<std::string, std::string> expected;
  if (mode == "--check") {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
      // Blank lines and lines starting with # are skipped. Each other line splits at its first
      // space into name and digest, and a later duplicate replaces an earlier one.
      if (line.empty() || line[0] == '#') continue;
      const size_t space = line.find(' ');
      if (space != std::string::npos) expected[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  std::string text =
      "# Digests of the fixed end-to-end cases of tools/xplat/xplat_digest.cc, written by\n"
      "# tools/xplat/update_digests.sh from an x86-64 release build; every build checks them.\n";
  int failures = 0;
  for (const Case& c : Cases()) {
    // A name that matches no case selects nothing, so nothing runs and the exit status is 0.
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    const Outcome o = c.run();
    if (!o.error.empty()) {
      // A case that could not run counts as a failure in every mode.
      std::printf("%-40s FAILED: %s\n", c.name, o.error.c_str());
      ++failures;
      continue;
    }
    const std::string got = Format(o);
    text += std::string(c.name) + " " + got + "\n";
    if (mode == "--check") {
      auto it = expected.find(c.name);
      // A case missing from the file counts as a failure, just like one whose digest differs.
      const bool ok = it != expected.end() && it->second == got;
      std::printf("%-40s %s %s\n", c.name, got.c_str(),
                  ok ? "ok" : (it == expected.end() ? "MISSING" : ("DIFFERS, expected " + it->second).c_str()));
      if (!ok && *c.libm != 0) std::printf("%-40s passes through %s\n", "", c.libm);
      if (!ok) ++failures;
    } else if (mode.empty()) {
      std::printf("%s %s\n", c.name, got.c_str());
    }
  }
  if (mode == "--write") {
    // Any failure stops --write before the file is opened, so an existing digest file is never
    // overwritten by one that lacks some cases.
    if (failures != 0) return 1;
    std::ofstream out(path);
    out << text;
    if (!out) return 2;
  }
  if (mode == "--check" && failures != 0)
    std::printf("%d case(s) differ; after a deliberate change of output, rerun tools/xplat/update_digests.sh\n",
                failures);
  // Exits 0 only when every selected case ran and, under --check, matched, and 1 otherwise. Usage
  // and file errors return 2 earlier.
  return failures == 0 ? 0 : 1;
}
