// Representative-photo meta ("REPM"): the quality scores a photo picker reads
// (colour variation, bad exposure, finger on lens, out of focus, camera shake,
// motion blur; each in [0, 1], or -1 when not computed), the fingers found over the
// lens with their outlines, and a small blur map. Stored as a REPM chunk behind the
// chunk header of pm_meta.h.
//
// Payload, meta version 2 (big-endian):
//   six scores (f32), analyzedWidth, analyzedHeight, numFinger (u32);
//   per finger: detectionScore (f32), area, numPoint (u32), numPoint x (u16 x, u16 y);
//   mapWidth, mapHeight (u32), mapWidth x mapHeight map bytes.
// Meta version 1 is a 16-byte payload that is read (byte 0 = colour variation x 255,
// byte 1 = (1 - out of focus) x 255) but never written.
//
// Sizes are summed in 64 bits: a record whose chunk would pass 2^32 - 1 bytes is
// refused with 3 by the sizing, writing and cloning functions. Codes as in
// pm_meta.h; 12 when a computed score falls outside [0, 1] and is not -1 (NaN
// included).
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/ksm_containers.h"
#include "foundation/ksm_image.h"
#include "pmlib/finger_on_lens.h"
#include "pmlib/pm_meta.h"

struct PmPoint {
  uint16_t x;
  uint16_t y;
};

struct PmFinger {
  float detectionScore;
  uint32_t area;      // pixels of the analysed image
  uint32_t numPoint;
  PmPoint* points;    // array-new, owned; pixels of the analysed image
};

constexpr uint32_t kPmRepmMaxFingers = 10;

struct _PmMetaRepresentative {
  float colorVariation;
  float badExposure;
  float fingerOnLens;
  float outOfFocus;
  float cameraShake;
  float motionBlur;
  uint32_t analyzedWidth;   // size of the image the finger detector ran on
  uint32_t analyzedHeight;
  uint32_t numFinger;       // at most 10
  PmFinger* fingers;        // array-new, owned
  uint32_t mapWidth;
  uint32_t mapHeight;
  uint8_t* blurMap;         // mapWidth x mapHeight bytes row by row; array-new, owned
};

// Payload bytes of a version-2 record, in 64 bits (no limit applied).
uint64_t PmRepmPayloadSize(const _PmMetaRepresentative& meta);

// Version 2. Read allocates the record's arrays into a record whose pointers are
// null; it refuses more than 10 fingers and any finger, point array or map that does
// not fit in the bytes given. After a failed Read the record is all zero again and
// OutOfMemory() tells whether an allocation was the cause.
class PmMetaRepresentativeHandler : public PmRwHandlerInterface {
 public:
  explicit PmMetaRepresentativeHandler(_PmMetaRepresentative* meta) : meta_(meta) {}
  // The payload size, or 0 when it would not fit a chunk.
  uint32_t Size() const override;
  uint32_t Write(uint8_t* buffer, uint32_t size) const override;
  uint32_t Read(const uint8_t* buffer, uint32_t size) override;
  void Dump(FILE* file) const override;
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  _PmMetaRepresentative* meta_;
  bool outOfMemory_ = false;
};

// Version 1: 16 bytes, read only.
class PmMetaRepresentativeLegacyHandler : public PmRwHandlerInterface {
 public:
  explicit PmMetaRepresentativeLegacyHandler(_PmMetaRepresentative* meta) : meta_(meta) {}
  uint32_t Size() const override { return 16; }
  // Prints "Write method is not supported in this meta version\n" to stderr; 0.
  uint32_t Write(uint8_t* buffer, uint32_t size) const override;
  uint32_t Read(const uint8_t* buffer, uint32_t size) override;
  // Prints "Dump method is not supported in this meta version\n" to stderr.
  void Dump(FILE* file) const override;

 private:
  _PmMetaRepresentative* meta_;
};

extern "C" {
// Meta 2.0, engine 2.5 / 0x13121700.
int PmRepmGetVersion(_PmMetaVersion* metaVersion, _PmEngineVersion* engineVersion);
// colorOrder: 0 RGB, 1 BGR, 2 RGBx, 3 BGRx, 4 xRGB. Row r starts r * stride bytes
// after pBuf (a negative stride walks upwards). 3 for an order above 4, zero sides,
// a non-null *ppOut, |stride| below 3 x width or width x bytes per pixel, or a
// similarity record with more than 32 palette entries; 2 for a null argument; 4
// when memory runs out; 12 when a score is out of range; else a step's code.
int PmRepmExtract(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t stride, int colorOrder,
                  const _PmMetaSimilarity* similarity, _PmMetaRepresentative** ppOut);
// Meta major 1 selects the read-only layout (1, or 3 when the buffer is short), 2
// the current one, anything else 13.
int PmRepmSerialize(const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                    const _PmMetaRepresentative* meta, uint8_t* buf, uint32_t size);
int PmRepmParse(const uint8_t* buf, uint32_t size, PmChunkHeader* headerOut, _PmMetaRepresentative** ppOut);
// 16 + payload size.
int PmRepmGetSerializedSize(const _PmMetaRepresentative* meta, uint32_t* pSize);
int PmRepmCloneMeta(const _PmMetaRepresentative* src, _PmMetaRepresentative** ppOut);
void PmRepmDisposeMeta(_PmMetaRepresentative** pp);
void PmRepmDump(const _PmMetaRepresentative* meta, FILE* file);
}

// Darkness and focus in one score: J = percentage of the palette's pixels near black
// (0..100), e = 0.5 J / 37 up to J = 36, else 0.5 + 0.5 (J - 37) / 63, and the result
// 0.5 (e^2 + f^2). 3 for a null image or similarity record or one with more than 32
// palette entries, 2 for a null result, 4 when memory runs out.
extern "C" int CalcBadExposure(const _ksm_Image* image, const _PmMetaSimilarity* similarity, float outOfFocus,
                               float* pResult);

// Colour variation of a similarity palette: min(10 S / N, 255) / 255 with S the sum
// over palette pairs of d(i, j) count_i count_j / N (N = width x height) and d the
// distance of the Lab bytes with L weighted 0.7. The palette must hold at most 32.
float PmRepmColorVariation(const _PmMetaSimilarity& similarity);

// Stores the first ten of the detector's fingers in meta (whose finger array must be
// null) with their scores, areas in pixels and outline points in pixels of the
// width x height image, truncated; sets analyzedWidth and analyzedHeight. 0, or 4
// when memory runs out (what was stored stays for the caller to release).
int PmRepmStoreFingers(const ksmvector<FOL::Finger>& fingers, uint32_t width, uint32_t height,
                       _PmMetaRepresentative* meta);
