/*
 * Reads a RIFF/WAVE file into a Wav and writes a Wav back out. ReadWav loads the whole file, walks
 * the chunks from byte 12, takes the format from "fmt " and returns at the first "data" chunk. It
 * widens 16-bit PCM into the upper half of an int32, so that both PCM widths share one scale.
 * WriteWav undoes that shift and writes a fixed 44-byte header with a plain 16-byte fmt chunk. A
 * fmt chunk must come before the data chunk, and chunks after the data chunk are never read.
 */
#include "wav_io.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace audiofx_tools {
namespace {

// The top byte is widened to uint32 before its shift, so that a byte of 0x80 or more is not
// shifted into the sign bit of an int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

bool ReadWav(const std::string& path, Wav* wav, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  // One read of the whole file.
  f.seekg(0, std::ios::end);
  const std::streamoff file_size = f.tellg();
  f.seekg(0, std::ios::beg);
  // If tellg fails it returns -1, which gives an empty buffer; the size check below then rejects
  // the file as not RIFF/WAVE.
  std::vector<unsigned char> bytes(file_size > 0 ? static_cast<size_t>(file_size) : 0);
  if (!bytes.empty() && !f.read(reinterpret_cast<char*>(bytes.data()), file_size)) {
    *error = "cannot read " + path;
    return false;
  }
  const uint64_t size = bytes.size();
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF/WAVE file";
    return false;
  }
  Wav out;
  bool have_format = false;
  uint64_t pos = 12;
  // Each chunk header needs 8 bytes, so a trailing fragment shorter than that ends the walk with
  // "no data chunk".
  while (pos + 8 <= size) {
    const unsigned char* chunk = bytes.data() + pos;
    const uint64_t length = Le32(chunk + 4);
    const uint64_t body = pos + 8;
    const uint64_t available = size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > available) {
        *error = "bad fmt chunk";
        return false;
      }
      const unsigned char* p = bytes.data() + body;
      uint16_t tag = Le16(p);
      out.channels = Le16(p + 2);
      out.rate = static_cast<int>(Le32(p + 4));
      out.bits = Le16(p + 14);
      // For the extensible tag 0xFFFE, the sub-format starts at offset 24, and its first two bytes
      // hold the ordinary format tag.
      if (tag == 0xFFFE && length >= 26) tag = Le16(p + 24);  // extensible: sub-format
      out.is_float = tag == 3;
      // Only PCM 16, PCM 32 and float 32 are accepted.
      if (!((tag == 1 && (out.bits == 16 || out.bits == 32)) || (tag == 3 && out.bits == 32)) ||
          out.channels < 1) {
        *error = "unsupported sample format";
        return false;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) {
        *error = "data before fmt";
        return false;
      }
      // A declared length past the end of the file, such as 0xFFFFFFFF, is clipped to the bytes
      // actually present.
      const uint64_t usable = length > available ? available : length;  // tolerate streamed length
      const unsigned char* p = bytes.data() + body;
      const uint64_t width = out.bits / 8;
      // The count is rounded down to whole frames: 16-bit stereo with 10 usable bytes gives 5
      // samples, and then 5/2*2 = 4.
      const uint64_t count = usable / width / out.channels * out.channels;
      if (out.is_float) {
        out.floats.resize(count);
        for (uint64_t i = 0; i < count; ++i) {
          const uint32_t v = Le32(p + 4 * i);
          std::memcpy(&out.floats[i], &v, 4);
        }
      } else {
        out.samples.resize(count);
        // For 16-bit input, the sample 0xFFFF becomes int16 -1, which times 65536 is 0xFFFF0000.
        for (uint64_t i = 0; i < count; ++i)
          out.samples[i] = out.bits == 16 ? static_cast<int32_t>(static_cast<int16_t>(Le16(p + 2 * i))) * 65536
                                          : static_cast<int32_t>(Le32(p + 4 * i));
      }
      *wav = std::move(out);
      return true;
    }
    // Odd-length chunks carry one pad byte, so a length of 7 moves the position forward 8+7+1 = 16
    // bytes.
    pos = body + length + (length & 1);
  }
  *error = "no data chunk";
  return false;
}

bool WriteWav(const std::string& path, const Wav& wav, std::string* error) {
  const uint16_t width = static_cast<uint16_t>(wav.bits / 8);
  const size_t count = wav.is_float ? wav.floats.size() : wav.samples.size();
  // Samples are stored little-endian straight into a buffer of the final size.
  std::string data(count * width, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&data[0]);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    if (wav.is_float) {
      std::memcpy(&v, &wav.floats[i], 4);
    } else if (wav.bits == 16) {
      // Only the upper 16 bits are kept, so any detail in the lower half of a held sample is
      // dropped.
      v = static_cast<uint16_t>(wav.samples[i] >> 16);
    } else {
      v = static_cast<uint32_t>(wav.samples[i]);
    }
    // Bytes are written low first, and only `width` of them: for 16-bit samples, just the two low
    // bytes of v.
    for (uint16_t b = 0; b < width; ++b) out[i * width + b] = static_cast<unsigned char>(v >> (8 * b));
  }
  std::string head = "RIFF";
  Put32(head, static_cast<uint32_t>(36 + data.size()));
  head += "WAVEfmt ";
  Put32(head, 16);
  Put16(head, wav.is_float ? 3 : 1);
  Put16(head, static_cast<uint16_t>(wav.channels));
  Put32(head, static_cast<uint32_t>(wav.rate));
  // The byte rate is rate × channels × width; for example, 48000 Hz stereo 16-bit gives 192000.
  Put32(head, static_cast<uint32_t>(wav.rate) * wav.channels * width);
  Put16(head, static_cast<uint16_t>(wav.channels * width));
  Put16(head, static_cast<uint16_t>(wav.bits));
  head += "data";
  Put32(head, static_cast<uint32_t>(data.size()));
  // Written beside the target and renamed, so a failed run never leaves half a file.
  const std::string temp = path + ".part";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(head.data(), static_cast<std::streamsize>(head.size()));
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) {
      *error = "cannot write " + temp;
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename to " + path;
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace audiofx_tools
