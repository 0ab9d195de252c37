// Text across the Java boundary. Paths, content IDs and XML texts are standard UTF-8 on
// the native side; Java strings are UTF-16. The JNI's own "UTF" calls use modified
// UTF-8, which writes a character outside the BMP as two 3-byte surrogates (bytes no
// file system or XML reader takes for that character), so the natives convert here.
#pragma once

#include <jni.h>

#include <cstddef>

// The UTF-8 form of a Java string, kept for the life of the object. A null string
// gives c_str() == nullptr with ok() true; ok() is false when memory ran short. A lone
// surrogate becomes U+FFFD.
class JavaUtf8 {
 public:
  JavaUtf8(JNIEnv* env, jstring text);
  ~JavaUtf8();
  JavaUtf8(const JavaUtf8&) = delete;
  JavaUtf8& operator=(const JavaUtf8&) = delete;

  const char* c_str() const { return text_; }
  bool ok() const { return ok_; }

 private:
  char* text_ = nullptr;
  bool ok_ = true;
  char local_[128];  // content IDs and most paths fit here
};

// A new Java string (local reference) of UTF-8 text; null for null text or when the
// VM fails (the exception is cleared). A byte that does not start a well-formed
// sequence becomes U+FFFD.
jstring NewJavaString(JNIEnv* env, const char* utf8);

// Clears a pending exception; true when there was one.
bool ClearJavaException(JNIEnv* env);
