/*
 * Builds, writes, reads, copies and prints the similarity record ("SIML"), along with the 16-byte
 * chunk header it shares with other records. Extraction copies the caller's pixels into an
 * internal image with 4 bytes per pixel. It then fills the record from three sources in
 * similarity_features: the texture histograms, the wavelet edge description and the octree Lab
 * palette. Serialisation goes through PmWriteChunk, which writes the header and then hands the
 * rest of the buffer to a PmRwHandlerInterface. Parsing checks the header with PmReadChunkHeader
 * before the handler reads the payload into a zeroed record. Records come from platform::New and
 * are released with PmSimlDisposeMeta.
 */
#include <cstddef>
#include <cstring>

#include "platform/alloc.h"
#include "pmlib/pm_bytes.h"
#include "pmlib/pm_meta.h"
#include "pmlib/similarity_features.h"

using pmlib::ByteReader;
using pmlib::ByteWriter;

// ---------------------------------------------------------------------------
// Chunk header

uint32_t PmFrameHeaderHandler::Write(uint8_t* buffer, uint32_t size) const {
  // A buffer shorter than the header is refused before any byte is written. Fields then go out in
  // a fixed order: tag, payload size, meta major and minor, then engine major, minor and build.
  if (buffer == nullptr || header_ == nullptr || size < kPmChunkHeaderSize) return 0;
  ByteWriter w(buffer, size);
  w.Bytes(header_->tag, 4);
  w.U32(header_->payloadSize);
  w.U8(header_->metaVersion.major);
  w.U8(header_->metaVersion.minor);
  w.U8(header_->engineVersion.major);
  w.U8(header_->engineVersion.minor);
  w.U32(header_->engineVersion.build);
  // The return is the number of bytes written, which PmWriteChunk compares with
  // kPmChunkHeaderSize.
  return static_cast<uint32_t>(w.position());
}

uint32_t PmFrameHeaderHandler::Read(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || header_ == nullptr || size < kPmChunkHeaderSize) return 0;
  ByteReader r(buffer, size);
  // Fields are read into a local header and copied out only after every field has been read, so
  // the caller's header is assigned in one step.
  PmChunkHeader h;
  r.Bytes(h.tag, 4);
  r.U32(&h.payloadSize);
  r.U8(&h.metaVersion.major);
  r.U8(&h.metaVersion.minor);
  r.U8(&h.engineVersion.major);
  r.U8(&h.engineVersion.minor);
  r.U32(&h.engineVersion.build);
  *header_ = h;
  return static_cast<uint32_t>(r.position());
}

void PmFrameHeaderHandler::Dump(FILE* file) const {
  if (file == nullptr || header_ == nullptr) return;
  std::fprintf(file, "MetaSignature = %c%c%c%c\n", header_->tag[0], header_->tag[1], header_->tag[2],
               header_->tag[3]);
  std::fprintf(file, "MetaBytes = %d\n", static_cast<int>(header_->payloadSize));
  std::fprintf(file, "MetaVersion  = %d.%d\n", header_->metaVersion.major, header_->metaVersion.minor);
  std::fprintf(file, "EngineVersion  = %d.%d.%08x\n", header_->engineVersion.major, header_->engineVersion.minor,
               static_cast<unsigned>(header_->engineVersion.build));
}

int PmWriteChunk(const char tag[4], const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                 const PmRwHandlerInterface& payload, uint8_t* buffer, uint32_t size) {
  // The payload size is taken from the handler first, and the whole chunk is checked against size
  // before anything is written. A short buffer therefore yields 3 and leaves the buffer untouched.
  if (buffer == nullptr || metaVersion == nullptr || engineVersion == nullptr) return 2;
  PmChunkHeader header;
  std::memcpy(header.tag, tag, 4);
  header.payloadSize = payload.Size();
  header.metaVersion = *metaVersion;
  header.engineVersion = *engineVersion;
  // For example, a 16-byte header and a 100-byte payload need a buffer of at least 116 bytes; the
  // sum is taken in 64 bits so a payload size near 2^32 cannot wrap.
  const uint64_t total = uint64_t{kPmChunkHeaderSize} + header.payloadSize;
  if (size < total) return 3;
  PmFrameHeaderHandler headerHandler(&header);
  const uint32_t written = headerHandler.Write(buffer, size);
  if (written != kPmChunkHeaderSize) return 1;
  // The payload goes into the bytes after the header. A handler that writes a different count from
  // the Size() it reported gives 1.
  const uint32_t body = payload.Write(buffer + written, size - written);
  if (body != header.payloadSize || uint64_t{written} + body != total) return 1;
  return 0;
}

int PmReadChunkHeader(const char tag[4], uint8_t minMajor, uint8_t maxMajor, const uint8_t* buffer,
                      uint32_t size, PmChunkHeader* header) {
  // The buffer must be strictly longer than the header, so a chunk with an empty payload is
  // refused with 3. This also keeps size - kPmChunkHeaderSize above zero for PmSimlParse.
  if (size <= kPmChunkHeaderSize) return 3;
  PmChunkHeader h;
  PmFrameHeaderHandler handler(&h);
  if (handler.Read(buffer, size) != kPmChunkHeaderSize) return 1;
  if (std::memcmp(h.tag, tag, 4) != 0) return 1;
  // Compared in 64 bits: a payload size near 2^32 must not wrap past the check.
  if (uint64_t{size} - kPmChunkHeaderSize < h.payloadSize) return 1;
  // Only meta majors from minMajor to maxMajor inclusive pass, and *header is written only when
  // every check passes.
  if (h.metaVersion.major < minMajor || h.metaVersion.major > maxMajor) return 1;
  *header = h;
  return 0;
}

// ---------------------------------------------------------------------------
// Similarity record

uint32_t PmMetaSimilarityHandler::Write(uint8_t* buffer, uint32_t size) const {
  // A buffer shorter than Size() writes nothing and returns 0.
  if (buffer == nullptr || meta_ == nullptr || size < Size()) return 0;
  ByteWriter w(buffer, size);
  w.U32(meta_->width);
  w.U32(meta_->height);
  // Colours are copied as their four raw bytes. Every palette entry is written as colour then
  // count, whatever numColors says, so unused entries go out too.
  w.Bytes(&meta_->mainColor, 4);
  w.U32(meta_->numColors);
  for (const _ColHist& entry : meta_->colHist) {
    w.Bytes(&entry.color, 4);
    w.U32(entry.count);
  }
  for (uint32_t v : meta_->verHist) w.U32(v);
  for (uint32_t v : meta_->horHist) w.U32(v);
  for (float v : meta_->edge.value) w.F32(v);
  return static_cast<uint32_t>(w.position());
}

uint32_t PmMetaSimilarityHandler::Read(const uint8_t* buffer, uint32_t size) {
  // Fields are read into a local record and copied into *meta_ only at the end. A buffer refused
  // by the size check therefore leaves the record as it was.
  if (buffer == nullptr || meta_ == nullptr || size < Size()) return 0;
  ByteReader r(buffer, size);
  _PmMetaSimilarity m;
  r.U32(&m.width);
  r.U32(&m.height);
  r.Bytes(&m.mainColor, 4);
  r.U32(&m.numColors);
  for (_ColHist& entry : m.colHist) {
    r.Bytes(&entry.color, 4);
    r.U32(&entry.count);
  }
  for (uint32_t& v : m.verHist) r.U32(&v);
  for (uint32_t& v : m.horHist) r.U32(&v);
  for (float& v : m.edge.value) r.F32(&v);
  *meta_ = m;
  return static_cast<uint32_t>(r.position());
}

void PmMetaSimilarityHandler::Dump(FILE* file) const { PmSimlDump(meta_, file); }

// Reports meta 2.0 and engine 1.4 with the shared build number; PmSimlParse accepts meta majors 1
// and 2.
int PmSimlGetVersion(_PmMetaVersion* metaVersion, _PmEngineVersion* engineVersion) {
  if (metaVersion == nullptr || engineVersion == nullptr) return 2;
  *metaVersion = _PmMetaVersion{2, 0};
  *engineVersion = _PmEngineVersion{1, 4, kPmEngineBuild};
  return 0;
}

namespace {

// Gives the size of one source pixel in bytes and the byte offsets of red, green and blue inside
// it.
struct ChannelLayout {
  int bytesPerPixel;
  int r, g, b;
};

// The table is indexed by colorOrder. Orders 0 and 1 are 3-byte pixels in R,G,B and B,G,R order,
// and 2 and 3 are the same with a fourth byte after the colours. Order 4 is a 4-byte pixel whose
// first byte is skipped.
constexpr ChannelLayout kLayouts[5] = {
    {3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {4, 1, 2, 3},
};

// Unpacks a colour packed as l << 16 | a << 8 | b by octree_get_lab_palette, with the first member
// of _Lab set to 0.
_Lab LabFromPacked(uint32_t v) {
  return _Lab{0, static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
              static_cast<uint8_t>(v & 0xFF)};
}

// The features of one picture; 0, 1 or 4.
int ComputeFeatures(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t stride, const ChannelLayout& layout,
                    _PmMetaSimilarity* meta) {
  // Image creation or allocation failures give 1 rather than 4; only a failed octree allocation
  // reports 4.
  _image_s* image = image_init();
  if (image == nullptr) return 1;
  if (image_create(image, static_cast<int>(width), static_cast<int>(height)) != 0 || image->data == nullptr) {
    image_free(image);
    image_kill(image);
    return 1;
  }
  for (uint32_t y = 0; y < height; ++y) {
    // The stride is multiplied in ptrdiff_t, so a negative stride steps back from pBuf row by row.
    // The destination is always packed at 4 bytes per pixel, with the fourth byte set to 0.
    const uint8_t* src = pBuf + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(stride);
    uint8_t* dst = image->data + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x, src += layout.bytesPerPixel, dst += 4) {
      dst[0] = src[layout.r];
      dst[1] = src[layout.g];
      dst[2] = src[layout.b];
      dst[3] = 0;
    }
  }
  meta->width = width;
  meta->height = height;

  _texture_s texture;
  texture_init(&texture);
  // Uses the per-line texture mode, which takes one count per row of each 16 x 16 block.
  texture_histogram_t2(&texture, image);
  for (int i = 0; i < 8; ++i) {
    meta->verHist[i] = static_cast<uint32_t>(texture.verHist[i]);
    meta->horHist[i] = static_cast<uint32_t>(texture.horHist[i]);
  }
  edge_s edge;
  edge_feature(&edge, image);
  std::memcpy(meta->edge.value, edge.value, sizeof(edge.value));

  int result = 0;
  _octree* octree = octree_create();
  if (octree == nullptr) {
    result = 4;
  } else if (octree_build(octree, image) != 0) {
    result = 1;
  } else {
    // Palette entries covering fewer pixels than this minimum are merged into a neighbour. A 640 x
    // 480 picture gives 307200 / 2000 + 1 = 154.
    const uint32_t minimum = static_cast<uint32_t>(uint64_t{width} * height / 2000 + 1);
    _colhist_s palette[kPmPaletteSize];
    const int colours = octree_get_lab_palette(octree, palette, kPmPaletteSize, minimum);
    // A second query with room for one entry yields the main colour, using the same minimum as the
    // full palette.
    _colhist_s main[1];
    if (colours == 0) {
      result = 1;
    } else if (octree_get_lab_palette(octree, main, 1, minimum) == 0) {
      result = 1;
    } else {
      meta->numColors = static_cast<uint32_t>(colours);
      // All kPmPaletteSize entries are copied. octree_get_lab_palette zeroes the slots past the
      // colours it found, so the tail of colHist is zero.
      for (uint32_t i = 0; i < kPmPaletteSize; ++i) {
        meta->colHist[i].color = LabFromPacked(palette[i].color);
        meta->colHist[i].count = palette[i].count;
      }
      meta->mainColor = LabFromPacked(main[0].color);
    }
  }
  // Cleanup runs on every path. image_free must come before image_kill, because image_kill frees
  // only the struct.
  octree_kill(&octree);
  image_free(image);
  image_kill(image);
  return result;
}

}  // namespace

int PmSimlExtract(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t stride, int colorOrder,
                  _PmMetaSimilarity** ppOut) {
  if (pBuf == nullptr || ppOut == nullptr) return 2;
  if (width == 0 || height == 0 || *ppOut != nullptr) return 3;
  // An out-of-range colour order gives 13, checked only after the null and size checks.
  if (colorOrder < 0 || colorOrder > 4) return 13;
  const ChannelLayout& layout = kLayouts[colorOrder];
  const int64_t magnitude = stride < 0 ? -static_cast<int64_t>(stride) : static_cast<int64_t>(stride);
  // The stride must cover width pixels, measured by its magnitude in 64 bits. For example, RGBx at
  // width 100 needs a stride of at least 400 or at most -400.
  if (static_cast<int64_t>(width) * layout.bytesPerPixel > magnitude) return 3;
  _PmMetaSimilarity* meta = platform::New<_PmMetaSimilarity>();
  if (meta == nullptr) return 4;
  // The record is zeroed so that any field ComputeFeatures leaves unset reads as 0.
  std::memset(meta, 0, sizeof(*meta));
  const int result = ComputeFeatures(pBuf, width, height, stride, layout, meta);
  if (result != 0) {
    delete meta;
    return result;
  }
  *ppOut = meta;
  return 0;
}

int PmSimlSerialize(const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                    const _PmMetaSimilarity* meta, uint8_t* buf, uint32_t size) {
  if (meta == nullptr) return 2;
  // The handler takes a non-const pointer, but Write only reads through it.
  PmMetaSimilarityHandler handler(const_cast<_PmMetaSimilarity*>(meta));
  return PmWriteChunk("SIML", metaVersion, engineVersion, handler, buf, size);
}

int PmSimlParse(const uint8_t* buf, uint32_t size, PmChunkHeader* headerOut, _PmMetaSimilarity** ppOut) {
  if (buf == nullptr || headerOut == nullptr || ppOut == nullptr) return 2;
  if (*ppOut != nullptr) return 3;
  PmChunkHeader header;
  // Meta majors 1 and 2 are read with the same layout. A header failure passes its status through:
  // 3 for a buffer no longer than the header, and 1 for a wrong tag, payload size or version.
  const int status = PmReadChunkHeader("SIML", 1, 2, buf, size, &header);
  if (status != 0) return status;
  _PmMetaSimilarity* meta = platform::New<_PmMetaSimilarity>();
  if (meta == nullptr) return 4;
  std::memset(meta, 0, sizeof(*meta));
  PmMetaSimilarityHandler handler(meta);
  // The record is read from the bytes after the header; fewer than 660 is refused.
  if (handler.Read(buf + kPmChunkHeaderSize, size - kPmChunkHeaderSize) != sizeof(_PmMetaSimilarity) ||
      meta->numColors > kPmPaletteSize) {
    // A record whose numColors exceeds kPmPaletteSize is treated like a short read. The record is
    // freed and *ppOut stays null.
    delete meta;
    return 1;
  }
  *headerOut = header;
  *ppOut = meta;
  return 0;
}

int PmSimlGetSerializedSize(uint32_t* pSize) {
  if (pSize == nullptr) return 2;
  *pSize = kPmChunkHeaderSize + sizeof(_PmMetaSimilarity);
  return 0;
}

int PmSimlCloneMeta(const _PmMetaSimilarity* src, _PmMetaSimilarity** ppOut) {
  // A non-null *ppOut gives 2 here, where PmSimlParse and PmSimlExtract give 3.
  if (src == nullptr || ppOut == nullptr || *ppOut != nullptr) return 2;
  _PmMetaSimilarity* copy = platform::New<_PmMetaSimilarity>();
  if (copy == nullptr) return 4;
  *copy = *src;
  *ppOut = copy;
  return 0;
}

void PmSimlDisposeMeta(_PmMetaSimilarity** pp) {
  if (pp == nullptr) return;
  // delete on a null *pp does nothing, and *pp is nulled, so a second call through the same
  // pointer does nothing.
  delete *pp;
  *pp = nullptr;
}

void PmSimlDump(const _PmMetaSimilarity* meta, FILE* file) {
  if (meta == nullptr || file == nullptr) return;
  std::fprintf(file, "[PmMetaSimilarity]-------------\n");
  std::fprintf(file, "width x height        = %ld x %ld\n", static_cast<long>(meta->width),
               static_cast<long>(meta->height));
  std::fprintf(file, "mainColor (l, a, b)   = (%d, %d, %d)\n", meta->mainColor.l, meta->mainColor.a,
               meta->mainColor.b);
  std::fprintf(file, "ncol32                = %ld\n", static_cast<long>(meta->numColors));
  // Every palette slot is printed, including those past numColors.
  for (long i = 0; i < static_cast<long>(kPmPaletteSize); ++i) {
    const _ColHist& e = meta->colHist[i];
    std::fprintf(file, "\t colHist32[%ld] = (%d, %d, %d), %d\n", i, e.color.l, e.color.a, e.color.b,
                 static_cast<int>(e.count));
  }
  std::fprintf(file, "verHist = {");
  for (uint32_t v : meta->verHist) std::fprintf(file, "%d, ", static_cast<int>(v));
  std::fprintf(file, "}\n");
  std::fprintf(file, "horHist = {");
  for (uint32_t v : meta->horHist) std::fprintf(file, "%d, ", static_cast<int>(v));
  std::fprintf(file, "}\n");
  std::fprintf(file, "edge =\n");
  // Prints the 81 edge values as three levels, each a 3 x 3 grid of regions printed row by row.
  // Each cell shows the three consecutive values starting at EdgeIndex(level, region, 0).
  for (int level = 0; level < 3; ++level) {
    std::fprintf(file, "{\n");
    for (int line = 0; line < 3; ++line) {
      std::fprintf(file, "\t");
      for (int cell = 0; cell < 3; ++cell) {
        const float* v = &meta->edge.value[EdgeIndex(level, line * 3 + cell, 0)];
        std::fprintf(file, "{%10.3f, %10.3f, %10.3f}, ", v[0], v[1], v[2]);
      }
      std::fprintf(file, "\n");
    }
    std::fprintf(file, "},\n");
  }
  std::fprintf(file, "-------------------------------\n\n");
}
