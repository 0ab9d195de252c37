/*
 * Encodes, parses and authenticates the container header, and runs the AES-128-CTR payload
 * transform from any byte position. BuildContainerHeader writes the fields in layout order and
 * appends an HMAC-SHA256 over them. ParseContainerHeader reverses that after its bounds checks,
 * and KeyMatches recomputes the HMAC over the same prefix to tell whether a key fits.
 * CounterBlockAt and CtrTransform let a reader start at any position without processing the bytes
 * before it.
 */
#include "container.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>

#include <cstring>
#include <limits>

namespace drm_standin {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'P', 'C', 'F'};

// Text must be 1 to 255 bytes, so its length fits the single length byte of the header, and every
// byte must be printable ASCII. A space is refused only when allowSpace is false.
bool AllowedText(const std::string& text, bool allowSpace) {
  if (text.empty() || text.size() > 255) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
    if (c == ' ' && !allowSpace) return false;
  }
  return true;
}

uint64_t ReadBigEndian64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

// Also false when the digest length differs from kKeyCheckSize, so on true out holds a full
// 32-byte check.
bool KeyCheckOf(const uint8_t* bytes, std::size_t size, const uint8_t key[kKeySize],
                uint8_t out[kKeyCheckSize]) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key, kKeySize, bytes, size, out, &length) != nullptr &&
         length == kKeyCheckSize;
}

}  // namespace

ParseResult ParseContainerHeader(const uint8_t* data, std::size_t size, ContainerHeader* out) {
  if (data == nullptr || size < kFixedHeaderSize) return ParseResult::kTruncated;
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return ParseResult::kForeign;
  if (data[4] != kContainerVersion) return ParseResult::kBadVersion;
  const std::size_t mimeLength = data[5];
  const std::size_t idLength = data[6];
  if (data[7] != 0 || mimeLength == 0 || idLength == 0) return ParseResult::kBadField;
  // Worked example: M = 10 and C = 5 put the key check at 8 + 15 + 16 + 8 = 47 and the payload at
  // 47 + 32 = 79. The second size check requires the whole variable part to be present.
  const std::size_t checkOffset = kFixedHeaderSize + mimeLength + idLength + kIvSize + 8;
  const std::size_t headerSize = checkOffset + kKeyCheckSize;
  if (size < headerSize) return ParseResult::kTruncated;

  ContainerHeader header;
  const uint8_t* p = data + kFixedHeaderSize;
  header.mimeType.assign(reinterpret_cast<const char*>(p), mimeLength);
  p += mimeLength;
  header.contentId.assign(reinterpret_cast<const char*>(p), idLength);
  p += idLength;
  // Both texts are copied at their declared lengths before this check, so embedded zero bytes are
  // caught here as kBadField.
  if (!AllowedText(header.mimeType, true) || !AllowedText(header.contentId, false)) {
    return ParseResult::kBadField;
  }
  std::memcpy(header.iv, p, kIvSize);
  p += kIvSize;
  header.plainLength = ReadBigEndian64(p);
  p += 8;
  // Offsets are signed 64-bit in every caller: the payload must end inside that range.
  const uint64_t maxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Written as a subtraction so that headerSize + plainLength cannot wrap for a huge length.
  if (header.plainLength > maxOffset - headerSize) return ParseResult::kBadField;
  std::memcpy(header.keyCheck, p, kKeyCheckSize);
  header.keyCheckOffset = checkOffset;
  header.payloadOffset = headerSize;
  *out = std::move(header);
  return ParseResult::kOk;
}

std::vector<uint8_t> BuildContainerHeader(ContainerHeader* header, const uint8_t key[kKeySize]) {
  if (!AllowedText(header->mimeType, true) || !AllowedText(header->contentId, false)) return {};
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  bytes.push_back(kContainerVersion);
  bytes.push_back(static_cast<uint8_t>(header->mimeType.size()));
  bytes.push_back(static_cast<uint8_t>(header->contentId.size()));
  bytes.push_back(0);
  bytes.insert(bytes.end(), header->mimeType.begin(), header->mimeType.end());
  bytes.insert(bytes.end(), header->contentId.begin(), header->contentId.end());
  bytes.insert(bytes.end(), header->iv, header->iv + kIvSize);
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>(header->plainLength >> shift));
  }
  // The key check covers exactly the bytes written so far, so the offset is recorded before the
  // HMAC is computed. If the HMAC fails, the result is empty, but keyCheckOffset has already been
  // set.
  header->keyCheckOffset = bytes.size();
  if (!KeyCheckOf(bytes.data(), bytes.size(), key, header->keyCheck)) return {};
  bytes.insert(bytes.end(), header->keyCheck, header->keyCheck + kKeyCheckSize);
  header->payloadOffset = bytes.size();
  return bytes;
}

bool KeyMatches(const uint8_t* headerBytes, const ContainerHeader& header, const uint8_t key[kKeySize]) {
  uint8_t check[kKeyCheckSize];
  // headerBytes must hold at least keyCheckOffset bytes. CRYPTO_memcmp takes the same time
  // wherever the bytes differ, and the computed check is wiped before the result is returned.
  if (!KeyCheckOf(headerBytes, header.keyCheckOffset, key, check)) return false;
  const bool same = CRYPTO_memcmp(check, header.keyCheck, kKeyCheckSize) == 0;
  OPENSSL_cleanse(check, sizeof check);
  return same;
}

void CounterBlockAt(const uint8_t iv[kIvSize], uint64_t position, uint8_t out[kIvSize]) {
  // Worked example: position 37 lies in block 2, so 2 is added to the last byte of the IV. A sum
  // above 255 carries into the byte before it, and a carry out of byte 0 is dropped, so the
  // counter wraps at 2^128.
  uint64_t add = position / 16;
  unsigned carry = 0;
  for (int i = kIvSize - 1; i >= 0; --i) {
    const unsigned sum = iv[i] + static_cast<unsigned>(add & 0xff) + carry;
    out[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
    add >>= 8;
  }
}

bool CtrTransform(const uint8_t key[kKeySize], const uint8_t iv[kIvSize], uint64_t position,
                  uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  uint8_t counter[kIvSize];
  CounterBlockAt(iv, position, counter);
  bool ok = EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key, counter) == 1;
  // Step over the bytes of the first block that lie before `position`.
  uint8_t skip[16] = {};
  int produced = 0;
  const int skipBytes = static_cast<int>(position % 16);
  // Encrypting position % 16 throwaway bytes advances the keystream. For position 37, five bytes
  // are consumed, so data[0] meets keystream byte 5 of block 2.
  if (ok && skipBytes > 0) ok = EVP_EncryptUpdate(context, skip, &produced, skip, skipBytes) == 1;
  // Data is fed in pieces of at most 2^30 bytes because EVP_EncryptUpdate takes an int length.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (ok && size > 0) {
    const int chunk = static_cast<int>(size < kChunk ? size : kChunk);
    ok = EVP_EncryptUpdate(context, data, &produced, data, chunk) == 1 && produced == chunk;
    data += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(skip, sizeof skip);
  return ok;
}

std::string HexEncode(const uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return text;
}

// Accepts either letter case. When it returns false, out may already hold the pairs decoded before
// the bad digit.
bool HexDecode(const std::string& text, uint8_t* out, std::size_t size) {
  if (text.size() != size * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace drm_standin
