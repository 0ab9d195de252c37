// The process-wide configuration store of the photo analyser and the recursive lock
// that guards it (and, separately, the logger).
//
// ybr.conf is a line-based text file:
//   # comment
//   {Module}            sets the module of the lines that follow
//   [Section]           sets the section
//   Key="text"          a string value (the text between the first and the last quote)
//   Key=123             an integer value (leading digits; out-of-range numbers are dropped)
// Nothing is trimmed; keys are case-sensitive; the first definition of a key wins.
// Values are stored under "Module:Section:Key".
#pragma once

#include <cstdio>
#include <map>
#include <pthread.h>
#include <string>
#include <vector>

// Result codes of the store: 0 success, 2 no memory, 6 the file could not be opened,
// 7 a lock failure.
enum {
  YBC_OK = 0,
  YBC_NO_MEMORY = 2,
  YBC_OPEN_FAILED = 6,
  YBC_FAILED = 7,
};

// A recursive POSIX mutex behind a pointer; null until Create. The destructor does
// nothing: owners call Delete.
class YbcMutex {
 public:
  YbcMutex() : m_handle(nullptr) {}
  ~YbcMutex() {}
  int Create();
  void Delete();
  int Lock();
  void Unlock();
  bool IsCreated() const { return m_handle != nullptr; }

 private:
  pthread_mutex_t* m_handle;
};

class YbcConfig {
 public:
  // Reference-counted: the first call creates the store's lock (2 or 7 on failure).
  static int Initialize();
  // The last matching call deletes the lock; the values stay until UnloadConfig.
  static int Finalize();
  // Replaces the whole content by the file's; 6 when it cannot be opened.
  static int LoadConfig(const std::string& path);
  static int UnloadConfig();
  // Only quoted values are found by GetValueString, only unquoted ones by GetValueInt.
  static std::string GetValueString(const std::string& module, const std::string& section, const std::string& key,
                                    const std::string& def);
  static int GetValueInt(const std::string& module, const std::string& section, const std::string& key, int def);
  // Appends the key names of a module's section (string values first, then integer
  // values, each in key order); returns the size of out afterwards.
  static int GetEntryList(const std::string& module, const std::string& section, std::vector<std::string>& out);

  // One line without its line feed (and without a final carriage return); its length,
  // or -1 at the end of the file when nothing was read. A last line without a line
  // feed is returned like any other.
  static int ReadLine(FILE* file, std::string& line);
  // Splits one line; module and section carry over from earlier lines, key and value
  // are set only by a "key=value" line.
  static void ParseLine(const std::string& line, std::string& module, std::string& section, std::string& key,
                        std::string& value);

 private:
  static void Store(const std::string& fullKey, const std::string& value);

  static std::map<std::string, std::string> s_mapValueString;
  static std::map<std::string, int> s_mapValueInt;
  static YbcMutex s_mutexValue;
  static unsigned s_nRefCount;
};
