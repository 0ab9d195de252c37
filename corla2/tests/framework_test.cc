// The framework's public-call pattern, driven through the C interface over a small
// engine whose algorithm steps are scripted by the test.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corla2/corla.h"
#include "corla2/corla_algo.h"
#include "foundation/ksm_mutex.h"
#include "gtest/gtest.h"
#include "platform/alloc.h"

namespace {

// A CorlaAlgo whose algorithm steps each return next_rc and add one to calls. Tests use it to see
// whether a framework call reached the algorithm and to make a step fail on demand. initialize
// counts in initialize_calls instead, and finalize is not counted at all.
class ScriptedAlgo : public CorlaAlgo {
 public:
  int32_t next_rc = 0;
  int calls = 0;
  int initialize_calls = 0;
  // On a successful doClustering this tree becomes cluster_root_ and the field is nulled. From
  // then on the framework frees it, as the Finalize test checks.
  _CorlaCluster* tree_to_report = nullptr;

  // Gives a test thread access to the base's mutex, so it can hold the engine's lock from outside.
  ksm_Mutex& mutex() { return m_mutex; }

 protected:
  void setLibInfo() override {
    lib_info_.libraryName = "corla-test";
    lib_info_.libraryVersion = "1.0";
  }
  int32_t initialize() override {
    ++initialize_calls;
    return next_rc;
  }
  int32_t finalize() override { return next_rc; }
  int32_t setParam(const void*) override { return Step(); }
  void* getParam() override { return this; }
  int32_t insertContent(const _CorlaContent*, CorlaProgressObserver*) override { return Step(); }
  int32_t doClustering(CorlaProgressObserver*) override {
    int32_t rc = Step();
    if (rc == 0 && tree_to_report != nullptr) {
      cluster_root_ = tree_to_report;
      tree_to_report = nullptr;
    }
    return rc;
  }
  int32_t serializeLocalData(uint8_t*, uint32_t) override { return Step(); }

 private:
  int32_t Step() {
    ++calls;
    return next_rc;
  }
};

struct CorlaFramework : ::testing::Test {
  void SetUp() override {
    // A short retry delay makes the lock-failure test finish quickly; TearDown puts back the
    // previous delay.
    previous_delay = ksm_SetMutexRetryDelayForTesting(1000);
    algo = new ScriptedAlgo;
    handle = new CorlaHandle{algo, {}};
  }
  void TearDown() override {
    // Finalize runs only when the engine is initialised, since otherwise it returns 9 and does
    // nothing.
    if (algo->IsInitialized()) CorlaFinalize(handle);
    delete algo;
    delete handle;
    ksm_SetMutexRetryDelayForTesting(previous_delay);
  }
  std::string LastMessage() {
    const CorlaErrorRecord* r = CorlaGetLastError(handle);
    return r == nullptr ? "<none>" : r->message;
  }
  unsigned previous_delay = 0;
  ScriptedAlgo* algo = nullptr;
  CorlaHandle* handle = nullptr;
};

TEST_F(CorlaFramework, EveryCallButLibInfoNeedsInitialisation) {
  uint8_t buf[64];
  _CorlaContent content{1, nullptr};
  EXPECT_EQ(9, CorlaFinalize(handle));
  EXPECT_EQ(9, CorlaSetParam(handle, buf));
  EXPECT_EQ(nullptr, CorlaGetParam(handle));
  EXPECT_EQ(9, CorlaPrepareInsert(handle, 3));
  EXPECT_EQ(9, CorlaInsertContent(handle, &content, nullptr, nullptr));
  EXPECT_EQ(9, CorlaDoClustering(handle, nullptr, nullptr));
  EXPECT_EQ(9, CorlaRemoveContent(handle, 1));
  EXPECT_EQ(9, CorlaRemoveAllContents(handle));
  EXPECT_EQ(nullptr, CorlaGetClusterData(handle));
  EXPECT_EQ(nullptr, CorlaGetLastError(handle));
  EXPECT_EQ(0u, CorlaGetLocalDataSize(handle));
  EXPECT_EQ(9, CorlaSerializeLocalData(handle, buf, sizeof buf));
  EXPECT_EQ(9, CorlaParseLocalData(handle, buf, sizeof buf));
  // None of the rejected calls reached the scripted algorithm.
  EXPECT_EQ(0, algo->calls);

  const CorlaLibInfo* info = CorlaGetLibInfo(handle);
  ASSERT_NE(nullptr, info);
  EXPECT_STREQ("corla-test", info->libraryName);
  EXPECT_STREQ("2.2.11210.11200", info->frameworkVersion);

  ASSERT_EQ(0, CorlaInitialize(handle));
  // After finalising, calls are rejected again with 9, while the library information stays
  // available.
  EXPECT_EQ(0, CorlaFinalize(handle));
  EXPECT_EQ(9, CorlaFinalize(handle));
  EXPECT_EQ(9, CorlaRemoveAllContents(handle));
  EXPECT_STREQ("corla-test", CorlaGetLibInfo(handle)->libraryName);
}

TEST_F(CorlaFramework, NullContentStillReportsProgressAndIsLogged) {
  ASSERT_EQ(0, CorlaInitialize(handle));
  std::vector<float> seen;
  auto record = [](float p, void* user) {
    static_cast<std::vector<float>*>(user)->push_back(p);
    return 1;
  };
  // The null content is rejected with 3, but the progress callback still receives 0 and then 1.
  EXPECT_EQ(3, CorlaInsertContent(handle, nullptr, record, &seen));
  EXPECT_EQ((std::vector<float>{0.0f, 1.0f}), seen);
  EXPECT_EQ("InsertContent() failed. (pContent == NULL)\n", LastMessage());
  EXPECT_EQ(0, algo->calls);
  const CorlaErrorRecord* r = CorlaGetLastError(handle);
  // Each error record keeps the source file and a positive line number along with its message.
  EXPECT_STREQ("corla_algo.cc", r->file);
  EXPECT_GT(r->line, 0u);

  // without a callback no observer is passed; a cancelling callback is only advice
  seen.clear();
  EXPECT_EQ(0, CorlaDoClustering(handle, nullptr, nullptr));
  EXPECT_TRUE(seen.empty());
  // The callback returns 0, yet clustering still completes with 0.
  EXPECT_EQ(0, CorlaDoClustering(handle, [](float, void*) { return 0; }, nullptr));
}

TEST_F(CorlaFramework, ArgumentChecksAndFailureMessages) {
  ASSERT_EQ(0, CorlaInitialize(handle));
  uint8_t buf[8];
  // Each row pairs a call with the code and the exact log message it must leave; the
  // getLocalDataSize message includes a space before the newline. No row reaches the algorithm.
  struct Case {
    int32_t (*call)(CorlaHandle*, uint8_t*);
    int32_t rc;
    const char* message;
    bool reaches_algorithm;
  } cases[] = {
      {[](CorlaHandle* h, uint8_t*) { return CorlaSetParam(h, nullptr); }, 3,
       "SetParam() failed. (pParam == NULL)\n", false},
      {[](CorlaHandle* h, uint8_t* b) { return CorlaSerializeLocalData(h, b, 0); }, 3,
       "SerializeLocalData() failed. (pBuf == NULL or size == 0)\n", false},
      {[](CorlaHandle* h, uint8_t*) { return CorlaSerializeLocalData(h, nullptr, 8); }, 3,
       "SerializeLocalData() failed. (pBuf == NULL or size == 0)\n", false},
      {[](CorlaHandle* h, uint8_t* b) { return CorlaParseLocalData(h, b, 0); }, 3,
       "ParseLocalData() failed. (pBuf == NULL or size == 0)\n", false},
      {[](CorlaHandle* h, uint8_t*) { return CorlaPrepareInsert(h, 5); }, 13, "prepareInsert() failed.\n", false},
      {[](CorlaHandle* h, uint8_t*) { return CorlaRemoveContent(h, 5); }, 13, "removeContent() failed.\n", false},
      {[](CorlaHandle* h, uint8_t*) { return CorlaRemoveAllContents(h); }, 13, "removeAllContents() failed.\n",
       false},
      {[](CorlaHandle* h, uint8_t* b) { return CorlaParseLocalData(h, b, 8); }, 12, "parseLocalData() failed.\n",
       false},
      {[](CorlaHandle* h, uint8_t*) { return static_cast<int32_t>(CorlaGetLocalDataSize(h)); }, 0,
       "getLocalDataSize() failed. \n", false},
      {[](CorlaHandle* h, uint8_t*) { return CorlaGetClusterData(h) == nullptr ? 0 : 1; }, 0,
       "getClusterData() failed.\n", false},
  };
  for (const Case& c : cases) {
    int before = algo->calls;
    EXPECT_EQ(c.rc, c.call(handle, buf)) << c.message;
    EXPECT_EQ(c.message, LastMessage());
    // The call count before and after shows whether the framework passed the call on to the
    // algorithm.
    EXPECT_EQ(before + (c.reaches_algorithm ? 1 : 0), algo->calls) << c.message;
  }
  // With every step now returning 16, the framework passes the code back unchanged and logs the
  // name of the failed step.
  algo->next_rc = 16;
  EXPECT_EQ(16, CorlaDoClustering(handle, nullptr, nullptr));
  EXPECT_EQ("doClustering() failed.\n", LastMessage());
  EXPECT_EQ(16, CorlaSetParam(handle, buf));
  EXPECT_EQ("setParam() failed.\n", LastMessage());
  // getParam is not counted as a step, so it still returns the pointer the algorithm gives, this.
  EXPECT_EQ(algo, CorlaGetParam(handle));
}

TEST_F(CorlaFramework, ErrorLogKeepsTheNewestTwenty) {
  ASSERT_EQ(0, CorlaInitialize(handle));
  // Twenty-five logged failures, of which only the newest twenty stay linked through previous.
  for (int i = 0; i < 25; ++i) CorlaInsertContent(handle, nullptr, nullptr, nullptr);
  int n = 0;
  const CorlaErrorRecord* r = CorlaGetLastError(handle);
  const CorlaErrorRecord* oldest = nullptr;
  for (; r != nullptr; r = r->previous) {
    ++n;
    oldest = r;
  }
  EXPECT_EQ(20, n);
  EXPECT_EQ(nullptr, oldest->previous);
  // a fresh initialisation starts a fresh log
  ASSERT_EQ(0, CorlaInitialize(handle));
  EXPECT_EQ(nullptr, CorlaGetLastError(handle));
}

TEST_F(CorlaFramework, ErrorLogDropsEntriesWhenMemoryRunsOut) {
  ASSERT_EQ(0, CorlaInitialize(handle));
  for (long nth = 0; nth < 4; ++nth) {
    // The argument picks which allocation fails, counted from 0, so the four rounds fail each
    // allocation an entry needs in turn.
    platform::ScopedAllocationFailure fail(nth);
    CorlaInsertContent(handle, nullptr, nullptr, nullptr);
  }
  // file copy, message copy, record and list node: each failure drops the entry
  EXPECT_EQ(nullptr, CorlaGetLastError(handle));
  CorlaInsertContent(handle, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, CorlaGetLastError(handle));
  // The next, unhindered failure is logged as the only entry, with no partial entry before it.
  EXPECT_EQ(nullptr, CorlaGetLastError(handle)->previous);
}

TEST_F(CorlaFramework, InitialisationFailures) {
  // A failed mutex creation makes initialisation return 7 and leaves the engine uninitialised.
  ksm_FailNextMutexCreateForTesting();
  EXPECT_EQ(7, CorlaInitialize(handle));
  EXPECT_FALSE(algo->IsInitialized());
  {
    // mutex storage, then the error log
    platform::ScopedAllocationFailure fail(1);
    EXPECT_EQ(4, CorlaInitialize(handle));
    EXPECT_TRUE(fail.Triggered());
  }
  EXPECT_FALSE(algo->IsInitialized());
  algo->next_rc = 4;
  // The algorithm's own initialize failure is returned as is, and it leaves neither an initialised
  // engine nor an error entry.
  EXPECT_EQ(4, CorlaInitialize(handle));
  EXPECT_FALSE(algo->IsInitialized());
  EXPECT_EQ(nullptr, CorlaGetLastError(handle));
  algo->next_rc = 0;
  EXPECT_EQ(0, CorlaInitialize(handle));
  EXPECT_TRUE(algo->IsInitialized());
}

TEST_F(CorlaFramework, FinalizeReturnsTheAlgorithmCodeAndFreesTheTree) {
  ASSERT_EQ(0, CorlaInitialize(handle));
  algo->tree_to_report = CorlaClusterUtilCreateCluster();
  ASSERT_EQ(0, CorlaDoClustering(handle, nullptr, nullptr));
  EXPECT_NE(nullptr, CorlaGetClusterData(handle));
  algo->next_rc = 1;
  // Finalize returns the algorithm's code 1, yet the engine is still uninitialised and its cluster
  // tree is gone.
  EXPECT_EQ(1, CorlaFinalize(handle));
  EXPECT_FALSE(algo->IsInitialized());
  EXPECT_EQ(nullptr, CorlaGetClusterData(handle));
}

TEST_F(CorlaFramework, BusyEngineReportsLockFailure) {
  ASSERT_EQ(0, CorlaInitialize(handle));
  std::atomic<bool> held{false}, release{false};
  // The holder thread keeps the engine's mutex until release is set, so every call below finds the
  // lock taken.
  std::thread holder([&] {
    algo->mutex().Lock();
    held = true;
    while (!release) std::this_thread::yield();
    algo->mutex().Unlock();
  });
  while (!held) std::this_thread::yield();
  _CorlaContent content{1, nullptr};
  EXPECT_EQ(6, CorlaInsertContent(handle, &content, nullptr, nullptr));
  EXPECT_EQ(6, CorlaDoClustering(handle, nullptr, nullptr));
  EXPECT_EQ(nullptr, CorlaGetClusterData(handle));
  EXPECT_EQ(0u, CorlaGetLocalDataSize(handle));
  EXPECT_EQ(6, CorlaFinalize(handle));
  // re-initialising a busy engine waits for its lock instead of replacing it
  int before = algo->initialize_calls;
  // With the lock held, initialisation fails with 6 and never reaches the algorithm's initialize.
  EXPECT_EQ(6, CorlaInitialize(handle));
  EXPECT_EQ(before, algo->initialize_calls);
  release = true;
  holder.join();
  // The lock failure stays in the log, and once the lock is free a new initialisation succeeds.
  EXPECT_EQ("m_mutex.Lock() failed\n", LastMessage());
  EXPECT_EQ(0, CorlaInitialize(handle));
  EXPECT_TRUE(algo->IsInitialized());
}

}  // namespace
