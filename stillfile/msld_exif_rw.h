// The Exif writer: builds the SOI and Exif APP1 of a newly written JPEG head, fresh from
// the shot's values or taken over from a parsed source (its IFDs converted for writing,
// a few values replaced), with the camera maker note (new, or the source's merged with
// caller blocks, faces rescaled to the new size) and the GPS IFD. It also turns the
// orientation of a parsed file in place.
//
// Calling order for a head: optional clean-ups of a parsed source (InitRecPimData,
// InitRecMakerNote, ConvertAppOneIfd), InitRecIfds, the setters, SetExifData,
// GetAppOneSize, MakeAppOne; the caller writes the thumbnail and padding behind the
// returned size. Sizes are computed in 32 bits: a head whose IFD or APP1 passes 65535
// bytes is refused with EC_ARGUMENT before a byte is written.
//
// Input maker-note blocks (public and private) are little-endian:
//   UInt32 n | n entries {UInt16 tag, UInt16 type, UInt32 count, UInt32 value or offset}
//   | value area; offsets count from the block's start.
#pragma once

#include "stillfile/msld_exif.h"

namespace MSL {

class MSLD_ExifRW : public virtual MSLD_ExifR {
 public:
  // A request to add the screen-nail information entry (0x2001) to a new maker note.
  struct AddScnInfo {
    bool enable = false;
    bool present = false;      // set by the writer: the public block already holds 0x2001
    UInt32 insertPosition = 0; // public entry number before which the entry goes
    UInt32 offset = 0;         // of the screen-nail information, from the head's start
    UInt32 size = 0;
  };
  // Maker-note tags to delete from a source maker note.
  struct DeleteTagInfo {
    const UInt16* tags = nullptr;
    UInt32 count = 0;
  };

  MSLD_ExifRW();
  ~MSLD_ExifRW() override;

  void InitMemberParam();
  void InitMemberParamDependOnFile();

  // Clean-ups of a parsed source.
  void InitRecPimData();
  void InitRecMakerNote();
  void InitRecGpsIfd();
  void ConvertAppOneIfd();
  void ConvertIfdData(Ifd* ifd);

  void InitRecIfds(bool keepParsed);
  void SetRecTime(T_LTM& dateTime, T_LTM& recordingTime);
  void SetThmType(ThmType type) { thmType_ = type; }
  void SetGpsInfo(bool valid, PubGps::GpsInfo& info);
  void SetColorType(PubExif::ColorType type) { colorType_ = type; }
  void SetRecPixelSize(UInt32 width, UInt32 height) {
    recPixel_.width = width;
    recPixel_.height = height;
  }

  void SetExifData(PubStillCom::ExifSrcInfoArea* areas, PubStillCom::BufferArea* mainImage,
                   PubStillCom::BufferArea* screenNail, bool raw, bool convertExif, AddScnInfo* scnInfo,
                   bool exifOption);
  UInt32 GetAppOneSize(UInt32 thumbnailSize, bool raw, bool convertExif, bool exifOption);
  ErrCd MakeAppOne(UInt8* destination, UInt32 thumbnailSize, UInt16 padding, bool sourceByteOrder,
                   const AddScnInfo* scnInfo);
  UInt32 MakeThumbnailAreaTop(UInt8* thumbnail);

  ErrCd ChangeRotationAngle(PubExif::RelativeAngle angle);
  static void ConvertAngle(PubExif::RelativeAngle angle, UInt16 orientation, UInt16* result);
  // Level-1 dump of the shot values, one line per field (a pair as numerator/denominator).
  void DispExifIfd(const PubStillCom::ExifSrcData* src);

  // Builders called by SetExifData.
  void MakeZeroIfds(bool raw, bool convertExif, bool exifOption);
  void MakeExifIfds(bool raw, bool convertExif, AddScnInfo* scnInfo, bool exifOption);
  void MakeGpsIfds();
  void MakeInterIfds(bool convertExif, bool exifOption);
  void MakeFirstIfds(bool raw, bool convertExif, bool exifOption);

  // GPS read-back of a converted GPS IFD.
  void GetRecGpsInfo(bool* any, PubGps::GpsInfo* out);
  static bool AdjustRationalValue(UInt32 numerator, UInt32 denominator, UInt16* n, UInt16* d);
  static void UInt32ToStrDec(UInt32 value, Char* text);

  // Maker note.
  static bool ParseMkNoteTagInInputData(UInt16 tag, const UInt8* data, UInt16* position);
  bool UpdateFaceInfo(UInt32 offset, UInt32 count);

 protected:
  Ifd::Tag* WriteSlot(UInt32 ifd, UInt16 tag, bool raw);
  void PutShort(UInt32 ifd, UInt16 tag, bool raw, UInt16 v);
  void PutLong(UInt32 ifd, UInt16 tag, bool raw, UInt32 v);
  void PutRationals(UInt32 ifd, UInt16 tag, bool raw, UInt16 type, const UInt32* words, UInt32 count);
  void PutPointer(UInt32 ifd, UInt16 tag, bool raw, UInt16 type, UInt32 count, const void* p);
  void ClearSlot(UInt32 ifd, UInt16 tag, bool raw);
  void PutGiven(UInt32 ifd, UInt16 tag, UInt16 type, UInt32 value);
  void PutGivenRational(UInt32 ifd, UInt16 tag, UInt16 type, const UInt32* pair);

  void PrepareLayout(bool raw);
  // 32-bit sizes of the five IFDs as written (the 1st is 0 for a DCF thumbnail file).
  void GetExifIfdsSize(UInt32 sizes[IFD_NUM]);
  void SetAppOneOffset(const UInt32 sizes[IFD_NUM], UInt32 extra);
  ErrCd CalcAppOneLength(const UInt32 sizes[IFD_NUM], UInt32 extra, UInt32 thumbnailSize, UInt16 padding,
                         UInt16* length);
  ErrCd MakeAppOneTags(Ifd& ifd, UInt8* destination, UInt32 base, UInt32* position, UInt8 byteOrder,
                       UInt32* valueBytes, bool raw, const AddScnInfo* scnInfo);

  // Maker-note size decision, done while the Exif IFD is built.
  void DecideMakerNote(bool raw, AddScnInfo* scnInfo);
  bool SourceMakerNoteIsSound(UInt32 slot);
  bool CalcMakerNoteTagSize(const UInt8* publicData, const UInt8* privateData, UInt32 slot,
                            DeleteTagInfo deletions, UInt32* size, bool raw);
  void CalcMakerNoteTagSizeSub(const UInt8* data, UInt32 slot, UInt32* size);
  ErrCd MakeMakerNoteTags(Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                          UInt32* valuePosition, UInt8 byteOrder, UInt32* valueBytes, bool raw,
                          const AddScnInfo* scnInfo);
  ErrCd AddMakerNoteTags(Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                         UInt32* valuePosition, UInt8 byteOrder, UInt32* valueBytes, bool raw,
                         const AddScnInfo* scnInfo);
  ErrCd MergeMakerNoteTags(Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                           UInt32* valuePosition, UInt8 byteOrder, UInt32* valueBytes, bool raw);
  bool MergeMakerNoteTagsSub(UInt16 low, UInt16 high, const UInt8* entries, UInt32 n, UInt8* used, UInt16 limit,
                             const UInt8** found, UInt32* index);
  const UInt8* SourceMakerNote(UInt32* size) const;
  struct InputBlocks {
    bool pub = false, priv = false;
    const UInt8* pubData = nullptr;
    const UInt8* privData = nullptr;
    UInt32 P = 0, Q = 0;
  };
  bool CheckInputBlocks(bool needEntries, InputBlocks* in);
  UInt8* BeginMakerNote(const Ifd::Tag& tag, UInt8* destination, UInt32 base, UInt32* entryPosition,
                        UInt32 valuePosition, UInt8 order, const Char* id, UInt16 entries);
  static void EndMakerNote(UInt8* note, UInt32 count, UInt32* valuePosition, UInt32* valueBytes);

  SizeInfo recPixel_;
  PubExif::ColorType colorType_ = 0;
  Char dateTime_[20] = {};
  Char recTime_[20] = {};
  Char recMakerNoteId_[12] = {};
  UInt8 userComment_[64] = {};
  UInt8 fileSource_ = 0;
  UInt8 sceneType_ = 0;
  ThmType thmType_ = THM_JPEG;
  const PubStillCom::ExifSrcData* src_ = nullptr;
  PubStillCom::BufferArea printIm_;
  PubStillCom::BufferArea publicNote_;
  PubStillCom::BufferArea privateNote_;
  PubStillCom::BufferArea screenNail_;
  UInt8 modelLength_ = 0;
  const Char* model_ = nullptr;
  UInt8 softwareLength_ = 0;
  const Char* software_ = nullptr;
  UInt8 lensModelLength_ = 0;
  const Char* lensModel_ = nullptr;
  UInt32 bitsPerPixel_ = 0;
  UInt32 thumbnailSize_ = 0;
  bool gpsValid_ = false;
  PubGps::GpsInfo gps_;
  Char gpsDateStamp_[11] = {};
  // Whether the maker-note slot holds a source maker note to merge (a value) or a new one.
  bool makerNoteFromSource_ = false;
};

}  // namespace MSL
