// Opens a buffer, checks it and runs every query family over every CLSID it holds,
// with small and large output places. Used by the fuzz target and the corrupt-input
// tests: whatever the bytes, nothing may read or write outside the buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "kvmf/kvmf_api.h"

namespace kvmffuzz {

// Every return code is ignored: each call only has to stay within the buffers given. The element
// loop is capped at 64 and runs one index past the last, so the out-of-range paths are exercised
// as well.
inline void SweepQueries(void* h, uint32_t clsid) {
  uint32_t n = 0;
  kvmfpGetNumOfElement(h, clsid, &n);
  if (n > 64) n = 64;
  uint32_t type = 0;
  kvmfpGetBoxType(h, clsid, &type);
  tag_kvmfTimelineHeader th;
  tag_kvmfFaceHeader fh;
  tag_kvmfPersonHeader ph;
  tag_kvmfBoxHeader bh;
  kvmfpGetTimelineHeader(h, clsid, &th);
  kvmfpGetFaceHeader(h, clsid, &fh);
  kvmfpGetPersonHeader(h, clsid, &ph);
  kvmfpGetBoxHeader(h, clsid, &bh);
  // Each face slot is one FaceRegion plus 4096 bytes, and four slots are given, matching the count
  // of 4 used for the multi-result calls.
  const uint32_t kSlot = sizeof(FaceRegion) + 4096;
  std::vector<uint8_t> region(kSlot * 4);
  std::vector<uint8_t> payload(4096 * 4);
  tag_kvmfTimelineElementHeader headers[4];
  tag_kvmfImageElementHeader imageHeaders[4];
  tag_kvmfIntervalElement intervals[4];
  tag_kvmfPersonElementHeader personHeader;
  tag_kvmfPersonData person;
  FaceRegion* regions = reinterpret_cast<FaceRegion*>(region.data());
  for (uint32_t i = 0; i <= n; ++i) {
    uint32_t size = kSlot, small = 16, bytes = 4096, count = 4;
    kvmfpGetFace(h, clsid, i, headers, regions, &size);
    // The same face read again with only 16 bytes of room, to drive the too-small path.
    kvmfpGetFace(h, clsid, i, headers, regions, &small);
    kvmfpGetPerson(h, clsid, i, &personHeader, &person, sizeof person);
    kvmfpGetImage(h, clsid, i, imageHeaders, payload.data(), &bytes);
    kvmfpGetInterval(h, clsid, i, intervals);
    kvmfpGetVector(h, clsid, i, headers, payload.data(), 4096);
    uint32_t id = 0, position = 0;
    // An ID and position are taken from the first kind that reads at index i with no payload
    // buffers given; if none does, both stay 0.
    if (kvmfpGetFace(h, clsid, i, headers, nullptr, nullptr) == 0) {
      id = headers[0].nElementID;
      position = headers[0].nSamplePosition;
    } else if (kvmfpGetVector(h, clsid, i, headers, nullptr, 0) == 0) {
      id = headers[0].nElementID;
      position = headers[0].nSamplePosition;
    } else if (kvmfpGetInterval(h, clsid, i, intervals) == 0) {
      id = intervals[0].nElementID;
      position = intervals[0].nStartPosition;
    } else if (kvmfpGetImage(h, clsid, i, imageHeaders, nullptr, nullptr) == 0) {
      id = imageHeaders[0].nElementID;
      position = imageHeaders[0].nSamplePosition;
    }
    size = kSlot;
    bytes = 4096;
    kvmfpGetFaceByID(h, clsid, id, headers, regions, &size);
    kvmfpGetPersonByID(h, clsid, id, &personHeader, &person, sizeof person);
    kvmfpGetIntervalByID(h, clsid, id, intervals);
    kvmfpGetVectorByID(h, clsid, id, headers, payload.data(), 4096);
    kvmfpGetImageByID(h, clsid, id, imageHeaders, payload.data(), &bytes);
    size = kSlot;
    bytes = 4096;
    kvmfpGetNearestFace(h, clsid, position, headers, regions, &size);
    kvmfpGetNearestInterval(h, clsid, position, intervals);
    kvmfpGetNearestVector(h, clsid, position, headers, payload.data(), 4096);
    kvmfpGetNearestImage(h, clsid, position, imageHeaders, payload.data(), &bytes);
    // end is position + 10, held at 0xFFFFFFFF when the sum wraps: position 0xFFFFFFFA would give
    // 4, so end becomes 0xFFFFFFFF.
    const uint32_t end = position + 10 < position ? 0xFFFFFFFFu : position + 10;
    size = kSlot;
    // count and size are set again before each call because a call may overwrite them.
    count = 4;
    kvmfpGetFaceBetween(h, clsid, position, end, headers, &count, regions, &size);
    count = 4;
    kvmfpGetIntervalBetween(h, clsid, position, end, intervals, &count);
    count = 4;
    kvmfpGetVectorBetween(h, clsid, position, end, headers, &count, payload.data(), 4096);
    count = 4;
    kvmfpGetImageCountBetween(h, clsid, position, end, imageHeaders, &count);
    bytes = 4096;
    kvmfpGetImageBetween(h, clsid, position, end, 0, payload.data(), &bytes);
    size = kSlot;
    count = 4;
    kvmfpGetFaceByParentID(h, clsid, id, headers, &count, regions, &size);
    count = 4;
    kvmfpGetIntervalByParentID(h, clsid, id, intervals, &count);
    count = 4;
    kvmfpGetVectorByParentID(h, clsid, id, headers, &count, payload.data(), 4096);
    count = 4;
    kvmfpGetImageCountByParentID(h, clsid, id, imageHeaders, &count);
    bytes = 4096;
    kvmfpGetImageByParentID(h, clsid, id, 0, payload.data(), &bytes);
  }
}

// Returns the open result.
inline uint32_t SweepBuffer(const uint8_t* data, uint32_t size) {
  void* h = nullptr;
  // Returns 4 without opening anything when no instance could be made.
  if (kvmfpCreateInstance(&h) != 0) return 4;
  const uint32_t rc = kvmfpOpenFromMemory(h, data, size);
  uint32_t clsid = 0;
  int index = 0;
  // The check and the header query run whatever the open returned, so a failed open is exercised
  // too.
  kvmfpCheck(h, &clsid, &index);
  tag_kvmfVideoInfoHeader vh;
  kvmfpGetVideoInfoHeader(h, &vh);
  uint32_t count = 0;
  uint32_t clsids[16];
  // The first call, with no array, probes the CLSID count; the sweep runs only when it returns 12
  // with a count that fits the 16 slots and the second call returns 0.
  if (kvmfpGetBoxCLSID(h, 0, 0, nullptr, &count) == 12 && count <= 16 &&
      kvmfpGetBoxCLSID(h, 0, 0, clsids, &count) == 0) {
    for (uint32_t c = 0; c < count; ++c) SweepQueries(h, clsids[c]);
  }
  // The instance is destroyed on every path after it was created.
  kvmfpDestroyInstance(&h);
  return rc;
}

}  // namespace kvmffuzz
