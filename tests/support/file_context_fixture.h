// FileContextTest: the fixture of the logging tests that write real log files, those of
// the file context and those of the front end over it.
//
// It plays a kind of process (elevated administrator, ordinary user, low integrity)
// through the logging configuration's process-token seam, starting as an ordinary user,
// and points each kind's root folder at a folder of its own below a temporary folder;
// every context it makes writes for a product named uniquely for the test, whose size
// limit lives in a logging key of the test's own. At destruction the seam, the roots and
// the shared low-integrity value are as they were and the folders are gone, so the other
// tests of the process and of parallel processes never see them.
//
// One class for every file that uses it: GoogleTest requires the tests of one suite to
// share one fixture type.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "logging/file_context.h"
#include "logging/logging_configuration.h"
#include "logging/logging_test_seams.h"
#include "tests/support/logging_test_support.h"

namespace LoggingTest {

namespace detail {
// The kind the process-token seam reports; the seam's callables read these.
inline bool g_elevated = false;
inline bool g_lowIntegrity = false;
}  // namespace detail

class FileContextTest : public ::testing::Test {
 protected:
  using ProcessKind = QnOrbLogging::ProcessKind;

  static constexpr ProcessKind kKinds[] = {ProcessKind::kElevated, ProcessKind::kUser,
                                           ProcessKind::kLowIntegrity};
  // The shell-folder value naming the low-integrity root.
  static constexpr wchar_t kLocalLowValue[] = L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}";

  FileContextTest()
      : machineRoot_(HKEY_LOCAL_MACHINE, TestLoggingKey(), L"RootPath", KEY_WOW64_64KEY),
        userRoot_(HKEY_CURRENT_USER, TestLoggingKey(), L"RootPath", KEY_WOW64_64KEY),
        lowRoot_(HKEY_CURRENT_USER, QnOrbLogging::kShellFoldersKey, kLocalLowValue, 0),
        product_(UniqueName(L"LogCtx")),
        productKey_(HKEY_LOCAL_MACHINE, TestLoggingKey() + L"\\" + product_) {
    previous_ = QnOrbLogging::LoggingTestSeams::SetProcessTokenTests(
        {[] { return detail::g_elevated; }, [] { return detail::g_lowIntegrity; }});
    for (ProcessKind kind : kKinds) CreateDirectoryW(Root(kind).c_str(), nullptr);
    SetKey(HKEY_LOCAL_MACHINE, TestLoggingKey(), KEY_WOW64_64KEY, L"RootPath", Root(ProcessKind::kElevated));
    SetKey(HKEY_CURRENT_USER, TestLoggingKey(), KEY_WOW64_64KEY, L"RootPath", Root(ProcessKind::kUser));
    SetKey(HKEY_CURRENT_USER, QnOrbLogging::kShellFoldersKey, 0, kLocalLowValue,
           Root(ProcessKind::kLowIntegrity));
    Kind(ProcessKind::kUser);
  }
  ~FileContextTest() override { QnOrbLogging::LoggingTestSeams::SetProcessTokenTests(previous_); }

  static void SetKey(HKEY hive, const std::wstring& key, REGSAM view, const wchar_t* name, const std::wstring& value) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(hive, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &opened, nullptr) == 0) {
      RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * 2));
      RegCloseKey(opened);
    }
  }
  void Kind(ProcessKind kind) {
    detail::g_elevated = kind == ProcessKind::kElevated;
    detail::g_lowIntegrity = kind == ProcessKind::kLowIntegrity;
  }
  std::wstring Root(ProcessKind kind) const {
    return folder_.path() + L"\\root" + std::to_wstring(static_cast<int>(kind));
  }
  std::unique_ptr<QnOrbLogging::FileContext> Make(const wchar_t* ns = L"", const wchar_t* component = L"Comp",
                                                  uint32_t flags = 0) {
    return std::make_unique<QnOrbLogging::FileContext>(
        std::make_unique<QnOrbLogging::FileSystem::Path>(), ns, product_.c_str(), component,
        QnOrbLogging::LevelNumber(QnOrbLogging::Level::kInfo), flags);
  }
  void Limit(uint32_t kb) { productKey_.SetDword(L"LogMaxSizeKB", kb); }
  int CountFiles(const std::wstring& folder) const {
    WIN32_FIND_DATAW data{};
    int count = 0;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
  }

  TempFolder folder_;
  // The roots go back as they were for the other tests of this process; only a process
  // playing low integrity reads the shared low-integrity value: this one.
  RegistryValueGuard machineRoot_;
  RegistryValueGuard userRoot_;
  RegistryValueGuard lowRoot_;
  std::wstring product_;
  TestRegistryKey productKey_;
  QnOrbLogging::ProcessTokenTests previous_{};
};

}  // namespace LoggingTest
