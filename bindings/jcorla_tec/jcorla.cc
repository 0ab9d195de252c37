/*
 * Connects Java objects of the time-clustering API to the dynamically loaded clustering engine.
 * JCorla drives the engine's life cycle and calls through the bound function slots, turning each
 * outcome into an integer code that Report may also raise as a Java exception. JCorlaTec supplies
 * the algorithm-specific steps: the loader for the time library, conversion of TimeParameter and
 * TimeContent objects into native records, and of cluster data back into TimeData. Each inserted
 * content's time value is a heap word held in held_times_ until Initialize, Finalize or
 * destruction frees it. CreateInstance comes first; DisposeInstance releases parameter, engine and
 * library in that order.
 */
#include "bindings/jcorla_tec/jcorla.h"

#include <new>

#include "platform/alloc.h"

namespace {

constexpr const char* kClusterClass = "com/kova/corla/Cluster";
constexpr const char* kClusterSig = "(Lcom/kova/corla/Cluster;)V";
constexpr const char* kTimeParameterClass = "com/kova/corla/time/TimeParameter";
constexpr const char* kLayerParameterClass = "com/kova/corla/time/LayerParameter";
constexpr const char* kTimeContentClass = "com/kova/corla/time/TimeContent";
constexpr const char* kTimeDataClass = "com/kova/corla/time/TimeData";

// True when the last call into Java raised an exception (left pending for Java).
bool Raised(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// Class and method lookups whose failure is a result code, not a pending error.
jclass FindClassOrNull(JNIEnv* env, const char* name) {
  jclass c = env->FindClass(name);
  // FindClass leaves an exception pending on failure; clearing it lets callers map the failure to
  // their own code and go on making JNI calls.
  if (c == nullptr) env->ExceptionClear();
  return c;
}

jmethodID MethodOrNull(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jmethodID m = env->GetMethodID(cls, name, sig);
  if (m == nullptr) env->ExceptionClear();
  return m;
}

void Release(JNIEnv* env, jobject ref) {
  if (ref != nullptr) env->DeleteLocalRef(ref);
}

// Keeps the low 32 bits of the value, so 0x100000005 becomes 5 and -1 becomes 0xFFFFFFFF.
uint32_t Low32(jlong v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

}  // namespace

// ---------------------------------------------------------------- JCorla

JCorla::~JCorla() {
  // JCorlaTec's destructor has already disposed everything; this only covers what
  // needs no algorithm-specific step.
  if (loader_ != nullptr) {
    // Engine before library: the engine's dispose function runs inside the library that FreeDll
    // closes.
    if (engine_ != nullptr) loader_->DisposeCorla(engine_);
    loader_->FreeDll();
    delete loader_;
    loader_ = nullptr;
  }
}

// Maps a result code to a Java exception class and throws it. Codes 0 and 11 count as success,
// throw nothing and return 0; every other code returns 1 whether or not an exception could be
// thrown, e.g. 16 falls to the default and raises java.lang.Exception.
int JCorla::ThrowErrMessage(JNIEnv* env, int code) {
  const char* name;
  switch (code) {
    case 0:
    case 11:
      return 0;
    case 2:
      name = "java/lang/NullPointerException";
      break;
    case 3:
    case 12:
      name = "java/lang/IllegalArgumentException";
      break;
    case 4:
      name = "java/lang/OutOfMemoryError";
      break;
    case 5:
    case 6:
    case 7:
    case 9:
      name = "java/lang/IllegalStateException";
      break;
    default:
      name = "java/lang/Exception";
      break;
  }
  if (env == nullptr) return 1;
  // one failure, one exception: an exception raised by Java code we called stays
  if (Raised(env)) return 1;
  jclass cls = FindClassOrNull(env, name);
  if (cls == nullptr) return 1;
  env->ThrowNew(cls, "thrown from native code");
  env->DeleteLocalRef(cls);
  return 1;
}

// The code passes through unchanged; an exception is raised only when an env is given and
// exception_level_ is positive, so a call with a null env never touches Java.
int JCorla::Report(JNIEnv* env, int code) {
  if (env != nullptr && exception_level_ > 0) ThrowErrMessage(env, code);
  return code;
}

int JCorla::CreateInstance(JNIEnv* env, jstring libraryPath) {
  const char* path = nullptr;
  if (libraryPath != nullptr) {
    path = env->GetStringUTFChars(libraryPath, nullptr);
    if (path == nullptr) return Report(env, 4);
  }
  int code;
  // Codes: 2 when no loader could be made, 1 when the library would not open, 7 when it opened but
  // gave no engine. On these failures loader_ stays set, so DisposeInstance can still close the
  // library.
  if (createLoader() != 0 || loader_ == nullptr) {
    code = 2;
  } else if (loader_->LoadDll(path) == 0) {
    code = 1;
  } else {
    engine_ = loader_->CreateCorla();
    code = engine_ != nullptr ? 0 : 7;
  }
  // The UTF chars are released only after LoadDll, the one use of path; a null path lets the
  // loader pick its default library name.
  if (path != nullptr) env->ReleaseStringUTFChars(libraryPath, path);
  return Report(env, code);
}

int JCorla::DisposeInstance(JNIEnv* env) {
  // The parameter object goes first because its destructor calls the library's Dispose function,
  // which must run before FreeDll.
  if (param_ != nullptr) {
    int rc = disposeParam(&param_);
    if (rc != 0) {
      delete loader_;
      loader_ = nullptr;
      return Report(env, rc);
    }
  }
  if (loader_ == nullptr) return Report(env, 0);
  if (engine_ == nullptr) {
    // the library was opened but gave no engine: close it again
    loader_->FreeDll();
    delete loader_;
    loader_ = nullptr;
    return Report(env, 0);
  }
  // Engine before library; the result is 1 only when dlclose failed.
  loader_->DisposeCorla(engine_);
  int closed = loader_->FreeDll();
  delete loader_;
  loader_ = nullptr;
  return Report(env, closed != 0 ? 0 : 1);
}

int JCorla::Initialize(JNIEnv* env) {
  // The hook runs even without an engine, so for JCorlaTec every held time value is freed before a
  // missing engine is reported.
  initialize();
  if (engine_ == nullptr) return Report(env, 1);
  if (engine_->Initialize == nullptr) return Report(env, 7);
  return Report(env, engine_->Initialize(engine_->handle));
}

int JCorla::Finalize(JNIEnv* env) {
  // Same order as Initialize: held values are freed first, then the engine is finalised.
  finalize();
  if (engine_ == nullptr) return Report(env, 1);
  if (engine_->Finalize == nullptr) return Report(env, 7);
  return Report(env, engine_->Finalize(engine_->handle));
}

int JCorla::SetParam(JNIEnv* env, jobject javaParam) {
  // The old parameter object is disposed before the new one is converted, so a failed conversion
  // leaves param_ null rather than stale. A converted parameter is kept even when there is no
  // engine, which then reports 1.
  if (param_ != nullptr) {
    int rc = disposeParam(&param_);
    if (rc != 0) return Report(env, rc);
  }
  int rc = convertParam(env, javaParam, param_);
  if (rc != 0) return Report(env, rc);
  if (engine_ == nullptr) return Report(env, 1);
  return Report(env, setParam(engine_, param_));
}

jobject JCorla::GetParam(JNIEnv* env) {
  if (engine_ == nullptr) {
    Report(env, 1);
    return nullptr;
  }
  jobject out = nullptr;
  int rc = jConvertParam(env, getParam(engine_), &out);
  Report(env, rc);
  // out is handed back only when the conversion gave 0; any failure returns null after reporting
  // its code.
  return rc == 0 ? out : nullptr;
}

int JCorla::InsertContent(JNIEnv* env, jobject javaContent, CorlaProgressFn progress, void* userData) {
  // content.data is the heap word made by convertContent; from insertContent on it belongs to
  // held_times_, which keeps it allocated after the engine call, even a failing one, until
  // removeAllContents.
  _CorlaContent content{0, nullptr};
  int rc = convertContent(env, javaContent, &content);
  if (rc != 0) return Report(env, rc);
  rc = insertContent(&content);
  if (rc != 0) return Report(env, rc);
  if (engine_ == nullptr) return Report(env, 1);
  if (engine_->InsertContent == nullptr) return Report(env, 7);
  return Report(env, engine_->InsertContent(engine_->handle, &content, progress, userData));
}

int JCorla::DoClustering(JNIEnv* env, CorlaProgressFn progress, void* userData) {
  if (engine_ == nullptr) return Report(env, 1);
  if (engine_->DoClustering == nullptr) return Report(env, 7);
  return Report(env, engine_->DoClustering(engine_->handle, progress, userData));
}

jobject JCorla::GetClusterData(JNIEnv* env) {
  if (engine_ == nullptr) {
    Report(env, 1);
    return nullptr;
  }
  // A missing GetClusterData slot and an engine that gives no root both report 2.
  const _CorlaCluster* root =
      engine_->GetClusterData != nullptr ? engine_->GetClusterData(engine_->handle) : nullptr;
  if (root == nullptr) {
    Report(env, 2);
    return nullptr;
  }
  jclass cls = FindClassOrNull(env, kClusterClass);
  jmethodID init = cls != nullptr ? MethodOrNull(env, cls, "<init>", "()V") : nullptr;
  jobject object = init != nullptr ? env->NewObject(cls, init) : nullptr;
  if (object == nullptr || Raised(env)) {
    Release(env, object);
    Release(env, cls);
    Report(env, 4);
    return nullptr;
  }
  // The class reference is released after conversion; the caller receives only the root object as
  // a local reference, and on failure not even that.
  int rc = jConvertCluster(env, cls, root, object);
  Release(env, cls);
  if (rc != 0) {
    Release(env, object);
    Report(env, rc);
    return nullptr;
  }
  return object;
}

// Copies a native cluster tree into Java Cluster objects linked by setParent and addChild. Missing
// link methods give 1 and a missing constructor 4; setData is needed only by a node whose data
// converts successfully.
int JCorla::jConvertCluster(JNIEnv* env, jclass clusterClass, const _CorlaCluster* node, jobject object) {
  jmethodID set_parent = MethodOrNull(env, clusterClass, "setParent", kClusterSig);
  jmethodID add_child = MethodOrNull(env, clusterClass, "addChild", kClusterSig);
  jmethodID set_id = MethodOrNull(env, clusterClass, "setId", "(I)V");
  jmethodID init = MethodOrNull(env, clusterClass, "<init>", "()V");
  jmethodID set_data = MethodOrNull(env, clusterClass, "setData", "(Lcom/kova/corla/ClusterData;)V");
  if (set_parent == nullptr || add_child == nullptr || set_id == nullptr) return 1;
  if (init == nullptr) return 4;

  // Id and data of one node; the data's result counts for leaves only.
  auto fill = [&](const _CorlaCluster* n, jobject obj, int depth) -> int {
    env->CallVoidMethod(obj, set_id, static_cast<jint>(n->contentId));
    if (Raised(env)) return 1;
    if (n->data == nullptr) return 0;
    jobject out = nullptr;
    // Inner nodes pass their depth, leaves -1. A failed data conversion on an inner node is
    // ignored, while a leaf's failure aborts the whole tree, e.g. a leaf whose TimeData class is
    // absent yields 1.
    int code = jConvertClusterData(env, n->data, out, n->firstChild != nullptr ? depth : -1);
    if (code == 0) {
      if (set_data == nullptr) {
        Release(env, out);
        return 1;
      }
      env->CallVoidMethod(obj, set_data, out);
      Release(env, out);
      if (Raised(env)) return 1;
    } else if (code != 13) {
      Release(env, out);
    }
    return n->firstChild == nullptr ? code : 0;
  };

  int rc = fill(node, object, 0);
  if (rc != 0) return rc;

  // Depth first along the current path only, each level in a local frame of its own,
  // so that neither the native stack nor the local references grow with the tree's
  // width, and its depth costs one small frame per level.
  struct Step {
    jobject object;
    const _CorlaCluster* next;  // the next child to convert
  };
  // path[0] is the root, which has no local frame of its own; each later entry owns the frame
  // pushed when its object was made.
  ksmvector<Step> path;
  if (!path.PushBack({object, node->firstChild})) return 4;
  while (path.Size() > 0) {
    Step& top = path[path.Size() - 1];
    if (top.next == nullptr) {
      path.PopBack();
      // Popping a non-root step closes its frame, dropping that child's local reference and every
      // reference made while it was on top.
      if (path.Size() > 0) env->PopLocalFrame(nullptr);
      continue;
    }
    const _CorlaCluster* child = top.next;
    // top.next moves to the sibling now, so this level resumes there once the child's subtree is
    // finished.
    top.next = child->nextSibling;
    jobject parent = top.object;
    // Room for the child object and the few references fill makes; the frame stays open while the
    // child's subtree is built.
    if (env->PushLocalFrame(8) != 0) {
      rc = 4;
      break;
    }
    jobject child_object = env->NewObject(clusterClass, init);
    if (child_object == nullptr || Raised(env)) {
      env->PopLocalFrame(nullptr);
      rc = 4;
      break;
    }
    // Depth equals the number of steps on the path: 1 for the root's children, 2 for
    // grandchildren, and so on.
    rc = fill(child, child_object, static_cast<int>(path.Size()));
    if (rc == 0) {
      env->CallVoidMethod(child_object, set_parent, parent);
      if (!Raised(env)) env->CallVoidMethod(parent, add_child, child_object);
      if (Raised(env)) rc = 1;
    }
    // The child becomes the new top, so its own children are converted before its next sibling.
    if (rc == 0 && !path.PushBack({child_object, child->firstChild})) rc = 4;
    if (rc != 0) {
      // Only the frame just pushed is closed here; frames of earlier levels are closed by the loop
      // below.
      env->PopLocalFrame(nullptr);
      break;
    }
  }
  // on failure, leave the frames still open
  while (path.Size() > 1) {
    path.PopBack();
    env->PopLocalFrame(nullptr);
  }
  return rc;
}

const CorlaLibInfo* JCorla::GetLibInfo() {
  if (engine_ == nullptr || engine_->GetLibInfo == nullptr) return nullptr;
  return engine_->GetLibInfo(engine_->handle);
}

// These calls skip Report: 1 with no engine, 7 for a missing slot, otherwise the engine's own
// result.
int JCorla::PrepareInsert(unsigned count) {
  if (engine_ == nullptr) return 1;
  if (engine_->PrepareInsert == nullptr) return 7;
  return engine_->PrepareInsert(engine_->handle, count);
}

int JCorla::RemoveContent(unsigned id) {
  if (engine_ == nullptr) return 1;
  if (engine_->RemoveContent == nullptr) return 7;
  return engine_->RemoveContent(engine_->handle, id);
}

int JCorla::RemoveAllContents() {
  if (engine_ == nullptr) return 1;
  if (engine_->RemoveAllContents == nullptr) return 7;
  return engine_->RemoveAllContents(engine_->handle);
}

const CorlaErrorRecord* JCorla::GetLastError() {
  if (engine_ == nullptr || engine_->GetLastError == nullptr) return nullptr;
  return engine_->GetLastError(engine_->handle);
}

// ---------------------------------------------------------------- JCorlaTec

JCorlaTec::~JCorlaTec() {
  // Both run here, while the object is still a JCorlaTec, so the overridden hooks are the ones
  // called; the null env keeps Report from raising anything.
  removeAllContents();
  DisposeInstance(nullptr);
}

int JCorlaTec::createLoader() {
  loader_ = new (std::nothrow) CorlaTecDllLoader;
  return loader_ != nullptr ? 0 : 2;
}

int JCorlaTec::setParam(void* engine, void* param) {
  CorlaDll* dll = static_cast<CorlaDll*>(engine);
  if (dll->SetParam == nullptr) return 7;
  CorlaTecParamDll* p = static_cast<CorlaTecParamDll*>(param);
  // A null parameter object passes a null handle to the library's SetParam.
  return dll->SetParam(dll->handle, p != nullptr ? p->handle : nullptr);
}

int JCorlaTec::disposeParam(void** param) {
  if (param == nullptr || *param == nullptr) return 0;
  // Without a loader the object is kept and 2 returned, since its destructor calls Dispose, a
  // function of the loaded library.
  if (loader_ == nullptr) return 2;
  delete static_cast<CorlaTecParamDll*>(*param);
  *param = nullptr;
  return 0;
}

int JCorlaTec::initialize() {
  // Starting over discards every held time value, so Initialize always begins with an empty
  // held_times_.
  finalize();
  return 0;
}

int JCorlaTec::finalize() { return removeAllContents(); }

int JCorlaTec::insertContent(const _CorlaContent* content) {
  // Takes ownership of the heap word from ConvertTecContent: it is freed here when it cannot be
  // held, otherwise by removeAllContents.
  if (content == nullptr || content->data == nullptr) return 2;
  uint32_t* value = static_cast<uint32_t*>(const_cast<void*>(content->data));
  if (!held_times_.PushBack(value)) {
    platform::Free(value);
    return 2;
  }
  return 0;
}

int JCorlaTec::removeAllContents() {
  // Each word is freed with the allocator that made it in ConvertTecContent.
  for (uint32_t* v : held_times_) platform::Free(v);
  held_times_.Clear();
  return 0;
}

int JCorlaTec::convertParam(JNIEnv* env, jobject javaParam, void*& param) {
  if (loader_ == nullptr) return 2;
  // The object binds its functions and creates its handle from the library already opened by
  // CreateInstance.
  CorlaTecParamDll* dll = new (std::nothrow) CorlaTecParamDll(loader_->library());
  if (dll == nullptr) return 4;
  // param is set before conversion so that a failure disposes it through disposeParam, which also
  // nulls the caller's pointer.
  param = dll;
  int rc = ConvertTecParameter(env, javaParam, dll);
  if (rc != 0) disposeParam(&param);
  return rc;
}

// Reads a TimeParameter and its LayerParameter list into a native layer array and applies
// clustering mode, local data mode and layers, stopping at the first nonzero result. Codes: 4 for
// a missing class or memory, 1 for a wrong type, missing getter or Java exception, 16 for a null
// or empty list, 7 for a missing library function. The do-while(false) gives every failure one
// exit that frees the array and local references.
int JCorlaTec::ConvertTecParameter(JNIEnv* env, jobject javaParam, CorlaTecParamDll* dll) {
  if (env == nullptr || javaParam == nullptr || dll == nullptr) return 2;
  jclass param_class = FindClassOrNull(env, kTimeParameterClass);
  jclass list_class = FindClassOrNull(env, "java/util/List");
  jclass layer_class = nullptr;
  jobject list = nullptr;
  _CorlaTecLayerParam* records = nullptr;
  int rc = 0;
  jint clustering = 0, localdata = 0, count = 0;

  do {
    if (param_class == nullptr || list_class == nullptr) {
      rc = 4;
      break;
    }
    if (!env->IsInstanceOf(javaParam, param_class)) {
      rc = 1;
      break;
    }
    jmethodID get_clustering = MethodOrNull(env, param_class, "getClusteringMode", "()I");
    jmethodID get_localdata = MethodOrNull(env, param_class, "getLocaldataMode", "()I");
    jmethodID get_layers = MethodOrNull(env, param_class, "getLayerParamList", "()Ljava/util/List;");
    if (get_clustering == nullptr || get_localdata == nullptr || get_layers == nullptr) {
      rc = 1;
      break;
    }
    // Each getter runs only while no exception is pending, since JNI forbids most calls with one
    // pending.
    clustering = env->CallIntMethod(javaParam, get_clustering);
    if (!Raised(env)) localdata = env->CallIntMethod(javaParam, get_localdata);
    if (!Raised(env)) list = env->CallObjectMethod(javaParam, get_layers);
    if (Raised(env)) {
      rc = 1;
      break;
    }
    if (list == nullptr) {
      rc = 16;
      break;
    }
    jmethodID get = MethodOrNull(env, list_class, "get", "(I)Ljava/lang/Object;");
    jmethodID size = MethodOrNull(env, list_class, "size", "()I");
    if (get == nullptr || size == nullptr) {
      rc = 1;
      break;
    }
    count = env->CallIntMethod(list, size);
    if (Raised(env)) {
      rc = 1;
      break;
    }
    if (count <= 0) {
      rc = 16;
      break;
    }
    records = platform::NewArray<_CorlaTecLayerParam>(static_cast<size_t>(count));
    layer_class = FindClassOrNull(env, kLayerParameterClass);
    if (records == nullptr || layer_class == nullptr) {
      rc = 4;
      break;
    }
    jmethodID merge = MethodOrNull(env, layer_class, "getForce_merge_td", "()J");
    jmethodID split = MethodOrNull(env, layer_class, "getForce_split_td", "()J");
    jmethodID clusters = MethodOrNull(env, layer_class, "getMaximum_cluster_num", "()J");
    jmethodID threshold = MethodOrNull(env, layer_class, "getThreshold_sd", "()F");
    if (merge == nullptr || split == nullptr || clusters == nullptr || threshold == nullptr) {
      rc = 1;
      break;
    }
    for (jint i = 0; i < count && rc == 0; ++i) {
      // Each element's reference is released before the next, so local references do not grow with
      // the list.
      jobject layer = env->CallObjectMethod(list, get, i);
      if (Raised(env) || layer == nullptr || !env->IsInstanceOf(layer, layer_class)) {
        Release(env, layer);
        rc = 1;
        break;
      }
      _CorlaTecLayerParam& r = records[i];
      // After the first exception the remaining getters are skipped with zeros and the loop stops
      // with 1.
      jlong m = env->CallLongMethod(layer, merge);
      jlong s = Raised(env) ? 0 : env->CallLongMethod(layer, split);
      jfloat t = Raised(env) ? 0.0f : env->CallFloatMethod(layer, threshold);
      jlong c = Raised(env) ? 0 : env->CallLongMethod(layer, clusters);
      Release(env, layer);
      if (Raised(env)) {
        rc = 1;
        break;
      }
      // Java longs are cut to their low 32 bits, so 4294967301 becomes 5.
      r.force_merge_td = Low32(m);
      r.force_split_td = Low32(s);
      r.threshold_sd = t;
      r.maximum_leaf_num = 0;  // LayerParameter has no leaf limit: none is applied
      r.maximum_cluster_num = Low32(c);
    }
    if (rc != 0) break;
    // Create is checked too, since without it the parameter handle is null.
    if (dll->Create == nullptr || dll->SetClusteringMode == nullptr || dll->SetLocalDataMode == nullptr ||
        dll->SetLayerParams == nullptr) {
      rc = 7;
      break;
    }
    rc = dll->SetClusteringMode(dll->handle, static_cast<uint32_t>(clustering));
    if (rc == 0) rc = dll->SetLocalDataMode(dll->handle, static_cast<uint32_t>(localdata));
    if (rc == 0) rc = dll->SetLayerParams(dll->handle, static_cast<uint32_t>(count), records);
  } while (false);

  delete[] records;
  Release(env, layer_class);
  Release(env, list);
  Release(env, list_class);
  Release(env, param_class);
  return rc;
}

int JCorlaTec::convertContent(JNIEnv* env, jobject javaContent, _CorlaContent* content) {
  return ConvertTecContent(env, javaContent, content);
}

// Turns a TimeContent into a content record: id and time are cut to their low 32 bits, and the
// time is stored in a newly allocated word that the record points to and the caller then owns. A
// failed allocation gives 2; a wrong type, missing getter or Java exception gives 1.
int JCorlaTec::ConvertTecContent(JNIEnv* env, jobject javaContent, _CorlaContent* content) {
  if (env == nullptr || javaContent == nullptr || content == nullptr) return 2;
  jclass cls = FindClassOrNull(env, kTimeContentClass);
  if (cls == nullptr) return 4;
  int rc = 0;
  jmethodID get_id = MethodOrNull(env, cls, "getId", "()J");
  jmethodID get_time = MethodOrNull(env, cls, "getTime", "()J");
  // The type test runs even after a failed lookup, because MethodOrNull has already cleared the
  // lookup's exception.
  if (!env->IsInstanceOf(javaContent, cls) || get_id == nullptr || get_time == nullptr) {
    rc = 1;
  } else {
    jlong id = env->CallLongMethod(javaContent, get_id);
    jlong time = Raised(env) ? 0 : env->CallLongMethod(javaContent, get_time);
    if (Raised(env)) {
      rc = 1;
    } else {
      uint32_t* value = static_cast<uint32_t*>(platform::Malloc(sizeof(uint32_t)));
      if (value == nullptr) {
        rc = 2;
      } else {
        *value = Low32(time);
        content->id = Low32(id);
        content->data = value;
      }
    }
  }
  Release(env, cls);
  return rc;
}

// Builds a TimeData whose time is the uint32 word at data widened without sign, so 0xFFFFFFFF
// gives 4294967295 rather than -1; the depth argument is unused. Codes: 2 for null input, 1 for a
// missing class, missing setTime or Java exception, 4 for a missing constructor or failed object.
int JCorlaTec::jConvertClusterData(JNIEnv* env, const void* data, jobject& out, int) {
  out = nullptr;
  if (env == nullptr || data == nullptr) return 2;
  jclass cls = FindClassOrNull(env, kTimeDataClass);
  if (cls == nullptr) return 1;
  int rc = 0;
  jmethodID init = MethodOrNull(env, cls, "<init>", "()V");
  jmethodID set_time = MethodOrNull(env, cls, "setTime", "(J)V");
  if (init == nullptr) {
    rc = 4;
  } else if (set_time == nullptr) {
    rc = 1;
  } else {
    out = env->NewObject(cls, init);
    if (out == nullptr || Raised(env)) {
      rc = 4;
    } else {
      env->CallVoidMethod(out, set_time, static_cast<jlong>(*static_cast<const uint32_t*>(data)));
      if (Raised(env)) rc = 1;
    }
  }
  Release(env, cls);
  // On failure out is released and nulled, so callers never receive a partly built object.
  if (rc != 0) {
    Release(env, out);
    out = nullptr;
  }
  return rc;
}
