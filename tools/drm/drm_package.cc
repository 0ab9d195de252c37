// drm_package: makes a protected-content container for the DRM client stand-in and
// registers its key and grants in the store.
//
//   drm_package [--store DIR] --id ID --mime TYPE [--key-file FILE] [--iv HEX]
//               [--grant ACTION:COUNT]... (IN [--encrypted] | --sparse-length N) OUT
//
// IN is the plain file, or with --encrypted a payload already under AES-128-CTR with
// this key and IV (as `openssl enc -aes-128-ctr -K .. -iv ..` makes it), wrapped as it
// is. --sparse-length writes only the header of an N-byte payload and leaves the
// payload a hole. The key is read from FILE (32 hex digits) or drawn at random; it is
// never printed. The store is DIR or the folder the setting DRM_STANDIN_STORE names.
// Prints "payload_offset=<n> iv=<hex> plain_length=<n>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container.h"
#include "key_store.h"

namespace {

int Fail(const char* message) {
  std::fprintf(stderr, "drm_package: %s\n", message);
  return 1;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadKeyFile(const std::string& path, uint8_t key[drm_standin::kKeySize]) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char text[80] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string hex(text, n);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
  const bool ok = drm_standin::HexDecode(hex, key, drm_standin::kKeySize);
  OPENSSL_cleanse(text, sizeof text);
  OPENSSL_cleanse(&hex[0], hex.size());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string store = drm_standin::StoreFolder(), id, mime, keyFile, ivHex;
  std::vector<std::string> positional;
  std::map<int, int64_t> grants;
  bool encrypted = false;
  int64_t sparseLength = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "drm_package: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--store") store = value();
    else if (arg == "--id") id = value();
    else if (arg == "--mime") mime = value();
    else if (arg == "--key-file") keyFile = value();
    else if (arg == "--iv") ivHex = value();
    else if (arg == "--encrypted") encrypted = true;
    else if (arg == "--sparse-length") sparseLength = std::strtoll(value().c_str(), nullptr, 10);
    else if (arg == "--grant") {
      const std::string grant = value();
      const size_t colon = grant.find(':');
      if (colon == std::string::npos) return Fail("--grant takes ACTION:COUNT");
      grants[std::atoi(grant.substr(0, colon).c_str())] = std::strtoll(grant.c_str() + colon + 1, nullptr, 10);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Fail(("unknown option " + arg).c_str());
    } else {
      positional.push_back(arg);
    }
  }
  const bool sparse = sparseLength >= 0;
  if (store.empty() || id.empty() || mime.empty() || positional.size() != (sparse ? 1u : 2u) ||
      (sparse && encrypted)) {
    return Fail("usage: drm_package [--store DIR] --id ID --mime TYPE [--key-file FILE] [--iv HEX] "
                "[--grant ACTION:COUNT]... (IN [--encrypted] | --sparse-length N) OUT");
  }
  const std::string out = positional.back();

  drm_standin::ContentRights rights;
  rights.grants = grants;
  if (keyFile.empty() ? RAND_bytes(rights.key, sizeof rights.key) != 1 : !ReadKeyFile(keyFile, rights.key)) {
    return Fail("no key (the key file holds 32 hex digits)");
  }
  drm_standin::ContainerHeader header;
  header.mimeType = mime;
  header.contentId = id;
  if (ivHex.empty() ? RAND_bytes(header.iv, sizeof header.iv) != 1
                    : !drm_standin::HexDecode(ivHex, header.iv, sizeof header.iv)) {
    return Fail("the IV is 32 hex digits");
  }

  int in = -1;
  if (sparse) {
    header.plainLength = static_cast<uint64_t>(sparseLength);
  } else {
    in = ::open(positional[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || ::fstat(in, &info) != 0) return Fail("cannot read the input");
    header.plainLength = static_cast<uint64_t>(info.st_size);
  }
  const std::vector<uint8_t> head = drm_standin::BuildContainerHeader(&header, rights.key);
  if (head.empty()) return Fail("MIME type and id must be printable ASCII (the id without spaces), 1 to 255 bytes");

  const std::string temporary = out + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, head.data(), head.size());
  if (ok && sparse) {
    ok = ::ftruncate(fd, static_cast<off_t>(head.size() + header.plainLength)) == 0;
  } else if (ok) {
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t position = 0;
    for (;;) {
      const ssize_t n = ::read(in, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (!encrypted) ok = drm_standin::CtrTransform(rights.key, header.iv, position, chunk.data(), n);
      ok = ok && WriteAll(fd, chunk.data(), static_cast<size_t>(n));
      position += static_cast<uint64_t>(n);
      if (!ok) break;
    }
    ok = ok && position == header.plainLength;
  }
  if (in >= 0) ::close(in);
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && drm_standin::RegisterContent(store, id, rights) && ::rename(temporary.c_str(), out.c_str()) == 0;
  OPENSSL_cleanse(rights.key, sizeof rights.key);
  if (!ok) {
    ::unlink(temporary.c_str());
    return Fail("writing the container or registering its key failed");
  }
  std::printf("payload_offset=%" PRIu64 " iv=%s plain_length=%" PRIu64 "\n", header.payloadOffset,
              drm_standin::HexEncode(header.iv, sizeof header.iv).c_str(), header.plainLength);
  return 0;
}
