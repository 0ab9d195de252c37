/*
 * Keeps a process-wide store of settings read from a text file, where "{module}" and "[section]"
 * lines set the scope for the "key=value" lines that follow. Each value is filed under
 * "module:section:key": quoted text goes in the string map, anything else is parsed as an int.
 * Initialize and Finalize reference-count a recursive pthread mutex that guards both maps. Loads
 * and lookups take it through ScopedYbcLock but go on without it when it was never created.
 */
#include "foundation/ybc_config.h"

#include <cctype>
#include <climits>
#include <new>

#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

std::map<std::string, std::string> YbcConfig::s_mapValueString;
std::map<std::string, int> YbcConfig::s_mapValueInt;
YbcMutex YbcConfig::s_mutexValue;
// The number of Initialize calls not yet matched by Finalize; the mutex exists only while this is
// above zero.
unsigned YbcConfig::s_nRefCount = 0;

namespace {

// Holds a YbcMutex for a scope; a lock that cannot be taken is ignored, as the
// getters work without an initialised store.
class ScopedYbcLock {
 public:
  // held_ records whether Lock succeeded, so the destructor unlocks only a lock it took.
  explicit ScopedYbcLock(YbcMutex& mutex) : mutex_(mutex), held_(mutex.Lock() == YBC_OK) {}
  ~ScopedYbcLock() {
    if (held_) mutex_.Unlock();
  }

 private:
  YbcMutex& mutex_;
  bool held_;
};

// The integer of an unquoted value: optional white space and sign, then the leading
// digits (0 when there are none). False when the number does not fit an int.
bool ParseInteger(const std::string& text, int& out) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // "  -12abc" gives -12, and text with no digits, such as "abc", gives 0 and true.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Allowing INT_MAX + 1 lets "-2147483648" through; "2147483648" passes here but fails below
    // once it stays positive.
    if (value > static_cast<int64_t>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int YbcMutex::Create() {
  // A repeated Create keeps the existing mutex.
  if (m_handle != nullptr) return YBC_OK;
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(platform::Malloc(sizeof(pthread_mutex_t)));
  if (mutex == nullptr) return YBC_NO_MEMORY;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    platform::Free(mutex);
    return YBC_FAILED;
  }
  // Recursive type: a thread already holding the lock can take it again.
  if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0 || pthread_mutex_init(mutex, &attr) != 0) {
    pthread_mutexattr_destroy(&attr);
    platform::Free(mutex);
    return YBC_FAILED;
  }
  pthread_mutexattr_destroy(&attr);
  m_handle = mutex;
  return YBC_OK;
}

void YbcMutex::Delete() {
  if (m_handle == nullptr) return;
  pthread_mutex_destroy(m_handle);
  platform::Free(m_handle);
  m_handle = nullptr;
}

int YbcMutex::Lock() {
  if (m_handle == nullptr || pthread_mutex_lock(m_handle) != 0) return YBC_FAILED;
  return YBC_OK;
}

void YbcMutex::Unlock() {
  if (m_handle != nullptr) pthread_mutex_unlock(m_handle);
}

int YbcConfig::Initialize() {
  // Only the first call creates the mutex; if that fails the count stays 0.
  if (s_nRefCount > 0) {
    ++s_nRefCount;
    return YBC_OK;
  }
  const int result = s_mutexValue.Create();
  if (result != YBC_OK) return result;
  s_nRefCount = 1;
  return YBC_OK;
}

int YbcConfig::Finalize() {
  // Surplus calls do nothing, and the mutex is deleted when the count returns to zero.
  if (s_nRefCount == 0) return YBC_OK;
  if (--s_nRefCount == 0) s_mutexValue.Delete();
  return YBC_OK;
}

int YbcConfig::ReadLine(FILE* file, std::string& line) {
  line.clear();
  bool readAny = false;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      // A last line without a line feed is kept; only an empty tail ends the file.
      if (!readAny) return -1;
      break;
    }
    readAny = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  // Drops the carriage return of CRLF files.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return static_cast<int>(line.size());
}

void YbcConfig::ParseLine(const std::string& line, std::string& module, std::string& section, std::string& key,
                          std::string& value) {
  key.clear();
  value.clear();
  // key and value are cleared on every call, so comment and header lines leave key empty and
  // LoadConfig skips them, while module and section carry over to later lines.
  if (line.empty() || line[0] == '#') return;
  if (line[0] == '{') {
    // The last brace closes the name, so "{a}b}" names the module "a}b"; a line with no closing
    // brace falls through to key=value parsing.
    const size_t close = line.rfind('}');
    if (close != std::string::npos && close > 0) {
      module = line.substr(1, close - 1);
      return;
    }
  }
  if (line[0] == '[') {
    const size_t close = line.rfind(']');
    if (close != std::string::npos && close > 0) {
      section = line.substr(1, close - 1);
      return;
    }
  }
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  // Nothing is trimmed: "k = v" gives the key "k " and the value " v".
  key = line.substr(0, equals);
  value = line.substr(equals + 1);
}

void YbcConfig::Store(const std::string& fullKey, const std::string& value) {
  const size_t lastQuote = value.rfind('"');
  // value is never empty here because LoadConfig skips empty values. A lone opening quote, as in
  // "\"abc", has lastQuote 0 and falls through to ParseInteger, which stores 0.
  if (value[0] == '"' && lastQuote != std::string::npos && lastQuote > 0) {
    s_mapValueString.emplace(fullKey, value.substr(1, lastQuote - 1));
    return;
  }
  int number = 0;
  // emplace keeps the first value of a repeated key; a number that overflows an int is dropped.
  if (ParseInteger(value, number)) s_mapValueInt.emplace(fullKey, number);
}

int YbcConfig::LoadConfig(const std::string& path) {
  ScopedYbcLock lock(s_mutexValue);
  // The maps are cleared before the open, so a file that fails to open leaves the store empty.
  s_mapValueString.clear();
  s_mapValueInt.clear();
  FILE* file = nullptr;
  if (fopen_s(&file, path.c_str(), "r") != 0 || file == nullptr) return YBC_OPEN_FAILED;
  try {
    std::string line, module, section, key, value;
    while (ReadLine(file, line) >= 0) {
      ParseLine(line, module, section, key, value);
      // Lines before the first module and section headers are ignored.
      if (module.empty() || section.empty() || key.empty() || value.empty()) continue;
      Store(module + ":" + section + ":" + key, value);
    }
  } catch (const std::bad_alloc&) {
    // Partial results are discarded so a failed load leaves nothing behind.
    s_mapValueString.clear();
    s_mapValueInt.clear();
    std::fclose(file);
    return YBC_NO_MEMORY;
  }
  std::fclose(file);
  return YBC_OK;
}

int YbcConfig::UnloadConfig() {
  ScopedYbcLock lock(s_mutexValue);
  s_mapValueString.clear();
  s_mapValueInt.clear();
  return YBC_OK;
}

std::string YbcConfig::GetValueString(const std::string& module, const std::string& section, const std::string& key,
                                      const std::string& def) {
  ScopedYbcLock lock(s_mutexValue);
  try {
    auto it = s_mapValueString.find(module + ":" + section + ":" + key);
    return it == s_mapValueString.end() ? def : it->second;
  } catch (const std::bad_alloc&) {
    return def;
  }
}

int YbcConfig::GetValueInt(const std::string& module, const std::string& section, const std::string& key, int def) {
  ScopedYbcLock lock(s_mutexValue);
  try {
    auto it = s_mapValueInt.find(module + ":" + section + ":" + key);
    return it == s_mapValueInt.end() ? def : it->second;
  } catch (const std::bad_alloc&) {
    return def;
  }
}

int YbcConfig::GetEntryList(const std::string& module, const std::string& section, std::vector<std::string>& out) {
  ScopedYbcLock lock(s_mutexValue);
  try {
    const std::string prefix = module + ":" + section + ":";
    auto collect = [&](const std::string& fullKey) {
      const size_t colon = fullKey.rfind(':');
      // Prefix "m:s:" and key "m:s:k" give colon 3 and a match; "m:s:a:b" gives colon 5 and is
      // left out.
      if (colon + 1 == prefix.size() && fullKey.compare(0, prefix.size(), prefix) == 0) {
        out.push_back(fullKey.substr(colon + 1));
      }
    };
    // String keys come first, then int keys, each in map order; out is appended to rather than
    // cleared, so the count returned includes what it already held.
    for (const auto& entry : s_mapValueString) collect(entry.first);
    for (const auto& entry : s_mapValueInt) collect(entry.first);
  } catch (const std::bad_alloc&) {
  }
  return static_cast<int>(out.size());
}
