// The face engine's internal currency: candidate windows of the scanner and located
// face-part points, both kept by value in pooled lists.
#pragma once

#include <cstdint>

#include "face/pooled_list.h"

// One accepted window. Boxes are fractions of the image that was scanned.
struct FaceCandidate {
  float x;
  float y;
  float width;
  float height;
  float poseAngles[3];  // roll, pitch, yaw in radians
  int32_t peakScore;    // after merging the highest score of the merged windows
  int32_t poseId;       // the view label of the accepting leaf; merging keeps it
  int32_t meanScore;    // merge weight; after merging the count-weighted mean
  int32_t count;        // raw detections represented; 0 for an unconfirmed record
};
static_assert(sizeof(FaceCandidate) == 44, "eleven 32-bit fields");

// One located point. x and y are fractions of the search image inside a search and
// fractions of the face box afterwards; score is peak score / score scale.
struct FacePartPoint {
  int32_t id;
  float x;
  float y;
  double score;
};

// Part ids of the four points of a face record, in record order.
enum : int32_t {
  FACE_PART_RIGHT_EYE = 60,
  FACE_PART_LEFT_EYE = 61,
  FACE_PART_NOSE = 38,
  FACE_PART_MOUTH = 62,
};

typedef PooledList<FaceCandidate> FaceCandidateList;
typedef PooledList<FacePartPoint> FacePartPointList;
