// The photo analyser's diagnostic log. Section Log of a module in the configuration
// store chooses the sinks (UsePrintf: console, default on; UseFile with LogFile: a
// file appended to per message, default off) and a minimum level per category
// (Level.<category>="PRINT" | "WARN" | "ERROR"). Callers ask ShouldDisplay first and
// only then call Log.
#pragma once

#include "foundation/ybc_config.h"

enum YBCLOG_LEVEL {
  YBCLOG_LEVEL_PRINT = 1,
  YBCLOG_LEVEL_WARN = 2,
  YBCLOG_LEVEL_ERROR = 3,
};

class YbcLog {
 public:
  // 1 for a null module; 2 or 7 when the first start cannot create the lock.
  // Reads the module's level table from the store (earlier entries are kept).
  static int Start(const char* module);
  // The last matching call empties the level table and deletes the lock.
  static int Stop();
  static bool isUsePrintf(const char* module);
  static bool isUseFile(const char* module);
  static bool ShouldDisplay(const char* module, const char* category, YBCLOG_LEVEL level);
  // Writes one message (cut to 511 characters) to the chosen sinks: on the console
  // a level-1 message alone and other levels after their prefix, in the file after
  // the local time and the prefix. The level table is not consulted here.
  static void Log(const char* file, unsigned line, const char* module, const char* category, YBCLOG_LEVEL level,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));

 private:
  static std::map<std::string, YBCLOG_LEVEL> s_mapLogLevel;
  static YbcMutex s_mutexLog;
  static unsigned s_nRefCount;
};
