// Handle lifecycle, open rules, versions, loggers and the answers without a file.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "kvmf/tests/test_util.h"
#include "platform/alloc.h"

namespace kvmftest {
namespace {

// Every call given a null handle returns 3. Create and destroy take a pointer to the handle: a
// null pointer gives 2, and a pointer to a null handle gives 3.
TEST(KvmfApi, NullHandleGivesThreeEverywhere) {
  uint32_t u = 0;
  int i = 0;
  uint16_t v16 = 0;
  uint8_t b[8];
  tag_kvmfBoxHeader bh;
  tag_kvmfTimelineHeader th;
  tag_kvmfFaceHeader fh;
  tag_kvmfPersonHeader ph;
  tag_kvmfVideoInfoHeader vh;
  void* n = nullptr;
  // The arguments after the handle are placeholders, some of them null. Because every call must
  // still return 3, the handle check has to come before any argument check.
  const std::vector<std::function<uint32_t()>> calls = {
      [&] { return kvmfpOpenFromFile(n, "x", 0); },
      [&] { return kvmfpOpenFromMemory(n, b, 8); },
      [&] { return kvmfpClose(n); },
      [&] { return kvmfpSetErrorLogFunction(n, nullptr, nullptr); },
      [&] { return kvmfpSetDebugLogFunction(n, nullptr, nullptr); },
      [&] { return kvmfpGetLibraryVersion(n, b); },
      [&] { return kvmfpGetVersion(n, &v16); },
      [&] { return kvmfpCheck(n, &u, &i); },
      [&] { return kvmfpGetBoxCount(n, &u); },
      [&] { return kvmfpGetBoxCLSID(n, 0, 0, &u, &u); },
      [&] { return kvmfpGetBoxType(n, 1, &u); },
      [&] { return kvmfpGetNumOfElement(n, 1, &u); },
      [&] { return kvmfpGetBoxHeader(n, 1, &bh); },
      [&] { return kvmfpGetTimelineHeader(n, 1, &th); },
      [&] { return kvmfpGetFaceHeader(n, 1, &fh); },
      [&] { return kvmfpGetPersonHeader(n, 1, &ph); },
      [&] { return kvmfpGetVideoInfoHeader(n, &vh); },
      [&] { return kvmfpGetFace(n, 1, 0, nullptr, nullptr, nullptr); },
      [&] { return kvmfpGetPerson(n, 1, 0, nullptr, nullptr, 0); },
      [&] { return kvmfpGetImage(n, 1, 0, nullptr, nullptr, nullptr); },
      [&] { return kvmfpGetInterval(n, 1, 0, nullptr); },
      [&] { return kvmfpGetVector(n, 1, 0, nullptr, nullptr, 0); },
      [&] { return kvmfpGetNearestFace(n, 1, 0, nullptr, nullptr, nullptr); },
      [&] { return kvmfpGetNearestInterval(n, 1, 0, nullptr); },
      [&] { return kvmfpGetNearestVector(n, 1, 0, nullptr, nullptr, 0); },
      [&] { return kvmfpGetNearestImage(n, 1, 0, nullptr, nullptr, nullptr); },
      [&] { return kvmfpGetFaceByID(n, 1, 0, nullptr, nullptr, nullptr); },
      [&] { return kvmfpGetPersonByID(n, 1, 0, nullptr, nullptr, 0); },
      [&] { return kvmfpGetIntervalByID(n, 1, 0, nullptr); },
      [&] { return kvmfpGetVectorByID(n, 1, 0, nullptr, nullptr, 0); },
      [&] { return kvmfpGetImageByID(n, 1, 0, nullptr, nullptr, nullptr); },
      [&] { return kvmfpGetFaceBetween(n, 1, 0, 1, nullptr, &u, nullptr, nullptr); },
      [&] { return kvmfpGetIntervalBetween(n, 1, 0, 1, nullptr, &u); },
      [&] { return kvmfpGetVectorBetween(n, 1, 0, 1, nullptr, &u, nullptr, 0); },
      [&] { return kvmfpGetImageCountBetween(n, 1, 0, 1, nullptr, &u); },
      [&] { return kvmfpGetImageBetween(n, 1, 0, 1, 0, nullptr, &u); },
      [&] { return kvmfpGetFaceByParentID(n, 1, 0, nullptr, &u, nullptr, nullptr); },
      [&] { return kvmfpGetIntervalByParentID(n, 1, 0, nullptr, &u); },
      [&] { return kvmfpGetVectorByParentID(n, 1, 0, nullptr, &u, nullptr, 0); },
      [&] { return kvmfpGetImageCountByParentID(n, 1, 0, nullptr, &u); },
      [&] { return kvmfpGetImageByParentID(n, 1, 0, 0, nullptr, &u); },
  };
  // Streaming k into the failure message names the failing call by its place in the list.
  for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), 3u) << k;
  EXPECT_EQ(kvmfpCreateInstance(nullptr), 2u);
  EXPECT_EQ(kvmfpDestroyInstance(nullptr), 2u);
  EXPECT_EQ(kvmfpDestroyInstance(&n), 3u);
}

TEST(KvmfApi, AnswersWithoutAnOpenFile) {
  void* h = nullptr;
  ASSERT_EQ(kvmfpCreateInstance(&h), 0u);
  // Preset to 5, so the test proves that the call writes 0 instead of leaving the value alone.
  uint32_t count = 5;
  EXPECT_EQ(kvmfpGetBoxCount(h, &count), 0u);
  EXPECT_EQ(count, 0u);
  count = 5;
  // With a null CLSID array and no file, the call returns 16 and sets the count to 0.
  EXPECT_EQ(kvmfpGetBoxCLSID(h, 0, 0, nullptr, &count), 16u);
  EXPECT_EQ(count, 0u);
  // Output pointers that are null, and header queries with no file open, both give 2.
  EXPECT_EQ(kvmfpGetBoxCount(h, nullptr), 2u);
  tag_kvmfFaceHeader fh;
  EXPECT_EQ(kvmfpGetFaceHeader(h, 1, &fh), 2u);
  tag_kvmfVideoInfoHeader vh;
  EXPECT_EQ(kvmfpGetVideoInfoHeader(h, &vh), 2u);
  uint32_t clsid = 0;
  int index = 0;
  EXPECT_EQ(kvmfpCheck(h, &clsid, &index), 2u);
  EXPECT_EQ(kvmfpCheck(h, nullptr, &index), 2u);
  // Element and type queries for a CLSID that has no box give 9.
  EXPECT_EQ(kvmfpGetFace(h, 1, 0, nullptr, nullptr, nullptr), 9u);
  EXPECT_EQ(kvmfpGetBoxType(h, 1, &clsid), 9u);
  EXPECT_EQ(kvmfpGetIntervalBetween(h, 1, 0, 1, nullptr, &count), 9u);
  uint8_t version[6];
  // Only bytes 2 and 3 of the six-byte version are checked.
  EXPECT_EQ(kvmfpGetLibraryVersion(h, version), 0u);
  EXPECT_EQ(version[2], 13);
  EXPECT_EQ(version[3], 0x31);
  EXPECT_EQ(kvmfpGetLibraryVersion(h, nullptr), 2u);
  uint16_t fileVersion = 9;
  // Preset to 9, so the expected 0 proves that the file version is written even when nothing is
  // open.
  EXPECT_EQ(kvmfpGetVersion(h, &fileVersion), 0u);
  EXPECT_EQ(fileVersion, 0);
  // Close succeeds with nothing open, and destroy sets the caller's handle to null.
  EXPECT_EQ(kvmfpClose(h), 0u);
  EXPECT_EQ(kvmfpDestroyInstance(&h), 0u);
  EXPECT_EQ(h, nullptr);
}

// Collects each formatted message as one line. The user pointer must be the LogSink itself, and
// vsnprintf cuts a message to 511 characters.
struct LogSink {
  std::vector<std::string> lines;
  static void Log(void* user, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    static_cast<LogSink*>(user)->lines.push_back(buf);
  }
};

TEST(KvmfApi, OpenRulesVersionsAndLoggers) {
  KvmfWriter sample;
  WriteSample(&sample);
  KvmfWriter versioned;
  // A second file holding only a version box and a MAIN box.
  versioned.Version(0x0123);
  versioned.Main(KVMF_CLSID_MAIN, 1, 1, 1, 1, 1);
  void* h = nullptr;
  ASSERT_EQ(kvmfpCreateInstance(&h), 0u);
  LogSink errors, debug;
  // The loggers are set before the open so that the open's own debug messages are caught.
  kvmfpSetErrorLogFunction(h, &errors, LogSink::Log);
  kvmfpSetDebugLogFunction(h, &debug, LogSink::Log);
  const std::vector<uint8_t>& bytes = sample.bytes();
  ASSERT_EQ(kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size())), 0u);
  EXPECT_FALSE(debug.lines.empty());
  // rfind from position 0 is a starts-with test.
  EXPECT_EQ(debug.lines[0].rfind("Detect box. nBoxType(4D41494E)", 0), 0u) << debug.lines[0];

  // Rejected arguments keep the open file.
  EXPECT_EQ(kvmfpOpenFromMemory(h, nullptr, 4), 2u);
  EXPECT_EQ(kvmfpOpenFromMemory(h, bytes.data(), 0), 3u);
  EXPECT_EQ(kvmfpOpenFromFile(h, nullptr, 0), 2u);
  EXPECT_EQ(kvmfpOpenFromFile(h, "x", 3), 3u);
  uint32_t count = 0;
  // The earlier open is still in place: the sample's face CLSID has 4 elements.
  EXPECT_EQ(kvmfpGetNumOfElement(h, kFaceClsid, &count), 0u);
  EXPECT_EQ(count, 4u);
  // A file type that is not kvmf closes the open file and is not supported.
  EXPECT_EQ(kvmfpOpenFromFile(h, "x", KVMF_FILE_TYPE_MP4), 13u);
  // 9 here shows that the unsupported open closed the file.
  EXPECT_EQ(kvmfpGetNumOfElement(h, kFaceClsid, &count), 9u);
  // The file is reopened so that the second unsupported type is seen to close it again.
  ASSERT_EQ(kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size())), 0u);
  EXPECT_EQ(kvmfpOpenFromFile(h, "x", KVMF_FILE_TYPE_AVCHD), 13u);
  EXPECT_EQ(kvmfpGetNumOfElement(h, kFaceClsid, &count), 9u);
  errors.lines.clear();
  // A missing path gives 11 and exactly one error line. Only the text up to ": " is compared,
  // because the message goes on after it.
  EXPECT_EQ(kvmfpOpenFromFile(h, "/nonexistent/file.kvmf", 0), 11u);
  ASSERT_EQ(errors.lines.size(), 1u);
  EXPECT_NE(errors.lines[0].find("Failed to open file pszFilePathUTF8(/nonexistent/file.kvmf) : "),
            std::string::npos);

  // A version box selects the 1.1 reader; the version is reported either way.
  const std::vector<uint8_t>& v = versioned.bytes();
  // The result is not checked; the test needs only the version that this open records.
  kvmfpOpenFromMemory(h, v.data(), uint32_t(v.size()));
  uint16_t version = 0;
  EXPECT_EQ(kvmfpGetVersion(h, &version), 0u);
  EXPECT_EQ(version, 0x0123);
  kvmfpClose(h);
  EXPECT_EQ(kvmfpGetVersion(h, &version), 0u);
  EXPECT_EQ(version, 0x0123);  // also after the close
  // Opening a file that has no version box resets the reported version to 0.
  ASSERT_EQ(kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size())), 0u);
  EXPECT_EQ(kvmfpGetVersion(h, &version), 0u);
  EXPECT_EQ(version, 0);

  // A silenced logger drops its messages.
  kvmfpSetErrorLogFunction(h, nullptr, nullptr);
  errors.lines.clear();
  // CLSID 0x777 has no box, so 9 is returned, and the silenced logger must receive nothing.
  EXPECT_EQ(kvmfpGetBoxType(h, 0x777, &count), 9u);
  EXPECT_TRUE(errors.lines.empty());
  kvmfpSetErrorLogFunction(h, &errors, LogSink::Log);
  EXPECT_EQ(kvmfpGetBoxType(h, 0x777, &count), 9u);
  ASSERT_EQ(errors.lines.size(), 1u);
  // The message prints the CLSID in hex with no prefix: 0x777 shows as 777.
  EXPECT_EQ(errors.lines[0].rfind("Box list not found. nBoxCLSID(777) : ", 0), 0u);
  EXPECT_EQ(kvmfpDestroyInstance(&h), 0u);
}

// The consistency check stops at the first element out of order or without its parent,
// naming its box and element; both readers.
TEST(KvmfApi, CheckNamesTheFirstBadElement) {
  // Builds persons with the given IDs; all other fields keep their defaults.
  auto persons = [](std::vector<uint32_t> ids) {
    std::vector<Person> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) out[i].id = ids[i];
    return out;
  };
  // Vectors get IDs 1, 2, … in order, the given positions, and one shared parent ID.
  auto vectors = [](std::vector<uint32_t> positions, uint32_t parent = 0) {
    std::vector<Vector> out(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      out[i].id = uint32_t(i + 1);
      out[i].parent = parent;
      out[i].position = positions[i];
    }
    return out;
  };
  // rc, clsid and index are the expected result and outputs of kvmfpCheck. Equal positions pass
  // but equal IDs do not, and even a passing check is expected to fill clsid and index.
  struct Case {
    const char* name;
    std::function<void(KvmfWriter*)> boxes;
    uint32_t rc, clsid;
    int index;  // -1: not looked at
  };
  const Case cases[] = {
      {"first person ID 0", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({0})); }, 12, 5, 0},
      {"equal person IDs", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({1, 1})); }, 12, 5, 1},
      {"falling person IDs", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({2, 1})); }, 12, 5, 1},
      {"rising person IDs", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({1, 2})); }, 0, 5, 1},
      {"equal positions", [&](KvmfWriter* w) { w->VectorBox(4, 0, {}, 6, 12, vectors({10, 10})); }, 0, 4, 1},
      {"falling positions", [&](KvmfWriter* w) { w->VectorBox(4, 0, {}, 6, 12, vectors({10, 9})); }, 12, 4, 1},
      {"parent box missing", [&](KvmfWriter* w) { w->VectorBox(4, 9, {}, 6, 12, vectors({10}, 1)); }, 16, 4, -1},
      {"parent element missing",
       [&](KvmfWriter* w) {
         // Vector box 4 names person box 5 as its parent, but parent ID 2 is not among the
         // persons, so 16 is reported at element 0.
         w->PersonBox(5, 0, persons({1}));
         w->VectorBox(4, 5, {}, 6, 12, vectors({10, 11}, 2));
       },
       16, 4, 0},
      {"parent element present",
       [&](KvmfWriter* w) {
         w->PersonBox(5, 0, persons({1}));
         w->VectorBox(4, 5, {}, 6, 12, vectors({10, 11}, 1));
       },
       0, 5, 0},
  };
  for (const Case& c : cases) {
    for (bool v11 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (v11 ? " (1.1)" : " (1.0)"));
      KvmfWriter w;
      // For 1.1 the version box is written before the boxes and the tail offset box after all of
      // them.
      if (v11) w.Version(0x0101);
      c.boxes(&w);
      if (v11) w.TailOffset();
      OpenFile file(w, Source::kMemory, "check");
      ASSERT_EQ(file.result, 0u);
      uint32_t clsid = 0;
      // Preset to -1 so that cases with an index of -1 can ignore it.
      int index = -1;
      EXPECT_EQ(kvmfpCheck(file.handle, &clsid, &index), c.rc);
      EXPECT_EQ(clsid, c.clsid);
      if (c.index >= 0) {
        EXPECT_EQ(index, c.index);
      }
    }
  }
}

TEST(KvmfApi, AllocationFailuresGiveFour) {
  KvmfWriter sample;
  WriteSample(&sample);
  const std::vector<uint8_t>& bytes = sample.bytes();
  void* h = nullptr;
  {
    // Making allocation 0 fail makes create return 4.
    platform::ScopedAllocationFailure fail(0);
    EXPECT_EQ(kvmfpCreateInstance(&h), 4u);
  }
  ASSERT_EQ(kvmfpCreateInstance(&h), 0u);
  // Every allocation of an open can fail; each failure is 4 and the handle stays usable.
  for (long nth = 0; nth < 200; ++nth) {
    platform::ScopedAllocationFailure fail(nth);
    const uint32_t rc = kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size()));
    if (!fail.Triggered()) {
      EXPECT_EQ(rc, 0u);
      break;
    }
    EXPECT_EQ(rc, 4u) << nth;
  }
  uint32_t clsid = 0;
  int index = 0;
  // A full open and check after every failed attempt show that no partial state was left on the
  // handle.
  ASSERT_EQ(kvmfpOpenFromMemory(h, bytes.data(), uint32_t(bytes.size())), 0u);
  EXPECT_EQ(kvmfpCheck(h, &clsid, &index), 0u);
  kvmfpDestroyInstance(&h);
}

}  // namespace
}  // namespace kvmftest

namespace kvmftest {
namespace {

// The committed fixtures are the hand-checked sample in both versions; the writers
// must keep producing exactly these bytes.
TEST(KvmfFixtures, WritersReproduceTheCommittedFixtures) {
  KvmfWriter v10;
  WriteSample(&v10);
  EXPECT_EQ(ReadFile(TESTDATA_DIR "/kvmf/sample.kvmf"), v10.bytes());
  KvmfWriter v11;
  v11.Version(0x0101);
  WriteSample(&v11);
  // Each box gets a leaf index with 7, and the last argument is true for boxes 0, 2, 4 and so on.
  // RootIndex and TailOffset follow, with the tail written last.
  for (size_t b = 0; b < v11.boxCount(); ++b) v11.LeafIndex(b, 7, b % 2 == 0);
  v11.RootIndex(7);
  v11.TailOffset();
  EXPECT_EQ(ReadFile(TESTDATA_DIR "/kvmf/sample_v11_indexed.kvmf"), v11.bytes());
}

TEST(KvmfFixtures, PythonWriterReproducesTheIndexedFixture) {
  KvmfWriter v11;
  v11.Version(0x0101);
  WriteSample(&v11);
  for (size_t b = 0; b < v11.boxCount(); ++b) v11.LeafIndex(b, 7, b % 2 == 0);
  v11.RootIndex(7);
  v11.TailOffset();
  // The same bytes as the indexed fixture, opened through Source::kPythonFile; only the open
  // result is checked.
  OpenFile file(v11, Source::kPythonFile, "fixture");
  EXPECT_EQ(file.result, 0u);
}

}  // namespace
}  // namespace kvmftest
