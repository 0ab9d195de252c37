/*
 * Provides the Android log entry points on the host: every line goes through Emit, which, under
 * one mutex, appends it to the buffer of any live LogCapture and prints it to stderr as priority
 * letter, tag and text unless the capture is quiet. Captures nest by counting; the first one
 * creates the buffer and fixes quiet mode, and the last one deletes it, so quiet follows the
 * outermost capture.
 */
#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log_capture.h"

namespace {

std::mutex g_log_mutex;
int g_capture_depth = 0;
bool g_quiet = false;
std::vector<platform::LogLine>* g_lines = nullptr;

// Indexed by priority number; the bound leaves out the trailing NUL, so only 0..8 get a letter and
// any other priority prints '?'.
const char kPriorityLetters[] = "??VDIWEFS";

void Emit(int prio, const char* tag, const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_capture_depth > 0 && g_lines != nullptr) {
    g_lines->push_back(platform::LogLine{prio, tag, text});
    if (g_quiet) return;
  }
  char letter = (prio >= 0 && prio < static_cast<int>(sizeof(kPriorityLetters) - 1))
                    ? kPriorityLetters[prio]
                    : '?';
  std::fprintf(stderr, "%c/%s: %s\n", letter, tag, text);
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  Emit(prio, tag, text);
  return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  if (fmt == nullptr) return -1;
  char stack_buffer[1024];
  va_list measure;
  // The length is measured on a copy, because vsnprintf consumes a va_list and ap may be needed
  // for a second pass.
  va_copy(measure, ap);
  int n = std::vsnprintf(stack_buffer, sizeof(stack_buffer), fmt, measure);
  va_end(measure);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof(stack_buffer)) {
    Emit(prio, tag, stack_buffer);
    return n;
  }
  // Output of 1024 bytes or more is formatted again into a string of exactly n + 1 bytes (n = 1500
  // gives 1501), and the terminator is then trimmed off.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  Emit(prio, tag, big.c_str());
  return n;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return n;
}

namespace platform {

LogCapture::LogCapture(bool quiet) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_capture_depth++ == 0) {
    g_lines = new std::vector<LogLine>();
    g_quiet = quiet;
  }
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (--g_capture_depth == 0) {
    delete g_lines;
    g_lines = nullptr;
    g_quiet = false;
  }
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_lines ? *g_lines : std::vector<LogLine>();
}

bool LogCapture::Contains(const std::string& tag, const std::string& fragment) const {
  for (const LogLine& line : Lines()) {
    if (line.tag == tag && line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_lines) g_lines->clear();
}

}  // namespace platform
