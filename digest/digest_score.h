// kcgl::CKCmcDigestScore: turns the labelled time intervals of one video (one
// meta-data entry per label kind, each a weight and a list of intervals in seconds)
// into a per-second score matrix. Column 0 is the score; column m + 1 marks the rows
// that entry m touched. The sawtooth profile runs, per 7-second period, 0, 2w/3,
// 4w/3, 2w, 1.5w, w, 0.5w: the peak 2w on a label's first second, the rising part as
// a three-second lead-in, and the wave running on three seconds past its last second.
//
// The twelve-column operations build a fixed-kind matrix from caller lists or from a
// data-template source (CVMDataTemplateDLL); nothing in the library calls them.
// Reports go to the owner's logger (error function) only.
#pragma once

#include <cstdint>

#include "digest/kdc_base.h"
#include "digest/vml_containers.h"
#include "foundation/ksm_containers.h"

namespace kcgl {

struct sMetaInfo {
  char name[260];  // up to 259 characters; longer names are cut, a null name is empty
  double weight;
  int type;
  vml::vmVector<vml::tag_vmLabel> labels;  // shares the caller's storage
};

// A data-template library's entry table and handle. Missing entries answer fixed
// values: GetType 0, GetTotalSize all bits set, GetLabel 7, the duration 0.0.
struct CVMDataTemplateDLL {
  void* handle = nullptr;
  int (*getType)(void* handle, const char* name) = nullptr;
  uint32_t (*getTotalSize)(void* handle, const char* name) = nullptr;
  int (*getLabel)(void* handle, const char* name, double start, double end, vml::vmVector<vml::tag_vmLabel>& labels) =
      nullptr;
  double (*getTotalDuration)(void* handle) = nullptr;
  int (*getVector)(void* handle, const char* name, double start, double end, vml::vmVector<double>& out) = nullptr;
  int (*getMatrix)(void* handle, const char* name, double start, double end, vml::vmMatrix& out) = nullptr;

  int GetType(const char* name) const { return getType != nullptr ? getType(handle, name) : 0; }
  uint32_t GetTotalSize(const char* name) const {
    return getTotalSize != nullptr ? getTotalSize(handle, name) : 0xFFFFFFFFu;
  }
  int GetLabel(const char* name, double s, double e, vml::vmVector<vml::tag_vmLabel>& labels) const {
    return getLabel != nullptr ? getLabel(handle, name, s, e, labels) : 7;
  }
};

class CKCmcDigestScore {
 public:
  CKCmcDigestScore() = default;
  ~CKCmcDigestScore();
  CKCmcDigestScore(const CKCmcDigestScore&) = delete;
  CKCmcDigestScore& operator=(const CKCmcDigestScore&) = delete;

  int AddMetaData(const char* name, double weight, int type, vml::vmVector<vml::tag_vmLabel>& labels);
  int ClearMetaData();
  int CleanMetaDataInfo() { return 0; }
  int Time2IndexCut(double t, vml::vmVector<double>* grid);
  int Time2Index(double t, vml::vmVector<double>* grid);
  int CalcDigestScoreWithSawtoothWave(double duration, vml::vmMatrix& out, double& reserved);
  int CalcDigestScore(double duration, vml::vmMatrix& out, double& reserved);
  int CreateDigestScoreVectorSequenceWithSawtoothWave(
      vml::vmMatrix& out, vml::vmVector<double>* grid, vml::vmVector<vml::tag_vmLabel>* face,
      vml::vmVector<vml::tag_vmLabel>* faceCounts, vml::vmVector<vml::tag_vmLabel>* faceZoom, vml::vmMatrix& faceNum,
      vml::vmMatrix& facePos, vml::vmVector<vml::tag_vmLabel>* speech, vml::vmVector<vml::tag_vmLabel>* laughter,
      vml::vmVector<vml::tag_vmLabel>* faceSmile, vml::vmVector<vml::tag_vmLabel>* applause,
      vml::vmVector<vml::tag_vmLabel>* cheering, vml::vmVector<vml::tag_vmLabel>* music);
  int CreateDigestScoreVectorSequenceWithREL024(
      vml::vmMatrix& out, vml::vmVector<double>* grid, vml::vmVector<vml::tag_vmLabel>* face,
      vml::vmVector<vml::tag_vmLabel>* faceCounts, vml::vmVector<vml::tag_vmLabel>* faceZoom, vml::vmMatrix& faceNum,
      vml::vmMatrix& facePos, vml::vmVector<vml::tag_vmLabel>* speech, vml::vmVector<vml::tag_vmLabel>* laughter,
      vml::vmVector<vml::tag_vmLabel>* faceSmile, vml::vmVector<vml::tag_vmLabel>* applause,
      vml::vmVector<vml::tag_vmLabel>* cheering, vml::vmVector<vml::tag_vmLabel>* music);
  int CreateDigest(CVMDataTemplateDLL* source, vml::vmMatrix& out, double& rate);
  // One information line, tag "KCmcDigestScore"; further arguments are ignored.
  void _KCmcTrace(const char* format, ...);

  double GetWeightFace() const { return weightFace_; }
  void SetWeightFace(double v) { weightFace_ = v; }
  double GetWeightFaceCounts() const { return weightFaceCounts_; }
  void SetWeightFaceCounts(double v) { weightFaceCounts_ = v; }
  double GetWeightFaceZoom() const { return weightFaceZoom_; }
  void SetWeightFaceZoom(double v) { weightFaceZoom_ = v; }
  double GetWeightFaceNum() const { return weightFaceNum_; }
  void SetWeightFaceNum(double v) { weightFaceNum_ = v; }
  double GetWeightFacePos() const { return weightFacePos_; }
  void SetWeightFacePos(double v) { weightFacePos_ = v; }
  double GetWeightLaughter() const { return weightLaughter_; }
  void SetWeightLaughter(double v) { weightLaughter_ = v; }
  double GetWeightSpeech() const { return weightSpeech_; }
  void SetWeightSpeech(double v) { weightSpeech_ = v; }
  double GetWeightSmile() const { return weightSmile_; }
  void SetWeightSmile(double v) { weightSmile_ = v; }
  double GetWeightApplause() const { return weightApplause_; }
  void SetWeightApplause(double v) { weightApplause_ = v; }
  double GetWeightCheering() const { return weightCheering_; }
  void SetWeightCheering(double v) { weightCheering_ = v; }
  double GetWeightMusic() const { return weightMusic_; }
  void SetWeightMusic(double v) { weightMusic_ = v; }

  uint32_t MetaDataCount() const { return metaData_.Size(); }
  const sMetaInfo* MetaData(uint32_t i) const { return metaData_[i]; }

  kdc::Logger* logger = nullptr;  // not owned

 private:
  int sequence(bool sawtooth, const char* message, vml::vmMatrix& out, vml::vmVector<double>* grid,
               vml::vmVector<vml::tag_vmLabel>* lists[9], vml::vmMatrix& faceNum, vml::vmMatrix& facePos);

  double weightFace_ = 0.15;
  double weightFaceCounts_ = 0.25;
  double weightFaceZoom_ = 1.5;
  double weightFaceNum_ = 1.0;
  double weightFacePos_ = 0.5;
  double weightLaughter_ = 1.5;
  double weightSpeech_ = 1.0;
  double weightSmile_ = 1.0;
  double weightApplause_ = 2.0;
  double weightCheering_ = 3.0;
  double weightMusic_ = 0.3;
  ksmvector<sMetaInfo*> metaData_;
};

}  // namespace kcgl
