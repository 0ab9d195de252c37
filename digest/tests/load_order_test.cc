// libreelsmith beside the other deliverables in one process: libcorla_tec (which
// exports the same clustering names) and, where it is built, libglimmet, loaded before
// and after it, globally. Every library must keep its own answers: names looked up in
// a library resolve into that library, the photo road through libreelsmith gives what
// the digest module gives when linked in, and libcorla_tec bound by handle, as
// libjcorla_tec binds it, stays libcorla_tec. The libraries' own calls are bound at
// link time (-Bsymbolic): readelf shows no run-time relocation against a name the
// library defines itself.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bindings/jcorla_tec/corla_dll.h"
#include "digest/kdp_api.h"
#include "digest/tests/digest_fixture.h"

namespace {

struct Library {
  const char* name;
  const char* path;
};

std::vector<Library> Libraries() {
  std::vector<Library> libs = {{"libcorla_tec", CORLA_TEC_LIBRARY}, {"libreelsmith", REELSMITH_LIBRARY}};
#ifdef GLIMMET_LIBRARY
  libs.push_back({"libglimmet", GLIMMET_LIBRARY});
#endif
  return libs;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char line[1024];
  while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) out += line;
  if (p != nullptr) pclose(p);
  return out;
}

std::set<std::string> DefinedDynamicSymbols(const char* path) {
  std::set<std::string> names;
  std::stringstream in(CommandOutput(std::string("nm -D --defined-only --format=posix ") + path));
  std::string line;
  while (std::getline(in, line)) names.insert(line.substr(0, line.find(' ')));
  return names;
}

// The file a code address belongs to.
std::string FileOf(void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The picked ids and score bits of a made collection through one set of kdp* functions.
struct KdpFunctions {
  int (*create)(kdpHandle*);
  int (*destroy)(kdpHandle*);
  int (*initialize)(kdpHandle);
  int (*setConfig)(kdpHandle, uint32_t, int32_t);
  int (*add)(kdpHandle, const uint8_t*, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint16_t);
  int (*pickup)(kdpHandle, uint32_t, kdpPickupInfo*);
};

std::string PhotoRoad(const KdpFunctions& f) {
  kdpHandle h = nullptr;
  if (f.create(&h) != 0 || f.initialize(h) != 0 || f.setConfig(h, 0x10000600, 3) != 0) return "setup failed";
  for (int i = 0; i < 120; ++i) {
    digest_test::Photo p;
    p.l = static_cast<uint8_t>((i / 4) * 37 % 256);
    p.a = static_cast<uint8_t>((i / 4) * 91 % 256);
    p.outOfFocus = 0.05f * static_cast<float>(i % 4);
    const std::vector<uint8_t> blob = digest_test::Blob(p);
    const std::string id = "IMG_" + std::to_string(i);
    f.add(h, blob.data(), static_cast<uint32_t>(blob.size()), id.c_str(), 1000000u + (i / 20) * 3600u + (i % 20) * 2u,
          640, 480, 0);
  }
  kdpPickupInfo info{};
  std::string out = "result " + std::to_string(f.pickup(h, 12, &info));
  for (uint32_t i = 0; i < info.outputPhotoIDListLength; ++i) out += std::string(" ") + info.outputPhotoIDList[i].contentID;
  for (uint32_t i = 0; i < info.outputDigestScoreListLength; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &info.outputDigestScoreList[i].score, sizeof bits);
    out += " " + std::to_string(bits);
  }
  f.destroy(&h);
  return out;
}

template <class T>
void Bind(void* lib, const char* name, T* fn) {
  *fn = reinterpret_cast<T>(dlsym(lib, name));
}

// Loads the libraries in the given order (each with the given flags) and checks them;
// returns the failures, one per line.
// flags apply to the first library; the others get laterFlags.
std::string CheckOneProcess(const std::vector<Library>& order, int flags, int laterFlags) {
  std::string failures;
  std::vector<void*> handles;
  for (const Library& lib : order) {
    void* h = dlopen(lib.path, handles.empty() ? flags : laterFlags);
    if (h == nullptr) return std::string("cannot load ") + lib.name + ": " + dlerror() + "\n";
    handles.push_back(h);
  }
  // Every name a library exports resolves, through its handle, into that library.
  for (size_t i = 0; i < order.size(); ++i) {
    for (const std::string& name : DefinedDynamicSymbols(order[i].path)) {
      void* address = dlsym(handles[i], name.c_str());
      const std::string file = FileOf(address);
      if (address != nullptr && !EndsWith(file, std::string("/") + order[i].name + ".so"))
        failures += name + " of " + order[i].name + " resolves into " + file + "\n";
    }
  }
  // The photo road (time events, then similar groups per event) through libreelsmith.
  void* reelsmith = nullptr;
  for (size_t i = 0; i < order.size(); ++i)
    if (std::strcmp(order[i].name, "libreelsmith") == 0) reelsmith = handles[i];
  KdpFunctions loaded{};
  Bind(reelsmith, "kdpCreateInstance", &loaded.create);
  Bind(reelsmith, "kdpDestroyInstance", &loaded.destroy);
  Bind(reelsmith, "kdpInitialize", &loaded.initialize);
  Bind(reelsmith, "kdpSetConfig", &loaded.setConfig);
  Bind(reelsmith, "kdpAddPhotoMeta", &loaded.add);
  Bind(reelsmith, "kdpPickupPhoto", &loaded.pickup);
  const KdpFunctions linked{kdpCreateInstance, kdpDestroyInstance, kdpInitialize, kdpSetConfig, kdpAddPhotoMeta,
                            kdpPickupPhoto};
  const std::string expected = PhotoRoad(linked);
  const std::string got = PhotoRoad(loaded);
  if (got != expected || expected.rfind("result 0 ", 0) != 0)
    failures += "photo road through libreelsmith: " + got.substr(0, 200) + " instead of " + expected.substr(0, 200) + "\n";
  // The clustering binding opens libcorla_tec and binds by name on its handle.
  void* corla = dlopen(CORLA_TEC_LIBRARY, RTLD_NOW);
  for (const char* name : jcorla::kBoundFunctionNames) {
    const std::string file = FileOf(dlsym(corla, name));
    if (!EndsWith(file, "/libcorla_tec.so")) failures += std::string("binding's ") + name + " resolves into " + file + "\n";
  }
  if (dlopen(JCORLA_TEC_LIBRARY, RTLD_NOW) == nullptr) failures += std::string("libjcorla_tec: ") + dlerror() + "\n";
  return failures;
}

// Runs CheckOneProcess in a child process, so that every order starts from nothing.
std::string InChild(const std::vector<Library>& order, int flags, int laterFlags) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string failures = CheckOneProcess(order, flags, laterFlags);
    if (write(fds[1], failures.data(), failures.size()) < 0) _exit(2);
    _exit(failures.empty() ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += "child died";
  return out;
}

TEST(ReelsmithLoadOrder, ClusteringLibraryGlobalFirst) {
  const std::vector<Library> order = Libraries();  // libcorla_tec first
  // libcorla_tec global, the others local as a Java VM loads natives; then all global.
  EXPECT_EQ("", InChild(order, RTLD_NOW | RTLD_GLOBAL, RTLD_NOW));
  EXPECT_EQ("", InChild(order, RTLD_NOW | RTLD_GLOBAL, RTLD_NOW | RTLD_GLOBAL));
}

TEST(ReelsmithLoadOrder, ClusteringLibraryLast) {
  std::vector<Library> order = Libraries();
  std::reverse(order.begin(), order.end());  // libglimmet and libreelsmith first
  EXPECT_EQ("", InChild(order, RTLD_NOW | RTLD_GLOBAL, RTLD_NOW | RTLD_GLOBAL));
}

// With -Bsymbolic no call inside the library goes through a run-time lookup of a
// name it defines: readelf lists no PLT or GOT relocation against such a name.
TEST(ReelsmithLoadOrder, OwnCallsAreBoundAtLinkTime) {
  for (const char* path : {REELSMITH_LIBRARY, CORLA_TEC_LIBRARY}) {
    const std::set<std::string> defined = DefinedDynamicSymbols(path);
    ASSERT_FALSE(defined.empty()) << path;
    std::stringstream relocations(CommandOutput(std::string("readelf -rW ") + path));
    std::string line;
    int checked = 0;
    while (std::getline(relocations, line)) {
      if (line.find("JUMP_SLOT") == std::string::npos && line.find("GLOB_DAT") == std::string::npos) continue;
      ++checked;
      std::stringstream fields(line);
      std::string offset, info, type, value, name;
      fields >> offset >> info >> type >> value >> name;
      name = name.substr(0, name.find('@'));
      EXPECT_EQ(0u, defined.count(name)) << path << " looks up its own " << name << " at run time";
    }
    EXPECT_GT(checked, 0) << "readelf listed no relocations of " << path;
  }
}

}  // namespace
