// Every query family on the hand-checked sample file, from memory, from a path, and
// from the file the independent Python writer made.
#include <cstring>

#include "kvmf/boxes.h"
#include "kvmf/tests/test_util.h"

namespace kvmftest {
namespace {

// Size of the fixed face record; a face's variable arrays follow it in the caller's buffer.
constexpr uint32_t kRegion = sizeof(FaceRegion);

// Reopens the sample file for every test from the source given by the parameter; each test first
// asserts that the open succeeded.
class QueriesTest : public testing::TestWithParam<Source> {
 protected:
  QueriesTest() : file_(Sample(), GetParam(), "sample") {}
  static KvmfWriter Sample() {
    KvmfWriter w;
    WriteSample(&w);
    return w;
  }
  void* h() { return file_.handle; }
  OpenFile file_;
};

// Copies a record out of a byte buffer at any offset, so slots that start at multiples of a
// caller's slot size can be read field by field.
FaceRegion RegionAt(const uint8_t* slot) {
  FaceRegion r;
  std::memcpy(&r, slot, sizeof r);
  return r;
}

TEST_P(QueriesTest, BoxesAndHeaders) {
  ASSERT_EQ(+file_.result, 0u);
  uint32_t count = 0;
  EXPECT_EQ(kvmfpGetBoxCount(h(), &count), 0u);
  EXPECT_EQ(count, 7u);  // CLSIDs, not boxes
  uint32_t clsids[8] = {};
  count = 0;
  // Without an array the call answers 12 and sets count to the five CLSIDs that match both filters
  // at 0.
  EXPECT_EQ(kvmfpGetBoxCLSID(h(), 0, 0, nullptr, &count), 12u);
  EXPECT_EQ(count, 5u);
  // count still holds 5, exactly enough, and the CLSIDs come back ascending.
  EXPECT_EQ(kvmfpGetBoxCLSID(h(), 0, 0, clsids, &count), 0u);
  const uint32_t want[] = {0x100, 0x200, 0x300, 0x400, 0x500};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(clsids[i], want[i]);
  count = 8;
  // The first filter selects by box type; only 0x200 holds images.
  EXPECT_EQ(kvmfpGetBoxCLSID(h(), KVMF_BOX_GIMG, 0, clsids, &count), 0u);
  EXPECT_EQ(+clsids[0], 0x200u);
  // The second filter selects by parent CLSID; 0x300 is the only one under 0x400.
  EXPECT_EQ(kvmfpGetBoxCLSID(h(), 0, 0x400, clsids, &count), 0u);
  EXPECT_EQ(+clsids[0], 0x300u);
  // No CLSID has the main box type, which answers 16.
  EXPECT_EQ(kvmfpGetBoxCLSID(h(), KVMF_BOX_MAIN, 0, clsids, &count), 16u);

  uint32_t type = 0;
  EXPECT_EQ(kvmfpGetBoxType(h(), kUnknownClsid, &type), 0u);
  EXPECT_EQ(type, 0x58545241u);
  EXPECT_EQ(kvmfpGetBoxType(h(), 0x777, &type), 9u);
  EXPECT_EQ(kvmfpGetBoxType(h(), 0, &type), 3u);

  uint32_t n = 0;
  // Four face elements across the face boxes.
  EXPECT_EQ(kvmfpGetNumOfElement(h(), kFaceClsid, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(kvmfpGetNumOfElement(h(), kIntervalClsid, &n), 0u);
  EXPECT_EQ(n, 3u);  // continuation parts do not count

  tag_kvmfFaceHeader face;
  EXPECT_EQ(kvmfpGetFaceHeader(h(), kFaceClsid, &face), 0u);
  // The timeline spans the first effective position, 10, to the last, 105, which is a stored 5
  // plus a box offset of 100.
  EXPECT_EQ(+face.timeline.nStartPosition, 10u);
  EXPECT_EQ(+face.timeline.nEndPosition, 105u);
  EXPECT_EQ(+face.base.nNumOfElement, 4u);
  EXPECT_EQ(+face.nFaceDataOffset, 12);
  EXPECT_STREQ(face.engine.engineId, "KFP_4670810");
  tag_kvmfTimelineHeader timeline;
  EXPECT_EQ(kvmfpGetTimelineHeader(h(), kIntervalClsid, &timeline), 0u);
  EXPECT_EQ(+timeline.timeline.nStartPosition, 0u);
  EXPECT_EQ(+timeline.timeline.nEndPosition, 73u);
  EXPECT_EQ(+timeline.base.nNumOfElement, 3u);
  EXPECT_EQ(+timeline.engine.nEngineValue2, 0x2222);
  // Each header query answers only for its own kind; the other kind's CLSID gives 16.
  EXPECT_EQ(kvmfpGetTimelineHeader(h(), kFaceClsid, &timeline), 16u);
  EXPECT_EQ(kvmfpGetFaceHeader(h(), kIntervalClsid, &face), 16u);
  tag_kvmfPersonHeader person;
  EXPECT_EQ(kvmfpGetPersonHeader(h(), kPersonClsid, &person), 0u);
  EXPECT_EQ(+person.nPersonValue, 0x5555);
  EXPECT_EQ(+person.base.nNumOfElement, 3u);
  tag_kvmfVideoInfoHeader video;
  EXPECT_EQ(kvmfpGetVideoInfoHeader(h(), &video), 0u);
  EXPECT_EQ(+video.nWidth, 1920);
  EXPECT_EQ(+video.nHeight, 1080);
  EXPECT_EQ(+video.nVideoValueA, 300u);
  EXPECT_EQ(+video.nVideoValue64, 0x0102030405060708ull);
  EXPECT_EQ(+video.videoExtra[19], 19);
  tag_kvmfBoxHeader box;
  EXPECT_EQ(kvmfpGetBoxHeader(h(), kImageClsid, &box), 0u);
  // The image boxes name the face CLSID as their parent.
  EXPECT_EQ(+box.nParentBoxCLSID, kFaceClsid);

  uint32_t badClsid = 0;
  int badIndex = -1;
  EXPECT_EQ(kvmfpCheck(h(), &badClsid, &badIndex), 0u);
  EXPECT_EQ(badClsid, 0x500u);  // the last box checked
}

TEST_P(QueriesTest, FacesByIndexIdAndRegionSizes) {
  ASSERT_EQ(+file_.result, 0u);
  std::vector<uint8_t> slot(kRegion + 64);
  tag_kvmfTimelineElementHeader header;
  uint32_t size = static_cast<uint32_t>(slot.size());
  // Ordinal 3 is the last of the four faces, id 4.
  ASSERT_EQ(kvmfpGetFace(h(), kFaceClsid, 3, &header, reinterpret_cast<FaceRegion*>(slot.data()),
                         &size),
            0u);
  EXPECT_EQ(+header.nElementID, 4u);
  EXPECT_EQ(+header.nSamplePosition, 105u);  // stored 5 + box offset 100
  FaceRegion r = RegionAt(slot.data());
  EXPECT_EQ(+r.x, 300);
  EXPECT_EQ(+r.height, 64);
  EXPECT_EQ(+r.orientation, 2);
  EXPECT_STREQ(r.featureType, "vec");
  ASSERT_EQ(+r.attributeCount, 3u);
  EXPECT_EQ(+r.attributes[2].id, 3);
  EXPECT_EQ(+r.attributes[2].score, 3);
  ASSERT_EQ(+r.featureSize, 4u);
  EXPECT_EQ(+r.feature[0], 0xDE);
  EXPECT_EQ(+r.feature[3], 0xEF);
  // The arrays live in the caller's slot, right after the record.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(r.attributes), slot.data() + kRegion);

  // Exactly the needed size works; one byte less gives 12 and the size.
  size = kRegion + 10;
  // The needed size is the record plus 10: three attributes at 2 bytes each, plus 4 feature bytes.
  EXPECT_EQ(kvmfpGetFace(h(), kFaceClsid, 3, nullptr, reinterpret_cast<FaceRegion*>(slot.data()),
                         &size),
            0u);
  size = kRegion + 9;
  EXPECT_EQ(kvmfpGetFace(h(), kFaceClsid, 3, nullptr, reinterpret_cast<FaceRegion*>(slot.data()),
                         &size),
            12u);
  // With 12 the needed size is written back.
  EXPECT_EQ(size, kRegion + 10);
  // A region without its size is refused.
  EXPECT_EQ(kvmfpGetFace(h(), kFaceClsid, 3, nullptr, reinterpret_cast<FaceRegion*>(slot.data()),
                         nullptr),
            2u);
  // Ordinal 4 is one past the four faces.
  EXPECT_EQ(kvmfpGetFace(h(), kFaceClsid, 4, &header, nullptr, nullptr), 16u);
  // A face query on the image CLSID answers 9.
  EXPECT_EQ(kvmfpGetFace(h(), kImageClsid, 0, &header, nullptr, nullptr), 9u);

  size = static_cast<uint32_t>(slot.size());
  ASSERT_EQ(kvmfpGetFaceByID(h(), kFaceClsid, 1, &header,
                             reinterpret_cast<FaceRegion*>(slot.data()), &size),
            0u);
  r = RegionAt(slot.data());
  EXPECT_EQ(+header.nSamplePosition, 10u);
  EXPECT_EQ(+r.width, 30);
  EXPECT_EQ(+r.attributeCount, 2u);
  EXPECT_EQ(+r.attributes[1].score, 50);
  // With no region, only the header comes back.
  EXPECT_EQ(kvmfpGetFaceByID(h(), kFaceClsid, 4, &header, nullptr, nullptr), 0u);
  EXPECT_EQ(+header.nSamplePosition, 105u);
  EXPECT_EQ(kvmfpGetFaceByID(h(), kFaceClsid, 9, &header, nullptr, nullptr), 16u);
}

TEST_P(QueriesTest, NearestOfEveryKind) {
  ASSERT_EQ(+file_.result, 0u);
  // want is the expected return code, and id the expected element when want is 0.
  struct Case {
    uint32_t clsid, position, want, id;
  };
  // 10 means more than one element is nearest: at 15 the face at 10 and the two at 20 tie, and the
  // lower one plus the first upper one make two.
  const Case cases[] = {
      {kFaceClsid, 14, 0, 1},    {kFaceClsid, 20, 10, 0},  // two faces at 20
      {kFaceClsid, 15, 10, 0},                              // 10 and 20 equally near
      {kFaceClsid, 100, 0, 4},   {kFaceClsid, 5000, 0, 4},
      {kImageClsid, 25, 10, 0},  {kImageClsid, 26, 0, 12}, {kImageClsid, 0, 0, 10},
      {kVectorClsid, 13, 0, 31}, {kVectorClsid, 0xFFFFFFFF, 0, 32},
      {kIntervalClsid, 60, 10, 0},                          // 50 and 70 in two boxes
      {kIntervalClsid, 66, 0, 22}, {kIntervalClsid, 40, 0, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.clsid << std::dec << " " << c.position);
    uint32_t id = 0, rc = 0;
    // Each kind uses its own call; the face region and size are null because only the header is
    // needed.
    if (c.clsid == kFaceClsid) {
      tag_kvmfTimelineElementHeader hd;
      rc = kvmfpGetNearestFace(h(), c.clsid, c.position, &hd, nullptr, nullptr);
      id = hd.nElementID;
    } else if (c.clsid == kImageClsid) {
      tag_kvmfImageElementHeader hd;
      uint32_t bytes = 64;
      uint8_t image[64];
      rc = kvmfpGetNearestImage(h(), c.clsid, c.position, &hd, image, &bytes);
      id = hd.nElementID;
    } else if (c.clsid == kVectorClsid) {
      tag_kvmfTimelineElementHeader hd;
      uint8_t payload[8];
      rc = kvmfpGetNearestVector(h(), c.clsid, c.position, &hd, payload, 8);
      id = hd.nElementID;
    } else {
      tag_kvmfIntervalElement e;
      rc = kvmfpGetNearestInterval(h(), c.clsid, c.position, &e);
      id = e.nElementID;
      // Interval 21's length must come back joined across its parts.
      if (rc == 0 && id == 21) {
        EXPECT_EQ(+e.nLength, 22u);
      }
    }
    EXPECT_EQ(rc, c.want);
    // When an error is expected, only the code is compared.
    if (c.want == 0) {
      EXPECT_EQ(id, c.id);
    }
  }
}

TEST_P(QueriesTest, BetweenAndParentFamiliesWithCountsAndSlots) {
  ASSERT_EQ(+file_.result, 0u);
  // Faces between 10 and 20: three, written into slots of the caller's size.
  const uint32_t slotSize = kRegion + 16;
  std::vector<uint8_t> regions(slotSize * 4);
  tag_kvmfTimelineElementHeader headers[4];
  // A count of 2 for three matches is refused with 12 and the full count.
  uint32_t count = 2, size = slotSize;
  EXPECT_EQ(kvmfpGetFaceBetween(h(), kFaceClsid, 10, 20, headers, &count,
                                reinterpret_cast<FaceRegion*>(regions.data()), &size),
            12u);
  EXPECT_EQ(count, 3u);
  // The count written back is exactly enough.
  EXPECT_EQ(kvmfpGetFaceBetween(h(), kFaceClsid, 10, 20, headers, &count,
                                reinterpret_cast<FaceRegion*>(regions.data()), &size),
            0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(+headers[2].nElementID, 3u);
  // Results 1 and 2 start one and two slots in.
  EXPECT_EQ(+RegionAt(regions.data() + slotSize).x, 100);
  EXPECT_EQ(+RegionAt(regions.data() + 2 * slotSize).x, 200);
  count = 4;
  // No face lies in 21..104, since the faces sit at 10, 20 and 105.
  EXPECT_EQ(kvmfpGetFaceBetween(h(), kFaceClsid, 21, 104, headers, &count, nullptr, nullptr), 16u);
  // A start above the end answers 3.
  EXPECT_EQ(kvmfpGetFaceBetween(h(), kFaceClsid, 20, 10, headers, &count, nullptr, nullptr), 3u);
  // A one-point range returns both faces at 20, the second being id 3.
  EXPECT_EQ(kvmfpGetFaceBetween(h(), kFaceClsid, 20, 20, headers, &count, nullptr, nullptr), 0u);
  EXPECT_EQ(+headers[1].nElementID, 3u);

  count = 4;
  // Parent 2's faces come back in file order, 2 then 4.
  EXPECT_EQ(kvmfpGetFaceByParentID(h(), kFaceClsid, 2, headers, &count,
                                   reinterpret_cast<FaceRegion*>(regions.data()), &size),
            0u);
  EXPECT_EQ(+headers[0].nElementID, 2u);
  EXPECT_EQ(+headers[1].nElementID, 4u);
  EXPECT_EQ(+RegionAt(regions.data() + slotSize).featureSize, 4u);
  // A zero count is refused with 12 and set to parent 1's two children.
  count = 0;
  EXPECT_EQ(kvmfpGetFaceByParentID(h(), kFaceClsid, 1, headers, &count, nullptr, nullptr), 12u);
  EXPECT_EQ(count, 2u);
  // A count that is exactly enough is enough.
  EXPECT_EQ(kvmfpGetFaceByParentID(h(), kFaceClsid, 1, headers, &count, nullptr, nullptr), 0u);
  EXPECT_EQ(count, 2u);
  count = 4;
  // A parent without children answers 0 and leaves count at 4.
  EXPECT_EQ(kvmfpGetFaceByParentID(h(), kFaceClsid, 9, headers, &count, nullptr, nullptr), 0u);
  EXPECT_EQ(count, 4u);

  // Vectors advance by the caller's slot size in both families.
  uint32_t payload[12] = {};
  count = 3;
  // A 12-byte slot is three words, and each 8-byte payload fills two, so the second vector starts
  // at payload[3] and the third at payload[6].
  EXPECT_EQ(kvmfpGetVectorBetween(h(), kVectorClsid, 10, 25, headers, &count, payload, 12), 0u);
  EXPECT_EQ(+payload[0], 1u); EXPECT_EQ(+payload[1], 2u);
  EXPECT_EQ(+payload[3], 3u); EXPECT_EQ(+payload[6], 5u);
  std::memset(payload, 0, sizeof payload);
  count = 3;
  // With 16-byte slots, parent 1's second vector, id 32, starts at payload[4].
  EXPECT_EQ(kvmfpGetVectorByParentID(h(), kVectorClsid, 1, headers, &count, payload, 16), 0u);
  EXPECT_EQ(+payload[0], 1u); EXPECT_EQ(+payload[4], 5u); EXPECT_EQ(+payload[5], 6u);
  EXPECT_EQ(+headers[1].nElementID, 32u);
  // A 7-byte slot cannot hold an 8-byte payload, which answers 12.
  EXPECT_EQ(kvmfpGetVectorByParentID(h(), kVectorClsid, 1, headers, &count, payload, 7), 12u);

  // Intervals: joined across their continuation parts in every family.
  tag_kvmfIntervalElement intervals[3];
  count = 3;
  // Interval 21 starts at 50 and its parts join to length 22; the joined element reports flags 0.
  EXPECT_EQ(kvmfpGetIntervalBetween(h(), kIntervalClsid, 50, 70, intervals, &count), 0u);
  EXPECT_EQ(+intervals[0].nElementID, 21u);
  EXPECT_EQ(+intervals[0].nLength, 22u);
  EXPECT_EQ(+intervals[0].flags, 0);
  EXPECT_EQ(+intervals[1].nElementID, 22u);
  // No interval starts in 51..69, so 16, though interval 21 still runs there.
  EXPECT_EQ(kvmfpGetIntervalBetween(h(), kIntervalClsid, 51, 69, intervals, &count), 16u);
  count = 2;  // exactly enough
  EXPECT_EQ(kvmfpGetIntervalBetween(h(), kIntervalClsid, 50, 70, intervals, &count), 0u);
  EXPECT_EQ(count, 2u);
  count = 3;
  EXPECT_EQ(kvmfpGetIntervalByParentID(h(), kIntervalClsid, 2, intervals, &count), 0u);
  EXPECT_EQ(+intervals[0].nLength, 22u);
  count = 1;
  // One slot for parent 1's two intervals gives 12 with count 2, and the retry with that count
  // fits.
  EXPECT_EQ(kvmfpGetIntervalByParentID(h(), kIntervalClsid, 1, intervals, &count), 12u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(kvmfpGetIntervalByParentID(h(), kIntervalClsid, 1, intervals, &count), 0u);
  EXPECT_EQ(count, 2u);

  // Images: counts with headers, then one image by ordinal.
  tag_kvmfImageElementHeader imageHeaders[3];
  count = 3;
  // Images between 10 and 20 come in file order; the second is id 11.
  EXPECT_EQ(kvmfpGetImageCountBetween(h(), kImageClsid, 10, 20, imageHeaders, &count), 0u);
  EXPECT_EQ(+imageHeaders[1].nElementID, 11u);
  count = 3;
  EXPECT_EQ(kvmfpGetImageCountByParentID(h(), kImageClsid, 1, imageHeaders, &count), 0u);
  EXPECT_EQ(+imageHeaders[0].nElementID, 10u);
  EXPECT_EQ(+imageHeaders[1].nElementID, 12u);
  uint8_t image[8] = {};
  uint32_t bytes = 8;
  // Ordinal 1 among parent 1's images is id 12, whose 5 bytes fit the 8 offered.
  EXPECT_EQ(kvmfpGetImageByParentID(h(), kImageClsid, 1, 1, image, &bytes), 0u);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(+image[4], 9);
  bytes = 4;
  // 4 bytes is one short, so 12 with the needed 5.
  EXPECT_EQ(kvmfpGetImageByParentID(h(), kImageClsid, 1, 1, image, &bytes), 12u);
  EXPECT_EQ(bytes, 5u);
  bytes = 8;
  // Ordinal 0 among the images between 10 and 30 has 3 bytes.
  EXPECT_EQ(kvmfpGetImageBetween(h(), kImageClsid, 10, 30, 0, image, &bytes), 0u);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(+image[2], 3);
  // Ordinal 3 is past all three images.
  EXPECT_EQ(kvmfpGetImageBetween(h(), kImageClsid, 10, 30, 3, image, &bytes), 16u);
}

TEST_P(QueriesTest, PersonsImagesIntervalsVectorsByIndexAndID) {
  ASSERT_EQ(+file_.result, 0u);
  tag_kvmfPersonElementHeader ph;
  tag_kvmfPersonData pd;
  EXPECT_EQ(kvmfpGetPerson(h(), kPersonClsid, 1, &ph, &pd, sizeof pd), 0u);
  EXPECT_EQ(+ph.nElementID, 2u);
  EXPECT_EQ(+pd.personBytes[0], 2);
  EXPECT_EQ(+pd.nPersonDataValue, 0xA0000002u);
  // A data size of 131 is refused with 12.
  EXPECT_EQ(kvmfpGetPerson(h(), kPersonClsid, 1, &ph, &pd, 131), 12u);
  EXPECT_EQ(kvmfpGetPersonByID(h(), kPersonClsid, 5, &ph, &pd, sizeof pd), 0u);
  EXPECT_EQ(+pd.nPersonDataValue, 0xA0000005u);
  // No person has id 3, so 16.
  EXPECT_EQ(kvmfpGetPersonByID(h(), kPersonClsid, 3, &ph, &pd, sizeof pd), 16u);

  tag_kvmfImageElementHeader ih;
  uint8_t image[8] = {};
  uint32_t bytes = 8;
  EXPECT_EQ(kvmfpGetImage(h(), kImageClsid, 2, &ih, image, &bytes), 0u);
  EXPECT_EQ(+ih.nElementID, 12u);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(+image[0], 5);
  bytes = 4;
  // One byte short gives 12 with the needed 5.
  EXPECT_EQ(kvmfpGetImage(h(), kImageClsid, 2, &ih, image, &bytes), 12u);
  EXPECT_EQ(bytes, 5u);
  bytes = 0;
  // A null image with size 0 still fills the header, and bytes stays 0.
  EXPECT_EQ(kvmfpGetImageByID(h(), kImageClsid, 11, &ih, nullptr, &bytes), 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(+ih.nSamplePosition, 20u);
  bytes = 8;
  EXPECT_EQ(kvmfpGetImageByID(h(), kImageClsid, 10, &ih, image, &bytes), 0u);
  EXPECT_EQ(+ih.nImageValue1, 7u);
  EXPECT_EQ(+ih.nImageValue3, 9);
  EXPECT_EQ(kvmfpGetImage(h(), kImageClsid, 3, &ih, image, &bytes), 16u);

  tag_kvmfIntervalElement e;
  // Ordinal 1 is interval 21, joined to length 22.
  EXPECT_EQ(kvmfpGetInterval(h(), kIntervalClsid, 1, &e), 0u);
  EXPECT_EQ(+e.nElementID, 21u);
  EXPECT_EQ(+e.nStartPosition, 50u);
  EXPECT_EQ(+e.nLength, 22u);
  EXPECT_EQ(kvmfpGetInterval(h(), kIntervalClsid, 2, &e), 0u);
  EXPECT_EQ(+e.nElementID, 22u);
  // Ordinal 3 is past the three intervals; continuation parts get no ordinal.
  EXPECT_EQ(kvmfpGetInterval(h(), kIntervalClsid, 3, &e), 16u);
  EXPECT_EQ(kvmfpGetIntervalByID(h(), kIntervalClsid, 21, &e), 0u);
  EXPECT_EQ(+e.nLength, 22u);
  // A null element pointer answers 2.
  EXPECT_EQ(kvmfpGetInterval(h(), kIntervalClsid, 0, nullptr), 2u);

  tag_kvmfTimelineElementHeader vh;
  uint32_t v[2];
  EXPECT_EQ(kvmfpGetVector(h(), kVectorClsid, 1, &vh, v, 8), 0u);
  EXPECT_EQ(+v[0], 3u);
  EXPECT_EQ(+v[1], 4u);
  // One byte short of the 8-byte payload gives 12.
  EXPECT_EQ(kvmfpGetVector(h(), kVectorClsid, 1, &vh, v, 7), 12u);
  EXPECT_EQ(kvmfpGetVectorByID(h(), kVectorClsid, 32, &vh, v, 8), 0u);
  EXPECT_EQ(+v[0], 5u);
  EXPECT_EQ(+vh.nSamplePosition, 25u);
}

// Each vector type converts its payload by its own item layout; a payload of three
// whole seven-byte items has a trailing part too short for a 16- or 32-bit item, and
// a nine-byte one a trailing part too short for a seven-byte item. An unknown type
// hands the bytes over as they are and answers 13.
TEST(KvmfVectorTypes, PayloadConversionByType) {
  // Three 7-byte items; the expected arrays show each layout: pairs swaps bytes two by two, sevens
  // keeps each item's first 3 bytes and reverses the other 4, and words reverses each 4 bytes,
  // each leaving its leftover tail as it was.
  const std::vector<uint8_t> file = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  const std::vector<uint8_t> pairs = {2,  1,  4,  3,  6,  5,  8,  7,  10, 9, 12,
                                      11, 14, 13, 16, 15, 18, 17, 20, 19, 21};
  const std::vector<uint8_t> sevens = {1,  2,  3,  7,  6,  5,  4,  8,  9,  10, 14,
                                       13, 12, 11, 15, 16, 17, 21, 20, 19, 18};
  const std::vector<uint8_t> words = {4,  3,  2,  1,  8,  7,  6,  5,  12, 11, 10,
                                      9,  16, 15, 14, 13, 20, 19, 18, 17, 21};
  // One 7-byte item, plus two leftover bytes left unchanged.
  const std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> nineSevens = {1, 2, 3, 7, 6, 5, 4, 8, 9};
  struct Case {
    uint32_t type;
    uint32_t rc;
    const std::vector<uint8_t>* in;
    const std::vector<uint8_t>* want;
  };
  // Types whose expected bytes equal the input pass them through with 0; the types with 13 pass
  // them through too.
  const Case cases[] = {
      {1, 0, &file, &pairs},       {0x10000, 0, &file, &pairs},   {0x10001, 0, &file, &pairs},
      {2, 0, &file, &file},        {8, 0, &file, &file},          {9, 0, &file, &file},
      {10, 0, &file, &file},       {0x10010, 0, &file, &file},    {0x10011, 0, &file, &file},
      {0x10012, 0, &file, &file},  {0xFFFFFFFF, 0, &file, &file}, {3, 0, &file, &sevens},
      {4, 0, &file, &sevens},      {5, 0, &file, &sevens},        {3, 0, &nine, &nineSevens},
      {6, 0, &file, &words},       {7, 0, &file, &words},         {0x1001, 0, &file, &words},
      {0x1002, 0, &file, &words},  {0x10002, 0, &file, &words},   {0x10003, 0, &file, &words},
      {0, 13, &file, &file},       {0x1000, 13, &file, &file},    {11, 13, &file, &file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " " << c.in->size());
    KvmfWriter w;
    // One vector, id 7 at position 0, carrying the input bytes; the size argument is 12 plus the
    // payload length.
    w.VectorBox(1, 0, {0, 1, 1}, c.type, 12 + uint32_t(c.in->size()), {{7, 0, 0, *c.in}});
    OpenFile f(w, Source::kMemory, "vector_type");
    ASSERT_EQ(+f.result, 0u);
    tag_kvmfTimelineElementHeader header;
    // The buffer is exactly the payload's length.
    std::vector<uint8_t> payload(c.in->size());
    EXPECT_EQ(kvmfpGetVector(f.handle, 1, 0, &header, payload.data(), uint32_t(payload.size())),
              c.rc);
    EXPECT_EQ(payload, *c.want);
  }
}

// A face with part points: its region needs the record, 9 bytes per part, 2 per
// attribute and its feature bytes, laid out in that order after the record.
class FacePartsTest : public testing::TestWithParam<Source> {};

TEST_P(FacePartsTest, RegionSizeCountsNineBytesPerPart) {
  KvmfWriter w;
  Face f;
  f.id = 1;
  f.width = f.height = 32;
  f.attributes = {{4, 5}};
  f.parts = {{7, 0.25f, 0.5f}, {9, 0.75f, 0.125f}};
  w.FaceBox(kFaceClsid, 0, {}, {f});
  OpenFile file(w, GetParam(), "parts");
  ASSERT_EQ(file.result, 0u);
  // Record, two parts at 9 bytes each and one attribute at 2; no feature bytes.
  const uint32_t needed = kRegion + 9 * 2 + 2 * 1;
  std::vector<uint8_t> slot(needed);
  FaceRegion* region = reinterpret_cast<FaceRegion*>(slot.data());
  // One byte short gives 12 with the needed size, which the retry then passes.
  uint32_t size = needed - 1;
  EXPECT_EQ(kvmfpGetFace(file.handle, kFaceClsid, 0, nullptr, region, &size), 12u);
  EXPECT_EQ(size, needed);
  ASSERT_EQ(kvmfpGetFace(file.handle, kFaceClsid, 0, nullptr, region, &size), 0u);
  const FaceRegion r = RegionAt(slot.data());
  ASSERT_EQ(+r.partCount, 2u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(r.parts), slot.data() + kRegion);
  EXPECT_EQ(+r.parts[1].id, 9);
  EXPECT_EQ(+r.parts[1].x, 0.75f);
  EXPECT_EQ(+r.parts[1].y, 0.125f);
  ASSERT_EQ(+r.attributeCount, 1u);
  // The attributes follow the 18 bytes of parts.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(r.attributes), slot.data() + kRegion + 18);
  EXPECT_EQ(+r.attributes[0].score, 5);
}

// Parts are checked from memory and from the Python writer's file only.
INSTANTIATE_TEST_SUITE_P(Sources, FacePartsTest, testing::Values(Source::kMemory), SourceName);
INSTANTIATE_TEST_SUITE_P(PythonSources, FacePartsTest, testing::Values(Source::kPythonFile), SourceName);

// Ordinals of a parent's images run across the boxes of a CLSID: ordinal 2 is the
// first child in the second box, whether the boxes are scanned or have parent indexes.
TEST(KvmfImages, ParentOrdinalsRunAcrossBoxes) {
  for (int layout = 0; layout < 3; ++layout) {  // 1.0, 1.1 scanned, 1.1 with parent indexes
    SCOPED_TRACE(layout);
    KvmfWriter w;
    if (layout > 0) w.Version(0x0101);
    // First box: ids 1..3 at positions 0..2; second box: ids 4 and 5 at 10 and 11, both children
    // of 1. Each image's single byte is its id.
    std::vector<Image> first(3), second(2);
    for (int i = 0; i < 3; ++i) {
      first[i].id = uint32_t(1 + i);
      first[i].parent = i == 1 ? 2 : 1;  // ids 1 and 3 are children of 1
      first[i].position = uint32_t(i);
      first[i].data = {uint8_t(first[i].id)};
    }
    for (int i = 0; i < 2; ++i) {
      second[i].id = uint32_t(4 + i);
      second[i].parent = 1;
      second[i].position = uint32_t(10 + i);
      second[i].data = {uint8_t(second[i].id)};
    }
    w.ImageBox(kImageClsid, 0, {}, first);
    w.ImageBox(kImageClsid, 0, {}, second);
    if (layout == 2) {
      w.LeafIndex(0, 2);
      w.LeafIndex(1, 2);
    }
    if (layout > 0) w.TailOffset();
    OpenFile file(w, Source::kMemory, "ordinals");
    ASSERT_EQ(file.result, 0u);
    // Parent 1's children in ordinal order, across both boxes.
    const uint8_t want[] = {1, 3, 4, 5};
    for (uint32_t k = 0; k < 4; ++k) {
      uint8_t image = 0;
      uint32_t bytes = 1;
      EXPECT_EQ(kvmfpGetImageByParentID(file.handle, kImageClsid, 1, k, &image, &bytes), 0u) << k;
      EXPECT_EQ(image, want[k]) << k;
    }
    uint8_t image = 0;
    uint32_t bytes = 1;
    // Ordinal 4 is past parent 1's four images.
    EXPECT_EQ(kvmfpGetImageByParentID(file.handle, kImageClsid, 1, 4, &image, &bytes), 16u);
  }
}

// One vector box holding samples at the given positions, its header read (Load is the
// caller's).
struct OneVectorBox {
  // Members are initialized in declaration order (log, bytes, stream, box), so the stream exists
  // over the bytes before box reads the header from it; reordering the members would break that.
  explicit OneVectorBox(const std::vector<uint32_t>& positions)
      : bytes(Write(positions)), stream(bytes.data(), uint32_t(bytes.size())), box(&log, &log, Header(stream)) {}

  // Vectors with only their positions set, type 6, and size 12 with an empty payload.
  static std::vector<uint8_t> Write(const std::vector<uint32_t>& positions) {
    KvmfWriter w;
    std::vector<Vector> vectors(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) vectors[i].position = positions[i];
    w.VectorBox(1, 0, {}, 6, 12, vectors);
    return w.bytes();
  }
  // Reads the first 16 bytes, leaving the stream just past the header for Load.
  static tag_kvmfBoxHeader Header(kvmf::io::MemoryInputStream& stream) {
    uint8_t raw[16];
    EXPECT_EQ(stream.Read(raw, 16, 1), 0u);
    tag_kvmfBoxHeader header;
    kvmf::parser::LoadBE(raw, &header);
    return header;
  }

  kvmf::Logger log;
  std::vector<uint8_t> bytes;
  kvmf::io::MemoryInputStream stream;
  kvmf::parser::VectorBox box;
};

// The nearest and between ranges inside one box, on bare lists of sample positions.
TEST(KvmfBoxes, NearestAndBetweenRangesOfOneBox) {
  // begin and end are inclusive indexes of the nearest run, and nearest is the reported position.
  // E.g. {5,7,9} at 6: 5 and 7 tie, giving the lower one plus the first upper, 0..1, reported 7;
  // {5,10,10,10} at 9: 10 is nearer, so all three equals, 1..3.
  const struct {
    std::vector<uint32_t> positions;
    uint32_t at;
    int begin, end;
    uint32_t nearest;
  } nearest[] = {
      {{8, 12}, 10, 0, 1, 12},
      {{10, 10, 10}, 10, 0, 2, 10},
      {{5, 10, 10, 10}, 9, 1, 3, 10},
      {{8, 12, 12}, 10, 0, 1, 12},  // the tie before stops the walk forward
      {{8, 12, 12}, 11, 1, 2, 12},
      {{5, 7, 7}, 100, 1, 2, 7},    // past the last: the last and its equals
      {{5, 7, 9}, 6, 0, 1, 7},
      {{4}, 100, 0, 0, 4},
  };
  for (const auto& c : nearest) {
    SCOPED_TRACE(testing::PrintToString(c.positions) + " @" + std::to_string(c.at));
    OneVectorBox one(c.positions);
    kvmf::parser::VectorBox& box = one.box;
    kvmf::io::MemoryInputStream& stream = one.stream;
    ASSERT_EQ(box.Load(&stream), 0u);
    int begin = -1, end = -1;
    uint32_t p = 0;
    // Searches without a leaf index.
    ASSERT_EQ(box.GetNearestInnerIndex(&stream, c.at, &begin, &end, &p, kvmf::parser::kNoLeafIndex), 0u);
    EXPECT_EQ(begin, c.begin);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(p, c.nearest);
  }
  // begin and last are inclusive; an empty range inside the box answers 0 with begin one past
  // last, e.g. {10,20} over [15,16] gives 1 and 0, while a range past every sample answers 16.
  const struct {
    std::vector<uint32_t> positions;
    uint32_t start, end;
    uint32_t rc;
    int begin, last;
  } between[] = {
      {{10, 20}, 15, 16, 0, 1, 0},  // empty
      {{10, 20}, 30, 40, 16, 0, 0},
      {{10, 20}, 10, 20, 0, 0, 1},
      {{10, 20}, 11, 20, 0, 1, 1},
      {{10, 20}, 10, 19, 0, 0, 0},
      {{10, 10, 20}, 10, 10, 0, 0, 1},
  };
  for (const auto& c : between) {
    SCOPED_TRACE(testing::PrintToString(c.positions) + " [" + std::to_string(c.start) + ", " +
                 std::to_string(c.end) + "]");
    OneVectorBox one(c.positions);
    kvmf::parser::VectorBox& box = one.box;
    kvmf::io::MemoryInputStream& stream = one.stream;
    ASSERT_EQ(box.Load(&stream), 0u);
    int begin = -1, last = -1;
    EXPECT_EQ(box.GetBetweenInnerIndexRange(&stream, c.start, c.end, &begin, &last, kvmf::parser::kNoLeafIndex),
              c.rc);
    // The indexes count only when the answer is 0.
    if (c.rc == 0) {
      EXPECT_EQ(begin, c.begin);
      EXPECT_EQ(last, c.last);
    }
  }
}

// The sample is read from memory and from a path here, and from the Python writer's file below.
INSTANTIATE_TEST_SUITE_P(Sources, QueriesTest, testing::Values(Source::kMemory, Source::kFile), SourceName);
INSTANTIATE_TEST_SUITE_P(PythonSources, QueriesTest, testing::Values(Source::kPythonFile), SourceName);

}  // namespace
}  // namespace kvmftest
