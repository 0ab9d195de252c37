/*
 * Builds, checks and reads the GLMT blob of a _GlmtMeta by framing the three section codecs: a
 * 28-byte header, the face, Pm and CA sections back to back, then the reversed signature as the
 * last four bytes. GlmtGetSerializedSize and GlmtSerializeMeta both size through SectionSizes, so
 * the total that is checked is the one that gets written. The writer lays down the header and
 * footer first, then has each section write at a running offset and compares what it wrote with
 * its predicted size. The reader checks both signatures and the stated total, parses the sections
 * in the same order, and releases everything through GlmtDisposeMeta on a failure.
 */
#include "photometa/glmt_meta.h"

#include <cstring>

#include "photometa/glmt_sections.h"
#include "pmlib/pm_bytes.h"

using pmlib::ByteReader;
using pmlib::ByteWriter;

namespace {

// The version GlmtGetVersion reports; a written blob's header carries the meta's own version
// record, not this one.
const GlmtVersion kVersion = {1, 5, 8, 0, 0x13121700};
const char kSignature[4] = {'G', 'L', 'M', 'T'};
// Header (28 bytes) and the reversed signature at the end.
constexpr uint32_t kHeaderFooterSize = 32;
// Signature 4 bytes, total 4, version 8, config 12.
constexpr uint32_t kHeaderSize = 28;

GlmtResult Ok(const char* function) { return GlmtResult{0, function, nullptr}; }
GlmtResult Fail(uint32_t status, const char* function, const char* message) {
  return GlmtResult{status, function, message};
}

const char kGetSerializedSize[] = "GlmtGetSerializedSize";
const char kSerializeMeta[] = "GlmtSerializeMeta";
const char kParseMeta[] = "GlmtParseMeta";

// The three section sizes in blob order, or the failure of the first that cannot be sized.
GlmtResult SectionSizes(const _GlmtMeta& meta, uint32_t sizes[3]) {
  sizes[0] = GlmtKFaceGetSerializedSize(meta.faceMeta);
  // A face section always holds at least its 8-byte subject and count, so 0 can only mean the size
  // could not be computed.
  if (sizes[0] == 0) return Fail(3, kGetSerializedSize, "GlmtKFaceGetSerializedSize() failed");
  sizes[1] = GlmtPmLibGetSerializedSize(meta.similarity, meta.representative, meta.colorLabel);
  if (sizes[1] == 0) return Fail(3, kGetSerializedSize, "GlmtPmLibGetSerializedSize() failed");
  // The CA size comes back in 64 bits, as 22 + 17 per area, and is checked here before it is
  // narrowed.
  const uint64_t ca = GlmtCALibGetSerializedSize(meta.attentionAreas);
  if (ca > 0xFFFFFFFFull) return Fail(3, kGetSerializedSize, "GlmtCALibGetSerializedSize() failed");
  sizes[2] = static_cast<uint32_t>(ca);
  // Summed in 64 bits so that large sections cannot wrap around to a small total that passes the
  // check below.
  const uint64_t total = uint64_t{sizes[0]} + sizes[1] + sizes[2] + kHeaderFooterSize;
  // A blob states its size in 32 bits.
  if (total > 0xFFFFFFFFull) return Fail(3, kGetSerializedSize, "totalSize > 0xFFFFFFFF");
  return Ok(kGetSerializedSize);
}

}  // namespace

const GlmtConfig kGlmtDefaultConfig = {4, 0.0f, 307200};

const GlmtVersion* GlmtGetVersion() { return &kVersion; }

GlmtResult GlmtGetSerializedSize(const _GlmtMeta* pMeta, uint32_t* pSizeOut) {
  if (pMeta == nullptr || pSizeOut == nullptr) {
    return Fail(1, kGetSerializedSize, "pMeta == NULL || pSizeOut == NULL");
  }
  uint32_t sizes[3];
  const GlmtResult result = SectionSizes(*pMeta, sizes);
  if (result.status != 0) {
    *pSizeOut = 0;
    return result;
  }
  *pSizeOut = sizes[2] + sizes[1] + sizes[0] + kHeaderFooterSize;
  return result;
}

GlmtResult GlmtSerializeMeta(const _GlmtMeta* pMeta, uint32_t bufSize, uint8_t* pBuf) {
  if (pMeta == nullptr || bufSize == 0 || pBuf == nullptr) {
    return Fail(1, kSerializeMeta, "pMeta == NULL || bufSize == 0 || pBuf == NULL");
  }
  // Zeroed first, so the bytes between the blob's end and bufSize stay zero and the early failures
  // below leave no partial blob.
  std::memset(pBuf, 0, bufSize);
  uint32_t total = 0;
  GlmtResult result = GlmtGetSerializedSize(pMeta, &total);
  if (result.status != 0) return result;
  if (bufSize < total) return Fail(3, kSerializeMeta, "bufSize < totalSize");
  if (bufSize < kHeaderFooterSize) return Fail(3, kSerializeMeta, "getSerializedHeaderFooterSize() > bufSize");
  uint32_t sizes[3];
  // Recomputed for the per-section checks; its result is not tested because the same computation
  // has just succeeded.
  SectionSizes(*pMeta, sizes);

  const _GlmtMeta& m = *pMeta;
  ByteWriter header(pBuf, kHeaderSize);
  header.Bytes(kSignature, 4);
  header.U32(total);
  header.U8(m.version.major);
  header.U8(m.version.minor);
  header.U8(m.version.metaVersion);
  header.U8(m.version.flags);
  header.U32(m.version.build);
  header.U32(m.config.faceDetectDicMode);
  header.F32(m.config.faceValue);
  header.U32(m.config.faceRcSize);
  // The footer goes in before the sections, so the check after the loop can see whether a section
  // wrote into it.
  for (int i = 0; i < 4; ++i) pBuf[total - 4 + i] = static_cast<uint8_t>(kSignature[3 - i]);

  uint32_t offset = kHeaderSize;
  for (int section = 0; section < 3 && result.status == 0; ++section) {
    // remaining counts up to bufSize, not up to the footer, so a section's own bound does not stop
    // it at total - 4; the wrote check and the footer check below catch that.
    const uint32_t remaining = bufSize - offset;
    if (sizes[section] > remaining) {
      result = Fail(3, kSerializeMeta, "serializedSize > remainingBufSize");
      break;
    }
    uint32_t wrote = 0;
    uint8_t* at = pBuf + offset;
    if (section == 0) {
      result = GlmtKFaceSerialize(m.faceMeta, m.subject, m.faceScores, at, remaining, wrote);
    } else if (section == 1) {
      result = GlmtPmLibSerialize(m.simlEngineVersion, m.simlMetaVersion, m.similarity, m.repmEngineVersion,
                                  m.repmMetaVersion, m.representative, m.clblEngineVersion, m.clblMetaVersion,
                                  m.colorLabel, at, remaining, wrote);
    } else {
      result = GlmtCALibSerialize(m.attentionAreas, m.caVersion, m.caImageWidth, m.caImageHeight, at, remaining,
                                  wrote);
    }
    // A section that writes more or fewer bytes than it sized would shift every later section and
    // move offset away from total - 4.
    if (result.status == 0 && wrote != sizes[section]) {
      result = Fail(3, kSerializeMeta, "serializedSize != wroteSize");
    }
    offset += wrote;
  }
  // After three matching sections, offset is total - 4, which is where the footer sits.
  if (result.status == 0 && bufSize - offset < 4) {
    result = Fail(3, kSerializeMeta, "serializedSize > remainingBufSize");
  }
  // Fails when some section's write reached into the footer.
  for (int i = 0; i < 4 && result.status == 0; ++i) {
    if (pBuf[total - 4 + i] != static_cast<uint8_t>(kSignature[3 - i])) {
      result = Fail(3, kSerializeMeta, "*pWriteBufPtr != SIGNATURE[i]");
    }
  }
  if (result.status != 0) {
    std::memset(pBuf, 0, bufSize);
    return result;
  }
  return Ok(kSerializeMeta);
}

GlmtResult GlmtParseMeta(uint32_t bufSize, const uint8_t* pBuf, _GlmtMeta* pMeta) {
  if (pMeta == nullptr) return Fail(1, kParseMeta, "pMeta == NULL");
  // Zeroed before the argument checks, so even a refused call leaves an empty meta that
  // GlmtDisposeMeta can take.
  std::memset(pMeta, 0, sizeof(*pMeta));
  if (bufSize == 0 || pBuf == nullptr) return Fail(1, kParseMeta, "bufSize == 0 || pBuf == NULL");
  if (bufSize < kHeaderFooterSize) return Fail(3, kParseMeta, "getSerializedHeaderFooterSize() > bufSize");
  if (std::memcmp(pBuf, kSignature, 4) != 0) return Fail(3, kParseMeta, "invalid signature at the begining");
  ByteReader r(pBuf, bufSize);
  uint8_t skip[4];
  uint32_t total = 0;
  r.Bytes(skip, 4);
  r.U32(&total);
  // total must fit in the given buffer before the end signature at total - 4 is read; the lower
  // bound keeps that index past the 28-byte header.
  if (total > bufSize) return Fail(3, kParseMeta, "bufSize < totalSize");
  if (total < kHeaderFooterSize) return Fail(3, kParseMeta, "totalSize < getSerializedHeaderFooterSize()");
  for (int i = 0; i < 4; ++i) {
    if (pBuf[total - 4 + i] != static_cast<uint8_t>(kSignature[3 - i])) {
      return Fail(3, kParseMeta, "invalid signature at the end");
    }
  }
  _GlmtMeta& m = *pMeta;
  r.U8(&m.version.major);
  r.U8(&m.version.minor);
  r.U8(&m.version.metaVersion);
  r.U8(&m.version.flags);
  r.U32(&m.version.build);
  r.U32(&m.config.faceDetectDicMode);
  r.F32(&m.config.faceValue);
  r.U32(&m.config.faceRcSize);
  // Nothing is allocated yet, and GlmtDisposeMeta zeroes the whole record, so only the version is
  // put back; the config read above is lost.
  if (m.version.metaVersion < 6 || m.version.metaVersion > 8) {
    const GlmtVersion version = m.version;
    GlmtDisposeMeta(pMeta);
    m.version = version;
    return Fail(4, kParseMeta, "invalid meta version");
  }

  // Each section starts where the previous one's read count ends and is bounded by the rest of the
  // buffer.
  uint32_t offset = kHeaderSize;
  uint32_t read = 0;
  GlmtResult result = GlmtKFaceParse(pBuf + offset, bufSize - offset, m.faceMeta, m.subject, m.faceScores, read);
  if (result.status == 0) {
    offset += read;
    result = GlmtPmLibParse(pBuf + offset, bufSize - offset, m.simlEngineVersion, m.simlMetaVersion, m.similarity,
                            m.repmEngineVersion, m.repmMetaVersion, m.representative, m.clblEngineVersion,
                            m.clblMetaVersion, m.colorLabel, read);
  }
  if (result.status == 0) {
    offset += read;
    result = GlmtCALibParse(pBuf + offset, bufSize - offset, m.attentionAreas, m.caVersion, m.caImageWidth,
                            m.caImageHeight, read);
  }
  // A failing section releases what it made itself; disposing here frees the sections parsed
  // before it.
  if (result.status != 0) {
    GlmtDisposeMeta(pMeta);
    return result;
  }
  return Ok(kParseMeta);
}

GlmtResult GlmtDisposeMeta(_GlmtMeta* pMeta) {
  if (pMeta == nullptr) return Fail(1, "GlmtDisposeMeta", "pMeta == NULL");
  GlmtKFaceDisposeMeta(pMeta->faceMeta, pMeta->faceScores);
  GlmtPmlibDisposeMeta(pMeta->similarity, pMeta->representative, pMeta->colorLabel);
  GlmtCALibDisposeMeta(pMeta->attentionAreas);
  std::memset(pMeta, 0, sizeof(*pMeta));
  return Ok("GlmtDisposeMeta");
}

GlmtResult GlmtDumpMeta(const _GlmtMeta* pMeta) {
  if (pMeta == nullptr) return Fail(1, "GlmtDumpMeta", "pMeta == NULL");
  // Prints the sections in blob order; the version and config records are not printed.
  GlmtKFaceDump(pMeta->faceMeta, pMeta->subject, pMeta->faceScores);
  GlmtPmLibDump(pMeta->similarity, pMeta->representative, pMeta->colorLabel);
  GlmtCALibDump(pMeta->attentionAreas);
  return Ok("GlmtDumpMeta");
}
