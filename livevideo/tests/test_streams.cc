/*
 * Reads and writes test files, cuts Annex-B H.264 streams into access units and NAL units, and
 * parses ADTS AAC into raw frames plus a two-byte AudioSpecificConfig. Every NAL helper goes
 * through StartCodes and ForEachNal, which hand each NAL's span, prefix length and type to a
 * visitor. The ffprobe and ffmpeg views build a shell command, capture its output with Run, split
 * it with Lines and parse it line by line. TopLevelBoxes walks MP4 box headers directly from the
 * bytes.
 */
#include "livevideo/tests/test_streams.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace livevideo_test {

Bytes ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TestdataPath(const std::string& name) {
  return std::string(TESTDATA_DIR) + "/livevideo/" + name;
}

namespace {

struct Code {
  size_t at;      // first byte of the start code
  size_t length;  // 3 or 4
};

std::vector<Code> StartCodes(const Bytes& s) {
  std::vector<Code> codes;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero just before 00 00 01 makes a four-byte code starting one byte earlier. For example,
      // 00 00 00 01 at offset 0 matches at i = 1 and is recorded as {0, 4}.
      bool four = i > 0 && s[i - 1] == 0;
      codes.push_back(four ? Code{i - 1, 4} : Code{i, 3});
      // This skips the rest of the matched bytes so the 01 cannot begin another match.
      i += 2;
    }
  }
  return codes;
}

template <class Visit>
void ForEachNal(const Bytes& s, Visit visit) {
  std::vector<Code> codes = StartCodes(s);
  for (size_t k = 0; k < codes.size(); ++k) {
    size_t begin = codes[k].at;
    // A NAL runs up to the next start code's first byte, so the extra zero of a four-byte code
    // never ends up inside the previous NAL.
    size_t end = k + 1 < codes.size() ? codes[k + 1].at : s.size();
    // The low five bits of the first byte after the prefix are the NAL unit type.
    int type = s[begin + codes[k].length] & 0x1F;
    visit(begin, end, codes[k].length, type);
  }
}

}  // namespace

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  std::vector<Bytes> units;
  ForEachNal(stream, [&](size_t begin, size_t end, size_t, int type) {
    // Type 9 (access unit delimiter) opens a new unit. NAL units before the first delimiter form
    // unit 0, and every unit keeps its start codes.
    if (type == 9 || units.empty()) units.emplace_back();
    units.back().insert(units.back().end(), stream.begin() + begin, stream.begin() + end);
  });
  return units;
}

Bytes ParameterSets(const Bytes& au) {
  Bytes out;
  ForEachNal(au, [&](size_t begin, size_t end, size_t length, int type) {
    if (type == 7 || type == 8) {
      // Each parameter set is re-emitted behind a four-byte start code, whatever length it had in
      // the stream.
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), au.begin() + begin + length, au.begin() + end);
    }
  });
  return out;
}

Bytes WithoutParameterSets(const Bytes& au) {
  Bytes out;
  ForEachNal(au, [&](size_t begin, size_t end, size_t, int type) {
    if (type != 7 && type != 8) out.insert(out.end(), au.begin() + begin, au.begin() + end);
  });
  return out;
}

Bytes RawNal(const Bytes& au, int wanted) {
  Bytes out;
  ForEachNal(au, [&](size_t begin, size_t end, size_t length, int type) {
    // Only the first NAL of the wanted type is kept, without its start code.
    if (type == wanted && out.empty()) out.assign(au.begin() + begin + length, au.begin() + end);
  });
  return out;
}

AacStream ReadAdts(const std::string& path) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000, 7350};
  Bytes s = ReadFile(path);
  AacStream out;
  size_t p = 0;
  while (p + 7 <= s.size()) {
    if (s[p] != 0xFF || (s[p + 1] & 0xF0) != 0xF0) throw std::runtime_error("bad ADTS sync");
    // The protection_absent bit is 0 when a two-byte CRC follows, making the header 9 bytes
    // instead of 7.
    bool crc = (s[p + 1] & 1) == 0;
    int profile = s[p + 2] >> 6;
    int rateIndex = (s[p + 2] >> 2) & 0xF;
    int channels = ((s[p + 2] & 1) << 2) | (s[p + 3] >> 6);
    // The 13-bit frame length counts the header too, and spans bytes 3 to 5.
    size_t length = ((s[p + 3] & 3) << 11) | (s[p + 4] << 3) | (s[p + 5] >> 5);
    size_t header = crc ? 9 : 7;
    if (length < header || p + length > s.size()) throw std::runtime_error("bad ADTS frame");
    out.frames.emplace_back(s.begin() + p + header, s.begin() + p + length);
    // Config, rate and channels come from the first frame only; later headers are not compared.
    if (out.config.empty()) {
      int objectType = profile + 1;
      // The config packs 5 bits of object type, 4 of rate index and 4 of channel configuration.
      // For example, profile 1 at index 4 (44100) with 2 channels gives object type 2, so the
      // bytes are 0x12 and 0x10.
      out.config = {static_cast<uint8_t>((objectType << 3) | (rateIndex >> 1)),
                    static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3))};
      out.sampleRate = kRates[rateIndex];
      out.channels = channels;
    }
    p += length;
  }
  return out;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/livevideo_test_XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array.
  char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = made;
}

// The folder is removed through the shell with its path in single quotes.
TempDir::~TempDir() { Run("rm -rf '" + dir_ + "'"); }

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  // Status is the exit code for a normal exit, and -1 when popen failed or the child did not exit
  // normally.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::vector<TopBox> TopLevelBoxes(const Bytes& f) {
  std::vector<TopBox> boxes;
  uint64_t p = 0;
  // Each box starts with a 4-byte big-endian size and a 4-byte type. A size of 0 or below 8 is
  // still recorded but ends the walk, since it cannot move p forward.
  while (p + 8 <= f.size()) {
    uint64_t size = Be32(&f[p]);
    boxes.push_back(TopBox{std::string(reinterpret_cast<const char*>(&f[p + 4]), 4), p, size});
    if (size == 0) break;
    if (size < 8) break;
    p += size;
  }
  return boxes;
}

std::vector<std::string> BoxTypes(const std::vector<TopBox>& boxes) {
  std::vector<std::string> types;
  for (const TopBox& b : boxes) types.push_back(b.type);
  return types;
}

}  // namespace livevideo_test

namespace livevideo_test {

namespace {
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0;
  // Splits on newlines. A trailing newline adds no empty last line, while empty lines in between
  // are kept.
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return lines;
}
}  // namespace

std::vector<PacketTime> Packets(const std::string& path, const std::string& stream) {
  std::string out = Run("ffprobe -v error -select_streams " + stream +
                        ":0 -show_entries packet=pts,duration -of csv=p=0 '" + path + "'");
  std::vector<PacketTime> packets;
  for (const std::string& line : Lines(out)) {
    long long pts = 0, duration = -1;  // ffprobe may print N/A for a duration
    // A line with only a pts (sscanf returns 1) keeps the duration at -1.
    if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &duration) >= 1) packets.push_back({pts, duration});
  }
  return packets;
}

std::vector<std::string> FrameHashes(const std::string& path, const std::string& stream,
                                     const std::string& inputOptions) {
  std::string out = Run("ffmpeg -nostdin -v error " + inputOptions + " -i '" + path + "' -map 0:" +
                        stream + ":0 -f framemd5 - 2>/dev/null");
  std::vector<std::string> hashes;
  for (const std::string& line : Lines(out)) {
    // Header lines starting with # are skipped, and the hash is the last comma field with its
    // leading spaces removed.
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    std::string hash = line.substr(comma + 1);
    while (!hash.empty() && hash[0] == ' ') hash.erase(0, 1);
    hashes.push_back(hash);
  }
  return hashes;
}

Bytes Extradata(const std::string& path, const std::string& stream) {
  std::string out = Run("ffprobe -v error -select_streams " + stream +
                        ":0 -show_streams -show_data '" + path + "'");
  Bytes bytes;
  bool inside = false;
  for (const std::string& line : Lines(out)) {
    if (line == "extradata=") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    // Dump lines start with an 8-digit offset and a colon, so the first line of another shape ends
    // the extradata.
    if (line.size() < 10 || line[8] != ':') break;
    // "00000000: 0142 c00b ...  text": hex groups between the colon and two spaces.
    std::string hex = line.substr(10, 40);
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
      if (hex[i] == ' ') continue;
      if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1]))) break;
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return bytes;
}

std::string DecodeErrors(const std::string& path) {
  int status = 0;
  std::string out = Run("ffmpeg -nostdin -v error -err_detect explode -i '" + path +
                        "' -fps_mode passthrough -enc_time_base -1 -f null - 2>&1", &status);
  // A failure that printed nothing still returns non-empty text, so callers can treat empty as a
  // clean decode.
  if (status != 0 && out.empty()) out = "exit status " + std::to_string(status);
  return out;
}

std::vector<std::string> ProbedTopLevelBoxes(const std::string& path) {
  std::string out = Run("ffprobe -v trace '" + path + "' 2>&1");
  std::vector<std::string> types;
  for (const std::string& line : Lines(out)) {
    size_t at = line.find("type:'");
    // Only boxes whose parent is the root are kept, taking the four characters after type:'.
    if (at == std::string::npos || line.find("parent:'root'") == std::string::npos) continue;
    types.push_back(line.substr(at + 6, 4));
  }
  return types;
}

}  // namespace livevideo_test
