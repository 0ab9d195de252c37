// The file layer: binds a parser to a `VFile` and a caller-owned work buffer, decides
// from the file name what kind of still it is and how much a parse reads, and opens
// and closes the file around each parse. Also the DCF naming checks of camera file
// systems (DCIM/100ABCDE/ABCD0001.JPG).
#pragma once

#include "stillfile/msla_fs.h"
#include "stillfile/msl_types.h"

namespace MSL {

class MSLF_Base {
 public:
  MSLF_Base();
  virtual ~MSLF_Base();
  MSLF_Base(const MSLF_Base&) = delete;
  MSLF_Base& operator=(const MSLF_Base&) = delete;

  enum FileKind : UInt8 { FK_JPEG = 0, FK_MPO = 2, FK_ZRF = 4 };

  bool ChkFileExtension(const char* extension, UInt8* category, UInt8* kind);
  bool ChkFilePathExtension(const char* path, UInt8* category, UInt8* kind);
  static void ParseFilePath(const char* path, char* root, char* dir, char* file);
  int ChkRootDirName(UInt8 type, const char* name);
  int ChkDcfDirName(const char* name);
  int ChkDcfFileName(const char* name, UInt8* category, UInt8* kind);
  Int16 ChkFilePath(const char* path, UInt8* category, UInt8* kind);
};

class MSLF_WDBase : public MSLF_Base {
 public:
  static constexpr UInt32 kMinReadSize = 0x11000;
  static constexpr UInt32 kMinWorkSize = 0x20000;  // sound and still operations
  static constexpr UInt32 kRawReadSize = 0x40000;
  static constexpr UInt32 kMaxParseSize = 0x80000;

  MSLF_WDBase();
  ~MSLF_WDBase() override;

  void SetConfig(MSLA_Fs::VFile* target, PubStillCom::BufferArea& work);
  void SetConfig(MSLA_Fs::VFile* target);
  static UInt16 GetVersionOfMSL() { return 0x0102; }

  ErrCd PrepareForParse(MSLA_Fs::VFile* file, UInt32 bufferSize, bool extensionOnly, bool allowSmallRawBuffer,
                        bool minimumOnly, UInt8* kind, UInt32* parseSize, bool* smallRawBuffer);
  // Opens for reading or writing and reports the size; a still of 4 GiB or more is
  // refused with EC_FILE_SYSTEM (its offsets do not fit the 32-bit structures).
  ErrCd OpenForParse(MSLA_Fs::VFile* file, bool forWrite, UInt32* fileSize);
  ErrCd CloseForParse(MSLA_Fs::VFile* file);

 protected:
  virtual void SetConfigSub();

  MSLA_Fs::VFile* target_ = nullptr;
  PubStillCom::BufferArea work_;
};

}  // namespace MSL
