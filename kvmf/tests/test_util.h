// Shared helpers of the kvmf tests: an open handle over the sample file from memory,
// from a path, or from the file the Python writer made.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvmf/kvmf_api.h"
#include "kvmf/tests/kvmf_writer.h"

namespace kvmftest {

enum class Source { kMemory, kFile, kPythonFile };

inline std::string SourceName(const testing::TestParamInfo<Source>& info) {
  switch (info.param) {
    case Source::kMemory: return "Memory";
    case Source::kFile: return "File";
    default: return "PythonFile";
  }
}

// A file name in the test temporary folder that no other test process uses (ctest
// runs test processes side by side).
inline std::string TempPath(const std::string& stem, const std::string& ending) {
  return testing::TempDir() + stem + "." + std::to_string(getpid()) + ending;
}

// Runs the Python writer on the writer's JSON description; returns its bytes.
inline std::vector<uint8_t> PythonBytes(const KvmfWriter& w, const std::string& stem) {
  const std::string json = TempPath(stem, ".json");
  const std::string out = TempPath(stem, ".py.kvmf");
  const std::string text = w.Json();
  WriteFile(json, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string cmd = "/usr/bin/python3 " PROJECT_SOURCE_ROOT "/tools/kvmf/kvmf_write.py " +
                          json + " " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(out);
}

// A handle with the writer's content opened from the chosen source. The buffer
// stays alive as long as the handle.
class OpenFile {
 public:
  OpenFile(const KvmfWriter& w, Source source, const std::string& stem) {
    EXPECT_EQ(kvmfpCreateInstance(&handle), 0u);
    bytes = w.bytes();
    const std::string path = TempPath(stem, ".kvmf");
    switch (source) {
      case Source::kMemory:
        result = kvmfpOpenFromMemory(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
        break;
      case Source::kFile:
        WriteFile(path, bytes);
        result = kvmfpOpenFromFile(handle, path.c_str(), KVMF_FILE_TYPE_KVMF);
        break;
      case Source::kPythonFile: {
        const std::vector<uint8_t> python = PythonBytes(w, stem);
        // The two writers must agree byte for byte.
        EXPECT_EQ(python, bytes);
        WriteFile(path, python);
        result = kvmfpOpenFromFile(handle, path.c_str(), KVMF_FILE_TYPE_KVMF);
        break;
      }
    }
  }
  ~OpenFile() { kvmfpDestroyInstance(&handle); }
  void* handle = nullptr;
  uint32_t result = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace kvmftest
