// Call sequences of an audio host: configurations, parameters (each with a buffer of
// exactly the size its id reads), volume, device, mode and USB-direct reports, releases and
// new inits, and process calls with frame counts below 2^14, in any order. Nothing may
// read or write outside the buffers handed over, leak, or crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audiofx/controller/kova_sw_effect.h"
#include "platform/log_capture.h"

namespace {

// Reads the fuzzer input front to back; once it is used up, every read yields zero bytes, so a
// short input still drives whole operations.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  // Up to n bytes into `out` (the rest stays zero).
  void Fill(uint8_t* out, size_t n) {
    // The position never passes the size, because U8 stops at the end and Fill takes at most what
    // remains, so the subtraction cannot wrap.
    const size_t take = n < size_ - at_ ? n : size_ - at_;
    if (take) std::memcpy(out, data_ + at_, take);
    at_ += take;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Byte a chooses the rate (index 3 gives 22050, which the header's rate list lacks), mono when bit
// 7 is set, 32-bit format when bit 2 is set, and the mode and stream kind. Byte b either reads a
// raw 16-bit device mask or picks one of eight single device bits.
kova_effect_config Config(Bytes& in) {
  static const int32_t kRates[] = {44100, 48000, 96000, 22050};
  static const uint32_t kDevices[] = {0x2, 0x4, 0x8, 0x80, 0x800, 0x2000, 0x8000, 0x1};
  const uint8_t a = in.U8(), b = in.U8();
  kova_effect_config c{};
  c.samplingRate = kRates[a & 3];
  c.channels = (a & 0x80) ? 1 : 3;
  c.format = (a & 4) ? 3 : 1;
  c.device = static_cast<int32_t>((b & 0x80) ? (in.U16() | 0u) : kDevices[b & 7]);
  c.mode = (a >> 3) & 3;
  c.streamKind = (a & 0x20) ? 0 : 3;
  return c;
}

// Kinds 0 to 2 give block multiples; for example kind 0x09 is case 1 with (0x09>>2)%16 = 2, so 960
// x 3 = 2880 frames. Kind 3 gives any count below 2^14, including zero and counts that fit no
// block size.
unsigned FrameCount(Bytes& in) {
  const uint8_t kind = in.U8();
  switch (kind & 3) {
    case 0: return 512u * (1 + (kind >> 2) % 16);
    case 1: return 960u * (1 + (kind >> 2) % 16);
    case 2: return 1024u * (1 + (kind >> 2) % 15);
    default: return in.U16() & 0x3FFF;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::LogCapture* quiet = new platform::LogCapture(true);
  quiet->Clear();
  Bytes in(data, size);
  android::KovaSWEffect effect;
  effect.init();
  kova_effect_config config = Config(in);
  effect.setConfig(&config);
  // A 16-bit frame fills one int and a 32-bit frame fills two, so this flag sizes every process
  // buffer.
  bool sixteen = config.format == 1;
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.U8();
    switch (op % 11) {
      case 0:
      case 1: {
        // Id 8 is unknown; its size is 0, so it gets a 2-byte buffer.
        const int id = in.U8() % 9;
        const int bytes = kova_effect_param_size(id) > 0 ? kova_effect_param_size(id) : 2;
        std::vector<uint8_t> buffer(static_cast<size_t>(bytes));  // exact size: ASan sees any over-read
        in.Fill(buffer.data(), buffer.size());
        effect.setParameters(static_cast<kova_effect_params_t>(id), buffer.data());
        break;
      }
      case 2: effect.setVolume(in.U16() % 4200); break;
      case 3: effect.setDevice((op & 0x80) ? in.U16() : (in.U8() & 1 ? 0x2u : 0x8u)); break;
      // Going through int8_t makes the remainder negative for negative bytes, so modes from -3 to
      // 3 are sent.
      case 4: effect.setPhoneState(static_cast<audio_mode_t>(static_cast<int8_t>(in.U8()) % 4)); break;
      case 5: effect.setUsbDirectStatus(in.U8() & 1); break;
      case 6:
      case 7: {
        const unsigned frames = FrameCount(in);
        const bool accumulate = op & 0x80;
        const size_t words = (static_cast<size_t>(frames) * (sixteen ? 1 : 2)) | 0;
        // At least one element, so data() points at storage even when frames is 0.
        std::vector<int> pcm_in(words ? words : 1), pcm_out(words ? words : 1);
        for (size_t i = 0; i < pcm_in.size(); ++i) pcm_in[i] = static_cast<int>(i * 2654435761u);
        effect.process(pcm_in.data(), pcm_out.data(), frames, accumulate);
        break;
      }
      case 8: {
        config = Config(in);
        if (effect.setConfig(&config) == 0 || config.channels == 3) sixteen = config.format == 1;
        break;
      }
      case 9: effect.checkSupportedFrameCount(FrameCount(in)); break;
      default:
        // Release and a fresh init can land between any two other calls.
        if (op & 0x80) effect.release();
        else effect.init();
        break;
    }
  }
  return 0;
}
