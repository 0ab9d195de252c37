// The native side of the clustering binding. JCorla holds what does not depend on
// the algorithm (instance lifecycle, forwarding through the bound functions, Java
// exceptions, conversion of the cluster tree); JCorlaTec adds the time-event parts.
//
// Result codes of the binding itself (the library's own codes pass through):
//   0 success; 1 library not loaded, no engine, a Java member missing, a null or
//   foreign list element, a Java exception raised by a called method; 2 a null
//   argument, no loader, a time value that cannot be allocated, no cluster data;
//   4 a Java class, object or frame that cannot be obtained, or no memory; 7 the
//   engine cannot be created or a needed library function is missing; 13 not
//   available in this binding; 16 an empty layer list.
// With an exception level above 0 every failing operation also raises one Java
// exception (message "thrown from native code"), unless a Java exception is already
// pending, which is then left to propagate.
#pragma once

#include <jni.h>

#include <cstdint>

#include "bindings/jcorla_tec/corla_dll.h"
#include "foundation/ksm_containers.h"

class JCorla {
 public:
  JCorla() = default;
  virtual ~JCorla();
  JCorla(const JCorla&) = delete;
  JCorla& operator=(const JCorla&) = delete;

  int GetExceptionLevel() const { return exception_level_; }
  void SetExceptionLevel(int level) { exception_level_ = level; }
  CorlaDll* GetInstance() const { return engine_; }

  int CreateInstance(JNIEnv* env, jstring libraryPath);
  int DisposeInstance(JNIEnv* env);
  int Initialize(JNIEnv* env);
  int Finalize(JNIEnv* env);
  int SetParam(JNIEnv* env, jobject javaParam);
  jobject GetParam(JNIEnv* env);
  int InsertContent(JNIEnv* env, jobject javaContent, CorlaProgressFn progress, void* userData);
  int DoClustering(JNIEnv* env, CorlaProgressFn progress, void* userData);
  jobject GetClusterData(JNIEnv* env);

  // Forwarded to the library; no native reaches them.
  const CorlaLibInfo* GetLibInfo();
  int PrepareInsert(unsigned count);
  int RemoveContent(unsigned id);
  int RemoveAllContents();
  const CorlaErrorRecord* GetLastError();

  // Raises the Java exception of a code; 1 when it threw (or tried to), else 0.
  static int ThrowErrMessage(JNIEnv* env, int code);

 protected:
  virtual int createLoader() = 0;
  virtual int setParam(void* engine, void* param) = 0;
  virtual void* getParam(void* engine) = 0;
  virtual int disposeParam(void** param) = 0;
  virtual int initialize() { return 13; }
  virtual int finalize() { return 13; }
  virtual int insertContent(const _CorlaContent*) { return 13; }
  virtual int removeContent(unsigned) { return 13; }
  virtual int removeAllContents() { return 13; }
  virtual int doClustering() { return 13; }
  virtual int disposeLoader() { return 13; }
  virtual int convertParam(JNIEnv* env, jobject javaParam, void*& param) = 0;
  virtual int convertContent(JNIEnv* env, jobject javaContent, _CorlaContent* content) = 0;
  virtual int jConvertParam(JNIEnv*, void*, jobject*) { return 13; }
  virtual int jConvertContent(JNIEnv*, const _CorlaContent*, jobject*) { return 13; }
  virtual int jConvertClusterData(JNIEnv*, const void*, jobject&, int) { return 13; }

  // Copies the tree below `node` into Java Cluster objects under `object`.
  int jConvertCluster(JNIEnv* env, jclass clusterClass, const _CorlaCluster* node, jobject object);
  int Report(JNIEnv* env, int code);

  CorlaDllLoader* loader_ = nullptr;
  CorlaDll* engine_ = nullptr;
  void* param_ = nullptr;  // CorlaTecParamDll*
  int32_t exception_level_ = 0;
  int32_t reserved_ = 0;
};

class JCorlaTec : public JCorla {
 public:
  JCorlaTec() = default;
  ~JCorlaTec() override;

 protected:
  int createLoader() override;
  int setParam(void* engine, void* param) override;
  void* getParam(void*) override { return nullptr; }
  int disposeParam(void** param) override;
  int initialize() override;
  int finalize() override;
  int insertContent(const _CorlaContent* content) override;
  int removeAllContents() override;
  int convertParam(JNIEnv* env, jobject javaParam, void*& param) override;
  int convertContent(JNIEnv* env, jobject javaContent, _CorlaContent* content) override;
  int jConvertClusterData(JNIEnv* env, const void* data, jobject& out, int depth) override;

 private:
  int ConvertTecParameter(JNIEnv* env, jobject javaParam, CorlaTecParamDll* paramDll);
  int ConvertTecContent(JNIEnv* env, jobject javaContent, _CorlaContent* content);

  // One 4-byte time per inserted content, kept until the next initialise or
  // finalise, or disposal.
  ksmvector<uint32_t*> held_times_;
};
