/*
 * Checks still-file names and prepares a parse. MSLF_Base sorts an extension into a category and a
 * kind. It splits a path into its last three components and checks them against the DCF layout: a
 * DCIM root, an 8-character directory numbered 100 to 999, and a 12-character file numbered 0001
 * to 9999. MSLF_WDBase builds on these checks. SetConfig binds a target file and a work buffer,
 * then calls the SetConfigSub hook. PrepareForParse picks the kind and how many bytes a parse
 * reads. OpenForParse and CloseForParse bracket each parse so the file is open only during it.
 */
#include "stillfile/mslf_base.h"

#include <cstring>

#include "stillfile/msla_print.h"

namespace MSL {
namespace {

// Only ASCII letters, digits and underscore pass, so a DCF name with any other byte, including a
// second dot, is rejected.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only upper-casing, so extension and root-name matches ignore case without depending on the
// locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Category and kind of a three-character extension.
void ExtensionKind(const char* ext, UInt8* category, UInt8* kind) {
  // Only the three characters at ext are compared, so the caller must supply at least three
  // readable bytes. Category defaults to 1 and kind to 0 (FK_JPEG): ".jpg" gives 0/0, ".THM" gives
  // 2/0, ".MPO" gives 1/FK_MPO, and ".XYZ" gives 1/0.
  char e[3] = {Upper(ext[0]), Upper(ext[1]), Upper(ext[2])};
  UInt8 c = 1, k = 0;
  if (std::memcmp(e, "JPG", 3) == 0) {
    c = 0;
  } else if (std::memcmp(e, "THM", 3) == 0) {
    c = 2;
  } else if (std::memcmp(e, "MPO", 3) == 0) {
    k = MSLF_Base::FK_MPO;
  } else if (std::memcmp(e, "ZRF", 3) == 0) {
    k = MSLF_Base::FK_ZRF;
  }
  if (category != nullptr) *category = c;
  if (kind != nullptr) *kind = k;
}

}  // namespace

MSLF_Base::MSLF_Base() { MSL_PRINT_CTOR(this, "MSL::MSLF_Base::MSLF_Base()"); }
MSLF_Base::~MSLF_Base() = default;

// Succeeds for any extension that starts with a dot and has at least three characters after it. An
// unknown one still returns true with category 1 and kind 0.
bool MSLF_Base::ChkFileExtension(const char* extension, UInt8* category, UInt8* kind) {
  if (extension == nullptr || std::strlen(extension) < 4 || extension[0] != '.') {
    MSL_PRINT_ERR(this, "extension is none!, p_extension = [%s]", extension == nullptr ? "" : extension);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return false;
  }
  // Only the three characters after the dot are classified, so ".jpeg" is judged as "jpe" and
  // ".JPG2" as "JPG".
  ExtensionKind(extension + 1, category, kind);
  return true;
}

// Takes the last four characters of the path as the extension: "DCIM/100ABCDE/ABCD0001.JPG" gives
// ".JPG", while "a.jpeg" gives "jpeg", which fails the leading-dot check.
bool MSLF_Base::ChkFilePathExtension(const char* path, UInt8* category, UInt8* kind) {
  size_t len = path == nullptr ? 0 : std::strlen(path);
  if (len < 4) {
    MSL_PRINT_ERR(this, "iLen is too short!, p_filePath = [%s]", path == nullptr ? "" : path);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, len);
    return false;
  }
  const char* ext = path + len - 4;
  MSL_PRINT_DBG(this, "extension = [%s]", ext);
  return ChkFileExtension(ext, category, kind);
}

// Walks the path backwards, splitting at '/' or '\\': "DCIM/100ABCDE/ABCD0001.JPG" yields file
// "ABCD0001.JPG", dir "100ABCDE" and root "DCIM". Components before the third from the end are
// ignored, and outputs with no matching component stay empty.
void MSLF_Base::ParseFilePath(const char* path, char* root, char* dir, char* file) {
  // Outputs are ordered from the end of the path, and each limit is the longest copy, so buffers
  // must hold limit + 1 bytes (file 17, dir 9, root 8, as ChkFilePath allocates).
  char* outs[3] = {file, dir, root};
  const size_t limits[3] = {16, 8, 7};
  for (char* o : outs) {
    if (o != nullptr) o[0] = '\0';
  }
  if (path == nullptr) return;
  size_t end = std::strlen(path);
  for (int part = 0; part < 3; ++part) {
    size_t begin = end;
    while (begin > 0 && path[begin - 1] != '/' && path[begin - 1] != '\\') --begin;
    size_t n = end - begin;
    if (outs[part] != nullptr) {
      // A component longer than its buffer is cut to the limit rather than rejected.
      if (n > limits[part]) n = limits[part];
      std::memcpy(outs[part], path + begin, n);
      outs[part][n] = '\0';
    }
    // The path has no more separators, so the remaining outputs keep the empty string set above.
    if (begin == 0) return;
    end = begin - 1;
  }
}

// Returns 0 when name matches "DCIM" (type 0) or "MISC" (type 1), ignoring case, and -1 otherwise.
int MSLF_Base::ChkRootDirName(UInt8 type, const char* name) {
  size_t len = name == nullptr ? 0 : std::strlen(name);
  if (type > 1) {
    MSL_PRINT_ERR(this, "Err other, type = [%d]", type);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, type);
    return -1;
  }
  if (len != 4) {
    MSL_PRINT_ERR(this, "Err nameLen is bad, nameLen = [%d]", static_cast<int>(len));
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, len);
    return -1;
  }
  const char* want = type == 0 ? "DCIM" : "MISC";
  for (int i = 0; i < 4; ++i) {
    if (Upper(name[i]) != want[i]) {
      if (type == 0) {
        MSL_PRINT_ERR(this, "Err p_name is not DCIM, p_name = [%s]", name);
      } else {
        MSL_PRINT_ERR(this, "Err p_name is not MISC, p_name = [%s]", name);
      }
      MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
      return -1;
    }
  }
  return 0;
}

// Returns the directory number from the first three characters, e.g. "100ABCDE" gives 100, or -1
// on any failure. A valid result is always 100 to 999.
int MSLF_Base::ChkDcfDirName(const char* name) {
  size_t len = name == nullptr ? 0 : std::strlen(name);
  if (len != 8) {
    MSL_PRINT_ERR(this, "Err nameLen is bad, nameLen = [%d]", static_cast<int>(len));
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, len);
    return -1;
  }
  for (size_t i = 0; i < 8; ++i) {
    if (!IsNameChar(name[i])) {
      MSL_PRINT_ERR(this, "Err p_name includes bad character, p_name = [%s]", name);
      MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
      return -1;
    }
  }
  // A leading zero is refused, so "099ABCDE" fails and the lowest number is 100.
  if (!IsDigit(name[0]) || !IsDigit(name[1]) || !IsDigit(name[2]) || name[0] == '0') {
    MSL_PRINT_ERR(this, "Err p_name includes bad number, p_name = [%s]", name);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return -1;
  }
  int dirNo = (name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0');
  MSL_PRINT_DBG(this, "ChkDcfDirName OUT, dirNo = [%d]", dirNo);
  return dirNo;
}

// Returns the four-digit number at positions 4 to 7, e.g. "ABCD0001.JPG" gives 1, or -1. On
// failure kind is 0 and category is left untouched.
int MSLF_Base::ChkDcfFileName(const char* name, UInt8* category, UInt8* kind) {
  if (kind != nullptr) *kind = 0;
  size_t len = name == nullptr ? 0 : std::strlen(name);
  if (len != 12) {
    MSL_PRINT_ERR(this, "Err nameLen is bad, nameLen = [%d]", static_cast<int>(len));
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, len);
    return -1;
  }
  // The dot is fixed at index 8 and is the one position exempt from the character check below.
  if (name[8] != '.') {
    MSL_PRINT_ERR(this, "Err extension is none, p_name = [%s]", name);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return -1;
  }
  for (size_t i = 0; i < 12; ++i) {
    if (i != 8 && !IsNameChar(name[i])) {
      MSL_PRINT_ERR(this, "Err p_name includes bad character, p_name = [%s]", name);
      MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
      return -1;
    }
  }
  int fileNo = 0;
  for (int i = 4; i < 8; ++i) {
    if (!IsDigit(name[i])) {
      MSL_PRINT_ERR(this, "Err p_name includes bad number, p_name = [%s]", name);
      MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
      return -1;
    }
    fileNo = fileNo * 10 + (name[i] - '0');
  }
  // "ABCD0000.JPG" passes every character check but is refused here, so a valid result is 1 to
  // 9999.
  if (fileNo == 0) {
    MSL_PRINT_ERR(this, "Err fileNo is 0, fileNo = [%d]", fileNo);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return -1;
  }
  UInt8 k = 0;
  // The extension is the three characters after the dot, name + 9, known to be name characters by
  // now.
  ExtensionKind(name + 9, category, &k);
  if (kind != nullptr) *kind = k;
  MSL_PRINT_DBG(this, "ChkDcfDirName OUT, *p_fileType = [%d]", k);
  return fileNo;
}

// Requires the full root/dir/file layout with a DCIM root. The file number, at most 9999, fits
// Int16, and every failure maps to -1.
Int16 MSLF_Base::ChkFilePath(const char* path, UInt8* category, UInt8* kind) {
  char root[8], dir[9], file[17];
  ParseFilePath(path, root, dir, file);
  if (ChkRootDirName(0, root) != 0) return -1;
  if (ChkDcfDirName(dir) < 0) return -1;
  int fileNo = ChkDcfFileName(file, category, kind);
  return static_cast<Int16>(fileNo < 0 ? -1 : fileNo);
}

// ---------------------------------------------------------------- MSLF_WDBase

MSLF_WDBase::MSLF_WDBase() {
  MSL_PRINT_CTOR(this, "MSL::MSLF_WDBase::MSLF_WDBase()");
  MSL_PRINT_ERR(this, "MSLF_WD_Version = %s", "0102");
}
MSLF_WDBase::~MSLF_WDBase() = default;

void MSLF_WDBase::SetConfigSub() {}

// The work area is copied into work_. SetConfigSub runs last so a subclass can rebuild its state
// for the new target.
void MSLF_WDBase::SetConfig(MSLA_Fs::VFile* target, PubStillCom::BufferArea& work) {
  target_ = target;
  work_ = work;
  SetConfigSub();
}

// Replaces only the target; work_ keeps the area from the earlier two-argument call.
void MSLF_WDBase::SetConfig(MSLA_Fs::VFile* target) {
  target_ = target;
  SetConfigSub();
}

// All outputs are cleared first, so every early return leaves kind 0, parseSize 0 and
// smallRawBuffer false.
ErrCd MSLF_WDBase::PrepareForParse(MSLA_Fs::VFile* file, UInt32 bufferSize, bool extensionOnly,
                                   bool allowSmallRawBuffer, bool minimumOnly, UInt8* kind, UInt32* parseSize,
                                   bool* smallRawBuffer) {
  const char* path = file != nullptr ? file->GetFilePath() : "";
  MSL_PRINT_DBG(this, "PrepareForParse IN, bufSize = [%d], p_filePath = [%s]", static_cast<int>(bufferSize), path);
  UInt8 k = 0;
  if (kind != nullptr) *kind = 0;
  if (parseSize != nullptr) *parseSize = 0;
  if (smallRawBuffer != nullptr) *smallRawBuffer = false;
  // Even a minimum-only parse needs kMinReadSize bytes; any other parse also needs kMinWorkSize.
  if (file == nullptr || bufferSize < kMinReadSize || (!minimumOnly && bufferSize < kMinWorkSize)) {
    MSL_PRINT_ERR(this, "Err bufSize < minReadSize, bufSize = [%d]", static_cast<int>(bufferSize));
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, bufferSize);
    return EC_ARGUMENT;
  }
  UInt8 category = 0;
  if (extensionOnly) {
    // In extension-only mode an unusable extension is not an error: the call returns EC_OK with
    // parseSize 0 and kind 0.
    if (!ChkFilePathExtension(path, &category, &k)) return EC_OK;
  } else if (ChkFilePath(path, &category, &k) < 0) {
    MSL_PRINT_ERR(this, "Err ChkFilePath p_filePath err = [%s]", path);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, bufferSize);
    return EC_ARGUMENT;
  }
  UInt32 minimum = kMinReadSize;
  // A ZRF file needs kRawReadSize. A smaller buffer is rejected unless the caller allows it, in
  // which case it is only flagged through smallRawBuffer.
  if (k == FK_ZRF) {
    minimum = kRawReadSize;
    if (bufferSize < kRawReadSize) {
      if (!allowSmallRawBuffer) {
        MSL_PRINT_ERR(this, "Err bufSize < minReadSize at RAW case, bufSize = [0x%08X]", bufferSize);
        MSL_DUMP(MSLA_Log::LC_ARGUMENT, bufferSize);
        return EC_ARGUMENT;
      }
      if (smallRawBuffer != nullptr) *smallRawBuffer = true;
    }
  }
  // Minimum-only reads exactly the kind's minimum; otherwise the whole buffer, capped at
  // kMaxParseSize, e.g. a 0x100000-byte buffer gives 0x80000.
  UInt32 size = minimumOnly ? minimum : (bufferSize > kMaxParseSize ? kMaxParseSize : bufferSize);
  if (kind != nullptr) *kind = k;
  if (parseSize != nullptr) *parseSize = size;
  MSL_PRINT_DBG(this, "PrepareForParse OUT, *p_parseSize = [%d]", static_cast<int>(size));
  return EC_OK;
}

// fileSize is zeroed first, so it stays 0 on every failure path.
ErrCd MSLF_WDBase::OpenForParse(MSLA_Fs::VFile* file, bool forWrite, UInt32* fileSize) {
  if (fileSize != nullptr) *fileSize = 0;
  if (file == nullptr) return EC_ARGUMENT;
  MSL_PRINT_DBG(this, "OpenForParseIN,  p_filePath = [%s]", file->GetFilePath());
  ErrCd ec = file->Open(forWrite ? MSLA_Fs::OM_UPDATE : MSLA_Fs::OM_READ_ONLY);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  MSLA_Fs::Stat_t st;
  // A failed Stat is only logged: the call still returns EC_OK with the file open and *fileSize
  // left at 0. The oversize return also leaves the file open for the caller to close.
  ec = file->Stat(&st);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Fstat, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
  } else if (st.size >= kMaxStillSize) {
    // Sizes and offsets of a still are 32-bit: a still of 4 GiB or more would wrap them.
    MSL_PRINT_ERR(this, "Err file size too large, ec = [0x%08X]", EC_FILE_SYSTEM);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, EC_FILE_SYSTEM);
    return EC_FILE_SYSTEM;
  } else if (fileSize != nullptr) {
    *fileSize = static_cast<UInt32>(st.size);
  }
  MSL_PRINT_DBG(this, "OpenForParse OUT");
  return EC_OK;
}

// Returns the Close result so callers can fold it into an earlier result, as CloseIfOpen does.
ErrCd MSLF_WDBase::CloseForParse(MSLA_Fs::VFile* file) {
  if (file == nullptr) return EC_ARGUMENT;
  MSL_PRINT_DBG(this, "CloseForParse IN, p_filePath = [%s]", file->GetFilePath());
  ErrCd ec = file->Close();
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Close, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
  }
  MSL_PRINT_DBG(this, "CloseForParse OUT");
  return ec;
}

}  // namespace MSL
