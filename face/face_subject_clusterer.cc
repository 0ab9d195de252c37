/*
 * Groups the detected faces of one photo into subjects and returns them as a two-level tree.
 * SetFaces turns the faces into records, optionally dropping faces whose size is out of line with
 * the rest. Cluster then runs fixed stages in order: a line fit, a single-group test, line search,
 * attachment to lines, compact groups, and finally single faces. These stages move records between
 * statuses and take labels from the shared counter_. MakeCluster builds the face and group nodes
 * from the labelled records, and DisposeCluster frees them. Failures are reported as nonzero int
 * codes.
 */
#include "face/face_subject_clusterer.h"

#include <cmath>
#include <cstring>

#include "platform/alloc.h"

namespace {

// This is a tiny nonzero start value, so OffsetSpread's v != 0.0 test still counts it. Records
// that SplitLine never visits keep it.
constexpr double kInitialOffset = 2.2250738585072014e-308;  // the smallest positive normal double

// A face's size is the larger of its two sides.
float SizeOf(const KFace_areaInfo& f) { return f.width > f.height ? f.width : f.height; }

// Attribute classes of a face: 0 B, 1 AH, 2 AL, 3 C (its face kind).
int32_t ClassOf(const KFace_areaInfo& f) {
  const double a1 = f.attributes[1], a2 = f.attributes[2], a3 = f.attributes[3];
  // The tests run in this order, so a face with a2 = 80 and a3 = 60 is class 3 even though a3 >
  // 50.
  if (a3 < a2) return 3;
  if (a3 > 50) return a1 >= 50 ? 1 : 2;
  return 0;
}

double Distance(double x0, double y0, double x1, double y1) {
  return std::sqrt((x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1));
}

double Distance(const FaceSubjectRecord& a, const FaceSubjectRecord& b) { return Distance(a.cx, a.cy, b.cx, b.cy); }

// The memset leaves every link null, so a new node has no parent, siblings or children.
FaceSubjectCluster* NewNode(int32_t code, int32_t label, int32_t faceIndex) {
  FaceSubjectCluster* n = platform::New<FaceSubjectCluster>();
  if (n == nullptr) return nullptr;
  std::memset(n, 0, sizeof(*n));
  n->code = code;
  n->subject = -1;
  n->label = label;
  n->faceIndex = faceIndex;
  return n;
}

// Siblings are walked in a loop and only children recurse, so stack depth follows tree depth, not
// list length. The next pointer is read before the node is deleted.
void FreeTree(FaceSubjectCluster* n) {
  while (n != nullptr) {
    FaceSubjectCluster* next = n->next;
    FreeTree(n->firstChild);
    delete n;
    n = next;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Helpers

double FaceSubjectClusterer::MeanSize(int32_t status, bool allRecords) const {
  // Returns -1 when nothing matches; callers test for a negative value before dividing by it. With
  // allRecords the status argument is ignored.
  double sum = 0.0;
  int n = 0;
  for (const FaceSubjectRecord& r : records_) {
    if (!allRecords && r.status != status) continue;
    sum += SizeOf(r.face);
    ++n;
  }
  return n > 0 ? sum / n : -1.0;
}

int FaceSubjectClusterer::CountStatus(int32_t status) const {
  int n = 0;
  for (const FaceSubjectRecord& r : records_) n += r.status == status;
  return n;
}

void FaceSubjectClusterer::SetStatus(int32_t from, int32_t to) {
  for (FaceSubjectRecord& r : records_) {
    if (r.status == from) r.status = to;
  }
}

void FaceSubjectClusterer::SortByLabel() {
  // Insertion sort: stable and in place (records are trivially copyable).
  FaceSubjectRecord* a = records_.Data();
  // Keeping equal labels in their earlier order preserves SplitLine's offset order within each
  // group. LinkUnderGroups also needs equal labels to be adjacent.
  for (uint32_t i = 1; i < records_.Size(); ++i) {
    FaceSubjectRecord v = a[i];
    uint32_t j = i;
    while (j > 0 && a[j - 1].label > v.label) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

int FaceSubjectClusterer::FitLine(int32_t status, float x, float y, SubjectLine* line) const {
  // This is the least-squares line y = slope * x + intercept. Example: points (0,1) and (2,3) give
  // den = 4, slope 1 and intercept 1. When den is 0, for one point or equal x values, the line
  // falls back to y = 0. The line's label is not touched.
  if (records_.Data() == nullptr && records_.Size() != 0) return 2;
  if (records_.Size() == 0) return 16;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  auto add = [&](double px, double py) {
    n += 1;
    sx += px;
    sy += py;
    sxx += px * px;
    sxy += px * py;
  };
  for (const FaceSubjectRecord& r : records_) {
    if (r.status == status) add(r.cx, r.cy);
  }
  // Callers pass -1, -1 to fit the records alone.
  if (x >= 0.0f && y >= 0.0f) add(x, y);
  const double den = n * sxx - sx * sx;
  line->slope = den != 0.0 ? (n * sxy - sx * sy) / den : 0.0;
  line->intercept = den != 0.0 ? (sxx * sy - sxy * sx) / den : 0.0;
  return 0;
}

double FaceSubjectClusterer::LineDistance(double x, double y, const SubjectLine& line) {
  return std::fabs(y - line.slope * x - line.intercept) / std::sqrt(1.0 + line.slope * line.slope);
}

double FaceSubjectClusterer::SignedOffset(double x, double y, const SubjectLine& line) {
  const double d = LineDistance(x, y, line);
  // Points below the line, with smaller y, get a negative offset.
  return y < line.intercept + line.slope * x ? -d : d;
}

// This is the range of the candidates' lineOffset values, widened by v when v is nonzero. Example:
// candidate offsets 1 and 4 with v = -2 give 6. With no candidates and v = 0 the result is 0.
double FaceSubjectClusterer::OffsetSpread(double v) const {
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (const FaceSubjectRecord& r : records_) {
    if (r.status != SUBJECT_CANDIDATE) continue;
    if (!any) {
      lo = hi = r.lineOffset;
      any = true;
    } else {
      if (r.lineOffset < lo) lo = r.lineOffset;
      if (r.lineOffset > hi) hi = r.lineOffset;
    }
  }
  if (v != 0.0) {
    if (!any) {
      lo = hi = v;
    } else {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  return hi - lo;
}

int32_t FaceSubjectClusterer::FaceKind(const KFace_areaInfo& face) { return ClassOf(face); }

// Only the first two members are kept, since only a pair needs them.
int32_t FaceSubjectClusterer::GroupKind(int32_t label) const {
  int count = 0;
  const FaceSubjectRecord* members[2] = {nullptr, nullptr};
  for (const FaceSubjectRecord& r : records_) {
    if (r.label != label) continue;
    if (count < 2) members[count] = &r;
    ++count;
  }
  if (count == 0) return 0x10001;
  if (count == 1) return 0x10002;
  if (count == 2) return PairKind(*members[0], *members[1]);
  return CrowdKind(label);
}

int32_t FaceSubjectClusterer::PairKind(const FaceSubjectRecord& a, const FaceSubjectRecord& b) const {
  // Distances here use the face boxes, not cx and cy, which SplitLine may have swapped. frac is 0,
  // 0.5 or 1, so frac > 0.33 means at least one face has attributes[0] >= 55. Example: s = 100 and
  // dist = 220 fails close, but a mixed pair with one such face still passes the 2.5 * s test.
  const double s = (SizeOf(a.face) + SizeOf(b.face)) / 2.0;
  const double dist = Distance(a.face.x + a.face.width * 0.5, a.face.y + a.face.height * 0.5,
                               b.face.x + b.face.width * 0.5, b.face.y + b.face.height * 0.5);
  const bool close = dist < 2 * s;
  const double frac = ((a.face.attributes[0] >= 55) + (b.face.attributes[0] >= 55)) / 2.0;
  const int32_t ka = ClassOf(a.face), kb = ClassOf(b.face);
  const bool mixedA = (ka == 1 && kb == 2) || (ka == 2 && kb == 1);
  const bool isA = ka == 1 || ka == 2, isB = kb == 1 || kb == 2;
  if (mixedA && (close || (dist < 2.5 * s && frac > 0.33))) return 0x10005;
  if (mixedA) return 0x10000;
  if ((ka == 3 && isB) || (kb == 3 && isA)) return 0x10003;
  const bool near = close || (dist < 4 * s && frac > 0.33);
  if (near && ka == kb && (ka == 1 || ka == 2)) return 0x30001;
  if (near && ka == 3 && kb == 3) return 0x30002;
  return 0x10000;
}

int32_t FaceSubjectClusterer::CrowdKind(int32_t label) const {
  int a = 0, c = 0;
  for (const FaceSubjectRecord& r : records_) {
    if (r.label != label) continue;
    const int32_t k = ClassOf(r.face);
    a += k == 1 || k == 2;
    c += k == 3;
  }
  // One kind dominates when the other kind is absent or outnumbered more than eightfold. Example:
  // a = 9, c = 1 dominates, but a = 8, c = 1 falls through to the last code. Class 0 faces count
  // toward neither side.
  if ((c == 0 && a >= 1) || a > 8 * c) return 0x30003;
  if ((a == 0 && c >= 1) || c > 8 * a) return 0x30004;
  if (a == 0 || c == 0) return 0x10000;
  return 0x10004;
}

// ---------------------------------------------------------------------------------
// Faces in

int FaceSubjectClusterer::SetFaces(const KFace_faceAreaArray* faces, bool filter) {
  // Earlier records and lines are discarded only once the input is known to be usable.
  if (faces == nullptr) return 3;
  if (faces->areas == nullptr || faces->count == 0) return 16;
  records_.Clear();
  lines_.Clear();
  const uint32_t n = faces->count;
  int32_t* flag = static_cast<int32_t*>(platform::Calloc(n, sizeof(int32_t)));
  if (flag == nullptr) return 3;
  for (uint32_t i = 0; i < n; ++i) {
    // No size (or NaN): no part in the grouping, so a zero mean size never divides.
    if (!(SizeOf(faces->areas[i]) > 0.0f)) flag[i] = -3;
  }
  if (filter) {
    // The filter repeats with a fresh mean until nothing more is removed. Example: sizes 10, 100
    // and 110 have mean 73.3, so 10 (0.14) goes; the new mean is 105 and both remaining faces
    // stay.
    for (bool changed = true; changed;) {
      changed = false;
      double sum = 0.0;
      int count = 0;
      for (uint32_t i = 0; i < n; ++i) {
        if (flag[i] < 0) continue;
        sum += SizeOf(faces->areas[i]);
        ++count;
      }
      // Every face flagged: there is no mean to compare against.
      if (count == 0) {
        platform::Free(flag);
        return 3;
      }
      const double m = sum / count;
      for (uint32_t i = 0; i < n; ++i) {
        if (flag[i] < 0) continue;
        const double q = SizeOf(faces->areas[i]) / m;
        if (q < 0.55 || q > 3.0) {
          flag[i] = -2;
          changed = true;
        }
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (flag[i] < 0) continue;
    const KFace_areaInfo& f = faces->areas[i];
    FaceSubjectRecord r;
    r.status = SUBJECT_FREE;
    r.label = 0;
    r.faceIndex = static_cast<int32_t>(f.index);
    r.cx = f.x + f.width * 0.5f;
    r.cy = f.y + f.height * 0.5f;
    r.lineOffset = kInitialOffset;
    r.face = f;
    // A failed push leaves no records rather than a partial set.
    if (!records_.PushBack(r)) {
      platform::Free(flag);
      records_.Clear();
      return 3;
    }
  }
  platform::Free(flag);
  if (records_.Size() == 0) return 3;
  return filter ? ExcludeSmallFaces() : 0;
}

int FaceSubjectClusterer::ExcludeSmallFaces() {
  // A single free face has nothing to be small against.
  const int free = CountStatus(SUBJECT_FREE);
  if (free < 2) return 0;
  const double m = MeanSize(SUBJECT_FREE, false);
  bool any = false;
  for (FaceSubjectRecord& r : records_) {
    // Example: sizes 100, 100 and 60 give m = 86.7; 60 / 86.7 = 0.69, so that face is set aside.
    if (r.status == SUBJECT_FREE && SizeOf(r.face) / m < 0.7) {
      r.status = SUBJECT_SET_ASIDE;
      any = true;
    }
  }
  if (!any) return 0;
  if (CountStatus(SUBJECT_FREE) == 1) {
    const FaceSubjectRecord* kept = nullptr;
    for (const FaceSubjectRecord& r : records_) {
      if (r.status == SUBJECT_FREE) kept = &r;
    }
    const float limit = static_cast<float>(2 * m);
    for (FaceSubjectRecord& r : records_) {
      if (CountStatus(SUBJECT_SET_ASIDE) == 0) break;
      if (r.status != SUBJECT_SET_ASIDE) continue;
      // kept is set here because exactly one free face remains.
      const float dx = r.cx - kept->cx, dy = r.cy - kept->cy;
      if (std::sqrt(dx * dx + dy * dy) < limit) r.status = SUBJECT_FREE;
    }
    return 0;
  }
  for (FaceSubjectRecord& r : records_) {
    if (CountStatus(SUBJECT_SET_ASIDE) == 0) break;
    if (r.status != SUBJECT_SET_ASIDE) continue;
    SubjectLine line;
    // Faces restored earlier in this loop are already free, so they take part in the fits for
    // later faces; the outcome depends on record order.
    FitLine(SUBJECT_FREE, r.cx, r.cy, &line);
    if (LineDistance(r.cx, r.cy, line) < m) r.status = SUBJECT_FREE;
  }
  return 0;
}

// ---------------------------------------------------------------------------------
// The search

int FaceSubjectClusterer::Cluster() {
  if (records_.Size() == 0) return 16;
  const int n = CountStatus(SUBJECT_FREE);
  if (n == 0) return 16;
  // SplitLine receives a copy, so its refits do not change l0; FindLines compares slopes against
  // this first fit.
  SubjectLine l0{0.0, 0.0, 0};
  int e = 0;
  if (n >= 2) {
    FitLine(SUBJECT_FREE, -1.0f, -1.0f, &l0);
    if (n >= 3 && (e = SplitLine(l0)) != 0) return e;
  }
  counter_ = 1;
  if ((e = GroupAll()) != 0) return e;
  if (n >= 3 && (e = FindLines(l0)) != 0) return e;
  if ((e = AttachToLines()) != 0) return e;
  if (n >= 2 && (e = FindCompactGroups()) != 0) return e;
  if ((e = GroupRemaining()) != 0) return e;
  // Faces that no stage labelled, including set-aside faces never attached, are removed here. The
  // index advances only when nothing was erased.
  for (uint32_t i = 0; i < records_.Size();) {
    if (records_[i].label == 0) {
      records_.Erase(&records_[i]);
    } else {
      ++i;
    }
  }
  return 0;
}

int FaceSubjectClusterer::SplitLine(SubjectLine line) {
  // All records are swapped, not only the free ones, so later distances and fits all use the same
  // axes.
  if (line.slope > 1.0) {
    // Steep rows are handled on swapped axes for the rest of the grouping.
    for (FaceSubjectRecord& r : records_) {
      const float t = r.cx;
      r.cx = r.cy;
      r.cy = t;
    }
    FitLine(SUBJECT_FREE, -1.0f, -1.0f, &line);
  }
  const int total = static_cast<int>(records_.Size());
  int nearCount = 0, p = 0, q = 0;
  for (FaceSubjectRecord& r : records_) {
    if (r.status != SUBJECT_FREE) continue;
    const double d = LineDistance(r.cx, r.cy, line);
    const double m = SizeOf(r.face);
    r.lineOffset = SignedOffset(r.cx, r.cy, line);
    // Faces within half their size of the line count as near; those between half and one size are
    // counted by side.
    if (d <= 0.5 * m) {
      ++nearCount;
    } else if (d < m) {
      if (r.lineOffset >= 0) {
        ++p;
      } else {
        ++q;
      }
    }
  }
  // The refit happens when not every face lies within one size of the line, yet the near faces
  // plus the larger side make at least half the total. Example: total 10, near 3, p 3, q 1 gives 7
  // != 10 and 6 >= 5. The refit keeps faces within 2m on the dominant side.
  if (nearCount + p + q != total && nearCount + (p > q ? p : q) >= total / 2) {
    for (FaceSubjectRecord& r : records_) {
      const double m = SizeOf(r.face);
      const double o = r.lineOffset;
      if (std::fabs(o) < 2 * m && (q < p ? o > -0.5 * m : o < 0.5 * m)) r.status = SUBJECT_CANDIDATE;
    }
    FitLine(SUBJECT_CANDIDATE, -1.0f, -1.0f, &line);
    SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
    for (FaceSubjectRecord& r : records_) {
      if (r.status == SUBJECT_FREE) r.lineOffset = SignedOffset(r.cx, r.cy, line);
    }
  }
  // Largest offset first; insertion sort keeps equal offsets in order.
  FaceSubjectRecord* a = records_.Data();
  for (uint32_t i = 1; i < records_.Size(); ++i) {
    FaceSubjectRecord v = a[i];
    uint32_t j = i;
    while (j > 0 && a[j - 1].lineOffset < v.lineOffset) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
  return 0;
}

int FaceSubjectClusterer::GroupAll() {
  const int free = CountStatus(SUBJECT_FREE);
  if (free == 0) return 0;
  const double m = MeanSize(0, true);
  if (m < 0) return 3;
  double cx = 0, cy = 0;
  for (const FaceSubjectRecord& r : records_) {
    if (r.status != SUBJECT_FREE) continue;
    cx += r.cx;
    cy += r.cy;
  }
  cx /= free;
  cy /= free;
  // Example: m = 100 with centroid distances spanning 90 gives 0.9 < 1, so every free face joins
  // label 1. A single free face spans 0 and is grouped too.
  double dmin = 1.0, dmax = -1.0;
  for (const FaceSubjectRecord& r : records_) {
    if (r.status != SUBJECT_FREE) continue;
    const double d = Distance(cx, cy, r.cx, r.cy);
    if (d < dmin) dmin = d;
    if (d > dmax) dmax = d;
  }
  if ((dmax - dmin) / m < 1.0) {
    for (FaceSubjectRecord& r : records_) {
      if (r.status != SUBJECT_FREE) continue;
      r.label = counter_;
      r.status = SUBJECT_GROUPED;
    }
    ++counter_;
  }
  return 0;
}

int FaceSubjectClusterer::FindLines(const SubjectLine& l0) {
  if (CountStatus(SUBJECT_FREE) <= 2) return 0;
  const int n = static_cast<int>(records_.Size());
  const double m = MeanSize(0, true);
  if (m < 0) return 3;
  // Example: n = 10 gives k = 3, maxLines 3 and longLine 3. n = 20 gives k = 7, maxLines 5 and
  // longLine 7.
  const int k = static_cast<int>(n / 3.0 + 0.5);
  const int maxLines = k < 5 ? k : 5;
  const int longLine = (k > 3 ? k : 3) < 10 ? (k > 3 ? k : 3) : 10;
  uint8_t* marks = static_cast<uint8_t*>(platform::Calloc(static_cast<size_t>(n), 1));
  if (marks == nullptr) return 1;
  float tol = 0.25f;
  int bestCount = 0;
  double bestSpread = 0.0;
  SubjectLine best{0.0, 0.0, 0};
  FaceSubjectRecord* rec = records_.Data();
  for (;;) {
    for (int i = 0; i < n; ++i) {
      if (rec[i].status != SUBJECT_FREE) continue;
      for (int j = i + 1; j < n; ++j) {
        // Resetting per pair undoes the previous pair's growth; the best line so far survives only
        // in marks and best.
        SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
        int count = 0;
        // A seed pair must lie within 4 mean sizes of each other and within one size in offset.
        if (rec[j].status == SUBJECT_FREE && Distance(rec[i], rec[j]) / m <= 4.0 &&
            std::fabs(rec[j].lineOffset - rec[i].lineOffset) <= m) {
          rec[i].status = rec[j].status = SUBJECT_CANDIDATE;
          count = 2;
          for (;;) {
            int winner = -1;
            double winnerDiff = 0.0;
            for (int t = 0; t < n; ++t) {
              // The scan starts after j and wraps. It takes a face only if it lies within tol * m
              // of the line refitted with it, within 5m of some candidate, and keeps the offset
              // spread under 3m. Among those, the face whose line slope is closest to l0 wins.
              const int u = (j + t) % n;
              if (rec[u].status != SUBJECT_FREE) continue;
              SubjectLine lu;
              FitLine(SUBJECT_CANDIDATE, rec[u].cx, rec[u].cy, &lu);
              if (!(LineDistance(rec[u].cx, rec[u].cy, lu) / m < tol)) continue;
              bool near = false;
              for (int c = 0; c < n && !near; ++c) {
                near = rec[c].status == SUBJECT_CANDIDATE && Distance(rec[c], rec[u]) < 5 * m;
              }
              if (!near || !(OffsetSpread(rec[u].lineOffset) < 3 * m)) continue;
              const double diff = std::fabs(l0.slope - lu.slope);
              if (winner < 0 || diff < winnerDiff) {
                winner = u;
                winnerDiff = diff;
              }
            }
            if (winner < 0) break;
            rec[winner].status = SUBJECT_CANDIDATE;
            ++count;
          }
        }
        if (count > 2) {
          const double mc = MeanSize(SUBJECT_CANDIDATE, false);
          for (int a = 0; a < n; ++a) {
            if (rec[a].status != SUBJECT_CANDIDATE) continue;
            bool neighbour = false;
            for (int b = 0; b < n && !neighbour; ++b) {
              if (b == a || rec[b].status != SUBJECT_CANDIDATE) continue;
              const double d = Distance(rec[a], rec[b]);
              // d > 0 keeps a face with an identical centre from serving as its own neighbour.
              neighbour = d > 0 && d < 3 * mc;
            }
            if (!neighbour) {
              rec[a].status = SUBJECT_FREE;
              --count;
            }
          }
        }
        if (count > 2) {
          const double s = OffsetSpread(0.0);
          // A line replaces the best when it is larger and long enough (or nothing is stored yet),
          // when its offset spread is smaller, or when it has more than 1.5 times as many faces.
          if (((count >= longLine || bestCount == 0) && count > bestCount) || s < bestSpread ||
              count > 1.5 * bestCount) {
            FitLine(SUBJECT_CANDIDATE, -1.0f, -1.0f, &best);
            for (int a = 0; a < n; ++a) marks[a] = rec[a].status == SUBJECT_CANDIDATE;
            bestSpread = s;
            bestCount = count;
          }
        }
      }
    }
    // A committed line takes counter_ as its label, and the search starts again over the faces
    // still free.
    if (bestCount >= 3) {
      SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
      best.label = counter_;
      if (!lines_.PushBack(best)) {
        platform::Free(marks);
        return 1;
      }
      for (int a = 0; a < n; ++a) {
        if (!marks[a]) continue;
        rec[a].label = counter_;
        rec[a].status = SUBJECT_ON_LINE;
      }
      std::memset(marks, 0, static_cast<size_t>(n));
      bestCount = 0;
      ++counter_;
      continue;
    }
    const int c = CountStatus(SUBJECT_ON_LINE);
    // Stop once tol has reached 0.5, or once enough faces lie on no more than maxLines lines.
    // Otherwise tol grows by 0.1 and the search restarts from nothing. Tolerances 0.25, 0.35, 0.45
    // and 0.55 are tried at most.
    if (tol >= 0.5f || ((c >= 0.9 * n || (n > 6 && c >= n - 1)) && counter_ - 1 < maxLines)) break;
    tol += 0.1f;
    counter_ = 1;
    lines_.Clear();
    // The restart clears every record's label, and counter_ starts again at 1.
    for (int a = 0; a < n; ++a) {
      if (rec[a].status == SUBJECT_CANDIDATE || rec[a].status == SUBJECT_ON_LINE) rec[a].status = SUBJECT_FREE;
      rec[a].label = 0;
    }
    std::memset(marks, 0, static_cast<size_t>(n));
  }
  platform::Free(marks);
  SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
  SetStatus(SUBJECT_ON_LINE, SUBJECT_GROUPED);
  return 0;
}

int FaceSubjectClusterer::AttachToLines() {
  if (CountStatus(SUBJECT_FREE) + CountStatus(SUBJECT_SET_ASIDE) == 0 || lines_.Size() == 0) return 0;
  for (const SubjectLine& line : lines_) {
    double sum = 0.0;
    int count = 0;
    for (const FaceSubjectRecord& r : records_) {
      if (r.label != line.label) continue;
      sum += SizeOf(r.face);
      ++count;
    }
    // A stored line should always have members.
    if (count == 0) return 3;
    const double ml = sum / count;
    for (FaceSubjectRecord& r : records_) {
      if (r.status != SUBJECT_FREE && r.status != SUBJECT_SET_ASIDE) continue;
      const double q = SizeOf(r.face) / ml;
      if (q < 0.55 || q > 3.0) continue;
      if (!(LineDistance(r.cx, r.cy, line) / ml < 1.5)) continue;
      // Starting at 3 * ml, a face with no member closer than that fails the test below.
      double nearest = 3 * ml;
      for (const FaceSubjectRecord& o : records_) {
        if (&o == &r || o.label != line.label) continue;
        const double d = Distance(o, r);
        if (d < nearest) nearest = d;
      }
      // Faces attached earlier to this line count as members here, so a line can grow along a
      // chain in record order.
      if (!(nearest / ml < 3.0)) continue;
      if (r.status == SUBJECT_SET_ASIDE) {
        bool left = false, right = false;
        for (const FaceSubjectRecord& o : records_) {
          if (o.status != SUBJECT_GROUPED) continue;
          // A set-aside face is attached only if grouped faces lie on both sides of it in x,
          // within ml.
          left = left || o.cx - ml < r.cx;
          right = right || r.cx < o.cx + ml;
        }
        if (!left || !right) continue;
      }
      r.label = line.label;
      r.status = SUBJECT_GROUPED;
    }
  }
  return 0;
}

int FaceSubjectClusterer::FindCompactGroups() {
  if (CountStatus(SUBJECT_FREE) == 0) return 0;
  const double m = MeanSize(0, true);
  if (m < 0) return 3;
  const int n = static_cast<int>(records_.Size());
  uint8_t* marks = static_cast<uint8_t*>(platform::Calloc(static_cast<size_t>(n), 1));
  if (marks == nullptr) return 1;
  FaceSubjectRecord* rec = records_.Data();
  for (;;) {
    SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
    std::memset(marks, 0, static_cast<size_t>(n));
    int bestSize = 0;
    double bestScore = 0.0;
    for (int s = 0; s < n; ++s) {
      if (rec[s].status != SUBJECT_FREE) continue;
      rec[s].status = SUBJECT_CANDIDATE;
      int k = 0;
      double sumX = rec[s].cx, sumY = rec[s].cy;
      double last = 0.0, prev = 0.0;
      for (int pass = 0;; ++pass) {
        int winner = -1;
        double winnerScore = 0.0;
        for (int u = pass == 0 ? 0 : 1; u < n; ++u) {
          if (rec[u].status != SUBJECT_FREE) continue;
          // The trial centroid averages the seed, the k faces already added, and u, which makes k
          // + 2 points.
          const double cx = (sumX + rec[u].cx) / (k + 2), cy = (sumY + rec[u].cy) / (k + 2);
          const double su = SizeOf(rec[u].face);
          double score = Distance(cx, cy, rec[u].cx, rec[u].cy) / su;
          if (!(score <= 2.0)) continue;
          bool fits = true;
          for (int q = 0; q < n && fits; ++q) {
            if (rec[q].status != SUBJECT_CANDIDATE) continue;
            const double dq = Distance(cx, cy, rec[q].cx, rec[q].cy) / su;
            fits = dq <= 2.0;
            score += dq;
          }
          if (!fits) continue;
          if (winner < 0 || score < winnerScore) {
            winner = u;
            winnerScore = score;
          }
        }
        if (winner < 0) break;
        // Growth stops when the per-member score more than doubles. Example: k = 1, prev 0.5 and
        // winnerScore 3.6 give 1.2 > 1.0.
        if (k > 0 && winnerScore / (k + 2) > 2 * prev) break;
        prev = winnerScore / (k + 2);
        ++k;
        sumX += rec[winner].cx;
        sumY += rec[winner].cy;
        rec[winner].status = SUBJECT_CANDIDATE;
        last = winnerScore;
      }
      // Best means more faces added; on a tie, the lower final score wins. Its faces are freed
      // again so later seeds can still use them; marks holds the winner.
      const bool better = k > bestSize || (k > 0 && k == bestSize && last < bestScore);
      if (better) {
        for (int a = 0; a < n; ++a) marks[a] = rec[a].status == SUBJECT_CANDIDATE;
        SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
        bestSize = k;
        bestScore = last;
      } else if (k > 0 && k == bestSize) {
        // An equal cluster that scores no better sits out the rest of this round.
      } else {
        SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
      }
    }
    // A round in which no seed gained a face ends the search; lone faces stay free for
    // GroupRemaining.
    if (bestSize == 0) break;
    SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
    for (int a = 0; a < n; ++a) {
      if (!marks[a]) continue;
      rec[a].label = counter_;
      rec[a].status = SUBJECT_GROUPED;
    }
    ++counter_;
  }
  SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
  platform::Free(marks);
  return 0;
}

int FaceSubjectClusterer::GroupRemaining() {
  SetStatus(SUBJECT_CANDIDATE, SUBJECT_FREE);
  SetStatus(SUBJECT_ON_LINE, SUBJECT_FREE);
  if (CountStatus(SUBJECT_FREE) == 0) return 0;
  // The reference size is the mean of grouped faces once any label has been given, and otherwise
  // the mean of all faces.
  const double mr = counter_ > 1 ? MeanSize(SUBJECT_GROUPED, false) : MeanSize(0, true);
  if (mr < 0) return 0;
  for (FaceSubjectRecord& r : records_) {
    // Faces below 0.7 of the reference keep label 0, and Cluster then erases them.
    if (r.status != SUBJECT_FREE || !(SizeOf(r.face) / mr >= 0.7)) continue;
    r.label = counter_++;
    r.status = SUBJECT_GROUPED;
  }
  return 0;
}

// ---------------------------------------------------------------------------------
// The tree

int FaceSubjectClusterer::MakeCluster(FaceSubjectCluster** out) {
  // Null out gives 2.
  if (out == nullptr) return 2;
  if (records_.Size() > 0) {
    const int e = Cluster();
    if (e != 0) return e;
  }
  // Cluster may have erased every record, and that also yields the single placeholder node.
  if (records_.Size() == 0) {
    FaceSubjectCluster* empty = NewNode(0x10000, 0, -1);
    if (empty == nullptr) return 1;
    *out = empty;
    return 0;
  }
  SortByLabel();
  FaceSubjectCluster* faces = nullptr;
  const int e = MakeFaceNodes(&faces);
  if (e != 0) return e;
  return MakeGroupNodes(faces, out);
}

int FaceSubjectClusterer::MakeFaceNodes(FaceSubjectCluster** out) {
  FaceSubjectCluster* first = nullptr;
  FaceSubjectCluster* last = nullptr;
  for (const FaceSubjectRecord& r : records_) {
    // Erased records had label 0, so this skips only records still unlabelled.
    if (r.label <= 0) continue;
    FaceSubjectCluster* n = NewNode(FaceKind(r.face), r.label, r.faceIndex);
    // A node that cannot be made frees the partial list and answers 1; a null node is
    // never linked.
    if (n == nullptr) {
      FreeTree(first);
      return 1;
    }
    n->prev = last;
    if (last != nullptr) last->next = n;
    if (first == nullptr) first = n;
    last = n;
  }
  // No labelled record gives one placeholder node, as for an empty record set.
  if (first == nullptr && (first = NewNode(0x10000, 0, -1)) == nullptr) return 1;
  *out = first;
  return 0;
}

// Group nodes, one per distinct record label in ascending order, with the nodes of
// list hung under them by label (list order kept). On failure the list is freed.
int FaceSubjectClusterer::LinkUnderGroups(FaceSubjectCluster* list, FaceSubjectCluster** out) {
  FaceSubjectCluster* first = nullptr;
  FaceSubjectCluster* last = nullptr;
  for (uint32_t i = 0; i < records_.Size(); ++i) {
    // Records must already be sorted by label; otherwise one label would get several group nodes.
    if (i > 0 && records_[i].label == records_[i - 1].label) continue;
    const int32_t label = records_[i].label;
    FaceSubjectCluster* g = NewNode(GroupKind(label), label, -1);
    if (g == nullptr) {
      FreeTree(first);
      FreeTree(list);
      return 1;
    }
    g->prev = last;
    if (last != nullptr) last->next = g;
    if (first == nullptr) first = g;
    last = g;
  }
  // Hang the list's nodes under their groups; every node's label has a group.
  for (FaceSubjectCluster* n = list; n != nullptr;) {
    FaceSubjectCluster* next = n->next;
    FaceSubjectCluster* g = first;
    while (g != nullptr && g->label != n->label) g = g->next;
    if (g == nullptr) {  // cannot happen: keep the node rather than lose it
      g = last;
    }
    n->parent = g;
    n->next = nullptr;
    // Appending at the child list's end keeps the input order inside each group.
    n->prev = g->lastChild;
    if (g->lastChild != nullptr) {
      g->lastChild->next = n;
    } else {
      g->firstChild = n;
    }
    g->lastChild = n;
    n = next;
  }
  *out = first;
  return 0;
}

int FaceSubjectClusterer::MakeGroupNodes(FaceSubjectCluster* list, FaceSubjectCluster** out) {
  if (records_.Size() == 0) {
    FreeTree(list);
    return 16;
  }
  if (MeanSize(0, true) < 0) {
    FreeTree(list);
    return 3;
  }
  SortByLabel();
  FaceSubjectCluster* top = nullptr;
  int e = LinkUnderGroups(list, &top);
  if (e != 0) return e;
  bool several = false;
  // Labels start at 1, so any label of 2 or more means at least two groups.
  for (const FaceSubjectRecord& r : records_) several = several || r.label >= 2;
  if (!several) {
    *out = top;
    return 0;
  }
  bool merged = false;
  for (;;) {
    int ba = -1, bb = -1;
    // Starting at 1.0, only record pairs closer than 1.0 merge. Example: labels 2 and 5 with
    // centres 0.4 apart make every 5 a 2. The loop repeats until no such pair remains.
    double bd = 1.0;
    for (uint32_t a = 0; a < records_.Size(); ++a) {
      for (uint32_t b = a + 1; b < records_.Size(); ++b) {
        if (records_[a].label == records_[b].label) continue;
        const double d = Distance(records_[a], records_[b]);
        if (d < bd) {
          bd = d;
          ba = static_cast<int>(a);
          bb = static_cast<int>(b);
        }
      }
    }
    if (ba < 0) break;
    const int32_t la = records_[ba].label, lb = records_[bb].label;
    const int32_t keep = la < lb ? la : lb, drop = la < lb ? lb : la;
    for (FaceSubjectRecord& r : records_) {
      if (r.label == drop) r.label = keep;
    }
    for (FaceSubjectCluster* g = top; g != nullptr; g = g->next) {
      if (g->label == drop) g->label = keep;
    }
    merged = true;
  }
  if (merged) {
    SortByLabel();
    // The former groups, in their order, become the children of one node per label.
    e = LinkUnderGroups(top, &top);
    if (e != 0) return e;
  }
  *out = top;
  return 0;
}

int FaceSubjectClusterer::DisposeCluster(FaceSubjectCluster** node) {
  // A null handle or empty tree is accepted and gives 0.
  if (node == nullptr || *node == nullptr) return 0;
  FreeTree(*node);
  *node = nullptr;
  return 0;
}
