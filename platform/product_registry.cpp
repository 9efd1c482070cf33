/*
 * Builds registry key paths from a namespace name and reads string values from the machine hive.
 */
#include "platform/product_registry.h"

#include <utility>

namespace Qn {

namespace {
constexpr wchar_t kProductRoot[] = L"SOFTWARE\\Quillon";
constexpr wchar_t kInstallationsRoot[] = L"SOFTWARE\\Quillon\\RB\\";
constexpr wchar_t kInstallationKey[] = L"\\Ambrel";
}  // namespace

std::wstring ProductKeyPath(const std::wstring& namespaceName) {
  // The root ends and the tail begins with a backslash, so the name is passed without any.
  return kInstallationsRoot + namespaceName + kInstallationKey;
}

std::wstring ProductKeyPathOrRoot(const std::wstring& namespaceName) {
  if (namespaceName.empty()) return std::wstring(kProductRoot) + kInstallationKey;
  return ProductKeyPath(namespaceName);
}

std::wstring DelayLoadKeyPath(const std::wstring& namespaceName) {
  return kInstallationsRoot + namespaceName + L"\\ORB\\DelayLoad";
}

RegistryError ReadProductString(const std::wstring& keyPath, const std::wstring& valueName,
                                std::wstring& value) {
  Win32Registry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // Selects the 32-bit registry view whatever the bitness of the calling process.
  registry.SetAccessFlags(KEY_WOW64_32KEY);
  // Reading into a local leaves `value` untouched when the read fails.
  std::wstring read;
  RegistryError error = RegistryError::kSuccess;
  if (!registry.ReadString(keyPath, valueName, read, &error)) return error;
  value = std::move(read);
  return RegistryError::kSuccess;
}

}  // namespace Qn
