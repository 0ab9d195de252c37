/*
 * Converts text between Java's UTF-16 strings and standard UTF-8 for the natives, putting U+FFFD
 * in place of malformed input in both directions. JavaUtf8 walks the string's units twice inside
 * GetStringCritical. The first pass sizes the output with Utf8Length and the second writes it with
 * PutUtf8, so both passes must decode the same way through NextCodePoint. NewJavaString runs the
 * same two-pass walk over UTF-8 with NextUtf8: it counts UTF-16 units first, then fills a stack or
 * heap buffer. ClearJavaException is how each failing JNI call here drops its pending exception.
 */
#include "digest/jni/jni_strings.h"

#include <cstdint>
#include <cstring>

#include "platform/alloc.h"

namespace {

const uint32_t kReplacement = 0xFFFD;

// The byte count PutUtf8 writes for c, e.g. U+00E9 gives 2 and U+1F600 gives 4; its thresholds
// must match PutUtf8's, or the buffer sized from it is too short.
size_t Utf8Length(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Callers pass only decoded values or U+FFFD, so c is at most U+10FFFF and four bytes are the most
// written.
char* PutUtf8(char* out, uint32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The code point at units[i] (a surrogate pair counts as one); advances i.
uint32_t NextCodePoint(const jchar* units, size_t count, size_t* i) {
  uint32_t c = units[(*i)++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (*i < count && units[*i] >= 0xDC00 && units[*i] <= 0xDFFF) {
      uint32_t low = units[(*i)++];
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    // A high surrogate without a low one after it consumes only itself, so the following unit is
    // decoded on its own.
    return kReplacement;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
  return c;
}

// Decodes one well-formed UTF-8 sequence at text[*i]; U+FFFD (one byte consumed) for
// anything else: stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF and sequences cut short.
uint32_t NextUtf8(const unsigned char* text, size_t size, size_t* i) {
  const unsigned char b = text[*i];
  size_t need = 0;
  uint32_t c = 0, min = 0;
  if (b < 0x80) {
    ++*i;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // Lead bytes 0xC0 and 0xC1 fall to the replacement branch because they could only start
    // overlong two-byte forms.
    need = 1, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, c = b & 0x07, min = 0x10000;
  } else {
    ++*i;
    return kReplacement;
  }
  // size - *i counts from the lead byte inclusive, so a value of need or less means the
  // continuation bytes run past the end.
  if (size - *i <= need) {
    ++*i;
    return kReplacement;
  }
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char t = text[*i + k];
    if ((t & 0xC0) != 0x80) {
      ++*i;
      return kReplacement;
    }
    c = (c << 6) | (t & 0x3F);
  }
  // Example of an overlong form: E0 80 80 decodes to 0, which is below min 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    // Only the lead byte is consumed, so a valid sequence that starts in the following bytes still
    // decodes.
    ++*i;
    return kReplacement;
  }
  *i += need + 1;
  return c;
}

}  // namespace

bool ClearJavaException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

JavaUtf8::JavaUtf8(JNIEnv* env, jstring text) {
  if (text == nullptr) return;
  const jsize count = env->GetStringLength(text);
  // Between this call and the release below, the code makes no other JNI call: only decoding,
  // sizing and platform::Malloc.
  const jchar* units = env->GetStringCritical(text, nullptr);
  if (units == nullptr) {
    ClearJavaException(env);
    ok_ = false;
    return;
  }
  // Starts at 1 to count the terminating NUL.
  size_t bytes = 1;
  for (size_t i = 0; i < static_cast<size_t>(count);) bytes += Utf8Length(NextCodePoint(units, count, &i));
  // The destructor frees text_ only when it is not local_, so small strings cost no heap
  // allocation.
  text_ = bytes <= sizeof local_ ? local_ : static_cast<char*>(platform::Malloc(bytes));
  if (text_ != nullptr) {
    char* out = text_;
    for (size_t i = 0; i < static_cast<size_t>(count);) out = PutUtf8(out, NextCodePoint(units, count, &i));
    *out = '\0';
  } else {
    ok_ = false;
  }
  env->ReleaseStringCritical(text, units);
}

JavaUtf8::~JavaUtf8() {
  if (text_ != local_) platform::Free(text_);
}

jstring NewJavaString(JNIEnv* env, const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8);
  const size_t size = std::strlen(utf8);
  size_t units = 0;
  // First pass: each code point at or above U+10000 needs a surrogate pair, so it counts as 2
  // units.
  for (size_t i = 0; i < size;) units += NextUtf8(text, size, &i) >= 0x10000 ? 2 : 1;
  // More units than jsize can hold are refused before the cast below.
  if (units > 0x7FFFFFFF) return nullptr;
  // Content IDs and log lines fit the stack buffer; XML texts take the heap.
  jchar local[512];
  jchar* buffer = units <= 512 ? local : static_cast<jchar*>(platform::Malloc(units * sizeof(jchar)));
  if (buffer == nullptr) return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    const uint32_t c = NextUtf8(text, size, &i);
    if (c >= 0x10000) {
      // Example for U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives
      // DE00.
      buffer[n++] = static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10));
      buffer[n++] = static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      buffer[n++] = static_cast<jchar>(c);
    }
  }
  static const jchar kEmpty[1] = {0};
  // n is 0 only for empty input, and then NewString gets the static one-element array instead of
  // the buffer.
  jstring result = env->NewString(n != 0 ? buffer : kEmpty, static_cast<jsize>(n));
  if (buffer != local) platform::Free(buffer);
  // A failed NewString leaves an exception pending; it is cleared so the caller sees only the null
  // result.
  if (result == nullptr) ClearJavaException(env);
  return result;
}
