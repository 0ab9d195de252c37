// Runs numpy/scipy (through /usr/bin/python3) on arrays that a test wrote, and reads
// back what they computed. Arrays travel as raw little-endian float32/float64 files
// in a fresh temporary folder.
#pragma once

#include <string>
#include <vector>

namespace aml_test {

class OracleRun {
 public:
  OracleRun();
  ~OracleRun();
  void writeFloats(const std::string& name, const std::vector<float>& v) const;
  std::vector<double> readDoubles(const std::string& name) const;
  // Runs the oracle script with the command and the folder; true on exit status 0.
  bool run(const std::string& command) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

bool PythonOracleAvailable();

}  // namespace aml_test
