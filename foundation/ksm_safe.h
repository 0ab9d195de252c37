// Size-checked replacements of C library functions. Each takes the size of its
// destination where one exists and refuses the operation instead of overrunning it;
// failures are reported as the C library does: an errno value (EINVAL 22, ERANGE 34,
// EISDIR 21, or what the failing platform call left), or -1 for the formatting
// functions, mostly also stored in errno.
#pragma once

#include <cstdio>
#include <ctime>

// EINVAL for a null pointer (even with count 0), ERANGE when count > dstSize;
// otherwise copies and returns 0. errno is set to the result. dst is untouched on failure.
int memcpy_s(void* dst, unsigned dstSize, const void* src, unsigned count);
// EINVAL for a null pointer; ERANGE when size is 0 or size <= strlen(src); otherwise
// copies src with its NUL and returns 0. errno is set to the result.
int strcpy_s(char* dst, unsigned size, const char* src);
// Formats into buf when the text and its NUL fit in size and returns the length;
// otherwise empties buf (when size > 0), sets errno to ERANGE and returns -1.
// A null buf or format: errno EINVAL, -1.
int sprintf_s(char* buf, unsigned size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int fprintf_s(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int printf_s(const char* format, ...) __attribute__((format(printf, 1, 2)));
// EINVAL for a null argument; EISDIR (without touching *pf) when path is a directory;
// otherwise opens path, stores the stream (or null) in *pf and returns 0 or the
// errno of the failed open.
int fopen_s(FILE** pf, const char* path, const char* mode);
// EINVAL for a null argument or a negative time; otherwise local broken-down time.
int localtime_s(struct tm* out, const time_t* t);
