// Every field of the boxes the muxer writes, read back from its files and compared
// with the boxes built here field by field from the MP4 layout (ISO/IEC 14496-12,
// -14 and -15): the movie and track headers, the sample tables of a small recording
// with both tracks, the edit list of a track that starts late, and the fragment boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "livevideo/mp4_muxer.h"
#include "livevideo/tests/test_streams.h"
#include "platform/log_capture.h"

namespace {

using livevideo_test::Be32;
using livevideo_test::Bytes;
using livevideo_test::ReadFile;
using livevideo_test::TempDir;

// A box written field by field.
class Box {
 public:
  explicit Box(const char* type) { tag(type); }
  Box& u8(uint32_t v) { return put(v, 1); }
  Box& u16(uint32_t v) { return put(v, 2); }
  Box& u24(uint32_t v) { return put(v, 3); }
  Box& u32(uint32_t v) { return put(v, 4); }
  Box& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  Box& tag(const char* t) {
    bytes_.insert(bytes_.end(), t, t + 4);
    return *this;
  }
  Box& zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Box& raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Box& text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Box& child(const Box& b) { return raw(b.bytes()); }
  // Size field and the rest.
  Bytes bytes() const {
    Bytes out;
    const size_t n = bytes_.size() + 4;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }

 private:
  Box& put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

// Transformation matrix of a rotation by q quarter turns clockwise.
Box& Matrix(Box& b, int q) {
  static const int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
  const uint32_t c = static_cast<uint32_t>(kCos[q] * 0x10000), s = static_cast<uint32_t>(kSin[q] * 0x10000);
  return b.u32(c).u32(s).u32(0).u32(static_cast<uint32_t>(-static_cast<int32_t>(s))).u32(c).u32(0).u32(0).u32(0).u32(
      0x40000000);
}

// Bytes of the box reached through `path` ("moov", "trak#1", "mdia", ...; "#n" picks the
// n-th box of that type among its siblings), or nothing.
Bytes Find(const Bytes& f, const std::vector<std::string>& path, size_t begin = 0, size_t end = SIZE_MAX,
           size_t depth = 0) {
  if (end == SIZE_MAX) end = f.size();
  std::string want = path[depth];
  int index = 0;
  if (size_t hash = want.find('#'); hash != std::string::npos) {
    index = std::stoi(want.substr(hash + 1));
    want = want.substr(0, hash);
  }
  // Payload bytes before the first child of the sample entries and tables that hold boxes.
  auto skip = [](const std::string& type) -> size_t {
    if (type == "stsd" || type == "dref") return 8;
    if (type == "avc1") return 78;
    if (type == "mp4a") return 28;
    return 0;
  };
  size_t p = begin;
  while (p + 8 <= end) {
    size_t size = Be32(&f[p]);
    if (size < 8 || p + size > end) break;
    std::string type(reinterpret_cast<const char*>(&f[p + 4]), 4);
    if (type == want && index-- == 0) {
      if (depth + 1 == path.size()) return Bytes(f.begin() + p, f.begin() + p + size);
      return Find(f, path, p + 8 + skip(type), p + size, depth + 1);
    }
    p += size;
  }
  return {};
}

std::vector<std::string> Path(std::initializer_list<const char*> parts) {
  return std::vector<std::string>(parts.begin(), parts.end());
}

const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10, 0x20};       // stored as 10 bytes
const Bytes kSlice = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03, 0x04, 0x05};     // 10 bytes
const Bytes kShortSlice = {0, 0, 1, 0x41, 0x9a, 0x02};                      // 4 + 3 = 7
const Bytes kAac = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};

class Mp4Boxes : public ::testing::Test {
 protected:
  static void Video(Mp4Muxer& m, const Bytes& b, int64_t t) { m.writeVideoPacket(b.data(), static_cast<int>(b.size()), t); }
  static void Audio(Mp4Muxer& m, int64_t t) { m.writeAudioPacket(kAac.data(), static_cast<int>(kAac.size()), t); }
  TempDir dir;
  platform::LogCapture log;
};

// Video 64 x 48 turned 90 degrees and stereo audio at 44.1 kHz, written
// V0 V1 A0 A1 A2 V2 V3 A3 (V0 and V3 key frames): the samples lie at 40, 50 | 60, 66,
// 72 | 78, 88 | 98 after ftyp (24), free (8) and the mdat header (8).
TEST_F(Mp4Boxes, PlainRecordingHeadersAndSampleTables) {
  const std::string path = dir.Path("plain.mp4");
  uint32_t ct = 0;
  {
    Mp4Muxer m;
    ct = m.creationTime;
    m.addVideoTrack(64, 48, 90);
    m.addAudioTrack(44100, 2);
    m.setGeoLocation(12.5, -45.25);
    m.setTitle("Walk");
    m.setCreator("cast");
    ASSERT_TRUE(m.start(path.c_str()));
    const Bytes config = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0b, 0xda, 0, 0, 1, 0x68, 0xce, 0x0f};
    m.setVideoExtradata(config.data(), static_cast<int>(config.size()));
    const Bytes aacConfig = {0x12, 0x10};
    m.setAudioExtradata(aacConfig.data(), 2);
    Video(m, kIdr, 0);
    Video(m, kSlice, 33);
    Audio(m, 0);
    Audio(m, 23);
    Audio(m, 46);
    Video(m, kSlice, 66);
    Video(m, kIdr, 105);  // 39 ms after the last frame: more than 4 ms off the spacing
    Audio(m, 69);
  }
  // Creation time: seconds since 1904-01-01, 2082844800 more than the Unix time.
  EXPECT_LE(std::llabs(static_cast<int64_t>(ct) - (static_cast<int64_t>(std::time(nullptr)) + 2082844800)), 600);
  const Bytes f = ReadFile(path);
  EXPECT_EQ(Find(f, Path({"ftyp"})), Box("ftyp").tag("isom").u32(0).tag("isom").tag("3gp4").bytes());
  EXPECT_EQ(Find(f, Path({"free"})), Box("free").bytes());
  EXPECT_EQ(Be32(&f[32]), 8u + 64u) << "mdat size";

  Box mvhd("mvhd");
  mvhd.u32(0).u32(ct).u32(ct).u32(1000).u32(138).u32(0x00010000).u16(0x0100).zeros(10);
  Matrix(mvhd, 0).zeros(24).u32(3);
  EXPECT_EQ(Find(f, Path({"moov", "mvhd"})), mvhd.bytes());

  const std::string location = "+12.5000-045.2500/";
  Box udta("udta");
  udta.child(Box("\xA9xyz").u16(18).u16(0x15C7).text(location))
      .child(Box("\xA9nam").u16(4).u16(0x15C7).text("Walk"))
      .child(Box("\xA9too").u16(4).u16(0x15C7).text("cast"));
  EXPECT_EQ(Find(f, Path({"moov", "udta"})), udta.bytes());

  // Video track.
  EXPECT_TRUE(Find(f, Path({"moov", "trak", "edts"})).empty()) << "both tracks start at 0";
  Box tkhd("tkhd");
  tkhd.u32(7).u32(ct).u32(ct).u32(1).u32(0).u32(138).zeros(8).u16(0).u16(0).u16(0).u16(0);
  Matrix(tkhd, 1).u32(64u << 16).u32(48u << 16);
  EXPECT_EQ(Find(f, Path({"moov", "trak", "tkhd"})), tkhd.bytes());
  EXPECT_EQ(Find(f, Path({"moov", "trak", "mdia", "mdhd"})),
            Box("mdhd").u32(0).u32(ct).u32(ct).u32(1000).u32(138).u16(0).u16(0).bytes());
  EXPECT_EQ(Find(f, Path({"moov", "trak", "mdia", "hdlr"})),
            Box("hdlr").u32(0).u32(0).tag("vide").zeros(12).text("VideoHandler").u8(0).bytes());
  EXPECT_EQ(Find(f, Path({"moov", "trak", "mdia", "minf", "vmhd"})), Box("vmhd").u32(1).zeros(8).bytes());
  EXPECT_EQ(Find(f, Path({"moov", "trak", "mdia", "minf", "dinf"})),
            Box("dinf").child(Box("dref").u32(0).u32(1).child(Box("url ").u32(1))).bytes());
  const std::vector<std::string> stbl = Path({"moov", "trak", "mdia", "minf", "stbl"});
  auto in = [](std::vector<std::string> p, std::initializer_list<const char*> more) {
    p.insert(p.end(), more.begin(), more.end());
    return p;
  };
  const Bytes avcC = {1, 0x42, 0xc0, 0x0b, 0xFF, 0xE1, 0, 5, 0x67, 0x42, 0xc0, 0x0b, 0xda, 1, 0, 3, 0x68, 0xce, 0x0f};
  Box avc1("avc1");
  avc1.zeros(6).u16(1).zeros(16).u16(64).u16(48).u32(0x00480000).u32(0x00480000).u32(0).u16(1).zeros(32)
      .u16(0x0018).u16(0xFFFF).child(Box("avcC").raw(avcC));
  EXPECT_EQ(Find(f, in(stbl, {"stsd"})), Box("stsd").u32(0).u32(1).child(avc1).bytes());
  EXPECT_EQ(Find(f, in(stbl, {"stts"})), Box("stts").u32(0).u32(3).u32(2).u32(33).u32(1).u32(39).u32(1).u32(33).bytes());
  EXPECT_EQ(Find(f, in(stbl, {"stss"})), Box("stss").u32(0).u32(2).u32(1).u32(4).bytes());
  EXPECT_EQ(Find(f, in(stbl, {"stsz"})), Box("stsz").u32(0).u32(0).u32(4).u32(10).u32(10).u32(10).u32(10).bytes());
  EXPECT_EQ(Find(f, in(stbl, {"stsc"})), Box("stsc").u32(0).u32(1).u32(1).u32(2).u32(1).bytes());
  EXPECT_EQ(Find(f, in(stbl, {"stco"})), Box("stco").u32(0).u32(2).u32(40).u32(78).bytes());

  // Audio track.
  Box audioTkhd("tkhd");
  audioTkhd.u32(7).u32(ct).u32(ct).u32(2).u32(0).u32(92).zeros(8).u16(0).u16(0).u16(0x0100).u16(0);
  Matrix(audioTkhd, 0).u32(0).u32(0);
  EXPECT_EQ(Find(f, Path({"moov", "trak#1", "tkhd"})), audioTkhd.bytes());
  EXPECT_EQ(Find(f, Path({"moov", "trak#1", "mdia", "hdlr"})),
            Box("hdlr").u32(0).u32(0).tag("soun").zeros(12).text("SoundHandler").u8(0).bytes());
  EXPECT_EQ(Find(f, Path({"moov", "trak#1", "mdia", "minf", "smhd"})), Box("smhd").u32(0).zeros(4).bytes());
  EXPECT_TRUE(Find(f, Path({"moov", "trak#1", "mdia", "minf", "vmhd"})).empty());
  std::vector<std::string> audioStbl = stbl;
  audioStbl[1] = "trak#1";
  Box esds("esds");
  esds.u32(0).u8(0x03).u8(2 + 23).u16(2).u8(0).u8(0x04).u8(2 + 15).u8(0x40).u8(0x15).u24(768).u32(96000).u32(96000)
      .u8(0x05).u8(2).u8(0x12).u8(0x10).u8(0x06).u8(1).u8(2);
  Box mp4a("mp4a");
  mp4a.zeros(6).u16(1).zeros(8).u16(2).u16(16).u16(0).u16(0).u32(44100u << 16).child(esds);
  EXPECT_EQ(Find(f, in(audioStbl, {"stsd"})), Box("stsd").u32(0).u32(1).child(mp4a).bytes());
  EXPECT_EQ(Find(f, in(audioStbl, {"stts"})), Box("stts").u32(0).u32(1).u32(4).u32(23).bytes());
  EXPECT_TRUE(Find(f, in(audioStbl, {"stss"})).empty());
  EXPECT_EQ(Find(f, in(audioStbl, {"stsz"})), Box("stsz").u32(0).u32(0).u32(4).u32(6).u32(6).u32(6).u32(6).bytes());
  EXPECT_EQ(Find(f, in(audioStbl, {"stsc"})),
            Box("stsc").u32(0).u32(2).u32(1).u32(3).u32(1).u32(2).u32(1).u32(1).bytes());
  EXPECT_EQ(Find(f, in(audioStbl, {"stco"})), Box("stco").u32(0).u32(2).u32(60).u32(98).bytes());
}

// The rotation's quarter turns are its truncated ninetieths, taken modulo 4.
TEST_F(Mp4Boxes, RotationMatrices) {
  const struct {
    int rotation, quarterTurns;
  } rows[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}, {89, 0}, {-180, 2}};
  for (const auto& r : rows) {
    const std::string path = dir.Path("r.mp4");
    uint32_t ct = 0;
    {
      Mp4Muxer m;
      ct = m.creationTime;
      m.addVideoTrack(320, 240, r.rotation);
      ASSERT_TRUE(m.start(path.c_str()));
    }
    Box tkhd("tkhd");
    tkhd.u32(7).u32(ct).u32(ct).u32(1).u32(0).u32(0).zeros(8).u16(0).u16(0).u16(0).u16(0);
    Matrix(tkhd, r.quarterTurns).u32(320u << 16).u32(240u << 16);
    EXPECT_EQ(Find(ReadFile(path), Path({"moov", "trak", "tkhd"})), tkhd.bytes()) << r.rotation;
  }
}

// The user data: each item only when it is set, in the order location, title, creator;
// no udta without any. A text is cut to the 65535 bytes its length field counts.
TEST_F(Mp4Boxes, UserDataItems) {
  const std::string longText(65536, 'x');
  const struct {
    bool location;
    const char* title;
    const char* creator;
  } rows[] = {{false, nullptr, nullptr}, {false, "T", nullptr}, {false, nullptr, "C"}, {true, nullptr, nullptr},
              {false, longText.c_str(), nullptr}};
  for (const auto& r : rows) {
    const std::string path = dir.Path("udta.mp4");
    {
      Mp4Muxer m;
      if (r.location) m.setGeoLocation(-1.5, 179.25);
      if (r.title) m.setTitle(r.title);
      if (r.creator) m.setCreator(r.creator);
      ASSERT_TRUE(m.start(path.c_str()));
    }
    Box udta("udta");
    if (r.location) udta.child(Box("\xA9xyz").u16(18).u16(0x15C7).text("-01.5000+179.2500/"));
    if (r.title) {
      const std::string t = std::string(r.title).substr(0, 65535);
      udta.child(Box("\xA9nam").u16(static_cast<uint32_t>(t.size())).u16(0x15C7).text(t));
    }
    if (r.creator) udta.child(Box("\xA9too").u16(1).u16(0x15C7).text(r.creator));
    const Bytes found = Find(ReadFile(path), Path({"moov", "udta"}));
    if (!r.location && !r.title && !r.creator) {
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_EQ(found, udta.bytes()) << r.location << (r.title ? " title" : "") << (r.creator ? " creator" : "");
    }
  }
}

// The sample entry of the audio track: its channel count, 16-bit samples, and the rate in
// the high half of a 16.16 field (rates above 65535 Hz held at 65535).
TEST_F(Mp4Boxes, AudioSampleEntryFields) {
  const struct {
    int rate, channels;
    uint32_t field;
  } rows[] = {{44100, 1, 44100u << 16}, {65535, 2, 65535u << 16}, {65536, 6, 65535u << 16}, {96000, 2, 65535u << 16}};
  for (const auto& r : rows) {
    const std::string path = dir.Path("a.mp4");
    {
      Mp4Muxer m;
      m.addAudioTrack(r.rate, r.channels);
      ASSERT_TRUE(m.start(path.c_str()));
    }
    const Bytes stsd = Find(ReadFile(path), Path({"moov", "trak", "mdia", "minf", "stbl", "stsd"}));
    ASSERT_GE(stsd.size(), 16u + 36u) << r.rate;
    const uint8_t* mp4a = &stsd[16];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mp4a + 4), 4), "mp4a");
    EXPECT_EQ((mp4a[24] << 8) | mp4a[25], r.channels) << r.rate;
    EXPECT_EQ((mp4a[26] << 8) | mp4a[27], 16);
    EXPECT_EQ(Be32(mp4a + 32), r.field) << r.rate;
  }
}

// Audio whose first packet comes more than 3 s of frames after the first video frame is
// not padded with silence (at 44.1 kHz a frame lasts 23 ms: 130 frames fill at most
// 2990 ms); its track then begins with an empty edit of the difference.
TEST_F(Mp4Boxes, LateAudioIsPaddedUpToTheSilenceCapAndAfterItGetsAnEmptyEdit) {
  for (int64_t frames : {130, 131}) {
    SCOPED_TRACE(frames);
    const std::string path = dir.Path("late.mp4");
    const int64_t start = frames * 23;
    uint32_t audioDuration = 0;
    {
      Mp4Muxer m;
      m.addVideoTrack(64, 48, 0);
      m.addAudioTrack(44100, 1);
      ASSERT_TRUE(m.start(path.c_str()));
      Video(m, kIdr, 1000);
      Audio(m, 1000 + start);
      const Mp4Track* a = m.audioTrackForTest();
      ASSERT_EQ(a->samples.size(), frames == 130 ? 131u : 1u);
      EXPECT_EQ(a->samples[0].timestamp, frames == 130 ? 1000 : 1000 + start);
      EXPECT_EQ(m.videoTrackForTest()->samples[0].timestamp, 1000);
      audioDuration = static_cast<uint32_t>(a->samples.back().timestamp + 23 - a->samples[0].timestamp);
    }
    const Bytes f = ReadFile(path);
    if (frames == 130) {  // the one-channel silent frame, where the first audio sample lies
      const Bytes stco = Find(f, Path({"moov", "trak#1", "mdia", "minf", "stbl", "stco"}));
      ASSERT_GE(stco.size(), 20u);
      const uint32_t at = Be32(&stco[16]);
      EXPECT_EQ(Bytes(f.begin() + at, f.begin() + at + 6), (Bytes{0x01, 0x40, 0x22, 0x80, 0xA3, 0x07}));
    }
    EXPECT_TRUE(Find(f, Path({"moov", "trak", "edts"})).empty());
    const Bytes edts = Find(f, Path({"moov", "trak#1", "edts"}));
    if (frames == 130) {
      EXPECT_TRUE(edts.empty());
    } else {
      Box elst("elst");
      elst.u32(0).u32(2).u32(static_cast<uint32_t>(start)).u32(0xFFFFFFFFu).u16(1).u16(0);
      elst.u32(audioDuration).u32(0).u16(1).u16(0);
      EXPECT_EQ(edts, Box("edts").child(elst).bytes());
    }
  }
}

// The two-channel silent frame, put in front of audio that starts one frame late.
TEST_F(Mp4Boxes, StereoSilence) {
  const std::string path = dir.Path("stereo.mp4");
  {
    Mp4Muxer m;
    m.addVideoTrack(64, 48, 0);
    m.addAudioTrack(48000, 2);
    ASSERT_TRUE(m.start(path.c_str()));
    Video(m, kIdr, 0);
    Audio(m, 21);
  }
  const Bytes f = ReadFile(path);
  // Samples: the video frame at 40, the silent frame at 50, the real frame after it.
  EXPECT_EQ(Bytes(f.begin() + 50, f.begin() + 58), (Bytes{0x21, 0x11, 0x45, 0x00, 0x14, 0x50, 0x01, 0x47}));
  EXPECT_EQ(Bytes(f.begin() + 58, f.begin() + 64), kAac);
}

// Video only, cut when a fragment spans more than 99 ms: frames 33 ms apart (a fragment
// of three spans exactly 99 ms and is not cut yet), key frames 0, 4 and 9, a shorter
// frame 10; frames 3 and 7 last 41 ms, which the next cut patches in.
TEST_F(Mp4Boxes, FragmentBoxes) {
  const std::string path = dir.Path("frag.mp4");
  Bytes atFourthCut;
  {
    Mp4Muxer m;
    m.addVideoTrack(64, 48, 0);
    m.setFragmentDuration(99);
    ASSERT_TRUE(m.start(path.c_str()));
    const struct {
      const Bytes* unit;
      int64_t t;
    } frames[] = {{&kIdr, 0},     {&kSlice, 33},  {&kSlice, 66},       {&kSlice, 99},
                  {&kIdr, 140},   {&kSlice, 173}, {&kSlice, 206},      {&kSlice, 239},
                  {&kSlice, 280}, {&kIdr, 313},   {&kShortSlice, 346}, {&kSlice, 379},
                  {&kSlice, 412}, {&kSlice, 445}, {&kSlice, 478},      {&kSlice, 511}};
    for (size_t i = 0; i < 16; ++i) {
      Video(m, *frames[i].unit, frames[i].t);
      EXPECT_EQ(m.videoTrackForTest()->fragmentStart, (i + 1) / 4 * 4) << i;
    }
    atFourthCut = ReadFile(path);
  }
  const Bytes& f = atFourthCut;
  // Each cut flushes the file up to its moov or moof (the next free and mdat header
  // may still wait in the stream's buffer).
  const std::vector<livevideo_test::TopBox> top = livevideo_test::TopLevelBoxes(f);
  ASSERT_GE(top.size(), 13u);
  EXPECT_EQ(livevideo_test::BoxTypes({top.begin(), top.begin() + 13}),
            (std::vector<std::string>{"ftyp", "free", "mdat", "moov", "free", "mdat", "moof", "free", "mdat", "moof",
                                      "free", "mdat", "moof"}));
  EXPECT_EQ(top[2].size, 8u + 40u);
  auto box = [&f](const livevideo_test::TopBox& b) { return Bytes(f.begin() + b.offset, f.begin() + b.offset + b.size); };

  // The first fragment's moov: the last sample in an entry of its own, patched with 41.
  const std::vector<std::string> stts = Path({"moov", "trak", "mdia", "minf", "stbl", "stts"});
  EXPECT_EQ(Find(f, stts), Box("stts").u32(0).u32(2).u32(3).u32(33).u32(1).u32(41).bytes());
  EXPECT_EQ(Find(f, Path({"moov", "mvex"})),
            Box("mvex").child(Box("trex").u32(0).u32(1).u32(1).u32(0).u32(0).u32(0)).bytes());

  // moof 1, after the mdat holding frames 4..7: a key frame first and equal sizes, so one
  // first-sample flag word (a sync sample) and durations only. Its last duration was
  // patched with 41 at the next cut.
  const uint64_t mdat2 = top[5].offset, mdat3 = top[8].offset, mdat4 = top[11].offset;
  Box trun1("trun");
  trun1.u32(0x000105).u32(4).u32(8).u32(0x02000000).u32(33).u32(33).u32(33).u32(41);
  EXPECT_EQ(box(top[6]), Box("moof")
                             .child(Box("mfhd").u32(0).u32(1))
                             .child(Box("traf")
                                        .child(Box("tfhd").u32(0x000039).u32(1).u64(mdat2).u32(33).u32(10).u32(0x01010000))
                                        .child(trun1))
                             .bytes());

  // moof 2: frames 8..11, a key frame inside and one frame shorter than the default:
  // every field per sample.
  Box trun2("trun");
  trun2.u32(0x000701).u32(4).u32(8);
  trun2.u32(33).u32(10).u32(0x01010000).u32(33).u32(10).u32(0x02000000);
  trun2.u32(33).u32(7).u32(0x01010000).u32(33).u32(10).u32(0x01010000);
  EXPECT_EQ(box(top[9]), Box("moof")
                             .child(Box("mfhd").u32(0).u32(2))
                             .child(Box("traf")
                                        .child(Box("tfhd").u32(0x000039).u32(1).u64(mdat3).u32(33).u32(10).u32(0x01010000))
                                        .child(trun2))
                             .bytes());

  // moof 3: frames 12..15, no key frame: the first-sample flags say "not a sync sample".
  // Its last duration is still the provisional 33.
  Box trun3("trun");
  trun3.u32(0x000105).u32(4).u32(8).u32(0x01010000).u32(33).u32(33).u32(33).u32(33);
  EXPECT_EQ(box(top[12]), Box("moof")
                              .child(Box("mfhd").u32(0).u32(3))
                              .child(Box("traf")
                                         .child(Box("tfhd").u32(0x000039).u32(1).u64(mdat4).u32(33).u32(10).u32(0x01010000))
                                         .child(trun3))
                              .bytes());

  // Closed: one plain file whose moov describes all frames where they lie.
  const Bytes closed = ReadFile(path);
  EXPECT_EQ(livevideo_test::BoxTypes(livevideo_test::TopLevelBoxes(closed)),
            (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
  EXPECT_EQ(Find(closed, stts), Box("stts").u32(0).u32(5).u32(3).u32(33).u32(1).u32(41).u32(3).u32(33).u32(1).u32(41)
                                    .u32(8).u32(33).bytes());
  EXPECT_EQ(Find(closed, Path({"moov", "trak", "mdia", "minf", "stbl", "stss"})),
            Box("stss").u32(0).u32(3).u32(1).u32(5).u32(10).bytes());
  EXPECT_EQ(Find(closed, Path({"moov", "trak", "mdia", "minf", "stbl", "stco"})),
            Box("stco").u32(0).u32(4).u32(40).u32(static_cast<uint32_t>(mdat2 + 8)).u32(static_cast<uint32_t>(mdat3 + 8))
                .u32(static_cast<uint32_t>(mdat4 + 8)).bytes());
  EXPECT_TRUE(Find(closed, Path({"moov", "mvex"})).empty());
}

// A fragment whose track had no new samples gets no traf, patches the track's pending
// duration and places its next sample right after its last one, whatever its time stamp.
TEST_F(Mp4Boxes, TrackIdleForAFragmentContinuesAfterItsLastSample) {
  const std::string path = dir.Path("idle.mp4");
  Mp4Muxer m;
  m.addVideoTrack(64, 48, 0);
  m.addAudioTrack(48000, 1);
  m.setFragmentDuration(100);
  ASSERT_TRUE(m.start(path.c_str()));
  Video(m, kIdr, 0);
  Audio(m, 0);
  // Audio frames 21 ms apart: cuts after the frames at 84 and at 189.
  for (int64_t t = 21; t <= 21 * 12; t += 21) Audio(m, t);
  ASSERT_EQ(m.audioTrackForTest()->fragmentStart, 10u);
  const Bytes f = ReadFile(path);
  const std::vector<livevideo_test::TopBox> top = livevideo_test::TopLevelBoxes(f);
  ASSERT_GE(top.size(), 7u);
  ASSERT_EQ(top[6].type, "moof");
  Box trun("trun");
  trun.u32(0x000105).u32(5).u32(8).u32(0x02000000).u32(21).u32(21).u32(21).u32(21).u32(21);
  Box moof("moof");
  moof.child(Box("mfhd").u32(0).u32(1))
      .child(Box("traf").child(Box("tfhd").u32(0x000039).u32(2).u64(top[5].offset).u32(21).u32(6).u32(0x02000000))
                 .child(trun));
  EXPECT_EQ(Bytes(f.begin() + top[6].offset, f.begin() + top[6].offset + top[6].size), moof.bytes());
  // Video held one sample at the first cut: the moov's stts has that sample's entry alone.
  EXPECT_EQ(Find(f, Path({"moov", "trak", "mdia", "minf", "stbl", "stts"})),
            Box("stts").u32(0).u32(1).u32(1).u32(33).bytes());

  Video(m, kSlice, 500);
  const Mp4Track* v = m.videoTrackForTest();
  ASSERT_EQ(v->samples.size(), 2u);
  EXPECT_EQ(v->samples[1].timestamp, 33);
  EXPECT_EQ(v->samples[0].duration, 33);
}

}  // namespace
