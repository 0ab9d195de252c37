/*
 * Supports the numpy/scipy comparisons. An OracleRun owns a fresh temporary folder; tests write
 * float32 arrays into it, run the Python script with a command and that folder, and read float64
 * results back. The destructor deletes the folder.
 */
#include "oracle_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace aml_test {

OracleRun::OracleRun() {
  char tmpl[] = "/tmp/aml_oracle_XXXXXX";
  const char* d = mkdtemp(tmpl);
  // If mkdtemp fails, the run falls back to /tmp itself. The prefix check in the destructor then
  // keeps /tmp from being deleted.
  dir_ = d != nullptr ? d : "/tmp";
}

OracleRun::~OracleRun() {
  const std::string cmd = "rm -rf '" + dir_ + "'";
  if (dir_.rfind("/tmp/aml_oracle_", 0) == 0) {
    int rc = std::system(cmd.c_str());
    (void)rc;
  }
}

void OracleRun::writeFloats(const std::string& name, const std::vector<float>& v) const {
  FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
  if (f == nullptr) return;
  // An empty vector still produces an empty file.
  if (!v.empty()) std::fwrite(v.data(), sizeof(float), v.size(), f);
  std::fclose(f);
}

std::vector<double> OracleRun::readDoubles(const std::string& name) const {
  std::vector<double> out;
  FILE* f = std::fopen((dir_ + "/" + name).c_str(), "rb");
  if (f == nullptr) return out;
  double buf[256];
  size_t n;
  while ((n = std::fread(buf, sizeof(double), 256, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

bool OracleRun::run(const std::string& command) const {
  const std::string cmd =
      std::string("/usr/bin/python3 '") + AML_ORACLE_SCRIPT + "' " + command + " '" + dir_ + "'";
  const int rc = std::system(cmd.c_str());
  // Success needs system to have started the shell (not −1), a normal exit and status 0. An
  // interpreter killed by a signal counts as a failure.
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool PythonOracleAvailable() {
  // Probes whether both modules import, discarding any error text, so tests can skip rather than
  // fail.
  const int rc = std::system("/usr/bin/python3 -c 'import numpy, scipy.signal' 2>/dev/null");
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

}  // namespace aml_test
