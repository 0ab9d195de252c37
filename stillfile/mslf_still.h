// Still-file operations over JPEG, MPO and Zrf raw files on the target `VFile` of the
// file layer: parse the head of a still once, answer questions about it, and edit it in
// place (turn it through its Exif orientation, insert the reserved APP3 free area behind
// its leading APP segments).
//
// Unless the caller hands in its own structure objects (SetInstance), the reader makes one
// Zrf reader and one MPF reader, and the Zrf reader's Exif part serves as the Exif reader
// of JPEG and raw stills alike; the read-write class makes a Zrf reader-writer and an MPF
// writer instead. The file kind decides whether the MPF or the raw reader answers for the
// screen-nail and the main data; a raw still's Exif data is always the Zrf object's own.
// Objects supplied by the caller outlive the still object and are never deleted by it;
// SetConfig then clears their per-file state instead of making new ones. The Xqr object
// is made anew by every SetConfig.
//
// In-place edits check everything they can before the first byte moves: a refused edit
// leaves the still as it was. The edits write back the first image's head only, so they
// parse the first image even when the representative image of an MPO is another one.
#pragma once

#include "stillfile/mslf_base.h"
#include "stillfile/msld_exif_rw.h"
#include "stillfile/msld_mpf.h"
#include "stillfile/msld_xqr.h"
#include "stillfile/msld_zrf.h"

namespace MSL {

class MSLF_WDStillR : public MSLF_WDBase {
 public:
  MSLF_WDStillR();
  ~MSLF_WDStillR() override;

  // The still works through the caller's objects from here on (`exif` for JPEG stills,
  // `zrf` for raw ones and its own Exif part; a parse with any of them null gives 1).
  // The objects the class had made itself are deleted.
  virtual void SetInstance(MSLD_ExifR* exif, MSLD_MpfR* mpf, MSLD_ZrfR* zrf);

  ErrCd ParseStill();
  bool IsXqrFile(UInt32* numberOfSounds);
  ErrCd GetRotateInfo(UInt32 image, PubExif::RotateDegree* degree);
  // Copies the Exif thumbnail; an area smaller than it gives 1 and is left as it was.
  ErrCd ReadThumbnail(PubStillCom::BufferArea* out);
  // type 1 thumbnail, 2 screen-nail, others the main image.
  ErrCd GetImageDataSize(UInt32 type, UInt32* size);
  bool IsImageExisting(UInt32 type);
  // type 1 thumbnail, 2 screen-nail, others the main image (a Zrf's valid pixel size
  // with validSize).
  ErrCd GetPixelSize(UInt32 type, UInt32* width, UInt32* height, bool validSize);
  // Reads the screen-nail's head into the work buffer and takes its pixel size from it.
  // The buffer then no longer holds the still's head: the next query parses again.
  ErrCd ParseScreenNailInStill();

 protected:
  void SetConfigSub() override;
  // Clears the per-file state of the caller's objects, through their reader parts.
  void ClearSuppliedReaders();
  void DeleteOwnStructures();
  // The Exif reader that holds the parsed still's Exif data.
  MSLD_ExifR* ExifOf() const;
  // `firstImageOnly` parses the first image's head whatever the representative image,
  // and its MPF APP2 whether or not the still is a DCF file.
  ErrCd ParseStillSub(bool firstImageOnly);
  ErrCd SubParseJpg(UInt32 imageNumber, UInt8* buffer, UInt32 length, bool firstImageOnly);
  ErrCd SubParseRaw(bool limit, UInt8* buffer, UInt32 length);
  // Reads up to `length` bytes at `offset` of the open target, never past the file size
  // that the open reported.
  ErrCd ReadAt(UInt32 offset, UInt8* buffer, UInt32 length, UInt32* read);
  UInt32 ScreenNailOffset() const;
  UInt32 ScreenNailSize() const;
  ErrCd CloseIfOpen(MSLA_Fs::VFile* file, ErrCd result);

  bool parsed_ = false;
  UInt8 fileKind_ = 0;
  UInt32 fileSize_ = 0;
  UInt32 parsedSize_ = 0;
  MSLD_ExifR* exif_ = nullptr;  // the Exif part of zrf_ unless supplied apart
  MSLD_MpfR* mpf_ = nullptr;
  MSLD_ZrfR* zrf_ = nullptr;
  MSLD_XqrR* xqr_ = nullptr;
  bool instancesSupplied_ = false;
  // The objects the class made itself, which it deletes (of the read-write kinds when
  // made by MSLF_WDStillRW).
  MSLD_ZrfR* ownZrf_ = nullptr;
  MSLD_MpfR* ownMpf_ = nullptr;
  MSLD_XqrR* ownXqr_ = nullptr;
};

class MSLF_WDStillRW : public MSLF_WDStillR {
 public:
  // What a resized file's main image is: the still's thumbnail, or (any other value) its
  // screen-nail.
  enum CreateResizedFileTargetSize : UInt32 { TARGET_THUMBNAIL = 1, TARGET_SCREEN_NAIL = 2 };

  MSLF_WDStillRW();
  ~MSLF_WDStillRW() override;

  // Objects that are not writers leave the still able to answer queries only: the edits
  // then give 1.
  void SetInstance(MSLD_ExifR* exif, MSLD_MpfR* mpf, MSLD_ZrfR* zrf) override;
  // `xqr` null keeps the still's own Xqr object; SetConfig replaces a supplied one by a
  // new one of its own (the caller's is not deleted).
  virtual void SetInstance(MSLD_ExifRW* exif, MSLD_MpfRW* mpf, MSLD_ZrfRW* zrf, MSLD_XqrRW* xqr);

  // Builds, ending exactly at the end of the still's main reserve buffer, the bytes in
  // front of the main image data: SOI, APP1 with the thumbnail, the MPF APP2 (thumbnail
  // type 0), zero padding to a multiple of 512 bytes, and the reserved APP3 when asked.
  ErrCd CreateJpgHead(PubStillCom::StillInfo* still, MSLD_Base::ThmType thmType, bool resetPim, bool convertExif,
                      bool exifOption, bool keepMakerNote, bool markScreenNail, MSLD_ExifRW::AddScnInfo* scnInfo,
                      bool addReservedApp3, bool rewriteThumbnailTop, UInt32 thumbnailTopSize, UInt8** head,
                      UInt32* headSize);
  // Writes `destination` as a new JPEG whose main image is the still's thumbnail or
  // screen-nail, with the still's Exif data; `dateTime` and `extraArea` (the Software
  // text) are optional. MPOs are refused with 9; a still without the target image with 7
  // before the destination is created.
  ErrCd CreateResizedFile(CreateResizedFileTargetSize target, MSLA_Fs::VFile* destination, T_LTM* dateTime,
                          PubStillCom::BufferArea* extraArea, PubStillCom::BufferArea& workBuffer);
  // Appends `size` zero bytes at the open file's position.
  ErrCd AddPaddingToFile(MSLA_Fs::VFile* file, UInt32 size);

  ErrCd ChangeRotationAngle(PubExif::RelativeAngle angle);
  // Inserts the 4098-byte free area; `workBuffer` carries the tail move.
  ErrCd InsertReservedAppThreeMarker(PubStillCom::BufferArea& workBuffer);

 protected:
  void SetConfigSub() override;
  // The Exif writer of the parsed still (the Zrf object's own for a raw still).
  MSLD_ExifRW* ExifW() const;
  // All writer objects set; else "Err Bad Arg!" and false.
  bool WritersReady();
  ErrCd ChangeRotationAngleSub(PubExif::RelativeAngle angle, const MSLA_Fs::Stat_t& stat);
  ErrCd InsertReservedAppThreeMarkerSub(PubStillCom::BufferArea& workBuffer, const MSLA_Fs::Stat_t& stat);
  ErrCd CheckMpfShift(UInt32 position, UInt32 delta);
  ErrCd MoveTail(UInt32 position, UInt32 fileSize, UInt32 delta, const UInt8* area,
                 PubStillCom::BufferArea& chunk);
  ErrCd MakeStillInfoFromFile(CreateResizedFileTargetSize target, T_LTM* dateTime, PubStillCom::BufferArea* extraArea,
                              PubStillCom::BufferArea& workBuffer, UInt8* headBuffer, UInt32 headBufferSize,
                              PubStillCom::StillInfo* still, PubStillCom::ExifSrcData* exifSrc, bool* addReservedApp3);
  ErrCd MakeJpgInfoFromFile(UInt8* buffer, UInt32 length, PubStillCom::BufferArea& workBuffer, bool searchStart,
                            MSLA_Fs::VFile* file, UInt32 fileSize, const PubStillCom::ExifSrcInfoArea* sourceAreas,
                            PubStillCom::ExifSrcData* exifSrc, PubStillCom::BufferArea* extraArea,
                            PubStillCom::MpfSrcData* mpfSrc, PubStillCom::JpgInfoArea* out);
  ErrCd SearchImageStartPointInFile(PubStillCom::BufferArea& workBuffer, MSLA_Fs::VFile* file, UInt32 fileSize,
                                    UInt32 mainOffset, UInt32 mainSize, UInt32* width, UInt32* height, UInt32* start,
                                    UInt32* dataSize);
  ErrCd SearchImageEndPointInFile(PubStillCom::BufferArea& workBuffer, MSLA_Fs::VFile* file, UInt32 fileSize,
                                  UInt32 mainOffset, UInt32 mainSize, UInt32* dataSize);
  ErrCd CopyImageFromFile(MSLA_Fs::VFile* source, Int64 offset, UInt32 size, UInt8* chunk, UInt32 chunkSize,
                          MSLA_Fs::VFile* destination);
  ErrCd AddDataToFile(MSLA_Fs::VFile* file, const void* data, UInt32 size);
  // Reads exactly `size` bytes at `offset` of an open file; a short read is logged with
  // the bytes read under `sizeName` and gives 8.
  ErrCd ReadExactly(MSLA_Fs::VFile* file, UInt64 offset, void* buffer, UInt32 size,
                    const char* sizeName = "readSize");
  ErrCd SeekTo(UInt64 offset);
  ErrCd ReadAll(void* buffer, UInt64 size);
  ErrCd WriteAll(const void* buffer, UInt64 size);

  MSLD_ExifRW* exifRW_ = nullptr;
  MSLD_MpfRW* mpfRW_ = nullptr;
  MSLD_ZrfRW* zrfRW_ = nullptr;
  MSLD_XqrRW* xqrRW_ = nullptr;
  bool rwInstancesSupplied_ = false;
};

}  // namespace MSL
