// The multi-picture (MPF) APP2 segment: an "MPF" APP2 holding a small TIFF structure
// with an MP Index IFD (version, number of images, table of 16-byte MP entries) and an
// MP Individual IFD (per-image attributes).
//
// MP entry, in the segment's byte order: attribute (bit 31 dependent parent, 30
// dependent child, 29 representative, 0-23 MP type), image size, data offset from the
// first image's APP2 TIFF header (0 for the first image), dependent image 1 and 2
// entry numbers (1-based, 0 none).
//
// The reader keeps its own copy of the first image's entry table, so a later parse into
// the same buffer cannot leave it stale. The writer always writes "II" order.
#pragma once

#include "stillfile/msld_base.h"

namespace MSL {

struct PlayMpEntryInfo {
  UInt32 count = 0;           // NumberOfImages
  UInt32 imageCount = 1;      // entries that are not dependent children
  UInt32 representative = 0;  // 1-based number of the first representative entry, 0 none
  UInt32 baseOffset = 0;      // position of the first image's APP2 TIFF header
  UInt8* table = nullptr;     // the entry table in the parsed buffer (see MSLD_MpfR)
};

struct MpEntryData {
  UInt32 attribute = 0;
  UInt32 size = 0;
  UInt32 offset = 0;
  UInt16 dependent1 = 0;
  UInt16 dependent2 = 0;
};

class MSLD_MpfBase : public virtual MSLD_Base {
 public:
  static const Char APP2_IDENT[4];
  static const Char MPFVER[4];
  static constexpr UInt32 ATTR_DEPENDENT_PARENT = 0x80000000u;
  static constexpr UInt32 ATTR_DEPENDENT_CHILD = 0x40000000u;
  static constexpr UInt32 ATTR_REPRESENTATIVE = 0x20000000u;
  static constexpr UInt32 ATTR_TYPE_MASK = 0x00FFFFFFu;
  static constexpr UInt32 MPTYPE_PRIMARY = 0x030000;
  static constexpr UInt32 MPTYPE_LARGE_THUMBNAIL_VGA = 0x010001;
  static constexpr UInt32 MPTYPE_LARGE_THUMBNAIL = 0x010002;
  static constexpr UInt32 MPTYPE_DISPARITY = 0x020002;

  MSLD_MpfBase();
  ~MSLD_MpfBase() override;
  void InitMemberParam();

 protected:
  static constexpr UInt16 kReadIndexSlots = 3;
  static constexpr UInt16 kReadIndividualSlots = 6;
  static constexpr UInt16 kWriteIndexSlots = 4;
  static constexpr UInt16 kWriteIndividualSlots = 6;
  Ifd readIndexIfd_;
  Ifd readIndividualIfd_;
  Ifd writeIndexIfd_;
  Ifd writeIndividualIfd_;
  Ifd::Tag readIndexTags_[kReadIndexSlots];
  Ifd::Tag readIndividualTags_[kReadIndividualSlots];
  Ifd::Tag writeIndexTags_[kWriteIndexSlots];
  Ifd::Tag writeIndividualTags_[kWriteIndividualSlots];
};

class MSLD_MpfR : public MSLD_MpfBase {
 public:
  MSLD_MpfR();
  ~MSLD_MpfR() override;

  bool CheckIdentifierOfAPP2(UInt16 length, const Char* data) override;
  // Parses the MPF APP2 of image `imageNumber` (1 = the first image of the file). 6 when
  // the segment does not fit the window (and !wholeBuffer), else 0.
  ErrCd AnaMpfData(const void* buffer, UInt32 length, bool wholeBuffer, UInt32 imageNumber);
  void InitMemberParamDependOnFile();

  void GetMainDataInfo(UInt32* offset, UInt32* size);
  UInt32 GetScreenNailOffset() const { return scnOffset_; }
  UInt32 GetScreenNailSize() const { return scnSize_; }
  void ClearScreenNailOffset() { scnOffset_ = 0; }
  bool GetMpIndividualInfo(UInt32* individualNumber, bool* panPresent, UInt32* panOrientation);
  bool GetMpfSrcData(PubStillCom::MpfSrcData* out);
  void GetMainMpType(UInt32 n, UInt32* type, bool* hasDependent);
  UInt32 GetImageIndex(UInt32 n, UInt32 type);
  void GetImageOffset(UInt32 entryNumber, UInt32* offset, UInt32* size);
  void GetImageInfo(UInt32* totalEntries, UInt32* imageCount, UInt32* representativeNumber, UInt32 type);
  // The decoded entry `entryNumber` (1-based) of the first image's table.
  bool GetEntry(UInt32 entryNumber, MpEntryData* entry) const;
  bool IsBigEndian() const { return bigEndian_; }

  // After `delta` bytes were inserted into the first image behind its APP2: entry 1's
  // size and every later entry's offset grow by delta, in the kept table and, while it
  // still holds the first image's head, in the parsed buffer.
  void ShiftImageOffsetInAppTwo(UInt32 delta);

 protected:
  void InitPlayMpfIfds();
  ErrCd AnaMpfStructure(const UInt8* buffer, UInt32 length, bool wholeBuffer, UInt32 imageNumber);
  ErrCd AnaMpfTags(UInt32 imageNumber, const UInt8* tiff, UInt32 length);
  void GetMpEntryInfo(UInt8* tiff);
  void SetMainData(UInt32 imageNumber);
  bool Qualifies(const MpEntryData& e, UInt32 type) const;
  void ReleaseTable();

  UInt32 scnOffset_ = 0;
  UInt32 scnSize_ = 0;
  UInt32 mainOffset_ = 0;
  UInt32 mainSize_ = 0;
  PlayMpEntryInfo entryInfo_;
  bool bigEndian_ = false;
  Char ident_[4] = {};
  // Own copy of the entry table (count * 16 bytes) in the parsed byte order.
  UInt8* tableCopy_ = nullptr;
};

class MSLD_MpfRW : public MSLD_MpfR {
 public:
  static constexpr UInt32 kMaxWriteEntries = 30;

  MSLD_MpfRW();
  ~MSLD_MpfRW() override;

  void InitRecMpfIfds();
  void SetMpIndexData(const PubStillCom::StillInfo* still, UInt32 mpType);
  void SetMpIndexValid(bool valid);
  void SetMpIndividualData(const PubStillCom::JpgInfoArea* area);
  UInt32 GetAppTwoSize();
  void SetMpIndexOffset(const UInt8* app2Position, UInt32 entryIndex, const UInt8* imagePosition, UInt32 imageSize);
  ErrCd MakeAppTwo(UInt8* destination, UInt32 padding);

  UInt32 GetWriteEntryCount() const { return writeEntryCount_; }

 protected:
  void MakeMpIndexIfds(bool valid);
  void MakeMpIndividualIfds(const PubStillCom::MpfSrcData* src);
  void SetAppTwoOffset(const UInt16* sizes);
  UInt16 CalcAppTwoLength(const UInt16* sizes, UInt32 padding) const;
  void SetEntry(UInt32 index, UInt32 attribute, UInt32 size, UInt32 offset, UInt16 dependent1, UInt16 dependent2);

  UInt32 writeEntryCount_ = 0;
  UInt32 totalFrames_ = 0;
  UInt8 writeTable_[kMaxWriteEntries * 16] = {};
};

}  // namespace MSL
