// The digest creator's metadata loaders. Both read each video's kvmf analysis through
// a kvmf::ParserDLL of their own, kept open until Release:
//  - KCmcKvmfVideoLoader cuts every video into one-second frames and fills each from
//    the vectors at that second (faces, colour label, palette, texture, edges,
//    quality and landscape values); for the score engine it reads the face and
//    scene-change intervals.
//  - KCmcKvmfAudioLoader reads the five sound-event interval boxes onto the timeline
//    that joins all videos end to end (each video as many seconds as it has frames),
//    flags every frame with the events covering its whole second, and hands the
//    engine each video's intervals.
//
// kvmf time: t seconds is position t x rate / scale of a box's timeline (clamped to
// u32); position p is p x scale / rate seconds, the product taken in 64 bits. A box
// whose timeline header cannot be read, or whose rate or scale is 0, fails its read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "digest/digest_score.h"
#include "digest/frame_info.h"
#include "digest/kvmf_parser_dll.h"
#include "digest/video_info.h"

namespace kcgl {

// Box CLSIDs the loaders read.
enum : uint32_t {
  KVMF_CLSID_SCENE_CHANGE = 1,
  KVMF_CLSID_FACE_INTERVAL = 5,
  KVMF_CLSID_FACE_COUNTS = 6,
  KVMF_CLSID_FACE_ZOOM = 8,
  KVMF_CLSID_FACE_SMILE = 9,
  KVMF_CLSID_SPEECH = 10,
  KVMF_CLSID_LAUGHTER = 11,
  KVMF_CLSID_APPLAUSE = 12,
  KVMF_CLSID_CHEERING = 13,
  KVMF_CLSID_MUSIC = 14,
  KVMF_CLSID_FACE_VECTOR = 0x800005,
  KVMF_CLSID_FACE_EXTRA = 0x800007,
  KVMF_CLSID_MAIN_COLOR = 0x80000B,
  KVMF_CLSID_COLOR_HISTOGRAM = 0x80000E,
  KVMF_CLSID_TEXTURE = 0x80000F,
  KVMF_CLSID_EDGE = 0x800010,
  KVMF_CLSID_COLOR_LABEL = 0x800011,
  KVMF_CLSID_COLOR_VARIATION = 0x800012,
  KVMF_CLSID_MOTION_BLUR = 0x800013,
  KVMF_CLSID_LANDSCAPE = 0x801001,
  KVMF_CLSID_ENCODED_IMAGE = 0x400004,
};

// Rate, scale and element size of one box's timeline.
struct BoxTimeline {
  uint32_t rate = 0;
  uint32_t scale = 0;
  uint32_t elementSize = 0;
};
// 0, the reader's code, or 11 for a rate or scale of 0.
uint32_t ReadBoxTimeline(kvmf::ParserDLL* parser, uint32_t clsid, BoxTimeline* out);
uint32_t SecondsToPosition(double seconds, const BoxTimeline& t);
double PositionToSeconds(uint64_t position, const BoxTimeline& t);

// Face order: larger faces nearer the frame centre first; a face whose score is not a
// number sorts last.
double face_score_kvmf(const kFaceRect& r);
bool face_comp_score_kvmf(const kFaceRect& a, const kFaceRect& b);
int face_comp_score_qsort_kvmf(const void* a, const void* b);
int comp_func_double_ascending_video(const void* a, const void* b);
bool isEqual(double a, double b, double eps);
double pow(double x, int n);

class KCmcLoaderBase {
 public:
  KCmcLoaderBase() = default;
  virtual ~KCmcLoaderBase() = default;
  KCmcLoaderBase(const KCmcLoaderBase&) = delete;
  KCmcLoaderBase& operator=(const KCmcLoaderBase&) = delete;

  virtual int Load(std::vector<kdc::VideoInfo*>&, std::vector<kdc::FrameInfo*>&, tag_kdcParams&) { return 0; }
  virtual int Release() { return 0; }
  virtual int SetDigestWeight(CKCmcDigestScore&, int, double&, double&) { return 0; }
  virtual int SetMetaWeight(const char*, double) { return 0; }
  virtual int GetVideoNum() { return 0; }
  virtual double GetDuration(int) { return 0.0; }
  virtual double GetImageAspect() { return m_dImageAspect; }
  virtual void SetImageAspect(double aspect) { m_dImageAspect = aspect; }

  uint32_t timeOffset = 0;     // seconds: start of the next video on the joined timeline
  uint32_t totalDuration = 0;  // seconds
  double m_dImageAspect = 1.0;
  kdc::Logger* m_pLogger = nullptr;  // not owned
};

// What the video and audio loaders share: one open kvmf parser and one duration per
// loaded video.
class KCmcKvmfLoader : public KCmcLoaderBase {
 public:
  int Load(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
           tag_kdcParams& params) override {
    return loadData(videos, frames, params);
  }
  int GetVideoNum() override { return static_cast<int>(m_lstParserDLL.size()); }
  virtual int loadData(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
                       tag_kdcParams& params) = 0;
  int AddKVMFParser(kvmf::ParserDLL* parser);

  std::vector<kvmf::ParserDLL*> m_lstParserDLL;  // owned
  std::vector<double> m_lstDuration;

 protected:
  // Closes and deletes every parser.
  void close_parsers();
  // The duration of video `index` for first <= index < count; -1.0 otherwise.
  double duration_at(int index, int first) const;
  // Stores `weight` in the weight named `key`; a null or unknown key changes nothing.
  static void set_weight(const char* key, double weight,
                         std::initializer_list<std::pair<const char*, double*>> weights);
  // The parser of video `video` (null when there is none) and its duration; `rate` is
  // one grid step a second for a video of two seconds or more, else 0.
  kvmf::ParserDLL* weight_source(int video, double* duration, double& rate) const;
};

class KCmcKvmfVideoLoader : public KCmcKvmfLoader {
 public:
  KCmcKvmfVideoLoader();
  ~KCmcKvmfVideoLoader() override;

  int Release() override;
  int SetDigestWeight(CKCmcDigestScore& score, int video, double& rate, double& offset) override;
  int SetMetaWeight(const char* key, double weight) override;
  // The duration of video `index` for 1 <= index < count; -1.0 otherwise (index 0 too).
  double GetDuration(int index) override;

  int loadData(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
               tag_kdcParams& params) override;
  int loadKFaceData(kvmf::ParserDLL* parser, const char* strTitleName, int nWidth, int nHeight, unsigned videoIndex,
                    unsigned long firstFrame, std::vector<kdc::VideoInfo*>& videos,
                    std::vector<kdc::FrameInfo*>& frames, tag_kdcParams& params);
  int loadDigestMeta(kvmf::ParserDLL* parser, int second, kdc::FrameInfo** frame, std::vector<kdc::VideoInfo*>& videos,
                     tag_kdcParams& params);

  std::vector<double> m_lstDoubles;
  double m_dMetaWeightFace = 0.4;
  double m_dMetaWeightFaceCounts = 0.25;
  double m_dMetaWeightFaceZoom = 1.5;
  double m_dMetaWeightFaceSmile = 1.0;
  double m_dMetaWeightSceneChange = 3.5;

 private:
  void initialise();
  int read_faces(kvmf::ParserDLL* parser, int second, uint32_t w, uint32_t h, kdc::FrameInfo* frame,
                 kFaceRect* reference);
};

class KCmcKvmfAudioLoader : public KCmcKvmfLoader {
 public:
  KCmcKvmfAudioLoader();
  ~KCmcKvmfAudioLoader() override;

  int Release() override;
  int SetDigestWeight(CKCmcDigestScore& score, int video, double& rate, double& offset) override;
  int SetMetaWeight(const char* key, double weight) override;
  // The duration of video `index` for 0 <= index < count; -1.0 otherwise.
  double GetDuration(int index) override;

  int loadData(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
               tag_kdcParams& params) override;
  int loadKvmfData(kvmf::ParserDLL* parser);
  int calcAudioDigestScore(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
                           tag_kdcParams& params);
  int calcMovingAverageAudioDigestScore(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames);

  // m_nLoadedSeconds is the base's timeOffset.
  std::vector<vml::tag_vmLabel> m_lstSpeechLabel;
  std::vector<vml::tag_vmLabel> m_lstLaughterLabel;
  std::vector<vml::tag_vmLabel> m_lstApplauseLabel;
  std::vector<vml::tag_vmLabel> m_lstCheeringLabel;
  std::vector<vml::tag_vmLabel> m_lstMusicLabel;
  double m_dMetaWeightLaughter = 2.25;
  double m_dMetaWeightSpeech = 1.0;
  double m_dMetaWeightApplause = 2.7;
  double m_dMetaWeightCheering = 3.6004;
  double m_dMetaWeightMusic = 1.20003;

 private:
  void initialise();
};

}  // namespace kcgl
