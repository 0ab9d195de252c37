// Test access to the log stand-in: while a LogCapture is alive every log line is kept
// (and, when quiet, not printed), so a test can check what a library logged.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  explicit LogCapture(bool quiet = true);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // True when some kept line has this tag and contains `fragment`.
  bool Contains(const std::string& tag, const std::string& fragment) const;
  void Clear();
};

}  // namespace platform
