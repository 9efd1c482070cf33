// The resolver's search order, read from the real registry with copies of the probe
// library in folders of the test's own (and, for the system-folder cases, in the system
// folder under a name no other test uses).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delay_probe.h"
#include "platform/delay_load_manager.h"
#include "platform/encoding.h"
#include "platform/path_helpers.h"
#include "tests/support/scoped_test_key.h"

namespace {

using Qn::JoinPath;

std::string g_library;
HMODULE g_module = nullptr;
DWORD g_lastError = 0;

// Run inside CallDelayLoadInitializer, which is what sets the resolver's namespace.
void __stdcall ResolveInside() {
  g_module = Qn::ResolveProductLibrary(g_library.c_str());
  g_lastError = GetLastError();
}

HMODULE Resolve(const wchar_t* namespaceName, const std::string& library) {
  g_library = library;
  g_module = nullptr;
  EXPECT_EQ(Qn::CallDelayLoadInitializer(namespaceName, &ResolveInside, nullptr), 0);
  return g_module;
}

// Reuses freed stack and heap blocks of a namespace's size, filling them with other text.
void __attribute__((noinline)) OverwriteStack() {
  volatile wchar_t filler[2048];
  for (auto& unit : filler) unit = L'#';
}
void OverwriteFreedMemory(size_t length) {
  OverwriteStack();
  static std::vector<std::wstring> blocks;  // kept, so that the reused blocks stay filled
  for (int i = 0; i < 256; ++i) blocks.emplace_back(length, L'#');
}

// A copy of the probe library that goes with the object.
class ProbeCopy {
 public:
  explicit ProbeCopy(std::wstring path) : path_(std::move(path)) {
    // A folder that cannot be made fails the copy below.
    static_cast<void>(Qn::CreateDirectories(path_.substr(0, path_.rfind(L'\\')), nullptr));
    copied_ = CopyFileW(JoinPath(ExeDirectory(), L"varn_delay_probe.dll").c_str(), path_.c_str(),
                        FALSE) != FALSE;
  }
  ~ProbeCopy() { DeleteFileW(path_.c_str()); }
  const std::wstring& path() const { return path_; }
  bool copied() const { return copied_; }

 private:
  std::wstring path_;
  bool copied_ = false;
};

enum Where { kNamespaceKey, kNumberedKey, kSystemFolder, kNowhere };

struct Case {
  const char* name;
  const wchar_t* namespaceName;
  const wchar_t* numberedKey;  // "100", "1400", ... or null
  bool namespaceValue;  // a value in the namespace key pointing at a real copy
  bool namespaceValueMissingFile;  // ... at a file that does not exist
  bool namespaceValueRelative;  // ... at a relative path of a file that does exist
  bool numberedValue;
  bool systemCopy;
  Where expected;
};

const std::wstring kOther = UniqueName(L"varn_outside_table");

class DelayLoadResolver : public ::testing::TestWithParam<Case> {
 protected:
  DelayLoadResolver() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = JoinPath(temp, UniqueName(L"varn_resolver"));
  }
  ~DelayLoadResolver() override {
    if (module_ != nullptr) FreeLibrary(module_);  // before its file is deleted
    values_.clear();
    copies_.clear();
    // The made-up namespace's keys go too; those of the real namespaces stay.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Quillon\\RB\\" + kOther).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Quillon\\RB\\" + kOther).c_str());
    RemoveDirectoryW(JoinPath(folder_, L"ns").c_str());
    RemoveDirectoryW(JoinPath(folder_, L"num").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring folder_;
  HMODULE module_ = nullptr;
  std::vector<std::unique_ptr<ProbeCopy>> copies_;
  std::vector<std::unique_ptr<ScopedRegistryValue>> values_;
};

TEST_P(DelayLoadResolver, LoadsFromTheFirstLocationThatYieldsTheLibrary) {
  const Case& c = GetParam();
  const std::wstring library = UniqueName(L"varn_probe") + L".dll";
  const std::wstring namespaceName = c.namespaceName;

  if (c.namespaceValue || c.namespaceValueMissingFile || c.namespaceValueRelative) {
    std::wstring path;
    if (c.namespaceValue) {
      copies_.push_back(std::make_unique<ProbeCopy>(JoinPath(folder_, L"ns\\ns_copy.dll")));
      path = copies_.back()->path();
    } else if (c.namespaceValueMissingFile) {
      path = JoinPath(folder_, L"ns\\absent.dll");
    } else {
      // Present in the working directory, so only the full-path rule can refuse it.
      wchar_t cwd[MAX_PATH] = {};
      GetCurrentDirectoryW(MAX_PATH, cwd);
      copies_.push_back(std::make_unique<ProbeCopy>(JoinPath(cwd, library + L".rel.dll")));
      path = library + L".rel.dll";
    }
    values_.push_back(std::make_unique<ScopedRegistryValue>(
        HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespaceName), library, path));
  }
  if (c.numberedValue) {
    copies_.push_back(std::make_unique<ProbeCopy>(JoinPath(folder_, L"num\\num_copy.dll")));
    values_.push_back(std::make_unique<ScopedRegistryValue>(
        HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Quillon\\ORB\\Delay loading\\") + c.numberedKey,
        library, copies_.back()->path()));
  }
  if (c.systemCopy) {
    copies_.push_back(std::make_unique<ProbeCopy>(JoinPath(Qn::GetSystemDirectory(), library)));
  }
  for (const auto& copy : copies_) ASSERT_TRUE(copy->copied()) << Qn::Utf16ToUtf8(copy->path());

  HMODULE module = Resolve(c.namespaceName, Qn::Utf16ToUtf8(library));
  module_ = module;
  if (c.expected == kNowhere) {
    EXPECT_EQ(module, nullptr);
    return;
  }
  ASSERT_NE(module, nullptr);
  wchar_t loaded[MAX_PATH] = {};
  GetModuleFileNameW(module, loaded, MAX_PATH);
  const wchar_t* expectedLeaf = c.expected == kNamespaceKey  ? L"\\ns_copy.dll"
                                : c.expected == kNumberedKey ? L"\\num_copy.dll"
                                                             : L"";
  const std::wstring leaf = c.expected == kSystemFolder ? L"\\" + library : expectedLeaf;
  EXPECT_TRUE(Qn::EndsWith(loaded, leaf, true)) << Qn::Utf16ToUtf8(loaded);

  // The library was told the namespace, exactly once.
  auto calls = reinterpret_cast<ProbeCallsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "Probe_DependenciesCalls")));
  auto ns = reinterpret_cast<ProbeNamespaceFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "Probe_DependenciesNamespace")));
  auto wellFormed = reinterpret_cast<ProbeCallsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "Probe_DependenciesInfoWellFormed")));
  ASSERT_TRUE(calls && ns && wellFormed);
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(std::wstring(ns()), namespaceName.empty() ? L"<null>" : namespaceName);
  EXPECT_EQ(wellFormed(), 1);

  // A library may keep the namespace pointer to load its own dependencies later: it
  // still names the namespace after the resolver has returned and other work has
  // reused the stack and the heap.
  auto pointer = reinterpret_cast<ProbeNamespaceFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "Probe_DependenciesNamespacePointer")));
  ASSERT_NE(pointer, nullptr);
  if (namespaceName.empty()) {
    EXPECT_EQ(pointer(), nullptr);
  } else {
    ASSERT_NE(pointer(), nullptr);
    OverwriteFreedMemory(namespaceName.size());
    EXPECT_EQ(std::wstring(pointer()), namespaceName);
    // Libraries are never unloaded, but the plug-in module is: the text must not live
    // in memory that goes with the module (its statics or its runtime's heap).
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, pointer()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Order, DelayLoadResolver,
    ::testing::Values(
        Case{"namespace key first", L"default", L"100", true, false, false, true, true,
             kNamespaceKey},
        Case{"numbered key second", L"default", L"100", false, false, false, true, true,
             kNumberedKey},
        Case{"system folder last", L"default", nullptr, false, false, false, false, true,
             kSystemFolder},
        Case{"missing file falls through", L"default", L"100", false, true, false, true, false,
             kNumberedKey},
        Case{"relative path is refused", L"default", nullptr, false, false, true, false, true,
             kSystemFolder},
        Case{"zolo_default is number 1400", L"zolo_default", L"1400", false, false, false, true,
             false, kNumberedKey},
        Case{"mabret_default is number 1500", L"mabret_default", L"1500", false, false, false,
             true, false, kNumberedKey},
        Case{"outside the table no numbered key", kOther.c_str(), L"100", false, false, false, true,
             true, kSystemFolder},
        Case{"outside the table its own key", kOther.c_str(), nullptr, true, false, false, false,
             false, kNamespaceKey},
        Case{"empty namespace uses the system folder only", L"", L"100", false, false, false, true,
             true, kSystemFolder},
        Case{"found nowhere", L"default", nullptr, false, true, false, false, false, kNowhere}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(DelayLoadResolverErrors, EarlierErrorSurvivesTheSystemFolderNotFound) {
  const std::wstring namespaceName = UniqueName(L"varn_errors");
  ScopedTestKey cleanup(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + namespaceName);
  // No key for the namespace at all: the key error is what the caller sees.
  EXPECT_EQ(Resolve(namespaceName.c_str(), "varn_nowhere.dll"), nullptr);
  EXPECT_EQ(g_lastError, 1010u);

  // The key exists but has no value for the library.
  ScopedRegistryValue other(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespaceName),
                            L"another.dll", L"C:\\x\\another.dll");
  EXPECT_EQ(Resolve(namespaceName.c_str(), "varn_nowhere.dll"), nullptr);
  EXPECT_EQ(g_lastError, 123u);
}

// Every form of a path that Windows resolves against the process's current directory
// (or its drive's) is refused, however the file can be reached from there: only a
// full path is loaded, so the library search order never decides which file loads.
TEST(DelayLoadResolverRelativePaths, NoFormThatDependsOnTheCurrentDirectoryLoads) {
  const std::wstring namespaceName = UniqueName(L"varn_relative");
  ScopedTestKey cleanup(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + namespaceName);
  wchar_t buffer[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
  const std::wstring cwd = buffer;
  ASSERT_GE(cwd.size(), 3u);
  ASSERT_EQ(cwd[1], L':');
  const std::wstring drive = cwd.substr(0, 2);             // "Z:"
  const std::wstring leaf = cwd.substr(cwd.rfind(L'\\') + 1);
  const std::wstring folder = UniqueName(L"varn_rel");    // below the current directory
  struct Form {
    const char* name;
    std::wstring value;  // FILE stands for the library's file name
    std::wstring copy;   // where the value leads from the current directory
  };
  const Form forms[] = {
      {"file name alone", L"FILE", JoinPath(cwd, L"FILE")},
      {"dot folder", L".\\FILE", JoinPath(cwd, L"FILE")},
      {"sub-folder", folder + L"\\FILE", JoinPath(cwd, folder + L"\\FILE")},
      {"parent folder", L"..\\" + leaf + L"\\FILE", JoinPath(cwd, L"FILE")},
      {"forward slashes", L"./FILE", JoinPath(cwd, L"FILE")},
      {"drive without a folder", drive + L"FILE", JoinPath(cwd, L"FILE")},
      {"root without a drive", cwd.substr(2) + L"\\FILE", JoinPath(cwd, L"FILE")},
  };
  const auto expand = [](std::wstring text, const std::wstring& file) {
    for (size_t at = text.find(L"FILE"); at != std::wstring::npos; at = text.find(L"FILE")) {
      text.replace(at, 4, file);
    }
    return text;
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const std::wstring library = UniqueName(L"varn_probe") + L".dll";
    ProbeCopy copy(expand(form.copy, library));
    ASSERT_TRUE(copy.copied()) << Qn::Utf16ToUtf8(copy.path());
    ScopedRegistryValue value(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespaceName), library,
                              expand(form.value, library));
    // The full path of the same file does load: only the form is refused.
    HMODULE module = Resolve(namespaceName.c_str(), Qn::Utf16ToUtf8(library));
    EXPECT_EQ(module, nullptr) << Qn::Utf16ToUtf8(expand(form.value, library));
    if (module != nullptr) FreeLibrary(module);
    ScopedRegistryValue full(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespaceName), library,
                             copy.path());
    module = Resolve(namespaceName.c_str(), Qn::Utf16ToUtf8(library));
    EXPECT_NE(module, nullptr);
    if (module != nullptr) FreeLibrary(module);
  }
  RemoveDirectoryW(JoinPath(cwd, folder).c_str());
}

}  // namespace
