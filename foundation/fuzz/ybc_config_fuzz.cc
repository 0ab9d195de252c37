// Loads arbitrary bytes as ybr.conf and reads every stored entry back, then starts
// the logger on it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ybc_config.h"
#include "foundation/ybc_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/ybc_config_fuzz_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  YbcConfig::Initialize();
  if (YbcConfig::LoadConfig(path) == YBC_OK) {
    // Module and section names seen in the input are looked up again.
    std::string line, module, section, key, value;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in != nullptr) {
      while (YbcConfig::ReadLine(in, line) >= 0) {
        YbcConfig::ParseLine(line, module, section, key, value);
        if (key.empty()) continue;
        std::vector<std::string> names;
        YbcConfig::GetEntryList(module, section, names);
        for (const std::string& name : names) {
          YbcConfig::GetValueString(module, section, name, "");
          YbcConfig::GetValueInt(module, section, name, 0);
        }
        if (YbcLog::Start(module.c_str()) == YBC_OK) {
          YbcLog::ShouldDisplay(module.c_str(), "Glimmet", YBCLOG_LEVEL_ERROR);
          YbcLog::Stop();
        }
      }
      std::fclose(in);
    }
  }
  YbcConfig::UnloadConfig();
  YbcConfig::Finalize();
  return 0;
}
