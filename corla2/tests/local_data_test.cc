// Local data: the worked layout, round trips between engines, and blobs that are cut
// short or lie about their contents.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "corla2/corla.h"
#include "corla2/tec/corla_tec.h"
#include "corla2/tests/tec_test_util.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

using corla_test::Layer;
using corla_test::TecEngine;

std::vector<uint8_t> ReadFixture(const char* name) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/corla2/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put32(std::vector<uint8_t>& blob, size_t at, uint32_t v) { std::memcpy(&blob[at], &v, 4); }

// The fixture was written field by field from the layout by a script, not by us.
TEST(CorlaLocalData, WorkedExampleIsWrittenByteForByte) {
  const std::vector<uint8_t> fixture = ReadFixture("one_layer_two_contents.bin");
  ASSERT_EQ(98u, fixture.size());
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(60, 3600, 2.5f)}, 1, 1));
  e.InsertWithIds({{7, 1000}, {9, 1500}});
  EXPECT_EQ(98u, CorlaGetLocalDataSize(e.handle()));
  EXPECT_EQ(fixture, e.LocalData());

  // A layer record holds the cluster limit before the leaf limit (offsets 66 and 70).
  TecEngine limits;
  // The clustering mode's byte comes before the local-data mode's (offsets 52 and 53).
  ASSERT_EQ(0, limits.SetLayers({Layer(60, 3600, 2.5f, /*max_leaf=*/5, /*max_cluster=*/3)}, 2, 0));
  limits.InsertWithIds({{7, 1000}, {9, 1500}});
  std::vector<uint8_t> blob = limits.LocalData();
  ASSERT_EQ(98u, blob.size());
  std::vector<uint8_t> expected = fixture;
  expected[52] = 2;
  expected[53] = 0;
  Put32(expected, 66, 3);
  Put32(expected, 70, 5);
  EXPECT_EQ(expected, blob);
  TecEngine parsed;
  ASSERT_EQ(0, CorlaParseLocalData(parsed.handle(), expected.data(), 98));
  const _CorlaTecLayerParam* layer =
      CorlaTecParamGetLayerParam(static_cast<const CorlaTecParam*>(CorlaGetParam(parsed.handle())), 0);
  ASSERT_NE(nullptr, layer);
  EXPECT_EQ(3u, layer->maximum_cluster_num);
  EXPECT_EQ(5u, layer->maximum_leaf_num);
  const CorlaTecParam* modes = static_cast<const CorlaTecParam*>(CorlaGetParam(parsed.handle()));
  EXPECT_EQ(2u, CorlaTecParamGetClusteringMode(modes));
  EXPECT_EQ(0u, CorlaTecParamGetLocalDataMode(modes));
}

TEST(CorlaLocalData, WorkedExampleRoundTrips) {
  const std::vector<uint8_t> fixture = ReadFixture("one_layer_two_contents.bin");
  TecEngine e;
  CorlaTecParamSetSortingMode(static_cast<CorlaTecParam*>(CorlaGetParam(e.handle())), 0);
  // parse from an odd address: the fields are read byte-wise
  std::vector<uint8_t> shifted(fixture.size() + 1);
  std::memcpy(shifted.data() + 1, fixture.data(), fixture.size());
  ASSERT_EQ(0, CorlaParseLocalData(e.handle(), shifted.data() + 1, static_cast<uint32_t>(fixture.size())));
  EXPECT_EQ(fixture, e.LocalData());
  const CorlaTecParam* p = static_cast<const CorlaTecParam*>(CorlaGetParam(e.handle()));
  EXPECT_EQ(1u, CorlaTecParamGetSortingMode(p));
  EXPECT_EQ(1u, CorlaTecParamGetClusteringMode(p));
  EXPECT_EQ(2.5f, CorlaTecParamGetLayerParam(p, 0)->threshold_sd);
}

TEST(CorlaLocalData, PlacedContentsComeFirstThenPendingInTheirOrder) {
  TecEngine a;
  ASSERT_EQ(0, a.SetLayers({Layer(0, 500, 0)}, 0, 0));
  a.InsertWithIds({{1, 300}, {2, 100}, {3, 200}});
  ASSERT_EQ(0, a.Cluster());
  a.InsertWithIds({{4, 900}, {5, 400}});
  std::vector<uint8_t> blob = a.LocalData();
  ASSERT_EQ(52u + 26u + 4u + 40u, blob.size());
  std::vector<uint32_t> ids;
  for (size_t at = 82; at < blob.size(); at += 8) {
    uint32_t id;
    std::memcpy(&id, &blob[at], 4);
    ids.push_back(id);
  }
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1, 4, 5}), ids);

  // another engine continues where this one stopped
  TecEngine b;
  ASSERT_EQ(0, CorlaParseLocalData(b.handle(), blob.data(), static_cast<uint32_t>(blob.size())));
  EXPECT_EQ(blob, b.LocalData());
  a.InsertWithIds({{6, 5000}});
  b.InsertWithIds({{6, 5000}});
  ASSERT_EQ(0, a.Cluster());
  ASSERT_EQ(0, b.Cluster());
  EXPECT_EQ(a.Result(), b.Result());
  EXPECT_EQ("((2 3 1 5 4) (6))", b.Result());
}

TEST(CorlaLocalData, IncrementalStateMovesBetweenEngines) {
  TecEngine a;
  ASSERT_EQ(0, a.SetLayers({Layer(0, 3600, 0), Layer(0, 300, 0)}, 1, 1));
  a.Insert({0, 100, 200, 10000, 10100, 10500}, 0);
  ASSERT_EQ(0, a.Cluster());
  EXPECT_EQ("(((0 1 2)))", a.Result());
  std::vector<uint8_t> blob = a.LocalData();
  TecEngine b;
  ASSERT_EQ(0, CorlaParseLocalData(b.handle(), blob.data(), static_cast<uint32_t>(blob.size())));
  for (TecEngine* e : {&a, &b}) {
    e->Insert({10600, 30000}, 6);
    ASSERT_EQ(0, e->Cluster());
  }
  EXPECT_EQ("(((3 4) (5 6)))", a.Result());
  EXPECT_EQ(a.Result(), b.Result());
  EXPECT_EQ(a.LocalData(), b.LocalData());
}

TEST(CorlaLocalData, ParsingAddsToTheContentsAlreadyHeld) {
  const std::vector<uint8_t> fixture = ReadFixture("one_layer_two_contents.bin");
  TecEngine e;
  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}, 0));
  e.InsertWithIds({{1, 10}});
  ASSERT_EQ(0, e.Cluster());
  e.InsertWithIds({{2, 20}});
  ASSERT_EQ(0, CorlaParseLocalData(e.handle(), fixture.data(), 98));
  EXPECT_EQ(52u + 26u + 4u + 32u, CorlaGetLocalDataSize(e.handle()));
  // the parsed parameters rule now: one layer splitting above 3600 s, incremental
  ASSERT_EQ(0, e.Cluster());
  EXPECT_EQ(nullptr, CorlaGetClusterData(e.handle()));  // all in the open event
}

TEST(CorlaLocalData, WriterFailures) {
  TecEngine e;
  e.InsertWithIds({{1, 10}, {2, 20}, {3, 30}});
  // no layers: the size is still reported, writing fails
  EXPECT_EQ(52u + 4u + 24u, CorlaGetLocalDataSize(e.handle()));
  std::vector<uint8_t> buf(200, 0xAB);
  EXPECT_EQ(1, CorlaSerializeLocalData(e.handle(), buf.data(), 200));
  EXPECT_TRUE(e.Logged("m_pParam->Serialize() failed\n"));

  ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 0)}));
  const uint32_t size = CorlaGetLocalDataSize(e.handle());
  for (uint32_t short_size : {size - 1, size - 20, 60u, 51u}) {
    std::vector<uint8_t> guarded(size + 16, 0xAB);
    EXPECT_EQ(1, CorlaSerializeLocalData(e.handle(), guarded.data(), short_size)) << short_size;
    for (size_t i = short_size; i < guarded.size(); ++i) ASSERT_EQ(0xAB, guarded[i]) << short_size;
  }
  EXPECT_TRUE(e.Logged("serializeContentVec() failed\n"));
  EXPECT_TRUE(e.Logged("invaild buffer size\n"));
  // 52 bytes hold the header: the parameter section is what does not fit
  TecEngine header_only;
  ASSERT_EQ(0, header_only.SetLayers({Layer(0, 500, 0)}));
  std::vector<uint8_t> room(52);
  EXPECT_EQ(1, CorlaSerializeLocalData(header_only.handle(), room.data(), 52));
  EXPECT_TRUE(header_only.Logged("m_pParam->Serialize() failed\n"));
  EXPECT_FALSE(header_only.Logged("invaild buffer size\n"));
  // a larger buffer: the bytes after the blob stay as they were
  std::vector<uint8_t> big(size + 8, 0xCD);
  EXPECT_EQ(0, CorlaSerializeLocalData(e.handle(), big.data(), size + 8));
  EXPECT_EQ(0xCD, big[size]);
}

// Blobs that are cut, foreign or lying about their counts fail, and the engine keeps
// what it had.
TEST(CorlaLocalData, BadBlobsLeaveTheEngineAsItWas) {
  const std::vector<uint8_t> good = ReadFixture("one_layer_two_contents.bin");
  struct Case {
    const char* what;
    size_t at;  // where to write
    uint32_t value;
    int width;  // 1 or 4 bytes; 0: cut the blob to `at` bytes
    bool big_endian_flag = false;  // byte 0 set to 0 as well
  } cases[] = {
      {"big-endian writer", 0, 0, 1},
      // the size word is read right, but the blob is of another byte order
      {"big-endian writer with its size word", 4, 0x62000000, 4, true},
      {"other mode", 1, 2, 1},
      {"total above the buffer", 4, 99, 4},
      {"total far above", 4, 0xFFFFFFFF, 4},
      {"layer count beyond the bytes", 54, 3, 4},
      {"layer count overflowing 32 bits", 54, 0x0CCCCCCD, 4},
      {"no layers", 54, 0, 4},
      {"merge above split", 58, 5000, 4},
      {"cluster limit of 1", 66, 1, 4},
      {"leaf limit of 1", 70, 1, 4},
      {"negative threshold", 74, 0xBF800000, 4},
      {"content count beyond the bytes", 78, 3, 4},
      {"content count overflowing 32 bits", 78, 0x20000001, 4},
      {"content count at maximum", 78, 0xFFFFFFFF, 4},
      {"cut inside the header", 51, 0, 0},
      {"cut inside the parameters", 60, 0, 0},
      {"cut before the content count", 79, 0, 0},
      {"cut inside the contents", 97, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = good;
    if (c.width == 1) {
      blob[c.at] = static_cast<uint8_t>(c.value);
    } else if (c.width == 4) {
      Put32(blob, c.at, c.value);
    } else {
      blob.resize(c.at);
      Put32(blob, 4, static_cast<uint32_t>(c.at));  // a consistent total
      if (c.at < 8) blob.resize(c.at);
    }
    if (c.big_endian_flag) blob[0] = 0;
    TecEngine e;
    ASSERT_EQ(0, e.SetLayers({Layer(0, 500, 1.0f)}, 0, 0, 0));
    e.InsertWithIds({{1, 10}, {2, 5}});
    const std::vector<uint8_t> before = e.LocalData();
    const int32_t rc = CorlaParseLocalData(e.handle(), blob.data(), static_cast<uint32_t>(blob.size()));
    EXPECT_EQ(1, rc) << c.what;
    EXPECT_EQ(before, e.LocalData()) << c.what;
    EXPECT_EQ(0u, CorlaTecParamGetSortingMode(static_cast<CorlaTecParam*>(CorlaGetParam(e.handle()))))
        << c.what;
  }
}

TEST(CorlaLocalData, ArgumentAndMemoryFailures) {
  const std::vector<uint8_t> good = ReadFixture("one_layer_two_contents.bin");
  TecEngine e;
  EXPECT_EQ(3, CorlaParseLocalData(e.handle(), nullptr, 98));
  EXPECT_EQ(3, CorlaParseLocalData(e.handle(), good.data(), 0));
  EXPECT_EQ(3, CorlaSerializeLocalData(e.handle(), nullptr, 98));
  for (long nth = 0;; ++nth) {
    TecEngine f;
    int32_t rc;
    bool triggered;
    {
      platform::ScopedAllocationFailure fail(nth);
      rc = CorlaParseLocalData(f.handle(), good.data(), 98);
      triggered = fail.Triggered();
    }
    if (!triggered) {
      EXPECT_EQ(0, rc);
      break;
    }
    EXPECT_NE(0, rc);
    EXPECT_EQ(52u + 4u, CorlaGetLocalDataSize(f.handle())) << nth;  // nothing taken over
  }
}

}  // namespace
