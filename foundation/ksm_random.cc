/*
 * Serialises lrand48 and srand48 behind one process-wide mutex, so concurrent callers share one
 * generator sequence.
 */
#include "foundation/ksm_random.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex& GeneratorLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

long ksm_lrand48() {
  std::lock_guard<std::mutex> hold(GeneratorLock());
  return lrand48();
}

void ksm_srand48(long seed) {
  std::lock_guard<std::mutex> hold(GeneratorLock());
  srand48(seed);
}
