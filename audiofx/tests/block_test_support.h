// Helpers for the block tests: aligned work areas, interleaved test signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace audiofx_test {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A zero-filled, 32-byte-aligned work area.
class WorkArea {
 public:
  explicit WorkArea(size_t bytes)
      : bytes_(bytes), data_(std::aligned_alloc(32, (bytes + 31) / 32 * 32 + 32)) {
    std::memset(data_.get(), 0, (bytes + 31) / 32 * 32 + 32);
  }
  void* get() { return data_.get(); }
  // An address that is 2 bytes off the 4-byte grid.
  void* misaligned() { return static_cast<char*>(data_.get()) + 2; }
  std::vector<unsigned char> Snapshot() const {
    const auto* p = static_cast<const unsigned char*>(data_.get());
    return std::vector<unsigned char>(p, p + bytes_);
  }

 private:
  size_t bytes_;
  std::unique_ptr<void, FreeDeleter> data_;
};

// Interleaved stereo sine at `amplitude` (fraction of full scale), both channels equal.
inline std::vector<int16_t> Sine16(size_t frames, double freq, double rate, double amplitude) {
  std::vector<int16_t> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double s = std::lround(32767.0 * amplitude * std::sin(2 * M_PI * freq * i / rate));
    v[2 * i] = v[2 * i + 1] = static_cast<int16_t>(s);
  }
  return v;
}

// Interleaved stereo square wave (constant magnitude) at `amplitude`.
inline std::vector<int16_t> Square16(size_t frames, size_t period, double amplitude) {
  std::vector<int16_t> v(2 * frames);
  const auto a = static_cast<int16_t>(std::lround(32767.0 * amplitude));
  for (size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = (i % period) < period / 2 ? a : -a;
  return v;
}

inline double PeakDb16(const int16_t* v, size_t count) {
  int peak = 0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(v[i])));
  return 20 * std::log10(peak / 32768.0);
}

}  // namespace audiofx_test
