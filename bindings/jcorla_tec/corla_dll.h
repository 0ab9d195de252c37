// The clustering library as the binding sees it: opened at run time with dlopen and
// bound by name with dlsym. A name the library does not export leaves a null pointer;
// the operation that needs it then reports 7 instead of crashing.
#pragma once

#include <cstdint>

#include "corla2/corla.h"
#include "corla2/corla_cluster.h"
#include "corla2/tec/corla_tec.h"

namespace jcorla {

// Every name the binding binds, in binding order (15 engine functions, the two
// create/dispose functions, five parameter functions).
extern const char* const kBoundFunctionNames[22];

}  // namespace jcorla

// The engine handle and the 15 engine functions.
class CorlaDll {
 public:
  virtual ~CorlaDll() {}

  CorlaHandle* handle = nullptr;
  const CorlaLibInfo* (*GetLibInfo)(CorlaHandle*) = nullptr;
  int32_t (*Initialize)(CorlaHandle*) = nullptr;
  int32_t (*Finalize)(CorlaHandle*) = nullptr;
  int32_t (*SetParam)(CorlaHandle*, const void*) = nullptr;
  void* (*GetParam)(CorlaHandle*) = nullptr;
  int32_t (*PrepareInsert)(CorlaHandle*, uint32_t) = nullptr;
  int32_t (*InsertContent)(CorlaHandle*, const _CorlaContent*, CorlaProgressFn, void*) = nullptr;
  int32_t (*DoClustering)(CorlaHandle*, CorlaProgressFn, void*) = nullptr;
  int32_t (*RemoveContent)(CorlaHandle*, uint32_t) = nullptr;
  int32_t (*RemoveAllContents)(CorlaHandle*) = nullptr;
  _CorlaCluster* (*GetClusterData)(CorlaHandle*) = nullptr;
  const CorlaErrorRecord* (*GetLastError)(CorlaHandle*) = nullptr;
  uint32_t (*GetLocalDataSize)(CorlaHandle*) = nullptr;
  int32_t (*SerializeLocalData)(CorlaHandle*, uint8_t*, uint32_t) = nullptr;
  int32_t (*ParseLocalData)(CorlaHandle*, const uint8_t*, uint32_t) = nullptr;

 protected:
  void bind(void* library);
};

class CorlaTecDll : public CorlaDll {
 public:
  // Binds the functions and creates an engine; null when CorlaTecCreate is missing,
  // fails, or memory runs out.
  static CorlaTecDll* CreateInstance(void* library);

  CorlaHandle* (*TecCreate)() = nullptr;
  void (*TecDispose)(CorlaHandle**) = nullptr;
};

// A parameter object of the loaded library, made when the object is constructed and
// disposed with it.
class CorlaTecParamDll {
 public:
  explicit CorlaTecParamDll(void* library);
  ~CorlaTecParamDll();
  CorlaTecParamDll(const CorlaTecParamDll&) = delete;
  CorlaTecParamDll& operator=(const CorlaTecParamDll&) = delete;

  CorlaTecParam* handle = nullptr;
  CorlaTecParam* (*Create)() = nullptr;
  void (*Dispose)(CorlaTecParam**) = nullptr;
  int32_t (*SetLayerParams)(CorlaTecParam*, uint32_t, const _CorlaTecLayerParam*) = nullptr;
  int32_t (*SetClusteringMode)(CorlaTecParam*, uint32_t) = nullptr;
  int32_t (*SetLocalDataMode)(CorlaTecParam*, uint32_t) = nullptr;
};

// Owns the opened library. Its destructor does not close the library: FreeDll does.
class CorlaDllLoader {
 public:
  virtual ~CorlaDllLoader() {}
  // 1 when the library was opened, else 0.
  int LoadDll(const char* path) { return loadDll(path); }
  // 1 when there was nothing to close or it was closed, 0 when dlclose failed.
  int FreeDll();
  virtual CorlaDll* CreateCorla() = 0;
  void DisposeCorla(CorlaDll*& dll) { disposeCorla(dll); }
  void* library() const { return library_; }

 protected:
  virtual void disposeCorla(CorlaDll*& dll) = 0;
  virtual int loadDll(const char* path) = 0;
  void* library_ = nullptr;
};

class CorlaTecDllLoader : public CorlaDllLoader {
 public:
  CorlaDll* CreateCorla() override { return CorlaTecDll::CreateInstance(library_); }

 protected:
  void disposeCorla(CorlaDll*& dll) override;
  int loadDll(const char* path) override;
};
