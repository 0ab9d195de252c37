/*
 * Keeps each content's rights in a store folder as two files named from the content id through
 * HexEncode. A .rights text file holds one key line and grant lines (action, allowed count). A
 * .uses file gains one appended line per consumed use. RegisterContent writes rights atomically
 * through a temporary file and a rename, and LoadRights reads them back and parses them strictly.
 * UsesRecorded and ConsumeUse count use lines under a shared or an exclusive flock, so a count and
 * its append form one step across processes. Copies holding key bytes are wiped after use.
 */
#include "key_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace drm_standin {
namespace {

// A rights file over 64 KiB is refused.
constexpr std::size_t kMaxRightsFile = 64 * 1024;

std::string ContentPath(const std::string& folder, const std::string& contentId, const char* suffix) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(contentId.data());
  return folder + "/" + HexEncode(bytes, contentId.size()) + suffix;
}

// Whole small file, or false when missing, unreadable or larger than `limit`.
bool ReadSmallFile(int fd, std::size_t limit, std::string* out) {
  // Cleared first, so a failed call leaves no earlier content.
  out->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk: a file of exactly limit bytes passes, and one byte more fails.
    if (out->size() > limit) return false;
  }
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ParseInt64(const std::string& word, int64_t min, int64_t max, int64_t* out) {
  // INT64_MAX has 19 digits; longer words are refused before strtoll, and a sign uses one of the
  // 19.
  if (word.empty() || word.size() > 19) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  // end must reach the word's end, so "12x" fails.
  if (errno != 0 || end != word.c_str() + word.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// Blank and '#' lines are skipped. Exactly one key line of one word is needed, and grant lines
// need exactly two words: an int32 action and a count of at least 0, with no action repeated. Any
// other line fails the whole file. rights changes only on success.
bool ParseRights(const std::string& text, ContentRights* rights) {
  ContentRights parsed;
  bool haveKey = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, first, second, extra;
    words >> kind;
    if (kind.empty() || kind[0] == '#') continue;
    // extra catches a third word on a grant line.
    words >> first >> second >> extra;
    if (kind == "key" && second.empty()) {
      if (haveKey || !HexDecode(first, parsed.key, kKeySize)) return false;
      haveKey = true;
    } else if (kind == "grant" && !second.empty() && extra.empty()) {
      int64_t action = 0, count = 0;
      if (!ParseInt64(first, INT32_MIN, INT32_MAX, &action) ||
          !ParseInt64(second, 0, INT64_MAX, &count) || parsed.grants.count(static_cast<int>(action))) {
        return false;
      }
      parsed.grants[static_cast<int>(action)] = count;
    } else {
      return false;
    }
  }
  if (!haveKey) return false;
  *rights = parsed;
  OPENSSL_cleanse(parsed.key, sizeof parsed.key);
  return true;
}

// Counts the lines of `action` in an open use record.
int64_t CountUses(int fd, int action) {
  // Rewinds, since the record may be open for appending or already read.
  if (::lseek(fd, 0, SEEK_SET) < 0) return -1;
  const std::string wanted = "use action=" + std::to_string(action) + " ";
  int64_t count = 0;
  std::string line;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        // The trailing space in wanted keeps action=1 from counting action=12 lines.
        if (line.compare(0, wanted.size(), wanted) == 0) ++count;
        line.clear();
      } else if (line.size() < wanted.size()) {
        line.push_back(buffer[i]);
      }
    }
  }
  return count;
}

// Opens a file and takes an flock on it; fd() is -1 if either step fails.
class LockedFile {
 public:
  LockedFile(const std::string& path, int flags, int lockKind) {
    // Mode 0600 applies only when O_CREAT creates the file.
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, lockKind) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

// Empty when unset; RegisterContent and LoadRights refuse an empty folder.
std::string StoreFolder() {
  const char* value = std::getenv(kStoreVariable);
  return value != nullptr ? std::string(value) : std::string();
}

bool RegisterContent(const std::string& folder, const std::string& contentId, const ContentRights& rights) {
  if (folder.empty() || contentId.empty()) return false;
  std::string text = "key " + HexEncode(rights.key, kKeySize) + "\n";
  for (const auto& grant : rights.grants) {
    text += "grant " + std::to_string(grant.first) + " " + std::to_string(grant.second) + "\n";
  }
  // Written beside the final name and renamed over it, so a reader never sees half a file.
  const std::string path = ContentPath(folder, contentId, ".rights");
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // A failing close also fails the call, since the written data may not be kept.
  if (fd >= 0) ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  // On failure only the temporary is removed, so an earlier rights file stays in place.
  if (!ok) ::unlink(temporary.c_str());
  OPENSSL_cleanse(&text[0], text.size());
  return ok;
}

bool LoadRights(const std::string& folder, const std::string& contentId, ContentRights* rights) {
  if (folder.empty() || contentId.empty()) return false;
  const int fd = ::open(ContentPath(folder, contentId, ".rights").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  const bool read = ReadSmallFile(fd, kMaxRightsFile, &text);
  ::close(fd);
  const bool ok = read && ParseRights(text, rights);
  // The text holds the key, so it is wiped.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return ok;
}

int64_t UsesRecorded(const std::string& folder, const std::string& contentId, int action) {
  LockedFile record(ContentPath(folder, contentId, ".uses"), O_RDONLY, LOCK_SH);
  // A missing record means no uses yet (0); any other open or lock failure gives -1.
  if (record.fd() < 0) return errno == ENOENT ? 0 : -1;
  return CountUses(record.fd(), action);
}

// True if some grant has uses left; zero-count grants never qualify, and unreadable counts are
// skipped.
bool AnyUseLeft(const std::string& folder, const std::string& contentId) {
  ContentRights rights;
  if (!LoadRights(folder, contentId, &rights)) return false;
  OPENSSL_cleanse(rights.key, sizeof rights.key);
  for (const auto& grant : rights.grants) {
    const int64_t used = UsesRecorded(folder, contentId, grant.first);
    if (used >= 0 && used < grant.second) return true;
  }
  return false;
}

ConsumeResult ConsumeUse(const std::string& folder, const std::string& contentId, int action, bool reserve) {
  ContentRights rights;
  if (!LoadRights(folder, contentId, &rights)) return ConsumeResult::kStoreError;
  OPENSSL_cleanse(rights.key, sizeof rights.key);
  const auto grant = rights.grants.find(action);
  if (grant == rights.grants.end()) return ConsumeResult::kUnknownAction;

  // The exclusive lock is held from count to append, so two processes cannot both take the last
  // use; O_APPEND writes at the end after CountUses rewinds. With a grant of 2 and two lines
  // recorded, used is 2 and the result is kExhausted.
  LockedFile record(ContentPath(folder, contentId, ".uses"), O_RDWR | O_CREAT | O_APPEND, LOCK_EX);
  if (record.fd() < 0) return ConsumeResult::kStoreError;
  const int64_t used = CountUses(record.fd(), action);
  if (used < 0) return ConsumeResult::kStoreError;
  if (used >= grant->second) return ConsumeResult::kExhausted;
  if (reserve) return ConsumeResult::kGranted;
  char line[96];
  std::snprintf(line, sizeof line, "use action=%d time=%" PRId64 " pid=%ld\n", action,
                static_cast<int64_t>(std::time(nullptr)), static_cast<long>(::getpid()));
  // The use is synced to disk before kGranted is returned.
  if (!WriteAll(record.fd(), line) || ::fdatasync(record.fd()) != 0) return ConsumeResult::kStoreError;
  return ConsumeResult::kGranted;
}

}  // namespace drm_standin
