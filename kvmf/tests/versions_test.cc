// The same content written as version 1.0, as 1.1 without a root index (opened by one
// scan of the box headers), and as 1.1 with a root index and leaf indexes answers
// every query alike, from a path and from memory.
//
// Differences between the versions that are kept on purpose (not compared below):
//  - GetBoxCount: 1.0 counts every CLSID of the file (MAIN and unknown boxes too), 1.1
//    the CLSIDs of its root index (element boxes only).
//  - GetTimelineHeader / GetFaceHeader: 1.0 merges the boxes of a CLSID (smallest
//    start, largest end); 1.1 reports the first box's start and end. Both sum the
//    element count.
//  - CLSID 0: the by-index, by-ID and nearest families give 3 in both; the range and
//    parent families give 3 in 1.0 and 9 in 1.1 (it looks the CLSID up).
//  - GetNearestVector sets the cursor's no-skip flag in 1.1 only; the answer is the same.
//  - GetBoxType of a CLSID that only unknown boxes carry: 1.0 answers, 1.1 gives 9.
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "kvmf/tests/test_util.h"

namespace kvmftest {
namespace {

// Names which variant of the sample Write produces; SCOPED_TRACE prints it as its integer value.
enum class Layout { kV10, kV11Scan, kV11Indexed, kV11StartIndexOnly };

// Builds the sample and marks every 1.1 layout with version 0x0101 before any content. In the
// indexed layout, box b gets a leaf index with 7 for odd b and 5 for even b, with the flag set
// when b is a multiple of 3 (box 3: 7, true; box 4: 5, false). A root index with 7 follows. The
// start-index-only layout gets just RootIndex(2). TailOffset comes last, after every box and
// index, and only for 1.1.
KvmfWriter Write(Layout layout) {
  KvmfWriter w;
  if (layout != Layout::kV10) w.Version(0x0101);
  WriteSample(&w);
  if (layout == Layout::kV11Indexed) {
    for (size_t b = 0; b < w.boxCount(); ++b) w.LeafIndex(b, b % 2 ? 7 : 5, b % 3 == 0);
    w.RootIndex(7);
  }
  if (layout == Layout::kV11StartIndexOnly) w.RootIndex(2);
  if (layout != Layout::kV10) w.TailOffset();
  return w;
}

// Writes two lowercase hex digits per byte, in memory order. b holds the two digits and the
// terminating NUL.
std::string Hex(const void* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
    s += b;
  }
  return s;
}

// memcpy takes the struct out of the untyped byte slot. The three pointer fields are cleared
// because their addresses differ from handle to handle. The bytes they point at are appended
// instead: 2 per attribute, and featureSize bytes for the feature.
std::string Region(const uint8_t* slot) {
  FaceRegion r;
  std::memcpy(&r, slot, sizeof r);
  FaceRegion plain = r;
  plain.parts = nullptr;
  plain.attributes = nullptr;
  plain.feature = nullptr;
  std::string s = Hex(&plain, sizeof plain);
  if (r.attributeCount) s += "/" + Hex(r.attributes, 2 * r.attributeCount);
  if (r.featureSize) s += "/" + Hex(r.feature, r.featureSize);
  return s;
}

// Every query family over every CLSID of the sample, with a spread of arguments; one
// line per answer.
std::vector<std::string> Transcript(void* h) {
  std::vector<std::string> out;
  auto line = [&](const std::string& what, uint32_t rc, const std::string& data) {
    out.push_back(what + " -> " + std::to_string(rc) + " " + data);
  };
  const uint32_t clsids[] = {kFaceClsid, kImageClsid, kIntervalClsid, kVectorClsid, kPersonClsid,
                             0x777};
  uint32_t n = 0;
  uint32_t all[8];
  // n gives the capacity of all on entry. Only the first 20 bytes (five CLSIDs) go into the line.
  n = 8;
  std::memset(all, 0, sizeof all);
  uint32_t first = kvmfpGetBoxCLSID(h, 0, 0, all, &n);
  line("clsids", first, Hex(all, 20));
  uint32_t c = 0;
  int index = 0;
  first = kvmfpCheck(h, &c, &index);
  line("check", first, std::to_string(c) + "," + std::to_string(index));
  tag_kvmfVideoInfoHeader video = {};
  first = kvmfpGetVideoInfoHeader(h, &video);
  line("video", first, Hex(&video, sizeof video));
  // Each slot is a FaceRegion followed by 16 more bytes. regions holds 8 slots at that stride, and
  // the range query below reads its second slot at the same stride.
  const uint32_t kSlot = sizeof(FaceRegion) + 16;
  std::vector<uint8_t> regions(kSlot * 8);
  tag_kvmfTimelineElementHeader eh[8];
  tag_kvmfImageElementHeader ih[8];
  tag_kvmfIntervalElement iv[8];
  tag_kvmfPersonElementHeader ph;
  tag_kvmfPersonData pd;
  uint8_t image[64];
  uint32_t vec[16];
  // Every query starts from zeroed places, so that what is compared is what it wrote.
  auto clear = [&] {
    std::fill(regions.begin(), regions.end(), 0);
    std::memset(static_cast<void*>(eh), 0, sizeof eh);
    std::memset(static_cast<void*>(ih), 0, sizeof ih);
    std::memset(static_cast<void*>(iv), 0, sizeof iv);
    std::memset(static_cast<void*>(&ph), 0, sizeof ph);
    std::memset(static_cast<void*>(&pd), 0, sizeof pd);
    std::memset(image, 0, sizeof image);
    std::memset(vec, 0, sizeof vec);
  };
  for (uint32_t clsid : clsids) {
    const std::string k = std::to_string(clsid) + " ";
    uint32_t count = 0;
    uint32_t rc0 = kvmfpGetNumOfElement(h, clsid, &count);
    line(k + "num", rc0, std::to_string(count));
    tag_kvmfBoxHeader box = {};
    rc0 = kvmfpGetBoxHeader(h, clsid, &box);
    line(k + "box", rc0, Hex(&box, 16));
    tag_kvmfPersonHeader person = {};
    rc0 = kvmfpGetPersonHeader(h, clsid, &person);
    line(k + "person header", rc0, rc0 ? "" : Hex(&person, 28));
    tag_kvmfTimelineHeader th;
    const uint32_t trc = kvmfpGetTimelineHeader(h, clsid, &th);
    // Unary plus passes a plain temporary value. The count is printed only on success, because th
    // is never cleared.
    line(k + "timeline count", trc, trc ? "" : std::to_string(+th.base.nNumOfElement));
    for (uint32_t i = 0; i < 6; ++i) {
      const std::string ki = k + std::to_string(i) + " ";
      uint32_t size = kSlot;
      clear();
      uint32_t rc = kvmfpGetFace(h, clsid, i, eh, reinterpret_cast<FaceRegion*>(regions.data()), &size);
      // The face header is printed even when the call fails, so anything written to it before a
      // failure must match too. The region is printed only on success.
      line(ki + "face", rc, Hex(eh, 12) + (rc ? "" : Region(regions.data())));
      uint32_t bytes = 64;
      clear();
      rc = kvmfpGetImage(h, clsid, i, ih, image, &bytes);
      line(ki + "image", rc, rc ? "" : Hex(ih, 25) + Hex(image, bytes));
      clear();
      rc = kvmfpGetInterval(h, clsid, i, iv);
      line(ki + "interval", rc, rc ? "" : Hex(iv, 17));
      clear();
      rc = kvmfpGetVector(h, clsid, i, eh, vec, 8);
      line(ki + "vector", rc, rc ? "" : Hex(eh, 12) + Hex(vec, 8));
      clear();
      rc = kvmfpGetPerson(h, clsid, i, &ph, &pd, sizeof pd);
      line(ki + "person", rc, rc ? "" : Hex(&ph, 8) + Hex(&pd, 132));
      // IDs 0..34 cover every element of the sample.
      for (uint32_t id = i * 6; id < i * 6 + 6; ++id) {
        // With i from 0 to 5, the IDs run 0..35 in blocks of six.
        const std::string kd = k + "id" + std::to_string(id) + " ";
        size = kSlot;
        clear();
        rc = kvmfpGetFaceByID(h, clsid, id, eh, reinterpret_cast<FaceRegion*>(regions.data()), &size);
        line(kd + "face", rc, rc ? "" : Hex(eh, 12) + Region(regions.data()));
        bytes = 64;
        clear();
        rc = kvmfpGetImageByID(h, clsid, id, ih, image, &bytes);
        line(kd + "image", rc, rc ? "" : Hex(ih, 25) + Hex(image, bytes));
        clear();
        rc = kvmfpGetIntervalByID(h, clsid, id, iv);
        line(kd + "interval", rc, rc ? "" : Hex(iv, 17));
        clear();
        rc = kvmfpGetVectorByID(h, clsid, id, eh, vec, 8);
        line(kd + "vector", rc, rc ? "" : Hex(eh, 12) + Hex(vec, 8));
        clear();
        rc = kvmfpGetPersonByID(h, clsid, id, &ph, &pd, sizeof pd);
        line(kd + "person", rc, rc ? "" : Hex(&ph, 8));
        // Parent queries, with a count too small first.
        uint32_t cnt = 0;
        size = kSlot;
        clear();
        // A count of 0 has room for no element, so the line records only the code and the count
        // the call writes back.
        rc = kvmfpGetFaceByParentID(h, clsid, id, eh, &cnt, reinterpret_cast<FaceRegion*>(regions.data()), &size);
        line(kd + "face parent small", rc, std::to_string(cnt));
        cnt = 8;
        clear();
        // With room for 8, the first 24 header bytes and the first region slot are compared.
        rc = kvmfpGetFaceByParentID(h, clsid, id, eh, &cnt, reinterpret_cast<FaceRegion*>(regions.data()), &size);
        line(kd + "face parent", rc, rc ? "" : Hex(eh, 24) + Region(regions.data()));
        cnt = 8;
        clear();
        rc = kvmfpGetVectorByParentID(h, clsid, id, eh, &cnt, vec, 12);
        line(kd + "vector parent", rc, rc ? "" : Hex(eh, 24) + Hex(vec, 24));
        cnt = 8;
        clear();
        rc = kvmfpGetIntervalByParentID(h, clsid, id, iv, &cnt);
        line(kd + "interval parent", rc, rc ? "" : Hex(iv, 34));
        cnt = 8;
        clear();
        rc = kvmfpGetImageCountByParentID(h, clsid, id, ih, &cnt);
        line(kd + "image parent", rc, rc ? "" : Hex(ih, 50));
        // bytes is reset to the 64-byte capacity before each call, because the call writes back
        // the size that Hex then prints.
        for (uint32_t k2 = 0; k2 < 3; ++k2) {
          bytes = 64;
          clear();
          rc = kvmfpGetImageByParentID(h, clsid, id, k2, image, &bytes);
          line(kd + "image parent " + std::to_string(k2), rc, rc ? "" : Hex(image, bytes));
        }
      }
    }
    // Twelve positions from 0 to 200, each combined with widths 0, 10 and 60 for the range
    // queries. 200 + 60 = 260 still fits easily.
    for (uint32_t position : {0u, 9u, 10u, 14u, 15u, 20u, 26u, 55u, 60u, 66u, 100u, 200u}) {
      const std::string kp = k + "at" + std::to_string(position) + " ";
      uint32_t size = kSlot;
      clear();
      uint32_t rc = kvmfpGetNearestFace(h, clsid, position, eh, reinterpret_cast<FaceRegion*>(regions.data()), &size);
      line(kp + "nearest face", rc, rc ? "" : Hex(eh, 12) + Region(regions.data()));
      uint32_t bytes = 64;
      clear();
      rc = kvmfpGetNearestImage(h, clsid, position, ih, image, &bytes);
      line(kp + "nearest image", rc, rc ? "" : Hex(ih, 25) + Hex(image, bytes));
      clear();
      rc = kvmfpGetNearestInterval(h, clsid, position, iv);
      line(kp + "nearest interval", rc, rc ? "" : Hex(iv, 17));
      clear();
      rc = kvmfpGetNearestVector(h, clsid, position, eh, vec, 8);
      line(kp + "nearest vector", rc, rc ? "" : Hex(eh, 12) + Hex(vec, 8));
      for (uint32_t width : {0u, 10u, 60u}) {
        const std::string kw = kp + "+" + std::to_string(width) + " ";
        uint32_t cnt = 8;
        size = kSlot;
        clear();
        rc = kvmfpGetFaceBetween(h, clsid, position, position + width, eh, &cnt,
                                 reinterpret_cast<FaceRegion*>(regions.data()), &size);
        // Only the second region slot, kSlot bytes past the start, goes into the line.
        line(kw + "faces", rc, rc ? "" : Hex(eh, 12 * 2) + Region(regions.data() + kSlot));
        cnt = 1;
        clear();
        // With a capacity of 1 and null region buffers, only the code and the count written back
        // are compared.
        rc = kvmfpGetFaceBetween(h, clsid, position, position + width, eh, &cnt, nullptr, nullptr);
        line(kw + "faces small", rc, std::to_string(cnt));
        cnt = 8;
        clear();
        rc = kvmfpGetVectorBetween(h, clsid, position, position + width, eh, &cnt, vec, 16);
        line(kw + "vectors", rc, rc ? "" : Hex(eh, 24) + Hex(vec, 32));
        cnt = 8;
        clear();
        rc = kvmfpGetIntervalBetween(h, clsid, position, position + width, iv, &cnt);
        line(kw + "intervals", rc, rc ? "" : Hex(iv, 34));
        cnt = 8;
        clear();
        rc = kvmfpGetImageCountBetween(h, clsid, position, position + width, ih, &cnt);
        line(kw + "images", rc, rc ? "" : Hex(ih, 50));
        for (uint32_t k2 = 0; k2 < 3; ++k2) {
          bytes = 64;
          clear();
          rc = kvmfpGetImageBetween(h, clsid, position, position + width, k2, image, &bytes);
          line(kw + "image " + std::to_string(k2), rc, rc ? "" : Hex(image, bytes));
        }
      }
    }
  }
  return out;
}

// One layout opened from one source.
struct Case {
  Layout layout;
  Source source;
};

// Every case answers as the version 1.0 file read from memory.
void ExpectLikeTheReference(const std::vector<Case>& cases) {
  // The reference transcript is built once, from version 1.0 in memory, and reused for every case.
  OpenFile reference(Write(Layout::kV10), Source::kMemory, "v10");
  ASSERT_EQ(reference.result, 0u);
  const std::vector<std::string> want = Transcript(reference.handle);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << int(c.layout) << " source " << int(c.source));
    // Every case reuses the stem "layout". The previous case's OpenFile is destroyed at the end of
    // its iteration, before the next case writes the file.
    OpenFile file(Write(c.layout), c.source, "layout");
    ASSERT_EQ(file.result, 0u);
    const std::vector<std::string> got = Transcript(file.handle);
    // The transcript's length depends only on the loops, not on the answers. A length mismatch
    // therefore means lines cannot be paired, so it is fatal.
    ASSERT_EQ(got.size(), want.size());
    int differences = 0;
    // At most 10 differing lines are reported, so one broken layout does not flood the output.
    for (size_t i = 0; i < want.size() && differences < 10; ++i)
      if (got[i] != want[i]) {
        ADD_FAILURE() << "want " << want[i] << "\n got " << got[i];
        ++differences;
      }
    uint16_t version = 0;
    kvmfpGetVersion(file.handle, &version);
    // A 1.0 file, written without a Version call, reports 0; a 1.1 file reports 0x0101.
    EXPECT_EQ(version, c.layout == Layout::kV10 ? 0 : 0x0101);
  }
}

// Version 1.0 from a file, and both 1.1 layouts from memory and from a file, must match the
// in-memory 1.0 transcript line for line.
TEST(KvmfVersions, SameContentAnswersAlikeInEveryLayout) {
  ExpectLikeTheReference({
      {Layout::kV10, Source::kFile},
      {Layout::kV11Scan, Source::kMemory},
      {Layout::kV11Scan, Source::kFile},
      {Layout::kV11Indexed, Source::kMemory},
      {Layout::kV11Indexed, Source::kFile},
  });
}

// OpenFile already checks that the Python writer's bytes equal the C++ writer's. Here both files
// must also answer like the reference, including the layout with only a root index.
TEST(KvmfVersions, PythonWriterFilesAnswerAlike) {
  ExpectLikeTheReference({
      {Layout::kV11Indexed, Source::kPythonFile},
      {Layout::kV11StartIndexOnly, Source::kPythonFile},
  });
}

TEST(KvmfVersions, DocumentedDifferences) {
  OpenFile v10(Write(Layout::kV10), Source::kMemory, "v10");
  OpenFile v11(Write(Layout::kV11Indexed), Source::kMemory, "v11");
  ASSERT_EQ(v10.result, 0u);
  ASSERT_EQ(v11.result, 0u);
  uint32_t count = 0;
  // 7 against 5 means the 1.0 count includes 2 CLSIDs that are not in the 1.1 root index.
  kvmfpGetBoxCount(v10.handle, &count);
  EXPECT_EQ(count, 7u);
  kvmfpGetBoxCount(v11.handle, &count);
  EXPECT_EQ(count, 5u);
  tag_kvmfFaceHeader face;
  ASSERT_EQ(kvmfpGetFaceHeader(v10.handle, kFaceClsid, &face), 0u);
  // 105 is the largest end among the face boxes in 1.0, and 20 is the first box's end in 1.1. Both
  // report 4 elements.
  EXPECT_EQ(+face.timeline.nEndPosition, 105u);
  ASSERT_EQ(kvmfpGetFaceHeader(v11.handle, kFaceClsid, &face), 0u);
  EXPECT_EQ(+face.timeline.nEndPosition, 20u);
  EXPECT_EQ(+face.base.nNumOfElement, 4u);
  tag_kvmfIntervalElement iv;
  uint32_t n = 1;
  // n = 1 is reused for both calls, since neither call succeeds.
  EXPECT_EQ(kvmfpGetIntervalBetween(v10.handle, 0, 0, 1, &iv, &n), 3u);
  EXPECT_EQ(kvmfpGetIntervalBetween(v11.handle, 0, 0, 1, &iv, &n), 9u);
  EXPECT_EQ(kvmfpGetInterval(v11.handle, 0, 0, &iv), 3u);
  uint32_t type = 0;
  EXPECT_EQ(kvmfpGetBoxType(v10.handle, kUnknownClsid, &type), 0u);
  EXPECT_EQ(kvmfpGetBoxType(v11.handle, kUnknownClsid, &type), 9u);
}

struct LogLines {
  std::vector<std::string> lines;
  // It is static so it can be registered as a plain callback, and user must point at a LogLines.
  // vsnprintf cuts any message longer than 511 characters.
  static void Log(void* user, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    static_cast<LogLines*>(user)->lines.push_back(buf);
  }
};

TEST(KvmfVersions, CheckStopsAtTheFirstDisorder) {
  // Builds Person elements that carry only the given IDs; every other field is value-initialized.
  auto persons = [](std::vector<uint32_t> ids) {
    std::vector<Person> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) out[i].id = ids[i];
    return out;
  };
  // Gives the images IDs 1, 2, ... in order, so only the positions can be out of order.
  auto images = [](std::vector<uint32_t> positions) {
    std::vector<Image> out(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      out[i].id = uint32_t(i + 1);
      out[i].position = positions[i];
    }
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(KvmfWriter*)> write;
    uint32_t want, clsid;
    int index;
    const char* message;
  };
  // want is kvmfpCheck's code, clsid and index give where it stopped, and message is the start of
  // the expected error line. A clean box stops at its last index (2 for IDs 1, 2, 3). A repeated
  // ID, and an ID of 0 in first place, give the not-unique message. Equal positions 5, 5 pass, and
  // a missing parent gives index -1.
  const Case cases[] = {
      {"person IDs 1, 2, 3", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({1, 2, 3})); }, 0, 5, 2, nullptr},
      {"person IDs 1, 2, 2", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({1, 2, 2})); }, 12, 5, 2,
       "ID iss not unique. nElementID(2, 2)"},
      {"person IDs 3, 1", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({3, 1})); }, 12, 5, 1,
       "ID iss not monotonic increase. nElementID(3, 1)"},
      {"person ID 0 first", [&](KvmfWriter* w) { w->PersonBox(5, 0, persons({0})); }, 12, 5, 0,
       "ID iss not unique. nElementID(0, 0)"},
      {"positions 5, 5, 7", [&](KvmfWriter* w) { w->ImageBox(7, 0, {}, images({5, 5, 7})); }, 0, 7, 2, nullptr},
      {"positions 5, 4", [&](KvmfWriter* w) { w->ImageBox(7, 0, {}, images({5, 4})); }, 12, 7, 1,
       "Sample position is not monotonic increase. nSamplePosition(5, 4)"},
      {"parent box absent", [&](KvmfWriter* w) { w->ImageBox(7, 0x66, {}, images({5})); }, 16, 7, -1,
       "Parent box not found. nParentBoxCLSID(66)"},
  };
  // Each case runs as 1.0 and as 1.1, and both versions must stop at the same CLSID and index with
  // the same code.
  for (bool v11 : {false, true}) {
    for (const Case& c : cases) {
      KvmfWriter w;
      if (v11) w.Version(0x0101);
      c.write(&w);
      if (v11) w.TailOffset();
      void* h = nullptr;
      kvmfpCreateInstance(&h);
      LogLines errors;
      kvmfpSetErrorLogFunction(h, &errors, LogLines::Log);
      ASSERT_EQ(kvmfpOpenFromMemory(h, w.bytes().data(), uint32_t(w.bytes().size())), 0u) << c.name;
      uint32_t clsid = 0;
      int index = -1;
      EXPECT_EQ(kvmfpCheck(h, &clsid, &index), c.want) << c.name << " v11 " << v11;
      EXPECT_EQ(clsid, c.clsid) << c.name;
      EXPECT_EQ(index, c.index) << c.name;
      // rfind(..., 0) == 0 tests whether a line starts with the message. A case without a message
      // passes whatever is logged.
      bool logged = c.message == nullptr;
      for (const std::string& l : errors.lines) logged |= l.rfind(c.message == nullptr ? "" : c.message, 0) == 0;
      EXPECT_TRUE(logged) << c.name << " v11 " << v11;
      kvmfpDestroyInstance(&h);
    }
  }
}

TEST(KvmfVersions, BoxesAreReadOnceThroughTheCache) {
  KvmfWriter w = Write(Layout::kV11Indexed);
  void* h = nullptr;
  kvmfpCreateInstance(&h);
  LogLines debug;
  kvmfpSetDebugLogFunction(h, &debug, LogLines::Log);
  ASSERT_EQ(kvmfpOpenFromMemory(h, w.bytes().data(), uint32_t(w.bytes().size())), 0u);
  tag_kvmfTimelineElementHeader eh;
  // Reading element 0 first loads the face box. region and size are passed as null.
  ASSERT_EQ(kvmfpGetFace(h, kFaceClsid, 0, &eh, nullptr, nullptr), 0u);
  // The log is cleared so that only element 1's lookup is inspected. That lookup must insert
  // nothing into the cache, and its first line must be a cache hit.
  debug.lines.clear();
  ASSERT_EQ(kvmfpGetFace(h, kFaceClsid, 1, &eh, nullptr, nullptr), 0u);
  ASSERT_FALSE(debug.lines.empty());
  for (const std::string& l : debug.lines) EXPECT_EQ(l.rfind("Insert cache.", 0), std::string::npos) << l;
  EXPECT_EQ(debug.lines[0].rfind("Cache hit. (", 0), 0u) << debug.lines[0];
  kvmfpDestroyInstance(&h);
}

}  // namespace
}  // namespace kvmftest
