// The names the binding binds against what libcorla_tec exports.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include "bindings/jcorla_tec/corla_dll.h"
#include "gtest/gtest.h"

namespace {

// Runs nm on the library and keeps the first field of each line, which in POSIX format is the
// symbol name. If popen fails, the set is empty and every bound name below fails its check.
std::set<std::string> DynamicSymbols(const char* library) {
  std::string cmd = std::string("nm -D --defined-only --format=posix ") + library;
  FILE* p = popen(cmd.c_str(), "r");
  std::set<std::string> names;
  char line[512];
  while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    names.insert(s.substr(0, s.find(' ')));
  }
  if (p != nullptr) pclose(p);
  return names;
}

// rfind starting at 0 can match only at position 0, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

TEST(JCorlaBoundNames, LibraryExportsWhatTheBindingBinds) {
  const std::set<std::string> exported = DynamicSymbols(CORLA_TEC_LIBRARY);
  std::set<std::string> bound(std::begin(jcorla::kBoundFunctionNames), std::end(jcorla::kBoundFunctionNames));
  // The set drops duplicates, so a name listed twice in kBoundFunctionNames also fails this count
  // of 22.
  ASSERT_EQ(22u, bound.size());
  for (const std::string& name : bound) EXPECT_EQ(1u, exported.count(name)) << name;
  // Beyond those, only the parameter getters, the sorting switch and the cluster-tree
  // utilities; nothing of the similar-image algorithm.
  for (const std::string& name : exported) {
    if (bound.count(name) != 0) continue;
    EXPECT_TRUE(StartsWith(name, "CorlaClusterUtil") || StartsWith(name, "CorlaTecParamGet") ||
                name == "CorlaTecParamSetSortingMode")
        << name;
    // Checked for every exported name that is not bound, including those that already passed the
    // prefix test.
    EXPECT_EQ(std::string::npos, name.find("Idc")) << name;
  }
}

TEST(JCorlaBoundNames, LoaderBindsTheRealLibraryAndCreatesAnEngine) {
  CorlaTecDllLoader loader;
  // LoadDll reports success as 1, while the engine's functions report success as 0.
  ASSERT_EQ(1, loader.LoadDll(CORLA_TEC_LIBRARY));
  CorlaDll* dll = loader.CreateCorla();
  ASSERT_NE(nullptr, dll);
  EXPECT_NE(nullptr, dll->handle);
  EXPECT_NE(nullptr, dll->ParseLocalData);
  EXPECT_EQ(0, dll->Initialize(dll->handle));
  EXPECT_STREQ("corla-tec", dll->GetLibInfo(dll->handle)->libraryName);
  {
    // The block ends before Finalize, so the parameter object is destroyed first.
    CorlaTecParamDll param(loader.library());
    EXPECT_NE(nullptr, param.handle);
    _CorlaTecLayerParam layer{0, 100, 0.0f, 0, 0};
    EXPECT_EQ(0, param.SetLayerParams(param.handle, 1, &layer));
    EXPECT_EQ(0, dll->SetParam(dll->handle, param.handle));
  }
  EXPECT_EQ(0, dll->Finalize(dll->handle));
  loader.DisposeCorla(dll);
  // DisposeCorla takes the pointer by reference and sets it to null.
  EXPECT_EQ(nullptr, dll);
  EXPECT_EQ(1, loader.FreeDll());
  // A second FreeDll on an already unloaded library still returns 1.
  EXPECT_EQ(1, loader.FreeDll());
}

TEST(JCorlaBoundNames, MissingFunctionsStayNull) {
  CorlaTecDllLoader loader;
  ASSERT_EQ(1, loader.LoadDll(CORLA_TEC_WITHOUT_CLUSTERING));
  CorlaDll* dll = loader.CreateCorla();
  ASSERT_NE(nullptr, dll);
  // A library lacking an export still yields an engine, and only that function pointer stays null,
  // so callers must check each pointer before calling it.
  EXPECT_EQ(nullptr, dll->DoClustering);
  EXPECT_NE(nullptr, dll->InsertContent);
  loader.DisposeCorla(dll);
  loader.FreeDll();

  CorlaTecDllLoader nowhere;
  EXPECT_EQ(0, nowhere.LoadDll("/nonexistent/libcorla_tec.so"));
  EXPECT_EQ(nullptr, CorlaTecDll::CreateInstance(nullptr));
}

}  // namespace
