// Subject grouping: the cases of the grouping rules and scripted layouts (rows, pairs,
// crowds, far faces), the tree's shape and its release, and the line fit against
// numpy.polyfit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "face/face_subject_clusterer.h"
#include "platform/alloc.h"

namespace {

// A face of side `size` centred on (cx, cy); attributes give its class: 'B' (all
// unknown), 'H' (AH), 'L' (AL), 'C'.
KFace_areaInfo Face(float cx, float cy, float size, char cls = 'B', uint32_t index = 0) {
  KFace_areaInfo f;
  std::memset(&f, 0, sizeof(f));
  f.x = cx - size / 2;
  f.y = cy - size / 2;
  f.width = f.height = size;
  for (double& a : f.attributes) a = -1.0;
  f.index = index;
  if (cls == 'H' || cls == 'L') {
    f.attributes[3] = 80;
    f.attributes[2] = 10;
    f.attributes[1] = cls == 'H' ? 70 : 20;
  } else if (cls == 'C') {
    f.attributes[3] = 10;
    f.attributes[2] = 80;
  }
  return f;
}

struct Tree {
  FaceSubjectCluster* root = nullptr;
  ~Tree() {
    FaceSubjectClusterer c;
    c.DisposeCluster(&root);
  }
  int TopCount() const {
    int n = 0;
    for (FaceSubjectCluster* g = root; g; g = g->next) ++n;
    return n;
  }
  // The top level as text, face indices sorted within a group and merged groups
  // nested: "1:[0 1 2] 2:[3]", "1:[1:[0 1] 2:[2]]".
  static std::string ShapeOf(FaceSubjectCluster* first) {
    std::string s;
    for (FaceSubjectCluster* g = first; g; g = g->next) {
      s += (s.empty() ? "" : " ") + std::to_string(g->label) + ":[";
      if (g->firstChild && g->firstChild->firstChild) {
        s += ShapeOf(g->firstChild);
      } else {
        std::vector<int> faces;
        for (FaceSubjectCluster* c = g->firstChild; c; c = c->next) {
          EXPECT_EQ(c->parent, g);
          faces.push_back(c->faceIndex);
        }
        std::sort(faces.begin(), faces.end());
        for (size_t i = 0; i < faces.size(); ++i) s += (i ? " " : "") + std::to_string(faces[i]);
      }
      s += "]";
    }
    return s;
  }
  std::string Shape() const { return ShapeOf(root); }
};

int Group(std::vector<KFace_areaInfo> faces, Tree& tree, bool filter = true) {
  for (uint32_t i = 0; i < faces.size(); ++i) faces[i].index = i;
  KFace_faceAreaArray array{static_cast<uint32_t>(faces.size()), faces.empty() ? nullptr : faces.data()};
  FaceSubjectClusterer c;
  c.SetFaces(&array, filter);
  return c.MakeCluster(&tree.root);
}

TEST(FaceSubjectClusterer, EdgeCases) {
  {  // one face: group 1 with one face node
    Tree t;
    ASSERT_EQ(Group({Face(0.5f, 0.5f, 0.2f, 'H')}, t), 0);
    ASSERT_EQ(t.TopCount(), 1);
    EXPECT_EQ(t.root->code, 0x10002);
    EXPECT_EQ(t.root->subject, -1);
    EXPECT_EQ(t.root->faceIndex, -1);
    EXPECT_EQ(t.Shape(), "1:[0]");
    EXPECT_EQ(t.root->firstChild->code, 1);  // AH
  }
  {  // no faces
    KFace_faceAreaArray none{0, nullptr};
    FaceSubjectClusterer c;
    EXPECT_EQ(c.SetFaces(&none, true), 16);
    EXPECT_EQ(c.SetFaces(nullptr, true), 3);
    Tree t;
    ASSERT_EQ(c.MakeCluster(&t.root), 0);
    EXPECT_EQ(t.root->code, 0x10000);
    EXPECT_EQ(t.root->label, 0);
    EXPECT_EQ(t.root->next, nullptr);
    EXPECT_EQ(t.root->firstChild, nullptr);
  }
  {  // two faces far apart still form one group
    Tree t;
    ASSERT_EQ(Group({Face(0.1f, 0.1f, 0.1f), Face(0.9f, 0.85f, 0.1f)}, t), 0);
    EXPECT_EQ(t.Shape(), "1:[0 1]");
  }
  {  // a face of size 0 takes no part, so nothing divides by a zero mean
    Tree t;
    ASSERT_EQ(Group({Face(0.3f, 0.3f, 0.0f), Face(0.5f, 0.5f, 0.2f)}, t), 0);
    EXPECT_EQ(t.Shape(), "1:[1]");
    Tree u;
    ASSERT_EQ(Group({Face(0.3f, 0.3f, 0.0f)}, u), 0);  // no record: the empty node
    EXPECT_EQ(u.root->code, 0x10000);
  }
}

TEST(FaceSubjectClusterer, PairKinds) {
  const struct {
    char a, b;
    float distance;  // between centres, in face sizes (size 0.1)
    double smile0, smile1;
    int32_t code;
  } cases[] = {
      {'H', 'L', 1.5f, 0, 0, 0x10005},   {'H', 'L', 2.2f, 60, 60, 0x10005}, {'H', 'L', 2.2f, 0, 0, 0x10000},
      {'C', 'H', 1.0f, 0, 0, 0x10003},   {'L', 'L', 1.5f, 0, 0, 0x30001},   {'H', 'H', 3.5f, 60, 0, 0x30001},
      {'H', 'H', 3.5f, 0, 0, 0x10000},   {'C', 'C', 1.0f, 0, 0, 0x30002},   {'B', 'B', 1.0f, 0, 0, 0x10000},
      // Bounds: every distance bound is strict, a smile counts from 55.
      {'H', 'L', 2.0f, 0, 0, 0x10000},   {'L', 'H', 2.5f, 60, 60, 0x10000}, {'H', 'L', 2.2f, 55, 0, 0x10005},
      {'H', 'L', 2.2f, 54.9, 54.9, 0x10000}, {'L', 'L', 2.0f, 0, 0, 0x10000}, {'H', 'H', 4.0f, 60, 60, 0x10000},
      {'C', 'C', 2.0f, 0, 0, 0x10000},   {'C', 'C', 3.5f, 0, 60, 0x30002},  {'L', 'C', 1.0f, 0, 0, 0x10003},
      {'B', 'C', 1.0f, 0, 0, 0x10000},   {'H', 'B', 1.0f, 0, 0, 0x10000},
  };
  for (const auto& c : cases) {
    // Sizes and distances exact in binary, so that the bounds are met exactly.
    KFace_areaInfo a = Face(0.25f, 0.5f, 0.125f, c.a), b = Face(0.25f + 0.125f * c.distance, 0.5f, 0.125f, c.b);
    a.attributes[0] = c.smile0;
    b.attributes[0] = c.smile1;
    Tree t;
    ASSERT_EQ(Group({a, b}, t), 0);
    ASSERT_EQ(t.TopCount(), 1);
    EXPECT_EQ(t.root->code, c.code) << c.a << c.b << " at " << c.distance;
  }
}

// Face classes from attribute slots 1, 2 and 3, at their bounds.
TEST(FaceSubjectClusterer, FaceKindBounds) {
  const struct {
    double a1, a2, a3;
    int32_t kind;
  } cases[] = {
      {50, 10, 80, 1},   {49.9, 10, 80, 2}, {70, 10, 50, 0},  {70, 10, 50.1, 1},
      {70, 60, 60, 1},   {70, 60.1, 60, 3}, {-1, -1, -1, 0},  {20, 50, 50, 0},
  };
  for (const auto& c : cases) {
    KFace_areaInfo f = Face(0.5f, 0.5f, 0.1f);
    f.attributes[1] = c.a1;
    f.attributes[2] = c.a2;
    f.attributes[3] = c.a3;
    EXPECT_EQ(FaceSubjectClusterer::FaceKind(f), c.kind) << c.a1 << " " << c.a2 << " " << c.a3;
  }
}

// Group codes by the number of members and, for three or more, by the counts of the
// classes A (AH or AL), B and C.
TEST(FaceSubjectClusterer, CrowdKinds) {
  const struct {
    int a, b, c;
    int32_t code;
  } cases[] = {
      {9, 0, 1, 0x30003}, {8, 0, 1, 0x10004}, {1, 0, 9, 0x30004}, {1, 0, 8, 0x10004}, {0, 3, 0, 0x10000},
      {2, 1, 0, 0x30003}, {0, 1, 2, 0x30004}, {1, 1, 1, 0x10004}, {0, 1, 0, 0x10002}, {0, 0, 0, 0x10001},
  };
  for (const auto& c : cases) {
    std::vector<KFace_areaInfo> faces;
    for (int i = 0; i < c.a + c.b + c.c; ++i)
      faces.push_back(Face(0.05f + 0.09f * i, 0.5f, 0.08f, i < c.a ? 'L' : i < c.a + c.b ? 'B' : 'C'));
    faces.push_back(Face(0.5f, 0.9f, 0.08f, 'C'));  // a face of another group
    FaceSubjectClusterer clusterer;
    KFace_faceAreaArray array{static_cast<uint32_t>(faces.size()), faces.data()};
    ASSERT_EQ(clusterer.SetFaces(&array, false), 0);
    for (uint32_t i = 0; i < clusterer.Records().Size(); ++i)
      clusterer.Records()[i].label = i + 1 < clusterer.Records().Size() ? 1 : 2;
    EXPECT_EQ(clusterer.GroupKind(1), c.code) << c.a << " A, " << c.b << " B, " << c.c << " C";
  }
}

TEST(FaceSubjectClusterer, ScriptedLayouts) {
  const struct {
    const char* name;
    std::vector<KFace_areaInfo> faces;
    const char* shape;
    int32_t firstCode;
  } cases[] = {
      {"row of five and a large far face",
       {Face(0.10f, 0.3f, 0.08f, 'H'), Face(0.22f, 0.3f, 0.08f, 'H'), Face(0.34f, 0.3f, 0.08f, 'H'),
        Face(0.46f, 0.3f, 0.08f, 'H'), Face(0.58f, 0.3f, 0.08f, 'H'), Face(0.85f, 0.9f, 0.08f, 'H')},
       "1:[1:[0 1 2 3 4] 1:[5]]", 0x30003},
      {"two groups 1.0 or more apart stay apart",
       {Face(0.05f, 0.05f, 0.08f, 'H'), Face(0.13f, 0.05f, 0.08f, 'H'), Face(0.05f, 0.13f, 0.08f, 'H'),
        Face(0.95f, 0.95f, 0.08f, 'C')},
       "1:[0 1 2] 2:[3]", 0x30003},
      {"row of five and a small far face",
       {Face(0.10f, 0.3f, 0.08f), Face(0.22f, 0.3f, 0.08f), Face(0.34f, 0.3f, 0.08f), Face(0.46f, 0.3f, 0.08f),
        Face(0.58f, 0.3f, 0.08f), Face(0.85f, 0.9f, 0.05f)},
       "1:[0 1 2 3 4]", 0x10000},
      {"row of five and a far face 0.75 of their size",
       {Face(0.10f, 0.3f, 0.1f), Face(0.22f, 0.3f, 0.1f), Face(0.34f, 0.3f, 0.1f), Face(0.46f, 0.3f, 0.1f),
        Face(0.58f, 0.3f, 0.1f), Face(0.85f, 0.9f, 0.075f)},
       "1:[1:[0 1 2 3 4] 1:[5]]", 0x10000},
      // Five faces of 10/128 and a far face of 7/128: exactly 0.7 of the grouped faces'
      // mean size (0.737 of all faces'), a group of its own.
      {"row of five and a far face exactly 0.7 of their size",
       {Face(0.10f, 0.3f, 0.078125f), Face(0.22f, 0.3f, 0.078125f), Face(0.34f, 0.3f, 0.078125f),
        Face(0.46f, 0.3f, 0.078125f), Face(0.58f, 0.3f, 0.078125f), Face(0.85f, 0.9f, 0.0546875f)},
       "1:[1:[0 1 2 3 4] 1:[5]]", 0x10000},
      // 0.68 of the grouped faces' mean size (0.718 of all faces', so not set aside
      // earlier): dropped.
      {"row of five and a far face 0.68 of their size",
       {Face(0.10f, 0.3f, 0.1f), Face(0.22f, 0.3f, 0.1f), Face(0.34f, 0.3f, 0.1f), Face(0.46f, 0.3f, 0.1f),
        Face(0.58f, 0.3f, 0.1f), Face(0.85f, 0.9f, 0.068f)},
       "1:[0 1 2 3 4]", 0x10000},
      // Groups merge only while their closest faces are less than 1.0 apart: here
      // exactly 1.0.
      {"groups exactly 1.0 apart stay apart",
       {Face(0.0f, 0.5f, 0.125f), Face(0.125f, 0.5f, 0.125f), Face(1.125f, 0.5f, 0.125f)}, "1:[0 1] 2:[2]",
       0x10000},
      // A face 1.4 sizes off a row of six and 2.05 sizes from its end face stays off
      // the line (six of seven on it end the search) and is then attached to it
      // (within 1.5 sizes of the line and within 3 of its nearest face).
      {"a face near the row's end is attached",
       {Face(0.10f, 0.3f, 0.1f), Face(0.20f, 0.3f, 0.1f), Face(0.30f, 0.3f, 0.1f), Face(0.40f, 0.3f, 0.1f),
        Face(0.50f, 0.3f, 0.1f), Face(0.60f, 0.3f, 0.1f), Face(0.75f, 0.44f, 0.1f)},
       "1:[0 1 2 3 4 5 6]", 0x10000},
      // A face of 11/256 0.1 below a row of six of 20/256: set aside (0.588 of all faces'
      // mean size), off the line, then attached at exactly 0.55 of the line's mean size.
      {"a face of exactly 0.55 of the line's size is attached",
       {Face(0.10f, 0.3f, 0.078125f), Face(0.20f, 0.3f, 0.078125f), Face(0.30f, 0.3f, 0.078125f),
        Face(0.40f, 0.3f, 0.078125f), Face(0.50f, 0.3f, 0.078125f), Face(0.60f, 0.3f, 0.078125f),
        Face(0.35f, 0.4f, 0.04296875f)},
       "1:[0 1 2 3 4 5 6]", 0x10000},
      {"crowd of mixed classes",
       {Face(0.40f, 0.40f, 0.1f, 'H'), Face(0.50f, 0.42f, 0.1f, 'C'), Face(0.45f, 0.50f, 0.1f, 'L'),
        Face(0.55f, 0.52f, 0.1f, 'B')},
       "1:[0 1 2 3]", 0x10004},
      // A gap of 5.5 face sizes ends the chain (its next face must lie within 5): a line
      // of three, and the far pair, not attached to it (3 sizes or more away), forms a
      // compact group; the two are merged below 1.0. At a gap of 4.5 all five are one line.
      {"a gap in a row ends the line",
       {Face(0.10f, 0.5f, 0.1f), Face(0.20f, 0.5f, 0.1f), Face(0.30f, 0.5f, 0.1f), Face(0.85f, 0.5f, 0.1f),
        Face(0.95f, 0.5f, 0.1f)},
       "1:[1:[0 1 2] 1:[3 4]]", 0x10000},
      {"a smaller gap is bridged",
       {Face(0.10f, 0.5f, 0.1f), Face(0.20f, 0.5f, 0.1f), Face(0.30f, 0.5f, 0.1f), Face(0.75f, 0.5f, 0.1f),
        Face(0.85f, 0.5f, 0.1f)},
       "1:[0 1 2 3 4]", 0x10000},
      // A chain starts from two faces at most 4 mean sizes apart (here 3.5: the row
      // faces are larger than the mean, so they stay within 3 of their own mean size
      // and the row is one group of its own).
      {"three faces 3.5 mean sizes apart are a line",
       {Face(0.10f, 0.2f, 0.12f), Face(0.45f, 0.2f, 0.12f), Face(0.80f, 0.2f, 0.12f), Face(0.45f, 0.8f, 0.08f),
        Face(0.53f, 0.8f, 0.08f), Face(0.49f, 0.87f, 0.08f)},
       "1:[1:[3 4 5] 1:[0 1 2]]", 0x10000},
      // 4.5 sizes apart: no line, no compact group (each would be 2.25 sizes from
      // their centre); single groups, merged below 1.0.
      {"three faces 4.5 sizes apart are not",
       {Face(0.05f, 0.5f, 0.1f), Face(0.50f, 0.5f, 0.1f), Face(0.95f, 0.5f, 0.1f)}, "1:[1:[0] 1:[1] 1:[2]]",
       0x10000},
      // A compact group takes a face whose distance to the group's new centre is at
      // most 2 of its sizes, the same holding for every member (here both exactly 2).
      {"a pair 4 sizes apart is compact",
       {Face(0.25f, 0.25f, 0.125f), Face(0.75f, 0.25f, 0.125f), Face(0.5f, 1.0f, 0.125f)}, "1:[1:[0 1] 1:[2]]",
       0x10000},
      {"a pair 4.2 sizes apart is not",
       {Face(0.2375f, 0.25f, 0.125f), Face(0.7625f, 0.25f, 0.125f), Face(0.5f, 1.0f, 0.125f)},
       "1:[1:[2] 1:[0] 1:[1]]", 0x10000},
      {"a pair close together, groups merged below 1.0",
       {Face(0.20f, 0.2f, 0.1f, 'C'), Face(0.30f, 0.2f, 0.1f, 'C'), Face(0.80f, 0.8f, 0.1f, 'C'),
        Face(0.90f, 0.8f, 0.1f, 'C')},
       "1:[0 1 2 3]", 0x30004},
  };
  for (const auto& c : cases) {
    Tree t;
    ASSERT_EQ(Group(c.faces, t), 0) << c.name;
    EXPECT_EQ(t.Shape(), c.shape) << c.name;
    EXPECT_EQ(t.root->code, c.firstCode) << c.name;
  }
}

// A row of n faces 0.1 apart with face k off the row by d. Whether the chain takes
// the off face depends on where it meets it (third in a chain from the middle, or
// last) and on the tolerance, which starts at 0.25 and grows by 0.1 up to 0.55 while
// fewer than 90 % of the faces (or, above six faces, fewer than all but one) lie on
// lines. The committed line shows which faces were on it: all n, the row without the
// off face, or none when the last sweep finds no line. All faces end in one group.
TEST(FaceSubjectClusterer, LineChainsAndTolerance) {
  enum Members { kAll, kRow, kNone };
  const struct {
    int n, k;
    float d;
    Members line;
  } cases[] = {
      {5, 2, 0.05f, kAll},     // taken third at 0.25
      {5, 2, 0.08f, kAll},
      {5, 2, 0.1125f, kRow},   // too far even at 0.55; attached to the line later
      {5, 2, 0.15f, kNone},
      {7, 0, 0.108f, kRow},    // six of seven on the line at 0.25: no second sweep
      {5, 0, 0.148f, kAll},    // an end face taken only at the last tolerance, 0.55
      {5, 1, 0.1f, kRow},      // not even then
  };
  for (const auto& c : cases) {
    std::vector<KFace_areaInfo> faces;
    for (int i = 0; i < c.n; ++i) faces.push_back(Face(0.1f + 0.1f * i, i == c.k ? 0.5f + c.d : 0.5f, 0.1f));
    for (uint32_t i = 0; i < faces.size(); ++i) faces[i].index = i;
    KFace_faceAreaArray array{static_cast<uint32_t>(c.n), faces.data()};
    FaceSubjectClusterer clusterer;
    ASSERT_EQ(clusterer.SetFaces(&array, true), 0);
    Tree t;
    ASSERT_EQ(clusterer.MakeCluster(&t.root), 0);
    const std::string what = std::to_string(c.n) + " faces, " + std::to_string(c.k) + " off by " + std::to_string(c.d);
    std::string all = "1:[";
    for (int i = 0; i < c.n; ++i) all += (i ? " " : "") + std::to_string(i);
    EXPECT_EQ(t.Shape(), all + "]") << what;
    ASSERT_EQ(clusterer.Lines().Size(), c.line == kNone ? 0u : 1u) << what;
    if (c.line == kNone) continue;
    FaceSubjectClusterer members;
    std::vector<KFace_areaInfo> on;
    for (int i = 0; i < c.n; ++i)
      if (c.line == kAll || i != c.k) on.push_back(faces[i]);
    KFace_faceAreaArray onArray{static_cast<uint32_t>(on.size()), on.data()};
    ASSERT_EQ(members.SetFaces(&onArray, false), 0);
    SubjectLine want;
    ASSERT_EQ(members.FitLine(SUBJECT_FREE, -1.0f, -1.0f, &want), 0);
    EXPECT_NEAR(clusterer.Lines()[0].slope, want.slope, 1e-6) << what;
    EXPECT_NEAR(clusterer.Lines()[0].intercept, want.intercept, 1e-6) << what;
  }
}

TEST(FaceSubjectClusterer, SmallFaceTakenBackNearTheLine) {
  // Sizes 0.1, 0.1, 0.05: the filter keeps all (0.05 / 0.0833 = 0.6); the small face
  // is set aside (below 0.7 of the mean) and taken back on the line of the others.
  FaceSubjectClusterer c;
  std::vector<KFace_areaInfo> faces = {Face(0.2f, 0.5f, 0.1f), Face(0.4f, 0.5f, 0.1f), Face(0.6f, 0.52f, 0.05f)};
  KFace_faceAreaArray array{3, faces.data()};
  ASSERT_EQ(c.SetFaces(&array, true), 0);
  ASSERT_EQ(c.Records().Size(), 3u);
  EXPECT_EQ(c.Records()[2].status, SUBJECT_FREE);
  // The line is fitted with the small face's own centre, so three faces always pass;
  // with four in a row a face far below stays aside.
  std::vector<KFace_areaInfo> row = {Face(0.2f, 0.5f, 0.1f), Face(0.4f, 0.5f, 0.1f), Face(0.6f, 0.5f, 0.1f),
                                     Face(0.8f, 0.5f, 0.1f), Face(0.5f, 0.9f, 0.05f)};
  KFace_faceAreaArray rowArray{5, row.data()};
  FaceSubjectClusterer d;
  ASSERT_EQ(d.SetFaces(&rowArray, true), 0);
  EXPECT_EQ(d.Records()[4].status, SUBJECT_SET_ASIDE);
}

// The size filter and the small faces set aside, as the records stand after SetFaces:
// the faces kept (by index) and which of them are set aside.
TEST(FaceSubjectClusterer, SizeFilterAndSmallFaces) {
  const struct {
    const char* name;
    std::vector<KFace_areaInfo> faces;
    std::vector<int> kept, aside;
  } cases[] = {
      // Seven faces of 5/64 and one of 21/64: mean 7/64, ratio exactly 3.0, kept.
      {"ratio 3.0 kept",
       {Face(0.1f, 0.1f, 0.078125f), Face(0.3f, 0.1f, 0.078125f), Face(0.5f, 0.1f, 0.078125f),
        Face(0.7f, 0.1f, 0.078125f), Face(0.1f, 0.5f, 0.078125f), Face(0.3f, 0.5f, 0.078125f),
        Face(0.5f, 0.5f, 0.078125f), Face(0.7f, 0.7f, 0.328125f)},
       {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"ratio above 3.0 filtered",
       {Face(0.1f, 0.1f, 0.078125f), Face(0.3f, 0.1f, 0.078125f), Face(0.5f, 0.1f, 0.078125f),
        Face(0.7f, 0.1f, 0.078125f), Face(0.1f, 0.5f, 0.078125f), Face(0.3f, 0.5f, 0.078125f),
        Face(0.5f, 0.5f, 0.078125f), Face(0.7f, 0.7f, 0.33f)},
       {0, 1, 2, 3, 4, 5, 6}, {}},
      // Sizes 11/256 and 29/256: mean 20/256, the small face exactly 0.55 of it, kept by
      // the filter (then set aside, far from the other); 10.9/256 is filtered.
      {"ratio exactly 0.55 kept",
       {Face(0.1f, 0.1f, 0.04296875f), Face(0.7f, 0.7f, 0.11328125f)}, {0, 1}, {0}},
      {"ratio below 0.55 filtered",
       {Face(0.1f, 0.1f, 0.042578125f), Face(0.7f, 0.7f, 0.11328125f)}, {1}, {}},
      // Three faces of 11/128 and one of 7/128: mean 10/128, the small one exactly 0.7
      // of it, which is not below 0.7.
      {"small face exactly 0.7 of the mean",
       {Face(0.2f, 0.2f, 0.0859375f), Face(0.4f, 0.2f, 0.0859375f), Face(0.6f, 0.2f, 0.0859375f),
        Face(0.4f, 0.8f, 0.0546875f)},
       {0, 1, 2, 3}, {}},
      // Below 0.7 of the mean of all four and far from the others' line: set aside;
      // 0.72 of it: not.
      {"small face 0.68 of the mean",
       {Face(0.2f, 0.2f, 0.1f), Face(0.4f, 0.2f, 0.1f), Face(0.6f, 0.2f, 0.1f), Face(0.4f, 0.8f, 0.0614f)},
       {0, 1, 2, 3}, {3}},
      {"small face 0.72 of the mean",
       {Face(0.2f, 0.2f, 0.1f), Face(0.4f, 0.2f, 0.1f), Face(0.6f, 0.2f, 0.1f), Face(0.4f, 0.8f, 0.0659f)},
       {0, 1, 2, 3}, {}},
      // With one other face left: taken back within 2 mean sizes (0.15) of it.
      {"small face 0.14 from the only other", {Face(0.2f, 0.2f, 0.1f), Face(0.34f, 0.2f, 0.05f)}, {0, 1}, {}},
      {"small face 0.16 from the only other", {Face(0.2f, 0.2f, 0.1f), Face(0.36f, 0.2f, 0.05f)}, {0, 1}, {1}},
      // With a row left: taken back within one mean size (0.092) of the line fitted
      // through the row and itself (0.8 of its offset h).
      {"small face 0.1 off the row",
       {Face(0.2f, 0.5f, 0.1f), Face(0.4f, 0.5f, 0.1f), Face(0.6f, 0.5f, 0.1f), Face(0.8f, 0.5f, 0.1f),
        Face(0.5f, 0.6f, 0.06f)},
       {0, 1, 2, 3, 4}, {}},
      {"small face 0.13 off the row",
       {Face(0.2f, 0.5f, 0.1f), Face(0.4f, 0.5f, 0.1f), Face(0.6f, 0.5f, 0.1f), Face(0.8f, 0.5f, 0.1f),
        Face(0.5f, 0.63f, 0.06f)},
       {0, 1, 2, 3, 4}, {4}},
  };
  for (const auto& c : cases) {
    std::vector<KFace_areaInfo> faces = c.faces;
    for (uint32_t i = 0; i < faces.size(); ++i) faces[i].index = i;
    KFace_faceAreaArray array{static_cast<uint32_t>(faces.size()), faces.data()};
    FaceSubjectClusterer clusterer;
    ASSERT_EQ(clusterer.SetFaces(&array, true), 0) << c.name;
    std::vector<int> kept, aside;
    for (uint32_t i = 0; i < clusterer.Records().Size(); ++i) {
      const FaceSubjectRecord& r = clusterer.Records()[i];
      kept.push_back(r.faceIndex);
      if (r.status == SUBJECT_SET_ASIDE) aside.push_back(r.faceIndex);
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(aside, c.aside) << c.name;
  }
}

// Rows steeper than 1 are handled on swapped axes: the committed line is then in
// swapped coordinates.
TEST(FaceSubjectClusterer, SteepRowsSwapTheAxes) {
  for (double slope : {0.9, 1.5}) {
    std::vector<KFace_areaInfo> faces;
    for (int i = 0; i < 5; ++i)
      faces.push_back(Face(static_cast<float>(0.1 + 0.06 * i), static_cast<float>(0.1 + 0.06 * slope * i), 0.05f, 'B',
                           static_cast<uint32_t>(i)));
    KFace_faceAreaArray array{5, faces.data()};
    FaceSubjectClusterer clusterer;
    ASSERT_EQ(clusterer.SetFaces(&array, true), 0);
    Tree t;
    ASSERT_EQ(clusterer.MakeCluster(&t.root), 0);
    EXPECT_EQ(t.Shape(), "1:[0 1 2 3 4]") << slope;
    ASSERT_EQ(clusterer.Lines().Size(), 1u) << slope;
    EXPECT_NEAR(clusterer.Lines()[0].slope, slope > 1.0 ? 1.0 / slope : slope, 1e-5) << slope;
  }
}

TEST(FaceSubjectClusterer, FailedNodeAllocationFreesThePartialTree) {
  std::vector<KFace_areaInfo> faces = {Face(0.2f, 0.2f, 0.1f), Face(0.3f, 0.2f, 0.1f), Face(0.8f, 0.8f, 0.1f)};
  for (long n = 0;; ++n) {
    FaceSubjectClusterer c;
    KFace_faceAreaArray array{3, faces.data()};
    ASSERT_EQ(c.SetFaces(&array, true), 0);
    FaceSubjectCluster* root = reinterpret_cast<FaceSubjectCluster*>(0x1);
    platform::ScopedAllocationFailure fail(n);
    const long before = platform::AllocationsSoFar();
    const int r = c.MakeCluster(&root);
    if (platform::AllocationsSoFar() - before <= n) {
      ASSERT_EQ(r, 0);
      c.DisposeCluster(&root);
      EXPECT_EQ(root, nullptr);
      break;
    }
    EXPECT_EQ(r, 1) << "allocation " << n;
    EXPECT_EQ(root, reinterpret_cast<FaceSubjectCluster*>(0x1));  // not set
  }
}

TEST(FaceSubjectClusterer, FitLineAgreesWithNumpyPolyfit) {
  std::mt19937 random(21);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<KFace_areaInfo> faces;
  std::string xs, ys;
  for (int i = 0; i < 9; ++i) {
    const float x = u(random), y = 0.3f + 0.4f * x + 0.05f * u(random);
    faces.push_back(Face(x, y, 0.04f));
    xs += std::to_string(faces.back().x + faces.back().width * 0.5f) + ",";
    ys += std::to_string(faces.back().y + faces.back().height * 0.5f) + ",";
  }
  FaceSubjectClusterer c;
  KFace_faceAreaArray array{static_cast<uint32_t>(faces.size()), faces.data()};
  ASSERT_EQ(c.SetFaces(&array, false), 0);
  SubjectLine line;
  ASSERT_EQ(c.FitLine(SUBJECT_FREE, 0.5f, 0.9f, &line), 0);
  xs += "0.5";
  ys += "0.9";
  const std::string cmd = "/usr/bin/python3 -c 'import numpy as np; p = np.polyfit(np.array([" + xs +
                          "], dtype=np.float32).astype(float), np.array([" + ys +
                          "], dtype=np.float32).astype(float), 1); print(\"%.12f %.12f\" % (p[0], p[1]))'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  double slope = 0, intercept = 0;
  ASSERT_EQ(std::fscanf(pipe, "%lf %lf", &slope, &intercept), 2);
  pclose(pipe);
  EXPECT_NEAR(line.slope, slope, 1e-6);
  EXPECT_NEAR(line.intercept, intercept, 1e-6);
  // A missing point (negative) is left out; a single x gives a zero line.
  ASSERT_EQ(c.FitLine(SUBJECT_GROUPED, 0.5f, 0.9f, &line), 0);
  EXPECT_EQ(line.slope, 0.0);
  EXPECT_EQ(line.intercept, 0.0);
  EXPECT_NEAR(FaceSubjectClusterer::LineDistance(0, 1, SubjectLine{1.0, 0.0, 0}), std::sqrt(0.5), 1e-12);
  EXPECT_LT(FaceSubjectClusterer::SignedOffset(1, 0, SubjectLine{1.0, 0.0, 0}), 0.0);
}

}  // namespace
