// Shared helpers of the video digest tests: a message collector for the kdc logger and
// a creator initialised with it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "digest/digest_creator.h"

namespace digest_test {

// Writes `bytes` to a new file named from `prefix` (mkstemp's six X appended) and
// returns its path, or "" when it cannot be written. The caller unlinks it.
inline std::string WriteTempFile(const std::vector<uint8_t>& bytes, const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0) return "";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

struct Messages {
  std::vector<std::string> lines;
  bool Has(const std::string& fragment) const {
    for (const std::string& l : lines)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
};

inline void Collect(void* user, const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<Messages*>(user)->lines.push_back(buf);
}

// A creator with both log functions collecting into `errors` and `debug`.
struct LoggedCreator {
  LoggedCreator() {
    creator.Initialize();
    creator.SetLogUserData(&errors);
    creator.SetErrorLogFunction(Collect);
  }
  kdc::DigestCreator creator;
  Messages errors;
};

}  // namespace digest_test
