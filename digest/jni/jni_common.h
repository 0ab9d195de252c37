// The natives that DigestCreator and DigestPhotoPicker share (handle life, the Wrap's
// initialise and finalise steps, keys, the log object), written once over the
// holder type. `name` is the Java class's simple name, which the trace lines carry.
#pragma once

#include <jni.h>

#include <cstdint>
#include <new>

#include "digest/jni/jni_holders.h"
#include "platform/alloc.h"

namespace reelsmith_jni {

template <class Holder>
Holder* FromJava(jlong handle) {
  return reinterpret_cast<Holder*>(static_cast<intptr_t>(handle));
}

template <class Holder>
jlong ToJava(Holder* holder) {
  // Sign extension of the address, as a 32-bit device widens it.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(holder));
}

// The Wrap's initialise step: a new API instance (an earlier one is destroyed first),
// initialised.
template <class Wrap>
int WrapInitialize(Wrap* wrap) {
  if (wrap->Initialize == nullptr) return 7;
  if (wrap->instance != nullptr && wrap->DestroyInstance != nullptr) wrap->DestroyInstance(&wrap->instance);
  if (wrap->CreateInstance == nullptr) return 7;
  const int created = wrap->CreateInstance(&wrap->instance);
  if (created != 0) return created;
  return wrap->Initialize(wrap->instance);
}

// Finalises and destroys the instance; 0 when there is none, 7 when Finalize is missing.
template <class Wrap>
int WrapFinalize(Wrap* wrap) {
  if (wrap->Finalize == nullptr) return 7;
  if (wrap->instance == nullptr) return 0;
  const int result = wrap->Finalize(wrap->instance);
  if (wrap->DestroyInstance != nullptr) wrap->DestroyInstance(&wrap->instance);
  return result;
}

template <class Holder>
jlong CreateHandle(const char* name) {
  Holder* holder = platform::New<Holder>();
  if (holder == nullptr) return 0;
  if (holder->wrap == nullptr) {
    delete holder;
    return 0;
  }
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_createHandle() ends.", name);
  return ToJava(holder);
}

// Before the holder goes, an instance still initialised is finalised and destroyed and
// the log object's global reference is dropped, so neither outlives the Java object.
template <class Holder>
void DisposeHandle(JNIEnv* env, jlong handle) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr) return;
  if (holder->wrap != nullptr) {
    if (holder->wrap->instance != nullptr && holder->wrap->Finalize != nullptr)
      holder->wrap->Finalize(holder->wrap->instance);
    if (holder->wrap->instance != nullptr && holder->wrap->DestroyInstance != nullptr)
      holder->wrap->DestroyInstance(&holder->wrap->instance);
  }
  holder->SetLogObject(env, nullptr);
  delete holder;
}

// Steps 2 to 4 of initialise, after the caller's own checks and trace lines.
template <class Holder>
int InitializeInstance(Holder* holder) {
  auto* wrap = holder->wrap;
  const int result = WrapInitialize(wrap);
  if (result != 0) return result;
  void* user = static_cast<JLogHolder*>(holder);
  if (wrap->SetErrorLogFunction != nullptr) wrap->SetErrorLogFunction(wrap->instance, error_out);
  if (wrap->SetDebugLogFunction != nullptr) wrap->SetDebugLogFunction(wrap->instance, debug_out);
  if (wrap->SetLogUserData != nullptr) wrap->SetLogUserData(wrap->instance, user);
  return 0;
}

template <class Holder>
int Uninitialize(jlong handle, const char* name) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_uninitialize() starts.", name);
  const int result = WrapFinalize(holder->wrap);
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_uninitialize() end.", name);
  return result;
}

// The API's key type (an enum over uint32_t, or uint32_t) from the Java int.
template <class Handle, class Key, class Value>
int CallSetConfig(int (*fn)(Handle, Key, Value), Handle instance, jint key, jint value) {
  return fn(instance, static_cast<Key>(static_cast<uint32_t>(key)), static_cast<Value>(value));
}
template <class Handle, class Key, class Value>
int CallGetConfig(int (*fn)(Handle, Key, Value*), Handle instance, jint key, Value* value) {
  return fn(instance, static_cast<Key>(static_cast<uint32_t>(key)), value);
}

template <class Holder>
int SetConfig(jlong handle, jint key, jint value, const char* name) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr || holder->wrap == nullptr) return 2;
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_setConfig() starts.", name);
  if (holder->wrap->SetConfig == nullptr) return 7;
  const int result = CallSetConfig(holder->wrap->SetConfig, holder->wrap->instance, key, value);
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_setConfig() end.", name);
  return result;
}

template <class Holder>
jint GetConfig(jlong handle, jint key, const char* name) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr || holder->wrap == nullptr) return -1;
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_getConfig() starts.", name);
  int value = -1;
  if (holder->wrap->GetConfig == nullptr ||
      CallGetConfig(holder->wrap->GetConfig, holder->wrap->instance, key, &value) != 0)
    value = -1;
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_getConfig() end.", name);
  return value;
}

template <class Holder>
jint SetLogInfo(JNIEnv* env, jlong handle, jobject log) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr) return 9;
  if (log == nullptr) return 3;
  holder->SetLogObject(env, log);
  return 0;
}

template <class Holder>
jint ResetLogInfo(JNIEnv* env, jlong handle) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr) return 9;
  holder->SetLogObject(env, nullptr);
  return 0;
}

template <class Holder>
jint SetLogID(jlong handle, const char* name) {
  Holder* holder = FromJava<Holder>(handle);
  if (holder == nullptr) return 2;
  debug_out(static_cast<JLogHolder*>(holder), "Java_com_kova_vimbrel_%s_setLogID() starts.", name);
  return 0;
}

// Milliseconds to the APIs' 32-bit second count: 64-bit division, truncating towards
// zero (-1500 ms is -1 s), then the low 32 bits.
inline uint32_t SecondsOf(jlong milliseconds) { return static_cast<uint32_t>(static_cast<int64_t>(milliseconds) / 1000); }

// A new object of `className` through its no-argument constructor; null on any failure.
jobject CreateObject(JNIEnv* env, const char* className);
// Sets the object field `name` of `object`: 1 on success, 0 when the field is missing.
int SetObjectField(JNIEnv* env, jobject object, const char* name, const char* signature, jobject value);

}  // namespace reelsmith_jni
