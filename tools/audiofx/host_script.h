// Scripts of timed host calls for the effect controller, as the platform audio host would
// make them while it streams audio. One call per line:
//
//   <frame> <call> [arguments]        # comment
//
// where <frame> is the stream position (in frames) before which the call is made, and the
// calls are init, release, setConfig <rate> <channels> <format> <device> <mode> <kind>,
// setParameters <id> <data>, setVolume <v>, setDevice <bits>, setPhoneState <mode>,
// setUsbDirectStatus 0|1 and check <frames> (checkSupportedFrameCount). Numbers may be
// decimal or 0x hex. Parameter data is file:<path> (relative to the script), or
// i16:<a,b,..>, u16:<a,..> or i32:<a,..> for inline values.
//
// The runner uses only the controller's public interface, so the host stand-in (fxhost,
// linked to the shipped library) and the module's tests run the same scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audiofx/controller/kova_sw_effect.h"
#include "wav_io.h"

namespace audiofx_tools {

struct HostCall {
  uint64_t at_frame = 0;
  std::string name;
  std::vector<std::string> args;
  int line = 0;
};

struct HostScript {
  std::vector<HostCall> calls;  // in time order (stable for equal times)
  std::string base_dir;         // where file: data is looked up
};

bool ParseHostScript(const std::string& text, const std::string& base_dir, HostScript* script,
                     std::string* error);
bool ReadHostScript(const std::string& path, HostScript* script, std::string* error);

// Makes one call; `result` receives the call's result (0 for calls without one, 1/0 for
// check). False when the line cannot be understood or its data cannot be read.
bool ApplyHostCall(android::KovaSWEffect& effect, const HostCall& call, const std::string& base_dir,
                   int* result, std::string* error);

struct StreamOptions {
  unsigned buffer_frames = 960;
  bool accumulate = false;
  const Wav* mix = nullptr;  // what `out` holds before each call with accumulate (else silence)
};

struct StreamReport {
  std::vector<std::string> log;  // one line per call and per change of the process result
  std::vector<int> process_results;  // one per buffer
};

// Streams `in` (stereo; 16-bit samples go in as int16, 32-bit as int32) through one
// controller in buffers of options.buffer_frames, making each scripted call before the
// first buffer that starts at or after its frame (calls past the end are made after the
// last buffer). A last partial buffer is padded with silence and cut off again. The
// output has in's format. Step() runs one buffer, so that several streams can be
// interleaved buffer by buffer.
class HostStream {
 public:
  HostStream(android::KovaSWEffect& effect, const HostScript& script, const Wav& in, const StreamOptions& options);
  // False once the stream is done (after the closing calls) or on an error.
  bool Step();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const Wav& output() const { return out_; }
  const StreamReport& report() const { return report_; }

 private:
  bool MakeCalls(uint64_t position, bool all);

  android::KovaSWEffect& effect_;
  const HostScript& script_;
  const Wav& in_;
  StreamOptions options_;
  Wav out_;
  StreamReport report_;
  std::string error_;
  size_t next_call_ = 0;
  size_t at_ = 0;
  bool done_ = false;
  int last_rc_ = 1;
  std::vector<int32_t> in32_, out32_;
  std::vector<int16_t> in16_, out16_;
};

// The whole stream at once.
bool RunHostScript(android::KovaSWEffect& effect, const HostScript& script, const Wav& in,
                   const StreamOptions& options, Wav* out, StreamReport* report, std::string* error);

}  // namespace audiofx_tools
