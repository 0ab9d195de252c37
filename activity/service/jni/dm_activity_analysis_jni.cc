// Java natives of com.kovamobile.daymarl.logger.physical.core.DMActivityAnalysisNativeLibrary
// over one process-wide front end, and the delivery of results to onDMChanged.
//
// Every JNI lookup and call is checked: a pending exception ends the native with -1
// and stays pending for the caller, except in a delivery, where an exception (one
// thrown by onDMChanged included) is described and cleared before the next delivery
// and before the thread is detached. Null Java objects give -1; a null value array
// reads as empty. StopSensor and Finalize called from inside onDMChanged answer -1 and
// change nothing: the delivering thread still runs the engine.
#include <android/log.h>
#include <jni.h>
#include <stdint.h>

#include <cstring>

#include "activity/service/dm_activity_analysis_async.h"

namespace {

const char kTag[] = "DMActivityAnalysis";
// Class names and signatures are built by string-literal concatenation, for example PKG "DMResult"
// names the result class.
#define PKG "com/kovamobile/daymarl/logger/physical/core/"

// JNI_OnLoad fills in the classes and IDs, Initialize sets the front end and listener, and
// Finalize and JNI_OnUnload clear them again. The classes are held as global references so that
// the IDs stay valid across calls and threads.
struct Cache {
  JavaVM* vm = nullptr;
  jclass natives = nullptr;
  jmethodID onDMChanged = nullptr;
  jclass result = nullptr;
  jmethodID resultInit = nullptr;
  jclass info = nullptr;
  jmethodID infoInit = nullptr;
  jclass rcgType = nullptr;
  jfieldID fast = nullptr;
  jfieldID precise = nullptr;
  jclass version = nullptr;
  jmethodID versionInit = nullptr;
  jobject listener = nullptr;
  DMActivityAnalysisAsyncInterface* frontEnd = nullptr;
};
Cache g;
// Thread-local, so a delivery running on one thread does not block StopSensor or Finalize called
// from another thread.
thread_local bool t_delivering = false;

bool failed(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// Looks a method up on the object's own class; null (with an exception pending) when
// it is missing.
jmethodID methodOf(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  // The class is only a local reference and is freed at once; the method ID stays valid while the
  // class is loaded.
  jclass cls = env->GetObjectClass(obj);
  if (cls == nullptr) return nullptr;
  jmethodID m = env->GetMethodID(cls, name, sig);
  env->DeleteLocalRef(cls);
  return m;
}

// The call helpers: false when the lookup or the call left an exception pending.
bool callLongMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, jlong* out) {
  // The method is looked up again on every call, so the object's own class decides which method
  // runs.
  jmethodID m = methodOf(env, obj, name, sig);
  if (m == nullptr) return false;
  *out = env->CallLongMethod(obj, m);
  return !failed(env);
}
bool callIntMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, jint* out) {
  jmethodID m = methodOf(env, obj, name, sig);
  if (m == nullptr) return false;
  *out = env->CallIntMethod(obj, m);
  return !failed(env);
}
bool callBooleanMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, bool* out) {
  jmethodID m = methodOf(env, obj, name, sig);
  if (m == nullptr) return false;
  *out = env->CallBooleanMethod(obj, m) != JNI_FALSE;
  return !failed(env);
}
bool callObjectMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, jobject* out) {
  jmethodID m = methodOf(env, obj, name, sig);
  if (m == nullptr) return false;
  *out = env->CallObjectMethod(obj, m);
  return !failed(env);
}
template <class... Args>
bool callVoidMethod(JNIEnv* env, jobject obj, const char* name, const char* sig, Args... args) {
  jmethodID m = methodOf(env, obj, name, sig);
  if (m == nullptr) return false;
  env->CallVoidMethod(obj, m, args...);
  return !failed(env);
}

// 0 Fast or 1 Precise when the object is one of the two enum values; otherwise the
// record keeps its value.
int read_dm_rcgtype(JNIEnv* env, _DMRcgType* type, jobject obj) {
  // A null object leaves the record untouched; SetConfig's default of DMRcg_Precise is then what
  // stays.
  if (obj == nullptr) return 0;
  // Both enum values are fetched as local references on every call and freed before returning.
  jobject fast = env->GetStaticObjectField(g.rcgType, g.fast);
  jobject precise = env->GetStaticObjectField(g.rcgType, g.precise);
  if (env->IsSameObject(obj, fast)) *type = DMRcg_Fast;
  else if (env->IsSameObject(obj, precise)) *type = DMRcg_Precise;
  env->DeleteLocalRef(fast);
  env->DeleteLocalRef(precise);
  return 0;
}

int read_dm_config(JNIEnv* env, _DMConfig* config, jobject obj) {
  jobject type = nullptr;
  if (!callObjectMethod(env, obj, "getType", "()L" PKG "DMRcgType;", &type)) return -1;
  read_dm_rcgtype(env, &config->type, type);
  if (type != nullptr) env->DeleteLocalRef(type);
  // The getters run in table order and the first failure stops the read, leaving the earlier flags
  // already written.
  const struct {
    const char* name;
    bool* field;
  } flags[] = {{"isAnalysis_Steps", &config->analysis_steps},
               {"isAnalysis_Freq", &config->analysis_freq},
               {"isUseAccel", &config->use_accel},
               {"isUseGyro", &config->use_gyro},
               {"isUseAtmo", &config->use_atmo}};
  for (const auto& f : flags)
    if (!callBooleanMethod(env, obj, f.name, "()Z", f.field)) return -1;
  return 0;
}

int read_sensor_event(JNIEnv* env, _DMSensorEvent* event, jobject obj) {
  jlong ts = 0;
  jint type = 0;
  jobject values = nullptr;
  // The short-circuit stops at the first getter that throws, before any field of the event is
  // written.
  if (!callLongMethod(env, obj, "getTimestamp", "()J", &ts) || !callIntMethod(env, obj, "getType", "()I", &type) ||
      !callObjectMethod(env, obj, "getValue", "()[F", &values))
    return -1;
  event->timestamp = ts;
  event->type = type;
  // A shorter array leaves the remaining values zero; for example, 3 floats leave values[3] onward
  // at 0.
  std::memset(event->values, 0, sizeof event->values);
  if (values != nullptr) {
    jfloatArray array = static_cast<jfloatArray>(values);
    jsize n = env->GetArrayLength(array);
    // Only the first 16 floats are copied; any further elements are ignored.
    if (n > 16) n = 16;
    env->GetFloatArrayRegion(array, 0, n, event->values);
    env->DeleteLocalRef(values);
    // An out-of-range or other failure of GetFloatArrayRegion is checked only after the local
    // reference has been freed.
    if (failed(env)) return -1;
  }
  return 0;
}

int write_dm_result(JNIEnv* env, const _DMResult* r, jobject obj) {
  if (!callVoidMethod(env, obj, "setTimestamp", "(D)V", static_cast<jdouble>(r->timestamp)) ||
      !callVoidMethod(env, obj, "setActivity", "(I)V", static_cast<jint>(r->activity)) ||
      !callVoidMethod(env, obj, "setFreq", "(F)V", static_cast<jdouble>(r->freq)) ||
      !callVoidMethod(env, obj, "setSteps", "(J)V", static_cast<jlong>(r->steps)))
    return -1;
  // An unknown type fails after the other setters have already run and with no exception pending,
  // so the delivery skips onDMChanged.
  if (r->type != DMRcg_Fast && r->type != DMRcg_Precise) return -1;
  jobject type = env->GetStaticObjectField(g.rcgType, r->type == DMRcg_Fast ? g.fast : g.precise);
  const bool ok = callVoidMethod(env, obj, "setType", "(L" PKG "DMRcgType;)V", type);
  if (type != nullptr) env->DeleteLocalRef(type);
  return ok ? 0 : -1;
}

int write_dm_analysisinfo(JNIEnv* env, const _DMAnalysisInfo* info, jobject obj) {
  const jboolean t = JNI_TRUE, f = JNI_FALSE;
  if (!callVoidMethod(env, obj, "setEnable", "(Z)V", info->enable ? t : f) ||
      !callVoidMethod(env, obj, "setAnalysis_Steps", "(Z)V", info->analysis_steps ? t : f) ||
      !callVoidMethod(env, obj, "setAnalysis_Freq", "(Z)V", info->analysis_freq ? t : f) ||
      !callVoidMethod(env, obj, "setLatency", "(F)V", static_cast<jdouble>(info->latency)) ||
      !callVoidMethod(env, obj, "setUsingAccel", "(Z)V", info->using_accel ? t : f) ||
      !callVoidMethod(env, obj, "setUsingGyro", "(Z)V", info->using_gyro ? t : f) ||
      !callVoidMethod(env, obj, "setUsingAtmo", "(Z)V", info->using_atmo ? t : f))
    return -1;
  return 0;
}

int write_dm_param(JNIEnv* env, const _DMParam* param, jobject obj, int count) {
  // The array elements are null until each one has been written successfully.
  jobjectArray array = env->NewObjectArray(count, g.info, nullptr);
  if (array == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    jobject info = env->NewObject(g.info, g.infoInit);
    if (info == nullptr) {
      env->DeleteLocalRef(array);
      return -1;
    }
    const int r = write_dm_analysisinfo(env, &param->info[i], info);
    if (r == 0) env->SetObjectArrayElement(array, i, info);
    // The local reference is freed on each pass, so the number of local references stays bounded
    // whatever the count.
    env->DeleteLocalRef(info);
    if (r != 0 || failed(env)) {
      env->DeleteLocalRef(array);
      return -1;
    }
  }
  const bool ok = callVoidMethod(env, obj, "setInfo", "([L" PKG "DMAnalysisInfo;)V", array);
  env->DeleteLocalRef(array);
  return ok ? 0 : -1;
}

// Reports a pending exception of a delivery and clears it.
void settle(JNIEnv* env) {
  if (failed(env)) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// The front end can call this from any thread, native or Java. The thread is attached only when it
// is detached and is detached again only in that case.
void notify_dm_result(void* user, _DMResult& result) {
  JavaVM* vm = g.vm;
  // After Finalize, or before any listener is held, results are dropped.
  if (vm == nullptr || g.listener == nullptr) return;
  JNIEnv* env = nullptr;
  bool attached = false;
  const jint r = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (r == JNI_EDETACHED) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
    attached = true;
  } else if (r != JNI_OK) {
    return;
  }
  if (!failed(env)) {  // a caller's pending exception is not ours to clear
    jobject obj = env->NewObject(g.result, g.resultInit);
    if (obj != nullptr && write_dm_result(env, &result, obj) == 0) {
      // Raised only around onDMChanged, so reentrant StopSensor and Finalize calls made from the
      // listener see it.
      t_delivering = true;
      // The token is the Initialize call's reference narrowed to 32 bits, as the Java
      // side has always received it; the call itself goes to the held listener.
      env->CallVoidMethod(g.listener, g.onDMChanged, static_cast<jint>(reinterpret_cast<intptr_t>(user)), obj);
      t_delivering = false;
    }
    settle(env);
    if (obj != nullptr) env->DeleteLocalRef(obj);
  }
  // A thread that was already attached, such as a Java thread calling into the engine, keeps its
  // attachment.
  if (attached) vm->DetachCurrentThread();
}

// Null with an exception pending when the class is missing; the global reference outlives this
// call's local frame.
jclass globalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) return nullptr;
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

void releaseFrontEnd() {
  if (g.frontEnd != nullptr) {
    // The front end is finalised before it is deleted; the null check makes repeated calls do
    // nothing.
    g.frontEnd->Finalize();
    delete g.frontEnd;
    g.frontEnd = nullptr;
  }
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  // Set before the lookups, so the VM pointer is kept even when loading fails.
  g.vm = vm;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  // The chain stops at the first missing class or member, so later fields keep their null.
  bool ok = (g.natives = globalClass(env, PKG "DMActivityAnalysisNativeLibrary")) != nullptr &&
            (g.onDMChanged = env->GetMethodID(g.natives, "onDMChanged", "(IL" PKG "DMResult;)V")) != nullptr &&
            (g.result = globalClass(env, PKG "DMResult")) != nullptr &&
            (g.resultInit = env->GetMethodID(g.result, "<init>", "()V")) != nullptr &&
            (g.info = globalClass(env, PKG "DMAnalysisInfo")) != nullptr &&
            (g.infoInit = env->GetMethodID(g.info, "<init>", "()V")) != nullptr &&
            (g.rcgType = globalClass(env, PKG "DMRcgType")) != nullptr &&
            (g.fast = env->GetStaticFieldID(g.rcgType, "DMRcg_Fast", "L" PKG "DMRcgType;")) != nullptr &&
            (g.precise = env->GetStaticFieldID(g.rcgType, "DMRcg_Precise", "L" PKG "DMRcgType;")) != nullptr &&
            (g.version = globalClass(env, PKG "DMVersion")) != nullptr &&
            (g.versionInit = env->GetMethodID(g.version, "<init>", "()V")) != nullptr;
  if (!ok) {
    // The lookup's exception is cleared so the VM gets the plain -1 failure.
    if (failed(env)) env->ExceptionClear();
    __android_log_print(ANDROID_LOG_ERROR, kTag, "JNI_OnLoad: a class or member is missing");
    return -1;
  }
  return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void*) {
  // The front end is released before the global references, so no delivery can still be using the
  // listener or the classes.
  releaseFrontEnd();
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return;
  // Every global class reference and the listener are handled as plain jobject pointers in one
  // list.
  for (jobject* ref : {reinterpret_cast<jobject*>(&g.natives), &g.listener, reinterpret_cast<jobject*>(&g.result),
                       reinterpret_cast<jobject*>(&g.info), reinterpret_cast<jobject*>(&g.rcgType),
                       reinterpret_cast<jobject*>(&g.version)}) {
    if (*ref != nullptr) env->DeleteGlobalRef(*ref);
    *ref = nullptr;
  }
  // The IDs belong to the freed classes and are reset together with them.
  g.onDMChanged = g.resultInit = g.infoInit = g.versionInit = nullptr;
  g.fast = g.precise = nullptr;
}

// Builds the JNI-mangled symbol that the VM binds to each Java native of the class.
#define NATIVE(name) JNICALL Java_com_kovamobile_daymarl_logger_physical_core_DMActivityAnalysisNativeLibrary_##name

// Only the first call creates the front end and gives it this call's object as the token. A later
// call from a different object keeps the first token and the first listener.
JNIEXPORT jint NATIVE(Initialize)(JNIEnv* env, jobject thiz) {
  if (g.frontEnd == nullptr) {
    DMActivityAnalysisAsyncInterface* fe = nullptr;
    // Nothing is kept when creation fails, so a later call tries again.
    if (DMActivityAnalysisAsyncInterface::createInstance(&fe) != 0 || fe == nullptr) return -1;
    fe->Initialize(notify_dm_result, reinterpret_cast<void*>(thiz));
    g.frontEnd = fe;
  }
  if (g.listener == nullptr) {
    g.listener = env->NewGlobalRef(thiz);
    // The front end stays created; deliveries are dropped until a later call manages to take the
    // listener.
    if (g.listener == nullptr) return -1;
  }
  return 0;
}

JNIEXPORT jint NATIVE(SetConfig)(JNIEnv* env, jobject, jobject config, jboolean enable, jobject parameter,
                                 jboolean useNativeSensors) {
  if (g.frontEnd == nullptr || config == nullptr || parameter == nullptr) return -1;
  // The defaults stand for anything read_dm_config does not overwrite, such as a null type.
  _DMConfig c = {DMRcg_Precise, false, false, false, false, false};
  if (read_dm_config(env, &c, config) != 0) return -1;
  _DMParam p;
  // The parameter record is zeroed so that whatever the front end leaves unset is written back as
  // false or zero.
  std::memset(&p, 0, sizeof p);
  g.frontEnd->SetConfig(c, enable != JNI_FALSE, p, useNativeSensors != JNI_FALSE);
  // Exactly two analysis-info records are copied back into a new array on the Java parameter
  // object.
  return write_dm_param(env, &p, parameter, 2) == 0 ? 0 : -1;
}

JNIEXPORT jint NATIVE(PushSensor)(JNIEnv* env, jobject, jobject event) {
  if (g.frontEnd == nullptr || event == nullptr) return -1;
  _DMSensorEvent e;
  if (read_sensor_event(env, &e, event) != 0) return -1;
  g.frontEnd->PushSensor(e);
  return 0;
}

JNIEXPORT jint NATIVE(StartSensor)(JNIEnv*, jobject, jint delayCode) {
  if (g.frontEnd == nullptr) return -1;
  const int r = g.frontEnd->StartSensor(delayCode);
  // Positive results are reported as 0, and negative error codes pass through unchanged.
  return r < 0 ? r : 0;
}

JNIEXPORT jint NATIVE(StopSensor)(JNIEnv*, jobject) {
  if (g.frontEnd == nullptr || t_delivering) return -1;
  g.frontEnd->StopSensor();
  return 0;
}

JNIEXPORT jint NATIVE(GetVersion)(JNIEnv* env, jobject, jobject version) {
  if (g.frontEnd == nullptr || version == nullptr) return -1;
  int v = 0;
  // v starts at 0, which is what Java receives if the front end leaves it unwritten.
  g.frontEnd->GetVersion(&v);
  return callVoidMethod(env, version, "setVersion", "(I)V", static_cast<jint>(v)) ? 0 : -1;
}

JNIEXPORT jint NATIVE(Finalize)(JNIEnv* env, jobject) {
  if (t_delivering) return -1;
  // The engine is stopped before the listener is deleted; notify_dm_result checks for a null
  // listener and drops any later result.
  releaseFrontEnd();
  if (g.listener != nullptr) {
    env->DeleteGlobalRef(g.listener);
    g.listener = nullptr;
  }
  return 0;
}

}  // extern "C"
