// fxhost: a stand-in for the platform audio host. It creates one KovaSWEffect from the
// shipped library, makes the calls of a host script at their stream positions (see
// host_script.h) while it streams a WAV file through process() in host-sized buffers,
// and writes the output and a log (the calls with their results, then the library's own
// log lines).
//
//   fxhost [--buffer N] [--accumulate [--mix mix.wav]] [--also script2.txt out2.wav]
//          script.txt in.wav out.wav [log.txt]
//
// --also runs a second controller in the same process on the same input, buffer by buffer
// in turn with the first (its log lines carry the prefix "[2] ").
// 16-bit input goes in as int16 samples, 32-bit input as int32 samples; the script's
// setConfig should say the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_script.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fxhost [--buffer N] [--accumulate [--mix mix.wav]] [--also script2.txt out2.wav] "
               "script.txt in.wav out.wav [log.txt]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace audiofx_tools;
  StreamOptions options;
  std::string mix_path, also_script, also_out;
  int i = 1;
  for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; ++i) {
    const std::string key = argv[i];
    if (key == "--accumulate") {
      options.accumulate = true;
    } else if (key == "--buffer" && i + 1 < argc) {
      const long v = std::strtol(argv[++i], nullptr, 10);
      if (v <= 0 || v > (1L << 24)) return Usage();
      options.buffer_frames = static_cast<unsigned>(v);
    } else if (key == "--mix" && i + 1 < argc) {
      mix_path = argv[++i];
    } else if (key == "--also" && i + 2 < argc) {
      also_script = argv[++i];
      also_out = argv[++i];
    } else {
      return Usage();
    }
  }
  if (argc - i != 3 && argc - i != 4) return Usage();
  const std::string script_path = argv[i], in_path = argv[i + 1], out_path = argv[i + 2];
  const std::string log_path = argc - i == 4 ? argv[i + 3] : "";

  FILE* log = stdout;
  if (!log_path.empty()) {
    log = std::fopen(log_path.c_str(), "w");
    if (log == nullptr) {
      std::fprintf(stderr, "fxhost: cannot write %s\n", log_path.c_str());
      return 1;
    }
  }
  HostScript script, script2;
  Wav in, out, out2, mix;
  std::string error;
  if (!ReadHostScript(script_path, &script, &error) || !ReadWav(in_path, &in, &error) ||
      (!also_script.empty() && !ReadHostScript(also_script, &script2, &error)) ||
      (!mix_path.empty() && !ReadWav(mix_path, &mix, &error))) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  if (!mix_path.empty()) options.mix = &mix;

  // The library logs to standard error; while it runs, that goes to a file of its own,
  // appended to the log afterwards.
  std::fflush(stderr);
  char lib_log_name[] = "/tmp/fxhost_log_XXXXXX";
  const int lib_log = mkstemp(lib_log_name);
  const int saved_stderr = dup(2);
  if (lib_log >= 0) {
    dup2(lib_log, 2);
    unlink(lib_log_name);
  }
  StreamReport report, report2;
  bool ok;
  {
    android::KovaSWEffect effect, effect2;
    HostStream first(effect, script, in, options);
    HostStream second(effect2, script2, in, options);
    const bool two = !also_script.empty();
    for (bool more = true; more;) {
      more = first.Step();
      if (two) more = second.Step() || more;
    }
    ok = first.ok() && (!two || second.ok());
    error = first.ok() ? second.error() : first.error();
    out = first.output();
    out2 = second.output();
    report = first.report();
    report2 = second.report();
  }
  std::fflush(stderr);
  if (saved_stderr >= 0) {
    dup2(saved_stderr, 2);
    close(saved_stderr);
  }
  for (const std::string& line : report.log) std::fprintf(log, "%s\n", line.c_str());
  for (const std::string& line : report2.log) std::fprintf(log, "[2] %s\n", line.c_str());
  if (lib_log >= 0) {
    std::fprintf(log, "-- library log --\n");
    lseek(lib_log, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(lib_log, buf, sizeof buf)) > 0) std::fwrite(buf, 1, static_cast<size_t>(n), log);
    close(lib_log);
  }
  if (log != stdout) std::fclose(log);
  if (!ok || !WriteWav(out_path, out, &error) || (!also_out.empty() && !WriteWav(also_out, out2, &error))) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
