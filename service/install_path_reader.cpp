#include "service/install_path_reader.h"

#include <windows.h>

namespace Qn::Varn::Ipc {

namespace {

uint32_t MapStatus(LSTATUS status) {
  switch (status) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return 1;
    case ERROR_ACCESS_DENIED: return 5;
    case ERROR_INVALID_PARAMETER: return 6;
    default: return 3;
  }
}

}  // namespace

uint32_t ReadInstallPath(const std::wstring& namespaceName, std::wstring& path) {
  const std::wstring keyPath = L"SOFTWARE\\Quillon\\RB\\" + namespaceName + L"\\Ambrel";
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key);
  if (status != ERROR_SUCCESS) return MapStatus(status);
  // Start with room for any ordinary path, so one query usually suffices; grow while
  // the value is larger (also when it grows between two queries).
  std::wstring text(MAX_PATH + 1, L'\0');
  DWORD type = 0;
  DWORD bytes = 0;
  for (;;) {
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, L"InstallPath", nullptr, &type,
                              reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (status != ERROR_MORE_DATA) break;
    text.resize((bytes + 1) / 2 + 1);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return MapStatus(status);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return 2;
  text.resize(bytes / 2);
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  path = std::move(text);
  return 0;
}

}  // namespace Qn::Varn::Ipc
