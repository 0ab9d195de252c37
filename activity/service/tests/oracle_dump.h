// A small record file for the python oracles: one record a line, a key followed by
// hex floats, read back exactly by float.fromhex.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class OracleDump {
 public:
  explicit OracleDump(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "w")) {}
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

 private:
  std::string path_;
  std::FILE* f_;
};
