// The kvmfp* functions: a handle with its own lock around a ParserImpl, which owns
// the stream being opened and the parser of the open file.
#include <cstdio>
#include <cstring>

#include "kvmf/kvmf_api.h"
#include "kvmf/parser.h"
#include "platform/alloc.h"

namespace kvmf {
namespace parser {

// Holds everything one open file needs. The two loggers live here so that the parser can point at
// them. The stream sits in stream_ only until preload() hands it to the parser, so after a
// successful open stream_ is empty and parser_ owns the input.
class ParserImpl {
 public:
  // Close() releases the parser before any stream left in stream_, so destroying the object leaves
  // no half-open file behind.
  ~ParserImpl() { Close(); }

  // The null path (2) and out-of-range type (3) checks run before Close(), so a call rejected for
  // its arguments keeps the file that was already open.
  uint32_t Open(const char* path, uint32_t fileType) {
    if (path == nullptr) {
      KVMF_LOG(&err_, "Invalid params ( pszFilePathUTF8 == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    if (fileType >= 3) {
      KVMF_LOG(&err_,
               "Invalid params !( (nFileType == KVMF_FILE_TYPE_KVMF ) || (nFileType == "
               "KVMF_FILE_TYPE_MP4 ) || (nFileType == KVMF_FILE_TYPE_AVCHD) )");
      return KVMF_BAD_ARGUMENT;
    }
    Close();
    // MP4 and AVCHD pass the range check, but they reach this point only after Close(). Asking for
    // either one still drops the current file and then returns 13.
    if (fileType != KVMF_FILE_TYPE_KVMF) return KVMF_NOT_SUPPORTED;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
      KVMF_LOG(&err_, "Failed to open file pszFilePathUTF8(%s)", path);
      // A path that cannot be opened is reported as 11, the same code a malformed file gives, not
      // as an argument error.
      return KVMF_BAD_FORMAT;
    }
    io::FileInputStream* stream = platform::New<io::FileInputStream>(file);
    // No stream was created, so nothing else will close the FILE; it is closed here before
    // returning 4.
    if (stream == nullptr) {
      std::fclose(file);
      return KVMF_NO_MEMORY;
    }
    stream_.Reset(stream);
    return preload();
  }

  // As with the file overload, a null buffer (2) or a zero size (3) is rejected before Close(), so
  // the previous file stays open.
  uint32_t Open(const void* buffer, uint32_t size) {
    if (buffer == nullptr) {
      KVMF_LOG(&err_, "Invalid params ( pBuffer == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    if (size == 0) {
      KVMF_LOG(&err_, "Invalid params !( nBufferSize != 0 )");
      return KVMF_BAD_ARGUMENT;
    }
    Close();
    io::MemoryInputStream* stream = platform::New<io::MemoryInputStream>(buffer, size);
    if (stream == nullptr) return KVMF_NO_MEMORY;
    stream_.Reset(stream);
    return preload();
  }

  // After a successful open stream_ is already empty because the parser owns the stream. stream_
  // holds something only when preload() failed before handing the stream over.
  void Close() {
    parser_.Reset();
    stream_.Reset();
  }

  // Error and debug loggers. Parsers and boxes keep pointers to these two members, so they must
  // stay put for as long as parser_ exists.
  Logger err_;
  Logger dbg_;
  ScopedPtr<io::IInputStream> stream_;
  ScopedPtr<ParserBase> parser_;
  // Set by preload(): the version box's value, or 0 when the file does not begin with a version
  // box.
  uint16_t version_ = 0;

 private:
  // Peeks at the first box to choose the parser. It reads and converts the 16-byte box header,
  // loads the version box if that is what it found, and creates Parser1_1 or Parser1_0. It then
  // rewinds, so the chosen parser's Preload() sees the file from its first byte.
  uint32_t preload() {
    io::IInputStream* stream = stream_.Get();
    uint8_t raw[16];
    // A failing read returns its own code unchanged, and parser_ stays empty, so element queries
    // afterwards give 9.
    uint32_t rc = stream->Read(raw, 16, 1);
    if (rc != KVMF_OK) {
      KVMF_LOG(&err_, "Failed to read box header. ksmr(%d)", rc);
      return rc;
    }
    tag_kvmfBoxHeader h;
    // The raw bytes are big-endian; LoadBE fills the packed host record field by field.
    LoadBE(raw, &h);
    KVMF_LOG(&dbg_, "Detect box. nBoxType(%X) nTotalBytes(%d) nBoxCLSID(%X) nParentBoxCLSID(%X)",
             h.nBoxType, h.nTotalBytes, h.nBoxCLSID, h.nParentBoxCLSID);
    if (h.nBoxType == KVMF_BOX_VERS) {
      VersionBox version(&err_, &dbg_, h);
      rc = version.Load(stream);
      if (rc != KVMF_OK) {
        KVMF_LOG(&err_, "Failed to load version. ksmr(%d)", rc);
        return rc;
      }
      version_ = version.version();
      KVMF_LOG(&dbg_, "KVMF version(0x%04X)", static_cast<unsigned>(version_));
    } else {
      version_ = 0;
    }
    // Files that start with a version box are read by the version 1.1 parser.
    ParserBase* parser = h.nBoxType == KVMF_BOX_VERS
                             ? static_cast<ParserBase*>(platform::New<Parser1_1>(&err_, &dbg_))
                             : static_cast<ParserBase*>(platform::New<Parser1_0>(&err_, &dbg_));
    // On allocation failure the stream is still held in stream_ and is released by the next
    // Close().
    if (parser == nullptr) {
      KVMF_LOG(&err_, "Failed to memory allocate ( m_pParser )");
      return KVMF_NO_MEMORY;
    }
    // parser_ takes the parser before the rewind, so if the rewind fails the parser is still
    // released by a later Close().
    parser_.Reset(parser);
    // The header, and the version box when present, have already been consumed. Without the rewind
    // the parser would start reading in the middle of the file.
    rc = stream->Rewind();
    if (rc != KVMF_OK) {
      KVMF_LOG(&err_, "Failed to rewind. ksmr(%d)", rc);
      return rc;
    }
    // Release() empties stream_, so the parser is the only owner of the stream from here on.
    parser->SetStream(stream_.Release());
    // Preload()'s code becomes Open()'s result. The parser stays installed in parser_ whether or
    // not Preload() succeeds.
    return parser->Preload();
  }
};

// The object behind the opaque handle. Every kvmfp* call except create and destroy goes through
// Locked(), which holds lock while it touches impl.
struct Handle {
  thread::LWLock lock;
  ScopedPtr<ParserImpl> impl;
};

}  // namespace parser
}  // namespace kvmf

using kvmf::parser::FaceBox;
using kvmf::parser::GenericImageBox;
using kvmf::parser::Handle;
using kvmf::parser::IntervalBox;
using kvmf::parser::ParserImpl;
using kvmf::parser::PersonBox;
using kvmf::parser::VectorBox;

namespace {

// No check is made beyond the null test in the callers: any non-null pointer is treated as a
// Handle.
Handle* AsHandle(void* h) { return static_cast<Handle*>(h); }

// Copied byte for byte by kvmfpGetLibraryVersion, so callers must supply six bytes.
const uint8_t kLibraryVersion[6] = {1, 1, 13, 0x31, 1, 0};

// Runs `body(impl)` under the handle's lock; a null handle gives 3.
template <class F>
uint32_t Locked(void* h, F body) {
  if (h == nullptr) return KVMF_BAD_ARGUMENT;
  Handle* handle = AsHandle(h);
  // The lock stays held for the whole body, including any log callback that body triggers. Calls
  // on one handle therefore run one at a time.
  kvmf::thread::ScopedLock guard(handle->lock);
  return body(handle->impl.Get());
}

// Element queries: 9 without an open file.
template <class F>
uint32_t WithParser(void* h, F body) {
  return Locked(h, [&](ParserImpl* impl) -> uint32_t {
    // This check and the one in WithParserForHeader differ only in the code returned and the
    // message logged; both stop before any parser method is called.
    if (impl->parser_.Get() == nullptr) {
      KVMF_LOG(&impl->err_, "Not initialized !( m_pParser != __null )");
      return KVMF_NOT_INITIALIZED;
    }
    return body(impl->parser_.Get());
  });
}

// Header getters: 2 without an open file.
template <class F>
uint32_t WithParserForHeader(void* h, F body) {
  return Locked(h, [&](ParserImpl* impl) -> uint32_t {
    if (impl->parser_.Get() == nullptr) {
      KVMF_LOG(&impl->err_, "Invalid params ( m_pParser == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    return body(impl->parser_.Get());
  });
}

// Wraps the caller's pointers without checking them. The region array is passed on as raw bytes,
// and the size goes by pointer.
FaceBox::Data FaceCursor(tag_kvmfTimelineElementHeader* header, FaceRegion* region,
                         uint32_t* size) {
  FaceBox::Data d;
  d.pHeader = header;
  d.pRegion = reinterpret_cast<uint8_t*>(region);
  d.pRegionSize = size;
  return d;
}
// Unlike the face cursor, the person data size is passed by value.
PersonBox::Data PersonCursor(tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data,
                             uint32_t size) {
  PersonBox::Data d;
  d.pHeader = header;
  d.pData = data;
  d.nDataSize = size;
  return d;
}
// The count queries pass null image and byte-count pointers, so only the header array is filled
// through this cursor.
GenericImageBox::Data ImageCursor(tag_kvmfImageElementHeader* header, uint8_t* image,
                                  uint32_t* bytes) {
  GenericImageBox::Data d;
  d.pHeader = header;
  d.pImage = image;
  d.pImageDataBytes = bytes;
  return d;
}
IntervalBox::Data IntervalCursor(tag_kvmfIntervalElement* interval) {
  IntervalBox::Data d;
  d.pInterval = interval;
  return d;
}
// The vector buffer is untyped for the caller and becomes a byte pointer for the box code; its
// size is passed by value.
VectorBox::Data VectorCursor(tag_kvmfTimelineElementHeader* header, void* vector, uint32_t size) {
  VectorBox::Data d;
  d.pHeader = header;
  d.pVector = static_cast<uint8_t*>(vector);
  d.nVectorSize = size;
  return d;
}

}  // namespace

using kvmf::parser::ParserBase;

extern "C" {

uint32_t kvmfpCreateInstance(void** ppHandle) {
  // *ppHandle is written only after both allocations succeed, so on 2 or 4 the caller's variable
  // is left as it was.
  if (ppHandle == nullptr) return KVMF_NULL_ARGUMENT;
  Handle* handle = platform::New<Handle>();
  if (handle == nullptr) return KVMF_NO_MEMORY;
  ParserImpl* impl = platform::New<ParserImpl>();
  if (impl == nullptr) {
    delete handle;
    return KVMF_NO_MEMORY;
  }
  handle->impl.Reset(impl);
  *ppHandle = handle;
  return KVMF_OK;
}

uint32_t kvmfpDestroyInstance(void** ppHandle) {
  if (ppHandle == nullptr) return KVMF_NULL_ARGUMENT;
  // A null *ppHandle gives 3, not 2.
  if (*ppHandle == nullptr) return KVMF_BAD_ARGUMENT;
  Handle* handle = AsHandle(*ppHandle);
  *ppHandle = nullptr;
  // Taking the lock lets a call already inside the handle on another thread finish before the
  // parser and stream are released.
  handle->lock.Lock();
  handle->impl.Reset();
  handle->lock.Unlock();
  delete handle;
  return KVMF_OK;
}

uint32_t kvmfpOpenFromFile(void* h, const char* path, uint32_t fileType) {
  return Locked(h, [&](ParserImpl* impl) { return impl->Open(path, fileType); });
}

uint32_t kvmfpOpenFromMemory(void* h, const void* buffer, uint32_t size) {
  return Locked(h, [&](ParserImpl* impl) { return impl->Open(buffer, size); });
}

// Always returns 0 for a non-null handle, even when no file is open.
uint32_t kvmfpClose(void* h) {
  return Locked(h, [&](ParserImpl* impl) {
    impl->Close();
    return static_cast<uint32_t>(KVMF_OK);
  });
}

// Passing a null function turns error logging off, because PrintF skips a null callback. Parsers
// hold a pointer to this logger, so the change applies to later calls on an already open file.
uint32_t kvmfpSetErrorLogFunction(void* h, void* user, kvmfLogFunction function) {
  return Locked(h, [&](ParserImpl* impl) {
    impl->err_.user = user;
    impl->err_.function = function;
    return static_cast<uint32_t>(KVMF_OK);
  });
}

uint32_t kvmfpSetDebugLogFunction(void* h, void* user, kvmfLogFunction function) {
  return Locked(h, [&](ParserImpl* impl) {
    impl->dbg_.user = user;
    impl->dbg_.function = function;
    return static_cast<uint32_t>(KVMF_OK);
  });
}

uint32_t kvmfpGetLibraryVersion(void* h, uint8_t* version) {
  return Locked(h, [&](ParserImpl* impl) -> uint32_t {
    if (version == nullptr) {
      KVMF_LOG(&impl->err_, "Invalid params ( pVersion == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    std::memcpy(version, kLibraryVersion, 6);
    return KVMF_OK;
  });
}

// Works without an open file: it returns the value stored by the last preload(), or 0 when none
// has run.
uint32_t kvmfpGetVersion(void* h, uint16_t* version) {
  return Locked(h, [&](ParserImpl* impl) -> uint32_t {
    if (version == nullptr) {
      KVMF_LOG(&impl->err_, "Invalid params ( pVersion == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    *version = impl->version_;
    return KVMF_OK;
  });
}

// The handle is checked before boxCLSID, so null for both gives 3. elementIndex is passed through
// without a check.
uint32_t kvmfpCheck(void* h, uint32_t* boxCLSID, int* elementIndex) {
  if (h == nullptr) return KVMF_BAD_ARGUMENT;
  if (boxCLSID == nullptr) return KVMF_NULL_ARGUMENT;
  return WithParserForHeader(h, [&](ParserBase* p) { return p->Check(boxCLSID, elementIndex); });
}

// Without an open file this reports a count of 0 and success. *count is written only when the
// parser's call succeeds; its int result is cast to unsigned.
uint32_t kvmfpGetBoxCount(void* h, uint32_t* count) {
  return Locked(h, [&](ParserImpl* impl) -> uint32_t {
    if (count == nullptr) {
      KVMF_LOG(&impl->err_, "Invalid params ( pCount == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    if (impl->parser_.Get() == nullptr) {
      *count = 0;
      return KVMF_OK;
    }
    int n = 0;
    const uint32_t rc = impl->parser_->GetBoxCount(&n);
    if (rc == KVMF_OK) *count = static_cast<uint32_t>(n);
    return rc;
  });
}

// Without an open file the count is set to 0 and the result is 16. array is not checked here and
// goes straight to the parser.
uint32_t kvmfpGetBoxCLSID(void* h, uint32_t boxType, uint32_t dataType, uint32_t* array,
                          uint32_t* count) {
  return Locked(h, [&](ParserImpl* impl) -> uint32_t {
    if (count == nullptr) {
      KVMF_LOG(&impl->err_, "Invalid params ( pCount == NULL )");
      return KVMF_NULL_ARGUMENT;
    }
    if (impl->parser_.Get() == nullptr) {
      *count = 0;
      return KVMF_NOT_FOUND;
    }
    return impl->parser_->GetBoxCLSID(boxType, dataType, array, count);
  });
}

// These element-level queries return 9 when no file is open; the header getters below return 2
// instead.
uint32_t kvmfpGetBoxType(void* h, uint32_t clsid, uint32_t* type) {
  return WithParser(h, [&](ParserBase* p) { return p->GetBoxType(clsid, type); });
}
uint32_t kvmfpGetNumOfElement(void* h, uint32_t clsid, uint32_t* count) {
  return WithParser(h, [&](ParserBase* p) { return p->GetNumOfElement(clsid, count); });
}
uint32_t kvmfpGetBoxHeader(void* h, uint32_t clsid, tag_kvmfBoxHeader* header) {
  return WithParserForHeader(h, [&](ParserBase* p) { return p->GetBoxHeader(clsid, header); });
}
uint32_t kvmfpGetTimelineHeader(void* h, uint32_t clsid, tag_kvmfTimelineHeader* header) {
  return WithParserForHeader(h,
                             [&](ParserBase* p) { return p->GetTimelineHeader(clsid, header); });
}
uint32_t kvmfpGetFaceHeader(void* h, uint32_t clsid, tag_kvmfFaceHeader* header) {
  return WithParserForHeader(h, [&](ParserBase* p) { return p->GetFaceHeader(clsid, header); });
}
uint32_t kvmfpGetPersonHeader(void* h, uint32_t clsid, tag_kvmfPersonHeader* header) {
  return WithParserForHeader(h, [&](ParserBase* p) { return p->GetPersonHeader(clsid, header); });
}
// Always reads the video info header of the box under KVMF_CLSID_MAIN; the caller cannot name
// another CLSID.
uint32_t kvmfpGetVideoInfoHeader(void* h, tag_kvmfVideoInfoHeader* header) {
  return WithParserForHeader(
      h, [&](ParserBase* p) { return p->GetVideoInfoHeader(KVMF_CLSID_MAIN, header); });
}

// index is a position in the CLSID's element sequence, as opposed to the element ID taken by the
// *ByID functions.
uint32_t kvmfpGetFace(void* h, uint32_t clsid, uint32_t index,
                      tag_kvmfTimelineElementHeader* header, FaceRegion* region, uint32_t* size) {
  return WithParser(h, [&](ParserBase* p) {
    FaceBox::Data d = FaceCursor(header, region, size);
    return p->GetFaceByElementIndex(clsid, index, &d);
  });
}
uint32_t kvmfpGetPerson(void* h, uint32_t clsid, uint32_t index,
                        tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data,
                        uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    PersonBox::Data d = PersonCursor(header, data, size);
    return p->GetPersonByElementIndex(clsid, index, &d);
  });
}
uint32_t kvmfpGetImage(void* h, uint32_t clsid, uint32_t index,
                       tag_kvmfImageElementHeader* header, uint8_t* image, uint32_t* bytes) {
  return WithParser(h, [&](ParserBase* p) {
    GenericImageBox::Data d = ImageCursor(header, image, bytes);
    return p->GetImageByElementIndex(clsid, index, &d);
  });
}
uint32_t kvmfpGetInterval(void* h, uint32_t clsid, uint32_t index,
                          tag_kvmfIntervalElement* interval) {
  return WithParser(h, [&](ParserBase* p) {
    IntervalBox::Data d = IntervalCursor(interval);
    return p->GetIntervalByElementIndex(clsid, index, &d);
  });
}
uint32_t kvmfpGetVector(void* h, uint32_t clsid, uint32_t index,
                        tag_kvmfTimelineElementHeader* header, void* vector, uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    VectorBox::Data d = VectorCursor(header, vector, size);
    return p->GetVectorByElementIndex(clsid, index, &d);
  });
}

// position is compared against the elements' positions; an equal-distance tie or a missing index
// is reported as 10.
uint32_t kvmfpGetNearestFace(void* h, uint32_t clsid, uint32_t position,
                             tag_kvmfTimelineElementHeader* header, FaceRegion* region,
                             uint32_t* size) {
  return WithParser(h, [&](ParserBase* p) {
    FaceBox::Data d = FaceCursor(header, region, size);
    return p->GetNearestFace(clsid, position, &d);
  });
}
uint32_t kvmfpGetNearestInterval(void* h, uint32_t clsid, uint32_t position,
                                 tag_kvmfIntervalElement* interval) {
  return WithParser(h, [&](ParserBase* p) {
    IntervalBox::Data d = IntervalCursor(interval);
    return p->GetNearestInterval(clsid, position, &d);
  });
}
uint32_t kvmfpGetNearestVector(void* h, uint32_t clsid, uint32_t position,
                               tag_kvmfTimelineElementHeader* header, void* vector,
                               uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    VectorBox::Data d = VectorCursor(header, vector, size);
    return p->GetNearestVector(clsid, position, &d);
  });
}
uint32_t kvmfpGetNearestImage(void* h, uint32_t clsid, uint32_t position,
                              tag_kvmfImageElementHeader* header, uint8_t* image,
                              uint32_t* bytes) {
  return WithParser(h, [&](ParserBase* p) {
    GenericImageBox::Data d = ImageCursor(header, image, bytes);
    return p->GetNearestImage(clsid, position, &d);
  });
}

uint32_t kvmfpGetFaceByID(void* h, uint32_t clsid, uint32_t id,
                          tag_kvmfTimelineElementHeader* header, FaceRegion* region,
                          uint32_t* size) {
  return WithParser(h, [&](ParserBase* p) {
    FaceBox::Data d = FaceCursor(header, region, size);
    return p->GetFaceByElementID(clsid, id, &d);
  });
}
uint32_t kvmfpGetPersonByID(void* h, uint32_t clsid, uint32_t id,
                            tag_kvmfPersonElementHeader* header, tag_kvmfPersonData* data,
                            uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    PersonBox::Data d = PersonCursor(header, data, size);
    return p->GetPersonByElementID(clsid, id, &d);
  });
}
uint32_t kvmfpGetIntervalByID(void* h, uint32_t clsid, uint32_t id,
                              tag_kvmfIntervalElement* interval) {
  return WithParser(h, [&](ParserBase* p) {
    IntervalBox::Data d = IntervalCursor(interval);
    return p->GetIntervalByElementID(clsid, id, &d);
  });
}
uint32_t kvmfpGetVectorByID(void* h, uint32_t clsid, uint32_t id,
                            tag_kvmfTimelineElementHeader* header, void* vector, uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    VectorBox::Data d = VectorCursor(header, vector, size);
    return p->GetVectorByElementID(clsid, id, &d);
  });
}
uint32_t kvmfpGetImageByID(void* h, uint32_t clsid, uint32_t id,
                           tag_kvmfImageElementHeader* header, uint8_t* image, uint32_t* bytes) {
  return WithParser(h, [&](ParserBase* p) {
    GenericImageBox::Data d = ImageCursor(header, image, bytes);
    return p->GetImageByElementID(clsid, id, &d);
  });
}

// headers and regions are arrays, and count is passed through to the parser together with the
// range.
uint32_t kvmfpGetFaceBetween(void* h, uint32_t clsid, uint32_t start, uint32_t end,
                             tag_kvmfTimelineElementHeader* headers, uint32_t* count,
                             FaceRegion* regions, uint32_t* size) {
  return WithParser(h, [&](ParserBase* p) {
    FaceBox::Data d = FaceCursor(headers, regions, size);
    return p->GetFaceBetween(clsid, start, end, &d, count);
  });
}
uint32_t kvmfpGetIntervalBetween(void* h, uint32_t clsid, uint32_t start, uint32_t end,
                                 tag_kvmfIntervalElement* intervals, uint32_t* count) {
  return WithParser(h, [&](ParserBase* p) {
    IntervalBox::Data d = IntervalCursor(intervals);
    return p->GetIntervalBetween(clsid, start, end, &d, count);
  });
}
uint32_t kvmfpGetVectorBetween(void* h, uint32_t clsid, uint32_t start, uint32_t end,
                               tag_kvmfTimelineElementHeader* headers, uint32_t* count,
                               void* vectors, uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    VectorBox::Data d = VectorCursor(headers, vectors, size);
    return p->GetVectorBetween(clsid, start, end, &d, count);
  });
}
// Fills only element headers for the range, with a null image cursor. The image bytes come from
// kvmfpGetImageBetween, which takes the same range plus an index and returns one image per call.
uint32_t kvmfpGetImageCountBetween(void* h, uint32_t clsid, uint32_t start, uint32_t end,
                                   tag_kvmfImageElementHeader* headers, uint32_t* count) {
  return WithParser(h, [&](ParserBase* p) {
    GenericImageBox::Data d = ImageCursor(headers, nullptr, nullptr);
    return p->GetImageCountBetween(clsid, start, end, &d, count);
  });
}
// No cursor is built here; the image buffer and its byte count go straight to the parser.
uint32_t kvmfpGetImageBetween(void* h, uint32_t clsid, uint32_t start, uint32_t end,
                              uint32_t index, uint8_t* image, uint32_t* bytes) {
  return WithParser(
      h, [&](ParserBase* p) { return p->GetImageBetween(clsid, start, end, index, image, bytes); });
}

uint32_t kvmfpGetFaceByParentID(void* h, uint32_t clsid, uint32_t parent,
                                tag_kvmfTimelineElementHeader* headers, uint32_t* count,
                                FaceRegion* regions, uint32_t* size) {
  return WithParser(h, [&](ParserBase* p) {
    FaceBox::Data d = FaceCursor(headers, regions, size);
    return p->GetFaceByParentElementID(clsid, parent, &d, count);
  });
}
uint32_t kvmfpGetIntervalByParentID(void* h, uint32_t clsid, uint32_t parent,
                                    tag_kvmfIntervalElement* intervals, uint32_t* count) {
  return WithParser(h, [&](ParserBase* p) {
    IntervalBox::Data d = IntervalCursor(intervals);
    return p->GetIntervalByParentElementID(clsid, parent, &d, count);
  });
}
uint32_t kvmfpGetVectorByParentID(void* h, uint32_t clsid, uint32_t parent,
                                  tag_kvmfTimelineElementHeader* headers, uint32_t* count,
                                  void* vectors, uint32_t size) {
  return WithParser(h, [&](ParserBase* p) {
    VectorBox::Data d = VectorCursor(headers, vectors, size);
    return p->GetVectorByParentElementID(clsid, parent, &d, count);
  });
}
// Same split as the range functions: this call fills headers only, and kvmfpGetImageByParentID
// fetches one image's bytes by index.
uint32_t kvmfpGetImageCountByParentID(void* h, uint32_t clsid, uint32_t parent,
                                      tag_kvmfImageElementHeader* headers, uint32_t* count) {
  return WithParser(h, [&](ParserBase* p) {
    GenericImageBox::Data d = ImageCursor(headers, nullptr, nullptr);
    return p->GetImageCountByParentElementID(clsid, parent, &d, count);
  });
}
uint32_t kvmfpGetImageByParentID(void* h, uint32_t clsid, uint32_t parent, uint32_t index,
                                 uint8_t* image, uint32_t* bytes) {
  return WithParser(h, [&](ParserBase* p) {
    return p->GetImageByParentElementID(clsid, parent, index, image, bytes);
  });
}

}  // extern "C"
