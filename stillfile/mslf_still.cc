/*
 * Parses a still through the work buffer `work_` and answers queries about its rotation,
 * thumbnail, image sizes and screen-nail; the read-write class also edits the still in place.
 * SetConfigSub creates or clears the raw, Exif, MPF and Xqr readers, and ParseStill then fills
 * them from the head read into `work_`. The results are kept in `parsed_`, `fileKind_`,
 * `fileSize_` and `parsedSize_` until something resets `parsed_`. Each edit parses the first image
 * again and changes the head in the buffer. It then writes that head back over the file's first
 * `parsedSize_` bytes, or, for the reserved APP3 insertion, first shifts the tail to make room.
 */
#include "stillfile/mslf_still.h"

#include <cstring>
#include <new>

#include "stillfile/msla_print.h"

namespace MSL {

using MSLA_Fs::Stat_t;
using MSLA_Fs::VFile;
using PubStillCom::BufferArea;

// ---------------------------------------------------------------- MSLF_WDStillR

MSLF_WDStillR::MSLF_WDStillR() { MSL_PRINT_CTOR(this, "MSL::MSLF_WDStillR::MSLF_WDStillR()"); }

// Only the readers this object created are deleted; readers handed in through SetInstance stay
// with the caller.
MSLF_WDStillR::~MSLF_WDStillR() {
  DeleteOwnStructures();
  delete ownXqr_;
}

// Nulling the pointers keeps a later call from deleting the same readers twice.
void MSLF_WDStillR::DeleteOwnStructures() {
  delete ownZrf_;
  delete ownMpf_;
  ownZrf_ = nullptr;
  ownMpf_ = nullptr;
}

// The supplied readers replace any this object owns. `instancesSupplied_` makes the next
// SetConfigSub clear them instead of creating new ones, and resetting `parsed_` forces the next
// query to parse again.
void MSLF_WDStillR::SetInstance(MSLD_ExifR* exif, MSLD_MpfR* mpf, MSLD_ZrfR* zrf) {
  DeleteOwnStructures();
  exif_ = exif;
  mpf_ = mpf;
  zrf_ = zrf;
  instancesSupplied_ = true;
  parsed_ = false;
}

void MSLF_WDStillR::ClearSuppliedReaders() {
  if (exif_ != nullptr) exif_->InitMemberParamDependOnFile();
  if (zrf_ != nullptr) {
    // The raw reader's own clearing leaves its Exif part alone.
    static_cast<MSLD_ExifR*>(zrf_)->InitMemberParamDependOnFile();
    zrf_->InitMemberParamDependOnFile();
  }
  if (mpf_ != nullptr) mpf_->InitMemberParamDependOnFile();
}

// With its own readers, one raw reader also serves as the Exif reader, because `exif_` and `zrf_`
// point at the same object. The Xqr reader is always created anew. The nothrow allocations may
// give null, which ParseStillSub refuses with EC_ARGUMENT.
void MSLF_WDStillR::SetConfigSub() {
  if (instancesSupplied_) {
    ClearSuppliedReaders();
  } else {
    DeleteOwnStructures();
    zrf_ = ownZrf_ = new (std::nothrow) MSLD_ZrfR();
    exif_ = zrf_;
    mpf_ = ownMpf_ = new (std::nothrow) MSLD_MpfR();
  }
  delete ownXqr_;
  xqr_ = ownXqr_ = new (std::nothrow) MSLD_XqrR();
  parsed_ = false;
  fileKind_ = 0;
  fileSize_ = 0;
  parsedSize_ = 0;
}

// A raw file is answered by the raw reader's Exif part, even when a separate Exif reader was
// supplied.
MSLD_ExifR* MSLF_WDStillR::ExifOf() const {
  return fileKind_ == FK_ZRF && zrf_ != nullptr ? static_cast<MSLD_ExifR*>(zrf_) : exif_;
}

// Closes only a file that is open. A close error replaces the result only when the result was
// EC_OK, so the first failure is the one reported.
ErrCd MSLF_WDStillR::CloseIfOpen(VFile* file, ErrCd result) {
  if (file != nullptr && file->IsOpened()) {
    ErrCd ec = CloseForParse(file);
    if (result == EC_OK) result = ec;
  }
  return result;
}

// Reads up to `length` bytes from `offset`, but never past `fileSize_`. For example, with
// `fileSize_` 1000, offset 900 and length 4096, it reads at most 100 bytes.
ErrCd MSLF_WDStillR::ReadAt(UInt32 offset, UInt8* buffer, UInt32 length, UInt32* read) {
  *read = 0;
  ErrCd ec = target_->Seek(MSLA_Fs::SW_SET, offset, nullptr);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  // Only the bytes the file holds behind the offset are asked for. A file of the file
  // system answers a longer read with the bytes it has, but the in-memory kinds and a Java
  // buffer refuse it whole; the second parse of a head whose segment runs past the end of
  // the still asks for a whole work buffer, and both must read the same bytes.
  const UInt32 left = offset < fileSize_ ? fileSize_ - offset : 0;
  if (length > left) length = left;
  UInt64 got = 0;
  // A read that returns zero bytes ends the loop without an error, so callers see a short file
  // only through `*read`.
  while (got < length) {
    UInt64 done = 0;
    ec = target_->Read(buffer + got, length - got, &done);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Read, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    if (done == 0) break;
    got += done;
  }
  *read = static_cast<UInt32>(got);
  return EC_OK;
}

// Parses from byte 0 with the raw reader. The DCF status it returns is not used, and `parsedSize_`
// records how many head bytes the buffer holds.
ErrCd MSLF_WDStillR::SubParseRaw(bool limit, UInt8* buffer, UInt32 length) {
  UInt32 read = 0;
  ErrCd ec = ReadAt(0, buffer, length, &read);
  if (ec != EC_OK) return ec;
  UInt8 dcfStatus = 1;
  ec = zrf_->AnaRawData(buffer, read, limit, &dcfStatus, false);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err AnaRawData(), ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    return ec;
  }
  // The Xqr and MPF readers hold nothing of a raw file.
  mpf_->InitMemberParamDependOnFile();
  xqr_->InitMemberParamDependOnFile();
  parsedSize_ = read;
  return EC_OK;
}

ErrCd MSLF_WDStillR::SubParseJpg(UInt32 imageNumber, UInt8* buffer, UInt32 length, bool firstImageOnly) {
  UInt32 read = 0;
  ErrCd ec = ReadAt(0, buffer, length, &read);
  if (ec != EC_OK) return ec;
  UInt8 dcfStatus = 1;
  // The third argument is true only when the window is the whole work buffer, as on the retry
  // after EC_SHORT_DATA in ParseStillSub.
  ec = ExifOf()->AnaExifData(buffer, read, length == work_.size, &dcfStatus);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err AnaExifData(), ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    return ec;
  }
  // An edit reads the MPF table of any still, DCF or not: the insertion must shift every
  // MP entry behind it, or the later images of a non-DCF MPO would end up 4098 bytes off.
  if (dcfStatus != 1 || firstImageOnly) {
    ec = mpf_->AnaMpfData(buffer, read, true, 1);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err AnaMpfData(), ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
      return ec;
    }
  }
  // The Xqr table is parsed for every JPEG head, so IsXqrFile and the APP3 insertion can read its
  // status.
  ec = xqr_->AnaXqrData(buffer, read, true);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err AnaXqrData(), ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    return ec;
  }
  parsedSize_ = read;
  // An edit writes the parsed head back: it must be the first image's, never a
  // disparity image's head read over it.
  if (imageNumber == 1 || firstImageOnly) return EC_OK;

  // A representative disparity image other than the first: its own head answers the
  // queries. Its entry number is handed to the MPF reader, which then reports that
  // entry's data and screen-nail from the first image's table it keeps.
  // Only a representative that is itself a disparity image counts: the index falls back
  // to the first disparity image when the representative is of another type.
  const UInt32 entry = mpf_->GetImageIndex(imageNumber, MSLD_MpfBase::MPTYPE_DISPARITY);
  UInt32 total = 0, images = 0, representative = 0;
  mpf_->GetImageInfo(&total, &images, &representative, 0);
  // An entry below 2 is the first image or none at all, and a disparity image that is not the
  // representative is ignored. In both cases the first image's parse stands.
  if (entry < 2 || entry != representative) return EC_OK;
  UInt32 offset = 0, size = 0;
  mpf_->GetImageOffset(entry, &offset, &size);
  if (offset == 0 || offset >= fileSize_) {
    // No readable head there: the first image's parse stands.
    MSL_PRINT_ERR(this, "Err disparity image offset = [0x%08X]", offset);
    MSL_DUMP(MSLA_Log::LC_FORMAT, offset);
    return EC_OK;
  }
  const UInt32 left = fileSize_ - offset;
  // The read is cut to the bytes behind the disparity image's offset.
  ec = ReadAt(offset, buffer, length < left ? length : left, &read);
  if (ec != EC_OK) return ec;
  dcfStatus = 1;
  ec = ExifOf()->AnaExifData(buffer, read, true, &dcfStatus);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err AnaExifData(), ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    return ec;
  }
  // The MPF parse gets the entry number, so that entry is reported from the table kept from the
  // first image.
  if (dcfStatus != 1) {
    ec = mpf_->AnaMpfData(buffer, read, true, entry);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err AnaMpfData(), ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
      return ec;
    }
  }
  // From here on, the buffer and `parsedSize_` describe the disparity image's head, not the first
  // image's.
  parsedSize_ = read;
  return EC_OK;
}

// Returns at once when a parse is still valid. Each reader pointer is checked because the nothrow
// allocations in SetConfigSub may have failed.
ErrCd MSLF_WDStillR::ParseStillSub(bool firstImageOnly) {
  if (parsed_) return EC_OK;
  if (target_ == nullptr || work_.virtTopAddr == nullptr || work_.size == 0 || exif_ == nullptr || zrf_ == nullptr ||
      mpf_ == nullptr || xqr_ == nullptr) {
    MSL_PRINT_ERR(this, "Err Bad Arg!, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  UInt32 parseSize = 0;
  bool smallRaw = false;
  ErrCd ec = PrepareForParse(target_, work_.size, true, true, false, &fileKind_, &parseSize, &smallRaw);
  if (ec != EC_OK) return ec;
  ec = OpenForParse(target_, false, &fileSize_);
  if (ec == EC_OK) {
    // The first window is the smaller of the prepared parse size and the file. For example, a
    // parse size of 65536 on a 20000-byte file reads 20000 bytes.
    UInt32 window = parseSize < fileSize_ ? parseSize : fileSize_;
    UInt8* buffer = static_cast<UInt8*>(work_.virtTopAddr);
    if (fileKind_ == FK_ZRF) {
      ec = SubParseRaw(smallRaw, buffer, window);
    } else {
      // Image 0 lets SubParseJpg switch to a representative disparity image. Image 1, used by the
      // edits, keeps the first image's head.
      const UInt32 image = firstImageOnly ? 1 : 0;
      ec = SubParseJpg(image, buffer, window, firstImageOnly);
      // On EC_SHORT_DATA the head is parsed again with the whole work buffer. ReadAt still cuts
      // that read to the file's size.
      if (ec == EC_SHORT_DATA) ec = SubParseJpg(image, buffer, work_.size, firstImageOnly);
    }
  }
  // The close also runs when OpenForParse failed; CloseIfOpen skips a file that is not open.
  // `parsed_` becomes true only on full success.
  ec = CloseIfOpen(target_, ec);
  parsed_ = ec == EC_OK;
  return ec;
}

ErrCd MSLF_WDStillR::ParseStill() { return ParseStillSub(false); }

// Returns false with a count of 0 when parsing fails or when the Xqr area does not hold a
// recording table, which includes a still that has only the reserved free area.
bool MSLF_WDStillR::IsXqrFile(UInt32* numberOfSounds) {
  if (numberOfSounds == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return false;
  }
  *numberOfSounds = 0;
  if (ParseStill() != EC_OK) return false;
  if (xqr_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_EXISTING) return false;
  xqr_->GetXqrInfo(numberOfSounds, nullptr, 0);
  return true;
}

ErrCd MSLF_WDStillR::GetRotateInfo(UInt32 image, PubExif::RotateDegree* degree) {
  if (degree == nullptr) return EC_ARGUMENT;
  *degree = 0xFFFF;
  ErrCd ec = ParseStill();
  if (ec != EC_OK) return ec;
  *degree = ExifOf()->GetRotateInfo(image);
  return EC_OK;
}

// On entry `out->size` is the caller's capacity; on success it becomes the thumbnail length. A
// missing or empty thumbnail gives EC_FORMAT.
ErrCd MSLF_WDStillR::ReadThumbnail(BufferArea* out) {
  if (out == nullptr || out->virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  ErrCd ec = ParseStill();
  if (ec != EC_OK) return ec;
  UInt8* thumbnail = nullptr;
  UInt32 length = 0;
  ec = ExifOf()->ReadThumbnail(&thumbnail, &length);
  if (ec != EC_OK) return ec;
  if (thumbnail == nullptr || length == 0) return EC_FORMAT;
  if (out->size < length) {
    MSL_PRINT_ERR(this, "Err buffer, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, length);
    return EC_ARGUMENT;
  }
  std::memcpy(out->virtTopAddr, thumbnail, length);
  out->size = length;
  return EC_OK;
}

ErrCd MSLF_WDStillR::GetImageDataSize(UInt32 type, UInt32* size) {
  if (size == nullptr) return EC_ARGUMENT;
  *size = 0;
  ErrCd ec = ParseStill();
  if (ec != EC_OK) return ec;
  // Type 1 is the thumbnail, type 2 the screen-nail, and any other type the main image. An error
  // from ReadThumbnail is ignored; a missing thumbnail reports a size of 0.
  if (type == 1) {
    UInt8* thumbnail = nullptr;
    ExifOf()->ReadThumbnail(&thumbnail, size);
    if (thumbnail == nullptr) *size = 0;
  } else if (type == 2) {
    *size = fileKind_ == FK_ZRF ? zrf_->GetScreenNailSize() : mpf_->GetScreenNailSize();
  } else {
    UInt32 offset = 0;
    if (fileKind_ == FK_ZRF) {
      zrf_->GetMainDataInfo(&offset, size);
    } else {
      // Only the size is returned; the main image's offset is dropped.
      mpf_->GetMainDataInfo(&offset, size);
    }
  }
  return EC_OK;
}

bool MSLF_WDStillR::IsImageExisting(UInt32 type) {
  if (ParseStill() != EC_OK) return false;
  // Type 0, the main image, counts as present whenever the parse succeeds. Types above 2 are never
  // present.
  if (type == 0) return true;
  if (type == 1) {
    UInt8* thumbnail = nullptr;
    UInt32 length = 0;
    ExifOf()->ReadThumbnail(&thumbnail, &length);
    return thumbnail != nullptr && length != 0;
  }
  if (type == 2) return ScreenNailOffset() != 0;
  return false;
}

ErrCd MSLF_WDStillR::GetPixelSize(UInt32 type, UInt32* width, UInt32* height, bool validSize) {
  if (width == nullptr || height == nullptr) return EC_ARGUMENT;
  *width = *height = 0;
  ErrCd ec = ParseStill();
  if (ec != EC_OK) return ec;
  if (type == 2) {
    // Reading the screen-nail overwrites the buffered head, so the next query parses the still
    // again.
    ec = ParseScreenNailInStill();
    if (ec != EC_OK) return ec;
    ExifOf()->GetScnPixelSize(width, height);
  } else if (type == 1) {
    ExifOf()->GetThumPixelSize(width, height);
  } else if (fileKind_ == FK_ZRF && validSize) {
    zrf_->GetValidPixelSize(width, height);
  } else {
    ExifOf()->GetMainPixelSize(width, height);
  }
  return EC_OK;
}

UInt32 MSLF_WDStillR::ScreenNailOffset() const {
  return fileKind_ == FK_ZRF ? zrf_->GetScreenNailOffset() : mpf_->GetScreenNailOffset();
}

UInt32 MSLF_WDStillR::ScreenNailSize() const {
  return fileKind_ == FK_ZRF ? zrf_->GetScreenNailSize() : mpf_->GetScreenNailSize();
}

// Parses the screen-nail's own head from the still. The work buffer must hold at least
// kMinReadSize bytes.
ErrCd MSLF_WDStillR::ParseScreenNailInStill() {
  if (work_.virtTopAddr == nullptr || work_.size < kMinReadSize) {
    MSL_PRINT_ERR(this, "Err readSize < minReadSize, readSize = [%d]", static_cast<int>(kMinReadSize));
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, work_.size);
    return EC_ARGUMENT;
  }
  if (!IsImageExisting(2)) {
    MSL_PRINT_ERR(this, "Err ScreenNail is not existing., ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    return EC_FORMAT;
  }
  const UInt32 offset = ScreenNailOffset();
  const UInt32 size = ScreenNailSize();
  // The sum is taken in 64 bits, so an offset near 4 GiB cannot wrap past the check. Because the
  // sum must fit within `fileSize_`, the `left` computed below is never negative.
  if (UInt64{offset} + size > fileSize_) {
    MSL_PRINT_ERR(this, "Err ScreenNail offset or size is wrong, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, offset);
    return EC_FORMAT;
  }
  UInt32 dummy = 0;
  // The size from this open is discarded; ReadAt still cuts reads with the `fileSize_` of the
  // earlier parse.
  ErrCd ec = OpenForParse(target_, false, &dummy);
  if (ec != EC_OK) return ec;
  // The buffer no longer holds the head from here on.
  parsed_ = false;
  UInt8* buffer = static_cast<UInt8*>(work_.virtTopAddr);
  // At most kMinReadSize bytes, cut to what the file holds behind the offset.
  const UInt32 left = fileSize_ - offset;
  UInt32 read = 0;
  ec = ReadAt(offset, buffer, left < kMinReadSize ? left : kMinReadSize, &read);
  if (ec == EC_OK) {
    if (fileKind_ == FK_ZRF) {
      ec = zrf_->AnaScreenNailDataRaw(nullptr, buffer, read);
    } else {
      ec = ExifOf()->AnaScreenNailData(buffer, read);
    }
    // After a failed analysis the reader's screen-nail offset is cleared, so ScreenNailOffset
    // reports 0 until the head is parsed again.
    if (ec != EC_OK) {
      if (fileKind_ == FK_ZRF) {
        zrf_->ClearScreenNailOffset();
      } else {
        mpf_->ClearScreenNailOffset();
      }
      MSL_PRINT_ERR(this, "Err AnaScreenNailData(), ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    }
  }
  return CloseIfOpen(target_, ec);
}

// ---------------------------------------------------------------- MSLF_WDStillRW

MSLF_WDStillRW::MSLF_WDStillRW() { MSL_PRINT_CTOR(this, "MSL::MSLF_WDStillRW::MSLF_WDStillRW()"); }
MSLF_WDStillRW::~MSLF_WDStillRW() = default;

// The dynamic casts give null for any reader without a write side. WritersReady then refuses every
// edit.
void MSLF_WDStillRW::SetInstance(MSLD_ExifR* exif, MSLD_MpfR* mpf, MSLD_ZrfR* zrf) {
  MSLF_WDStillR::SetInstance(exif, mpf, zrf);
  exifRW_ = dynamic_cast<MSLD_ExifRW*>(exif);
  mpfRW_ = dynamic_cast<MSLD_MpfRW*>(mpf);
  zrfRW_ = dynamic_cast<MSLD_ZrfRW*>(zrf);
  rwInstancesSupplied_ = true;
}

// A null `xqr` keeps the Xqr reader this object owns. A supplied one replaces it, and `ownXqr_` is
// nulled so the destructor leaves the supplied reader alone.
void MSLF_WDStillRW::SetInstance(MSLD_ExifRW* exif, MSLD_MpfRW* mpf, MSLD_ZrfRW* zrf, MSLD_XqrRW* xqr) {
  MSLF_WDStillR::SetInstance(exif, mpf, zrf);
  exifRW_ = exif;
  mpfRW_ = mpf;
  zrfRW_ = zrf;
  if (xqr != nullptr) {
    delete ownXqr_;
    ownXqr_ = nullptr;
    xqr_ = xqrRW_ = xqr;
  }
  rwInstancesSupplied_ = true;
}

void MSLF_WDStillRW::SetConfigSub() {
  if (rwInstancesSupplied_) {
    ClearSuppliedReaders();
    if (exifRW_ != nullptr) exifRW_->InitMemberParamDependOnFile();
    if (zrfRW_ != nullptr) zrfRW_->InitMemberParamDependOnFile();
  } else {
    // With its own readers, one raw writer serves as the raw reader, the Exif reader and the Exif
    // writer.
    DeleteOwnStructures();
    zrfRW_ = new (std::nothrow) MSLD_ZrfRW();
    mpfRW_ = new (std::nothrow) MSLD_MpfRW();
    exifRW_ = zrfRW_;
    zrf_ = ownZrf_ = zrfRW_;
    exif_ = exifRW_;
    mpf_ = ownMpf_ = mpfRW_;
  }
  delete ownXqr_;
  xqrRW_ = new (std::nothrow) MSLD_XqrRW();
  xqr_ = ownXqr_ = xqrRW_;
  parsed_ = false;
  fileKind_ = 0;
  fileSize_ = 0;
  parsedSize_ = 0;
}

MSLD_ExifRW* MSLF_WDStillRW::ExifW() const {
  return fileKind_ == FK_ZRF && zrfRW_ != nullptr ? static_cast<MSLD_ExifRW*>(zrfRW_) : exifRW_;
}

// Every edit needs all four writers.
bool MSLF_WDStillRW::WritersReady() {
  if (exifRW_ != nullptr && mpfRW_ != nullptr && zrfRW_ != nullptr && xqrRW_ != nullptr) return true;
  MSL_PRINT_ERR(this, "Err Bad Arg!, ec = [0x%08X]", EC_ARGUMENT);
  MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
  return false;
}

ErrCd MSLF_WDStillRW::SeekTo(UInt64 offset) {
  ErrCd ec = target_->Seek(MSLA_Fs::SW_SET, static_cast<Int64>(offset), nullptr);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
  }
  return ec;
}

// Unlike ReadAt, a read that returns zero bytes before `size` is reached is an error,
// EC_SIZE_MISMATCH, since moved bytes must come back whole.
ErrCd MSLF_WDStillRW::ReadAll(void* buffer, UInt64 size) {
  UInt64 got = 0;
  while (got < size) {
    UInt64 done = 0;
    ErrCd ec = target_->Read(static_cast<UInt8*>(buffer) + got, size - got, &done);
    if (ec == EC_OK && done == 0) ec = EC_SIZE_MISMATCH;
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Read, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    got += done;
  }
  return EC_OK;
}

// A write that accepts zero bytes before `size` is reached also gives EC_SIZE_MISMATCH, which
// keeps the loop from spinning.
ErrCd MSLF_WDStillRW::WriteAll(const void* buffer, UInt64 size) {
  UInt64 put = 0;
  while (put < size) {
    UInt64 done = 0;
    ErrCd ec = target_->Write(static_cast<const UInt8*>(buffer) + put, size - put, &done);
    if (ec == EC_OK && done == 0) ec = EC_SIZE_MISMATCH;
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    put += done;
  }
  return EC_OK;
}

// A read-only still is made writable for the edit and protected again afterwards. A failed
// unprotect is only logged, and the edit is still tried.
ErrCd MSLF_WDStillRW::ChangeRotationAngle(PubExif::RelativeAngle angle) {
  if (!WritersReady()) return EC_ARGUMENT;
  if (target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err Bad Arg!, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  Stat_t stat;
  ErrCd ec = target_->Stat(&stat);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Stat ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  bool madeWritable = false;
  if (stat.readOnly) {
    ErrCd cm = target_->Chmod(0);
    if (cm != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Chmod ec = [0x%08X]", cm);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, cm);
    } else {
      madeWritable = true;
    }
  }
  UInt8 category = 0, kind = 0;
  // The file kind comes from the path's extension, not from the file's content.
  if (!ChkFilePathExtension(target_->GetFilePath(), &category, &kind)) {
    MSL_PRINT_ERR(this, "Err m_targetVFile->GetFilePath() = [%s]", target_->GetFilePath());
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    ec = EC_ARGUMENT;
  } else if (kind == FK_MPO) {
    MSL_PRINT_ERR(this, "Err MPO is not supported!");
    MSL_DUMP(MSLA_Log::LC_UNSUPPORTED, kind);
    ec = EC_UNSUPPORTED;
  } else {
    ec = ChangeRotationAngleSub(angle, stat);
  }
  if (madeWritable) {
    ErrCd cm = target_->Chmod(1);
    if (cm != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Chmod ec = [0x%08X]", cm);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, cm);
      // An error from restoring protection is reported only when the edit itself succeeded.
      if (ec == EC_OK) ec = cm;
    }
  }
  return ec;
}

ErrCd MSLF_WDStillRW::ChangeRotationAngleSub(PubExif::RelativeAngle angle, const Stat_t& stat) {
  parsed_ = false;
  // The first image's head must be in the buffer, because it is written back over the start of the
  // file.
  ErrCd ec = ParseStillSub(true);
  if (ec != EC_OK) return ec;
  parsed_ = false;  // the buffer is about to be edited
  ec = ExifW()->ChangeRotationAngle(angle);
  if (ec != EC_OK) return ec;
  // The file is opened for update and only the first `parsedSize_` bytes are overwritten, so its
  // length does not change.
  ec = target_->Open(MSLA_Fs::OM_UPDATE);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  ec = SeekTo(0);
  if (ec == EC_OK) ec = WriteAll(work_.virtTopAddr, parsedSize_);
  // The saved change and modify times are put back, so a rotation leaves them as they were. The
  // result of SetFileTime is not checked.
  if (ec == EC_OK) target_->SetFileTime(&stat.changeTime, &stat.modifyTime, nullptr);
  return CloseIfOpen(target_, ec);
}

// `workBuffer` is the chunk MoveTail copies through, separate from `work_`, which holds the head.
// It must hold at least the reserved APP3 size. Unlike a rotation, a read-only still is refused
// rather than unprotected.
ErrCd MSLF_WDStillRW::InsertReservedAppThreeMarker(BufferArea& workBuffer) {
  if (!WritersReady()) return EC_ARGUMENT;
  if (target_ == nullptr || work_.virtTopAddr == nullptr || workBuffer.virtTopAddr == nullptr ||
      workBuffer.size < MSLD_XqrRW::GetAppThreeSizeForRsv()) {
    MSL_PRINT_ERR(this, "Err Bad Arg!, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  Stat_t stat;
  ErrCd ec = target_->Stat(&stat);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Stat ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  if (stat.readOnly) {
    MSL_PRINT_ERR(this, "Err protected!");
    MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
    return EC_FORMAT;
  }
  UInt8 category = 0, kind = 0;
  if (!ChkFilePathExtension(target_->GetFilePath(), &category, &kind)) {
    MSL_PRINT_ERR(this, "Err m_targetVFile->GetFilePath() = [%s]", target_->GetFilePath());
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  if (kind == FK_ZRF) {
    MSL_PRINT_ERR(this, "Err ZRF is not supported!");
    MSL_DUMP(MSLA_Log::LC_UNSUPPORTED, kind);
    return EC_UNSUPPORTED;
  }
  return InsertReservedAppThreeMarkerSub(workBuffer, stat);
}

// The MP entries of the first image's table that the insertion shifts (entry 1's size,
// the later entries' offsets) must all be readable and must not pass 32 bits.
ErrCd MSLF_WDStillRW::CheckMpfShift(UInt32 position, UInt32 delta) {
  const UInt8* buffer = static_cast<const UInt8*>(work_.virtTopAddr);
  UInt32 at = 0, size = 0;
  // An MPF APP2 ahead of the insertion position must have given a table.
  if (mpfRW_->GetAppMarker(buffer, position, &MSLD_Base::appTwoSegStatTbl, true, true, &at, &size) != 0) return EC_OK;
  MpEntryData first;
  if (!mpfRW_->GetEntry(1, &first)) {
    MSL_PRINT_ERR(this, "Err MP entry table unreadable, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, at);
    return EC_FORMAT;
  }
  // For example, an entry-1 size of 0xFFFFF800 plus a `delta` of 0x1000 gives 0x100000800, which
  // needs 33 bits, so the still is refused.
  if (UInt64{first.size} + delta > 0xFFFFFFFFu) {
    MSL_PRINT_ERR(this, "Err MP entry would wrap, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, first.size);
    return EC_FORMAT;
  }
  UInt32 count = 0, images = 0, representative = 0;
  mpfRW_->GetImageInfo(&count, &images, &representative, 0);
  // Entries 2 to `count` lie behind the first image, so each of their offsets grows by `delta`.
  for (UInt32 i = 2; i <= count; ++i) {
    MpEntryData e;
    if (!mpfRW_->GetEntry(i, &e) || UInt64{e.offset} + delta > 0xFFFFFFFFu) {
      MSL_PRINT_ERR(this, "Err MP entry would wrap, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, i);
      return EC_FORMAT;
    }
  }
  return EC_OK;
}

// Moves [position, fileSize) `delta` bytes towards the end, last bytes first. The first
// write appends the new last `delta` bytes at the old end, so that no kind is asked to
// seek past its end (a ByteBuffer cannot pass its limit); where the tail is shorter than
// delta, those bytes are the tail's start behind the matching part of `area`.
ErrCd MSLF_WDStillRW::MoveTail(UInt32 position, UInt32 fileSize, UInt32 delta, const UInt8* area,
                               BufferArea& chunk) {
  // `chunk` must hold at least `delta` bytes, because the first write sends `delta` bytes from it.
  // The caller's size check on `workBuffer` ensures this.
  UInt8* buf = static_cast<UInt8*>(chunk.virtTopAddr);
  const UInt64 tail = UInt64{fileSize} - position;
  // New bytes [fileSize, fileSize + delta): old byte x - delta, or the area's byte.
  const UInt64 fromOld = tail < delta ? tail : delta;  // bytes of the old tail in that range
  const UInt64 fromArea = delta - fromOld;
  // Example: file 10000, position 9000, delta 2000. The tail is 1000 bytes, so `fromOld` is 1000
  // and `fromArea` is 1000. `buf[0, 1000)` takes `area[1000, 2000)`, `buf[1000, 2000)` takes old
  // bytes `[9000, 10000)`, and the write at 10000 completes the file's new end.
  if (fromArea > 0) std::memcpy(buf, area + (delta - fromArea), static_cast<size_t>(fromArea));
  ErrCd ec = EC_OK;
  if (fromOld > 0) {
    ec = SeekTo(fileSize - fromOld);
    if (ec == EC_OK) ec = ReadAll(buf + fromArea, fromOld);
  }
  if (ec == EC_OK) ec = SeekTo(fileSize);
  if (ec == EC_OK) ec = WriteAll(buf, delta);
  if (ec != EC_OK) return ec;
  // The rest of the old tail, [position, fileSize - fromOld), chunk by chunk from the end.
  UInt64 left = tail - fromOld;
  UInt64 end = UInt64{fileSize} - fromOld;
  // Chunks go from the end backwards, so no source byte is overwritten before it is read. Example:
  // file 10000, position 2000, delta 2000, chunk 4096. Old bytes `[3904, 8000)` go to 5904, then
  // `[2000, 3904)` go to 4000.
  while (left > 0) {
    UInt64 n = left < chunk.size ? left : chunk.size;
    UInt64 from = end - n;
    ec = SeekTo(from);
    if (ec == EC_OK) ec = ReadAll(buf, n);
    if (ec == EC_OK) ec = SeekTo(from + delta);
    if (ec == EC_OK) ec = WriteAll(buf, n);
    if (ec != EC_OK) return ec;
    end = from;
    left -= n;
  }
  return EC_OK;
}

ErrCd MSLF_WDStillRW::InsertReservedAppThreeMarkerSub(BufferArea& workBuffer, const Stat_t& stat) {
  parsed_ = false;
  // The first image's head is parsed because that head is written back below.
  ErrCd ec = ParseStillSub(true);
  parsed_ = false;  // the head is edited below
  if (ec != EC_OK) return ec;
  const UInt32 status = xqr_->GetXqrAreaStatus();
  if (status == MSLD_XqrR::XQR_STATUS_EXISTING) {
    MSL_PRINT_ERR(this, "Err  APP3 already existing!");
    MSL_DUMP(MSLA_Log::LC_FORMAT, status);
    return EC_FORMAT;
  }
  // A still that already has the free area needs no change, and the call succeeds.
  if (status == MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING) return EC_OK;

  UInt8* head = static_cast<UInt8*>(work_.virtTopAddr);
  const UInt32 delta = MSLD_XqrRW::GetAppThreeSizeForRsv();
  if (parsedSize_ < 4 || head[0] != 0xFF || head[1] != 0xD8) {
    MSL_PRINT_ERR(this, "Err SOI not found, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, parsedSize_);
    return EC_FORMAT;
  }
  // Behind the APP0 to APP3 segments; with none of them, right behind SOI. A still whose
  // tables do not begin inside the parse window is refused.
  UInt32 position = 0;
  ec = xqr_->SearchInsertAppPos(head, parsedSize_, 3, &position);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err SearchInsertAppPos, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    return EC_FORMAT;
  }
  // The segment never goes ahead of the SOI marker in bytes 0 and 1.
  if (position < 2) position = 2;
  // The bytes ahead of the position are rewritten from the buffer, so they must all be in the
  // parsed head.
  if (position > parsedSize_ || position > fileSize_) {
    MSL_PRINT_ERR(this, "Err insert position, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, position);
    return EC_FORMAT;
  }
  // Refused before a byte moves: the still would reach 4 GiB, past its 32-bit offsets, as
  // the file layer refuses such a still.
  if (UInt64{fileSize_} + delta >= kMaxStillSize) {
    MSL_PRINT_ERR(this, "Err file size too large, ec = [0x%08X]", EC_FILE_SYSTEM);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, fileSize_);
    return EC_FILE_SYSTEM;
  }
  ec = CheckMpfShift(position, delta);
  if (ec != EC_OK) return ec;

  UInt8 area[4098];
  ec = MSLD_XqrRW::MakeAppThreeForRsv(area, 0);
  if (ec != EC_OK) return ec;

  // MoveTail writes past the old end of the file, so the file is opened for modify rather than
  // update.
  ec = target_->Open(MSLA_Fs::OM_MODIFY);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  // The order is: move the tail, write the new segment at the position, and only then write the
  // head. No old byte is lost before it has been copied.
  ec = MoveTail(position, fileSize_, delta, area, workBuffer);
  if (ec == EC_OK) ec = SeekTo(position);
  if (ec == EC_OK) ec = WriteAll(area, delta);
  if (ec == EC_OK) {
    // The head written next holds `[0, position)`, which includes the MPF table ahead of the
    // position. That write is what carries the shifted offsets into the file.
    mpfRW_->ShiftImageOffsetInAppTwo(delta);
    ec = SeekTo(0);
  }
  if (ec == EC_OK) ec = WriteAll(head, position);
  // The saved file times are restored only after all writes have succeeded.
  if (ec == EC_OK) target_->SetFileTime(&stat.changeTime, &stat.modifyTime, nullptr);
  return CloseIfOpen(target_, ec);
}

}  // namespace MSL
