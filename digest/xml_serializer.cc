/*
 * Builds two XML texts: a storyboard, with video resources, date captions and a timeline of cuts,
 * and a digest score, with each frame's scores grouped by file. SerializeXML checks its inputs and
 * stores them in members that the two serialize_ functions read. It builds both texts as strings,
 * and only then replaces the caller's kdcOutputXML buffers with NUL-terminated heap copies.
 * Numbers are formatted under a thread-local C numeric locale.
 */
#include "digest/xml_serializer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "platform/alloc.h"

namespace kdc {
namespace {

// Numbers are formatted in the C locale on this thread only, so "%f" always writes
// a "." and other threads keep their locale.
class ScopedCNumeric {
 public:
  ScopedCNumeric() {
    // Created once and kept for the process. If newlocale fails, the thread's locale is left as it
    // was and old_ stays zero, so the destructor does nothing.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (c != static_cast<locale_t>(0)) old_ = uselocale(c);
  }
  ~ScopedCNumeric() {
    if (old_ != static_cast<locale_t>(0)) uselocale(old_);
  }
  ScopedCNumeric(const ScopedCNumeric&) = delete;
  ScopedCNumeric& operator=(const ScopedCNumeric&) = delete;

 private:
  locale_t old_ = static_cast<locale_t>(0);
};

// Appends one printf-formatted line of any length.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The first pass goes into a 512-byte stack buffer, and vsnprintf reports the full length needed.
// For a 600-character line, n is 600, so the line is formatted again into a 601-byte string, using
// the copied argument list because the first pass consumed ap.
void Append(std::string* out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, copy);
    big.resize(static_cast<size_t>(n));
    out->append(big);
  }
  va_end(copy);
}

// The struct is zeroed first, so a failed conversion leaves every field 0.
bool LocalTime(uint32_t seconds, struct tm* out) {
  const time_t t = static_cast<time_t>(seconds);
  std::memset(out, 0, sizeof *out);
  return localtime_r(&t, out) != nullptr;
}

// Maps the cut frame's metaType to the cut's volume; only types 10 to 14 give a non-zero value.
float VolumeOf(uint32_t metaType) {
  switch (metaType) {
    case 10: return 0.5f;
    case 11: return 0.7f;
    case 12: return 0.8f;
    case 13: return 0.9f;
    case 14: return 0.1f;
    default: return 0.0f;
  }
}

const char* TypeName(uint32_t type) {
  if (type == KDC_CONTENT_TYPE_PHOTO) return "photo";
  if (type == KDC_CONTENT_TYPE_VIDEO) return "video";
  return "unknown";
}

const char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n";

}  // namespace

// Frees the buffers last handed to the caller's output, so they stay valid only until this
// serializer is destroyed or SerializeXML replaces them.
XMLSerializer::~XMLSerializer() {
  if (m_pOutputXML != nullptr) {
    platform::Free(m_pOutputXML->pStoryboardXML);
    platform::Free(m_pOutputXML->pDigestScoreXML);
    m_pOutputXML->pStoryboardXML = nullptr;
    m_pOutputXML->pDigestScoreXML = nullptr;
  }
}

std::string& XMLSerializer::str_replace(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match at the same position forever, so the text is returned unchanged.
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Scanning resumes after the inserted text, so "&" becomes "&amp;" once and is not expanded
    // again.
    at += to.size();
  }
  return text;
}

int XMLSerializer::replace_XML_entity_reference(std::string& text) {
  // The ampersand goes first; done after the others, it would turn the "&lt;" just written into
  // "&amp;lt;".
  str_replace(text, "&", "&amp;");
  str_replace(text, "<", "&lt;");
  str_replace(text, ">", "&gt;");
  str_replace(text, "\"", "&quot;");
  str_replace(text, "'", "&apos;");
  return 0;
}

int XMLSerializer::SerializeXML(std::vector<FrameInfo*>* frames, std::vector<VideoInfo*>* videos,
                                std::vector<tag_kdcCutInterval>* cuts, kdcOutputXML* output, tag_kdcParams* params) {
  if (frames == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pFrameInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (videos == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pVideoInfoPtrArray == NULL )\n");
    return KDC_NULL;
  }
  if (cuts == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestArray == NULL )\n");
    return KDC_NULL;
  }
  if (output == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pOutputXML == NULL )\n");
    return KDC_NULL;
  }
  if (params == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pParams == NULL )\n");
    return KDC_NULL;
  }
  if (frames->empty()) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( pFrameInfoPtrArray->size() > 0 )\n");
    return KDC_INVALID;
  }
  if (videos->empty()) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( pVideoInfoPtrArray->size() > 0 )\n");
    return KDC_INVALID;
  }
  if (cuts->empty()) {
    KDC_ERROR(logger, "%s(%d),Invalid params !( pDigestArray->size() > 0 )\n");
    return KDC_INVALID;
  }
  // The serialize_ functions read their inputs only from these members.
  m_pFrames = frames;
  m_pVideos = videos;
  m_pCuts = cuts;
  m_pOutputXML = output;
  m_pParams = params;

  std::string storyboard, scores;
  int rc;
  // String growth can throw; any exception while building the texts is reported as KDC_NO_MEMORY.
  try {
    rc = serialize_storyboardXML(&storyboard);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),Failed to serialize digest storyboard XML\n\n");
      return rc;
    }
    rc = serialize_digestscoreXML(&scores);
    if (rc != KDC_OK) {
      KDC_ERROR(logger, "%s(%d),Failed to serialize DigestScore XML\n\n");
      return rc;
    }
  } catch (...) {
    return KDC_NO_MEMORY;
  }
  // The previous buffers are released only after both texts are built, so a failed build keeps the
  // caller's earlier output.
  platform::Free(output->pStoryboardXML);
  platform::Free(output->pDigestScoreXML);
  output->pStoryboardXML = nullptr;
  output->pDigestScoreXML = nullptr;
  output->storyboardBytes = 0;
  output->digestScoreBytes = 0;
  // The byte counts, terminator included, are stored as int, so a text of 0x7FFFFFFF bytes or more
  // is refused and the output is left empty.
  if (storyboard.size() >= 0x7FFFFFFFu || scores.size() >= 0x7FFFFFFFu) return KDC_NO_MEMORY;
  // Calloc of size + 1 zero-fills the buffer, so the terminator after the copied text is already
  // in place.
  char* a = static_cast<char*>(platform::Calloc(storyboard.size() + 1, 1));
  if (a == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pOutputXML->pStoryboardXML )\n");
    return KDC_NO_MEMORY;
  }
  char* b = static_cast<char*>(platform::Calloc(scores.size() + 1, 1));
  if (b == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pOutputXML->pDigestScoreXML )\n");
    platform::Free(a);
    return KDC_NO_MEMORY;
  }
  std::memcpy(a, storyboard.data(), storyboard.size());
  std::memcpy(b, scores.data(), scores.size());
  output->pStoryboardXML = a;
  output->pDigestScoreXML = b;
  output->storyboardBytes = static_cast<int>(storyboard.size() + 1);
  output->digestScoreBytes = static_cast<int>(scores.size() + 1);
  return KDC_OK;
}

int XMLSerializer::serialize_storyboardXML(std::string* out) {
  if (out == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pStoryboardStr == NULL )\n");
    return KDC_NULL;
  }
  out->clear();
  ScopedCNumeric numeric;
  if (m_pVideos == nullptr || m_pCuts == nullptr) return KDC_NULL;
  const std::vector<VideoInfo*>& videos = *m_pVideos;
  const std::vector<tag_kdcCutInterval>& cuts = *m_pCuts;
  out->append(kDeclaration);
  Append(out, "<storyboard format_version=\"%d.%d.%d\" engine_version=\"%d.%d.%d\" >\n", 2, 0, 0, 1, 0, 0);
  out->append("\t<resources>\n");
  for (const VideoInfo* v : videos) {
    // A video without a content ID gets an empty src. The ID is escaped because it sits inside a
    // quoted attribute.
    std::string src = v->m_pszContentID != nullptr ? v->m_pszContentID : "";
    replace_XML_entity_reference(src);
    const float ms = v->duration * 1000.0f;
    // Seconds become truncated milliseconds: 12.3456 gives 12345. Zero or a negative value gives
    // 0, and a value beyond the uint32 range is clamped to 0xFFFFFFFF.
    const uint32_t duration = ms > 0.0f ? (ms < 4294967295.0f ? static_cast<uint32_t>(ms) : 0xFFFFFFFFu) : 0u;
    Append(out, "\t\t<video id = \"%d\" src = \"%s\" duration = \"%d\"/>\n", static_cast<int>(v->index), src.c_str(),
           static_cast<int>(duration));
  }

  std::vector<kdcStoryboardCaptionInfo> captions;
  struct tm previous;
  // The first cut is compared with the local date of second 0, so it opens a caption unless its
  // day of month equals that date's.
  LocalTime(0, &previous);
  for (size_t i = 0; i < cuts.size(); ++i) {
    uint32_t date = 0;
    for (const VideoInfo* v : videos)
      if (v->index == cuts[i].videoIndex) {
        date = v->dateTaken;
        break;
      }
    // The cut start is in milliseconds and is truncated to whole seconds: dateTaken 1000 with
    // start 2500 gives 1002. A cut whose video is not found uses date 0.
    const uint32_t t = date + cuts[i].start / 1000;
    struct tm now;
    LocalTime(t, &now);
    // Only the day of month is compared with the previous cut's. So a cut at 23:50 on the 3rd
    // followed by one at 00:10 on the 4th opens a new caption.
    if (now.tm_mday != previous.tm_mday) {
      kdcStoryboardCaptionInfo c;
      // Captions are numbered in order of creation (string_0, string_sub_0, string_1, ...). The
      // value is year.month.day without zero padding, and the sub value is hour:minutes.
      const int number = static_cast<int>(captions.size());
      c.cutIndex = static_cast<uint32_t>(i);
      c.id = "string_" + std::to_string(number);
      c.subId = "string_sub_" + std::to_string(number);
      c.value = std::to_string(now.tm_year + 1900) + "." + std::to_string(now.tm_mon + 1) + "." +
                std::to_string(now.tm_mday);
      char hm[32];
      std::snprintf(hm, sizeof hm, "%d:%02d", now.tm_hour, now.tm_min);
      c.subValue = hm;
      c.time = now;
      Append(out, "\t\t<string id = \"%s\" value = \"%s\" />\n", c.id.c_str(), c.value.c_str());
      Append(out, "\t\t<string id = \"%s\" value = \"%s\" />\n", c.subId.c_str(), c.subValue.c_str());
      captions.push_back(c);
    }
    previous = now;
  }
  // The title runs from the first caption's full date to the last caption's month and day. It is
  // written only when a caption exists, and only a caption on cut 0 refers to it.
  if (!captions.empty()) {
    const struct tm& first = captions.front().time;
    const struct tm& last = captions.back().time;
    Append(out, "\t\t<string id = \"title_0\" value = \"%d.%d.%d - %d.%d\" />\n", first.tm_year + 1900,
           first.tm_mon + 1, first.tm_mday, last.tm_mon + 1, last.tm_mday);
  }
  Append(out, "\t\t<music id=\"m1\" src=\"%s\"/>\n", kBackgroundMusicFile);
  out->append("\t</resources>\n");
  out->append("\t<transition_types>\n");
  out->append("\t\t<transition_type id=\"0\" type=\"cut\"/>\n");
  out->append("\t\t<transition_type id=\"1\" type=\"cross fade\"/>\n");
  out->append("\t\t<transition_type id=\"2\" type=\"fade inout\" color=\"#FFFFFF\"/>\n");
  out->append("\t</transition_types>\n");

  uint32_t total = 0;
  for (const tag_kdcCutInterval& c : cuts) total += c.duration;
  Append(out, "\t<timeline duration = \"%d\" >\n", static_cast<int>(total));
  Append(out, "\t\t<bgm ref_id=\"m1\" start=\"0\" sel_start=\"0\" sel_end=\"%d\"/>\n", static_cast<int>(total));
  // p is where the next cut starts on the timeline; durations 3000 and 4000 place the cuts at 0
  // and 3000.
  uint32_t p = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    bool nextHasCaption = false;
    for (const kdcStoryboardCaptionInfo& c : captions) {
      if (c.cutIndex == i + 1) nextHasCaption = true;
      if (c.cutIndex == i) {
        // A caption on cut 0 shows the overall title at level 0, and later captions show their
        // date and time strings at level 1. Each title lasts 5000 ms from the cut's start.
        if (i == 0)
          Append(out, "\t\t<title ref_id = \"title_0\" level = \"%d\" start = \"%d\" duration = \"%d\" />\n", 0,
                 static_cast<int>(p), 5000);
        else
          Append(out,
                 "\t\t<title ref_id = \"%s\" ref_id_sub = \"%s\"  level = \"%d\" start = \"%d\" duration = \"%d\" />\n",
                 c.id.c_str(), c.subId.c_str(), 1, static_cast<int>(p), 5000);
        break;
      }
    }
    // Transition 2 (fade inout) is used when the next cut is flagged as opening a caption;
    // otherwise transition 1 (cross fade) is used.
    const int transition = nextHasCaption ? 2 : 1;
    const float volume = VolumeOf(cuts[i].frame != nullptr ? cuts[i].frame->metaType : 0);
    // sel_start and sel_end select the cut's range in its source video, while start places it on
    // the timeline.
    Append(out,
           "\t\t\t<cut ref_id = \"%d\" start = \"%d\" sel_start = \"%d\" sel_end = \"%d\"  volume = \"%f\"  "
           "transition_type_id = \"%d\" />\n",
           static_cast<int>(cuts[i].videoIndex), static_cast<int>(p), static_cast<int>(cuts[i].start),
           static_cast<int>(cuts[i].start + cuts[i].duration), static_cast<double>(volume), transition);
    p += cuts[i].duration;
  }
  out->append("\t</timeline>\n");
  out->append("</storyboard>\n");
  return KDC_OK;
}

int XMLSerializer::serialize_digestscoreXML(std::string* out) {
  if (out == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pDigestStr == NULL )\n");
    return KDC_NULL;
  }
  out->clear();
  ScopedCNumeric numeric;
  if (m_pFrames == nullptr) return KDC_NULL;
  out->append(kDeclaration);
  Append(out, "<digestscore format_version=\"%d.%d.%d\" engine_version=\"%d.%d.%d\" >\n", 1, 0, 0, 1, 0, 0);
  std::string previous;
  // Frames are grouped into file elements by runs of equal contentID, with null counted as empty,
  // so frames of one content share an element only when they are adjacent.
  for (const FrameInfo* f : *m_pFrames) {
    const char* id = f->contentID != nullptr ? f->contentID : "";
    if (previous != id) {
      // An empty previous ID means no file element is open yet, so nothing is closed before the
      // first one.
      if (!previous.empty()) out->append("\t</file>\n");
      Append(out, "\t<file content_id=\"%d\" content_type=\"%s\" time_stamp = \"%d\"", static_cast<int>(f->videoID),
             TypeName(f->contentType), static_cast<int>(f->dateTaken));
      if (mode == KDC_XML_SERIALIZE_MODE_GROUP_IDS)
        Append(out, " subevent_id=\"%d\" similar_id=\"%d\" continuous_id=\"%d\"", static_cast<int>(f->subEventID),
               static_cast<int>(f->similarGroupID), static_cast<int>(f->contShotsID));
      out->append(">\n");
    }
    Append(out,
           "\t\t<frame time_stamp = \"%d\" score = \"%f\" landscape = \"%f\" audio = \"%f\" face = \"%f\" image = "
           "\"%f\" />\n",
           static_cast<int>(f->dateTaken), static_cast<double>(f->score), static_cast<double>(f->landscapeScore),
           static_cast<double>(f->audioScore), static_cast<double>(f->faceScore), static_cast<double>(f->imageScore));
    previous = id;
  }
  out->append("\t</file>\n");
  out->append("</digestscore>\n");
  return KDC_OK;
}

}  // namespace kdc
