/*
 * Sizes, writes, reads, releases and prints the three sections of a GLMT blob, so the framing in
 * glmt_meta.cc only passes a pointer, the room left and the section's part of the record. The face
 * section holds the subject and one score pair per face record, followed by a big-endian KFM block
 * that is always written at version 0x103. The Pm section is three chunks whose codecs belong to
 * the Pm library. The CA section is a fixed 22-byte head plus 17 bytes per attention area. Each
 * parser reports the bytes it consumed so the caller can start the next section there, and
 * releases what it made when a step fails.
 */
#include "photometa/glmt_sections.h"

#include <cstdio>
#include <cstring>

#include "platform/alloc.h"
#include "pmlib/pm_bytes.h"

using pmlib::ByteReader;
using pmlib::ByteWriter;

namespace {

// Every face section is sized and written at this KFM version.
constexpr uint16_t kKfmVersion = 0x103;

GlmtResult Ok(const char* function) { return GlmtResult{0, function, nullptr}; }
GlmtResult Fail(uint32_t status, const char* function, const char* message) {
  return GlmtResult{status, function, message};
}

const char kKFaceSerialize[] = "GlmtKFaceSerialize";
const char kKFaceParse[] = "GlmtKFaceParse";
const char kPmLibSerialize[] = "GlmtPmLibSerialize";
const char kPmLibParse[] = "GlmtPmLibParse";
const char kCALibSerialize[] = "GlmtCALibSerialize";
const char kCALibParse[] = "GlmtCALibParse";

// The FaceRegionArray exists only to hand the count and the array to ReleaseFaceRegionArray;
// afterwards the pointer is cleared and regionCount is left as it was.
void ReleaseRegions(_FaceMeta& faceMeta) {
  FaceRegionArray array{faceMeta.regionCount, faceMeta.regions};
  ReleaseFaceRegionArray(&array);
  faceMeta.regions = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Face section

uint32_t GlmtKFaceGetSerializedSize(const _FaceMeta& faceMeta) {
  uint32_t kfm = 0;
  if (KFM_GetKfmBufferSize(faceMeta.regions, faceMeta.regionCount, kKfmVersion, &kfm) != 0) return 0;
  // 8 bytes for subject and count, 8 per face for the two f32 scores, then the KFM block; e.g., 2
  // faces with a 300-byte block give 8 + 16 + 300 = 324. This uses regionCount, which the writer
  // requires to equal the pair count.
  const uint64_t total = 8 + 8 * uint64_t{faceMeta.regionCount} + kfm;
  return total > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(total);
}

GlmtResult GlmtKFaceSerialize(const _FaceMeta& faceMeta, KFace_ClusterSubject subject,
                              const _GlmtKFaceMetaArray& faceScores, uint8_t* buf, uint32_t size, uint32_t& written) {
  written = 0;
  // The bytes in front of the KFM block, counted in 64 bits so that a huge count cannot wrap below
  // size.
  const uint64_t head = 8 + 8 * uint64_t{faceScores.count};
  // Too little room is reported with status 2, the same status as an allocation failure.
  if (buf == nullptr || size < 4 || size < head) {
    return Fail(2, kKFaceSerialize, "Buffer size is not correctly allocated.");
  }
  // One pair per face record: the reader refuses any other count.
  if (faceScores.count != faceMeta.regionCount || (faceScores.count != 0 && faceScores.scores == nullptr)) {
    return Fail(3, kKFaceSerialize, "faceScores.count != regionCount");
  }
  ByteWriter w(buf, size);
  w.U32(subject);
  w.U32(faceScores.count);
  for (uint32_t i = 0; i < faceScores.count; ++i) {
    w.F32(faceScores.scores[i].detectionScore);
    w.F32(faceScores.scores[i].blurScore);
  }
  // The section always holds a version 0x103 block, whatever version the record
  // was read from, so that its size is the one GlmtKFaceGetSerializedSize gives.
  _FaceMeta block = faceMeta;
  block.version = kKfmVersion;
  uint32_t kfm = 0;
  // The KFM block starts right after the score pairs, at 8 + 8 x count.
  const uint32_t at = static_cast<uint32_t>(w.position());
  // The block is bounded by the rest of the section's room, and its actual size comes back in kfm.
  if (KFM_SerializeKfm(KFM_ORDER_BIG_ENDIAN, buf + at, size - at, &block, &kfm) != 0) {
    return Fail(3, kKFaceSerialize, "KFM_SerializeKfm() failed");
  }
  written = at + kfm;
  return Ok(kKFaceSerialize);
}

GlmtResult GlmtKFaceParse(const uint8_t* buf, uint32_t size, _FaceMeta& faceMeta, KFace_ClusterSubject& subject,
                          _GlmtKFaceMetaArray& faceScores, uint32_t& read) {
  read = 0;
  // Four bytes cover the subject read below; the count is checked together with its pairs.
  if (buf == nullptr || size < 4) return Fail(3, kKFaceParse, "Read buffer size is too small.");
  ByteReader r(buf, size);
  uint32_t subjectValue = 0, count = 0;
  r.U32(&subjectValue);
  // The pairs are checked against the section in 64 bits before they are allocated:
  // in 32 bits a count of 2^29 wraps to 0 bytes and gigabytes would be allocated.
  if (!r.U32(&count) || !r.Has(8 * uint64_t{count})) return Fail(3, kKFaceParse, "Read buffer size is too small.");
  _GlmtKFaceMeta* scores = nullptr;
  if (count != 0) {
    scores = platform::NewArray<_GlmtKFaceMeta>(count);
    if (scores == nullptr) return Fail(2, kKFaceParse, "GLMT_NEW failed");
    for (uint32_t i = 0; i < count; ++i) {
      r.F32(&scores[i].detectionScore);
      r.F32(&scores[i].blurScore);
    }
  }
  // The KFM block follows the pairs.
  const uint32_t at = static_cast<uint32_t>(r.position());
  const uint8_t* block = buf + at;
  const uint32_t remaining = size - at;
  _KfmHeaderInfo header;
  // From here on every failure deletes the pairs, because nothing has been handed to the caller
  // yet.
  if (KFM_GetKfmHeader(KFM_ORDER_BIG_ENDIAN, block, remaining, &header) != 0) {
    delete[] scores;
    return Fail(3, kKFaceParse, "KFM_GetKfmHeader() failed");
  }
  // Refuses a pair count other than the face count: each pair belongs to one face
  // record, and the writer refuses such a record too.
  if (header.faceCount != count) {
    delete[] scores;
    return Fail(3, kKFaceParse, "faceScores.count != regionCount");
  }
  _FaceMeta meta;
  std::memset(&meta, 0, sizeof(meta));
  // Each entry is entrySize bytes; this is computed in 64 bits and used only for the count of
  // bytes read.
  const uint64_t entriesBytes = uint64_t{header.entrySize} * header.faceCount;
  // With no faces, no region array is made and KFM_ParseKfm runs on a zeroed record.
  if (header.faceCount != 0) {
    uint16_t attributes = 0, parts = 0, feature = 0;
    // KFM_GetKfmSize yields the attribute, part and feature figures of the block's entries, and
    // CreateFaceRegion gives each region room for them before the block is parsed into it.
    if (header.headerSize > remaining ||
        KFM_GetKfmSize(KFM_ORDER_BIG_ENDIAN, header.entrySize, header.fixedSize, header.faceCount, header.entryFlags,
                       16, header.variableFlags, 16, block + header.headerSize, remaining - header.headerSize,
                       &attributes, &parts, &feature) != 0) {
      delete[] scores;
      return Fail(3, kKFaceParse, "KFM_GetKfmSize() failed");
    }
    meta.regionCount = header.faceCount;
    meta.regions = platform::NewArray<FaceRegion>(header.faceCount);
    if (meta.regions == nullptr) {
      delete[] scores;
      return Fail(2, kKFaceParse, "GLMT_NEW failed");
    }
    for (uint32_t i = 0; i < header.faceCount; ++i) {
      if (CreateFaceRegion(attributes, parts, feature, &meta.regions[i]) != 0) {
        ReleaseRegions(meta);
        delete[] scores;
        return Fail(2, kKFaceParse, "GLMT_NEW failed");
      }
    }
  }
  // Clamped to 0 so the value passed is never a wrapped difference; the headerSize test in the
  // condition refuses that case before KFM_ParseKfm runs.
  const uint32_t entriesAvailable = header.headerSize <= remaining ? remaining - header.headerSize : 0;
  if (header.headerSize > remaining ||
      KFM_ParseKfm(&header, block + header.headerSize, entriesAvailable, &meta) != 0) {
    ReleaseRegions(meta);
    delete[] scores;
    return Fail(3, kKFaceParse, "KFM_ParseKfmData() failed");
  }
  // The outputs are written only here, after every check, so a failed parse leaves faceMeta,
  // subject and faceScores as they were.
  faceMeta = meta;
  subject = subjectValue;
  faceScores.count = count;
  faceScores.scores = scores;
  // read covers the pairs, the KFM header and faceCount entries; e.g., 2 faces, a 40-byte header
  // and 100-byte entries after 24 bytes of pairs give 24 + 40 + 200 = 264.
  read = static_cast<uint32_t>(at + header.headerSize + entriesBytes);
  return Ok(kKFaceParse);
}

GlmtResult GlmtKFaceDisposeMeta(_FaceMeta& faceMeta, _GlmtKFaceMetaArray& faceScores) {
  // Works on a zeroed record: a null array is skipped, and delete[] on a null pointer does
  // nothing.
  if (faceMeta.regions != nullptr) ReleaseRegions(faceMeta);
  delete[] faceScores.scores;
  faceScores.scores = nullptr;
  faceScores.count = 0;
  return Ok("GlmtKFaceDisposeMeta");
}

GlmtResult GlmtKFaceDump(const _FaceMeta& faceMeta, KFace_ClusterSubject subject,
                         const _GlmtKFaceMetaArray& faceScores) {
  std::printf("\n*** GlmtKFaceDump() ***\n");
  std::printf("subject : %d\n", static_cast<int>(subject));
  std::printf("faceNum : %d\n", static_cast<int>(faceMeta.regionCount));
  // The null test also stops the loop for a count that has no array.
  for (uint32_t i = 0; i < faceMeta.regionCount && faceMeta.regions != nullptr; ++i) {
    const FaceRegion& f = faceMeta.regions[i];
    std::printf("cnt  : %d\n", static_cast<int>(i));
    std::printf("face area : x=%d, y=%d, w=%d, h=%d\n", f.x, f.y, f.width, f.height);
    std::printf("left  eye : x=%d, y=%d\n", f.leftEyeX, f.leftEyeY);
    std::printf("right eye : x=%d, y=%d\n", f.rightEyeX, f.rightEyeY);
    std::printf("left  mouth end : x=%d, y=%d\n", f.leftMouthEndX, f.leftMouthEndY);
    std::printf("right mouth end : x=%d, y=%d\n", f.rightMouthEndX, f.rightMouthEndY);
    std::printf("orientation : %d\n", f.orientation);
    const float r1 = f.rotation1, r2 = f.rotation2, r3 = f.rotation3;
    std::printf("rotation : %f %f %f\n", r1, r2, r3);
    std::printf("age : min=%d, max=%d\n", f.ageMin, f.ageMax);
    for (uint32_t k = 0; k < f.attributeCount && f.attributes != nullptr; ++k) {
      std::printf("attribute : id=%d, score=%d\n", f.attributes[k].id, f.attributes[k].score);
    }
    // The type is a 16-character field that a KFM block may fill to the end.
    std::printf("feature : size=%d type=%.*s\n", static_cast<int>(f.featureSize),
                static_cast<int>(strnlen(f.featureType, sizeof(f.featureType))), f.featureType);
    // A pair is printed only where one exists: a record built by hand may hold fewer
    // pairs than faces, and reading on would pass the end of its array.
    if (i < faceScores.count && faceScores.scores != nullptr) {
      std::printf("blurScore: %f\n", faceScores.scores[i].blurScore);
      std::printf("detectionScore: %f\n", faceScores.scores[i].detectionScore);
    }
    std::printf("\n\n");
  }
  return Ok("GlmtKFaceDump");
}

// ---------------------------------------------------------------------------
// Pm section

uint32_t GlmtPmLibGetSerializedSize(const _PmMetaSimilarity&, const _PmMetaRepresentative& representative,
                                    const _PmMetaColorLabel&) {
  // Only the representative chunk's size depends on the record; the similarity and colour-label
  // sizes are asked for without one.
  uint32_t siml = 0, repm = 0, clbl = 0;
  if (PmSimlGetSerializedSize(&siml) != 0 || PmRepmGetSerializedSize(&representative, &repm) != 0 ||
      PmClblGetSerializedSize(&clbl) != 0) {
    return 0;
  }
  // Summed in 64 bits; an overflow returns 0, the same as a failed size.
  const uint64_t total = uint64_t{siml} + repm + clbl;
  return total > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(total);
}

GlmtResult GlmtPmLibSerialize(const _PmEngineVersion& simlEngine, const _PmMetaVersion& simlMetaVersion,
                              const _PmMetaSimilarity& similarity, const _PmEngineVersion& repmEngine,
                              const _PmMetaVersion& repmMetaVersion, const _PmMetaRepresentative& representative,
                              const _PmEngineVersion& clblEngine, const _PmMetaVersion& clblMetaVersion,
                              const _PmMetaColorLabel& colorLabel, uint8_t* buf, uint32_t size, uint32_t& written) {
  written = 0;
  uint32_t siml = 0, repm = 0, clbl = 0;
  // The sizes are fetched again so that each chunk's offset below is the size its predecessor
  // reported.
  if (PmSimlGetSerializedSize(&siml) != 0 || PmRepmGetSerializedSize(&representative, &repm) != 0 ||
      PmClblGetSerializedSize(&clbl) != 0) {
    return Fail(3, kPmLibSerialize,
                "PmSimlGetSerializedSize() or PmRepmGetSerializedSize() or PmClblGetSerializedSize() failed");
  }
  // Compared in 64 bits so the three sizes cannot wrap past the check; passing it also keeps size
  // - siml - repm below from wrapping.
  if (buf == nullptr || uint64_t{size} < uint64_t{siml} + repm + clbl) {
    return Fail(1, kPmLibSerialize, "bufSize < simlSize + repmSize + clblSize");
  }
  if (PmSimlSerialize(&simlMetaVersion, &simlEngine, &similarity, buf, size) != 0) {
    return Fail(3, kPmLibSerialize, "PmSimlSerialize() failed");
  }
  // The chunks sit back to back: similarity at 0, representative at siml, colour label at siml +
  // repm.
  if (PmRepmSerialize(&repmMetaVersion, &repmEngine, &representative, buf + siml, size - siml) != 0) {
    return Fail(3, kPmLibSerialize, "PmRempSerialize() failed");
  }
  if (PmClblSerialize(&clblMetaVersion, &clblEngine, &colorLabel, buf + siml + repm, size - siml - repm) != 0) {
    return Fail(3, kPmLibSerialize, "PmClblSerialize() failed");
  }
  written = siml + repm + clbl;
  return Ok(kPmLibSerialize);
}

GlmtResult GlmtPmLibParse(const uint8_t* buf, uint32_t size, _PmEngineVersion& simlEngine,
                          _PmMetaVersion& simlMetaVersion, _PmMetaSimilarity& similarity,
                          _PmEngineVersion& repmEngine, _PmMetaVersion& repmMetaVersion,
                          _PmMetaRepresentative& representative, _PmEngineVersion& clblEngine,
                          _PmMetaVersion& clblMetaVersion, _PmMetaColorLabel& colorLabel, uint32_t& read) {
  read = 0;
  PmChunkHeader header;
  _PmMetaSimilarity* siml = nullptr;
  _PmMetaRepresentative* repm = nullptr;
  _PmMetaColorLabel* clbl = nullptr;
  GlmtResult result = Ok(kPmLibParse);
  uint64_t at = 0;
  // Each Pm parse hands back a newly made record through its pointer; it is copied out, and all
  // three temporaries are released together after the chain, on success and on failure alike.
  if (buf == nullptr || PmSimlParse(buf, size, &header, &siml) != 0) {
    result = Fail(3, kPmLibParse, "PmSimlParse() failed");
  } else {
    // Similarity is copied by assignment; the representative below goes through deepCopyRepm so
    // the meta holds its own arrays rather than those of the temporary released at the end.
    similarity = *siml;
    simlEngine = header.engineVersion;
    simlMetaVersion = header.metaVersion;
    // A chunk spans its header plus its payload, and at advances by both in 64 bits.
    at += uint64_t{header.payloadSize} + kPmChunkHeaderSize;
    if (PmRepmParse(buf + at, static_cast<uint32_t>(size - at), &header, &repm) != 0) {
      result = Fail(3, kPmLibParse, "PmRepmParse() failed");
    } else if (deepCopyRepm(repm, &representative) != 0) {
      result = Fail(3, kPmLibParse, "deepCopyRepm() failed");
    } else {
      repmEngine = header.engineVersion;
      repmMetaVersion = header.metaVersion;
      at += uint64_t{header.payloadSize} + kPmChunkHeaderSize;
      if (PmClblParse(buf + at, static_cast<uint32_t>(size - at), &header, &clbl) != 0) {
        result = Fail(3, kPmLibParse, "PmClblParse() failed");
      } else {
        colorLabel = *clbl;
        clblEngine = header.engineVersion;
        clblMetaVersion = header.metaVersion;
        at += uint64_t{header.payloadSize} + kPmChunkHeaderSize;
      }
    }
  }
  PmSimlDisposeMeta(&siml);
  PmRepmDisposeMeta(&repm);
  PmClblDisposeMeta(&clbl);
  if (result.status != 0) {
    // Only the representative owns memory, so this releases whatever deep copy was made;
    // similarity may already hold its copy.
    GlmtPmlibDisposeMeta(similarity, representative, colorLabel);
    return result;
  }
  // The sum of the three chunk lengths.
  read = static_cast<uint32_t>(at);
  return result;
}

// Similarity and colour label hold nothing to release.
GlmtResult GlmtPmlibDisposeMeta(_PmMetaSimilarity&, _PmMetaRepresentative& representative, _PmMetaColorLabel&) {
  releaseRepm(&representative);
  return Ok("GlmtPmlibDisposeMeta");
}

GlmtResult GlmtPmLibDump(const _PmMetaSimilarity& similarity, const _PmMetaRepresentative& representative,
                         const _PmMetaColorLabel& colorLabel) {
  std::printf("\n*** GlmtPmLibDump() ***\n");
  PmSimlDump(&similarity, stdout);
  PmRepmDump(&representative, stdout);
  PmClblDump(&colorLabel, stdout);
  return Ok("GlmtPmLibDump");
}

int deepCopyRepm(const _PmMetaRepresentative* src, _PmMetaRepresentative* dst) {
  if (src == nullptr || dst == nullptr) return 4;
  *dst = *src;
  dst->fingers = nullptr;
  dst->blurMap = nullptr;
  if (src->numFinger != 0 && src->fingers != nullptr) {
    dst->fingers = platform::NewArray<PmFinger>(src->numFinger);
    if (dst->fingers == nullptr) {
      releaseRepm(dst);
      return 4;
    }
    // Every finger is copied with its points cleared before any point array is allocated, so a
    // failure partway through leaves only null or owned points for releaseRepm.
    for (uint32_t i = 0; i < src->numFinger; ++i) {
      dst->fingers[i] = src->fingers[i];
      dst->fingers[i].points = nullptr;
    }
    for (uint32_t i = 0; i < src->numFinger; ++i) {
      const PmFinger& f = src->fingers[i];
      // A finger with no points, or with a null array, keeps a null points pointer.
      if (f.numPoint == 0 || f.points == nullptr) continue;
      dst->fingers[i].points = platform::NewArray<PmPoint>(f.numPoint);
      if (dst->fingers[i].points == nullptr) {
        releaseRepm(dst);
        return 4;
      }
      std::memcpy(dst->fingers[i].points, f.points, sizeof(PmPoint) * f.numPoint);
    }
  }
  // One byte per map cell, multiplied in 64 bits; e.g., a 64 x 48 map is 3072 bytes.
  const uint64_t mapBytes = uint64_t{src->mapWidth} * src->mapHeight;
  if (mapBytes != 0 && src->blurMap != nullptr) {
    dst->blurMap = platform::NewArray<uint8_t>(static_cast<size_t>(mapBytes));
    if (dst->blurMap == nullptr) {
      releaseRepm(dst);
      return 4;
    }
    std::memcpy(dst->blurMap, src->blurMap, static_cast<size_t>(mapBytes));
  }
  return 0;
}

// The counts are left as they are; clearing the pointers lets the function run again on the same
// record without freeing anything twice.
void releaseRepm(_PmMetaRepresentative* p) {
  if (p == nullptr) return;
  if (p->fingers != nullptr) {
    for (uint32_t i = 0; i < p->numFinger; ++i) delete[] p->fingers[i].points;
    delete[] p->fingers;
  }
  delete[] p->blurMap;
  p->fingers = nullptr;
  p->blurMap = nullptr;
}

// ---------------------------------------------------------------------------
// CA section

uint64_t GlmtCALibGetSerializedSize(const _CAAttentionAreaArray& areas) { return 22 + 17 * uint64_t{areas.numAreas}; }

GlmtResult GlmtCALibSerialize(const _CAAttentionAreaArray& areas, const _CALibVersion& caVersion, uint16_t width,
                              uint16_t height, uint8_t* buf, uint32_t size, uint32_t& written) {
  written = 0;
  if (buf == nullptr) return Fail(1, kCALibSerialize, "pBuf == NULL");
  const uint64_t need = GlmtCALibGetSerializedSize(areas);
  if (need > size) return Fail(1, kCALibSerialize, "pBuf < serializedSize");
  // The count is stored in one byte.
  if (areas.numAreas > 255) return Fail(3, kCALibSerialize, "areaArray.numAreas > 255");
  if (areas.numAreas != 0 && areas.pAreas == nullptr) return Fail(3, kCALibSerialize, "areaArray.pAreas == NULL");
  ByteWriter w(buf, size);
  w.Bytes(caVersion.text, 16);
  // Written as 0 or 1, whatever nonzero value the record holds.
  w.U8(areas.isFace != 0 ? 1 : 0);
  w.U8(static_cast<uint8_t>(areas.numAreas));
  // Written high byte first like the rest of the blob; e.g., 640 becomes 0x02, 0x80.
  w.U8(static_cast<uint8_t>(width >> 8));
  w.U8(static_cast<uint8_t>(width));
  w.U8(static_cast<uint8_t>(height >> 8));
  w.U8(static_cast<uint8_t>(height));
  for (uint32_t i = 0; i < areas.numAreas; ++i) {
    const CAAttentionArea& a = areas.pAreas[i];
    uint8_t value;
    // isFace chooses which value the area's byte carries: the direction or the saliency.
    if (areas.isFace != 0) {
      // This check can fail after earlier areas were written; written stays 0, and the framing
      // then clears the whole buffer.
      if (a.val.direction > 255) return Fail(3, kCALibSerialize, "pArea->val.direction > 255");
      value = static_cast<uint8_t>(a.val.direction);  // a negative direction keeps its low byte
    } else {
      if (a.val.saliency > 255) return Fail(3, kCALibSerialize, "pArea->val.saliency > 255");
      value = static_cast<uint8_t>(a.val.saliency);
    }
    w.F32(a.nx);
    w.F32(a.ny);
    w.F32(a.nw);
    w.F32(a.nh);
    w.U8(value);
  }
  // 22 + 17 x numAreas, the value GlmtCALibGetSerializedSize gives.
  written = static_cast<uint32_t>(w.position());
  return Ok(kCALibSerialize);
}

GlmtResult GlmtCALibParse(const uint8_t* buf, uint32_t size, _CAAttentionAreaArray& areas, _CALibVersion& caVersion,
                          uint16_t& width, uint16_t& height, uint32_t& read) {
  // The outputs are cleared first, so every failure leaves an empty section.
  std::memset(&areas, 0, sizeof(areas));
  std::memset(&caVersion, 0, sizeof(caVersion));
  width = 0;
  height = 0;
  read = 0;
  if (buf == nullptr) return Fail(1, kCALibParse, "pBuf == NULL");
  // The 22 bytes cover the fixed head, so the reads up to the four size bytes need no checks.
  if (size < 22) return Fail(1, kCALibParse, "bufSize < GlmtCALibGetSerializedSizeMax(0)");
  ByteReader r(buf, size);
  _CALibVersion version;
  uint8_t isFace = 0, count = 0, b[4];
  r.Bytes(version.text, 16);
  r.U8(&isFace);
  r.U8(&count);
  r.Bytes(b, 4);
  // All count x 17 area bytes must lie inside the buffer before anything is allocated.
  if (!r.Has(17 * uint64_t{count})) {
    return Fail(1, kCALibParse, "bufSize < GlmtCALibGetSerializedSizeMax(areaArray.numAreas)");
  }
  CAAttentionArea* list = nullptr;
  if (count != 0) {
    list = platform::NewArray<CAAttentionArea>(count);
    if (list == nullptr) return Fail(2, kCALibParse, "GLMT_NEW failed");
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t value = 0;
      r.F32(&list[i].nx);
      r.F32(&list[i].ny);
      r.F32(&list[i].nw);
      r.F32(&list[i].nh);
      r.U8(&value);
      list[i].val.saliency = value;
    }
  }
  areas.isFace = isFace;
  areas.numAreas = count;
  areas.pAreas = list;
  caVersion = version;
  // Rebuilt high byte first; e.g., 0x01, 0xE0 gives 480.
  width = static_cast<uint16_t>((b[0] << 8) | b[1]);
  height = static_cast<uint16_t>((b[2] << 8) | b[3]);
  // 22 + 17 x count.
  read = static_cast<uint32_t>(r.position());
  return Ok(kCALibParse);
}

GlmtResult GlmtCALibDisposeMeta(_CAAttentionAreaArray& areas) {
  delete[] areas.pAreas;
  std::memset(&areas, 0, sizeof(areas));
  return Ok("GlmtCALibDisposeMeta");
}

GlmtResult GlmtCALibDump(const _CAAttentionAreaArray& areas) {
  std::printf("\n*** GlmtCALibDump() ***\n");
  std::printf("isFace = %s\n", areas.isFace != 0 ? "true" : "false");
  std::printf("numAreas = %d\n", static_cast<int>(areas.numAreas));
  for (uint32_t i = 0; i < areas.numAreas && areas.pAreas != nullptr; ++i) {
    const CAAttentionArea& a = areas.pAreas[i];
    std::printf("\t nx = %f\n", a.nx);
    std::printf("\t ny = %f\n", a.ny);
    std::printf("\t nw = %f\n", a.nw);
    std::printf("\t nh = %f\n", a.nh);
    // Prints the value under the name isFace selects, the same choice the writer made.
    if (areas.isFace != 0) {
      std::printf("\t direction = %d\n", a.val.direction);
    } else {
      std::printf("\t saliency = %d\n", static_cast<int>(a.val.saliency));
    }
  }
  return Ok("GlmtCALibDump");
}
