/*
 * Reads and edits sound recordings stored in a still's APP3 XQR segment. MSLF_WDSoundR parses the
 * first part of the target into the work buffer once and hands the bytes to reader_. parsed_
 * caches that parse until an edit or a new target clears it, and each query then asks reader_
 * about entry n, counted from 1. MSLF_WDSoundRW makes writer_ and reader_ the same object. Each
 * edit first writes the sound blocks into the file, then writes a rebuilt copy of the segment over
 * the old one and restores the file times. Because segment offsets index the work buffer, the
 * buffer has to keep the parsed bytes until the segment is copied out.
 */
#include "stillfile/mslf_sound.h"

#include <cstring>
#include <new>

#include "platform/alloc.h"
#include "stillfile/msla_print.h"

namespace MSL {

using MSLA_Fs::Stat_t;
using MSLA_Fs::VFile;
using PubStillCom::BufferArea;

namespace {

// An owned byte array that frees itself.
class Bytes {
 public:
  // A zero size allocates nothing and leaves get() null, which callers treat like a failed
  // allocation.
  explicit Bytes(UInt64 size) : data_(size == 0 ? nullptr : static_cast<UInt8*>(platform::Malloc(size))) {}
  ~Bytes() { platform::Free(data_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  UInt8* get() { return data_; }

 private:
  UInt8* data_;
};

}  // namespace

// ---------------------------------------------------------------- MSLF_WDSoundR

MSLF_WDSoundR::MSLF_WDSoundR() { MSL_PRINT_CTOR(this, "MSL::MSLF_WDSoundR::MSLF_WDSoundR()"); }

// In MSLF_WDSoundRW reader_ and writer_ point to one object, so this single delete frees both.
MSLF_WDSoundR::~MSLF_WDSoundR() { delete reader_; }

// Runs from each SetConfig: the old reader is discarded and parsed_ cleared, so the next query
// parses the new target. With nothrow the reader may be null, which ParseXqr reports as
// EC_ARGUMENT.
void MSLF_WDSoundR::SetConfigSub() {
  delete reader_;
  reader_ = new (std::nothrow) MSLD_XqrR();
  parsed_ = false;
}

// Closes only a file that is still open. The earlier result wins, and a Close error surfaces only
// when everything before it succeeded.
ErrCd MSLF_WDSoundR::CloseIfOpen(VFile* file, ErrCd result) {
  if (file != nullptr && file->IsOpened()) {
    ErrCd ec = CloseForParse(file);
    if (result == EC_OK) result = ec;
  }
  return result;
}

ErrCd MSLF_WDSoundR::ReadFully(VFile* file, void* buffer, UInt64 size) {
  UInt64 got = 0;
  while (got < size) {
    UInt64 done = 0;
    ErrCd ec = file->Read(static_cast<UInt8*>(buffer) + got, size - got, &done);
    if (ec != EC_OK) return ec;
    // The file ended first: a short read ends the edit with an error instead of looping.
    if (done == 0) return EC_SIZE_MISMATCH;
    got += done;
  }
  return EC_OK;
}

// Loops until every byte is written, since one Write may take fewer bytes than asked.
ErrCd MSLF_WDSoundR::WriteFully(VFile* file, const void* buffer, UInt64 size) {
  UInt64 put = 0;
  while (put < size) {
    UInt64 done = 0;
    ErrCd ec = file->Write(static_cast<const UInt8*>(buffer) + put, size - put, &done);
    if (ec != EC_OK) return ec;
    // A Write that makes no progress would otherwise loop forever.
    if (done == 0) return EC_SIZE_MISMATCH;
    put += done;
  }
  return EC_OK;
}

// Copies from the current positions of both files, so the caller seeks each first. chunk is taken
// by value and only its memory is used as the transfer buffer.
ErrCd MSLF_WDSoundR::CopyBytes(VFile* from, VFile* to, UInt64 size, BufferArea chunk) {
  if (chunk.virtTopAddr == nullptr || chunk.size == 0) return EC_ARGUMENT;
  UInt64 left = size;
  while (left > 0) {
    // Pieces of at most chunk.size: 0x30000 bytes through a 0x20000 chunk go as 0x20000 then
    // 0x10000.
    UInt64 n = left < chunk.size ? left : chunk.size;
    ErrCd ec = ReadFully(from, chunk.virtTopAddr, n);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Read, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    ec = WriteFully(to, chunk.virtTopAddr, n);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    left -= n;
  }
  return EC_OK;
}

// Fills buffer from file offset 0, so buffer byte i mirrors file byte i. This is why later code
// reaches the segment at work_ plus GetAppThreeStOffset().
ErrCd MSLF_WDSoundR::SubParseXqr(void* buffer, UInt32 size, VFile* file) {
  ErrCd ec = file->Seek(MSLA_Fs::SW_SET, 0, nullptr);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    return ec;
  }
  UInt64 got = 0;
  while (got < size) {
    UInt64 done = 0;
    ec = file->Read(static_cast<UInt8*>(buffer) + got, size - got, &done);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Read, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    // Unlike ReadFully, reaching the end of the file is normal here: a file shorter than the
    // window is parsed with the bytes that exist.
    if (done == 0) break;
    got += done;
  }
  ec = reader_->AnaXqrData(buffer, static_cast<UInt32>(got), true);
  if (ec != EC_OK) {
    MSL_PRINT_ERR(this, "Err AnaXqrData(), ec = [0x%08X]", ec);
    MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
  }
  return ec;
}

// Parses once; until parsed_ is cleared, later calls return EC_OK without touching the file.
ErrCd MSLF_WDSoundR::ParseXqr() {
  if (parsed_) return EC_OK;
  if (target_ == nullptr || work_.virtTopAddr == nullptr || reader_ == nullptr) return EC_ARGUMENT;
  UInt8 kind = 0;
  UInt32 parseSize = 0;
  bool smallRaw = false;
  // Extension-only naming, a small RAW buffer allowed and a full-size window. A file without a
  // usable extension gets EC_OK with parseSize 0.
  ErrCd ec = PrepareForParse(target_, work_.size, true, true, false, &kind, &parseSize, &smallRaw);
  if (ec != EC_OK) return ec;
  ec = OpenForParse(target_, false, &fileSize_);
  if (ec == EC_OK && kind == FK_ZRF) {
    MSL_PRINT_ERR(this, "Err ZRF is not supported!");
    MSL_DUMP(MSLA_Log::LC_UNSUPPORTED, kind);
    ec = EC_UNSUPPORTED;
  }
  if (ec == EC_OK) {
    // Reads no more than the file holds: parseSize 0x80000 with a 0x30000-byte file reads 0x30000.
    UInt32 window = parseSize < fileSize_ ? parseSize : fileSize_;
    ec = SubParseXqr(work_.virtTopAddr, window, target_);
    if (ec == EC_OK) parsed_ = true;
  }
  ec = CloseIfOpen(target_, ec);
  // A failed Close also discards the parse, so the next call retries from the file.
  if (ec != EC_OK) parsed_ = false;
  return ec;
}

// True only when the parse succeeds and a sound area exists. count is then the entry count, and 0
// in every other case.
bool MSLF_WDSoundR::IsXqrFile(UInt32* count) {
  UInt32 n = 0;
  bool result = false;
  if (ParseXqr() == EC_OK && reader_->GetXqrAreaStatus() == MSLD_XqrR::XQR_STATUS_EXISTING) {
    reader_->GetXqrInfo(&n, nullptr, 0);
    result = true;
  }
  if (count != nullptr) *count = n;
  MSL_PRINT_DBG(this, "*p_numOfSoundData = [%d]", static_cast<int>(n));
  MSL_PRINT_DBG(this, "%s OUT, b_ret = [%d]", "bool MSL::MSLF_WDSoundR::IsXqrFile(UInt32*)", result ? 1 : 0);
  return result;
}

ErrCd MSLF_WDSoundR::GetXqrVersion(UInt16* version) {
  if (version == nullptr) return EC_ARGUMENT;
  ErrCd ec = ParseXqr();
  if (ec != EC_OK) return ec;
  return reader_->GetXqrVersion(version);
}

// Shared gate for the per-entry queries. n counts from 1, output only has to be non-null, and the
// segment must exist in a version the reader handles.
ErrCd MSLF_WDSoundR::CheckQuery(UInt32 n, const void* output) {
  if (n == 0 || output == nullptr || target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, n);
    return EC_ARGUMENT;
  }
  ErrCd ec = ParseXqr();
  if (ec != EC_OK) return ec;
  if (reader_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_EXISTING || !reader_->IsHandleableVersion()) {
    MSL_PRINT_ERR(this, "version error!");
    MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
    return EC_FORMAT;
  }
  return EC_OK;
}

ErrCd MSLF_WDSoundR::GetSoundMeta(UInt32 n, PubStillCom::SoundMetaArea* meta) {
  ErrCd ec = CheckQuery(n, meta);
  if (ec != EC_OK) return ec;
  if (meta->sPTagSrcInfoArea.virtTopAddr == nullptr ||
      meta->sPTagSrcInfoArea.size < sizeof(PubStillCom::SPTagSrcInfo)) {
    MSL_PRINT_ERR(this,
                  "Err spTagSrcInfoArea.size < sizeof(SPTagSrcInfo), ec = [0x%08X], "
                  "p_soundMetaArea->sPTagSrcInfoArea.size = [%d]",
                  EC_ARGUMENT, static_cast<int>(meta->sPTagSrcInfoArea.size));
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, meta->sPTagSrcInfoArea.size);
    return EC_ARGUMENT;
  }
  return reader_->GetSoundMeta(n, meta);
}

ErrCd MSLF_WDSoundR::GetSoundOffset(UInt32 n, UInt32* offset, UInt32* size) {
  ErrCd ec = CheckQuery(n, offset);
  if (ec != EC_OK) return ec;
  if (size == nullptr) return EC_ARGUMENT;
  return reader_->GetImageOffset(n, offset, size);
}

ErrCd MSLF_WDSoundR::GetSoundDataSize(UInt32 n, UInt32* size) {
  UInt32 offset = 0;
  // A null size reaches CheckQuery with a null output, so this path always returns EC_ARGUMENT.
  if (size == nullptr) return CheckQuery(n, nullptr);
  return GetSoundOffset(n, &offset, size);
}

ErrCd MSLF_WDSoundR::GetSoundHeaderFooterSizeFromSpEntry(UInt32 n, UInt32* header, UInt32* footer) {
  ErrCd ec = CheckQuery(n, header);
  if (ec != EC_OK) return ec;
  return reader_->GetSoundHeaderFooterSizeFromSpEntry(n, header, footer);
}

// whole must hold the entry's entire block. div receives what GetSoundDataBody finds in that
// block.
ErrCd MSLF_WDSoundR::ReadSoundData(UInt32 n, PubStillCom::SoundDataAreaWhole* whole,
                                   PubStillCom::SoundDataAreaDiv* div) {
  ErrCd ec = CheckQuery(n, whole);
  if (ec != EC_OK) return ec;
  if (div == nullptr || whole->virtTopAddr == nullptr || whole->size == 0) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  UInt32 offset = 0, size = 0;
  ec = reader_->GetImageOffset(n, &offset, &size);
  if (ec != EC_OK) return ec;
  if (size == 0) {
    MSL_PRINT_ERR(this, "Err xqrR::GetImageOffset(), size = [%d]", 0);
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    return EC_FORMAT;
  }
  if (whole->size < size) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, whole->size);
    return EC_ARGUMENT;
  }
  UInt32 fileSize = 0;
  ec = OpenForParse(target_, false, &fileSize);
  // The sum is done in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010, which exceeds
  // fileSize, instead of wrapping to 0x10 and passing.
  if (ec == EC_OK && UInt64{offset} + size > fileSize) {
    MSL_PRINT_ERR(this, "Err offset + size > fileSize, offset = [%d], size = [%d]", static_cast<int>(offset),
                  static_cast<int>(size));
    MSL_DUMP(MSLA_Log::LC_FORMAT, size);
    ec = EC_FORMAT;
  }
  if (ec == EC_OK) ec = target_->Seek(MSLA_Fs::SW_SET, offset, nullptr);
  // Only the entry's own bytes are read: the block may end the file.
  if (ec == EC_OK) {
    ec = ReadFully(target_, whole->virtTopAddr, size);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Read, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) {
    // The body parser sees only the bytes just read, not the rest of the caller's buffer.
    PubStillCom::SoundDataAreaWhole block{whole->virtTopAddr, size};
    if (reader_->GetSoundDataBody(n, &block, div) != EC_OK) {
      MSL_PRINT_ERR(this, "Err xqrR::GetSoundDataBody, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
      ec = EC_FORMAT;
    }
  }
  return CloseIfOpen(target_, ec);
}

// Copies the segment from the parsed bytes in the work buffer, not from the file.
ErrCd MSLF_WDSoundR::GetAppThreeData(BufferArea* area) {
  if (area == nullptr || area->virtTopAddr == nullptr) return EC_ARGUMENT;
  ErrCd ec = ParseXqr();
  if (ec != EC_OK) return ec;
  UInt32 size = reader_->GetAppThreeSize();
  if (area->size < size) {
    MSL_PRINT_ERR(this, "Err appThreeArea, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, area->size);
    return EC_ARGUMENT;
  }
  if (size > 0) {
    std::memcpy(area->virtTopAddr, static_cast<UInt8*>(work_.virtTopAddr) + reader_->GetAppThreeStOffset(), size);
  }
  // On success area->size is the segment size, 0 when there is none.
  area->size = size;
  return EC_OK;
}

// ---------------------------------------------------------------- MSLF_WDSoundRW

MSLF_WDSoundRW::MSLF_WDSoundRW() { MSL_PRINT_CTOR(this, "MSL::MSLF_WDSoundRW::MSLF_WDSoundRW()"); }
MSLF_WDSoundRW::~MSLF_WDSoundRW() = default;  // the base deletes reader_, which is writer_

// Deleting reader_ frees the previous writer too, since they share one object. The new object
// serves both roles, and parsed_ is cleared so the new target is parsed again.
void MSLF_WDSoundRW::SetConfigSub() {
  delete reader_;
  writer_ = new (std::nothrow) MSLD_XqrRW();
  reader_ = writer_;
  parsed_ = false;
}

// Returns the larger part of the work buffer that lies outside [offset, offset + size), so a copy
// through it never overwrites the segment held there.
BufferArea MSLF_WDSoundRW::FreeWorkArea(UInt32 offset, UInt32 size) const {
  UInt8* base = static_cast<UInt8*>(work_.virtTopAddr);
  UInt64 end = UInt64{offset} + size;
  if (end > work_.size) end = work_.size;
  if (offset > work_.size) offset = work_.size;
  UInt32 before = offset;
  UInt32 after = static_cast<UInt32>(work_.size - end);
  BufferArea area;
  // Example: a 0x80000-byte buffer with the segment at 0x1000 of size 0x2000 leaves 0x1000 before
  // and 0x7D000 after, so the part from base + 0x3000 is returned.
  if (before >= after) {
    area.virtTopAddr = base;
    area.size = before;
  } else {
    area.virtTopAddr = base + end;
    area.size = after;
  }
  return area;
}

// withStat adds the read-only check and fills stat. The extension and ZRF checks always run on
// file.
ErrCd MSLF_WDSoundRW::CheckWriteTarget(VFile* file, bool withStat, Stat_t* stat) {
  if (withStat) {
    ErrCd ec = file->Stat(stat);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Stat ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      return ec;
    }
    if (stat->readOnly) {
      MSL_PRINT_ERR(this, "Err protected!");
      MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
      return EC_FORMAT;
    }
  }
  UInt8 category = 0, kind = 0;
  if (!ChkFilePathExtension(file->GetFilePath(), &category, &kind)) {
    MSL_PRINT_ERR(this, "Err m_targetVFile->GetFilePath() = [%s]", target_->GetFilePath());
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  if (kind == FK_ZRF) {
    MSL_DUMP(MSLA_Log::LC_UNSUPPORTED, kind);
    MSL_PRINT_ERR(this, "Err ZRF is not supported!");
    return EC_UNSUPPORTED;
  }
  return EC_OK;
}

ErrCd MSLF_WDSoundRW::AddSoundDataToStillFile(PubStillCom::SoundMetaArea& meta, VFile* sound) {
  if (meta.sPTagSrcInfoArea.virtTopAddr == nullptr || meta.sPTagSrcInfoArea.size < sizeof(PubStillCom::SPTagSrcInfo) ||
      sound == nullptr || target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  Stat_t stat;
  // The target's times are captured before the edit so the Sub can restore them afterwards.
  ErrCd ec = CheckWriteTarget(target_, true, &stat);
  if (ec != EC_OK) return ec;
  return AddSoundDataToStillFileSub(meta, sound, stat, 0);
}

// position 0 means append at the current end of the target, the only value the callers in this
// file pass.
ErrCd MSLF_WDSoundRW::AddSoundDataToStillFileSub(PubStillCom::SoundMetaArea& meta, VFile* sound, const Stat_t& stat,
                                                 UInt32 position) {
  ErrCd ec = ParseXqr();
  if (ec != EC_OK) return ec;
  UInt32 status = writer_->GetXqrAreaStatus();
  if (status == MSLD_XqrR::XQR_STATUS_EXISTING) {
    // The still already carries sound: nothing is written and the result is 0. Callers
    // that must not report a dropped recording as saved (the XqrEditor native) check
    // IsXqrFile first.
    parsed_ = false;
    return EC_OK;
  }
  if (status != MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING) {
    MSL_PRINT_ERR(this, "Err APP3 is not valid!, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, status);
    parsed_ = false;
    return EC_FORMAT;
  }
  const UInt32 app3Offset = writer_->GetAppThreeStOffset();
  const UInt32 app3Size = writer_->GetAppThreeSize();
  // The segment is rebuilt in place inside the work buffer, so the copy below must avoid this
  // region.
  UInt8* segment = static_cast<UInt8*>(work_.virtTopAddr) + app3Offset;

  UInt32 fileSize = 0;
  ec = OpenForParse(target_, true, &fileSize);
  if (position == 0) position = fileSize;
  Stat_t soundStat;
  if (ec == EC_OK) {
    ec = sound->Stat(&soundStat);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Stat ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    } else if (UInt64{position} + soundStat.size + MSLD_XqrRW::kHeaderSize + MSLD_XqrRW::kFooterSize >
               kMaxStillSize) {
      // The block's offset and size must fit the segment's 32-bit fields.
      MSL_PRINT_ERR(this, "Err sound too large, size = [0x%08X]", static_cast<UInt32>(soundStat.size));
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, EC_FILE_SYSTEM);
      ec = EC_FILE_SYSTEM;
    }
  }
  UInt32 soundSize = static_cast<UInt32>(soundStat.size);
  if (ec == EC_OK) {
    writer_->SetSpIndexData(meta);
    writer_->SetSpIndexValid(true);
    UInt32 header = 0, footer = 0;
    // blockSize covers header, sound and footer; header and footer receive their parts.
    UInt32 blockSize = MSLD_XqrRW::CalcSoundDataSizeForRec(soundSize, &header, &footer);
    ec = writer_->SetSpIndexOffset(app3Offset, 0, position, blockSize);
    writer_->SetSpIndividualData(meta);
    if (ec == EC_OK) ec = writer_->MakeAppThreeForOW(segment, 0);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err MakeAppThreeForOW(), ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FORMAT, ec);
    }
  }
  // The sound block first, behind the JPEG; the copy runs through the part of the
  // work buffer that does not hold the rebuilt segment.
  if (ec == EC_OK) {
    // The block is written before the segment. If any block write fails, the segment write is
    // skipped and the still keeps its free area rather than pointing at a partial block.
    ec = target_->Seek(MSLA_Fs::SW_SET, position, nullptr);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) {
    UInt8 header[MSLD_XqrRW::kHeaderSize];
    MSLD_XqrRW::CreateSoundDataHeader(header);
    ec = WriteFully(target_, header, sizeof(header));
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) {
    ec = sound->Open(MSLA_Fs::OM_READ_ONLY);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) ec = CopyBytes(sound, target_, soundSize, FreeWorkArea(app3Offset, app3Size));
  if (ec == EC_OK) {
    UInt8 footer[MSLD_XqrRW::kFooterSize];
    MSLD_XqrRW::CreateSoundDataFooter(footer, soundSize);
    ec = WriteFully(target_, footer, sizeof(footer));
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  // Then the segment that points at it.
  if (ec == EC_OK) {
    ec = target_->Seek(MSLA_Fs::SW_SET, app3Offset, nullptr);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) {
    ec = WriteFully(target_, segment, app3Size);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  // Puts back the change and modify times captured before the edit.
  if (ec == EC_OK) target_->SetFileTime(&stat.changeTime, &stat.modifyTime, nullptr);
  ec = CloseIfOpen(target_, ec);
  ec = CloseIfOpen(sound, ec);
  // The file has changed, so the cached parse is dropped.
  parsed_ = false;
  MSL_PRINT_DBG(this, "%s Out", "ErrCd MSL::MSLF_WDSoundRW::AddSoundDataToStillFileSub()");
  return ec;
}

// Copies every sound block of target_ into destination and writes a rebuilt XQR segment over
// destination's free area. The destination must not be read-only, and its times are captured for
// restoring.
ErrCd MSLF_WDSoundRW::SucceedSoundDataToAnotherFile(VFile* destination) {
  if (destination == nullptr || target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  Stat_t stat;
  ErrCd ec = CheckWriteTarget(destination, true, &stat);
  if (ec != EC_OK) return ec;
  return SucceedSoundDataToAnotherFileSub(destination, stat);
}

ErrCd MSLF_WDSoundRW::SucceedSoundDataToAnotherFileSub(VFile* destination, const Stat_t& destinationStat) {
  VFile* source = target_;
  // Binding destination rebuilds writer_ and parses destination into the work buffer; re-binding
  // source below parses the source again. After that parse fileSize_ holds the source's size,
  // which the bounds check on each block relies on.
  SetConfig(destination);
  ErrCd ec = ParseXqr();
  UInt32 dstApp3Offset = 0, dstApp3Size = 0;
  if (ec == EC_OK) {
    if (writer_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING) {
      MSL_PRINT_ERR(this, "Err : the dstFile does not have APP3 free area!, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, writer_->GetXqrAreaStatus());
      ec = EC_FORMAT;
    } else if (destinationStat.size >= kMaxStillSize) {
      ec = EC_FILE_SYSTEM;
    }
    dstApp3Offset = writer_->GetAppThreeStOffset();
    dstApp3Size = writer_->GetAppThreeSize();
  }
  SetConfig(source);
  if (ec != EC_OK) return ec;
  const UInt64 dstEnd = destinationStat.size;

  ec = ParseXqr();
  if (ec != EC_OK) return ec;
  if (writer_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_EXISTING || !writer_->IsHandleableVersion()) {
    if (writer_->GetXqrAreaStatus() == MSLD_XqrR::XQR_STATUS_EXISTING) {
      MSL_PRINT_ERR(this, "version error!");
    } else {
      MSL_PRINT_ERR(this, "Err : the srcFile does not have APP3 XQR area!, ec = [0x%08X]", EC_FORMAT);
    }
    MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
    parsed_ = false;
    return EC_FORMAT;
  }
  const UInt32 srcApp3Offset = writer_->GetAppThreeStOffset();
  const UInt32 srcApp3Size = writer_->GetAppThreeSize();
  // The source segment is written over the destination's segment, so it must fit inside it.
  if (srcApp3Size > dstApp3Size) {
    MSL_PRINT_ERR(this, "Err : dstAppThreeSize < srcAppThreeSize, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, srcApp3Size);
    parsed_ = false;
    return EC_FORMAT;
  }
  UInt32 count = 0;
  writer_->GetXqrInfo(&count, nullptr, 0);
  UInt32* offsets = platform::NewArray<UInt32>(count);
  UInt32* sizes = platform::NewArray<UInt32>(count);
  UInt32* places = platform::NewArray<UInt32>(count);
  Bytes copy(srcApp3Size);
  if (offsets == nullptr || sizes == nullptr || places == nullptr || copy.get() == nullptr) ec = EC_ARGUMENT;
  // Blocks are laid end to end from the destination's end. Places are stored relative to
  // dstApp3Offset: with end 0x50000, offset 0x14 and sizes 0x1000 and 0x2000, places are 0x4FFEC
  // and 0x50FEC.
  UInt64 place = dstEnd;
  for (UInt32 i = 0; ec == EC_OK && i < count; ++i) {
    ec = writer_->GetImageOffset(i + 1, &offsets[i], &sizes[i]);
    // Checked as two comparisons so offset plus size can never wrap 32 bits.
    if (ec == EC_OK && (offsets[i] > fileSize_ || sizes[i] > fileSize_ - offsets[i])) {
      MSL_PRINT_ERR(this, "Err offset + size > fileSize, offset = [%d], size = [%d]", static_cast<int>(offsets[i]),
                    static_cast<int>(sizes[i]));
      MSL_DUMP(MSLA_Log::LC_FORMAT, sizes[i]);
      ec = EC_FORMAT;
    }
    if (ec == EC_OK && place + sizes[i] > kMaxStillSize) ec = EC_FILE_SYSTEM;
    if (ec == EC_OK) {
      places[i] = static_cast<UInt32>(place - dstApp3Offset);
      place += sizes[i];
    }
  }
  if (ec == EC_OK) {
    // The segment is copied out of the work buffer before the block loop reuses that buffer as the
    // transfer buffer.
    std::memcpy(copy.get(), static_cast<UInt8*>(work_.virtTopAddr) + srcApp3Offset, srcApp3Size);
    ErrCd ana = writer_->AnaXqrData(copy.get(), srcApp3Size, false);
    UInt32 copyCount = 0;
    writer_->GetXqrInfo(&copyCount, nullptr, 0);
    if (ana != EC_OK || writer_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_EXISTING || copyCount != count) {
      MSL_PRINT_ERR(this, "Err AnaXqrData(), ec = [0x%08X]", ana);
      MSL_DUMP(MSLA_Log::LC_FORMAT, ana);
      ec = EC_FORMAT;
    }
  }
  // The copy must analyse to the same entry count before its offsets are replaced with the new
  // places and sizes.
  if (ec == EC_OK) ec = writer_->ModifySoundOffsetInAppThree(count, places, sizes);
  if (ec == EC_OK) {
    ec = source->Open(MSLA_Fs::OM_READ_ONLY);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) {
    ec = destination->Open(MSLA_Fs::OM_UPDATE);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  // The blocks first, behind the destination's JPEG, then the segment that points at them.
  for (UInt32 i = 0; ec == EC_OK && i < count; ++i) {
    ec = source->Seek(MSLA_Fs::SW_SET, offsets[i], nullptr);
    if (ec == EC_OK) ec = destination->Seek(MSLA_Fs::SW_SET, static_cast<Int64>(places[i]) + dstApp3Offset, nullptr);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
      break;
    }
    ec = CopyBytes(source, destination, sizes[i], work_);
  }
  if (ec == EC_OK) {
    ec = destination->Seek(MSLA_Fs::SW_SET, dstApp3Offset, nullptr);
    if (ec == EC_OK) ec = WriteFully(destination, copy.get(), srcApp3Size);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) destination->SetFileTime(&destinationStat.changeTime, &destinationStat.modifyTime, nullptr);
  ec = CloseIfOpen(source, ec);
  ec = CloseIfOpen(destination, ec);
  delete[] offsets;
  delete[] sizes;
  delete[] places;
  parsed_ = false;
  return ec;
}

// Only the extension and ZRF checks run here: the still is read, not changed. output is created
// new.
ErrCd MSLF_WDSoundRW::ExtractSoundFile(UInt32 n, VFile* output) {
  if (n == 0 || output == nullptr || target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, n);
    return EC_ARGUMENT;
  }
  ErrCd ec = CheckWriteTarget(target_, false, nullptr);
  if (ec != EC_OK) return ec;
  return ExtractSoundFileSub(n, output);
}

// Reads a block's header to find the header and footer lengths, copies the part between them into
// output, then checks that a sound footer follows.
ErrCd MSLF_WDSoundRW::ExtractSoundFileSub(UInt32 n, VFile* output) {
  UInt32 offset = 0, size = 0;
  ErrCd ec = CheckQuery(n, output);
  if (ec == EC_OK) ec = writer_->GetImageOffset(n, &offset, &size);
  if (ec == EC_OK && size == 0) {
    MSL_PRINT_ERR(this, "Err xqrR::GetImageOffset(), size = [%d]", 0);
    MSL_DUMP(MSLA_Log::LC_FORMAT, 0);
    ec = EC_FORMAT;
  }
  if (ec != EC_OK) {
    parsed_ = false;
    return ec;
  }
  UInt32 fileSize = 0;
  ec = OpenForParse(target_, false, &fileSize);
  if (ec == EC_OK && UInt64{offset} + size > fileSize) {
    MSL_PRINT_ERR(this, "Err offset + size > fileSize, offset = [%d], size = [%d]", static_cast<int>(offset),
                  static_cast<int>(size));
    MSL_DUMP(MSLA_Log::LC_FORMAT, size);
    ec = EC_FORMAT;
  }
  UInt32 header = 0, footer = 0;
  if (ec == EC_OK) ec = target_->Seek(MSLA_Fs::SW_SET, offset, nullptr);
  if (ec == EC_OK) {
    // Only the bytes that follow the block's start are read: a memory or Java-buffer still
    // refuses a read past its end, and a recording may end the still.
    UInt32 head = work_.size < size ? work_.size : size;
    ec = ReadFully(target_, work_.virtTopAddr, head);
    BufferArea block{work_.virtTopAddr, head};
    if (ec == EC_OK && writer_->GetSoundHeaderFooterSize(block, &header, &footer) != EC_OK) {
      MSL_PRINT_ERR(this, "Err xqrR::GetSoundHeaderFooterSize, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
      ec = EC_FORMAT;
    }
    // At least one body byte must remain: size 0x10000 with header 0x20 and footer 0x10 copies
    // 0xFFD0 bytes starting at offset + 0x20.
    if (ec == EC_OK && UInt64{header} + footer >= size) {
      MSL_PRINT_ERR(this, "headerLen + footerLen >= size, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, size);
      ec = EC_FORMAT;
    }
  }
  if (ec == EC_OK) ec = target_->Seek(MSLA_Fs::SW_SET, UInt64{offset} + header, nullptr);
  if (ec == EC_OK) {
    ec = output->Open(MSLA_Fs::OM_CREATE_NEW);
    if (ec != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Open, ec = [0x%08X]", ec);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, ec);
    }
  }
  if (ec == EC_OK) ec = CopyBytes(target_, output, size - header - footer, work_);
  if (ec == EC_OK) {
    UInt8 tail[MSLD_XqrRW::kFooterSize];
    // Reads the bytes right after the copied body, where the block's footer should start.
    ec = ReadFully(target_, tail, sizeof(tail));
    bool found = false;
    BufferArea tailArea{tail, sizeof(tail)};
    if (ec == EC_OK && (writer_->IsExistingSoundFooter(tailArea, &found) != EC_OK || !found)) {
      MSL_PRINT_ERR(this, "b_isSoundFooter == false, ec = [0x%08X]", EC_FORMAT);
      MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
      ec = EC_FORMAT;
    }
  }
  ec = CloseIfOpen(target_, ec);
  ec = CloseIfOpen(output, ec);
  parsed_ = false;
  return ec;
}

ErrCd MSLF_WDSoundRW::DeleteSoundData() {
  if (target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  Stat_t stat;
  ErrCd ec = CheckWriteTarget(target_, true, &stat);
  if (ec != EC_OK) return ec;
  return DeleteSoundDataSub();
}

// Zeroes every listed sound block, then writes a cleared copy of the segment. The file keeps its
// length, so the zeroed bytes stay in place.
ErrCd MSLF_WDSoundRW::DeleteSoundDataSub() {
  ErrCd ec = ParseXqr();
  if (ec != EC_OK) return ec;
  if (writer_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_EXISTING || !writer_->IsHandleableVersion()) {
    MSL_PRINT_ERR(this, "Err : the srcFile does not have APP3 XQR area!, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
    parsed_ = false;
    return EC_FORMAT;
  }
  const UInt32 app3Offset = writer_->GetAppThreeStOffset();
  const UInt32 app3Size = writer_->GetAppThreeSize();
  UInt32 count = 0;
  writer_->GetXqrInfo(&count, nullptr, 0);
  UInt32* offsets = platform::NewArray<UInt32>(count);
  UInt32* sizes = platform::NewArray<UInt32>(count);
  Bytes copy(app3Size);
  if (offsets == nullptr || sizes == nullptr || copy.get() == nullptr) {
    delete[] offsets;
    delete[] sizes;
    parsed_ = false;
    return EC_ARGUMENT;
  }
  UInt32 valid = 0;
  // Entries whose offset cannot be read are skipped, and the rest are packed into the first valid
  // slots.
  for (UInt32 i = 0; i < count; ++i) {
    if (writer_->GetImageOffset(i + 1, &offsets[valid], &sizes[valid]) == EC_OK) ++valid;
  }
  // The segment is copied and cleared before the work buffer is zeroed below, because that wipe
  // destroys the parsed bytes.
  std::memcpy(copy.get(), static_cast<UInt8*>(work_.virtTopAddr) + app3Offset, app3Size);
  MSLD_XqrRW::DeleteAppThree(copy.get(), app3Size);

  ErrCd first = EC_OK;
  UInt32 fileSize = 0;
  ec = OpenForParse(target_, true, &fileSize);
  if (ec != EC_OK) first = ec;
  // The zeroed work buffer is the source for every block wipe.
  std::memset(work_.virtTopAddr, 0, work_.size);
  for (UInt32 i = 0; first == EC_OK && ec == EC_OK && i < valid; ++i) {
    // Only bytes that exist are zeroed: a block that claims more stops at the file end.
    if (offsets[i] >= fileSize) continue;
    // With fileSize 0x20000, a block at 0x1F000 claiming 0x4000 bytes gets 0x1000 zeroed.
    UInt64 left = sizes[i] < fileSize - offsets[i] ? sizes[i] : fileSize - offsets[i];
    ErrCd step = target_->Seek(MSLA_Fs::SW_SET, offsets[i], nullptr);
    if (step != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Seek, ec = [0x%08X]", step);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, step);
    }
    while (step == EC_OK && left > 0) {
      UInt64 n = left < work_.size ? left : work_.size;
      step = WriteFully(target_, work_.virtTopAddr, n);
      if (step != EC_OK) {
        MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", step);
        MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, step);
      }
      left -= n;
    }
    if (first == EC_OK) first = step;
    if (step != EC_OK) break;
  }
  // The cleared segment is written whenever the file opened, even after a block wipe failed.
  if (ec == EC_OK) {
    ErrCd step = target_->Seek(MSLA_Fs::SW_SET, app3Offset, nullptr);
    if (step == EC_OK) step = WriteFully(target_, copy.get(), app3Size);
    if (step != EC_OK) {
      MSL_PRINT_ERR(this, "Err Fs::Write, ec = [0x%08X]", step);
      MSL_DUMP(MSLA_Log::LC_FILE_SYSTEM, step);
    }
    if (first == EC_OK) first = step;  // the first failure is the result, not a later success
  }
  first = CloseIfOpen(target_, first);
  delete[] offsets;
  delete[] sizes;
  parsed_ = false;
  return first;
}

ErrCd MSLF_WDSoundRW::OverWriteSoundDataInStillFile(PubStillCom::SoundMetaArea& meta, VFile* sound) {
  if (meta.sPTagSrcInfoArea.virtTopAddr == nullptr || meta.sPTagSrcInfoArea.size < sizeof(PubStillCom::SPTagSrcInfo) ||
      sound == nullptr || target_ == nullptr || work_.virtTopAddr == nullptr) {
    MSL_PRINT_ERR(this, "Err argument, ec = [0x%08X]", EC_ARGUMENT);
    MSL_DUMP(MSLA_Log::LC_ARGUMENT, 0);
    return EC_ARGUMENT;
  }
  Stat_t stat;
  ErrCd ec = CheckWriteTarget(target_, true, &stat);
  if (ec != EC_OK) return ec;
  return OverWriteSoundDataInStillFileSub(meta, sound, stat);
}

// Replaces the still's sound by deleting it and then adding the new recording at the end of the
// file.
ErrCd MSLF_WDSoundRW::OverWriteSoundDataInStillFileSub(PubStillCom::SoundMetaArea& meta, VFile* sound,
                                                       const Stat_t& stat) {
  ErrCd ec = ParseXqr();
  if (ec != EC_OK) return ec;
  if (writer_->GetXqrAreaStatus() != MSLD_XqrR::XQR_STATUS_EXISTING || !writer_->IsHandleableVersion()) {
    if (writer_->GetXqrAreaStatus() == MSLD_XqrR::XQR_STATUS_EXISTING) {
      MSL_PRINT_ERR(this, "version error!");
    } else {
      MSL_PRINT_ERR(this, "Err APP3 is not valid!, ec = [0x%08X]", EC_FORMAT);
    }
    MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
    parsed_ = false;
    return EC_FORMAT;
  }
  // The segment must be large enough to become a free area again.
  const UInt32 app3Size = writer_->GetAppThreeSize();
  Bytes copy(app3Size);
  // A separate reader analyses the trial copy, so writer_ keeps its parse for DeleteSoundDataSub.
  MSLD_XqrR* check = new (std::nothrow) MSLD_XqrR();
  if (copy.get() == nullptr || check == nullptr) {
    delete check;
    parsed_ = false;
    return EC_ARGUMENT;
  }
  std::memcpy(copy.get(), static_cast<UInt8*>(work_.virtTopAddr) + writer_->GetAppThreeStOffset(), app3Size);
  MSLD_XqrRW::DeleteAppThree(copy.get(), app3Size);
  check->AnaXqrData(copy.get(), app3Size, false);
  bool becomesFree = check->GetXqrAreaStatus() == MSLD_XqrR::XQR_STATUS_FREE_AREA_EXISTING;
  delete check;
  if (!becomesFree) {
    MSL_PRINT_ERR(this, "Err soundPhotoStatus != XQR_STATUS_FREE_AREA_EXISTING, ec = [0x%08X]", EC_FORMAT);
    MSL_DUMP(MSLA_Log::LC_FORMAT, EC_FORMAT);
    parsed_ = false;
    return EC_FORMAT;
  }
  // The delete runs only once the trial shows the segment becomes a free area, which the add
  // requires. Otherwise the old sound would be removed and the add would fail.
  ec = DeleteSoundDataSub();
  // The delete cleared parsed_, so the add parses the changed file again. The delete does not
  // shrink the file, so the new block lands after the zeroed old ones.
  if (ec == EC_OK) ec = AddSoundDataToStillFileSub(meta, sound, stat, 0);
  parsed_ = false;
  return ec;
}

}  // namespace MSL
