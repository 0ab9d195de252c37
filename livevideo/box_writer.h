// Builds MP4 boxes in memory before they go to the file. Nested boxes are opened with
// startAtom and closed with endAtom, which fills in the real byte count; counts that
// are known only after their entries are patched in place through patchBe32.
// Allocation failure is sticky: ok() turns false and further writes are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace livevideo {

class BoxWriter {
 public:
  BoxWriter() = default;
  ~BoxWriter();
  BoxWriter(const BoxWriter&) = delete;
  BoxWriter& operator=(const BoxWriter&) = delete;

  void writeByte(uint32_t v);
  void writeBe16(uint32_t v);
  void writeBe24(uint32_t v);
  void writeBe32(uint32_t v);
  void writeBe64(uint64_t v);
  void writeTag(const char* tag);  // the first four bytes of `tag`
  void writeBytes(const void* data, size_t size);
  void writeZeros(size_t count);

  void startAtom(const char* type);
  void endAtom();
  void patchBe32(size_t at, uint32_t v);

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  bool ok() const { return ok_; }

 private:
  bool reserve(size_t more);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool ok_ = true;
  static constexpr int kMaxDepth = 16;
  size_t atomStack_[kMaxDepth] = {};
  int depth_ = 0;
};

}  // namespace livevideo
