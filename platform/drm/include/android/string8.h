// A small 8-bit string of the platform's kind: UTF-8 bytes, always terminated.
#pragma once

#include <cstddef>
#include <string>

namespace android {

// Wraps a std::string, so the length is stored and c_str() and string() always give a terminated
// pointer. Setting from null gives the empty string. The (text, length) form copies exactly length
// bytes, so it may hold zero bytes.
class String8 {
 public:
  String8() = default;
  explicit String8(const char* text) { setTo(text); }
  String8(const char* text, std::size_t length) : text_(text, length) {}

  void setTo(const char* text) { text_ = text != nullptr ? text : ""; }
  const char* string() const { return text_.c_str(); }
  const char* c_str() const { return text_.c_str(); }
  std::size_t length() const { return text_.size(); }
  bool isEmpty() const { return text_.empty(); }

  bool operator==(const String8& other) const { return text_ == other.text_; }
  bool operator!=(const String8& other) const { return text_ != other.text_; }
  bool operator<(const String8& other) const { return text_ < other.text_; }

 private:
  std::string text_;
};

}  // namespace android
