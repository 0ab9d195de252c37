// Starts the photo analyser once per fuzz process, with a configuration that keeps it
// quiet. The file lives in a directory of the process's own, removed once read.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "photometa/ybr_api.h"

inline bool YbrFuzzStarted() {
  static const bool started = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ybr_fuzz.XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) return false;
    const std::string path = dir + "/ybr.conf";
    bool ok = false;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      std::fputs("{Glimmet}\n[Log]\nUsePrintf=\"false\"\n", f);
      ok = std::fclose(f) == 0 && YbrInitializeGlimmet(path.c_str()) == 0;
    }
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return ok;
  }();
  return started;
}
