// The Zrf raw reader: a Zrf file is one TIFF structure from byte 0. Its 0th IFD holds the
// Exif data (read by the Exif reader this class is built on), the DevInfo IFD pointer
// (0xC634, four BYTEs read as one LONG in the file's order), the RawMain IFD pointer
// (0x014A), and the embedded display-size JPEG (screen-nail, 0x0201/0x0202). The maker
// note has no identifier; its 0xB02B (valid pixel height, width) and 0xB02C (screen-nail
// pixel height, width) entries are LONG pairs at an offset from the file's start.
//
// The analysis never fails as a whole: whatever cannot be read stays zero, so a caller
// learns of a missing screen-nail from a zero offset and of a missing raw area from a
// zero size. The two maker-note pairs are read only where they lie wholly inside the
// analysed head, and are kept, so that the screen-nail fallback never has to read the
// head again (the still operations reuse that buffer for the screen-nail bytes).
#pragma once

#include "stillfile/msld_exif_rw.h"

namespace MSL {

class MSLD_ZrfBase : public virtual MSLD_Base {
 public:
  static constexpr UInt16 kDevInfoSlots = 9;
  static constexpr UInt16 kRawMainSlots = 27;

  MSLD_ZrfBase();
  ~MSLD_ZrfBase() override;
  // Zeroes both IFDs and their slots.
  void InitMemberParam();

  const Ifd& GetDevInfoIfd() const { return devInfoIfd_; }
  const Ifd& GetRawMainIfd() const { return rawMainIfd_; }

 protected:
  Ifd devInfoIfd_;
  Ifd rawMainIfd_;
  Ifd::Tag devInfoTags_[kDevInfoSlots];
  Ifd::Tag rawMainTags_[kRawMainSlots];
};

class MSLD_ZrfR : public MSLD_ZrfBase, public virtual MSLD_ExifR {
 public:
  MSLD_ZrfR();
  ~MSLD_ZrfR() override;

  bool CheckIdentifierOfAPP1(UInt16 length, const Char* ident) override;

  // Parses the raw head held in data[0, length). Always 0; see the file comment.
  ErrCd AnaRawData(void* data, UInt32 length, bool limitAnalysis, UInt8* dcfStat, bool convertToJpg);
  // Analyses the screen-nail JPEG read into memory; without a frame header its pixel size
  // is the one the maker note gave when the head was analysed (rawHead is not read).
  ErrCd AnaScreenNailDataRaw(void* rawHead, void* screenNail, UInt32 screenNailLength);

  UInt32 GetScreenNailOffset() const { return zrfScnOffset_; }
  UInt32 GetScreenNailSize() const { return zrfScnSize_; }
  void ClearScreenNailOffset() { zrfScnOffset_ = 0; }
  void GetMainDataInfo(UInt32* offset, UInt32* size);
  void GetValidPixelSize(UInt32* width, UInt32* height);
  // Clears the DevInfo and RawMain IFDs and the raw reader's fields.
  void InitMemberParamDependOnFile();

 protected:
  void InitMemberParam();
  void InitPlayRawIfds();
  ErrCd AnaZrfStructure(const UInt8* data, UInt32 length, bool limitAnalysis, UInt8* dcfStat);
  ErrCd AnaZrfTags(const UInt8* data, UInt32 length);
  // A maker-note LONG pair {first, second} lying within the analysed head; false when
  // the entry is missing, the pair lies outside the head, or either value is 0.
  bool ReadMakerNotePair(UInt16 tag, UInt32* first, UInt32* second);
  ErrCd GetMainValidPixel(const UInt8* data);
  ErrCd GetScnPixelRaw(const UInt8* data);
  ErrCd GetRawMainPt(UInt32* offset, UInt32* size);
  ErrCd GetRawScnPt(UInt32* offset, UInt32* size);

  UInt32 validWidth_ = 0;
  UInt32 validHeight_ = 0;
  UInt32 zrfScnOffset_ = 0;
  UInt32 zrfScnSize_ = 0;
  UInt32 rawDataOffset_ = 0;
  UInt32 rawDataSize_ = 0;
  // The raw head as analysed: start, length, and the maker note's screen-nail pixel size.
  const UInt8* rawHead_ = nullptr;
  UInt32 rawLength_ = 0;
  UInt32 keptScnWidth_ = 0;
  UInt32 keptScnHeight_ = 0;
};

class MSLD_ZrfRW : public MSLD_ZrfR, public virtual MSLD_ExifRW {
 public:
  MSLD_ZrfRW();
  ~MSLD_ZrfRW() override;

  bool CheckIdentifierOfAPP1(UInt16 length, const Char* ident) final;
  // Empties both raw IFDs (nothing in the library writes raw data).
  void InitRecZrfIfds();
  // The Exif writer's and the raw reader's per-file state.
  void InitMemberParamDependOnFile();
};

}  // namespace MSL
