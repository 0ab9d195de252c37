// Colour-label meta: how much of a photo is white, black, red, yellow, green and
// blue, as whole percentages of its pixels, judged from the 32-colour Lab palette of
// its similarity meta by one labelling module per colour. Stored as a CLBL chunk
// (16-byte payload) behind the chunk header of pm_meta.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pmlib/pm_meta.h"

struct _PmMetaColorLabel {
  uint8_t white;
  uint8_t black;
  uint8_t red;
  uint8_t yellow;
  uint8_t green;
  uint8_t blue;
  uint8_t reserved[10];  // always 0
};
static_assert(sizeof(_PmMetaColorLabel) == 16, "the colour-label payload is the record's 16 bytes");

struct ColorCompornent {
  int l = 0;
  int a = 0;
  int b = 0;
  uint32_t count = 0;
};

class ColorHistogram {
 public:
  ColorHistogram() = default;
  ~ColorHistogram();
  ColorHistogram(const ColorHistogram&) = delete;
  ColorHistogram& operator=(const ColorHistogram&) = delete;
  // False when the entries cannot be allocated.
  bool Create(uint32_t totalColors);
  // Create, then the entries from a similarity record's colour histogram.
  bool CreateFrom(const _PmMetaSimilarity& similarity);
  ColorCompornent& GetCompornent(uint32_t i) { return entries_[i]; }
  const ColorCompornent& GetCompornent(uint32_t i) const { return entries_[i]; }
  uint32_t GetTotalColors() const { return totalColors_; }

 private:
  uint32_t totalColors_ = 0;
  ColorCompornent* entries_ = nullptr;
};

class ColorLabelingModule {
 public:
  virtual ~ColorLabelingModule() = default;
  virtual bool JudgeColor(int l, int a, int b) const = 0;
};

struct _achromaticModuleParam {
  int lRange;
  int chromaRange;
  int lCenter;
};

struct _chromaticModuleParam {
  int lMax;
  int lMin;
  int chromaMin;
  int hueFrom;  // degrees from +a toward +b
  int hueTo;
};

// An ellipsoid around (lCenter, 127, 127): half-axis lRange along L, radius
// chromaRange across.
class ColorLabelingModuleAchromatic : public ColorLabelingModule {
 public:
  explicit ColorLabelingModuleAchromatic(const _achromaticModuleParam& p);
  bool JudgeColor(int l, int a, int b) const override;

 private:
  int lCenter_;
  int lRange2_, chromaRange2_;  // the squared half-axes
};

// A lightness band, a minimum chroma and the hue sector from hueFrom to hueTo; a
// colour on a sector's edge line is inside.
class ColorLabelingModuleChromatic : public ColorLabelingModule {
 public:
  explicit ColorLabelingModuleChromatic(const _chromaticModuleParam& p);
  bool JudgeColor(int l, int a, int b) const override;

 private:
  int lMax_, lMin_, chromaMin_;
  double slope_[2];
  int sign_[2];
};

class ColorLabeling {
 public:
  void SetModule(const ColorLabelingModule* module) { module_ = module; }
  // floor(matched * 100 / total) over the histogram's counts; 0 without a module or
  // pixels. Sums are 64-bit.
  int JudgeImage(const ColorHistogram* histogram) const;

 private:
  const ColorLabelingModule* module_ = nullptr;
};

class PmMetaColorLabelHandler : public PmRwHandlerInterface {
 public:
  explicit PmMetaColorLabelHandler(_PmMetaColorLabel* meta) : meta_(meta) {}
  uint32_t Size() const override { return sizeof(_PmMetaColorLabel); }
  uint32_t Write(uint8_t* buffer, uint32_t size) const override;
  uint32_t Read(const uint8_t* buffer, uint32_t size) override;
  void Dump(FILE* file) const override;
  _PmMetaColorLabel* GetData() const { return meta_; }

 private:
  _PmMetaColorLabel* meta_;
};

// The module parameters of the six labels, in record order.
extern const _achromaticModuleParam kWhiteModuleParam;
extern const _achromaticModuleParam kBlackModuleParam;
extern const _chromaticModuleParam kRedModuleParam;
extern const _chromaticModuleParam kYellowModuleParam;
extern const _chromaticModuleParam kGreenModuleParam;
extern const _chromaticModuleParam kBlueModuleParam;

extern "C" {
int PmClblGetVersion(_PmMetaVersion* metaVersion, _PmEngineVersion* engineVersion);
// 2 for a null argument, 3 when *ppOut is not null or the similarity record holds
// more than 32 palette entries, 4 when memory runs out.
int PmClblExtract(const _PmMetaSimilarity* similarity, _PmMetaColorLabel** ppOut);
int PmClblSerialize(const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                    const _PmMetaColorLabel* meta, uint8_t* buf, uint32_t size);
int PmClblParse(const uint8_t* buf, uint32_t size, PmChunkHeader* headerOut, _PmMetaColorLabel** ppOut);
int PmClblGetSerializedSize(uint32_t* pSize);
int PmClblCloneMeta(const _PmMetaColorLabel* src, _PmMetaColorLabel** ppOut);
void PmClblDisposeMeta(_PmMetaColorLabel** pp);
void PmClblDump(const _PmMetaColorLabel* meta, FILE* file);
}
