// What the sensor hub needs of the loop beyond the public calls: a hook run each time
// the owning thread enters ALooper_pollOnce, which tells an ordered replay that the
// consumer of the previous event is done with it.
#pragma once

#include "android/looper.h"

namespace platform {

typedef void (*LooperIdleHook)(void* data);
void LooperAddIdleHook(ALooper* looper, LooperIdleHook hook, void* data);
void LooperRemoveIdleHook(ALooper* looper, LooperIdleHook hook, void* data);

}  // namespace platform
