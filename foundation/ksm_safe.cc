#include "foundation/ksm_safe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

int memcpy_s(void* dst, unsigned dstSize, const void* src, unsigned count) {
  int rc = 0;
  if (dst == nullptr || src == nullptr) {
    rc = EINVAL;
  } else if (count > dstSize) {
    rc = ERANGE;
  } else if (count > 0) {
    // memmove rather than memcpy, so overlapping dst and src still copy correctly; a count of 0
    // skips the call and returns 0.
    std::memmove(dst, src, count);
  }
  errno = rc;
  return rc;
}

int strcpy_s(char* dst, unsigned size, const char* src) {
  int rc = 0;
  if (dst == nullptr || src == nullptr) {
    rc = EINVAL;
  } else {
    size_t length = std::strlen(src);
    // The NUL needs one byte beyond strlen: "abc" needs size 4, so size 3 is refused.
    if (size == 0 || size <= length) {
      rc = ERANGE;
    } else {
      std::memmove(dst, src, length + 1);
    }
  }
  errno = rc;
  return rc;
}

int sprintf_s(char* buf, unsigned size, const char* format, ...) {
  if (buf == nullptr || format == nullptr) {
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, format);
  // The measuring pass reads its own copy: a va_list that has been read once cannot be
  // read again for the writing pass.
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Adding 1 in unsigned long cannot overflow even when n is INT_MAX; e.g. formatting 1234 with
  // "%d" gives n = 4 and needs size 5.
  if (n < 0 || static_cast<unsigned long>(n) + 1 > size) {
    va_end(args);
    if (size > 0) buf[0] = '\0';
    errno = ERANGE;
    return -1;
  }
  // This pass writes the same n characters the measuring pass counted; errno is left as it was on
  // success.
  int written = std::vsnprintf(buf, size, format, args);
  va_end(args);
  return written;
}

int fprintf_s(FILE* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) {
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}

int printf_s(const char* format, ...) {
  if (format == nullptr) {
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, format);
  int n = std::vprintf(format, args);
  va_end(args);
  return n;
}

int fopen_s(FILE** pf, const char* path, const char* mode) {
  if (pf == nullptr || path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return EINVAL;
  }
  struct stat status;
  // A failed stat, such as a path that does not exist yet for mode "w", falls through to fopen so
  // new files can still be created.
  if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) return EISDIR;
  *pf = std::fopen(path, mode);
  // Returns the errno that fopen left, without resetting it.
  if (*pf == nullptr) return errno;
  errno = 0;
  return 0;
}

int localtime_s(struct tm* out, const time_t* t) {
  if (out == nullptr || t == nullptr || *t < 0) {
    errno = EINVAL;
    return EINVAL;
  }
  struct tm broken;
  // localtime_r fills a local struct, and only the nine standard fields are copied into out, so
  // any other members of out keep their old values.
  if (localtime_r(t, &broken) == nullptr) {
    errno = EINVAL;
    return EINVAL;
  }
  out->tm_sec = broken.tm_sec;
  out->tm_min = broken.tm_min;
  out->tm_hour = broken.tm_hour;
  out->tm_mday = broken.tm_mday;
  out->tm_mon = broken.tm_mon;
  out->tm_year = broken.tm_year;
  out->tm_wday = broken.tm_wday;
  out->tm_yday = broken.tm_yday;
  out->tm_isdst = broken.tm_isdst;
  errno = 0;
  return 0;
}
