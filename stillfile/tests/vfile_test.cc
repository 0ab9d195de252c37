// The file kinds: memory, file system and stitched extents.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "stillfile/msla_fs.h"
#include "stillfile/tests/fixtures.h"

namespace {

using namespace stillfile_test;
using namespace MSL::MSLA_Fs;
using MSL::UInt64;
using MSL::UInt8;

// A MemFile works inside the caller's block and never grows it. Its path is built from the
// extension, it reports kind 0, and its size is the block's size.
TEST(MemFileTest, ReadWriteAndSeekStayInsideTheBlock) {
  UInt8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemFile f("MP4", data, sizeof(data));
  EXPECT_STREQ(f.GetFilePath(), "DSC00001.MP4");
  Stat_t st;
  ASSERT_EQ(f.Stat(&st), MSL::EC_OK);
  EXPECT_EQ(st.kind, 0u);
  EXPECT_FALSE(st.readOnly);
  EXPECT_EQ(st.size, 10u);
  ASSERT_EQ(f.Open(OM_READ_ONLY), MSL::EC_OK);
  UInt8 out[10];
  UInt64 done = 0;
  // The full read leaves the position at 10, so the 1-byte read that follows is refused outright
  // rather than returning zero bytes.
  EXPECT_EQ(f.Read(out, 10, &done), MSL::EC_OK);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(std::memcmp(out, data, 10), 0);
  EXPECT_EQ(f.Read(out, 1, &done), MSL::EC_ARGUMENT);
  // Seeking to exactly the size is allowed. SW_END −11 would land at −1, and INT64_MAX added to
  // position 10 would overflow a signed 64-bit sum, so both are refused.
  EXPECT_EQ(f.Seek(SW_SET, 10, nullptr), MSL::EC_OK);
  EXPECT_EQ(f.Seek(SW_SET, 11, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(f.Seek(SW_END, -11, nullptr), MSL::EC_ARGUMENT);
  EXPECT_EQ(f.Seek(SW_CURRENT, INT64_MAX, nullptr), MSL::EC_ARGUMENT);
  // End minus 2 is position 8, so the 2-byte read returns bytes 8 and 9.
  EXPECT_EQ(f.Seek(SW_END, -2, nullptr), MSL::EC_OK);
  EXPECT_EQ(f.Read(out, 2, &done), MSL::EC_OK);
  EXPECT_EQ(out[0], 8);
  const UInt8 four[4] = {0xA, 0xB, 0xC, 0xD};
  ASSERT_EQ(f.Seek(SW_SET, 8, nullptr), MSL::EC_OK);
  EXPECT_EQ(f.Write(four, 4, &done), MSL::EC_ARGUMENT);
  EXPECT_EQ(data[8], 8);  // all or nothing
  ASSERT_EQ(f.Seek(SW_SET, 6, nullptr), MSL::EC_OK);
  // From 6, four bytes end exactly at 10 and fit, so data[6..9] become A..D.
  EXPECT_EQ(f.Write(four, 4, &done), MSL::EC_OK);
  EXPECT_EQ(data[9], 0xD);
  // A count of UINT64_MAX is refused rather than letting position plus count wrap.
  EXPECT_EQ(f.Read(out, UINT64_MAX, &done), MSL::EC_ARGUMENT);
  // At the end nothing more can be read or written, and nothing less is refused; a seek
  // may go back to the start and no further.
  ASSERT_EQ(f.Seek(SW_END, 0, nullptr), MSL::EC_OK);
  EXPECT_EQ(f.Read(out, 0, &done), MSL::EC_OK);
  EXPECT_EQ(f.Write(four, 0, &done), MSL::EC_OK);
  // From the end (10), −11 would reach −1 and is refused. −10 reaches 0, whose byte is 0.
  EXPECT_EQ(f.Seek(SW_CURRENT, -11, nullptr), MSL::EC_ARGUMENT);
  ASSERT_EQ(f.Seek(SW_CURRENT, -10, nullptr), MSL::EC_OK);
  EXPECT_EQ(f.Read(out, 1, &done), MSL::EC_OK);
  EXPECT_EQ(out[0], 0);
}

TEST(GenFileTest, OpenModesStatChmodAndShortReads) {
  std::string path = TempPath("genfile.bin");
  ::unlink(path.c_str());
  GenFile f(path.c_str());
  EXPECT_EQ(f.Open(OM_UPDATE), MSL::EC_FILE_SYSTEM);  // write mode does not create
  EXPECT_FALSE(f.IsOpened());
  ASSERT_EQ(f.Open(OM_CREATE_NEW), MSL::EC_OK);
  UInt64 done = 0;
  ASSERT_EQ(f.Write("abcdef", 6, &done), MSL::EC_OK);
  EXPECT_EQ(done, 6u);
  UInt64 pos = 0;
  ASSERT_EQ(f.Seek(SW_SET, 2, &pos), MSL::EC_OK);
  EXPECT_EQ(pos, 2u);
  // An unknown whence value is reported as a file system error.
  EXPECT_EQ(f.Seek(static_cast<SeekWhence>(7), 0, &pos), MSL::EC_FILE_SYSTEM);
  char buf[16] = {};
  ASSERT_EQ(f.Read(buf, sizeof(buf), &done), MSL::EC_OK);
  EXPECT_EQ(done, 4u);  // fewer than asked: callers look at done
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(f.Seek(SW_SET, -1, &pos), MSL::EC_FILE_SYSTEM);  // the platform refuses it
  ASSERT_EQ(f.Close(), MSL::EC_OK);
  // After Close the handle is gone: a second Close, and any read, write or seek, all return
  // EC_FILE_SYSTEM.
  EXPECT_EQ(f.Close(), MSL::EC_FILE_SYSTEM);
  EXPECT_EQ(f.Read(buf, 1, &done), MSL::EC_FILE_SYSTEM);
  EXPECT_EQ(f.Write(buf, 1, &done), MSL::EC_FILE_SYSTEM);
  EXPECT_EQ(f.Seek(SW_SET, 0, &pos), MSL::EC_FILE_SYSTEM);

  // Setting 0644 first shows that Chmod(1) clears every write bit (0444) and Chmod(0) sets them
  // for all (0666). Both Stat and Chmod work on the path while the file is closed.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(f.Chmod(1), MSL::EC_OK);
  struct stat s;
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0444u);
  Stat_t st;
  ASSERT_EQ(f.Stat(&st), MSL::EC_OK);
  EXPECT_TRUE(st.readOnly);
  EXPECT_EQ(st.size, 6u);
  EXPECT_EQ(st.kind, 0u);
  ASSERT_EQ(f.Chmod(0), MSL::EC_OK);
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0666u);

  GenFile missing(TempPath("nothing-here").c_str());
  EXPECT_EQ(missing.Stat(&st), MSL::EC_FILE_SYSTEM);
  EXPECT_EQ(missing.Chmod(1), MSL::EC_FILE_SYSTEM);
  // A 300-byte path is refused by Open, Stat and Chmod alike.
  std::string longPath(300, 'a');
  GenFile tooLong(longPath.c_str());
  EXPECT_EQ(tooLong.Open(OM_CREATE_NEW), MSL::EC_FILE_SYSTEM);
  EXPECT_EQ(tooLong.Stat(&st), MSL::EC_FILE_SYSTEM);
  EXPECT_EQ(tooLong.Chmod(1), MSL::EC_FILE_SYSTEM);
  // A path of 255 bytes is held, one of 256 is not.
  for (size_t length : {size_t{255}, size_t{256}}) {
    const std::string base = TempDir() + "/";
    ASSERT_LT(base.size() + 1, length);
    // The temp directory plus 'p' filler makes a path of exactly `length` bytes. For a base of 7
    // bytes, 255 needs 248 fillers; the assert keeps the filler non-empty.
    const std::string held = base + std::string(length - base.size(), 'p');
    ::unlink(held.c_str());
    GenFile atLimit(held.c_str());
    EXPECT_EQ(atLimit.Open(OM_CREATE_NEW), length == 255 ? MSL::EC_OK : MSL::EC_FILE_SYSTEM) << length;
    // Close is called only when Open succeeded, since Close on a file that is not open returns
    // EC_FILE_SYSTEM.
    if (atLimit.IsOpened()) {
      EXPECT_EQ(atLimit.Close(), MSL::EC_OK);
    }
    ::unlink(held.c_str());
  }
  GenFile dir(TempDir().c_str());
  ASSERT_EQ(dir.Stat(&st), MSL::EC_OK);
  // A directory reports kind 1, where regular files and memory blocks report 0.
  EXPECT_EQ(st.kind, 1u);
}

TEST(MmuFileTest, ExtentsMustNotOverlapAndReadsCrossThem) {
  UInt8 a[100], b[100];
  for (int i = 0; i < 100; ++i) {
    a[i] = static_cast<UInt8>(i);
    b[i] = static_cast<UInt8>(100 + i);
  }
  MemFile fa("BIN", a, 100), fb("BIN", b, 100);
  MmuFile m("JPG", 200);
  EXPECT_STREQ(m.GetFilePath(), "DSC00001.JPG");
  // An extent is {virtual offset, length, backing file}. {50,100} would cover 50..99 of the first
  // extent, but {100,100} only touches it.
  ASSERT_EQ(m.SetExtent({0, 100, &fa}), MSL::EC_OK);
  EXPECT_EQ(m.SetExtent({50, 100, &fb}), MSL::EC_ARGUMENT);
  ASSERT_EQ(m.SetExtent({100, 100, &fb}), MSL::EC_OK);
  ASSERT_EQ(m.Open(OM_READ_ONLY), MSL::EC_OK);
  ASSERT_EQ(m.Seek(SW_SET, 40, nullptr), MSL::EC_OK);
  UInt8 out[120];
  UInt64 done = 0;
  // The read from 40 takes 60 bytes from `a` (40..99) and 60 from `b`, giving the run 40..159.
  ASSERT_EQ(m.Read(out, 120, &done), MSL::EC_OK);
  EXPECT_EQ(done, 120u);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(out[i], 40 + i);
  // Seeking to the virtual size succeeds, but no extent covers byte 200, so a read there fails.
  ASSERT_EQ(m.Seek(SW_SET, 200, nullptr), MSL::EC_OK);
  EXPECT_EQ(m.Read(out, 1, &done), MSL::EC_ARGUMENT);  // past the last extent
  ASSERT_EQ(m.Seek(SW_SET, 95, nullptr), MSL::EC_OK);
  const UInt8 w[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // The write splits across extents: a[95..99] and b[0..4] get 1, and b[5] keeps 105.
  ASSERT_EQ(m.Write(w, 10, &done), MSL::EC_OK);
  EXPECT_EQ(a[99], 1);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[5], 105);
  UInt8 spare[14];
  std::vector<std::unique_ptr<MemFile>> spares;
  for (int i = 0; i < 14; ++i) {
    spares.emplace_back(new MemFile("BIN", &spare[i], 1));
    // Offsets 1000..1013 lie beyond the declared size of 200 yet are accepted; only overlap and
    // the extent count are checked.
    EXPECT_EQ(m.SetExtent({1000u + static_cast<UInt64>(i), 1, spares.back().get()}), MSL::EC_OK);
  }
  MemFile extra("BIN", a, 1);
  EXPECT_EQ(m.SetExtent({5000, 1, &extra}), MSL::EC_ARGUMENT);  // 16 extents at most

  // Extents that touch do not overlap, in either order; one byte into another does.
  MmuFile n("JPG", 201);
  // Extents may be added out of offset order. {199,1} overlaps [100,200) by one byte, while
  // {200,1} starts where it ends.
  ASSERT_EQ(n.SetExtent({100, 100, &fb}), MSL::EC_OK);
  EXPECT_EQ(n.SetExtent({0, 100, &fa}), MSL::EC_OK);
  EXPECT_EQ(n.SetExtent({199, 1, &extra}), MSL::EC_ARGUMENT);
  EXPECT_EQ(n.SetExtent({200, 1, &extra}), MSL::EC_OK);
}

}  // namespace

namespace {

TEST(MmuFileTest, BackingFileShorterThanItsExtentIsReported) {
  std::string path = TempPath("short_extent.bin");
  WriteFile(path, Bytes(10, 4));
  GenFile backing(path.c_str());
  MmuFile m("JPG", 100);
  ASSERT_EQ(m.SetExtent({0, 100, &backing}), MSL::EC_OK);
  ASSERT_EQ(m.Open(OM_READ_ONLY), MSL::EC_OK);
  UInt8 out[50];
  UInt64 done = 0;
  // The 10-byte backing file cannot fill the 100-byte extent. The read stops after those 10 bytes
  // and reports a size mismatch rather than padding.
  EXPECT_EQ(m.Read(out, 50, &done), MSL::EC_SIZE_MISMATCH);
  EXPECT_EQ(done, 10u);
  backing.Close();
}

// A file with data past 2 GiB (and past 4 GiB): sizes, seeks and reads and writes there
// are 64-bit on every target, 32-bit ARM included. The file is sparse.
TEST(GenFileTest, SeeksReadsAndWritesPastTwoGibibytes) {
  std::string path = TempPath("sparse_large.bin");
  ::unlink(path.c_str());
  // `far` is 4 GiB + 4321 (beyond 32-bit unsigned) and `near` is 2 GiB + 3 (beyond 32-bit signed).
  const UInt64 far = (UInt64{1} << 32) + 4321;
  const UInt64 near = (UInt64{1} << 31) + 3;
  GenFile f(path.c_str());
  ASSERT_EQ(f.Open(OM_CREATE_NEW), MSL::EC_OK);
  UInt64 done = 0, position = 0;
  // A file system that cannot seek or write that far makes the test skip instead of fail.
  if (f.Seek(SW_SET, static_cast<MSL::Int64>(far), &position) != MSL::EC_OK ||
      f.Write("far!", 4, &done) != MSL::EC_OK || done != 4) {
    f.Close();
    ::unlink(path.c_str());
    GTEST_SKIP() << "the temporary folder holds no sparse file past 4 GiB";
  }
  EXPECT_EQ(position, far);
  ASSERT_EQ(f.Seek(SW_SET, static_cast<MSL::Int64>(near), &position), MSL::EC_OK);
  ASSERT_EQ(f.Write("near", 4, &done), MSL::EC_OK);
  ASSERT_EQ(f.Close(), MSL::EC_OK);

  Stat_t st;
  ASSERT_EQ(f.Stat(&st), MSL::EC_OK);
  // The file ends at far + 4 = 4294971621 bytes, read through Stat after the file is closed.
  EXPECT_EQ(st.size, far + 4);
  ASSERT_EQ(f.Open(OM_READ_ONLY), MSL::EC_OK);
  char out[4];
  ASSERT_EQ(f.Seek(SW_END, -4, &position), MSL::EC_OK);
  EXPECT_EQ(position, far);
  ASSERT_EQ(f.Read(out, 4, &done), MSL::EC_OK);
  EXPECT_EQ(std::string(out, done), "far!");
  // After reading "far!" the position is far + 4. Going back far + 4 − near = 2147487970, more
  // than 2³¹, lands on `near` only if negative offsets are 64-bit.
  ASSERT_EQ(f.Seek(SW_CURRENT, -static_cast<MSL::Int64>(far + 4 - near), &position), MSL::EC_OK);
  EXPECT_EQ(position, near);
  ASSERT_EQ(f.Read(out, 4, &done), MSL::EC_OK);
  EXPECT_EQ(std::string(out, done), "near");
  f.Close();
  ::unlink(path.c_str());
}

}  // namespace
