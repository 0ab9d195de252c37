// Random call sequences on the client. Every answer is checked against a model of
// the session positions over known plain bytes; failure switches and short reads are
// mixed in, and some sessions open on containers made of the fuzz bytes themselves.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "android/drm_manager_client.h"
#include "container.h"
#include "drm_standin/test_hooks.h"
#include "key_store.h"

namespace {

// Drives one client through up to 64 fuzz-chosen calls and checks every answer it can predict.
// Streams opened on the known container keep a model position over the plain bytes, so their seek
// results, read counts, read bytes and rights results are exact expectations. Streams on fuzz-made
// containers are only exercised. LLVMFuzzerInitialize must run first: it builds the plain bytes,
// registers their rights in a fresh store folder and writes the encrypted container that every
// known session opens. Failure switches set in one step are remembered in flags, so that one
// matching failure is accepted afterwards.
constexpr int64_t kPlainSize = 3000;
std::vector<uint8_t> g_plain;
// Memory file holding the known container; it stays open for the whole process and is shared by
// every known session.
int g_containerFd = -1;
std::string g_store;

// The store folder holds only the fuzz content's two files.
void RemoveStore() {
  ::unlink((g_store + "/66757a7a.rights").c_str());
  ::unlink((g_store + "/66757a7a.uses").c_str());
  ::rmdir(g_store.c_str());
}

// Reads the fuzz bytes front to back and never fails: past the end, Take yields zero bits and
// TakeBytes returns a shorter or empty vector.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  uint64_t Take(int bytes) {
    uint64_t value = 0;
    // Big-endian: Take(2) over bytes 0x01 0x02 gives 0x0102; missing bytes count as 0 and consume
    // nothing.
    for (int i = 0; i < bytes; ++i) value = value << 8 | (position_ < size_ ? data_[position_++] : 0);
    return value;
  }
  std::vector<uint8_t> TakeBytes(size_t count) {
    // Clamps the request to the bytes left, e.g. 10 left and a count of 1000 copies 10.
    count = std::min(count, size_ - std::min(position_, size_));
    std::vector<uint8_t> bytes(data_ + position_, data_ + position_ + count);
    position_ += count;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Model of one open session; position is where the next read must start in g_plain.
struct Stream {
  android::sp<android::DecryptHandle> handle;
  int64_t position = 0;
  bool known = true;  // opened on the known container, so its bytes can be checked
};

// Aborts so that the fuzzer reports a crash at the first mismatch.
void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/drm_client_fuzz_XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::abort();
  ::setenv(drm_standin::kStoreVariable, folder, 1);
  g_store = folder;
  std::atexit(RemoveStore);
  // A fixed seed gives the same plain bytes and key on every run, so a saved input replays the
  // same way.
  std::mt19937 random(1);
  g_plain.resize(kPlainSize);
  for (auto& b : g_plain) b = static_cast<uint8_t>(random());
  drm_standin::ContentRights rights;
  for (auto& b : rights.key) b = static_cast<uint8_t>(random());
  // Action 1 may be used twice and action 2 never; no other action has a grant, which the consume
  // step checks.
  rights.grants = {{1, 2}, {2, 0}};
  drm_standin::ContainerHeader header;
  header.mimeType = "application/octet-stream";
  header.contentId = "fuzz";
  for (auto& b : header.iv) b = 0xff;  // the counter wraps within the first blocks
  header.plainLength = kPlainSize;
  std::vector<uint8_t> bytes = drm_standin::BuildContainerHeader(&header, rights.key);
  std::vector<uint8_t> payload = g_plain;
  // The payload is the plain copy run through the counter-mode transform from counter offset 0;
  // the container is the header followed by it.
  drm_standin::CtrTransform(rights.key, header.iv, 0, payload.data(), payload.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // Stores the key and grants under the content id named in the header, so the known container can
  // be opened.
  if (!drm_standin::RegisterContent(folder, "fuzz", rights)) std::abort();
  g_containerFd = ::memfd_create("container", MFD_CLOEXEC);
  if (g_containerFd < 0 || ::write(g_containerFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  return 0;
}

// Each step takes one byte for the operation (mod 9), one byte for the stream when any are open,
// then the operation's own bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  // The nothrow form returns null only if client allocation fails.
  auto* client = new (std::nothrow) android::DrmManagerClient;
  Check(client != nullptr);
  std::vector<Stream> streams;
  // shortLimit mirrors DrmStandInSetShortReads (0: no limit); the two flags mark a one-shot
  // failure that is armed but not yet seen.
  int shortLimit = 0;
  bool readMayFail = false, lseekMayFail = false;
  std::vector<uint8_t> buffer(8192);
  for (int steps = 0; steps < 64 && !input.empty(); ++steps) {
    const unsigned op = static_cast<unsigned>(input.Take(1)) % 9;
    // Picked before the switch, so the selector byte is consumed whatever the operation.
    Stream* stream = streams.empty() ? nullptr : &streams[input.Take(1) % streams.size()];
    switch (op) {
      case 0: {  // open the known container
        // At most 4 sessions are kept open.
        if (streams.size() >= 4) break;
        Stream s;
        s.handle = client->openDecryptSession(g_containerFd, 0, 0, nullptr);
        // The known container must always open.
        Check(s.handle != nullptr && s.handle->mimeType == android::String8("application/octet-stream"));
        streams.push_back(s);
        break;
      }
      case 1: {  // open a container made of fuzz bytes
        const std::vector<uint8_t> bytes = input.TakeBytes(input.Take(2) % 1024);
        const int fd = ::memfd_create("fuzzed", MFD_CLOEXEC);
        Check(fd >= 0);
        if (!bytes.empty()) Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
        Stream s;
        // Offset 0 to 3, and length either 0 (to the end) or the byte count, so a nonzero offset
        // can ask for a range past the file's end.
        s.handle = client->openDecryptSession(fd, static_cast<off64_t>(input.Take(1) % 4),
                                              static_cast<off64_t>(input.Take(1) % 2 ? 0 : bytes.size()), nullptr);
        s.known = false;
        ::close(fd);
        if (s.handle != nullptr && streams.size() < 4) streams.push_back(s);
        else if (s.handle != nullptr) client->closeDecryptSession(s.handle);
        break;
      }
      case 2: {  // seek
        if (stream == nullptr) break;
        const int64_t offset = static_cast<int64_t>(input.Take(8));
        const int whence = static_cast<int>(input.Take(1) % 4);
        const off64_t got = client->lseek(stream->handle, offset, whence);
        if (!stream->known) break;
        // For whence 3 the base does not matter, since valid is false.
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? stream->position : kPlainSize;
        int64_t target = 0;
        // Valid only for whence 0 to 2, no overflow and a non-negative target; at position 100,
        // SEEK_CUR with offset -101 gives -1 and is invalid.
        const bool valid = whence < 3 && !__builtin_add_overflow(base, offset, &target) && target >= 0;
        // -1 is accepted for an invalid seek or while an lseek failure is armed; the flag is
        // cleared either way.
        if (got == -1 && (lseekMayFail || !valid)) {
          lseekMayFail = false;
          break;
        }
        Check(valid && got == target);
        stream->position = target;
        break;
      }
      case 3: {  // read
        if (stream == nullptr) break;
        const int want = static_cast<int>(input.Take(2) % (buffer.size() + 1));
        const ssize_t n = client->read(stream->handle, buffer.data(), want);
        if (!stream->known) break;
        if (n == -1 && readMayFail) {
          readMayFail = false;
          break;
        }
        // Past the end nothing is left. At position 2990, asking 100 expects 10; with shortLimit 4
        // it expects 4.
        const int64_t left = std::max<int64_t>(0, kPlainSize - stream->position);
        int64_t expected = std::min<int64_t>(want, left);
        if (shortLimit > 0) expected = std::min<int64_t>(expected, shortLimit);
        Check(n == expected);
        Check(n == 0 || std::memcmp(buffer.data(), g_plain.data() + stream->position, n) == 0);
        stream->position += n;
        break;
      }
      case 4: {  // consume
        if (stream == nullptr) break;
        const int action = static_cast<int>(input.Take(1) % 4);
        const android::status_t status = client->consumeRights(stream->handle, action, input.Take(1) % 2);
        if (stream->known) {
          // Uses of action 1 persist in the store across inputs, so it may be granted or
          // exhausted; action 2 has a zero grant, and actions 0 and 3 have none.
          Check(action == 1 ? (status == android::kConsumeGranted || status == android::kConsumeExhausted)
                : action == 2 ? status == android::kConsumeExhausted
                              : status == android::kConsumeUnknownAction);
        }
        break;
      }
      case 5: {  // close a session
        if (stream == nullptr) break;
        // A second close of the same handle must name no session.
        Check(client->closeDecryptSession(stream->handle) == android::kDrmNoError);
        Check(client->closeDecryptSession(stream->handle) == android::kDrmUnknownSession);
        // The stream's index is its distance from the vector's start.
        streams.erase(streams.begin() + (stream - streams.data()));
        break;
      }
      case 6: {  // failure switches
        const unsigned which = static_cast<unsigned>(input.Take(1));
        if (which % 3 == 0) {
          // n = 0 makes the very next read fail.
          DrmStandInFailNthRead(0);
          readMayFail = true;
        } else if (which % 3 == 1) {
          DrmStandInFailNthLseek(0);
          lseekMayFail = true;
        } else {
          // 0 to 31 bytes per read; 0 turns the limit off.
          shortLimit = static_cast<int>(input.Take(1) % 32);
          DrmStandInSetShortReads(shortLimit);
        }
        break;
      }
      case 7: {  // another client cannot use these sessions
        if (stream == nullptr) break;
        android::DrmManagerClient other;
        // Only the owning client may use a session; an armed lseek failure also yields -1 and is
        // used up here.
        Check(other.lseek(stream->handle, 0, SEEK_CUR) == -1 || lseekMayFail);
        lseekMayFail = false;
        Check(other.consumeRights(stream->handle, 1, true) == android::kConsumeNoSession);
        break;
      }
      default: {  // a forged handle
        android::sp<android::DecryptHandle> forged(new android::DecryptHandle);
        // Negative ids can never name a real session; the read's result is not checked.
        forged->decryptId = -1 - static_cast<int>(input.Take(4) & 0x7fffffff);  // real ids are positive
        (void)client->read(forged, buffer.data(), 16);
        // This read may use up an armed read failure, so the model stops expecting it.
        readMayFail = false;
        break;
      }
    }
  }
  // Handles are released first; deleting the client closes any session it still holds.
  streams.clear();
  delete client;
  DrmStandInResetHooks();
  // Each input must leave no open session and no live client behind.
  Check(DrmStandInOpenSessions() == 0 && DrmStandInLiveClients() == 0);
  return 0;
}
