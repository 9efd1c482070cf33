// End to end: varnfuzz.exe against a host of its own. A short run sends every request id
// of the table, well-formed and broken, and raw frames, and must find nothing: every
// answer a status of the enumeration, the plug-in serving throughout, the storage valid
// and openable, and the host ending by itself with exit code 0 once the fuzzer's last
// session has gone, its namespace, storage and log folders removed and no file written where
// the fuzzer was started (exports to texts that are no path of the run's own). The plan
// of a seed is the same in every run and differs between seeds, so a finding can be
// sent again.
// Creating the storage writes the browsers' registration keys, below this test's own
// prefix, which the host inherits: they are saved and put back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/known_folder.h"
#include "tests/support/browser_registration_keys.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/test_paths.h"
#include "tests/support/unique_name.h"

namespace {

std::wstring Fuzzer() { return L"\"" + ExeDirectory() + L"\\varnfuzz.exe\" "; }

// The text after `prefix` on its line of `output`, empty when there is none.
std::string LineAfter(const std::string& output, const std::string& prefix) {
  const size_t start = output.find(prefix);
  if (start == std::string::npos) return {};
  const size_t from = start + prefix.size();
  return output.substr(from, output.find_first_of("\r\n", from) - from);
}

std::string PlanDigest(const wchar_t* arguments) {
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(Fuzzer() + arguments, output), 0) << output;
  return LineAfter(output, " digest ");
}

bool RegistryKeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

TEST(FuzzTest, APlanFollowsFromItsSeedAlone) {
  const std::string first = PlanDigest(L"--plan 3000 --seed 11");
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(PlanDigest(L"--plan 3000 --seed 11"), first);
  EXPECT_NE(PlanDigest(L"--plan 3000 --seed 12"), first);
}

// The entries of the current folder (where the fuzzer starts, and whose files a host
// started without a folder of its own would write to).
size_t CurrentFolderEntries() {
  WIN32_FIND_DATAW found = {};
  HANDLE find = FindFirstFileW(L"*", &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  size_t count = 0;
  do {
    ++count;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return count;
}

// Three runs of 2000 requests, each from a seed and a host of its own and each with a
// host reset halfway: CTest runs them side by side (one case per seed).
class FuzzRun : public testing::TestWithParam<int> {};

TEST_P(FuzzRun, AShortRunFindsNothingAndTheHostEndsByItself) {
  TestSupport::SavedBrowserKeys browserKeys;
  const size_t entriesBefore = CurrentFolderEntries();
  std::string output;
  const int exitCode = IpcTest::RunCaptured(
      Fuzzer() + L"--start-host --count 2000 --reset-every 1000 --seed " +
          std::to_wstring(GetParam()) + L" --progress 0",
      output, 240000);
  EXPECT_EQ(exitCode, 0) << output;
  EXPECT_EQ(LineAfter(output, "varnfuzz: findings "), "0") << output;
  EXPECT_EQ(LineAfter(output, "varnfuzz: ids covered "), "39 of 39") << output;
  EXPECT_EQ(LineAfter(output, "varnfuzz: the host ended by itself, "), "exit code 0") << output;
  // Nothing of the run's namespace is left behind.
  const std::string ns = LineAfter(output, ", namespace ");
  const std::string name = ns.substr(0, ns.find(','));
  ASSERT_FALSE(name.empty()) << output;
  const std::wstring wideName(name.begin(), name.end());
  EXPECT_FALSE(RegistryKeyExists(L"SOFTWARE\\Quillon\\RB\\" + wideName));
  for (const Qn::KnownFolder known :
       {Qn::KnownFolder::LocalAppData, Qn::KnownFolder::CommonAppData}) {
    const std::wstring folder = Qn::GetKnownFolder(known) + L"\\Quillon\\RB\\" + wideName;
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(CurrentFolderEntries(), entriesBefore);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FuzzRun, testing::Values(5, 6, 7));

TEST(FuzzTest, NoPluginIsASetUpFailure) {
  std::string output;
  EXPECT_EQ(
      IpcTest::RunCaptured(Fuzzer() + L"--namespace " + UniqueName(L"FuzzNoHost") + L" --count 10",
                           output, 120000),
      2)
      << output;
}

}  // namespace
