// The standard namespace "default" keeps its storage file in a sub-folder named by the
// user's profile id from the settings store; without one the plug-in does not start.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "plugin/varn_api_plugin.h"

namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Quillon\\OrbVeldaStandin\\default";
constexpr wchar_t kProfileId[] = L"windows.user.profile.uuid";

const wchar_t* __stdcall HostNamespace(void*) { return L"default"; }
void __stdcall HostFreeString(const wchar_t*) {}

// Sets the profile id of "default" for the test's time (null: none) and puts back what
// was there before.
class ScopedProfileId {
 public:
  explicit ScopedProfileId(const wchar_t* value) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key_, nullptr);
    wchar_t old[256] = {};
    DWORD size = sizeof(old) - sizeof(wchar_t);
    hadValue_ = RegQueryValueExW(key_, kProfileId, nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    old_ = old;
    Set(value);
  }
  ~ScopedProfileId() {
    Set(hadValue_ ? old_.c_str() : nullptr);
    RegCloseKey(key_);
  }

 private:
  void Set(const wchar_t* value) {
    if (value == nullptr) {
      RegDeleteValueW(key_, kProfileId);
      return;
    }
    RegSetValueExW(key_, kProfileId, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
  bool hadValue_ = false;
  std::wstring old_;
};

class DefaultNamespace : public testing::Test {
 protected:
  DefaultNamespace() {
    callbacks_.getNamespace = &HostNamespace;
    callbacks_.freeString = &HostFreeString;
    plugin_.RefreshHostData(&callbacks_);
  }
  QnDockelHostCallbacks callbacks_ = {};
  VarnApiPlugin plugin_;
};

TEST_F(DefaultNamespace, StorageLiesInTheProfileFolder) {
  ScopedProfileId profile(L"P-1234");
  EXPECT_EQ(Qn::Utf8ToUtf16(plugin_.GetStoragePath()),
            Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
                L"\\Quillon\\RB\\default\\TARN\\P-1234\\storage.json");
}

TEST_F(DefaultNamespace, WithoutAProfileIdInitializeFails) {
  ScopedProfileId profile(nullptr);
  EXPECT_EQ(plugin_.GetStoragePath(), "");
  EXPECT_EQ(plugin_.PluginInitialize(), QnDockelPluginApiError_Failure);
  plugin_.PluginUninitialize();  // no server to stop
}

}  // namespace
