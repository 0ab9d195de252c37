// The Exif reader: finds the "Exif" APP1 of a JPEG held in memory (or takes the TIFF
// structure of a raw file), analyses its five IFDs into fixed tag templates and answers
// what the still operations and the Exif writer ask: pixel sizes of the main image,
// thumbnail and screen-nail, where the thumbnail lies, dates, orientation, colour
// information, the DCF verdict and the camera maker note's entries.
//
// Analysis never copies a value: every kept tag points into the caller's buffer, which
// must stay alive and unchanged while the reader is used. The template slot positions
// are fixed; the writer fills the same positions.
#pragma once

#include "stillfile/msld_base.h"

namespace MSL {

namespace PubExif {
// The reader's colour verdict.
using ColorType = UInt32;
enum : ColorType { COLOR_STANDARD = 0, COLOR_UNDETERMINED = 1, COLOR_OPTION = 2 };
// Exif orientation 1, 3, 6 or 8; mirrored orientations count as unknown.
using RotateDegree = UInt16;
enum : RotateDegree { ROTATE_0 = 1, ROTATE_180 = 3, ROTATE_90 = 6, ROTATE_270 = 8, ROTATE_UNKNOWN = 0xFFFF };
// A turn asked of ChangeRotationAngle: 0 and 5 by 90 degrees clockwise, 1 and 4 by 180,
// 2 and 3 by 90 counter-clockwise.
using RelativeAngle = UInt32;
}  // namespace PubExif

class MSLD_ExifBase : public virtual MSLD_Base {
 public:
  // Index of each IFD in ifds_ (also the `ifd` argument of GetOrientationTag).
  enum IfdIndex : UInt32 { IFD_0TH = 0, IFD_EXIF = 1, IFD_GPS = 2, IFD_INTEROP = 3, IFD_1ST = 4, IFD_NUM = 5 };
  static constexpr UInt16 kSlots0th = 26;
  static constexpr UInt16 kSlotsExif = 70;
  static constexpr UInt16 kSlotsGps = 32;
  static constexpr UInt16 kSlotsInterop = 5;
  static constexpr UInt16 kSlots1st = 22;

  static const Char APP1_IDENT[5];
  static const Char APP1_INTERIDX[4];
  static const Char APP1_INTERIDX_R03[4];
  static const Char APP1_INTERIDX_THM[4];
  static const Char APP1_INTERVER[5];
  static const Char MAKERNOTEID_CAM[12];
  static const Char MAKERNOTEID_DSC[12];
  static const Char MAKERNOTEID_PIC[12];
  static const Char MAKERNOTEID_MBL[12];
  static const Char MAKE[5];
  static const Char IMAGEDESC[32];
  static const Char SPACE7[8];
  static const Char EXIFVER[5];
  static const Char FPIXVER[5];
  static const UInt8 COMPOCFG[5];
  static const Char PIMID[8];
  static const UInt8 GPSVER[4];
  static const UInt16 COLORSPACE_SRGB;
  static const UInt16 COLORSPACE_UNCALIBRATED;
  static const UInt16 COMPRESSION;
  static const UInt16 RESOLUNIT;
  static const UInt16 YCBCRPOS;
  // Rationals as {numerator, denominator} pairs.
  static const UInt32 XRESOLUTION[2];
  static const UInt32 YRESOLUTION[2];
  static const UInt32 XRESOLUTION_JPG[2];
  static const UInt32 YRESOLUTION_JPG[2];
  static const UInt32 XRESOLUTION_RAW[2];
  static const UInt32 YRESOLUTION_RAW[2];
  static const UInt32 WHITEPOINT[4];
  static const UInt32 PRICHROMATIC[12];
  static const UInt32 YCBCRCOE[6];
  static const UInt32 GAMMA[2];
  static const Char NORTH_LATITUDE[2];
  static const Char SOUTH_LATITUDE[2];
  static const Char EAST_LONGITUDE[2];
  static const Char WEST_LONGITUDE[2];
  static const Char STATUS_A[2];
  static const Char STATUS_V[2];
  static const Char MEASUREMODE_2[2];
  static const Char MEASUREMODE_3[2];
  static const Char SPEEDREF_K[2];
  static const Char SPEEDREF_M[2];
  static const Char SPEEDREF_N[2];
  static const Char TRACKREF_T[2];
  static const Char TRACKREF_M[2];
  static const Char IMGDIRECTIONREF_T[2];
  static const Char IMGDIRECTIONREF_M[2];

  MSLD_ExifBase();
  ~MSLD_ExifBase() override;

  // Zeroes both flags, every IFD and every slot store, and points each IFD at its store.
  void InitMemberParam();
  // Empties every slot of the five stores.
  void ClearSlots();

  const Ifd& GetIfd(UInt32 index) const { return ifds_[index < IFD_NUM ? index : 0]; }
  // Slot position of `tag` in an IFD's template (raw: with the raw-only rows), -1 when the
  // template has no such slot; and the number of template slots.
  static int TemplateSlot(UInt32 ifd, UInt16 tag, bool raw);
  static UInt16 TemplateSlots(UInt32 ifd, bool raw);
  bool IsAnalysed() const { return analysed_ != 0; }
  bool IsRaw() const { return raw_ != 0; }

 protected:
  // The first slot of an IFD holding `tag`, or null.
  Ifd::Tag* FindSlot(UInt32 ifd, UInt16 tag);
  const Ifd::Tag* FindSlot(UInt32 ifd, UInt16 tag) const;

  UInt8 analysed_ = 0;
  // raw_: the analysed head is a raw file's TIFF structure (its maker note has no
  // identifier). rawTemplates_: the slot stores follow the templates with the raw-only
  // rows. A raw head analysed for a JPEG head to be written has the first, not the second.
  UInt8 raw_ = 0;
  UInt8 rawTemplates_ = 0;
  Ifd ifds_[IFD_NUM];
  Ifd::Tag tags0th_[kSlots0th];
  Ifd::Tag tagsExif_[kSlotsExif];
  Ifd::Tag tagsGps_[kSlotsGps];
  Ifd::Tag tagsInterop_[kSlotsInterop];
  Ifd::Tag tags1st_[kSlots1st];
};

class MSLD_ExifR : public virtual MSLD_ExifBase {
 public:
  MSLD_ExifR();
  ~MSLD_ExifR() override;

  // Analysis. AnaExifData returns 6 when the parse window does not hold the APP1 (the
  // caller reads the whole file and calls again), else 0: every other failure shows
  // only as missing values.
  ErrCd AnaExifData(const void* data, UInt32 length, bool wholeData, UInt8* dcfStatus);
  ErrCd AnaExifStructure(const void* data, UInt32 length, bool skipThumbnail, bool wholeData,
                         UInt8* dcfStatus, UInt32* app1Offset, UInt32* app1Size);
  ErrCd AnaExifTags(const UInt8* tiff, UInt32 length);
  ErrCd AnaDcfThumStructure(const void* data, UInt32 length, UInt32 tiffOffset, UInt32 tiffLength);
  ErrCd AnaScreenNailData(const void* data, UInt32 length);
  bool CheckIdentifierOfAPP1(UInt16 length, const Char* ident) override;
  void InitPlayExifIfds(bool raw);
  void InitMemberParamDependOnFile();

  // Queries, valid after an analysis.
  void GetMainPixelSize(UInt32* width, UInt32* height);
  void GetThumPixelSize(UInt32* width, UInt32* height);
  void GetScnPixelSize(UInt32* width, UInt32* height);
  ErrCd ReadThumbnail(UInt8** data, UInt32* size);
  void GetMainRecTime(UInt8* found, T_LTM* time);
  void GetExifDateTime(T_LTM* time);
  void GetExifDateTimeDig(T_LTM* time);
  void GetExifDateTimeOrg(T_LTM* time);
  Int8 GetExifVersion(Char* version);          // 4 bytes copied
  Int8 GetExifColorSpace(UInt16* colorSpace);
  Int8 GetExifInteroperability(Char* index);   // 4 bytes copied
  void GetColorInfo(PubExif::ColorType* type);
  bool IsCompleteRequiredTag();
  void GetDcfStat(UInt8* status);               // 0 DCF file, 1 not
  ErrCd GetMainPixel();
  ErrCd GetThumPt(UInt32* offset, UInt32* size);
  bool GetMakerNoteTagIndex(UInt32* slot);
  bool GetMakerNoteTag(UInt32 slot, UInt16 tag, UInt16 type, UInt32* count, UInt32* value);
  bool GetMakerNoteTag(UInt16 tag, UInt16 type, UInt32* count, UInt32* value);
  bool GetOrientationTag(UInt32 ifd, PubExif::RotateDegree* degree);
  // 0 main image and 2 screen-nail: the 0th IFD; 1 thumbnail: the 1st IFD, else the 0th.
  PubExif::RotateDegree GetRotateInfo(UInt32 image);

  UInt8 GetByteOrder() const { return byteOrder_; }
  const UInt8* GetHeadStart() const { return headStart_; }
  UInt32 GetAnaAppLength() const { return anaAppLength_; }
  const UInt8* GetScreenNailData(UInt32* size) const {
    if (size != nullptr) *size = scnSize_;
    return scnData_;
  }
  const Char* GetMakerNoteId() const { return makerNoteId_; }
  bool IsThumbnailNotDcf() const { return thumbNotDcf_ != 0; }

 protected:
  void SetDateFrom(UInt32 ifd, UInt16 tag, T_LTM* time, bool* ok);
  void MarkHead(const UInt8* start, UInt32 length);

  UInt8 byteOrder_ = 0;
  SizeInfo mainSize_;
  SizeInfo thumbSize_;
  SizeInfo scnPixelSize_;
  const UInt8* scnData_ = nullptr;
  UInt32 scnSize_ = 0;
  const UInt8* thumbData_ = nullptr;
  UInt32 thumbDataSize_ = 0;
  const UInt8* headStart_ = nullptr;
  UInt32 anaAppLength_ = 0;
  UInt8 thumbNotDcf_ = 0;
  JpgSampling thumbSampling_ = 3;
  JpgSampling mainSampling_ = 3;
  Char makerNoteId_[12] = {};
  Char app1Ident_[5] = {};
  // End of the analysed head (APP1 or raw TIFF) in the caller's buffer; maker-note
  // entries must lie before it.
  const UInt8* headEnd_ = nullptr;
};

}  // namespace MSL
