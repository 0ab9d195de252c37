// The vehicle recogniser fed random operations: samples with arbitrary float bits
// (NaN, infinities, huge values), positions, results, resets and the feature flag.
// Features are worked out at most kFeatureBudget times an input (each one is a whole
// window's transform); later samples are pushed without, so that a run tries many
// operation sequences rather than a few long ones.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "activity/service/vehicle_recognizer.h"

namespace {
constexpr int kFeatureBudget = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  aml::amCore_VehicleRecognizerImpl r;
  int features = 0;
  const auto featured = [&features](bool wanted) { return wanted && features++ < kFeatureBudget; };
  r.Initialize();
  std::size_t i = 0;
  float out[6];
  while (i < size) {
    const std::uint8_t op = data[i++];
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {  // a sample: the next 12 bytes as raw floats
        float acc[3] = {0, 0, 0};
        const std::size_t k = size - i < sizeof acc ? size - i : sizeof acc;
        std::memcpy(acc, data + i, k);
        i += k;
        r.PushData(acc, featured((op & 16) != 0));
        break;
      }
      case 3: {  // a run of one repeated sample; features only at its end (cheap)
        float acc[3] = {static_cast<float>(op) * 0.1f, -3.0f, 9.8f};
        for (int n = 0; n < 40; ++n) r.PushData(acc, featured(n == 39));
        break;
      }
      case 4:
        r.SetDevicePosition(static_cast<std::int8_t>(i < size ? data[i++] : 0));
        break;
      case 5: {
        const int id = r.GetResult(out);
        if (id < -1 || id > 4) __builtin_trap();
        for (float s : out)
          if (id >= 0 && s < 0.0f) __builtin_trap();  // scores are never negative
        break;
      }
      case 6:
        if (op & 32) r.ResetData();
        else r.Finalize();
        break;
      default:
        r.Initialize();
        break;
    }
  }
  r.Finalize();
  return 0;
}
