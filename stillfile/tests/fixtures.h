// Shared helpers of the still-image tests: fixture files, temporary files, synthetic
// JPEG heads and the reserved free area laid into a real JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stillfile_test {

using Bytes = std::vector<uint8_t>;

std::string TestDataPath(const std::string& name);  // testdata/stillfile/<name>
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// A fresh empty directory for this test process.
std::string TempDir();
std::string TempPath(const std::string& name);

// Inserts the 4098-byte free area behind the leading APP0 to APP3 segments, as the
// camera prepares a still for sound. Fails the test when the JPEG has no main data.
Bytes WithFreeArea(const Bytes& jpeg);

// A small synthetic JPEG head: SOI, the given segments, DQT, SOF0 (w x h, three
// components), SOS and EOI.
Bytes Segment(uint8_t marker, const Bytes& payload);
Bytes SyntheticJpeg(const std::vector<Bytes>& appSegments, uint16_t width = 64, uint16_t height = 48,
                    int components = 3);
Bytes Concat(const std::vector<Bytes>& parts);
// The bytes of a string literal, embedded NULs included, without the terminator.
template <size_t N>
Bytes Text(const char (&s)[N]) {
  return Bytes(s, s + N - 1);
}

// Runs a command through /bin/sh; returns its exit code and fills its stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace stillfile_test
