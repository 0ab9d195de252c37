#include "host_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace audiofx_tools {
namespace {

bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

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

template <class T>
void Append(std::vector<unsigned char>* bytes, long long v) {
  const T t = static_cast<T>(v);
  const auto* p = reinterpret_cast<const unsigned char*>(&t);
  bytes->insert(bytes->end(), p, p + sizeof t);
}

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
  return ParseHostScript(text.str(), slash == std::string::npos ? "." : path.substr(0, slash), script, error);
}

bool ApplyHostCall(android::KovaSWEffect& effect, const HostCall& call, const std::string& base_dir,
                   int* result, std::string* error) {
  *result = 0;
  std::vector<long long> n;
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

bool RunHostScript(android::KovaSWEffect& effect, const HostScript& script, const Wav& in,
                   const StreamOptions& options, Wav* out, StreamReport* report, std::string* error) {
  if (in.channels != 2 || in.is_float || (in.bits != 16 && in.bits != 32)) {
    *error = "the chain takes 16- or 32-bit stereo PCM";
    return false;
  }
  if (options.buffer_frames == 0) {
    *error = "the host buffer must hold at least one frame";
    return false;
  }
  const bool sixteen = in.bits == 16;
  const size_t buffer = options.buffer_frames;
  const size_t frames = in.frames();
  *out = in;
  out->samples.assign(in.samples.size(), 0);
  std::vector<int32_t> in32(2 * buffer), out32(in32.size());
  std::vector<int16_t> in16(in32.size()), out16(in32.size());
  size_t next = 0;
  int last_rc = 1;  // no result yet
  auto make_calls = [&](uint64_t position, bool all) {
    for (; next < script.calls.size() && (all || script.calls[next].at_frame <= position); ++next) {
      const HostCall& call = script.calls[next];
      int result = 0;
      if (!ApplyHostCall(effect, call, script.base_dir, &result, error)) return false;
      std::string line = std::to_string(position) + " " + call.name;
      for (const std::string& a : call.args) line += " " + a;
      report->log.push_back(line + " -> " + std::to_string(result));
    }
    return true;
  };
  for (size_t at = 0; at < frames; at += buffer) {
    if (!make_calls(at, false)) return false;
    const size_t n = std::min(buffer, frames - at);
    const size_t words = 2 * n;
    std::fill(in32.begin(), in32.end(), 0);
    std::copy(in.samples.begin() + 2 * at, in.samples.begin() + 2 * at + words, in32.begin());
    std::fill(out32.begin(), out32.end(), 0);
    if (options.accumulate && options.mix != nullptr) {
      const size_t have = options.mix->samples.size() > 2 * at ? options.mix->samples.size() - 2 * at : 0;
      std::copy(options.mix->samples.begin() + 2 * at, options.mix->samples.begin() + 2 * at + std::min(have, words),
                out32.begin());
    }
    int rc;
    if (sixteen) {
      for (size_t i = 0; i < in32.size(); ++i) {
        in16[i] = static_cast<int16_t>(in32[i] >> 16);
        out16[i] = static_cast<int16_t>(out32[i] >> 16);
      }
      rc = effect.process(reinterpret_cast<const int*>(in16.data()), reinterpret_cast<int*>(out16.data()),
                          static_cast<unsigned>(buffer), options.accumulate);
      for (size_t i = 0; i < words; ++i) out->samples[2 * at + i] = static_cast<int32_t>(out16[i]) * 65536;
    } else {
      rc = effect.process(in32.data(), out32.data(), static_cast<unsigned>(buffer), options.accumulate);
      std::copy(out32.begin(), out32.begin() + words, out->samples.begin() + 2 * at);
    }
    report->process_results.push_back(rc);
    if (rc != last_rc) report->log.push_back(std::to_string(at) + " process -> " + std::to_string(rc));
    last_rc = rc;
  }
  return make_calls(frames, true);
}

}  // namespace audiofx_tools
