// NativeMessagingRegistrationHandler: keeps the browsers' per-user native-messaging host
// registrations ("qnvarn") pointing at the manifests in the product's installation
// folder, and tells its callers when the registration belongs to another product.
//
// A registration is the default value (REG_SZ) of HKEY_CURRENT_USER
// "SOFTWARE\<browser path>\NativeMessagingHosts\qnvarn": the browser's manifest file in
// the installation folder ("InstallPath"), joined with a backslash unless the stored
// path ends with one; the browsers read the value as a full path.
//
// Stateless: static operations only, each building its own short-lived Win32Registry
// (RegisterProduct may be given the per-user one instead).
// They take no lock and may run on any thread. Nothing throws for a registry failure;
// failures are logged at level 3 and reported by the result. Only the Firefox key
// decides CheckRegistration; Chrome and Edge are written but never examined there.
//
// Test seam (browser/browser_test_seams.h): a test may move every registration key below
// a key path of its own; nothing else does, and the shipped code reads no switch for it.
#pragma once

#include <string>
#include <vector>

#include "platform/win32_registry.h"

namespace Qn::Varn {

// What CheckRegistration found. kOtherProduct exactly when the Firefox registration
// exists and points outside the product's installation folder (a storage request then
// answers 21); kNoConflict in every other case, including every failure.
enum class RegistrationCheck {
  kNoConflict,
  kOtherProduct,
};

enum class Browser {
  kFirefox,
  kChrome,
  kEdge,
};

// Which registration key of a browser governs: the per-user key when it exists, else the
// machine-wide key of earlier standalone installations (HKLM, 32-bit view), else none.
enum class RegistrationScope {
  kNone,
  kPerUser,
  kMachineWide,
};

// What the governing key's default value names, judged with the rules CheckRegistration
// applies: a path that, with "." and ".." resolved, does not lie inside the installation
// folder (a folder, letter case ignored) is another product's; inside the folder, the old
// Firefox manifest name is recognised (case-sensitive, Firefox only), and the browser's
// current manifest is its manifest file in the folder (ignoring case, as the file system
// does).
enum class ManifestTarget {
  kMissing,             // no key in either scope
  kUnreadable,          // the key exists but its default value cannot be read as text
  kInstallPathUnknown,  // "InstallPath" cannot be read, so the path cannot be judged
  kCurrentManifest,
  kOldManifest,
  kOtherManifest,       // inside the installation folder, but neither of the above
  kOtherProduct,
};

struct BrowserRegistrationState {
  Browser browser = Browser::kFirefox;
  std::wstring browserName;   // "Firefox", "Chrome", "Edge"
  std::wstring keyPath;       // the same path in both scopes
  RegistrationScope scope = RegistrationScope::kNone;
  std::wstring manifestPath;  // the default value; empty unless it was read
  RegistryError readError = RegistryError::kSuccess;  // why the value could not be read
  ManifestTarget target = ManifestTarget::kMissing;
};

struct RegistrationStatus {
  std::wstring installPath;  // empty when it cannot be read
  RegistryError installPathError = RegistryError::kSuccess;
  std::vector<BrowserRegistrationState> browsers;  // Firefox, Chrome, Edge
};

class NativeMessagingRegistrationHandler {
 public:
  NativeMessagingRegistrationHandler() = delete;

  // "InstallPath" of HKLM "SOFTWARE\Quillon\RB\<namespace>\Ambrel" (32-bit view), or of
  // "SOFTWARE\Quillon\Ambrel" for the empty namespace; empty (and a level-3 line) when it
  // cannot be read.
  static std::wstring GetInstallPath(const std::wstring& namespaceName);

  // Creates the three per-user keys where missing and writes their default values. A
  // failure on one browser is logged and does not stop the others. True when every key
  // was written; false without an installation path.
  static bool RegisterProduct(const std::wstring& namespaceName);
  // The same, creating and writing the keys through `registry`, which is bound to
  // HKEY_CURRENT_USER in the default view first; the form above passes a plain
  // Win32Registry. A test that needs a write to fail passes a subclass that refuses it.
  static bool RegisterProduct(const std::wstring& namespaceName, Win32Registry& registry);

  // Examines the Firefox registration: per-user first, else the machine-wide key of
  // earlier installations. Calls RegisterProduct when neither exists, when the per-user
  // value names the old manifest, or when the machine-wide value points into the
  // installation folder (the machine-wide key itself is never changed). A value inside
  // the folder that names another manifest than the old one is left alone.
  static RegistrationCheck CheckRegistration(const std::wstring& namespaceName);

  // Read-only view of the three registrations for status displays: writes nothing and
  // logs nothing, and judges each value exactly as CheckRegistration does.
  static RegistrationStatus QueryRegistrations(const std::wstring& namespaceName);
};

}  // namespace Qn::Varn
