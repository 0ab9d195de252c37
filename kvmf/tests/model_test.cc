// Random valid files written with the C++ writer, every query answered by the reader
// compared with a plain model of the file's content.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "kvmf/tests/test_util.h"

namespace kvmftest {
namespace {

// One element as the reader should report it; the same record serves every kind, and each kind
// reads only the fields its writer call needs.
struct Elem {
  uint32_t id = 0, parent = 0, pos = 0;  // pos: effective position (offset applied)
  // Index of the box within its table that the element is written to (its first part, for
  // intervals); it comes from BoxOf, so boxes hold contiguous runs in file order.
  int box = 0;
  int32_t x = 0;                          // faces: box x
  // Pairs of attribute id and score; only the scores are compared after reading back.
  std::vector<std::pair<uint8_t, uint8_t>> attributes;
  std::vector<uint8_t> bytes;             // images, persons
  uint32_t v0 = 0, v1 = 0;                // vectors (host order), interval length
  std::vector<uint32_t> parts;            // intervals: lengths of the parts, one per box
};

// One CLSID: its kind, its parent CLSID (0 for none), how many boxes it is split into, and the
// offset each box adds to its stored positions.
struct Table {
  uint32_t clsid = 0, type = 0, parentClsid = 0;
  int boxes = 1;
  // One offset per box, indexed by box number; Generate draws each in -2..4.
  std::vector<int32_t> offsets;
  std::vector<Elem> elems;  // file order (first parts only for intervals)
};

// The expected content of a whole file, one table per kind in the order Generate writes them.
struct Model {
  std::vector<Table> tables;
  // Linear search returning the first table of the given box type, or nullptr when there is none.
  const Table* Find(uint32_t type) const {
    for (const Table& t : tables)
      if (t.type == type) return &t;
    return nullptr;
  }
};

// Draws n positions from 0..59 and sorts them ascending; repeats are allowed, and they give the
// ties that the nearest checks exercise.
std::vector<uint32_t> SortedPositions(std::mt19937& rng, int n) {
  std::vector<uint32_t> p(n);
  for (auto& v : p) v = rng() % 60;
  std::sort(p.begin(), p.end());
  return p;
}

// Splits n elements into `boxes` contiguous runs.
std::vector<int> BoxOf(std::mt19937& rng, int n, int boxes) {
  // Draws boxes-1 cut points in 0..n and sorts them; element i lands in the box given by the
  // number of cuts at or below i. Example: n=5 with cuts {2,2} gives boxes 0,0,2,2,2, so a box can
  // stay empty.
  std::vector<int> cut;
  for (int b = 1; b < boxes; ++b) cut.push_back(n ? int(rng() % (n + 1)) : 0);
  std::sort(cut.begin(), cut.end());
  std::vector<int> box(n);
  for (int i = 0; i < n; ++i) {
    int b = 0;
    while (b < int(cut.size()) && i >= cut[b]) ++b;
    box[i] = b;
  }
  return box;
}

// Builds the model and feeds the writer in two passes: first every table's elements are drawn,
// then each table's boxes are written in table order and box order. Persons come first and faces
// second, so later tables can pick parents from ids already drawn.
Model Generate(std::mt19937& rng, KvmfWriter* w) {
  Model m;
  const uint32_t types[] = {KVMF_BOX_PERS, KVMF_BOX_FACE, KVMF_BOX_GIMG, KVMF_BOX_GVEC,
                            KVMF_BOX_GINT};
  // Faces and intervals hang under persons, images and vectors under faces; the person table has
  // no parent.
  const uint32_t parents[] = {0, kPersonClsid, kFaceClsid, kFaceClsid, kPersonClsid};
  const uint32_t clsids[] = {kPersonClsid, kFaceClsid, kImageClsid, kVectorClsid,
                             kIntervalClsid};
  std::vector<uint32_t> personIds, faceIds;
  for (int k = 0; k < 5; ++k) {
    Table t;
    t.clsid = clsids[k];
    t.type = types[k];
    t.parentClsid = parents[k];
    // One to three boxes per table.
    t.boxes = 1 + int(rng() % 3);
    for (int b = 0; b < t.boxes; ++b) t.offsets.push_back(int32_t(rng() % 7) - 2);
    // Zero to eight elements, so empty tables occur.
    const int n = int(rng() % 9);
    const std::vector<uint32_t> pos = SortedPositions(rng, n);
    const std::vector<int> box = BoxOf(rng, n, t.boxes);
    // Ids start at 1..3 and rise by 1..3 each, so they are unique and ascending within a table.
    uint32_t id = 1 + rng() % 3;
    for (int i = 0; i < n; ++i) {
      Elem e;
      e.id = id;
      id += 1 + rng() % 3;
      e.box = box[i];
      // Keep positions non-decreasing after each box's offset too.
      e.pos = pos[i] + 10u * box[i];
      // The person table also picks the face list here, but its parent CLSID of 0 keeps it from
      // drawing a parent.
      const std::vector<uint32_t>& parentIds = t.parentClsid == kPersonClsid ? personIds : faceIds;
      // About one element in four, and every element when no parent ids exist, keeps parent 0.
      if (t.parentClsid != 0 && !parentIds.empty() && rng() % 4 != 0)
        e.parent = parentIds[rng() % parentIds.size()];
      e.x = int32_t(rng() % 1000);
      const int attributes = int(rng() % 4);
      for (int a = 0; a < attributes; ++a)
        e.attributes.push_back({uint8_t(1 + rng() % 200), uint8_t(rng())});
      // Persons always carry exactly 128 bytes, which the memcpy into Person::bytes relies on; the
      // other kinds get 0..5 bytes.
      e.bytes.resize(t.type == KVMF_BOX_PERS ? 128 : rng() % 6);
      for (auto& b : e.bytes) b = uint8_t(rng());
      // v0 also serves as the person value; v1 matters only to vectors.
      e.v0 = rng();
      e.v1 = rng();
      if (t.type == KVMF_BOX_GINT) {
        // Some intervals go on in the next boxes (one part per box).
        const int more = e.box + 1 < t.boxes ? int(rng() % (t.boxes - e.box)) : 0;
        // Each part is 1..9 long, and the reader must report their sum as the interval's length.
        for (int p = 0; p <= more; ++p) e.parts.push_back(1 + rng() % 9);
      }
      t.elems.push_back(e);
    }
    // Ids are gathered only after the table is complete, so a table never draws parents from
    // itself.
    if (t.type == KVMF_BOX_PERS)
      for (const Elem& e : t.elems) personIds.push_back(e.id);
    if (t.type == KVMF_BOX_FACE)
      for (const Elem& e : t.elems) faceIds.push_back(e.id);
    m.tables.push_back(t);
  }

  // Every box of every table gets one writer call, except person tables, which are written as a
  // single box.
  for (const Table& t : m.tables) {
    for (int b = 0; b < t.boxes; ++b) {
      const int32_t off = t.offsets[b];
      // Only the offset field of the timeline is set; the other two stay zero.
      Timeline tl{off, 0, 0};
      if (t.type == KVMF_BOX_PERS) {
        // All persons go into this one box, whatever box number they drew.
        if (b != 0) continue;  // one person box
        std::vector<Person> ps;
        for (const Elem& e : t.elems) {
          Person p;
          p.id = e.id;
          std::memcpy(p.bytes, e.bytes.data(), 128);
          p.value = e.v0;
          ps.push_back(p);
        }
        w->PersonBox(t.clsid, 0, ps);
      } else if (t.type == KVMF_BOX_FACE) {
        std::vector<Face> fs;
        for (const Elem& e : t.elems) {
          if (e.box != b) continue;
          Face f;
          f.id = e.id;
          f.parent = e.parent;
          // Stores the effective position minus the box offset, so the reader's adding the offset
          // back yields e.pos.
          f.position = e.pos - uint32_t(off);
          f.x = e.x;
          f.width = 1;
          f.attributes = e.attributes;
          fs.push_back(f);
        }
        // The last argument alternates between 12 for even boxes and 16 for odd ones.
        w->FaceBox(t.clsid, t.parentClsid, tl, fs, uint16_t(12 + (b % 2) * 4));
      } else if (t.type == KVMF_BOX_GIMG) {
        std::vector<Image> is;
        for (const Elem& e : t.elems) {
          if (e.box != b) continue;
          Image im;
          im.id = e.id;
          im.parent = e.parent;
          im.position = e.pos - uint32_t(off);
          im.data = e.bytes;
          is.push_back(im);
        }
        w->ImageBox(t.clsid, t.parentClsid, tl, is);
      } else if (t.type == KVMF_BOX_GVEC) {
        std::vector<Vector> vs;
        for (const Elem& e : t.elems) {
          if (e.box != b) continue;
          Vector v;
          v.id = e.id;
          v.parent = e.parent;
          v.position = e.pos - uint32_t(off);
          PutU32(&v.payload, e.v0);
          PutU32(&v.payload, e.v1);
          vs.push_back(v);
        }
        // Type 6 is among the types that PayloadConversionByType shows converted as 4-byte words,
        // so the two words written by PutU32 are expected back as v0 and v1.
        w->VectorBox(t.clsid, t.parentClsid, tl, 6, 20, vs);
      } else {
        // Continuation parts of earlier boxes come first, then this box's intervals.
        std::vector<Interval> is;
        for (const Elem& e : t.elems) {
          // part counts boxes from the element's first box; part 0 belongs to the loop that
          // follows, so this loop skips it and any box past the element's last part.
          const int part = b - e.box;
          if (part <= 0 || part >= int(e.parts.size())) continue;
          const bool last = part + 1 == int(e.parts.size());
          // A continuation is placed 100 past the element's position and carries 0x10, which first
          // parts never do; 0x01 is set on every part but the last. The model keeps no record of
          // continuation positions.
          is.push_back({e.id, e.parent, e.pos + 100, e.parts[part],
                        uint8_t(0x10 | (last ? 0 : 0x01))});
        }
        // First parts follow in file order, with 0x01 when more parts come.
        for (const Elem& e : t.elems) {
          if (e.box != b) continue;
          is.push_back({e.id, e.parent, e.pos - uint32_t(off), e.parts[0],
                        uint8_t(e.parts.size() > 1 ? 0x01 : 0)});
        }
        w->IntervalBox(t.clsid, t.parentClsid, tl, is);
      }
    }
  }
  return m;
}

// The nearest answer of one box: the elements at the least distance, where a tie
// between a position below and one above keeps all of the lower ones and only the
// first of the upper ones (the reported position is the upper one).
struct BoxNearest {
  // ~0 stands for no element in the box; NearestInTable skips such boxes by their zero count.
  uint64_t distance = ~0ull;
  int count = 0;
  int first = -1;  // element index (within the table)
};

// Example: box positions {8, 12, 12} with target 10 give distance 2 with one lower and two upper
// elements, so count is 2 and first is the element at 8; {10, 10, 10} at target 10 counts all
// three as upper, giving count 3.
BoxNearest NearestInBox(const Table& t, int box, uint32_t target) {
  BoxNearest r;
  std::vector<int> idx;
  for (int i = 0; i < int(t.elems.size()); ++i)
    if (t.elems[i].box == box) idx.push_back(i);
  if (idx.empty()) return r;
  // The distance is formed in 64 bits, so a target of 0xFFFFFFFF cannot wrap.
  auto dist = [&](int i) {
    const uint32_t p = t.elems[i].pos;
    return p > target ? uint64_t(p) - target : uint64_t(target) - p;
  };
  if (idx.size() == 1) {
    r.distance = dist(idx[0]);
    r.count = 1;
    r.first = idx[0];
    return r;
  }
  for (int i : idx) r.distance = std::min(r.distance, dist(i));
  int below = 0, above = 0, firstBelow = -1, firstAbove = -1;
  for (int i : idx) {
    if (dist(i) != r.distance) continue;
    // An element exactly at the target counts as upper.
    if (t.elems[i].pos < target) {
      if (firstBelow < 0) firstBelow = i;
      ++below;
    } else {
      if (firstAbove < 0) firstAbove = i;
      ++above;
    }
  }
  // With ties on both sides, only one upper element joins the lower ones.
  if (below && above) {
    r.count = below + 1;
    r.first = firstBelow;
  } else {
    r.count = below + above;
    r.first = below ? firstBelow : firstAbove;
  }
  return r;
}

// Expected result and element of a nearest query over the table.
std::pair<uint32_t, int> NearestInTable(const Table& t, uint32_t target) {
  // Only boxes at the least distance count, and their counts add up; e.g. two boxes, each with a
  // single element 3 away, give count 2 and the answer 10.
  uint64_t best = ~0ull;
  int count = 0, first = -1;
  for (int b = 0; b < t.boxes; ++b) {
    const BoxNearest r = NearestInBox(t, b, target);
    if (r.count == 0) continue;
    // A nearer box resets the count, and the equality test right after then sets it to that box's
    // count.
    if (r.distance < best) {
      best = r.distance;
      count = 0;
      first = r.first;
    }
    if (r.distance == best) count += r.count;
  }
  // 16 when no box has an element, 10 when more than one element ties, else 0 with that element's
  // index.
  if (count == 0) return {16, -1};
  if (count > 1) return {10, -1};
  return {0, first};
}

// Sum of all part lengths, the length the reader reports for a joined interval.
uint32_t Joined(const Elem& e) {
  uint32_t sum = 0;
  for (uint32_t p : e.parts) sum += p;
  return sum;
}

// Compares every query family for the table's kind with the model: count, ordinal and id lookups,
// out-of-range lookups, nearest, between, and by parent.
void CheckTable(void* h, const Table& t) {
  SCOPED_TRACE(testing::Message() << "table " << std::hex << t.clsid);
  const int n = int(t.elems.size());
  uint32_t count = 0;
  // An empty person table is not checked at all.
  if (n == 0 && t.type == KVMF_BOX_PERS) return;
  ASSERT_EQ(kvmfpGetNumOfElement(h, t.clsid, &count), 0u);
  ASSERT_EQ(count, uint32_t(n));
  // Region record plus 16 bytes for its trailing arrays; generated faces set no feature bytes or
  // parts and at most three attributes.
  const uint32_t kSlot = sizeof(FaceRegion) + 16;

  // Fetches element i / id / nearest / between / parent as (rc, ids) for any kind.
  auto one = [&](int mode, uint32_t arg, uint32_t* id, uint32_t* pos) -> uint32_t {
    // Mode 0 reads by ordinal, 1 by id and 2 nearest to a position; id and pos receive the
    // element's id and position. Sizes are reset on each call because the reader can write a
    // needed size back into them.
    std::vector<uint8_t> slot(kSlot);
    // bytes is the capacity of the image buffer, which holds the up to 5 generated image bytes.
    uint32_t size = kSlot, bytes = 16, rc = 0;
    uint8_t image[16];
    uint32_t vec[2];
    tag_kvmfTimelineElementHeader th{};
    tag_kvmfImageElementHeader ih{};
    tag_kvmfIntervalElement ie{};
    tag_kvmfPersonElementHeader ph{};
    tag_kvmfPersonData pd{};
    FaceRegion* region = reinterpret_cast<FaceRegion*>(slot.data());
    switch (t.type) {
      case KVMF_BOX_FACE:
        rc = mode == 0 ? kvmfpGetFace(h, t.clsid, arg, &th, region, &size)
           : mode == 1 ? kvmfpGetFaceByID(h, t.clsid, arg, &th, region, &size)
                       : kvmfpGetNearestFace(h, t.clsid, arg, &th, region, &size);
        *id = th.nElementID;
        *pos = th.nSamplePosition;
        // Content is compared only on success, against the model element with the returned id.
        if (rc == 0) {
          FaceRegion r;
          std::memcpy(&r, region, sizeof r);
          const Elem* e = nullptr;
          for (const Elem& x : t.elems)
            if (x.id == *id) e = &x;
          EXPECT_TRUE(e != nullptr);
          if (e) {
            // The unary plus yields a plain value instead of binding the field by reference.
            EXPECT_EQ(+r.x, e->x);
            EXPECT_EQ(+r.attributeCount, e->attributes.size());
            // Stops at the shorter count, so a wrong attributeCount already reported does not read
            // past the arrays.
            for (size_t k = 0; k < e->attributes.size() && k < r.attributeCount; ++k)
              EXPECT_EQ(r.attributes[k].score, e->attributes[k].second);
          }
        }
        break;
      case KVMF_BOX_GIMG:
        rc = mode == 0 ? kvmfpGetImage(h, t.clsid, arg, &ih, image, &bytes)
           : mode == 1 ? kvmfpGetImageByID(h, t.clsid, arg, &ih, image, &bytes)
                       : kvmfpGetNearestImage(h, t.clsid, arg, &ih, image, &bytes);
        *id = ih.nElementID;
        *pos = ih.nSamplePosition;
        if (rc == 0)
          for (const Elem& x : t.elems)
            if (x.id == *id) { EXPECT_EQ(std::vector<uint8_t>(image, image + bytes), x.bytes); }
        break;
      case KVMF_BOX_GVEC:
        // The payload buffer holds exactly two 32-bit words, 8 bytes.
        rc = mode == 0 ? kvmfpGetVector(h, t.clsid, arg, &th, vec, 8)
           : mode == 1 ? kvmfpGetVectorByID(h, t.clsid, arg, &th, vec, 8)
                       : kvmfpGetNearestVector(h, t.clsid, arg, &th, vec, 8);
        *id = th.nElementID;
        *pos = th.nSamplePosition;
        if (rc == 0)
          for (const Elem& x : t.elems)
            if (x.id == *id) {
              EXPECT_EQ(vec[0], x.v0);
              EXPECT_EQ(vec[1], x.v1);
            }
        break;
      case KVMF_BOX_GINT:
        rc = mode == 0 ? kvmfpGetInterval(h, t.clsid, arg, &ie)
           : mode == 1 ? kvmfpGetIntervalByID(h, t.clsid, arg, &ie)
                       : kvmfpGetNearestInterval(h, t.clsid, arg, &ie);
        *id = ie.nElementID;
        *pos = ie.nStartPosition;
        if (rc == 0)
          for (const Elem& x : t.elems)
            if (x.id == *id) { EXPECT_EQ(+ie.nLength, Joined(x)); }
        break;
      case KVMF_BOX_PERS:
        // Persons have no nearest query; the nearest checks end at the person return before they
        // use mode 2.
        if (mode == 2) return 99;
        rc = mode == 0 ? kvmfpGetPerson(h, t.clsid, arg, &ph, &pd, sizeof pd)
                       : kvmfpGetPersonByID(h, t.clsid, arg, &ph, &pd, sizeof pd);
        *id = ph.nElementID;
        *pos = 0;
        if (rc == 0)
          for (const Elem& x : t.elems)
            if (x.id == *id) { EXPECT_EQ(std::memcmp(pd.personBytes, x.bytes.data(), 128), 0); }
        break;
    }
    return rc;
  };

  // Ordinal i must give the i-th element in file order at its effective position, and a lookup by
  // its id must give the same element.
  for (int i = 0; i < n; ++i) {
    uint32_t id = 0, pos = 0;
    ASSERT_EQ(one(0, uint32_t(i), &id, &pos), 0u) << i;
    EXPECT_EQ(id, t.elems[i].id);
    if (t.type != KVMF_BOX_PERS) { EXPECT_EQ(pos, t.elems[i].pos); }
    EXPECT_EQ(one(1, t.elems[i].id, &id, &pos), 0u);
    EXPECT_EQ(id, t.elems[i].id);
  }
  uint32_t id = 0, pos = 0;
  // One past the last ordinal, and an id above any generated one (at most 24), both answer 16.
  EXPECT_EQ(one(0, uint32_t(n), &id, &pos), 16u);
  EXPECT_EQ(one(1, 0xFFFFFF, &id, &pos), 16u);
  if (t.type == KVMF_BOX_PERS) return;

  // Targets cover the range before, among and past all effective positions (at most 79), plus the
  // largest 32-bit value.
  for (uint32_t target : {0u, 5u, 13u, 20u, 27u, 33u, 41u, 55u, 70u, 90u, 0xFFFFFFFFu}) {
    const std::pair<uint32_t, int> want = NearestInTable(t, target);
    const uint32_t rc = one(2, target, &id, &pos);
    EXPECT_EQ(rc, want.first) << "nearest " << target;
    // The id is compared only when both sides agree on a single answer.
    if (rc == 0 && want.first == 0) {
      EXPECT_EQ(id, t.elems[want.second].id) << "nearest " << target;
    }
  }

  auto collect = [&](bool between, uint32_t a, uint32_t b, uint32_t* c) -> std::pair<uint32_t, std::vector<uint32_t>> {
    // kMax bounds how many results are read back; callers pass c of at most 64.
    const uint32_t kMax = 64;
    std::vector<uint8_t> regions(kSlot * kMax);
    std::vector<tag_kvmfTimelineElementHeader> th(kMax);
    std::vector<tag_kvmfImageElementHeader> ih(kMax);
    std::vector<tag_kvmfIntervalElement> ie(kMax);
    // Vectors use a 16-byte slot per result, so the second word of result k sits at vec[4k+1].
    std::vector<uint32_t> vec(4 * kMax);
    uint32_t size = kSlot, rc = 0;
    std::vector<uint32_t> ids;
    switch (t.type) {
      case KVMF_BOX_FACE:
        rc = between ? kvmfpGetFaceBetween(h, t.clsid, a, b, th.data(), c,
                                           reinterpret_cast<FaceRegion*>(regions.data()), &size)
                     : kvmfpGetFaceByParentID(h, t.clsid, a, th.data(), c,
                                              reinterpret_cast<FaceRegion*>(regions.data()), &size);
        // Ids are taken only on success and only up to the returned count.
        for (uint32_t k = 0; rc == 0 && k < *c && k < kMax; ++k) ids.push_back(+th[k].nElementID);
        break;
      case KVMF_BOX_GIMG:
        rc = between ? kvmfpGetImageCountBetween(h, t.clsid, a, b, ih.data(), c)
                     : kvmfpGetImageCountByParentID(h, t.clsid, a, ih.data(), c);
        for (uint32_t k = 0; rc == 0 && k < *c && k < kMax; ++k) ids.push_back(+ih[k].nElementID);
        break;
      case KVMF_BOX_GVEC:
        rc = between ? kvmfpGetVectorBetween(h, t.clsid, a, b, th.data(), c, vec.data(), 16)
                     : kvmfpGetVectorByParentID(h, t.clsid, a, th.data(), c, vec.data(), 16);
        for (uint32_t k = 0; rc == 0 && k < *c && k < kMax; ++k) {
          ids.push_back(+th[k].nElementID);
          for (const Elem& x : t.elems)
            if (x.id == th[k].nElementID) { EXPECT_EQ(vec[4 * k + 1], x.v1); }
        }
        break;
      case KVMF_BOX_GINT:
        rc = between ? kvmfpGetIntervalBetween(h, t.clsid, a, b, ie.data(), c)
                     : kvmfpGetIntervalByParentID(h, t.clsid, a, ie.data(), c);
        for (uint32_t k = 0; rc == 0 && k < *c && k < kMax; ++k) ids.push_back(+ie[k].nElementID);
        break;
    }
    return {rc, ids};
  };

  // Seeded from the table, so the ranges repeat from run to run.
  std::mt19937 rng(t.clsid + n);
  for (int q = 0; q < 8; ++q) {
    // a is 0..79 and b lies 0..29 past a; both ends are inclusive.
    uint32_t a = rng() % 80, b = a + rng() % 30;
    std::vector<uint32_t> want;
    for (const Elem& e : t.elems)
      if (e.pos >= a && e.pos <= b) want.push_back(e.id);
    uint32_t c = 64;
    auto got = collect(true, a, b, &c);
    if (want.empty()) {
      EXPECT_EQ(got.first, 16u) << a << ".." << b;
      continue;
    }
    EXPECT_EQ(got.first, 0u) << a << ".." << b;
    // Only the leading results, as many as expected, are compared.
    got.second.resize(std::min<size_t>(got.second.size(), want.size()));
    EXPECT_EQ(got.second, want) << a << ".." << b;
    // One result short of the need must answer 12 and set c to the full count.
    c = uint32_t(want.size()) - 1;
    EXPECT_EQ(collect(true, a, b, &c).first, 12u);
    EXPECT_EQ(c, want.size());
  }
  // Ids grouped by parent in file order, parent 0 included.
  std::map<uint32_t, std::vector<uint32_t>> byParent;
  for (const Elem& e : t.elems) byParent[e.parent].push_back(e.id);
  // Adds a parent id that no element has.
  byParent[0xABCDEF];  // no children
  for (const auto& kv : byParent) {
    uint32_t c = 64;
    auto got = collect(false, kv.first, 0, &c);
    if (kv.second.empty()) {
      // A parent with no children answers 16 for intervals but 0 for the other kinds, and either
      // way leaves c unchanged.
      EXPECT_EQ(got.first, t.type == KVMF_BOX_GINT ? 16u : 0u);
      EXPECT_EQ(c, 64u);
      continue;
    }
    EXPECT_EQ(got.first, 0u) << "parent " << kv.first;
    got.second.resize(std::min<size_t>(got.second.size(), kv.second.size()));
    EXPECT_EQ(got.second, kv.second) << "parent " << kv.first;
  }
}

// Sixty random files, every tenth one made by the Python writer (the cases that call
// Python run apart from the rest, over the same sequence of files).
void CheckRandomFiles(bool pythonRounds) {
  // A fixed seed gives both tests the same sequence of files; each round draws its whole file
  // before deciding whether to check it, so the two runs stay aligned.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Layouts in turn: version 1.0; 1.1 opened by a scan; 1.1 with leaf indexes and a
    // root index (all indexes, or only the start-position one).
    const int layout = round % 4;
    KvmfWriter w;
    // Layouts 1..3 write version 1.1.
    if (layout != 0) w.Version(0x0101);
    const Model m = Generate(rng, &w);
    if (layout >= 2) {
      for (size_t b = 0; b < w.boxCount(); ++b)
        if (rng() % 4 != 0) w.LeafIndex(b, 1 + rng() % 7, rng() % 2 == 0);
      if (layout == 2) w.RootIndex(7);
      if (layout == 3) w.RootIndex(rng() % 2 ? 2 : 4);
    }
    // Every 1.1 file ends with a tail offset.
    if (layout != 0) w.TailOffset();
    if ((round % 10 == 0) != pythonRounds) continue;
    // Of the rounds not written by Python, those divisible by 3 are read from memory and the rest
    // from a path; e.g. rounds 3, 6 and 9 come from memory.
    OpenFile file(w, round % 10 == 0 ? Source::kPythonFile : (round % 3 ? Source::kFile : Source::kMemory),
                  "model");
    ASSERT_EQ(file.result, 0u);
    uint32_t clsid = 0;
    int index = 0;
    // On failure, the CLSID and index that kvmfpCheck reports are printed.
    EXPECT_EQ(kvmfpCheck(file.handle, &clsid, &index), 0u) << std::hex << clsid << " " << index;
    for (const Table& t : m.tables) CheckTable(file.handle, t);
    // ASSERT failures inside CheckTable leave only that call, so the round loop stops here.
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Checks the 54 rounds that are not written by Python.
TEST(KvmfModel, RandomFilesAnswerLikeTheirModel) { CheckRandomFiles(false); }

// Checks the six rounds 0, 10, ..., 50, whose files the Python writer makes.
TEST(KvmfModel, RandomFilesByThePythonWriterAnswerLikeTheirModel) { CheckRandomFiles(true); }

}  // namespace
}  // namespace kvmftest
