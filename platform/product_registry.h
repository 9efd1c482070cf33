// The product's own registry keys, all under HKEY_LOCAL_MACHINE and read in the 32-bit
// view (the product is a 32-bit installation). Every reader of the product key (client
// admission, the application launch, the browser registration) and the library
// resolver go through here, so the key names live in one place.
#pragma once

#include <string>

#include "platform/win32_registry.h"

namespace Qn {

// "SOFTWARE\Quillon\RB\" + namespace + "\Ambrel": the installation key of a namespace,
// holding "InstallPath" and "OpenCommand".
std::wstring ProductKeyPath(const std::wstring& namespaceName);

// The installation key as the browser registration names it: the same as ProductKeyPath,
// except that an empty namespace gives "SOFTWARE\Quillon\Ambrel".
std::wstring ProductKeyPathOrRoot(const std::wstring& namespaceName);

// "SOFTWARE\Quillon\RB\" + namespace + "\ORB\DelayLoad": where the product libraries of a
// namespace lie (one string value per library file name).
std::wstring DelayLoadKeyPath(const std::wstring& namespaceName);

// Reads the string value `valueName` (REG_SZ or REG_EXPAND_SZ, taken as stored) of
// HKLM `keyPath` in the 32-bit view. `value` is set only on success.
[[nodiscard]]
RegistryError ReadProductString(const std::wstring& keyPath, const std::wstring& valueName,
                                std::wstring& value);

}  // namespace Qn
