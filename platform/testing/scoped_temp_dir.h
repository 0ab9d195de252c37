// A directory of the test's own under $TMPDIR (else /tmp), made with mkdtemp and removed
// with everything in it when the object goes. Tests that write files put them here, so
// that suites running at once (two build trees, two presets) never share a path.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform_testing {

class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& stem = "test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + ".XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
    else std::perror(("mkdtemp " + pattern).c_str());
  }
  ~ScopedTempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  // The directory, without a trailing slash; empty when it could not be made.
  const std::string& path() const { return path_; }
  // A path inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace platform_testing
