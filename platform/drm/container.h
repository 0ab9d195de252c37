// Protected-content container of the DRM client stand-in.
//
// Layout (integers big-endian):
//   offset    size  field
//   0         4     magic "KPCF"
//   4         1     version, 1
//   5         1     M, length of the MIME type (1..255)
//   6         1     C, length of the content id (1..255)
//   7         1     reserved, 0
//   8         M     MIME type, printable ASCII
//   8+M       C     content id, printable ASCII without space
//   8+M+C     16    IV: the AES counter block of payload byte 0
//   24+M+C    8     plain length P
//   32+M+C    32    key check: HMAC-SHA256 under the content key of every byte before it
//   64+M+C    P     payload: the plain bytes under AES-128-CTR
//
// The counter block of payload byte i is IV + floor(i / 16) as a 128-bit big-endian
// number (wrapping), as `openssl enc -aes-128-ctr` counts, so any position can be
// decrypted on its own and any region can be made by openssl at its counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drm_standin {

constexpr std::size_t kKeySize = 16;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kKeyCheckSize = 32;
constexpr std::size_t kFixedHeaderSize = 8;
constexpr std::size_t kMaxHeaderSize = kFixedHeaderSize + 255 + 255 + kIvSize + 8 + kKeyCheckSize;
constexpr uint8_t kContainerVersion = 1;

struct ContainerHeader {
  std::string mimeType;
  std::string contentId;
  uint8_t iv[kIvSize] = {};
  uint64_t plainLength = 0;
  uint8_t keyCheck[kKeyCheckSize] = {};
  uint64_t keyCheckOffset = 0;  // bytes covered by the key check
  uint64_t payloadOffset = 0;   // header size
};

enum class ParseResult {
  kOk,
  kTruncated,     // fewer bytes than the header needs
  kForeign,       // wrong magic
  kBadVersion,
  kBadField,      // empty or non-printable text, reserved byte set, length too large
};

// Parses a header from the first `size` bytes of a container (kMaxHeaderSize are
// always enough). `out` is written only on kOk.
ParseResult ParseContainerHeader(const uint8_t* data, std::size_t size, ContainerHeader* out);

// The header bytes for `header` (its mimeType, contentId, iv and plainLength) with the
// key check made under `key`; fills the header's derived fields. Empty when a text
// field is not allowed.
std::vector<uint8_t> BuildContainerHeader(ContainerHeader* header, const uint8_t key[kKeySize]);

// True when `key` is the key whose check the header bytes carry.
bool KeyMatches(const uint8_t* headerBytes, const ContainerHeader& header, const uint8_t key[kKeySize]);

// The counter block of payload byte `position`.
void CounterBlockAt(const uint8_t iv[kIvSize], uint64_t position, uint8_t out[kIvSize]);

// Encrypts or decrypts (the same in CTR) `size` bytes in place that start at payload
// byte `position`. False when the cipher library fails.
bool CtrTransform(const uint8_t key[kKeySize], const uint8_t iv[kIvSize], uint64_t position,
                  uint8_t* data, std::size_t size);

// Lowercase hex of `size` bytes, and its inverse (false unless exactly `size` bytes).
std::string HexEncode(const uint8_t* data, std::size_t size);
bool HexDecode(const std::string& text, uint8_t* out, std::size_t size);

}  // namespace drm_standin
