/*
 * Reads, writes, defaults and checks the engine's parameter record. One table, kKeyRows, is
 * expanded from param_va_keys.def and drives both the writer and the reader: each key row gives
 * its type and whether its field sits in ParamVA at an offset or is one of ParamIO's own strings
 * or format, and FieldOf turns a row into that field's address. The ParamVA constructor fills the
 * unset markers, ParamMem the defaults. iInputParam reads every key, builds OutputBaseName and
 * then runs iPrmCheck, which lowers the one-based levels, derives counts and validates;
 * vOutputParam raises those levels again, so a file written from a checked record reads back to
 * the same levels.
 */
#include "calib/param_va.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/ksm_safe.h"

namespace {

// Where a key's field lives: in ParamVA at an offset, or one of ParamIO's own fields.
enum FieldOwner { kInParamVA, kIO_InputFile, kIO_OutputDir, kIO_OutputPrefix, kIO_TestInputImgFormat };

// One row of the shared key table: a section header, a free heading line, or a key with its value
// type and the place of its field; offset is read only when owner is kInParamVA.
struct KeyRow {
  enum Kind { kSection, kHeading, kKey } kind;
  const char* text;  // section header, heading line or key
  bool blank_after;  // sections only
  int type;
  FieldOwner owner;
  size_t offset;  // in ParamVA
};

// The same list file is expanded here into rows, in the constructors into assignments and in the
// header into fields, so rows, fields and defaults stay in one order from one source.
const KeyRow kKeyRows[] = {
#define PARAM_SECTION(header, blank) {KeyRow::kSection, header, blank, 0, kInParamVA, 0},
#define PARAM_HEADING(text) {KeyRow::kHeading, text, false, 0, kInParamVA, 0},
#define PARAM_IO(name, type) {KeyRow::kKey, #name, false, type, kIO_##name, 0},
#define PARAM_INT(name, unset, def) {KeyRow::kKey, #name, false, kParamInt, kInParamVA, offsetof(ParamVA, name)},
#define PARAM_FLOAT(name, unset, def) {KeyRow::kKey, #name, false, kParamFloat, kInParamVA, offsetof(ParamVA, name)},
#define PARAM_FLAG(name, def) {KeyRow::kKey, #name, false, kParamFlag, kInParamVA, offsetof(ParamVA, name)},
#define PARAM_STRING(name, def) {KeyRow::kKey, #name, false, kParamString, kInParamVA, offsetof(ParamVA, name)},
#include "calib/param_va_keys.def"
};

// Address of the field a key row describes, handed untyped to the reader and writer, which cast it
// by the row's type.
void* FieldOf(ParamIO& io, const KeyRow& row) {
  switch (row.owner) {
    case kIO_InputFile: return io.InputFile;
    case kIO_OutputDir: return io.OutputDir;
    case kIO_OutputPrefix: return io.OutputPrefix;
    case kIO_TestInputImgFormat: return &io.TestInputImgFormat;
    case kInParamVA: break;
  }
  // The offset was taken within ParamVA, so the address is built from the ParamVA base subobject
  // of io rather than from io itself.
  return reinterpret_cast<char*>(static_cast<ParamVA*>(&io)) + row.offset;
}

// The file counts these levels from 1, the record from 0.
bool IsOneBasedLevel(const char* key) {
  return std::strcmp(key, "CSCenterLevelFrom") == 0 || std::strcmp(key, "CSCenterLevelTo") == 0 ||
         std::strcmp(key, "CSSaliencyMapLevel") == 0;
}

const char kHashRule[] = "###################################################################";
const char kSectionRule[] = "#==================================================================";

// Also the limit behind the %199s conversions below: 199 characters plus the terminator fill one
// buffer.
constexpr int kLineBufferSize = 200;

// The whole word, within int32: atoi's silent wrap or clamp would hand the check a
// level or count the file never held.
bool ParseInt(const char* text, int32_t* out) {
  // strtoll sets errno only on overflow, so it is cleared first to tell a fresh ERANGE from an old
  // one.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  // Rejects an empty word, trailing characters ("12abc"), and values outside int32: "3000000000"
  // fits a long long but fails the INT32_MAX test.
  if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// Finite values only: NaN passes no range test, so a NaN field would slip past every
// bound of the check.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // The last bound is the largest finite float, so the narrowing cast below cannot overflow to
  // infinity.
  if (end == text || *end != '\0' || !std::isfinite(value) || std::fabs(value) > 3.4028234e38) {
    return false;
  }
  *out = static_cast<float>(value);
  return true;
}

// 1 true, 0 false, -1 neither.
int ParseFlagWord(const char* text) {
  // Matching is exact and case-sensitive: "Yes" or "TRUE" gives -1.
  for (const char* word : {"yes", "true", "on", "1"}) {
    if (std::strcmp(text, word) == 0) return 1;
  }
  for (const char* word : {"no", "false", "off", "0"}) {
    if (std::strcmp(text, word) == 0) return 0;
  }
  return -1;
}

void ReportReadError(int line_number, const char* line) {
  fprintf_s(stderr, "Parameter file Read Error\n");
  fprintf_s(stderr, "\tLine %2d: %s\n", line_number, line);
}

}  // namespace

// Numeric fields start at their per-key unset marker and flags at 0, so a key missing from the
// file stays recognisably unset for the check.
ParamVA::ParamVA() {
  std::memset(OutputBaseName, 0, sizeof(OutputBaseName));
#define PARAM_SECTION(header, blank)
#define PARAM_HEADING(text)
#define PARAM_IO(name, type)
#define PARAM_INT(name, unset, def) name = unset;
#define PARAM_FLOAT(name, unset, def) name = unset;
#define PARAM_FLAG(name, def) name = 0;
#define PARAM_STRING(name, def) std::memset(name, 0, sizeof(name));
#include "calib/param_va_keys.def"
}

int ParamVA::iPrmCheck() {
  // Without weight learning the feature map output is forced on.
  if (!WeightLearningFlag) OutputFeatureMap = 1;
  // -1 asks for the count to be derived: centre levels times difference levels. The sums run
  // before the levels are lowered, which changes no range length. File values centre 2..4 and
  // difference 3..4 give 3 * 2 = 6; a product outside int32 becomes 0 and fails the NumCSMap >= 1
  // test below.
  if (NumCSMap == -1) {
    const int64_t centres = static_cast<int64_t>(CSCenterLevelTo) + 1 - CSCenterLevelFrom;
    const int64_t diffs = static_cast<int64_t>(CSDiffLevelTo) - CSDiffLevelFrom + 1;
    const int64_t maps = centres * diffs;
    NumCSMap = (maps >= INT32_MIN && maps <= INT32_MAX) ? static_cast<int32_t>(maps) : 0;
  }
  // Lower the one-based levels, saturating so that a hostile value cannot wrap.
  for (int32_t* level : {&CSCenterLevelFrom, &CSCenterLevelTo, &CSSaliencyMapLevel}) {
    // INT32_MIN is left as it is, since lowering it would overflow; it still fails the range
    // tests.
    if (*level != INT32_MIN) --*level;
  }
  // A fixed image size sets ImgMaxSize to its larger side.
  if (ImgFixFlag) ImgMaxSize = ImgFixWidth > ImgFixHeight ? ImgFixWidth : ImgFixHeight;

  // Basic ranges first; the cross-field tests below run only if these pass, so none of them sees a
  // missing or negative count.
  bool valid = NumPyramid > 0 && WeightNumCS >= 1 && (PyramidNumTap == 2 || PyramidNumTap == 6) &&
               NumCSMap >= 1 && CSCenterLevelTo >= 1 && CSDiffLevelFrom >= 1 &&
               CSDiffLevelTo >= 1 && CSSaliencyMapLevel >= 1 && ConvBndHandle >= 0 &&
               ConvBndHandle <= 4 && SigmoidApxStep >= 0 && FaceScale > 0 && FaceStep >= 1 &&
               FaceImgMaxSize >= 1 && ImgMaxSize >= 1 && ImgFixWidth >= 1 && ImgFixHeight >= 1;

  // What the engine's buffers and loops rely on: centre and difference ranges in
  // order, every used centre-surround pair inside the pyramid, the saliency level
  // between the first centre level and the top, and enough pairs and weights (more maps
  // than weights would have the weighting read past its weights).
  if (valid) {
    valid = CSCenterLevelFrom >= 0 && CSCenterLevelFrom <= CSCenterLevelTo &&
            CSDiffLevelFrom <= CSDiffLevelTo && CSSaliencyMapLevel < NumPyramid &&
            CSSaliencyMapLevel >= CSCenterLevelFrom && NumCSMap <= WeightNumCS;
  }
  // Pairs are walked centre-major and only the first NumCSMap of them are checked. Centre 1..2,
  // difference 2..3, NumPyramid 5 and NumCSMap 3 check (1,2), (1,3) and (2,2), whose sums 3, 4 and
  // 4 are all below 5; (2,3) is never used.
  if (valid) {
    const int64_t pairs = (static_cast<int64_t>(CSCenterLevelTo) - CSCenterLevelFrom + 1) *
                          (static_cast<int64_t>(CSDiffLevelTo) - CSDiffLevelFrom + 1);
    valid = NumCSMap <= pairs;
    int64_t used = 0;
    for (int64_t c = CSCenterLevelFrom; valid && c <= CSCenterLevelTo && used < NumCSMap; ++c) {
      for (int64_t d = CSDiffLevelFrom; d <= CSDiffLevelTo && used < NumCSMap; ++d, ++used) {
        if (c + d >= NumPyramid) valid = false;
      }
    }
  }
  // With the engine's own detector the face scale is its scale step: at 1 or above the
  // scan's pyramid never shrinks and the walk does not end.
  if (valid && FaceDetectionCallFlag && FaceScale >= 1.0f) valid = false;

  // The salient-rectangle settings are validated only when that stage is enabled; each threshold
  // mode checks just the fields it reads.
  if (valid && SalRectFlag) {
    switch (SalRectThreshMode) {
      case 0: valid = SalRectThreshStep > 0 && SalRectThreshStart <= SalRectThreshEnd; break;
      case 1: valid = SalRectThreshLow <= SalRectThreshHigh; break;
      case 2: valid = SalRectHistTop >= 0 && SalRectHistTopBin >= 0; break;
      case 3: valid = SalRectHistTop >= 0 && SalRectHistTop2 >= 0; break;
      default: valid = false; break;
    }
    if (valid && SalRectLocalThreshFlag) {
      valid = SalRectLocalMaxThresh >= 0 && SalRectLocalThreshLow <= SalRectLocalThreshHigh;
    }
    // Sort mode must be 0..3 and adjacency 4 or 8; the filter step may be 0.
    valid = valid && SalRectSortMode >= 0 && SalRectSortMode <= 3 && SalRectAvgFilterStep >= 0 &&
            (SalRectAdjacentMode == 4 || SalRectAdjacentMode == 8);
    if (valid && SalRectPosSpecifyFlag) valid = SalRectXPos >= 0 && SalRectYPos >= 0;
  }
  return valid ? 1 : 0;
}

// File names start empty, the input format at 4, and both streams unset until a read or write
// supplies one.
ParamIO::ParamIO() : ParamVA() {
  std::memset(InputFile, 0, sizeof(InputFile));
  std::memset(OutputDir, 0, sizeof(OutputDir));
  std::memset(OutputPrefix, 0, sizeof(OutputPrefix));
  TestInputImgFormat = 4;
  pInputStream = nullptr;
  pOutputStream = nullptr;
}

// The built-in defaults: the same list file assigns every field its default value instead of its
// unset marker.
ParamMem::ParamMem() : ParamIO() {
  strcpy_s(InputFile, sizeof(InputFile), "in_filename");
  strcpy_s(OutputDir, sizeof(OutputDir), "./log");
  strcpy_s(OutputPrefix, sizeof(OutputPrefix), "out");
  TestInputImgFormat = 2;
  strcpy_s(OutputBaseName, sizeof(OutputBaseName), "./out");
#define PARAM_SECTION(header, blank)
#define PARAM_HEADING(text)
#define PARAM_IO(name, type)
#define PARAM_INT(name, unset, def) name = def;
#define PARAM_FLOAT(name, unset, def) name = def;
#define PARAM_FLAG(name, def) name = def;
#define PARAM_STRING(name, def) strcpy_s(name, sizeof(name), def);
#include "calib/param_va_keys.def"
}

void ParamIO::vOutputOneParam(const char* key, int type, void* field) {
  FILE* out = pOutputStream;
  switch (type) {
    case kParamInt: {
      int32_t value = *static_cast<int32_t*>(field);
      // The record keeps these levels from 0; the file counts them from 1, and the
      // reader takes the one off again: without it every round trip loses a level.
      if (IsOneBasedLevel(key) && value != INT32_MAX) ++value;
      // The key is padded to 25 columns so the equals signs line up.
      fprintf_s(out, "%-25s = %d\n", key, value);
      break;
    }
    case kParamFloat:
      fprintf_s(out, "%-25s = %f\n", key, static_cast<double>(*static_cast<float*>(field)));
      break;
    case kParamString: {
      const char* text = static_cast<const char*>(field);
      // An empty string is written commented out: the reader's first token is then "#", the key
      // never matches, and the field keeps its value, where "key = " would fail the two-field scan
      // and report an error.
      if (text[0] == '\0') fprintf_s(out, "# ");
      // At most 255 characters, the string capacity less its terminator.
      fprintf_s(out, "%-25s = %.255s\n", key, text);
      break;
    }
    case kParamByteFlag:
      // Byte flags and int flags differ only in the width of the field read.
      fprintf_s(out, *static_cast<uint8_t*>(field) ? "%-25s = true\n" : "%-25s = false\n", key);
      break;
    case kParamFlag:
      fprintf_s(out, *static_cast<int32_t*>(field) ? "%-25s = true\n" : "%-25s = false\n", key);
      break;
    default:
      break;
  }
}

void ParamIO::vOutputParam(FILE* out) {
  // Kept even when null, so vOutputOneParam never writes to a stream from an earlier call.
  pOutputStream = out;
  if (out == nullptr) return;
  fprintf_s(out, "%s\n", kHashRule);
  fprintf_s(out, "#   Parameter for Visual Attention \n");
  fprintf_s(out, "#   Written by the saliency engine; every key is optional\n");
  fprintf_s(out, "%s\n\n", kHashRule);
  // A section with blank_after puts an empty line before the next section header, not straight
  // after its own rule.
  bool pending_blank = false;
  for (const KeyRow& row : kKeyRows) {
    switch (row.kind) {
      case KeyRow::kSection:
        if (pending_blank) fprintf_s(out, "\n");
        fprintf_s(out, "%s\n%s\n%s\n", kSectionRule, row.text, kSectionRule);
        pending_blank = row.blank_after;
        break;
      case KeyRow::kHeading:
        fprintf_s(out, "%s\n", row.text);
        break;
      case KeyRow::kKey:
        vOutputOneParam(row.text, row.type, FieldOf(*this, row));
        break;
    }
  }
  fprintf_s(out, "\n");
}

void ParamIO::vInputOneParam(const char* key, int type, void* field) {
  // Each key rescans the stream from its start, so keys may appear in any order and reading costs
  // keys times lines.
  FILE* in = pInputStream;
  if (in == nullptr || key == nullptr || field == nullptr) return;
  std::rewind(in);
  char line[kLineBufferSize];
  int line_number = 0;
  while (std::fgets(line, sizeof(line), in) != nullptr) {
    char token[kLineBufferSize];
    // A key counts only as a whole first word: "key=value" reads as one token and matches nothing,
    // and "# key" starts with "#".
    if (std::sscanf(line, "%199s", token) != 1) continue;  // blank line
    // Blank lines are skipped before counting, so reported line numbers count non-blank lines
    // only.
    ++line_number;
    if (std::strcmp(token, key) != 0) continue;

    // Strip the line end for messages.
    line[std::strcspn(line, "\r\n")] = '\0';
    char name[kLineBufferSize];
    char value[kLineBufferSize];
    // Whitespace in the format matches any amount, including none, around the equals sign; a line
    // with the key but no value is reported and ends the search for that key.
    if (std::sscanf(line, "%199s = %199s", name, value) != 2) {
      ReportReadError(line_number, line);
      return;
    }
    switch (type) {
      case kParamInt:
        // On a parse error the field keeps its previous value.
        if (!ParseInt(value, static_cast<int32_t*>(field))) ReportReadError(line_number, line);
        break;
      case kParamFloat:
        if (!ParseFloat(value, static_cast<float*>(field))) ReportReadError(line_number, line);
        break;
      case kParamString:
        // The value holds at most 199 characters, so it always fits the field.
        strcpy_s(static_cast<char*>(field), kParamStringSize, value);
        break;
      case kParamByteFlag:
      case kParamFlag: {
        int flag = ParseFlagWord(value);
        if (flag < 0) {
          fprintf_s(stderr, "Parameter file Read Error\n");
          fprintf_s(stderr, "This parmaeter should be true or false\n\n");
          fprintf_s(stderr, "\tLine %2d: %s\n", line_number, line);
        } else if (type == kParamByteFlag) {
          *static_cast<uint8_t*>(field) = static_cast<uint8_t>(flag);
        } else {
          *static_cast<int32_t*>(field) = flag;
        }
        break;
      }
      default:
        break;
    }
    return;  // later lines with the same key are ignored
  }
}

// Pointer of the borrowed stream kept for vInputOneParam; rows that are sections or headings are
// skipped.
int ParamIO::iInputParam(FILE* in) {
  pInputStream = in;
  for (const KeyRow& row : kKeyRows) {
    if (row.kind == KeyRow::kKey) vInputOneParam(row.text, row.type, FieldOf(*this, row));
  }
  vPrmAssemble();
  return iPrmCheck();
}

void ParamIO::vPrmAssemble() {
  // Built in a local buffer so OutputBaseName is replaced only once, whole.
  char assembled[kParamStringSize] = {0};
  const size_t capacity = sizeof(assembled);
  for (const char* part : {static_cast<const char*>(OutputDir), "/", static_cast<const char*>(OutputPrefix)}) {
    const size_t used = std::strlen(assembled);
    const size_t length = strnlen(part, kParamStringSize);
    // A part that does not fit is skipped entirely, never cut: a 250-character OutputDir takes the
    // "/" (252 with the terminator) but then leaves no room for a 10-character prefix.
    if (used + length + 1 <= capacity) {
      std::memcpy(assembled + used, part, length);
      assembled[used + length] = '\0';
    }
  }
  std::memcpy(OutputBaseName, assembled, sizeof(OutputBaseName));
}
