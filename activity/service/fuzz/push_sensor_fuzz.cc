// Random event sequences through the front end's PushSensor into the real engine:
// any sensor type, stamps that are zero, repeated, backward, far ahead or arbitrary,
// arbitrary float bits (NaN and infinities included), and gaps. At most 250 events an
// input (2.5 s at 100 Hz; gaps and jumps reach minutes ahead), so that a
// run tries many sequences rather than a few long ones.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "activity/service/dm_activity_analysis_async.h"

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  template <class T>
  T take() {
    T v{};
    const std::size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

void Count(void* user, _DMResult& r) { *static_cast<std::int64_t*>(user) += r.activity & 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t setup = in.take<std::uint8_t>();
  std::int64_t sink = 0;
  DMActivityAnalysisAsyncInterface* fe = nullptr;
  if (DMActivityAnalysisAsyncInterface::createInstance(&fe) != 0) return 0;
  fe->Initialize(Count, &sink);
  _DMParam p;
  for (int type = 0; type < 2; ++type) {
    if (setup & (1 << type)) {
      const _DMConfig c{type, (setup & 4) != 0, (setup & 8) != 0, true, (setup & 16) != 0, (setup & 32) != 0};
      fe->SetConfig(c, true, p, false);
    }
  }
  std::int64_t ts = 1000000000LL;
  static const int kTypes[] = {1, 1, 1, 1, 4, 6, 0, 2};
  for (int count = 0; in.n > 0 && count < 250; ++count) {
    const std::uint8_t op = in.take<std::uint8_t>();
    _DMSensorEvent e{};
    e.type = kTypes[op & 7];
    switch ((op >> 3) & 7) {
      case 0: ts += 10000000; break;                                        // 100 Hz
      case 1: ts += 2500000 + 1000000LL * in.take<std::uint8_t>(); break;  // jitter and gaps
      case 2: ts = 0; break;
      case 3: ts -= 1000000LL * in.take<std::uint8_t>(); break;            // backwards
      case 4: ts += 60000000000LL * in.take<std::uint8_t>(); break;        // minutes ahead
      case 5: ts = in.take<std::int64_t>(); break;                          // anything
      default: ts += 20000000; break;
    }
    e.timestamp = ts;
    const int floats = (op >> 6) == 3 ? 3 : 0;  // arbitrary bits, or a plausible reading
    if (floats) {
      for (int i = 0; i < 3; ++i) e.values[i] = in.take<float>();
    } else {
      e.values[0] = static_cast<float>(in.take<std::int8_t>()) * 0.1f;
      e.values[1] = static_cast<float>(in.take<std::int8_t>()) * 0.1f;
      e.values[2] = 9.8f + static_cast<float>(in.take<std::int8_t>()) * 0.1f;
    }
    fe->PushSensor(e);
  }
  fe->Finalize();
  delete fe;
  return 0;
}
