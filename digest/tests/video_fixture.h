// kvmf analysis files of made-up videos for the video digest tests: every box a
// digest reads, filled from a plain description (faces, quality and colour values per
// second, sound and face intervals in seconds), written by the kvmf test writer in
// version 1.0 or 1.1 (indexed), with any timeline rate and scale.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvmf/tests/kvmf_writer.h"

namespace digest_test {

struct VideoFace {
  uint16_t x, y, width, height;  // pixels
};

// Each field becomes one element in its own box at that second's position, so a default second
// gives identical elements everywhere.
struct VideoSecond {
  std::vector<VideoFace> faces;
  uint8_t motionBlur = 40;
  uint8_t colorVariation = 100;
  uint8_t colorLabel[6] = {10, 20, 30, 40, 50, 60};
  float landscape = 0.0f;
  uint8_t mainColor[3] = {100, 128, 128};
  // Palette entries (l, a, b, count); empty gives one grey entry.
  std::vector<std::array<uint32_t, 4>> palette;
  uint32_t texture[16] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1};
  // All 81 values are written in order as big-endian floats; zero unless a test sets them.
  float edge[81] = {};
};

struct VideoInterval {
  double start, length;  // seconds
};

struct VideoSpec {
  uint16_t width = 1280, height = 720;
  // Duration = a x c / b seconds, as the main box states it.
  uint32_t a = 10000, b = 1000, c = 1;
  // Positions are seconds × rate / scale, truncated: rate 30 and scale 1 put second 2 at position
  // 60.
  uint32_t rate = 1, scale = 1;  // every timeline box
  bool v11 = false;
  std::vector<VideoSecond> seconds;  // one per whole second (missing seconds: no elements)
  std::map<uint32_t, std::vector<VideoInterval>> intervals;  // by CLSID (1, 5, 6, 8, 9, 10-14)
  std::set<uint32_t> omit;                                    // CLSIDs whose box is left out
  // Every element of this box declares this many bytes: labels longer than six bytes are padded
  // with zeros, shorter sizes cut the six values short.
  uint32_t colorLabelBytes = 6;                               // element data of 0x800011
  // Values past the sixteenth are written as zero.
  uint32_t textureValues = 16;                                // u32 values of 0x80000F

  // Duration becomes whole milliseconds over 1000: 2.5 s gives a = 2500, and the seconds list is
  // reset to two default seconds, since the cast truncates and assign drops earlier entries.
  void SetSeconds(double s) {
    a = static_cast<uint32_t>(std::lround(s * 1000.0));
    b = 1000;
    c = 1;
    seconds.assign(static_cast<size_t>(s), VideoSecond());
  }
};

// Most significant byte first.
inline void PutBE32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}
// The float's bits are copied unchanged and written big-endian.
inline void PutBEFloat(std::vector<uint8_t>* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutBE32(out, v);
}

// The tiny addition keeps a product that lands just below a whole number, such as 2.9999999999,
// from truncating to the position before it.
inline uint32_t PositionOf(const VideoSpec& s, double seconds) {
  return static_cast<uint32_t>(seconds * s.rate / s.scale + 1e-9);
}

// The file's bytes; `json` (when given) receives the same content for the Python writer.
inline std::vector<uint8_t> MakeVideoKvmf(const VideoSpec& s, std::string* json = nullptr) {
  using namespace kvmftest;
  KvmfWriter w;
  // The version is set before any box is written.
  if (s.v11) w.Version(0x0101);
  w.Main(0x40800000, s.width, s.height, s.a, s.b, s.c);
  Timeline t;
  t.rate = s.rate;
  t.scale = s.scale;
  t.end = 0xFFFFFFFFu;
  // One counter for every vector and interval element, so ids are unique across the whole file and
  // follow box order.
  uint32_t id = 1;
  // An omitted CLSID writes no box at all; otherwise each second yields zero or more payloads, all
  // stamped with that second's position, and the declared element size is 12 plus the payload
  // size.
  auto vectors = [&](uint32_t clsid, uint32_t type, uint32_t dataBytes, auto payloadOf) {
    if (s.omit.count(clsid)) return;
    std::vector<Vector> list;
    for (size_t k = 0; k < s.seconds.size(); ++k) {
      std::vector<std::vector<uint8_t>> payloads = payloadOf(s.seconds[k]);
      for (auto& p : payloads) {
        Vector v;
        v.id = id++;
        v.position = PositionOf(s, static_cast<double>(k));
        v.payload.swap(p);
        list.push_back(v);
      }
    }
    w.VectorBox(clsid, 0, t, type, 12 + dataBytes, list);
  };
  // Eight bytes per face (x, y, width, height as big-endian 16-bit values); a second without faces
  // adds no element.
  vectors(0x800005, 1, 8, [](const VideoSecond& sec) {
    std::vector<std::vector<uint8_t>> out;
    for (const VideoFace& f : sec.faces)
      out.push_back({uint8_t(f.x >> 8), uint8_t(f.x), uint8_t(f.y >> 8), uint8_t(f.y), uint8_t(f.width >> 8),
                     uint8_t(f.width), uint8_t(f.height >> 8), uint8_t(f.height)});
    return out;
  });
  vectors(0x800007, 6, 4, [](const VideoSecond& sec) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> p;
    // Unlike the face box, every second gets an element here, holding its face count, which may be
    // 0.
    PutBE32(&p, static_cast<uint32_t>(sec.faces.size()));
    out.push_back(p);
    return out;
  });
  vectors(0x800013, 2, 1, [](const VideoSecond& sec) {
    return std::vector<std::vector<uint8_t>>{{sec.motionBlur}};
  });
  vectors(0x800012, 2, 1, [](const VideoSecond& sec) {
    return std::vector<std::vector<uint8_t>>{{sec.colorVariation}};
  });
  const uint32_t labelBytes = s.colorLabelBytes;
  vectors(0x800011, 2, labelBytes, [labelBytes](const VideoSecond& sec) {
    std::vector<uint8_t> p(sec.colorLabel, sec.colorLabel + std::min<uint32_t>(6, labelBytes));
    p.resize(labelBytes, 0);
    return std::vector<std::vector<uint8_t>>{p};
  });
  vectors(0x801001, 7, 4, [](const VideoSecond& sec) {
    std::vector<uint8_t> p;
    PutBEFloat(&p, sec.landscape);
    return std::vector<std::vector<uint8_t>>{p};
  });
  vectors(0x80000B, 2, 3, [](const VideoSecond& sec) {
    return std::vector<std::vector<uint8_t>>{{sec.mainColor[0], sec.mainColor[1], sec.mainColor[2]}};
  });
  // The largest palette, at least one entry, fixes one size for every element; shorter palettes
  // are padded with all-zero entries, and each entry takes 7 bytes: l, a and b as single bytes,
  // then the count as a big-endian 32-bit value.
  size_t paletteEntries = 1;
  for (const VideoSecond& sec : s.seconds) paletteEntries = std::max(paletteEntries, sec.palette.size());
  vectors(0x80000E, 3, static_cast<uint32_t>(7 * paletteEntries), [paletteEntries](const VideoSecond& sec) {
    std::vector<uint8_t> p;
    std::vector<std::array<uint32_t, 4>> pal = sec.palette;
    if (pal.empty()) pal.push_back({128, 128, 128, 100});
    pal.resize(paletteEntries, {0, 0, 0, 0});
    for (const auto& e : pal) {
      p.push_back(static_cast<uint8_t>(e[0]));
      p.push_back(static_cast<uint8_t>(e[1]));
      p.push_back(static_cast<uint8_t>(e[2]));
      PutBE32(&p, e[3]);
    }
    return std::vector<std::vector<uint8_t>>{p};
  });
  const uint32_t textureValues = s.textureValues;
  vectors(0x80000F, 6, 4 * textureValues, [textureValues](const VideoSecond& sec) {
    std::vector<uint8_t> p;
    for (uint32_t i = 0; i < textureValues; ++i) PutBE32(&p, i < 16 ? sec.texture[i] : 0);
    return std::vector<std::vector<uint8_t>>{p};
  });
  vectors(0x800010, 7, 4 * 81, [](const VideoSecond& sec) {
    std::vector<uint8_t> p;
    for (float e : sec.edge) PutBEFloat(&p, e);
    return std::vector<std::vector<uint8_t>>{p};
  });
  // Each listed CLSID gets an interval box, empty when no intervals are given, unless omitted.
  for (uint32_t clsid : {1u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u}) {
    if (s.omit.count(clsid)) continue;
    std::vector<Interval> list;
    auto it = s.intervals.find(clsid);
    if (it != s.intervals.end())
      for (const VideoInterval& iv : it->second) {
        Interval e;
        e.id = id++;
        e.start = PositionOf(s, iv.start);
        // Length is the difference of truncated positions: at rate 1 and scale 1, start 1.5 and
        // length 1 give start 1, end 2, length 1.
        e.length = PositionOf(s, iv.start + iv.length) - e.start;
        list.push_back(e);
      }
    w.IntervalBox(clsid, 0, t, list);
  }
  if (s.v11) {
    // Indexing must follow every box, since it reads the box count; the flag alternates between
    // even and odd boxes.
    for (size_t b = 0; b < w.boxCount(); ++b) w.LeafIndex(b, 7, b % 2 == 0);
    w.RootIndex(7);
    w.TailOffset();
  }
  // The JSON is taken from the same writer state as the bytes.
  if (json != nullptr) *json = w.Json();
  return w.bytes();
}

}  // namespace digest_test
