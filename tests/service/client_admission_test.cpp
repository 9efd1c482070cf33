// Qn::Varn::Ipc::ClientAdmission against the real registry and real processes: every
// change of "InstallPath" (value, type, the key's deletion and creation) holds from the
// very next judgement, also while other threads judge at the same time; a client
// process is kept only until it ends, and never without its image path (made unreadable
// through the process helpers' test seam).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_test_seams.h"
#include "platform/product_registry.h"
#include "service/client_admission.h"
#include "tests/support/ipc_test_util.h"

namespace {

using Qn::RegistryError;
using Qn::Varn::Ipc::ClientAdmission;

constexpr DWORD kChildLifetimeMs = 60000;
constexpr DWORD kForgetTimeoutMs = 20000;

// The installation key of a namespace in the 32-bit view, changed the way an installer
// would; removed with its namespace key at the end.
class InstallKey {
 public:
  explicit InstallKey(std::wstring ns) : keyPath_(Qn::ProductKeyPath(ns)) {}
  ~InstallKey() { Delete(); }
  InstallKey(const InstallKey&) = delete;
  InstallKey& operator=(const InstallKey&) = delete;

  void Write(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"InstallPath", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  void SetPath(const std::wstring& path) {
    Write(REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  }
  void DeleteValue() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, &key),
              ERROR_SUCCESS);
    RegDeleteValueW(key, L"InstallPath");
    RegCloseKey(key);
  }
  // The installation key, then its namespace key.
  void Delete() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath_.substr(0, keyPath_.rfind(L'\\')).c_str(),
                    KEY_WOW64_32KEY, 0);
  }

 private:
  const std::wstring keyPath_;
};

std::wstring Parent(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

TEST(ClientAdmission, EveryChangeOfTheInstallPathHoldsFromTheNextJudgement) {
  const std::wstring ns = UniqueName(L"Admission");
  InstallKey key(ns);
  ClientAdmission admission(ns);
  const uint32_t self = GetCurrentProcessId();
  const std::wstring folder = ExeDirectory();
  const DWORD number = 5;
  struct Step {
    const char* name;
    std::function<void()> change;
    bool admitted;
    RegistryError error;
  };
  const Step steps[] = {
      {"no key yet", [] {}, false, RegistryError::kNotFound},
      {"the key appears", [&] { key.SetPath(folder); }, true, RegistryError::kSuccess},
      {"unchanged", [] {}, true, RegistryError::kSuccess},
      {"another folder", [&] { key.SetPath(folder + L"\\sub"); }, false, RegistryError::kSuccess},
      {"the parent folder", [&] { key.SetPath(Parent(folder)); }, true, RegistryError::kSuccess},
      {"another type", [&] { key.Write(REG_DWORD, &number, sizeof number); }, false,
       RegistryError::kWrongType},
      {"the folder again", [&] { key.SetPath(folder); }, true, RegistryError::kSuccess},
      {"the value deleted", [&] { key.DeleteValue(); }, false, RegistryError::kNotFound},
      {"the value back", [&] { key.SetPath(folder); }, true, RegistryError::kSuccess},
      {"the keys deleted", [&] { key.Delete(); }, false, RegistryError::kNotFound},
      {"still none", [] {}, false, RegistryError::kNotFound},
      {"the keys back", [&] { key.SetPath(folder); }, true, RegistryError::kSuccess},
      {"empty", [&] { key.SetPath(L""); }, false, RegistryError::kSuccess},
      {"the folder at last", [&] { key.SetPath(folder); }, true, RegistryError::kSuccess},
  };
  for (const Step& step : steps) {
    step.change();
    const ClientAdmission::Judgement judgement = admission.Judge(self);
    EXPECT_EQ(judgement.admitted, step.admitted) << step.name;
    EXPECT_EQ(judgement.installPathError, step.error) << step.name;
  }
}

TEST(ClientAdmission, AChangeHoldsForEveryJudgementBegunAfterItWhileOthersJudge) {
  // Workers judge this process without pause while the value flips between admitting
  // and refusing. A judgement that began after change N was made and ended before
  // change N+1 began must give the answer of state N (even: admitting, odd: refusing):
  // no request may still use a value that changed before it began.
  const std::wstring ns = UniqueName(L"AdmissionThreads");
  InstallKey key(ns);
  const std::wstring folder = ExeDirectory();
  key.SetPath(folder);
  ClientAdmission admission(ns);
  const uint32_t self = GetCurrentProcessId();
  std::atomic<int> begun{0};  // the last change that has begun to be written
  std::atomic<int> made{0};   // the last change that is written
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> checked{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      while (!stop) {
        const int state = made.load();
        const bool admitted = admission.Judge(self).admitted;
        if (begun.load() != state) continue;  // a change began meanwhile: either answer holds
        ++checked;
        if (admitted != (state % 2 == 0)) ++wrong;
      }
    });
  }
  constexpr int kFlips = 60;
  for (int flip = 1; flip <= kFlips; ++flip) {
    begun = flip;
    key.SetPath(flip % 2 == 0 ? folder : folder + L"\\elsewhere");
    made = flip;
    EXPECT_EQ(admission.Judge(self).admitted, flip % 2 == 0) << flip;
    Sleep(2);
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << checked.load();
  EXPECT_GT(checked.load(), 0);
}

TEST(ClientAdmission, AClientProcessIsKeptUntilItEnds) {
  const std::wstring ns = UniqueName(L"AdmissionChild");
  InstallKey key(ns);
  key.SetPath(ExeDirectory());
  ClientAdmission admission(ns);
  // This exe again, running a test that only waits: a client inside the folder.
  IpcTest::Child child = IpcTest::StartProcess(
      L"\"" + ExePath() +
      L"\" --gtest_also_run_disabled_tests --gtest_filter=ClientAdmissionChild.DISABLED_Waits");
  ASSERT_TRUE(child.process);
  EXPECT_TRUE(admission.Judge(child.processId).admitted);
  EXPECT_EQ(admission.KnownProcessCount(), 1u);
  EXPECT_TRUE(admission.Judge(child.processId).admitted);  // the kept record
  EXPECT_EQ(admission.KnownProcessCount(), 1u);
  // A change of the folder applies to kept clients too.
  key.SetPath(ExeDirectory() + L"\\sub");
  EXPECT_FALSE(admission.Judge(child.processId).admitted);
  key.SetPath(ExeDirectory());

  ASSERT_TRUE(TerminateProcess(child.process.get(), 0));
  ASSERT_EQ(WaitForSingleObject(child.process.get(), kForgetTimeoutMs), WAIT_OBJECT_0);
  // The end drops the record (and the handle that kept the id from being reused).
  const ULONGLONG deadline = GetTickCount64() + kForgetTimeoutMs;
  while (admission.KnownProcessCount() != 0 && GetTickCount64() < deadline) Sleep(10);
  EXPECT_EQ(admission.KnownProcessCount(), 0u);
}

// The process helpers' seam: the image path of one process cannot be read while the
// object lives.
class UnreadableImagePath {
 public:
  explicit UnreadableImagePath(uint32_t processId)
      : previous_(Qn::PlatformTestSeams::SetUnreadableImagePath(processId)) {}
  ~UnreadableImagePath() { Qn::PlatformTestSeams::SetUnreadableImagePath(previous_); }
  UnreadableImagePath(const UnreadableImagePath&) = delete;
  UnreadableImagePath& operator=(const UnreadableImagePath&) = delete;

 private:
  const uint32_t previous_;
};

TEST(ClientAdmission, AProcessWithoutAnImagePathIsRefusedAndNotKept) {
  // Refused while its path cannot be had, and never kept without one: once the path can
  // be read, the next judgement reads it afresh.
  struct Case {
    const char* name;
    uint32_t processId;
    bool pathUnreadable;
    bool admittedOnceReadable;
  };
  const Case cases[] = {
      // Process id 0 is never a client's; nothing can be opened for it.
      {"no process to open", 0, false, false},
      // This process, inside the folder: its handle opens, only its path cannot be read.
      {"a live process without a readable path", GetCurrentProcessId(), true, true},
  };
  const std::wstring ns = UniqueName(L"AdmissionNone");
  InstallKey key(ns);
  key.SetPath(ExeDirectory());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientAdmission admission(ns);
    {
      UnreadableImagePath unreadable(c.pathUnreadable ? c.processId : 0);
      EXPECT_FALSE(admission.Judge(c.processId).admitted);
      EXPECT_FALSE(admission.Judge(c.processId).admitted);
      EXPECT_EQ(admission.KnownProcessCount(), 0u);
    }
    EXPECT_EQ(admission.Judge(c.processId).admitted, c.admittedOnceReadable);
  }
}

TEST(ClientAdmissionChild, DISABLED_Waits) { Sleep(kChildLifetimeMs); }

}  // namespace
