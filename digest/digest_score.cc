/*
 * Turns video metadata into a digest score matrix with one row per grid point: column 0 holds the
 * summed score and the other columns flag which kind of metadata touched the row. CreateDigest
 * reads a grid, nine label lists and two matrices from a CVMDataTemplateDLL source and hands them
 * to sequence. sequence adds each kind's weight over its labels, either as a sawtooth wave or as a
 * flat rectangle. CalcDigestScore and its sawtooth variant do the same over labels registered with
 * AddMetaData, on an integer-second grid built from a duration. Time2IndexCut maps label times to
 * rows, and the metadata list owns its entries until ClearMetaData or destruction.
 */
#include "digest/digest_score.h"

#include <android/log.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kcgl {
namespace {

// One period of the sawtooth: phase p of weight w.
double Wave(double w, int p) {
  // Phases 0 to 2 rise as 0, 2w/3 and 4w/3; phase 3 is the peak 2w; phases 4 to 6 fall as 1.5w, w
  // and 0.5w.
  if (p < 3) return ((w + w) * p) / 3.0;
  return ((-w) + (-w)) * (p - 3) * 0.25 + (w + w);
}

}  // namespace

// Entries still held are released too, not only the list storage: an owner that
// forgot ClearMetaData leaks nothing, and one that called it sees no difference.
CKCmcDigestScore::~CKCmcDigestScore() { ClearMetaData(); }

int CKCmcDigestScore::AddMetaData(const char* name, double weight, int type, vml::vmVector<vml::tag_vmLabel>& labels) {
  sMetaInfo* info = platform::New<sMetaInfo>();
  // If allocation or the list append fails, the entry is dropped without notice; the return is 0
  // either way.
  if (info == nullptr) return 0;
  std::memset(info->name, 0, sizeof info->name);
  // The name is truncated to leave room for the terminator, and a null name stays empty.
  if (name != nullptr) std::strncpy(info->name, name, sizeof info->name - 1);
  info->weight = weight;
  info->type = type;
  info->labels = labels;
  if (!metaData_.PushBack(info)) delete info;
  return 0;
}

int CKCmcDigestScore::ClearMetaData() {
  // Entries are deleted before the list is cleared, so the list holds no freed pointers once this
  // returns.
  for (sMetaInfo* info : metaData_) delete info;
  metaData_.Clear();
  return 0;
}

int CKCmcDigestScore::Time2IndexCut(double t, vml::vmVector<double>* grid) {
  if (grid == nullptr) {
    KDC_ERROR(logger, "%s(%d),CKCmcDigestScore::Time2IndexCut: null input pointer...\n\n");
    return -1;
  }
  const uint32_t n = grid->length();
  double hi = 0.0, lo = 0.0;
  // Min and max come from a full scan, so clamping does not need a sorted grid.
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || (*grid)[i] > hi) hi = (*grid)[i];
    if (i == 0 || (*grid)[i] < lo) lo = (*grid)[i];
  }
  if (t >= hi) return static_cast<int>(n) - 1;
  if (t <= lo) return 0;
  // Inside the range the time is truncated, which gives a row index only on a 0, 1, 2, ... grid
  // like MakeGrid's: on grid 0..9, 4.7 maps to 4, 12 to 9 and -1 to 0. An empty grid gives -1 for
  // any t >= 0.
  return static_cast<int>(t);
}

int CKCmcDigestScore::Time2Index(double t, vml::vmVector<double>* grid) {
  if (grid == nullptr) {
    KDC_ERROR(logger, "%s(%d),CKCmcDigestScore::Time2Index: null input pointer...\n\n");
    return -1;
  }
  const uint32_t n = grid->length();
  double hi = 0.0, lo = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || (*grid)[i] > hi) hi = (*grid)[i];
    if (i == 0 || (*grid)[i] < lo) lo = (*grid)[i];
  }
  if (t >= hi) return static_cast<int>(n) - 1;
  if (t <= lo) return 0;
  // This rounds to the nearer of the two grid points around t, with ties going up, so uneven grids
  // work: on 0, 2, 4, t = 3 gives index 2 and t = 2.9 gives 1. When no interval holds t, for
  // example on an unsorted grid, the result is 0.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const double a = (*grid)[i], b = (*grid)[i + 1];
    if (a <= t && t < b) return t - a >= (b - a) * 0.5 ? static_cast<int>(i) + 1 : static_cast<int>(i);
  }
  return 0;
}

namespace {

// The grid 0, 1, ..., n - 1 for a duration (n = (int)duration + 1; empty when n <= 0).
bool MakeGrid(double duration, vml::vmVector<double>& grid, int* n) {
  // A non-finite duration becomes -1 and so gives an empty grid, and the cap keeps the +1 below
  // within int. Durations truncate: 9.5 gives 10 rows, 0..9, and any value above -1 gives at least
  // one row.
  double d = std::isfinite(duration) ? duration : -1.0;
  if (d > 2147483646.0) d = 2147483646.0;
  *n = static_cast<int>(d) + 1;
  if (*n < 0) *n = 0;
  if (!grid.allocate_NM(static_cast<uint32_t>(*n))) return false;
  for (int i = 0; i < *n; ++i) grid[static_cast<uint32_t>(i)] = static_cast<double>(i);
  return true;
}

void AddSawtooth(vml::vmMatrix& out, int s, int e, int n, double w, uint32_t column) {
  // The three rows before the label get the rising phases 0 to 2, so the score ramps up into the
  // label start; rows before row 0 are skipped.
  for (int j = 0; j < 3; ++j) {
    int r = s - 3 + j;
    if (r >= 0 && r < n) {
      out[static_cast<uint32_t>(r)][0] += ((w + w) * j) / 3.0;
      // The column flag is set even where the added value is 0.
      out[static_cast<uint32_t>(r)][column] = 1.0;
    }
  }
  int p = 3;
  // From the label start the wave begins at its peak, repeats every seven rows and runs three rows
  // past the label end. With w = 1, s = 5 and e = 6, rows 2 to 4 get 0, 0.67 and 1.33, and rows 5
  // to 9 get 2, 1.5, 1, 0.5 and 0.
  for (int r = s; r <= e + 3 && r < n; ++r) {
    if (r >= 0) {
      out[static_cast<uint32_t>(r)][0] += Wave(w, p);
      out[static_cast<uint32_t>(r)][column] = 1.0;
    }
    p = (p + 1) % 7;
  }
}

void AddRectangle(vml::vmMatrix& out, int s, int e, int n, double w, uint32_t column) {
  // Only rows inside the matrix are written.
  for (int r = s < 0 ? 0 : s; r <= e && r < n; ++r) {
    out[static_cast<uint32_t>(r)][0] += w;
    out[static_cast<uint32_t>(r)][column] = 1.0;
  }
}

}  // namespace

int CKCmcDigestScore::CalcDigestScoreWithSawtoothWave(double duration, vml::vmMatrix& out, double&) {
  vml::vmVector<double> grid;
  int n = 0;
  // Column 0 holds the summed score, and column m + 1 flags the rows touched by the m-th
  // registered metadata entry.
  const uint32_t cols = metaData_.Size() + 1;
  // Status 4 means the grid or the matrix could not be allocated, 3 means a label time had no row,
  // and 0 means success.
  if (!MakeGrid(duration, grid, &n) || !out.allocate_NM(static_cast<uint32_t>(n), cols)) return 4;
  out = 0.0;
  for (uint32_t m = 0; m < metaData_.Size(); ++m) {
    const sMetaInfo* info = metaData_[m];
    for (uint32_t k = 0; k < info->labels.length(); ++k) {
      const vml::tag_vmLabel& label = info->labels[k];
      const int s = Time2IndexCut(label.start, &grid);
      const int e = Time2IndexCut(label.end, &grid);
      // A negative index comes only from an empty grid (a non-finite duration or one at or below
      // -1), since Time2IndexCut clamps every other time into range.
      if (s < 0) {
        KDC_ERROR(logger, "%s(%d),CKCmcDigestScore::CalcDigestScoreWithSawtoothWave: nStart is invalid...\n\n");
        return 3;
      }
      if (e < 0) {
        KDC_ERROR(logger, "%s(%d),CKCmcDigestScore::CalcDigestScoreWithSawtoothWave: nEnd is invalid...\n\n");
        return 3;
      }
      AddSawtooth(out, s, e, n, info->weight, m + 1);
    }
  }
  return 0;
}

int CKCmcDigestScore::CalcDigestScore(double duration, vml::vmMatrix& out, double&) {
  vml::vmVector<double> grid;
  int n = 0;
  const uint32_t cols = metaData_.Size() + 1;
  if (!MakeGrid(duration, grid, &n) || !out.allocate_NM(static_cast<uint32_t>(n), cols)) return 0;
  out = 0.0;
  for (uint32_t m = 0; m < metaData_.Size(); ++m) {
    const sMetaInfo* info = metaData_[m];
    for (uint32_t k = 0; k < info->labels.length(); ++k) {
      // Same layout as the sawtooth version, but each label adds a flat weight over exactly its
      // own rows.
      const int s = Time2IndexCut(info->labels[k].start, &grid);
      const int e = Time2IndexCut(info->labels[k].end, &grid);
      AddRectangle(out, s, e, n, info->weight, m + 1);
    }
  }
  return 0;
}

int CKCmcDigestScore::sequence(bool sawtooth, const char* message, vml::vmMatrix& out, vml::vmVector<double>* grid,
                               vml::vmVector<vml::tag_vmLabel>* lists[9], vml::vmMatrix& faceNum,
                               vml::vmMatrix& facePos) {
  bool anyNull = grid == nullptr;
  // Any null input stops the build before the matrix is allocated; the return is 1 on success and
  // 0 otherwise.
  for (int i = 0; i < 9; ++i) anyNull = anyNull || lists[i] == nullptr;
  if (anyNull) {
    KDC_ERROR(logger, message);
    return 0;
  }
  const int n = static_cast<int>(grid->length());
  // There are twelve fixed columns: column 0 is the score, then come flags for face, face counts,
  // face zoom, face number, face position, speech, laughter, smile, cheering, applause and music,
  // in that order.
  if (!out.allocate_NM(static_cast<uint32_t>(n), 12)) return 0;
  out = 0.0;
  auto labels = [&](vml::vmVector<vml::tag_vmLabel>* list, double w, uint32_t column, bool manyOnly) {
    for (uint32_t k = 0; k < list->length(); ++k) {
      const vml::tag_vmLabel& label = (*list)[k];
      // Face-count labels count only when their text equals "many".
      if (manyOnly && std::strncmp(label.text, "many", sizeof label.text) != 0) continue;
      const int s = Time2IndexCut(label.start, grid);
      const int e = Time2IndexCut(label.end, grid);
      if (sawtooth) AddSawtooth(out, s, e, n, w, column);
      else AddRectangle(out, s, e, n, w, column);
    }
  };
  labels(lists[0], weightFace_, 1, false);
  labels(lists[1], weightFaceCounts_, 2, true);
  labels(lists[2], weightFaceZoom_, 3, false);
  // Matrix inputs: only rows present in both the input and the grid are read.
  for (uint32_t r = 0; r < faceNum.rows() && r < static_cast<uint32_t>(n); ++r) {
    // A row scores for face number only when more than one face is recorded there.
    if (faceNum.cols() >= 1 && faceNum[r][0] > 1.0) {
      out[r][0] += weightFaceNum_;
      out[r][4] = 1.0;
    }
  }
  for (uint32_t r = 0; r < facePos.rows() && r < static_cast<uint32_t>(n); ++r) {
    // A row scores for face position only when its first two values are both positive.
    if (facePos.cols() >= 2 && facePos[r][0] > 0.0 && facePos[r][1] > 0.0) {
      out[r][0] += weightFacePos_;
      out[r][5] = 1.0;
    }
  }
  labels(lists[3], weightSpeech_, 6, false);
  labels(lists[4], weightLaughter_, 7, false);
  labels(lists[5], weightSmile_, 8, false);
  // Cheering (lists[7]) fills column 9 and applause (lists[6]) fills column 10, the reverse of
  // their list order.
  labels(lists[7], weightCheering_, 9, false);
  labels(lists[6], weightApplause_, 10, false);
  labels(lists[8], weightMusic_, 11, false);
  return 1;
}

int CKCmcDigestScore::CreateDigestScoreVectorSequenceWithSawtoothWave(
    vml::vmMatrix& out, vml::vmVector<double>* grid, vml::vmVector<vml::tag_vmLabel>* face,
    vml::vmVector<vml::tag_vmLabel>* faceCounts, vml::vmVector<vml::tag_vmLabel>* faceZoom, vml::vmMatrix& faceNum,
    vml::vmMatrix& facePos, vml::vmVector<vml::tag_vmLabel>* speech, vml::vmVector<vml::tag_vmLabel>* laughter,
    vml::vmVector<vml::tag_vmLabel>* faceSmile, vml::vmVector<vml::tag_vmLabel>* applause,
    vml::vmVector<vml::tag_vmLabel>* cheering, vml::vmVector<vml::tag_vmLabel>* music) {
  // The nine lists are packed in the order that sequence indexes them.
  vml::vmVector<vml::tag_vmLabel>* lists[9] = {face, faceCounts, faceZoom, speech, laughter,
                                               faceSmile, applause, cheering, music};
  return sequence(true,
                  "%s(%d),CKCmcDigestScore::CreateDigestScoreVectorSequenceWithSawtoothWave: input pointer is null...\n\n",
                  out, grid, lists, faceNum, facePos);
}

int CKCmcDigestScore::CreateDigestScoreVectorSequenceWithREL024(
    vml::vmMatrix& out, vml::vmVector<double>* grid, vml::vmVector<vml::tag_vmLabel>* face,
    vml::vmVector<vml::tag_vmLabel>* faceCounts, vml::vmVector<vml::tag_vmLabel>* faceZoom, vml::vmMatrix& faceNum,
    vml::vmMatrix& facePos, vml::vmVector<vml::tag_vmLabel>* speech, vml::vmVector<vml::tag_vmLabel>* laughter,
    vml::vmVector<vml::tag_vmLabel>* faceSmile, vml::vmVector<vml::tag_vmLabel>* applause,
    vml::vmVector<vml::tag_vmLabel>* cheering, vml::vmVector<vml::tag_vmLabel>* music) {
  vml::vmVector<vml::tag_vmLabel>* lists[9] = {face, faceCounts, faceZoom, speech, laughter,
                                               faceSmile, applause, cheering, music};
  // Same as the sawtooth wrapper, except that labels add flat rectangles.
  return sequence(false,
                  "%s(%d),CKCmcDigestScore::CreateDigestScoreVectorSequenceWithREL024: input pointer is null...\n\n",
                  out, grid, lists, faceNum, facePos);
}

int CKCmcDigestScore::CreateDigest(CVMDataTemplateDLL* source, vml::vmMatrix& out, double& rate) {
  rate = 0.0;
  // 12 is returned for a null source and for every fetch failure, and 1 when the score build
  // fails.
  if (source == nullptr) return 12;
  const double inf = std::numeric_limits<double>::infinity();
  vml::vmVector<double> grid;
  if (source->GetType("SceneChangeScore") != 0) {
    const uint32_t size = source->GetTotalSize("SceneChangeScore");
    // With a scene-change score the grid is that vector itself. Status 7 is used when allocation
    // fails or the getter is missing, and statuses 0 and 16 are both accepted.
    int status = grid.allocate_NM(size) && source->getVector != nullptr
                     ? source->getVector(source->handle, "SceneChangeScore", 0.0, inf, grid)
                     : 7;
    if (status != 0 && status != 16) {
      KDC_ERROR(logger, "%s(%d),CKCmcDigestScore::CreateDigest: failed to get scene change score...\n\n");
      return 12;
    }
  } else {
    // Otherwise the grid is 0, 1, ..., floor(duration) - 1, one point fewer than MakeGrid gives:
    // 9.5 yields 0..8. A non-finite or negative duration gives an empty grid, and the cap keeps
    // the cast in range.
    double duration = source->getTotalDuration != nullptr ? source->getTotalDuration(source->handle) : 0.0;
    if (!std::isfinite(duration) || duration < 0.0) duration = 0.0;
    if (duration > 4294967295.0) duration = 4294967295.0;
    const uint32_t n = static_cast<uint32_t>(duration);
    if (!grid.allocate_NM(n)) return 12;
    for (uint32_t i = 0; i < n; ++i) grid[i] = static_cast<double>(i);
  }
  // rate is the reciprocal of the first grid step (a step of 0.5 gives 2.0) and stays 0 with fewer
  // than two points.
  if (grid.length() >= 2) rate = 1.0 / (grid[1] - grid[0]);
  static const char* const kKinds[9] = {"Face",      "FaceCounts", "FaceZoom", "Speech", "Laughter",
                                        "FaceSmile", "Applause",   "Cheering", "Music"};
  static const char* const kMessages[9] = {
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get face labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get face counts labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get face zoom labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get speech labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get laughter labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get FaceSmile labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get Applause labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get Cheering labels...\n\n",
      "%s(%d),CKCmcDigestScore::CreateDigest: failed to get Music labels...\n\n"};
  vml::vmVector<vml::tag_vmLabel> lists[9];
  for (int i = 0; i < 9; ++i) {
    // A kind the source lacks becomes an empty list, so it adds nothing to the score.
    if (source->GetType(kKinds[i]) == 0) {
      lists[i].allocate_NM(0);
      continue;
    }
    int status = lists[i].allocate_NM(source->GetTotalSize(kKinds[i])) ? source->GetLabel(kKinds[i], 0.0, inf, lists[i]) : 7;
    if (status != 0 && status != 16) {
      KDC_ERROR(logger, kMessages[i]);
      return 12;
    }
  }
  vml::vmMatrix faceNum, facePos;
  const char* const kMatrices[2] = {"FaceNum", "FacePos"};
  // FaceNum is read with one column and FacePos with 40; a matrix the source lacks is left
  // unallocated.
  const uint32_t kCols[2] = {1, 40};
  vml::vmMatrix* matrices[2] = {&faceNum, &facePos};
  for (int i = 0; i < 2; ++i) {
    if (source->GetType(kMatrices[i]) == 0) continue;
    int status = matrices[i]->allocate_NM(source->GetTotalSize(kMatrices[i]), kCols[i]) && source->getMatrix != nullptr
                     ? source->getMatrix(source->handle, kMatrices[i], 0.0, inf, *matrices[i])
                     : 7;
    if (status != 0 && status != 16) {
      KDC_ERROR(logger, i == 0 ? "%s(%d),CKCmcDigestScore::CreateDigest: failed to get face num vector...\n\n"
                               : "%s(%d),CKCmcDigestScore::CreateDigest: failed to get face pos vector...\n\n");
      return 12;
    }
  }
  vml::vmVector<vml::tag_vmLabel>* p[9];
  for (int i = 0; i < 9; ++i) p[i] = &lists[i];
  // Here the score is always built as a sawtooth.
  if (CreateDigestScoreVectorSequenceWithSawtoothWave(out, &grid, p[0], p[1], p[2], faceNum, facePos, p[3], p[4],
                                                       p[5], p[6], p[7], p[8]) == 0) {
    KDC_ERROR(logger, "%s(%d),CreateDigestScoreVectorSequenceWithSawtoothWave: failed...\n\n");
    return 1;
  }
  return 0;
}

void CKCmcDigestScore::_KCmcTrace(const char* format, ...) {
  // Logs the format text itself, at info level under the tag KCmcDigestScore.
  __android_log_print(ANDROID_LOG_INFO, "KCmcDigestScore", "%s::%s: _KCmcTrace(): format=%s", "", "_KCmcTrace",
                      format != nullptr ? format : "(null)");
}

}  // namespace kcgl
