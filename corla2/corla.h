// The function interface of the content clustering library.
//
// A caller creates an engine with an algorithm's create function (CorlaTecCreate for
// time events), initialises it, sets parameters, inserts contents, clusters, reads the
// cluster tree, finalises and disposes it. Every call takes the handle first and
// returns a result code (or a pointer, or a size):
//   0 success; 1 an algorithm step failed (also a bad or foreign local-data blob);
//   2 null argument or missing tree node; 3 bad argument (null pointer, zero size,
//   invalid parameter); 4 no memory; 6 the engine's lock could not be taken within
//   about five seconds; 7 the engine's lock could not be created; 9 not initialised;
//   12 state or size error (no parameter set, buffer too small); 13 not supported by
//   this algorithm; 15 cancelled through the progress callback; 16 nothing to work on.
// Failures are also recorded, with their source location, in a per-engine error log
// of at most 20 records (CorlaGetLastError).
//
// Every call of one engine except CorlaGetLibInfo and CorlaGetLastError runs under the
// engine's lock. Progress callbacks run on the calling thread while the lock is held
// and must not call back into the same engine.
#pragma once

#include <cstdint>

#include "corla2/corla_cluster.h"

extern "C" {

typedef struct CorlaHandle CorlaHandle;

// Returns nonzero to let the operation go on, 0 to ask for cancellation.
typedef int (*CorlaProgressFn)(float progress, void* userData);

// Static strings; the record lives as long as the engine.
struct CorlaLibInfo {
  const char* libraryName;       // "corla-tec"
  const char* libraryVersion;
  const char* frameworkVersion;  // "2.2.11210.11200"
};

// One entry of the error log; `previous` is the entry that was newest when this one
// was added (null for the oldest kept entry).
struct CorlaErrorRecord {
  char* file;
  uint32_t line;
  char* message;
  CorlaErrorRecord* previous;
};

const CorlaLibInfo* CorlaGetLibInfo(CorlaHandle* handle);
int32_t CorlaInitialize(CorlaHandle* handle);
int32_t CorlaFinalize(CorlaHandle* handle);
int32_t CorlaSetParam(CorlaHandle* handle, const void* param);
// The engine's own parameter object (do not free), or null.
void* CorlaGetParam(CorlaHandle* handle);
int32_t CorlaPrepareInsert(CorlaHandle* handle, uint32_t count);
int32_t CorlaInsertContent(CorlaHandle* handle, const _CorlaContent* content, CorlaProgressFn callback,
                           void* userData);
int32_t CorlaDoClustering(CorlaHandle* handle, CorlaProgressFn callback, void* userData);
int32_t CorlaRemoveContent(CorlaHandle* handle, uint32_t contentId);
int32_t CorlaRemoveAllContents(CorlaHandle* handle);
// The tree of the last clustering, owned by the engine: valid until the next
// CorlaDoClustering, CorlaFinalize or disposal. Null when there is none.
_CorlaCluster* CorlaGetClusterData(CorlaHandle* handle);
const CorlaErrorRecord* CorlaGetLastError(CorlaHandle* handle);
// Bytes of the engine's local data (parameters and contents); 0 on failure.
uint32_t CorlaGetLocalDataSize(CorlaHandle* handle);
int32_t CorlaSerializeLocalData(CorlaHandle* handle, uint8_t* buffer, uint32_t size);
int32_t CorlaParseLocalData(CorlaHandle* handle, const uint8_t* buffer, uint32_t size);

}  // extern "C"
