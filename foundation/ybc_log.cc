/*
 * Implements the logger declared in ybc_log.h. Start reads a module's "Level.<category>" entries
 * from the configuration store into one shared table keyed "module.category", counting how many
 * times it has been called. ShouldDisplay checks that table and the module's sinks under the log
 * lock, and Log formats and writes one message under the same lock. Stop undoes Start; the last
 * matching call empties the table and deletes the lock.
 */
#include "foundation/ybc_log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/ksm_safe.h"

std::map<std::string, YBCLOG_LEVEL> YbcLog::s_mapLogLevel;
YbcMutex YbcLog::s_mutexLog;
unsigned YbcLog::s_nRefCount = 0;

namespace {

const char kSection[] = "Log";

// Unlocks only when Lock succeeded. If Lock fails, for example before Start has created the lock,
// the caller runs unguarded and nothing is unlocked.
class ScopedLogLock {
 public:
  explicit ScopedLogLock(YbcMutex& mutex) : mutex_(mutex), held_(mutex.Lock() == YBC_OK) {}
  ~ScopedLogLock() {
    if (held_) mutex_.Unlock();
  }

 private:
  YbcMutex& mutex_;
  bool held_;
};

// "{p}", "{w}", "{e}" or "{?}", then "[module][category]" when there is a category,
// then "[file:line]" when the file name holds a path separator.
std::string Prefix(const char* file, unsigned line, const char* module, const char* category, int level) {
  static const char kLetters[] = "?pwe";
  std::string prefix = "{";
  prefix += (level >= 1 && level <= 3) ? kLetters[level] : '?';
  prefix += "}";
  if (category != nullptr) {
    prefix += "[";
    prefix += module;
    prefix += "][";
    prefix += category;
    prefix += "]";
  }
  if (file != nullptr) {
    const char* separator = std::strrchr(file, '/');
    if (separator == nullptr) separator = std::strrchr(file, '\\');
    if (separator != nullptr) {
      prefix += "[";
      prefix += separator + 1;
      prefix += ":";
      prefix += std::to_string(line);
      prefix += "]";
    }
  }
  return prefix;
}

}  // namespace

int YbcLog::Start(const char* module) {
  if (module == nullptr) return 1;
  // When creating the lock fails, the count stays 0, so a later Start tries again.
  if (s_nRefCount == 0) {
    const int result = s_mutexLog.Create();
    if (result != YBC_OK) return result;
    s_nRefCount = 1;
  } else {
    ++s_nRefCount;
  }
  try {
    std::vector<std::string> names;
    YbcConfig::GetEntryList(module, kSection, names);
    for (const std::string& name : names) {
      const size_t dot = name.find('.');
      // Only "Level.<category>" names with a non-empty category pass. "Level.Face" becomes key
      // "<module>.Face", while "Level." and "Levels.Face" are skipped.
      if (dot == std::string::npos || name.compare(0, dot, "Level") != 0 || dot + 1 >= name.size()) continue;
      const std::string value = YbcConfig::GetValueString(module, kSection, name, "");
      YBCLOG_LEVEL level;
      if (value == "PRINT") {
        level = YBCLOG_LEVEL_PRINT;
      } else if (value == "WARN") {
        level = YBCLOG_LEVEL_WARN;
      } else if (value == "ERROR") {
        level = YBCLOG_LEVEL_ERROR;
      } else {
        continue;
      }
      // emplace never overwrites, so a category already read by an earlier Start keeps its first
      // level.
      s_mapLogLevel.emplace(std::string(module) + "." + name.substr(dot + 1), level);
    }
  } catch (const std::bad_alloc&) {
    // A table that could not be read completely shows fewer categories.
  }
  return YBC_OK;
}

int YbcLog::Stop() {
  // A Stop without a matching Start leaves the count at zero.
  if (s_nRefCount == 0) return YBC_OK;
  if (--s_nRefCount == 0) {
    s_mapLogLevel.clear();
    s_mutexLog.Delete();
  }
  return YBC_OK;
}

bool YbcLog::isUsePrintf(const char* module) {
  // A missing key counts as "true"; any other text turns the console off.
  return YbcConfig::GetValueString(module, kSection, "UsePrintf", "true") == "true";
}

bool YbcLog::isUseFile(const char* module) {
  return YbcConfig::GetValueString(module, kSection, "UseFile", "false") == "true";
}

bool YbcLog::ShouldDisplay(const char* module, const char* category, YBCLOG_LEVEL level) {
  if (module == nullptr) return false;
  ScopedLogLock lock(s_mutexLog);
  try {
    if (!isUsePrintf(module) && !isUseFile(module)) return false;
    // A null category looks up "<module>.", which Start never stores, so such messages are never
    // displayed.
    auto it = s_mapLogLevel.find(std::string(module) + "." + (category != nullptr ? category : ""));
    // A WARN threshold shows WARN and ERROR, but not PRINT.
    return it != s_mapLogLevel.end() && level >= it->second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void YbcLog::Log(const char* file, unsigned line, const char* module, const char* category, YBCLOG_LEVEL level,
                 const char* format, ...) {
  if (module == nullptr || format == nullptr) return;
  ScopedLogLock lock(s_mutexLog);
  char message[512];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 511 characters plus the terminator. The returned length is the
  // untruncated one, and is negative only on a formatting error.
  const int length = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (length < 0) return;
  try {
    const std::string prefix = Prefix(file, line, module, category, level);
    if (isUsePrintf(module)) {
      // The message is data here, never a format.
      if (level == YBCLOG_LEVEL_PRINT) {
        printf_s("%s", message);
      } else {
        printf_s("%s %s", prefix.c_str(), message);
      }
      std::fflush(stdout);
    }
    if (isUseFile(module)) {
      const std::string path = YbcConfig::GetValueString(module, kSection, "LogFile", "");
      // UseFile without LogFile writes nothing more; console output has already happened.
      if (path.empty()) return;
      char stamp[128];
      const time_t now = std::time(nullptr);
      struct tm local;
      size_t stampLength = 0;
      if (localtime_s(&local, &now) == 0) stampLength = std::strftime(stamp, sizeof(stamp), "%c", &local);
      if (stampLength == 0) std::strcpy(stamp, "[time error]");
      FILE* out = nullptr;
      // The file is opened in append mode and closed again for each message.
      if (fopen_s(&out, path.c_str(), "a") != 0 || out == nullptr) return;
      const std::string text = std::string(stamp) + " " + prefix + " " + message;
      fprintf_s(out, "%s", text.c_str());
      std::fclose(out);
    }
  } catch (const std::bad_alloc&) {
  }
}
