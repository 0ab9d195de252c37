/*
 * Turns the caller's face record and part points into the candidate and the four typed parts that
 * the single-face calls work on.
 */
#include "compactface/face_call.h"

#include <cstring>

namespace compactface {

bool FaceAndFourParts(const KFaceDetectionResult* face, const KFacePartPoint* parts,
                      KFaceCandidate* candidate, KFacePart part[4]) {
  float w[7];
  // The seven floats are copied bytewise and then assigned in the order x, y, width, height, roll,
  // pitch, yaw.
  std::memcpy(w, face, sizeof w);
  KFaceCandidate& c = *candidate;
  c.x = w[0], c.y = w[1], c.width = w[2], c.height = w[3];
  c.rollAngle = w[4], c.pitchAngle = w[5], c.yawAngle = w[6];
  c.score = 65535, c.weight = 0, c.poseId = 0, c.count = 1;
  static const KFacePart::Type kCodes[4] = {KFacePart::kEyeA, KFacePart::kEyeB, KFacePart::kNose,
                                            KFacePart::kMouth};
  bool seen[4] = {};
  for (int i = 0; i < 4; ++i) {
    const int t = parts[i].type;
    // Only parts[0..3] are read; type t fills slot t - 1, so type 3 lands in part[2] as the nose.
    if (t < 1 || t > 4) continue;
    part[t - 1] = {kCodes[t - 1], parts[i].x, parts[i].y, parts[i].score};
    seen[t - 1] = true;
  }
  return seen[0] && seen[1] && seen[2] && seen[3];
}

}  // namespace compactface
