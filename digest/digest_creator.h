// kdc::DigestCreator: the state behind one kdc* handle - the videos added since the
// last Initialize, the two metadata loaders, the score engine, the organiser, the
// digests and cuts of the last digest, the XML texts, the parameter record and the
// logger.
//
// CreateDigest runs: drop videos shorter than the shortest cut; load every video into
// one-second frames; score them; group them into events (the organiser); share the
// requested length among the events by their scores and sizes; choose each event's
// seconds, taking turns at favouring sound, landscape and faces; drop the most alike
// cuts until each event fits its share; join touching cuts; write both texts.
//
// Positions of a digest's frames in the frame list are found from each frame's video
// and second, so cuts stay right when the events come in another order than the
// videos (videos added out of date order with recording-date ordering off).
#pragma once

#include <cstdint>
#include <vector>

#include "digest/content_organizer.h"
#include "digest/digest_score.h"
#include "digest/kcmc_loaders.h"
#include "digest/kdc_api.h"
#include "digest/kdc_base.h"
#include "digest/kvmf_parser_dll.h"
#include "digest/video_info.h"
#include "digest/xml_serializer.h"

// One frame of the event being cut.
struct tag_kdcDigestScoreExtraction {
  float total;
  float face;
  float audio;
  float image;
  float landscape;
  uint32_t index;  // position in the event
  uint8_t chosen;
};


enum kdcDigestScoreKind : uint32_t {
  KDC_DIGEST_SCORE_TOTAL = 0,
  KDC_DIGEST_SCORE_FACE = 1,
  KDC_DIGEST_SCORE_IMAGE = 2,
  KDC_DIGEST_SCORE_AUDIO = 3,
  KDC_DIGEST_SCORE_LANDSCAPE = 4,
  KDC_DIGEST_SCORE_BLACK_FRAME = 5,
};

namespace kdc {

// Cut-choice orders: the larger score first; compare_time by position.
bool compare_small_total(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b);
bool compare_small_face(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b);
bool compare_small_audio(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b);
bool compare_small_image(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b);
bool compare_small_land(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b);
bool compare_time(const tag_kdcDigestScoreExtraction& a, const tag_kdcDigestScoreExtraction& b);
bool checkFrame(const tag_kdcDigestScoreExtraction& e);

class DigestCreator {
 public:
  DigestCreator();
  virtual ~DigestCreator();
  DigestCreator(const DigestCreator&) = delete;
  DigestCreator& operator=(const DigestCreator&) = delete;

  int Initialize();
  int Finalize();
  int SetErrorLogFunction(LogFunction fn);
  int SetDebugLogFunction(LogFunction fn);
  int SetLogUserData(void* user);
  int SetConfig(kdcConfigKey key, int value);
  int GetConfig(kdcConfigKey key, int* value);
  int AddVideoMeta(const char* metaPath, const char* videoPath, uint32_t dateTakenSec);
  int AddVideoMetaFromMemory(const uint8_t* buffer, uint32_t size, const char* videoPath, uint32_t dateTakenSec);
  int CreateDigest(kdcOutputXML* out);

  // Intake checks.
  int check_kvmf_box_type(kvmf::ParserDLL* parser, uint32_t clsID, uint32_t boxType);
  int check_kvmf_for_digest(kvmf::ParserDLL* parser);

  // Pipeline steps.
  int remove_short_videos(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos, tag_kdcParams* params);
  int load_meta_data(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos, tag_kdcParams* params);
  int calc_digest_score(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos, tag_kdcParams* params);
  int update_digestscore_with_using_all_videos(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos,
                                               tag_kdcParams* params);
  int assign_subevent_id(std::vector<Digest*>* digests, std::vector<VideoInfo*>* videos, tag_kdcParams* params);

  // Cut choice and timing.
  uint32_t calc_cut_min_duration();
  uint32_t get_cut_min_duration_by_meta(uint32_t frameIndex, uint32_t kind);
  int allocate_digest_time(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params);
  int select_digest_cut(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params,
                        std::vector<tag_kdcCutInterval>* cuts);
  int calc_digest_interval_time(std::vector<tag_kdcCutInterval>* intervals, Digest* digest,
                                const std::vector<double>& scores, uint32_t targetMs, uint32_t frameOffset);
  int sort_by_portfolio_method(uint32_t pass, uint32_t kinds, std::vector<tag_kdcDigestScoreExtraction>* e);
  int remove_similar_cuts(std::vector<tag_kdcCutInterval>* intervals, Digest* digest,
                          const std::vector<double>& scores, uint32_t allottedMs, uint32_t frameOffset);
  uint32_t calc_distance_cut_timeline(Digest* digest, const tag_kdcCutInterval& a, const tag_kdcCutInterval& b,
                                      uint32_t frameOffset, uint32_t calcFrames);
  float calc_cut_score(Digest* digest, const tag_kdcCutInterval& cut, uint32_t frameOffset);
  int merge_digest_cut(std::vector<FrameInfo*>* frames, std::vector<Digest*>* digests, tag_kdcParams* params,
                       std::vector<tag_kdcCutInterval>* cuts);
  int convert_digest_interval_start_time(std::vector<tag_kdcCutInterval>* cuts, const std::vector<double>* scores);
  uint32_t calc_distance_cut(Digest* digest, const tag_kdcCutInterval& a, const tag_kdcCutInterval& b,
                             uint32_t frameOffset);
  int calc_digest_interval_threshold(std::vector<tag_kdcCutInterval>* intervals, const std::vector<double>& scores,
                                     double threshold);

  // Where each video's frames start in m_FrameInfoPtrArray, from the videos' frame
  // counts in list order (the order the loaders append them).
  void index_video_frames();

  // Debug outputs.
  int serialize_csv_digestscore(uint32_t kind);
  int serialize_filmroll_digestscore(uint32_t kind);
  int write_nearest_encoded_image(double seconds, const char* metaPath, const char* outputImagePath);

  ContentOrganizer* m_pContentOrganizer = nullptr;
  XMLSerializer* m_pXMLSerializer = nullptr;
  std::vector<Digest*> digests;
  kdcOutputXML outputXML{};
  tag_kdcParams params;
  Logger* logger = nullptr;
  std::vector<tag_kdcCutInterval> cutIntervals;
  std::vector<FrameInfo*> m_FrameInfoPtrArray;
  std::vector<VideoInfo*> m_lstVideoInfo;
  std::vector<double> allDigestScores;
  double maxDigestScore = 0.0;
  double minDigestScore = 0.0;
  kcgl::KCmcKvmfVideoLoader* m_metaLoaderImage = nullptr;
  kcgl::KCmcKvmfAudioLoader* m_metaLoaderAudio = nullptr;
  kcgl::CKCmcDigestScore scoreEngine;

 private:
  void destroy();
  void reset_data();
  void release_frames();
  void propagate_logger();
  int add_video(VideoInfo* info, kvmf::ParserDLL* parser, uint32_t dateTakenSec);
  // Position in m_FrameInfoPtrArray of a frame of a digest (from its video and
  // second), or of second `second` of video `video`; false when there is none.
  bool frame_position(const FrameInfo* frame, size_t* pos) const;
  bool video_frame_position(uint32_t video, int64_t second, size_t* pos) const;
  VideoInfo* video_by_index(uint32_t index) const;

  std::vector<size_t> videoFirstFrame_;  // per video (by index): its first frame in m_FrameInfoPtrArray
};

}  // namespace kdc
