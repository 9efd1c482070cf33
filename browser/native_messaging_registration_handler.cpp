#include "browser/native_messaging_registration_handler.h"

#include <array>
#include <mutex>

#include "browser/browser_test_seams.h"
#include "logging/qn_orb_log.h"
#include "platform/path_helpers.h"
#include "platform/product_registry.h"

namespace Qn::Varn {

namespace {

using QnOrbLogging::Level;

struct BrowserRow {
  Browser browser;
  std::wstring name;
  std::wstring keyPath;   // the same below HKCU and, for earlier installations, HKLM
  std::wstring manifest;  // file name in the installation folder
};

// The key prefix a test set (browser_test_seams.h), with a separator after it; empty
// for the browsers' real keys.
std::mutex g_keyPrefixLock;
std::wstring g_keyPrefix;  // guarded by g_keyPrefixLock

// The rows with the current key prefix; table order is the order of registration.
std::array<BrowserRow, 3> Browsers() {
  std::wstring prefix;
  {
    std::lock_guard lock(g_keyPrefixLock);
    prefix = g_keyPrefix;
  }
  return {{
      {Browser::kFirefox, L"Firefox", prefix + L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\qnvarn",
       L"app.tarn-firefox.json"},
      {Browser::kChrome, L"Chrome", prefix + L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\qnvarn",
       L"app.tarn-chrome.json"},
      {Browser::kEdge, L"Edge", prefix + L"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\qnvarn",
       L"app.tarn-edge.json"},
  }};
}

// The Firefox manifest of earlier versions; recognised only in the Firefox key.
const std::wstring kOldFirefoxManifest = L"app.qnvarn-firefox.json";

const std::wstring kInstallPathValue = L"InstallPath";
const std::wstring kDefaultValue;  // the value with the empty name

constexpr wchar_t kReadDefaultValueFailed[] =
    L"Failed to read default value for registry key '%ls', error=%d";

constexpr bool kIgnoreCase = true;
constexpr bool kMatchCase = false;

// Win32Registry bound to HKCU (default view) or HKLM in the 32-bit view, where the
// machine-wide registrations of earlier standalone installations live.
void BindPerUser(Win32Registry& registry) {
  registry.SetRootKey(HKEY_CURRENT_USER);
  registry.SetAccessFlags(0);
}

Win32Registry PerUserRegistry() {
  Win32Registry registry;
  BindPerUser(registry);
  return registry;
}

Win32Registry MachineWideRegistry() {
  Win32Registry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.SetAccessFlags(KEY_WOW64_32KEY);
  return registry;
}

RegistryError ReadInstallPath(const std::wstring& namespaceName, std::wstring& installPath) {
  return ReadProductString(ProductKeyPathOrRoot(namespaceName), kInstallPathValue, installPath);
}

// The registration of one manifest: the manifest file in the installation folder, with
// a backslash between the two unless the stored path ends with one.
std::wstring ManifestPath(const std::wstring& installPath, const std::wstring& manifest) {
  return JoinPath(installPath, manifest);
}

// Judges a registration value against a non-empty installation path. The value counts
// as this product's only when, with its "." and ".." resolved as Windows resolves them,
// it lies inside the installation folder as a folder (the rule of the client admission):
// C:\TARN2\... is not inside C:\TARN, and C:\TARN\..\Other\... is not either. Letter
// case is ignored; the old manifest is matched case-sensitively at the end of the value.
ManifestTarget Classify(const BrowserRow& row, const std::wstring& value,
                        const std::wstring& installPath) {
  const std::wstring resolved = NormalizeFullPath(value);
  if (!IsInsideFolder(resolved, installPath)) return ManifestTarget::kOtherProduct;
  if (row.browser == Browser::kFirefox && EndsWith(resolved, kOldFirefoxManifest, kMatchCase)) {
    return ManifestTarget::kOldManifest;
  }
  const std::wstring current = ManifestPath(installPath, row.manifest);
  if (resolved.size() == current.size() && StartsWith(resolved, current, kIgnoreCase)) {
    return ManifestTarget::kCurrentManifest;
  }
  return ManifestTarget::kOtherManifest;
}

}  // namespace

void BrowserTestSeams::SetKeyPrefix(const std::wstring& prefix) {
  std::lock_guard lock(g_keyPrefixLock);
  g_keyPrefix = prefix.empty() ? std::wstring() : prefix + L"\\";
}

std::wstring NativeMessagingRegistrationHandler::GetInstallPath(
    const std::wstring& namespaceName) {
  std::wstring installPath;
  const RegistryError error = ReadInstallPath(namespaceName, installPath);
  if (error != RegistryError::kSuccess) {
    QN_ORB_LOG(Level::kWarning, L"Failed to read installation path, error=%d",
               static_cast<int>(error));
  }
  return installPath;
}

bool NativeMessagingRegistrationHandler::RegisterProduct(const std::wstring& namespaceName) {
  Win32Registry registry;
  return RegisterProduct(namespaceName, registry);
}

bool NativeMessagingRegistrationHandler::RegisterProduct(const std::wstring& namespaceName,
                                                         Win32Registry& registry) {
  const std::wstring installPath = GetInstallPath(namespaceName);
  if (installPath.empty()) {
    QN_ORB_LOG(Level::kWarning, L"Failed to get installation path, cannot set registry values");
    return false;
  }
  BindPerUser(registry);
  bool result = true;
  for (const BrowserRow& row : Browsers()) {
    RegistryError error = RegistryError::kSuccess;
    if (!registry.KeyExists(row.keyPath) && !registry.CreateKeyPath(row.keyPath, &error)) {
      QN_ORB_LOG(Level::kWarning, L"Failed to create registry tree '%ls', error=%d",
                 row.keyPath.c_str(), static_cast<int>(error));
      result = false;
    }
    // Written even when creating the key failed: the key may exist after all.
    if (!registry.WriteString(row.keyPath, kDefaultValue, ManifestPath(installPath, row.manifest),
                              &error)) {
      QN_ORB_LOG(Level::kWarning, L"Failed to write default value for registry key '%ls', error=%d",
                 row.keyPath.c_str(), static_cast<int>(error));
      result = false;
    }
  }
  return result;
}

RegistrationCheck NativeMessagingRegistrationHandler::CheckRegistration(
    const std::wstring& namespaceName) {
  const BrowserRow kFirefox = Browsers()[0];
  const std::wstring installPath = GetInstallPath(namespaceName);
  if (installPath.empty()) {
    QN_ORB_LOG(Level::kWarning, L"Failed to read product's install path for namespace '%ls'",
               namespaceName.c_str());
    return RegistrationCheck::kNoConflict;
  }

  std::wstring value;
  RegistryError error = RegistryError::kSuccess;

  // Current style: the per-user key.
  Win32Registry perUser = PerUserRegistry();
  if (perUser.KeyExists(kFirefox.keyPath)) {
    if (!perUser.ReadString(kFirefox.keyPath, kDefaultValue, value, &error)) {
      QN_ORB_LOG(Level::kWarning, kReadDefaultValueFailed, kFirefox.keyPath.c_str(),
                 static_cast<int>(error));
      return RegistrationCheck::kNoConflict;
    }
    const ManifestTarget target = Classify(kFirefox, value, installPath);
    if (target == ManifestTarget::kOtherProduct) {
      QN_ORB_LOG(Level::kDebug,
                 L"Native messaging host registration currently points to other product");
      return RegistrationCheck::kOtherProduct;
    }
    if (target == ManifestTarget::kOldManifest) {
      QN_ORB_LOG(Level::kDebug,
                 L"Native messaging host registration currently points to old manifest files, "
                 L"updating it");
      RegisterProduct(namespaceName);
    }
    return RegistrationCheck::kNoConflict;
  }

  // Old style: the machine-wide key of an earlier standalone installation. It is left as
  // it is; pointing into the folder, it is superseded by the per-user keys.
  Win32Registry machineWide = MachineWideRegistry();
  if (machineWide.KeyExists(kFirefox.keyPath)) {
    QN_ORB_LOG(Level::kDebug,
               L"Native messaging host registration currently points to old registration "
               L"style TARN standalone product");
    if (!machineWide.ReadString(kFirefox.keyPath, kDefaultValue, value, &error)) {
      QN_ORB_LOG(Level::kWarning, kReadDefaultValueFailed, kFirefox.keyPath.c_str(),
                 static_cast<int>(error));
      return RegistrationCheck::kNoConflict;
    }
    if (Classify(kFirefox, value, installPath) == ManifestTarget::kOtherProduct) {
      return RegistrationCheck::kOtherProduct;
    }
    QN_ORB_LOG(Level::kDebug,
               L"Native messaging host registration currently points to old manifest files, "
                 L"updating it");
    RegisterProduct(namespaceName);
    return RegistrationCheck::kNoConflict;
  }

  QN_ORB_LOG(Level::kDebug, L"Did not find registration key '%ls' at all, so doing registation.",
             kFirefox.keyPath.c_str());
  RegisterProduct(namespaceName);
  return RegistrationCheck::kNoConflict;
}

RegistrationStatus NativeMessagingRegistrationHandler::QueryRegistrations(
    const std::wstring& namespaceName) {
  RegistrationStatus status;
  status.installPathError = ReadInstallPath(namespaceName, status.installPath);
  Win32Registry perUser = PerUserRegistry();
  Win32Registry machineWide = MachineWideRegistry();
  for (const BrowserRow& row : Browsers()) {
    BrowserRegistrationState state;
    state.browser = row.browser;
    state.browserName = row.name;
    state.keyPath = row.keyPath;
    Win32Registry* governing = nullptr;
    if (perUser.KeyExists(row.keyPath)) {
      state.scope = RegistrationScope::kPerUser;
      governing = &perUser;
    } else if (machineWide.KeyExists(row.keyPath)) {
      state.scope = RegistrationScope::kMachineWide;
      governing = &machineWide;
    }
    if (governing == nullptr) {
      state.target = ManifestTarget::kMissing;
    } else if (!governing->ReadString(row.keyPath, kDefaultValue, state.manifestPath,
                                      &state.readError)) {
      state.manifestPath.clear();
      state.target = ManifestTarget::kUnreadable;
    } else if (status.installPath.empty()) {
      state.target = ManifestTarget::kInstallPathUnknown;
    } else {
      state.target = Classify(row, state.manifestPath, status.installPath);
    }
    status.browsers.push_back(std::move(state));
  }
  return status;
}

}  // namespace Qn::Varn
