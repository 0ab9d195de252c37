/*
 * Presents a Java direct ByteBuffer as a VFile through JNI. The Java buffer's position serves as
 * the file position and its limit as the file size; both are read and set by calling
 * java.nio.Buffer methods. The bytes themselves are copied through the address that
 * GetDirectBufferAddress returns. The JNIEnv is fetched from getEnv_ on each call rather than
 * kept, and a global reference holds the buffer between calls until the destructor deletes it. The
 * capacity is read once at construction and bounds every read, write and seek.
 */
#include "stillfile/msla_fs_bytebuffer.h"

#include <cstring>

#include "stillfile/msla_print.h"

namespace MSL {
namespace MSLA_Fs {
namespace {

// Logs, at PL_ERROR level, the entry into the method whose signature is given.
#define BB_TRACE(signature) MSLA_Print::Print(MSLA_Print::PL_ERROR, "%s() E\r\n", signature)

// Calls a java.nio.Buffer method; a pending Java exception is cleared and reported
// as failure.
bool CallInt(JNIEnv* env, jobject buffer, const char* name, int* out) {
  // The class and method are looked up on every call, and the class's local reference is freed at
  // once. Exceptions are cleared because most JNI calls may not be made while one is pending.
  jclass cls = env->FindClass("java/nio/Buffer");
  if (cls == nullptr) {
    env->ExceptionClear();
    return false;
  }
  jmethodID m = env->GetMethodID(cls, name, "()I");
  env->DeleteLocalRef(cls);
  if (m == nullptr) {
    env->ExceptionClear();
    return false;
  }
  jint v = env->CallIntMethod(buffer, m);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  *out = v;
  return true;
}

bool CallSet(JNIEnv* env, jobject buffer, const char* name, int value) {
  jclass cls = env->FindClass("java/nio/Buffer");
  if (cls == nullptr) {
    env->ExceptionClear();
    return false;
  }
  // Buffer.position(int) and limit(int) return the Buffer, hence this signature. Java throws for a
  // negative position, a position past the limit or a limit past the capacity, and that exception
  // becomes false here.
  jmethodID m = env->GetMethodID(cls, name, "(I)Ljava/nio/Buffer;");
  env->DeleteLocalRef(cls);
  if (m == nullptr) {
    env->ExceptionClear();
    return false;
  }
  jobject r = env->CallObjectMethod(buffer, m, static_cast<jint>(value));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  // The returned buffer's local reference is freed so that repeated calls do not pile up local
  // references.
  if (r != nullptr) env->DeleteLocalRef(r);
  return true;
}

}  // namespace

ByteBuffer::ByteBuffer(GetJniEnvFunc getEnv, const Char* extension, jobject buffer) : getEnv_(getEnv) {
  BB_TRACE("MSL::MSLA_Fs::ByteBuffer::ByteBuffer(GetJniEnvFunc, const Char*, jobject)");
  MakeVirtualPath(path_, extension);
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  // Without an environment or a buffer, construction stops before any reference is taken.
  if (env == nullptr || buffer == nullptr) return;
  buffer_ = env->NewGlobalRef(buffer);
  // GetDirectBufferCapacity returns -1 for a buffer that is not direct. That, like a capacity of
  // 0, gives capacity_ 0, which makes GetByteBufferAddress return null and every Read and Write
  // fail.
  jlong capacity = buffer_ != nullptr ? env->GetDirectBufferCapacity(buffer_) : -1;
  capacity_ = capacity > 0 ? static_cast<UInt64>(capacity) : 0;
}

ByteBuffer::~ByteBuffer() {
  BB_TRACE("MSL::MSLA_Fs::ByteBuffer::~ByteBuffer()");
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  // The global reference is deleted only if an environment can still be fetched.
  if (env != nullptr && buffer_ != nullptr) env->DeleteGlobalRef(buffer_);
}

const Char* ByteBuffer::GetFilePath() {
  BB_TRACE("const Char* MSL::MSLA_Fs::ByteBuffer::GetFilePath()");
  return path_;
}

ErrCd ByteBuffer::Open(OpenMode) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Open(OpenMode)");
  // The mode is ignored. Opening rewinds the Java position to 0 and fails only when that call
  // fails.
  return SetByteBufferPosition(0) ? EC_OK : EC_ARGUMENT;
}

bool ByteBuffer::IsOpened() {
  BB_TRACE("bool MSL::MSLA_Fs::ByteBuffer::IsOpened()");
  return true;
}

UInt8* ByteBuffer::GetByteBufferAddress() {
  BB_TRACE("UInt8* MSL::MSLA_Fs::ByteBuffer::GetByteBufferAddress()");
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  if (env == nullptr || buffer_ == nullptr || capacity_ == 0) return nullptr;
  return static_cast<UInt8*>(env->GetDirectBufferAddress(buffer_));
}

int ByteBuffer::GetByteBufferPosition() {
  BB_TRACE("int MSL::MSLA_Fs::ByteBuffer::GetByteBufferPosition()");
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  int v = -1;
  // -1 reports any failure, and callers treat a negative position or limit as an error.
  if (env == nullptr || buffer_ == nullptr || !CallInt(env, buffer_, "position", &v)) return -1;
  MSLA_Print::Print(MSLA_Print::PL_ERROR, "position = %d\r\n", v);
  return v;
}

bool ByteBuffer::SetByteBufferPosition(int position) {
  BB_TRACE("void MSL::MSLA_Fs::ByteBuffer::SetByteBufferPosition(int)");
  MSLA_Print::Print(MSLA_Print::PL_ERROR, "newPosition = %d\r\n", position);
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  return env != nullptr && buffer_ != nullptr && CallSet(env, buffer_, "position", position);
}

int ByteBuffer::GetByteBufferLimit() {
  BB_TRACE("int MSL::MSLA_Fs::ByteBuffer::GetByteBufferLimit()");
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  int v = -1;
  if (env == nullptr || buffer_ == nullptr || !CallInt(env, buffer_, "limit", &v)) return -1;
  MSLA_Print::Print(MSLA_Print::PL_ERROR, "limit = %d\r\n", v);
  return v;
}

bool ByteBuffer::SetByteBufferLimit(int limit) {
  BB_TRACE("void MSL::MSLA_Fs::ByteBuffer::SetByteBufferLimit(int)");
  MSLA_Print::Print(MSLA_Print::PL_ERROR, "newLimit = %d\r\n", limit);
  JNIEnv* env = getEnv_ != nullptr ? getEnv_() : nullptr;
  return env != nullptr && buffer_ != nullptr && CallSet(env, buffer_, "limit", limit);
}

ErrCd ByteBuffer::Read(void* buffer, UInt64 size, UInt64* done) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Read(void*, UInt64, UInt64*)");
  if (buffer == nullptr) return EC_ARGUMENT;
  int position = GetByteBufferPosition();
  int limit = GetByteBufferLimit();
  // A limit beyond the capacity recorded at construction is refused.
  if (position < 0 || limit < 0 || static_cast<UInt64>(limit) > capacity_) return EC_ARGUMENT;
  UInt64 end = static_cast<UInt64>(position) + size;
  // Testing size against the capacity first keeps position + size from wrapping. With position 10
  // and limit 100, a 95-byte read would end at 105, so it fails with nothing copied.
  if (size > capacity_ || end > static_cast<UInt64>(limit)) return EC_ARGUMENT;
  UInt8* data = GetByteBufferAddress();
  if (data == nullptr) return EC_ARGUMENT;
  if (size > 0) std::memcpy(buffer, data + position, static_cast<size_t>(size));
  // The position moves only after the copy. If moving it fails, the bytes are already in buffer,
  // yet EC_ARGUMENT is returned.
  if (!SetByteBufferPosition(static_cast<int>(end))) return EC_ARGUMENT;
  if (done != nullptr) *done = size;
  return EC_OK;
}

ErrCd ByteBuffer::Write(const void* buffer, UInt64 size, UInt64* done) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Write(const void*, UInt64, UInt64*)");
  if (buffer == nullptr) return EC_ARGUMENT;
  int position = GetByteBufferPosition();
  int limit = GetByteBufferLimit();
  if (position < 0 || limit < 0) return EC_ARGUMENT;
  UInt64 end = static_cast<UInt64>(position) + size;
  // Writes are bounded by the capacity, not the limit, so they can extend the visible data.
  if (size > capacity_ || end > capacity_) return EC_ARGUMENT;
  UInt8* data = GetByteBufferAddress();
  if (data == nullptr) return EC_ARGUMENT;
  if (size > 0) std::memmove(data + position, buffer, static_cast<size_t>(size));
  // The limit is raised before the position because Java refuses a position past the limit. With
  // limit 100 and position 90, a 20-byte write first sets the limit to 110, then the position to
  // 110.
  if (end > static_cast<UInt64>(limit) && !SetByteBufferLimit(static_cast<int>(end))) return EC_ARGUMENT;
  if (!SetByteBufferPosition(static_cast<int>(end))) return EC_ARGUMENT;
  if (done != nullptr) *done = size;
  return EC_OK;
}

// Close keeps the global reference; only the destructor releases it.
ErrCd ByteBuffer::Close() {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Close()");
  return EC_OK;
}

ErrCd ByteBuffer::Stat(Stat_t* st) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Stat(Stat_t*)");
  if (st == nullptr) return EC_ARGUMENT;
  int limit = GetByteBufferLimit();
  if (limit < 0) return EC_ARGUMENT;
  *st = Stat_t();
  // The size reported is the limit, so data written past an earlier limit is counted.
  st->size = static_cast<UInt64>(limit);
  return EC_OK;
}

ErrCd ByteBuffer::Chmod(ChmodAttribute) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Chmod(ChmodAttribute)");
  return EC_OK;
}

ErrCd ByteBuffer::Seek(SeekWhence whence, Int64 offset, UInt64*) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::Seek(SeekWhence, Int64, UInt64*)");
  // newPosition is never written. The Java position is fetched afresh for SW_CURRENT.
  int position = GetByteBufferPosition();
  int limit = GetByteBufferLimit();
  if (position < 0 || limit < 0) return EC_ARGUMENT;
  Int64 base;
  switch (whence) {
    case SW_CURRENT: base = position; break;
    case SW_SET: base = 0; break;
    // SW_END counts from the limit, not from the capacity.
    case SW_END: base = limit; break;
    default: return EC_ARGUMENT;
  }
  // A Java buffer's capacity fits in an int, so bounding offset by plus or minus the capacity
  // keeps base + offset from overflowing. With limit 100, SW_END and offset -10 land at 90.
  if (offset > static_cast<Int64>(capacity_) || offset < -static_cast<Int64>(capacity_)) return EC_ARGUMENT;
  Int64 target = base + offset;
  // Java refuses a position past the limit; only the bytes up to it can be reached.
  if (target < 0 || target > static_cast<Int64>(capacity_) || target > limit) return EC_ARGUMENT;
  return SetByteBufferPosition(static_cast<int>(target)) ? EC_OK : EC_ARGUMENT;
}

ErrCd ByteBuffer::SetFileTime(const LocalTime_t*, const LocalTime_t*, const LocalTime_t*) {
  BB_TRACE("ErrCd MSL::MSLA_Fs::ByteBuffer::SetFileTime(const LocalTime_t*, const LocalTime_t*, const LocalTime_t*)");
  return EC_OK;
}

}  // namespace MSLA_Fs
}  // namespace MSL
