// Caller-installed log callbacks of a kvmf handle. Boxes and parsers hold pointers to
// the handle's two loggers, so a callback changed later takes effect at once.
#pragma once

#include "kvmf/kvmf_types.h"

namespace kvmf {

struct Logger {
  void* user = nullptr;
  kvmfLogFunction function = nullptr;

  // The format is always one of the reader's own texts; the caller's data only ever
  // travels as arguments.
  template <class... Args>
  void PrintF(const char* format, Args... args) const {
    if (function != nullptr) function(user, format, args...);
  }
};

}  // namespace kvmf

// Every message ends with " : <operation>(<line>)\n".
#define KVMF_LOG(logger, text, ...) \
  (logger)->PrintF(text " : %s(%d)\n", ##__VA_ARGS__, __func__, __LINE__)
