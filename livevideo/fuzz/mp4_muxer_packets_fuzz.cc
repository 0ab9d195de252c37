// Feeds a random sequence of packets and settings to the muxer. The input is a list of
// commands: one opcode byte, a signed time step byte, a 16-bit length, then that many
// payload bytes (fewer at the end of the input).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "livevideo/mp4_muxer.h"
#include "platform/log_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::LogCapture* quiet = [] {
    std::freopen("/dev/null", "w", stdout);  // parameter-set complaints go to stdout
    return new platform::LogCapture(true);
  }();
  quiet->Clear();
  if (size < 4) return 0;
  Mp4Muxer m;
  uint8_t setup = data[0];
  static const int kRates[] = {44100, 48000, 8000, 0, 96000, 1024001, 22050, 16000};
  if (setup & 1) m.addVideoTrack(64 + data[1], 48 + data[2], (setup >> 4) * 90);
  if (setup & 2) m.addAudioTrack(kRates[(setup >> 2) & 7], 1 + (data[3] & 7));
  if (setup & 32) m.setFragmentDuration(40 + data[1]);
  if (setup & 64) m.setChunkDuration(data[2]);
  if (setup & 128) m.setTitle("fuzz");
  if (!m.start("/dev/null")) return 0;

  size_t p = 4;
  int64_t t = 0;
  while (p + 4 <= size) {
    uint8_t op = data[p];
    t += static_cast<int8_t>(data[p + 1]);
    size_t length = (size_t{data[p + 2]} << 8) | data[p + 3];
    p += 4;
    if (length > size - p) length = size - p;
    const uint8_t* payload = data + p;
    int n = static_cast<int>(length);
    switch (op % 7) {
      case 0: m.writeVideoPacket(payload, n, t); break;
      case 1: m.writeAudioPacket(payload, n, t); break;
      case 2: m.setVideoExtradata(payload, n); break;
      case 3: m.setAudioExtradata(payload, n); break;
      case 4: m.writeSilencePacket(t); break;
      case 5: m.setFragmentDuration(static_cast<int8_t>(op)); break;
      case 6: m.setGeoLocation(t * 0.001, -t * 0.002); break;
    }
    p += length;
  }
  m.finalize();
  return 0;
}
