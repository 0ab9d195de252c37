// The digest library's Java natives under a Java VM that this test starts itself
// (JNI_CreateJavaVM), so that it can do what the Java tests cannot: log from a native
// thread the VM has never seen, empty a Wrap's slots, and convert text directly.
#include <dlfcn.h>
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "digest/jni/jni_common.h"
#include "digest/jni/jni_holders.h"
#include "digest/jni/jni_strings.h"

namespace {

// The one VM of the process and the JNIEnv of the thread that created it. Both are set once by
// SetUpTestSuite and shared by every test, and g_env is valid only on that thread.
JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
// Handle of the library that the VM loaded; Native looks the test's entry points up in it.
void* g_library = nullptr;

// Looks up an exported symbol by name and casts it to the function type T. A missing symbol gives
// null, which each test asserts against before calling.
template <class T>
T Native(const char* name) {
  return reinterpret_cast<T>(dlsym(g_library, name));
}

class ReelsmithVm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // JNI allows one VM per process, so later suites reuse the first VM instead of creating
    // another.
    if (g_vm != nullptr) return;
    std::string classPath = std::string("-Djava.class.path=") + REELSMITH_JAVA_CLASSES;
    std::string libraryPath = std::string("-Djava.library.path=") + REELSMITH_LIBRARY_DIR;
    JavaVMOption options[3];
    options[0].optionString = const_cast<char*>(classPath.c_str());
    options[1].optionString = const_cast<char*>(libraryPath.c_str());
    // -Xcheck:jni makes the VM check each JNI call made by the library and by this test.
    options[2].optionString = const_cast<char*>("-Xcheck:jni");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 3;
    args.options = options;
    // With ignoreUnrecognized false, an unknown option makes JNI_CreateJavaVM fail instead of
    // being skipped.
    args.ignoreUnrecognized = JNI_FALSE;
    ASSERT_EQ(JNI_OK, JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args));
    // Making a DigestPhotoPicker loads the library (its static initialiser), as in the app.
    picker_ = NewObject("com/kova/vimbrel/DigestPhotoPicker");
    creator_ = NewObject("com/kova/vimbrel/DigestCreator");
    // RTLD_NOLOAD returns a handle only when the library is already loaded, so null here means
    // that constructing the objects did not load it.
    g_library = dlopen(REELSMITH_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, g_library) << "the VM did not load " << REELSMITH_LIBRARY;
  }

  // Constructs an object through its no-argument constructor and returns a global reference, so
  // the object outlives the current local frame; the caller deletes it with DeleteGlobalRef.
  static jobject NewObject(const char* className) {
    jclass cls = g_env->FindClass(className);
    EXPECT_NE(nullptr, cls) << className;
    if (cls == nullptr) {
      g_env->ExceptionDescribe();
      return nullptr;
    }
    jobject o = g_env->NewObject(cls, g_env->GetMethodID(cls, "<init>", "()V"));
    jobject global = g_env->NewGlobalRef(o);
    g_env->DeleteLocalRef(o);
    g_env->DeleteLocalRef(cls);
    return global;
  }

  // The log object's lines as {level, tag, text, thread}.
  static std::vector<std::vector<std::string>> Lines(jobject log) {
    std::vector<std::vector<std::string>> out;
    jclass cls = g_env->GetObjectClass(log);
    jobject list = g_env->CallObjectMethod(log, g_env->GetMethodID(cls, "lines", "()Ljava/util/List;"));
    EXPECT_FALSE(g_env->ExceptionCheck());
    jclass listCls = g_env->FindClass("java/util/List");
    jmethodID size = g_env->GetMethodID(listCls, "size", "()I");
    jmethodID get = g_env->GetMethodID(listCls, "get", "(I)Ljava/lang/Object;");
    jclass lineCls = g_env->FindClass("com/kova/vimbrel/TestLog$Line");
    jfieldID level = g_env->GetFieldID(lineCls, "level", "C");
    const char* names[] = {"tag", "text", "thread"};
    const jint n = g_env->CallIntMethod(list, size);
    EXPECT_FALSE(g_env->ExceptionCheck());
    for (jint i = 0; i < n; ++i) {
      jobject line = g_env->CallObjectMethod(list, get, i);
      EXPECT_FALSE(g_env->ExceptionCheck());
      // The level char is narrowed to one byte, and the three string fields follow in the order of
      // names.
      std::vector<std::string> row{std::string(1, static_cast<char>(g_env->GetCharField(line, level)))};
      for (const char* name : names) {
        jstring s = static_cast<jstring>(
            g_env->GetObjectField(line, g_env->GetFieldID(lineCls, name, "Ljava/lang/String;")));
        JavaUtf8 text(g_env, s);
        // A null text field becomes an empty string.
        row.push_back(text.c_str() != nullptr ? text.c_str() : "");
        // Each local reference is deleted once read, because this native thread never returns to
        // Java, so local references would otherwise pile up for the whole run.
        g_env->DeleteLocalRef(s);
      }
      out.push_back(row);
      g_env->DeleteLocalRef(line);
    }
    g_env->DeleteLocalRef(lineCls);
    g_env->DeleteLocalRef(listCls);
    g_env->DeleteLocalRef(list);
    g_env->DeleteLocalRef(cls);
    return out;
  }

  // Global references made once for the suite and kept for the life of the process.
  static jobject picker_;
  static jobject creator_;
};
jobject ReelsmithVm::picker_ = nullptr;
jobject ReelsmithVm::creator_ = nullptr;

// Signatures of the exported natives: the JNIEnv, the Java object the method was called on, then
// the handle returned by the create function.
typedef jlong (*CreateFn)(JNIEnv*, jobject);
typedef void (*DisposeFn)(JNIEnv*, jobject, jlong);
typedef jint (*HandleFn)(JNIEnv*, jobject, jlong);
typedef jint (*SetLogFn)(JNIEnv*, jobject, jlong, jobject);

// Creates and initialises a picker that logs to a TestLog, then calls kdpSetConfig from a new
// thread that the VM has never attached. The refused call must log one error line from that thread
// and leave the thread detached again.
TEST_F(ReelsmithVm, LinesFromAnUnattachedNativeThreadArriveAndItIsDetachedAgain) {
  auto create = Native<CreateFn>("Java_com_kova_vimbrel_DigestPhotoPicker_createHandleKdp");
  auto dispose = Native<DisposeFn>("Java_com_kova_vimbrel_DigestPhotoPicker_disposeHandleKdp");
  auto initialize = Native<HandleFn>("Java_com_kova_vimbrel_DigestPhotoPicker_initializeKdp");
  auto setLog = Native<SetLogFn>("Java_com_kova_vimbrel_DigestPhotoPicker_setLogInfoKdp");
  auto setConfig = Native<int (*)(kdpHandle, uint32_t, int32_t)>("kdpSetConfig");
  ASSERT_TRUE(create && dispose && initialize && setLog && setConfig);
  const jlong h = create(g_env, picker_);
  jobject log = NewObject("com/kova/vimbrel/TestLog");
  ASSERT_EQ(0, setLog(g_env, picker_, h, log));
  ASSERT_EQ(0, initialize(g_env, picker_, h));
  // The jlong handle is the holder's address, and its wrap holds the kdp instance that the natives
  // use.
  kdpHandle instance = reinterpret_cast<JDigestPhotoPickerTesterUtil*>(static_cast<intptr_t>(h))->wrap->instance;
  jint before = JNI_OK, after = JNI_OK;
  int result = -1;
  std::thread worker([&] {
    JNIEnv* env = nullptr;
    before = g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    // This is a call to the C API directly, not through JNI, so any attaching is done by the
    // library's logging.
    result = setConfig(instance, 0x10000114, 0);  // refused, with an error line
    after = g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  });
  worker.join();
  // JNI_EDETACHED both before and after shows that the thread was attached only while the line was
  // logged.
  EXPECT_EQ(JNI_EDETACHED, before);
  EXPECT_EQ(3, result);
  EXPECT_EQ(JNI_EDETACHED, after);
  // Each message starts with the time stamp written by prepend_time_at, followed by the message
  // text.
  const std::regex stamp("time:\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{3}, message:[\\s\\S]*");
  int fromWorker = 0;
  for (const auto& line : Lines(log)) {
    EXPECT_EQ("com.kova.vimbrel.native", line[1]);
    EXPECT_TRUE(std::regex_match(line[2], stamp)) << line[2];
    // Lines from the test's own thread carry the thread name "main"; any other name comes from the
    // worker, which must add exactly one error line.
    if (line[3] != "main") {
      ++fromWorker;
      EXPECT_EQ("e", line[0]);
      EXPECT_NE(std::string::npos, line[2].find("Invalid params !( value >= KDC_PARAMS_MIN_PHOTO_NUM_PER_EVENT_CLUSTER )"))
          << line[2];
    }
  }
  EXPECT_EQ(1, fromWorker);
  dispose(g_env, picker_, h);
  g_env->DeleteGlobalRef(log);
}

// For each function slot of a Wrap, emptying the slot makes the matching native return 7 without
// leaving a Java exception pending.
TEST_F(ReelsmithVm, AnEmptySlotGives7) {
  auto create = Native<CreateFn>("Java_com_kova_vimbrel_DigestPhotoPicker_createHandleKdp");
  auto dispose = Native<DisposeFn>("Java_com_kova_vimbrel_DigestPhotoPicker_disposeHandleKdp");
  auto initialize = Native<HandleFn>("Java_com_kova_vimbrel_DigestPhotoPicker_initializeKdp");
  auto uninitialize = Native<HandleFn>("Java_com_kova_vimbrel_DigestPhotoPicker_uninitializeKdp");
  auto setConfig = Native<jint (*)(JNIEnv*, jobject, jlong, jint, jint)>("Java_com_kova_vimbrel_DigestPhotoPicker_setConfigKdp");
  auto getConfig = Native<jint (*)(JNIEnv*, jobject, jlong, jint)>("Java_com_kova_vimbrel_DigestPhotoPicker_getConfigKdp");
  auto add = Native<jint (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jstring, jlong, jint, jint, jshort)>(
      "Java_com_kova_vimbrel_DigestPhotoPicker_addPhotoMeta");
  auto pickup = Native<jint (*)(JNIEnv*, jobject, jlong, jint, jobject)>("Java_com_kova_vimbrel_DigestPhotoPicker_pickupPhoto");
  auto createKdc = Native<CreateFn>("Java_com_kova_vimbrel_DigestCreator_createHandleKdc");
  auto disposeKdc = Native<DisposeFn>("Java_com_kova_vimbrel_DigestCreator_disposeHandleKdc");
  auto initializeKdc = Native<HandleFn>("Java_com_kova_vimbrel_DigestCreator_initializeKdc");
  auto addVideo = Native<jint (*)(JNIEnv*, jobject, jlong, jstring, jstring, jlong)>("Java_com_kova_vimbrel_DigestCreator_addVideoMeta");
  auto addVideoBytes = Native<jint (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jstring, jlong)>(
      "Java_com_kova_vimbrel_DigestCreator_addVideoMetaFromMemory");
  auto digest = Native<jint (*)(JNIEnv*, jobject, jlong, jobject)>("Java_com_kova_vimbrel_DigestCreator_createDigest");
  // Inputs for the calls: an 8-byte zero-filled array, the path "v", and result objects for the
  // pickup and the digest.
  jbyteArray bytes = g_env->NewByteArray(8);
  jobject info = NewObject("com/kova/vimbrel/KdpPickupInfo");
  jobject xml = NewObject("com/kova/vimbrel/kdcOutputXML");
  jstring path = g_env->NewStringUTF("v");

  struct Row {
    const char* what;
    std::function<void(kdc::DigestPhotoPicker_Wrap*)> empty;
    std::function<jint(jlong)> call;
    jint expected;
  };
  typedef kdc::DigestPhotoPicker_Wrap W;
  // The CreateInstance row is reached through initialize, and the GetConfig row expects -1 instead
  // of 7.
  const std::vector<Row> photo = {
      {"Initialize", [](W* w) { w->Initialize = nullptr; }, [&](jlong h) { return initialize(g_env, picker_, h); }, 7},
      {"CreateInstance", [](W* w) { w->CreateInstance = nullptr; }, [&](jlong h) { return initialize(g_env, picker_, h); }, 7},
      {"Finalize", [](W* w) { w->Finalize = nullptr; }, [&](jlong h) { return uninitialize(g_env, picker_, h); }, 7},
      {"SetConfig", [](W* w) { w->SetConfig = nullptr; }, [&](jlong h) { return setConfig(g_env, picker_, h, 0x10000600, 1); }, 7},
      {"GetConfig", [](W* w) { w->GetConfig = nullptr; }, [&](jlong h) { return getConfig(g_env, picker_, h, 0x10000600); }, -1},
      {"AddPhotoMeta", [](W* w) { w->AddPhotoMeta = nullptr; },
       [&](jlong h) { return add(g_env, picker_, h, bytes, 8, path, 0, 1, 1, 0); }, 7},
      {"PickupPhoto", [](W* w) { w->PickupPhoto = nullptr; }, [&](jlong h) { return pickup(g_env, picker_, h, 1, info); }, 7},
  };
  // Each row gets a fresh handle, so only one slot is empty per call, and the handle is disposed
  // afterwards.
  for (const Row& row : photo) {
    const jlong h = create(g_env, picker_);
    auto* holder = reinterpret_cast<JDigestPhotoPickerTesterUtil*>(static_cast<intptr_t>(h));
    row.empty(holder->wrap);
    EXPECT_EQ(row.expected, row.call(h)) << row.what;
    EXPECT_FALSE(g_env->ExceptionCheck()) << row.what;
    dispose(g_env, picker_, h);
  }
  typedef kdc::DigestCreator_Wrap C;
  // Every creator row expects 7.
  const std::vector<std::pair<const char*, std::pair<std::function<void(C*)>, std::function<jint(jlong)>>>> video = {
      {"Initialize", {[](C* w) { w->Initialize = nullptr; }, [&](jlong h) { return initializeKdc(g_env, creator_, h); }}},
      {"AddVideoMeta", {[](C* w) { w->AddVideoMeta = nullptr; }, [&](jlong h) { return addVideo(g_env, creator_, h, path, path, 0); }}},
      {"AddVideoMetaFromMemory",
       {[](C* w) { w->AddVideoMetaFromMemory = nullptr; }, [&](jlong h) { return addVideoBytes(g_env, creator_, h, bytes, 8, path, 0); }}},
      {"CreateDigest", {[](C* w) { w->CreateDigest = nullptr; }, [&](jlong h) { return digest(g_env, creator_, h, xml); }}},
  };
  for (const auto& row : video) {
    const jlong h = createKdc(g_env, creator_);
    row.second.first(reinterpret_cast<JVideoDigestTesterUtil*>(static_cast<intptr_t>(h))->wrap);
    EXPECT_EQ(7, row.second.second(h)) << row.first;
    disposeKdc(g_env, creator_, h);
  }
  g_env->DeleteLocalRef(path);
  g_env->DeleteLocalRef(bytes);
  g_env->DeleteGlobalRef(info);
  g_env->DeleteGlobalRef(xml);
}

// JavaUtf8 turns a jstring into standard UTF-8, and NewJavaString does the reverse. Each case must
// round-trip to a String that equals the original, unlike the modified UTF-8 of JNI's own
// GetStringUTFChars.
TEST_F(ReelsmithVm, TextCrossesAsStandardUtf8) {
  struct Case {
    std::vector<jchar> utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {{'a', 'b'}, "ab"},
      {{0xE9}, "\xC3\xA9"},
      {{0x5199, 0x771F}, "\xE5\x86\x99\xE7\x9C\x9F"},
      {{0xD83D, 0xDCF7}, "\xF0\x9F\x93\xB7"},  // outside the BMP: 4 bytes, not two surrogates
      {{}, ""},
  };
  for (const Case& c : cases) {
    jstring s = g_env->NewString(c.utf16.data(), static_cast<jsize>(c.utf16.size()));
    JavaUtf8 utf8(g_env, s);
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(c.utf8, utf8.c_str());
    jstring back = NewJavaString(g_env, c.utf8.c_str());
    ASSERT_NE(nullptr, back);
    jclass stringClass = g_env->FindClass("java/lang/String");
    EXPECT_TRUE(g_env->CallBooleanMethod(s, g_env->GetMethodID(stringClass, "equals", "(Ljava/lang/Object;)Z"), back));
    EXPECT_FALSE(g_env->ExceptionCheck());
    g_env->DeleteLocalRef(stringClass);
    g_env->DeleteLocalRef(back);
    g_env->DeleteLocalRef(s);
  }
  // A lone surrogate and bytes that are not UTF-8 become U+FFFD.
  const jchar lone[] = {'x', 0xD800};
  jstring s = g_env->NewString(lone, 2);
  // The unpaired high surrogate after 'x' becomes U+FFFD, which is three bytes in UTF-8.
  EXPECT_STREQ("x\xEF\xBF\xBD", JavaUtf8(g_env, s).c_str());
  g_env->DeleteLocalRef(s);
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF0\x9F\x93", "\xFF"}) {
    jstring t = NewJavaString(g_env, bad);
    ASSERT_NE(nullptr, t);
    const jchar* units = g_env->GetStringChars(t, nullptr);
    // Every UTF-16 unit made from an invalid byte string must be U+FFFD; the loop does not fix how
    // many replacement units each input gives.
    for (jsize i = 0; i < g_env->GetStringLength(t); ++i) EXPECT_EQ(0xFFFD, units[i]);
    g_env->ReleaseStringChars(t, units);
    g_env->DeleteLocalRef(t);
  }
  // A null pointer gives a null jstring, and a null jstring gives a null c_str().
  EXPECT_EQ(nullptr, NewJavaString(g_env, nullptr));
  EXPECT_EQ(nullptr, JavaUtf8(g_env, nullptr).c_str());
}

}  // namespace
