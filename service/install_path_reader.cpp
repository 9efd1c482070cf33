/*
 * Reads the installation folder of one namespace from the registry and turns the outcome into a
 * plain number.
 */
#include "service/install_path_reader.h"

#include "platform/win32_registry.h"

namespace Qn::Varn::Ipc {

uint32_t ReadInstallPath(const std::wstring& namespaceName, std::wstring& path) {
  Win32Registry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // Without this flag a 64-bit process would be given the 64-bit view of SOFTWARE.
  registry.SetAccessFlags(KEY_WOW64_32KEY);
  std::wstring value;
  RegistryError error = RegistryError::Success;
  if (!registry.ReadString(L"SOFTWARE\\Quillon\\RB\\" + namespaceName + L"\\Ambrel",
                           L"InstallPath", value, &error)) {
    return static_cast<uint32_t>(error);
  }
  path = std::move(value);
  return 0;
}

}  // namespace Qn::Varn::Ipc
