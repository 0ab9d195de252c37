// A small record file for the python oracles: one record a line, a key followed by
// hex floats, read back exactly by float.fromhex. The file lives in a directory of the
// dump's own, removed with it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"

class OracleDump {
 public:
  explicit OracleDump(const std::string& name)
      : dir_("activity_oracle"), path_(dir_.File(name)), f_(dir_.ok() ? std::fopen(path_.c_str(), "w") : nullptr) {}
  ~OracleDump() { close(); }
  template <class T>
  void put(const std::string& key, const T* v, size_t n) {
    std::fprintf(f_, "%s", key.c_str());
    for (size_t i = 0; i < n; ++i) std::fprintf(f_, " %a", static_cast<double>(v[i]));
    std::fprintf(f_, "\n");
  }
  template <class T>
  void put(const std::string& key, const std::vector<T>& v) { put(key, v.data(), v.size()); }
  void put(const std::string& key, double v) { put(key, &v, 1); }
  void close() {
    if (f_ != nullptr) std::fclose(f_);
    f_ = nullptr;
  }
  // Runs the script on the records; 0 when it accepts them.
  int check(const std::string& script) {
    close();
    const std::string cmd = std::string("/usr/bin/python3 ") + PROJECT_SOURCE_ROOT + "/" + script + " " + path_;
    return std::system(cmd.c_str());
  }
  bool ok() const { return f_ != nullptr; }
  // Another file beside the records, removed with them.
  std::string file(const std::string& name) const { return dir_.File(name); }

 private:
  platform_testing::ScopedTempDir dir_;
  std::string path_;
  std::FILE* f_;
};
