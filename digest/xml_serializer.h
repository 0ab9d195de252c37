// kdc::XMLSerializer: writes the two texts of a video digest.
//  - The storyboard: the source clips, the date captions and the title, the
//    background music, the transition kinds, and the timeline of cuts (clip, start
//    and end within it in ms, volume by the sound at the cut, transition).
//  - The digest score: one <file> element per run of frames of one content, one
//    <frame> line per second with its scores.
// Numbers use "." as the decimal point whatever the locale; dates are local time
// (localtime_r, so creators on several threads do not share a buffer). Lines have
// no length limit. A clip's path is escaped for an XML attribute.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "digest/frame_info.h"
#include "digest/kdc_api.h"
#include "digest/video_info.h"

struct tag_kdcCutInterval {
  uint32_t cutNumber;
  uint32_t videoIndex;
  uint32_t start;     // seconds, ms after the conversion step
  uint32_t duration;  // seconds, ms after the conversion step
  kdc::FrameInfo* frame;
};

enum _kdcXMLSerializeMode : uint32_t { KDC_XML_SERIALIZE_MODE_NORMAL = 0, KDC_XML_SERIALIZE_MODE_GROUP_IDS = 1 };

namespace kdc {

struct kdcStoryboardCaptionInfo {
  uint32_t cutIndex;
  std::string id;
  std::string subId;
  std::string value;
  std::string subValue;
  struct tm time;
};

// The background music the storyboard names; the app ships the file.
constexpr const char* kBackgroundMusicFile = "bgm.mp3";

class XMLSerializer {
 public:
  XMLSerializer() = default;
  explicit XMLSerializer(_kdcXMLSerializeMode m) : mode(m) {}
  virtual ~XMLSerializer();
  XMLSerializer(const XMLSerializer&) = delete;
  XMLSerializer& operator=(const XMLSerializer&) = delete;

  int SerializeXML(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos,
                   std::vector<tag_kdcCutInterval>* cuts, kdcOutputXML* output, tag_kdcParams* params);
  int serialize_storyboardXML(std::string* out);
  int serialize_digestscoreXML(std::string* out);
  static std::string& str_replace(std::string& text, const std::string& from, const std::string& to);
  static int replace_XML_entity_reference(std::string& text);

  std::vector<FrameInfo*>* m_pFrames = nullptr;
  std::vector<VideoInfo*>* m_pVideos = nullptr;
  std::vector<tag_kdcCutInterval>* m_pCuts = nullptr;
  kdcOutputXML* m_pOutputXML = nullptr;
  tag_kdcParams* m_pParams = nullptr;
  _kdcXMLSerializeMode mode = KDC_XML_SERIALIZE_MODE_NORMAL;
  Logger* logger = nullptr;
};

}  // namespace kdc
