// Runs the photo analysis's face calls on one picture and shows what came out.
//
//   face_photo_driver INPUT.pnm OUTPUT.png [--local x,y,w,h ...]
//
// INPUT is a binary PGM (gray) or PPM (RGB). The sequence: initialise; read the
// configuration; set words 0 (the picture's area), 2 and 3 (2 and 2), 8 (4) and 9
// (0x107E01F1); a cache buffer; DIvuzAvoz_DetectFace, or DIvuzAvoz_DetectFaceLocal
// with the given regions (fractions of the picture); the subject grouping; a vector
// per face; every release. Prints each face record, the subject tree and the vectors'
// weights and pose, and writes OUTPUT: the picture in gray with the boxes in white
// and the four part points as small crosses.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "face/face_engine_api.h"

namespace {

// Pixels are row-major with interleaved channels and no padding, so a row is width * channels
// bytes.
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

bool ReadPnm(const char* path, Picture& p) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char magic[3] = {};
  int maxval = 0;
  // The single fgetc consumes the one whitespace byte after maxval; without it that byte would be
  // read as the first pixel. Sizes are limited to 1..20000 and maxval must be 255.
  const bool header = std::fscanf(f, "%2s %d %d %d", magic, &p.width, &p.height, &maxval) == 4 &&
                      std::fgetc(f) != EOF && maxval == 255 && p.width > 0 && p.height > 0 &&
                      p.width <= 20000 && p.height <= 20000;
  // Any magic other than P5 or P6 gives 0 channels, which makes ok false.
  p.channels = std::strcmp(magic, "P5") == 0 ? 1 : (std::strcmp(magic, "P6") == 0 ? 3 : 0);
  bool ok = header && p.channels > 0;
  if (ok) {
    // The size is computed in size_t: 20000 x 20000 x 3 is 1.2e9 bytes.
    p.pixels.resize(static_cast<size_t>(p.width) * p.height * p.channels);
    ok = std::fread(p.pixels.data(), 1, p.pixels.size(), f) == p.pixels.size();
  }
  std::fclose(f);
  return ok;
}

// PNG with stored (uncompressed) deflate blocks: no library needed.
uint32_t Crc(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // Reflected CRC-32 with the polynomial PNG uses; 0u - (crc & 1) is all ones exactly when the
    // low bit is set, selecting the xor.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

void Be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(FILE* f, const char* type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> c;
  Be32(c, static_cast<uint32_t>(body.size()));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), body.begin(), body.end());
  // The checksum covers the type and body but not the length, hence the offset of 4; the final xor
  // completes the CRC.
  Be32(c, Crc(c.data() + 4, c.size() - 4) ^ 0xFFFFFFFFu);
  std::fwrite(c.data(), 1, c.size(), f);
}

bool WriteGrayPng(const char* path, const std::vector<uint8_t>& gray, int w, int h) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::fwrite(kSignature, 1, 8, f);
  std::vector<uint8_t> ihdr;
  Be32(ihdr, static_cast<uint32_t>(w));
  Be32(ihdr, static_cast<uint32_t>(h));
  // Bit depth 8, colour type 0 (gray), default compression and filter, no interlace.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Chunk(f, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    // Each row starts with filter type 0 (none).
    raw.push_back(0);
    raw.insert(raw.end(), gray.begin() + static_cast<long>(y) * w, gray.begin() + static_cast<long>(y + 1) * w);
  }
  // zlib header for deflate with a 32K window; 0x7801 is a multiple of 31, as the header check
  // requires.
  std::vector<uint8_t> z = {0x78, 0x01};
  // Adler-32 of the uncompressed rows, appended big-endian after the blocks.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // Stored blocks hold at most 65535 bytes; only the last has BFINAL set, then LEN and its
  // complement, little-endian. A 300 x 300 picture makes 90300 bytes: blocks of 65535 and 24765.
  // `pos == 0` lets an empty stream still emit one empty final block.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    const size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    z.push_back(pos + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
    pos += n;
    if (n == 0) break;
  }
  Be32(z, (b << 16) | a);
  Chunk(f, "IDAT", z);
  Chunk(f, "IEND", {});
  return std::fclose(f) == 0;
}

void Mark(std::vector<uint8_t>& g, int w, int h, int x, int y, uint8_t v) {
  // Coordinates outside the picture are ignored, so boxes and crosses reaching past an edge are
  // clipped.
  if (x >= 0 && y >= 0 && x < w && y < h) g[static_cast<size_t>(y) * w + x] = v;
}

void PrintTree(const FaceSubjectCluster* n, int depth) {
  // Siblings are walked through next, children one level deeper with two more spaces of indent.
  for (; n != nullptr; n = n->next) {
    std::printf("%*s%s label %d code 0x%x face %d\n", depth * 2, "", n->firstChild ? "group" : "node", n->label,
                static_cast<unsigned>(n->code), n->faceIndex);
    PrintTree(n->firstChild, depth + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT.pnm OUTPUT.png [--local x,y,w,h ...]\n", argv[0]);
    return 2;
  }
  Picture p;
  if (!ReadPnm(argv[1], p)) {
    std::fprintf(stderr, "cannot read %s (binary PGM or PPM, maxval 255)\n", argv[1]);
    return 1;
  }
  std::vector<KFace_areaInfo> regions;
  // Arguments after OUTPUT are read in pairs; a pair not led by --local, or whose four numbers do
  // not parse, is skipped.
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--local") != 0) continue;
    KFace_areaInfo r;
    // Zeroing leaves every field other than the four read ones at 0.
    std::memset(&r, 0, sizeof(r));
    if (std::sscanf(argv[i + 1], "%f,%f,%f,%f", &r.x, &r.y, &r.width, &r.height) == 4) regions.push_back(r);
  }
  const KFace_InputColorMode mode = p.channels == 1 ? KFACE_COLOR_GRAY : KFACE_COLOR_RGB;
  const int32_t stride = p.width * p.channels;
  const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);

  DIvuzAvoz_Handle engine = nullptr;
  DIvuzAvoz_Result r = DIvuzAvoz_Initialize(&engine);
  if (r != 0) {
    std::fprintf(stderr, "initialise: %u\n", r);
    return 1;
  }
  KFace_engineConfig config;
  DIvuzAvoz_GetEngineConfig(&config, engine);
  // The picture's area, with a floor of 400: 640 x 480 gives 307200, 15 x 20 gives 400.
  config.maxProcessArea = w * h < 400 ? 400 : w * h;
  config.stepX = config.stepY = 2;
  config.dictionaryMode = 4;
  config.extraMode = KFACE_EXTRA_PHOTO_ANALYSIS;
  std::printf("set configuration: %u\n", DIvuzAvoz_SetEngineConfig(&config, engine));
  std::printf("cache buffer: %u\n", DIvuzAvoz_CreateCacheBuffer(p.pixels.data(), w, h, mode, stride, engine));
  // Starts at count 0 with no areas, so the printout and the per-face loop do nothing when
  // detection fills nothing.
  KFace_faceAreaArray faces{0, nullptr};
  if (regions.empty()) {
    r = DIvuzAvoz_DetectFace(p.pixels.data(), w, h, mode, stride, &faces, engine);
  } else {
    // The given array only views the vector's storage, so regions must outlive the call.
    KFace_faceAreaArray given{static_cast<uint32_t>(regions.size()), regions.data()};
    r = DIvuzAvoz_DetectFaceLocal(p.pixels.data(), w, h, mode, stride, &given, &faces, engine);
  }
  std::printf("detection: %u, %u faces\n", r, faces.count);
  FaceSubjectCluster* tree = nullptr;
  std::printf("grouping: %u\n", DIvuzAvoz_GetFacialSubjectOfImageEx(w, h, &faces, &tree, engine));
  if (tree != nullptr) {
    std::printf("subject 0x%x\n", static_cast<unsigned>(tree->subject));
    PrintTree(tree, 1);
  }
  uint32_t dim = 0;
  DIvuzAvoz_GetFaceVectorDim(&dim, engine);
  std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < gray.size(); ++i) {
    const uint8_t* px = &p.pixels[i * p.channels];
    // The weights 306, 601 and 117 sum to 1024, so the shift divides by 1024: white (255, 255,
    // 255) stays 255.
    gray[i] = p.channels == 1 ? px[0] : static_cast<uint8_t>((306 * px[0] + 601 * px[1] + 117 * px[2]) >> 10);
  }
  for (uint32_t i = 0; i < faces.count; ++i) {
    KFace_areaInfo& f = faces.areas[i];
    // With no dimension reported, a 256-byte buffer is used; each face gets a fresh buffer.
    std::vector<uint8_t> data(dim ? dim : 256);
    KFace_faceVectorData v{{0, 0, 0}, 0, 0, data.data()};
    const DIvuzAvoz_Result vr = DIvuzAvoz_MakeFaceVector(p.pixels.data(), w, h, mode, stride, &f, &v, engine);
    std::printf(
        "face %u: box %.4f %.4f %.4f %.4f angles %.3f %.3f %.3f score %.3f blur %.3f parts %d age %u-%u "
        "attributes %.1f %.1f %.1f %.1f | vector %u weight %u pose %.3f %.3f %.3f\n",
        i, f.x, f.y, f.width, f.height, f.roll, f.pitch, f.yaw, f.score, f.blurScore, f.parts.status, f.ageMin,
        f.ageMax, f.attributes[0], f.attributes[1], f.attributes[2], f.attributes[3], vr, v.weight, v.angle[0],
        v.angle[1], v.angle[2]);
    // Box fractions become pixels by truncation: x 0.25 in a 640-wide picture is column 160.
    const int x0 = static_cast<int>(f.x * w), y0 = static_cast<int>(f.y * h);
    const int x1 = static_cast<int>((f.x + f.width) * w), y1 = static_cast<int>((f.y + f.height) * h);
    for (int x = x0; x <= x1; ++x) {
      Mark(gray, p.width, p.height, x, y0, 255);
      Mark(gray, p.width, p.height, x, y1, 255);
    }
    for (int y = y0; y <= y1; ++y) {
      Mark(gray, p.width, p.height, x0, y, 255);
      Mark(gray, p.width, p.height, x1, y, 255);
    }
    if (f.parts.status > 0) {
      for (const auto& pt : f.parts.points) {
        // Part points are fractions of the face box, so a picture pixel is the box origin plus the
        // point scaled by the box size. Crosses are black, 2 pixels each side; boxes are white.
        const int px = static_cast<int>((f.x + pt[0] * f.width) * w), py = static_cast<int>((f.y + pt[1] * f.height) * h);
        for (int d = -2; d <= 2; ++d) {
          Mark(gray, p.width, p.height, px + d, py, 0);
          Mark(gray, p.width, p.height, px, py + d, 0);
        }
      }
    }
  }
  // Releases run in reverse order of creation; the PNG is written afterwards from the tool's own
  // gray buffer.
  DIvuzAvoz_ReleaseArrayMadeByDetectFace(&faces, engine);
  if (tree != nullptr) DIvuzAvoz_DisposeFaceSubjectCluster(tree, engine);
  DIvuzAvoz_DisposeCacheBuffer(engine);
  DIvuzAvoz_Finalize(&engine);
  if (!WriteGrayPng(argv[2], gray, p.width, p.height)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
