// The resized copy of a still: a new JPEG whose main image is the still's thumbnail or
// screen-nail, headed by the still's converted Exif data, a one-entry MPF APP2 and, for
// a screen-nail copy of a sound photo, the reserved APP3 free area.
//
// Head layout (all of it built in memory, ending on a 512-byte boundary):
//   SOI | APP1 (Exif, thumbnail) | APP2 (MPF; its length counts the padding) | padding
//   | [APP3 free area, 4098 bytes]
// With a thumbnail type other than 0 there is no APP2 and the padding lies in the APP1.
#include <cstdint>
#include <cstring>

#include "stillfile/mslf_still.h"
#include "stillfile/msla_print.h"

namespace MSL {

using MSLA_Fs::VFile;
using PubStillCom::BufferArea;

namespace {
// Size of the heap buffer that serves as the resized head's main reserve; CreateJpgHead builds the
// head at its end and refuses with EC_ARGUMENT a head larger than these 128 KiB.
constexpr UInt32 kHeadBufferSize = 0x20000;   // 128 KiB
// At most this many bytes of a screen-nail are read (fewer if the work buffer is smaller) to find
// where its image data begins and what pixel size it has.
constexpr UInt32 kScreenNailReadSize = 0x11000;
// The start of the main image is looked for only within the first 1 MiB behind its offset, or less
// when the file ends sooner.
constexpr UInt32 kStartSearchLimit = 0x100000;
// Each further read of the start search begins this many bytes before the end of the previous
// read.
constexpr UInt32 kStartSearchOverlap = 4096;
// The EOI search reads just this window of 32 KiB ending at the main image's end.
constexpr UInt32 kEndSearchSize = 0x8000;
// ExifSrcData fields filled by the 0xFF memset in MakeJpgInfoFromFile read as this value and are
// then replaced by measured pixel sizes.
constexpr UInt32 kNotGiven = 0xFFFFFFFFu;
}  // namespace

// Seek errors and read errors are returned as they come; the seek is repeated on every call, so
// callers may read in any order.
ErrCd MSLF_WDStillRW::ReadExactly(VFile* file, UInt64 offset, void* buffer, UInt32 size, const char* sizeName) {
  ErrCd ec = file->Seek(MSLA_Fs::SW_SET, static_cast<Int64>(offset), nullptr);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  UInt64 got = 0;
  // Read may return fewer bytes than asked, so the loop keeps reading; a read of zero bytes (end
  // of file) stops it and the size check below reports the shortfall.
  while (got < size) {
    UInt64 done = 0;
    ec = file->Read(static_cast<UInt8*>(buffer) + got, size - got, &done);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Read, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    if (done == 0) break;
    got += done;
  }
  if (got != size) {
    MSL_PRINT_ERR(this, "Err Read Size!, %s = [%d], compSize =[%d]", sizeName, static_cast<int>(got),
                  static_cast<int>(size));
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, got);
    return EC_SIZE_MISMATCH;
  }
  return EC_OK;
}

// A single Write at the file's current position; a partial write is not retried and gives
// EC_SIZE_MISMATCH.
ErrCd MSLF_WDStillRW::AddDataToFile(VFile* file, const void* data, UInt32 size) {
  UInt64 done = 0;
  ErrCd ec = file->Write(data, size, &done);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  if (done != size) {
    MSL_PRINT_ERR(this, "Err Write Size! = [%d]", static_cast<int>(done));
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, done);
    return EC_SIZE_MISMATCH;
  }
  return EC_OK;
}

// Sizes up to 512 come from a zeroed stack array (zero writes zero bytes); larger sizes take one
// zeroed heap block of the full size, whose allocation failure gives EC_ARGUMENT.
ErrCd MSLF_WDStillRW::AddPaddingToFile(VFile* file, UInt32 size) {
  if (file == nullptr) return EC_ARGUMENT;
  UInt8 zeros[512] = {};
  // One write of `size` bytes where the zeros fit on the stack, else chunk by chunk.
  if (size <= sizeof(zeros)) return AddDataToFile(file, zeros, size);
  UInt8* block = static_cast<UInt8*>(MSLA_Sys::Malloc(size));
  if (block == nullptr) return EC_ARGUMENT;
  std::memset(block, 0, size);
  ErrCd ec = AddDataToFile(file, block, size);
  MSLA_Sys::Free(block);
  return ec;
}

// Reads go through ReadExactly at explicit offsets, while writes land at the destination's current
// position, so the destination must already be placed where the data belongs. Example: size 100000
// with chunkSize 32768 gives three full chunks and one of 1696 bytes; size 0 does no I/O.
ErrCd MSLF_WDStillRW::CopyImageFromFile(VFile* source, Int64 offset, UInt32 size, UInt8* chunk, UInt32 chunkSize,
                                        VFile* destination) {
  if (source == nullptr || destination == nullptr || chunk == nullptr || chunkSize == 0 || offset < 0) {
    return EC_ARGUMENT;
  }
  UInt64 at = static_cast<UInt64>(offset);
  while (size != 0) {
    const UInt32 n = size < chunkSize ? size : chunkSize;
    ErrCd ec = ReadExactly(source, at, chunk, n);
    if (ec == EC_OK) {
      UInt64 done = 0;
      ec = destination->Write(chunk, n, &done);
      if (ec == EC_OK && done != n) {
        MSL_PRINT_ERR(this, "Err Write Size! writeSize = [%d], compSize = [%d]", static_cast<int>(done),
                      static_cast<int>(n));
        ec = EC_SIZE_MISMATCH;
      } else if (ec != EC_OK) {
        MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", ec);
      }
      if (ec != EC_OK) MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
    if (ec != EC_OK) return ec;
    at += n;
    size -= n;
  }
  return EC_OK;
}

// Finds the file offset where the main image's entropy data begins by running ParseJpegImage over
// windows of the file behind mainOffset, and returns that offset, the image's pixel size and the
// bytes from there to the image's end.
ErrCd MSLF_WDStillRW::SearchImageStartPointInFile(BufferArea& workBuffer, VFile* file, UInt32 fileSize,
                                                  UInt32 mainOffset, UInt32 mainSize, UInt32* width, UInt32* height,
                                                  UInt32* start, UInt32* dataSize) {
  // A main offset beyond the file gives EC_FORMAT before anything is read.
  if (fileSize < mainOffset) {
    MSL_PRINT_ERR(this, "Err fileSize < mainOffset, fileSize = [0x%08X], mainOffset = [0x%08X]", fileSize,
                  mainOffset);
    MSL_DUMP(MSLA_Log::LC_FORMAT, mainOffset);
    return EC_FORMAT;
  }
  UInt8* buffer = static_cast<UInt8*>(workBuffer.virtTopAddr);
  const UInt32 left = fileSize - mainOffset;
  const UInt32 limit = left < kStartSearchLimit ? left : kStartSearchLimit;
  UInt32 passed = 0;
  bool found = false;
  while (passed < limit) {
    // Each window is the work buffer's size or what is left of the limit, whichever is smaller.
    const UInt32 want = limit - passed < workBuffer.size ? limit - passed : workBuffer.size;
    ErrCd ec = ReadExactly(file, UInt64{mainOffset} + passed, buffer, want, "readFileSize");
    if (ec != EC_OK) return ec;
    UInt8* mainData = nullptr;
    // On success mainData points into the buffer, so its distance from the buffer's top added to
    // the window's file offset gives the absolute start.
    if (ExifW()->ParseJpegImage(buffer, want, &mainData, width, height) == EC_OK) {
      *start = mainOffset + passed + static_cast<UInt32>(mainData - buffer);
      found = true;
      break;
    }
    // A window that reached the limit ends the search instead of stepping back by the overlap.
    // With a 64 KiB buffer and a 1 MiB limit, windows start at 0, 0xF000, 0x1E000 and so on; a
    // buffer of 4096 bytes or less steps by its whole size.
    if (passed + want >= limit) break;
    // A marker split between two reads is seen by the next one.
    passed += want > kStartSearchOverlap ? want - kStartSearchOverlap : want;
  }
  if (!found) {
    MSL_PRINT_ERR(this, "DQT NOT FOUND = [0x%08X]", mainOffset);
    MSL_DUMP(MSLA_Log::LC_FORMAT, mainOffset);
    return EC_FORMAT;
  }
  // With a known main size the image ends at mainOffset + mainSize; the size must leave data
  // behind the found start, else EC_FORMAT.
  const UInt64 end = mainSize != 0 ? UInt64{mainOffset} + mainSize : UInt64{fileSize} + mainOffset;
  if (end <= *start) {
    MSL_PRINT_ERR(this, "DQT NOT FOUND = [0x%08X]", *start);
    MSL_DUMP(MSLA_Log::LC_FORMAT, *start);
    return EC_FORMAT;
  }
  *dataSize = static_cast<UInt32>(end - *start);
  return EC_OK;
}

// Trims trailing bytes from dataSize: FindEOI reports in `back` how many bytes of the last 32 KiB
// follow the EOI, and those are subtracted. Example: dataSize 500000 with back 12 gives 499988.
ErrCd MSLF_WDStillRW::SearchImageEndPointInFile(BufferArea& workBuffer, VFile* file, UInt32 fileSize,
                                                UInt32 mainOffset, UInt32 mainSize, UInt32* dataSize) {
  const UInt64 end = mainSize != 0 ? UInt64{mainOffset} + mainSize : fileSize;
  // The end must be at least 0x8000 so that the whole window lies inside the file, and must not
  // pass the file size.
  if (end <= 0x7FFF || end > fileSize) {
    MSL_PRINT_ERR(this, "Err EOI Search = [0x%08X]", static_cast<UInt32>(end));
    MSL_DUMP(MSLA_Log::LC_FORMAT, end);
    return EC_FORMAT;
  }
  // A work buffer smaller than the window gives EC_ARGUMENT.
  if (workBuffer.size < kEndSearchSize) return EC_ARGUMENT;
  UInt8* buffer = static_cast<UInt8*>(workBuffer.virtTopAddr);
  ErrCd ec = ReadExactly(file, end - kEndSearchSize, buffer, kEndSearchSize);
  if (ec != EC_OK) return ec;
  UInt32 back = 0;
  if (!ExifW()->FindEOI(buffer, kEndSearchSize, kEndSearchSize, &back)) {
    MSL_PRINT_ERR(this, "EOI NOT FOUND");
    MSL_DUMP(MSLA_Log::LC_FORMAT, end);
    return EC_FORMAT;
  }
  // `back` must leave at least one byte of data, else EC_SIZE_MISMATCH.
  if (*dataSize <= back) {
    MSL_PRINT_ERR(this, "Err *p_mainDecSize <= sizeAftEOI");
    MSL_DUMP(MSLA_Log::LC_FORMAT, back);
    return EC_SIZE_MISMATCH;
  }
  *dataSize -= back;
  return EC_OK;
}

// Fills one JpgInfoArea from the parsed still: the given buffer becomes its main reserve; the main
// image, thumbnail and screen-nail areas are located; the Exif source data is merged with measured
// pixel sizes; the optional Software and MPF source areas are attached.
ErrCd MSLF_WDStillRW::MakeJpgInfoFromFile(UInt8* buffer, UInt32 length, BufferArea& workBuffer, bool searchStart,
                                          VFile* file, UInt32 fileSize,
                                          const PubStillCom::ExifSrcInfoArea* sourceAreas,
                                          PubStillCom::ExifSrcData* exifSrc, BufferArea* extraArea,
                                          PubStillCom::MpfSrcData* mpfSrc, PubStillCom::JpgInfoArea* out) {
  using A = PubStillCom::ExifSrcInfoArea;
  out->mainReserve = {buffer, length};
  // For a raw still the Zrf reader gives the main data's place and the Exif data its pixel size,
  // and the main image area stays empty; a JPEG's image start and end are searched in the file.
  const bool raw = fileKind_ == FK_ZRF;
  UInt32 mainOffset = 0, mainSize = 0;
  if (raw) {
    zrfRW_->GetMainDataInfo(&mainOffset, &mainSize);
  } else {
    mpfRW_->GetMainDataInfo(&mainOffset, &mainSize);
  }
  UInt32 width = 0, height = 0;
  if (raw) {
    ExifW()->GetMainPixelSize(&width, &height);
    out->mainImage = PubStillCom::ImageArea();
  } else {
    // A JPEG can only be described after searching for its start, so searchStart false gives
    // EC_FORMAT.
    if (!searchStart) {
      MSL_PRINT_ERR(this, "Err DQT Search = [0x%08X]", 0u);
      MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
      return EC_FORMAT;
    }
    UInt32 start = 0, dataSize = 0;
    ErrCd ec = SearchImageStartPointInFile(workBuffer, file, fileSize, mainOffset, mainSize, &width, &height, &start,
                                           &dataSize);
    // The EOI search runs only when the start search succeeded.
    if (ec == EC_OK && dataSize != 0) {
      ec = SearchImageEndPointInFile(workBuffer, file, fileSize, mainOffset, mainSize, &dataSize);
    }
    if (ec != EC_OK) return ec;
    // A null address marks the main image as lying in the file at fileOffset; CreateResizedFile
    // then copies it from the file instead of from memory.
    out->mainImage.virtTopAddr = nullptr;
    out->mainImage.fileOffset = start;
    out->mainImage.size = dataSize;
  }

  UInt8* thumbnail = nullptr;
  UInt32 thumbnailSize = 0;
  // The thumbnail area points at the Exif writer's copy of it; without a thumbnail the area is
  // left empty.
  if (ExifW()->ReadThumbnail(&thumbnail, &thumbnailSize) == EC_OK) {
    out->thumbnail = {thumbnail, thumbnailSize};
  } else {
    out->thumbnail = BufferArea();
  }

  out->screenNail = PubStillCom::ImageArea();
  UInt32 scnWidth = 0, scnHeight = 0;
  const UInt32 scnOffset = ScreenNailOffset();
  const UInt32 scnSize = ScreenNailSize();
  // A screen-nail needs both a nonzero offset and a nonzero size; one extending past the file, or
  // whose head does not parse, is only logged and the screen-nail area stays empty.
  if (scnOffset != 0 && scnSize != 0) {
    if (UInt64{scnOffset} + scnSize > fileSize) {
      MSL_PRINT_ERR(this, "Err ScreenNail Offset!");
      MSL_DUMP(MSLA_Log::LC_FORMAT, scnOffset);
    } else {
      UInt32 want = scnSize < kScreenNailReadSize ? scnSize : kScreenNailReadSize;
      if (want > workBuffer.size) want = workBuffer.size;
      UInt8* chunk = static_cast<UInt8*>(workBuffer.virtTopAddr);
      ErrCd ec = ReadExactly(file, scnOffset, chunk, want, "snReadSize");
      if (ec != EC_OK) return ec;
      UInt8* mainData = nullptr;
      ec = ExifW()->ParseJpegImage(chunk, want, &mainData, &scnWidth, &scnHeight);
      if (ec != EC_OK) {
        MSL_PRINT_ERR(this, "Err ParseJpegImage ec = [0x%08X]", ec);
        MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
      } else {
        // The bytes in front of the screen-nail's image data are skipped. Example: offset 0x40000,
        // size 0x30000 and data 0x260 bytes in give fileOffset 0x40260 and size 0x2FDA0.
        const UInt32 position = static_cast<UInt32>(mainData - chunk);
        out->screenNail.fileOffset = scnOffset + position;
        out->screenNail.size = scnSize - position;
      }
    }
  }

  if (sourceAreas != nullptr) {
    out->src = *sourceAreas;
  } else {
    out->src = PubStillCom::ExifSrcInfoArea();
  }
  const BufferArea& given = out->src.area[A::AREA_EXIF_SRC];
  // The caller's Exif source data is taken only when its area is large enough to hold a whole
  // ExifSrcData.
  if (given.virtTopAddr != nullptr && given.size >= sizeof(PubStillCom::ExifSrcData)) {
    std::memmove(exifSrc, given.virtTopAddr, sizeof(PubStillCom::ExifSrcData));
  } else {
    // The 0xFF fill makes every field not given by the caller read as kNotGiven, so that the pixel
    // sizes below are filled from the measured ones.
    std::memset(exifSrc, 0xFF, sizeof(PubStillCom::ExifSrcData));
  }
  if (exifSrc->ul_mainPixelXDimension == kNotGiven) exifSrc->ul_mainPixelXDimension = width;
  if (exifSrc->ul_mainPixelYDimension == kNotGiven) exifSrc->ul_mainPixelYDimension = height;
  if (exifSrc->ul_SNPixelXDimension == kNotGiven) exifSrc->ul_SNPixelXDimension = scnWidth;
  if (exifSrc->ul_SNPixelYDimension == kNotGiven) exifSrc->ul_SNPixelYDimension = scnHeight;
  out->src.area[A::AREA_EXIF_SRC] = {exifSrc, sizeof(PubStillCom::ExifSrcData)};
  if (extraArea != nullptr) out->src.area[A::AREA_SOFTWARE] = *extraArea;
  if (mpfSrc != nullptr) {
    // A failure to fetch the MPF source data gives EC_ARGUMENT.
    if (!mpfRW_->GetMpfSrcData(mpfSrc)) {
      MSL_PRINT_ERR(this, "Err MpfRW::GetMpfSrcData(), ec = [0x%08X]", EC_ARGUMENT);
      MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
      return EC_ARGUMENT;
    }
    out->src.area[A::AREA_MPF_SRC] = {mpfSrc, sizeof(PubStillCom::MpfSrcData)};
  }
  return EC_OK;
}

// Prepares the still information of a resized copy: it parses and opens the target (it stays open
// for the reads that follow), checks that the target image exists, describes the primary image,
// then turns the thumbnail or the screen-nail into its main image and sets the Exif writer's
// record state for the copy.
ErrCd MSLF_WDStillRW::MakeStillInfoFromFile(CreateResizedFileTargetSize target, T_LTM* dateTime,
                                            BufferArea* extraArea, BufferArea& workBuffer, UInt8* headBuffer,
                                            UInt32 headBufferSize, PubStillCom::StillInfo* still,
                                            PubStillCom::ExifSrcData* exifSrc, bool* addReservedApp3) {
  *still = PubStillCom::StillInfo();
  *addReservedApp3 = false;
  ErrCd ec = ParseStill();
  if (ec != EC_OK) return ec;
  UInt32 fileSize = 0;
  // The target is left open here; CreateResizedFile closes it on every path.
  ec = OpenForParse(target_, false, &fileSize);
  if (ec != EC_OK) return ec;

  // The value starts nonzero, so the still passes only when GetDcfStat reports 0.
  UInt8 dcf = 1;
  ExifW()->GetDcfStat(&dcf);
  if (dcf != 0) {
    MSL_PRINT_ERR(this, "Err ExifRW::GetDcfStat(), ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, dcf);
    return EC_FORMAT;
  }
  UInt8* thumbnail = nullptr;
  UInt32 thumbnailSize = 0;
  ExifW()->ReadThumbnail(&thumbnail, &thumbnailSize);
  if (target == TARGET_THUMBNAIL) {
    // A thumbnail needs more than 2 bytes because its first two bytes are dropped below.
    if (thumbnail == nullptr || thumbnailSize <= 2) {
      MSL_PRINT_ERR(this, "Err Thm not existing, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
      return EC_FORMAT;
    }
  } else if (ScreenNailOffset() == 0 || ScreenNailSize() == 0) {
    MSL_PRINT_ERR(this, "Err Scn not existing, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    return EC_FORMAT;
  }

  PubStillCom::JpgInfoArea& primary = still->primary;
  // No source areas are passed, so the caller-side Exif source data starts all unset and every
  // pixel size comes from the measured ones; no MPF source data is collected.
  ec = MakeJpgInfoFromFile(headBuffer, headBufferSize, workBuffer, true, target_, fileSize, nullptr, exifSrc,
                           extraArea, nullptr, &primary);
  if (ec != EC_OK) return ec;
  if (target == TARGET_THUMBNAIL) {
    // The new head begins with its own SOI: the thumbnail's is left out.
    primary.mainImage.virtTopAddr = primary.thumbnail.virtTopAddr != nullptr
                                        ? static_cast<UInt8*>(primary.thumbnail.virtTopAddr) + 2
                                        : nullptr;
    // Example: an 8000-byte thumbnail gives a main image of 7998 bytes starting 2 bytes into it;
    // the file offset is not used because the address is set.
    primary.mainImage.fileOffset = 0;
    primary.mainImage.size = primary.thumbnail.size > 2 ? primary.thumbnail.size - 2 : 0;
    // The new main image's pixel size becomes the thumbnail's.
    ExifW()->GetThumPixelSize(&exifSrc->ul_mainPixelXDimension, &exifSrc->ul_mainPixelYDimension);
  } else {
    if (primary.screenNail.size == 0) {
      MSL_PRINT_ERR(this, "Err Scn not existing, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
      return EC_FORMAT;
    }
    // The screen-nail's data, behind its head, becomes the main image and is copied from the file,
    // and its pixel size becomes the main one.
    primary.mainImage = primary.screenNail;
    exifSrc->ul_mainPixelXDimension = exifSrc->ul_SNPixelXDimension;
    exifSrc->ul_mainPixelYDimension = exifSrc->ul_SNPixelYDimension;
  }
  // The copy holds no screen-nail: an MP entry for one would point past its end.
  primary.screenNail = PubStillCom::ImageArea();
  exifSrc->ul_SNPixelXDimension = 0;
  exifSrc->ul_SNPixelYDimension = 0;

  PubExif::ColorType colour = PubExif::COLOR_UNDETERMINED;
  ExifW()->GetColorInfo(&colour);
  // CreateJpgHead compares this flag with the Exif colour to decide whether to reset the PIM data;
  // the reserved APP3 is asked only for a screen-nail copy of a still whose Xqr area exists.
  still->optionColour = colour == PubExif::COLOR_OPTION;
  *addReservedApp3 = target != TARGET_THUMBNAIL && xqr_->GetXqrAreaStatus() == MSLD_XqrR::XQR_STATUS_EXISTING;
  if (fileKind_ == FK_ZRF) {
    // Again with the JPEG templates, so that the head converts into a JPEG's 0th IFD.
    UInt8 status = 1;
    zrfRW_->AnaRawData(work_.virtTopAddr, parsedSize_, true, &status, true);
  }

  T_LTM date, digitised;
  // A given date replaces the recorded date; the digitised date always stays the still's own.
  if (dateTime != nullptr) {
    date = *dateTime;
  } else {
    ExifW()->GetExifDateTime(&date);
  }
  ExifW()->GetExifDateTimeDig(&digitised);
  ExifW()->SetRecTime(date, digitised);
  // The GPS record IFD and the thumbnail type are reset for the copy.
  ExifW()->InitRecGpsIfd();
  ExifW()->SetThmType(MSLD_Base::THM_JPEG);
  return EC_OK;
}

// Builds the head back-to-front from the reserve's end: the three writers' record IFDs are
// re-initialised, the segment sizes fix the total, then APP1, thumbnail, APP2, padding and APP3
// are written forward from that start.
ErrCd MSLF_WDStillRW::CreateJpgHead(PubStillCom::StillInfo* still, MSLD_Base::ThmType thmType, bool resetPim,
                                    bool convertExif, bool exifOption, bool keepMakerNote, bool markScreenNail,
                                    MSLD_ExifRW::AddScnInfo* scnInfo, bool addReservedApp3, bool rewriteThumbnailTop,
                                    UInt32 thumbnailTopSize, UInt8** head, UInt32* headSize) {
  if (still == nullptr || head == nullptr || headSize == nullptr || ExifW() == nullptr || mpfRW_ == nullptr || zrfRW_ == nullptr ||
      still->primary.mainReserve.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err Bad Arg!, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  *head = nullptr;
  *headSize = 0;
  PubStillCom::JpgInfoArea& primary = still->primary;
  if (convertExif) {
    PubExif::ColorType colour = PubExif::COLOR_UNDETERMINED;
    ExifW()->GetColorInfo(&colour);
    if ((colour == PubExif::COLOR_OPTION) != still->optionColour) ExifW()->InitRecPimData();
    if (!keepMakerNote) ExifW()->InitRecMakerNote();
    ExifW()->ConvertAppOneIfd();
  }
  if (resetPim) ExifW()->InitRecPimData();
  ExifW()->InitRecIfds(convertExif);
  mpfRW_->InitRecMpfIfds();
  zrfRW_->InitRecZrfIfds();
  // The Init calls above replace the writers' record state, so the still is marked as unparsed.
  parsed_ = false;

  // Thumbnail type 2 keeps the thumbnail but writes no APP2; only THM_JPEG writes both.
  const bool withThumbnail = thmType == MSLD_Base::THM_JPEG || static_cast<UInt32>(thmType) == 2;
  const bool withMpf = thmType == MSLD_Base::THM_JPEG;
  // The screen-nail mark is enabled only with an MPF head, a screen-nail, no Exif conversion and a
  // scnInfo to hold it.
  if (markScreenNail && withMpf && primary.screenNail.size != 0 && !convertExif && scnInfo != nullptr) {
    scnInfo->enable = true;
  }
  const UInt32 thumbnailSize = withThumbnail && primary.thumbnail.virtTopAddr != nullptr ? primary.thumbnail.size : 0;

  ExifW()->SetColorType(still->optionColour ? PubExif::COLOR_OPTION : PubExif::COLOR_STANDARD);
  BufferArea mainArea{primary.mainImage.virtTopAddr, primary.mainImage.size};
  ExifW()->SetExifData(&primary.src, &mainArea, nullptr, false, convertExif, scnInfo, exifOption);
  mpfRW_->SetMpIndexData(still, MSLD_MpfBase::MPTYPE_PRIMARY);
  mpfRW_->SetMpIndividualData(&primary);
  mpfRW_->SetMpIndexValid(true);

  const UInt32 app1Size = ExifW()->GetAppOneSize(thumbnailSize, false, convertExif, exifOption);
  const UInt32 app2Size = withMpf ? mpfRW_->GetAppTwoSize() : 0;
  const UInt32 app3Size = addReservedApp3 ? MSLD_XqrRW::GetAppThreeSizeForRsv() : 0;
  const UInt64 total = UInt64{app1Size} + thumbnailSize + app2Size + app3Size;
  // Padding makes the head a multiple of 512 bytes. Example: a total of 4660 bytes leaves 52 over
  // 4608, so the padding is 460 and the head is 5120 bytes; a total already on a boundary gets no
  // padding.
  const UInt32 padding = static_cast<UInt32>((512 - total % 512) % 512);
  const UInt64 size = total + padding;
  // A head larger than the reserve gives EC_ARGUMENT before any byte of the reserve is written.
  if (size > primary.mainReserve.size) {
    MSL_PRINT_ERR(this, "Err *p_headSize > mainRsv.size, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, size);
    return EC_ARGUMENT;
  }
  UInt8* reserveEnd = static_cast<UInt8*>(primary.mainReserve.virtTopAddr) + primary.mainReserve.size;
  UInt8* dest = reserveEnd - size;
  // Without an APP2 the padding is counted in the APP1's length; with one it goes to MakeAppTwo
  // instead. It is below 512, so it fits the UInt16.
  const UInt16 app1Padding = withMpf ? 0 : static_cast<UInt16>(padding);
  ErrCd ec = ExifW()->MakeAppOne(dest, thumbnailSize, app1Padding, true, scnInfo);
  if (ec != EC_OK) return ec;
  UInt8* at = dest + app1Size;
  if (thumbnailSize != 0) {
    const UInt8* thumbnail = static_cast<const UInt8*>(primary.thumbnail.virtTopAddr);
    UInt32 top = 0;
    // MakeThumbnailAreaTop writes the thumbnail's first bytes itself; their count must equal
    // thumbnailTopSize and not exceed the thumbnail, else EC_SIZE_MISMATCH, and only the rest is
    // copied.
    if (rewriteThumbnailTop) {
      top = ExifW()->MakeThumbnailAreaTop(at);
      if (top != thumbnailTopSize || top > thumbnailSize) {
        MSL_PRINT_ERR(this, "Err Thm top modify failed. tmpThmAddSize = [%d]", static_cast<int>(top));
        MSL_DUMP(MSLA_Log::LC_FORMAT, top);
        return EC_SIZE_MISMATCH;
      }
    }
    std::memmove(at + top, thumbnail + top, thumbnailSize - top);
    at += thumbnailSize;
  }
  if (withMpf) {
    // The primary entry's size covers the head and the main image, clamped to 32 bits. Example: a
    // 5120-byte head and 1000000 bytes of data give 1005120.
    const UInt64 entrySize = UInt64{primary.mainImage.size} + size;
    mpfRW_->SetMpIndexOffset(at, 0, nullptr, entrySize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(entrySize));
    if (primary.screenNail.size != 0) {
      // Where the screen-nail will lie in the new file, counted from this APP2's TIFF
      // header: behind the head and the main image, with the source's gap between them.
      const UInt64 mainEnd = UInt64{primary.mainImage.fileOffset} + primary.mainImage.size;
      const UInt64 gap = primary.screenNail.fileOffset > mainEnd ? primary.screenNail.fileOffset - mainEnd : 0;
      // From `at` to the reserve's end lie the APP2, the padding and the APP3. Example: 0x220
      // bytes of them, 0x10000 bytes of main image and no gap put the screen-nail 0x10220 bytes
      // behind `at`.
      const UInt64 fromApp2 = UInt64{static_cast<UInt32>(reserveEnd - at)} + primary.mainImage.size + gap;
      // SetMpIndexOffset takes the offset as a distance between two addresses; the image
      // lies beyond the reserve, so its address is formed as an integer.
      const UInt64 clamped = fromApp2 > 0xFFFFFFFFu ? 0xFFFFFFFFu : fromApp2;
      const UInt8* image = reinterpret_cast<const UInt8*>(reinterpret_cast<uintptr_t>(at) + clamped);
      mpfRW_->SetMpIndexOffset(at, 1, image, primary.screenNail.size);
    }
    // The APP2's length includes the padding that follows it.
    ec = mpfRW_->MakeAppTwo(at, padding);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err ModifyExifInfo MakeAppTwo ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
      return ec;
    }
    at += app2Size;
  }
  // The padding lies directly behind the last segment and in front of the APP3 area.
  std::memset(at, 0, padding);
  if (app3Size != 0) {
    // The APP3 area fills the reserve's last bytes, so in the new file it lies right in front of
    // the main image data.
    ec = MSLD_XqrRW::MakeAppThreeForRsv(reserveEnd - app3Size, 0);
    if (ec != EC_OK) return ec;
  }
  *head = dest;
  *headSize = static_cast<UInt32>(size);
  return EC_OK;
}

// The head is built in memory before the destination is created, so a still refused by the checks
// or by the head build leaves no destination file.
ErrCd MSLF_WDStillRW::CreateResizedFile(CreateResizedFileTargetSize target, VFile* destination, T_LTM* dateTime,
                                        BufferArea* extraArea, BufferArea& workBuffer) {
  if (!WritersReady()) return EC_ARGUMENT;
  if (destination == nullptr || target_ == nullptr || work_.virtTopAddr == nullptr ||
      workBuffer.virtTopAddr == nullptr || workBuffer.size == 0) {
    MSL_PRINT_ERR(this, "Err Bad Arg!, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  UInt8 category = 0, kind = 0;
  // The file kind comes from the target's path extension; an unrecognised path gives EC_ARGUMENT.
  if (!ChkFilePathExtension(target_->GetFilePath(), &category, &kind)) {
    MSL_PRINT_ERR(this, "Err m_targetVFile->GetFilePath() = [%s]", target_->GetFilePath());
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  if (kind == FK_MPO) {
    MSL_PRINT_ERR(this, "Err MPO is not supported!");
    MSL_DUMP(MSLA_Log::LC_UNSUPPORTED, kind);
    return EC_UNSUPPORTED;
  }
  // The head buffer is freed at the end of every path past this point; its allocation failure
  // gives EC_ARGUMENT.
  UInt8* headBuffer = static_cast<UInt8*>(MSLA_Sys::Malloc(kHeadBufferSize));
  if (headBuffer == nullptr) return EC_ARGUMENT;
  PubStillCom::StillInfo still;
  PubStillCom::ExifSrcData exifSrc;
  bool addReservedApp3 = false;
  ErrCd ec = MakeStillInfoFromFile(target, dateTime, extraArea, workBuffer, headBuffer, kHeadBufferSize, &still,
                                   &exifSrc, &addReservedApp3);
  UInt8* head = nullptr;
  UInt32 headSize = 0;
  if (ec == EC_OK) {
    MSLD_ExifRW::AddScnInfo scnInfo;
    // The call passes THM_JPEG, PIM reset for raw stills only, Exif conversion with the maker note
    // kept, no Exif option, no screen-nail mark and no rewritten thumbnail top.
    ec = CreateJpgHead(&still, MSLD_Base::THM_JPEG, fileKind_ == FK_ZRF, true, false, true, false, &scnInfo, addReservedApp3,
                       false, 0, &head, &headSize);
  }
  if (ec == EC_OK) {
    MSL_PRINT_DBG(this, "WriteHead");
    ec = destination->Open(MSLA_Fs::OM_CREATE_NEW);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    } else {
      ec = AddDataToFile(destination, head, headSize);
    }
  }
  if (ec == EC_OK) {
    MSL_PRINT_DBG(this, "CopyMain");
    const PubStillCom::ImageArea& main = still.primary.mainImage;
    // A thumbnail copy's main image is in memory and written at once; a screen-nail copy is
    // streamed from the target through the work buffer.
    if (main.virtTopAddr != nullptr) {
      ec = AddDataToFile(destination, main.virtTopAddr, main.size);
    } else {
      ec = CopyImageFromFile(target_, main.fileOffset, main.size, static_cast<UInt8*>(workBuffer.virtTopAddr),
                             workBuffer.size, destination);
    }
  }
  // The target is closed on every path; a close error of the destination is reported only when no
  // earlier error occurred. A destination that failed while being written keeps what was written.
  ec = CloseIfOpen(target_, ec);
  if (destination->IsOpened()) {
    ErrCd closed = destination->Close();
    if (closed != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Close, ec = [0x%08X]", closed);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, closed);
      if (ec == EC_OK) ec = closed;
    }
  }
  MSLA_Sys::Free(headBuffer);
  return ec;
}

}  // namespace MSL
