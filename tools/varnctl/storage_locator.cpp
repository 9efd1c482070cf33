#include "tools/varnctl/storage_locator.h"

#include "platform/known_folder.h"
#include "platform/path_helpers.h"
#include "platform/win32_registry.h"

namespace {

constexpr wchar_t kDefaultNamespace[] = L"default";
constexpr wchar_t kSettingsKey[] = L"Software\\Quillon\\OrbVeldaStandin\\";
constexpr wchar_t kProfileSetting[] = L"windows.user.profile.uuid";
constexpr wchar_t kStorageFile[] = L"storage.json";

}  // namespace

StorageLocation StorageLocator::Find(const std::wstring& namespaceName) {
  StorageLocation location;
  std::wstring folder = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData);
  if (folder.empty()) {
    location.reason = L"unknown: the user's local application-data folder cannot be found";
    return location;
  }
  folder = Qn::JoinPath(Qn::JoinPath(Qn::JoinPath(folder, L"Quillon\\RB"), namespaceName), L"TARN");
  if (namespaceName == kDefaultNamespace) {
    Qn::Win32Registry settings;
    settings.SetRootKey(HKEY_CURRENT_USER);
    settings.SetAccessFlags(0);
    std::wstring profile;
    if (!settings.ReadString(std::wstring(kSettingsKey) + namespaceName, kProfileSetting,
                             profile) ||
        profile.empty()) {
      location.reason = std::wstring(L"unknown: no user profile id (setting \"") +
                        kProfileSetting + L"\" under HKCU\\" + kSettingsKey + namespaceName +
                        L"), without which the plug-in does not start; the registration "
                        L"script sets one";
      return location;
    }
    folder = Qn::JoinPath(folder, profile);
  }
  location.path = Qn::JoinPath(folder, kStorageFile);
  location.exists = Qn::FileExists(location.path);
  return location;
}
