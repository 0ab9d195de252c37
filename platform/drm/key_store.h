// Local key and rights store of the DRM client stand-in.
//
// The folder is named by the environment variable DRM_STANDIN_STORE. Each content
// has two files named after the hex of its content id (so no id can reach outside
// the folder), both created owner-only:
//   <hex>.rights   "key <32 hex digits>" and one "grant <action> <count>" per action
//   <hex>.uses     one line per use: "use action=<a> time=<unix seconds> pid=<pid>"
// A use is counted by appending its line under an exclusive file lock, so counts hold
// across threads and processes; the uses left for an action are its grant minus its
// lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "container.h"

namespace drm_standin {

constexpr const char* kStoreVariable = "DRM_STANDIN_STORE";

enum class ConsumeResult { kGranted, kExhausted, kUnknownAction, kStoreError };

struct ContentRights {
  uint8_t key[kKeySize] = {};
  std::map<int, int64_t> grants;  // action -> uses granted
};

// The store folder from the setting; empty when unset.
std::string StoreFolder();

// Writes (replaces) a content's key and grants; its use record is kept. False on failure.
bool RegisterContent(const std::string& folder, const std::string& contentId, const ContentRights& rights);

// Reads a content's key and grants. False when the content is unknown or its file is bad.
bool LoadRights(const std::string& folder, const std::string& contentId, ContentRights* rights);

// Uses recorded for one action; -1 when the record cannot be read.
int64_t UsesRecorded(const std::string& folder, const std::string& contentId, int action);

// True when some action of the content still has a use left.
bool AnyUseLeft(const std::string& folder, const std::string& contentId);

// Counts one use of `action` (or, reserving, only checks that one is left).
ConsumeResult ConsumeUse(const std::string& folder, const std::string& contentId, int action, bool reserve);

}  // namespace drm_standin
