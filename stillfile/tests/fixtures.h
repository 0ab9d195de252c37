// Shared helpers of the still-image tests: fixture files, temporary files, synthetic
// JPEG heads and the reserved free area laid into a real JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stillfile/msla_fs.h"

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

// A VFile that forwards to another and fails the n-th write (counting from 0), or
// reports a size larger than the bytes it yields.
class FaultyFile : public MSL::MSLA_Fs::VFile {
 public:
  explicit FaultyFile(MSL::MSLA_Fs::VFile* inner) : inner_(inner) {}
  int failWriteAt = -1;
  MSL::UInt64 extraStatSize = 0;
  int writes = 0;
  const MSL::Char* GetFilePath() override { return inner_->GetFilePath(); }
  MSL::ErrCd Open(MSL::MSLA_Fs::OpenMode m) override { return inner_->Open(m); }
  bool IsOpened() override { return inner_->IsOpened(); }
  MSL::ErrCd Read(void* b, MSL::UInt64 s, MSL::UInt64* d) override { return inner_->Read(b, s, d); }
  MSL::ErrCd Write(const void* b, MSL::UInt64 s, MSL::UInt64* d) override {
    if (writes++ == failWriteAt) return MSL::EC_FILE_SYSTEM;
    return inner_->Write(b, s, d);
  }
  MSL::ErrCd Close() override { return inner_->Close(); }
  MSL::ErrCd Stat(MSL::MSLA_Fs::Stat_t* st) override {
    MSL::ErrCd ec = inner_->Stat(st);
    st->size += extraStatSize;
    return ec;
  }
  MSL::ErrCd Chmod(MSL::MSLA_Fs::ChmodAttribute a) override { return inner_->Chmod(a); }
  MSL::ErrCd Seek(MSL::MSLA_Fs::SeekWhence w, MSL::Int64 o, MSL::UInt64* p) override {
    return inner_->Seek(w, o, p);
  }
  MSL::ErrCd SetFileTime(const MSL::MSLA_Fs::LocalTime_t* a, const MSL::MSLA_Fs::LocalTime_t* m,
                         const MSL::MSLA_Fs::LocalTime_t* c) override {
    return inner_->SetFileTime(a, m, c);
  }

 private:
  MSL::MSLA_Fs::VFile* inner_;
};

// The library's error lines (print level 0) logged while `run` goes, joined.
std::string ErrorLines(const std::function<void()>& run);

// Runs a command through /bin/sh; returns its exit code and fills its stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace stillfile_test
