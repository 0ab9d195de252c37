/*
 * Parses a text host script of "<frame> <call> [args]" lines into calls sorted by frame and
 * applies each call to a KovaSWEffect. It streams a WAV through the effect's process() one host
 * buffer at a time. HostStream keeps the read position and the index of the next call. Each Step
 * first makes every call due at or before the buffer's start frame and then processes one buffer.
 * Once the input is used up, a last Step makes all the remaining calls.
 */
#include "host_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace audiofx_tools {
namespace {

// Base 0 accepts decimal, 0x hex and leading-zero octal; trailing text or overflow fails and
// leaves *value unchanged.
bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

// Appends without clearing; an empty item, as in "1,,2", fails, and an empty text returns false.
bool ParseList(const std::string& text, std::vector<long long>* values) {
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    long long v;
    if (!ParseNumber(item, &v)) return false;
    values->push_back(v);
  }
  return !values->empty();
}

// Truncates v to T and appends its bytes in host byte order, so 70000 packed as i16 becomes 4464.
template <class T>
void Append(std::vector<unsigned char>* bytes, long long v) {
  const T t = static_cast<T>(v);
  const auto* p = reinterpret_cast<const unsigned char*>(&t);
  bytes->insert(bytes->end(), p, p + sizeof t);
}

// The spec is kind:rest. file: reads the whole file, resolving a relative path against base_dir;
// i16, u16 and i32 pack a comma list. An unknown kind is reported only after its list has parsed.
bool ParameterData(const std::string& spec, const std::string& base_dir, std::vector<unsigned char>* bytes,
                   std::string* error) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos) {
    *error = "parameter data must be file:, i16:, u16: or i32:";
    return false;
  }
  const std::string kind = spec.substr(0, colon);
  const std::string rest = spec.substr(colon + 1);
  if (kind == "file") {
    const std::string path = (!rest.empty() && rest[0] == '/') || base_dir.empty() ? rest : base_dir + "/" + rest;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      *error = "cannot read " + path;
      return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
  }
  std::vector<long long> values;
  if (!ParseList(rest, &values)) {
    *error = "bad value list " + rest;
    return false;
  }
  for (long long v : values) {
    if (kind == "i16") Append<int16_t>(bytes, v);
    else if (kind == "u16") Append<uint16_t>(bytes, v);
    else if (kind == "i32") Append<int32_t>(bytes, v);
    else {
      *error = "unknown data kind " + kind;
      return false;
    }
  }
  return true;
}

}  // namespace

// Blank and comment-only lines are skipped, and each call keeps its line number for error
// messages. The frame must be a non-negative number; the other words are kept as strings for
// ApplyHostCall to parse.
bool ParseHostScript(const std::string& text, const std::string& base_dir, HostScript* script,
                     std::string* error) {
  script->calls.clear();
  script->base_dir = base_dir;
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::stringstream words(line);
    std::string at;
    if (!(words >> at)) continue;
    HostCall call;
    call.line = number;
    long long frame;
    if (!ParseNumber(at, &frame) || frame < 0 || !(words >> call.name)) {
      *error = "line " + std::to_string(number) + ": expected <frame> <call> [arguments]";
      return false;
    }
    call.at_frame = static_cast<uint64_t>(frame);
    std::string arg;
    while (words >> arg) call.args.push_back(arg);
    script->calls.push_back(call);
  }
  // stable_sort keeps script order among calls at the same frame, so a setConfig written before
  // init at frame 0 still runs first.
  std::stable_sort(script->calls.begin(), script->calls.end(),
                   [](const HostCall& a, const HostCall& b) { return a.at_frame < b.at_frame; });
  return true;
}

bool ReadHostScript(const std::string& path, HostScript* script, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << f.rdbuf();
  const auto slash = path.rfind('/');
  // The script's directory becomes base_dir, or "." when the path has no slash, so file: data is
  // found beside the script.
  return ParseHostScript(text.str(), slash == std::string::npos ? "." : path.substr(0, slash), script, error);
}

bool ApplyHostCall(android::KovaSWEffect& effect, const HostCall& call, const std::string& base_dir,
                   int* result, std::string* error) {
  *result = 0;
  std::vector<long long> n;
  // setParameters takes a data spec as its second argument, so its arguments are not parsed as
  // numbers here.
  const bool numeric = call.name != "setParameters";
  if (numeric) {
    for (const std::string& a : call.args) {
      long long v;
      if (!ParseNumber(a, &v)) {
        *error = "line " + std::to_string(call.line) + ": bad number " + a;
        return false;
      }
      n.push_back(v);
    }
  }
  // Numbers are parsed before the count is checked, so a bad number is reported ahead of a wrong
  // argument count.
  auto need = [&](size_t count) {
    if (call.args.size() == count) return true;
    *error = "line " + std::to_string(call.line) + ": " + call.name + " takes " + std::to_string(count) +
             " arguments";
    return false;
  };
  if (call.name == "init") {
    if (!need(0)) return false;
    *result = effect.init();
  } else if (call.name == "release") {
    if (!need(0)) return false;
    effect.release();
  } else if (call.name == "setConfig") {
    if (!need(6)) return false;
    kova_effect_config config{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<int32_t>(n[2]),
                              static_cast<int32_t>(n[3]), static_cast<int32_t>(n[4]), static_cast<int32_t>(n[5])};
    *result = effect.setConfig(&config);
  } else if (call.name == "setParameters") {
    if (!need(2)) return false;
    long long id;
    if (!ParseNumber(call.args[0], &id)) {
      *error = "line " + std::to_string(call.line) + ": bad parameter id";
      return false;
    }
    std::vector<unsigned char> data;
    if (!ParameterData(call.args[1], base_dir, &data, error)) return false;
    // The controller reads as many bytes as the id takes; short data is padded with zeros
    // so that a script can never make it read past the buffer.
    data.resize(std::max<size_t>(data.size(), 2064), 0);
    effect.setParameters(static_cast<kova_effect_params_t>(id), data.data());
  } else if (call.name == "setVolume") {
    if (!need(1)) return false;
    effect.setVolume(static_cast<unsigned>(n[0]));
  } else if (call.name == "setDevice") {
    if (!need(1)) return false;
    effect.setDevice(static_cast<unsigned>(n[0]));
  } else if (call.name == "setPhoneState") {
    if (!need(1)) return false;
    effect.setPhoneState(static_cast<audio_mode_t>(n[0]));
  } else if (call.name == "setUsbDirectStatus") {
    if (!need(1)) return false;
    effect.setUsbDirectStatus(n[0] != 0);
  } else if (call.name == "check") {
    if (!need(1)) return false;
    *result = effect.checkSupportedFrameCount(static_cast<unsigned>(n[0])) ? 1 : 0;
  } else {
    *error = "line " + std::to_string(call.line) + ": unknown call " + call.name;
    return false;
  }
  return true;
}

HostStream::HostStream(android::KovaSWEffect& effect, const HostScript& script, const Wav& in,
                       const StreamOptions& options)
    : effect_(effect), script_(script), in_(in), options_(options) {
  if (in.channels != 2 || in.is_float || (in.bits != 16 && in.bits != 32)) {
    error_ = "the chain takes 16- or 32-bit stereo PCM";
    return;
  }
  if (options.buffer_frames == 0) {
    error_ = "the host buffer must hold at least one frame";
    return;
  }
  out_ = in;
  out_.samples.assign(in.samples.size(), 0);
  in32_.resize(2 * static_cast<size_t>(options.buffer_frames));
  out32_.resize(in32_.size());
  in16_.resize(in32_.size());
  out16_.resize(in32_.size());
}

// Makes calls from next_call_ on while they are due, or all remaining calls when all is set. Each
// line is logged with the stream position and not the call's own frame: with 256-frame buffers, a
// call at frame 100 is made and logged at 256. A failing call returns with next_call_ still on it.
bool HostStream::MakeCalls(uint64_t position, bool all) {
  for (; next_call_ < script_.calls.size() && (all || script_.calls[next_call_].at_frame <= position); ++next_call_) {
    const HostCall& call = script_.calls[next_call_];
    int result = 0;
    if (!ApplyHostCall(effect_, call, script_.base_dir, &result, &error_)) return false;
    std::string line = std::to_string(position) + " " + call.name;
    for (const std::string& a : call.args) line += " " + a;
    report_.log.push_back(line + " -> " + std::to_string(result));
  }
  return true;
}

bool HostStream::Step() {
  if (!ok() || done_) return false;
  const size_t frames = in_.frames();
  if (at_ >= frames) {
    done_ = true;
    // At the end of input, the remaining calls, including any scheduled past the last frame, run
    // now and are logged at the frame count.
    MakeCalls(frames, true);
    return false;
  }
  if (!MakeCalls(at_, false)) return false;
  const size_t buffer = options_.buffer_frames;
  // The last buffer may be short: 1000 frames in 256-frame buffers leave 232 frames for the
  // fourth.
  const size_t n = std::min(buffer, frames - at_);
  const size_t words = 2 * n;
  std::fill(in32_.begin(), in32_.end(), 0);
  std::copy(in_.samples.begin() + 2 * at_, in_.samples.begin() + 2 * at_ + words, in32_.begin());
  std::fill(out32_.begin(), out32_.end(), 0);
  // In accumulate mode the output buffer starts from the mix file's samples at the same position,
  // and stays zero where the mix is shorter.
  if (options_.accumulate && options_.mix != nullptr) {
    const auto& mix = options_.mix->samples;
    const size_t have = mix.size() > 2 * at_ ? mix.size() - 2 * at_ : 0;
    std::copy(mix.begin() + 2 * at_, mix.begin() + 2 * at_ + std::min(have, words), out32_.begin());
  }
  int rc;
  if (in_.bits == 16) {
    for (size_t i = 0; i < in32_.size(); ++i) {
      in16_[i] = static_cast<int16_t>(in32_[i] >> 16);
      out16_[i] = static_cast<int16_t>(out32_[i] >> 16);
    }
    // process() always gets the full buffer frame count, even for a short last buffer; the zero
    // padding fills the rest, and only the words of real frames are kept.
    rc = effect_.process(reinterpret_cast<const int*>(in16_.data()), reinterpret_cast<int*>(out16_.data()),
                         static_cast<unsigned>(buffer), options_.accumulate);
    for (size_t i = 0; i < words; ++i) out_.samples[2 * at_ + i] = static_cast<int32_t>(out16_[i]) * 65536;
  } else {
    rc = effect_.process(in32_.data(), out32_.data(), static_cast<unsigned>(buffer), options_.accumulate);
    std::copy(out32_.begin(), out32_.begin() + words, out_.samples.begin() + 2 * at_);
  }
  report_.process_results.push_back(rc);
  // A result is logged only when it differs from the previous one, while process_results keeps
  // every result.
  if (rc != last_rc_) report_.log.push_back(std::to_string(at_) + " process -> " + std::to_string(rc));
  last_rc_ = rc;
  // at_ can pass the frame count after a short buffer; the next Step's at_ >= frames test catches
  // that.
  at_ += buffer;
  return true;
}

// Runs one stream to its end, then copies out the output, report and error.
bool RunHostScript(android::KovaSWEffect& effect, const HostScript& script, const Wav& in,
                   const StreamOptions& options, Wav* out, StreamReport* report, std::string* error) {
  HostStream stream(effect, script, in, options);
  while (stream.Step()) {
  }
  *out = stream.output();
  *report = stream.report();
  *error = stream.error();
  return stream.ok();
}

}  // namespace audiofx_tools
