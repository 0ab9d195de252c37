// The key and rights store: keys come back as written, grants are counted use by use
// across threads and processes, and every use is recorded.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstring>

#include <fstream>
#include <sstream>
#include <thread>

#include "drm_test_support.h"
#include "key_store.h"

namespace drm_standin {
namespace {

// Each test gets a fresh store folder named after the test and set as the store setting.
class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = drm_test::FreshStore(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string folder_;
};

TEST_F(KeyStore, RegisteredKeyAndGrantsReadBackFromOwnerOnlyFiles) {
  drm_test::TestContent content(0);
  content.contentId = "../../etc/passwd";  // named by its hex in the folder, never as a path
  // A negative action and a grant of zero are both accepted.
  ASSERT_TRUE(content.Register(folder_, {{1, 5}, {-3, 0}}));
  ContentRights rights;
  ASSERT_TRUE(LoadRights(folder_, content.contentId, &rights));
  EXPECT_EQ(0, std::memcmp(rights.key, content.key, kKeySize));
  // Grants come back ordered by action, so -3 comes first.
  EXPECT_EQ(rights.grants, (std::map<int, int64_t>{{-3, 0}, {1, 5}}));

  // The file is named by the hex of the content id plus ".rights", so the id's slashes never form
  // a path.
  const std::string path = folder_ + "/2e2e2f2e2e2f6574632f706173737764.rights";
  struct stat info;
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(LoadRights(folder_, "unknown", &rights));
  // An empty folder name finds no content.
  EXPECT_FALSE(LoadRights("", content.contentId, &rights));
}

// The texts in turn are: empty, no key line, 31 hex digits, 34 digits, two key lines, two grants
// for one action, a negative count, a missing count, an extra field, a non-numeric action, an
// action past 32 bits, and an unknown word.
TEST_F(KeyStore, MalformedRightsFilesAreRefused) {
  const char* files[] = {
      "",
      "grant 1 2\n",
      "key 00112233445566778899aabbccddeef\n",
      "key 00112233445566778899aabbccddeeff00\n",
      "key 00112233445566778899aabbccddeeff\nkey 00112233445566778899aabbccddeeff\n",
      "key 00112233445566778899aabbccddeeff\ngrant 1 2\ngrant 1 3\n",
      "key 00112233445566778899aabbccddeeff\ngrant 1 -2\n",
      "key 00112233445566778899aabbccddeeff\ngrant 1\n",
      "key 00112233445566778899aabbccddeeff\ngrant 1 2 3\n",
      "key 00112233445566778899aabbccddeeff\ngrant x 2\n",
      "key 00112233445566778899aabbccddeeff\ngrant 4294967296 2\n",
      "key 00112233445566778899aabbccddeeff\nallow 1 2\n",
  };
  for (const char* text : files) {
    std::ofstream(folder_ + "/6964.rights") << text;  // content id "id"
    ContentRights rights;
    EXPECT_FALSE(LoadRights(folder_, "id", &rights)) << text;
  }
  // Comment lines, blank lines and upper-case hex are all accepted.
  std::ofstream(folder_ + "/6964.rights") << "# comment\nkey 00112233445566778899AABBCCDDEEFF\n\ngrant 7 1\n";
  ContentRights rights;
  EXPECT_TRUE(LoadRights(folder_, "id", &rights));
}

// Action 1 gets 2 uses, action 2 gets none, and action 3 gets 1.
TEST_F(KeyStore, ConsumingUntilNoneRemainGivesEachStatusAndRecordsEveryUse) {
  drm_test::TestContent content(0);
  ASSERT_TRUE(content.Register(folder_, {{1, 2}, {2, 0}, {3, 1}}));
  const std::string id = content.contentId;
  EXPECT_TRUE(AnyUseLeft(folder_, id));
  struct Step {
    int action;
    bool reserve;
    ConsumeResult expected;
  } steps[] = {
      {1, true, ConsumeResult::kGranted},    // reserving counts nothing
      {1, false, ConsumeResult::kGranted},
      {1, false, ConsumeResult::kGranted},
      {1, false, ConsumeResult::kExhausted},
      {1, true, ConsumeResult::kExhausted},
      {2, false, ConsumeResult::kExhausted},  // granted zero times
      {9, false, ConsumeResult::kUnknownAction},
      {3, false, ConsumeResult::kGranted},
      {3, false, ConsumeResult::kExhausted},
  };
  for (const Step& s : steps) EXPECT_EQ(s.expected, ConsumeUse(folder_, id, s.action, s.reserve)) << s.action;
  // Reserving wrote no line, so only the two real uses of action 1 are recorded.
  EXPECT_EQ(2, UsesRecorded(folder_, id, 1));
  EXPECT_EQ(1, UsesRecorded(folder_, id, 3));
  EXPECT_EQ(0, UsesRecorded(folder_, id, 2));
  EXPECT_FALSE(AnyUseLeft(folder_, id));

  // The use record is named by the hex of the id plus ".uses". Each line reads "use action=<a>
  // time=<t> pid=<pid>", in the order the uses were counted.
  std::ifstream record(folder_ + "/" + HexEncode(reinterpret_cast<const uint8_t*>(id.data()), id.size()) + ".uses");
  std::vector<std::string> actions;
  std::string line;
  while (std::getline(record, line)) {
    std::istringstream words(line);
    std::string use, action, time, pid;
    words >> use >> action >> time >> pid;
    EXPECT_EQ(use, "use");
    EXPECT_EQ(pid, "pid=" + std::to_string(::getpid()));
    // rfind from position 0 tests whether the word starts with "time=".
    EXPECT_EQ(time.rfind("time=", 0), 0u);
    actions.push_back(action);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"action=1", "action=1", "action=3"}));

  // Registering the content again keeps its record, so spent uses stay spent.
  ASSERT_TRUE(content.Register(folder_, {{1, 3}}));
  EXPECT_EQ(ConsumeResult::kGranted, ConsumeUse(folder_, id, 1, false));
  EXPECT_EQ(ConsumeResult::kExhausted, ConsumeUse(folder_, id, 1, false));
}

TEST_F(KeyStore, UnknownContentAndMissingSettingAreStoreErrors) {
  // Unknown content is a store error, not an unknown action: there are no rights to look the
  // action up in.
  EXPECT_EQ(ConsumeResult::kStoreError, ConsumeUse(folder_, "nothing", 1, false));
  EXPECT_EQ(ConsumeResult::kStoreError, ConsumeUse("", "nothing", 1, false));
  ::unsetenv(kStoreVariable);
  EXPECT_EQ(StoreFolder(), "");
  ::setenv(kStoreVariable, folder_.c_str(), 1);
  EXPECT_EQ(StoreFolder(), folder_);
}

// 4 processes × 4 threads × 8 tries make 128 tries for 60 uses.
TEST_F(KeyStore, CountsHoldAcrossThreadsAndProcesses) {
  drm_test::TestContent content(0);
  ASSERT_TRUE(content.Register(folder_, {{1, 60}}));
  const std::string id = content.contentId;
  // Four processes of four threads each race for 60 uses, 8 tries per thread.
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    // In the child, fork returns 0. Its threads share the file record with every other process.
    const pid_t child = ::fork();
    if (child == 0) {
      int granted = 0;
      std::vector<std::thread> threads;
      std::atomic<int> count{0};
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
          // Only granted tries are counted, and the counter is atomic because four threads add to
          // it.
          for (int i = 0; i < 8; ++i) count += ConsumeUse(folder_, id, 1, false) == ConsumeResult::kGranted;
        });
      }
      for (auto& thread : threads) thread.join();
      // A child grants at most 32 uses, so its count fits the 0 to 255 range of an exit status.
      granted = count;
      ::_exit(granted);
    }
    children.push_back(child);
  }
  int total = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    total += WEXITSTATUS(status);
  }
  // Exactly 60 in total, and 60 lines recorded, shows that no use was granted twice and none was
  // lost.
  EXPECT_EQ(total, 60);
  EXPECT_EQ(UsesRecorded(folder_, id, 1), 60);
  EXPECT_EQ(ConsumeResult::kExhausted, ConsumeUse(folder_, id, 1, false));
}

}  // namespace
}  // namespace drm_standin
