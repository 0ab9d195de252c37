/*
 * Labels a similarity record's palette with six colour shares. PmClblExtract copies the palette
 * into a ColorHistogram, then runs one ColorLabeling pass per module: two ellipsoid modules for
 * white and black, and four hue-sector modules for the rest. Each pass gives the count-weighted
 * percentage of entries the module accepts. The remaining functions move the 16-byte record in and
 * out of a CLBL chunk through PmMetaColorLabelHandler, and clone and free it.
 */
#include "pmlib/pm_color_label.h"

#include <cmath>
#include <cstring>

#include "platform/alloc.h"

const _achromaticModuleParam kWhiteModuleParam = {5, 12, 100};
const _achromaticModuleParam kBlackModuleParam = {30, 25, 0};
const _chromaticModuleParam kRedModuleParam = {100, 25, 25, -35, 55};
const _chromaticModuleParam kYellowModuleParam = {100, 75, 25, 75, 110};
const _chromaticModuleParam kGreenModuleParam = {100, 15, 25, 110, 170};
const _chromaticModuleParam kBlueModuleParam = {100, 15, 25, 200, 300};

ColorHistogram::~ColorHistogram() { delete[] entries_; }

// Any earlier entries are freed first, so Create may run again on the same histogram. With zero
// colours it succeeds with no entries, and JudgeImage then reports 0.
bool ColorHistogram::Create(uint32_t totalColors) {
  delete[] entries_;
  entries_ = nullptr;
  totalColors_ = 0;
  if (totalColors == 0) return true;
  entries_ = platform::NewArray<ColorCompornent>(totalColors);
  if (entries_ == nullptr) return false;
  totalColors_ = totalColors;
  return true;
}

ColorLabelingModuleAchromatic::ColorLabelingModuleAchromatic(const _achromaticModuleParam& p)
    : lCenter_(p.lCenter),
      lRange2_(p.lRange * p.lRange),
      chromaRange2_(p.chromaRange * p.chromaRange) {}

// Precondition: numColors is at most 32, the size of colHist; PmClblExtract and CalcBadExposure
// check this before calling.
bool ColorHistogram::CreateFrom(const _PmMetaSimilarity& similarity) {
  if (!Create(similarity.numColors)) return false;
  for (uint32_t i = 0; i < similarity.numColors; ++i) {
    ColorCompornent& c = entries_[i];
    c.l = similarity.colHist[i].color.l;
    c.a = similarity.colHist[i].color.a;
    c.b = similarity.colHist[i].color.b;
    c.count = similarity.colHist[i].count;
  }
  return true;
}

// Tests dl²/lRange² + (da² + db²)/chromaRange² <= 1 with both sides multiplied by the two squared
// axes, so it stays in integers. With white's parameters (5, 12, centre 100), L 100 at a = b = 127
// gives 0 <= 3600 and counts as white. L 94 gives 144 × 36 = 5184 > 3600 and does not.
bool ColorLabelingModuleAchromatic::JudgeColor(int l, int a, int b) const {
  // The inputs are palette bytes (0..255), so the 32-bit products cannot overflow.
  const int da = a - 127;
  const int db = b - 127;
  const int dl = l - lCenter_;
  return chromaRange2_ * (dl * dl) <= lRange2_ * (chromaRange2_ - da * da - db * db);
}

// Each hue bound becomes a line through (127, 127) in the a-b plane, stored as slope db/da plus a
// sign. The sign makes the lower bound keep the side counterclockwise of its ray and the upper
// bound keep the clockwise side.
ColorLabelingModuleChromatic::ColorLabelingModuleChromatic(const _chromaticModuleParam& p)
    : lMax_(p.lMax), lMin_(p.lMin), chromaMin_(p.chromaMin) {
  const double pi = std::acos(-1.0);
  const int angles[2] = {p.hueFrom, p.hueTo};
  const int sides[2] = {+1, -1};
  for (int i = 0; i < 2; ++i) {
    // Brings any angle, negative ones too, into 0..359: red's -35 becomes 325, with slope tan 325°
    // ≈ -0.70.
    const int theta = ((angles[i] % 360) + 360) % 360;
    const int s = sides[i];
    // tan has no finite value at 90 and 270 degrees. These angles take slope 255 and the sign of
    // the quadrant just below them.
    if (theta == 90) {
      slope_[i] = 255.0;
      sign_[i] = -s;
    } else if (theta == 270) {
      slope_[i] = 255.0;
      sign_[i] = +s;
    } else {
      slope_[i] = std::tan(theta * pi / 180.0);
      sign_[i] = (theta < 90 || theta > 270) ? -s : +s;
    }
  }
}

// Example: red (L 25..100, chroma at least 25, hue 325..55) with L 50, a 177, b 127 gives da 50,
// db 0. The chroma check passes with 2500 ≥ 625. The 325 bound gives -(0 - 50 × -0.70) = -35 ≤ 0
// and the 55 bound gives 0 - 50 × 1.43 ≈ -71 ≤ 0, so the colour is red.
bool ColorLabelingModuleChromatic::JudgeColor(int l, int a, int b) const {
  if (l > lMax_ || l < lMin_) return false;
  const int da = a - 127;
  const int db = b - 127;
  if (da * da + db * db < chromaMin_ * chromaMin_) return false;
  for (int i = 0; i < 2; ++i) {
    if (sign_[i] * (db - da * slope_[i]) > 0) return false;
  }
  return true;
}

// Each palette entry votes with its pixel count. Matching 3 of 7 pixels gives 300 / 7 = 42.86,
// truncated to 42.
int ColorLabeling::JudgeImage(const ColorHistogram* histogram) const {
  if (module_ == nullptr || histogram == nullptr) return 0;
  uint64_t matched = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < histogram->GetTotalColors(); ++i) {
    const ColorCompornent& c = histogram->GetCompornent(i);
    if (module_->JudgeColor(c.l, c.a, c.b)) matched += c.count;
    total += c.count;
  }
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(matched) * 100.0 / static_cast<double>(total));
}

// Write and Read copy the struct's bytes as they lie in memory, with no byte-order conversion.
uint32_t PmMetaColorLabelHandler::Write(uint8_t* buffer, uint32_t size) const {
  if (buffer == nullptr || meta_ == nullptr || size < Size()) return 0;
  std::memcpy(buffer, meta_, sizeof(*meta_));
  return Size();
}

uint32_t PmMetaColorLabelHandler::Read(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || meta_ == nullptr || size < Size()) return 0;
  std::memcpy(meta_, buffer, sizeof(*meta_));
  return Size();
}

void PmMetaColorLabelHandler::Dump(FILE* file) const { PmClblDump(meta_, file); }

int PmClblGetVersion(_PmMetaVersion* metaVersion, _PmEngineVersion* engineVersion) {
  if (metaVersion == nullptr || engineVersion == nullptr) return 2;
  *metaVersion = _PmMetaVersion{1, 0};
  *engineVersion = _PmEngineVersion{1, 2, kPmEngineBuild};
  return 0;
}

// The six modules are rebuilt on the stack on each call and paired with the six record fields by
// index, so modules and labels must keep the same order. The histogram frees its entries on every
// return path.
int PmClblExtract(const _PmMetaSimilarity* similarity, _PmMetaColorLabel** ppOut) {
  if (similarity == nullptr || ppOut == nullptr) return 2;
  if (*ppOut != nullptr) return 3;
  // The palette has 32 entries; a parsed record may claim more.
  if (similarity->numColors > kPmPaletteSize) return 3;
  _PmMetaColorLabel* meta = platform::New<_PmMetaColorLabel>();
  if (meta == nullptr) return 4;
  std::memset(meta, 0, sizeof(*meta));
  ColorHistogram histogram;
  if (!histogram.CreateFrom(*similarity)) {
    delete meta;
    return 4;
  }
  const ColorLabelingModuleAchromatic white(kWhiteModuleParam);
  const ColorLabelingModuleAchromatic black(kBlackModuleParam);
  const ColorLabelingModuleChromatic red(kRedModuleParam);
  const ColorLabelingModuleChromatic yellow(kYellowModuleParam);
  const ColorLabelingModuleChromatic green(kGreenModuleParam);
  const ColorLabelingModuleChromatic blue(kBlueModuleParam);
  const ColorLabelingModule* modules[6] = {&white, &black, &red, &yellow, &green, &blue};
  uint8_t* labels[6] = {&meta->white, &meta->black, &meta->red, &meta->yellow, &meta->green, &meta->blue};
  ColorLabeling judge;
  for (int i = 0; i < 6; ++i) {
    judge.SetModule(modules[i]);
    *labels[i] = static_cast<uint8_t>(judge.JudgeImage(&histogram));
  }
  *ppOut = meta;
  return 0;
}

int PmClblSerialize(const _PmMetaVersion* metaVersion, const _PmEngineVersion* engineVersion,
                    const _PmMetaColorLabel* meta, uint8_t* buf, uint32_t size) {
  if (meta == nullptr) return 2;
  PmMetaColorLabelHandler handler(const_cast<_PmMetaColorLabel*>(meta));
  return PmWriteChunk("CLBL", metaVersion, engineVersion, handler, buf, size);
}

int PmClblParse(const uint8_t* buf, uint32_t size, PmChunkHeader* headerOut, _PmMetaColorLabel** ppOut) {
  if (buf == nullptr || headerOut == nullptr || ppOut == nullptr) return 3;
  if (*ppOut != nullptr) return 3;
  PmChunkHeader header;
  const int status = PmReadChunkHeader("CLBL", 1, 1, buf, size, &header);
  if (status != 0) return status;
  _PmMetaColorLabel* meta = platform::New<_PmMetaColorLabel>();
  if (meta == nullptr) return 4;
  std::memset(meta, 0, sizeof(*meta));
  PmMetaColorLabelHandler handler(meta);
  // PmReadChunkHeader has already refused buffers of 16 bytes or fewer, so the subtraction cannot
  // wrap. Fewer than 16 payload bytes makes Read return 0, which becomes 1 with the record freed.
  if (handler.Read(buf + kPmChunkHeaderSize, size - kPmChunkHeaderSize) != sizeof(_PmMetaColorLabel)) {
    delete meta;
    return 1;
  }
  *headerOut = header;
  *ppOut = meta;
  return 0;
}

int PmClblGetSerializedSize(uint32_t* pSize) {
  if (pSize == nullptr) return 2;
  *pSize = kPmChunkHeaderSize + sizeof(_PmMetaColorLabel);
  return 0;
}

int PmClblCloneMeta(const _PmMetaColorLabel* src, _PmMetaColorLabel** ppOut) {
  if (src == nullptr || ppOut == nullptr) return 2;
  if (*ppOut != nullptr) return 3;
  _PmMetaColorLabel* copy = platform::New<_PmMetaColorLabel>();
  if (copy == nullptr) return 4;
  *copy = *src;
  *ppOut = copy;
  return 0;
}

// Clears the caller's pointer after deleting, so disposing the same pointer again deletes nullptr
// and does nothing.
void PmClblDisposeMeta(_PmMetaColorLabel** pp) {
  if (pp == nullptr) return;
  delete *pp;
  *pp = nullptr;
}

void PmClblDump(const _PmMetaColorLabel* meta, FILE* file) {
  if (meta == nullptr || file == nullptr) return;
  std::fprintf(file, "[PmMetaColorLabel]---------\n");
  std::fprintf(file, "white  = %d\n", meta->white);
  std::fprintf(file, "black  = %d\n", meta->black);
  std::fprintf(file, "red    = %d\n", meta->red);
  std::fprintf(file, "yellow = %d\n", meta->yellow);
  std::fprintf(file, "green  = %d\n", meta->green);
  std::fprintf(file, "blue   = %d\n", meta->blue);
  std::fprintf(file, "-------------------------------\n\n");
}
