/*
 * Implements the diagnostics declared in the header. Print maps error and debug lines to Android
 * log priorities, under a level read lazily from the environment. DumpLog appends raw records to a
 * file opened on its first call. MSLA_Sys forwards to the C library and the platform allocator,
 * narrowing 64-bit sizes to size_t. The level and the log file each keep process-wide state behind
 * their own mutex, and the ResetForTest seams return that state to its unread form.
 */
#include "stillfile/msla_print.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/alloc.h"

namespace MSL {
namespace {

const char kTag[] = "XqrLib";

std::mutex g_print_mutex;
// -2 not read yet, -1 off, 0 errors, 1 errors and debug. Read once; later calls take
// the stored value without the lock.
std::atomic<int> g_print_setting{-2};

std::mutex g_log_mutex;
bool g_log_decided = false;
FILE* g_log_file = nullptr;

// The acquire load lets every call after the first skip the lock; rechecking under the lock stops
// two racing first callers from both reading the environment. An unset variable or any value other
// than 0 or 1 leaves -1, while atoi turns non-numeric text such as "x" into 0, which enables error
// lines.
int PrintSetting() {
  int setting = g_print_setting.load(std::memory_order_acquire);
  if (setting != -2) return setting;
  std::lock_guard<std::mutex> lock(g_print_mutex);
  setting = g_print_setting.load(std::memory_order_relaxed);
  if (setting == -2) {
    setting = -1;
    const char* value = std::getenv("CFG_MSLA_PRINT_LEVEL");
    if (value != nullptr) {
      int level = std::atoi(value);
      if (level == 0 || level == 1) setting = level;
    }
    g_print_setting.store(setting, std::memory_order_release);
  }
  return setting;
}

}  // namespace

ErrCd MSLA_Print::Print(PrintLevel level, const char* format, ...) {
  if (level == PL_TRACE) return EC_OK;  // trace lines are never emitted
  int setting = PrintSetting();
  if (setting < 0 || format == nullptr) return EC_OK;
  int priority;
  // Debug lines need setting 1, so at setting 0 they fall through to the silent return.
  if (level == PL_ERROR) {
    priority = ANDROID_LOG_ERROR;
  } else if (level == PL_DEBUG && setting >= 1) {
    priority = ANDROID_LOG_DEBUG;
  } else {
    return EC_OK;
  }
  va_list ap;
  va_start(ap, format);
  int rc = __android_log_vprint(priority, kTag, format, ap);
  va_end(ap);
  return rc < 0 ? EC_ARGUMENT : EC_OK;
}

void MSLA_Print::ResetForTest() {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  g_print_setting.store(-2, std::memory_order_release);
}

ErrCd MSLA_Log::DumpLog(LogLevel, UInt32 code, UInt32 place, UInt32 value) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  // If the variable is unset or fopen fails, the file stays null and records are dropped until a
  // reset.
  if (!g_log_decided) {
    g_log_decided = true;
    const char* path = std::getenv("CFG_MSLA_LOG_FILENAME");
    if (path != nullptr) g_log_file = std::fopen(path, "wb");
  }
  if (g_log_file != nullptr) {
    UInt32 record[3] = {code, place, value};
    std::fwrite(record, sizeof(record), 1, g_log_file);
  }
  return EC_OK;
}

void MSLA_Log::ResetForTest() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log_file != nullptr) std::fclose(g_log_file);
  g_log_file = nullptr;
  g_log_decided = false;
}

int MSLA_Sys::Memcmp(const void* a, const void* b, UInt64 n) { return std::memcmp(a, b, static_cast<size_t>(n)); }
void* MSLA_Sys::Memcpy(void* dst, const void* src, UInt64 n) { return std::memcpy(dst, src, static_cast<size_t>(n)); }
void* MSLA_Sys::Memset(void* dst, int c, UInt64 n) { return std::memset(dst, c, static_cast<size_t>(n)); }
UInt64 MSLA_Sys::Strlen(const char* s) { return std::strlen(s); }
char* MSLA_Sys::Strncat(char* dst, const char* src, UInt64 n) { return std::strncat(dst, src, static_cast<size_t>(n)); }
int MSLA_Sys::Strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int MSLA_Sys::Strncmp(const char* a, const char* b, UInt64 n) { return std::strncmp(a, b, static_cast<size_t>(n)); }
char* MSLA_Sys::Strncpy(char* dst, const char* src, UInt64 n) { return std::strncpy(dst, src, static_cast<size_t>(n)); }
// Where size_t is narrower than 64 bits, this returns null rather than a truncated allocation.
void* MSLA_Sys::Malloc(UInt64 n) {
  if (n > SIZE_MAX) return nullptr;
  return platform::Malloc(static_cast<size_t>(n));
}
void MSLA_Sys::Free(void* p) { platform::Free(p); }

}  // namespace MSL
