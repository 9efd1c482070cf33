// ReadInstallPath: the product's installation folder for a namespace, the string value
// "InstallPath" of HKEY_LOCAL_MACHINE "SOFTWARE\Quillon\RB\<namespace>\Ambrel" in the
// 32-bit registry view. REG_SZ and REG_EXPAND_SZ are accepted and returned as stored
// (unexpanded, one trailing NUL dropped). The result is a registry error code: 0
// success, 1 key or value missing, 2 another value type, 3 any other failure, 5 access
// denied, 6 invalid argument; `path` is set only on success.
//
// This is the one place the admission check reads the registry, kept apart so it can be
// served by the shared registry accessor without touching the server.
#pragma once

#include <cstdint>
#include <string>

namespace Qn::Varn::Ipc {

uint32_t ReadInstallPath(const std::wstring& namespaceName, std::wstring& path);

}  // namespace Qn::Varn::Ipc
