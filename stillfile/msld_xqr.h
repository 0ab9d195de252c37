// The Xqr sound segment: an APP3 segment with identifier "XQR\0" that holds a small
// TIFF structure (SP Index IFD with a table of 16-byte sound entries, SP Individual IFD
// with the recording's metadata), and the sound block it points at:
//
//   "SD_HEAD\0" | BE16 8 | 6 zero bytes | sound bytes | "SD_FOOT\0" | BE32 n + 28
//
// A JPEG is prepared for sound by a reserved APP3 whose payload is all zero (the free
// area, 4098 bytes). Writing a segment rebuilds it inside an existing free area and
// keeps its size, so no other byte of the JPEG moves. All offsets inside the segment
// count from its TIFF header (the byte after the identifier).
#pragma once

#include "stillfile/msld_base.h"

namespace MSL {

struct PlaySpEntryInfo {
  UInt32 count = 0;
  UInt32 baseOffset = 0;  // position of the segment's TIFF header in the parsed buffer
  const UInt8* table = nullptr;
};

struct SpEntryData {
  UInt32 type = 0;
  UInt32 size = 0;
  UInt32 offset = 0;
  UInt16 headerSize = 0;
  UInt16 footerSize = 0;
};

class MSLD_XqrBase : public MSLD_Base {
 public:
  static const Char APP3_IDENT[4];
  static const Char XQRVER[5];
  static const Char XQR_HEADER[8];
  static const Char XQR_FOOTER[8];
  static constexpr UInt32 kHeaderSize = 16;
  static constexpr UInt32 kFooterSize = 12;
  static constexpr UInt32 kEntrySize = 16;

  MSLD_XqrBase();
  ~MSLD_XqrBase() override;

  void InitMemberParam();
  void InitXqrIfdsForRead();
  void InitXqrIfdsForWrite();

 protected:
  static constexpr UInt16 kIndexSlots = 3;
  static constexpr UInt16 kIndividualSlots = 7;
  Ifd spIndexIfd_;
  Ifd spIndividualIfd_;
  Ifd::Tag spIndexTags_[kIndexSlots];
  Ifd::Tag spIndividualTags_[kIndividualSlots];
};

class MSLD_XqrR : public MSLD_XqrBase {
 public:
  enum AreaStatus : UInt32 {
    XQR_STATUS_EXISTING = 0,
    XQR_STATUS_FREE_AREA_EXISTING = 1,
    XQR_STATUS_FOREIGN_APP3 = 2,
    XQR_STATUS_NONE = 3,
  };

  MSLD_XqrR();
  ~MSLD_XqrR() override;

  void InitMemberParam();
  void InitMemberParamDependOnFile();

  // Analyses the first APP3 segments of a JPEG head. 6 when `whole` is false and the
  // window ends too early; else 0, also when no valid segment was found (see status).
  ErrCd AnaXqrData(const void* buffer, UInt32 length, bool whole);
  ErrCd AnaXqrStructure(const void* buffer, UInt32 length, bool whole, UInt32* offset, UInt32* size);
  bool CheckIdentifierOfAPP3(UInt16 length, const Char* ident) override;
  ErrCd AnaXqrTags(const UInt8* tiff, UInt32 length);

  UInt32 GetXqrAreaStatus() const { return status_; }
  UInt32 GetAppThreeStOffset() const { return app3Offset_; }
  UInt32 GetAppThreeSize() const { return app3Size_; }
  bool IsBigEndian() const { return bigEndian_; }

  Int8 GetSpEntryInfo(PlaySpEntryInfo* info);
  void GetSpEntryData(SpEntryData* out, const UInt8* entry) const;
  // Entry n (1-based): the sound block's position in the file and its size.
  // 1 for a bad entry number; 5 when the block would end past 4 GiB.
  ErrCd GetImageOffset(UInt32 n, UInt32* offset, UInt32* size);
  ErrCd GetSoundHeaderFooterSizeFromSpEntry(UInt32 n, UInt32* header, UInt32* footer);
  UInt32 GetSpType(UInt32 n);
  void GetXqrInfo(UInt32* total, UInt32* matching, UInt32 type);
  ErrCd GetSoundMeta(UInt32 n, PubStillCom::SoundMetaArea* meta);
  // Splits the block of entry n held in `whole` (at least the entry's size).
  ErrCd GetSoundDataBody(UInt32 n, PubStillCom::SoundDataAreaWhole* whole, PubStillCom::SoundDataAreaDiv* div);
  ErrCd GetSoundHeaderFooterSize(PubStillCom::BufferArea& block, UInt32* header, UInt32* footer);
  ErrCd IsExistingSoundFooter(PubStillCom::BufferArea& tail, bool* found);
  bool IsHandleableVersion();
  ErrCd GetXqrVersion(UInt16* version);
  static bool IsAllZero(const UInt8* data, UInt32 length);

 protected:
  const Ifd::Tag* FindSlot(const Ifd& ifd, UInt16 tag) const;
  bool EntryData(UInt32 n, SpEntryData* out) const;

  PlaySpEntryInfo entryInfo_;
  bool bigEndian_ = false;
  Char ident_[4] = {0, 0, 0, 0};
  UInt32 status_ = XQR_STATUS_NONE;
  UInt32 app3Offset_ = 0;
  UInt32 app3Size_ = 0;
};

class MSLD_XqrRW : public MSLD_XqrR {
 public:
  MSLD_XqrRW();
  ~MSLD_XqrRW() override;

  void InitMemberParam();
  void InitMemberParamDependOnFile();

  void SetSpIndexData(PubStillCom::SoundMetaArea& meta);
  void SetSpIndexValid(bool valid);
  // Entry `index` (0-based) gets `size` and the offset of the block at file offset
  // `blockOffset` from the TIFF header of the segment at `segmentOffset`.
  ErrCd SetSpIndexOffset(UInt32 segmentOffset, UInt32 index, UInt32 blockOffset, UInt32 size);
  void SetSpIndividualData(PubStillCom::SoundMetaArea& meta);
  static UInt32 CalcSoundDataSizeForRec(UInt32 soundSize, UInt32* header, UInt32* footer);
  static void CreateSoundDataHeader(UInt8* out);
  static void CreateSoundDataFooter(UInt8* out, UInt32 soundSize);
  // Rebuilds the free area at `segment` (as parsed last, APP3 size bytes) in place.
  ErrCd MakeAppThreeForOW(UInt8* segment, UInt32 extra);
  // Rewrites size and offset of the first `count` entries of the parsed segment;
  // offsets count from the APP3's marker. The parsed buffer must be writable.
  ErrCd ModifySoundOffsetInAppThree(UInt32 count, const UInt32* offsets, const UInt32* sizes);
  static void DeleteAppThree(UInt8* segment, UInt32 size);
  static UInt32 GetAppThreeSizeForRsv() { return 4098; }
  static ErrCd MakeAppThreeForRsv(UInt8* out, UInt32 extra);

 private:
  void MakeSpIndexIfds(bool valid);
  void MakeSpIndividualIfds();

  UInt32 writeEntryCount_ = 0;
  UInt8 writeEntries_[kEntrySize] = {};
  const PubStillCom::SPTagSrcInfo* meta_ = nullptr;
};

}  // namespace MSL
