// Sound-photo operations of the file layer on real JPEG fixtures: add, query, read,
// extract, copy, overwrite and delete, their refusals, and what a failed edit leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "gtest/gtest.h"
#include "platform/alloc.h"
#include "stillfile/mslf_sound.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using MSL::ErrCd;
using MSL::MSLD_XqrR;
using MSL::MSLF_WDSoundRW;
using MSL::UInt32;
using MSL::UInt64;
using MSL::UInt8;
using MSL::MSLA_Fs::GenFile;
using MSL::MSLA_Fs::MemFile;
using MSL::MSLA_Fs::VFile;
namespace Pub = MSL::PubStillCom;
namespace Fs = MSL::MSLA_Fs;

// Work-buffer size the engine accepts; one byte less makes an add fail with EC_ARGUMENT, as
// RefusalsBeforeAnythingIsWritten shows.
constexpr UInt32 kWork = 0x20000;

// work is declared before rw, so the buffer exists when SetConfig gets it and outlives rw; the
// target file is not owned and must outlive the engine.
struct Engine {
  explicit Engine(VFile* target, UInt32 workSize = kWork) : work(workSize, 0) {
    Pub::BufferArea area{work.data(), workSize};
    rw.SetConfig(target, area);
  }
  Bytes work;
  MSLF_WDSoundRW rw;
};

// pair[2] is marked absent and the others present, so a read-back can check both states.
Pub::SPTagSrcInfo Meta(UInt32 duration) {
  Pub::SPTagSrcInfo info;
  info.individualNum = 1;
  info.pair[0] = {true, duration};
  info.pair[1] = {true, 0};
  info.pair[2] = {false, 0};
  info.pair[3] = {true, 2};
  info.pair[4] = {true, 0};
  return info;
}

// The block added around the sound is 16 header bytes, the sound and 12 footer bytes: 28 more than
// the sound, so a 200-byte sound makes a 228-byte block.
ErrCd Add(MSLF_WDSoundRW& rw, Bytes sound, UInt32 codec = 0x4D503441, UInt32 duration = 250) {
  Pub::SPTagSrcInfo info = Meta(duration);
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&info, sizeof(info)};
  meta.spType = codec;
  // sound is taken by value, so the MemFile reads this function's own copy.
  MemFile src("MP4", sound.data(), sound.size());
  return rw.AddSoundDataToStillFile(meta, &src);
}

Bytes ReadBack(MSLF_WDSoundRW& rw) {
  // Sizes the buffer from the entry's block size, then copies only the body part of the split
  // result; a null body yields an empty vector.
  UInt32 size = 0;
  EXPECT_EQ(rw.GetSoundDataSize(1, &size), MSL::EC_OK);
  Bytes block(size);
  Pub::SoundDataAreaWhole whole{block.data(), size};
  Pub::SoundDataAreaDiv div;
  EXPECT_EQ(rw.ReadSoundData(1, &whole, &div), MSL::EC_OK);
  if (div.body.virtTopAddr == nullptr) return {};
  const UInt8* body = static_cast<const UInt8*>(div.body.virtTopAddr);
  return Bytes(body, body + div.body.size);
}

std::string FreshStill(const std::string& name, bool withFreeArea = true) {
  Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  std::string path = TempPath(name);
  ::chmod(path.c_str(), 0644);
  WriteFile(path, withFreeArea ? WithFreeArea(photo) : photo);
  return path;
}

// A fresh still with `sound` added through a file that is closed again.
std::string FreshStillWithSound(const std::string& name, const Bytes& sound) {
  std::string path = FreshStill(name);
  // file and the engine end with this function, closing the still before callers reopen it.
  GenFile file(path.c_str());
  Engine e(&file);
  EXPECT_EQ(Add(e.rw, sound), MSL::EC_OK);
  return path;
}

TEST(SoundOperations, AddQueryReadExtractDeleteOnAFile) {
  std::string path = FreshStill("ADD_0001.JPG");
  Bytes before = ReadFile(path);
  Bytes sound = ReadFile(TestDataPath("sound.wav"));
  GenFile file(path.c_str());
  Engine e(&file);
  UInt32 count = 99;
  // A failed check still sets count, to 0.
  EXPECT_FALSE(e.rw.IsXqrFile(&count));
  EXPECT_EQ(count, 0u);
  UInt32 size = 0;
  EXPECT_EQ(e.rw.GetSoundDataSize(1, &size), MSL::EC_FORMAT);  // no Xqr segment: version rule

  ASSERT_EQ(Add(e.rw, sound), MSL::EC_OK);
  Bytes after = ReadFile(path);
  // The file grows by exactly one block: the sound plus 28.
  ASSERT_EQ(after.size(), before.size() + sound.size() + 28);
  // Only the free area's payload and the appended block differ.
  const MSL::MSLD_XqrR* r = e.rw.Reader();
  UInt32 app3 = 0;
  {
    MSLD_XqrR probe;
    ASSERT_EQ(probe.AnaXqrData(after.data(), after.size(), true), MSL::EC_OK);
    ASSERT_EQ(probe.GetXqrAreaStatus(), MSLD_XqrR::XQR_STATUS_EXISTING);
    app3 = probe.GetAppThreeStOffset();
    UInt32 off = 0, sz = 0;
    ASSERT_EQ(probe.GetImageOffset(1, &off, &sz), MSL::EC_OK);
    // The block starts at the old end of file.
    EXPECT_EQ(off, before.size());
    // The entry table sits at offset 50 of the TIFF structure; its block offset counts from there.
    EXPECT_EQ(MSL::MSLD_Base::GetUInt32(0, after.data() + app3 + 8 + 50 + 8), before.size() - app3 - 8);
  }
  (void)r;
  // The APP3 length field stays 0x1000 = 4096, so the segment with its marker spans app3 to app3 +
  // 4098.
  EXPECT_EQ(after[app3 + 2], 0x10);
  EXPECT_EQ(after[app3 + 3], 0x00);
  // Everything up to and including marker and length is unchanged, as is everything from the
  // segment's end to the old end of file.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + app3 + 4, after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + app3 + 4098, before.end(), after.begin() + app3 + 4098));
  // The 16-byte header starts with the tag and its NUL, 8 bytes; the sound follows at +16.
  EXPECT_EQ(std::memcmp(after.data() + before.size(), "SD_HEAD", 8), 0);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), after.begin() + before.size() + 16));

  ASSERT_TRUE(e.rw.IsXqrFile(&count));
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(e.rw.GetSoundDataSize(1, &size), MSL::EC_OK);
  EXPECT_EQ(size, sound.size() + 28);
  // Entries count from 1 and only one exists, so both 0 and 2 are out of range.
  EXPECT_EQ(e.rw.GetSoundDataSize(2, &size), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.GetSoundDataSize(0, &size), MSL::EC_ARGUMENT);
  MSL::UInt16 version = 0;
  ASSERT_EQ(e.rw.GetXqrVersion(&version), MSL::EC_OK);
  EXPECT_EQ(version, 0x0100);
  UInt32 offset = 0;
  ASSERT_EQ(e.rw.GetSoundOffset(1, &offset, &size), MSL::EC_OK);
  EXPECT_EQ(offset, before.size());
  Pub::SPTagSrcInfo got;
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&got, sizeof(got)};
  ASSERT_EQ(e.rw.GetSoundMeta(1, &meta), MSL::EC_OK);
  EXPECT_EQ(meta.spType, 0x4D503441u);
  EXPECT_TRUE(got.pair[0].present);
  EXPECT_EQ(got.pair[0].value, 250u);
  EXPECT_FALSE(got.pair[2].present);
  EXPECT_TRUE(got.pair[4].present);
  EXPECT_EQ(got.pair[4].value, 0u);
  // A metadata area one byte short of the structure is refused.
  meta.sPTagSrcInfoArea.size = sizeof(got) - 1;
  EXPECT_EQ(e.rw.GetSoundMeta(1, &meta), MSL::EC_ARGUMENT);
  EXPECT_EQ(ReadBack(e.rw), sound);
  Bytes segment(4098);
  // The segment buffer must hold 4098 bytes, the length 4096 plus the two marker bytes; 4097 is
  // refused.
  Pub::BufferArea area{segment.data(), 4097};
  EXPECT_EQ(e.rw.GetAppThreeData(&area), MSL::EC_ARGUMENT);
  area.size = 4098;
  ASSERT_EQ(e.rw.GetAppThreeData(&area), MSL::EC_OK);
  EXPECT_TRUE(std::equal(segment.begin(), segment.end(), after.begin() + app3));

  std::string extracted = TempPath("extracted.wav");
  GenFile out(extracted.c_str());
  ASSERT_EQ(e.rw.ExtractSoundFile(1, &out), MSL::EC_OK);
  EXPECT_EQ(ReadFile(extracted), sound);
  EXPECT_EQ(e.rw.ExtractSoundFile(0, &out), MSL::EC_ARGUMENT);

  // A second add leaves the still as it is and succeeds.
  Bytes other(100, 7);
  ASSERT_EQ(Add(e.rw, other), MSL::EC_OK);
  // A second add is a no-op: the file is byte for byte what the first add left.
  EXPECT_EQ(ReadFile(path), after);

  ASSERT_EQ(e.rw.DeleteSoundData(), MSL::EC_OK);
  Bytes deleted = ReadFile(path);
  ASSERT_EQ(deleted.size(), after.size());  // the file keeps its length
  // The head matches the original free-area still again, so the APP3 is back as it was before the
  // add.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), deleted.begin()));
  // The block is zeroed in place, not cut away.
  EXPECT_TRUE(MSLD_XqrR::IsAllZero(deleted.data() + before.size(), sound.size() + 28));
  EXPECT_FALSE(e.rw.IsXqrFile(&count));
  // With no sound left, a second delete is a format error.
  EXPECT_EQ(e.rw.DeleteSoundData(), MSL::EC_FORMAT);

  // Adding again appends behind the zeroed block.
  ASSERT_EQ(Add(e.rw, other), MSL::EC_OK);
  ASSERT_EQ(e.rw.GetSoundOffset(1, &offset, &size), MSL::EC_OK);
  // The new block starts at after.size(), behind the zeroed block.
  EXPECT_EQ(offset, after.size());
  EXPECT_EQ(ReadBack(e.rw), other);
}

TEST(SoundOperations, GreyscaleStillTakesSoundToo) {
  Bytes grey = WithFreeArea(ReadFile(TestDataPath("grey.jpg")));
  std::string path = TempPath("GREY0001.JPG");
  WriteFile(path, grey);
  GenFile file(path.c_str());
  Engine e(&file);
  Bytes sound = ReadFile(TestDataPath("sound.m4a"));
  ASSERT_EQ(Add(e.rw, sound), MSL::EC_OK);
  EXPECT_EQ(ReadBack(e.rw), sound);
}

TEST(SoundOperations, ReadingAndExtractingFromMemoryNearTheEnd) {
  // Fewer than a work buffer's bytes follow the block: reads take only what is there.
  Bytes sound = ReadFile(TestDataPath("sound.wav"));
  std::string path = FreshStillWithSound("MEM_0001.JPG", sound);
  Bytes still = ReadFile(path);
  MemFile mem("JPG", still.data(), still.size());
  // The engine runs on an in-memory copy of the still with sound.
  Engine e(&mem);
  EXPECT_EQ(ReadBack(e.rw), sound);
  Bytes outBytes(sound.size());
  // The output memory is exactly the recording's size.
  MemFile out("MP4", outBytes.data(), outBytes.size());
  ASSERT_EQ(e.rw.ExtractSoundFile(1, &out), MSL::EC_OK);
  EXPECT_EQ(outBytes, sound);
  // A memory still cannot grow: adding to a free area in memory fails and changes nothing.
  Bytes prepared = WithFreeArea(ReadFile(TestDataPath("photo.jpg")));
  Bytes copy = prepared;
  MemFile fixed("JPG", copy.data(), copy.size());
  Engine f(&fixed);
  // The memory file has no room for the appended block, so the add is refused as an argument error
  // and copy stays equal to prepared.
  EXPECT_EQ(Add(f.rw, sound), MSL::EC_ARGUMENT);
  EXPECT_EQ(copy, prepared);
}

// A block is extracted only when its header and footer leave bytes between them: a
// recording of 0 bytes (a 28-byte block) is refused with 7, one of 1 byte is written.
TEST(SoundOperations, ExtractNeedsBytesBetweenHeaderAndFooter) {
  for (size_t n : {0u, 1u}) {
    std::string path = FreshStill("EXT_0001.JPG");
    GenFile file(path.c_str());
    Engine e(&file);
    const Bytes sound(n, 0x5A);
    ASSERT_EQ(Add(e.rw, sound), MSL::EC_OK);
    UInt32 size = 0;
    ASSERT_EQ(e.rw.GetSoundDataSize(1, &size), MSL::EC_OK);
    EXPECT_EQ(size, n + 28);
    std::string outPath = TempPath("EXT_0001.MP4");
    ::unlink(outPath.c_str());
    GenFile out(outPath.c_str());
    // n = 0 gives a 28-byte block with nothing between header and footer.
    EXPECT_EQ(e.rw.ExtractSoundFile(1, &out), n == 0 ? MSL::EC_FORMAT : MSL::EC_OK) << n;
    if (n != 0) {
      EXPECT_EQ(ReadFile(outPath), sound);
    }
  }
}

// The photo with an APP3 of `size` bytes (zero payload) behind its leading segments.
Bytes PhotoWithApp3(size_t size) {
  Bytes photo = ReadFile(TestDataPath("photo.jpg"));
  MSL::MSLD_Base base;
  UInt32 position = 0;
  // The 3 asks for the position where an APP3 belongs among the leading segments.
  EXPECT_EQ(base.SearchInsertAppPos(photo.data(), static_cast<UInt32>(photo.size()), 3, &position), MSL::EC_OK);
  Bytes app3(size, 0);
  app3[0] = 0xFF;
  app3[1] = 0xE3;
  // The big-endian length excludes the two marker bytes: size 4100 writes 4098 as 0x10 0x02, size
  // 200 writes 198 as 0x00 0xC6.
  app3[2] = static_cast<UInt8>((size - 2) >> 8);
  app3[3] = static_cast<UInt8>(size - 2);
  photo.insert(photo.begin() + position, app3.begin(), app3.end());
  return photo;
}

std::string Put(const std::string& name, const Bytes& bytes) {
  std::string path = TempPath(name);
  ::chmod(path.c_str(), 0644);
  WriteFile(path, bytes);
  return path;
}

// What each query and edit refuses, with its code: null outputs, short areas and a short
// SPTagSrcInfo give 1; a block whose entry size is 0 or whose header or footer tag is
// wrong gives 7; so do a copy into a smaller APP3 and an overwrite of an APP3 too small
// to become a free area.
TEST(SoundOperations, RefusalsOfQueriesAndEditsGiveTheirCodes) {
  const Bytes sound(200, 3);
  std::string path = FreshStillWithSound("ARG_0001.JPG", sound);
  const Bytes with = ReadFile(path);
  GenFile file(path.c_str());
  Engine e(&file);
  UInt32 offset = 0;
  EXPECT_EQ(e.rw.GetXqrVersion(nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.GetSoundDataSize(1, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.GetSoundOffset(1, &offset, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.GetSoundMeta(1, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.GetAppThreeData(nullptr), MSL::EC_ARGUMENT);
  // 228 = the 200-byte sound + 28.
  Bytes block(228);
  Pub::SoundDataAreaDiv div;
  Pub::SoundDataAreaWhole whole{block.data(), 227};
  EXPECT_EQ(e.rw.ReadSoundData(1, &whole, &div), MSL::EC_ARGUMENT);  // one byte short
  whole.size = 228;
  // A null split output is refused even with a large enough area.
  EXPECT_EQ(e.rw.ReadSoundData(1, &whole, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.ReadSoundData(1, &whole, &div), MSL::EC_OK);
  whole.virtTopAddr = nullptr;
  // A null buffer pointer is refused even with the right size.
  EXPECT_EQ(e.rw.ReadSoundData(1, &whole, &div), MSL::EC_ARGUMENT);
  Pub::SPTagSrcInfo info = Meta(1);
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&info, sizeof(info) - 1};
  MemFile src("MP4", const_cast<UInt8*>(sound.data()), sound.size());
  EXPECT_EQ(e.rw.AddSoundDataToStillFile(meta, &src), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.OverWriteSoundDataInStillFile(meta, &src), MSL::EC_ARGUMENT);
  meta.sPTagSrcInfoArea.size = sizeof(info);
  EXPECT_EQ(e.rw.AddSoundDataToStillFile(meta, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.OverWriteSoundDataInStillFile(meta, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(e.rw.ExtractSoundFile(1, nullptr), MSL::EC_ARGUMENT);
  // None of the refusals touched the file.
  EXPECT_EQ(ReadFile(path), with);

  MSLD_XqrR probe;
  ASSERT_EQ(probe.AnaXqrData(with.data(), static_cast<UInt32>(with.size()), true), MSL::EC_OK);
  // app3 + 8 is where the block offsets count from, the entry table starts 50 bytes later, and the
  // size word sits before the offset word of the entry.
  const size_t sizeField = probe.GetAppThreeStOffset() + 8 + 50 + 4;  // entry 1's block size
  ASSERT_EQ(MSL::MSLD_Base::GetUInt32(0, with.data() + sizeField), 228u);
  struct Broken {
    const char* name;
    size_t at;
    UInt8 value;
  } broken[] = {{"entry size 0", sizeField, 0}, {"header tag", with.size() - 228, 'X'}, {"footer tag", with.size() - 12, 'X'}};
  for (const Broken& b : broken) {
    Bytes bytes = with;
    if (b.at == sizeField) {
      // The size field is cleared as a whole 32-bit word; the tags get one wrong byte each.
      MSL::MSLD_Base::SetUInt32(0, 0, bytes.data() + b.at);
    } else {
      bytes[b.at] = b.value;
    }
    std::string brokenPath = Put("BRK_0001.JPG", bytes);
    GenFile brokenFile(brokenPath.c_str());
    Engine k(&brokenFile);
    Pub::SoundDataAreaWhole all{block.data(), 228};
    EXPECT_EQ(k.rw.ReadSoundData(1, &all, &div), MSL::EC_FORMAT) << b.name;
    std::string outPath = TempPath("BRK_0001.MP4");
    GenFile out(outPath.c_str());
    // Extraction refuses the same damaged blocks as reading.
    EXPECT_EQ(k.rw.ExtractSoundFile(1, &out), MSL::EC_FORMAT) << b.name;
  }

  // A source APP3 of 4100 bytes does not fit a destination's free area of 4098.
  std::string bigPath = Put("BIG_0001.JPG", PhotoWithApp3(4100));
  {
    GenFile big(bigPath.c_str());
    Engine b(&big);
    ASSERT_EQ(Add(b.rw, sound), MSL::EC_OK);
    std::string dstPath = FreshStill("DST_0003.JPG");
    const Bytes dstBefore = ReadFile(dstPath);
    GenFile dst(dstPath.c_str());
    // The destination's free area is 4098 bytes, two fewer than the source segment, so the copy is
    // refused and the destination kept.
    EXPECT_EQ(b.rw.SucceedSoundDataToAnotherFile(&dst), MSL::EC_FORMAT);
    EXPECT_EQ(ReadFile(dstPath), dstBefore);
  }

  // An Xqr APP3 of 200 bytes cannot become a free area again: no overwrite.
  Bytes small = PhotoWithApp3(200);
  {
    // Builds by hand an Xqr APP3 of only 200 bytes: analyse the still, fill index and entry data,
    // point entry 1 at the photo's end with a 28-byte block, write the segment in place, then
    // append that empty block.
    MSL::MSLD_XqrRW w;
    ASSERT_EQ(w.AnaXqrData(small.data(), static_cast<UInt32>(small.size()), true), MSL::EC_OK);
    ASSERT_EQ(w.GetAppThreeSize(), 200u);
    Pub::SoundMetaArea m;
    Pub::SPTagSrcInfo i = Meta(5);
    m.sPTagSrcInfoArea = {&i, sizeof(i)};
    m.spType = 1;
    w.SetSpIndexData(m);
    w.SetSpIndexValid(true);
    // small.size() is taken before the tail is appended, so it is exactly where the block will
    // start.
    ASSERT_EQ(w.SetSpIndexOffset(w.GetAppThreeStOffset(), 0, static_cast<UInt32>(small.size()), 28), MSL::EC_OK);
    w.SetSpIndividualData(m);
    ASSERT_EQ(w.MakeAppThreeForOW(small.data() + w.GetAppThreeStOffset(), 0), MSL::EC_OK);
    Bytes tail(28);
    MSL::MSLD_XqrRW::CreateSoundDataHeader(tail.data());
    // The footer comes right after the 16-byte header, with nothing between.
    MSL::MSLD_XqrRW::CreateSoundDataFooter(tail.data() + 16, 0);
    small.insert(small.end(), tail.begin(), tail.end());
  }
  std::string smallPath = Put("SML_0001.JPG", small);
  GenFile smallFile(smallPath.c_str());
  Engine o(&smallFile);
  UInt32 count = 0;
  ASSERT_TRUE(o.rw.IsXqrFile(&count));
  // meta and src are the ones from the refusals above, meta's size restored to the full structure.
  EXPECT_EQ(o.rw.OverWriteSoundDataInStillFile(meta, &src), MSL::EC_FORMAT);
  EXPECT_EQ(ReadFile(smallPath), small);
}

TEST(SoundOperations, RefusalsBeforeAnythingIsWritten) {
  Bytes sound(64, 1);
  {
    std::string path = FreshStill("NONE0001.JPG", false);
    Bytes before = ReadFile(path);
    GenFile file(path.c_str());
    Engine e(&file);
    EXPECT_EQ(Add(e.rw, sound), MSL::EC_FORMAT);  // no APP3
    EXPECT_EQ(ReadFile(path), before);
  }
  {
    std::string path = FreshStill("PROT0001.JPG");
    // Read-only before the engine opens it; permission is restored below so later runs can rewrite
    // it.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    GenFile file(path.c_str());
    Engine e(&file);
    EXPECT_EQ(Add(e.rw, sound), MSL::EC_FORMAT);  // write-protected
    // Delete is refused on the read-only file as well.
    EXPECT_EQ(e.rw.DeleteSoundData(), MSL::EC_FORMAT);
    ::chmod(path.c_str(), 0644);
  }
  {
    std::string path = TempPath("RAW_0001.ZRF");
    WriteFile(path, WithFreeArea(ReadFile(TestDataPath("photo.jpg"))));
    GenFile file(path.c_str());
    Engine e(&file);
    // The content is a valid still with a free area; only the name differs, and both add and parse
    // refuse it as unsupported.
    EXPECT_EQ(Add(e.rw, sound), MSL::EC_UNSUPPORTED);
    EXPECT_EQ(e.rw.ParseXqr(), MSL::EC_UNSUPPORTED);
  }
  {
    std::string path = FreshStill("SMAL0001.JPG");
    GenFile file(path.c_str());
    // One byte below kWork.
    Engine e(&file, kWork - 1);
    EXPECT_EQ(Add(e.rw, sound), MSL::EC_ARGUMENT);
    UInt32 count;
    EXPECT_FALSE(e.rw.IsXqrFile(&count));
    UInt32 size;
    // The queries then give the same answers as the unconfigured engine below.
    EXPECT_EQ(e.rw.GetSoundDataSize(1, &size), MSL::EC_ARGUMENT);
  }
  {
    // A name without a dot and three characters parses as a still without APP3.
    std::string path = FreshStill("noextension");
    GenFile file(path.c_str());
    Engine e(&file);
    UInt32 count, size;
    EXPECT_FALSE(e.rw.IsXqrFile(&count));
    EXPECT_EQ(e.rw.GetSoundDataSize(1, &size), MSL::EC_FORMAT);
    // Here the add is an argument error, while a .JPG still without APP3 gives a format error.
    EXPECT_EQ(Add(e.rw, sound), MSL::EC_ARGUMENT);
  }
  {
    // No SetConfig call: every query is refused or false.
    MSLF_WDSoundRW unconfigured;
    UInt32 count, size;
    EXPECT_FALSE(unconfigured.IsXqrFile(&count));
    EXPECT_EQ(unconfigured.GetSoundDataSize(1, &size), MSL::EC_ARGUMENT);
    EXPECT_EQ(unconfigured.DeleteSoundData(), MSL::EC_ARGUMENT);
  }
}

TEST(SoundOperations, FailedWritesLeaveTheFreeAreaAndNoDanglingEntry) {
  Bytes prepared = WithFreeArea(ReadFile(TestDataPath("photo.jpg")));
  Bytes sound = ReadFile(TestDataPath("sound.wav"));
  // Writes of an add: header, sound chunk, footer, segment.
  for (int failAt = 0; failAt < 4; ++failAt) {
    std::string path = TempPath("FAIL0001.JPG");
    WriteFile(path, prepared);
    GenFile file(path.c_str());
    // failWriteAt picks which write call fails, counting from 0, as the delete test below also
    // shows.
    FaultyFile faulty(&file);
    faulty.failWriteAt = failAt;
    Engine e(&faulty);
    EXPECT_NE(Add(e.rw, sound), MSL::EC_OK) << failAt;
    Bytes now = ReadFile(path);
    // Only the prepared range must match; bytes that a failed write left beyond the old end are
    // allowed.
    EXPECT_TRUE(std::equal(prepared.begin(), prepared.end(), now.begin())) << failAt;
    GenFile again(path.c_str());
    Engine check(&again);
    UInt32 count = 0;
    EXPECT_FALSE(check.rw.IsXqrFile(&count)) << failAt;
    // A second engine on the reopened file confirms that no entry survived and the free area still
    // takes a sound.
    EXPECT_EQ(Add(check.rw, sound), MSL::EC_OK) << failAt;  // the free area is still there
  }
  // A sound source that yields fewer bytes than it reports ends the add.
  std::string path = TempPath("SHRT0001.JPG");
  WriteFile(path, prepared);
  GenFile file(path.c_str());
  Engine e(&file);
  Pub::SPTagSrcInfo info = Meta(1);
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&info, sizeof(info)};
  std::string soundPath = TempPath("short.wav");
  WriteFile(soundPath, sound);
  GenFile soundFile(soundPath.c_str());
  FaultyFile lying(&soundFile);
  // Stat reports 1000 bytes more than the source holds, so reading ends short of the announced
  // size.
  lying.extraStatSize = 1000;
  EXPECT_EQ(e.rw.AddSoundDataToStillFile(meta, &lying), MSL::EC_SIZE_MISMATCH);
  UInt32 count = 0;
  EXPECT_FALSE(e.rw.IsXqrFile(&count));
  Bytes now = ReadFile(path);
  // Neither the entry nor the still's original bytes changed.
  EXPECT_TRUE(std::equal(prepared.begin(), prepared.end(), now.begin()));
}

// A delete whose zeroing write fails reports that failure even when the segment's write
// behind it succeeds.
TEST(SoundOperations, DeleteReportsItsFirstFailure) {
  Bytes sound = ReadFile(TestDataPath("sound.wav"));
  std::string path = FreshStillWithSound("DELF0001.JPG", sound);
  GenFile file(path.c_str());
  FaultyFile faulty(&file);
  faulty.failWriteAt = 0;  // the block's zeroing; the segment is written after it
  Engine e(&faulty);
  EXPECT_EQ(e.rw.DeleteSoundData(), MSL::EC_FILE_SYSTEM);
  // Both writes were attempted: the failing zeroing and the segment after it.
  EXPECT_EQ(faulty.writes, 2);
}

TEST(SoundOperations, CopySoundToAnotherStill) {
  Bytes sound = ReadFile(TestDataPath("sound.m4a"));
  std::string srcPath = FreshStill("SRC_0001.JPG");
  std::string dstPath = FreshStill("DST_0001.JPG");
  Bytes dstBefore = ReadFile(dstPath);
  GenFile src(srcPath.c_str());
  Engine e(&src);
  // Codec 7 and duration 1234 differ from the defaults so the copy's metadata is recognisable.
  ASSERT_EQ(Add(e.rw, sound, 7, 1234), MSL::EC_OK);
  GenFile dst(dstPath.c_str());
  ASSERT_EQ(e.rw.SucceedSoundDataToAnotherFile(&dst), MSL::EC_OK);
  // The engine stays on its source.
  EXPECT_STREQ(e.rw.Reader() != nullptr ? srcPath.c_str() : "", src.GetFilePath());
  UInt32 count = 0;
  EXPECT_TRUE(e.rw.IsXqrFile(&count));
  Bytes dstAfter = ReadFile(dstPath);
  // The destination grows by the same sound + 28 bytes as the source did.
  ASSERT_EQ(dstAfter.size(), dstBefore.size() + sound.size() + 28);
  GenFile dstRead(dstPath.c_str());
  Engine d(&dstRead);
  ASSERT_TRUE(d.rw.IsXqrFile(&count));
  EXPECT_EQ(ReadBack(d.rw), sound);
  Pub::SPTagSrcInfo got;
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&got, sizeof(got)};
  ASSERT_EQ(d.rw.GetSoundMeta(1, &meta), MSL::EC_OK);
  EXPECT_EQ(meta.spType, 7u);
  EXPECT_EQ(got.pair[0].value, 1234u);
  // A destination that already has sound is refused.
  EXPECT_EQ(e.rw.SucceedSoundDataToAnotherFile(&dst), MSL::EC_FORMAT);
  // The refused copy left the destination unchanged.
  EXPECT_EQ(ReadFile(dstPath), dstAfter);
  // A source without sound is refused.
  std::string plain = FreshStill("PLN_0001.JPG");
  std::string dst2 = FreshStill("DST_0002.JPG");
  GenFile plainFile(plain.c_str()), dst2File(dst2.c_str());
  Engine p(&plainFile);
  // A plain source is a format error; a null destination is an argument error.
  EXPECT_EQ(p.rw.SucceedSoundDataToAnotherFile(&dst2File), MSL::EC_FORMAT);
  EXPECT_EQ(p.rw.SucceedSoundDataToAnotherFile(nullptr), MSL::EC_ARGUMENT);
}

TEST(SoundOperations, OverwriteReplacesTheRecording) {
  std::string path = FreshStill("OVR_0001.JPG");
  GenFile file(path.c_str());
  Engine e(&file);
  Bytes first(300, 1), second = ReadFile(TestDataPath("sound.wav"));
  ASSERT_EQ(Add(e.rw, first), MSL::EC_OK);
  size_t sizeWithFirst = ReadFile(path).size();
  Pub::SPTagSrcInfo info = Meta(99);
  Pub::SoundMetaArea meta;
  meta.sPTagSrcInfoArea = {&info, sizeof(info)};
  meta.spType = 3;
  MemFile src("MP4", second.data(), second.size());
  // Overwrites with a different recording, codec 3 and duration 99.
  ASSERT_EQ(e.rw.OverWriteSoundDataInStillFile(meta, &src), MSL::EC_OK);
  EXPECT_EQ(ReadBack(e.rw), second);
  UInt32 offset = 0, size = 0;
  ASSERT_EQ(e.rw.GetSoundOffset(1, &offset, &size), MSL::EC_OK);
  EXPECT_EQ(offset, sizeWithFirst);  // behind the zeroed first block
  // A still without sound cannot be overwritten.
  std::string plain = FreshStill("OVR_0002.JPG");
  GenFile plainFile(plain.c_str());
  Engine p(&plainFile);
  EXPECT_EQ(p.rw.OverWriteSoundDataInStillFile(meta, &src), MSL::EC_FORMAT);
}

TEST(SoundOperations, TruncatedStillsGiveErrorsAndDeleteNeverGrowsTheFile) {
  Bytes sound = ReadFile(TestDataPath("sound.wav"));
  std::string path = FreshStillWithSound("TRN_0001.JPG", sound);
  Bytes full = ReadFile(path);
  // Drops the last 100 bytes, which cuts into the block while the APP3 entry stays intact.
  Bytes cut(full.begin(), full.end() - 100);
  WriteFile(path, cut);
  GenFile file(path.c_str());
  Engine e(&file);
  UInt32 count = 0;
  ASSERT_TRUE(e.rw.IsXqrFile(&count));
  UInt32 size = 0;
  // The size comes from the entry, so it still says sound + 28.
  ASSERT_EQ(e.rw.GetSoundDataSize(1, &size), MSL::EC_OK);
  Bytes block(size);
  Pub::SoundDataAreaWhole whole{block.data(), size};
  Pub::SoundDataAreaDiv div;
  EXPECT_EQ(e.rw.ReadSoundData(1, &whole, &div), MSL::EC_FORMAT);  // offset + size > file size
  GenFile out(TempPath("trn.out").c_str());
  EXPECT_EQ(e.rw.ExtractSoundFile(1, &out), MSL::EC_FORMAT);
  ASSERT_EQ(e.rw.DeleteSoundData(), MSL::EC_OK);
  Bytes after = ReadFile(path);
  // Delete zeroes only bytes that exist: the file stays cut.size() long instead of growing back.
  EXPECT_EQ(after.size(), cut.size());
  EXPECT_FALSE(e.rw.IsXqrFile(&count));

  // A block whose header tag is wrong.
  Bytes badHead = full;
  // The block starts sound + 28 bytes before the untruncated end.
  badHead[full.size() - sound.size() - 28] = 'X';
  WriteFile(path, badHead);
  GenFile f2(path.c_str());
  Engine e2(&f2);
  EXPECT_EQ(e2.rw.ExtractSoundFile(1, &out), MSL::EC_FORMAT);
  Pub::SoundDataAreaWhole w2{block.data(), size};
  EXPECT_EQ(e2.rw.ReadSoundData(1, &w2, &div), MSL::EC_FORMAT);
}

// A still that reports 4 GiB is refused before anything is read.
class HugeFile : public MemFile {
 public:
  using MemFile::MemFile;
  // Reports 2^32 = 4294967296 bytes whatever the memory holds, one more than a UInt32 can express.
  ErrCd Stat(Fs::Stat_t* st) override {
    MemFile::Stat(st);
    st->size = UInt64{1} << 32;
    return MSL::EC_OK;
  }
};

TEST(SoundOperations, StillsOfFourGigabytesAreRefused) {
  Bytes prepared = WithFreeArea(ReadFile(TestDataPath("photo.jpg")));
  HugeFile huge("JPG", prepared.data(), prepared.size());
  Engine e(&huge);
  // Parsing fails on the size alone, with EC_FILE_SYSTEM.
  EXPECT_EQ(e.rw.ParseXqr(), MSL::EC_FILE_SYSTEM);
  UInt32 count;
  EXPECT_FALSE(e.rw.IsXqrFile(&count));
  // A block that would end past 4 GiB is refused before a byte is written: a sound whose
  // size reaches it, or a copy of a 228-byte block into a still that says it is
  // 0xFFFFFF20 bytes long.
  std::string path = FreshStill("HUGE0001.JPG");
  const Bytes before = ReadFile(path);
  Bytes sound(200, 3);
  {
    GenFile file(path.c_str());
    Engine big(&file);
    Pub::SPTagSrcInfo info = Meta(1);
    Pub::SoundMetaArea meta;
    meta.sPTagSrcInfoArea = {&info, sizeof(info)};
    MemFile src("MP4", sound.data(), sound.size());
    FaultyFile huge(&src);
    // The source says it holds 200 + 0xFFFFFFFF bytes, more than any 32-bit offset reaches.
    huge.extraStatSize = 0xFFFFFFFFu;
    EXPECT_EQ(big.rw.AddSoundDataToStillFile(meta, &huge), MSL::EC_FILE_SYSTEM);
    EXPECT_EQ(ReadFile(path), before);
    // The same engine then adds a real 200-byte sound, giving a 228-byte block to copy.
    ASSERT_EQ(Add(big.rw, sound), MSL::EC_OK);
    std::string dstPath = FreshStill("HUGE0002.JPG");
    const Bytes dstBefore = ReadFile(dstPath);
    GenFile dst(dstPath.c_str());
    FaultyFile longDst(&dst);
    // With its real size added the destination reports 0xFFFFFF20; a 228-byte (0xE4) block would
    // end at 0x100000004, four bytes past 4 GiB.
    longDst.extraStatSize = 0xFFFFFF20u - dstBefore.size();
    EXPECT_EQ(big.rw.SucceedSoundDataToAnotherFile(&longDst), MSL::EC_FILE_SYSTEM);
    EXPECT_EQ(ReadFile(dstPath), dstBefore);
  }
  // A source entry that reaches past its file is not copied; an engine without a target
  // parses nothing.
  Bytes with = ReadFile(path);
  MSLD_XqrR probe;
  ASSERT_EQ(probe.AnaXqrData(with.data(), static_cast<UInt32>(with.size()), true), MSL::EC_OK);
  // Entry 1's block size becomes 0x100000, far more than the file holds behind the block.
  MSL::MSLD_Base::SetUInt32(0, 0x100000, with.data() + probe.GetAppThreeStOffset() + 8 + 50 + 4);
  WriteFile(path, with);
  GenFile source(path.c_str());
  Engine s(&source);
  std::string dstPath = FreshStill("HUGE0003.JPG");
  const Bytes dstBefore = ReadFile(dstPath);
  GenFile dst(dstPath.c_str());
  EXPECT_EQ(s.rw.SucceedSoundDataToAnotherFile(&dst), MSL::EC_FORMAT);
  EXPECT_EQ(ReadFile(dstPath), dstBefore);
  MSLF_WDSoundRW none;
  // An engine never given a target cannot parse.
  EXPECT_EQ(none.ParseXqr(), MSL::EC_ARGUMENT);
}

}  // namespace

namespace {

TEST(SoundOperations, NoMemoryStopsAnEditBeforeItWrites) {
  std::string path = FreshStill("NOM_0001.JPG");
  Bytes sound(500, 3);
  GenFile file(path.c_str());
  Engine e(&file);
  ASSERT_EQ(Add(e.rw, sound), MSL::EC_OK);
  Bytes withSound = ReadFile(path);
  std::string dstPath = FreshStill("NOM_0002.JPG");
  Bytes dstBefore = ReadFile(dstPath);
  GenFile dst(dstPath.c_str());
  // Each of the allocations of a delete and of a copy in turn.
  for (long n = 0; n < 3; ++n) {
    {
      // Fails allocation number n within the scope, counting from 0, so the loop fails the first,
      // second and third in turn.
      platform::ScopedAllocationFailure fail(n);
      ErrCd ec = e.rw.DeleteSoundData();
      if (!fail.Triggered()) {
        FAIL() << "delete made fewer than " << n + 1 << " allocations";
      }
      // Every refused delete reports EC_ARGUMENT and leaves the file as it was.
      EXPECT_EQ(ec, MSL::EC_ARGUMENT) << n;
    }
    EXPECT_EQ(ReadFile(path), withSound) << n;
    {
      platform::ScopedAllocationFailure fail(n);
      ErrCd ec = e.rw.SucceedSoundDataToAnotherFile(&dst);
      // The copy is checked only when it reached allocation n; then it must be refused and leave
      // the destination unchanged.
      if (fail.Triggered()) {
        EXPECT_EQ(ec, MSL::EC_ARGUMENT) << n;
        EXPECT_EQ(ReadFile(dstPath), dstBefore) << n;
      }
    }
  }
  // A final delete without injected failures still works, so the failed attempts left the sound in
  // place.
  ASSERT_EQ(e.rw.DeleteSoundData(), MSL::EC_OK);
}

}  // namespace
