// The flat function interface: each function forwards to the engine's public method
// of the same name.
#include "corla2/corla.h"
#include "corla2/corla_algo.h"

namespace {

// A null callback yields no observer, so the engine skips progress. Otherwise the handle's single
// observer is overwritten with this call's callback and userData, which stay stored afterwards.
CorlaProgressObserver* ObserverFor(CorlaHandle* handle, CorlaProgressFn callback, void* userData) {
  if (callback == nullptr) return nullptr;
  handle->observer.callback = callback;
  handle->observer.userData = userData;
  return &handle->observer;
}

// Every function checks this first and returns 3, null or 0 for a missing handle or engine.
bool Usable(const CorlaHandle* handle) { return handle != nullptr && handle->engine != nullptr; }

}  // namespace

extern "C" {

// Works before CorlaInitialize too, since GetLibInfo takes no lock and checks no state.
const CorlaLibInfo* CorlaGetLibInfo(CorlaHandle* handle) {
  return Usable(handle) ? handle->engine->GetLibInfo() : nullptr;
}

int32_t CorlaInitialize(CorlaHandle* handle) {
  return Usable(handle) ? handle->engine->Initialize() : corla::kBadArgument;
}

int32_t CorlaFinalize(CorlaHandle* handle) {
  // After CorlaFinalize the handle stays usable: CorlaInitialize can start the engine again.
  return Usable(handle) ? handle->engine->Finalize() : corla::kBadArgument;
}

int32_t CorlaSetParam(CorlaHandle* handle, const void* param) {
  return Usable(handle) ? handle->engine->SetParam(param) : corla::kBadArgument;
}

void* CorlaGetParam(CorlaHandle* handle) { return Usable(handle) ? handle->engine->GetParam() : nullptr; }

int32_t CorlaPrepareInsert(CorlaHandle* handle, uint32_t count) {
  return Usable(handle) ? handle->engine->PrepareInsert(count) : corla::kBadArgument;
}

int32_t CorlaInsertContent(CorlaHandle* handle, const _CorlaContent* content, CorlaProgressFn callback,
                           void* userData) {
  if (!Usable(handle)) return corla::kBadArgument;
  // The observer is set up only after the handle check, since it lives in the handle.
  return handle->engine->InsertContent(content, ObserverFor(handle, callback, userData));
}

int32_t CorlaDoClustering(CorlaHandle* handle, CorlaProgressFn callback, void* userData) {
  if (!Usable(handle)) return corla::kBadArgument;
  return handle->engine->DoClustering(ObserverFor(handle, callback, userData));
}

int32_t CorlaRemoveContent(CorlaHandle* handle, uint32_t contentId) {
  return Usable(handle) ? handle->engine->RemoveContent(contentId) : corla::kBadArgument;
}

int32_t CorlaRemoveAllContents(CorlaHandle* handle) {
  return Usable(handle) ? handle->engine->RemoveAllContents() : corla::kBadArgument;
}

_CorlaCluster* CorlaGetClusterData(CorlaHandle* handle) {
  // Null alike for no tree, an uninitialised engine and a failed lock.
  return Usable(handle) ? handle->engine->GetClusterData() : nullptr;
}

const CorlaErrorRecord* CorlaGetLastError(CorlaHandle* handle) {
  // Unlocked; the record belongs to the engine's log and goes when the log is trimmed, replaced or
  // finalised.
  return Usable(handle) ? handle->engine->GetLastError() : nullptr;
}

uint32_t CorlaGetLocalDataSize(CorlaHandle* handle) {
  // 0 doubles as the failure value.
  return Usable(handle) ? handle->engine->GetLocalDataSize() : 0;
}

int32_t CorlaSerializeLocalData(CorlaHandle* handle, uint8_t* buffer, uint32_t size) {
  return Usable(handle) ? handle->engine->SerializeLocalData(buffer, size) : corla::kBadArgument;
}

int32_t CorlaParseLocalData(CorlaHandle* handle, const uint8_t* buffer, uint32_t size) {
  return Usable(handle) ? handle->engine->ParseLocalData(buffer, size) : corla::kBadArgument;
}

}  // extern "C"
