/*
 * Checks the memory and file input streams with the same kinds of calls: reads must deliver whole
 * items, seeks must stay inside the data, and positions and sizes must carry 64-bit values. Each
 * test builds its own stream, either over a byte vector or over a freshly written temporary file.
 * Because of that, every position a test reads back starts from zero or from that test's own
 * seeks. Return codes are compared exactly as the stream gives them, with 0 for success and a
 * distinct nonzero code for each kind of refusal.
 */
#include "kvmf/streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvmf/tests/test_util.h"

namespace kvmf {
namespace io {
namespace {

TEST(KvmfStreams, MemoryReadsWholeItemsOnly) {
  std::vector<uint8_t> data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i);
  MemoryInputStream s(data.data(), 20);
  ASSERT_EQ(s.Seek(10, SEEK_SET), 0u);
  uint8_t buf[32];
  uint32_t items = 9;
  // Only 10 of the 20 bytes remain after the seek, so one 16-byte item does not fit. The call
  // still returns 0 with zero items, and the Tell below shows the position stays at 10.
  EXPECT_EQ(s.Read(buf, 16, 1, &items), 0u);
  EXPECT_EQ(items, 0u);
  int64_t pos = 0;
  s.Tell(&pos);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(s.Read(buf, 16, 1), 11u);  // exact read
  // The failed exact read did not move the position, so this read starts at byte 10 (buf[0]).
  // Three 4-byte items need 12 of the 10 bytes left, so 2 whole items (8 bytes) come back.
  EXPECT_EQ(s.Read(buf, 4, 3, &items), 0u);
  EXPECT_EQ(items, 2u);
  EXPECT_EQ(buf[0], 10);
  // The memory stream accepts a zero count, refuses a zero size with 3 and refuses a null buffer
  // with 2.
  EXPECT_EQ(s.Read(buf, 4, 0, &items), 0u);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(s.Read(buf, 0, 1, &items), 3u);
  EXPECT_EQ(s.Read(nullptr, 1, 1, &items), 2u);
  // A size x count that wraps 32 bits is not a small read.
  s.Rewind();
  // 0x10000 x 0x10001 is 0x100010000, which keeps only 0x10000 in 32 bits. Even one 65536-byte
  // item exceeds the 20 bytes, so nothing is copied into the 32-byte buf.
  EXPECT_EQ(s.Read(buf, 0x10000, 0x10001, &items), 0u);
  EXPECT_EQ(items, 0u);
}

TEST(KvmfStreams, MemorySeekTable) {
  std::vector<uint8_t> hundred(100), forty(40);
  struct Case {
    std::vector<uint8_t>* data;
    int64_t offset;
    int whence;
    uint32_t want;
    int64_t position;
  };
  // Each stream is fresh, so a refused seek leaves the position at 0. End plus 1 is past the end,
  // 40 minus 48 is before the start, whence 3 is none of SEEK_SET, SEEK_CUR or SEEK_END, and 2^32
  // is beyond a 32-bit size. 100 minus 48 lands at 52.
  const Case cases[] = {
      {&hundred, 0, SEEK_END, 0, 100}, {&hundred, 1, SEEK_END, 1, 0},
      {&hundred, -48, SEEK_END, 0, 52}, {&forty, -48, SEEK_END, 1, 0},
      {&hundred, 5, 3, 3, 0},           {&hundred, 0x100000000ll, SEEK_SET, 1, 0},
  };
  for (const Case& c : cases) {
    MemoryInputStream s(c.data->data(), static_cast<uint32_t>(c.data->size()));
    EXPECT_EQ(s.Seek(c.offset, c.whence), c.want) << c.offset;
    int64_t pos = -1;
    s.Tell(&pos);
    EXPECT_EQ(pos, c.position) << c.offset;
  }
}

TEST(KvmfStreams, FileReadsAndSizes) {
  const std::string path = kvmftest::TempPath("stream", ".bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite("0123456789", 1, 10, f);
  std::fclose(f);
  FileInputStream s(std::fopen(path.c_str(), "rb"));
  uint8_t buf[16];
  uint32_t items = 0;
  EXPECT_EQ(s.Read(buf, 0, 1, &items), 3u);  // a file read of nothing is refused
  // Unlike the memory stream, the file stream also refuses a zero count.
  EXPECT_EQ(s.Read(buf, 1, 0, &items), 3u);
  uint64_t size = 0;
  EXPECT_EQ(s.Size(&size), 0u);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(s.Seek(8, SEEK_SET), 0u);
  EXPECT_EQ(s.Read(buf, 4, 1, &items), 0u);
  EXPECT_EQ(items, 0u);
  // The seek is repeated so that the exact read starts at 8, whatever position the short read left
  // behind.
  EXPECT_EQ(s.Seek(8, SEEK_SET), 0u);
  EXPECT_EQ(s.Read(buf, 4, 1), 11u);
  // A stream over a null FILE gives 9 on Rewind.
  FileInputStream closed(nullptr);
  EXPECT_EQ(closed.Rewind(), 9u);
}

// Offsets past 2 GiB (and past 4 GiB) on a sparse file: positions, sizes and reads
// are 64-bit on every target, 32-bit ARM included.
TEST(KvmfStreams, FileReadsPastTwoGibibytes) {
  const std::string path = kvmftest::TempPath("sparse", ".bin");
  // far is 4294979641, beyond the unsigned 32-bit range, and near is 2147483655, beyond the signed
  // 32-bit range.
  const int64_t far = (int64_t{1} << 32) + 12345;  // also past 4 GiB
  const int64_t near = (int64_t{1} << 31) + 7;
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Seeking past the end before each write leaves holes, so the file is far + 4 = 4294979645
    // bytes long but needs only a few written blocks.
    const bool written = fseeko(f, static_cast<off_t>(near), SEEK_SET) == 0 && std::fwrite("near", 1, 4, f) == 4 &&
                         fseeko(f, static_cast<off_t>(far), SEEK_SET) == 0 && std::fwrite("far!", 1, 4, f) == 4;
    const bool closed = std::fclose(f) == 0;
    // The file is removed before skipping, because GTEST_SKIP returns from the test.
    if (!written || !closed) {
      std::remove(path.c_str());
      GTEST_SKIP() << "the temporary folder holds no sparse file past 4 GiB";
    }
  }
  FileInputStream s(std::fopen(path.c_str(), "rb"));
  uint64_t size = 0;
  ASSERT_EQ(s.Size(&size), 0u);
  EXPECT_EQ(size, static_cast<uint64_t>(far + 4));
  char buf[4];
  ASSERT_EQ(s.Seek(far, SEEK_SET), 0u);
  ASSERT_EQ(s.Read(buf, 4, 1), 0u);
  EXPECT_EQ(std::string(buf, 4), "far!");
  int64_t position = 0;
  ASSERT_EQ(s.Tell(&position), 0u);
  EXPECT_EQ(position, far + 4);
  // The relative offset is 2147483655 - 4294979645 = -2147495990, which is below the signed 32-bit
  // minimum, so it must travel as a 64-bit value.
  ASSERT_EQ(s.Seek(near - (far + 4), SEEK_CUR), 0u);
  ASSERT_EQ(s.Read(buf, 4, 1), 0u);
  EXPECT_EQ(std::string(buf, 4), "near");
  // Eight bytes back from the end at 4294979645 is far - 4.
  ASSERT_EQ(s.Seek(-8, SEEK_END), 0u);
  ASSERT_EQ(s.Tell(&position), 0u);
  EXPECT_EQ(position, far - 4);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace io
}  // namespace kvmf
