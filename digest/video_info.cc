/*
 * Holds one video's settings. The two text setters store heap copies that the destructor frees;
 * the analysis buffer is only borrowed.
 */
#include "digest/video_info.h"

#include <cstring>

#include "platform/alloc.h"

namespace kdc {
namespace {

// Copies the text including its terminator; returns null when platform::Malloc fails.
char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(platform::Malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

VideoInfo::VideoInfo(Logger* l) : logger(l) {}

VideoInfo::~VideoInfo() {
  platform::Free(m_pszMetaPath);
  platform::Free(m_pszContentID);
}

int VideoInfo::SetMetaPath(const char* path) {
  if (path == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pszMetaPath == NULL )\n");
    return KDC_NULL;
  }
  // The copy is made before the old value is freed, so an allocation failure keeps the previous
  // path.
  char* copy = CopyText(path);
  if (copy == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pszMetaPath )\n");
    return KDC_NO_MEMORY;
  }
  platform::Free(m_pszMetaPath);
  m_pszMetaPath = copy;
  return KDC_OK;
}

int VideoInfo::SetContentID(const char* id) {
  if (id == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pszContentID == NULL )\n");
    return KDC_NULL;
  }
  char* copy = CopyText(id);
  if (copy == nullptr) {
    KDC_ERROR(logger, "%s(%d),Failed to memory allocate ( m_pszContentID )\n");
    return KDC_NO_MEMORY;
  }
  platform::Free(m_pszContentID);
  m_pszContentID = copy;
  return KDC_OK;
}

int VideoInfo::SetMetaBuffer(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) {
    KDC_ERROR(logger, "%s(%d),Null variable ( pBuffer == NULL )\n");
    return KDC_NULL;
  }
  // Only the pointer and size are kept, so the caller's buffer must outlive every use of them.
  metaBuffer = buffer;
  metaBufferSize = size;
  return KDC_OK;
}

}  // namespace kdc
