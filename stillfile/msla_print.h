// Diagnostics of the still-image library: a formatted print to the Android log under
// the tag "XqrLib", switched on by CFG_MSLA_PRINT_LEVEL, and a binary log of 12-byte
// error records {code, place, value} written to the file named by CFG_MSLA_LOG_FILENAME.
// Both settings are read once, at the first use in the process (thread-safe).
#pragma once

#include "stillfile/msl_types.h"

namespace MSL {

class MSLA_Print {
 public:
  enum PrintLevel { PL_ERROR = 0, PL_DEBUG = 1, PL_TRACE = 2 };
  // 0, or EC_ARGUMENT when the platform log call reports failure.
  static ErrCd Print(PrintLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Test seam: forget the setting so that the next Print reads the variable again.
  static void ResetForTest();
};

class MSLA_Log {
 public:
  enum LogLevel { LL_ERROR = 0 };
  enum LogCode : UInt32 { LC_ARGUMENT = 0, LC_FORMAT = 2, LC_UNSUPPORTED = 3, LC_FILE_SYSTEM = 4 };
  // Appends one record when the log file is open; always 0.
  static ErrCd DumpLog(LogLevel level, UInt32 code, UInt32 place, UInt32 value);
  // Test seam: close the log file and read the variable again at the next call.
  static void ResetForTest();
};

// C-library wrappers taking 64-bit sizes.
class MSLA_Sys {
 public:
  static int Memcmp(const void* a, const void* b, UInt64 n);
  static void* Memcpy(void* dst, const void* src, UInt64 n);
  static void* Memset(void* dst, int c, UInt64 n);
  static UInt64 Strlen(const char* s);
  static char* Strncat(char* dst, const char* src, UInt64 n);
  static int Strcmp(const char* a, const char* b);
  static int Strncmp(const char* a, const char* b, UInt64 n);
  static char* Strncpy(char* dst, const char* src, UInt64 n);
  static void* Malloc(UInt64 n);  // null on failure, never throws
  static void Free(void* p);
};

}  // namespace MSL

// Error and debug lines of the library: "[MSL][0x%08X]: " + text + "\r\n" with the
// reporting object's address.
#define MSL_PRINT_ERR(obj, fmt, ...) \
  ::MSL::MSLA_Print::Print(::MSL::MSLA_Print::PL_ERROR, "[MSL][0x%08X]: " fmt "\r\n", ::MSL::MslAddr(obj), ##__VA_ARGS__)
#define MSL_PRINT_DBG(obj, fmt, ...) \
  ::MSL::MSLA_Print::Print(::MSL::MSLA_Print::PL_DEBUG, "[MSL][0x%08X]: " fmt "\r\n", ::MSL::MslAddr(obj), ##__VA_ARGS__)
#define MSL_PRINT_TRACE(obj, fmt, ...) \
  ::MSL::MSLA_Print::Print(::MSL::MSLA_Print::PL_TRACE, "[MSL][0x%08X]: " fmt "\r\n", ::MSL::MslAddr(obj), ##__VA_ARGS__)
// A binary log record of this source line.
#define MSL_DUMP(code, value) \
  ::MSL::MSLA_Log::DumpLog(::MSL::MSLA_Log::LL_ERROR, (code), static_cast<::MSL::UInt32>(__LINE__), static_cast<::MSL::UInt32>(value))
// The constructor line of a class.
#define MSL_PRINT_CTOR(obj, name) \
  ::MSL::MSLA_Print::Print(::MSL::MSLA_Print::PL_DEBUG, "[MSL][0x%08X]: %s\r\n", ::MSL::MslAddr(obj), name)

namespace MSL {
// Entry and exit lines of an operation at the trace level: "<signature> IN" now and
// "<signature> OUT" when the scope ends, unless the operation printed its own exit line
// (Out()).
class MSLA_Trace {
 public:
  MSLA_Trace(const void* obj, const char* signature) : obj_(obj), signature_(signature) {
    MSL_PRINT_TRACE(obj_, "%s IN", signature_);
  }
  ~MSLA_Trace() {
    if (!done_) MSL_PRINT_TRACE(obj_, "%s OUT", signature_);
  }
  MSLA_Trace(const MSLA_Trace&) = delete;
  MSLA_Trace& operator=(const MSLA_Trace&) = delete;
  const char* Signature() const { return signature_; }
  void Out() { done_ = true; }

 private:
  const void* obj_;
  const char* signature_;
  bool done_ = false;
};
}  // namespace MSL
