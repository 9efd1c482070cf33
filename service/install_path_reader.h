// ReadInstallPath: the product's installation folder for a namespace, the string value
// "InstallPath" of HKEY_LOCAL_MACHINE "SOFTWARE\Quillon\RB\<namespace>\Ambrel" in the
// 32-bit registry view. REG_SZ and REG_EXPAND_SZ are accepted and returned as stored
// (unexpanded, one trailing NUL dropped). The result is the RegistryError of the read
// (0 success, 1 key or value missing, 2 another value type, ...); `path` is set only on
// success.
#pragma once

#include <cstdint>
#include <string>

namespace Qn::Varn::Ipc {

uint32_t ReadInstallPath(const std::wstring& namespaceName, std::wstring& path);

}  // namespace Qn::Varn::Ipc
