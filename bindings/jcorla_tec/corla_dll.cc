/*
 * Resolves the clustering library's entry points at run time: a loader opens the shared object
 * with dlopen, CreateInstance binds the engine functions plus the create and dispose pair by name
 * and makes one engine handle, and CorlaTecParamDll binds the parameter functions and makes its
 * own handle. A slot stays null when the library lacks the name or was never opened. Engines and
 * parameter objects are disposed through library code, so that has to happen before FreeDll closes
 * the library.
 */
#include "bindings/jcorla_tec/corla_dll.h"

#include <dlfcn.h>

#include <new>

namespace jcorla {

// The indices used below are positions in this list, so reordering it binds slots to the wrong
// symbols.
const char* const kBoundFunctionNames[22] = {
    "CorlaGetLibInfo",         "CorlaInitialize",         "CorlaFinalize",
    "CorlaSetParam",           "CorlaGetParam",           "CorlaPrepareInsert",
    "CorlaInsertContent",      "CorlaDoClustering",       "CorlaRemoveContent",
    "CorlaRemoveAllContents",  "CorlaGetClusterData",     "CorlaGetLastError",
    "CorlaGetLocalDataSize",   "CorlaSerializeLocalData", "CorlaParseLocalData",
    "CorlaTecCreate",          "CorlaTecDispose",         "CorlaTecParamCreate",
    "CorlaTecParamDispose",    "CorlaTecParamSetLayerParams", "CorlaTecParamSetClusteringMode",
    "CorlaTecParamSetLocalDataMode",
};

}  // namespace jcorla

namespace {

template <class Fn>
void Bind(void* library, const char* name, Fn& slot) {
  // A null library never reaches dlsym, where a null handle would mean a search of the global
  // symbol scope; the slot is left null instead.
  slot = library == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

void CorlaDll::bind(void* library) {
  const char* const* n = jcorla::kBoundFunctionNames;
  Bind(library, n[0], GetLibInfo);
  Bind(library, n[1], Initialize);
  Bind(library, n[2], Finalize);
  Bind(library, n[3], SetParam);
  Bind(library, n[4], GetParam);
  Bind(library, n[5], PrepareInsert);
  Bind(library, n[6], InsertContent);
  Bind(library, n[7], DoClustering);
  Bind(library, n[8], RemoveContent);
  Bind(library, n[9], RemoveAllContents);
  Bind(library, n[10], GetClusterData);
  Bind(library, n[11], GetLastError);
  Bind(library, n[12], GetLocalDataSize);
  Bind(library, n[13], SerializeLocalData);
  Bind(library, n[14], ParseLocalData);
}

CorlaTecDll* CorlaTecDll::CreateInstance(void* library) {
  CorlaTecDll* dll = new (std::nothrow) CorlaTecDll;
  if (dll == nullptr) return nullptr;
  dll->bind(library);
  Bind(library, jcorla::kBoundFunctionNames[15], dll->TecCreate);
  Bind(library, jcorla::kBoundFunctionNames[16], dll->TecDispose);
  // Without an engine handle the instance is deleted and the caller sees null; TecDispose is not
  // needed because nothing was created.
  if (dll->TecCreate != nullptr) dll->handle = dll->TecCreate();
  if (dll->handle == nullptr) {
    delete dll;
    return nullptr;
  }
  return dll;
}

CorlaTecParamDll::CorlaTecParamDll(void* library) {
  const char* const* n = jcorla::kBoundFunctionNames;
  Bind(library, n[17], Create);
  Bind(library, n[18], Dispose);
  Bind(library, n[19], SetLayerParams);
  Bind(library, n[20], SetClusteringMode);
  Bind(library, n[21], SetLocalDataMode);
  if (Create != nullptr) handle = Create();
}

CorlaTecParamDll::~CorlaTecParamDll() {
  if (handle != nullptr && Dispose != nullptr) Dispose(&handle);
}

int CorlaDllLoader::FreeDll() {
  if (library_ == nullptr) return 1;
  int rc = dlclose(library_);
  library_ = nullptr;
  // dlclose gives 0 on success, so the result is turned into this class's 1-for-success
  // convention; library_ is cleared even when dlclose failed.
  return rc == 0 ? 1 : 0;
}

void CorlaTecDllLoader::disposeCorla(CorlaDll*& dll) {
  if (dll == nullptr) return;
  // The cast relies on dll having come from this loader's CreateCorla. The handle is released
  // through the library before the object is deleted, and the caller's pointer is nulled so a
  // second call returns early.
  CorlaTecDll* tec = static_cast<CorlaTecDll*>(dll);
  if (tec->handle != nullptr && tec->TecDispose != nullptr) tec->TecDispose(&tec->handle);
  delete dll;
  dll = nullptr;
}

int CorlaTecDllLoader::loadDll(const char* path) {
  // RTLD_NOW: a library whose own dependencies cannot be resolved is refused here
  // rather than failing later inside a call.
  library_ = dlopen(path != nullptr ? path : "libcorla_tec.so", RTLD_NOW | RTLD_LOCAL);
  return library_ != nullptr ? 1 : 0;
}
