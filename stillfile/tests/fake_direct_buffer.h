// A stand-in JNIEnv that serves one direct java.nio buffer, for driving the ByteBuffer
// file kind without a VM: capacity, position and limit, and the Java refusals of a
// position past the limit and a limit past the capacity (a pending exception). The real
// VM drives the kind in the Java tests.
#pragma once

#include <jni.h>

#include <cstdint>
#include <vector>

namespace stillfile_test {

class FakeDirectBuffer {
 public:
  // The buffer the stand-in serves from construction to destruction (one at a time).
  FakeDirectBuffer();
  ~FakeDirectBuffer();
  FakeDirectBuffer(const FakeDirectBuffer&) = delete;
  FakeDirectBuffer& operator=(const FakeDirectBuffer&) = delete;

  // The bytes up to `capacity` (zero-filled behind them), position 0, limit at their end.
  void Hold(const std::vector<uint8_t>& bytes, size_t capacity);

  static JNIEnv* Env();
  static jobject Ref();  // the buffer's reference

  std::vector<uint8_t> bytes;  // its size is the capacity
  int position = 0;
  int limit = 0;
  int globalRefs = 0;
  bool pendingException = false;
};

}  // namespace stillfile_test
