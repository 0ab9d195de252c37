// Helpers of the DRM stand-in tests: a fresh store folder named by the setting, in a
// folder of the test process's own, and containers made in memory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "container.h"
#include "key_store.h"
#include "platform/testing/scoped_temp_dir.h"

namespace drm_test {

inline std::vector<uint8_t> RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

inline void RemoveTree(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      RemoveTree(path + "/" + name);
    }
    ::closedir(dir);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// The folder of this test process's files, made once and removed at exit: suites running
// at once never share it.
inline const std::string& TestRoot() {
  static const platform_testing::ScopedTempDir dir("platform_drm");
  return dir.path();
}

// A fresh, empty folder under TestRoot() named `name`, set as the store.
inline std::string FreshStore(const std::string& name) {
  const std::string folder = TestRoot() + "/" + name;
  RemoveTree(folder);
  ::mkdir(folder.c_str(), 0700);
  ::setenv(drm_standin::kStoreVariable, folder.c_str(), 1);
  return folder;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TestContent {
  std::string contentId = "content-1";
  std::string mimeType = "image/png";
  uint8_t key[drm_standin::kKeySize];
  uint8_t iv[drm_standin::kIvSize];
  std::vector<uint8_t> plain;

  explicit TestContent(std::size_t size, uint32_t seed = 1) : plain(RandomBytes(size, seed)) {
    auto keyBytes = RandomBytes(sizeof key + sizeof iv, seed + 1000);
    std::copy(keyBytes.begin(), keyBytes.begin() + sizeof key, key);
    std::copy(keyBytes.begin() + sizeof key, keyBytes.end(), iv);
  }

  // Header and payload of the container.
  std::vector<uint8_t> Container() const {
    drm_standin::ContainerHeader header;
    header.mimeType = mimeType;
    header.contentId = contentId;
    std::copy(iv, iv + sizeof iv, header.iv);
    header.plainLength = plain.size();
    std::vector<uint8_t> bytes = drm_standin::BuildContainerHeader(&header, key);
    std::vector<uint8_t> payload = plain;
    drm_standin::CtrTransform(key, iv, 0, payload.data(), payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }

  bool Register(const std::string& folder, std::map<int, int64_t> grants = {{1, 3}}) const {
    drm_standin::ContentRights rights;
    std::copy(key, key + sizeof key, rights.key);
    rights.grants = std::move(grants);
    return drm_standin::RegisterContent(folder, contentId, rights);
  }
};

inline int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
}

}  // namespace drm_test
