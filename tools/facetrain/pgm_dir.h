// Reading the training data that prepare_data.py writes: 8-bit binary PGM pictures,
// listed by name from a folder.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace facetrain {

// Fills p->w, p->h and p->px from a P5 picture of maximum value 255; false otherwise.
template <typename Picture>
bool ReadPgm(const std::string& path, Picture* p) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(f >> magic >> p->w >> p->h >> maxval) || magic != "P5" || maxval != 255) return false;
  f.get();
  p->px.resize(size_t(p->w) * p->h);
  return bool(f.read(reinterpret_cast<char*>(p->px.data()), std::streamsize(p->px.size())));
}

// The names in dir that end in suffix (and are longer than it), sorted.
inline std::vector<std::string> ListDir(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace facetrain
