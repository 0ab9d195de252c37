// Subject grouping of the faces of one photo: faces standing in a row (lines), faces
// gathered in a compact cluster, and single faces. Groups are labelled 1, 2, ... in
// the order they are found, classified from sizes, distances and attribute values,
// and returned as a tree of FaceSubjectCluster nodes (groups at the top level, their
// faces or merged former groups as children).
//
// Positions and sizes are the image fractions of the face records as they stand
// (no aspect correction). The size of a face is the larger of its box sides; faces of
// size 0 or less take no part. Result codes: 0 success, 1 no memory, 2 missing record
// array, 3 missing faces or a negative mean size, 16 no (free) record.
#pragma once

#include <cstdint>

#include "face/kface_records.h"
#include "foundation/ksm_containers.h"

struct FaceSubjectRecord {
  int32_t status;  // 0 free, -1 set aside, -100 candidate, -101 on a line, -102 grouped
  int32_t label;
  int32_t faceIndex;
  float cx;
  float cy;
  double lineOffset;
  KFace_areaInfo face;
};

struct SubjectLine {
  double slope;
  double intercept;
  int32_t label;
};

enum : int32_t {
  SUBJECT_FREE = 0,
  SUBJECT_SET_ASIDE = -1,
  SUBJECT_CANDIDATE = -100,
  SUBJECT_ON_LINE = -101,
  SUBJECT_GROUPED = -102,
};

class FaceSubjectClusterer {
 public:
  FaceSubjectClusterer() = default;
  virtual ~FaceSubjectClusterer() = default;
  FaceSubjectClusterer(const FaceSubjectClusterer&) = delete;
  FaceSubjectClusterer& operator=(const FaceSubjectClusterer&) = delete;

  int SetFaces(const KFace_faceAreaArray* faces, bool filter);
  int MakeCluster(FaceSubjectCluster** out);
  int DisposeCluster(FaceSubjectCluster** node);

  // Least squares of cy on cx over the records of a status, with (x, y) as one more
  // point when both are >= 0.
  int FitLine(int32_t status, float x, float y, SubjectLine* line) const;
  static double LineDistance(double x, double y, const SubjectLine& line);
  static double SignedOffset(double x, double y, const SubjectLine& line);
  double OffsetSpread(double v) const;

  static int32_t FaceKind(const KFace_areaInfo& face);
  int32_t GroupKind(int32_t label) const;

  ksmvector<FaceSubjectRecord>& Records() { return records_; }
  const ksmvector<SubjectLine>& Lines() const { return lines_; }

 private:
  int ExcludeSmallFaces();
  int Cluster();
  int SplitLine(SubjectLine line);
  int GroupAll();
  int FindLines(const SubjectLine& l0);
  int AttachToLines();
  int FindCompactGroups();
  int GroupRemaining();
  int MakeFaceNodes(FaceSubjectCluster** out);
  int MakeGroupNodes(FaceSubjectCluster* list, FaceSubjectCluster** out);
  int LinkUnderGroups(FaceSubjectCluster* list, FaceSubjectCluster** out);
  int32_t PairKind(const FaceSubjectRecord& a, const FaceSubjectRecord& b) const;
  int32_t CrowdKind(int32_t label) const;

  double MeanSize(int32_t status, bool allRecords) const;
  int CountStatus(int32_t status) const;
  void SetStatus(int32_t from, int32_t to);
  void SortByLabel();

  ksmvector<FaceSubjectRecord> records_;
  ksmvector<SubjectLine> lines_;
  int32_t counter_ = 1;
};
