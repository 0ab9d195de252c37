// Photo metas: the 16-byte chunk header shared by the SIML, REPM and CLBL chunks,
// the handlers that move records in and out of chunk bytes, and the similarity meta
// with its PmSiml* family.
//
// Chunk on the wire, big-endian: tag (4 chars), payload size (u32), meta version
// major and minor (u8 each), engine version major and minor (u8 each), engine build
// (u32), then the payload. Results of the Pm functions: 0 success, 1 failure or
// malformed data, 2 null argument, 3 bad size, stride or state (an output pointer
// that is not null on entry), 4 out of memory, 13 unsupported colour order.
#pragma once

#include <cstdint>
#include <cstdio>

struct _PmMetaVersion {
  uint8_t major;
  uint8_t minor;
};

struct _PmEngineVersion {
  uint8_t major;
  uint8_t minor;
  uint32_t build;
};

struct PmChunkHeader {
  char tag[4];  // not terminated
  uint32_t payloadSize;
  _PmMetaVersion metaVersion;
  _PmEngineVersion engineVersion;
};

constexpr uint32_t kPmChunkHeaderSize = 16;
constexpr uint32_t kPmEngineBuild = 0x13121700;

// A Lab colour as stored: byte 0 always 0, then L (0..99), a and b (offset by 128).
struct _Lab {
  uint8_t reserved;
  uint8_t l;
  uint8_t a;
  uint8_t b;
};

struct _ColHist {
  _Lab color;
  uint32_t count;
};

struct _EdgeMeta {
  float value[81];  // [level 0..2][region 0..8][orientation 0..2]
};

constexpr uint32_t kPmPaletteSize = 32;

struct _PmMetaSimilarity {
  uint32_t width;
  uint32_t height;
  _Lab mainColor;
  uint32_t numColors;  // entries of colHist in use, at most 32
  _ColHist colHist[kPmPaletteSize];
  uint32_t verHist[8];
  uint32_t horHist[8];
  _EdgeMeta edge;
};
static_assert(sizeof(_PmMetaSimilarity) == 660, "the similarity payload is the record's 660 bytes");

// Moves one record (not owned) in and out of chunk bytes.
class PmRwHandlerInterface {
 public:
  virtual ~PmRwHandlerInterface() = default;
  virtual uint32_t Size() const = 0;
  // Bytes written or read; 0 when the buffer is null or too small.
  virtual uint32_t Write(uint8_t* buffer, uint32_t size) const = 0;
  virtual uint32_t Read(const uint8_t* buffer, uint32_t size) = 0;
  virtual void Dump(FILE* file) const = 0;
};

class PmFrameHeaderHandler : public PmRwHandlerInterface {
 public:
  explicit PmFrameHeaderHandler(PmChunkHeader* header) : header_(header) {}
  uint32_t Size() const override { return kPmChunkHeaderSize; }
  uint32_t Write(uint8_t* buffer, uint32_t size) const override;
  uint32_t Read(const uint8_t* buffer, uint32_t size) override;
  void Dump(FILE* file) const override;

 private:
  PmChunkHeader* header_;
};

class PmMetaSimilarityHandler : public PmRwHandlerInterface {
 public:
  explicit PmMetaSimilarityHandler(_PmMetaSimilarity* meta) : meta_(meta) {}
  uint32_t Size() const override { return sizeof(_PmMetaSimilarity); }
  uint32_t Write(uint8_t* buffer, uint32_t size) const override;
  uint32_t Read(const uint8_t* buffer, uint32_t size) override;
  void Dump(FILE* file) const override;
  _PmMetaSimilarity* GetData() const { return meta_; }

 private:
  _PmMetaSimilarity* meta_;
};

// Writes header and payload through the two handlers: 2 for a null argument, 3 when
// the buffer is shorter than 16 + payload, 1 when a handler falls short.
int PmWriteChunk(const char tag[4], const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                 const PmRwHandlerInterface& payload, uint8_t* buffer, uint32_t size);
// Reads and checks the header of a chunk of the given tag: 3 for 16 bytes or fewer,
// 1 for a wrong tag, a payload beyond the buffer or a meta major outside
// [minMajor, maxMajor]; 0 otherwise.
int PmReadChunkHeader(const char tag[4], uint8_t minMajor, uint8_t maxMajor, const uint8_t* buffer,
                      uint32_t size, PmChunkHeader* header);

// Similarity family.
extern "C" {
int PmSimlGetVersion(_PmMetaVersion* metaVersion, _PmEngineVersion* engineVersion);
// colorOrder: 0 RGB, 1 BGR, 2 RGBx, 3 BGRx, 4 xRGB. Row r starts r * stride bytes
// after pBuf (a negative stride walks upwards).
int PmSimlExtract(const uint8_t* pBuf, uint32_t width, uint32_t height, int32_t stride, int colorOrder,
                  _PmMetaSimilarity** ppOut);
int PmSimlSerialize(const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                    const _PmMetaSimilarity* meta, uint8_t* buf, uint32_t size);
// Also refuses, with 1, a record whose numColors exceeds 32.
int PmSimlParse(const uint8_t* buf, uint32_t size, PmChunkHeader* headerOut, _PmMetaSimilarity** ppOut);
int PmSimlGetSerializedSize(uint32_t* pSize);
int PmSimlCloneMeta(const _PmMetaSimilarity* src, _PmMetaSimilarity** ppOut);
void PmSimlDisposeMeta(_PmMetaSimilarity** pp);
void PmSimlDump(const _PmMetaSimilarity* meta, FILE* file);
}
