// The `VFile` kind over a Java direct java.nio.ByteBuffer. Position and limit live in
// the Java object and are read and set through its methods on every access; the data
// address is asked for each time. The JNIEnv comes from a function given at
// construction, so the file may be used on any thread attached to the VM.
#pragma once

#include <jni.h>

#include "stillfile/msla_fs.h"

namespace MSL {
namespace MSLA_Fs {

using GetJniEnvFunc = JNIEnv* (*)();

class ByteBuffer : public VFile {
 public:
  // Takes a global reference to `buffer`. A buffer that is not direct has capacity 0.
  ByteBuffer(GetJniEnvFunc getEnv, const Char* extension, jobject buffer);
  ~ByteBuffer() override;

  bool IsValid() const { return buffer_ != nullptr; }

  const Char* GetFilePath() override;
  ErrCd Open(OpenMode mode) override;
  bool IsOpened() override;
  ErrCd Read(void* buffer, UInt64 size, UInt64* done) override;
  ErrCd Write(const void* buffer, UInt64 size, UInt64* done) override;
  ErrCd Close() override;
  ErrCd Stat(Stat_t* st) override;
  ErrCd Chmod(ChmodAttribute attribute) override;
  ErrCd Seek(SeekWhence whence, Int64 offset, UInt64* newPosition) override;
  ErrCd SetFileTime(const LocalTime_t*, const LocalTime_t*, const LocalTime_t*) override;

  UInt8* GetByteBufferAddress();
  // -1 when the Java call failed.
  int GetByteBufferPosition();
  bool SetByteBufferPosition(int position);
  int GetByteBufferLimit();
  bool SetByteBufferLimit(int limit);

 private:
  GetJniEnvFunc getEnv_;
  Char path_[16];
  jobject buffer_ = nullptr;  // global reference
  UInt64 capacity_ = 0;
};

}  // namespace MSLA_Fs
}  // namespace MSL
