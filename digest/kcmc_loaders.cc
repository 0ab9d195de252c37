/*
 * Reads analysis metadata per video through kvmf::ParserDLL readers and turns it into per-second
 * frame scores and weighted label tracks. For each video, the video loader's loadData opens one
 * parser and creates one FrameInfo for each whole second of duration, then fills each frame with
 * faces from read_faces and image values from loadDigestMeta. The audio loader instead gathers
 * interval labels from five sound boxes onto a timeline joined across videos, then scores each
 * frame passed in by which labels cover its second. Both loaders keep the opened parsers and
 * durations in the shared KCmcKvmfLoader lists. SetDigestWeight reads them back by video index to
 * hand label vectors to a CKCmcDigestScore, so loadData has to run first. Conversions between
 * positions and seconds go through BoxTimeline, whose rate and scale ReadBoxTimeline keeps
 * non-zero.
 */
#include "digest/kcmc_loaders.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "digest/vml_stopwatch.h"
#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

namespace kcgl {
namespace {

constexpr const char* kVideoTag = "KCmcKvmfVideoLoader";
// Returned by OpenVideo when the parser lacks the open function the input needs.
constexpr uint32_t kSlotEmpty = 7;
// Reader status for "nothing at this position"; the helpers below treat it as an empty success.
constexpr uint32_t kNotFound = 16;
// Reader status that is accepted as the answer of a count query made without buffers.
constexpr uint32_t kTooSmall = 12;
// Each element's size includes this header, and the data part is what remains.
constexpr uint32_t kElementHeaderBytes = 12;
constexpr uint32_t kMaxFacesPerFrame = 10;
// No frame value reads past this many bytes of a vector element (the edge values,
// 81 floats, are the longest), so a read keeps no more of an element than this.
constexpr uint32_t kVectorBytesUsed = 512;

// Process-wide timing of the face steps; the figures feed nothing.
vml::vmStopWatch g_faceReadWatch;
vml::vmStopWatch g_faceSortWatch;

// The parser's error log is silenced while the loaders read.
void PutErrorLog(void*, const char*, ...) {}

template <class T>
T* NewArrayOrNull(uint64_t count) {
  // Refuses 0 and any count whose total bytes would exceed 0x7FFFFFFF; for an 8-byte T the largest
  // count accepted is 268435455.
  if (count == 0 || count > 0x7FFFFFFFull / sizeof(T)) return nullptr;
  return platform::NewArray<T>(static_cast<size_t>(count));
}

// Opens a video's analysis: the path first, else a non-empty buffer; with neither the
// parser stays closed and its first query fails.
uint32_t OpenVideo(kvmf::ParserDLL* parser, const kdc::VideoInfo& v, bool* fromFile) {
  *fromFile = v.m_pszMetaPath != nullptr;
  // A path takes precedence even when a buffer is also set.
  if (v.m_pszMetaPath != nullptr) return parser->openFromFile != nullptr ? parser->openFromFile(parser->handle, v.m_pszMetaPath, 0) : kSlotEmpty;
  if (v.metaBuffer != nullptr && v.metaBufferSize != 0)
    return parser->openFromMemory != nullptr ? parser->openFromMemory(parser->handle, v.metaBuffer, v.metaBufferSize)
                                             : kSlotEmpty;
  // Returns 0 with nothing opened, so the caller continues and the first query reports the
  // failure.
  return 0;
}

// Every element at one position: the reader is asked how many there are, then all of
// them are read. data receives count x dataSize bytes. 0 (elements read), 16 (none,
// count 0) or a failure code.
uint32_t ReadVectorsAt(kvmf::ParserDLL* parser, uint32_t clsid, uint32_t position, uint32_t dataSize,
                       std::vector<uint8_t>* data, uint32_t* count) {
  *count = 0;
  uint32_t n = 0;
  // The first call passes no buffers and only asks for the count n.
  uint32_t rc = parser->GetVectorBetween(clsid, position, position, nullptr, &n, nullptr, 0);
  if (rc == kNotFound) return kNotFound;
  // A success with n 0 is mapped to 16, so callers see a single code for "empty".
  if (rc == 0 && n == 0) return kNotFound;
  // Any status other than 0 or 12 is passed up unchanged.
  if (rc != kTooSmall && rc != 0) return rc;
  const uint64_t bytes = static_cast<uint64_t>(n) * dataSize;
  tag_kvmfTimelineElementHeader* headers = NewArrayOrNull<tag_kvmfTimelineElementHeader>(n);
  // Returns 4 when the headers cannot be allocated or the data would exceed 0x7FFFFFFF bytes; e.g.
  // 300000 elements of 8000 bytes is 2.4e9 bytes and is refused.
  if (headers == nullptr || bytes > 0x7FFFFFFFull) {
    delete[] headers;
    return 4;
  }
  try {
    // assign can throw std::bad_alloc; it is caught here and reported as 4.
    data->assign(static_cast<size_t>(bytes), 0);
  } catch (...) {
    delete[] headers;
    return 4;
  }
  // got carries the capacity into the read; on success count reports n, the number allocated.
  uint32_t got = n;
  // With dataSize 0 the vector is empty and a null data pointer is passed.
  rc = parser->GetVectorBetween(clsid, position, position, headers, &got, data->empty() ? nullptr : data->data(),
                                dataSize);
  delete[] headers;
  if (rc == 0) *count = n;
  return rc;
}

// The first element at second k of a vector box, into `out` (at least `minBytes`
// long, zero-padded). 0 or 16 is a successful read (16: nothing there, all zeros).
// Whatever the answer (a box without a timeline header too), `out` is this read's own
// buffer, zeros unless an element was copied, and `dataBytes` stays 0 unless the box's
// element size was found: nothing an earlier read left in `out` is seen again.
uint32_t ReadFirstVector(kvmf::ParserDLL* parser, uint32_t clsid, int second, uint32_t minBytes,
                         std::vector<uint8_t>* out, uint32_t* dataBytes) {
  *dataBytes = 0;
  try {
    out->assign(minBytes, 0);
  } catch (...) {
    out->clear();
    return 4;
  }
  BoxTimeline t;
  uint32_t rc = ReadBoxTimeline(parser, clsid, &t);
  // Any failure reading the header returns here, with out already holding minBytes zeros.
  if (rc != 0) return rc;
  // An element is at least its 12-byte header; the reader lets a smaller size stand in
  // a box without elements.
  if (t.elementSize < kElementHeaderBytes) return 11;
  // Example: an elementSize of 336 leaves 324 data bytes.
  const uint32_t dataSize = t.elementSize - kElementHeaderBytes;
  std::vector<uint8_t> all;
  uint32_t count = 0;
  rc = ReadVectorsAt(parser, clsid, SecondsToPosition(second, t), dataSize, &all, &count);
  if (rc != 0 && rc != kNotFound) return rc;
  // The element's size still decides how many values it holds (dataBytes), also when
  // the position has no element; the buffer holds the part that is read, zero-padded.
  const uint32_t kept = std::max(std::min(dataSize, kVectorBytesUsed), minBytes);
  try {
    out->assign(kept, 0);
  } catch (...) {
    return 4;
  }
  // Only the first element's bytes are copied, and only up to kept.
  if (rc == 0 && count > 0 && dataSize > 0 && !all.empty())
    std::memcpy(out->data(), all.data(), std::min(dataSize, kept));
  *dataBytes = dataSize;
  return rc;
}

// memcpy allows unaligned offsets such as e + 3 in the histogram; the 4 bytes are taken in the
// host's byte order.
float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Intervals of one box between position 0 and the end of the video plus a second:
// the reader is asked how many lie in range, then exactly that many are read.
// 0 (read, possibly none), 12 on a failed read.
int ReadIntervalLabels(kvmf::ParserDLL* parser, uint32_t clsid, double duration, double shift,
                       std::vector<vml::tag_vmLabel>* labels, uint32_t* lastStatus) {
  BoxTimeline t;
  if (ReadBoxTimeline(parser, clsid, &t) != 0) return 12;
  // The range runs one second past the duration; e.g. duration 10 at rate 30 and scale 1 ends at
  // position 330.
  const uint32_t end = SecondsToPosition(duration + 1.0, t);
  uint32_t n = 0;
  uint32_t rc = parser->GetIntervalBetween(clsid, 0, end, nullptr, &n);
  *lastStatus = rc;
  // Having no intervals counts as success, with lastStatus 16 and nothing appended.
  if (rc == kNotFound || (rc == 0 && n == 0)) {
    *lastStatus = kNotFound;
    return 0;
  }
  if (rc != kTooSmall && rc != 0) return 12;
  tag_kvmfIntervalElement* elements = NewArrayOrNull<tag_kvmfIntervalElement>(n);
  if (elements == nullptr) return 12;
  uint32_t got = n;
  rc = parser->GetIntervalBetween(clsid, 0, end, elements, &got);
  *lastStatus = rc;
  // A 16 on the second read also returns 0, and the loop below appends nothing because it runs
  // only while rc is 0.
  if (rc != 0 && rc != kNotFound) {
    delete[] elements;
    return 12;
  }
  try {
    for (uint32_t i = 0; rc == 0 && i < n; ++i) {
      vml::tag_vmLabel label{};
      const uint64_t s = elements[i].nStartPosition;
      // s is 64-bit, so s plus the length cannot wrap at 32 bits before it is converted.
      label.start = PositionToSeconds(s, t) + shift;
      label.end = PositionToSeconds(s + elements[i].nLength, t) + shift;
      // Labels are appended to what the vector already holds; nothing is cleared here.
      labels->push_back(label);
    }
  } catch (...) {
    delete[] elements;
    return 12;
  }
  delete[] elements;
  return 0;
}

// The labels as an engine vector (its own storage, shared with the engine entry).
bool ToVector(const std::vector<vml::tag_vmLabel>& in, vml::vmVector<vml::tag_vmLabel>* out) {
  // An empty input leaves out unallocated and still counts as success.
  if (in.empty()) return true;
  if (!out->allocate_NM(static_cast<uint32_t>(in.size()))) return false;
  for (uint32_t i = 0; i < in.size(); ++i) (*out)[i] = in[i];
  return true;
}

}  // namespace

uint32_t ReadBoxTimeline(kvmf::ParserDLL* parser, uint32_t clsid, BoxTimeline* out) {
  tag_kvmfTimelineHeader h;
  // h is zeroed before the read, so any field the reader leaves unset reads as 0 rather than stack
  // garbage.
  std::memset(&h, 0, sizeof h);
  const uint32_t rc = parser->GetTimelineHeader(clsid, &h);
  if (rc != 0) return rc;
  // A rate or scale of 0 is a failed read of the box: every position and second
  // conversion divides by one of them.
  if (h.timeline.nTimelineValue1 == 0 || h.timeline.nTimelineValue2 == 0) return 11;
  out->rate = h.timeline.nTimelineValue1;
  out->scale = h.timeline.nTimelineValue2;
  // elementSize is stored unchecked; ReadFirstVector refuses sizes below the element header.
  out->elementSize = h.base.nElementSize;
  return 0;
}

uint32_t SecondsToPosition(double seconds, const BoxTimeline& t) {
  // Example: 3 seconds at rate 30000 and scale 1001 gives 89.91, which is truncated to 89.
  const double p = seconds * t.rate / t.scale;
  // Negative, zero and NaN results all map to 0, since NaN fails p > 0.
  if (!(p > 0.0)) return 0;
  // Values at or above 2^32 - 1 saturate instead of overflowing the cast.
  if (p >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(p);
}

double PositionToSeconds(uint64_t position, const BoxTimeline& t) {
  if (t.rate == 0) return 0.0;
  // The product is exact in 64-bit integers while position * scale cannot overflow, e.g. 90 * 1001
  // / 30000 = 3.003; larger values go through long double.
  if (t.scale == 0 || position <= UINT64_MAX / t.scale) return static_cast<double>(position * t.scale) / t.rate;
  return static_cast<double>(static_cast<long double>(position) * t.scale / t.rate);
}

double pow(double x, int n) { return std::pow(x, static_cast<double>(n)); }

// The tolerance is relative, eps times the mean magnitude; e.g. 1 and 1 + 1e-11 with eps 1e-10
// compare equal.
bool isEqual(double a, double b, double eps) { return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 0.5 * eps; }

// Area over the distance of the top-left corner (not the centre) from the frame centre.
double face_score_kvmf(const kFaceRect& r) {
  // Example: a 0.2 x 0.2 face at (0.2, 0.1) scores 0.04 / sqrt(0.09 + 0.16) = 0.08. A corner at
  // exactly (0.5, 0.5) with a positive area divides by zero and scores infinity.
  return (r.width * r.height) / std::sqrt(kcgl::pow(r.left - 0.5, 2) + kcgl::pow(r.top - 0.5, 2));
}

// Best score first; a NaN score (an empty box at the centre: 0 / 0) sorts last. NaN
// compares false both ways, which breaks the sort's ordering and can leave such a face
// first, taken as the frame's main face.
bool face_comp_score_kvmf(const kFaceRect& a, const kFaceRect& b) {
  const double sa = face_score_kvmf(a);
  const double sb = face_score_kvmf(b);
  if (std::isnan(sa)) return false;
  if (std::isnan(sb)) return true;
  return sa > sb;
}

int face_comp_score_qsort_kvmf(const void* a, const void* b) {
  // Sorts descending: d is b's score minus a's, so a higher-scoring a gives a negative d and is
  // placed first.
  const double d = face_score_kvmf(*static_cast<const kFaceRect*>(b)) - face_score_kvmf(*static_cast<const kFaceRect*>(a));
  if (d < 0.0) return -1;
  // With 0 as one side, the tolerance scales with d itself, so only a difference of exactly 0
  // returns 0; a NaN difference returns 1.
  if (isEqual(d, 0.0, 1e-10)) return 0;
  return 1;
}

int comp_func_double_ascending_video(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  // Nearly equal values compare equal even when one is the smaller.
  if (isEqual(x, y, 1e-10)) return 0;
  if (x < y) return -1;
  return 1;
}

// ---------------------------------------------------------------------------------
// Shared by both loaders

int KCmcKvmfLoader::AddKVMFParser(kvmf::ParserDLL* parser) {
  // The loader takes ownership; close_parsers later closes and deletes the parser.
  m_lstParserDLL.push_back(parser);
  return 0;
}

// Each parser is closed and then deleted, and the list is emptied; initialise calls this, so
// construction and Release do it too.
void KCmcKvmfLoader::close_parsers() {
  for (kvmf::ParserDLL* p : m_lstParserDLL) {
    p->Close();
    delete p;
  }
  m_lstParserDLL.clear();
}

double KCmcKvmfLoader::duration_at(int index, int first) const {
  // first is the lowest index accepted: the video loader passes 1, so index 0 gives -1.0 even with
  // a duration stored, while the audio loader passes 0.
  if (index >= first && static_cast<size_t>(index) < m_lstDuration.size()) return m_lstDuration[index];
  return -1.0;
}

void KCmcKvmfLoader::set_weight(const char* key, double weight,
                                std::initializer_list<std::pair<const char*, double*>> weights) {
  if (key == nullptr) return;
  for (const auto& w : weights) {
    if (std::strcmp(key, w.first) == 0) {
      *w.second = weight;
      return;
    }
  }
}

// Returns null for an index without a parser. The duration is 0 when none is stored, and rate
// becomes 1 only for durations of two seconds or more, else 0.
kvmf::ParserDLL* KCmcKvmfLoader::weight_source(int video, double* duration, double& rate) const {
  if (video < 0 || static_cast<size_t>(video) >= m_lstParserDLL.size()) return nullptr;
  *duration = static_cast<size_t>(video) < m_lstDuration.size() ? m_lstDuration[video] : 0.0;
  rate = 0.0;
  if (*duration >= 2.0) rate = 1.0;  // one grid step per second
  return m_lstParserDLL[video];
}

// ---------------------------------------------------------------------------------
// Video loader

KCmcKvmfVideoLoader::KCmcKvmfVideoLoader() { initialise(); }

KCmcKvmfVideoLoader::~KCmcKvmfVideoLoader() { Release(); }

// Both the constructor and Release come here, so a released loader has no parsers and default
// weights.
void KCmcKvmfVideoLoader::initialise() {
  m_lstDoubles.clear();
  close_parsers();
  m_dMetaWeightFace = 0.4;
  m_dMetaWeightFaceCounts = 0.25;
  m_dMetaWeightFaceZoom = 1.5;
  m_dMetaWeightFaceSmile = 1.0;
  m_dMetaWeightSceneChange = 3.5;
}

int KCmcKvmfVideoLoader::Release() {
  initialise();
  return 0;
}

int KCmcKvmfVideoLoader::SetMetaWeight(const char* key, double weight) {
  set_weight(key, weight,
             {{"Face", &m_dMetaWeightFace},
              {"FaceCounts", &m_dMetaWeightFaceCounts},
              {"FaceZoom", &m_dMetaWeightFaceZoom},
              {"FaceSmile", &m_dMetaWeightFaceSmile},
              {"SceneChange", &m_dMetaWeightSceneChange}});
  return 0;
}

double KCmcKvmfVideoLoader::GetDuration(int index) { return duration_at(index, 1); }

int KCmcKvmfVideoLoader::loadData(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
                                  tag_kdcParams& params) {
  KDC_DEBUG(m_pLogger, "%s(%d),KCmcKvmfVideoLoader->loadData() start.\n\n");
  // For each video the loader creates, initialises and silences a parser, opens it, checks the
  // duration, stores the parser, makes the frames, then loads faces and image values.
  for (size_t i = 0; i < videos.size(); ++i) {
    kdc::VideoInfo* v = videos[i];
    KDC_DEBUG(m_pLogger, "%s(%d),kvmf::ParserDLL() start.\n\n");
    kvmf::ParserDLL* parser = platform::New<kvmf::ParserDLL>();
    // An early return keeps the earlier videos' parsers in m_lstParserDLL, where Release closes
    // them.
    if (parser == nullptr) return kdc::KDC_NO_MEMORY;
    KDC_DEBUG(m_pLogger, "%s(%d),pKvmfParserDLL->Initialize() start.\n\n");
    uint32_t rc = parser->Initialize(nullptr);
    if (rc != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kVideoTag, "%s::%s: Failed to initialize KVMFParser. (%d)\n", "",
                          "loadData", static_cast<int>(rc));
      delete parser;
      return static_cast<int>(rc);
    }
    rc = parser->SetErrorLogFunction(nullptr, PutErrorLog);
    if (rc != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kVideoTag, "%s::%s: Failed to set error log function. (%d)\n", "",
                          "loadData", static_cast<int>(rc));
      delete parser;
      return static_cast<int>(rc);
    }
    if (v->m_pszMetaPath != nullptr)
      KDC_DEBUG(m_pLogger, "%s(%d),pKvmfParserDLL->OpenFromFile() start. path = %s.\n\n", v->m_pszMetaPath);
    bool fromFile = false;
    rc = OpenVideo(parser, *v, &fromFile);
    if (rc != 0) {
      if (fromFile)
        __android_log_print(ANDROID_LOG_ERROR, kVideoTag, "%s::%s: Failed to open input file. (%d) (%s)\n", "",
                            "loadData", static_cast<int>(rc), v->m_pszContentID != nullptr ? v->m_pszContentID : "(null)");
      else
        KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadData: failed to load kvmf file from memory...\n\n");
      delete parser;
      return static_cast<int>(rc);
    }
    const double d = v->duration;
    // A duration below one second, NaN included, returns 1 as an empty filmroll; a duration of
    // 2^32 seconds or more cannot fit frameCount and returns KDC_NO_MEMORY.
    if (!(d >= 1.0) || !(d < 4294967296.0)) {
      if (!(d >= 1.0)) {
        v->frameCount = 0;
        delete parser;
        KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadData: filmroll is empty...\n\n");
        return 1;
      }
      delete parser;
      return kdc::KDC_NO_MEMORY;
    }
    // Example: a duration of 12.7 gives 12 frames, one per whole second.
    const uint32_t n = static_cast<uint32_t>(v->duration);
    v->frameCount = n;
    KDC_DEBUG(m_pLogger, "%s(%d),m_lstParserDLL.push_back() start.\n\n");
    const size_t firstFrame = frames.size();
    // Once pushed, the parser belongs to the list, so later failures return without deleting it.
    try {
      m_lstParserDLL.push_back(parser);
    } catch (...) {
      delete parser;
      return kdc::KDC_NO_MEMORY;
    }
    try {
      m_lstDuration.push_back(d);
      // The reservation covers this video's frames, so the push_back calls below do not reallocate
      // or throw.
      frames.reserve(firstFrame + n);
    } catch (...) {
      return kdc::KDC_NO_MEMORY;
    }
    // Each video with a non-zero height overwrites the aspect, so the last such video decides it.
    if (v->height != 0) m_dImageAspect = static_cast<double>(v->width) / v->height;
    KDC_DEBUG(m_pLogger, "%s(%d),kdc::FrameInfo() start.\n\n");
    for (uint32_t k = 0; k < n; ++k) {
      kdc::FrameInfo* f = platform::New<kdc::FrameInfo>(nullptr);
      if (f == nullptr) return kdc::KDC_NO_MEMORY;
      frames.push_back(f);  // reserved above
      f->SetImageSize(v->width, v->height);
      // The frame is already in frames when this fails, so the caller's list still owns it.
      if (f->SetContentID(v->m_pszContentID) != kdc::KDC_OK) return kdc::KDC_NO_MEMORY;
      // Frame k of the video gets the video's dateTaken plus k.
      f->dateTaken = v->dateTaken + k;
      f->videoID = v->index;
    }
    // Example: 12 frames over 12.7 seconds gives about 0.945.
    v->m_dFPS = static_cast<float>(n) / v->duration;
    if (v->m_dFPS < 0.5f) {
      KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadData: m_lstVideoInfo[%d]->m_dFPS = %f is invalid...\n\n",
                static_cast<int>(i), static_cast<double>(v->m_dFPS));
      return 1;
    }
    // Sizes above INT_MAX are clamped so that the int parameters stay positive; firstFrame marks
    // where this video's frames start in frames.
    const int frc = loadKFaceData(parser, v->m_pszContentID, static_cast<int>(std::min<uint32_t>(v->width, 0x7FFFFFFF)),
                                  static_cast<int>(std::min<uint32_t>(v->height, 0x7FFFFFFF)),
                                  static_cast<unsigned>(i), firstFrame, videos, frames, params);
    if (frc != 0) {
      KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadData: failed to load face meta data...\n\n");
      return frc;
    }
  }
  return 0;
}

int KCmcKvmfVideoLoader::read_faces(kvmf::ParserDLL* parser, int second, uint32_t w, uint32_t h,
                                    kdc::FrameInfo* frame, kFaceRect* reference) {
  g_faceReadWatch.Start();
  BoxTimeline t;
  uint32_t rc = ReadBoxTimeline(parser, KVMF_CLSID_FACE_VECTOR, &t);
  std::vector<uint8_t> data;
  uint32_t count = 0;
  // Each face element holds 8 bytes, read as four 16-bit values: x, y, width and height in pixels.
  if (rc == 0) rc = ReadVectorsAt(parser, KVMF_CLSID_FACE_VECTOR, SecondsToPosition(second, t), 8, &data, &count);
  g_faceReadWatch.Stop();
  // A 16 is not an error: count stays 0 and no faces are added.
  if (rc != 0 && rc != kNotFound) {
    __android_log_print(ANDROID_LOG_ERROR, kVideoTag, "%s::%s: Failed to get vector. ksmr(%d)\n", "", "loadKFaceData",
                        static_cast<int>(rc));
    return 1;
  }
  // Faces past the tenth at one position are dropped.
  const uint32_t faces = std::min(count, kMaxFacesPerFrame);
  for (uint32_t j = 0; j < faces; ++j) {
    uint16_t v[4];
    // The memcpy reads element j without an unaligned 16-bit load.
    std::memcpy(v, data.data() + j * 8, 8);
    const double x = static_cast<double>(v[0]) / w;
    const double y = static_cast<double>(v[1]) / h;
    const double fw = static_cast<double>(v[2]) / w;
    const double fh = static_cast<double>(v[3]) / h;
    // A face with x or y at 0 is skipped.
    if (!(x > 0.0 && y > 0.0)) continue;
    kFaceRect r;
    r.left = x;
    r.top = y;
    r.right = x + fw;
    r.bottom = y + fh;
    r.width = fw;
    r.height = fh;
    frame->faceRects.push_back(r);
  }
  if (!frame->faceRects.empty()) {
    // Every face of this frame gets changed 1 when its first face, in read order before sorting,
    // differs from the previous frame's first face by kFaceRect's !=. The sentinel start makes the
    // first frame with faces count as changed.
    const double changed = frame->faceRects[0] != *reference ? 1.0 : 0.0;
    for (kFaceRect& r : frame->faceRects) r.changed = changed;
    *reference = frame->faceRects[0];
    reference->changed = 0.0;
  }
  g_faceSortWatch.Start();
  // The sort runs after the change check, so the reference follows read order while the frame
  // keeps its best face first.
  std::sort(frame->faceRects.begin(), frame->faceRects.end(), face_comp_score_kvmf);
  g_faceSortWatch.Stop();
  return 0;
}

int KCmcKvmfVideoLoader::loadKFaceData(kvmf::ParserDLL* parser, const char* strTitleName, int nWidth, int nHeight,
                                       unsigned videoIndex, unsigned long firstFrame,
                                       std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
                                       tag_kdcParams& params) {
  if (parser == nullptr) {
    KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadKFaceData: invalid params pKvmfParserDLL...\n\n");
    return 12;
  }
  if (strTitleName == nullptr) {
    KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadKFaceData: invalid params strTitleName...\n\n");
    return 12;
  }
  if (nWidth <= 0) {
    KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadKFaceData: invalid params nWidth...\n\n");
    return 12;
  }
  if (nHeight <= 0) {
    KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfVideoLoader::loadKFaceData: invalid params nHeight...\n\n");
    return 12;
  }
  // videoIndex and firstFrame must describe frames loadData created: n frames from firstFrame
  // onwards have to exist, otherwise 12 is returned.
  if (videoIndex >= videos.size()) return 12;
  const uint32_t n = videos[videoIndex]->frameCount;
  if (firstFrame > frames.size() || frames.size() - firstFrame < n) return 12;
  // Negative sentinel values, so that no face read at positive coordinates compares equal to the
  // starting reference.
  kFaceRect reference;
  reference.left = -1.0;
  reference.top = -1.0;
  reference.right = -2.0;
  reference.bottom = -2.0;
  reference.width = -1.0;
  reference.height = -1.0;
  for (uint32_t k = 0; k < n; ++k) {
    kdc::FrameInfo* frame = frames[firstFrame + k];
    frame->videoID = videoIndex;
    if (read_faces(parser, static_cast<int>(k), static_cast<uint32_t>(nWidth), static_cast<uint32_t>(nHeight), frame,
                   &reference) != 0)
      return 1;
    // Frame k is scored with the meta values at second k of the same video.
    const int rc = loadDigestMeta(parser, static_cast<int>(k), &frame, videos, params);
    if (rc != 0) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to loadDigestMeta. ksmr(%d)\n\n", rc);
      return rc;
    }
  }
  return 0;
}

int KCmcKvmfVideoLoader::loadDigestMeta(kvmf::ParserDLL* parser, int second, kdc::FrameInfo** framePtr,
                                        std::vector<kdc::VideoInfo*>& videos, tag_kdcParams& params) {
  if (parser == nullptr || framePtr == nullptr || *framePtr == nullptr) return 12;
  kdc::FrameInfo* frame = *framePtr;
  _GlmtMeta record;
  std::memset(&record, 0, sizeof record);
  _PmMetaSimilarity& sim = record.similarity;
  // Fixed starting values for the similarity record; numColors can shrink when the histogram ends
  // early.
  sim.width = 370;
  sim.height = 208;
  sim.numColors = kPmPaletteSize;

  std::vector<uint8_t> data;
  uint32_t bytes = 0;
  // Each read refills data and bytes, and a 16 counts as a read of zeros; values must be taken
  // from data before the next read replaces it.
  auto read = [&](uint32_t clsid, uint32_t minBytes) -> bool {
    const uint32_t rc = ReadFirstVector(parser, clsid, second, minBytes, &data, &bytes);
    if (rc == 0 || rc == kNotFound) return true;
    KDC_ERROR(m_pLogger, "%s(%d),Failed to get vector. ksmr(%d)\n\n", static_cast<int>(rc));
    return false;
  };

  if (!read(KVMF_CLSID_MOTION_BLUR, 1)) return 1;
  // A minBytes of 1 guarantees that data[0] exists even when the box is empty.
  record.representative.motionBlur = static_cast<float>(data[0]);
  if (!read(KVMF_CLSID_COLOR_VARIATION, 1)) return 1;
  record.representative.colorVariation = static_cast<float>(data[0]);
  // A colour label shorter than six shares is read as if padded with zeros.
  if (!read(KVMF_CLSID_COLOR_LABEL, 6)) return 1;
  record.colorLabel.white = data[0];
  record.colorLabel.black = data[1];
  record.colorLabel.red = data[2];
  record.colorLabel.yellow = data[3];
  record.colorLabel.green = data[4];
  record.colorLabel.blue = data[5];
  // Scored as soon as the three representative values are in record.
  frame->CalcImageFeatureDigestScore(&record);

  {
    const uint32_t rc = ReadFirstVector(parser, KVMF_CLSID_LANDSCAPE, second, 4, &data, &bytes);
    if (rc != 0 && rc != kNotFound) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to get Landscape Score vector. ksmr(%d)\n\n", static_cast<int>(rc));
      __android_log_print(ANDROID_LOG_ERROR, kVideoTag, "%s::%s: Failed to get Landscape Score vector. ksmr(%d)\n", "",
                          "loadDigestMeta", static_cast<int>(rc));
      // A failed landscape read is logged but not fatal; four zero bytes make the score input 0.0.
      data.assign(4, 0);
    }
    frame->CalcLandscapeScore(LoadFloat(data.data()));
  }

  std::vector<FaceRegion> regions;
  // loadKFaceData sets videoID; an out-of-range index gives zero sizes, so every region comes out
  // 0.
  const kdc::VideoInfo* video = frame->videoID < videos.size() ? videos[frame->videoID] : nullptr;
  const double W = video != nullptr ? video->width : 0.0;
  const double H = video != nullptr ? video->height : 0.0;
  // Saturating conversion to 32-bit pattern: negative and NaN give 0, and 2^32 - 1 or more gives
  // all ones; e.g. 0.25 * 1920 = 480.
  auto toU32 = [](double v) -> int32_t {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return static_cast<int32_t>(0xFFFFFFFFu);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  };
  // Regions are in pixels and follow the sorted order of faceRects.
  for (const kFaceRect& r : frame->faceRects) {
    FaceRegion region;
    std::memset(&region, 0, sizeof region);
    region.x = toU32(r.left * W);
    region.y = toU32(r.top * H);
    region.width = toU32(r.width * W);
    region.height = toU32(r.height * H);
    regions.push_back(region);
  }

  {
    BoxTimeline t;
    uint32_t rc = ReadBoxTimeline(parser, KVMF_CLSID_FACE_EXTRA, &t);
    std::vector<uint8_t> extra;
    uint32_t count = 0;
    if (rc == 0) rc = ReadVectorsAt(parser, KVMF_CLSID_FACE_EXTRA, SecondsToPosition(second, t), 4, &extra, &count);
    // Any failure other than 16 in the face-extra read fails the whole frame.
    if (rc != 0 && rc != kNotFound) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to get vector. ksmr(%d)\n\n", static_cast<int>(rc));
      return 1;
    }
  }
  frame->CalcDigestScore(1.0f, KDC_PHOTO_SCORING_MODE_NORMAL, regions, params);
  regions.clear();

  // A minBytes of 3 guarantees the three colour bytes.
  if (!read(KVMF_CLSID_MAIN_COLOR, 3)) return 1;
  sim.mainColor.l = data[0];
  sim.mainColor.a = data[1];
  sim.mainColor.b = data[2];

  // A minBytes of 0 lets data be empty; bytes then gives the element's real length.
  if (!read(KVMF_CLSID_COLOR_HISTOGRAM, 0)) return 1;
  {
    // Each entry holds three colour bytes and a 4-byte count, so bytes 70 gives 10 entries.
    const uint32_t entries = bytes / 7;  // at most 32 x 7 bytes are read
    if (entries > kPmPaletteSize) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to get ColorHistogram vector.\n\n");
      return 1;
    }
    for (uint32_t j = 0; j < entries; ++j) {
      const uint8_t* e = data.data() + j * 7;
      sim.colHist[j].color.l = e[0];
      sim.colHist[j].color.a = e[1];
      sim.colHist[j].color.b = e[2];
      sim.colHist[j].count = LoadU32(e + 3);
      // A zero count ends the palette with numColors set to j; an empty first entry is replaced by
      // one placeholder colour, so numColors is at least 1.
      if (sim.colHist[j].count == 0) {
        sim.numColors = j;
        if (j == 0) {
          sim.colHist[0].color.l = 1;
          sim.colHist[0].color.a = 1;
          sim.colHist[0].color.b = 1;
          sim.colHist[0].count = 1;
          sim.numColors = 1;
        }
        break;
      }
    }
  }

  if (!read(KVMF_CLSID_TEXTURE, 0)) return 1;
  {
    // Up to eight bins per histogram; the second histogram starts at value 8. Bins
    // past the element's values stay 0.
    const uint32_t m = bytes / 4;
    // Example: bytes 40 gives 10 values and 5 bins, with verHist taken from values 0 to 4 and
    // horHist only from values 8 and 9.
    const uint32_t bins = std::min<uint32_t>(m / 2, 8);
    uint64_t sumV = 0, sumH = 0;
    for (uint32_t b = 0; b < bins; ++b) {
      sim.verHist[b] = LoadU32(data.data() + b * 4);
      sumV += sim.verHist[b];
      if (8 + b < m) {
        sim.horHist[b] = LoadU32(data.data() + (8 + b) * 4);
        sumH += sim.horHist[b];
      }
    }
    // An all-zero histogram becomes ones over the bins read; with no bins it is left as is.
    if (sumV == 0)
      for (uint32_t b = 0; b < bins; ++b) sim.verHist[b] = 1;
    if (sumH == 0)
      for (uint32_t b = 0; b < bins; ++b) sim.horHist[b] = 1;
  }

  if (!read(KVMF_CLSID_EDGE, 0)) return 1;
  {
    // At most 81 floats are read; each is truncated to a whole non-negative value, so 3.7 becomes
    // 3.0 and negatives and NaN become 0.
    const uint32_t m = std::min<uint32_t>(bytes / 4, 81);
    for (uint32_t j = 0; j < m; ++j) {
      const float v = LoadFloat(data.data() + j * 4);
      uint32_t u = 0;
      if (v > 0.0f) u = v >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
      sim.edge.value[j] = static_cast<float>(u);
    }
  }
  frame->SetPhotoMeta(record);
  return 0;
}

int KCmcKvmfVideoLoader::SetDigestWeight(CKCmcDigestScore& score, int video, double& rate, double&) {
  double d = 0.0;
  kvmf::ParserDLL* parser = weight_source(video, &d, rate);
  // Returns 3 for a video index without a parser.
  if (parser == nullptr) return 3;
  static const uint32_t kBoxes[5] = {KVMF_CLSID_FACE_INTERVAL, KVMF_CLSID_FACE_COUNTS, KVMF_CLSID_FACE_ZOOM,
                                     KVMF_CLSID_FACE_SMILE, KVMF_CLSID_SCENE_CHANGE};
  std::vector<vml::tag_vmLabel> labels[5];
  for (int b = 0; b < 5; ++b) {
    uint32_t count = 0;
    const uint32_t rc = parser->GetNumOfElement(kBoxes[b], &count);
    if (rc != 0) {
      __android_log_print(ANDROID_LOG_ERROR, kVideoTag, "%s::%s: Failed to get number of element. ksmr(%d)\n", "",
                          "SetDigestWeight", static_cast<int>(rc));
      return 1;
    }
    // A box with no elements is skipped and its label list stays empty.
    if (count == 0) continue;
    uint32_t last = 0;
    // Scene changes are shown two seconds after they are stored.
    const double shift = kBoxes[b] == KVMF_CLSID_SCENE_CHANGE ? 2.0 : 0.0;
    // d is this video's duration, so the intervals read span 0 to d + 1 seconds.
    if (ReadIntervalLabels(parser, kBoxes[b], d, shift, &labels[b], &last) != 0) return 12;
  }
  vml::vmVector<vml::tag_vmLabel> face, counts, zoom, scene;
  // Any empty label list gives an unallocated vector, which is still registered.
  if (!ToVector(labels[0], &face) || !ToVector(labels[1], &counts) || !ToVector(labels[2], &zoom) ||
      !ToVector(labels[4], &scene))
    return kdc::KDC_NO_MEMORY;
  score.AddMetaData("Face", m_dMetaWeightFace, 0, face);
  score.AddMetaData("FaceCounts", m_dMetaWeightFaceCounts, 0, counts);
  score.AddMetaData("FaceZoom", m_dMetaWeightFaceZoom, 0, zoom);
  // The member is set back to 3.5 and that constant is registered, whatever SetMetaWeight stored
  // for SceneChange.
  m_dMetaWeightSceneChange = 3.5;
  score.AddMetaData("SceneChange", 3.5, 0, scene);
  return 0;
}

// ---------------------------------------------------------------------------------
// Audio loader

namespace {

struct AudioBox {
  uint32_t clsid;
  const char* label;
};

// Loading order and label names.
const AudioBox kAudioBoxes[5] = {{KVMF_CLSID_SPEECH, "speech"},
                                 {KVMF_CLSID_LAUGHTER, "laughter"},
                                 {KVMF_CLSID_APPLAUSE, "applause"},
                                 {KVMF_CLSID_CHEERING, "cheering"},
                                 {KVMF_CLSID_MUSIC, "music"}};

// True when a label starts at or before t and ends more than one second after t; e.g. a label from
// 3.0 to 4.5 covers t = 3, but one from 3.0 to 4.0 does not.
bool Covers(const std::vector<vml::tag_vmLabel>& labels, double t) {
  for (const vml::tag_vmLabel& l : labels)
    if (l.start <= t && l.end > t + 1.0) return true;
  return false;
}

}  // namespace

KCmcKvmfAudioLoader::KCmcKvmfAudioLoader() { initialise(); }

KCmcKvmfAudioLoader::~KCmcKvmfAudioLoader() { Release(); }

void KCmcKvmfAudioLoader::initialise() {
  close_parsers();
  m_dMetaWeightLaughter = 2.25;
  m_dMetaWeightSpeech = 1.0;
  m_dMetaWeightApplause = 2.7;
  m_dMetaWeightCheering = 3.6004;
  m_dMetaWeightMusic = 1.20003;
  m_lstSpeechLabel.clear();
  m_lstLaughterLabel.clear();
  m_lstApplauseLabel.clear();
  m_lstCheeringLabel.clear();
  m_lstMusicLabel.clear();
}

int KCmcKvmfAudioLoader::Release() {
  initialise();
  return 0;
}

int KCmcKvmfAudioLoader::SetMetaWeight(const char* key, double weight) {
  set_weight(key, weight,
             {{"speech", &m_dMetaWeightSpeech},
              {"laughter", &m_dMetaWeightLaughter},
              {"applause", &m_dMetaWeightApplause},
              {"cheering", &m_dMetaWeightCheering},
              {"music", &m_dMetaWeightMusic}});
  return 0;
}

// Index 0 is accepted here, unlike the video loader's GetDuration.
double KCmcKvmfAudioLoader::GetDuration(int index) { return duration_at(index, 0); }

int KCmcKvmfAudioLoader::loadData(std::vector<kdc::VideoInfo*>& videos, std::vector<kdc::FrameInfo*>& frames,
                                  tag_kdcParams& params) {
  for (size_t i = 0; i < videos.size(); ++i) {
    kdc::VideoInfo* v = videos[i];
    kvmf::ParserDLL* parser = platform::New<kvmf::ParserDLL>();
    if (parser == nullptr) return kdc::KDC_NO_MEMORY;
    uint32_t rc = parser->Initialize(nullptr);
    if (rc != 0) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to initialize KVMFParser. (%d)\n\n", static_cast<int>(rc));
      delete parser;
      return static_cast<int>(rc);
    }
    bool fromFile = false;
    rc = OpenVideo(parser, *v, &fromFile);
    if (rc != 0) {
      if (fromFile) KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfAudioLoader::loadData: failed to load kvmf file...\n\n");
      else KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfAudioLoader::loadData: failed to load kvmf file from memory...\n\n");
      delete parser;
      return static_cast<int>(rc);
    }
    // Labels are loaded before the duration check, while timeOffset still sums the earlier videos'
    // whole seconds, so each video's labels land at its own place on the joined timeline.
    const int lrc = loadKvmfData(parser);
    if (lrc != 0) {
      KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfAudioLoader::loadData: failed to load vmlt file...\n\n");
      delete parser;
      return lrc;
    }
    const double d = v->duration;
    // A duration outside [1, 2^32) gives 0 frames.
    const uint32_t n = d >= 1.0 && d < 4294967296.0 ? static_cast<uint32_t>(d) : 0;
    // Both totals advance by this video's whole seconds before the empty check; the next video's
    // labels start at the new offset.
    timeOffset += n;
    totalDuration += n;
    v->frameCount = n;
    if (n == 0) {
      KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfAudioLoader::loadData: filmroll is empty...\n\n");
      // This video's labels have already been appended and stay in the lists.
      delete parser;
      return 1;
    }
    try {
      m_lstParserDLL.push_back(parser);
    } catch (...) {
      delete parser;
      return kdc::KDC_NO_MEMORY;
    }
    try {
      m_lstDuration.push_back(d);
    } catch (...) {
      return kdc::KDC_NO_MEMORY;
    }
    if (v->height != 0) m_dImageAspect = static_cast<double>(v->width) / v->height;
    v->m_dFPS = static_cast<float>(n) / v->duration;
    if (v->m_dFPS < 0.5f) {
      KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfAudioLoader::loadData: m_lstVideoInfo[%d]->m_dFPS = %f is invalid...\n\n",
                static_cast<int>(i), static_cast<double>(v->m_dFPS));
      return 1;
    }
  }
  // Scoring runs once, after every video is loaded, over all the frames passed in.
  const int rc = calcAudioDigestScore(videos, frames, params);
  if (rc != 0) {
    KDC_ERROR(m_pLogger,
              "%s(%d),KCmcKvmfAudioLoader::calcAudioDigestScore: failed to calc audio digest score...\n\n");
    return rc;
  }
  return 0;
}

int KCmcKvmfAudioLoader::loadKvmfData(kvmf::ParserDLL* parser) {
  std::vector<vml::tag_vmLabel>* lists[5] = {&m_lstSpeechLabel, &m_lstLaughterLabel, &m_lstApplauseLabel,
                                             &m_lstCheeringLabel, &m_lstMusicLabel};
  for (int b = 0; b < 5; ++b) {
    const uint32_t clsid = kAudioBoxes[b].clsid;
    uint32_t count = 0;
    uint32_t rc = parser->GetNumOfElement(clsid, &count);
    if (rc != 0) {
      // Laughter differs only in its log text; any failed count returns 1.
      if (clsid == KVMF_CLSID_LAUGHTER) KDC_ERROR(m_pLogger, "%s(%d),Failed to get element. (%d)\n\n", static_cast<int>(rc));
      else KDC_ERROR(m_pLogger, "%s(%d),Failed to get number of element. (%d)\n\n", static_cast<int>(rc));
      return 1;
    }
    if (count == 0) continue;
    BoxTimeline t;
    rc = ReadBoxTimeline(parser, clsid, &t);
    if (rc != 0) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to get vector. (%d)\n\n", static_cast<int>(rc));
      return static_cast<int>(rc);
    }
    std::vector<vml::tag_vmLabel> labels;
    try {
      labels.reserve(count);
    } catch (...) {
      KDC_ERROR(m_pLogger, "%s(%d),KCmcKvmfAudioLoader::loadVMData: failed to allocate labelset...\n\n");
      return 4;
    }
    const double shift = static_cast<double>(timeOffset);
    for (uint32_t j = 0; j < count; ++j) {
      tag_kvmfIntervalElement e;
      std::memset(&e, 0, sizeof e);
      // Elements are read one at a time by index, unlike the range query in ReadIntervalLabels.
      rc = parser->GetInterval(clsid, j, &e);
      if (rc != 0) {
        KDC_ERROR(m_pLogger, "%s(%d),Failed to get vector. (%d)\n\n", static_cast<int>(rc));
        return static_cast<int>(rc);
      }
      vml::tag_vmLabel l;
      std::memset(&l, 0, sizeof l);
      const uint64_t s = e.nStartPosition;
      l.start = PositionToSeconds(s, t);
      l.end = PositionToSeconds(s + e.nLength, t);
      // strcpy_s bounds the copy by the size of the text field.
      strcpy_s(l.text, sizeof l.text, kAudioBoxes[b].label);
      l.time = l.start;  // the start within the video itself
      l.value = 0.0;
      // The shift moves the label onto the joined timeline while time keeps the position within
      // the video.
      l.start += shift;
      l.end += shift;
      labels.push_back(l);
    }
    try {
      // Appended, so each sound's list gathers labels from every video loaded so far.
      lists[b]->insert(lists[b]->end(), labels.begin(), labels.end());
    } catch (...) {
      return 4;
    }
  }
  return 0;
}

int KCmcKvmfAudioLoader::calcAudioDigestScore(std::vector<kdc::VideoInfo*>& videos,
                                              std::vector<kdc::FrameInfo*>& frames, tag_kdcParams& params) {
  // Start of every video on the joined timeline.
  std::vector<uint64_t> starts;
  try {
    starts.reserve(videos.size());
  } catch (...) {
    return 4;
  }
  // Example: videos of 12 and 8 frames start at 0 and 12.
  uint64_t at = 0;
  for (const kdc::VideoInfo* v : videos) {
    starts.push_back(at);
    at += v->frameCount;
  }
  for (kdc::FrameInfo* f : frames) {
    // Frames whose videoID has no video are left unscored.
    if (f->videoID >= videos.size()) continue;
    const kdc::VideoInfo* v = videos[f->videoID];
    // The video's start plus the frame's offset from the video's own dateTaken; second 3 of the
    // second video above gives t = 15.
    const double t = static_cast<double>(starts[f->videoID]) +
                     (static_cast<double>(f->dateTaken) - static_cast<double>(v->dateTaken));
    // The arguments go in this order: speech, laughter, cheering, applause, music.
    f->CalcAudioDigestScore(Covers(m_lstSpeechLabel, t), Covers(m_lstLaughterLabel, t),
                            Covers(m_lstCheeringLabel, t), Covers(m_lstApplauseLabel, t),
                            Covers(m_lstMusicLabel, t), params);
  }
  return 0;
}

int KCmcKvmfAudioLoader::calcMovingAverageAudioDigestScore(std::vector<kdc::VideoInfo*>&,
                                                           std::vector<kdc::FrameInfo*>& frames) {
  const size_t n = frames.size();
  std::vector<float> old;
  try {
    old.reserve(n);
  } catch (...) {
    return 4;
  }
  // Scores are copied first, so each average uses the neighbours' unsmoothed values.
  for (const kdc::FrameInfo* f : frames) old.push_back(f->audioScore);
  for (size_t i = 0; i < n; ++i) {
    float s = old[i];
    // Example with scores 1, 2 and 3: the results are (1 + 2) / 3, then (2 + 3) / 4, then (3 + 2)
    // / 4; the neighbour before is added only from i = 2.
    float d = (i + 1 < n) ? 5.0f : 4.0f;
    if (i + 1 < n) s += old[i + 1];
    if (i >= 2) s += old[i - 1];
    if (i == 0) d -= 2.0f;
    else if (i == 1) d -= 1.0f;
    frames[i]->SetAudioDigestScore(s / d);
  }
  return 0;
}

int KCmcKvmfAudioLoader::SetDigestWeight(CKCmcDigestScore& score, int video, double& rate, double&) {
  double d = 0.0;
  kvmf::ParserDLL* parser = weight_source(video, &d, rate);
  if (parser == nullptr) return 3;
  // Query order 10..14; registration order below differs.
  std::vector<vml::tag_vmLabel> labels[5];  // speech, laughter, applause, cheering, music
  uint32_t last = 0;
  for (int b = 0; b < 5; ++b) {
    uint32_t count = 0;
    const uint32_t rc = parser->GetNumOfElement(kAudioBoxes[b].clsid, &count);
    // last keeps the most recent reader status.
    last = rc;
    if (rc != 0) {
      KDC_ERROR(m_pLogger, "%s(%d),Failed to get number of element.(%d)\n\n", static_cast<int>(rc));
      return 1;
    }
    if (count == 0) continue;
    // ReadIntervalLabels overwrites last with its own status, which is 0 or 16 when it returns 0.
    if (ReadIntervalLabels(parser, kAudioBoxes[b].clsid, d, 0.0, &labels[b], &last) != 0) return 12;
  }
  vml::vmVector<vml::tag_vmLabel> speech, laughter, cheering, applause, music;
  if (!ToVector(labels[0], &speech) || !ToVector(labels[1], &laughter) || !ToVector(labels[3], &cheering) ||
      !ToVector(labels[2], &applause) || !ToVector(labels[4], &music))
    return kdc::KDC_NO_MEMORY;
  score.AddMetaData("Speech", m_dMetaWeightSpeech, 0, speech);
  score.AddMetaData("Laughter", m_dMetaWeightLaughter, 0, laughter);
  score.AddMetaData("Cheering", m_dMetaWeightCheering, 0, cheering);
  score.AddMetaData("Applause", m_dMetaWeightApplause, 0, applause);
  score.AddMetaData("Music", m_dMetaWeightMusic, 0, music);
  // Returns 0, or 16 when the last box that was read had no intervals in range.
  return static_cast<int>(last);
}

}  // namespace kcgl
