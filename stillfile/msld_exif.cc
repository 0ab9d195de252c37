/*
 * Analyses the Exif APP1 segment of a JPEG held in a caller's buffer and answers queries on what
 * it found. AnaExifData resets the per-file state and loads the tag templates into fixed slot
 * stores. AnaExifStructure then finds APP1 through GetAppMarker, parses the 0th, Exif, GPS,
 * Interoperability and 1st IFDs with AnaExifTags, locates the thumbnail, judges DCF conformance
 * and sizes the main image from its SOF, or from the Exif pixel-dimension tags when that fails.
 * Each getter reads ifds_, byteOrder_ and the size fields this analysis left behind. The
 * thumbnail, screen-nail and head pointers point into the caller's buffer, so that buffer must
 * outlive every query.
 */
#include "stillfile/msld_exif.h"

#include <cstring>
#include <initializer_list>

#include "stillfile/msla_print.h"

namespace MSL {

namespace {

// TIFF field type codes as the TIFF/Exif standard defines them; 10 is the signed rational.
enum : UInt16 { T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_UNDEFINED = 7,
                T_SRATIONAL = 10 };

// One template row reserves a slot for a tag and presets its type.
struct TemplateRow {
  UInt16 tag;
  UInt16 type;
  // True for rows that get a slot only when a raw file's head is loaded; LoadTemplate, MakeIndex
  // and CountOf all skip such rows in the same way when raw is false.
  bool rawOnly;
};

// 0th IFD: 20 slots, 26 when a raw file's head is read (raw-only rows interleaved).
constexpr TemplateRow k0thTemplate[] = {
    {0x00FE, T_LONG, true},      {0x0103, T_SHORT, true},     {0x010E, T_ASCII, false},
    {0x010F, T_ASCII, false},    {0x0110, T_ASCII, false},    {0x0112, T_SHORT, false},
    {0x011A, T_RATIONAL, false}, {0x011B, T_RATIONAL, false}, {0x0128, T_SHORT, false},
    {0x012D, T_SHORT, false},    {0x0131, T_ASCII, false},    {0x0132, T_ASCII, false},
    {0x013B, T_ASCII, false},    {0x013E, T_RATIONAL, false}, {0x013F, T_RATIONAL, false},
    {0x014A, T_LONG, true},      {0x0201, T_LONG, true},      {0x0202, T_LONG, true},
    {0x0211, T_RATIONAL, false}, {0x0213, T_SHORT, false},    {0x0214, T_RATIONAL, false},
    {0x8298, T_ASCII, false},    {0x8769, T_LONG, false},     {0x8825, T_LONG, false},
    {0xC4A5, T_UNDEFINED, false}, {0xC634, T_BYTE, true},
};

// The Exif IFD of Exif 2.3, ascending; the pixel dimensions preset as LONG.
constexpr TemplateRow kExifTemplate[] = {
    {0x829A, T_RATIONAL, false},  {0x829D, T_RATIONAL, false},  {0x8822, T_SHORT, false},
    {0x8824, T_ASCII, false},     {0x8827, T_SHORT, false},     {0x8828, T_UNDEFINED, false},
    {0x8830, T_SHORT, false},     {0x8831, T_LONG, false},      {0x8832, T_LONG, false},
    {0x8833, T_LONG, false},      {0x8834, T_LONG, false},      {0x8835, T_LONG, false},
    {0x9000, T_UNDEFINED, false}, {0x9003, T_ASCII, false},     {0x9004, T_ASCII, false},
    {0x9101, T_UNDEFINED, false}, {0x9102, T_RATIONAL, false},  {0x9201, T_SRATIONAL, false},
    {0x9202, T_RATIONAL, false},  {0x9203, T_SRATIONAL, false}, {0x9204, T_SRATIONAL, false},
    {0x9205, T_RATIONAL, false},  {0x9206, T_RATIONAL, false},  {0x9207, T_SHORT, false},
    {0x9208, T_SHORT, false},     {0x9209, T_SHORT, false},     {0x920A, T_RATIONAL, false},
    {0x9214, T_SHORT, false},     {0x927C, T_UNDEFINED, false}, {0x9286, T_UNDEFINED, false},
    {0x9290, T_ASCII, false},     {0x9291, T_ASCII, false},     {0x9292, T_ASCII, false},
    {0xA000, T_UNDEFINED, false}, {0xA001, T_SHORT, false},     {0xA002, T_LONG, false},
    {0xA003, T_LONG, false},      {0xA004, T_ASCII, false},     {0xA005, T_LONG, false},
    {0xA20B, T_RATIONAL, false},  {0xA20C, T_UNDEFINED, false}, {0xA20E, T_RATIONAL, false},
    {0xA20F, T_RATIONAL, false},  {0xA210, T_SHORT, false},     {0xA214, T_SHORT, false},
    {0xA215, T_RATIONAL, false},  {0xA217, T_SHORT, false},     {0xA300, T_UNDEFINED, false},
    {0xA301, T_UNDEFINED, false}, {0xA302, T_UNDEFINED, false}, {0xA401, T_SHORT, false},
    {0xA402, T_SHORT, false},     {0xA403, T_SHORT, false},     {0xA404, T_RATIONAL, false},
    {0xA405, T_SHORT, false},     {0xA406, T_SHORT, false},     {0xA407, T_SHORT, false},
    {0xA408, T_SHORT, false},     {0xA409, T_SHORT, false},     {0xA40A, T_SHORT, false},
    {0xA40B, T_UNDEFINED, false}, {0xA40C, T_SHORT, false},     {0xA420, T_ASCII, false},
    {0xA430, T_ASCII, false},     {0xA431, T_ASCII, false},     {0xA432, T_RATIONAL, false},
    {0xA433, T_ASCII, false},     {0xA434, T_ASCII, false},     {0xA435, T_ASCII, false},
    {0xA500, T_RATIONAL, false},
};

constexpr TemplateRow kGpsTemplate[] = {
    {0x00, T_BYTE, false},      {0x01, T_ASCII, false},     {0x02, T_RATIONAL, false},
    {0x03, T_ASCII, false},     {0x04, T_RATIONAL, false},  {0x05, T_BYTE, false},
    {0x06, T_RATIONAL, false},  {0x07, T_RATIONAL, false},  {0x08, T_ASCII, false},
    {0x09, T_ASCII, false},     {0x0A, T_ASCII, false},     {0x0B, T_RATIONAL, false},
    {0x0C, T_ASCII, false},     {0x0D, T_RATIONAL, false},  {0x0E, T_ASCII, false},
    {0x0F, T_RATIONAL, false},  {0x10, T_ASCII, false},     {0x11, T_RATIONAL, false},
    {0x12, T_ASCII, false},     {0x13, T_ASCII, false},     {0x14, T_RATIONAL, false},
    {0x15, T_ASCII, false},     {0x16, T_RATIONAL, false},  {0x17, T_ASCII, false},
    {0x18, T_RATIONAL, false},  {0x19, T_ASCII, false},     {0x1A, T_RATIONAL, false},
    {0x1B, T_UNDEFINED, false}, {0x1C, T_UNDEFINED, false}, {0x1D, T_ASCII, false},
    {0x1E, T_SHORT, false},     {0x1F, T_RATIONAL, false},
};

constexpr TemplateRow kInteropTemplate[] = {
    {0x0001, T_ASCII, false}, {0x0002, T_UNDEFINED, false}, {0x1000, T_ASCII, false},
    {0x1001, T_LONG, false},  {0x1002, T_LONG, false},
};

constexpr TemplateRow k1stTemplate[] = {
    {0x00FE, T_LONG, true},      {0x0103, T_SHORT, false},    {0x010E, T_ASCII, false},
    {0x010F, T_ASCII, false},    {0x0110, T_ASCII, false},    {0x0112, T_SHORT, false},
    {0x011A, T_RATIONAL, false}, {0x011B, T_RATIONAL, false}, {0x0128, T_SHORT, false},
    {0x0131, T_ASCII, false},    {0x0132, T_ASCII, false},    {0x013B, T_ASCII, false},
    {0x013E, T_RATIONAL, false}, {0x013F, T_RATIONAL, false}, {0x0201, T_LONG, false},
    {0x0202, T_LONG, false},     {0x0211, T_RATIONAL, false}, {0x0213, T_SHORT, false},
    {0x0214, T_RATIONAL, false}, {0x8298, T_ASCII, false},    {0x8769, T_LONG, false},
    {0x8825, T_LONG, false},
};

// The slot stores are sized by these constants, so a row added to a template without raising its
// constant fails here at compile time instead of overrunning a store.
static_assert(sizeof(k0thTemplate) / sizeof(TemplateRow) == MSLD_ExifBase::kSlots0th, "0th slots");
static_assert(sizeof(kExifTemplate) / sizeof(TemplateRow) == MSLD_ExifBase::kSlotsExif, "Exif slots");
static_assert(sizeof(kGpsTemplate) / sizeof(TemplateRow) == MSLD_ExifBase::kSlotsGps, "GPS slots");
static_assert(sizeof(kInteropTemplate) / sizeof(TemplateRow) == MSLD_ExifBase::kSlotsInterop, "Interop slots");
static_assert(sizeof(k1stTemplate) / sizeof(TemplateRow) == MSLD_ExifBase::kSlots1st, "1st slots");
// Width of each SlotIndex row table; it must be at least the longest template, and the Exif
// template with 70 rows is that one.
constexpr size_t kSlotsExifMax = MSLD_ExifBase::kSlotsExif;

// Each template lists its tags in ascending order (the slot lookup relies on it).
template <size_t N>
constexpr bool Ascending(const TemplateRow (&rows)[N]) {
  // The comparison is >=, so a duplicated tag fails the check as well as a descending one.
  for (size_t i = 1; i < N; ++i) {
    if (rows[i - 1].tag >= rows[i].tag) return false;
  }
  return true;
}
static_assert(Ascending(k0thTemplate) && Ascending(kExifTemplate) && Ascending(kGpsTemplate) &&
                  Ascending(kInteropTemplate) && Ascending(k1stTemplate),
              "templates are sorted by tag");

// Copies a template's rows into a slot store and returns how many it wrote, which becomes the
// IFD's count. For k0thTemplate this is 20 with raw false and 26 with raw true.
template <size_t N>
UInt16 LoadTemplate(const TemplateRow (&rows)[N], bool raw, MSLD_Base::Ifd::Tag* slots) {
  UInt16 n = 0;
  for (const TemplateRow& row : rows) {
    // A skipped row takes no slot, so later rows move down; that is why slot positions differ
    // between the raw and the non-raw layout.
    if (row.rawOnly && !raw) continue;
    // Value-initialising the slot zeroes the value union, so no earlier pointer or bytes survive.
    slots[n] = MSLD_Base::Ifd::Tag();
    slots[n].tag = row.tag;
    slots[n].type = row.type;
    slots[n].count = 0;
    ++n;
  }
  return n;
}

// Required tags of the DCF rule per IFD; `colourOnly` rows count only for colour type 2,
// `notRaw` rows only for a JPEG's Exif.
struct RequiredTag {
  // Tag number that must be present, meaning its slot's count is not 0.
  UInt16 tag;
  bool colourOnly;
  bool notRaw;
};
// The row with notRaw set, 0x0213, is only demanded of a JPEG's Exif; the three colourOnly rows
// are only demanded when GetColorInfo reports COLOR_OPTION.
constexpr RequiredTag kRequired0th[] = {{0x010F, false, false}, {0x0110, false, false}, {0x011A, false, false},
                                        {0x011B, false, false}, {0x0128, false, false}, {0x8769, false, false},
                                        {0x0213, false, true},  {0x013E, true, false},  {0x013F, true, false},
                                        {0x0211, true, false}};
constexpr RequiredTag kRequired1st[] = {{0x011A, false, false}, {0x011B, false, false}, {0x0128, false, false},
                                        {0x0201, false, false}, {0x0202, false, false}};
// 0xA500 is demanded only for COLOR_OPTION; every other row applies to every file.
constexpr RequiredTag kRequiredExif[] = {{0x9000, false, false}, {0x9003, false, false}, {0x9004, false, false},
                                         {0x9101, false, false}, {0xA000, false, false}, {0xA001, false, false},
                                         {0xA002, false, false}, {0xA003, false, false}, {0xA500, true, false}};
constexpr RequiredTag kRequiredInterop[] = {{0x0001, false, false}, {0x0002, false, false}};

}  // namespace

// The four-byte index constants below include their terminating NUL, and GetDcfStat compares all
// four bytes, so the NUL is part of each match.
const Char MSLD_ExifBase::APP1_IDENT[5] = {'E', 'x', 'i', 'f', 0};
const Char MSLD_ExifBase::APP1_INTERIDX[4] = {'R', '9', '8', 0};
const Char MSLD_ExifBase::APP1_INTERIDX_R03[4] = {'R', '0', '3', 0};
const Char MSLD_ExifBase::APP1_INTERIDX_THM[4] = {'T', 'H', 'M', 0};
const Char MSLD_ExifBase::APP1_INTERVER[5] = {'0', '1', '0', '0', 0};
// Twelve-byte maker-note identifiers; GetMakerNoteTagIndex compares the first 12 bytes of a
// non-raw maker note against each of them.
const Char MSLD_ExifBase::MAKERNOTEID_CAM[12] = {'K', 'O', 'V', 'A', ' ', 'C', 'A', 'M', ' ', 0, 0, 0};
const Char MSLD_ExifBase::MAKERNOTEID_DSC[12] = {'K', 'O', 'V', 'A', ' ', 'D', 'S', 'C', ' ', 0, 0, 0};
const Char MSLD_ExifBase::MAKERNOTEID_PIC[12] = {'K', 'O', 'V', 'A', ' ', 'P', 'I', 'C', ' ', 0, 0, 0};
const Char MSLD_ExifBase::MAKERNOTEID_MBL[12] = {'K', 'O', 'V', 'A', ' ', 'M', 'O', 'B', 'I', 'L', 'E', 0};
const Char MSLD_ExifBase::MAKE[5] = {'K', 'O', 'V', 'A', 0};
const Char MSLD_ExifBase::IMAGEDESC[32] = "                               ";
const Char MSLD_ExifBase::SPACE7[8] = "       ";
const Char MSLD_ExifBase::EXIFVER[5] = {'0', '2', '3', '0', 0};
const Char MSLD_ExifBase::FPIXVER[5] = {'0', '1', '0', '0', 0};
const UInt8 MSLD_ExifBase::COMPOCFG[5] = {1, 2, 3, 0, 0};
const Char MSLD_ExifBase::PIMID[8] = {'P', 'r', 'i', 'n', 't', 'I', 'M', 0};
const UInt8 MSLD_ExifBase::GPSVER[4] = {2, 3, 0, 0};
const UInt16 MSLD_ExifBase::COLORSPACE_SRGB = 1;
const UInt16 MSLD_ExifBase::COLORSPACE_UNCALIBRATED = 0xFFFF;
const UInt16 MSLD_ExifBase::COMPRESSION = 6;
const UInt16 MSLD_ExifBase::RESOLUNIT = 2;
const UInt16 MSLD_ExifBase::YCBCRPOS = 2;
// Rational values are numerator/denominator pairs: {72, 1} is 72 and GAMMA {22, 10} is 2.2.
const UInt32 MSLD_ExifBase::XRESOLUTION[2] = {72, 1};
const UInt32 MSLD_ExifBase::YRESOLUTION[2] = {72, 1};
const UInt32 MSLD_ExifBase::XRESOLUTION_JPG[2] = {350, 1};
const UInt32 MSLD_ExifBase::YRESOLUTION_JPG[2] = {350, 1};
const UInt32 MSLD_ExifBase::XRESOLUTION_RAW[2] = {350, 1};
const UInt32 MSLD_ExifBase::YRESOLUTION_RAW[2] = {350, 1};
const UInt32 MSLD_ExifBase::WHITEPOINT[4] = {313, 1000, 329, 1000};
const UInt32 MSLD_ExifBase::PRICHROMATIC[12] = {64, 100, 33, 100, 21, 100, 71, 100, 15, 100, 6, 100};
const UInt32 MSLD_ExifBase::YCBCRCOE[6] = {299, 1000, 587, 1000, 114, 1000};
const UInt32 MSLD_ExifBase::GAMMA[2] = {22, 10};
const Char MSLD_ExifBase::NORTH_LATITUDE[2] = "N";
const Char MSLD_ExifBase::SOUTH_LATITUDE[2] = "S";
const Char MSLD_ExifBase::EAST_LONGITUDE[2] = "E";
const Char MSLD_ExifBase::WEST_LONGITUDE[2] = "W";
const Char MSLD_ExifBase::STATUS_A[2] = "A";
const Char MSLD_ExifBase::STATUS_V[2] = "V";
const Char MSLD_ExifBase::MEASUREMODE_2[2] = "2";
const Char MSLD_ExifBase::MEASUREMODE_3[2] = "3";
const Char MSLD_ExifBase::SPEEDREF_K[2] = "K";
const Char MSLD_ExifBase::SPEEDREF_M[2] = "M";
const Char MSLD_ExifBase::SPEEDREF_N[2] = "N";
const Char MSLD_ExifBase::TRACKREF_T[2] = "T";
const Char MSLD_ExifBase::TRACKREF_M[2] = "M";
const Char MSLD_ExifBase::IMGDIRECTIONREF_T[2] = "T";
const Char MSLD_ExifBase::IMGDIRECTIONREF_M[2] = "M";

// ---------------------------------------------------------------- MSLD_ExifBase

namespace {
// Slot positions of a template's rows, with and without the raw-only rows; rows are in
// ascending tag order, so a tag is found by binary search.
struct SlotIndex {
  // Template the index was built from; SlotIn searches its rows by tag.
  const TemplateRow* rows;
  size_t n;
  // slot[raw][r] is the store position of row r in that layout, or -1 where row r is raw-only and
  // raw is 0.
  int slot[2][kSlotsExifMax];  // [raw][row]
};
template <size_t N>
SlotIndex MakeIndex(const TemplateRow (&rows)[N]) {
  // The index keeps a pointer to the template array, which is static, so the pointer stays valid
  // for the program's life.
  SlotIndex index{rows, N, {}};
  for (int raw = 0; raw < 2; ++raw) {
    int next = 0;
    // In the 0th template with raw 0, rows 0 and 1 are raw-only and get -1, and row 2 (0x010E)
    // gets slot 0; with raw 1 the same row gets slot 2.
    for (size_t r = 0; r < N; ++r) index.slot[raw][r] = (rows[r].rawOnly && !raw) ? -1 : next++;
  }
  return index;
}
// Lower-bound binary search over the sorted rows, then a lookup of that row's slot. Example:
// 0x0112 is row 5 of the 0th template, giving slot 3 without raw rows and slot 5 with them.
int SlotIn(const SlotIndex& index, UInt16 tag, bool raw) {
  size_t lo = 0, hi = index.n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (index.rows[mid].tag < tag) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The lower bound lands on the first row whose tag is not below the one sought, so a tag that is
  // not listed is told apart here by a mismatch or by running off the end.
  if (lo == index.n || index.rows[lo].tag != tag) return -1;
  // This still returns -1 for a listed raw-only row when raw is false.
  return index.slot[raw ? 1 : 0][lo];
}
template <size_t N>
UInt16 CountOf(const TemplateRow (&rows)[N], bool raw) {
  UInt16 n = 0;
  for (const TemplateRow& row : rows) n += (!row.rawOnly || raw) ? 1 : 0;
  return n;
}
}  // namespace

// Maps an IFD and tag to the slot LoadTemplate gives that tag under the same raw flag, or -1 for
// an unknown IFD, an unlisted tag or an excluded raw-only row.
int MSLD_ExifBase::TemplateSlot(UInt32 ifd, UInt16 tag, bool raw) {
  // Function-local statics, so the five indexes are built once on the first call and reused
  // afterwards.
  static const SlotIndex k0th = MakeIndex(k0thTemplate), kExif = MakeIndex(kExifTemplate),
                         kGps = MakeIndex(kGpsTemplate), kInterop = MakeIndex(kInteropTemplate),
                         k1st = MakeIndex(k1stTemplate);
  switch (ifd) {
    case IFD_0TH: return SlotIn(k0th, tag, raw);
    case IFD_EXIF: return SlotIn(kExif, tag, raw);
    case IFD_GPS: return SlotIn(kGps, tag, raw);
    case IFD_INTEROP: return SlotIn(kInterop, tag, raw);
    case IFD_1ST: return SlotIn(k1st, tag, raw);
    default: return -1;
  }
}

// Same count LoadTemplate returns for that IFD and raw flag, worked out without touching a store;
// an unknown IFD gives 0.
UInt16 MSLD_ExifBase::TemplateSlots(UInt32 ifd, bool raw) {
  switch (ifd) {
    case IFD_0TH: return CountOf(k0thTemplate, raw);
    case IFD_EXIF: return CountOf(kExifTemplate, raw);
    case IFD_GPS: return CountOf(kGpsTemplate, raw);
    case IFD_INTEROP: return CountOf(kInteropTemplate, raw);
    case IFD_1ST: return CountOf(k1stTemplate, raw);
    default: return 0;
  }
}

MSLD_ExifBase::MSLD_ExifBase() {
  InitMemberParam();
  MSL_PRINT_CTOR(this, "MSL::MSLD_ExifBase::MSLD_ExifBase()");
}
MSLD_ExifBase::~MSLD_ExifBase() = default;

// Visits the five stores across their full template size, which is also the raw size, so slots a
// non-raw load leaves unused are cleared too.
void MSLD_ExifBase::ClearSlots() {
  // A slot's value bytes are read only as far as its type and count reach, so clearing
  // the header and the pointer word is enough (a slot store is 120 KB in all).
  for (Ifd::Tag* store : {tags0th_, tagsExif_, tagsGps_, tagsInterop_, tags1st_}) {
    // The slot count is picked by comparing store pointers, so each store has to be a distinct
    // member array.
    const UInt16 n = store == tags0th_ ? kSlots0th : store == tagsExif_ ? kSlotsExif : store == tagsGps_ ? kSlotsGps
                   : store == tagsInterop_ ? kSlotsInterop : kSlots1st;
    for (UInt16 i = 0; i < n; ++i) {
      store[i].tag = 0;
      store[i].type = 0;
      store[i].count = 0;
      // Eight bytes cover the pointer of a read tag and the first eight value bytes of a written
      // one.
      std::memset(store[i].value.bytes, 0, 8);
    }
  }
}

// Resets the analysis flags and empties every IFD; counts stay 0 until a template is loaded.
void MSLD_ExifBase::InitMemberParam() {
  analysed_ = 0;
  raw_ = 0;
  rawTemplates_ = 0;
  ClearSlots();
  // This array is indexed by the IFD_ constants, so its order must follow their values; each ifds_
  // entry is bound to its own store here.
  Ifd::Tag* stores[IFD_NUM] = {tags0th_, tagsExif_, tagsGps_, tagsInterop_, tags1st_};
  for (UInt32 i = 0; i < IFD_NUM; ++i) {
    ifds_[i] = Ifd();
    ifds_[i].tags = stores[i];
  }
}

// Linear scan of the first count slots; returns the first slot with that tag whether or not its
// count is 0, so callers test count (absent) themselves. An IFD number out of range gives nullptr.
const MSLD_Base::Ifd::Tag* MSLD_ExifBase::FindSlot(UInt32 ifd, UInt16 tag) const {
  if (ifd >= IFD_NUM) return nullptr;
  const Ifd& d = ifds_[ifd];
  for (UInt16 s = 0; s < d.count; ++s) {
    if (d.tags[s].tag == tag) return &d.tags[s];
  }
  return nullptr;
}

// Non-const form; the const_cast is sound because *this is not const on this path.
MSLD_Base::Ifd::Tag* MSLD_ExifBase::FindSlot(UInt32 ifd, UInt16 tag) {
  return const_cast<Ifd::Tag*>(static_cast<const MSLD_ExifBase*>(this)->FindSlot(ifd, tag));
}

// ---------------------------------------------------------------- MSLD_ExifR

MSLD_ExifR::MSLD_ExifR() {
  // Runs after the base constructor, so InitMemberParam runs a second time here as part of the
  // per-file reset.
  InitMemberParamDependOnFile();
  MSL_PRINT_CTOR(this, "MSL::MSLD_ExifR::MSLD_ExifR()");
}
MSLD_ExifR::~MSLD_ExifR() = default;

// Resets everything that describes one analysed file, base slots included; AnaExifData calls it
// before each analysis so nothing carries over from an earlier file.
void MSLD_ExifR::InitMemberParamDependOnFile() {
  MSLD_ExifBase::InitMemberParam();
  byteOrder_ = 0;
  mainSize_ = SizeInfo();
  thumbSize_ = SizeInfo();
  scnPixelSize_ = SizeInfo();
  scnData_ = nullptr;
  scnSize_ = 0;
  thumbData_ = nullptr;
  thumbDataSize_ = 0;
  headStart_ = nullptr;
  headEnd_ = nullptr;
  anaAppLength_ = 0;
  thumbNotDcf_ = 0;
  // Both sampling fields start at 3 until AnaSof writes a value read from a frame header.
  thumbSampling_ = 3;
  mainSampling_ = 3;
  // The maker-note identifier defaults to MAKERNOTEID_DSC until GetMakerNoteTagIndex finds and
  // copies a known one.
  std::memcpy(makerNoteId_, MAKERNOTEID_DSC, sizeof(makerNoteId_));
  std::memset(app1Ident_, 0, sizeof(app1Ident_));
}

// Loads all five templates, so each IFD starts with a nonzero count; AnaExifTags treats a nonzero
// count as "expected" and sets it to 0 when that IFD cannot be read.
void MSLD_ExifR::InitPlayExifIfds(bool raw) {
  rawTemplates_ = raw ? 1 : 0;
  // With raw false this gives 20 slots for the 0th IFD and 21 for the 1st IFD.
  ifds_[IFD_0TH].count = LoadTemplate(k0thTemplate, raw, tags0th_);
  ifds_[IFD_EXIF].count = LoadTemplate(kExifTemplate, raw, tagsExif_);
  ifds_[IFD_GPS].count = LoadTemplate(kGpsTemplate, raw, tagsGps_);
  ifds_[IFD_INTEROP].count = LoadTemplate(kInteropTemplate, raw, tagsInterop_);
  ifds_[IFD_1ST].count = LoadTemplate(k1stTemplate, raw, tags1st_);
  // next is cleared so the 1st IFD offset only comes from the 0th IFD parsed later.
  for (Ifd& ifd : ifds_) ifd.next = 0;
}

// Records the analysed APP1 range; headEnd_ is the bound GetMakerNoteTag checks every entry
// against.
void MSLD_ExifR::MarkHead(const UInt8* start, UInt32 length) {
  headStart_ = start;
  headEnd_ = start + length;
}

// Hook called by GetAppMarker with the length field and the first byte after it.
bool MSLD_ExifR::CheckIdentifierOfAPP1(UInt16 length, const Char* ident) {
  // A length of at least 12 leaves at least 10 readable bytes, more than the 5 compared; the fifth
  // compared byte is the NUL of APP1_IDENT.
  bool ok = ident != nullptr && length >= 12 && std::memcmp(ident, APP1_IDENT, 5) == 0;
  MSL_PRINT_TRACE(this, "%s OUT, ret = [%d]", "bool MSL::MSLD_ExifR::CheckIdentifierOfAPP1(UInt16, const Char*)",
                  ok ? 1 : 0);
  return ok;
}

// Entry point for a JPEG. Every result except EC_SHORT_DATA is turned into EC_OK, so a malformed
// Exif shows only through dcfStatus, which stays 1, and through the getters' own results.
ErrCd MSLD_ExifR::AnaExifData(const void* data, UInt32 length, bool wholeData, UInt8* dcfStatus) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifR::AnaExifData(const void*, UInt32, bool, UInt8*)");
  // Lets a caller pass null for dcfStatus while the analysis still writes to a status location.
  UInt8 localStatus = 1;
  if (dcfStatus == nullptr) dcfStatus = &localStatus;
  *dcfStatus = 1;
  InitMemberParamDependOnFile();
  // Must follow InitMemberParamDependOnFile, which zeroes the counts that the templates load here.
  InitPlayExifIfds(false);
  UInt32 offset = 0, size = 0;
  ErrCd ec = AnaExifStructure(data, length, false, wholeData, dcfStatus, &offset, &size);
  // EC_SHORT_DATA tells the caller to supply more bytes and call again.
  return ec == EC_SHORT_DATA ? EC_SHORT_DATA : EC_OK;
}

// Finds APP1, analyses it, then sizes the main image. app1Offset and app1Size report where
// GetAppMarker found APP1, before any clipping.
ErrCd MSLD_ExifR::AnaExifStructure(const void* data, UInt32 length, bool skipThumbnail, bool wholeData,
                                   UInt8* dcfStatus, UInt32* app1Offset, UInt32* app1Size) {
  MSLA_Trace trace(this,
                   "ErrCd MSL::MSLD_ExifR::AnaExifStructure(const void*, UInt32, bool, bool, UInt8*, UInt32*, UInt32*)");
  // Null output pointers are redirected to locals so the writes below need no checks.
  UInt32 localOffset = 0, localSize = 0;
  if (app1Offset == nullptr) app1Offset = &localOffset;
  if (app1Size == nullptr) app1Size = &localSize;
  *app1Offset = 0;
  *app1Size = 0;
  const UInt8* d = static_cast<const UInt8*>(data);
  // The outputs are already zeroed when a null buffer is rejected.
  if (d == nullptr) return EC_ARGUMENT;
  UInt32 offset = 0, size = 0;
  // Table appOneSegStatTbl, SOI check and identifier check on: offset is the FF of the APP1
  // marker, size its full extent, since SOI is tested in the two bytes before it and the
  // identifier at offset + 4.
  Int8 scan = GetAppMarker(d, length, &appOneSegStatTbl, true, true, &offset, &size);
  *app1Offset = offset;
  *app1Size = size;
  // Without wholeData, a scan that ran off the window or a segment longer than the buffer means
  // more data is needed; the sum is 64-bit so offset + size cannot wrap.
  if (!wholeData && (scan == 2 || UInt64{offset} + size > length)) return EC_SHORT_DATA;

  UInt32 start = 0;
  // Only 0 means APP1 was found; otherwise the main data search starts at byte 0.
  if (scan == 0) {
    headStart_ = d + offset;
    // APP1 not directly after SOI is tolerated but marks the thumbnail as not DCF, which makes
    // GetDcfStat report 1.
    if (offset < 2 || d[offset - 2] != 0xFF || d[offset - 1] != 0xD8) {
      const UInt8* soi = d + (offset >= 2 ? offset - 2 : 0);
      MSL_PRINT_ERR(this, "Warn : Not exist APP1 at next point of SOI!");
      MSL_PRINT_ERR(this, "pSoiAddr     = [0x%p]", static_cast<const void*>(soi));
      MSL_PRINT_ERR(this, "pSoiAddr[0]  = [0x%02X]", soi[0]);
      MSL_PRINT_ERR(this, "pSoiAddr[1]  = [0x%02X]", soi[1]);
      thumbNotDcf_ = 1;
    }
    // A segment that claims more than the buffer holds is read as far as it goes.
    UInt32 present = length - offset;
    UInt32 segSize = size > present ? present : size;
    ErrCd step;
    // 18 bytes are the marker, length field, 6-byte identifier and the 8-byte TIFF header, which
    // is the least AnaExifTags can read.
    if (segSize < 18) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, segSize);
      MSL_PRINT_ERR(this, "Err AnaExifTags Size is too small! = [0x%08X]", segSize);
      app1Ident_[0] = 0;
      step = EC_FORMAT;
    } else {
      // Bytes from offset + 4 are the identifier, which GetDcfStat later compares with APP1_IDENT.
      std::memcpy(app1Ident_, d + offset + 4, sizeof(app1Ident_));
      // The TIFF header begins 10 bytes into the segment; its length is the clipped segment size
      // minus those 10.
      step = AnaExifTags(d + offset + 10, segSize - 10);
    }
    // All analysis state is set only when the tags parse; on failure start stays 0 and dcfStatus
    // keeps its prior value.
    if (step == EC_OK) {
      analysed_ = 1;
      raw_ = 0;
      // anaAppLength_ is the buffer offset of APP1's end, used only in the range-over log of
      // GetMakerNoteTag.
      anaAppLength_ = offset + segSize;
      MarkHead(d + offset, segSize);
      // The TIFF offset passed here is relative to the buffer, so thumbnail offsets from the 1st
      // IFD resolve against d.
      if (!skipThumbnail) AnaDcfThumStructure(d, length, offset + 10, segSize - 10);
      GetDcfStat(dcfStatus);
      // The main data search starts after APP1 so bytes inside the Exif block, such as its
      // thumbnail's markers, are not taken as the main image.
      start = offset + segSize;
    }
  }

  UInt32 mainOffset = 0;
  ErrCd ec = FindMainData(d, start, length, &mainOffset);
  // Kind 0 reads the main frame header into mainSize_ and mainSampling_.
  if (ec == EC_OK) ec = AnaSof(0, d, mainOffset, length - mainOffset, &mainSize_, &mainSampling_);
  if (ec != EC_OK) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    MSL_PRINT_ERR(this, "Err AnaSof ec = [0x%08X]", ec);
    // Falls back to the Exif pixel-dimension tags, so a readable PixelX/PixelY pair still yields
    // EC_OK.
    return GetMainPixel();
  }
  return EC_OK;
}

// Parses the TIFF block: header, 0th IFD, its sub-IFDs and the 1st IFD. Only a bad header or 0th
// IFD fails the call; any other IFD that cannot be read just gets count 0.
ErrCd MSLD_ExifR::AnaExifTags(const UInt8* tiff, UInt32 length) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifR::AnaExifTags(const UInt8*, UInt32)");
  if (tiff == nullptr || length < 2 ||
      !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, length);
    MSL_PRINT_ERR(this, "Err AnaExifTags ByteOrder Unknow");
    return EC_FORMAT;
  }
  // 0 selects little-endian and 1 big-endian for the GetUInt16/GetUInt32 helpers.
  byteOrder_ = tiff[0] == 'I' ? 0 : 1;
  // An IFD needs its count and next-offset words: offsets lie in 8 ... length - 6.
  auto inRange = [length](UInt32 off) { return off >= 8 && UInt64{off} + 6 <= length; };

  // With length 100, an IFD offset of 94 passes the range check (94 + 6 = 100) and 95 fails; a
  // block shorter than 8 bytes gives offset 0, which fails as well.
  UInt32 off0 = length >= 8 ? GetUInt32(byteOrder_, tiff + 4) : 0;
  if (!inRange(off0)) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, off0);
    MSL_PRINT_ERR(this, "Err AnaExifTags Not Find 0th IFD");
    ifds_[IFD_0TH].count = 0;
    return EC_FORMAT;
  }
  // Each IFD is handed the rest of the block from its own offset as its size.
  ErrCd ec = AnaTagStructure(tiff, length, off0, length - off0, byteOrder_, &ifds_[IFD_0TH]);
  if (ec != EC_OK) {
    ifds_[IFD_0TH].count = 0;
    return ec;
  }

  // One row per IFD that is reached through a LONG pointer tag in a parent IFD, with the log texts
  // for each way it can fail.
  struct SubIfd {
    UInt32 ifd;
    UInt32 parent;
    UInt16 pointerTag;
    const char* missing;
    bool missingIsError;
    const char* wrongSize;
    const char* failed;
  };
  static const SubIfd kSubIfds[] = {
      {IFD_EXIF, IFD_0TH, 0x8769, "Err AnaExifTags Not Find or Unknow Exif IFD Pointer", true,
       "Err AnaExifTags Exif IFD size is wrong", "Err AnaExifTags Analyze Exif IFD"},
      {IFD_GPS, IFD_0TH, 0x8825, "AnaExifTags Not Find or Unknow GPS IFD Pointer", false,
       "Err AnaExifTags GPS IFD size is wrong", "Err AnaExifTags Analyze GPS IFD"},
      {IFD_INTEROP, IFD_EXIF, 0xA005, "Err AnaExifTags Not Find or Unknow Interoperability IFD Pointer", true,
       "Err AnaExifTags Interoperability IFD size is wrong", "Err AnaExifTags Analyze Interoperability IFD"},
  };
  // Rows run in order, and Exif comes before Interoperability because the Interoperability pointer
  // lives in the Exif IFD; when Exif fails, its count of 0 hides that pointer and Interoperability
  // is dropped too.
  for (const SubIfd& sub : kSubIfds) {
    // Count 0 here means the template was not loaded, so the IFD is not looked for.
    if (ifds_[sub.ifd].count == 0) continue;
    const Ifd::Tag* pointer = FindSlot(sub.parent, sub.pointerTag);
    // A pointer must be a LONG with at least one value; a missing GPS pointer is only traced, as
    // GPS is optional.
    if (pointer == nullptr || pointer->type != T_LONG || pointer->count == 0) {
      if (sub.missingIsError) {
        MSL_DUMP(MSLA_Log::LC_FORMAT, sub.pointerTag);
        MSL_PRINT_ERR(this, "%s", sub.missing);
      } else {
        MSL_PRINT_TRACE(this, "%s", sub.missing);
      }
      ifds_[sub.ifd].count = 0;
      continue;
    }
    // The pointer's value is read through value.ptr in the file's byte order.
    UInt32 off = GetUInt32(byteOrder_, pointer->value.ptr);
    if (!inRange(off)) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, off);
      MSL_PRINT_ERR(this, "%s", sub.wrongSize);
      ifds_[sub.ifd].count = 0;
      continue;
    }
    if (AnaTagStructure(tiff, length, off, length - off, byteOrder_, &ifds_[sub.ifd]) != EC_OK) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, off);
      MSL_PRINT_ERR(this, "%s", sub.failed);
      ifds_[sub.ifd].count = 0;
    }
  }

  // The 1st IFD is not reached by a pointer tag; it hangs off the 0th IFD's next field.
  if (ifds_[IFD_1ST].count != 0) {
    // A next offset of 0, meaning no 1st IFD, fails the range check since it is below 8.
    UInt32 off1 = ifds_[IFD_0TH].next;
    if (!inRange(off1)) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, off1);
      MSL_PRINT_ERR(this, "Err AnaExifTags 1st IFD size is wrong");
      ifds_[IFD_1ST].count = 0;
    } else if (AnaTagStructure(tiff, length, off1, length - off1, byteOrder_, &ifds_[IFD_1ST]) != EC_OK) {
      MSL_DUMP(MSLA_Log::LC_FORMAT, off1);
      MSL_PRINT_ERR(this, "Err AnaExifTags Analyze 1st IFD");
      ifds_[IFD_1ST].count = 0;
    }
  }
  return EC_OK;
}

// Reads the 1st IFD's JPEG offset (0x0201) and length (0x0202), both relative to the TIFF header.
// Only the first slot of each tag counts, and a value is taken only from a LONG with count at
// least 1.
ErrCd MSLD_ExifR::GetThumPt(UInt32* offset, UInt32* size) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifR::GetThumPt(UInt32*, UInt32*)");
  UInt32 o = 0, s = 0;
  bool haveOffset = false, haveSize = false;
  const Ifd& ifd = ifds_[IFD_1ST];
  // Stops once both tags have been seen.
  for (UInt16 i = 0; i < ifd.count && !(haveOffset && haveSize); ++i) {
    const Ifd::Tag& t = ifd.tags[i];
    if (t.tag == 0x0201 && !haveOffset) {
      haveOffset = true;
      if (t.type == T_LONG && t.count != 0) o = GetUInt32(byteOrder_, t.value.ptr);
    } else if (t.tag == 0x0202 && !haveSize) {
      haveSize = true;
      if (t.type == T_LONG && t.count != 0) s = GetUInt32(byteOrder_, t.value.ptr);
    }
  }
  if (offset != nullptr) *offset = o;
  if (size != nullptr) *size = s;
  // The outputs are written before the check, so a caller gets zeros or a partial pair along with
  // EC_FORMAT.
  if (o == 0 || s == 0) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    MSL_PRINT_ERR(this, "Err GetThumPt");
    return EC_FORMAT;
  }
  return EC_OK;
}

// Locates the thumbnail JPEG, sizes it with AnaSof, and keeps it only if it measures 160 x 120,
// marking the file as not DCF otherwise.
ErrCd MSLD_ExifR::AnaDcfThumStructure(const void* data, UInt32 length, UInt32 tiffOffset, UInt32 tiffLength) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifR::AnaDcfThumStructure(const void*, UInt32, UInt32, UInt32)");
  const UInt8* d = static_cast<const UInt8*>(data);
  UInt32 o = 0, s = 0;
  ErrCd ec = GetThumPt(&o, &s);
  if (ec == EC_OK && d != nullptr) {
    // 64-bit sums: with tiffLength 1000, o 900 and s 200, 1100 exceeds the block and the thumbnail
    // is rejected.
    if (UInt64{o} + s > tiffLength || UInt64{tiffOffset} + o + s > length) {
      thumbData_ = nullptr;
      thumbDataSize_ = 0;
      MSL_PRINT_ERR(this, "Err Thum Tags");
    } else {
      thumbData_ = d + tiffOffset + o;
      thumbDataSize_ = s;
      // AnaSof gets the TIFF block as its base, with o as the start inside it and s as the window
      // length.
      ec = AnaSof(1, d + tiffOffset, o, s, &thumbSize_, &thumbSampling_);
      if (ec == EC_OK) {
        MSL_PRINT_DBG(this, "Thum AnaSof x = [0x%08X]", thumbSize_.width);
        MSL_PRINT_DBG(this, "Thum AnaSof y = [0x%08X]", thumbSize_.height);
      } else {
        MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
        MSL_PRINT_ERR(this, "Err Thum AnaSof ec = [0x%08X]", ec);
        // An unreadable frame header is given the DCF size, so the check below keeps the data
        // pointer.
        thumbSize_.width = 160;
        thumbSize_.height = 120;
      }
    }
  }
  // Also catches a missing or rejected thumbnail: thumbSize_ is still 0 x 0 from the per-file
  // reset, so thumbNotDcf_ is set.
  if (thumbSize_.width != 160 || thumbSize_.height != 120) {
    MSL_PRINT_ERR(this, "Warn : Thum pixel size Error!!");
    MSLA_Log::DumpLog(MSLA_Log::LL_ERROR, MSLA_Log::LC_FORMAT, thumbSize_.width, thumbSize_.height);
    thumbNotDcf_ = 1;
    thumbData_ = nullptr;
    thumbDataSize_ = 0;
  }
  return ec;
}

// Writes 0 when the file meets the DCF rules this code checks and 1 otherwise; a null status is
// ignored.
void MSLD_ExifR::GetDcfStat(UInt8* status) {
  MSLA_Trace trace(this, "void MSL::MSLD_ExifR::GetDcfStat(UInt8*)");
  if (status == nullptr) return;
  // A raw head skips the identifier test; a JPEG needs the five identifier bytes, NUL included.
  if (raw_ != 0 || std::memcmp(app1Ident_, APP1_IDENT, sizeof(APP1_IDENT)) == 0) {
    const Ifd::Tag* idx = FindSlot(IFD_INTEROP, 0x0001);
    // The index must be ASCII with more than 3 bytes and equal APP1_INTERIDX or APP1_INTERIDX_R03
    // in all four bytes, and the thumbnail must not have been marked as not DCF.
    if (idx != nullptr && idx->type == T_ASCII && idx->count > 3 &&
        (std::memcmp(idx->value.ptr, APP1_INTERIDX, 4) == 0 ||
         std::memcmp(idx->value.ptr, APP1_INTERIDX_R03, 4) == 0) &&
        thumbNotDcf_ == 0) {
      *status = IsCompleteRequiredTag() ? 0 : 1;
      return;
    }
  }
  *status = 1;
}

// Checks the four rule lists against the analysed slots, logging every missing tag before it
// returns.
bool MSLD_ExifR::IsCompleteRequiredTag() {
  MSLA_Trace trace(this, "bool MSL::MSLD_ExifR::IsCompleteRequiredTag()");
  PubExif::ColorType colour = PubExif::COLOR_UNDETERMINED;
  GetColorInfo(&colour);
  struct Rule {
    UInt32 ifd;
    const RequiredTag* tags;
    size_t n;
    const char* name;
  };
  static const Rule kRules[] = {
      {IFD_0TH, kRequired0th, sizeof(kRequired0th) / sizeof(RequiredTag),
       "0th"},
      {IFD_1ST, kRequired1st, sizeof(kRequired1st) / sizeof(RequiredTag),
       "1st"},
      {IFD_EXIF, kRequiredExif, sizeof(kRequiredExif) / sizeof(RequiredTag),
       "Exif"},
      {IFD_INTEROP, kRequiredInterop, sizeof(kRequiredInterop) / sizeof(RequiredTag),
       "Interoperability"},
  };
  bool complete = true;
  for (const Rule& rule : kRules) {
    const Ifd& ifd = ifds_[rule.ifd];
    for (UInt16 s = 0; s < ifd.count; ++s) {
      const Ifd::Tag& t = ifd.tags[s];
      // Only absent slots are checked, that is slots still at count 0 after parsing.
      if (t.count != 0) continue;
      for (size_t r = 0; r < rule.n; ++r) {
        const RequiredTag& req = rule.tags[r];
        if (req.tag != t.tag) continue;
        // COLOR_OPTION comes from GetColorInfo, so it is decided once before the loop.
        if (req.colourOnly && colour != PubExif::COLOR_OPTION) continue;
        // The notRaw row 0x0213 is not demanded of a raw head.
        if (req.notRaw && raw_ != 0) continue;
        MSL_DUMP(MSLA_Log::LC_FORMAT, t.tag);
        MSL_PRINT_ERR(this, "Err Required %s IFD Tag is not exist. TagNum = [0x%08X]", rule.name, UInt32{t.tag});
        // The loop goes on after a miss so every absent required tag is logged.
        complete = false;
      }
    }
  }
  return complete;
}

// Classifies the colour from ColorSpace (0xA001). sRGB gives COLOR_STANDARD when an Exif version
// is readable. Any other value gives COLOR_OPTION when the interoperability index is
// APP1_INTERIDX_R03, and COLOR_STANDARD for any other readable index. Every other case stays
// COLOR_UNDETERMINED.
void MSLD_ExifR::GetColorInfo(PubExif::ColorType* type) {
  MSLA_Trace trace(this, "void MSL::MSLD_ExifR::GetColorInfo(PubExif::ColorType*)");
  PubExif::ColorType result = PubExif::COLOR_UNDETERMINED;
  UInt16 space = 0;
  if (GetExifColorSpace(&space) == 0) {
    if (space == COLORSPACE_SRGB) {
      Char version[4];
      if (GetExifVersion(version) == 0) result = PubExif::COLOR_STANDARD;
    } else {
      Char index[4];
      // Needs an ASCII index of exactly 4 bytes, which is stricter than the count above 3 that
      // GetDcfStat accepts.
      if (GetExifInteroperability(index) == 0) {
        result = std::memcmp(index, APP1_INTERIDX_R03, 4) == 0 ? PubExif::COLOR_OPTION : PubExif::COLOR_STANDARD;
      }
    }
  }
  if (type != nullptr) *type = result;
  MSL_PRINT_TRACE(this, "%s OUT, p_type = [%d]", trace.Signature(), static_cast<int>(result));
  // Closes the trace after the result is logged, which places the OUT line after the value line.
  trace.Out();
}

// Copies the first 4 bytes of ExifVersion (UNDEFINED, count at least 4), with no terminator added;
// returns -1 when the tag or the output is missing.
Int8 MSLD_ExifR::GetExifVersion(Char* version) {
  const Ifd::Tag* t = FindSlot(IFD_EXIF, 0x9000);
  if (version == nullptr || t == nullptr || t->type != T_UNDEFINED || t->count <= 3) return -1;
  // version must hold at least 4 bytes.
  std::memcpy(version, t->value.ptr, 4);
  return 0;
}

Int8 MSLD_ExifR::GetExifColorSpace(UInt16* colorSpace) {
  const Ifd::Tag* t = FindSlot(IFD_EXIF, 0xA001);
  if (colorSpace == nullptr || t == nullptr || t->type != T_SHORT || t->count != 1) return -1;
  *colorSpace = GetUInt16(byteOrder_, t->value.ptr);
  return 0;
}

Int8 MSLD_ExifR::GetExifInteroperability(Char* index) {
  const Ifd::Tag* t = FindSlot(IFD_INTEROP, 0x0001);
  // A count of exactly 4 means three characters and the NUL.
  if (index == nullptr || t == nullptr || t->type != T_ASCII || t->count != 4) return -1;
  std::memcpy(index, t->value.ptr, 4);
  return 0;
}

void MSLD_ExifR::GetMainPixelSize(UInt32* width, UInt32* height) {
  if (width != nullptr) *width = mainSize_.width;
  if (height != nullptr) *height = mainSize_.height;
  MSL_PRINT_TRACE(this, "%s OUT, pixelX = [%d], pixelY = [%d]", "void MSL::MSLD_ExifR::GetMainPixelSize(UInt32*, UInt32*)",
                  static_cast<int>(mainSize_.width), static_cast<int>(mainSize_.height));
}

void MSLD_ExifR::GetThumPixelSize(UInt32* width, UInt32* height) {
  if (width != nullptr) *width = thumbSize_.width;
  if (height != nullptr) *height = thumbSize_.height;
  MSL_PRINT_TRACE(this, "%s OUT, pixelX = [%d], pixelY = [%d]", "void MSL::MSLD_ExifR::GetThumPixelSize(UInt32*, UInt32*)",
                  static_cast<int>(thumbSize_.width), static_cast<int>(thumbSize_.height));
}

void MSLD_ExifR::GetScnPixelSize(UInt32* width, UInt32* height) {
  if (width != nullptr) *width = scnPixelSize_.width;
  if (height != nullptr) *height = scnPixelSize_.height;
  MSL_PRINT_TRACE(this, "%s OUT, pixelX = [%d], pixelY = [%d]", "void MSL::MSLD_ExifR::GetScnPixelSize(UInt32*, UInt32*)",
                  static_cast<int>(scnPixelSize_.width), static_cast<int>(scnPixelSize_.height));
}

// Hands out the pointer into the caller's buffer that AnaDcfThumStructure set, without copying;
// EC_FORMAT means no DCF thumbnail was kept.
ErrCd MSLD_ExifR::ReadThumbnail(UInt8** data, UInt32* size) {
  if (data != nullptr) *data = const_cast<UInt8*>(thumbData_);
  if (size != nullptr) *size = thumbDataSize_;
  return thumbData_ == nullptr || thumbDataSize_ == 0 ? EC_FORMAT : EC_OK;
}

// Parses an ASCII date tag into time. 20 bytes are the 19 characters of "YYYY:MM:DD HH:MM:SS" and
// the NUL; anything shorter is refused before ChgDateTime reads it.
void MSLD_ExifR::SetDateFrom(UInt32 ifd, UInt16 tag, T_LTM* time, bool* ok) {
  *ok = false;
  const Ifd::Tag* t = FindSlot(ifd, tag);
  if (t == nullptr || t->type != T_ASCII || t->count < 20) return;
  *ok = ChgDateTime(reinterpret_cast<const char*>(t->value.ptr), time);
}

// Takes the first readable date: DateTime (0th, 0x0132), then DateTimeDigitized (0x9004), then
// DateTimeOriginal (0x9003).
void MSLD_ExifR::GetMainRecTime(UInt8* found, T_LTM* time) {
  MSLA_Trace trace(this, "void MSL::MSLD_ExifR::GetMainRecTime(UInt8*, T_LTM*)");
  T_LTM result;
  bool ok = false;
  SetDateFrom(IFD_0TH, 0x0132, &result, &ok);
  if (!ok) SetDateFrom(IFD_EXIF, 0x9004, &result, &ok);
  if (!ok) SetDateFrom(IFD_EXIF, 0x9003, &result, &ok);
  // A failed parse may have left part of a date in result, so it is cleared when every source
  // failed.
  if (!ok) result = T_LTM();
  if (time != nullptr) *time = result;
  if (found != nullptr) *found = ok ? 1 : 0;
}

// The output is zeroed first, so it stays zero when the tag is absent or shorter than 20 bytes.
void MSLD_ExifR::GetExifDateTime(T_LTM* time) {
  if (time == nullptr) return;
  *time = T_LTM();
  bool ok = false;
  SetDateFrom(IFD_0TH, 0x0132, time, &ok);
}

void MSLD_ExifR::GetExifDateTimeDig(T_LTM* time) {
  if (time == nullptr) return;
  *time = T_LTM();
  bool ok = false;
  SetDateFrom(IFD_EXIF, 0x9004, time, &ok);
}

void MSLD_ExifR::GetExifDateTimeOrg(T_LTM* time) {
  if (time == nullptr) return;
  *time = T_LTM();
  bool ok = false;
  SetDateFrom(IFD_EXIF, 0x9003, time, &ok);
}

// Fallback for an unreadable main SOF: takes the size from PixelXDimension (0xA002) and
// PixelYDimension (0xA003) of the Exif IFD, using the first slot of each.
ErrCd MSLD_ExifR::GetMainPixel() {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifR::GetMainPixel()");
  mainSize_ = SizeInfo();
  bool haveX = false, haveY = false;
  const Ifd& ifd = ifds_[IFD_EXIF];
  // Accepts LONG or SHORT values; any other type, or count 0, yields 0.
  auto valueOf = [this](const Ifd::Tag& t) -> UInt32 {
    if (t.count == 0) return 0;
    if (t.type == T_LONG) return GetUInt32(byteOrder_, t.value.ptr);
    if (t.type == T_SHORT) return GetUInt16(byteOrder_, t.value.ptr);
    return 0;
  };
  for (UInt16 i = 0; i < ifd.count && !(haveX && haveY); ++i) {
    const Ifd::Tag& t = ifd.tags[i];
    if (t.tag == 0xA002 && !haveX) {
      haveX = true;
      mainSize_.width = valueOf(t);
    } else if (t.tag == 0xA003 && !haveY) {
      haveY = true;
      mainSize_.height = valueOf(t);
    }
  }
  // Both dimensions must be nonzero, or mainSize_ is left partly zero and EC_FORMAT is returned.
  if (mainSize_.width == 0 || mainSize_.height == 0) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    MSL_PRINT_ERR(this, "Err GetMainPixel");
    return EC_FORMAT;
  }
  return EC_OK;
}

// Finds the maker note (0x927C) in the Exif IFD and checks that it holds a readable entry table;
// on success writes the note's slot position.
bool MSLD_ExifR::GetMakerNoteTagIndex(UInt32* slot) {
  MSLA_Trace trace(this, "bool MSL::MSLD_ExifR::GetMakerNoteTagIndex(UInt32*)");
  auto finish = [&](bool ret) {
    MSL_PRINT_TRACE(this, "%s OUT, ret = [%d]", trace.Signature(), ret ? 1 : 0);
    trace.Out();
    return ret;
  };
  const Ifd& ifd = ifds_[IFD_EXIF];
  UInt32 index = 0;
  const Ifd::Tag* note = nullptr;
  for (UInt16 i = 0; i < ifd.count; ++i) {
    if (ifd.tags[i].tag == 0x927C) {
      note = &ifd.tags[i];
      index = i;
      break;
    }
  }
  // A non-raw maker note begins with a 12-byte identifier before the entry count; a raw one begins
  // directly with the count.
  const UInt32 idLength = raw_ != 0 ? 0 : 12;
  // Only an UNDEFINED maker note carries its bytes through the value pointer; one of any
  // other type counts as absent.
  if (note == nullptr || note->type != T_UNDEFINED || note->value.ptr == nullptr || note->count < idLength + 14) {
    return finish(false);
  }
  // The entry count sits just after the identifier, so with idLength 12 the 26-byte minimum above
  // covers the count and one 12-byte entry.
  UInt16 n = GetUInt16(byteOrder_, note->value.ptr + idLength);
  // In a big-endian file a count of 256 or more is refused as a likely byte-order mismatch.
  if (byteOrder_ != 0 && n >= 256) {
    MSL_PRINT_ERR(this, "Wrn : MergeMakerNoteTags Endian Error?");
    MSL_PRINT_ERR(this, "orgTagEntry  = [%d]", static_cast<int>(n));
    return finish(false);
  }
  if (n == 0) return finish(false);
  // A raw maker note is accepted without an identifier check.
  if (raw_ != 0) {
    if (slot != nullptr) *slot = index;
    return finish(true);
  }
  const Char* id = reinterpret_cast<const Char*>(note->value.ptr);
  for (const Char* known : {MAKERNOTEID_CAM, MAKERNOTEID_DSC, MAKERNOTEID_PIC, MAKERNOTEID_MBL}) {
    // strncmp stops at the first NUL, so identifiers shorter than 12 characters match on their
    // text alone.
    if (std::strncmp(id, known, 12) == 0) {
      std::memcpy(makerNoteId_, id, sizeof(makerNoteId_));
      if (slot != nullptr) *slot = index;
      return finish(true);
    }
  }
  return finish(false);
}

// Walks the maker note's 12-byte entries (tag, type, count, value field) and returns the count and
// the 4-byte value field of the first entry matching both tag and type.
bool MSLD_ExifR::GetMakerNoteTag(UInt32 slot, UInt16 tag, UInt16 type, UInt32* count, UInt32* value) {
  MSLA_Trace trace(this, "bool MSL::MSLD_ExifR::GetMakerNoteTag(UInt32, UInt16, UInt16, UInt32*, UInt32*)");
  const Ifd& ifd = ifds_[IFD_EXIF];
  const UInt32 idLength = raw_ != 0 ? 0 : 12;
  if (slot >= ifd.count || ifd.tags[slot].tag != 0x927C || ifd.tags[slot].type != T_UNDEFINED ||
      ifd.tags[slot].value.ptr == nullptr || ifd.tags[slot].count < idLength + 2 || headEnd_ == nullptr) {
    return false;
  }
  const UInt8* note = ifd.tags[slot].value.ptr;
  UInt16 n = GetUInt16(byteOrder_, note + idLength);
  const UInt8* first = note + idLength + 2;
  // Entry e lies at first + 12 * e; entry 3, for example, begins 36 bytes after the count.
  for (UInt32 e = 0; e < n; ++e) {
    // The bound is the end of the analysed head, not the note's own count, so the table may reach
    // past the note's stated length while it stays inside APP1.
    const UInt8* entry = first + 12 * e;
    // The entry must lie inside the analysed head before any byte of it is read.
    if (entry < note || entry + 12 > headEnd_ || entry + 12 < entry) {
      MSL_PRINT_ERR(this, "Warning : GetMakerNoteTag RangeOver!");
      MSL_PRINT_ERR(this, "offset = [%d]", static_cast<int>(entry - note));
      MSL_PRINT_ERR(this, "m_AnaAppLength = [%d]", static_cast<int>(anaAppLength_));
      return false;
    }
    // The value field is the value itself when it fits in 4 bytes and otherwise an offset, as in
    // any TIFF entry; the caller tells the two apart.
    if (GetUInt16(byteOrder_, entry) == tag && GetUInt16(byteOrder_, entry + 2) == type) {
      if (count != nullptr) *count = GetUInt32(byteOrder_, entry + 4);
      if (value != nullptr) *value = GetUInt32(byteOrder_, entry + 8);
      return true;
    }
  }
  return false;
}

// Finds the maker note and one of its entries in a single call; an entry whose count is 0 counts
// as not found.
bool MSLD_ExifR::GetMakerNoteTag(UInt16 tag, UInt16 type, UInt32* count, UInt32* value) {
  UInt32 slot = 0;
  if (!GetMakerNoteTagIndex(&slot)) return false;
  UInt32 c = 0, v = 0;
  if (!GetMakerNoteTag(slot, tag, type, &c, &v) || c == 0) return false;
  if (count != nullptr) *count = c;
  if (value != nullptr) *value = v;
  return true;
}

// Reads Orientation (0x0112) from the given IFD. Only 1, 3, 6 and 8 are kept, and any other value,
// including the mirrored ones, yields ROTATE_UNKNOWN and false.
bool MSLD_ExifR::GetOrientationTag(UInt32 ifd, PubExif::RotateDegree* degree) {
  PubExif::RotateDegree d = PubExif::ROTATE_UNKNOWN;
  const Ifd::Tag* t = FindSlot(ifd, 0x0112);
  if (t != nullptr && t->type == T_SHORT && t->count != 0) {
    UInt16 v = GetUInt16(byteOrder_, t->value.ptr);
    if (v == 1 || v == 3 || v == 6 || v == 8) d = v;
  }
  if (degree != nullptr) *degree = d;
  return d != PubExif::ROTATE_UNKNOWN;
}

// Image 1 prefers the 1st IFD's orientation and falls back to the 0th IFD; images 0 and 2 read the
// 0th IFD; any other value gives ROTATE_UNKNOWN.
PubExif::RotateDegree MSLD_ExifR::GetRotateInfo(UInt32 image) {
  PubExif::RotateDegree d = PubExif::ROTATE_UNKNOWN;
  switch (image) {
    case 1:
      if (!GetOrientationTag(IFD_1ST, &d)) GetOrientationTag(IFD_0TH, &d);
      break;
    case 0:
    case 2:
      GetOrientationTag(IFD_0TH, &d);
      break;
    default:
      break;
  }
  return d;
}

// Sizes the JPEG that follows the APP1 segment in a second buffer. Without the identifier check
// any APP1 is passed over, and without APP1 the search starts at byte 0.
ErrCd MSLD_ExifR::AnaScreenNailData(const void* data, UInt32 length) {
  MSLA_Trace trace(this, "ErrCd MSL::MSLD_ExifR::AnaScreenNailData(const void*, UInt32)");
  scnPixelSize_ = SizeInfo();
  scnData_ = nullptr;
  scnSize_ = 0;
  const UInt8* d = static_cast<const UInt8*>(data);
  if (d == nullptr) return EC_ARGUMENT;
  UInt32 o = 0, s = 0;
  UInt64 start = 0;
  // 64-bit sum, so an APP1 claiming to end past 4 GB is caught by the test below rather than
  // wrapping to a small start.
  if (GetAppMarker(d, length, &appOneSegStatTbl, true, false, &o, &s) == 0) start = UInt64{o} + s;
  // An APP1 that fills or overruns the buffer leaves nothing to search.
  if (start >= length) return EC_FORMAT;
  UInt32 p = 0;
  ErrCd ec = FindMainData(d, static_cast<UInt32>(start), length, &p);
  if (ec != EC_OK) return ec;
  scnData_ = d + p;
  // The screen nail is taken to run from its start to the buffer's end.
  scnSize_ = length - p;
  // The sampling output is null, and on failure scnData_ and scnSize_ stay set while the error is
  // returned.
  ec = AnaSof(0, d, p, length - p, &scnPixelSize_, nullptr);
  if (ec != EC_OK) {
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    MSL_PRINT_ERR(this, "Err Thum AnaSof ec = [0x%08X]", ec);
  }
  return ec;
}

}  // namespace MSL
