// Sound-photo file operations on the target `VFile` of the file layer: tell whether a
// still carries sound, read a recording's size, type, metadata and bytes, add one to a
// still that has the reserved free area, copy it into another still, extract it into a
// file, overwrite and delete it. Entries are numbered from 1.
//
// Edits are made in place (the format requires it): a recording is appended behind
// the JPEG and the APP3 free area is rebuilt as the Xqr segment that points at it.
// The sound block is always written before the segment entry that points at it, so a
// failed edit leaves the photo with its free area and no dangling entry.
#pragma once

#include "stillfile/mslf_base.h"
#include "stillfile/msld_xqr.h"

namespace MSL {

class MSLF_WDSoundR : public MSLF_WDBase {
 public:
  MSLF_WDSoundR();
  ~MSLF_WDSoundR() override;

  ErrCd ParseXqr();
  ErrCd SubParseXqr(void* buffer, UInt32 size, MSLA_Fs::VFile* file);
  bool IsXqrFile(UInt32* count);
  ErrCd GetXqrVersion(UInt16* version);
  ErrCd GetSoundMeta(UInt32 n, PubStillCom::SoundMetaArea* meta);
  ErrCd GetSoundDataSize(UInt32 n, UInt32* size);
  ErrCd GetSoundOffset(UInt32 n, UInt32* offset, UInt32* size);
  ErrCd GetSoundHeaderFooterSizeFromSpEntry(UInt32 n, UInt32* header, UInt32* footer);
  ErrCd ReadSoundData(UInt32 n, PubStillCom::SoundDataAreaWhole* whole, PubStillCom::SoundDataAreaDiv* div);
  ErrCd GetAppThreeData(PubStillCom::BufferArea* area);

  // The reader of the last parse (for tests and the file layer's users).
  const MSLD_XqrR* Reader() const { return reader_; }

 protected:
  void SetConfigSub() override;
  ErrCd CheckQuery(UInt32 n, const void* output);
  // Reads exactly `size` bytes; EC_SIZE_MISMATCH when the file ends first.
  ErrCd ReadFully(MSLA_Fs::VFile* file, void* buffer, UInt64 size);
  ErrCd WriteFully(MSLA_Fs::VFile* file, const void* buffer, UInt64 size);
  // Copies `size` bytes from the current position of `from` to that of `to` through `chunk`.
  ErrCd CopyBytes(MSLA_Fs::VFile* from, MSLA_Fs::VFile* to, UInt64 size, PubStillCom::BufferArea chunk);
  ErrCd CloseIfOpen(MSLA_Fs::VFile* file, ErrCd result);

  bool parsed_ = false;
  UInt32 fileSize_ = 0;
  MSLD_XqrR* reader_ = nullptr;  // owned
};

class MSLF_WDSoundRW : public MSLF_WDSoundR {
 public:
  MSLF_WDSoundRW();
  ~MSLF_WDSoundRW() override;

  ErrCd AddSoundDataToStillFile(PubStillCom::SoundMetaArea& meta, MSLA_Fs::VFile* sound);
  ErrCd SucceedSoundDataToAnotherFile(MSLA_Fs::VFile* destination);
  ErrCd ExtractSoundFile(UInt32 n, MSLA_Fs::VFile* output);
  ErrCd OverWriteSoundDataInStillFile(PubStillCom::SoundMetaArea& meta, MSLA_Fs::VFile* sound);
  ErrCd DeleteSoundData();

  ErrCd AddSoundDataToStillFileSub(PubStillCom::SoundMetaArea& meta, MSLA_Fs::VFile* sound,
                                   const MSLA_Fs::Stat_t& stat, UInt32 position);
  ErrCd SucceedSoundDataToAnotherFileSub(MSLA_Fs::VFile* destination, const MSLA_Fs::Stat_t& destinationStat);
  ErrCd ExtractSoundFileSub(UInt32 n, MSLA_Fs::VFile* output);
  ErrCd OverWriteSoundDataInStillFileSub(PubStillCom::SoundMetaArea& meta, MSLA_Fs::VFile* sound,
                                         const MSLA_Fs::Stat_t& stat);
  ErrCd DeleteSoundDataSub();

 protected:
  void SetConfigSub() override;

 private:
  ErrCd CheckWriteTarget(MSLA_Fs::VFile* file, bool withStat, MSLA_Fs::Stat_t* stat);
  // The larger part of the work buffer outside [offset, offset + size).
  PubStillCom::BufferArea FreeWorkArea(UInt32 offset, UInt32 size) const;

  MSLD_XqrRW* writer_ = nullptr;  // the same object as reader_
};

}  // namespace MSL
