/*
 * Builds, stores and reads back the representative meta: six scores in 0..1 or -1, finger outlines
 * and a shrunk blur map. PmRepmExtract resizes the photo to about 307200 and 4800 pixels plus a
 * grey copy. It then fills the scores in turn from the palette, the finger detector, the blur
 * scorer and the black label, and refuses any out-of-range score. Version-2 chunks pass through
 * PmMetaRepresentativeHandler and the byte reader and writer; version-1 chunks are read-only. The
 * record owns its finger array, each point array and the map. ChunkSize governs serializing, size
 * queries, cloning and the handler's Size.
 */
#include "pmlib/pm_representative.h"

#include <cmath>
#include <cstring>

#include "foundation/ksm_color.h"
#include "platform/alloc.h"
#include "pmlib/blur_scorer.h"
#include "pmlib/finger_on_lens.h"
#include "pmlib/pm_bytes.h"
#include "pmlib/pm_color_label.h"

using pmlib::ByteReader;
using pmlib::ByteWriter;

namespace {

// The largest size a chunk's 32-bit fields can declare.
constexpr uint64_t kMaxChunkBytes = 0xFFFFFFFFull;

// Frees each finger's points before the finger array that holds them, then nulls both pointers so
// a second call frees nothing. The counts and map sizes are left unchanged.
void ReleaseArrays(_PmMetaRepresentative* meta) {
  if (meta->fingers != nullptr) {
    for (uint32_t i = 0; i < meta->numFinger; ++i) delete[] meta->fingers[i].points;
    delete[] meta->fingers;
  }
  delete[] meta->blurMap;
  meta->fingers = nullptr;
  meta->blurMap = nullptr;
}

// 16 + payload of a version-2 record, or 0 when it cannot be a chunk. Sizes are summed
// in 64 bits and a chunk past 2^32 - 1 bytes is refused: in 32 bits a large map or
// outline would wrap to a small size and the writer would run past its buffer.
uint64_t ChunkSize(const _PmMetaRepresentative& meta) {
  // The finger count is refused before summing, so PmRepmPayloadSize never walks more fingers than
  // the maximum.
  if (meta.numFinger > kPmRepmMaxFingers) return 0;
  const uint64_t total = kPmChunkHeaderSize + PmRepmPayloadSize(meta);
  return total > kMaxChunkBytes ? 0 : total;
}

// Copies the arrays of src into dst (whose fields already equal src's); false when
// memory runs out, with dst's arrays released.
bool CopyArrays(const _PmMetaRepresentative& src, _PmMetaRepresentative* dst) {
  dst->fingers = nullptr;
  dst->blurMap = nullptr;
  const uint32_t fingers = dst->numFinger;
  if (fingers != 0 && src.fingers != nullptr) {
    dst->fingers = platform::NewArray<PmFinger>(fingers);
    if (dst->fingers == nullptr) return false;
    // Every copied finger's point pointer is cleared before any point array is made. ReleaseArrays
    // after a later failure therefore frees only arrays this copy made, never the source's.
    for (uint32_t i = 0; i < fingers; ++i) {
      dst->fingers[i] = src.fingers[i];
      dst->fingers[i].points = nullptr;
    }
    for (uint32_t i = 0; i < fingers; ++i) {
      const PmFinger& from = src.fingers[i];
      if (from.numPoint == 0 || from.points == nullptr) continue;
      dst->fingers[i].points = platform::NewArray<PmPoint>(from.numPoint);
      if (dst->fingers[i].points == nullptr) {
        ReleaseArrays(dst);
        return false;
      }
      std::memcpy(dst->fingers[i].points, from.points, sizeof(PmPoint) * from.numPoint);
    }
  }
  // The product is taken in 64 bits because two u32 sides can exceed 32 bits.
  const uint64_t mapBytes = uint64_t{src.mapWidth} * src.mapHeight;
  if (mapBytes != 0 && src.blurMap != nullptr) {
    dst->blurMap = platform::NewArray<uint8_t>(static_cast<size_t>(mapBytes));
    if (dst->blurMap == nullptr) {
      ReleaseArrays(dst);
      return false;
    }
    std::memcpy(dst->blurMap, src.blurMap, static_cast<size_t>(mapBytes));
  }
  return true;
}

// Outline points are fractions in [0, 1]; anything else is limited before the
// truncating conversion.
uint16_t ToPixel(float fraction, float side) {
  // Example: fraction 0.5 on a side of 80 gives 40. NaN and negatives fail v > 0 and give 0.
  const float v = fraction * side;
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(static_cast<uint32_t>(v));
}

// Refuses NaN too (it fails both comparisons): the record would otherwise carry a
// score that no reader can order.
bool ScoreInRange(float v) { return v == -1.0f || (v >= 0.0f && v <= 1.0f); }

struct ChannelLayout {
  _ksm_PixelOrder order;
  int bytesPerPixel;
};

// Indexed by colorOrder, in the header's order: RGB, BGR, RGBx, BGRx, xRGB, with 3 or 4 bytes per
// pixel.
constexpr ChannelLayout kLayouts[5] = {
    {KSM_ORDER_RGB, 3}, {KSM_ORDER_BGR, 3}, {KSM_ORDER_RGBA, 4}, {KSM_ORDER_BGRA, 4}, {KSM_ORDER_ARGB, 4},
};

// Gives the rounded side of an a:b rectangle holding about `pixels` pixels. A 4000 × 3000 photo
// gives 640 × 480 for 307200 and 80 × 60 for 4800. Values above 1e9 give 0 instead of an
// out-of-range int conversion.
int SideFor(double a, double b, double pixels) {
  const double side = std::floor(std::sqrt(a * pixels / b) + 0.5);
  return side > 1e9 ? 0 : static_cast<int>(side);
}

}  // namespace

// The payload is 36 bytes of scores and sizes, 12 per finger head, 4 per point, 8 for the map
// sizes and one per map cell; (n + 1) × 12 + 32 folds the fixed 44 bytes together. Two fingers of
// 3 and 5 points with a 4 × 3 map give 36 + 32 + 12 + 32 = 112.
uint64_t PmRepmPayloadSize(const _PmMetaRepresentative& meta) {
  uint64_t points = 0;
  if (meta.fingers != nullptr) {
    for (uint32_t i = 0; i < meta.numFinger; ++i) points += meta.fingers[i].numPoint;
  }
  return (uint64_t{meta.numFinger} + 1) * 12 + 4 * points + uint64_t{meta.mapWidth} * meta.mapHeight + 32;
}

// ---------------------------------------------------------------------------
// Handlers

uint32_t PmMetaRepresentativeHandler::Size() const {
  // Returns 0 both for a missing record and for one that ChunkSize refuses; Write treats 0 as
  // unwritable.
  if (meta_ == nullptr) return 0;
  const uint64_t chunk = ChunkSize(*meta_);
  return chunk == 0 ? 0 : static_cast<uint32_t>(chunk - kPmChunkHeaderSize);
}

uint32_t PmMetaRepresentativeHandler::Write(uint8_t* buffer, uint32_t size) const {
  const uint32_t need = Size();
  if (buffer == nullptr || need == 0 || size < need) return 0;
  ByteWriter w(buffer, size);
  const _PmMetaRepresentative& m = *meta_;
  // This is the wire order Read expects: six scores, the analysed size, the finger count, then
  // each finger's score, area, point count and points, then the map size and cells.
  for (float v : {m.colorVariation, m.badExposure, m.fingerOnLens, m.outOfFocus, m.cameraShake, m.motionBlur}) {
    w.F32(v);
  }
  w.U32(m.analyzedWidth);
  w.U32(m.analyzedHeight);
  w.U32(m.numFinger);
  for (uint32_t i = 0; i < m.numFinger && m.fingers != nullptr; ++i) {
    const PmFinger& f = m.fingers[i];
    w.F32(f.detectionScore);
    w.U32(f.area);
    w.U32(f.numPoint);
    for (uint32_t k = 0; k < f.numPoint; ++k) {
      // A finger without a point array still writes numPoint points of (0, 0), and a missing map
      // writes zero cells, so the byte count matches Size.
      const PmPoint p = f.points != nullptr ? f.points[k] : PmPoint{0, 0};
      w.U8(static_cast<uint8_t>(p.x >> 8));
      w.U8(static_cast<uint8_t>(p.x));
      w.U8(static_cast<uint8_t>(p.y >> 8));
      w.U8(static_cast<uint8_t>(p.y));
    }
  }
  w.U32(m.mapWidth);
  w.U32(m.mapHeight);
  const uint64_t mapBytes = uint64_t{m.mapWidth} * m.mapHeight;
  if (mapBytes != 0) {
    if (m.blurMap != nullptr) {
      w.Bytes(m.blurMap, mapBytes);
    } else {
      for (uint64_t i = 0; i < mapBytes; ++i) w.U8(0);
    }
  }
  // Succeeds only when exactly Size bytes were written; otherwise it returns 0.
  return w.position() == need ? need : 0;
}

uint32_t PmMetaRepresentativeHandler::Read(const uint8_t* buffer, uint32_t size) {
  // Cleared on entry so OutOfMemory reports only this call; PmRepmParse uses it to return 4
  // instead of 1.
  outOfMemory_ = false;
  if (buffer == nullptr || meta_ == nullptr) return 0;
  ByteReader r(buffer, size);
  // Reads into a local record so that any failure leaves meta_ untouched.
  _PmMetaRepresentative m;
  std::memset(&m, 0, sizeof(m));
  float* scores[6] = {&m.colorVariation, &m.badExposure, &m.fingerOnLens, &m.outOfFocus, &m.cameraShake,
                      &m.motionBlur};
  for (float* s : scores) {
    if (!r.F32(s)) return 0;
  }
  if (!r.U32(&m.analyzedWidth) || !r.U32(&m.analyzedHeight) || !r.U32(&m.numFinger)) return 0;
  if (m.numFinger > kPmRepmMaxFingers) return 0;
  // Each finger needs at least its 12-byte head; checked before the array is made.
  if (!r.Has(uint64_t{m.numFinger} * 12)) return 0;
  bool ok = true;
  if (m.numFinger != 0) {
    m.fingers = platform::NewArray<PmFinger>(m.numFinger);
    if (m.fingers == nullptr) {
      outOfMemory_ = true;
      return 0;
    }
    for (uint32_t i = 0; i < m.numFinger && ok; ++i) {
      PmFinger& f = m.fingers[i];
      uint32_t count = 0;
      // count × 4 is checked against the remaining bytes before allocating. A forged count
      // therefore cannot claim more memory than the payload could fill, and the Bytes calls below
      // cannot run short.
      if (!r.F32(&f.detectionScore) || !r.U32(&f.area) || !r.U32(&count) || !r.Has(uint64_t{count} * 4)) {
        ok = false;
        break;
      }
      if (count != 0) {
        f.points = platform::NewArray<PmPoint>(count);
        if (f.points == nullptr) {
          outOfMemory_ = true;
          ok = false;
          break;
        }
      }
      f.numPoint = count;
      for (uint32_t k = 0; k < count; ++k) {
        uint8_t b[4];
        r.Bytes(b, 4);
        f.points[k].x = static_cast<uint16_t>((b[0] << 8) | b[1]);
        f.points[k].y = static_cast<uint16_t>((b[2] << 8) | b[3]);
      }
    }
  }
  if (ok && (!r.U32(&m.mapWidth) || !r.U32(&m.mapHeight))) ok = false;
  const uint64_t mapBytes = uint64_t{m.mapWidth} * m.mapHeight;
  // The map follows the same rule: its cells must be present before its array is made.
  if (ok && !r.Has(mapBytes)) ok = false;
  if (ok && mapBytes != 0) {
    m.blurMap = platform::NewArray<uint8_t>(static_cast<size_t>(mapBytes));
    if (m.blurMap == nullptr) {
      outOfMemory_ = true;
      ok = false;
    } else {
      r.Bytes(m.blurMap, mapBytes);
    }
  }
  if (!ok) {
    ReleaseArrays(&m);
    return 0;
  }
  // meta_'s old arrays are freed only now. The struct copy hands the local's arrays to meta_.
  ReleaseArrays(meta_);
  *meta_ = m;
  // Returns the bytes consumed; PmRepmParse compares this with Size() of the new record.
  return static_cast<uint32_t>(r.position());
}

void PmMetaRepresentativeHandler::Dump(FILE* file) const {
  if (file == nullptr || meta_ == nullptr) return;
  const _PmMetaRepresentative& m = *meta_;
  std::fprintf(file, "# scores\n");
  std::fprintf(file, "\t color variation = %.3f\n", m.colorVariation);
  std::fprintf(file, "\t bad exposure    = %.3f\n", m.badExposure);
  std::fprintf(file, "\t finger on lens  = %.3f\n", m.fingerOnLens);
  std::fprintf(file, "\t out of focus    = %.3f\n", m.outOfFocus);
  std::fprintf(file, "\t camera shake    = %.3f\n", m.cameraShake);
  std::fprintf(file, "\t motion blur     = %.3f\n", m.motionBlur);
  std::fprintf(file, "\n");
  std::fprintf(file, "# finger\n");
  std::fprintf(file, "\t analyzedWidth   = %u\n", m.analyzedWidth);
  std::fprintf(file, "\t analyzedHeight  = %u\n", m.analyzedHeight);
  std::fprintf(file, "\t numFinger       = %u\n", m.numFinger);
  for (uint32_t i = 0; i < m.numFinger && m.fingers != nullptr; ++i) {
    const PmFinger& f = m.fingers[i];
    std::fprintf(file, "\t detection score = %.3f\n", f.detectionScore);
    std::fprintf(file, "\t area            = %u\n", f.area);
    std::fprintf(file, "\t numPoint        = %u\n", f.numPoint);
    std::fprintf(file, "\t ");
    for (uint32_t k = 0; k < f.numPoint && f.points != nullptr; ++k) {
      std::fprintf(file, "(%u,%u), ", static_cast<unsigned>(f.points[k].x), static_cast<unsigned>(f.points[k].y));
    }
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "\n");
  std::fprintf(file, "# blurMap\n");
  std::fprintf(file, "\t mapWidth        = %u\n", m.mapWidth);
  std::fprintf(file, "\t mapHeight       = %u\n", m.mapHeight);
  if (m.blurMap != nullptr) {
    for (uint32_t y = 0; y < m.mapHeight; ++y) {
      std::fprintf(file, "\t ");
      for (uint32_t x = 0; x < m.mapWidth; ++x) {
        std::fprintf(file, "%u ", static_cast<unsigned>(m.blurMap[static_cast<size_t>(y) * m.mapWidth + x]));
      }
      std::fprintf(file, "\n");
    }
  }
  std::fprintf(file, "\n");
}

uint32_t PmMetaRepresentativeLegacyHandler::Write(uint8_t*, uint32_t) const {
  std::fprintf(stderr, "Write method is not supported in this meta version\n");
  return 0;
}

uint32_t PmMetaRepresentativeLegacyHandler::Read(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || meta_ == nullptr || size < 16) return 0;
  ReleaseArrays(meta_);
  std::memset(meta_, 0, sizeof(*meta_));
  // Only bytes 0 and 1 are used. Byte 0 is scaled to 0..1. Byte 1 is inverted, so 51 gives 1 - 0.2
  // = 0.8. The scores a version-1 record lacks are set to -1.
  meta_->colorVariation = static_cast<float>(buffer[0]) / 255.0f;
  meta_->outOfFocus = 1.0f - static_cast<float>(buffer[1]) / 255.0f;
  meta_->badExposure = -1.0f;
  meta_->fingerOnLens = -1.0f;
  meta_->cameraShake = -1.0f;
  meta_->motionBlur = -1.0f;
  return 16;
}

void PmMetaRepresentativeLegacyHandler::Dump(FILE*) const {
  std::fprintf(stderr, "Dump method is not supported in this meta version\n");
}

// ---------------------------------------------------------------------------
// Chunk functions

int PmRepmGetVersion(_PmMetaVersion* metaVersion, _PmEngineVersion* engineVersion) {
  if (metaVersion == nullptr || engineVersion == nullptr) return 2;
  *metaVersion = _PmMetaVersion{2, 0};
  *engineVersion = _PmEngineVersion{2, 5, kPmEngineBuild};
  return 0;
}

int PmRepmSerialize(const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                    const _PmMetaRepresentative* meta, uint8_t* buf, uint32_t size) {
  if (metaVersion == nullptr || engineVersion == nullptr || meta == nullptr || buf == nullptr) return 2;
  _PmMetaRepresentative* record = const_cast<_PmMetaRepresentative*>(meta);
  // Major 1 goes to the legacy handler, whose Write returns 0. Any major other than 1 or 2 gives
  // 13. A record refused by ChunkSize gives 3 before anything is written.
  if (metaVersion->major == 1) {
    PmMetaRepresentativeLegacyHandler legacy(record);
    return PmWriteChunk("REPM", metaVersion, engineVersion, legacy, buf, size);
  }
  if (metaVersion->major != 2) return 13;
  if (ChunkSize(*meta) == 0) return 3;
  PmMetaRepresentativeHandler handler(record);
  return PmWriteChunk("REPM", metaVersion, engineVersion, handler, buf, size);
}

int PmRepmParse(const uint8_t* buf, uint32_t size, PmChunkHeader* headerOut, _PmMetaRepresentative** ppOut) {
  if (buf == nullptr || headerOut == nullptr || ppOut == nullptr || *ppOut != nullptr) return 2;
  PmChunkHeader header;
  // Accepts majors 1 and 2; this call has already checked the tag and that the payload fits within
  // size.
  const int status = PmReadChunkHeader("REPM", 1, 2, buf, size, &header);
  if (status != 0) return status;
  _PmMetaRepresentative* meta = platform::New<_PmMetaRepresentative>();
  if (meta == nullptr) return 4;
  std::memset(meta, 0, sizeof(*meta));
  // The record is read from the payload only: a finger or map running past the
  // header's payload size is refused even when more bytes follow.
  const uint8_t* payload = buf + kPmChunkHeaderSize;
  int result = 0;
  if (header.metaVersion.major == 1) {
    PmMetaRepresentativeLegacyHandler legacy(meta);
    if (legacy.Read(payload, header.payloadSize) != legacy.Size()) result = 1;
  } else {
    PmMetaRepresentativeHandler handler(meta);
    const uint32_t read = handler.Read(payload, header.payloadSize);
    // An allocation failure inside Read gives 4, and any other refused read gives 1. In both cases
    // the zeroed record is freed and *ppOut is left unchanged.
    if (handler.OutOfMemory()) {
      result = 4;
    } else if (read == 0 || read != handler.Size()) {
      result = 1;
    }
  }
  if (result != 0) {
    PmRepmDisposeMeta(&meta);
    return result;
  }
  *headerOut = header;
  *ppOut = meta;
  return 0;
}

int PmRepmGetSerializedSize(const _PmMetaRepresentative* meta, uint32_t* pSize) {
  if (meta == nullptr || pSize == nullptr) return 2;
  const uint64_t chunk = ChunkSize(*meta);
  if (chunk == 0) return 3;
  *pSize = static_cast<uint32_t>(chunk);
  return 0;
}

int PmRepmCloneMeta(const _PmMetaRepresentative* src, _PmMetaRepresentative** ppOut) {
  if (src == nullptr || ppOut == nullptr) return 2;
  if (*ppOut != nullptr || ChunkSize(*src) == 0) return 3;
  _PmMetaRepresentative* copy = platform::New<_PmMetaRepresentative>();
  if (copy == nullptr) return 4;
  *copy = *src;
  if (!CopyArrays(*src, copy)) {
    delete copy;
    return 4;
  }
  *ppOut = copy;
  return 0;
}

void PmRepmDisposeMeta(_PmMetaRepresentative** pp) {
  if (pp == nullptr || *pp == nullptr) return;
  ReleaseArrays(*pp);
  delete *pp;
  *pp = nullptr;
}

void PmRepmDump(const _PmMetaRepresentative* meta, FILE* file) {
  if (meta == nullptr || file == nullptr) return;
  std::fprintf(file, "[PmMetaRepresentative]---------\n");
  PmMetaRepresentativeHandler handler(const_cast<_PmMetaRepresentative*>(meta));
  handler.Dump(file);
  std::fprintf(file, "-------------------------------\n\n");
}

// ---------------------------------------------------------------------------
// Scores

float PmRepmColorVariation(const _PmMetaSimilarity& similarity) {
  const double n = static_cast<double>(similarity.width) * static_cast<double>(similarity.height);
  const uint32_t colours = similarity.numColors < kPmPaletteSize ? similarity.numColors : kPmPaletteSize;
  // For each pair of palette entries, adds their Lab distance (L weighted 0.7) times both counts
  // over N. The sum is then scaled by 10 / N, limited at 255 and mapped to 0..1. Example: two
  // 50-pixel entries in a 10 × 10 record, 10 apart in a only, give sum 250, v 25 and a result of
  // 25 / 255 ≈ 0.098.
  double sum = 0.0;
  for (uint32_t i = 0; i < colours; ++i) {
    const _ColHist& a = similarity.colHist[i];
    for (uint32_t j = i + 1; j < colours; ++j) {
      const _ColHist& b = similarity.colHist[j];
      const double da = static_cast<double>(a.color.a) - b.color.a;
      const double dl = 0.7 * (static_cast<double>(a.color.l) - b.color.l);
      const double db = static_cast<double>(a.color.b) - b.color.b;
      const double d = std::sqrt(da * da + dl * dl + db * db);
      sum += d * static_cast<double>(a.count) * static_cast<double>(b.count) / n;
    }
  }
  // An empty palette (or N = 0) yields NaN here, which the caller's range check refuses.
  const double v = 10.0 * sum / n;
  const double limited = v > 255.0 ? 255.0 : v;
  return static_cast<float>(limited / 255.0);
}

int CalcBadExposure(const _ksm_Image* image, const _PmMetaSimilarity* similarity, float outOfFocus,
                    float* pResult) {
  if (image == nullptr || similarity == nullptr) return 3;
  if (pResult == nullptr) return 2;
  // Refuses a record claiming more than the 32 palette entries (a parsed record may):
  // the judge would read past the palette.
  if (similarity->numColors > kPmPaletteSize) return 3;
  ColorHistogram histogram;
  if (!histogram.CreateFrom(*similarity)) return 4;
  const ColorLabelingModuleAchromatic black(kBlackModuleParam);
  ColorLabeling judge;
  judge.SetModule(&black);
  const int j = judge.JudgeImage(&histogram);
  float e;
  // Maps the black share j (0..100) onto 0..1 in two straight pieces: 36 gives about 0.486, 37
  // gives 0.5 and 100 gives 1. The result is the mean of the squares of this value and outOfFocus,
  // so j 37 with outOfFocus 0.6 gives 0.5 × (0.25 + 0.36) = 0.305.
  if (j <= 36) {
    e = 0.5f * static_cast<float>(j) / 37.0f;
  } else {
    e = 0.5f + 0.5f * static_cast<float>(j - 37) / 63.0f;
  }
  *pResult = 0.5f * (e * e + outOfFocus * outOfFocus);
  return 0;
}

int PmRepmStoreFingers(const ksmvector<FOL::Finger>& fingers, uint32_t width, uint32_t height,
                       _PmMetaRepresentative* meta) {
  meta->analyzedWidth = width;
  meta->analyzedHeight = height;
  // Keeps only the first kPmRepmMaxFingers detections, so the record stays within the limit that
  // ChunkSize and Read enforce.
  const uint32_t kept = fingers.Size() < kPmRepmMaxFingers ? fingers.Size() : kPmRepmMaxFingers;
  if (kept == 0) return 0;
  meta->fingers = platform::NewArray<PmFinger>(kept);
  if (meta->fingers == nullptr) return 4;
  meta->numFinger = kept;
  const float aw = static_cast<float>(width);
  const float ah = static_cast<float>(height);
  for (uint32_t i = 0; i < kept; ++i) {
    const FOL::Finger& from = fingers[i];
    PmFinger& to = meta->fingers[i];
    to.detectionScore = from.score;
    // The detector's area is a share of the image; an outline traced the other way
    // round would give a negative share, stored as 0.
    const float area = (aw * from.area) * ah;
    // 4294967040 is the largest float below 2^32, so the conversion stays within uint32. A share
    // of 0.1 on an 80 × 60 image gives 480.
    to.area = area > 0.0f ? (area < 4294967040.0f ? static_cast<uint32_t>(area) : 0xFFFFFF00u) : 0u;
    if (from.count != 0) {
      to.points = platform::NewArray<PmPoint>(from.count);
      if (to.points == nullptr) return 4;
    }
    to.numPoint = from.count;
    for (uint32_t k = 0; k < from.count; ++k) {
      // Outline fractions are turned into pixels of the analysed image b.
      to.points[k].x = ToPixel(from.points[k].x, aw);
      to.points[k].y = ToPixel(from.points[k].y, ah);
    }
  }
  return 0;
}

int PmRepmExtract(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t stride, int colorOrder,
                  const _PmMetaSimilarity* similarity, _PmMetaRepresentative** ppOut) {
  if (colorOrder < 0 || colorOrder > 4) return 3;
  if (pBuf == nullptr || similarity == nullptr || ppOut == nullptr) return 2;
  if (width == 0 || height == 0 || *ppOut != nullptr) return 3;
  const ChannelLayout& layout = kLayouts[colorOrder];
  const int64_t magnitude = stride < 0 ? -static_cast<int64_t>(stride) : static_cast<int64_t>(stride);
  // The stride's magnitude must cover a full row in either direction: width 100 in RGBx needs at
  // least 400 bytes.
  if (int64_t{width} * layout.bytesPerPixel > magnitude || magnitude < int64_t{width} * 3) return 3;
  // Refuses a record claiming more than the 32 palette entries before any work: the
  // colour variation and the exposure judge would read past the palette.
  if (similarity->numColors > kPmPaletteSize) return 3;
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 3;

  _ksm_Image* photo = KsiuCreateAttatchData(const_cast<uint8_t*>(pBuf), static_cast<int>(width),
                                            static_cast<int>(height), stride, layout.order);
  if (photo == nullptr) return 4;
  const double w = width, h = height;
  // Builds image a of about 307200 pixels; b (about 4800 pixels) and the grey copy g are made from
  // a. Each later step runs only while result is 0, and b and g are disposed on every path.
  _ksm_Image* a = KsiuCreate(SideFor(w, h, 307200.0), SideFor(h, w, 307200.0), layout.order);
  if (a == nullptr) {
    KsiuDispose(&photo);
    return 4;
  }
  int result = KsiuResize(photo, a);
  KsiuDispose(&photo);
  _ksm_Image* b = nullptr;
  _ksm_Image* g = nullptr;
  if (result == 0) {
    b = KsiuCreate(SideFor(w, h, 4800.0), SideFor(h, w, 4800.0), layout.order);
    result = b == nullptr ? 4 : KsiuResize(a, b);
  }
  if (result == 0) {
    g = KsiuCreate(a->width, a->height, KSM_ORDER_GRAY);
    result = g == nullptr ? 4 : KsiuConvertColorSpace(a, g);
  }
  KsiuDispose(&a);

  _PmMetaRepresentative* meta = nullptr;
  if (result == 0) {
    meta = platform::New<_PmMetaRepresentative>();
    if (meta == nullptr) {
      result = 4;
    } else {
      std::memset(meta, 0, sizeof(*meta));
      meta->colorVariation = PmRepmColorVariation(*similarity);
    }
  }

  if (result == 0) {
    ksmvector<FOL::Finger> fingers;
    float score = 0.0f;
    // Finger detection runs on b, and b's size is recorded as the analysed size.
    result = FOL::CalcFingerScore(b, fingers, score);
    if (result == 0) {
      meta->fingerOnLens = score;
      result = PmRepmStoreFingers(fingers, static_cast<uint32_t>(b->width), static_cast<uint32_t>(b->height), meta);
    }
  }

  if (result == 0) {
    _ksm_Image* map = nullptr;
    BlurScores blur{-1.0, -1.0};
    result = CalcBlurScorer(g, &map, &blur);
    if (result == 0) {
      meta->outOfFocus = static_cast<float>(blur.outOfFocus);
      meta->cameraShake = static_cast<float>(blur.cameraShake);
      meta->motionBlur = 0.0f;
      if (map != nullptr) {
        // The map is shrunk to a quarter per side, rounded: 640 × 480 gives 160 × 120.
        const int mw = static_cast<int>(std::floor(0.5 + map->width * 0.25));
        const int mh = static_cast<int>(std::floor(0.5 + map->height * 0.25));
        _ksm_Image* small = KsiuCreate(mw, mh, KSM_ORDER_GRAY);
        if (small == nullptr) {
          result = 4;
        } else {
          result = KsiuResize(map, small);
          if (result == 0) {
            // The map image's rows are packed (stride = width): take its pixels over.
            meta->blurMap = platform::NewArray<uint8_t>(static_cast<size_t>(mw) * mh);
            if (meta->blurMap == nullptr) {
              result = 4;
            } else {
              for (int y = 0; y < mh; ++y) {
                std::memcpy(meta->blurMap + static_cast<size_t>(y) * mw, KsiuGetConstPointer(small, 0, y),
                            static_cast<size_t>(mw));
              }
              meta->mapWidth = static_cast<uint32_t>(mw);
              meta->mapHeight = static_cast<uint32_t>(mh);
            }
          }
          KsiuDispose(&small);
        }
        KsiuDispose(&map);
      }
    }
  }

  if (result == 0) {
    float bad = 0.0f;
    // Must run after the blur step, because it folds outOfFocus into its result.
    result = CalcBadExposure(b, similarity, meta->outOfFocus, &bad);
    if (result == 0) meta->badExposure = bad;
  }

  if (result == 0) {
    for (float v : {meta->colorVariation, meta->badExposure, meta->fingerOnLens, meta->outOfFocus, meta->cameraShake,
                    meta->motionBlur}) {
      // Any score outside ScoreInRange fails the whole extraction with 12, and the record is
      // freed.
      if (!ScoreInRange(v)) result = 12;
    }
  }

  KsiuDispose(&b);
  KsiuDispose(&g);
  if (result != 0) {
    PmRepmDisposeMeta(&meta);
    return result;
  }
  *ppOut = meta;
  return 0;
}
