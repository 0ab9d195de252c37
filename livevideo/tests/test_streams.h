// Test helpers of the live-video tests: the Debian-made H.264 and AAC streams cut
// into the packets an encoder would deliver, a temporary folder, running outside
// tools, and a walker over the top-level boxes of an MP4 file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace livevideo_test {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
std::string TestdataPath(const std::string& name);

// Access units of an Annex-B stream, split at its access-unit delimiters.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);
// The SPS and PPS NAL units of an access unit, each behind a 4-byte start code, as an
// encoder hands them over as its codec configuration; and the access unit without them.
Bytes ParameterSets(const Bytes& accessUnit);
Bytes WithoutParameterSets(const Bytes& accessUnit);
// The raw NAL payloads of type 7 and 8 in the first access unit.
Bytes RawNal(const Bytes& accessUnit, int type);

struct AacStream {
  std::vector<Bytes> frames;  // raw AAC frames (ADTS headers removed)
  Bytes config;               // AudioSpecificConfig built from the ADTS header
  int sampleRate = 0;
  int channels = 0;
};
AacStream ReadAdts(const std::string& path);

// A fresh empty folder, removed with its files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Runs a shell command; returns its standard output and sets `status` to its exit code.
std::string Run(const std::string& command, int* status = nullptr);

struct TopBox {
  std::string type;
  uint64_t offset;
  uint64_t size;  // 0 = to the end of the file
};
std::vector<TopBox> TopLevelBoxes(const Bytes& file);
std::vector<std::string> BoxTypes(const std::vector<TopBox>& boxes);

uint32_t Be32(const uint8_t* p);

}  // namespace livevideo_test

namespace livevideo_test {

// ffprobe/ffmpeg views of a file.
struct PacketTime {
  int64_t pts;
  int64_t duration;
  bool operator==(const PacketTime& o) const { return pts == o.pts && duration == o.duration; }
};
std::vector<PacketTime> Packets(const std::string& path, const std::string& stream);
// Hashes of the decoded frames of the first stream of a kind ("v" or "a").
std::vector<std::string> FrameHashes(const std::string& path, const std::string& stream,
                                     const std::string& inputOptions = "");
// Hex-dumped extradata of the first stream of a kind, as bytes.
Bytes Extradata(const std::string& path, const std::string& stream);
// What `ffmpeg -err_detect explode` prints while decoding the whole file (empty = clean).
std::string DecodeErrors(const std::string& path);
// Top-level box types as ffprobe's trace walks them.
std::vector<std::string> ProbedTopLevelBoxes(const std::string& path);

}  // namespace livevideo_test
